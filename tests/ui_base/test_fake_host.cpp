// The fake host and fake controller that page tests build their pages in.
#include "core/errors.h"
#include "hzn/store.h"
#include "support/fake_host.h"

#include <QLabel>
#include <QStackedWidget>
#include <gtest/gtest.h>

using hzn::testing::FakeController;
using hzn::testing::FakeHost;

namespace {

TEST(FakeController, RecordsCallsAndUndoesOverStudyTexts) {
    FakeController ctl;
    ctl.study()->info->title = "a";
    ctl.touch();
    ctl.study()->nodes.push_back(std::make_shared<hzn::model::Node>());
    ctl.structural();
    emit ctl.status("line");
    EXPECT_EQ(ctl.calls, QStringList({"touch", "structural"}));
    EXPECT_EQ(ctl.statuses, QStringList({"line"}));
    // One change for touch and one for structural; the status line adds none.
    EXPECT_EQ(ctl.changes, 2);

    auto held = ctl.study()->nodes.front();
    ctl.undo();
    EXPECT_TRUE(ctl.study()->nodes.empty());
    EXPECT_EQ(ctl.reloads, 1);
    EXPECT_TRUE(held);   // a page's record stays alive
    ctl.redo();
    EXPECT_EQ(ctl.study()->nodes.size(), 1u);

    // Taken while the title is still "a", so the revert below has to drop the later title.
    const std::string snap = ctl.snapshot();
    ctl.study()->info->title = "refused";
    ctl.revert(snap);
    EXPECT_EQ(ctl.study()->info->title, "a");
    EXPECT_EQ(ctl.reverts, 1);

    // A text set here makes the next save throw, which lets a test play a failing disk.
    ctl.fail_save = "disk full";
    EXPECT_THROW(ctl.save("x"), hzn::FileError);
}

TEST(FakeHost, KeepsPagesByKeyAndRecordsNavigation) {
    FakeController ctl;
    FakeHost main(&ctl);
    auto* a = new QLabel("A");
    auto* b = new QLabel("B");
    main.add_page("worksheet", a);
    main.add_page("lopa", b, "LOPA worksheet");
    main.go("lopa");
    EXPECT_EQ(main.stack()->currentWidget(), b);
    EXPECT_EQ(main.current_key(), "lopa");
    EXPECT_EQ(main.page("worksheet"), a);
    EXPECT_EQ(main.pages().at("lopa").first, "LOPA worksheet");
    main.goto_("id-1");
    main.goto_cell("id-2", "cause");
    main.export_("xlsx");
    main.rec_clipboard << "r1";
    EXPECT_EQ(main.went, QStringList({"lopa"}));
    EXPECT_EQ(main.gotos, QStringList({"id-1"}));
    // The record id and the column are joined by a slash.
    EXPECT_EQ(main.cells, QStringList({"id-2/cause"}));
    EXPECT_EQ(main.exports, QStringList({"xlsx"}));
    EXPECT_TRUE(main.row_clipboard.is_null());
    EXPECT_EQ(main.ctl(), &ctl);
}

}  // namespace
