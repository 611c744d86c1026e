// The register page inside the application window: it takes the place of the
// placeholder, shows an opened study at once and follows undo.
#include "hzn/safeguards.h"
#include "hzn/store.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/safeguard_panel.h"
#include "support/builder.h"
#include "support/scripted_prompt.h"

#include <QLabel>
#include <QAbstractItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    hzn::store::write_study_file(path, *s, rec);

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

}  // namespace
