// Deleting records (one at once, several after one question) and moving a
// record among its siblings, items of other methods stepped over.
#include "rows_fixture.h"

using namespace wsrows;

namespace {

// Alpha with causes c1 (q1, q2) and c2 (q1), Beta without causes.
Ptr<Study> two_causes() {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A", "1");
    add_item(*n, "hazop", "Alpha", {2, 1});
    add_item(*n, "hazop", "Beta", {});
    return s;
}

TEST_F(Rows, DeleteTheCurrentRecord) {
    struct Case {
        const char* name;
        const char* record;   // "item", "c1", "c1q2", "Beta"
        const char* key;
        std::optional<bool> answer;   // the "Delete" question's answer; none: no question
        const char* order;
    };
    // Only a deviation that has causes leads to a question. A cause goes at once even with two
    // consequences under it, and so does a deviation with nothing below it.
    const Case cases[] = {
        {"a consequence goes at once", "c1q2", "severity", std::nullopt, "Alpha[c1(q1),c2(q1)] Beta"},
        {"a cause goes with its consequences", "c1", "cause", std::nullopt, "Alpha[c2(q1)] Beta"},
        {"an item with causes asks, Yes", "item", "item", true, "Beta"},
        {"an item with causes asks, No", "item", "item", false, "Alpha[c1(q1,q2),c2(q1)] Beta"},
        {"an item without causes goes at once", "Beta", "item", std::nullopt, "Alpha[c1(q1,q2),c2(q1)]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new study, because the one before has changed its records and
        // its undo steps.
        open(two_causes());
        prompts.clear();
        const QString r = c.record;
        auto c1 = item(0)->causes[0];
        at_cell(r == "item" ? item(0)->id : r == "Beta" ? item(1)->id : r == "c1" ? c1->id : c1->consequences[1]->id,
                c.key);
        // The four rows are c1 q1, c1 q2, c2 q1 and Beta. Deleting Beta from row 3 leaves three
        // rows, so the current row becomes min(3, 2) = 2.
        const int row = sheet()->currentIndex().row();
        // The answer has to be waiting before the call, since the question is put and answered
        // inside delete_().
        if (c.answer) prompts.answer(*c.answer ? Answer::yes() : Answer::no());
        const auto before = json();
        page->delete_();
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(prompts.shown.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(prompts.shown[0].title, "Delete");
            EXPECT_EQ(prompts.shown[0].text,
                      "Delete this item and all its causes and consequences? (Undo is available.)");
        }
        EXPECT_TRUE(ctl->statuses.isEmpty());
        // An empty optional does not equal false, so this picks out only the declined case.
        // Testing for a missing answer would catch the cases without a question instead.
        if (c.answer == false) {
            EXPECT_EQ(ctl->structurals, 0);
            continue;
        }
        EXPECT_EQ(ctl->structurals, 1);
        // The grid stays on the same row position (or the last row).
        EXPECT_EQ(sheet()->currentIndex().row(), std::min(row, sheet()->rowCount() - 1));
        expect_undo_gives(before);
    }
}

TEST_F(Rows, DeleteSeveralAfterOneQuestion) {
    open(two_causes());
    auto c1 = item(0)->causes[0], c2 = item(0)->causes[1];
    // Three cells of three records: c1 q1, c2 q1 and c1 itself. The question counts all three, but
    // c1 takes q1 along, so two deletions are reported. The q2 of c1 goes too without being
    // counted.
    at_cell(c1->consequences[0]->id, "consequence");
    also(c2->consequences[0]->id, "severity");
    also(c1->id, "cause");
    prompts.answer(Answer::yes());
    const auto before = json();
    page->delete_();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Delete rows");
    EXPECT_EQ(prompts.shown[0].text,
              "Delete the 3 selected rows (with everything under them)? (Undo is available.)");
    // The consequence under the deleted cause is not counted.
    EXPECT_EQ(last_status(), "Deleted 2 row(s).");
    EXPECT_EQ(order(), "Alpha[c2] Beta");
    // All the deletions form one structural change, so a single undo brings everything back.
    EXPECT_EQ(ctl->structurals, 1);
    expect_undo_gives(before);

    // Declined: nothing changes; two cells of one cause count as one record.
    open(two_causes());
    prompts.clear();
    at_cell(item(0)->causes[0]->consequences[0]->id, "consequence");
    also(item(0)->causes[1]->id, "cause");
    prompts.answer(Answer::no());
    page->delete_();
    EXPECT_EQ(order(), "Alpha[c1(q1,q2),c2(q1)] Beta");
    EXPECT_EQ(ctl->structurals, 0);
    // Called with ids, it does not depend on the selection: Beta is not selected here. The result
    // is the number of records removed.
    EXPECT_EQ(page->delete_rows({item(1)->id}, false), 1);
    EXPECT_EQ(order(), "Alpha[c1(q1,q2),c2(q1)]");

    open(two_causes());
    prompts.clear();
    at_cell(item(0)->causes[0]->id, "cause");
    // Both cells belong to c1, so one record is left to delete and the rule for a single cause
    // applies: no question.
    also(item(0)->causes[0]->id, "cause_type");
    page->delete_();
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(order(), "Alpha[c2(q1)] Beta");
}

TEST_F(Rows, DeletedScenarioLeavesItsLopaScenarioUnlinked) {
    open(two_causes());
    auto q = item(0)->causes[0]->consequences[0];
    auto made = hzn::study::send_to_lopa(*ctl->study(), {q->id});
    ASSERT_EQ(made.size(), 1u);
    // The link was made directly on the study, so the page is rebuilt before its cells are used.
    page->rebuild();
    at_cell(q->id, "consequence");
    page->delete_();
    // Deleting the consequence keeps the LOPA scenario and only empties its reference, so no
    // scenario points to a record that is gone.
    ASSERT_EQ(ctl->study()->lopa.size(), 1u);
    EXPECT_EQ(ctl->study()->lopa[0]->consequence_id, "");
}

TEST_F(Rows, MoveAmongSiblings) {
    struct Case {
        const char* name;
        const char* record;   // "A", "c1", "c1q1", "c1q2"
        // -1 moves the record up, 1 moves it down.
        int d;
        const char* order;    // "" when nothing changes
    };
    // The stored items are A, B, C with B on another sheet. Moving A down makes it change places
    // with C, the next item of its own method, which gives C, B, A: B keeps its position in the
    // list.
    const Case cases[] = {
        {"first consequence up stays", "c1q1", -1, ""},
        {"first consequence down", "c1q1", 1, "A[c1(q2,q1),c2(q1)] B C"},
        {"last consequence down stays", "c1q2", 1, ""},
        {"cause down", "c1", 1, "A[c2(q1),c1(q1,q2)] B C"},
        {"first hazop item up stays", "A", -1, ""},
        {"item down steps over the What-If item", "A", 1, "C B A[c1(q1,q2),c2(q1)]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = hzn::study::new_study("t");
        auto n = add_node(*s, "N", "1");
        add_item(*n, "hazop", "A", {2, 1});
        add_item(*n, "whatif", "B", {});
        add_item(*n, "hazop", "C", {});
        open(s);
        const QString r = c.record;
        auto a = item(0);
        // For a consequence the digit after "c1q" is its number counted from 1, so "c1q2" gives
        // index 1.
        const QString id = r == "A"    ? a->id
                           : r == "c1" ? a->causes[0]->id
                                       : a->causes[0]->consequences[size_t(r.mid(3).toInt() - 1)]->id;
        at_cell(id, r == "A" ? "item" : r == "c1" ? "cause" : "comments");
        // The column is noted before the move, because afterwards the same record must be current
        // in the same column, wherever its row went.
        const QString key = current_key();
        const QString was = order();
        const auto before = json();
        page->move(c.d);
        // A move past either end is ignored in silence: no message, no structural change and so no
        // undo step.
        if (!*c.order) {
            EXPECT_EQ(order(), was);
            EXPECT_EQ(ctl->structurals, 0);
            EXPECT_TRUE(ctl->statuses.isEmpty());
            continue;
        }
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(current_id(), id);
        EXPECT_EQ(current_key(), key);
        EXPECT_EQ(ctl->structurals, 1);
        expect_undo_gives(before);
    }
}

TEST_F(Rows, DeleteAndMoveWithoutACell) {
    open(two_causes());
    // With no current cell neither command has a record to work on, so both must return without
    // touching the study.
    sheet()->setCurrentIndex(QModelIndex());
    sheet()->clearSelection();
    const auto before = json();
    page->delete_();
    page->move(1);
    EXPECT_TRUE(json() == before);
    EXPECT_EQ(ctl->structurals, 0);
}

}  // namespace
