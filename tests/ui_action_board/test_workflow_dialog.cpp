// The workflow and approval dialog: settings stored only by the buttons that
// apply them, laying out and publishing into the exchange folder, the
// submission and the decisions with and without a folder, refused,
// cancelled and with an outbox that cannot be written; the state line and
// the history.
#include "fixture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

using namespace abtest;

namespace {

// Adds to BoardFixture what these tests share: opening the dialog over the fixture's view,
// controller and host, finding its buttons, and reading back what it left behind. A test sets up
// the study or the folder, calls the dialog's slots or clicks its buttons, then checks the study,
// the counters and status texts in `ctl`, the recorded `prompts`, and the JSON files in the
// outbox.
struct WorkflowDlg : BoardFixture {
    std::unique_ptr<AB::WorkflowDialog> open() { return std::make_unique<AB::WorkflowDialog>(view, &ctl, &host); }

    // The match is on the whole label, so a reworded button fails the test with the label that was
    // looked for.
    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    static QStringList column(QTableWidget* t, int c) {
        QStringList out;
        // A cell without an item reads "-", which keeps it apart from a cell whose item holds an
        // empty text.
        for (int r = 0; r < t->rowCount(); ++r) out << (t->item(r, c) ? t->item(r, c)->text() : QString("-"));
        return out;
    }
    // The outbox messages of a type, oldest first.
    std::vector<json> posted(const QString& folder, const QString& type) const {
        std::vector<json> out;
        // The type is matched with an underscore on both sides, so it has to be a whole part of
        // the file name and not a piece of a longer type.
        for (const QString& f : files_in(folder + "/outbox"))
            if (f.contains("_" + type + "_")) {
                QFile file(folder + "/outbox/" + f);
                EXPECT_TRUE(file.open(QIODevice::ReadOnly));
                out.push_back(json::parse(file.readAll().toStdString()));
            }
        return out;
    }
    QStringList warnings() const {
        QStringList out;
        for (const auto& s : prompts.of_kind("warning")) out << s.title;
        return out;
    }
    // Replaces the outbox folder by a file, so no message can be written.
    void block_outbox(const QString& folder) {
        // The folder has to go first: a path that is a directory cannot be opened for writing as a
        // file.
        QDir(folder + "/outbox").removeRecursively();
        QFile f(folder + "/outbox");
        // ASSERT ends only this helper; the calling test goes on after a failure here.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

TEST_F(WorkflowDlg, ShowsStoredSettingsAndWritesOnlyThroughApply) {
    study->workflow->exchange_folder = "/srv/old";
    study->workflow->reminder_days = 12;
    study->workflow->site = "North";
    study->approval->approver = "boss@site.example";
    auto d = open();
    EXPECT_EQ(d->windowTitle(), "Workflow: Power Automate and study approval");
    EXPECT_EQ(d->folder->text(), "/srv/old");
    EXPECT_EQ(d->days->value(), 12);
    EXPECT_EQ(d->days->maximum(), 90);
    EXPECT_FALSE(d->folder->placeholderText().isEmpty());
    QStringList lines;
    // These inputs are found by their text among the form's children, so the check does not depend
    // on their order.
    for (auto* e : d->form->findChildren<QLineEdit*>()) lines << e->text();
    EXPECT_TRUE(lines.contains("North"));
    lines.clear();
    for (auto* e : d->aform->findChildren<QLineEdit*>()) lines << e->text();
    EXPECT_TRUE(lines.contains("boss@site.example"));

    // Typed but never applied: closing leaves the study as it was.
    d->folder->setText("  /srv/new  ");
    d->days->setValue(30);
    d->reject();
    EXPECT_EQ(study->workflow->exchange_folder, "/srv/old");
    EXPECT_EQ(study->workflow->reminder_days, 12);
    EXPECT_EQ(ctl.touches, 0);

    // The rejected dialog object still lives and keeps what was typed, so this stores those
    // values. The folder typed with two blanks at each end arrives trimmed, as "/srv/new".
    d->_apply();
    EXPECT_EQ(study->workflow->exchange_folder, "/srv/new");
    EXPECT_EQ(study->workflow->reminder_days, 30);
    EXPECT_EQ(ctl.touches, 1);
    d->_apply();   // unchanged: still one undo step each time
    EXPECT_EQ(ctl.touches, 2);
}

TEST_F(WorkflowDlg, BrowseStoresTheChosenFolderAndCancelWritesNothing) {
    auto d = open();
    // Answers are queued before the call that asks, because the prompt is answered while `_browse`
    // is still running.
    prompts.answer(Answer::cancel());
    d->_browse();
    EXPECT_EQ(ctl.touches, 0);
    EXPECT_TRUE(study->workflow->exchange_folder.isEmpty());
    const QString chosen = tmp.filePath("chosen");
    prompts.answer(Answer::file(chosen));
    d->_browse();
    EXPECT_EQ(d->folder->text(), chosen);
    EXPECT_EQ(study->workflow->exchange_folder, chosen);
    EXPECT_EQ(ctl.touches, 1);
    EXPECT_FALSE(QDir(chosen).exists());   // choosing does not lay it out
    // The cancelled prompt is recorded as well, hence two. ASSERT guards the indexing below it.
    ASSERT_EQ(prompts.of_kind("folder").size(), 2u);
    EXPECT_EQ(prompts.of_kind("folder")[0].title, "Power Automate exchange folder");
}

TEST_F(WorkflowDlg, CreateFolderLayout) {
    auto d = open();
    // Empty field: stored empty, the exchange's refusal in a warning box.
    d->_setup();
    EXPECT_EQ(warnings(), QStringList{"Exchange folder"});
    EXPECT_TRUE(prompts.of_kind("warning")[0].text.startsWith("Set the Power Automate exchange folder first"));
    EXPECT_TRUE(ctl.statuses.isEmpty());
    // The refused attempt still counts one touch, since the field is stored before the layout is
    // tried.
    EXPECT_EQ(ctl.touches, 1);

    const QString folder = tmp.filePath("exchange");
    d->folder->setText(folder);
    d->_setup();
    d->_setup();   // may be repeated
    // `QStringList(2, text)` is a list holding the same text twice, one status for each of the two
    // calls that succeeded.
    EXPECT_EQ(ctl.statuses, QStringList(2, "Exchange folder ready (outbox, inbox, studies, schemas)."));
    for (const char* sub : {"outbox", "inbox", "studies", "schemas"}) EXPECT_TRUE(QDir(folder + "/" + sub).exists());
    EXPECT_EQ(study->workflow->exchange_folder, folder);

    // A file where the folder should be: refused, nothing else shown.
    QFile f(tmp.filePath("plain"));
    // Opening for writing is what creates the file; it stays empty.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    d->folder->setText(tmp.filePath("plain"));
    d->_setup();
    // The titles add up over the test: the first is from the empty field above, the second from
    // this refusal. The status count below stays at two for the same reason.
    EXPECT_EQ(warnings(), QStringList({"Exchange folder", "Exchange folder"}));
    EXPECT_EQ(ctl.statuses.size(), 2);
}

TEST_F(WorkflowDlg, PublishAnUnsavedStudy) {
    auto d = open();
    d->_publish();
    EXPECT_EQ(warnings(), QStringList{"Publish"});
    const QString folder = tmp.filePath("exchange");
    // The folder is laid out directly and not through the dialog, so no "ready" status is recorded
    // and the first status below is the one from publishing.
    X::setup(folder);
    // The folder is only typed, never applied; publishing has to take it from the field.
    d->folder->setText(folder);
    ASSERT_TRUE(ctl.path().isEmpty());
    d->_publish();
    // `value(0)` gives an empty string when there is no status, so a missing one fails the
    // comparison instead of stopping the program at an index out of range.
    EXPECT_EQ(ctl.statuses.value(0), "Study status published for Power Automate and the dashboard.");
    EXPECT_TRUE(QFile::exists(folder + "/studies/" + study->id + ".json"));
    const auto snaps = posted(folder, "study.snapshot");
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0]["sender"], "tester");
}

TEST_F(WorkflowDlg, SubmitAndApproveFromTheButtonsTellTheFlows) {
    const QString folder = connect_exchange();
    auto d = open();
    // `click()` runs the connected slots before it returns, so the new state can be checked on the
    // next line.
    button(d.get(), "Submit for approval")->click();
    EXPECT_EQ(study->approval->state, "In review");
    EXPECT_TRUE(d->state->text().startsWith("State: <b>In review</b> · submitted "));
    prompts.answer(Answer::with_text("fine by me"));
    button(d.get(), "Record approval")->click();
    EXPECT_EQ(study->approval->state, "Approved");
    ASSERT_EQ(prompts.of_kind("text").size(), 1u);
    EXPECT_EQ(prompts.of_kind("text")[0].title, "Study decision");

    const auto submitted = posted(folder, "study.submitted");
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0]["sender"], "tester");
    EXPECT_EQ(submitted[0]["payload"]["study_id"], study->id.toStdString());
    EXPECT_EQ(submitted[0]["payload"]["approval"]["state"], "In review");
    const auto decided = posted(folder, "study.decided");
    ASSERT_EQ(decided.size(), 1u);
    // Comparing the dumped text fixes the order of the keys too, and shows that the payload
    // carries nothing besides state and comment.
    EXPECT_EQ(decided[0]["payload"].dump(), R"({"state":"Approved","comment":"fine by me"})");
    // One structural change for each step, the submission and the approval. Steps that reach the
    // outbox leave no status text.
    EXPECT_EQ(ctl.structurals, 2);
    EXPECT_TRUE(ctl.statuses.isEmpty());
    EXPECT_TRUE(warnings().isEmpty());

    // The history, last step first, with who took it.
    EXPECT_EQ(column(d->alog, 2), QStringList({"approved", "submitted for approval"}));
    EXPECT_EQ(column(d->alog, 1), QStringList({"tester", "tester"}));
    // The submission has no comment, but its cell holds an item with empty text; a missing item
    // would read "-".
    EXPECT_EQ(column(d->alog, 3), QStringList({"fine by me", ""}));
}

TEST_F(WorkflowDlg, WithoutAFolderStepsAreRecordedOnly) {
    auto d = open();
    d->_submit();
    // A comment passed in, even an empty one, takes the place of the prompt, so no answer is
    // queued here.
    d->_decide(false, QString());   // an empty comment confirmed
    EXPECT_EQ(study->approval->state, "Rejected");
    EXPECT_EQ(study->approval->log.back()->detail, "");
    EXPECT_EQ(ctl.structurals, 2);
    EXPECT_TRUE(ctl.statuses.isEmpty());
    EXPECT_FALSE(QDir(tmp.filePath("exchange")).exists());
}

TEST_F(WorkflowDlg, RefusedAndCancelledStepsChangeNothing) {
    const QString folder = connect_exchange();
    auto d = open();
    // Nothing to decide yet.
    d->_decide(true, QString("ok"));
    EXPECT_EQ(warnings(), QStringList{"Decision"});
    d->_submit();
    // Taken after the valid submission, as the baseline that the refused second one must leave
    // unchanged.
    const QString line = d->state->text();
    const auto rows = d->alog->rowCount();
    // Already in review: the rule's text under "Submit".
    d->_submit();
    EXPECT_EQ(warnings(), QStringList({"Decision", "Submit"}));
    EXPECT_TRUE(prompts.of_kind("warning")[1].text.contains("already in review"));
    EXPECT_EQ(d->state->text(), line);
    EXPECT_EQ(d->alog->rowCount(), rows);
    EXPECT_EQ(ctl.structurals, 1);
    // The comment prompt cancelled: nothing recorded.
    prompts.answer(Answer::cancel());
    // Without a comment argument the dialog asks for one, which uses up the cancel queued above.
    d->_decide(true);
    EXPECT_EQ(study->approval->state, "In review");
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(posted(folder, "study.submitted").size(), 1u);
    EXPECT_TRUE(posted(folder, "study.decided").empty());
}

TEST_F(WorkflowDlg, AnOutboxThatCannotBeWrittenLeavesTheStepsRecorded) {
    const QString folder = connect_exchange();
    // The folder is connected first and its outbox blocked afterwards, so the steps find an
    // exchange folder set but fail on writing the message.
    block_outbox(folder);
    auto d = open();
    d->_submit();
    EXPECT_EQ(study->approval->state, "In review");
    d->_decide(true, QString("ok"));
    EXPECT_EQ(study->approval->state, "Approved");
    ASSERT_EQ(ctl.statuses.size(), 2);
    for (const QString& s : ctl.statuses) EXPECT_TRUE(s.startsWith("Power Automate not told: ")) << s.toStdString();
    EXPECT_EQ(ctl.structurals, 2);
    // The failed message is reported as a status only; no warning box interrupts the step, and
    // both steps still get their history row.
    EXPECT_TRUE(warnings().isEmpty());
    EXPECT_EQ(d->alog->rowCount(), 2);
}

TEST_F(WorkflowDlg, StateLineAndHistoryFormat) {
    // A reference to the study's own approval, so what the loop assigns below is what the dialog
    // reads on its next refresh.
    auto& a = *study->approval;
    auto entry = [](const char* at, const char* event) {
        auto e = std::make_shared<hzn::model::LogEntry>();
        e->at = at;
        e->by = "ann";
        e->event = event;
        e->source = "Power Automate";
        return e;
    };
    a.log.push_back(entry("2024-05-01T14:03:27Z", "submitted for approval"));
    // A second time format, with microseconds and an offset. Both forms are shown cut to the
    // minute: 09:15:00.123456+00:00 becomes 09:15.
    a.log.push_back(entry("2024-05-03T09:15:00.123456+00:00", "approved"));
    struct Case { QString state, submitted, approved, line; };
    // Dates are cut to their first ten characters and then escaped: "2024-05-01T14:03:27Z" gives
    // "2024-05-01", and "<img src=x>" loses its last character before "<" becomes "&lt;". An empty
    // date drops its whole part of the line, separator included.
    const std::vector<Case> cases = {
        {"", "", "", "State: <b></b>"},
        {"In review", "2024-05-01T14:03:27Z", "", "State: <b>In review</b> · submitted 2024-05-01"},
        {"Approved", "2024-05-01", "2024-05-03T09:15:00Z",
         "State: <b>Approved</b> · submitted 2024-05-01 · approved 2024-05-03"},
        {"<i>odd</i>", "", "<img src=x>", "State: <b>&lt;i&gt;odd&lt;/i&gt;</b> · approved &lt;img src=x"},
    };
    auto d = open();
    for (const auto& c : cases) {
        a.state = c.state;
        a.submitted_on = c.submitted;
        a.approved_on = c.approved;
        // The fields were changed behind the dialog's back, so the label follows only after a
        // refresh.
        d->refresh();
        EXPECT_EQ(d->state->text().toStdString(), c.line.toStdString());
    }
    // The log was filled oldest first and the table shows it newest first.
    EXPECT_EQ(column(d->alog, 0), QStringList({"2024-05-03 09:15", "2024-05-01 14:03"}));
    EXPECT_EQ(column(d->alog, 4), QStringList({"Power Automate", "Power Automate"}));
}

TEST_F(WorkflowDlg, SyncNowGoesThroughTheRegister) {
    auto d = open();
    d->_sync();
    // Without a folder a sync ends in an information box, where publishing and laying out give a
    // warning.
    ASSERT_EQ(prompts.of_kind("information").size(), 1u);
    EXPECT_EQ(prompts.of_kind("information")[0].title, "Sync");
    const QString folder = tmp.filePath("exchange");
    X::setup(folder);
    d->folder->setText(folder);
    d->_sync();
    EXPECT_EQ(ctl.statuses.value(0), "Power Automate: 0 update(s) applied.");
    // One touch for each sync, although the first had no folder and the second applied no update.
    EXPECT_EQ(ctl.touches, 2);
}

TEST_F(WorkflowDlg, RegisterOpensTheDialogAndRefreshesItsSummary) {
    // Checked beforehand so that "connected" at the end proves a change made through the dialog.
    ASSERT_TRUE(view->summary->text().contains("Power Automate: not set up"));
    const QString folder = tmp.filePath("exchange");
    // The callback stands in for the user while the dialog is open: it gets the dialog the
    // register created, and its return value is the dialog's result.
    prompts.answer(Answer::with_dialog([&](QDialog* dlg) {
        auto* w = dynamic_cast<AB::WorkflowDialog*>(dlg);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda must
        // return an int; the `if` below covers the null case.
        EXPECT_NE(w, nullptr);
        if (w) {
            w->folder->setText(folder);
            w->_setup();
        }
        // Closing as rejected shows that the stored folder and the refreshed summary do not depend
        // on the dialog being accepted.
        return int(QDialog::Rejected);
    }));
    view->settings();
    EXPECT_EQ(prompts.of_kind("dialog").size(), 1u);
    EXPECT_EQ(study->workflow->exchange_folder, folder);
    EXPECT_TRUE(view->summary->text().contains("Power Automate: connected"));
}

}  // namespace
