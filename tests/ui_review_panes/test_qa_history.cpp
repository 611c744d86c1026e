// The QA and gap register page and the history and revisions page.
#include "hzn/qa.h"
#include "hzn/risk.h"
#include "hzn/store.h"
#include "hzn/ui/controller.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/review_panes.h"
#include "hzn/ui/theme.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

using hzn::model::Ptr;
using hzn::model::Study;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using hzn::ui::review_panes::HistoryView;
using hzn::ui::review_panes::QAView;

// Going through QTextDocument gives the text a reader would see: tags vanish, entities are decoded
// and line breaks come out as "\n", which is what lets a multi-line label be compared with
// problems joined by "\n".
QString plain(const QString& html) {
    QTextDocument d;
    d.setHtml(html);
    return d.toPlainText();
}

// QTableWidget::item gives null for a cell that was never filled, so an empty result stands for
// both a missing item and an item without text. A check against "" cannot tell the two apart.
QString text_at(QTableWidget* t, int r, int c) {
    auto* it = t->item(r, c);
    return it ? it->text() : QString();
}

// ---------------------------------------------------------------- QA page

class QaPageTest : public ::testing::Test {
protected:
    // The page is added but neither shown nor reloaded here, so each test decides when the checks
    // first run.
    void SetUp() override {
        ctl = std::make_unique<FakeController>(hzn::testkit::build_study());
        host = std::make_unique<FakeHost>(ctl.get());
        page = new QAView(ctl.get(), host.get());
        host->add_page("qa", page);
    }
    // Members are destroyed in reverse order: the host goes before the controller it points to,
    // and the prompter goes last. Keep this order when adding members.
    ScriptedPrompter prompts;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    QAView* page = nullptr;
};

TEST_F(QaPageTest, CountsAndColouredFindings) {
    EXPECT_EQ(page->table->rowCount(), 0) << "empty until the first reload";
    // A few findings of every kind: a blank IPL PFD (gap), an unconfirmed
    // link (check), an IEF above 10 per year (note).
    auto study = ctl->study();
    study->lopa[0]->ipls[0]->pfd.reset();
    study->lopa[1]->lopa_link_problem = "The worksheet row names another scenario";
    study->lopa[1]->ief_per_yr = 20;
    page->reload();
    // The expected numbers come from the page's own findings, so the test does not depend on how
    // many findings the sample study yields by itself.
    const auto counts = hzn::qa::summary(page->findings);
    EXPECT_EQ(page->summary->text(), QString("<b>%1</b> gaps · <b>%2</b> checks · <b>%3</b> notes")
                                         .arg(counts.at(hzn::qa::GAP))
                                         .arg(counts.at(hzn::qa::CHECK))
                                         .arg(counts.at(hzn::qa::NOTE)));
    // Fatal on a mismatch, because the loop below uses the table row as an index into findings. It
    // also relies on the table keeping the order of that list.
    ASSERT_EQ(page->table->rowCount(), int(page->findings.size()));
    QSet<QString> kinds;
    for (int r = 0; r < page->table->rowCount(); ++r) {
        const auto& f = page->findings[size_t(r)];
        kinds.insert(f.kind);
        EXPECT_EQ(text_at(page->table, r, 0), f.kind);
        EXPECT_EQ(text_at(page->table, r, 1), f.area);
        EXPECT_EQ(text_at(page->table, r, 2), f.ref);
        EXPECT_EQ(text_at(page->table, r, 3), f.message);
        EXPECT_EQ(page->table->item(r, 0)->foreground().color(), QColor(page->COLORS().at(f.kind)));
        // An item whose foreground was never set returns a default brush, and its style is
        // NoBrush. A Finding cell given a colour would fail here.
        EXPECT_EQ(page->table->item(r, 3)->foreground().style(), Qt::NoBrush) << "only the Type cell is coloured";
    }
    // Set equality works both ways: each of the three kinds has to turn up, and a kind outside
    // these three would fail as well. The three edits at the start are there to guarantee one of
    // each.
    EXPECT_EQ(kinds, (QSet<QString>{hzn::qa::GAP, hzn::qa::CHECK, hzn::qa::NOTE}));
    EXPECT_EQ(page->COLORS().at(hzn::qa::GAP), hzn::ui::theme::GAP);
    EXPECT_EQ(page->table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(page->table->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(QaPageTest, NoFindingsAndRerunAfterAFix) {
    auto study = std::make_shared<Study>();
    // A new study without severities has something to report, and once the matrix is replaced
    // nothing is left, so the findings counted below all stem from the cleared matrix.
    study->risk_matrix->severities.clear();
    ctl->replace_study(study);
    page->reload();
    ASSERT_GT(page->findings.size(), 0u);
    // The test still shares this study with the controller, so changing it in place is enough; a
    // second replace_study is not needed before the reload.
    study->risk_matrix = hzn::risk::example_matrix();
    page->reload();
    EXPECT_EQ(page->summary->text(), "<b>0</b> gaps · <b>0</b> checks · <b>0</b> notes");
    EXPECT_EQ(page->table->rowCount(), 0);
}

// The page is shown after edits made on other pages: it shows what the
// checks find now, without "Re-run checks".
TEST_F(QaPageTest, ShowingThePageAfterAnEditRunsTheChecksAgain) {
    // An empty second page gives the host somewhere to go, which is how the QA page gets hidden.
    host->add_page("other", new QWidget);
    host->go("other");
    // The host is shown while the other page is current. Showing it with the QA page in front
    // would move the first run of the checks to this line.
    host->show();
    host->go("qa");   // shown for the first time: the checks run
    // This has to be a copy, not a reference: it is compared later with the page's list, which
    // would otherwise be compared with itself.
    const auto first = page->findings;
    EXPECT_EQ(page->table->rowCount(), int(first.size()));

    host->go("other");
    auto lp = std::make_shared<hzn::model::LopaScenario>();
    lp->ref = "LOPA-099";
    lp->severity = 3;   // no initiating event frequency
    ctl->study()->lopa.push_back(lp);
    auto rec = std::make_shared<hzn::model::Recommendation>();
    rec->ref = "REC-099";
    rec->text = "Add a trip";   // nobody responsible
    ctl->study()->recommendations.push_back(rec);
    ctl->structural();
    EXPECT_EQ(page->findings, first) << "nothing runs while the page is hidden";

    host->go("qa");
    // Each added record brings one finding, LOPA-099 for its missing frequency and REC-099 for its
    // missing responsible person. With 10 findings before, there would have to be 12 now.
    ASSERT_EQ(page->findings.size(), first.size() + 2);
    QStringList refs;
    for (int r = 0; r < page->table->rowCount(); ++r) refs << text_at(page->table, r, 2);
    EXPECT_TRUE(refs.contains("LOPA-099"));
    EXPECT_TRUE(refs.contains("REC-099"));
    const auto counts = hzn::qa::summary(page->findings);
    EXPECT_EQ(page->summary->text(), QString("<b>%1</b> gaps · <b>%2</b> checks · <b>%3</b> notes")
                                         .arg(counts.at(hzn::qa::GAP))
                                         .arg(counts.at(hzn::qa::CHECK))
                                         .arg(counts.at(hzn::qa::NOTE)));
}

// Rows are sized from remembered text sizes: at every width, and after a
// reload with other findings, each row is as high as Qt's own delegate makes it.
TEST_F(QaPageTest, RowHeightsAreThoseOfQtsOwnDelegate) {
    auto study = ctl->study();
    study->lopa[0]->ipls[0]->pfd.reset();
    // The text has to be long enough to wrap at the narrow width; with short messages the row
    // heights would hardly depend on the width and the comparison would show little.
    study->lopa[1]->lopa_link_problem =
        "The worksheet row names another scenario, and a long message wraps over several lines in a narrow "
        "Finding column";
    study->lopa[1]->ief_per_yr = 20;
    host->show();
    host->go("qa");
    ASSERT_GT(page->table->rowCount(), 2);
    const auto heights = [this] {
        std::vector<int> out;
        for (int r = 0; r < page->table->rowCount(); ++r) out.push_back(page->table->rowHeight(r));
        return out;
    };
    // Measures the reference heights by putting Qt's stock delegate in place for a moment. The
    // page's own delegate must be put back before this returns: the view does not own delegates,
    // and qt is a local that dies at the end of the lambda. The rows are left at the stock heights
    // until the next reload. The name hides the free function plain inside this test.
    const auto plain = [&] {
        QAbstractItemDelegate* memo = page->table->itemDelegate();
        QStyledItemDelegate qt;
        page->table->setItemDelegate(&qt);
        page->table->resizeRowsToContents();
        const auto out = heights();
        page->table->setItemDelegate(memo);
        return out;
    };
    // Going back to 1400 after 500 matters: a size remembered for the narrow column and reused at
    // the wide one would show up as a row that is too high.
    for (int width : {1400, 500, 1400}) {
        SCOPED_TRACE(width);
        page->resize(width, 600);
        // Lets the pending resize and layout events reach the table, so that the reload measures
        // against the new column widths and not the old ones.
        QCoreApplication::processEvents();
        page->reload();
        // Read before plain() is called, because plain() resizes the same rows; taken afterwards,
        // the heights would be the stock ones compared with themselves.
        const auto remembered = heights();
        EXPECT_EQ(remembered, plain());
        page->reload();   // the same findings again, every size remembered
        EXPECT_EQ(heights(), remembered);
    }
    // The record stays the same and just its message changes, so a height remembered for the long
    // text must not be applied to the short one.
    study->lopa[1]->lopa_link_problem = "Shorter now";
    page->reload();
    EXPECT_EQ(heights(), plain());
}

TEST_F(QaPageTest, DoubleClickGoesToTheRecordOrItsArea) {
    // The study is built to give both sorts of finding: the scenario's carry its id as target,
    // while the matrix without severities yields one that belongs to no record.
    auto study = std::make_shared<Study>();
    study->risk_matrix->severities.clear();
    auto lp = std::make_shared<hzn::model::LopaScenario>();
    lp->ref = "LOPA-001";
    study->lopa.push_back(lp);
    ctl->replace_study(study);
    page->reload();
    // -1 means that no such row was found. The loop overwrites, so the last row of each sort is
    // used, and the two assertions after it stop the test before a negative row could be used as
    // an index.
    int with_target = -1, without = -1;
    for (int r = 0; r < int(page->findings.size()); ++r)
        (page->findings[size_t(r)].target_id.isEmpty() ? without : with_target) = r;
    ASSERT_GE(with_target, 0);
    ASSERT_GE(without, 0);
    // The signal is emitted directly, so no mouse position or visible window is involved. The two
    // emits use different columns, 3 and 1, as the target depends on the row.
    emit page->table->cellDoubleClicked(with_target, 3);
    EXPECT_EQ(host->gotos, QStringList{lp->id});
    emit page->table->cellDoubleClicked(without, 1);
    EXPECT_EQ(host->areas, QStringList{page->findings[size_t(without)].area});
}

// ---------------------------------------------------------------- history page

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctl = std::make_unique<FakeController>(hzn::testkit::build_study());
        host = std::make_unique<FakeHost>(ctl.get());
        page = new HistoryView(ctl.get(), host.get());
        host->add_page("history", page);
    }
    // Returns a reference to the controller's own record, so what a test changes through it is
    // what the page reads at its next reload.
    hzn::store::FileRecord& rec() { return ctl->record; }
    ScriptedPrompter prompts;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    HistoryView* page = nullptr;
};

TEST_F(HistoryTest, NeverSavedStudy) {
    // Issuing adds an entry to the issues but none to the save history, so the integrity line
    // still speaks of a study that was never saved.
    rec().issue(*ctl->study(), "A", "For review", "ann", "2026-01-02");
    page->reload();
    EXPECT_EQ(page->integrity->text(), "Not saved yet.");
    EXPECT_EQ(page->issues->rowCount(), 1);
    EXPECT_EQ(page->hist->rowCount(), 0);
}

TEST_F(HistoryTest, SavesNewestFirstAndIssuesOldestFirst) {
    rec().record_save(*ctl->study(), "first", "ann", "2026-01-01T08:00:00Z");
    // The empty author is deliberate: it has to come out as an empty cell in the row of this save.
    rec().record_save(*ctl->study(), "second", "", "2026-01-02T08:00:00Z");
    rec().issue(*ctl->study(), "A", "For review", "ann", "2026-01-03");
    rec().issue(*ctl->study(), "B", "", "bob", "2026-01-04");
    page->reload();
    EXPECT_EQ(plain(page->integrity->text()), "Integrity: history chain intact.");
    EXPECT_TRUE(page->integrity->text().contains("#15803d"));
    ASSERT_EQ(page->hist->rowCount(), 2);
    // The history is stored oldest first and shown reversed: with two saves, history[1] is in row
    // 0 and history[0] in row 1. The issues below are shown in stored order.
    EXPECT_EQ(text_at(page->hist, 0, 2), "second");
    EXPECT_EQ(text_at(page->hist, 0, 1), "");
    EXPECT_EQ(text_at(page->hist, 1, 0), "2026-01-01T08:00:00Z");
    EXPECT_EQ(text_at(page->hist, 1, 3), rec().history[0].sha256.left(16));
    // left(16) returns a shorter string unchanged, so the line above would also pass with an empty
    // hash in an empty cell. This length check rules that out.
    EXPECT_EQ(text_at(page->hist, 1, 3).size(), 16);
    ASSERT_EQ(page->issues->rowCount(), 2);
    EXPECT_EQ(text_at(page->issues, 0, 0), "A");
    EXPECT_EQ(text_at(page->issues, 0, 1), "2026-01-03");
    EXPECT_EQ(text_at(page->issues, 0, 2), "For review");
    EXPECT_EQ(text_at(page->issues, 1, 3), "bob");
}

TEST_F(HistoryTest, BrokenChainListsEveryProblemUnderTheRedLabel) {
    rec().record_save(*ctl->study(), "first", "ann");
    rec().record_save(*ctl->study(), "second", "ann");
    // Two separate kinds of damage: the first entry's content no longer fits what was recorded,
    // and the second entry's prev no longer leads to the first.
    rec().history[0].note = "<b>edited</b>";
    rec().history[1].prev = "0000";
    // The expected lines are taken from the record itself, so the test checks that the page shows
    // each problem, in order, without fixing the wording.
    const QStringList problems = rec().verify();
    ASSERT_GE(problems.size(), 1);
    page->reload();
    EXPECT_TRUE(page->integrity->text().startsWith("<b style='color:#b91c1c'>Integrity:</b> "));
    EXPECT_EQ(plain(page->integrity->text()), "Integrity: " + problems.join("\n"));
}

// One run of the issue dialogue. The answers are given in the order the questions come, revision
// first and purpose second; a case that ends early lists just the answers it should use up.
struct IssueCase {
    const char* name;
    std::vector<Answer> answers;
    // Empty means a study that has no file yet; this decides whether issuing also saves.
    QString path;
    // Either 0 or 1. It serves as the expected number of issues and also as the expected number of
    // file change reports.
    int issued;
    // The notes of the saves that should be made, in order; empty where nothing is saved.
    QStringList saves;
    QString purpose;
};

class Issue : public HistoryTest, public ::testing::WithParamInterface<IssueCase> {};

TEST_P(Issue, AsksTwiceIssuesAndSaves) {
    const IssueCase& c = GetParam();
    ctl->set_path(c.path);
    for (const Answer& a : c.answers) prompts.answer(a);
    page->_issue();
    // An answer left over would mean that a question was skipped. For the cancelled and the blank
    // revision one answer is scripted, so the dialogue has to end before the purpose is asked.
    EXPECT_TRUE(prompts.script.empty()) << "every scripted prompt was asked";
    // Fatal, since issues[0] is read below.
    ASSERT_EQ(int(rec().issues.size()), c.issued);
    EXPECT_EQ(ctl->saves, c.saves);
    // A file change is reported for the issue itself, even where no save follows, as in
    // never_saved.
    EXPECT_EQ(ctl->file_changes, c.issued);
    if (c.issued) {
        EXPECT_EQ(rec().issues[0].revision, "B");
        EXPECT_EQ(rec().issues[0].purpose, c.purpose);
        EXPECT_EQ(page->issues->rowCount(), 1) << "the page reloads";
        // With a path the save that follows clears the modified state; without one the issue stays
        // pending.
        EXPECT_EQ(ctl->modified(), c.path.isEmpty()) << "an issue not yet saved is an unsaved change";
    }
}

// A revision of blanks counts as none and ends the dialogue, while an empty purpose is accepted.
// In saved_study the answers "  B " and " For review " are trimmed, giving revision "B", purpose
// "For review" and the save note "Issued Rev B". The name of each case becomes part of the test
// name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    History, Issue,
    ::testing::Values(
        IssueCase{"cancel_revision", {Answer::cancel()}, "/tmp/s.zirv", 0, {}, ""},
        IssueCase{"blank_revision", {Answer::with_text("   ")}, "/tmp/s.zirv", 0, {}, ""},
        IssueCase{"cancel_purpose", {Answer::with_text("B"), Answer::cancel()}, "/tmp/s.zirv", 0, {}, ""},
        IssueCase{"saved_study", {Answer::with_text("  B "), Answer::with_text(" For review ")}, "/tmp/s.zirv", 1,
                  {"Issued Rev B"}, "For review"},
        IssueCase{"empty_purpose", {Answer::with_text("B"), Answer::with_text("")}, "/tmp/s.zirv", 1,
                  {"Issued Rev B"}, ""},
        IssueCase{"never_saved", {Answer::with_text("B"), Answer::with_text("x")}, "", 1, {}, "x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryTest, RefusedIssueShowsTheReasonAndSavesNothing) {
    ctl->set_path("/tmp/s.zirv");
    // Issued straight into the record, behind the page's back: Rev A is now taken, and the page's
    // table still has no row for it.
    rec().issue(*ctl->study(), "A", "");
    prompts.answer(Answer::with_text("A"));
    prompts.answer(Answer::with_text("again"));
    page->_issue();
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    EXPECT_EQ(prompts.of_kind("warning")[0].title, "Issue revision");
    EXPECT_EQ(rec().issues.size(), 1u);
    EXPECT_TRUE(ctl->saves.isEmpty());
    // The record holds one issue but the table none, because the page has not been reloaded since
    // Rev A went in. A reload on the refused path would make this 1.
    EXPECT_EQ(page->issues->rowCount(), 0) << "not reloaded";
}

TEST_F(HistoryTest, FailedSaveAfterIssuingStillReloadsAndSaysSo) {
    ctl->set_path("/tmp/s.zirv");
    // Makes the controller's save fail with this reason, which comes back at the end of the
    // warning text.
    ctl->fail_save = "the disk is full";
    prompts.answer(Answer::with_text("C"));
    prompts.answer(Answer::with_text("For approval"));
    page->_issue();
    // The issue goes into the record before the save is tried and is not taken back when the save
    // fails, which is why the study still counts as modified at the end.
    ASSERT_EQ(rec().issues.size(), 1u);
    EXPECT_EQ(page->issues->rowCount(), 1);
    auto w = prompts.of_kind("warning");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].title, "Issue revision");
    EXPECT_EQ(w[0].text, "Rev C was issued, but the study could not be saved: the disk is full");
    EXPECT_TRUE(ctl->modified());
}

TEST_F(HistoryTest, CompareSelectedRevisionWithTheStudy) {
    page->_compare();   // no revision, no current row: nothing
    EXPECT_EQ(page->diff->rowCount(), 0);
    rec().issue(*ctl->study(), "A", "For review");
    page->reload();
    page->issues->setCurrentCell(0, 0);
    page->_compare();
    // A comparison that finds nothing still fills one row, "No changes". An empty table therefore
    // means that there is no comparison to show.
    ASSERT_EQ(page->diff->rowCount(), 1);
    EXPECT_EQ(text_at(page->diff, 0, 0), "No changes");
    EXPECT_EQ(text_at(page->diff, 0, 1), "");

    // Two changed fields and one removed recommendation make up the three rows expected below.
    ctl->study()->lopa[0]->ief_per_yr = 0.5;
    ctl->study()->lopa[0]->ief_basis = "Site data";
    // The old values are read from the issued copy. It was frozen when Rev A was issued, so the
    // edits just made to the study do not reach it.
    const QString basis = rec().issued_study("A")->lopa[0]->ief_basis;
    const double ief = *rec().issued_study("A")->lopa[0]->ief_per_yr;
    ctl->study()->recommendations.pop_back();
    page->_compare();
    // One row per changed field, its old and new value in the Detail column;
    // recommendations come before LOPA scenarios.
    ASSERT_EQ(page->diff->rowCount(), 3);
    EXPECT_EQ(text_at(page->diff, 0, 0), "Removed");
    for (int r : {1, 2}) {
        EXPECT_EQ(text_at(page->diff, r, 0), "Changed");
        EXPECT_EQ(text_at(page->diff, r, 1), ctl->study()->lopa[0]->ref);
    }
    // The expected old value handles just two numbers, 0.1 and 0.01; if the sample study gets
    // another frequency for its first scenario, this line has to change too.
    EXPECT_EQ(text_at(page->diff, 1, 2), "LOPA scenario: IEF /yr: " + QString(ief == 0.1 ? "0.1" : "0.01") + " -> 0.5");
    EXPECT_EQ(text_at(page->diff, 2, 2), "LOPA scenario: IEF basis: " + basis + " -> Site data");

    // A copy that no longer matches its seal: the warning, and the rows stay.
    rec().issues[0].study["info"]["title"] = "tampered";
    page->_compare();
    auto w = prompts.of_kind("warning");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].title, "Compare");
    EXPECT_TRUE(w[0].text.startsWith("Rev A cannot be read: ")) << w[0].text.toStdString();
    EXPECT_EQ(page->diff->rowCount(), 3);
}

// The page shown again after edits made on other pages lists what differs
// now, without Compare clicked again; while hidden it compares nothing, and a
// copy that can no longer be read leaves the rows as they were, unwarned.
TEST_F(HistoryTest, ShowingThePageAgainComparesTheSameRevisionAgain) {
    host->add_page("other", new QWidget);
    host->show();
    host->go("history");
    page->_compare();   // nothing compared yet: shown again, nothing is compared
    host->go("other");
    host->go("history");
    EXPECT_EQ(page->diff->rowCount(), 0);

    rec().issue(*ctl->study(), "A", "For review");
    rec().issue(*ctl->study(), "B", "For approval");
    page->reload();
    page->issues->setCurrentCell(0, 0);
    page->_compare();
    ASSERT_EQ(page->diff->rowCount(), 1);
    EXPECT_EQ(text_at(page->diff, 0, 0), "No changes");

    host->go("other");
    // The reference stays valid because the recommendations are not added to or removed from in
    // this test; the old date is copied, as it is put back later.
    auto& r = *ctl->study()->recommendations[0];
    const QString was = r.revised_due_date;
    r.revised_due_date = "2031-03-31";
    ctl->structural();
    page->issues->setCurrentCell(1, 0);   // another row current: the table keeps to Rev A
    EXPECT_EQ(text_at(page->diff, 0, 0), "No changes") << "nothing runs while the page is hidden";
    host->go("history");
    ASSERT_EQ(page->diff->rowCount(), 1);
    EXPECT_EQ(text_at(page->diff, 0, 1), r.ref);
    // An empty old value is written as "(empty)", so a date set for the first time reads "Revised
    // due date: (empty) -> 2031-03-31".
    EXPECT_EQ(text_at(page->diff, 0, 2),
              "Recommendation: Revised due date: " + (was.isEmpty() ? QString("(empty)") : was) + " -> 2031-03-31");

    host->go("other");
    rec().issues[0].study["info"]["title"] = "tampered";
    // With the old date back, a fresh comparison would find no difference and show "No changes".
    // The row still naming this recommendation shows that the earlier rows were kept.
    r.revised_due_date = was;
    host->go("history");
    EXPECT_TRUE(prompts.of_kind("warning").empty());
    EXPECT_EQ(page->diff->rowCount(), 1);
    EXPECT_EQ(text_at(page->diff, 0, 1), r.ref);
}

// Shown again, the page compares only when the study changed since: an
// edit reported, or another study object in place (Undo, Open); another
// study whose record lacks the revision takes the changes away with it.
TEST_F(HistoryTest, ShownAgainComparesOnlyAfterAChange) {
    host->add_page("other", new QWidget);
    host->show();
    rec().issue(*ctl->study(), "A", "For review");
    host->go("history");
    page->reload();
    page->issues->setCurrentCell(0, 0);
    page->_compare();
    // The starting count; the later checks are steps up from this one click on Compare.
    ASSERT_EQ(page->comparisons(), 1);
    host->go("other");
    host->go("history");
    EXPECT_EQ(page->comparisons(), 1) << "nothing changed";

    host->go("other");
    ctl->study()->nodes[0]->comments = "seen";
    // Reports the edit; the changed field by itself is not what the page is told about.
    ctl->touch();
    host->go("history");
    EXPECT_EQ(page->comparisons(), 2) << "an edit";
    EXPECT_EQ(text_at(page->diff, 0, 2), "Node: Comments: (empty) -> seen");

    host->go("other");
    // A round trip through JSON gives a new object with the same content. The count goes up
    // although the rows come out the same, because a different study object is enough for a new
    // comparison.
    ctl->replace_study(hzn::store::study_from_json(hzn::store::study_json(*ctl->study())));
    host->go("history");
    EXPECT_EQ(page->comparisons(), 3) << "the same study put in place again";
    EXPECT_EQ(text_at(page->diff, 0, 2), "Node: Comments: (empty) -> seen");

    host->go("other");
    // The record is emptied before the page is shown again, so Rev A can no longer be found. The
    // count stays at 3 and the rows are cleared, as they described the study that was replaced.
    rec().issues.clear();
    ctl->replace_study(hzn::testkit::build_study());
    host->go("history");
    EXPECT_EQ(page->comparisons(), 3) << "no Rev A to compare with";
    EXPECT_EQ(page->diff->rowCount(), 0);
}

// The integrity line checks each issued copy against its hash once: shown
// again, after an edit, and after Compare (whose read checks the copy) it
// checks none; the study file changed, or a revision's entry, has the copy
// checked again; a new revision has only its own copy checked.  Counted,
// not timed.
TEST_F(HistoryTest, EachIssuedCopyIsCheckedOnceUntilItsFileOrEntryChanges) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("s.zirv");
    // ASSERT_TRUE returns from the lambda, not from the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop there too. The file is flushed and closed when f goes out of
    // scope.
    auto write = [&](const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // The content need not be a study, as the test just needs a file that changes. The later text
    // has 19 bytes against 5 here, so the size differs even if both writes get the same time
    // stamp.
    ASSERT_NO_FATAL_FAILURE(write("saved"));
    ctl->set_path(file);
    // A save has to be on record, or the integrity line would say "Not saved yet." instead of
    // reporting on the chain.
    rec().record_save(*ctl->study(), "first", "ann");
    rec().issue(*ctl->study(), "A", "For review", "ann");
    host->add_page("other", new QWidget);
    host->show();
    host->go("history");
    EXPECT_EQ(page->copy_checks(), 1);
    EXPECT_EQ(plain(page->integrity->text()), "Integrity: history chain intact.");
    // Hides the page and shows it again, which is what makes it refresh its integrity line.
    auto again = [&] {
        host->go("other");
        host->go("history");
    };
    for (int i = 0; i < 3; ++i) again();
    EXPECT_EQ(page->copy_checks(), 1) << "shown again";
    host->go("other");
    ctl->study()->nodes[0]->comments = "seen";
    ctl->touch();
    host->go("history");
    EXPECT_EQ(page->copy_checks(), 1) << "shown after an edit";

    page->issues->setCurrentCell(0, 0);
    page->_compare();
    EXPECT_EQ(page->copy_checks(), 2) << "Compare reads the copy afresh";
    again();
    EXPECT_EQ(page->copy_checks(), 2) << "the copy read for Compare is known to the integrity line";

    // The file written again (a save), its copy changed meanwhile: checked
    // again, and the change is told.
    rec().issues[0].study["info"]["title"] = "tampered";
    ASSERT_NO_FATAL_FAILURE(write("saved again, longer"));
    again();
    EXPECT_EQ(page->copy_checks(), 3) << "the file changed";
    EXPECT_TRUE(plain(page->integrity->text()).contains("Rev A: its frozen copy does not match"))
        << page->integrity->text().toStdString();
    again();
    EXPECT_EQ(page->copy_checks(), 3);
    EXPECT_TRUE(plain(page->integrity->text()).contains("Rev A: its frozen copy does not match"))
        << "a known problem stays told";

    // The revision's entry changed: checked again.
    rec().issues[0].purpose = "For approval";
    again();
    EXPECT_EQ(page->copy_checks(), 4) << "the entry changed";
    EXPECT_TRUE(plain(page->integrity->text()).contains("Rev A: its entry was changed after it was issued."));

    // Another revision: only its copy is new.
    rec().issue(*ctl->study(), "B", "For approval", "ann");
    again();
    // The count so far: 1 at the first showing, 2 for Compare, 3 for the file, 4 for Rev A's
    // entry. Checking Rev A again along with Rev B would give 6.
    EXPECT_EQ(page->copy_checks(), 5) << "Rev B only";
}

// A prompter noting, with each warning, whether a long operation (and so
// its progress dialog, once it has run long enough) was still under way.
class BusyNoting : public ScriptedPrompter {
public:
    // One value for each warning, in the order they were given; true means that an operation was
    // still running.
    std::vector<bool> under_busy;
    // The state is noted before the call is passed on, and the base class still logs the warning,
    // so of_kind works as with the plain prompter.
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        under_busy.push_back(hzn::ui::prompt::Busy::current() != nullptr);
        ScriptedPrompter::warning(parent, title, text);
    }
};

// A revision whose copy cannot be read is told once Compare's progress
// dialog has closed, as every other failure is, never under it.
TEST_F(HistoryTest, AnUnreadableRevisionIsToldAfterTheProgressDialogClosed) {
    BusyNoting seen;
    rec().issue(*ctl->study(), "A", "For review");
    page->reload();
    page->issues->setCurrentCell(0, 0);
    page->_compare();
    ASSERT_EQ(text_at(page->diff, 0, 0), "No changes");
    rec().issues[0].study["info"]["title"] = "tampered";
    page->_compare();
    ASSERT_EQ(seen.of_kind("warning").size(), 1u) << seen.log().toStdString();
    EXPECT_EQ(seen.of_kind("warning")[0].title, "Compare");
    EXPECT_TRUE(seen.of_kind("warning")[0].text.startsWith("Rev A cannot be read: "));
    ASSERT_EQ(seen.under_busy.size(), 1u);
    EXPECT_FALSE(seen.under_busy[0]) << "the warning opened under Compare's progress dialog";
    // The operation has to be ended on the failing path as well, or it would still be current
    // here.
    EXPECT_EQ(hzn::ui::prompt::Busy::current(), nullptr);
    EXPECT_EQ(text_at(page->diff, 0, 0), "No changes") << "the changes shown stay";
}

// Runs the page against the real controller and a real file, so that issuing, saving and reading
// back are tested together and not through the fake's counters.
TEST(HistoryWithController, IssueOnASavedStudyAndAnUnsavedOne) {
    ScriptedPrompter prompts;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    hzn::ui::controller::StudyController ctl;
    // The empty path makes this a study that was never saved, so the first issue cannot trigger a
    // save.
    ctl.set_document(hzn::testkit::build_study(), QString(), {});
    FakeHost host(&ctl);
    auto* page = new HistoryView(&ctl, &host);
    host.add_page("history", page);

    // Never saved: the issue stays in the record and counts as a change.
    prompts.answer(Answer::with_text("A"));
    prompts.answer(Answer::with_text("Draft"));
    page->_issue();
    EXPECT_EQ(ctl.file()->issues.size(), 1u);
    EXPECT_TRUE(ctl.modified());
    ctl.save_as(dir.filePath("s.zirv"));
    EXPECT_FALSE(ctl.modified());

    prompts.answer(Answer::with_text("B"));
    prompts.answer(Answer::with_text("For review"));
    page->_issue();
    EXPECT_FALSE(ctl.modified()) << "issued and saved";
    // Two entries: one from save_as and one from the save after Rev B. Issuing Rev A wrote no
    // history, as there was no file to save to.
    ASSERT_EQ(ctl.file()->history.size(), 2u);
    EXPECT_EQ(ctl.file()->history.back().note, "Issued Rev B");
    EXPECT_EQ(text_at(page->hist, 0, 2), "Issued Rev B");
    // Read back from disk to show that Rev A, issued before there was a file, was written along
    // with Rev B.
    auto reread = hzn::store::read_study_file(dir.filePath("s.zirv"));
    EXPECT_EQ(reread.file.issues.size(), 2u);

    const QString was = ctl.study()->nodes[0]->name;
    ctl.study()->nodes[0]->name = "Feed drum";
    ctl.touch();
    // Issues are listed oldest first, so row 1 is Rev B, whose copy was frozen before the node was
    // renamed.
    page->issues->setCurrentCell(1, 0);
    page->_compare();
    ASSERT_EQ(page->diff->rowCount(), 1);
    EXPECT_EQ(text_at(page->diff, 0, 2), "Node: Node name: " + was + " -> Feed drum");
}

}  // namespace
