#pragma once
// Drives the assembled window as a user does: clicks on visible widgets found
// by their text, keys to the widget that has the keyboard focus, commands
// through their actions or ribbon buttons, and the event loop run until idle.
#include "hzn/ui/host.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <Qt>

class QAbstractButton;
class QAction;
class QComboBox;
class QTableWidget;

namespace hzn::walk {

// Runs the event loop until nothing is pending (timers of zero delay, posted
// events and deferred deletes included), at most `ms` milliseconds more.
void settle(int ms = 0);

// The visible widget under root whose shown text (button, label, line edit,
// group box title, tab) is `text`, mnemonics (&) left out; nullptr when none.
QWidget* find_text(QWidget* root, const QString& text);
// The same for a text that the widget's text contains.
QWidget* find_text_containing(QWidget* root, const QString& part);
// The visible widget under root of that object name.
QWidget* find_name(QWidget* root, const QString& name);
// The field beside the visible form label `label` (a QFormLayout row).
QWidget* field_of(QWidget* root, const QString& label);
// The cell texts of the visible tables and trees under root.
QStringList table_texts(QWidget* root);
// Every visible text under root, for failure messages.
QStringList visible_texts(QWidget* root);

// A left click in the middle of w (it takes the focus as on a real click).
void click(QWidget* w);
// A drag with the left button from one point of w to another (in four
// moves), then settles.
void drag(QWidget* w, QPoint from, QPoint to);
// Clicks the visible widget shown with `text`; false when none is shown.
bool click_text(QWidget* root, const QString& text);

// The widget with the keyboard focus (the application's).
QWidget* focus();
// Types into the focused widget, then settles.
void type(const QString& text);
// One key (with modifiers) to the focused widget, then settles.
void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier);

// The command's action in main.acts; nullptr when the build has none.
QAction* action(ui::Host& main, const QString& key);
// Triggers the command's action as a menu pick does, then settles.
bool trigger(ui::Host& main, const QString& key);
// The ribbon's button for the command (the tool button showing its action),
// every ribbon page made first.
QAbstractButton* ribbon_button(ui::Host& main, const QString& key);
// Clicks the command's ribbon button (its ribbon page shown first), then settles.
bool click_ribbon(ui::Host& main, const QString& key);

// One entry of a zip package (a DOCX or XLSX file); empty when absent.
QByteArray zip_entry(const QString& file, const QString& name);

// The texts a combo box offers, in order.
QStringList combo_items(QComboBox* cb);
// The first entry of a combo box whose text contains `part`; -1 when none.
int combo_index_containing(QComboBox* cb, const QString& part);
// Picks entry `index` of a shown combo box as a user does: a click opens its
// list, the arrow keys reach the entry, Return takes it.  True when it is
// then the current entry.
bool pick(QComboBox* cb, int index);
// Clicks a table cell and presses F2, as a user opens its editor; the
// drop-down editor that opened, or nullptr.
QComboBox* open_cell_combo(QTableWidget* t, int row, int col);

}  // namespace hzn::walk
