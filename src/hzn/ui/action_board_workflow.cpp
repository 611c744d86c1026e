// The workflow and approval dialog: the exchange folder with its layout, the
// workflow settings, publishing and syncing, and the study's approval.
#include "hzn/ui/action_board.h"

#include "core/errors.h"
#include "core/text.h"
#include "hzn/actions.h"
#include "hzn/exchange.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>
#include <optional>

namespace hzn::ui::action_board {

namespace A = hzn::actions;
namespace X = hzn::exchange;

namespace {

// For text placed in the state label, which is shown as rich text.
QString esc(const QString& s) { return hzn::text::html_escape(s); }

// Runs one step on the exchange folder; the message of a file or value
// failure, none when the step went through.
std::optional<QString> exchange_failure(const std::function<void()>& step) {
    // Only these two kinds of failure become a message. Anything else passes through to the
    // caller, which _publish() depends on for its own handler.
    try {
        step();
    } catch (const hzn::FileError& e) {
        return guard::message_of(e);
    } catch (const hzn::InvalidValue& e) {
        return guard::message_of(e);
    }
    return std::nullopt;
}

}  // namespace

// Builds both halves of the dialog. The two forms are bound to the study's workflow and approval
// records, while the folder and the reminder days are plain widgets that reach the study through
// store_fields(), called for Browse, layout, publish and sync.
WorkflowDialog::WorkflowDialog(QWidget* parent, Controller* ctl_, Host* main_)
    : QDialog(parent), ctl(ctl_), main(main_) {
    setWindowTitle("Workflow: Power Automate and study approval");
    drawer::fit_to_screen(this, 760, 700, 0.9);
    auto study = ctl->study();
    auto* lay = new QVBoxLayout(this);
    // Makes a button whose action runs inside the guard, titled with the label less its ellipsis.
    // The wrapped action is held by the connection, so it lasts as long as the button does.
    auto button = [this](QHBoxLayout* row, const QString& label, std::function<void()> fn) {
        auto* b = new QPushButton(label);
        QString title = label;
        title.remove(QStringLiteral("…"));
        connect(b, &QPushButton::clicked, this, [w = guard::wrap(title, std::move(fn), ctl, this)]() mutable { w(); });
        row->addWidget(b);
        return b;
    };

    auto* ex = new QGroupBox("Power Automate exchange");
    auto* el = new QVBoxLayout(ex);
    auto* note = new QLabel(
        "A SharePoint folder, synced to this computer by OneDrive. Zirv writes messages to its <i>outbox</i> and "
        "study summaries to <i>studies</i>; your flows write owners' responses and approvals to its <i>inbox</i>.");
    note->setObjectName("muted");
    note->setWordWrap(true);
    note->setTextFormat(Qt::RichText);
    el->addWidget(note);
    auto* frow = new QHBoxLayout;
    el->addLayout(frow);
    folder = new QLineEdit(study->workflow->exchange_folder);
    folder->setPlaceholderText("e.g. ~/OneDrive - Example Site/Zirv Exchange");
    frow->addWidget(folder, 1);
    button(frow, "Browse…", [this] { _browse(); });
    button(frow, "Create folder layout", [this] { _setup(); });
    form = new widgets::Form(ctl);
    form->line("site", "Site / facility (dashboard)");
    form->line("study_owner", "Study owner e-mail");
    form->line("default_approver", "Approver for extensions and closures");
    form->bind(AnyRecord(study->workflow));
    el->addWidget(form);
    auto* drow = new QHBoxLayout;
    el->addLayout(drow);
    drow->addWidget(new QLabel("Remind owners"));
    days = new QSpinBox;
    // The spin box limits what it is given: a stored value of 120 would show as 90, and 90 is what
    // store_fields() would then write back.
    days->setRange(0, 90);
    days->setSuffix(" days before due");
    days->setValue(study->workflow->reminder_days);
    drow->addWidget(days);
    drow->addStretch(1);
    button(drow, "Publish status now", [this] { _publish(); });
    button(drow, "Sync now", [this] { _sync(); });
    lay->addWidget(ex);

    auto* ap = new QGroupBox("Study approval");
    auto* al = new QVBoxLayout(ap);
    aform = new widgets::Form(ctl);
    aform->line("reviewers", "Reviewers (e-mails, comma-separated)");
    aform->line("approver", "Approver e-mail");
    aform->bind(AnyRecord(study->approval));
    al->addWidget(aform);
    state = new QLabel;
    state->setTextFormat(Qt::RichText);
    al->addWidget(state);
    auto* brow = new QHBoxLayout;
    al->addLayout(brow);
    button(brow, "Submit for approval", [this] { _submit(); });
    button(brow, "Record approval", [this] { _decide(true); });
    button(brow, "Record rejection", [this] { _decide(false); });
    brow->addStretch(1);
    // refresh() builds its cells in this order. The fifth column, From, has no width given.
    alog = _table({"When", "Who", "What", "Detail", "From"}, {140, 140, 170, 200});
    al->addWidget(alog, 1);
    lay->addWidget(ap, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so pressing it emits rejected and not accepted.
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
    // Must come after both the state label and the log table have been made, as it writes to them.
    refresh();
}

WorkflowDialog::~WorkflowDialog() = default;

// Shows the study's approval anew from the record. Submitting and deciding call it after their
// change, since nothing here follows the record by itself.
void WorkflowDialog::refresh() {
    const model::ApprovalState& a = *ctl->study()->approval;
    QString line = "State: <b>" + esc(a.state) + "</b>";
    // Ten characters are the date part of an ISO time: YYYY-MM-DDTHH:MM is shown as YYYY-MM-DD.
    if (!a.submitted_on.isEmpty()) line += " · submitted " + esc(a.submitted_on.left(10));
    if (!a.approved_on.isEmpty()) line += " · approved " + esc(a.approved_on.left(10));
    state->setText(line);
    Cells rows;
    // Walked from the back, so the entry added last is the top row. Empty entries are skipped.
    for (auto it = a.log.rbegin(); it != a.log.rend(); ++it) {
        if (!*it) continue;
        const model::LogEntry& e = **it;
        rows.push_back({json(model::to_minute(e.at).toStdString()), json(e.by.toStdString()), json(e.event.toStdString()),
                        json(e.detail.toStdString()), json(e.source.toStdString())});
    }
    _fill(alog, rows);
}

namespace {
// The folder field and the reminder days, written into the study unreported.
void store_fields(WorkflowDialog& d) {
    // The caller has to report the change itself, through touch() or touch_sent(). Keeping the two
    // apart lets _publish() put the fields and the sent message into one step.
    auto& wf = *d.ctl->study()->workflow;
    wf.exchange_folder = d.folder->text().trimmed();
    wf.reminder_days = d.days->value();
}
// The message of that type as an edit's step carries it.
Controller::SentList sent_of(const char* type) { return {{QString(), X::message_label(QString::fromLatin1(type))}}; }
}  // namespace

void WorkflowDialog::_apply() {
    store_fields(*this);
    ctl->touch();
}

void WorkflowDialog::_browse() {
    const QString chosen = prompt::existing_directory(this, "Power Automate exchange folder", folder->text());
    if (chosen.isEmpty()) return;
    folder->setText(chosen);
    _apply();
}

void WorkflowDialog::_setup() {
    // The folder must be stored first, because the setup takes it from the study and not from the
    // text field. It stays stored even if the setup then fails.
    _apply();
    if (auto failed = exchange_failure([&] { X::setup(X::folder_of(*ctl->study())); })) {
        prompt::warning(this, "Exchange folder", *failed);
        return;
    }
    emit ctl->status("Exchange folder ready (outbox, inbox, studies, schemas).");
}

void WorkflowDialog::_publish() {
    // Not _apply(), which would report the fields at once and make a second step beside the one
    // reported after publishing.
    store_fields(*this);
    Controller::SentList sent;
    std::optional<QString> failed;
    try {
        failed = exchange_failure([&] {
            X::publish(*ctl->study(), QString(), ctl->path(), me());
            // Reached only when publish() did not throw. The sent list is filled last, so after
            // any failure it is empty and the step claims no snapshot.
            ctl->published();
            sent = sent_of("study.snapshot");
        });
    } catch (...) {
        // For failures that exchange_failure() does not turn into a message. The fields are
        // already in the study, so the change is reported before the exception goes on to the
        // guard.
        ctl->touch();   // the fields stay stored, as one step
        throw;
    }
    // The fields' one step, which carries the snapshot when it went out.
    ctl->touch_sent(sent);
    // Shown after the fields' step was reported, so a failed publish does not take the new folder
    // or reminder days back.
    if (failed) {
        prompt::warning(this, "Publish", *failed);
        return;
    }
    emit ctl->status("Study status published for Power Automate and the dashboard.");
}

void WorkflowDialog::_sync() {
    _apply();
    // Without a host, or when its "recs" page does not offer RecsCommands, the fields are stored
    // and no sync is run. The sync itself is that page's work.
    if (!main) return;
    if (auto* recs = dynamic_cast<RecsCommands*>(main->page("recs"))) recs->sync();
}

void WorkflowDialog::_submit() {
    auto study = ctl->study();
    try {
        // A refused submission ends here, before a message is posted or a step is reported.
        A::submit_study(*study, me());
    } catch (const hzn::WorkflowError& e) {
        prompt::warning(this, "Submit", guard::message_of(e));
        return;
    }
    Controller::SentList sent;
    // Without an exchange folder the submission still counts; there is just nobody to tell. The
    // folder used is the stored one, not text still being typed in the field.
    if (!study->workflow->exchange_folder.isEmpty()) {
        if (auto failed = exchange_failure([&] {
                // Posted after submit_study(), so the summary is made from the study as submitted.
                // If posting fails, the status line says so and the submission stands with an
                // empty sent list.
                X::post(*study, "study.submitted", X::study_summary(*study, ctl->path()), QString(), me());
                sent = sent_of("study.submitted");
            }))
            emit ctl->status("Power Automate not told: " + *failed);
    }
    ctl->structural_sent(sent);
    refresh();
}

// A caller may hand in the comment and so skip the question; the two buttons leave it out.
// Cancelling the question leaves it unset and nothing is decided, while an empty text is passed on
// as a comment.
void WorkflowDialog::_decide(bool approved, std::optional<QString> comment) {
    auto study = ctl->study();
    if (!comment) comment = prompt::get_text(this, "Study decision", "Comment:");
    if (!comment) return;
    try {
        A::decide_study(*study, approved, me(), *comment);
    } catch (const hzn::WorkflowError& e) {
        prompt::warning(this, "Decision", guard::message_of(e));
        return;
    }
    Controller::SentList sent;
    if (!study->workflow->exchange_folder.isEmpty()) {
        json payload = json::object();
        // Read after decide_study() has run, so the message carries the state the decision led to
        // and not the one before.
        payload["state"] = study->approval->state.toStdString();
        payload["comment"] = comment->toStdString();
        // The decision stands whether or not the flows could be told.
        if (auto failed = exchange_failure([&] {
                X::post(*study, "study.decided", payload, QString(), me());
                sent = sent_of("study.decided");
            }))
            emit ctl->status("Power Automate not told: " + *failed);
    }
    // Reports the decision as one step, with the message listed if it was posted. This comes
    // before refresh(), as in _submit().
    ctl->structural_sent(sent);
    refresh();
}

}  // namespace hzn::ui::action_board
