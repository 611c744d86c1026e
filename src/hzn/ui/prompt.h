#pragma once
// Every modal dialog of the application goes through one prompter: message
// boxes, questions, input dialogs, file, folder and colour choosers, and the
// application's own dialogs.  Tests install a scripted prompter that answers
// without showing anything, so no test ever blocks on a dialog.
#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace hzn::ui::prompt {

using Button = QMessageBox::StandardButton;
using Buttons = QMessageBox::StandardButtons;

class Prompter {
public:
    virtual ~Prompter();

    virtual void information(QWidget* parent, const QString& title, const QString& text);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void critical(QWidget* parent, const QString& title, const QString& text);
    // A question box; returns the button pressed (Cancel or No when closed).
    virtual Button question(QWidget* parent, const QString& title, const QString& text,
                            Buttons buttons, Button default_button);

    // Input dialogs: none on cancel.
    virtual std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                            const QString& text);
    virtual std::optional<QString> get_multiline_text(QWidget* parent, const QString& title,
                                                      const QString& label, const QString& text);
    // A masked text field; the label is shown as plain text.
    virtual std::optional<QString> get_password(QWidget* parent, const QString& title, const QString& label);
    virtual std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                            const QStringList& items, int current, bool editable);
    virtual std::optional<int> get_int(QWidget* parent, const QString& title, const QString& label,
                                       int value, int min, int max, int step);
    virtual std::optional<double> get_double(QWidget* parent, const QString& title, const QString& label,
                                             double value, double min, double max, int decimals);

    // File and folder choosers: "" (or an empty list) on cancel.
    virtual QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter);
    virtual QStringList open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                        const QString& filter);
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter);
    virtual QString existing_directory(QWidget* parent, const QString& caption, const QString& dir);

    // Colour chooser: none on cancel.
    virtual std::optional<QColor> get_colour(QWidget* parent, const QColor& initial, const QString& title);

    // Runs an application dialog modally; QDialog::Accepted or QDialog::Rejected.
    virtual int exec(QDialog* dialog);

    // A question box with labelled buttons (each with its role, ActionRole
    // where none is given) and a standard Cancel button; the index of the
    // labelled button pressed, none for Cancel, Escape or a closed box.
    virtual std::optional<int> choice(QWidget* parent, const QString& title, const QString& text,
                                      const QStringList& labels,
                                      const std::vector<QMessageBox::ButtonRole>& roles);
};

// The prompter in use (the real dialogs unless one was installed).
Prompter& current();
// Installs a prompter (not owned); nullptr goes back to the real dialogs.
void install(Prompter* prompter);
// The installed prompter, or nullptr while the real dialogs are in use.
Prompter* installed();

// Installs a prompter for the life of a scope.
class Scoped {
public:
    explicit Scoped(Prompter* prompter);
    ~Scoped();
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

private:
    Prompter* previous_;
};

// Shorthands over current().
void information(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);
Button question(QWidget* parent, const QString& title, const QString& text,
                Buttons buttons = Buttons(QMessageBox::Yes | QMessageBox::No),
                Button default_button = QMessageBox::NoButton);
// True when the user answered Yes to a Yes/No question.
bool confirm(QWidget* parent, const QString& title, const QString& text);
std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& text = QString());
std::optional<QString> get_multiline_text(QWidget* parent, const QString& title, const QString& label,
                                          const QString& text = QString());
std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                const QStringList& items, int current = 0, bool editable = false);
std::optional<QString> get_password(QWidget* parent, const QString& title, const QString& label);
std::optional<int> get_int(QWidget* parent, const QString& title, const QString& label, int value = 0,
                           int min = -2147483647, int max = 2147483647, int step = 1);
std::optional<double> get_double(QWidget* parent, const QString& title, const QString& label,
                                 double value = 0, double min = -2147483647, double max = 2147483647,
                                 int decimals = 1);
QString open_file_name(QWidget* parent, const QString& caption, const QString& dir = QString(),
                       const QString& filter = QString());
QStringList open_file_names(QWidget* parent, const QString& caption, const QString& dir = QString(),
                            const QString& filter = QString());
QString save_file_name(QWidget* parent, const QString& caption, const QString& dir = QString(),
                       const QString& filter = QString());
QString existing_directory(QWidget* parent, const QString& caption, const QString& dir = QString());
std::optional<QColor> get_colour(QWidget* parent, const QColor& initial, const QString& title = QString());
int exec(QDialog* dialog);
std::optional<int> choice(QWidget* parent, const QString& title, const QString& text, const QStringList& labels,
                          const std::vector<QMessageBox::ButtonRole>& roles = {});

}  // namespace hzn::ui::prompt
