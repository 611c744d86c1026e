#include "hzn/ui/prompt.h"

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
#include <QProgressDialog>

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

QProgressDialog* progress_dialog(QWidget* parent, const QString& title, const QString& label, const QString& button,
                                 int max, int show_after_ms) {
    auto* dlg = new QProgressDialog(label, button, 0, std::max(0, max), parent);
    dlg->setWindowTitle(title);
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

Busy::Busy(QWidget* parent, const QString& title, const QString& button, int show_after_ms)
    : parent_(parent), title_(title), button_(button), show_after_ms_(std::max(0, show_after_ms)), outer_(innermost) {
    clock_.start();
    innermost = this;
    hook_ = new Hook{waiting::Scope([this](const QString& what) { return wait(what); })};
}

Busy::~Busy() {
    delete hook_;
    innermost = outer_;
    if (dialog_) {
        dialog_->hide();
        delete dialog_.data();
    }
    // The dialog took the keyboard: it goes back to the widget that had it.
    if (focus_) {
        if (QWidget* w = focus_->window()) w->activateWindow();
        focus_->setFocus(Qt::OtherFocusReason);
    }
}

Busy* Busy::current() { return innermost; }

void Busy::show_label() {
    QString text = label_;
    if (!waiting_.isEmpty()) {
        const qint64 s = waited_.elapsed() / 1000;
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += s < 1 ? QStringLiteral("Reading ") + waiting_ + QStringLiteral("\u2026")
                      : QStringLiteral("Waiting for ") + waiting_ + QStringLiteral(": the PDF reader has not answered for ") +
                            QString::number(s) + QStringLiteral(" s (the file may be damaged). ") + button_ +
                            QStringLiteral(" leaves the marked-up P&IDs out.");
    }
    if (!dialog_ && clock_.elapsed() >= show_after_ms_) {
        focus_ = QApplication::focusWidget();
        dialog_ = progress_dialog(parent_, title_, text, button_, 0, 0);
        QObject::connect(dialog_.data(), &QProgressDialog::canceled, dialog_.data(), [this] { skipped_ = true; });
        dialog_->show();
    }
    if (!dialog_) return;
    if (dialog_->labelText() != text) dialog_->setLabelText(text);
    progress_step(dialog_, 0, QString());
    if (dialog_ && dialog_->wasCanceled()) skipped_ = true;
    // Only the modal dialog takes input meanwhile: the window waits behind it.
    if (dialog_ && dialog_->isVisible()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Busy::step(const QString& label) {
    label_ = label;
    waiting_.clear();
    show_label();
}

bool Busy::wait(const QString& what) {
    const QString name = QFileInfo(what).fileName();
    if (name != waiting_) {
        waiting_ = name;
        waited_.start();
    }
    show_label();
    return skipped_;
}

}  // namespace hzn::ui::prompt
