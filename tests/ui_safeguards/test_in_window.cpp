// The register page inside the application window: it takes the place of the
// placeholder, shows an opened study at once and follows undo.
#include "hzn/safeguards.h"
#include "hzn/store.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/safeguard_panel.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"
#include "support/study_files.h"

#include <QBrush>
#include <QLabel>
#include <QAbstractItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <vector>

using hzn::testing::ScriptedPrompter;
using hzn::ui::SafeguardsView;
using hzn::ui::main_window::MainWindow;
using hzn::ui::safeguard_panel::VerificationValues;

namespace {

TEST(InWindow, RegisterPageReplacesThePlaceholderAndShowsTheOpenedStudy) {
    hzn::ui::safeguard_panel::register_pages();
    ScriptedPrompter prompts;
    prompts.strict = false;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto s = hzn::testkit::build_study({.nodes = 1, .items = 1, .causes = 1, .consequences = 3, .safeguards = 2,
                                        .recs = 0, .lopa = 0});
    hzn::safeguards::sync(*s);
    const QString path = dir.filePath("study.zirv");
    hzn::store::FileRecord rec;
    hzn::testkit::write_study_file(path, *s, rec);

    MainWindow w;
    auto* page = dynamic_cast<SafeguardsView*>(w.page("safeguards"));
    ASSERT_NE(page, nullptr);
    EXPECT_NE(w.page("safeguards")->objectName(), "placeholder");
    ASSERT_TRUE(w.open_path(path, false)) << prompts.log().toStdString();
    w.go("safeguards");
    EXPECT_EQ(page->table->model()->rowCount(), 6);   // shown without a reload of its own

    const auto entries = w.ctl()->study()->safeguards;
    EXPECT_EQ(page->verify_selected({entries[0], entries[1]},
                                    VerificationValues{"Verified", "Me", hzn::model::today(), ""}),
              2);
    EXPECT_EQ(w.ctl()->study()->safeguards[1]->verification, "Verified");
    ASSERT_TRUE(w.ctl()->can_undo());
    w.ctl()->undo();   // one undo takes back the whole batch
    EXPECT_EQ(w.ctl()->study()->safeguards[0]->verification, "");
    EXPECT_EQ(w.ctl()->study()->safeguards[1]->verification, "");
    EXPECT_EQ(page->table->model()->index(0, 7).data().toString(), "Not verified");
}

// Every cell the page's table shows, with its fill, row by row.
std::vector<QStringList> cells_of(const QTableView* t) {
    std::vector<QStringList> out;
    const QAbstractItemModel* m = t->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < m->columnCount(); ++c)
            row << m->index(r, c).data().toString()
                << m->index(r, c).data(Qt::BackgroundRole).value<QBrush>().color().name();
        row << QString::number(t->rowHeight(r));
        out.push_back(row);
    }
    return out;
}

// An Undo while the register page is hidden, of an edit that changed a
// safeguard's wording: the page lets the replaced study go at once, nothing
// asked of it meanwhile reaches the replaced study, and when shown it lists
// the register as it is now (the older wording), cell for cell as a page
// built afresh does.
TEST(InWindow, AHiddenRegisterPageLetsAReplacedStudyGoAndShowsTheStudyOfNow) {
    hzn::ui::safeguard_panel::register_pages();
    ScriptedPrompter prompts;
    prompts.strict = false;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto s = hzn::testkit::build_study({.nodes = 1, .items = 2, .causes = 1, .consequences = 3, .safeguards = 2,
                                        .recs = 0, .lopa = 0});
    // One safeguard credited on two rows of other items.
    auto again = s->nodes[0]->items[0]->causes[0]->consequences[0]->safeguards[0]->clone();
    again->id = hzn::model::new_id();
    s->nodes[0]->items[1]->causes[0]->consequences[2]->safeguards.push_back(again);
    hzn::safeguards::sync(*s);
    const QString path = dir.filePath("study.zirv");
    hzn::store::FileRecord rec;
    hzn::testkit::write_study_file(path, *s, rec);

    MainWindow w;
    ASSERT_TRUE(w.open_path(path, false)) << prompts.log().toStdString();
    auto* page = dynamic_cast<SafeguardsView*>(w.page("safeguards"));
    ASSERT_NE(page, nullptr);
    const auto& first = w.ctl()->study()->nodes[0]->items[0]->causes[0]->consequences[0]->safeguards[0];
    const QString wording = first->text;
    first->text = QStringLiteral("R\u00e9glage chang\u00e9 ");
    w.ctl()->touch();
    w.go("safeguards");   // numbers the new wording as part of the edit
    EXPECT_TRUE(std::any_of(page->shown().begin(), page->shown().end(), [](const auto& e) {
        return e->text == QStringLiteral("R\u00e9glage chang\u00e9");
    }));
    page->select(page->shown().front());
    w.go("basis");   // the register page is hidden now

    std::weak_ptr<hzn::model::Study> replaced = w.ctl()->study();
    w.ctl()->undo();
    ASSERT_NE(w.ctl()->study(), replaced.lock());
    EXPECT_TRUE(replaced.expired()) << "the hidden page still holds the replaced study";
    ASSERT_EQ(w.built_page("safeguards"), page);
    EXPECT_TRUE(page->shown().empty());
    EXPECT_EQ(page->table->model()->rowCount(), 0);
    EXPECT_TRUE(page->selected().empty());
    EXPECT_EQ(page->verify_selected(), 0);   // nothing selected: asks for a selection

    w.go("safeguards");
    ASSERT_EQ(page->shown().size(), w.ctl()->study()->safeguards.size());
    EXPECT_EQ(page->shown().front(), w.ctl()->study()->safeguards.front());
    for (const auto& e : page->shown()) EXPECT_NE(e->text, QStringLiteral("R\u00e9glage chang\u00e9"));
    EXPECT_EQ(page->table->model()->index(0, 1).data().toString(), wording.trimmed());
    SafeguardsView fresh(w.ctl(), &w);
    fresh.resize(page->size());
    fresh.reload();
    EXPECT_EQ(cells_of(page->table), cells_of(fresh.table));
    EXPECT_EQ(page->summary->text(), fresh.summary->text());
    EXPECT_EQ(page->table->currentIndex().row(), fresh.table->currentIndex().row());
    // The uses the study controller's sync gives show what the worksheet's
    // usage shows, read by a page on a controller that only hands the study out.
    hzn::testing::FakeController plain(w.ctl()->study());
    SafeguardsView slow(&plain, nullptr);
    slow.resize(page->size());
    slow.reload();
    EXPECT_EQ(cells_of(page->table), cells_of(slow.table));
    EXPECT_EQ(page->summary->text(), slow.summary->text());
}

}  // namespace
