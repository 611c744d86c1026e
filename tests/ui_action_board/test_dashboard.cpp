// The site dashboard: where its summaries come from, the figures, the risk
// line, both tables, the filters, search and order of the actions, reloads
// on study replacement, and the export with its refusals.
#include "fixture.h"

#include "hzn/portfolio.h"
#include "hzn/store.h"
#include "hzn/ui/theme.h"
#include "support/study_files.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

using namespace abtest;
namespace P = hzn::portfolio;

namespace {

// Starts from an open, undated row that is not overdue and lets the given fields overwrite or
// extend it, so a case names just what matters to it: {"days_to_due", 31} replaces the null, while
// closed and overdue stay false.
json row(json fields) {
    json r = {{"closed", false}, {"overdue", false}, {"days_to_due", nullptr}};
    for (auto it = fields.begin(); it != fields.end(); ++it) r[it.key()] = it.value();
    return r;
}

// A summary with actions given as published records.
json summary(const std::string& id, const std::string& title, json actions = json::array()) {
    return {{"study_id", id}, {"title", title}, {"site", "Site " + id}, {"actions", std::move(actions)}};
}

// Builds an issued, open action record. An empty due string makes an undated action, and extra is
// applied last, so it can replace a default such as the stage as well as add an owner or a risk.
json act(const std::string& ref, const QString& due, json extra = json::object()) {
    json a = {{"ref", ref}, {"stage", "Issued"}, {"status", "Open"}, {"effective_due", due.toStdString()},
              {"extension_pending", nullptr}};
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
    return a;
}

// A cell without an item gives "-", which keeps it apart from an item whose text is empty.
QStringList column(QTableWidget* t, int c) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << (t->item(r, c) ? t->item(r, c)->text() : QString("-"));
    return out;
}

// Gives an empty string both for a missing item and for an item with no fill. QColor::name()
// returns lower-case #rrggbb, so expected colours must be written in lower case.
QString background(QTableWidget* t, int r, int c) {
    auto* it = t->item(r, c);
    if (!it || it->background().style() == Qt::NoBrush) return QString();
    return it->background().color().name();
}

// Adds the dashboard page to the base fixture's host. The page is not reloaded here, so a test can
// look at its unfilled state and must call reload() itself before it reads figures or rows.
struct Dashboard : BoardFixture {
    AB::SiteDashboardView* page = nullptr;

    void SetUp() override {
        BoardFixture::SetUp();
        page = new AB::SiteDashboardView(&ctl, &host);
        host.add_page("dashboard", page);
    }
    QString tile(const char* key) const { return page->tile(key)->value->text(); }
    // Another study published into the folder.
    Ptr<Study> publish_other(const QString& folder, std::uint64_t seed, const QString& title) {
        hzn::testkit::BuildSpec plan;
        plan.seed = seed;
        auto other = hzn::testkit::build_study(plan);
        other->info->title = title;
        for (const auto& r : other->recommendations) {
            r->owner_email = "other@site.example";
            // Five days past due and issued, under an owner address that differs from the open
            // study's.
            r->due_date = in_days(-5);
            r->stage = "Issued";
        }
        X::publish(*other, folder);
        return other;
    }
};

TEST_F(Dashboard, BuiltEmptyAndFilledByTheFirstReload) {
    // Building the page must not gather anything: labels, tiles and tables stay blank until
    // reload(), while the filter and the search hint are already in place.
    EXPECT_TRUE(page->src->text().isEmpty());
    EXPECT_EQ(page->studies->rowCount(), 0);
    EXPECT_EQ(page->tiles.size(), 10u);
    for (const auto& [k, t] : page->tiles) EXPECT_TRUE(t->value->text().isEmpty()) << k.toStdString();
    EXPECT_EQ(page->act_filter->currentText(), "Open");
    EXPECT_EQ(page->find->placeholderText(), "Filter by owner, study, text…");

    page->reload();
    EXPECT_EQ(page->src->text(), "Exchange folder: (not set)");
    // With no exchange folder and no added folder, the open study is the single source, and its
    // four recommendations make up both the open figure and the action rows.
    ASSERT_EQ(page->studies->rowCount(), 1);
    EXPECT_EQ(page->studies->item(0, 1)->text(), study->info->title);
    EXPECT_EQ(tile("studies"), "1");
    EXPECT_EQ(tile("open"), "4");
    EXPECT_EQ(page->acts->rowCount(), 4);
}

// Walks the three sources through one page: the exchange folder, an added folder of study files,
// and the study in memory. The title tells which source supplied a row, so the two versions of the
// open study can be told apart.
TEST_F(Dashboard, GathersExchangeFolderAddedFolderAndOpenStudy) {
    const QString folder = connect_exchange();
    publish_other(folder, 7, "Published seven");
    publish_other(folder, 8, "Published eight");
    X::publish(*study, folder);                 // the open study's published copy
    study->info->title = "Open study, newer";   // ... is replaced by its state in memory
    const QString files = tmp.filePath("files");
    QDir().mkpath(files);
    {
        hzn::testkit::BuildSpec plan;
        plan.seed = 9;
        auto f = hzn::testkit::build_study(plan);
        f->info->title = "From a file";
        hzn::store::FileRecord rec;
        hzn::testkit::write_study_file(files + "/nine.zirv", *f, rec);
    }

    prompts.answer(Answer::cancel());
    page->_add_folder();
    EXPECT_TRUE(page->src->text().isEmpty());   // cancelled: not even reloaded
    prompts.answer(Answer::file(files));
    page->_add_folder();
    EXPECT_EQ(prompts.of_kind("folder").back().title, "Folder with .zirv studies");
    EXPECT_EQ(page->src->text(), "Exchange folder: " + folder + " · .zirv folder: " + files);
    QStringList titles = column(page->studies, 1);
    // Sorted before the comparison, so this test checks which studies are gathered and not the
    // order they are shown in.
    titles.sort();
    EXPECT_EQ(titles, QStringList({"From a file", "Open study, newer", "Published eight", "Published seven"}));
    // Two published studies, one file and the open study make four; the open study's own published
    // copy would make it five if it were not replaced.
    EXPECT_EQ(tile("studies"), "4");
    // The cache holds an entry for nine.zirv, the one file in the added folder, and none for the
    // published summaries.
    EXPECT_EQ(page->file_cache.size(), 1u);

    // The added folder stays through a refresh and another study; the
    // exchange folder follows the open study.
    hzn::testkit::BuildSpec plan;
    plan.seed = 11;
    ctl.replace_study(hzn::testkit::build_study(plan));
    host.reload_pages();
    EXPECT_EQ(page->src->text(), "Exchange folder: (not set) · .zirv folder: " + files);
    // The new study names no exchange folder, so the two published studies drop out, leaving the
    // file and the new open study.
    EXPECT_EQ(page->studies->rowCount(), 2);

    // A folder that is set but missing is named and contributes nothing.
    ctl.study()->workflow->exchange_folder = tmp.filePath("gone");
    page->reload();
    EXPECT_TRUE(page->src->text().startsWith("Exchange folder: " + tmp.filePath("gone") + " · "));
    EXPECT_EQ(page->studies->rowCount(), 2);
    // A missing folder is an ordinary state at reload and must not interrupt the user with a
    // dialog.
    EXPECT_TRUE(prompts.of_kind("warning").empty());
}

// Goes from no overdue action to one and back on the same page. The way back matters: a style set
// just when the figure rises would leave the tile red at zero.
TEST_F(Dashboard, OverdueTileColourFollowsTheFigureBothWays) {
    auto colour = [&] { return page->tile("overdue")->value->styleSheet(); };
    page->reload();
    EXPECT_EQ(tile("overdue"), "0");
    EXPECT_EQ(colour(), QString("font-size:22px; font-weight:600; color:") + hzn::ui::theme::ACCENT + ";");
    // Yesterday is the nearest date that counts as overdue; the fixture's own dates lie 30 days
    // ahead, so this one change moves the figure from 0 to 1.
    rec(0).due_date = in_days(-1);
    page->reload();
    EXPECT_EQ(tile("overdue"), "1");
    EXPECT_EQ(colour(), "font-size:22px; font-weight:600; color:#b91c1c;");
    rec(0).due_date = in_days(1);
    page->reload();
    EXPECT_EQ(colour(), QString("font-size:22px; font-weight:600; color:") + hzn::ui::theme::ACCENT + ";");
}

// The tiles overlap rather than split the actions: pending 2, in progress 2 and closed 1 add up to
// five for four recommendations. Open and closed do split them, 3 and 1.
TEST_F(Dashboard, TilesAddPendingExtensionsAndClosures) {
    rec(0).stage = "Closure requested";
    auto x = std::make_shared<hzn::model::ExtensionRequest>();
    x->status = "Pending";
    rec(1).extensions.push_back(x);
    rec(1).stage = "Accepted";
    rec(2).stage = "Closed";
    study->approval->state = "In review";
    page->reload();
    // One closure request on the first recommendation plus one pending extension on the second.
    EXPECT_EQ(tile("pending"), "2");
    EXPECT_EQ(tile("in_progress"), "2");
    EXPECT_EQ(tile("closed"), "1");
    EXPECT_EQ(tile("open"), "3");
    EXPECT_EQ(tile("in_review"), "1");
    EXPECT_EQ(tile("approved"), "0");
    EXPECT_EQ(background(page->studies, 0, 3), "#fde68a");
}

// Checks the order, escaping, colours and counts of the risk line together. The labels sort by
// character code, so "A" and "Zeta" come before the lower-case "b<script>", and the markup in that
// label must appear escaped.
TEST_F(Dashboard, RiskLineInTextOrderWithTheOpenStudysColours) {
    auto& levels = study->risk_matrix->levels;
    ASSERT_GE(levels.size(), 2u);
    const QString head = "<b>Open actions by mitigated risk:</b> ";
    // The summaries of other studies may name levels this matrix lacks.
    levels[0]->label = "b<script>";
    levels[0]->color = "#aabbcc";
    levels[1]->label = "A";
    // This is not a plain colour, and the text goes into a style attribute. The expected line
    // shows the neutral grey #e5e7eb for it, the same as for "Zeta", which the matrix does not
    // have.
    levels[1]->color = "red;background-image:url(x)";
    // Two records carry "b<script>", but the fourth action is closed, so the label is counted
    // once.
    const json published = summary(
        "x", "X",
        json::array({act("1", in_days(5), {{"risk_mitigated", {{"label", "b<script>"}}}}),
                     act("2", in_days(5), {{"risk_mitigated", {{"label", "Zeta"}}}}),
                     act("3", in_days(5), {{"risk_mitigated", {{"label", "A"}}}}),
                     act("4", in_days(5), {{"risk_mitigated", {{"label", "b<script>"}}}, {"stage", "Closed"}})}));
    // Must come before the file is written, since the write needs the studies folder inside the
    // exchange folder to exist.
    const QString folder = connect_exchange();
    {
        QFile f(folder + "/studies/x.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(published.dump()));
    }
    // Superseded actions do not count as open, so the open study supplies the colours of the line
    // but none of its numbers.
    for (const auto& r : study->recommendations) r->status = "Superseded";
    page->reload();
    EXPECT_EQ(page->risk->text(),
              head + "<span style='background:#e5e7eb'>&nbsp;A&nbsp;</span> 1  "
                     "<span style='background:#e5e7eb'>&nbsp;Zeta&nbsp;</span> 1  "
                     "<span style='background:#aabbcc'>&nbsp;b&lt;script&gt;&nbsp;</span> 1");
    // Without the published file no open action is left, and the line must say "none" rather than
    // end after its heading.
    QFile::remove(folder + "/studies/x.json");
    page->reload();
    EXPECT_EQ(page->risk->text(), head + "none");
}

TEST_F(Dashboard, ApprovalCellColours) {
    const QString folder = connect_exchange();
    // A draft and an empty state both expect no fill, which background() reports as an empty
    // string.
    const std::vector<std::pair<std::string, QString>> cases = {
        {"Approved", "#c7ecc7"}, {"In review", "#fde68a"}, {"Rejected", "#f6c2bf"}, {"Draft", ""}, {"", ""}};
    for (size_t i = 0; i < cases.size(); ++i) {
        json s = summary("s" + std::to_string(i), "S" + std::to_string(i));
        s["approval"] = {{"state", cases[i].first}};
        QFile f(folder + "/studies/s" + QString::number(i) + ".json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(s.dump()));
    }
    page->reload();
    // Five written summaries plus the open study. The written ones take rows 0 to 4 in the order
    // of the cases, which lets the loop below use the case number as the row number.
    ASSERT_EQ(page->studies->rowCount(), 6);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(page->studies->item(int(i), 3)->text(), QString::fromStdString(cases[i].first));
        EXPECT_EQ(background(page->studies, int(i), 3), cases[i].second) << cases[i].first;
    }
    EXPECT_EQ(tile("approved"), "1");
}

// Calls the filter rule directly on hand-made rows, without a page. The rows sit on the edges: 30
// days is still due soon and 31 is not, day 0 counts, while an overdue, undated or closed action
// does not count as due in 30 days.
TEST(DashboardFilters, EachFilterKeepsItsRows) {
    const std::vector<json> rows = {
        row({{"ref", "open-far"}, {"days_to_due", 31}}),
        row({{"ref", "open-30"}, {"days_to_due", 30}}),
        row({{"ref", "open-0"}, {"days_to_due", 0}}),
        row({{"ref", "overdue"}, {"days_to_due", -2}, {"overdue", true}}),
        row({{"ref", "undated"}}),
        row({{"ref", "closed-soon"}, {"days_to_due", 3}, {"closed", true}}),
        row({{"ref", "closure"}, {"stage", "Closure requested"}}),
        row({{"ref", "extension"}, {"extension_pending", true}}),
    };
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"Open", {"open-far", "open-30", "open-0", "overdue", "undated", "closure", "extension"}},
        {"Overdue", {"overdue"}},
        {"Due in 30 days", {"open-30", "open-0"}},
        {"Awaiting approval", {"closure", "extension"}},
        {"Closed", {"closed-soon"}},
        {"All", {"open-far", "open-30", "open-0", "overdue", "undated", "closed-soon", "closure", "extension"}},
    };
    // Fails when a filter is added to the page without a case here.
    EXPECT_EQ(AB::SiteDashboardView::ACT_FILTERS.size(), int(cases.size()));
    for (const auto& [filter, want] : cases) {
        QStringList kept;
        for (const auto& r : rows)
            if (AB::SiteDashboardView::keeps(filter, r)) kept << QString::fromStdString(r["ref"].get<std::string>());
        EXPECT_EQ(kept, want) << filter.toStdString();
    }
}

TEST(DashboardFilters, SearchAndOrder) {
    // R3 and R5 share one due date and R2 and R4 another, across and within studies, so ties are
    // tested; R1 and R6 have no date.
    const P::Summaries s = {
        summary("a", "Alpha Unit",
                json::array({act("R1", "", {{"owner", "ann lee"}}), act("R2", in_days(10), {{"text", "Fit a PSV"}}),
                             act("R3", in_days(-4), {{"owner_email", "Bob@Plant.example"}}),
                             act("R4", in_days(10), {{"owner", "zed"}})})),
        summary("b", "Beta", json::array({act("R5", in_days(-4)), act("R6", "")})),
    };
    auto refs = [&](const QString& search) {
        QStringList out;
        for (const auto& r : AB::SiteDashboardView::shown_actions(s, "All", search))
            out << QString::fromStdString(r["ref"].get<std::string>());
        return out;
    };
    // Most overdue first, equal days in the module's order, undated last.
    EXPECT_EQ(refs(""), QStringList({"R3", "R5", "R2", "R4", "R1", "R6"}));
    // The search ignores case and surrounding blanks, and blanks alone mean no search. It matches
    // within the owner, address, text, reference, study title and site. "a*" finds nothing because
    // the star is taken literally, not as a wildcard.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"   ", {"R3", "R5", "R2", "R4", "R1", "R6"}},
        {"ANN", {"R1"}},
        {" bob@plant ", {"R3"}},
        {"alpha unit", {"R3", "R2", "R4", "R1"}},
        {"psv", {"R2"}},
        {"r5", {"R5"}},
        {"site b", {"R5", "R6"}},
        {"a*", {}},
    };
    for (const auto& [search, want] : cases) EXPECT_EQ(refs(search), want) << search.toStdString();
}

// Uses the due dates to fix the rows: three days overdue puts the first recommendation in row 0,
// and no date puts the second in row 3, with the two untouched ones due in 30 days between them.
TEST_F(Dashboard, ActionCellsAndColours) {
    rec(0).responsible.clear();
    rec(0).owner_email = "nobody@site.example";
    rec(0).due_date = in_days(-3);
    rec(1).responsible = "Ann";
    rec(1).due_date.clear();
    page->reload();
    page->act_filter->setCurrentText("All");
    ASSERT_EQ(page->acts->rowCount(), 4);
    EXPECT_EQ(page->acts->item(0, 2)->text(), rec(0).ref);
    // With no responsible person named, the owner cell falls back to the address; row 3 below
    // shows the name winning when both are present.
    EXPECT_EQ(page->acts->item(0, 4)->text(), "nobody@site.example");
    EXPECT_EQ(page->acts->item(0, 8)->text(), "-3");
    EXPECT_EQ(background(page->acts, 0, 8), "#f6c2bf");
    EXPECT_EQ(page->acts->item(3, 2)->text(), rec(1).ref);
    EXPECT_EQ(page->acts->item(3, 4)->text(), "Ann");
    EXPECT_EQ(page->acts->item(3, 8)->text(), "");
    EXPECT_EQ(background(page->acts, 3, 8), "");
    // Risk cells take the level colours of the action record.
    int checked = 0;
    for (int r = 0; r < page->acts->rowCount(); ++r) {
        const QString label = page->acts->item(r, 9)->text();
        for (const auto& lv : study->risk_matrix->levels) {
            if (lv->label != label || label.isEmpty()) continue;
            // The level colour is lowered to match the form background() returns.
            EXPECT_EQ(background(page->acts, r, 9), lv->color.toLower());
            ++checked;
        }
    }
    // Without this the loop could pass having compared nothing, for instance if no risk cell held
    // a level's label.
    EXPECT_GT(checked, 0);
    // Typing filters at once, from the kept summaries.
    page->find->setText("NOBODY@");
    // Just the first recommendation has this address; the upper-case search text also shows that
    // case is ignored. No reload is called between the typing and the check.
    EXPECT_EQ(page->acts->rowCount(), 1);
    page->find->setText("");
    page->act_filter->setCurrentText("Overdue");
    EXPECT_EQ(page->acts->rowCount(), 1);
}

// Runs the export through cancel, success and two refusals on one page. Prompts and statuses pile
// up over the whole test, so the later counts include the earlier steps.
TEST_F(Dashboard, ExportWritesTheWorkbookOrRefusesALink) {
    // Cancelled: nothing at all.
    prompts.answer(Answer::cancel());
    page->_export();
    EXPECT_TRUE(ctl.statuses.isEmpty());
    ASSERT_EQ(prompts.of_kind("save").size(), 1u);
    EXPECT_EQ(prompts.of_kind("save")[0].title, "Export site dashboard");
    EXPECT_EQ(prompts.of_kind("save")[0].text, "Site dashboard.xlsx");

    // Before any reload: the workbook of an empty list.
    const QString out = tmp.filePath("Site dashboard.xlsx");
    prompts.answer(Answer::file(out));
    page->_export();
    EXPECT_EQ(ctl.statuses, QStringList{"Exported " + out});
    EXPECT_TRUE(QFileInfo(out).size() > 0);

    // A link at the chosen name: refused, its target untouched.
    const QString target = tmp.filePath("target.txt");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    const QString link = tmp.filePath("link.xlsx");
    ASSERT_TRUE(QFile::link(target, link));
    // Gives the page real content, so the refusal below is due to the chosen name and not to an
    // empty list.
    page->reload();
    prompts.answer(Answer::file(link));
    page->_export();
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    EXPECT_EQ(prompts.of_kind("warning")[0].title, "Export site dashboard");
    // Both halves are needed: the link must not have been replaced by a workbook, and the file it
    // points to must not have been written through it.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), "keep me");
    // A folder at the chosen name: refused likewise.
    QDir().mkpath(tmp.filePath("folder.xlsx"));
    prompts.answer(Answer::file(tmp.filePath("folder.xlsx")));
    page->_export();
    EXPECT_EQ(prompts.of_kind("warning").size(), 2u);
    // Still the one message from the successful export; a refused export warns and must not also
    // report success.
    EXPECT_EQ(ctl.statuses.size(), 1);
}

TEST(DashboardPage, RegisteredUnderItsKey) {
    // Registers the pages itself, so the test does not depend on another having run first. The
    // search goes by key, whatever the position of the page in the host's list.
    AB::register_pages();
    bool found = false;
    for (const auto& p : hzn::ui::host::registered_pages())
        if (p.key == "dashboard") found = true;
    EXPECT_TRUE(found);
}

}  // namespace
