// Repair of opened studies: layouts, ids, LOPA links, register and QRA references.
#include "hzn/study.h"
#include "study/edit_fixture.h"

#include <gtest/gtest.h>

#if __has_include("support/builder.h")
#include "support/builder.h"
#endif

using namespace hzn;
using namespace edit_fixture;
using study::repair;

namespace {

// These texts are compared both with the lopa_link_problem field and as part of the messages, so a
// change of wording in repair must be made here as well.
const QString DUP = "LOPA link not confirmed (duplicate ids in the imported file)";
const QString ONE_SIDED = "LOPA link not confirmed (the scenario does not name this row)";

Ptr<ColumnDef> col(const QString& key, const QString& label, bool visible) {
    auto c = std::make_shared<ColumnDef>();
    c->key = key;
    c->label = label;
    c->visible = visible;
    return c;
}

// Node 1 with one item, one cause and rows 1.1.1.a, 1.1.1.b, 1.1.1.c.
class Repair : public ::testing::Test {
protected:
    // Runs before each test, and one test also calls it by hand to start again with a fresh study.
    void SetUp() override {
        a = cq("A");
        b = cq("B");
        c = cq("C");
        s = make_study({node({item("i", {cause("c", {a, b, c})})})});
    }
    // Sets just the scenario's side of the link. The row's lopa_id is left to the test, which is
    // how one-sided links are made.
    Ptr<LopaScenario> add_scenario(const QString& ref, const QString& id, const QString& consequence_id) {
        auto sc = scenario(ref, consequence_id);
        sc->id = id;
        s->lopa.push_back(sc);
        return sc;
    }
    Ptr<Consequence> a, b, c;
    Ptr<Study> s;
};

TEST_F(Repair, SoundStudyIsLeftAlone) {
    // A link is sound when both ends agree: the row holds the scenario's id and the scenario holds
    // the row's id.
    a->lopa_id = "S1";
    add_scenario("LOPA-001", "S1", a->id);
    a->qra_scenario_ref = "SCN-001";
    s->counters->lopa = 1;
    s->config->layouts["hazop"] = {col("text", "Text", true), col("sev", "S", false)};
    // Comparing whole dumps also catches a change that repair makes without reporting it.
    const auto before = s->model_dump();
    EXPECT_TRUE(repair(*s).isEmpty());
    EXPECT_EQ(s->model_dump(), before);
}

TEST_F(Repair, RepeatedLayoutColumnsAreDroppedAndStayVisible) {
    auto first = col("sev", "Severity", false);
    auto& hazop = s->config->layouts["hazop"];
    hazop = {col("text", "Text", true), first, col("sev", "", true)};
    // The address is kept to check that the layout is still the same list object after the repair.
    const auto* list = &hazop;
    s->config->layouts["whatif"] = {col("q", "Question", true), col("q", "Q", false), col("q", "Q again", false)};
    auto msgs = repair(*s);
    ASSERT_EQ(s->config->layouts["hazop"].size(), 2u);
    EXPECT_EQ(&s->config->layouts["hazop"], list);
    EXPECT_EQ(hazop[1], first);
    // The first entry survives but takes over visibility: it was hidden, the dropped repeat was
    // visible, so the column must stay shown.
    EXPECT_TRUE(first->visible);
    ASSERT_EQ(s->config->layouts["whatif"].size(), 1u);
    // The other way round, hidden repeats do not hide a visible first entry.
    EXPECT_TRUE(s->config->layouts["whatif"][0]->visible);
    // There is one message per dropped entry, with that entry's own label. The repeated 'sev' has
    // a blank label, so its key stands in for it.
    EXPECT_EQ(msgs, (QStringList{
                        "The HAZOP layout listed the column 'sev' (sev) more than once; the extra entry was removed.",
                        "The What-If layout listed the column 'Q' (q) more than once; the extra entry was removed.",
                        "The What-If layout listed the column 'Q again' (q) more than once; the extra entry was removed.",
                    }));
}

TEST_F(Repair, TwoRowsWithOneIdLoseTheLinkOfTheFirst) {
    // With two rows under one id, the scenario's consequence_id no longer tells which row is
    // meant, so the link is cut although a and the scenario name each other.
    b->id = a->id;
    const QString old = a->id;
    a->lopa_id = "S1";
    auto sc = add_scenario("LOPA-001", "S1", old);
    auto msgs = repair(*s);
    EXPECT_EQ(a->lopa_id, "");
    EXPECT_EQ(a->lopa_link_problem, DUP);
    EXPECT_EQ(sc->consequence_id, "");
    EXPECT_EQ(sc->lopa_link_problem, DUP);
    EXPECT_EQ(a->id, old);
    // The first row keeps the shared id and the later one gets a new id. Links have to be judged
    // before that step, because afterwards a's link would look sound.
    EXPECT_NE(b->id, old);
    EXPECT_EQ(msgs, (QStringList{
                        "Worksheet row 1.1.1.a: " + DUP + "; link it again (Send to LOPA).",
                        "LOPA scenario LOPA-001: " + DUP + ".",
                        "Worksheet row 1.1.1.b had the same internal id as another row (" + old +
                            "); it was given a new one.",
                    }));
}

TEST_F(Repair, TwoScenariosClaimingOneRowAreAllCut) {
    // whatever the order of the scenarios
    for (bool first_named : {true, false}) {
        // The previous pass has cut the links, so each pass needs a new study.
        SetUp();
        auto s1 = add_scenario("LOPA-001", "S1", a->id);
        auto s2 = add_scenario("LOPA-002", "S2", a->id);
        // One scenario is linked both ways and the other just claims the row. Which one comes
        // first must not matter, and the mutual link is not favoured.
        a->lopa_id = first_named ? "S1" : "S2";
        repair(*s);
        EXPECT_EQ(a->lopa_id, "");
        EXPECT_EQ(a->lopa_link_problem, DUP);
        EXPECT_EQ(s1->consequence_id, "");
        EXPECT_EQ(s2->consequence_id, "");
        EXPECT_EQ(s1->lopa_link_problem, DUP);
        EXPECT_EQ(s2->lopa_link_problem, DUP);
    }
}

TEST_F(Repair, TwoRowsNamingOneScenarioAreAllCut) {
    a->lopa_id = "S1";
    b->lopa_id = "S1";
    // The scenario names b back, yet b's link is cut too, because a also names S1.
    auto sc = add_scenario("", "S1", b->id);
    auto msgs = repair(*s);
    EXPECT_EQ(a->lopa_id, "");
    EXPECT_EQ(b->lopa_id, "");
    EXPECT_EQ(sc->consequence_id, "");
    EXPECT_EQ(msgs.size(), 3);
    // A blank reference is spelled out in the message. value() gives an empty string if the list
    // is too short, so a wrong count fails here without an out-of-range access.
    EXPECT_EQ(msgs.value(2), "LOPA scenario (no ref): " + DUP + ".");
}

TEST_F(Repair, BlankRowIdWithALink) {
    a->id = "";
    a->lopa_id = "S1";
    // The row's blank id equals the scenario's blank consequence_id, but two blanks must not pass
    // for a link.
    add_scenario("LOPA-001", "S1", "");
    auto msgs = repair(*s);
    EXPECT_EQ(a->lopa_id, "");
    EXPECT_EQ(a->lopa_link_problem, DUP);
    EXPECT_FALSE(a->id.isEmpty());
    ASSERT_EQ(msgs.size(), 2);
    EXPECT_EQ(msgs[1], "Worksheet row 1.1.1.a had the same internal id as another row (blank); it was given a new one.");
}

TEST_F(Repair, RepeatedScenarioIds) {
    add_scenario("LOPA-001", "S1", "");
    // No row is linked here, so the repeated id leads to a new id for the later scenario and to no
    // message about a link.
    auto later = add_scenario("LOPA-002", "S1", "");
    auto msgs = repair(*s);
    EXPECT_NE(later->id, "S1");
    EXPECT_EQ(msgs, QStringList{"LOPA scenario LOPA-002 had the same internal id as another scenario (S1); it was "
                                "given a new one."});
}

TEST_F(Repair, OneSidedLinksBothWays) {
    a->lopa_id = "S1";
    // Row a names S1 while S1 names b, and b names nothing, so both directions are broken at once.
    // Row c names a scenario that does not exist.
    auto sc = add_scenario("LOPA-007", "S1", b->id);
    c->lopa_id = "missing";
    auto msgs = repair(*s);
    EXPECT_EQ(a->lopa_id, "");
    EXPECT_EQ(a->lopa_link_problem, ONE_SIDED);
    EXPECT_EQ(c->lopa_id, "");
    const QString detach =
        "Detached from worksheet row 1.1.1.b when the file was repaired: the row did not name this scenario";
    EXPECT_EQ(sc->consequence_id, "");
    EXPECT_EQ(sc->lopa_link_problem, detach);
    // The message shows the scenario's reference when the scenario is found, as with LOPA-007, and
    // otherwise the id stored in the row, as with "missing". Rows are reported before scenarios.
    EXPECT_EQ(msgs, (QStringList{
                        "Worksheet row 1.1.1.a named LOPA scenario LOPA-007 which does not name it back; the link "
                        "was removed (no frequency is handed on for that row until it is linked again).",
                        "Worksheet row 1.1.1.c named LOPA scenario missing which does not name it back; the link "
                        "was removed (no frequency is handed on for that row until it is linked again).",
                        "LOPA scenario LOPA-007: " + detach + " (its content is kept).",
                    }));
}

TEST_F(Repair, ScenarioNamingNoRowIsLeftAlone) {
    // No row has this id, so there is no row to disagree with, and the dangling name is kept
    // without a message.
    auto sc = add_scenario("LOPA-001", "S1", "gone");
    EXPECT_TRUE(repair(*s).isEmpty());
    EXPECT_EQ(sc->consequence_id, "gone");
}

TEST_F(Repair, RepeatedQraReferenceIsClearedOnTheLaterRow) {
    a->qra_scenario_ref = "SCN-003";
    c->qra_scenario_ref = "SCN-003";
    // References are compared with regard to case, so this one is no repeat. Of the two equal ones
    // the earlier row, a, keeps its reference, and c's is emptied rather than renumbered.
    b->qra_scenario_ref = "scn-003";
    auto msgs = repair(*s);
    EXPECT_EQ(a->qra_scenario_ref, "SCN-003");
    EXPECT_EQ(b->qra_scenario_ref, "scn-003");
    EXPECT_EQ(c->qra_scenario_ref, "");
    EXPECT_EQ(msgs, QStringList{"Worksheet row 1.1.1.c repeated the QRA reference SCN-003; it gets a new one at the "
                                "next QRA hand-off."});
}

TEST_F(Repair, RepeatedRegisterReferencesArePassedOn) {
    auto r1 = std::make_shared<Recommendation>();
    r1->ref = "REC-001";
    auto r2 = std::make_shared<Recommendation>();
    r2->ref = "REC-001";
    // The message quotes this text, because the shared reference alone would not tell the two
    // records apart.
    r2->text = "Add alarm";
    s->recommendations = {r1, r2};
    auto msgs = repair(*s);
    EXPECT_EQ(r2->ref, "REC-002");
    EXPECT_EQ(msgs, QStringList{"Recommendation REC-001 was used twice; the later one ('Add alarm') is now REC-002."});
}

TEST_F(Repair, EveryKindOfRecordGetsAnIdOfItsOwn) {
    // a second node pasted by hand: the same node, item, cause, row and safeguard ids
    auto g = sg("Relief valve", "PSV-1");
    a->safeguards = {g};
    auto n1 = s->nodes[0];
    // A dump read back in gives separate records that carry the same ids as the first node.
    auto n2 = Node::model_validate(n1->model_dump());
    s->nodes.push_back(n2);
    auto r1 = std::make_shared<Recommendation>();
    r1->ref = "REC-001";
    auto r2 = Recommendation::model_validate(r1->model_dump());
    r2->ref = "REC-002";
    s->recommendations = {r1, r2};
    s->counters->rec = 2;

    auto msgs = repair(*s);
    EXPECT_EQ(msgs.size(), 8);   // node, item, cause, three rows, safeguard, recommendation
    QSet<QString> ids;
    // One set serves all kinds of record, so an id must be non-blank and also differ from those of
    // other kinds.
    auto unique = [&](const QString& id) {
        EXPECT_FALSE(id.isEmpty());
        EXPECT_FALSE(ids.contains(id)) << id.toStdString();
        ids.insert(id);
    };
    for (const auto& n : s->nodes) {
        unique(n->id);
        for (const auto& it : n->items) {
            unique(it->id);
            for (const auto& ca : it->causes) {
                unique(ca->id);
                for (const auto& q : ca->consequences) {
                    unique(q->id);
                    for (const auto& sgd : q->safeguards) unique(sgd->id);
                }
            }
        }
    }
    for (const auto& r : s->recommendations) unique(r->id);
    // Quoting n1's id after the repair works because the first holder of an id keeps it; the copy
    // in node 2 is renumbered.
    EXPECT_TRUE(msgs.contains("Node 2 had the same internal id as another node (" + n1->id + "); it was given a new one."));
    EXPECT_TRUE(msgs.contains("Worksheet item 2.1 had the same internal id as another item (" + n1->items[0]->id +
                              "); it was given a new one."));
    EXPECT_TRUE(msgs.contains("Worksheet cause 2.1.1 had the same internal id as another cause (" +
                              n1->items[0]->causes[0]->id + "); it was given a new one."));
    EXPECT_TRUE(msgs.contains("Safeguard 'Relief valve' on worksheet row 2.1.1.a had the same internal id as another "
                              "safeguard (" + g->id + "); it was given a new one."));
    EXPECT_TRUE(msgs.contains("Recommendation REC-002 had the same internal id as another recommendation (" + r1->id +
                              "); it was given a new one."));
    EXPECT_TRUE(repair(*s).isEmpty());
}

TEST_F(Repair, SecondRunReportsNothing) {
    // everything at once
    s->config->layouts["lopa"] = {col("ief", "IEF", false), col("ief", "IEF", true)};
    b->id = a->id;
    a->lopa_id = "S1";
    c->lopa_id = "S2";
    add_scenario("LOPA-001", "S1", a->id);
    // The second scenario repeats both the reference and the id of the first. It claims c, while c
    // names S2, an id that no scenario has.
    add_scenario("LOPA-001", "S1", c->id);
    add_scenario("", "", "gone");
    a->qra_scenario_ref = "SCN-001";
    c->qra_scenario_ref = "SCN-001";
    auto g = sg("Alarm");
    // The copied safeguard has the same id as the first, within a single row.
    a->safeguards = {g, Safeguard::model_validate(g->model_dump())};
    EXPECT_FALSE(repair(*s).isEmpty());
    // The first run may change a lot, but its result must be a fixed point: the second run reports
    // nothing and leaves the dump equal.
    const auto after = s->model_dump();
    EXPECT_TRUE(repair(*s).isEmpty());
    EXPECT_EQ(s->model_dump(), after);
}

#if __has_include("support/builder.h")
TEST(RepairBuilt, BuiltStudyNeedsNothing) {
    // A study built from the default plan must already satisfy the rules repair enforces, so
    // neither a message nor a silent change is accepted.
    auto s = testkit::build_study({});
    const auto before = s->model_dump();
    EXPECT_TRUE(repair(*s).isEmpty());
    EXPECT_EQ(s->model_dump(), before);
}
#endif

}  // namespace
