// A cell commit under the real study controller: one undo step a commit,
// and Undo then Redo give back exactly the texts before and after it.
#include "grid_fixture.h"

#include "hzn/store.h"
#include "hzn/ui/controller.h"
#include "support/scripted_prompt.h"

#include <gtest/gtest.h>

namespace {

using namespace wsgrid;
using hzn::ui::controller::StudyController;

TEST(CellCommitUndo, UndoThenRedoGiveBackTheTextsAroundEveryCommit) {
    hzn::testing::ScriptedPrompter prompts;
    StudyController ctl;
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A", "2");
    add_item(*n, "hazop", "Alpha", {2});
    add_item(*n, "hazop", "Beta", {});
    ctl.set_document(s, QString(), {});
    FakeHost host(&ctl);
    auto* page = new WorksheetView(&ctl, &host);
    host.add_page(QStringLiteral("worksheet"), page);
    page->reload();

    auto study_text = [&] { return hzn::store::study_json(*ctl.study()); };
    auto row_of = [&](int item, int cause, int q) {
        const auto& it = ctl.study()->nodes[0]->items[size_t(item)];
        const QString id = it->causes.empty() ? it->id
                           : it->causes[size_t(cause)]->consequences.empty()
                               ? it->causes[size_t(cause)]->id
                               : it->causes[size_t(cause)]->consequences[size_t(q)]->id;
        return page->row_of(id).value_or(-1);
    };
    struct Case {
        const char* name;
        int item, cause, q;   // the row
        const char* key;
        hzn::json value;
    };
    const Case cases[] = {
        {"a consequence's text", 0, 0, 1, "consequence", "Overfill of the drum"},
        {"a cause's text", 0, 0, 0, "cause", "Valve fails open"},
        {"a rank", 0, 0, 0, "severity", 3},
        {"a rank cleared", 0, 0, 0, "severity", nullptr},
        {"safeguard lines", 0, 0, 1, "safeguards", "Relief valve\nHigh pressure alarm"},
        {"a cause that creates its record", 1, 0, 0, "cause", "Operator error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page->reload();
        const int r = row_of(c.item, c.cause, c.q);
        ASSERT_GE(r, 0);
        const QModelIndex at = page->sheet->model()->index(r, page->col_of(QString::fromLatin1(c.key)).value_or(-1));
        auto cell = page->_cell(at);
        ASSERT_TRUE(cell);
        auto ctx = *cell.ctx;
        const std::string before = study_text();
        const int steps = ctl.undo_steps();
        ASSERT_TRUE(page->commit_cell(cell.col, ctx, c.value)) << prompts.log().toStdString();
        const std::string after = study_text();
        EXPECT_NE(after, before);
        EXPECT_EQ(ctl.undo_steps(), steps + 1);
        ctl.undo();
        EXPECT_EQ(study_text(), before);
        ctl.redo();
        EXPECT_EQ(study_text(), after);
        ctl.undo();
        ctl.redo();
        EXPECT_EQ(study_text(), after);
        EXPECT_FALSE(ctl.can_redo());
    }
    EXPECT_TRUE(prompts.of_kind("warning").empty()) << prompts.log().toStdString();
}

}  // namespace
