// What compare() reports between two versions of one built study: one edit
// per record kind, records added and removed, and nothing for equal studies.
#include "hzn/compare.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "support/builder.h"

#include <gtest/gtest.h>
#include <functional>

namespace hzn::compare {
std::ostream& operator<<(std::ostream& os, const Change& c) {
    return os << c.change.toStdString() << " | " << c.ref.toStdString() << " | " << c.detail.toStdString();
}
}  // namespace hzn::compare

namespace {

using hzn::compare::Change;
using hzn::compare::compare;
using hzn::model::Ptr;
using hzn::model::Study;

Ptr<Study> copy(const Study& s) { return hzn::store::study_from_json(hzn::store::study_json(s)); }

Ptr<Study> base() {
    auto s = hzn::testkit::build_study();
    auto a = std::make_shared<hzn::model::Assumption>();
    a->ref = "ASM-001";
    a->text = "Cooling water at 25 C";
    s->assumptions.push_back(a);
    auto p = std::make_shared<hzn::model::ParkingLotItem>();
    p->ref = "PL-001";
    p->text = "Check relief sizing";
    s->parking_lot.push_back(p);
    auto g = std::make_shared<hzn::model::SafeguardEntry>();
    g->ref = "SG-001";
    g->key = "psv-101";
    g->text = "PSV-101";
    s->safeguards.push_back(g);
    return s;
}


TEST(Compare, EqualStudiesGiveNoRows) {
    auto s = base();
    EXPECT_TRUE(compare(*s, *copy(*s)).empty());
}

struct EditCase {
    const char* name;
    std::function<void(Study&)> edit;
    Change expected;
};

class OneEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(OneEdit, GivesOneRow) {
    const EditCase& c = GetParam();
    auto old = base();
    auto now = copy(*old);
    c.edit(*now);
    auto rows = compare(*old, *now);
    ASSERT_EQ(rows.size(), 1u) << c.name << ": " << (rows.empty() ? Change{} : rows[0]);
    EXPECT_EQ(rows[0], c.expected) << rows[0];
}

Ptr<hzn::model::Consequence> first_row(Study& s) { return s.nodes[0]->items[0]->causes[0]->consequences[0]; }

INSTANTIATE_TEST_SUITE_P(
    Kinds, OneEdit,
    ::testing::Values(
        EditCase{"info", [](Study& s) { s.info->facility = "Southfield"; },
                 {"Changed", "Study", "Study information: facility"}},
        EditCase{"matrix", [](Study& s) { s.risk_matrix->severities[0]->label = "Trivial"; },
                 {"Changed", "Risk matrix", "Risk matrix: severities"}},
        EditCase{"node", [](Study& s) { s.nodes[1]->design_intent = "Hold 5 bar"; },
                 {"Changed", "Node 2", "Node: design_intent"}},
        EditCase{"deviation", [](Study& s) { s.nodes[0]->items[1]->comments = "seen"; },
                 {"Changed", "1.2", "Deviation: comments"}},
        EditCase{"cause", [](Study& s) { s.nodes[0]->items[0]->causes[1]->text = "Valve sticks"; },
                 {"Changed", "1.1.2", "Cause: text"}},
        EditCase{"row two fields",
                 [](Study& s) {
                     first_row(s)->text = "Overpressure";
                     first_row(s)->severity = 1;
                 },
                 {"Changed", "1.1.1.a", "Worksheet row: text, severity"}},
        EditCase{"recommendation", [](Study& s) { s.recommendations[2]->priority = "High"; },
                 {"Changed", "REC-003", "Recommendation: priority"}},
        EditCase{"lopa", [](Study& s) { s.lopa[1]->ief_per_yr = 0.5; },
                 {"Changed", "LOPA-002", "LOPA scenario: ief_per_yr"}},
        EditCase{"assumption", [](Study& s) { s.assumptions[0]->owner = "Ann"; },
                 {"Changed", "ASM-001", "Assumption: owner"}},
        EditCase{"parking lot", [](Study& s) { s.parking_lot[0]->closed = true; },
                 {"Changed", "PL-001", "Parking lot: closed"}},
        EditCase{"safeguard register", [](Study& s) { s.safeguards[0]->verification = "Verified"; },
                 {"Changed", "SG-001", "Safeguard: verification"}},
        EditCase{"recommendation added",
                 [](Study& s) {
                     auto r = std::make_shared<hzn::model::Recommendation>();
                     r->ref = "REC-099";
                     r->text = "Add a second PSV";
                     s.recommendations.push_back(r);
                 },
                 {"Added", "REC-099", "Recommendation: Add a second PSV"}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Compare, RemovedScenarioIsNamedByItsOldReferenceAndTitle) {
    auto old = base();
    auto now = copy(*old);
    const QString title = old->lopa[0]->description.isEmpty() ? old->lopa[0]->group : old->lopa[0]->description;
    now->lopa.erase(now->lopa.begin());
    auto rows = compare(*old, *now);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].detail, "LOPA scenario: " + title.simplified().left(59) + (title.simplified().size() > 60 ? "…" : ""));
}

TEST(Compare, RowsPairByIdNotByPosition) {
    // A row inserted at the top renumbers the rows below it: those are not
    // reported as changed, only the new one as added (under its number).
    auto old = base();
    auto now = copy(*old);
    auto cause = now->nodes[0]->items[0]->causes[0];
    auto q = std::make_shared<hzn::model::Consequence>();
    q->text = "Spill to bund";
    cause->consequences.insert(cause->consequences.begin(), q);
    auto rows = compare(*old, *now);
    ASSERT_EQ(rows.size(), 1u) << rows[0];
    EXPECT_EQ(rows[0], (Change{"Added", "1.1.1.a", "Worksheet row: Spill to bund"}));
}

TEST(Compare, RemovedNodeListsItsWholeSubtree) {
    auto old = base();
    auto now = copy(*old);
    now->nodes.pop_back();
    auto rows = compare(*old, *now);
    int nodes = 0, devs = 0, causes = 0, wrows = 0;
    for (const auto& r : rows) {
        EXPECT_EQ(r.change, "Removed") << r;
        nodes += r.detail.startsWith("Node:");
        devs += r.detail.startsWith("Deviation:");
        causes += r.detail.startsWith("Cause:");
        wrows += r.detail.startsWith("Worksheet row:");
    }
    EXPECT_EQ(nodes, 1);
    EXPECT_EQ(devs, 2);
    EXPECT_EQ(causes, 4);
    EXPECT_EQ(wrows, 8);
}

TEST(Compare, RecordsWithoutKeysPairByPosition) {
    auto old = base();
    old->assumptions[0]->ref = "";
    auto now = copy(*old);
    now->assumptions[0]->text = "Cooling water at 30 C";
    auto rows = compare(*old, *now);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Change{"Changed", "", "Assumption: text"}));
}

}  // namespace
