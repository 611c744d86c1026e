// Site dashboard data: merging summaries, action rows, figures, risk pairs,
// reading shared folders safely (links, sizes, junk), the study file cache,
// and the workbook read back by openpyxl.
#include "core/files.h"
#include "core/jsonio.h"
#include "hzn/exchange.h"
#include "hzn/portfolio.h"
#include "hzn/store.h"
#include "support/builder.h"
#include "support/study_files.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>

namespace P = hzn::portfolio;
namespace X = hzn::exchange;
using hzn::json;

namespace {

// Due dates are counted from the current day, so the expected overdue and days-to-due figures hold
// whenever the tests run; a negative n gives a past date.
QString in_days(int n) { return QDate::currentDate().addDays(n).toString(Qt::ISODate); }

// An empty title becomes "Study " plus the id, so summary("a") lists as "a/Study a". The actions
// value is stored as given, without a check that it is a list; one test passes a string there on
// purpose.
json summary(const std::string& id, const std::string& title = "", json actions = json::array()) {
    json s = json::object();
    s["study_id"] = id;
    s["title"] = title.empty() ? "Study " + id : title;
    s["site"] = "Site " + id;
    s["actions"] = std::move(actions);
    return s;
}

// Builds an open action with its due date in effective_due; an empty QString gives an action
// without a usable date. Stage and status are separate fields, and either one can close an action.
json action(const std::string& ref, const std::string& stage, const QString& due, json extra = json::object()) {
    json a = json::object();
    a["ref"] = ref;
    a["stage"] = stage;
    a["status"] = "Open";
    a["effective_due"] = due.toStdString();
    a["overdue"] = false;   // as published some time ago: recomputed for today
    a["extension_pending"] = nullptr;
    // Extra fields go in last, so they replace the defaults above: {"status", "Closed"} overrides
    // "Open".
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
    return a;
}

// Joins id and title into one string per summary, so a single comparison shows both the order of
// the studies and which copy of a study won.
std::vector<std::string> ids(const P::Summaries& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.value("study_id", std::string("?")) + "/" + x.value("title", std::string()));
    return out;
}

// True only when the file opened and every byte was accepted. The result of mkpath is not looked
// at here, because a folder that could not be made shows up as a failed open. An existing file is
// truncated.
bool write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

// A study keeps the place where its id was first seen but takes its content from the last group
// that has it. In the last case "a" appears in all three groups: it stays first, and its title
// ends as "A open".
TEST(PortfolioMerge, OnePerStudyFirstPlaceLaterGroupWins) {
    struct Case {
        const char* name;
        std::vector<P::Summaries> groups;
        std::vector<std::string> expect;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"open study alone", {{summary("o", "Open")}}, {"o/Open"}},
        {"distinct keep order",
         {{summary("a", "A"), summary("b", "B")}, {summary("c", "C")}, {summary("o", "O")}},
         {"a/A", "b/B", "c/C", "o/O"}},
        {"open study replaces its published copy in place",
         {{summary("a", "A old"), summary("o", "O published")}, {summary("o", "O now")}},
         {"a/A old", "o/O now"}},
        {"study file replaced by the open study, exchange copy by the file",
         {{summary("a", "A x")}, {summary("b", "B f"), summary("a", "A f")}, {summary("a", "A open")}},
         {"a/A open", "b/B f"}},
    };
    // The case name is printed on failure, since all cases share this one line.
    for (const auto& c : cases) EXPECT_EQ(ids(P::merge(c.groups)), c.expect) << c.name;
}

// Six list entries must give five rows: the plain string among Alpha's actions is skipped without
// disturbing its neighbours. Rows follow the order of the studies, then the order of the actions
// in each.
TEST(PortfolioActions, RowsCarryStudyAndTodaysFigures) {
    // An extension is an object in the record but a plain true or false in the row; only R4 of
    // Alpha carries one.
    json ext = json::object();
    ext["id"] = "x1";
    const P::Summaries s = {
        summary("a", "Alpha", json::array({action("R1", "Issued", in_days(-3)),
                                           action("R2", "Closed", in_days(-10)),
                                           action("R3", "Not issued", ""),
                                           action("R4", "Accepted", in_days(5), {{"extension_pending", ext}}),
                                           json("not an action")})),
        summary("b", "Beta", json::array({action("R1", "Issued", in_days(0), {{"status", "Closed"}})})),
    };
    const auto rows = P::actions(s);
    ASSERT_EQ(rows.size(), 5u);
    // The days field is json rather than int, so that null (no due date) stays distinct from 0
    // (due today).
    struct Want { const char* ref; const char* title; bool closed; bool overdue; json days; bool ext; };
    // R1 of Alpha is overdue although its record says false, as its date passed three days ago. R2
    // is closed by its stage alone and R1 of Beta by its status alone. A closed action still gets
    // its days, here -10, but is not overdue.
    const std::vector<Want> want = {
        {"R1", "Alpha", false, true, -3, false},
        {"R2", "Alpha", true, false, -10, false},
        {"R3", "Alpha", false, false, nullptr, false},
        {"R4", "Alpha", false, false, 5, true},
        {"R1", "Beta", true, false, 0, false},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]["ref"], want[i].ref);
        EXPECT_EQ(rows[i]["study_title"], want[i].title);
        // The first four rows come from study "a", the fifth from "b".
        EXPECT_EQ(rows[i]["site"], std::string("Site ") + (i < 4 ? "a" : "b"));
        EXPECT_EQ(rows[i]["closed"], want[i].closed);
        EXPECT_EQ(rows[i]["overdue"], want[i].overdue);
        EXPECT_EQ(rows[i]["days_to_due"], want[i].days);
        EXPECT_EQ(rows[i]["extension_pending"], want[i].ext);
    }
}

// Checks each headline figure against small data placed on the limits: due in 30 days and in 31,
// due today, and without a date.
TEST(PortfolioKpis, FiguresAgreeWithTheRows) {
    // The colour may be empty: the risk then still counts under its label.
    auto risk = [](const char* label, const char* colour) {
        json lv = json::object();
        lv["label"] = label;
        lv["color"] = colour;
        return lv;
    };
    // Five actions are open: R1, R2, R3 and R5 of Alpha and R1 of Beta. R3 is not issued, which
    // leaves four in progress. Due within 30 days are R2 (30) and R1 of Beta (0); R3 at 31 days is
    // just outside, and R1 of Alpha is overdue instead.
    P::Summaries s = {
        summary("a", "Alpha",
                json::array({action("R1", "Issued", in_days(-3), {{"risk_mitigated", risk("High", "#ff0000")}}),
                             action("R2", "Closure requested", in_days(30), {{"risk_mitigated", risk("High", "")}}),
                             action("R3", "Not issued", in_days(31), {{"risk_mitigated", risk("Low", "#00ff00")}}),
                             action("R4", "Closed", in_days(1), {{"risk_mitigated", risk("High", "#ff0000")}}),
                             action("R5", "Accepted", "", {{"extension_pending", json{{"id", "e"}}}})})),
        summary("b", "Beta", json::array({action("R1", "Issued", in_days(0))})),
        summary("c", "Gamma"),
    };
    // summary() sets neither approval nor progress, so both are added here, study by study.
    s[0]["approval"] = {{"state", "Approved"}};
    s[1]["approval"] = {{"state", "In review"}};
    s[2]["approval"] = {{"state", "Approved"}};
    s[0]["progress"] = {{"review_pct", 80}};
    s[1]["progress"] = {{"review_pct", 50.5}};
    s[2]["progress"] = {{"review_pct", "ninety"}};   // not a number: counts as 0
    // The average review figure is (80 + 50.5 + 0) / 3 = 43.5, reported as 44. The study with the
    // unreadable figure stays in the divisor.
    const json k = P::kpis(s);
    const std::vector<std::pair<const char*, json>> want = {
        {"studies", 3},          {"review_pct_avg", 44},  {"open", 5},   {"in_progress", 4},
        {"overdue", 1},          {"due_30", 2},           {"extensions_pending", 1},
        {"closures_pending", 1}, {"closed", 1},
    };
    for (const auto& [key, value] : want) EXPECT_EQ(k[key], value) << key;
    EXPECT_EQ(k["approval"], json({{"Approved", 2}, {"In review", 1}}));
    // R4 is rated High too but is closed, so High stays at 2. Actions without a mitigated risk get
    // no entry, which is why these counts add up to less than the open actions.
    EXPECT_EQ(k["open_by_mitigated_risk"], json({{"High", 2}, {"Low", 1}}));

    // With no studies every figure must still be present and 0, the average included, where there
    // is nothing to divide by.
    const json none = P::kpis({});
    for (const char* key : {"studies", "review_pct_avg", "open", "in_progress", "overdue", "due_30",
                            "extensions_pending", "closures_pending", "closed"})
        EXPECT_EQ(none[key], 0) << key;
    EXPECT_TRUE(none["approval"].empty());
    EXPECT_TRUE(none["open_by_mitigated_risk"].empty());
}

// The action figures counted from the action rows, as the headline figures
// were counted before they read the records themselves.
json figures_from_rows(const P::Summaries& s) {
    // Counts from the output of P::actions alone, which makes it a second route to the figures of
    // P::kpis. Both must agree for the same summaries.
    int open = 0, in_progress = 0, overdue = 0, due_30 = 0, ext = 0, closures = 0, closed = 0;
    json by_risk = json::object();
    for (const json& row : P::actions(s)) {
        const bool is_closed = row["closed"].get<bool>();
        if (is_closed) ++closed; else ++open;
        // A stage that is not text, such as the number 7, is taken as empty: the action counts as
        // open but not as in progress.
        const std::string st = row.value("stage", json("")).is_string() ? row["stage"].get<std::string>() : "";
        if (!is_closed && !st.empty() && st != "Not issued") ++in_progress;
        if (row["overdue"].get<bool>()) ++overdue;
        // Null when the action has no due date, hence the type check before the number is read.
        const json& d = row["days_to_due"];
        // Both ends count: 0 is due today, 30 is the last day. Overdue actions have negative days
        // and drop out.
        if (!is_closed && d.is_number_integer() && d.get<int>() >= 0 && d.get<int>() <= 30) ++due_30;
        // Extensions and requested closures are counted whether or not the action is closed,
        // unlike the figures for progress, due dates and risk.
        if (row["extension_pending"].get<bool>()) ++ext;
        if (st == "Closure requested") ++closures;
        // The first of the pair is the mitigated risk; the residual one is not counted here.
        const json mit = P::risks(row).first;
        if (!is_closed && mit.contains("label")) {
            const std::string k = mit["label"].get<std::string>();
            by_risk[k] = by_risk.value(k, 0) + 1;
        }
    }
    return {{"open", open}, {"in_progress", in_progress}, {"overdue", overdue}, {"due_30", due_30},
            {"extensions_pending", ext}, {"closures_pending", closures}, {"closed", closed},
            {"open_by_mitigated_risk", by_risk}};
}

// Compares the two routes on awkward records, where they could most easily drift apart.
TEST(PortfolioKpis, FiguresReadFromTheRecordsAsFromTheRows) {
    // Records that carry stale figures of their own, dates only in the due
    // or revised field, odd risk and extension values, junk in the lists.
    auto with = [](json a, std::initializer_list<std::pair<const char*, json>> more) {
        // The action is taken by value, so the fields are set on a copy and the altered copy is
        // returned.
        for (const auto& [k, v] : more) a[k] = v;
        return a;
    };
    json no_effective = action("N1", "Issued", "");
    // The field is removed, not left blank, so that the date has to come from due_date. N1 is then
    // one day late and belongs to the overdue actions.
    no_effective.erase("effective_due");
    no_effective["due_date"] = in_days(-1).toStdString();
    json revised = action("N2", "Accepted", "");
    revised.erase("effective_due");
    revised["due_date"] = in_days(-40).toStdString();
    // The revised date goes before the first one: by due_date N2 would be 40 days late, by the
    // revised date it has 12 days left, and it is not among the three overdue.
    revised["revised_due_date"] = in_days(12).toStdString();
    // Entries that are not actions, a study whose actions are a string and a summary that is a
    // string must all be passed over without an exception. R7 has a date that does not exist, and
    // R8 has spaces around its date.
    const P::Summaries s = {
        summary("a", "Alpha",
                json::array({with(action("R1", "Issued", in_days(-3)), {{"closed", true}, {"overdue", false},
                                                                         {"days_to_due", 99}}),
                             with(action("R2", "Not issued", in_days(3)), {{"risk_mitigated", {{"label", "High"}}}}),
                             with(action("R3", "", in_days(30)), {{"risk_mitigated", "High"}}),
                             with(action("R4", "Issued", in_days(31)), {{"risk_mitigated", {{"label", ""}}}}),
                             with(action("R5", "Closure requested", in_days(0)),
                                  {{"status", "Closed"}, {"risk_mitigated", {{"label", "Low"}}}}),
                             with(action("R6", "Issued", in_days(-2)), {{"status", "Superseded"}}),
                             with(action("R7", "Issued", "2026-02-30"), {{"extension_pending", 0}}),
                             with(action("R8", "Issued", " " + in_days(4) + " "), {{"extension_pending", ""}}),
                             with(action("R9", "Accepted", in_days(9)), {{"extension_pending", json::array()}}),
                             with(action("R10", "Accepted", in_days(9)), {{"extension_pending", json{{"id", "e"}}}}),
                             with(action("R11", "Accepted", in_days(9)), {{"stage", 7}}),
                             no_effective, revised, json(3), json::array()})),
        summary("b", "Beta", json("no list")),
        json("not a summary"),
        summary("c", "Gamma", json::array({with(action("R1", "Closed", in_days(-5)),
                                                {{"risk_mitigated", {{"label", "Medium"}, {"color", "#fde68a"}}}}),
                                           with(action("R2", "Issued", in_days(-5)),
                                                {{"risk_mitigated", {{"label", "Medium"}, {"color", "bad"}}}})})),
    };
    const json k = P::kpis(s);
    const json want = figures_from_rows(s);
    // Only the action figures are compared; the study count, review average and approval tally
    // have no counterpart in the rows.
    for (auto it = want.begin(); it != want.end(); ++it) EXPECT_EQ(k[it.key()], it.value()) << it.key();
    EXPECT_EQ(k["overdue"], 3);   // R1 (its own "closed" is stale), N1 and R2 of Gamma; R6 is superseded
}

// A colour that is not plain hex is dropped while its label is kept, so text after a colour name
// cannot travel on as style. A risk that is null or a bare string gives an empty object.
TEST(PortfolioRisks, LabelAndOnlyHexColours) {
    json a = json::object();
    a["risk_mitigated"] = {{"label", "High"}, {"color", "#C00000"}};
    a["risk_residual"] = {{"label", "Low"}, {"color", "red;background:url(x)"}};
    auto [mit, res] = P::risks(a);
    EXPECT_EQ(mit, json({{"label", "High"}, {"color", "#C00000"}}));
    EXPECT_EQ(res, json({{"label", "Low"}}));
    a["risk_mitigated"] = nullptr;
    a["risk_residual"] = "High";
    std::tie(mit, res) = P::risks(a);
    EXPECT_TRUE(mit.empty());
    EXPECT_TRUE(res.empty());
}

// Zero, empty text and empty containers count as false, like null; an object with any member is
// true whatever it holds.
TEST(PortfolioTruthy, PythonTruthValues) {
    const std::vector<std::pair<json, bool>> cases = {
        {nullptr, false}, {false, false}, {true, true},   {0, false},           {2, true},
        {"", false},      {"x", true},    {json::object(), false}, {json{{"id", "e"}}, true}, {json::array(), false},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(P::truthy(v), want) << v.dump();
}

// Each test gets a temporary folder of its own, which is removed with the fixture, so files cannot
// leak from one test to the next.
struct PortfolioFolder : ::testing::Test {
    QTemporaryDir tmp;
    // Only forms the name; nothing is created on disk.
    QString path(const QString& rel) const { return tmp.filePath(rel); }
};

TEST_F(PortfolioFolder, SummariesSkipJunkLinksAndLargeFiles) {
    const QString ex = path("exchange");
    // Written before a.json, so the expected order a, b shows that the result does not follow the
    // order of writing.
    ASSERT_TRUE(write(ex + "/studies/b.json", QByteArray::fromStdString(summary("b").dump())));
    ASSERT_TRUE(write(ex + "/studies/a.json", QByteArray::fromStdString(summary("a").dump())));
    // Valid JSON, but a list where an object is needed. The next three lack an id, have a number
    // as id, and break off halfway.
    ASSERT_TRUE(write(ex + "/studies/array.json", "[1, 2]"));
    ASSERT_TRUE(write(ex + "/studies/noid.json", R"({"title": "x"})"));
    ASSERT_TRUE(write(ex + "/studies/numid.json", R"({"study_id": 7})"));
    ASSERT_TRUE(write(ex + "/studies/half.json", R"({"study_id": "h", "tit)"));
    // A sound summary under another extension: the name alone keeps it out.
    ASSERT_TRUE(write(ex + "/studies/notes.txt", QByteArray::fromStdString(summary("t").dump())));
    ASSERT_TRUE(write(ex + "/elsewhere.json", QByteArray::fromStdString(summary("secret").dump())));
    // Makes sub.json a folder, to show that a matching name is not enough and that subfolders are
    // not searched.
    ASSERT_TRUE(write(ex + "/studies/sub.json/inner.json", QByteArray::fromStdString(summary("s").dump())));
    // The target is a sound summary outside the studies folder, so only the link itself can be the
    // reason to skip it.
    ASSERT_TRUE(QFile::link(ex + "/elsewhere.json", ex + "/studies/link.json"));
    {
        // A file beyond the size limit (sparse, so nothing is written).
        QFile big(ex + "/studies/big.json");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // One byte over the limit. The block closes the file before the folder is read.
        ASSERT_TRUE(big.resize(P::MAX_SUMMARY_BYTES + 1));
    }
    EXPECT_EQ(ids(P::load_summaries(ex)), (std::vector<std::string>{"a/Study a", "b/Study b"}));
    EXPECT_TRUE(P::load_summaries(path("missing")).empty());
    // An empty folder name must give no summaries, just as a missing folder does.
    EXPECT_TRUE(P::load_summaries("").empty());
}

// Publishing and loading are given the same root folder, so this checks that the two agree on
// where summaries lie and how they are written.
TEST_F(PortfolioFolder, PublishedSummaryReadsBack) {
    auto study = hzn::testkit::build_study();
    study->info->title = "Published";
    X::publish(*study, path("exchange"));
    const auto got = P::load_summaries(path("exchange"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["study_id"], study->id.toStdString());
    EXPECT_EQ(got[0]["title"], "Published");
}

TEST_F(PortfolioFolder, StudyFilesCachedWhileUnchanged) {
    namespace fs = std::filesystem;
    const QString dir = path("files");
    QDir().mkpath(dir);
    // Builds a new study on every call and writes it under the given name, so a second call with
    // the same name replaces the file's content.
    auto save = [&](const QString& name, const QString& title) {
        auto study = hzn::testkit::build_study();
        study->info->title = title;
        hzn::store::FileRecord rec;
        hzn::testkit::write_study_file(dir + "/" + name, *study, rec);
    };
    save("one.zirv", "One");
    save("two.zirv", "Two");
    ASSERT_TRUE(write(dir + "/junk.zirv", "not a study"));
    ASSERT_TRUE(write(dir + "/three.json", "{}"));
    // Links to a file in the same folder; if it were followed, "One" would be listed twice.
    ASSERT_TRUE(QFile::link(dir + "/one.zirv", dir + "/linked.zirv"));

    P::FileCache cache;
    auto first = P::load_study_files(dir, &cache);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["title"], "One");
    EXPECT_EQ(first[1]["title"], "Two");
    EXPECT_EQ(first[0]["file"], "one.zirv");
    // Only the two readable studies are kept; the junk file and the link leave no entry.
    EXPECT_EQ(cache.size(), 2u);

    // An unchanged file is not read again: its cached summary comes back.
    const QString one = QFileInfo(dir + "/one.zirv").absoluteFilePath();
    ASSERT_TRUE(cache.count(one));
    // Plants a title that is not in the file. It can only come back if the cached summary is used
    // without reading the file.
    cache[one].summary["title"] = "from the cache";
    auto second = P::load_study_files(dir, &cache);
    EXPECT_EQ(second[0]["title"], "from the cache");

    // A changed file is read again, even with the same size.
    save("one.zirv", "Uno");
    const fs::path p = fs::path(one.toStdString());
    // "One" and "Uno" have the same length, and a quick second save may fall on the same file
    // time. Moving the time five seconds on makes the change certain to be seen.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
    auto third = P::load_study_files(dir, &cache);
    EXPECT_EQ(third[0]["title"], "Uno");

    // A file gone leaves the cache.
    ASSERT_TRUE(QFile::remove(dir + "/two.zirv"));
    auto fourth = P::load_study_files(dir, &cache);
    EXPECT_EQ(fourth.size(), 1u);
    EXPECT_EQ(cache.size(), 1u);
    // Without a cache every file is read.
    EXPECT_EQ(P::load_study_files(dir)[0]["title"], "Uno");
}

TEST_F(PortfolioFolder, WorkbookOpensWithBothSheets) {
    // The text starts like a formula and must reach the sheet as plain text.
    json a = action("R1", "Issued", in_days(-2), {{"text", "=HYPERLINK(\"http://x\")"}, {"owner", "Ann"}});
    a["risk_mitigated"] = {{"label", "High"}, {"color", "#ff0000"}};
    P::Summaries s = {summary("a", "Alpha", json::array({a, action("R2", "Closed", "")})), summary("b", "Beta")};
    s[0]["approval"] = {{"state", "Approved"}};
    s[0]["progress"] = {{"review_pct", 75}, {"actions", 2}};
    const QString out = path("Site dashboard.xlsx");
    ASSERT_TRUE(write(out, P::to_xlsx(s)));
    // Each print gives one line of output, four in all, which the checks below take by position.
    // Columns are addressed by letter, so moving a column in the workbook means changing this
    // script too.
    const char* script = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.sheetnames)
st, ac = wb["Studies"], wb["Actions"]
print(st.max_row, st["A2"].value, st["B2"].value, st["D2"].value, st["E2"].value, st["B3"].value, st["E3"].value)
print(ac.max_row, ac["C2"].value, ac["D2"].data_type, ac["D2"].value, ac["J2"].value, ac["K2"].value, ac["N2"].fill.fgColor.rgb)
print(ac["J3"].value, ac["L3"].value)
)";
    QProcess py;
    // Error output joins normal output, so a Python traceback appears in the failure message.
    py.setProcessChannelMode(QProcess::MergedChannels);
    py.start("/usr/bin/python3", {"-c", script, out});
    // False when Python could not be started as well as when it runs over 60 seconds.
    ASSERT_TRUE(py.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(py.readAll()).trimmed().split('\n');
    ASSERT_EQ(py.exitCode(), 0) << lines.join('\n').toStdString();
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "['Studies', 'Actions']");
    // Three rows are the headings and two studies. Beta has no progress, and its review figure is
    // written as 0.
    EXPECT_EQ(lines[1], "3 Site a Alpha Approved 75 Beta 0");
    // The "s" is openpyxl's type for text; a formula would show "f". The fill is #ff0000 with full
    // opacity put in front.
    EXPECT_EQ(lines[2], "3 R1 s =HYPERLINK(\"http://x\") -2 Yes FFFF0000");
    // R2 has no due date, so its days cell is empty rather than 0.
    EXPECT_EQ(lines[3], "None Yes");

    // Nothing gathered yet: a workbook of headings alone.
    EXPECT_FALSE(P::to_xlsx({}).isEmpty());
}
