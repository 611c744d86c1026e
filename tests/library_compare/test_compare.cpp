// What compare() reports between two versions of one built study: each
// changed field with its old and new value, for every kind of record, in the
// order the study holds them; records added and removed; nothing for equal
// studies.
#include "hzn/compare.h"
#include "hzn/actions.h"
#include "hzn/columns.h"
#include "hzn/lopa_ledger.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "support/builder.h"

#include <QDate>
#include <gtest/gtest.h>
#include <functional>

namespace hzn::compare {
// Declared in the namespace of Change because gtest finds a printer by argument-dependent lookup.
// A failed EXPECT_EQ on a Change, or on a whole vector of them, then prints readable text; in the
// unnamed namespace below it would not be found and gtest would fall back to dumping bytes.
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

// The copy goes through the stored JSON form because a plain copy of Study would copy its
// pointers, and an edit of the copy would then change the original too. The round trip gives
// separate records that keep their ids, which the comparison needs to pair old with new.
Ptr<Study> copy(const Study& s) { return hzn::store::study_from_json(hzn::store::study_json(s)); }

// Builds the text appended to failed checks, one row to a line below the message. An empty result
// is spelled out as "(no rows)", so a missing row is not mistaken for a missing message.
std::string listing(const Rows& rows) {
    std::string out;
    for (const auto& r : rows)
        out += "\n  " + r.change.toStdString() + " | " + r.ref.toStdString() + " | " + r.detail.toStdString();
    return out.empty() ? "\n  (no rows)" : out;
}

// The worksheet row numbered 1.1.1.a. It returns a pointer shared with the study, so writing
// through it edits the study that was passed in. It does not check the lists, so the first node,
// deviation and cause must each have a child.
Ptr<hzn::model::Consequence> first_row(Study& s) { return s.nodes[0]->items[0]->causes[0]->consequences[0]; }

// A stored time as the pages show it, and a value cut as the comparison cuts it.
QString minute(const QString& stamp) { return hzn::model::to_minute(stamp); }
// A text of 60 units passes whole; one of 61 becomes its first 59 and the ellipsis, so the result
// is at most 60 units long. The size here is counted in UTF-16 units.
QString cut60(const QString& text) { return text.size() > 60 ? text.left(59) + "…" : text; }

// The built study with one record in each register the builder leaves empty,
// a drawing with a markup, an IPL on the first scenario and the first action
// issued, so that every kind of record has something to change.
Ptr<Study> base() {
    // Each call builds a new study. The cases below call it again to work out their expected text,
    // so two calls must give the same names, refs and values; ids are looked up within one study
    // and not carried from one call to another.
    auto s = hzn::testkit::build_study();
    // The registers' records get a ref because that is what rows show as their place and what
    // pairs them between versions. RecordsWithoutKeysPairByPosition clears this one to reach the
    // fallback.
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
    // The id is a fixed text so that a case can link a node to this drawing by writing
    // "drawing-1". The comparison shows such a link by the drawing's number, PID-001.
    d->id = "drawing-1";
    d->number = "PID-001";
    d->title = "Feed drum";
    d->revision = "A";
    s->drawings.push_back(d);
    auto m = std::make_shared<hzn::model::NodeMarkup>();
    // A markup joins a node and a drawing through their ids, and its row is named from both, as in
    // "Node 1 on PID-001 page 1". Both records must therefore be in the study before the ids are
    // taken.
    m->node_id = s->nodes[0]->id;
    m->drawing_id = d->id;
    auto shape = std::make_shared<hzn::model::MarkShape>();
    shape->id = "shape-1";
    // The kind appears in the name of the mark, "Mark 1 (text)". The mark's own text stays unset,
    // so that the markup case can show a change from "(empty)".
    shape->kind = "text";
    m->shapes.push_back(shape);
    s->markups.push_back(m);
    auto ipl = std::make_shared<hzn::model::IPL>();
    ipl->id = "ipl-1";
    ipl->text = "High level trip";
    ipl->pfd = 0.1;
    // Appended behind whatever IPLs the built scenario has, so tests reach it with back() and take
    // its number from the size of the list, not from a fixed 1.
    s->lopa[0]->ipls.push_back(ipl);
    // From here on, values that the expected rows quote literally are pinned: IEF 0.1, stage
    // Issued, no revised due date, severity 3 and the label Slight. Changing one of them means
    // changing the old side of the rows that quote it.
    s->lopa[0]->ief_per_yr = 0.1;
    s->recommendations[0]->stage = "Issued";
    s->recommendations[0]->revised_due_date.clear();
    first_row(*s)->severity = 3;
    s->risk_matrix->severities[0]->label = "Slight";
    return s;
}

TEST(Compare, EqualStudiesGiveNoRows) {
    // Also the ground for the other tests: they compare a study with its copy, so a field lost or
    // altered in the JSON round trip would show up there as an extra row.
    auto s = base();
    EXPECT_TRUE(compare(*s, *copy(*s)).empty());
}

// ------------------------------------------------------------ one field of each kind

struct EditCase {
    // Becomes part of the gtest name once its blanks are replaced, so two cases must not end up
    // with the same name.
    const char* name;
    // Applied to the copy, so what it sets is the new value and what base() set is the old one. It
    // must cause exactly one row; an edit that touches two fields belongs in a test that expects a
    // list.
    std::function<void(Study&)> edit;
    Change expected;
};

class OneField : public ::testing::TestWithParam<EditCase> {};

// Builds the old study, edits a copy and compares the two. The size is asserted before the first
// row is read, so a change that is not listed fails with the listing instead of reading past an
// empty vector.
TEST_P(OneField, IsListedWithItsOldAndNewValue) {
    const EditCase& c = GetParam();
    auto old = base();
    auto now = copy(*old);
    c.edit(*now);
    const Rows rows = compare(*old, *now);
    ASSERT_EQ(rows.size(), 1u) << c.name << listing(rows);
    EXPECT_EQ(rows[0], c.expected) << c.name << listing(rows);
}

// The parameters, expected rows included, are built when gtest registers the tests, before a test
// body runs. They cannot read the studies of the test itself, so values taken from the built study
// come from fresh base() calls.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OneField,
    ::testing::Values(
        EditCase{"info", [](Study& s) { s.info->facility = "Southfield"; },
                 {"Changed", "Study", "Study information: Facility: Northfield refinery -> Southfield"}},
        EditCase{"node", [](Study& s) { s.nodes[1]->comments = "Hold 5 bar"; },
                 {"Changed", "Node 2", "Node: Comments: (empty) -> Hold 5 bar"}},
        EditCase{"node drawing link", [](Study& s) { s.nodes[0]->drawing_ids = {"drawing-1"}; },
                 {"Changed", "Node 1", "Node: Drawings: (empty) -> PID-001"}},
        EditCase{"deviation", [](Study& s) { s.nodes[0]->items[1]->comments = "seen"; },
                 {"Changed", "1.2", "Deviation: Comments: (empty) -> seen"}},
        EditCase{"cause", [](Study& s) { s.nodes[0]->items[0]->causes[1]->cause_type = ""; },
                 {"Changed", "1.1.2", "Cause: Cause type: " +
                                          base()->nodes[0]->items[0]->causes[1]->cause_type + " -> (empty)"}},
        EditCase{"worksheet row", [](Study& s) { first_row(s)->severity = 4; },
                 {"Changed", "1.1.1.a", "Worksheet row: Unmitigated risk: Severity: 3 -> 4"}},
        EditCase{"worksheet row unranked", [](Study& s) { first_row(s)->severity.reset(); },
                 {"Changed", "1.1.1.a", "Worksheet row: Unmitigated risk: Severity: 3 -> (empty)"}},
        EditCase{"worksheet row custom value",
                 [](Study& s) { first_row(s)->custom["hazard_class"] = "B"; },
                 {"Changed", "1.1.1.a", "Worksheet row: Hazard class: (none) -> B"}},
        EditCase{"worksheet safeguard", [](Study& s) { first_row(s)->safeguards[1]->tag = "PSV-9"; },
                 {"Changed", "1.1.1.a",
                  [] {
                      // The study is kept in a variable because g refers to a record inside it;
                      // with a temporary, the record would be gone before the text is put
                      // together. Index 1 is shown as "Safeguard 2", since places count from 1.
                      const auto study = base();
                      const auto& g = *first_row(*study)->safeguards[1];
                      return "Worksheet row: Safeguard 2 (" + g.text + "): Tag: " + g.tag + " -> PSV-9";
                  }()}},
        EditCase{"worksheet safeguard removed",
                 [](Study& s) { first_row(s)->safeguards.erase(first_row(s)->safeguards.begin()); },
                 {"Removed", "1.1.1.a", [] {
                      // The first safeguard is taken out, so its place before was 1 and the name
                      // carries "removed". The one behind it moves up to place 1 without a row of
                      // its own, because it is paired with its old self and has not changed.
                      const auto study = base();
                      const auto& g = *first_row(*study)->safeguards[0];
                      // A removed nested record is listed with its contents in field order, joined
                      // by a middle dot. The flag and the PFD join only where the built safeguard
                      // has them, as unset fields are left out of such a list.
                      QStringList parts{g.text, g.tag, g.type};
                      if (g.claimed_ipl) parts << "Yes";
                      if (g.pfd) parts << QString::number(*g.pfd);
                      return "Worksheet row: Safeguard 1 (" + g.text + ", removed): " + parts.join(" · ");
                  }()}},
        EditCase{"worksheet recommendation link",
                 [](Study& s) {
                     // The row stores ids, while the comparison shows refs: indexes 1 and 3 read
                     // as REC-002 and REC-004.
                     first_row(s)->recommendation_ids = {s.recommendations[1]->id, s.recommendations[3]->id};
                 },
                 {"Changed", "1.1.1.a", [] {
                      // Finds the old refs by walking the row's ids on the outside and the
                      // register on the inside, so they come out in the order the row links them.
                      // An empty list needs the word "(empty)", because joining it would give
                      // nothing.
                      auto s = base();
                      QStringList was;
                      for (const auto& id : first_row(*s)->recommendation_ids)
                          for (const auto& r : s->recommendations)
                              if (r->id == id) was << r->ref;
                      return "Worksheet row: Recommendations: " +
                             (was.isEmpty() ? QString("(empty)") : was.join(", ")) + " -> REC-002, REC-004";
                  }()}},
        EditCase{"worksheet session link", [](Study& s) { first_row(s)->session_id = s.sessions[1]->id; },
                 {"Changed", "1.1.1.a", "Worksheet row: Session: Session 1 -> Session 2"}},
        EditCase{"recommendation owner", [](Study& s) { s.recommendations[2]->responsible = "Ann Lee"; },
                 {"Changed", "REC-003", "Recommendation: Owner: " + base()->recommendations[2]->responsible +
                                            " -> Ann Lee"}},
        EditCase{"recommendation due", [](Study& s) { s.recommendations[0]->due_date = "2026-09-30"; },
                 {"Changed", "REC-001", "Recommendation: Due date: 2025-01-15 -> 2026-09-30"}},
        EditCase{"recommendation status", [](Study& s) { s.recommendations[0]->status = "Closed"; },
                 {"Changed", "REC-001",
                  "Recommendation: Status: " + base()->recommendations[0]->status + " -> Closed"}},
        EditCase{"recommendation stage", [](Study& s) { s.recommendations[0]->stage = "Accepted"; },
                 {"Changed", "REC-001", "Recommendation: Stage: Issued -> Accepted"}},
        EditCase{"lopa scenario", [](Study& s) { s.lopa[0]->ief_per_yr = 0.5; },
                 {"Changed", "LOPA-001", "LOPA scenario: IEF /yr: 0.1 -> 0.5"}},
        EditCase{"ipl", [](Study& s) { s.lopa[0]->ipls.back()->pfd = 0.01; },
                 {"Changed", "LOPA-001", [] {
                      // The IPL added by base() is the last one, so the size of the list is also
                      // its place counted from 1.
                      return "LOPA scenario: IPL " + QString::number(base()->lopa[0]->ipls.size()) +
                             " (High level trip): PFD: 0.1 -> 0.01";
                  }()}},
        EditCase{"ipl qualification", [](Study& s) { s.lopa[0]->ipls.back()->independent = true; },
                 {"Changed", "LOPA-001", [] {
                      // A qualification that nobody has answered reads "(empty)", unlike a plain
                      // flag such as the parking lot's Closed, which reads "No" before it is set.
                      // The two cases together keep unanswered and No apart.
                      return "LOPA scenario: IPL " + QString::number(base()->lopa[0]->ipls.size()) +
                             " (High level trip): Independent: (empty) -> Yes";
                  }()}},
        EditCase{"assumption", [](Study& s) { s.assumptions[0]->owner = "Ann"; },
                 {"Changed", "ASM-001", "Assumption: Owner: (empty) -> Ann"}},
        EditCase{"parking lot", [](Study& s) { s.parking_lot[0]->closed = true; },
                 {"Changed", "PL-001", "Parking lot: Closed: No -> Yes"}},
        EditCase{"safeguard register", [](Study& s) { s.safeguards[0]->verification = "Verified"; },
                 {"Changed", "SG-001", "Safeguard: Verification: (empty) -> Verified"}},
        EditCase{"risk matrix", [](Study& s) { s.risk_matrix->severities[0]->label = "Trivial"; },
                 {"Changed", "Risk matrix", "Risk matrix: Severity level 1 (Trivial): Label: Slight -> Trivial"}},
        EditCase{"team member", [](Study& s) { s.team[1]->company = "Acme"; },
                 {"Changed", base()->team[1]->name,
                  "Team member: Company: " + base()->team[1]->company + " -> Acme"}},
        EditCase{"session", [](Study& s) { s.sessions[1]->location = "Room 4"; },
                 {"Changed", "Session 2", "Session: Location: Control building, room 2 -> Room 4"}},
        EditCase{"session attendees", [](Study& s) { s.sessions[0]->attendee_ids = {s.team[2]->id}; },
                 {"Changed", "Session 1", [] {
                      // Attendees are stored as team member ids and shown by name. As with the
                      // linked recommendations, the outer loop over the ids keeps the names in the
                      // order the session lists them.
                      auto s = base();
                      QStringList was;
                      for (const auto& id : s->sessions[0]->attendee_ids)
                          for (const auto& m : s->team)
                              if (m->id == id) was << m->name;
                      return "Session: Attendees: " + was.join(", ") + " -> " + s->team[2]->name;
                  }()}},
        EditCase{"drawing", [](Study& s) { s.drawings[0]->revision = "B"; },
                 {"Changed", "PID-001", "Drawing: Rev: A -> B"}},
        EditCase{"markup", [](Study& s) { s.markups[0]->shapes[0]->text = "LAH here"; },
                 {"Changed", "Node 1 on PID-001 page 1", "Markup: Mark 1 (text): Text: (empty) -> LAH here"}},
        EditCase{"workflow", [](Study& s) { s.workflow->reminder_days = 14; },
                 {"Changed", "Workflow", "Workflow settings: Reminder days: 7 -> 14"}},
        EditCase{"study approval", [](Study& s) { s.approval->state = "In review"; },
                 {"Changed", "Approval", "Study approval: Approval state: (empty) -> In review"}},
        EditCase{"recommendation added",
                 [](Study& s) {
                     // A new record gives a single row with its kind and its text, not a row for
                     // each field that is filled in.
                     auto r = std::make_shared<hzn::model::Recommendation>();
                     r->ref = "REC-099";
                     r->text = "Add a second PSV";
                     s.recommendations.push_back(r);
                 },
                 {"Added", "REC-099", "Recommendation: Add a second PSV"}},
        EditCase{"drawing removed", [](Study& s) { s.drawings.clear(); },
                 {"Removed", "PID-001", "Drawing: Feed drum"}}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in a parameter name, so "node drawing
        // link" becomes "node_drawing_link". The cast matters because isalnum is undefined for a
        // negative char.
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
    // The edits run nearly backwards through the expected list: the team comes first here and last
    // there, and the row's remarks are set before its severity. A comparison that listed changes
    // in the order they were made would fail.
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
    // Compared as a whole vector, so a row too many, too few or out of place fails. Node 1 is
    // followed by its deviation and worksheet row before Node 2 starts; then come recommendations,
    // assumptions, the risk matrix and the team.
    const Rows expected = {
        {"Changed", "Study", "Study information: Client: " + client + " -> Southfield"},
        {"Changed", "Node 1", "Node: Comments: (empty) -> first"},
        {"Changed", "1.1", "Deviation: Comments: (empty) -> dev"},
        {"Changed", "1.1.1.a", "Worksheet row: Unmitigated risk: Severity: 3 -> 5"},
        {"Changed", "1.1.1.a", "Worksheet row: Remarks: (empty) -> row"},
        {"Changed", "Node 2", "Node: Comments: (empty) -> second"},
        {"Changed", "REC-002", "Recommendation: MOC reference: (empty) -> MOC-7"},
        {"Changed", "ASM-001", "Assumption: Owner: (empty) -> Ann"},
        {"Changed", "Risk matrix", "Risk matrix: Name: " + matrix + " -> Site matrix"},
        {"Changed", name0, "Team member: Email: " + old->team[0]->email + " -> lead@example.com"},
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
    // The text is read before the erase, because afterwards index 0 is the next row. The removed
    // row is listed under 1.1.1.a, its number in the old study, although a surviving row has that
    // number in the new one.
    const QString gone = cause->consequences[0]->text;
    cause->consequences.erase(cause->consequences.begin());
    now->nodes[0]->items[1]->comments = "after";
    // Once REC-001 is gone, index 0 is REC-002, so the next line edits the record that followed
    // the removed one. This order of the two lines is what makes row 3 name REC-002.
    now->recommendations.erase(now->recommendations.begin());
    now->recommendations[0]->moc_ref = "MOC-2";
    const Rows rows = compare(*old, *now);
    // A lower bound first, so that the indexes 0 to 3 below exist; the exact count is checked at
    // the end, after the rows have been compared one by one and any wrong one has been reported.
    ASSERT_GE(rows.size(), 4u) << listing(rows);
    // The remaining row of that cause is renumbered, not changed.
    EXPECT_EQ(rows[0], (Change{"Removed", "1.1.1.a", "Worksheet row: " + gone.simplified().left(59) +
                                                          (gone.simplified().size() > 60 ? "…" : "")}))
        << listing(rows);
    EXPECT_EQ(rows[1], (Change{"Changed", "1.2", "Deviation: Comments: (empty) -> after"})) << listing(rows);
    EXPECT_EQ(rows[2].change, "Removed") << listing(rows);
    EXPECT_EQ(rows[2].ref, "REC-001") << listing(rows);
    EXPECT_EQ(rows[3], (Change{"Changed", "REC-002", "Recommendation: MOC reference: (empty) -> MOC-2"})) << listing(rows);
    EXPECT_EQ(rows.size(), 4u) << listing(rows);
}

TEST(Compare, RemovedNodeListsItsWholeSubtreeInItsOrder) {
    auto old = base();
    auto now = copy(*old);
    now->nodes.pop_back();
    // The markup belongs to Node 1, not to the node taken out. The loop below skips its row so
    // that the list holds the removed node's own subtree alone.
    now->markups.clear();
    const Rows rows = compare(*old, *now);
    QStringList kinds;
    for (const auto& r : rows) {
        if (r.detail.startsWith("Markup:")) continue;
        EXPECT_EQ(r.change, "Removed") << r;
        // The text before the first colon of a Detail is the kind of record, so "Worksheet row:
        // ..." gives "Worksheet row".
        kinds << r.detail.section(':', 0, 0);
    }
    // Node 2, then 2.1 with its two causes (each with its two rows), then 2.2.
    const QStringList cause_block = {"Cause", "Worksheet row", "Worksheet row"};
    QStringList expected = {"Node", "Deviation"};
    // Streaming a list into a QStringList appends its entries. Two deviations with two causes of
    // two rows each give 1 + 2 * (1 + 2 * 3) = 15 entries, the node included.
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
    // An added record carries its number in the new study, where a removed one carries its number
    // in the old. Paired by position, the rows of this cause would instead be listed as having
    // changed texts.
    EXPECT_EQ(rows[0], (Change{"Added", "1.1.1.a", "Worksheet row: Spill to bund"}));
}

TEST(Compare, RecordsWithoutKeysPairByPosition) {
    auto old = base();
    // Cleared before the copy is made, so the record has no key on either side and its place in
    // the list is all that pairs it. The first column of the row is then empty, as there is no ref
    // to show.
    old->assumptions[0]->ref = "";
    auto now = copy(*old);
    now->assumptions[0]->text = "Cooling water at 30 C";
    const Rows rows = compare(*old, *now);
    ASSERT_EQ(rows.size(), 1u) << listing(rows);
    // The word stands twice because the first is the kind of record and the second is the label of
    // its text field.
    EXPECT_EQ(rows[0], (Change{"Changed", "", "Assumption: Assumption: Cooling water at 25 C -> Cooling water at 30 C"}));
}

// ------------------------------------------------------------ a new due date approved

// Approving a requested new due date after the revision was issued: the
// action's revised due date with both values, the decision on the request
// and the line it adds to the action's history.
TEST(Compare, ApprovedNewDueDateListsTheRevisedDateAndTheDecision) {
    namespace A = hzn::actions;
    // Taken from today's date, so that the requested dates stay ahead of the day the test runs,
    // whenever that is.
    const QString first = QDate::currentDate().addMonths(3).toString(Qt::ISODate);
    const QString second = QDate::currentDate().addMonths(6).toString(Qt::ISODate);
    // The first round goes from no revised date to the first date. The second starts with one
    // request already approved, so the old side is that first date and the decided request is
    // number 2.
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "a second request approved" : "the first request approved");
        auto old = base();
        auto& rec = *old->recommendations[0];
        if (earlier) {
            A::request_extension(rec, first, "Vendor late", "Ann");
            A::decide_extension(rec, true, "Bob", "ok");
        }
        // Made on the old study before it is copied, so both versions hold the request as pending.
        // Made after the copy, the request itself would be listed as added and not as decided.
        A::request_extension(rec, earlier ? second : first, "Shutdown moved", "Ann");
        auto now = copy(*old);
        auto& after = *now->recommendations[0];
        A::decide_extension(after, true, "Bob", "agreed");
        // The request decided here is the last one, so the size is its number: 1 in the first
        // round, 2 in the second.
        const size_t n = after.extensions.size();
        const QString at = "Extension request " + QString::number(n) + " (" + (earlier ? second : first) + ")";
        // The history line gets its time while the test runs, so the expected text is built from
        // the line itself and not from literals. It is the last line, since deciding is the last
        // thing done to the copy.
        const auto& entry = *after.log.back();
        // The rows follow the fields of the action: revised date first, then the three changed
        // fields of the request, then the added history line. That line shows its time twice, once
        // in its name and once as the first of its contents.
        const Rows expected = {
            {"Changed", "REC-001",
             "Recommendation: Revised due date: " + (earlier ? first : QString("(empty)")) + " -> " +
                 (earlier ? second : first)},
            {"Changed", "REC-001", "Recommendation: " + at + ": Decision: Pending -> Approved"},
            {"Changed", "REC-001", "Recommendation: " + at + ": Decided by: (empty) -> Bob"},
            {"Changed", "REC-001", "Recommendation: " + at + ": Comment: (empty) -> agreed"},
            {"Added", "REC-001",
             "Recommendation: History entry " + QString::number(after.log.size()) + " (" + minute(entry.at) + "): " +
                 cut60(QStringList{minute(entry.at), entry.by, entry.event, entry.detail}.join(" · "))},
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
    // These 80 characters exceed the limit by themselves, so what is put before or after them
    // decides whether the difference falls early or late.
    const QString lead = "The level control valve LV-101 fails open on loss of instrument air and the drum";
    // Behind 59 letters it makes 60 code points but 61 UTF-16 units. A cut that counted units
    // would shorten the last case, which must come out whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\xA5");   // one code point, two UTF-16 units
    struct Case {
        const char* name;
        QString was, now;
        QString expected;   // the detail after "Cause: Cause: "
    };
    // In the late case the texts part at index 81, and 20 characters before that falls inside
    // "instrument", so the cut starts at that word, index 53. The run of x has no word to start
    // at: the texts part at index 60 and the cut starts at 40, leaving 19 letters and the emoji in
    // front of the difference.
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
        // Set on the old study before the copy, so that the cause's text is the one field that
        // differs once the copy gets its new value.
        old->nodes[0]->items[0]->causes[0]->text = c.was;
        auto now = copy(*old);
        now->nodes[0]->items[0]->causes[0]->text = c.now;
        const Rows rows = compare(*old, *now);
        ASSERT_EQ(rows.size(), 1u) << listing(rows);
        EXPECT_EQ(rows[0].detail, "Cause: Cause: " + c.expected) << listing(rows);
    }
}

}  // namespace

namespace {

// ------------------------------------------------------------ the pages' words

// The base study with one of each nested record the registers keep: an
// evidence item, a pending new due date and a history line on the first
// action, an enabling condition on the first scenario, a line in the
// study approval's history.
Ptr<Study> full() {
    // Widens base() so that each kind of nested record has an instance. The label test reaches
    // them by fixed positions such as evidence[0], extensions[0] and log[0] without checking, so
    // these lists must not be empty when this returns.
    auto s = base();
    auto& rec = *s->recommendations[0];
    // Goes through the action functions instead of filling the records by hand. No history line is
    // pushed for the action here, yet the label test reads its log[0], so one must exist once
    // these calls are done.
    hzn::actions::add_evidence(rec, "Test report", "https://example.com/r", "Ann");
    hzn::actions::request_extension(rec, QDate::currentDate().addMonths(2).toString(Qt::ISODate), "Vendor", "Ann");
    auto e = std::make_shared<hzn::model::Probability>();
    e->text = "Winter operation";
    e->value = 0.25;
    s->lopa[0]->enabling.push_back(e);
    auto line = std::make_shared<hzn::model::LogEntry>();
    line->at = "2026-01-02T10:00:00Z";
    line->event = "Submitted";
    s->approval->log.push_back(line);
    return s;
}

// The names part of a Detail: what comes before the old value.
QString names_of(const QString& detail) {
    // Finds the first arrow, then the last colon before it: "Node: Comments: (empty) -> first"
    // gives "Node: Comments". A row for an added or removed record has no arrow and comes back
    // whole, contents included. An old value that itself held a colon and a blank would move the
    // cut into the value.
    const int arrow = int(detail.indexOf(" -> "));
    return arrow < 0 ? detail : detail.left(detail.lastIndexOf(": ", arrow));
}

// Values to try on a field until one reads back changed: a text, a whole
// number, a flag, a list of texts, a list of one record, a map.
const std::vector<hzn::json> CANDIDATES = {
    "Changed value", 7, 3, true, false, hzn::json::array({"Changed value"}), hzn::json::array({hzn::json::object()}),
    hzn::json::object({{"People", "B"}}), hzn::json::array({hzn::json::array({0.25, 0.5})}), 0.125};

// Each field of the record that `get` finds, changed alone: the comparison
// lists it, and no Detail names a field or a nested record by its key.
template <class T>
void every_field_by_its_label(const char* kind, const std::function<T&(Study&)>& get,
                              std::initializer_list<const char*> skip = {}) {
    SCOPED_TRACE(kind);
    auto old = full();
    std::vector<std::string> names;
    // The names come from the record's own visit function, so a field added to a type is tried
    // here without touching this test, and it fails until the comparison has a label for it.
    T::visit(get(*old), [&](const char* name, const auto&) { names.push_back(name); });
    for (const std::string& name : names) {
        // The id is left out because it pairs the records: a new id would make one record read as
        // removed and another as added. The skip list is for child lists such as a node's items,
        // whose records are listed in rows of their own kind.
        if (name == "id" || std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        SCOPED_TRACE(name);
        // A fresh copy for each field, so that changes do not pile up and a row can be traced to
        // the one field named in the trace. The getter must return a reference into that copy, or
        // the change would be lost.
        auto now = copy(*old);
        T& r = get(*now);
        const hzn::json was = r.get(name);
        bool changed = false;
        for (const auto& value : CANDIDATES) {
            try {
                // A value of the wrong type is expected to throw, and the next candidate is tried.
                // This is how one list of candidates serves texts, numbers, flags, lists and maps
                // without knowing the field's type.
                r.set(name, value);
            } catch (const std::exception&) {
                continue;
            }
            // Reading the field back guards against a candidate that is accepted but equals the
            // present value, such as true on a flag already set; comparing then would show nothing
            // and fail for the wrong reason.
            if (r.get(name) != was) {
                changed = true;
                break;
            }
        }
        // Reached with false when no candidate suits the field's type; the remedy is a new entry
        // in CANDIDATES. The assertion leaves this helper only, so the other record types are
        // still tried.
        ASSERT_TRUE(changed) << "no value changes " << kind << "." << name;
        const Rows rows = compare(*old, *now);
        EXPECT_FALSE(rows.empty()) << "a change of " << kind << "." << name << " is not listed";
        for (const auto& row : rows) {
            const QString part = names_of(row.detail);
            // An underscore, a bracket or a dot before the field's name are the marks of a raw key
            // or path, such as revised_due_date. The candidate texts contain none of these,
            // because rows without an arrow are searched with their values.
            EXPECT_FALSE(part.contains('_') || part.contains('[') || part.contains('.' + QString::fromStdString(name)))
                << row;
        }
    }
}

TEST(CompareWords, EveryFieldOfEveryRecordIsNamedByItsLabel) {
    using namespace hzn::model;
    // The record type is given explicitly because it cannot be deduced from a lambda passed as a
    // std::function. The lambda names its reference return type, since without it the record would
    // be returned as a copy.
    every_field_by_its_label<StudyInfo>("StudyInfo", [](Study& s) -> StudyInfo& { return *s.info; });
    every_field_by_its_label<Node>("Node", [](Study& s) -> Node& { return *s.nodes[0]; }, {"items"});
    every_field_by_its_label<Item>("Item", [](Study& s) -> Item& { return *s.nodes[0]->items[0]; }, {"causes"});
    every_field_by_its_label<Cause>(
        "Cause", [](Study& s) -> Cause& { return *s.nodes[0]->items[0]->causes[0]; }, {"consequences"});
    every_field_by_its_label<Consequence>("Consequence", [](Study& s) -> Consequence& { return *first_row(s); });
    every_field_by_its_label<Safeguard>("Safeguard",
                                        [](Study& s) -> Safeguard& { return *first_row(s)->safeguards[0]; });
    every_field_by_its_label<Recommendation>("Recommendation",
                                             [](Study& s) -> Recommendation& { return *s.recommendations[0]; });
    every_field_by_its_label<EvidenceItem>(
        "EvidenceItem", [](Study& s) -> EvidenceItem& { return *s.recommendations[0]->evidence[0]; });
    every_field_by_its_label<ExtensionRequest>(
        "ExtensionRequest", [](Study& s) -> ExtensionRequest& { return *s.recommendations[0]->extensions[0]; });
    every_field_by_its_label<LogEntry>("LogEntry",
                                       [](Study& s) -> LogEntry& { return *s.recommendations[0]->log[0]; });
    every_field_by_its_label<LopaScenario>("LopaScenario", [](Study& s) -> LopaScenario& { return *s.lopa[0]; });
    every_field_by_its_label<Probability>("Probability",
                                          [](Study& s) -> Probability& { return *s.lopa[0]->enabling[0]; });
    every_field_by_its_label<IPL>("IPL", [](Study& s) -> IPL& { return *s.lopa[0]->ipls.back(); });
    every_field_by_its_label<Assumption>("Assumption", [](Study& s) -> Assumption& { return *s.assumptions[0]; });
    every_field_by_its_label<ParkingLotItem>("ParkingLotItem",
                                             [](Study& s) -> ParkingLotItem& { return *s.parking_lot[0]; });
    every_field_by_its_label<SafeguardEntry>("SafeguardEntry",
                                             [](Study& s) -> SafeguardEntry& { return *s.safeguards[0]; });
    every_field_by_its_label<RiskMatrix>("RiskMatrix", [](Study& s) -> RiskMatrix& { return *s.risk_matrix; });
    every_field_by_its_label<SeverityLevel>("SeverityLevel",
                                            [](Study& s) -> SeverityLevel& { return *s.risk_matrix->severities[1]; });
    every_field_by_its_label<LikelihoodLevel>(
        "LikelihoodLevel", [](Study& s) -> LikelihoodLevel& { return *s.risk_matrix->likelihoods[1]; });
    every_field_by_its_label<RiskLevel>("RiskLevel", [](Study& s) -> RiskLevel& { return *s.risk_matrix->levels[0]; });
    every_field_by_its_label<TeamMember>("TeamMember", [](Study& s) -> TeamMember& { return *s.team[0]; });
    every_field_by_its_label<Session>("Session", [](Study& s) -> Session& { return *s.sessions[0]; });
    every_field_by_its_label<Drawing>("Drawing", [](Study& s) -> Drawing& { return *s.drawings[0]; });
    every_field_by_its_label<NodeMarkup>("NodeMarkup", [](Study& s) -> NodeMarkup& { return *s.markups[0]; });
    every_field_by_its_label<MarkShape>("MarkShape",
                                        [](Study& s) -> MarkShape& { return *s.markups[0]->shapes[0]; });
    every_field_by_its_label<WorkflowSettings>("WorkflowSettings",
                                               [](Study& s) -> WorkflowSettings& { return *s.workflow; });
    every_field_by_its_label<ApprovalState>("ApprovalState", [](Study& s) -> ApprovalState& { return *s.approval; });
    // Tried a second time because history lines hang on two kinds of parent, the action and the
    // study approval, and the comparison has to name them under each.
    every_field_by_its_label<LogEntry>("ApprovalState log",
                                       [](Study& s) -> LogEntry& { return *s.approval->log[0]; });
}

// The base study made as `before` says, compared with a copy then made as
// `after` says.
Rows edited(const std::function<void(Study&)>& before, const std::function<void(Study&)>& after) {
    // What the first function sets is on both sides, since it runs before the copy, and so gives
    // no row; what the second sets is the difference. Both may be empty functions.
    auto old = base();
    before(*old);
    auto now = copy(*old);
    after(*now);
    return compare(*old, *now);
}

// Numbers read as the pages show them: a whole number without decimals,
// frequencies and probabilities as the LOPA sheet writes them, flags as
// Yes and No; and a field by the label the study's own layout gives it.
TEST(CompareWords, ValuesAndLabelsReadAsThePagesShowThem) {
    struct Case {
        const char* name;
        std::function<void(Study&)> before, after;
        QString detail;
    };
    // Numbers that the LOPA sheet formats in its own way are expected through fnum, so the test
    // follows the sheet's format instead of fixing a second one here. A case without a first edit
    // starts from a value of the built study, such as the modifier's 0.5.
    const std::vector<Case> cases = {
        {"whole number", [](Study& s) { s.team[0]->experience_years = 9.0; },
         [](Study& s) { s.team[0]->experience_years = 10.0; }, "Team member: Experience (yr): 9 -> 10"},
        {"fraction", [](Study& s) { s.team[0]->experience_years = 9.0; },
         [](Study& s) { s.team[0]->experience_years = 2.5; }, "Team member: Experience (yr): 9 -> 2.5"},
        {"frequency", [](Study& s) { s.lopa[0]->ief_per_yr = 0.1; }, [](Study& s) { s.lopa[0]->ief_per_yr = 1e-5; },
         "LOPA scenario: IEF /yr: 0.1 -> " + hzn::lopa_ledger::fnum(1e-5)},
        {"target frequency", [](Study& s) { s.lopa[0]->target_per_yr = 1e-4; },
         [](Study& s) { s.lopa[0]->target_per_yr = 1e-3; },
         "LOPA scenario: TMEL /yr: " + hzn::lopa_ledger::fnum(1e-4) + " -> " + hzn::lopa_ledger::fnum(1e-3)},
        {"probability", [](Study&) {}, [](Study& s) { s.lopa[0]->modifiers[0]->value = 0.123456; },
         "LOPA scenario: Conditional modifier 1 (Occupancy): Value: 0.5 -> " + hzn::lopa_ledger::fnum(0.123456)},
        {"flag", [](Study& s) { first_row(s)->loss_of_containment = false; },
         [](Study& s) { first_row(s)->loss_of_containment = true; },
         "Worksheet row: Loss of containment (QRA): No -> Yes"},
        {"renamed column", [](Study&) {},
         [](Study& s) {
             // The column is renamed on the new side alone. The row must read "Sev.", which shows
             // that labels are taken from the newer study, and the single expected row shows that
             // the renaming is not listed by itself.
             hzn::columns::find(s, "hazop", "severity")->label = "Sev.";
             first_row(s)->severity = 4;
         },
         "Worksheet row: Unmitigated risk: Sev.: 3 -> 4"},
        {"custom column", [](Study& s) { hzn::columns::add_column(s, "hazop", "Hazard class", "text", "consequence"); },
         [](Study& s) {
             // The key is given by add_column, so it is looked up on the last custom column
             // instead of being written out. A row without a value for the column reads "(none)",
             // while an empty built-in field reads "(empty)".
             const auto col = hzn::columns::custom_columns(s, "hazop", "consequence").back();
             first_row(s)->custom[col->key.toStdString()] = "B";
         },
         "Worksheet row: Hazard class: (none) -> B"},
        {"owner", [](Study& s) { s.recommendations[0]->responsible = "Ann"; },
         [](Study& s) { s.recommendations[0]->responsible = "Bob"; }, "Recommendation: Owner: Ann -> Bob"},
        {"workflow approver", [](Study&) {}, [](Study& s) { s.workflow->default_approver = "qa@example.com"; },
         "Workflow settings: Approver for extensions and closures: (empty) -> qa@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows rows = edited(c.before, c.after);
        ASSERT_EQ(rows.size(), 1u) << listing(rows);
        EXPECT_EQ(rows[0].detail, c.detail) << listing(rows);
    }
}

// A nested record taken out and one kept at the place it had are never
// called by one name, even with the same date: the kept one by its place
// now, the removed one by its place before and marked removed.
TEST(CompareWords, ARemovedNestedRecordAndAKeptOneNeverShareAName) {
    auto old = base();
    auto& rec = *old->recommendations[0];
    const QString date = QDate::currentDate().addMonths(2).toString(Qt::ISODate);
    // Three requests that share one date, each declined before the next is made. With the date no
    // help in telling them apart, the number and the word "removed" have to do it.
    for (const char* reason : {"Vendor", "Shutdown", "Permit"}) {
        hzn::actions::request_extension(rec, date, reason, "Ann");
        hzn::actions::decide_extension(rec, false, "Bob", "no");
    }
    auto now = copy(*old);
    auto& after = *now->recommendations[0];
    after.extensions.erase(after.extensions.begin() + 1);   // the second goes, the third takes its place
    // This is the former third request, now at place 2. Its change must be listed under 2, the
    // same number under which the removed request is listed by its old place.
    after.extensions[1]->comment = "not yet";
    const Rows rows = compare(*old, *now);
    const QString kept = "Extension request 2 (" + date + ")";
    const QString gone = "Extension request 2 (" + date + ", removed)";
    ASSERT_EQ(rows.size(), 2u) << listing(rows);
    EXPECT_EQ(rows[0].change, "Removed") << listing(rows);
    // The reason shows which request was matched as removed: "Shutdown" was the second. Pairing by
    // position would have reported the third as removed and the second as changed in its reason.
    EXPECT_TRUE(rows[0].detail.startsWith("Recommendation: " + gone + ": " + date + " · Shutdown")) << listing(rows);
    EXPECT_EQ(rows[1].change, "Changed") << listing(rows);
    EXPECT_EQ(names_of(rows[1].detail), "Recommendation: " + kept + ": Comment") << listing(rows);
}

// A cell of the risk matrix by the headings the matrix page gives its row
// and column; stored times as the pages show them, to the minute; a nested
// record new since the revision listed as added, one gone as removed, each
// with what it holds.
TEST(CompareWords, CellsTimesAndWholeRecordsReadAsThePagesShowThem) {
    using namespace hzn::model;
    const QString asked = "2026-12-29T03:11:04Z";
    // The decision is left at its default, and the expected rows show it as "Pending" at the end
    // of the contents. The shared time is captured by value, so the helper does not depend on the
    // local variable.
    auto request = [asked](const QString& date, const QString& reason) {
        auto x = std::make_shared<ExtensionRequest>();
        x->requested_date = date;
        x->reason = reason;
        x->requested_by = "Ann";
        x->requested_on = asked;
        return x;
    };
    // The detail is left empty, so the expected contents stop after the event: an empty field
    // leaves no blank part between the dots.
    auto entry = [](const QString& at, const QString& event) {
        auto e = std::make_shared<LogEntry>();
        e->at = at;
        e->by = "Ann";
        e->event = event;
        return e;
    };
    struct Case {
        const char* name;
        std::function<void(Study&)> before, after;
        // Whole rows and not just the Detail, because some edits here yield two rows and because
        // added and removed have to be told apart.
        Rows expected;
    };
    // A cell key is the severity rank, a comma and the likelihood rank: "9,2" reads as Severity 9,
    // Likelihood 2 Unlikely. No level has rank 9, so the number stands alone, and the old side is
    // "(none)" because the cell did not exist. Two times within one minute would read alike when
    // shortened, so that case expects both in full.
    const std::vector<Case> cases = {
        {"matrix cell", [](Study&) {}, [](Study& s) { s.risk_matrix->cells["4,4"] = "E"; },
         {{"Changed", "Risk matrix", "Risk matrix: Cell (Severity 4 Major, Likelihood 4 Likely): H -> E"}}},
        {"matrix cell of a rank the matrix has no level for", [](Study&) {},
         [](Study& s) { s.risk_matrix->cells["9,2"] = "E"; },
         {{"Changed", "Risk matrix", "Risk matrix: Cell (Severity 9, Likelihood 2 Unlikely): (none) -> E"}}},
        {"matrix cell of a relabelled level", [](Study&) {},
         [](Study& s) {
             // The label and a cell under it change together. The cell's row already uses the new
             // label, "Remote", and comes after the row that reports the relabelling.
             s.risk_matrix->likelihoods[0]->label = "Remote";
             s.risk_matrix->cells["1,1"] = "M";
         },
         {{"Changed", "Risk matrix", "Risk matrix: Likelihood level 1 (Remote): Label: Rare -> Remote"},
          {"Changed", "Risk matrix", "Risk matrix: Cell (Severity 1 Slight, Likelihood 1 Remote): L -> M"}}},
        {"extension request added", [](Study&) {},
         [&](Study& s) { s.recommendations[0]->extensions.push_back(request("2027-04-30", "Vendor delay")); },
         {{"Added", "REC-001",
           "Recommendation: Extension request 1 (2027-04-30): 2027-04-30 · Vendor delay · Ann · 2026-12-29 03:11 · "
           "Pending"}}},
        {"extension request removed",
         [&](Study& s) { s.recommendations[0]->extensions.push_back(request("2027-04-30", "Vendor delay")); },
         [](Study& s) { s.recommendations[0]->extensions.clear(); },
         {{"Removed", "REC-001",
           "Recommendation: Extension request 1 (2027-04-30, removed): 2027-04-30 · Vendor delay · Ann · "
           "2026-12-29 03:11 · Pending"}}},
        {"history entry added", [](Study&) {},
         [&](Study& s) { s.approval->log.push_back(entry(asked, "Submitted")); },
         {{"Added", "Approval", "Study approval: History entry 1 (2026-12-29 03:11): 2026-12-29 03:11 · Ann · Submitted"}}},
        {"history entry time", [&](Study& s) { s.approval->log.push_back(entry(asked, "Submitted")); },
         [](Study& s) { s.approval->log[0]->at = "2026-12-30T08:00:00Z"; },
         {{"Changed", "Approval",
           "Study approval: History entry 1 (2026-12-30 08:00): When: 2026-12-29 03:11 -> 2026-12-30 08:00"}}},
        {"times within one minute read in full",
         [&](Study& s) { s.approval->log.push_back(entry(asked, "Submitted")); },
         [](Study& s) { s.approval->log[0]->at = "2026-12-29T03:11:50Z"; },
         {{"Changed", "Approval",
           "Study approval: History entry 1 (2026-12-29 03:11): When: 2026-12-29T03:11:04Z -> 2026-12-29T03:11:50Z"}}},
        {"evidence added", [](Study&) {},
         [&](Study& s) {
             // The name is expected twice: once in brackets to identify the item, and once as the
             // first of its contents, followed by link, author and time. The time is shortened to
             // the minute here because the field holds a stored time, unlike the typed text in the
             // last case.
             auto e = std::make_shared<EvidenceItem>();
             e->name = "Test report";
             e->link = "report.pdf";
             e->added_by = "Ann";
             e->added_on = asked;
             s.recommendations[0]->evidence.push_back(e);
         },
         {{"Added", "REC-001", "Recommendation: Evidence 1 (Test report): Test report · report.pdf · Ann · 2026-12-29 03:11"}}},
        {"a time typed into a text field reads as typed", [](Study&) {},
         [&](Study& s) { s.assumptions[0]->basis = asked; },
         {{"Changed", "ASM-001", "Assumption: Basis: (empty) -> " + asked}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambdas in the cases refer to the helpers above by reference, so they must be run
        // here, while those are still in scope.
        const Rows rows = edited(c.before, c.after);
        EXPECT_EQ(rows, c.expected) << listing(rows);
    }
}

}  // namespace
