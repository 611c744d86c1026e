// Row structure edits: inserting, copying and deleting worksheet rows.
#include "hzn/study.h"
#include "study/edit_fixture.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace edit_fixture;
using study::InsertOptions;
using study::insert_rows;

namespace {

// Turns an edit's outcome into text that a table of cases can compare: the message of the
// InvalidValue, or "(accepted)" when the edit goes through. Another exception type is not caught
// here and fails the test by itself.
QString refused(const std::function<void()>& f) {
    try {
        f();
    } catch (const hzn::InvalidValue& e) {
        return e.message();
    }
    return "(accepted)";
}

// Builds one study that the tests edit in place: n1 holds i1 (causes c1 and c2) and i2 (no
// causes), c1 holds q1 and q2, and c2 has no consequences. n2 is a second node with one complete
// row of its own, used where an edit must stay inside its node.
class RowEdits : public ::testing::Test {
protected:
    void SetUp() override {
        // q1 gets a value both in the fields that belong to the row's content (severity,
        // recommendations, custom) and in those that tie it to other records (lopa_id,
        // lopa_link_problem, qra_scenario_ref), so a copy shows which group it takes along.
        q1 = cq("Vessel overpressure", {sg("Relief to flare", "PSV-1", "Relief device", true, 0.01), sg("Alarm")});
        q1->recommendation_ids = {"rec-a"};
        q1->lopa_id = "S1";
        q1->lopa_link_problem = "old problem";
        q1->qra_scenario_ref = "SCN-004";
        q1->session_id = "sess-0";
        q1->severity = 4;
        q1->custom = {{"extra", "x"}};
        q2 = cq("Pump damage");
        c1 = cause("Blocked outlet", {q1, q2});
        c1->cause_type = "Equipment";
        c1->custom = {{"note", "n"}};
        c2 = cause("Control valve fails closed");
        i1 = item("More pressure", {c1, c2});
        i1->guideword = "More";
        i1->parameter = "Pressure";
        i2 = item("Less flow");
        n1 = node({i1, i2});
        n2 = node({item("Other", {cause("x", {cq("other row")})})});
        s = make_study({n1, n2});
        auto sc = scenario("LOPA-001", q1->id);
        // The id has to equal q1's lopa_id. With the scenario naming q1 and q1 naming "S1", the
        // link holds from both sides before a test starts.
        sc->id = "S1";
        s->lopa.push_back(sc);
    }

    Ptr<Consequence> q1, q2;
    Ptr<Cause> c1, c2;
    Ptr<Item> i1, i2;
    Ptr<Node> n1, n2;
    Ptr<Study> s;
};

TEST_F(RowEdits, RefusalsComeBeforeAnyChange) {
    // The dump is compared again after the last refusal, so an edit that changed something before
    // throwing would show up here.
    const auto before = s->model_dump();
    struct Case {
        QString kind;
        long long count;
        InsertOptions o;
        QString message;
    };
    // An anchor with a deviation but no cause: enough for kind "cause", too little for kind
    // "consequence".
    InsertOptions with_item;
    with_item.item = i1.get();
    // The cases fix the order of the checks: kind, then count, then anchor. {"row", 0} is wrong
    // twice and reports the kind; {"consequence", -3} also lacks a cause and reports the count.
    const std::vector<Case> cases = {
        {"row", 1, {}, "Unknown row kind 'row'."},
        {"row", 0, {}, "Unknown row kind 'row'."},
        {"deviation", 0, {}, "Insert between 1 and 500 rows at a time."},
        {"deviation", 501, {}, "Insert between 1 and 500 rows at a time."},
        {"consequence", -3, {}, "Insert between 1 and 500 rows at a time."},
        {"cause", 1, {}, "Select a deviation (or a row under it) first."},
        {"full", 2, {}, "Select a deviation (or a row under it) first."},
        {"consequence", 1, with_item, "Select a cause (or one of its consequences) first."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refused([&] { insert_rows(*n1, c.kind, c.count, c.o); }), c.message) << c.kind.toStdString();
    // A count may arrive as text. "two" is no number and gets the same message as a number out of
    // range; the anchor is valid here, so the count is the sole reason to refuse.
    EXPECT_EQ(refused([&] { insert_rows(*n1, "cause", QString("two"), with_item); }),
              "Insert between 1 and 500 rows at a time.");
    // An unknown kind is reported ahead of a count that cannot be read, the same order as for
    // numeric counts.
    EXPECT_EQ(refused([&] { insert_rows(*n1, "rows", QString("two"), with_item); }), "Unknown row kind 'rows'.");
    EXPECT_EQ(s->model_dump(), before);
}

TEST_F(RowEdits, CountLimitsAreInclusive) {
    EXPECT_EQ(insert_rows(*n2, "deviation", 1).items.size(), 1u);
    // Blanks around a typed count are ignored, and 500 itself is still accepted. n2 starts with
    // one item, so the total below is 1 + 1 + 500 = 502.
    EXPECT_EQ(insert_rows(*n2, "deviation", QString(" 500 ")).items.size(), 500u);
    EXPECT_EQ(n2->items.size(), 502u);
}

TEST_F(RowEdits, DeviationsWithoutAnchorGoToTheEnd) {
    // No anchor item is set, so the new rows go behind i1 and i2, at indexes 2 and 3. Carry is on
    // but has no source row: guide word, parameter and text stay empty, while method and session
    // come from the options.
    InsertOptions o;
    o.method = "whatif";
    o.carry = true;
    o.session_id = "sess-1";
    auto out = insert_rows(*n1, "deviation", 2, o);
    ASSERT_EQ(out.items.size(), 2u);
    ASSERT_EQ(n1->items.size(), 4u);
    EXPECT_EQ(n1->items[2], out.items[0]);
    EXPECT_EQ(n1->items[3], out.items[1]);
    for (const auto& it : out.items) {
        EXPECT_EQ(it->method, "whatif");
        EXPECT_EQ(it->guideword, "");
        EXPECT_EQ(it->parameter, "");
        EXPECT_EQ(it->text, "");
        EXPECT_EQ(it->session_id, "sess-1");
    }
    EXPECT_NE(out.items[0]->id, out.items[1]->id);
}

TEST_F(RowEdits, DeviationsAfterTheAnchorCarryItsGuideWord) {
    // The anchor's method differs from the one in the options to show which wins: the new row
    // follows its anchor, and o.method does not override it.
    i1->method = "hazop";
    InsertOptions o;
    o.item = i1.get();
    o.method = "hazid";
    // Guide word and parameter come from the anchor even without carry. Carry adds the text, and
    // in neither case do the anchor's causes come along.
    auto plain = insert_rows(*n1, "deviation", 1, o);
    EXPECT_EQ(n1->items[1], plain.items[0]);
    EXPECT_EQ(plain.items[0]->method, "hazop");
    EXPECT_EQ(plain.items[0]->guideword, "More");
    EXPECT_EQ(plain.items[0]->parameter, "Pressure");
    EXPECT_EQ(plain.items[0]->text, "");
    EXPECT_TRUE(plain.items[0]->causes.empty());
    o.carry = true;
    auto carried = insert_rows(*n1, "deviation", 1, o);
    // The second insert also lands directly behind i1, which pushes the row of the first insert
    // from index 1 to index 2.
    EXPECT_EQ(n1->items[1], carried.items[0]);
    EXPECT_EQ(carried.items[0]->text, "More pressure");
    EXPECT_TRUE(carried.items[0]->causes.empty());
}

TEST_F(RowEdits, CausesWithoutAnchorCauseCopyNothing) {
    InsertOptions o;
    o.item = i1.get();
    o.carry = true;
    // Set beforehand because inserting a cause has to clear it: an item with causes cannot also
    // state that it has no credible one.
    i1->no_credible_cause = true;
    // An item but no cause is given, so the rows are appended after c1 and c2 (2 + 2 = 4) and stay
    // blank although carry is on.
    auto out = insert_rows(*n1, "cause", 2, o);
    ASSERT_EQ(i1->causes.size(), 4u);
    EXPECT_EQ(i1->causes[2], out.causes[0]);
    EXPECT_EQ(out.causes[0]->text, "");
    EXPECT_TRUE(out.causes[0]->consequences.empty());
    EXPECT_FALSE(i1->no_credible_cause);
}

TEST_F(RowEdits, CausesAfterTheAnchorCarryItsContent) {
    InsertOptions o;
    o.item = i1.get();
    o.cause = c1.get();
    o.carry = true;
    // The new cause goes between c1 and c2. Kind "cause" copies the cause's own fields and custom
    // values but no consequences; kind "full" is the one that adds a consequence.
    auto out = insert_rows(*n1, "cause", 1, o);
    EXPECT_EQ(i1->causes[1], out.causes[0]);
    EXPECT_EQ(out.causes[0]->text, "Blocked outlet");
    EXPECT_EQ(out.causes[0]->cause_type, "Equipment");
    EXPECT_EQ(out.causes[0]->custom, c1->custom);
    EXPECT_TRUE(out.causes[0]->consequences.empty());
}

TEST_F(RowEdits, FullRowsTakeACopyOfTheFirstConsequenceOrABlankOne) {
    InsertOptions o;
    o.item = i1.get();
    o.cause = c1.get();
    o.carry = true;
    o.session_id = "sess-2";
    // A full row is a cause with exactly one consequence. c1 has two, and the copy is made from
    // the first, q1; q2 is not carried.
    auto out = insert_rows(*n1, "full", 2, o);
    ASSERT_EQ(out.causes.size(), 2u);
    for (const auto& c : out.causes) {
        ASSERT_EQ(c->consequences.size(), 1u);
        EXPECT_EQ(c->consequences[0]->text, "Vessel overpressure");
        EXPECT_NE(c->consequences[0]->id, q1->id);
    }
    // The copy is made anew for each inserted row. If two rows shared a consequence or a safeguard
    // record, editing one row would change the other.
    EXPECT_NE(out.causes[0]->consequences[0]->id, out.causes[1]->consequences[0]->id);
    EXPECT_NE(out.causes[0]->consequences[0]->safeguards[0], out.causes[1]->consequences[0]->safeguards[0]);

    o.cause = c2.get();   // no consequences
    // The anchor has nothing to copy, but the row still gets a consequence so that it is complete;
    // that blank one takes the session from the options.
    auto blank = insert_rows(*n1, "full", 1, o);
    ASSERT_EQ(blank.causes[0]->consequences.size(), 1u);
    EXPECT_EQ(blank.causes[0]->consequences[0]->text, "");
    EXPECT_EQ(blank.causes[0]->consequences[0]->session_id, "sess-2");
}

TEST_F(RowEdits, ConsequencesFilledDownLeaveTheLinksBehind) {
    InsertOptions o;
    o.item = i1.get();
    o.cause = c1.get();
    o.consequence = q1.get();
    o.carry = true;
    // Three copies go between q1 and q2, giving 1 + 3 + 1 = 5 rows with the new ones at indexes 1
    // to 3 in the order returned.
    auto out = insert_rows(*n1, "consequence", 3, o);
    ASSERT_EQ(c1->consequences.size(), 5u);
    EXPECT_EQ(c1->consequences[0], q1);
    EXPECT_EQ(c1->consequences[1], out.consequences[0]);
    EXPECT_EQ(c1->consequences[3], out.consequences[2]);
    EXPECT_EQ(c1->consequences[4], q2);
    // Seeded with q1's id, so the loop catches a copy that kept the source's id as well as two
    // copies with the same id.
    QSet<QString> ids{q1->id};
    for (const auto& c : out.consequences) {
        EXPECT_FALSE(ids.contains(c->id));
        ids.insert(c->id);
        // The links stay behind because a scenario belongs to one row: a second row naming "S1"
        // would make the link ambiguous, and then neither row would count as linked.
        // Recommendation ids do not have this limit and are copied.
        EXPECT_EQ(c->lopa_id, "");
        EXPECT_EQ(c->lopa_link_problem, "");
        EXPECT_EQ(c->qra_scenario_ref, "");
        EXPECT_EQ(c->recommendation_ids, QStringList{"rec-a"});
        ASSERT_EQ(c->safeguards.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_NE(c->safeguards[k]->id, q1->safeguards[k]->id);
            EXPECT_EQ(c->safeguards[k]->text, q1->safeguards[k]->text);
        }
        EXPECT_EQ(c->safeguards[0]->pfd, 0.01);
    }
    // Filling down leaves both sides of the source row's own link in place.
    EXPECT_EQ(q1->lopa_id, "S1");
    EXPECT_EQ(s->lopa[0]->consequence_id, q1->id);
}

TEST_F(RowEdits, CopyConsequenceSession) {
    // Without a session argument the copy keeps the source's session; with one it takes the
    // argument instead.
    auto kept = study::copy_consequence(*q1);
    EXPECT_EQ(kept->session_id, "sess-0");
    auto taken = study::copy_consequence(*q1, "sess-9");
    EXPECT_EQ(taken->session_id, "sess-9");
    // everything else of the row's content is copied
    EXPECT_EQ(taken->text, q1->text);
    EXPECT_EQ(taken->severity, 4);
    EXPECT_EQ(taken->custom, q1->custom);
    EXPECT_EQ(q1->lopa_link_problem, "old problem");
    // the copy shares nothing with the source
    taken->recommendation_ids << "rec-b";
    taken->safeguards[0]->text = "changed";
    EXPECT_EQ(q1->recommendation_ids, QStringList{"rec-a"});
    EXPECT_EQ(q1->safeguards[0]->text, "Relief to flare");
}

TEST_F(RowEdits, DeletingAnItemWithOneOfItsRowsCountsOnce) {
    // q1 lies inside i1, so it goes with the item and is not counted a second time: two ids, one
    // deletion. The scenario of q1 survives but no longer names a row.
    EXPECT_EQ(study::delete_rows(*s, *n1, QStringList{i1->id, q1->id}), 1);
    ASSERT_EQ(n1->items.size(), 1u);
    EXPECT_EQ(n1->items[0], i2);
    ASSERT_EQ(s->lopa.size(), 1u);
    EXPECT_EQ(s->lopa[0]->consequence_id, "");
}

TEST_F(RowEdits, DeleteRowsAtEveryLevel) {
    // A lopa_id that matches no scenario must not stop the deletion of its row.
    q2->lopa_id = "names-no-scenario";
    // One id per level (consequence, cause, deviation) and one that matches nothing: the unknown
    // id is skipped without an error, so the count is 3. q1 is not selected and keeps its link.
    EXPECT_EQ(study::delete_rows(*s, *n1, QStringList{q2->id, c2->id, i2->id, "nothing"}), 3);
    EXPECT_EQ(n1->items.size(), 1u);
    EXPECT_EQ(i1->causes.size(), 1u);
    EXPECT_EQ(c1->consequences.size(), 1u);
    EXPECT_EQ(s->lopa[0]->consequence_id, q1->id);
}

TEST_F(RowEdits, DeleteRowsOfAnotherNodeDoesNothing) {
    const auto before = s->model_dump();
    // Ids are looked up below the given node, not in the whole study. These three exist, but under
    // n1, so nothing is deleted and the count is 0.
    EXPECT_EQ(study::delete_rows(*s, *n2, QStringList{i1->id, c1->id, q1->id}), 0);
    EXPECT_EQ(s->model_dump(), before);
}

TEST_F(RowEdits, DeletedLinkedRowLeavesItsScenarioUnlinked) {
    // Deleting a row does not delete its scenario. The scenario keeps its content and ref and
    // loses just the reference to the row.
    study::delete_consequence(*s, *c1, *q1);
    EXPECT_EQ(c1->consequences.size(), 1u);
    ASSERT_EQ(s->lopa.size(), 1u);
    EXPECT_EQ(s->lopa[0]->consequence_id, "");
    EXPECT_EQ(s->lopa[0]->ref, "LOPA-001");
}

TEST_F(RowEdits, DeleteNodeDropsItsMarkupsAndSessionReferences) {
    auto mark = [](const QString& node_id, int page) {
        auto m = std::make_shared<NodeMarkup>();
        m->node_id = node_id;
        m->page = page;
        return m;
    };
    // Markups of the two nodes alternate and have distinct pages, so the checks show that the
    // right ones go and that the rest keep their order: pages 1 and 3 remain.
    s->markups = {mark(n2->id, 1), mark(n1->id, 2), mark(n2->id, 3), mark(n1->id, 4)};
    auto sess = std::make_shared<Session>();
    sess->node_ids = {n1->id, n2->id};
    s->sessions = {sess};
    study::delete_node(*s, *n1);
    ASSERT_EQ(s->nodes.size(), 1u);
    EXPECT_EQ(s->nodes[0], n2);
    ASSERT_EQ(s->markups.size(), 2u);
    EXPECT_EQ(s->markups[0]->page, 1);
    EXPECT_EQ(s->markups[1]->page, 3);
    EXPECT_EQ(sess->node_ids, QStringList{n2->id});
    // Deleting a node unlinks scenarios of rows deep below it too; q1 sits three levels under n1.
    EXPECT_EQ(s->lopa[0]->consequence_id, "");
}

TEST_F(RowEdits, DeletingFromTheWrongParentChangesNothing) {
    // The calls below pass real records with a parent that does not hold them. They must throw
    // before touching links or lists, which the dump at the end confirms.
    const auto before = s->model_dump();
    EXPECT_THROW(study::delete_consequence(*s, *c2, *q1), hzn::InvalidValue);
    EXPECT_THROW(study::delete_cause(*s, *i2, *c1), hzn::InvalidValue);
    EXPECT_THROW(study::delete_item(*s, *n2, *i1), hzn::InvalidValue);
    // This node is complete but was not added to the study, so delete_node has nothing to remove
    // and must refuse.
    auto stray = node({item("stray", {cause("c", {cq("q")})})});
    EXPECT_THROW(study::delete_node(*s, *stray), hzn::InvalidValue);
    EXPECT_EQ(s->model_dump(), before);
}

}  // namespace
