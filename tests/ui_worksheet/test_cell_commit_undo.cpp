// A cell commit under the real study controller: one undo step a commit,
// and Undo then Redo give back exactly the texts before and after it.
#include "grid_fixture.h"

#include "core/errors.h"
#include "hzn/columns.h"
#include "hzn/store.h"
#include "hzn/ui/controller.h"
#include "support/scripted_prompt.h"

#include <gtest/gtest.h>

namespace {

using namespace wsgrid;
using hzn::ui::controller::StudyController;

// A worksheet page under the real controller, on a node with two items:
// Alpha with one cause of two consequences, Beta with no cause.
struct CellCommitUndo : ::testing::Test {
    hzn::testing::ScriptedPrompter prompts;
    StudyController ctl;
    FakeHost host{&ctl};
    WorksheetView* page = nullptr;

    void SetUp() override {
        auto s = hzn::study::new_study("t");
        auto n = add_node(*s, "A", "2");
        add_item(*n, "hazop", "Alpha", {2});
        add_item(*n, "hazop", "Beta", {});
        ctl.set_document(s, QString(), {});
        page = new WorksheetView(&ctl, &host);
        host.add_page(QStringLiteral("worksheet"), page);
        page->reload();
    }
};

TEST_F(CellCommitUndo, UndoThenRedoGiveBackTheTextsAroundEveryCommit) {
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
        // The step read the row's records alone and still holds the study's
        // whole text: a snapshot, which reads every record, finds nothing new.
        EXPECT_EQ(ctl.snapshot(), after);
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

// A refused commit under the real controller leaves the study byte for byte
// as it was, with its undo steps, whether the refusal came before or after
// the value was written.
TEST_F(CellCommitUndo, ARefusedCommitLeavesTheStudyAsItWas) {
    struct Case {
        const char* name;
        const char* item;   // the row: the item's first row
        const char* key;
        bool writes_first;  // the value reaches the record before the refusal
        bool reloads;
    };
    const Case cases[] = {
        {"refused before any change", "Alpha", "consequence", false, false},
        {"refused after the value was written", "Alpha", "comments", true, true},
        {"refused after the records were made", "Beta", "consequence", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page->set_value = [&](hzn::model::Study& st, const ColumnDef& cd, hzn::columns::Ctx& x, const hzn::json& v) {
            if (c.writes_first) hzn::columns::set_value(st, cd, x, v);
            throw hzn::InvalidValue("Not a value for this cell.");
        };
        // An edit already made, so that the revert has a state to keep.
        ctl.study()->info->title = QStringLiteral("kept");
        ctl.touch();
        page->reload();
        Ptr<Item> it;
        for (const auto& i : ctl.study()->nodes[0]->items)
            if (i->text == c.item) it = i;
        ASSERT_TRUE(it);
        const QString id = it->causes.empty() ? it->id : it->causes[0]->consequences[0]->id;
        const int r = page->row_of(id).value_or(-1);
        ASSERT_GE(r, 0);
        auto cell = page->_cell(page->sheet->model()->index(r, page->col_of(QString::fromLatin1(c.key)).value_or(-1)));
        ASSERT_TRUE(cell);
        auto ctx = *cell.ctx;
        const std::string before = hzn::store::study_json(*ctl.study());
        const int steps = ctl.undo_steps();
        const auto study = ctl.study();
        EXPECT_FALSE(page->commit_cell(cell.col, ctx, "refused value"));
        EXPECT_EQ(hzn::store::study_json(*ctl.study()), before);
        EXPECT_EQ(ctl.snapshot(), before);
        EXPECT_EQ(ctl.undo_steps(), steps);
        EXPECT_EQ(ctl.study() != study, c.reloads);
        ctl.undo();
        EXPECT_NE(ctl.study()->info->title, "kept");
        ctl.redo();
        EXPECT_EQ(hzn::store::study_json(*ctl.study()), before);
    }
    EXPECT_EQ(prompts.of_kind("warning").size(), std::size(cases)) << prompts.log().toStdString();
}

}  // namespace
