// The register table's lines (the workbook's and the report's safeguard
// register) are made in one walk of the worksheet; they must be what the
// worksheet's usage listing gives, line for line and cell for cell.
#include "hzn/safeguards.h"
#include "study/edit_fixture.h"
#include "support/builder.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace hzn;
namespace sgr = hzn::safeguards;
namespace ef = edit_fixture;

namespace {

// The register rows as the usage listing gives them: each entry (SG order)
// with the use of its key, then each use no entry names.
std::vector<json> rows_from_usage(const model::Study& s) {
    const sgr::Usage use = sgr::usage(s);
    std::vector<json> out;
    QSet<QString> listed;
    for (const auto& e : s.safeguards) {
        if (!e) continue;
        listed.insert(e->key);
        out.push_back(sgr::_row(s, e->ref, e.get(), use.find(e->key)));
    }
    for (const sgr::Use& u : use)
        if (!listed.contains(u.key)) out.push_back(sgr::_row(s, QString(), nullptr, &u));
    return out;
}

// The lines in map form, as register_rows gives them.
json as_rows(const std::vector<sgr::RegisterLine>& lines) {
    json out = json::array();
    for (const auto& line : lines) {
        json r = json::object();
        for (qsizetype i = 0; i < sgr::REGISTER_COLUMNS.size(); ++i) {
            const std::string name = sgr::REGISTER_COLUMNS[i].toStdString();
            if (i == sgr::REGISTER_CREDITED && line.credited) r[name] = *line.credited;
            else r[name] = line.cells.value(i).toStdString();
        }
        r["_ver"] = line.fill.toStdString();
        out.push_back(std::move(r));
    }
    return out;
}

void expect_same_register(const model::Study& s) {
    const std::vector<json> want = rows_from_usage(s);
    const std::vector<json> rows = sgr::register_rows(s);
    const std::vector<sgr::RegisterLine> lines = sgr::register_lines(s);
    ASSERT_EQ(rows.size(), want.size());
    ASSERT_EQ(lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i].dump(), want[i].dump()) << "line " << i;
        EXPECT_EQ(lines[i].cells.size(), sgr::REGISTER_COLUMNS.size()) << "line " << i;
    }
    EXPECT_EQ(as_rows(lines).dump(), json(want).dump());
}

model::List<model::Safeguard>& sgs_of(model::Study& s, int node, int item, int cause, int row) {
    return s.nodes[size_t(node)]->items[size_t(item)]->causes[size_t(cause)]->consequences[size_t(row)]->safeguards;
}

}  // namespace

TEST(RegisterLines, BuiltStudyBeforeAndAfterSync) {
    testkit::BuildSpec plan;
    plan.nodes = 3;
    plan.items = 2;
    plan.causes = 2;
    plan.consequences = 3;
    plan.safeguards = 3;
    auto s = testkit::build_study(plan);
    expect_same_register(*s);   // no register yet: every use unnumbered
    study::normalize(*s);
    ASSERT_FALSE(s->safeguards.empty());
    expect_same_register(*s);
}

TEST(RegisterLines, EdgeCasesOfTheWalk) {
    testkit::BuildSpec plan;
    plan.nodes = 3;
    plan.items = 2;
    plan.causes = 2;
    plan.consequences = 2;
    plan.safeguards = 2;
    auto s = testkit::build_study(plan);
    study::normalize(*s);
    auto& first = sgs_of(*s, 0, 0, 0, 0);
    const auto shared = first[0];

    // The same safeguard, typed again with other case and spacing, on rows of
    // other nodes and methods, and twice on one row: each row counts once.
    sgs_of(*s, 1, 0, 0, 1).push_back(ef::sg("  " + shared->text.toUpper() + " ", shared->tag.toLower()));
    sgs_of(*s, 2, 1, 1, 0).push_back(ef::sg(shared->text, shared->tag, "Later type", true, 0.5));
    first.push_back(ef::sg(shared->text, shared->tag, QString(), true, 0.5));
    first.push_back(ef::sg(shared->text, shared->tag, QString(), true, 0.1));
    s->nodes[2]->items[1]->method = "whatif";   // a method of its own between hazop items
    s->nodes[1]->number.clear();                 // numbered by its place
    // A safeguard without wording is no use; a missing one is skipped.
    sgs_of(*s, 0, 1, 0, 0).push_back(ef::sg("   ", "TAG-ONLY"));
    sgs_of(*s, 0, 1, 0, 0).push_back(nullptr);
    // Beyond ASCII, folded alike: one use typed two ways.
    sgs_of(*s, 1, 1, 1, 1).push_back(ef::sg(QString::fromUtf8("Stra\u00dfe \u03a3 alarm"), QString::fromUtf8("\u00c9-1")));
    sgs_of(*s, 2, 0, 0, 0).push_back(ef::sg(QString::fromUtf8("STRASSE \u03c3 ALARM"), QString::fromUtf8("\u00e9-1"), "Alarm"));
    // Entries: one verified, one failed, one whose safeguard left the
    // worksheet, two of one key, a missing one.
    sgr::verify(*s->safeguards[0], "Verified", "Ann", "2024-03-01", "Function test");
    sgr::verify(*s->safeguards[1], "Failed", "Bob", "2024-01-02");
    sgs_of(*s, 0, 0, 1, 1).clear();
    auto twin = std::make_shared<model::SafeguardEntry>(*s->safeguards[2]);
    twin->ref = "SG-900";
    s->safeguards.push_back(twin);
    s->safeguards.insert(s->safeguards.begin() + 1, nullptr);
    // Typed since the sync: listed after the entries, unnumbered.
    sgs_of(*s, 2, 1, 1, 1).push_back(ef::sg("Water curtain", "WC-9"));

    expect_same_register(*s);

    // The case the walk treats specially, checked outright: one line for
    // the shared safeguard, three rows, the PFDs in first-seen order.
    const auto lines = sgr::register_lines(*s);
    const QString key = sgr::key_of(*shared);
    int found = 0;
    for (const auto& e : s->safeguards)
        if (e && e->key == key) ++found;
    ASSERT_EQ(found, 1);
    for (const auto& line : lines) {
        if (line.cells.value(1) != shared->text.trimmed()) continue;
        ASSERT_TRUE(line.credited);
        EXPECT_EQ(*line.credited, 3u);
        EXPECT_EQ(line.cells.value(7).count('\n'), 2);
        EXPECT_TRUE(line.cells.value(7).contains(QString::fromUtf8("\u00b7 What-If ")));
        EXPECT_TRUE(line.cells.value(5).contains("0.5")) << line.cells.value(5).toStdString();
    }
}

TEST(RegisterLines, EmptyStudy) {
    auto s = ef::make_study();
    EXPECT_TRUE(sgr::register_lines(*s).empty());
    auto e = std::make_shared<model::SafeguardEntry>();
    e->ref = "SG-001";
    e->key = "|gone";
    e->text = "Gone";
    s->safeguards.push_back(e);
    expect_same_register(*s);
    ASSERT_EQ(sgr::register_lines(*s).size(), 1u);
    EXPECT_EQ(sgr::register_lines(*s)[0].cells.value(sgr::REGISTER_CREDITED), "not used in the worksheet");
}

// ----------------------------------------------------------------------- the sync's use

namespace {

// The use the sync gives is usage's, use for use, in the same order.
void expect_same_use(const sgr::Usage& got, const sgr::Usage& want) {
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.keys(), want.keys());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const sgr::Use& g = got.at(i);
        const sgr::Use& w = want.at(i);
        const std::string at = w.key.toStdString();
        EXPECT_EQ(got.find(w.key), &g) << at;
        EXPECT_EQ(g.text, w.text) << at;
        EXPECT_EQ(g.tag, w.tag) << at;
        EXPECT_EQ(g.type, w.type) << at;
        EXPECT_EQ(g.type.isNull(), w.type.isNull()) << at;
        EXPECT_EQ(g.ids, w.ids) << at;
        EXPECT_EQ(g.ipl, w.ipl) << at;
        EXPECT_EQ(g.pfds, w.pfds) << at;
        ASSERT_EQ(g.rows.size(), w.rows.size()) << at;
        for (std::size_t r = 0; r < w.rows.size(); ++r) {
            EXPECT_EQ(g.rows[r].node, w.rows[r].node) << at;
            EXPECT_EQ(g.rows[r].item, w.rows[r].item) << at;
            EXPECT_EQ(g.rows[r].cause, w.rows[r].cause) << at;
            EXPECT_EQ(g.rows[r].consequence, w.rows[r].consequence) << at;
            EXPECT_EQ(g.rows[r].number, w.rows[r].number) << at;
        }
    }
}

// Syncs the study, asking for the use, and checks it against usage (before
// and after the sync: the sync changes only the register).
void expect_sync_gives_usage(model::Study& s) {
    const sgr::Usage before = sgr::usage(s);
    sgr::Usage got;
    sgr::sync(s, {}, &got);
    expect_same_use(got, sgr::usage(s));
    expect_same_use(got, before);
}

// A built study with the cases the walk treats specially (as above).
model::Ptr<model::Study> edge_study() {
    testkit::BuildSpec plan;
    plan.nodes = 3;
    plan.items = 2;
    plan.causes = 2;
    plan.consequences = 2;
    plan.safeguards = 2;
    auto s = testkit::build_study(plan);
    study::normalize(*s);
    auto& first = sgs_of(*s, 0, 0, 0, 0);
    const auto shared = first[0];
    sgs_of(*s, 1, 0, 0, 1).push_back(ef::sg("  " + shared->text.toUpper() + " ", shared->tag.toLower()));
    sgs_of(*s, 2, 1, 1, 0).push_back(ef::sg(shared->text, shared->tag, "Later type", true, 0.5));
    first.push_back(ef::sg(shared->text, shared->tag, QString(), true, 0.5));
    first.push_back(ef::sg(shared->text, shared->tag, QString(), true, 0.1));
    s->nodes[2]->items[1]->method = "whatif";
    s->nodes[1]->number.clear();
    sgs_of(*s, 0, 1, 0, 0).push_back(ef::sg("   ", "TAG-ONLY"));
    sgs_of(*s, 0, 1, 0, 0).push_back(nullptr);
    sgs_of(*s, 1, 1, 1, 1).push_back(ef::sg(QString::fromUtf8("Stra\u00dfe \u03a3 alarm"), QString::fromUtf8("\u00c9-1")));
    sgs_of(*s, 2, 0, 0, 0).push_back(ef::sg(QString::fromUtf8("STRASSE \u03c3 ALARM"), QString::fromUtf8("\u00e9-1"), "Alarm"));
    sgs_of(*s, 2, 0, 0, 1).push_back(ef::sg(QString::fromUtf8("\u00a0Nbsp\u00a0 wording\u2003"), "NB-1"));
    sgr::verify(*s->safeguards[0], "Verified", "Ann", "2024-03-01", "Function test");
    sgs_of(*s, 0, 0, 1, 1).clear();
    auto twin = std::make_shared<model::SafeguardEntry>(*s->safeguards[2]);
    twin->ref = "SG-900";
    s->safeguards.push_back(twin);
    s->safeguards.insert(s->safeguards.begin() + 1, nullptr);
    sgs_of(*s, 2, 1, 1, 1).push_back(ef::sg("Water curtain", "WC-9"));
    // Its type first met on its second occurrence.
    sgs_of(*s, 0, 1, 1, 0).push_back(ef::sg("Bund wall", "DK-1"));
    sgs_of(*s, 2, 1, 0, 1).push_back(ef::sg("BUND  wall", "dk-1", "Passive"));
    s->nodes[1]->items[0]->causes[1]->consequences.insert(
        s->nodes[1]->items[0]->causes[1]->consequences.begin(), nullptr);
    return s;
}

}  // namespace

TEST(SyncUse, IsUsageOfTheStudyInEveryCase) {
    struct Case {
        const char* name;
        std::function<model::Ptr<model::Study>()> make;
    };
    const std::vector<Case> cases = {
        {"no register yet", [] { return testkit::build_study({.nodes = 2, .items = 2, .causes = 2, .consequences = 3,
                                                               .safeguards = 3}); }},
        {"register in step", [] {
             auto s = testkit::build_study({.nodes = 2, .items = 2, .causes = 2, .consequences = 3, .safeguards = 3});
             sgr::sync(*s);
             return s;
         }},
        {"edge cases", [] { return edge_study(); }},
        {"empty study", [] { return ef::make_study(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = c.make();
        expect_sync_gives_usage(*s);
        expect_sync_gives_usage(*s);   // again, with the register in step
    }
}

TEST(SyncUse, FollowsAWordingEditedBetweenTwoSyncsAndTakenBack) {
    auto s = edge_study();
    expect_sync_gives_usage(*s);
    auto& edited = sgs_of(*s, 1, 1, 0, 0)[0];
    const QString wording = edited->text;
    const QString tag = edited->tag;
    edited->text = QString::fromUtf8("R\u00e9glage chang\u00e9 ");
    edited->tag = "NEW-1";
    expect_sync_gives_usage(*s);
    edited->text = wording;   // the older text back, as an Undo gives it
    edited->tag = tag;
    expect_sync_gives_usage(*s);
    // And a wording cleared: the safeguard is no use until typed again.
    edited->text = "  ";
    expect_sync_gives_usage(*s);
}
