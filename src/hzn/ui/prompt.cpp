#include "hzn/ui/prompt.h"

#include "core/numbers.h"

#include "core/waiting.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QFileInfo>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QStyle>
#include <chrono>
#include <memory>
#include <system_error>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace hzn::ui::prompt {

Prompter::~Prompter() = default;

void Prompter::progress(QProgressDialog*) {}

std::optional<int> Prompter::choice(QWidget* parent, const QString& title, const QString& text,
                                    const QStringList& labels, const std::vector<QMessageBox::ButtonRole>& roles) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    std::vector<QAbstractButton*> buttons;
    for (int i = 0; i < labels.size(); ++i) {
        auto role = i < int(roles.size()) ? roles[size_t(i)] : QMessageBox::ActionRole;
        buttons.push_back(box.addButton(labels[i], role));
    }
    box.addButton(QMessageBox::Cancel);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (int i = 0; i < int(buttons.size()); ++i)
        if (buttons[size_t(i)] == clicked) return i;
    return std::nullopt;
}

namespace {
// Message boxes show their text as plain text: study text in a message can
// never be read as markup.
Button show_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text, Buttons buttons,
                Button default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    int r = box.exec();
    if (r == -1) return QMessageBox::Cancel;
    return Button(box.standardButton(box.clickedButton()) ? box.standardButton(box.clickedButton()) : Button(r));
}
}  // namespace

void Prompter::information(QWidget* parent, const QString& title, const QString& text) {
    show_box(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}
void Prompter::warning(QWidget* parent, const QString& title, const QString& text) {
    show_box(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}
void Prompter::critical(QWidget* parent, const QString& title, const QString& text) {
    show_box(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}
Button Prompter::question(QWidget* parent, const QString& title, const QString& text, Buttons buttons,
                          Button default_button) {
    return show_box(QMessageBox::Question, parent, title, text, buttons, default_button);
}

namespace {
// Input dialogs show their label as plain text: a label that carries study
// text (a node, a column, a file name) is never read as markup.
void plain_labels(QInputDialog& dlg, const QString& title, const QString& label) {
    dlg.setWindowTitle(title);
    dlg.setLabelText(label);
    for (QLabel* l : dlg.findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);
}
}  // namespace

std::optional<QString> Prompter::get_text(QWidget* parent, const QString& title, const QString& label,
                                          const QString& text) {
    QInputDialog dlg(parent);
    dlg.setInputMode(QInputDialog::TextInput);
    dlg.setTextValue(text);
    plain_labels(dlg, title, label);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.textValue();
}
std::optional<QString> Prompter::get_multiline_text(QWidget* parent, const QString& title, const QString& label,
                                                    const QString& text) {
    QInputDialog dlg(parent);
    dlg.setOptions(QInputDialog::UsePlainTextEditForTextInput);
    dlg.setInputMode(QInputDialog::TextInput);
    dlg.setTextValue(text);
    plain_labels(dlg, title, label);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.textValue();
}
std::optional<QString> Prompter::get_password(QWidget* parent, const QString& title, const QString& label) {
    QInputDialog dlg(parent);
    dlg.setInputMode(QInputDialog::TextInput);
    dlg.setTextEchoMode(QLineEdit::Password);
    plain_labels(dlg, title, label);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.textValue();
}
std::optional<QString> Prompter::get_item(QWidget* parent, const QString& title, const QString& label,
                                          const QStringList& items, int current, bool editable) {
    QInputDialog dlg(parent);
    dlg.setComboBoxItems(items);
    dlg.setTextValue(items.value(current));
    dlg.setComboBoxEditable(editable);
    plain_labels(dlg, title, label);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.textValue();
}
std::optional<int> Prompter::get_int(QWidget* parent, const QString& title, const QString& label, int value,
                                     int min, int max, int step) {
    QInputDialog dlg(parent);
    dlg.setInputMode(QInputDialog::IntInput);
    dlg.setIntRange(min, max);
    dlg.setIntValue(value);
    dlg.setIntStep(step);
    plain_labels(dlg, title, label);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.intValue();
}
std::optional<double> Prompter::get_double(QWidget* parent, const QString& title, const QString& label,
                                           double value, double min, double max, int decimals) {
    QInputDialog dlg(parent);
    dlg.setInputMode(QInputDialog::DoubleInput);
    dlg.setDoubleRange(min, max);
    dlg.setDoubleDecimals(decimals);
    dlg.setDoubleValue(value);
    plain_labels(dlg, title, label);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.doubleValue();
}
QString Prompter::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}
QStringList Prompter::open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}
QString Prompter::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}
QString Prompter::existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}
std::optional<QColor> Prompter::get_colour(QWidget* parent, const QColor& initial, const QString& title) {
    QColor c = QColorDialog::getColor(initial, parent, title);
    if (!c.isValid()) return std::nullopt;
    return c;
}
int Prompter::exec(QDialog* dialog) { return dialog ? dialog->exec() : int(QDialog::Rejected); }

namespace {
Prompter& real() {
    static Prompter p;
    return p;
}
Prompter* installed_ = nullptr;
}  // namespace

Prompter& current() { return installed_ ? *installed_ : real(); }
void install(Prompter* prompter) { installed_ = prompter; }
Prompter* installed() { return installed_; }

Scoped::Scoped(Prompter* prompter) : previous_(installed_) { installed_ = prompter; }
Scoped::~Scoped() { installed_ = previous_; }

void information(QWidget* parent, const QString& title, const QString& text) {
    current().information(parent, title, text);
}
void warning(QWidget* parent, const QString& title, const QString& text) { current().warning(parent, title, text); }
void critical(QWidget* parent, const QString& title, const QString& text) {
    current().critical(parent, title, text);
}
Button question(QWidget* parent, const QString& title, const QString& text, Buttons buttons,
                Button default_button) {
    return current().question(parent, title, text, buttons, default_button);
}
bool confirm(QWidget* parent, const QString& title, const QString& text) {
    return question(parent, title, text, Buttons(QMessageBox::Yes | QMessageBox::No), QMessageBox::No) ==
           QMessageBox::Yes;
}
std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label, const QString& text) {
    return current().get_text(parent, title, label, text);
}
std::optional<QString> get_multiline_text(QWidget* parent, const QString& title, const QString& label,
                                          const QString& text) {
    return current().get_multiline_text(parent, title, label, text);
}
std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                const QStringList& items, int current_index, bool editable) {
    return current().get_item(parent, title, label, items, current_index, editable);
}
std::optional<QString> get_password(QWidget* parent, const QString& title, const QString& label) {
    return current().get_password(parent, title, label);
}
std::optional<int> get_int(QWidget* parent, const QString& title, const QString& label, int value, int min,
                           int max, int step) {
    return current().get_int(parent, title, label, value, min, max, step);
}
std::optional<double> get_double(QWidget* parent, const QString& title, const QString& label, double value,
                                 double min, double max, int decimals) {
    return current().get_double(parent, title, label, value, min, max, decimals);
}
QString open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    return current().open_file_name(parent, caption, dir, filter);
}
QStringList open_file_names(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    return current().open_file_names(parent, caption, dir, filter);
}
QString save_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    return current().save_file_name(parent, caption, dir, filter);
}
QString existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    return current().existing_directory(parent, caption, dir);
}
std::optional<QColor> get_colour(QWidget* parent, const QColor& initial, const QString& title) {
    return current().get_colour(parent, initial, title);
}
int exec(QDialog* dialog) { return current().exec(dialog); }
std::optional<int> choice(QWidget* parent, const QString& title, const QString& text, const QStringList& labels,
                          const std::vector<QMessageBox::ButtonRole>& roles) {
    return current().choice(parent, title, text, labels, roles);
}

// ------------------------------------------------------------------ progress

namespace {

// A progress dialog whose Escape and close do what its button does, and
// nothing while it has none: a dialog without a button cannot be put away
// while its operation runs.
class ProgressDialog final : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;

protected:
    bool has_button() const { return findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly) != nullptr; }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape && !has_button()) {
            e->accept();
            return;
        }
        QProgressDialog::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        if (has_button()) emit canceled();
        e->ignore();
    }
};

// The widest a progress dialog may be: its parent's window, less a margin
// each side (no limit without a window).
int room_of(const QWidget* parent) {
    const QWidget* win = parent ? parent->window() : nullptr;
    return win ? std::max(240, win->width() - 40) : QWIDGETSIZE_MAX;
}

// A progress dialog grown by its label (the name of a drawing waited for)
// comes back inside its parent's window, centred on it.
void keep_inside(QProgressDialog* dlg) {
    const QWidget* win = dlg->parentWidget() ? dlg->parentWidget()->window() : nullptr;
    if (!win || !dlg->isVisible()) return;
    const QRect area = win->geometry();
    const QRect frame = dlg->frameGeometry();
    if (area.contains(frame)) return;
    dlg->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

}  // namespace

QProgressDialog* progress_dialog(QWidget* parent, const QString& title, const QString& label, const QString& button,
                                 int max, int show_after_ms) {
    auto* dlg = new ProgressDialog(label, button.isEmpty() ? QString() : button, 0, std::max(0, max), parent);
    dlg->setWindowTitle(title);
    // The label wraps within the window; the title bar shows the whole
    // title beside the window's icon and buttons.
    const int room = room_of(parent);
    const int margin = dlg->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, dlg);
    auto* text = new QLabel(dlg);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    if (room != QWIDGETSIZE_MAX) text->setMaximumWidth(room - 2 * margin);
    dlg->setLabel(text);
    dlg->setLabelText(label);
    const QFontMetrics fm(dlg->font());
    const int title_width = fm.horizontalAdvance(title) * 6 / 5 + 160;
    dlg->setMinimumWidth(std::min(room, title_width));
    dlg->setMaximumWidth(room);
    dlg->resize(std::max(dlg->sizeHint().width(), dlg->minimumWidth()), dlg->sizeHint().height());
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setMinimumDuration(show_after_ms);
    dlg->setAutoClose(false);
    dlg->setAutoReset(false);
    return dlg;
}

void progress_step(QProgressDialog* dialog, int value, const QString& label) {
    if (!dialog) return;
    dialog->setValue(value);
    if (!label.isEmpty()) dialog->setLabelText(label);
    current().progress(dialog);
}

namespace {
Busy* innermost = nullptr;
}

struct Busy::Hook {
    waiting::Scope scope;
};

namespace {

// One call that cannot report its progress (a library packing a file, a
// large file written and flushed) runs on a thread of its own while this
// one keeps the dialog painting; the work touches nothing of this thread's.
// The thread is joined on every path: a hook that fails meanwhile stops the
// painting, and its exception comes out once the work has ended (the work's
// own failure first).  Without a thread to be had, the work runs here.
void run_aside(const std::function<void()>& work) {
    struct Shared {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    } shared;
    std::thread worker;
    try {
        worker = std::thread([&shared, &work] {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> g(shared.lock);
            shared.error = error;
            shared.done = true;
            shared.cv.notify_all();
        });
    } catch (const std::system_error&) {
        work();
        return;
    }
    std::exception_ptr hook_error;
    {
        // Joined also when waiting itself throws.
        struct Join {
            std::thread& t;
            ~Join() {
                if (t.joinable()) t.join();
            }
        } join{worker};
        for (;;) {
            {
                std::unique_lock<std::mutex> g(shared.lock);
                if (hook_error) {
                    shared.cv.wait(g, [&] { return shared.done; });
                    break;
                }
                if (shared.cv.wait_for(g, std::chrono::milliseconds(waiting::TICK_MS / 2), [&] { return shared.done; }))
                    break;
            }
            try {
                waiting::tick();
            } catch (...) {
                hook_error = std::current_exception();
            }
        }
    }
    if (shared.error) std::rethrow_exception(shared.error);
    if (hook_error) std::rethrow_exception(hook_error);
}

}  // namespace

Busy::Busy(QWidget* parent, const QString& title, const QString& button, int show_after_ms)
    : parent_(parent), title_(title), button_(button), show_after_ms_(std::max(0, show_after_ms)), outer_(innermost) {
    clock_.start();
    innermost = this;
    hook_ = new Hook{waiting::Scope([this](const QString& what) { return wait(what); },
                                    [](const std::function<void()>& work) { run_aside(work); })};
}

struct Busy::Held {
    QPointer<QWidget> parent;
    bool had_parent = false;
    QString title, text;
};

Busy::~Busy() {
    delete hook_;
    innermost = outer_;
    if (dialog_) {
        dialog_->hide();
        delete dialog_.data();
    }
    if (cursor_) QApplication::restoreOverrideCursor();
    // The dialog took the keyboard: it goes back to the widget that had it.
    if (focus_) {
        if (QWidget* w = focus_->window()) w->activateWindow();
        focus_->setFocus(Qt::OtherFocusReason);
    }
    show_held();
}

void Busy::show_held() {
    std::unique_ptr<std::vector<Held>> held(held_);
    held_ = nullptr;
    if (!held) return;
    for (const Held& h : *held) {
        // A window closed meanwhile: the warning is shown on its own.
        QWidget* parent = h.parent.data();
        try {
            prompt::current().warning(h.had_parent ? parent : nullptr, h.title, h.text);
        } catch (...) {
            // Nothing may leave the end of an operation; the failure was on the status line already.
        }
    }
}

void warning_when_done(QWidget* parent, const QString& title, const QString& text) {
    Busy* outermost = innermost;
    while (outermost && outermost->outer_) outermost = outermost->outer_;
    if (!outermost) {
        warning(parent, title, text);
        return;
    }
    if (!outermost->held_) outermost->held_ = new std::vector<Busy::Held>;
    outermost->held_->push_back(Busy::Held{parent, parent != nullptr, title, text});
}

Busy* Busy::current() { return innermost; }

Busy::Offer::Offer(Busy* busy) : busy_(busy) {
    if (!busy_) return;
    before_ = busy_->offered_;
    busy_->offered_ = true;
}

Busy::Offer::~Offer() {
    if (busy_) busy_->offered_ = before_;
}

void Busy::press() {
    // Taken once: the button stays in view, greyed, until the operation ends.
    if (!dialog_ || !offered()) return;
    skipped_ = true;
    if (auto* b = dialog_->findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) b->setEnabled(false);
}

void Busy::show_label() {
    const qint64 ms = clock_.elapsed();
    QString text = label_;
    if (!waiting_.isEmpty()) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += wait_text();
    }
    if (!dialog_ && ms >= show_after_ms_) {
        focus_ = QApplication::focusWidget();
        dialog_ = progress_dialog(parent_, title_, text, offered() ? button_ : QString(), max_, 0);
        // The dialog stays up once its button is pressed: the operation
        // still runs until it comes to a point where it can stop.
        QObject::disconnect(dialog_.data(), SIGNAL(canceled()), dialog_.data(), SLOT(cancel()));
        QObject::connect(dialog_.data(), &QProgressDialog::canceled, dialog_.data(), [this] { press(); });
        dialog_->show();
        keep_inside(dialog_);
        if (cursor_) QApplication::changeOverrideCursor(Qt::BusyCursor);
    }
    if (!cursor_ && ms >= CURSOR_AFTER_MS) {
        // Over the dialog the pointer may still press its button.
        QApplication::setOverrideCursor(dialog_ ? Qt::BusyCursor : Qt::WaitCursor);
        cursor_ = true;
    }
    if (!dialog_) return;
    const bool has_button = dialog_->findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
    if (has_button != offered()) {
        dialog_->setCancelButtonText(offered() ? button_ : QString());
        if (skipped_) press();
    }
    if (dialog_->maximum() != max_) dialog_->setRange(0, max_);
    if (dialog_->labelText() != text) {
        dialog_->setLabelText(text);
        keep_inside(dialog_);
    }
    progress_step(dialog_, value_, QString());
    // Only the modal dialog takes input meanwhile: the window waits behind it.
    if (dialog_ && dialog_->isVisible()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString Busy::wait_text() const {
    const waiting::ReaderWait& w = wait_;
    // The time since the reader last told of the wait counts too.
    const qint64 used = w.used_ms + told_.elapsed();
    const bool page = w.page >= 0;
    const QString what = waiting_ + (page ? QStringLiteral(", page ") + QString::number(w.page + 1) : QString());
    const QString others =
        w.awaited < 2 ? QString()
                      : QLatin1Char(' ') + QString::number(w.awaited) +
                            (page ? QStringLiteral(" pages are still being drawn.")
                                  : QStringLiteral(" drawing files are still being read."));
    const QString skip =
        offered() ? QLatin1Char(' ') + button_ + QStringLiteral(" leaves the marked-up P&IDs out.") : QString();
    // Within its time the page is being drawn; only once most of that time
    // has gone may something be wrong with the file.
    if (w.limit_ms <= 0 || used * 4 < qint64(w.limit_ms) * 3) {
        if (!page) return QStringLiteral("Reading ") + what + QStringLiteral("\u2026") + others + skip;
        return QStringLiteral("Drawing ") + what + QStringLiteral("\u2026") + others +
               QStringLiteral(" Large drawings take a while.") + skip;
    }
    return QStringLiteral("Waiting for ") + what + QStringLiteral(": the PDF reader has not answered for ") +
           QString::number(used / 1000) + QStringLiteral(" s of its ") +
           num::seconds_text(w.limit_ms) + QStringLiteral(" s (the file may be damaged).") + others +
           skip;
}

void Busy::step(const QString& label) { step(label, value_, max_); }

void Busy::step(const QString& label, int value, int max) {
    label_ = label;
    value_ = value;
    max_ = std::max(0, max);
    waiting_.clear();
    show_label();
}

bool Busy::wait(const QString& what) {
    // A wait begun while this one pumps (a repaint that reads a drawing)
    // only keeps the dialog painting: the label and its clock stay the
    // outer wait's.  Work between waits (an empty `what`) ends the wait for
    // the reader, and with it the button it offered.
    if (in_wait_ == 0) {
        const QString name = QFileInfo(what).fileName();
        const waiting::ReaderWait* told = waiting::reader_wait();
        if (told) {
            wait_ = *told;
        } else if (name != waiting_) {
            // Told nothing more: only what is read, for as long as it is.
            wait_ = waiting::ReaderWait{what};
        }
        if (told || name != waiting_) told_.start();
        waiting_ = name;
    }
    ++in_wait_;
    struct Leave {
        int& n;
        ~Leave() { --n; }
    } leave{in_wait_};
    show_label();
    return skipped_;
}

}  // namespace hzn::ui::prompt
