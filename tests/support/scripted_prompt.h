#pragma once
// A prompter for tests: records every dialog it is asked to show and answers
// from a script instead of showing anything.
#include "hzn/ui/prompt.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace hzn::testing {

// One scripted answer.
struct Answer {
    enum class Kind { Button, Text, Number, File, Files, Colour, Dialog, Cancel };
    Kind kind = Kind::Cancel;
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    QString text;
    double number = 0;
    QStringList files;
    QColor colour;
    std::function<int(QDialog*)> dialog;

    static Answer yes() { return with_button(QMessageBox::Yes); }
    static Answer no() { return with_button(QMessageBox::No); }
    static Answer save() { return with_button(QMessageBox::Save); }
    static Answer discard() { return with_button(QMessageBox::Discard); }
    static Answer cancel() { return Answer{}; }
    static Answer with_button(QMessageBox::StandardButton b) {
        Answer a;
        a.kind = Kind::Button;
        a.button = b;
        return a;
    }
    static Answer with_text(const QString& t) {
        Answer a;
        a.kind = Kind::Text;
        a.text = t;
        return a;
    }
    static Answer with_number(double v) {
        Answer a;
        a.kind = Kind::Number;
        a.number = v;
        return a;
    }
    static Answer file(const QString& path) {
        Answer a;
        a.kind = Kind::File;
        a.files = {path};
        return a;
    }
    static Answer with_files(const QStringList& paths) {
        Answer a;
        a.kind = Kind::Files;
        a.files = paths;
        return a;
    }
    static Answer with_colour(const QColor& c) {
        Answer a;
        a.kind = Kind::Colour;
        a.colour = c;
        return a;
    }
    // The labelled button of index i in a choice box.
    static Answer pick(int i) {
        Answer a;
        a.kind = Kind::Number;
        a.number = i;
        return a;
    }
    // Runs fn on the dialog (it may fill the dialog's fields) and returns its
    // result as the dialog's (QDialog::Accepted or Rejected).
    static Answer with_dialog(std::function<int(QDialog*)> fn) {
        Answer a;
        a.kind = Kind::Dialog;
        a.dialog = std::move(fn);
        return a;
    }
};

// One dialog the code asked for.
struct Shown {
    QString kind;    // "information", "warning", "critical", "question", "text", "item", "int", "double",
                     // "open", "opens", "save", "folder", "colour", "dialog"
    QString title;
    QString text;
    QString initial;   // the proposed text of a text prompt; the items of a list prompt, one a line
};

class ScriptedPrompter : public ui::prompt::Prompter {
public:
    // Installs itself for its lifetime.
    ScriptedPrompter();
    ~ScriptedPrompter() override;

    std::deque<Answer> script;      // answers, in the order the dialogs come
    std::vector<Shown> shown;       // every dialog asked for, in order
    int unanswered = 0;             // dialogs that needed an answer the script lacked
    // Fail the running test when a dialog needs an answer the script lacks.
    bool strict = true;

    void answer(Answer a) { script.push_back(std::move(a)); }
    // Titles and texts of what was shown, for messages in test failures.
    QString log() const;
    // The shown entries of a kind.
    std::vector<Shown> of_kind(const QString& kind) const;
    void clear() { shown.clear(); }

    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void critical(QWidget*, const QString& title, const QString& text) override;
    ui::prompt::Button question(QWidget*, const QString& title, const QString& text, ui::prompt::Buttons buttons,
                                ui::prompt::Button default_button) override;
    std::optional<QString> get_text(QWidget*, const QString& title, const QString& label, const QString& text) override;
    std::optional<QString> get_multiline_text(QWidget*, const QString& title, const QString& label,
                                              const QString& text) override;
    std::optional<QString> get_item(QWidget*, const QString& title, const QString& label, const QStringList& items,
                                    int current, bool editable) override;
    // Recorded as kind "password"; answered with a text.
    std::optional<QString> get_password(QWidget*, const QString& title, const QString& label) override;
    std::optional<int> get_int(QWidget*, const QString& title, const QString& label, int value, int min, int max,
                               int step) override;
    std::optional<double> get_double(QWidget*, const QString& title, const QString& label, double value, double min,
                                     double max, int decimals) override;
    QString open_file_name(QWidget*, const QString& caption, const QString& dir, const QString& filter) override;
    QStringList open_file_names(QWidget*, const QString& caption, const QString& dir, const QString& filter) override;
    QString save_file_name(QWidget*, const QString& caption, const QString& dir, const QString& filter) override;
    QString existing_directory(QWidget*, const QString& caption, const QString& dir) override;
    std::optional<QColor> get_colour(QWidget*, const QColor& initial, const QString& title) override;
    int exec(QDialog* dialog) override;
    // Answered by Answer::pick(i) (kind "choice"); anything else is Cancel.
    std::optional<int> choice(QWidget*, const QString& title, const QString& text, const QStringList& labels,
                              const std::vector<QMessageBox::ButtonRole>& roles) override;
    // Records the label of each progress step that shows a new one (in
    // progress_labels), then calls on_progress when it is set.
    void progress(QProgressDialog* dialog) override;
    QStringList progress_labels;
    std::function<void(QProgressDialog*)> on_progress;

private:
    std::optional<Answer> next(const QString& kind, const QString& title, const QString& text);
    ui::prompt::Prompter* previous_;
};

}  // namespace hzn::testing
