// The action record dialog: widgets by stage, escaped rich text, the workflow
// steps as undo steps with and without an exchange folder, evidence and
// navigation; the issue dialog; synchronising from the register.
#include "fixture.h"

#include "hzn/study.h"
#include "hzn/ui/verification_panel.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

using namespace abtest;

namespace {

// Puts the action dialog, the issue dialog and the register's synchronisation through their steps
// on a fixture study, with scripted answers standing in for message boxes. A test prepares the
// action's fields, queues the answers, calls a step, then reads the outcome from the action
// itself, the count of undo steps, the status messages, the prompts shown and the files in the
// exchange folder. Answers must be queued before the step that asks for them. An action changed
// behind an open dialog reaches its widgets through refresh(). After an undo the study is read
// through ctl.study(), not through rec().
struct Dialog : BoardFixture {
    std::unique_ptr<AB::ActionDialog> open(int i) {
        return std::make_unique<AB::ActionDialog>(view, &ctl, &host, ptr(i));
    }
    // The keys come out in the order of the list below, so an expected list has to keep that
    // order: "accept" before "req_close". Static, so that road() can call it without being a
    // member.
    static QStringList enabled(const AB::ActionDialog& d) {
        QStringList out;
        for (const char* k : {"issue", "accept", "req_close", "approve", "reject"})
            if (d.btns.at(k)->isEnabled()) out << k;
        return out;
    }
    QStringList outbox(const QString& folder) const { return files_in(folder + "/outbox"); }
};

// One dialog is kept for all the stages: the stage is written straight to the action and refresh()
// has to bring the buttons into line.
TEST_F(Dialog, TabsAndWorkflowButtonsByStage) {
    auto d = open(0);
    QStringList titles;
    for (int i = 0; i < d->tabs->count(); ++i) titles << d->tabs->tabText(i);
    // A doubled ampersand is how Qt shows a literal one in a tab title. tabText() returns the text
    // as it was set, still doubled.
    EXPECT_EQ(titles, QStringList({"Action", "Response && evidence", "Due date", "Workflow && history", "Verification"}));
    EXPECT_EQ(d->windowTitle(), rec(0).ref + ": action");
    // Each stage with the buttons it leaves enabled. The empty stage is an action not yet issued;
    // Closed leaves none of the five.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"", {"issue"}},
        {"Issued", {"accept", "req_close"}},
        {"Accepted", {"req_close"}},
        {"Response submitted", {"req_close"}},
        {"Closure requested", {"approve", "reject"}},
        {"Closed", {}},
    };
    for (const auto& [stage, on] : cases) {
        rec(0).stage = stage;
        d->refresh();
        EXPECT_EQ(enabled(*d), on) << stage.toStdString();
        // These buttons are picked by caption and belong to no stage: they must stay enabled in
        // each case, the closed action included.
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->text() == "Request new date…" || b->text() == "Add link…" || b->text() == "Record response")
                EXPECT_TRUE(b->isEnabled());
    }
}

// Markup is planted in the fields before the dialog opens, so the first fill of the labels already
// has to escape it.
TEST_F(Dialog, RichTextIsEscapedAndOnlyHexColoursStyle) {
    rec(0).ref = "REC-<i>1</i>";
    rec(0).due_date = "";
    rec(0).approver_email = "<b>boss</b>@x";
    rec(0).status = "Open & <s>";
    rec(0).issued_on = "<img src=x>";
    // Each level of the matrix is spoiled, so whichever one the action's risk falls on carries the
    // bad colour and the marked-up label.
    for (const auto& lv : study->risk_matrix->levels) {
        lv->color = "red;background-image:url(x)";
        lv->label = "<u>High</u>";
    }
    auto d = open(0);
    EXPECT_TRUE(d->head->text().startsWith("<b>REC-&lt;i&gt;1&lt;/i&gt;</b>: "));
    EXPECT_TRUE(d->head->text().contains(" · due not set · risk: unmitigated "));
    EXPECT_FALSE(d->head->text().contains("<u>"));
    // A level colour that is not a plain hex value must not reach the style attribute, where text
    // after a semicolon would count as further CSS.
    EXPECT_FALSE(d->head->text().contains("background-image"));
    EXPECT_TRUE(d->due_lbl->text().startsWith("Original due date: <b>not set</b> · revised: <b>none</b>"));
    EXPECT_TRUE(d->due_lbl->text().endsWith("Approver: &lt;b&gt;boss&lt;/b&gt;@x"));
    EXPECT_TRUE(d->flow_lbl->text().contains("status Open &amp; &lt;s&gt; · issued &lt;img src=x&gt;"));

    // The study's default approver is emptied along with the action's own, so that no address is
    // left for the label to name.
    rec(0).approver_email.clear();
    study->workflow->default_approver.clear();
    // Two days past due on an action that is still open, which is what brings up the OVERDUE mark.
    rec(0).due_date = in_days(-2);
    d->refresh();
    EXPECT_TRUE(d->due_lbl->text().endsWith("Approver: <i>not set</i>"));
    EXPECT_TRUE(d->head->text().contains(" · due " + in_days(-2) + " <b style='color:#b91c1c'>OVERDUE</b> · risk"));
}

// The requests and log entries are added before the dialog opens, so its first fill shows them
// without a refresh().
TEST_F(Dialog, TablesOfExtensionsHistoryAndWhereItIsRaised) {
    for (auto [st, by] : {std::pair{"Pending", "a"}, {"Approved", "b"}, {"Rejected", "c"}}) {
        auto x = std::make_shared<hzn::model::ExtensionRequest>();
        x->status = st;
        x->requested_by = by;
        x->requested_on = "2026-01-02T03:04:05Z";
        rec(0).extensions.push_back(x);
    }
    A::log(rec(0), "first", "", "ann");
    A::log(rec(0), "second", "", "bob");
    auto d = open(0);
    ASSERT_EQ(d->ext->rowCount(), 3);
    // Only the status cell is coloured: amber for pending, green for approved, red for rejected.
    // Column 1 of the same row keeps no brush at all.
    EXPECT_EQ(d->ext->item(0, 4)->background().color().name(), "#fde68a");
    EXPECT_EQ(d->ext->item(1, 4)->background().color().name(), "#c7ecc7");
    EXPECT_EQ(d->ext->item(2, 4)->background().color().name(), "#f6c2bf");
    // The stored time loses its T, its seconds and its Z: "2026-01-02T03:04:05Z" is shown as
    // "2026-01-02 03:04".
    EXPECT_EQ(d->ext->item(0, 3)->text(), "2026-01-02 03:04");
    EXPECT_EQ(d->ext->item(0, 1)->background().style(), Qt::NoBrush);
    ASSERT_EQ(d->log->rowCount(), 2);
    // The newest entry comes first: "second" was logged last and stands in row 0.
    EXPECT_EQ(d->log->item(0, 2)->text(), "second");
    // The entry is stamped when the test runs, so only the length can be checked: "2026-01-02
    // 03:04" has 16 characters.
    EXPECT_EQ(d->log->item(0, 0)->text().size(), 16);

    const auto rows = hzn::study::rec_rows(*study, rec(0).id);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(d->where->item(0)->text(),
              hzn::study::scenario_ref(*study, rows[0]) + ": " + hzn::study::scenario_text(rows[0]));
    // Going there closes the dialog and shows that row.
    d->_go_where(d->where->item(0));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(host.gotos, QStringList({rows[0].consequence->id}));
}

// The whole road of one action, each step one undo step.
void road(Dialog& t, bool with_folder) {
    // The exchange is connected before the dialog opens. Without it the path stays empty and is
    // not used again.
    const QString folder = with_folder ? t.connect_exchange() : QString();
    auto d = t.open(0);
    // Taken before the first step, so that the count can be followed from here: issue, accept,
    // response, closure request and decision make before + 5.
    const int before = t.ctl.structurals;
    ASSERT_TRUE(d->_issue());
    EXPECT_EQ(t.rec(0).stage, "Issued");
    EXPECT_EQ(t.ctl.structurals, before + 1);
    // _step() hands the callable the action and the user's name. Acceptance has no method of its
    // own among those called here, so the rule is passed in directly.
    ASSERT_TRUE(d->_step([](Recommendation& r, const QString& by) { A::accept(r, by); }));
    EXPECT_EQ(t.rec(0).stage, "Accepted");
    t.rec(0).response = "Done as asked";
    ASSERT_TRUE(d->_record_response());
    EXPECT_EQ(t.rec(0).stage, "Response submitted");
    // A note confirmed but left blank still lets the request through; only a cancelled prompt
    // stops it, as CancelledAndRefusedStepsChangeNothing shows.
    t.prompts.answer(Answer::with_text(""));
    ASSERT_TRUE(d->_req_close());
    EXPECT_EQ(t.rec(0).stage, "Closure requested");
    ASSERT_TRUE(d->_decide_close(true, QString("fine")));
    EXPECT_EQ(t.rec(0).stage, "Closed");
    EXPECT_EQ(t.ctl.structurals, before + 5);
    EXPECT_TRUE(Dialog::enabled(*d).isEmpty());
    EXPECT_EQ(t.rec(0).log.back()->by, "tester");
    if (with_folder) {
        // Of the five steps only the issue and the decision on closure write a message, hence two
        // files.
        const QStringList out = t.outbox(folder);
        ASSERT_EQ(out.size(), 2) << out.join(",").toStdString();
        // The order of the two names in the listing is not relied on, so each kind may stand in
        // either place.
        EXPECT_TRUE(out[0].contains("_action.issued_") || out[1].contains("_action.issued_"));
        EXPECT_TRUE(out[0].contains("_closure.decided_") || out[1].contains("_closure.decided_"));
    } else {
        // Without a folder the steps must leave nothing on disk, neither files nor directories.
        EXPECT_TRUE(QDir(t.tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
    EXPECT_TRUE(t.ctl.statuses.isEmpty()) << t.ctl.statuses.join("|").toStdString();
    // Undo takes back the closure alone.
    t.ctl.undo();
    EXPECT_EQ(t.ctl.study()->recommendations[0]->stage, "Closure requested");
}

TEST_F(Dialog, RoadOfOneActionWithoutAFolder) { road(*this, false); }
TEST_F(Dialog, RoadOfOneActionThroughTheExchange) { road(*this, true); }

TEST_F(Dialog, CancelledAndRefusedStepsChangeNothing) {
    auto d = open(0);
    // Set without a refresh(), which is enough here: the steps are called directly and not through
    // the buttons.
    rec(0).stage = "Issued";
    const auto log_size = rec(0).log.size();
    prompts.answer(Answer::cancel());
    EXPECT_FALSE(d->_req_close());
    // The request asks twice. The date is given and the second question cancelled, so a
    // half-answered request must leave no extension behind.
    prompts.answer(Answer::with_text(in_days(40)));
    prompts.answer(Answer::cancel());
    EXPECT_FALSE(d->_req_ext());
    EXPECT_EQ(prompts.shown.back().title, "Request new due date");
    // Index 1 is the first question of the extension request; index 0 was the note of the closure
    // request cancelled above.
    EXPECT_EQ(prompts.of_kind("text")[1].text.isEmpty(), false);
    EXPECT_EQ(ctl.structurals, 0);
    EXPECT_TRUE(rec(0).extensions.empty());

    // Refused by the rules: "Not possible", nothing recorded.
    rec(0).response.clear();
    // The action is only Issued and now has neither response nor evidence, so approving its
    // closure is refused and leaves no undo step and no log entry.
    rec(0).evidence.clear();
    EXPECT_FALSE(d->_decide_close(true, QString("no")));
    ASSERT_FALSE(prompts.of_kind("warning").empty());
    EXPECT_EQ(prompts.of_kind("warning").back().title, "Not possible");
    EXPECT_EQ(ctl.structurals, 0);
    EXPECT_EQ(rec(0).log.size(), log_size);
    EXPECT_EQ(rec(0).stage, "Issued");
}

TEST_F(Dialog, IssuingWithoutWhatItNeedsShowsTheExchangeRefusal) {
    connect_exchange();
    // With the exchange connected an action needs its owner's address to be issued. The refusal
    // names the action by its reference at the start of the text.
    rec(0).owner_email.clear();
    auto d = open(0);
    EXPECT_FALSE(d->_issue());
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    EXPECT_EQ(prompts.of_kind("warning")[0].title, "Not possible");
    EXPECT_TRUE(prompts.of_kind("warning")[0].text.startsWith(rec(0).ref));
    EXPECT_EQ(rec(0).stage, "");
    EXPECT_EQ(ctl.structurals, 0);
}

TEST_F(Dialog, ADecisionTheFlowsCannotHearStaysRecorded) {
    const QString folder = connect_exchange();
    rec(0).stage = "Closure requested";
    auto d = open(0);
    // A plain file in place of the directory makes writing into the outbox fail whatever rights
    // the tests run with; taking away write permission would not stop an administrator.
    QDir(folder + "/outbox").removeRecursively();
    QFile f(folder + "/outbox");   // a file where the outbox should be
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The step still succeeds: the decision is kept with its undo step, and the failed message is
    // reported in the status line instead of a box.
    EXPECT_TRUE(d->_decide_close(true, QString("ok")));
    EXPECT_EQ(rec(0).stage, "Closed");
    EXPECT_EQ(ctl.structurals, 1);
    ASSERT_EQ(ctl.statuses.size(), 1);
    EXPECT_TRUE(ctl.statuses[0].startsWith("Power Automate not told: "));
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(Dialog, EvidenceLinksFilesAndRemoval) {
    rec(0).stage = "Issued";
    auto d = open(0);
    // Blanks alone count as no link, so nothing is recorded. The next answer shows that blanks
    // around a real link are cut off.
    prompts.answer(Answer::with_text("   "));
    EXPECT_FALSE(d->_add_link());
    EXPECT_EQ(ctl.structurals, 0);
    prompts.answer(Answer::with_text("  https://site.sharepoint.com/doc.pdf  "));
    EXPECT_TRUE(d->_add_link());
    ASSERT_EQ(rec(0).evidence.size(), 1u);
    EXPECT_EQ(rec(0).evidence[0]->link, "https://site.sharepoint.com/doc.pdf");
    const QString file = tmp.filePath("report.pdf");
    // The temporary QFile closes at the end of the statement and leaves an empty file on disk for
    // the file prompt to return.
    QFile(file).open(QIODevice::WriteOnly);
    prompts.answer(Answer::file(file));
    d->_add_file();
    ASSERT_EQ(rec(0).evidence.size(), 2u);
    EXPECT_EQ(rec(0).evidence[1]->name, "report.pdf");
    EXPECT_EQ(rec(0).evidence[1]->link, file);
    EXPECT_EQ(ctl.structurals, 2);
    // Added past the dialog, so the table knows of it only after the refresh() below. This is the
    // third undo step counted.
    A::add_evidence(rec(0), "third", "https://x.example/3", "me");
    ctl.structural();   // as a synchronisation would record it
    d->refresh();
    EXPECT_EQ(d->ev->rowCount(), 3);

    // With three rows the valid indexes are 0 to 2; -1 and 3 must be ignored, which leaves two
    // opened links.
    d->_open_ev(0);
    d->_open_ev(1);
    d->_open_ev(-1);
    d->_open_ev(3);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl("https://site.sharepoint.com/doc.pdf"));
    // A stored local path is turned into a file URL, while a web link is opened as it stands.
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(file));

    // With no current row the removal does nothing and makes no undo step.
    d->ev->setCurrentCell(-1, -1);
    d->_rm_ev();
    EXPECT_EQ(rec(0).evidence.size(), 3u);
    // Removing the middle row moves "third" up from index 2 to index 1.
    d->ev->setCurrentCell(1, 0);
    d->_rm_ev();
    ASSERT_EQ(rec(0).evidence.size(), 2u);
    EXPECT_EQ(rec(0).evidence[1]->name, "third");
    EXPECT_EQ(rec(0).log.back()->event, "evidence removed");
    EXPECT_EQ(rec(0).log.back()->detail, "report.pdf");
    // The link, the file, the entry recorded by hand and one removal make four; the blank link and
    // the removal without a row added none.
    EXPECT_EQ(ctl.structurals, 4);
    ctl.undo();
    EXPECT_EQ(ctl.study()->recommendations[0]->evidence.size(), 3u);
}

TEST_F(Dialog, EvidenceThatIsNoDocumentIsNeverOpened) {
    // Makes a one-byte file and returns its path; exec adds the owner's execute bit, so that a
    // name without an extension can still be a program.
    auto make = [&](const QString& name, bool exec) {
        const QString p = tmp.filePath(name);
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        if (exec) f.setPermissions(f.permissions() | QFileDevice::ExeUser);
        return p;
    };
    QDir(tmp.path()).mkdir("folder");
    // Each link with whether it may open. Web links pass whatever the case of their scheme. A
    // local path must be an existing file, not a folder, with no script or program extension in
    // either case (setup.EXE) and no execute bit. Other schemes are refused, file: among them.
    const std::vector<std::pair<QString, bool>> cases = {
        {"https://site.example/a.docx", true},
        {"HTTP://site.example/a", true},
        {"file:///etc/passwd", false},
        {"javascript://alert(1)", false},
        {"smb://server/share/x", false},
        {tmp.filePath("missing.pdf"), false},
        {tmp.filePath("folder"), false},
        {make("plain.pdf", false), true},
        {make("run.bat", false), false},
        {make("setup.EXE", false), false},
        {make("tool.sh", false), false},
        {make("script.ps1", false), false},
        {make("binary", true), false},
    };
    for (const auto& [link, ok] : cases) {
        rec(0).evidence.clear();
        auto e = std::make_shared<hzn::model::EvidenceItem>();
        e->link = link;
        rec(0).evidence.push_back(e);
        // Opened anew for each link, because the evidence was replaced just above.
        auto d = open(0);
        opened.clear();
        prompts.clear();
        d->_open_ev(0);
        EXPECT_EQ(opened.size(), ok ? 1 : 0) << link.toStdString();
        if (!ok) {
            // A refused link is not dropped silently: one box appears and quotes it.
            ASSERT_EQ(prompts.shown.size(), 1u) << link.toStdString();
            EXPECT_EQ(prompts.shown[0].title, "Evidence");
            EXPECT_TRUE(prompts.shown[0].text.contains(link));
        }
    }
}

TEST_F(Dialog, VerificationIsRecordedAsOneUndoStep) {
    auto d = open(0);
    // findData() returns -1 when no entry carries that value, and -1 would clear the selection;
    // the entry at index 1 is then taken. Either way the action must end up as "Verified".
    d->verify->state->setCurrentIndex(d->verify->state->findData("Verified") >= 0
                                          ? d->verify->state->findData("Verified")
                                          : 1);
    d->verify->by->setText("Inspector");
    d->verify->on->setText(QDate::currentDate().toString(Qt::ISODate));
    d->verify->note->setPlainText("Walked down");
    ASSERT_TRUE(d->verify->record()) << prompts.log().toStdString();
    EXPECT_EQ(rec(0).verification, "Verified");
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(ctl.statuses, QStringList({rec(0).ref + ": verification recorded."}));
}

// ---------------------------------------------------------------- issue dialog

struct Issue : BoardFixture {
    // The base comes first, since it makes the study that rec() reads. Afterwards actions 0 and 2
    // are ready, 1 is listed but not ready, and 3 is left out.
    void SetUp() override {
        BoardFixture::SetUp();
        rec(1).owner_email.clear();   // not ready
        rec(3).stage = "Issued";      // not listed
    }
};

TEST_F(Issue, ListsTicksAndReadiness) {
    AB::IssueDialog d(view, &ctl);
    ASSERT_EQ(d.recs.size(), 3u);
    EXPECT_EQ(d.recs[1], ptr(1));
    EXPECT_EQ(d.t->item(0, 0)->checkState(), Qt::Checked);
    // An action that is not ready starts unticked, yet it stays in the list and can be ticked, as
    // AllOrNothingWithoutAFolder does.
    EXPECT_EQ(d.t->item(1, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(d.t->item(0, 4)->text(), "Ready");
    EXPECT_EQ(d.t->item(0, 4)->background().color().name(), "#c7ecc7");
    EXPECT_EQ(d.t->item(1, 4)->background().color().name(), "#f6c2bf");
    const auto err = AB::IssueDialog::_err(rec(1));
    ASSERT_TRUE(err);
    // The cell shows the error without the leading reference, which the full text of _err()
    // carries.
    EXPECT_EQ(d.t->item(1, 4)->text(), AB::_reason(*err));
    EXPECT_FALSE(d.t->item(1, 4)->text().startsWith(rec(1).ref));
    EXPECT_EQ(d.t->item(1, 2)->text(), "");
    auto labels = d.findChildren<QLabel*>();
    EXPECT_TRUE(labels[0]->text().endsWith(". (Power Automate is not set up: the actions are tracked in Zirv only.)"));
}

TEST_F(Issue, AllOrNothingWithoutAFolder) {
    AB::IssueDialog d(view, &ctl);
    // Actions 0, 1 and 2 are now ticked. Without a folder the one that is not ready holds back the
    // other two as well.
    d.t->item(1, 0)->setCheckState(Qt::Checked);
    d.do_issue();
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    EXPECT_EQ(prompts.of_kind("warning")[0].title, "Not issued");
    EXPECT_EQ(prompts.of_kind("warning")[0].text, *AB::IssueDialog::_err(rec(1)));
    EXPECT_EQ(rec(0).stage, "");
    EXPECT_EQ(ctl.structurals, 0);
    EXPECT_TRUE(ctl.statuses.isEmpty());
    // 0 is both the result a dialog starts with and the value of QDialog::Rejected, so this shows
    // only that it was not accepted.
    EXPECT_EQ(d.result(), 0);

    // The same dialog is used again after the refusal: with the tick gone, 0 and 2 are issued
    // together as one undo step.
    d.t->item(1, 0)->setCheckState(Qt::Unchecked);
    d.do_issue();
    EXPECT_EQ(rec(0).stage, "Issued");
    EXPECT_EQ(rec(2).stage, "Issued");
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(ctl.statuses, QStringList({"Issued 2 action(s)."}));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(Issue, ThroughTheExchangeOneMessagePerAction) {
    const QString folder = connect_exchange();
    AB::IssueDialog d(view, &ctl);
    EXPECT_TRUE(d.findChildren<QLabel*>()[0]->text().endsWith(" and Power Automate e-mails each owner."));
    // The starting ticks are used as they are, 0 and 2, which gives one message for each.
    d.do_issue();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const QStringList out = files_in(folder + "/outbox");
    ASSERT_EQ(out.size(), 2);
    for (const QString& f : out) EXPECT_TRUE(f.contains("_action.issued_"));
    EXPECT_EQ(ctl.statuses, QStringList({"Issued 2 action(s)."}));
}

TEST_F(Issue, AnOutboxThatCannotBeWrittenKeepsWhatWasIssued) {
    const QString folder = connect_exchange();
    QDir(folder + "/outbox").removeRecursively();
    QFile f(folder + "/outbox");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    AB::IssueDialog d(view, &ctl);
    // Through the exchange the actions go one at a time. Action 0 is issued before its message
    // fails and stays issued; action 2 is not reached, hence "1 of 2". The dialog still ends as
    // accepted, because the study has changed.
    d.do_issue();
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    EXPECT_EQ(prompts.of_kind("warning")[0].title, "Not issued");
    EXPECT_TRUE(prompts.of_kind("warning")[0].text.endsWith("\n\nIssued 1 of 2 before the error."))
        << prompts.log().toStdString();
    EXPECT_EQ(rec(0).stage, "Issued");
    EXPECT_EQ(rec(2).stage, "");
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(Issue, NothingTickedOrNothingListed) {
    {
        AB::IssueDialog d(view, &ctl);
        // Issuing with no row ticked closes the dialog as rejected, without a warning.
        for (int i = 0; i < d.t->rowCount(); ++i) d.t->item(i, 0)->setCheckState(Qt::Unchecked);
        d.do_issue();
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    for (const auto& r : study->recommendations) r->stage = "Issued";
    AB::IssueDialog d(view, &ctl);
    EXPECT_EQ(d.t->rowCount(), 0);
    bool said = false;
    // The label is searched for by its text, so its place among the dialog's labels does not
    // matter.
    for (auto* l : d.findChildren<QLabel*>()) said |= l->text() == "Every action has been issued already.";
    EXPECT_TRUE(said);
    d.do_issue();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(ctl.structurals, 0);
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(Issue, TheRegisterReloadsOnlyWhenAccepted) {
    // The callable runs in place of showing the dialog, and what it returns is taken as the
    // dialog's result.
    prompts.answer(Answer::with_dialog([](QDialog*) { return int(QDialog::Rejected); }));
    view->issue_dialog();
    EXPECT_EQ(rec(0).stage, "");
    prompts.answer(Answer::with_dialog([](QDialog* d) {
        // The cast holds because issue_dialog() opens an IssueDialog. do_issue() sets the result
        // that is returned next.
        static_cast<AB::IssueDialog*>(d)->do_issue();
        return d->result();
    }));
    view->issue_dialog();
    EXPECT_EQ(rec(0).stage, "Issued");
    // Only the start of the cell is compared, so text after the stage label does not matter.
    EXPECT_TRUE(view->table->table->item(0, 7)->text().startsWith(A::stage_label(rec(0))));
}

// ---------------------------------------------------------------- sync

struct Sync : BoardFixture {
    QString folder;
    void SetUp() override {
        BoardFixture::SetUp();
        folder = connect_exchange();
        // The three actions are issued first, so that the messages dropped later answer actions
        // that have been sent out.
        for (int i = 0; i < 3; ++i) A::issue(*study, rec(i), "lead");
        ctl.structural();   // the issue recorded, the study left unsaved
        // Set back to zero after the issue is recorded: the tests then count only what sync()
        // adds, and an undo returns to "Issued".
        ctl.structurals = 0;
    }
    // Writes one inbox message about action i. extra is the payload and is taken by value, since
    // the action's reference is added to it here.
    void drop(const QString& name, const QString& type, int i, json extra, const QString& id, const QString& at) {
        json m = json::object();
        m["schema"] = "zirv.exchange/1";
        m["id"] = id.toStdString();
        m["type"] = type.toStdString();
        m["study_id"] = study->id.toStdString();
        m["study"] = "Study";
        m["sent_at"] = at.toStdString();
        m["sender"] = "flow@site.example";
        extra["ref"] = rec(i).ref.toStdString();
        m["payload"] = extra;
        QDir().mkpath(folder + "/inbox");
        hzn::files::write_atomic(folder + "/inbox/" + name, QByteArray::fromStdString(hzn::jsonio::dumps(m)));
    }
};

TEST_F(Sync, AppliedAndRefusedMessagesAreOneUndoStep) {
    drop("1.json", "action.accepted", 0, {{"by", "owner"}}, "a", "2026-01-01T10:00:00Z");
    drop("2.json", "action.accepted", 1, {{"by", "owner"}}, "b", "2026-01-01T10:00:01Z");
    // This closure message carries no decision, and its action is only Issued. It is the one
    // refused, and must not hold back the two before it.
    drop("3.json", "action.closure_decided", 2, {{"by", "boss@site.example"}}, "c", "2026-01-01T10:00:02Z");
    // The filter hides the issued actions from the register; messages must still reach them, since
    // they belong to the study and not to the rows shown.
    view->filter->setCurrentText("Closed");
    view->sync();
    EXPECT_EQ(rec(0).stage, "Accepted");
    EXPECT_EQ(rec(1).stage, "Accepted");
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(ctl.statuses, QStringList({"Power Automate: 2 update(s) applied, 1 could not be applied."}));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Sync");
    const QStringList lines = prompts.shown[0].text.split('\n');
    // Two applied lines, a blank one, the heading and one refusal make five.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], rec(0).ref + ": accepted by owner");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Not applied:");
    EXPECT_TRUE(lines[4].startsWith("3.json: "));
    // Unsaved: the applied messages stay in the inbox until the study is saved.
    ASSERT_TRUE(ctl.modified());
    EXPECT_TRUE(files_in(folder + "/inbox").contains("1.json"));
    // A single undo takes back both acceptances, since sync() recorded them together.
    ctl.undo();
    EXPECT_EQ(ctl.study()->recommendations[0]->stage, "Issued");
    EXPECT_EQ(ctl.study()->recommendations[1]->stage, "Issued");
}

TEST_F(Sync, NothingToApplyQuietAndNotSetUp) {
    // An empty inbox gives a status message but neither an undo step nor a box.
    view->sync();
    EXPECT_EQ(ctl.structurals, 0);
    EXPECT_EQ(ctl.statuses, QStringList({"Power Automate: 0 update(s) applied."}));
    EXPECT_TRUE(prompts.shown.empty());

    drop("1.json", "action.accepted", 0, {{"by", "owner"}}, "a", "2026-01-01T10:00:00Z");
    // With true the same work is done and reported in the status line, but the box listing the
    // updates is left out.
    view->sync(true);
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(ctl.statuses.last(), "Power Automate: 1 update(s) applied.");
    EXPECT_TRUE(prompts.shown.empty());

    // With no folder set, the quiet call says nothing at all and the plain call explains in a box.
    // Neither writes a status.
    study->workflow->exchange_folder.clear();
    ctl.statuses.clear();
    view->sync(true);
    EXPECT_TRUE(prompts.shown.empty());
    view->sync();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text,
              "Power Automate is not set up for this study. Open Workflow… and choose the exchange folder.");
    EXPECT_TRUE(ctl.statuses.isEmpty());
}

TEST_F(Sync, TheCommandCentreReachesThePageThroughItsInterface) {
    // The page is fetched by name and cast to the interface, so the caller needs no knowledge of
    // its class. The cast gives null if the page stops implementing it, and the assertion then
    // ends the test before the call.
    auto* ops = dynamic_cast<hzn::ui::RecsCommands*>(host.page("recs"));
    ASSERT_NE(ops, nullptr);
    ops->sync(true);
    EXPECT_EQ(ctl.statuses, QStringList({"Power Automate: 0 update(s) applied."}));
}

}  // namespace

namespace {

TEST_F(Sync, AppliedMessagesAreFiledOnlyOnceTheStudyIsSaved) {
    drop("1.json", "action.accepted", 0, {{"by", "owner"}}, "a", "2026-01-01T10:00:00Z");
    view->sync(true);
    EXPECT_EQ(rec(0).stage, "Accepted");
    view->sync(true);   // still unsaved: kept, so an undo can read it again
    EXPECT_TRUE(files_in(folder + "/inbox").contains("1.json"));
    // The file is looked for only after one more sync() following the save, so this does not tell
    // which of the two moves it.
    ctl.save();
    view->sync(true);
    EXPECT_FALSE(files_in(folder + "/inbox").contains("1.json"));
    EXPECT_TRUE(files_in(folder + "/inbox/processed").contains("1.json"));
}

}  // namespace

namespace {

TEST_F(Sync, ALongReportShowsTheFirstLinesAndCountsTheRest) {
    // Seven more than the box has room for, which is the number its last line must give.
    const int n = AB::RecommendationsView::SYNC_BOX_LINES + 7;
    // The number is padded to three digits, so e002 sorts before e010. The minutes start again
    // after 59, so message 60 has the time of message 0 but an id of its own.
    for (int i = 0; i < n; ++i)
        drop(QString("e%1.json").arg(i, 3, 10, QChar('0')), "action.evidence", 0,
             {{"by", "owner"}, {"evidence", json::array({{{"name", QString("p%1").arg(i).toStdString()}}})}},
             QString("e%1").arg(i), QString("2026-01-01T10:%1:00Z").arg(i % 60, 2, 10, QChar('0')));
    view->sync();
    // The limit applies to the box alone: each message is applied, and the status line gives the
    // full count.
    EXPECT_EQ(rec(0).evidence.size(), size_t(n));
    EXPECT_EQ(ctl.statuses.last(), QString("Power Automate: %1 update(s) applied.").arg(n));
    ASSERT_EQ(prompts.shown.size(), 1u);
    const QStringList lines = prompts.shown[0].text.split('\n');
    // The box holds its full number of report lines plus the one that counts the rest.
    ASSERT_EQ(lines.size(), AB::RecommendationsView::SYNC_BOX_LINES + 1);
    EXPECT_EQ(lines.first(), rec(0).ref + ": evidence added by owner");
    EXPECT_EQ(lines.last(), "… and 7 more");
}

}  // namespace
