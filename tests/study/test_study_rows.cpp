// Worksheet rows, their numbers and the look-ups by id.
#include "hzn/study.h"
#include "study/study_fixture.h"

#include <gtest/gtest.h>

using namespace hzn::study;
using hzn::study::testing::Sheet;

namespace {

// Checks how worksheet rows are walked, numbered and found again by id. Studies are built from the
// top down with Sheet helpers that hang a record under its parent, and rows() then yields one Row
// per consequence, together with its node, item and cause. A row number joins the node number, the
// item and cause positions and the consequence letters, as in 1.2.3.a. It comes from the current
// positions, so edits higher up shift it while ids stay put. The helper here reduces a walk to its
// numbers so that a whole study can be compared at once.
QStringList numbers(const std::vector<Row>& rs) {
    QStringList out;
    for (const auto& r : rs) out << r.number;
    return out;
}

}  // namespace

TEST(StudyFrame, RowKindsInOfferOrder) {
    const hzn::model::LabelTable expected = {
        {"deviation", "Deviations / items (same guide word)"},
        {"cause", "Causes (under the deviation)"},
        {"consequence", "Consequences (under the cause)"},
        {"full", "Full rows (cause + consequence)"},
    };
    EXPECT_EQ(ROW_KINDS, expected);
}

TEST(StudyFrame, AmbiguousRecommendationIsAnInvalidValue) {
    // The handler names the base type, so it is reached only while AmbiguousRecommendation derives
    // from InvalidValue. EXPECT_THROW alone would not give access to the message.
    try {
        throw hzn::study::AmbiguousRecommendation("two match");
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), "two match");
        return;
    }
    FAIL() << "not caught as an invalid value";
}

TEST(StudyFrame, MemberName) {
    Sheet w;
    EXPECT_EQ(member_name(*w, "x"), "");
    auto a = std::make_shared<hzn::model::TeamMember>();
    a->id = "m1";
    a->name = "Ann";
    auto b = std::make_shared<hzn::model::TeamMember>();
    // The id is repeated on purpose, to fix which of two members wins.
    b->id = "m1";
    b->name = "Bob";
    auto c = std::make_shared<hzn::model::TeamMember>();
    c->id = "m2";
    c->name = "Cy";
    w.study->team = {a, b, c};
    EXPECT_EQ(member_name(*w, "m1"), "Ann");   // first in team order
    EXPECT_EQ(member_name(*w, "m2"), "Cy");
    EXPECT_EQ(member_name(*w, "M2"), "");      // exact text
    EXPECT_EQ(member_name(*w, ""), "");
}

TEST(StudyFrame, RowHoldsTheStudysOwnRecords) {
    Sheet w;
    auto q = w.row("Overpressure");
    auto r = rows(*w).to_vector();
    ASSERT_EQ(r.size(), 1u);
    // Compares addresses: a row shares the study's record and holds no copy, so the edit below
    // shows up in the study.
    EXPECT_EQ(r[0].consequence.get(), q.get());
    r[0].consequence->text = "Rupture";
    EXPECT_EQ(w.study->nodes[0]->items[0]->causes[0]->consequences[0]->text, "Rupture");
}

TEST(StudyFrame, RowsCompareAllFiveFields) {
    Sheet w;
    auto q = w.row("A");
    // The row is copied out because the vector is a temporary that is gone after this line.
    Row a = rows(*w).to_vector().at(0);
    Row b = a;
    EXPECT_EQ(a, b);
    b.number = "9.9.9.z";
    EXPECT_NE(a, b);
    Row c = a;
    // The clone is a different object, so equality has to look at the record's content and not at
    // the pointer. Changing its text later leaves row a untouched.
    c.consequence = q->clone();   // an equal copy compares equal
    EXPECT_EQ(a, c);
    c.consequence->text = "B";
    EXPECT_NE(a, c);
}

TEST(StudyRows, LetterTable) {
    // There is no zero digit, so this is not plain base 26: one letter covers 0 to 25, two letters
    // the next 676 values, 26 to 701, and "aaa" starts at 702. A negative index gives empty text.
    const std::vector<std::pair<long long, QString>> cases = {
        {0, "a"}, {1, "b"}, {25, "z"}, {26, "aa"}, {27, "ab"}, {51, "az"}, {52, "ba"},
        {53, "bb"}, {701, "zz"}, {702, "aaa"}, {703, "aab"}, {-1, ""}};
    for (const auto& [i, letters] : cases) EXPECT_EQ(_letter(i), letters) << i;
}

TEST(StudyRows, NodeNumbersOwnOrPosition) {
    Sheet w;
    auto p01 = w.node("P-01");
    auto c = Sheet::cause(Sheet::item(p01));
    Sheet::cons(c);
    Sheet::cons(c);
    auto two = w.node("2");
    auto third = w.node();
    // Blanks are not the same as an empty number: this node keeps its two spaces, while the one
    // before has no number and takes its position, 3.
    auto blank = w.node("  ");
    Sheet::cons(Sheet::cause(Sheet::item(third)));
    Sheet::cons(Sheet::cause(Sheet::item(blank)));

    EXPECT_EQ(node_number(*w, *p01), "P-01");
    EXPECT_EQ(node_number(*w, *two), "2");
    EXPECT_EQ(node_number(*w, *third), "3");
    EXPECT_EQ(node_number(*w, *blank), "  ");   // blanks count as a number, kept as stored
    // The node numbered 2 has no consequences, so it adds no row.
    EXPECT_EQ(numbers(rows(*w)), QStringList({"P-01.1.1.a", "P-01.1.1.b", "3.1.1.a", "  .1.1.a"}));
}

TEST(StudyRows, NodeNumbersNeedNotBeUnique) {
    Sheet w;
    // This node's own number equals the second node's position. Numbers therefore cannot identify
    // a node, which is what ids are for.
    auto first = w.node("2");
    auto second = w.node();
    EXPECT_EQ(node_number(*w, *first), "2");
    EXPECT_EQ(node_number(*w, *second), "2");
}

TEST(StudyRows, ItemAndCauseNumbers) {
    Sheet w;
    auto n = w.node();
    // An item without causes yields no row but still takes position 1, which makes the next item
    // 1.2.
    Sheet::item(n);
    auto i2 = Sheet::item(n);
    Sheet::cause(i2);
    Sheet::cause(i2);
    auto c3 = Sheet::cause(i2);
    EXPECT_EQ(item_number(*w, *n, *i2), "1.2");
    EXPECT_EQ(cause_number(*w, *n, *i2, *c3), "1.2.3");
    Sheet::cons(c3);
    EXPECT_EQ(numbers(rows(*w)), QStringList({"1.2.3.a"}));
}

TEST(StudyRows, PositionOfARecordOutsideItsListIsRefused) {
    Sheet w;
    auto n = w.node();
    auto i = Sheet::item(n);
    // These records belong to no list in the study, so they have no position and the call must
    // throw.
    hzn::model::Node stray;
    hzn::model::Item stray_item;
    hzn::model::Cause stray_cause;
    EXPECT_THROW(node_number(*w, stray), hzn::InvalidValue);
    EXPECT_THROW(item_number(*w, *n, stray_item), hzn::InvalidValue);
    EXPECT_THROW(cause_number(*w, *n, *i, stray_cause), hzn::InvalidValue);
    stray.number = "X";
    EXPECT_EQ(node_number(*w, stray), "X");   // an own number needs no position
}

TEST(StudyRows, MethodFilterKeepsFullWorksheetNumbers) {
    Sheet w;
    auto n = w.node();
    // Positions are counted before the filter applies: the second hazop item is third in its node
    // and stays 1.3 when the whatif item is hidden. An empty method means no filter.
    for (const char* m : {"hazop", "whatif", "hazop"}) Sheet::cons(Sheet::cause(Sheet::item(n, m)));
    EXPECT_EQ(numbers(rows(*w, "hazop")), QStringList({"1.1.1.a", "1.3.1.a"}));
    EXPECT_EQ(numbers(rows(*w, "whatif")), QStringList({"1.2.1.a"}));
    EXPECT_EQ(numbers(rows(*w)), QStringList({"1.1.1.a", "1.2.1.a", "1.3.1.a"}));
    EXPECT_EQ(numbers(rows(*w, "")), numbers(rows(*w)));
    EXPECT_TRUE(rows(*w, "HAZOP").empty());   // exact method text
}

TEST(StudyRows, ManyConsequencesAndEmptySiblingsCount) {
    Sheet w;
    auto n = w.node();
    Sheet::item(n);                             // item without causes
    auto i = Sheet::item(n);
    Sheet::cause(i);                            // cause without consequences
    auto c = Sheet::cause(i);
    // Going past 26 checks that the letters carry on within a real walk: index 25 is z, 26 is aa
    // and 27 is ab.
    for (int k = 0; k < 28; ++k) Sheet::cons(c);
    auto r = numbers(rows(*w));
    ASSERT_EQ(r.size(), 28);
    EXPECT_EQ(r.first(), "1.2.2.a");
    EXPECT_EQ(r[25], "1.2.2.z");
    EXPECT_EQ(r[26], "1.2.2.aa");
    EXPECT_EQ(r[27], "1.2.2.ab");
    EXPECT_EQ(rows(*w).size(), 28u);
}

TEST(StudyRows, NumbersFollowEditsAboveThem) {
    Sheet w;
    auto n = w.node();
    auto i = Sheet::item(n);
    auto q = Sheet::cons(Sheet::cause(i));
    EXPECT_EQ(find_row(*w, q->id)->number, "1.1.1.a");
    auto c0 = std::make_shared<hzn::model::Cause>();
    // The new first cause moves the old one to position 2, and the new first node moves its node
    // to 2. The item is still first, so 1.1.1.a becomes 2.1.2.a.
    i->causes.insert(i->causes.begin(), c0);
    w.study->nodes.insert(w.study->nodes.begin(), std::make_shared<hzn::model::Node>());
    EXPECT_EQ(find_row(*w, q->id)->number, "2.1.2.a");
}

TEST(StudyRows, WalkCanStopEarlyAndSurvivesEmptyStudies) {
    Sheet w;
    EXPECT_TRUE(rows(*w).empty());
    auto n = w.node();
    auto c = Sheet::cause(Sheet::item(n));
    Sheet::cons(c, "first");
    Sheet::cons(c, "second");
    auto range = rows(*w);
    auto it = range.begin();
    ASSERT_NE(it, range.end());
    EXPECT_EQ(it->consequence->text, "first");
    ++it;
    EXPECT_EQ(it->number, "1.1.1.b");
    ++it;
    EXPECT_EQ(it, range.end());
}

TEST(StudyRows, AllConsequencesInWalkOrder) {
    Sheet w;
    auto a = w.row("a");
    auto n2 = w.node();
    Sheet::item(n2);
    // A different method from the default shows that this walk applies no filter, and the empty
    // item before it is passed over.
    auto i = Sheet::item(n2, "hazid");
    auto b = Sheet::cons(Sheet::cause(i), "b");
    // Added to the same cause as b, so it must come straight after it.
    auto c = Sheet::cons(i->causes[0], "c");
    std::vector<hzn::model::Consequence*> seen;
    for (const auto& q : _all_consequences(*w)) seen.push_back(q.get());
    EXPECT_EQ(seen, (std::vector<hzn::model::Consequence*>{a.get(), b.get(), c.get()}));
}

TEST(StudyLookups, FindByIdOrNone) {
    Sheet w;
    auto n = w.node("N");
    auto i = Sheet::item(n);
    auto c = Sheet::cause(i);
    auto q = Sheet::cons(c);
    auto r = w.rec("REC-001");
    auto sc = w.lopa("LOPA-001");

    auto row = find_row(*w, q->id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->node, n);
    EXPECT_EQ(row->item, i);
    EXPECT_EQ(row->cause, c);
    EXPECT_EQ(row->number, "N.1.1.a");
    // Only consequence ids are matched, so the id of an item or a cause finds no row even though
    // it exists in the study.
    EXPECT_FALSE(find_row(*w, i->id));
    EXPECT_FALSE(find_row(*w, c->id));
    EXPECT_FALSE(find_row(*w, "nope"));

    auto path = find_cause(*w, c->id);
    ASSERT_TRUE(path);
    auto [pn, pi, pc] = *path;
    EXPECT_EQ(pn, n);
    EXPECT_EQ(pi, i);
    EXPECT_EQ(pc, c);
    EXPECT_FALSE(find_cause(*w, q->id));

    EXPECT_EQ(rec_by_id(*w, r->id), r);
    EXPECT_EQ(rec_by_id(*w, "nope"), nullptr);
    EXPECT_EQ(lopa_by_id(*w, sc->id), sc);
    EXPECT_EQ(lopa_by_id(*w, "nope"), nullptr);
}

TEST(StudyLookups, RepeatedIdsGiveTheFirstInWalkOrder) {
    Sheet w;
    auto q1 = w.row("one");
    auto q2 = w.row("two");
    // With two rows sharing an id, the later one can no longer be reached through the look-up.
    q2->id = q1->id;
    EXPECT_EQ(find_row(*w, q1->id)->consequence, q1);
    auto a = w.lopa("LOPA-001");
    auto b = w.lopa("LOPA-002");
    b->id = a->id;
    EXPECT_EQ(lopa_by_id(*w, a->id), a);
}

TEST(StudyLookups, LopaByIdDoesNotCheckTheBackLink) {
    Sheet w;
    auto q = w.row();
    auto other = w.row();
    auto sc = w.lopa("LOPA-001");
    q->lopa_id = sc->id;
    // The scenario now points at another row but is still returned. A caller that needs the link
    // to hold both ways has to compare consequence_id itself.
    sc->consequence_id = other->id;
    EXPECT_EQ(lopa_by_id(*w, q->lopa_id), sc);
}
