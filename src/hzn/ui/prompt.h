#pragma once
// Every modal dialog of the application goes through one prompter: message
// boxes, questions, input dialogs, file, folder and colour choosers, and the
// application's own dialogs.  Tests install a scripted prompter that answers
// without showing anything, so no test ever blocks on a dialog.
#include "core/waiting.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QDialog;
class QProgressDialog;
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

    // Called whenever a progress dialog of the program shows a step (its
    // value and label already set; shown or not yet).  The real dialogs need
    // nothing here; a test may press the dialog's button.
    virtual void progress(QProgressDialog* dialog);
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

// ------------------------------------------------------------------ progress

// The window-modal progress dialog of a long operation: window title, label,
// the text of its one button (empty: none, and then Escape and closing the
// dialog do nothing; else they do what the button does), range 0 .. max
// (0 .. 0: a busy bar), shown after show_after_ms (0: at once), neither
// closed nor reset by itself.
// Every progress dialog of the program is made here; the caller owns it.
QProgressDialog* progress_dialog(QWidget* parent, const QString& title, const QString& label, const QString& button,
                                 int max, int show_after_ms = 0);
// Shows one step: the value, the label (kept when empty), then the
// prompter's progress().
void progress_step(QProgressDialog* dialog, int value, const QString& label);

// A long operation run on the user-interface thread (a save, an export, an
// import): while it lives, the thread's waits for the PDF reader and the
// ticks of long work (core/waiting.h) keep its progress dialog painting and
// answering.  A busy cursor shows once the operation has taken
// CURSOR_AFTER_MS, the window-modal dialog once it has taken show_after_ms,
// naming the file waited for.  The dialog's one button (`button`: "Skip",
// "Cancel"; empty: never one) makes skipped() true and the waits give up; it
// is offered only while pressing it does something: while the thread waits
// for the reader, or while the caller offers it (Offer) because it reads
// skipped().  What is skipped is the caller's to say.  Input reaches only
// the dialog; at the end the cursor is put back and the keyboard focus goes
// back where it was.  A failure reported meanwhile (warning_when_done) is
// shown once the outermost operation has ended.
class Busy {
public:
    static constexpr int CURSOR_AFTER_MS = 500;
    static constexpr int SHOW_AFTER_MS = 500;
    Busy(QWidget* parent, const QString& title, const QString& button = QString(),
         int show_after_ms = SHOW_AFTER_MS);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

    // The innermost long operation of the user-interface thread, or none.
    static Busy* current();

    // Offers the button for the life of the scope to a caller that reads
    // skipped() meanwhile (none: nothing happens).
    class Offer {
    public:
        explicit Offer(Busy* busy);
        ~Offer();
        Offer(const Offer&) = delete;
        Offer& operator=(const Offer&) = delete;

    private:
        Busy* busy_;
        bool before_ = false;
    };

    // The step under way; the dialog is shown once the operation has run
    // long enough, and then painted and answering.
    void step(const QString& label);
    // The same with a bar: `value` of `max` (max 0: a busy bar).
    void step(const QString& label, int value, int max);
    // True once the user pressed the dialog's button (or Escape, or closed it).
    bool skipped() const { return skipped_; }
    // The dialog while it is shown, else none.
    QProgressDialog* dialog() const { return dialog_; }

private:
    bool wait(const QString& what);
    void show_label();
    // What the dialog says of the reader waited for.
    QString wait_text() const;
    // While a wait for the reader is under way its file is named (waiting_).
    bool offered() const { return !button_.isEmpty() && (offered_ || !waiting_.isEmpty()); }
    void show_held();
    void press();

    QWidget* parent_;
    QString title_, button_, label_, waiting_;
    int show_after_ms_;
    int value_ = 0, max_ = 0;
    QElapsedTimer clock_, told_;   // told_: since the wait was last told of
    waiting::ReaderWait wait_;    // what the wait under way is about
    QPointer<QProgressDialog> dialog_;
    QPointer<QWidget> focus_;
    bool skipped_ = false;
    bool offered_ = false;         // by the caller, through Offer
    bool cursor_ = false;          // the busy cursor is ours to put back
    int in_wait_ = 0;              // calls of wait() under way (nested ones only pump)
    Busy* outer_;
    struct Hook;
    Hook* hook_;
    struct Held;
    std::vector<Held>* held_ = nullptr;   // the outermost's warnings for its end
    friend void warning_when_done(QWidget*, const QString&, const QString&);
};

// A warning about the long operation under way: held while any Busy of this
// thread lives, and shown once the outermost has ended (its dialog closed,
// the cursor put back, the focus returned); shown at once when none lives.
void warning_when_done(QWidget* parent, const QString& title, const QString& text);

}  // namespace hzn::ui::prompt
