/*
 * Stands in for the study controller and main window in page tests, recording what pages ask for
 * while keeping working undo, redo and reload. The controller keeps the study as JSON text: an
 * edit compares the new text with the last, and undo, redo and revert build a new study object
 * from stored text. Each of these emits reloaded, on which the host reloads its pages, at once or,
 * during a revert, from the event loop. Pages must then fetch the study again, as pointers into
 * the old one no longer belong to it.
 */
#include "support/fake_host.h"

#include "core/errors.h"
#include "hzn/store.h"
#include "hzn/ui/guard.h"

#include <QStackedWidget>
#include <QTimer>

namespace hzn::testing {

// ---------------------------------------------------------------- FakeController

FakeController::FakeController(model::Ptr<model::Study> study, QObject* parent)
    : ui::Controller(parent), study_(study ? std::move(study) : std::make_shared<model::Study>()) {
    // The counters listen to the controller's own signals, so emissions from the base class are
    // counted too.
    connect(this, &ui::Controller::status, this, [this](const QString& t) { statuses << t; });
    connect(this, &ui::Controller::reloaded, this, [this] { ++reloads; });
    connect(this, &ui::Controller::changed, this, [this] { ++changes; });
    current_ = store::study_json(*study_);
}

// An undo step is taken only when the text differs from the last one, and it drops whatever could
// be redone. An empty message list is pushed beside it, keeping undo_ and undo_sent_ the same
// length. An edit that changes nothing still sets modified and emits changed.
void FakeController::step() {
    std::string now = store::study_json(*study_);
    if (now != current_) {
        undo_.push_back(current_);
        undo_sent_.emplace_back();
        redo_.clear();
        redo_sent_.clear();
        current_ = std::move(now);
    }
    modified_ = true;
    emit changed();
}

void FakeController::touch() {
    ++touches;
    calls << "touch";
    // Thrown before step(), so current_ still holds the text from before the refused edit.
    if (!fail_edit.isEmpty()) throw hzn::InvalidValue(fail_edit);
    step();
}

void FakeController::structural() {
    ++structurals;
    calls << "structural";
    if (!fail_edit.isEmpty()) throw hzn::InvalidValue(fail_edit);
    step();
}

void FakeController::flush() {
    ++flushes;
    ui::Controller::flush();
}

// Takes no undo step. When the study already matches the snapshot, the call is counted but the
// study object stays and no reload follows.
void FakeController::revert(const std::string& snapshot) {
    ++reverts;
    if (snapshot == store::study_json(*study_)) return;
    study_ = store::study_from_json(snapshot);
    current_ = snapshot;
    // Direct slots run inside the emit, so the host sees this flag and puts its reload off.
    reverting = true;
    emit reloaded();
    reverting = false;
}

void FakeController::touch_sent(const SentList& sent) {
    sent_calls.push_back(sent);
    const size_t before = undo_.size();
    touch();
    // The messages are attached only if touch() really added a step; otherwise they would
    // overwrite those of an earlier edit.
    if (undo_.size() > before) undo_sent_.back() = sent;
}

void FakeController::structural_sent(const SentList& sent) {
    sent_calls.push_back(sent);
    const size_t before = undo_.size();
    structural();
    if (undo_.size() > before) undo_sent_.back() = sent;
}

ui::Controller::SentList FakeController::sent_by_next(bool redo) {
    if (redo) return redo_sent_.empty() ? SentList{} : redo_sent_.back();
    return undo_sent_.empty() ? SentList{} : undo_sent_.back();
}

// The current text moves to redo_ and the last undo text takes its place: after an edit from A to
// B, undo leaves A current and B to redo. The step's messages move along with it, so both pairs of
// lists stay in step.
void FakeController::undo() {
    if (undo_.empty()) return;
    redo_.push_back(current_);
    redo_sent_.push_back(undo_sent_.back());
    undo_sent_.pop_back();
    current_ = undo_.back();
    undo_.pop_back();
    study_ = store::study_from_json(current_);
    emit reloaded();
}

void FakeController::redo() {
    if (redo_.empty()) return;
    undo_.push_back(current_);
    undo_sent_.push_back(redo_sent_.back());
    redo_sent_.pop_back();
    current_ = redo_.back();
    redo_.pop_back();
    study_ = store::study_from_json(current_);
    emit reloaded();
}

void FakeController::save(const QString& note) {
    // A refused save throws before anything is recorded, so the study stays modified.
    if (!fail_save.isEmpty()) throw hzn::FileError(fail_save);
    saves << note;
    record.record_save(*study_, note);
    modified_ = false;
}

void FakeController::replace_study(model::Ptr<model::Study> study) {
    study_ = std::move(study);
    current_ = store::study_json(*study_);
    // Raised before reloaded is emitted, because the host compares this number to tell another
    // study from an undo.
    ++documents;
    emit reloaded();
}

// ---------------------------------------------------------------- FakeHost

FakeHost::FakeHost(ui::Controller* ctl, QWidget* parent) : QMainWindow(parent), ctl_(ctl) {
    stack_ = new QStackedWidget(this);
    setCentralWidget(stack_);
    resize(1200, 800);
    connect(ctl_, &ui::Controller::reloaded, this, [this] {
        auto* fake = dynamic_cast<FakeController*>(ctl_);
        if (fake && fake->reverting) {
            // Several reverts before the event loop runs share one queued reload. A direct reload
            // in between clears the flag, and the queued call then does nothing.
            if (reload_queued_) return;
            reload_queued_ = true;
            QTimer::singleShot(0, this, [this] {
                if (reload_queued_) reload_pages();
            });
            return;
        }
        reload_pages();
    });
}

void FakeHost::reload_pages() {
    reload_queued_ = false;
    ++page_reloads;
    auto* fake = dynamic_cast<FakeController*>(ctl_);
    const int document = fake ? fake->documents : 0;
    // The shown number starts at -1, so the first reload counts as another study even when
    // documents is 0.
    const bool other_study = document != shown_document_;
    shown_document_ = document;
    for (auto& [key, entry] : pages_)
        if (auto* p = dynamic_cast<ui::Page*>(entry.second)) {
            const bool reset = other_study && key == "markup";
            ui::guard::run(QStringLiteral("Reload"), [p, reset] {
                p->reload();
                if (reset) p->reset_study_state();
            }, nullptr, this);
        }
}

void FakeHost::add_page(const QString& key, QWidget* page, const QString& title) {
    stack_->addWidget(page);
    pages_[key] = {title.isEmpty() ? key : title, page};
}

// The key is recorded even when it has no page; the page on show then stays.
void FakeHost::go(const QString& key) {
    went << key;
    if (QWidget* w = page(key)) stack_->setCurrentWidget(w);
}

QString FakeHost::current_key() const {
    for (const auto& [key, entry] : pages_)
        if (entry.second == stack_->currentWidget()) return key;
    return QString();
}

}  // namespace hzn::testing
