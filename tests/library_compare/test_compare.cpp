// What compare() reports between two versions of one built study: each
// changed field with its old and new value, for every kind of record, in the
// order the study holds them; records added and removed; nothing for equal
// studies.
#include "hzn/compare.h"
#include "hzn/actions.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "support/builder.h"

#include <QDate>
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
using Rows = std::vector<Change>;

Ptr<Study> copy(const Study& s) { return hzn::store::study_from_json(hzn::store::study_json(s)); }

std::string listing(const Rows& rows) {
    std::string out;
    for (const auto& r : rows)
        out += "\n  " + r.change.toStdString() + " | " + r.ref.toStdString() + " | " + r.detail.toStdString();
    return out.empty() ? "\n  (no rows)" : out;
}

Ptr<hzn::model::Consequence> first_row(Study& s) { return s.nodes[0]->items[0]->causes[0]->consequences[0]; }

// The built study with one record in each register the builder leaves empty,
// a drawing with a markup, an IPL on the first scenario and the first action
// issued, so that every kind of record has something to change.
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
    auto d = std::make_shared<hzn::model::Drawing>();
    d->id = "drawing-1";
    d->number = "PID-001";
    d->title = "Feed drum";
    d->revision = "A";
    s->drawings.push_back(d);
    auto m = std::make_shared<hzn::model::NodeMarkup>();
    m->node_id = s->nodes[0]->id;
    m->drawing_id = d->id;
    auto shape = std::make_shared<hzn::model::MarkShape>();
    shape->id = "shape-1";
    shape->kind = "text";
    m->shapes.push_back(shape);
    s->markups.push_back(m);
    auto ipl = std::make_shared<hzn::model::IPL>();
    ipl->id = "ipl-1";
    ipl->text = "High level trip";
    ipl->pfd = 0.1;
    s->lopa[0]->ipls.push_back(ipl);
    s->lopa[0]->ief_per_yr = 0.1;
    s->recommendations[0]->stage = "Issued";
    s->recommendations[0]->revised_due_date.clear();
    first_row(*s)->severity = 3;
    s->risk_matrix->severities[0]->label = "Slight";
    return s;
}

TEST(Compare, EqualStudiesGiveNoRows) {
    auto s = base();
    EXPECT_TRUE(compare(*s, *copy(*s)).empty());
}

// ------------------------------------------------------------ one field of each kind

struct EditCase {
    const char* name;
    std::function<void(Study&)> edit;
    Change expected;
};

class OneField : public ::testing::TestWithParam<EditCase> {};

TEST_P(OneField, IsListedWithItsOldAndNewValue) {
    const EditCase& c = GetParam();
    auto old = base();
    auto now = copy(*old);
    c.edit(*now);
    const Rows rows = compare(*old, *now);
    ASSERT_EQ(rows.size(), 1u) << c.name << listing(rows);
    EXPECT_EQ(rows[0], c.expected) << c.name << listing(rows);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OneField,
    ::testing::Values(
        EditCase{"info", [](Study& s) { s.info->facility = "Southfield"; },
                 {"Changed", "Study", "Study information: facility: Northfield refinery -> Southfield"}},
        EditCase{"node", [](Study& s) { s.nodes[1]->comments = "Hold 5 bar"; },
                 {"Changed", "Node 2", "Node: comments: (empty) -> Hold 5 bar"}},
        EditCase{"node drawing link", [](Study& s) { s.nodes[0]->drawing_ids = {"drawing-1"}; },
                 {"Changed", "Node 1", "Node: drawing_ids: (empty) -> PID-001"}},
        EditCase{"deviation", [](Study& s) { s.nodes[0]->items[1]->comments = "seen"; },
                 {"Changed", "1.2", "Deviation: comments: (empty) -> seen"}},
        EditCase{"cause", [](Study& s) { s.nodes[0]->items[0]->causes[1]->cause_type = ""; },
                 {"Changed", "1.1.2", "Cause: cause_type: " +
                                          base()->nodes[0]->items[0]->causes[1]->cause_type + " -> (empty)"}},
        EditCase{"worksheet row", [](Study& s) { first_row(s)->severity = 4; },
                 {"Changed", "1.1.1.a", "Worksheet row: severity: 3 -> 4"}},
        EditCase{"worksheet row unranked", [](Study& s) { first_row(s)->severity.reset(); },
                 {"Changed", "1.1.1.a", "Worksheet row: severity: 3 -> (empty)"}},
        EditCase{"worksheet row custom value",
                 [](Study& s) { first_row(s)->custom["hazard_class"] = "B"; },
                 {"Changed", "1.1.1.a", "Worksheet row: custom.hazard_class: (none) -> B"}},
        EditCase{"worksheet safeguard", [](Study& s) { first_row(s)->safeguards[1]->tag = "PSV-9"; },
                 {"Changed", "1.1.1.a",
                  "Worksheet row: safeguards[2].tag: " + base()->nodes[0]->items[0]->causes[0]->consequences[0]
                                                              ->safeguards[1]->tag + " -> PSV-9"}},
        EditCase{"worksheet safeguard removed",
                 [](Study& s) { first_row(s)->safeguards.erase(first_row(s)->safeguards.begin()); },
                 {"Changed", "1.1.1.a", [] {
                      const auto study = base();
                      const auto& g = *first_row(*study)->safeguards[0];
                      QStringList parts{g.text, g.tag, g.type};
                      if (g.claimed_ipl) parts << "Yes";
                      if (g.pfd) parts << QString::number(*g.pfd);
                      return "Worksheet row: safeguards[1]: " + parts.join(" · ") + " -> (none)";
                  }()}},
        EditCase{"worksheet recommendation link",
                 [](Study& s) {
                     first_row(s)->recommendation_ids = {s.recommendations[1]->id, s.recommendations[3]->id};
                 },
                 {"Changed", "1.1.1.a", [] {
                      auto s = base();
                      QStringList was;
                      for (const auto& id : first_row(*s)->recommendation_ids)
                          for (const auto& r : s->recommendations)
                              if (r->id == id) was << r->ref;
                      return "Worksheet row: recommendation_ids: " +
                             (was.isEmpty() ? QString("(empty)") : was.join(", ")) + " -> REC-002, REC-004";
                  }()}},
        EditCase{"worksheet session link", [](Study& s) { first_row(s)->session_id = s.sessions[1]->id; },
                 {"Changed", "1.1.1.a", "Worksheet row: session_id: Session 1 -> Session 2"}},
        EditCase{"recommendation owner", [](Study& s) { s.recommendations[2]->responsible = "Ann Lee"; },
                 {"Changed", "REC-003", "Recommendation: responsible: " + base()->recommendations[2]->responsible +
                                            " -> Ann Lee"}},
        EditCase{"recommendation due", [](Study& s) { s.recommendations[0]->due_date = "2026-09-30"; },
                 {"Changed", "REC-001", "Recommendation: due_date: 2025-01-15 -> 2026-09-30"}},
        EditCase{"recommendation status", [](Study& s) { s.recommendations[0]->status = "Closed"; },
                 {"Changed", "REC-001",
                  "Recommendation: status: " + base()->recommendations[0]->status + " -> Closed"}},
        EditCase{"recommendation stage", [](Study& s) { s.recommendations[0]->stage = "Accepted"; },
                 {"Changed", "REC-001", "Recommendation: stage: Issued -> Accepted"}},
        EditCase{"lopa scenario", [](Study& s) { s.lopa[0]->ief_per_yr = 0.5; },
                 {"Changed", "LOPA-001", "LOPA scenario: ief_per_yr: 0.1 -> 0.5"}},
        EditCase{"ipl", [](Study& s) { s.lopa[0]->ipls.back()->pfd = 0.01; },
                 {"Changed", "LOPA-001", [] {
                      return "LOPA scenario: ipls[" + QString::number(base()->lopa[0]->ipls.size()) +
                             "].pfd: 0.1 -> 0.01";
                  }()}},
        EditCase{"ipl qualification", [](Study& s) { s.lopa[0]->ipls.back()->independent = true; },
                 {"Changed", "LOPA-001", [] {
                      return "LOPA scenario: ipls[" + QString::number(base()->lopa[0]->ipls.size()) +
                             "].independent: (empty) -> Yes";
                  }()}},
        EditCase{"assumption", [](Study& s) { s.assumptions[0]->owner = "Ann"; },
                 {"Changed", "ASM-001", "Assumption: owner: (empty) -> Ann"}},
        EditCase{"parking lot", [](Study& s) { s.parking_lot[0]->closed = true; },
                 {"Changed", "PL-001", "Parking lot: closed: No -> Yes"}},
        EditCase{"safeguard register", [](Study& s) { s.safeguards[0]->verification = "Verified"; },
                 {"Changed", "SG-001", "Safeguard: verification: (empty) -> Verified"}},
        EditCase{"risk matrix", [](Study& s) { s.risk_matrix->severities[0]->label = "Trivial"; },
                 {"Changed", "Risk matrix", "Risk matrix: severities[1].label: Slight -> Trivial"}},
        EditCase{"team member", [](Study& s) { s.team[1]->company = "Acme"; },
                 {"Changed", base()->team[1]->name,
                  "Team member: company: " + base()->team[1]->company + " -> Acme"}},
        EditCase{"session", [](Study& s) { s.sessions[1]->location = "Room 4"; },
                 {"Changed", "Session 2", "Session: location: Control building, room 2 -> Room 4"}},
        EditCase{"session attendees", [](Study& s) { s.sessions[0]->attendee_ids = {s.team[2]->id}; },
                 {"Changed", "Session 1", [] {
                      auto s = base();
                      QStringList was;
                      for (const auto& id : s->sessions[0]->attendee_ids)
                          for (const auto& m : s->team)
                              if (m->id == id) was << m->name;
                      return "Session: attendee_ids: " + was.join(", ") + " -> " + s->team[2]->name;
                  }()}},
        EditCase{"drawing", [](Study& s) { s.drawings[0]->revision = "B"; },
                 {"Changed", "PID-001", "Drawing: revision: A -> B"}},
        EditCase{"markup", [](Study& s) { s.markups[0]->shapes[0]->text = "LAH here"; },
                 {"Changed", "Node 1 on PID-001 page 1", "Markup: shapes[1].text: (empty) -> LAH here"}},
        EditCase{"workflow", [](Study& s) { s.workflow->reminder_days = 14; },
                 {"Changed", "Workflow", "Workflow settings: reminder_days: 7 -> 14"}},
        EditCase{"study approval", [](Study& s) { s.approval->state = "In review"; },
                 {"Changed", "Approval", "Study approval: state: (empty) -> In review"}},
        EditCase{"recommendation added",
                 [](Study& s) {
                     auto r = std::make_shared<hzn::model::Recommendation>();
                     r->ref = "REC-099";
                     r->text = "Add a second PSV";
                     s.recommendations.push_back(r);
                 },
                 {"Added", "REC-099", "Recommendation: Add a second PSV"}},
        EditCase{"drawing removed", [](Study& s) { s.drawings.clear(); },
                 {"Removed", "PID-001", "Drawing: Feed drum"}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ------------------------------------------------------------ order

// Edits made in another order than the study's are listed in the study's
// order: records as the study holds them (each node before its deviations,
// the worksheet before the registers, the registers in their order), the
// fields of one record in the order it declares them.
TEST(Compare, ListsChangesInTheOrderOfTheStudy) {
    auto old = base();
    auto now = copy(*old);
    now->team[0]->email = "lead@example.com";
    now->assumptions[0]->owner = "Ann";
    now->recommendations[1]->moc_ref = "MOC-7";
    now->nodes[1]->comments = "second";
    first_row(*now)->comments = "row";
    first_row(*now)->severity = 5;
    now->nodes[0]->items[0]->comments = "dev";
    now->nodes[0]->comments = "first";
    now->risk_matrix->name = "Site matrix";
    now->info->client = "Southfield";
    const QString name0 = old->team[0]->name, matrix = old->risk_matrix->name;
    const QString client = old->info->client;
    const Rows expected = {
        {"Changed", "Study", "Study information: client: " + client + " -> Southfield"},
        {"Changed", "Node 1", "Node: comments: (empty) -> first"},
        {"Changed", "1.1", "Deviation: comments: (empty) -> dev"},
        {"Changed", "1.1.1.a", "Worksheet row: severity: 3 -> 5"},
        {"Changed", "1.1.1.a", "Worksheet row: comments: (empty) -> row"},
        {"Changed", "Node 2", "Node: comments: (empty) -> second"},
        {"Changed", "REC-002", "Recommendation: moc_ref: (empty) -> MOC-7"},
        {"Changed", "ASM-001", "Assumption: owner: (empty) -> Ann"},
        {"Changed", "Risk matrix", "Risk matrix: name: " + matrix + " -> Site matrix"},
        {"Changed", name0, "Team member: email: " + old->team[0]->email + " -> lead@example.com"},
    };
    const Rows rows = compare(*old, *now);
    EXPECT_EQ(rows, expected) << listing(rows);
}

// A record taken out is listed where it stood: after the record it followed,
// before the records that follow it still; a removed node's rows follow it.
TEST(Compare, RemovedRecordsAreListedWhereTheyStood) {
    auto old = base();
    auto now = copy(*old);
    auto cause = now->nodes[0]->items[0]->causes[0];
    const QString gone = cause->consequences[0]->text;
    cause->consequences.erase(cause->consequences.begin());
    now->nodes[0]->items[1]->comments = "after";
    now->recommendations.erase(now->recommendations.begin());
    now->recommendations[0]->moc_ref = "MOC-2";
    const Rows rows = compare(*old, *now);
    ASSERT_GE(rows.size(), 4u) << listing(rows);
    // The remaining row of that cause is renumbered, not changed.
    EXPECT_EQ(rows[0], (Change{"Removed", "1.1.1.a", "Worksheet row: " + gone.simplified().left(59) +
                                                          (gone.simplified().size() > 60 ? "…" : "")}))
        << listing(rows);
    EXPECT_EQ(rows[1], (Change{"Changed", "1.2", "Deviation: comments: (empty) -> after"})) << listing(rows);
    EXPECT_EQ(rows[2].change, "Removed") << listing(rows);
    EXPECT_EQ(rows[2].ref, "REC-001") << listing(rows);
    EXPECT_EQ(rows[3], (Change{"Changed", "REC-002", "Recommendation: moc_ref: (empty) -> MOC-2"})) << listing(rows);
    EXPECT_EQ(rows.size(), 4u) << listing(rows);
}

TEST(Compare, RemovedNodeListsItsWholeSubtreeInItsOrder) {
    auto old = base();
    auto now = copy(*old);
    now->nodes.pop_back();
    now->markups.clear();
    const Rows rows = compare(*old, *now);
    QStringList kinds;
    for (const auto& r : rows) {
        if (r.detail.startsWith("Markup:")) continue;
        EXPECT_EQ(r.change, "Removed") << r;
        kinds << r.detail.section(':', 0, 0);
    }
    // Node 2, then 2.1 with its two causes (each with its two rows), then 2.2.
    const QStringList cause_block = {"Cause", "Worksheet row", "Worksheet row"};
    QStringList expected = {"Node", "Deviation"};
    expected << cause_block << cause_block << "Deviation" << cause_block << cause_block;
    EXPECT_EQ(kinds, expected) << listing(rows);
    EXPECT_EQ(rows.front().ref, "Node 2");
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
    const Rows rows = compare(*old, *now);
    ASSERT_EQ(rows.size(), 1u) << listing(rows);
    EXPECT_EQ(rows[0], (Change{"Added", "1.1.1.a", "Worksheet row: Spill to bund"}));
}

TEST(Compare, RecordsWithoutKeysPairByPosition) {
    auto old = base();
    old->assumptions[0]->ref = "";
    auto now = copy(*old);
    now->assumptions[0]->text = "Cooling water at 30 C";
    const Rows rows = compare(*old, *now);
    ASSERT_EQ(rows.size(), 1u) << listing(rows);
    EXPECT_EQ(rows[0], (Change{"Changed", "", "Assumption: text: Cooling water at 25 C -> Cooling water at 30 C"}));
}

// ------------------------------------------------------------ a new due date approved

// Approving a requested new due date after the revision was issued: the
// action's revised due date with both values, the decision on the request
// and the line it adds to the action's history.
TEST(Compare, ApprovedNewDueDateListsTheRevisedDateAndTheDecision) {
    namespace A = hzn::actions;
    const QString first = QDate::currentDate().addMonths(3).toString(Qt::ISODate);
    const QString second = QDate::currentDate().addMonths(6).toString(Qt::ISODate);
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "a second request approved" : "the first request approved");
        auto old = base();
        auto& rec = *old->recommendations[0];
        if (earlier) {
            A::request_extension(rec, first, "Vendor late", "Ann");
            A::decide_extension(rec, true, "Bob", "ok");
        }
        A::request_extension(rec, earlier ? second : first, "Shutdown moved", "Ann");
        auto now = copy(*old);
        auto& after = *now->recommendations[0];
        A::decide_extension(after, true, "Bob", "agreed");
        const size_t n = after.extensions.size();
        const QString at = "extensions[" + QString::number(n) + "]";
        const auto& entry = *after.log.back();
        const Rows expected = {
            {"Changed", "REC-001",
             "Recommendation: revised_due_date: " + (earlier ? first : QString("(empty)")) + " -> " +
                 (earlier ? second : first)},
            {"Changed", "REC-001", "Recommendation: " + at + ".status: Pending -> Approved"},
            {"Changed", "REC-001", "Recommendation: " + at + ".decided_by: (empty) -> Bob"},
            {"Changed", "REC-001", "Recommendation: " + at + ".comment: (empty) -> agreed"},
            {"Changed", "REC-001",
             "Recommendation: log[" + QString::number(after.log.size()) + "]: (none) -> " +
                 QStringList{entry.at, entry.by, entry.event, entry.detail}.join(" · ").left(59) + "…"},
        };
        const Rows rows = compare(*old, *now);
        EXPECT_EQ(rows, expected) << listing(rows);
    }
}

// ------------------------------------------------------------ long values

// Each side of a long change is cut to 60 code points with "…"; where both
// begin alike, both start shortly before their first difference (at a word
// where one begins close by), so the two cut texts never read the same.
TEST(Compare, LongValuesAreCutSoTheDifferenceShows) {
    const QString lead = "The level control valve LV-101 fails open on loss of instrument air and the drum";
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\xA5");   // one code point, two UTF-16 units
    struct Case {
        const char* name;
        QString was, now;
        QString expected;   // the detail after "Cause: text: "
    };
    const std::vector<Case> cases = {
        {"short values whole", "Valve sticks", "Valve sticks open", "Valve sticks -> Valve sticks open"},
        {"line breaks read as blanks", "Valve\nsticks", "Valve\n\nsticks open", "Valve sticks -> Valve sticks open"},
        {"a long value differing early is cut at the end", "A " + lead, "B " + lead,
         ("A " + lead).left(59) + "… -> " + ("B " + lead).left(59) + "…"},
        {"a long value differing late starts before the difference", lead + " overfills", lead + " empties",
         "…instrument air and the drum overfills -> …instrument air and the drum empties"},
        {"characters counted as code points", QString(59, 'x') + emoji, QString(59, 'x') + emoji + "!",
         "…" + QString(19, 'x') + emoji + " -> …" + QString(19, 'x') + emoji + "!"},
        {"sixty code points whole", QString(59, 'y') + emoji, QString(59, 'z') + emoji,
         QString(59, 'y') + emoji + " -> " + QString(59, 'z') + emoji},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = base();
        old->nodes[0]->items[0]->causes[0]->text = c.was;
        auto now = copy(*old);
        now->nodes[0]->items[0]->causes[0]->text = c.now;
        const Rows rows = compare(*old, *now);
        ASSERT_EQ(rows.size(), 1u) << listing(rows);
        EXPECT_EQ(rows[0].detail, "Cause: text: " + c.expected) << listing(rows);
    }
}

}  // namespace
