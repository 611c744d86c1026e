/*
 * Stands in for the user: a dialog request is recorded in a list and answered from a queue of
 * prepared replies, with no window shown. Requests that need a reply go through next(), which logs
 * the request and takes the front of the queue; the calling method then checks that the reply's
 * kind suits it and converts it. A missing or unsuitable reply becomes the result of a dismissed
 * dialog. Plain messages are only logged, and progress steps keep a separate list of labels, so
 * neither uses up a reply.
 */
#include "support/scripted_prompt.h"

#include <QDialog>
#include <QProgressDialog>
#include <gtest/gtest.h>

namespace hzn::testing {

// previous_ is read before install() replaces the current prompter. Nested instances must
// therefore be destroyed in reverse order, or a restored pointer could name one already gone.
ScriptedPrompter::ScriptedPrompter() : previous_(ui::prompt::installed()) { ui::prompt::install(this); }

ScriptedPrompter::~ScriptedPrompter() { ui::prompt::install(previous_); }

QString ScriptedPrompter::log() const {
    QStringList lines;
    for (const auto& s : shown) lines << s.kind + ": " + s.title + ": " + s.text;
    return lines.join("\n");
}

std::vector<Shown> ScriptedPrompter::of_kind(const QString& kind) const {
    std::vector<Shown> out;
    for (const auto& s : shown)
        if (s.kind == kind) out.push_back(s);
    return out;
}

std::optional<Answer> ScriptedPrompter::next(const QString& kind, const QString& title, const QString& text) {
    // Recorded before the script is looked at, so an unanswered dialog still appears in log(), and
    // callers may use shown.back() straight after next().
    shown.push_back({kind, title, text, {}});
    if (script.empty()) {
        // Counted even when strict is off. ADD_FAILURE does not end the test, so the code under
        // test goes on as if the dialog was cancelled.
        ++unanswered;
        if (strict) ADD_FAILURE() << "no scripted answer for " << kind.toStdString() << " \"" << title.toStdString()
                                  << "\": " << text.toStdString();
        return std::nullopt;
    }
    // The answer is used up whatever its kind: one that does not suit the dialog is not put back,
    // and does not count as unanswered.
    Answer a = std::move(script.front());
    script.pop_front();
    return a;
}

void ScriptedPrompter::information(QWidget*, const QString& title, const QString& text) {
    shown.push_back({"information", title, text, {}});
}
void ScriptedPrompter::warning(QWidget*, const QString& title, const QString& text) {
    shown.push_back({"warning", title, text, {}});
}
void ScriptedPrompter::critical(QWidget*, const QString& title, const QString& text) {
    shown.push_back({"critical", title, text, {}});
}

ui::prompt::Button ScriptedPrompter::question(QWidget*, const QString& title, const QString& text,
                                              ui::prompt::Buttons buttons, ui::prompt::Button) {
    auto a = next("question", title, text);
    // With Yes and No offered, Answer::cancel() gives No; with Cancel among the buttons it gives
    // Cancel. A scripted button is returned without checking that it was offered.
    if (!a || a->kind != Answer::Kind::Button)
        return buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::No;
    return a->button;
}

std::optional<QString> ScriptedPrompter::get_text(QWidget*, const QString& title, const QString& label,
                                                  const QString& initial) {
    auto a = next("text", title, label);
    shown.back().initial = initial;
    if (!a || a->kind != Answer::Kind::Text) return std::nullopt;
    return a->text;
}
std::optional<QString> ScriptedPrompter::get_multiline_text(QWidget*, const QString& title, const QString& label,
                                                            const QString&) {
    auto a = next("text", title, label);
    if (!a || a->kind != Answer::Kind::Text) return std::nullopt;
    return a->text;
}
std::optional<QString> ScriptedPrompter::get_item(QWidget*, const QString& title, const QString& label,
                                                  const QStringList& items, int, bool) {
    auto a = next("item", title, label);
    shown.back().initial = items.join("\n");
    if (!a || a->kind != Answer::Kind::Text) return std::nullopt;
    // The text is not compared with the items, so a script can return one that is not in the list.
    return a->text;
}
std::optional<QString> ScriptedPrompter::get_password(QWidget*, const QString& title, const QString& label) {
    auto a = next("password", title, label);
    if (!a || a->kind != Answer::Kind::Text) return std::nullopt;
    return a->text;
}
std::optional<int> ScriptedPrompter::get_int(QWidget*, const QString& title, const QString& label, int, int, int,
                                             int) {
    auto a = next("int", title, label);
    if (!a || a->kind != Answer::Kind::Number) return std::nullopt;
    // The conversion drops the fraction: with_number(2.9) gives 2. The limits passed by the caller
    // are not applied.
    return int(a->number);
}
std::optional<double> ScriptedPrompter::get_double(QWidget*, const QString& title, const QString& label, double,
                                                   double, double, int) {
    auto a = next("double", title, label);
    if (!a || a->kind != Answer::Kind::Number) return std::nullopt;
    return a->number;
}
QString ScriptedPrompter::open_file_name(QWidget*, const QString& caption, const QString& dir, const QString&) {
    auto a = next("open", caption, dir);
    // A list of several files also serves here, and its first path is taken. The isEmpty() test
    // must come before front(), which needs at least one element.
    if (!a || (a->kind != Answer::Kind::File && a->kind != Answer::Kind::Files) || a->files.isEmpty()) return {};
    return a->files.front();
}
QStringList ScriptedPrompter::open_file_names(QWidget*, const QString& caption, const QString& dir, const QString&) {
    auto a = next("opens", caption, dir);
    if (!a || (a->kind != Answer::Kind::File && a->kind != Answer::Kind::Files)) return {};
    return a->files;
}
QString ScriptedPrompter::save_file_name(QWidget*, const QString& caption, const QString& dir, const QString&) {
    auto a = next("save", caption, dir);
    if (!a || (a->kind != Answer::Kind::File && a->kind != Answer::Kind::Files) || a->files.isEmpty()) return {};
    return a->files.front();
}
QString ScriptedPrompter::existing_directory(QWidget*, const QString& caption, const QString& dir) {
    auto a = next("folder", caption, dir);
    if (!a || (a->kind != Answer::Kind::File && a->kind != Answer::Kind::Files) || a->files.isEmpty()) return {};
    return a->files.front();
}
std::optional<QColor> ScriptedPrompter::get_colour(QWidget*, const QColor&, const QString& title) {
    auto a = next("colour", title, QString());
    if (!a || a->kind != Answer::Kind::Colour) return std::nullopt;
    return a->colour;
}
int ScriptedPrompter::exec(QDialog* dialog) {
    auto a = next("dialog", dialog ? dialog->windowTitle() : QString(), QString());
    // An empty function counts as a rejection, since calling it would throw
    // std::bad_function_call.
    if (!a || a->kind != Answer::Kind::Dialog || !a->dialog) return QDialog::Rejected;
    return a->dialog(dialog);
}

std::optional<int> ScriptedPrompter::choice(QWidget*, const QString& title, const QString& text, const QStringList&,
                                            const std::vector<QMessageBox::ButtonRole>&) {
    auto a = next("choice", title, text);
    if (!a || a->kind != Answer::Kind::Number) return std::nullopt;
    return int(a->number);
}

void ScriptedPrompter::progress(QProgressDialog* dialog) {
    if (!dialog) return;
    // Only a repeat of the last label is skipped: steps labelled A, A, B, A leave A, B, A.
    if (progress_labels.isEmpty() || progress_labels.last() != dialog->labelText())
        progress_labels << dialog->labelText();
    // Runs on repeated labels too, so a test can act at any step.
    if (on_progress) on_progress(dialog);
}

}  // namespace hzn::testing
