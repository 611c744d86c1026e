/*
 * Finds widgets by what they show and sends them synthetic mouse and key events through QTest.
 * Lookups by text or name walk the visible widgets with visible_under(), and those by text compare
 * the strings that texts_of() reads from each one. Clicks, drags and keys end in settle(), so an
 * editor, dialog or deletion caused by one step is dealt with before the next. Keys go to
 * whichever widget has the focus, so a click or focus change has to come before type() or key(). A
 * lookup that fails gives a null pointer or an empty list rather than an assertion.
 */
#include "app_window/driver.h"

#include "hzn/ui/ribbon.h"
#include "support/ribbon_pages.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <zip.h>

namespace hzn::walk {

namespace {

// A doubled ampersand stands for a literal one, so it is parked as a control character while the
// single mnemonic marks are removed: "Save && &Close" becomes "Save & Close".
QString plain(QString t) {
    t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    t.remove(QLatin1Char('&'));
    t.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return t;
}

// Line edit text is returned as it stands, because an ampersand there is content and not a
// mnemonic. A tab bar gives one string per tab, and a widget of another kind gives an empty list,
// which matches nothing.
QStringList texts_of(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return {plain(b->text())};
    if (auto* l = qobject_cast<QLabel*>(w)) return {plain(l->text())};
    if (auto* e = qobject_cast<QLineEdit*>(w)) return {e->text()};
    if (auto* g = qobject_cast<QGroupBox*>(w)) return {plain(g->title())};
    if (auto* t = qobject_cast<QTabBar*>(w)) {
        QStringList out;
        for (int i = 0; i < t->count(); ++i) out << plain(t->tabText(i));
        return out;
    }
    return {};
}

// Visible widgets under root, root included, parents before children.
QList<QWidget*> visible_under(QWidget* root) {
    QList<QWidget*> out;
    if (!root || !root->isVisible()) return out;
    out << root;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisible()) out << w;
    return out;
}

// Searches root's own tree before other windows, so a match under root wins over the same text in
// an open dialog. A null root searches the visible top-level windows alone.
template <class Pred>
QWidget* first_visible(QWidget* root, Pred pred) {
    // Widgets of the top-level windows too (dialogs and pop-ups of root's window).
    QList<QWidget*> roots{root};
    // The window that contains root is left out: when root is one page, a match elsewhere in the
    // same window must not be returned.
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t != root && t->isVisible() && (!root || t->window() != root->window())) roots << t;
    for (QWidget* r : roots)
        for (QWidget* w : visible_under(r))
            if (pred(w)) return w;
    return nullptr;
}

}  // namespace

// One pass is not enough, since handling an event may post more; hence the fixed number of rounds.
// The clock starts before them, so ms covers the rounds as well, and 0 adds no waiting.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    for (int round = 0; round < 20; ++round) {
        QApplication::sendPostedEvents();
        // Deferred deletes are requested by type, because a plain pass can leave them waiting for
        // control to return to an outer event loop.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

QWidget* find_text(QWidget* root, const QString& text) {
    return first_visible(root, [&](QWidget* w) { return texts_of(w).contains(text); });
}

QWidget* find_text_containing(QWidget* root, const QString& part) {
    return first_visible(root, [&](QWidget* w) {
        for (const QString& t : texts_of(w))
            if (t.contains(part)) return true;
        return false;
    });
}

QWidget* find_name(QWidget* root, const QString& name) {
    return first_visible(root, [&](QWidget* w) { return w->objectName() == name; });
}

// Looks at a form layout only where it is the widget's main layout, not where it is nested in
// another. Rows whose field is itself a layout are passed over, and the first matching label wins.
QWidget* field_of(QWidget* root, const QString& label) {
    for (QWidget* w : visible_under(root)) {
        auto* form = qobject_cast<QFormLayout*>(w->layout());
        if (!form) continue;
        for (int r = 0; r < form->rowCount(); ++r) {
            auto* li = form->itemAt(r, QFormLayout::LabelRole);
            auto* fi = form->itemAt(r, QFormLayout::FieldRole);
            auto* l = li ? qobject_cast<QLabel*>(li->widget()) : nullptr;
            if (l && fi && fi->widget() && plain(l->text()) == label) return fi->widget();
        }
    }
    return nullptr;
}

// The cell must already be in view, as nothing here scrolls to it. The click goes to the viewport
// because visualRect() is in its coordinates, while F2 goes to the table, which handles the edit
// key.
QComboBox* open_cell_combo(QTableWidget* t, int row, int col) {
    const QRect r = t->visualRect(t->model()->index(row, col));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    settle();
    QTest::keyClick(t, Qt::Key_F2);
    settle();
    return qobject_cast<QComboBox*>(t->indexWidget(t->model()->index(row, col)));
}

QStringList table_texts(QWidget* root) {
    QStringList out;
    for (QWidget* w : visible_under(root)) {
        // QTableWidget derives from QTableView, so it has to be tested first; otherwise combo
        // boxes set as cell widgets would be missed.
        if (auto* t = qobject_cast<QTableWidget*>(w)) {
            for (int r = 0; r < t->rowCount(); ++r)
                for (int c = 0; c < t->columnCount(); ++c) {
                    if (auto* it = t->item(r, c); it && !it->text().isEmpty()) out << it->text();
                    if (auto* cb = qobject_cast<QComboBox*>(t->cellWidget(r, c)); cb && !cb->currentText().isEmpty())
                        out << cb->currentText();
                }
        } else if (auto* v = qobject_cast<QTableView*>(w); v && v->model()) {
            // A table over a model of its own: the texts its cells show.
            const QAbstractItemModel* m = v->model();
            for (int r = 0; r < m->rowCount(); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    if (const QString t = m->index(r, c).data().toString(); !t.isEmpty()) out << t;
        } else if (auto* tr = qobject_cast<QTreeWidget*>(w)) {
            // The iterator also reaches children of collapsed items, so their texts are included
            // though not on screen.
            for (QTreeWidgetItemIterator it(tr); *it; ++it)
                for (int c = 0; c < tr->columnCount(); ++c)
                    if (!(*it)->text(c).isEmpty()) out << (*it)->text(c);
        }
    }
    return out;
}

QStringList visible_texts(QWidget* root) {
    QStringList out;
    for (QWidget* w : visible_under(root))
        for (const QString& t : texts_of(w))
            if (!t.isEmpty()) out << t;
    return out;
}

void click(QWidget* w) {
    if (!w) return;
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    settle();
}

void drag(QWidget* w, QPoint from, QPoint to) {
    if (!w) return;
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    // Multiplying before dividing keeps rounding from adding up: from (0,0) to (40,20) the moves
    // are (10,5), (20,10), (30,15) and (40,20), so the last one is at the release point.
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(w, from + (to - from) * i / 4);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
    settle();
}

bool click_text(QWidget* root, const QString& text) {
    QWidget* w = find_text(root, text);
    if (!w) return false;
    click(w);
    return true;
}

QWidget* focus() { return QApplication::focusWidget(); }

void type(const QString& text) {
    // Key by key to the widget that has the focus at that moment: the first
    // key may open an editor that takes the ones after it.
    for (const QChar ch : text) {
        QWidget* f = focus();
        // With no focus widget the rest of the text is dropped.
        if (!f) break;
        // Characters are sent as Latin-1, so text has to stay within that range.
        QTest::keyClick(f, ch.toLatin1());
        QApplication::processEvents();
    }
    settle();
}

void key(Qt::Key k, Qt::KeyboardModifiers mods) {
    // Without a focus widget the key is dropped, but the event loop still runs.
    if (QWidget* f = focus()) QTest::keyClick(f, k, mods);
    settle();
}

QAction* action(ui::Host& main, const QString& key) { return main.acts.value(key, nullptr); }

// Returns false for an unknown or disabled command; true says only that the action was triggered,
// not what it achieved.
bool trigger(ui::Host& main, const QString& key) {
    QAction* a = action(main, key);
    if (!a || !a->isEnabled()) return false;
    a->trigger();
    settle();
    return true;
}

// Matches the button by its default action, not its text. The result may be hidden, for example on
// a page that is not current.
QAbstractButton* ribbon_button(ui::Host& main, const QString& key) {
    QAction* a = action(main, key);
    QWidget* rb = main.ribbon.data();
    if (!a || !rb) return nullptr;
    // Every page made, as the window makes a page only when first shown.
    if (auto* r = qobject_cast<ui::ribbon::Ribbon*>(rb)) testing::show_every_ribbon_page(*r);
    for (auto* b : rb->findChildren<QToolButton*>())
        if (b->defaultAction() == a) return b;
    return nullptr;
}

bool click_ribbon(ui::Host& main, const QString& key) {
    QAbstractButton* b = ribbon_button(main, key);
    auto* rb = qobject_cast<ui::ribbon::Ribbon*>(main.ribbon.data());
    if (!b || !rb) return false;
    if (!b->isVisible()) {
        // Its ribbon page first, by its tab.
        for (int i = 0; i < rb->pages().size(); ++i)
            if (rb->pages()[i]->isAncestorOf(b)) {
                // Expanded before the tab is clicked, since a button on a collapsed ribbon could
                // stay hidden.
                if (rb->collapsed()) rb->set_collapsed(false);
                QTabBar* tabs = rb->tabs();
                // Relies on tabs and pages having the same order, so page i belongs to tab i.
                QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(i).center());
                settle();
                break;
            }
    }
    if (!b->isVisible() || !b->isEnabled()) return false;
    click(b);
    return true;
}

QByteArray zip_entry(const QString& file, const QString& name) {
    int err = 0;
    zip_t* z = zip_open(file.toLocal8Bit().constData(), ZIP_RDONLY, &err);
    if (!z) return {};
    QByteArray out;
    zip_stat_t st;
    // libzip marks which fields it filled in, so the size is used only when its flag is set.
    if (zip_stat(z, name.toUtf8().constData(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        if (zip_file_t* f = zip_fopen(z, name.toUtf8().constData(), 0)) {
            out.resize(qsizetype(st.size));
            const zip_int64_t n = zip_fread(f, out.data(), st.size);
            // Trims the buffer to what was really read; a negative count means a read error and
            // gives an empty result.
            out.resize(n < 0 ? 0 : qsizetype(n));
            zip_fclose(f);
        }
    }
    zip_close(z);
    return out;
}

QStringList combo_items(QComboBox* cb) {
    QStringList out;
    if (cb)
        for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
    return out;
}

int combo_index_containing(QComboBox* cb, const QString& part) {
    if (cb)
        for (int i = 0; i < cb->count(); ++i)
            if (cb->itemText(i).contains(part)) return i;
    return -1;
}

// Rejects a null or hidden box and an index out of range before sending input.
bool pick(QComboBox* cb, int index) {
    if (!cb || !cb->isVisible() || index < 0 || index >= cb->count()) return false;
    click(cb);
    // At most one of the two loops sends keys. From entry 1 to 3 this one sends Down twice; from 3
    // to 1 the next sends Up twice. With no current entry (-1) counting starts at 0.
    for (int i = std::max(cb->currentIndex(), 0); i < index; ++i) key(Qt::Key_Down);
    for (int i = cb->currentIndex(); i > index; --i) key(Qt::Key_Up);
    key(Qt::Key_Return);
    return cb->currentIndex() == index;
}

}  // namespace hzn::walk
