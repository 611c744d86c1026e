// The markup page's drawings list: the study's drawings in order, reordered
// by drag, renamed in place and removed (with its marks) from the list's menu.
#include "hzn/ui/markup.h"

#include "core/numbers.h"
#include "hzn/drawings.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>

namespace hzn::ui::markup {

namespace dw = hzn::drawings;

namespace {

// The study's drawing of that id, or null.
Ptr<Drawing> drawing_of(const Study& s, const QString& drawing_id) {
    // A linear search: if two drawings shared an id, the first in study order would be returned.
    for (const auto& d : s.drawings)
        if (d->id == drawing_id) return d;
    return nullptr;
}

}  // namespace

// ======================================================================= drawings list

void MarkupView::_pid_row_changed(int row) {
    // The list row is used directly as the combo box index, so both must hold the drawings in the
    // same order. Row -1 (no current row) is ignored, and an index that is already current is not
    // set again.
    if (row >= 0 && row < dwg_->count() && row != dwg_->currentIndex()) dwg_->setCurrentIndex(row);
}

// Takes the new order from the ids stored in the rows, not from their texts, and rebuilds the
// study's list to match. With drawings A, B, C and rows C, A, B, the study becomes C, A, B.
void MarkupView::_pid_moved() {
    _context_changed();
    auto s = study();
    QStringList ids;
    for (int i = 0; i < pid_list->count(); ++i) ids << pid_list->item(i)->data(Qt::UserRole).toString();
    QStringList now;
    for (const auto& d : s->drawings) now << d->id;
    // A drop that leaves the order as it was ends here, without a structural change or a reload.
    if (ids == now) return;
    model::List<Drawing> order;
    // Tracks drawings by pointer, not by id, so two drawings with the same id are each placed once
    // instead of one being taken twice.
    std::set<const Drawing*> used;
    for (const QString& id : ids)
        for (const auto& d : s->drawings)
            if (d->id == id && !used.count(d.get())) {
                order.push_back(d);
                used.insert(d.get());
                break;
            }
    // Drawings without a row keep their relative order at the end, so a list that lags behind the
    // study cannot drop any.
    for (const auto& d : s->drawings)
        if (!used.count(d.get())) order.push_back(d);
    s->drawings.assign(order.begin(), order.end());
    ctl->structural();
    reload();
}

void MarkupView::_pid_renamed(QListWidgetItem* item) {
    if (!item) return;
    rename_drawing(item->data(Qt::UserRole).toString(), item->text());
}

void MarkupView::move_drawing(const QString& drawing_id, int to) {
    _context_changed();
    if (dw::move_drawing(*study(), drawing_id, to)) {
        ctl->structural();
        reload();
    }
}

void MarkupView::rename_drawing(const QString& drawing_id, const QString& number) {
    _context_changed();
    auto s = study();
    const Ptr<Drawing> d = drawing_of(*s, drawing_id);
    const QString t = number.trimmed();
    // An unknown id, a blank name or an unchanged number leaves the study untouched. The
    // comparison uses the trimmed text, so added outer spaces alone do not count as a rename.
    if (!d || t.isEmpty() || t == d->number) return;
    d->number = t;
    ctl->structural();
    reload();
}

bool MarkupView::remove_drawing(const QString& drawing_id, bool confirm) {
    _context_changed();
    auto s = study();
    const Ptr<Drawing> d = drawing_of(*s, drawing_id);
    if (!d) return false;
    // Counts shapes, not markup records: two records on this drawing with 3 and 2 shapes give 5
    // marks.
    long long n = 0;
    for (const auto& m : s->markups)
        if (m->drawing_id == drawing_id) n += (long long)m->shapes.size();
    if (confirm) {
        QString text = QStringLiteral("Remove ") + (d->number.isEmpty() ? d->title : d->number) +
                       QStringLiteral(" from the study");
        if (n > 0) text += QStringLiteral(", with its ") + num::fmt_int(n) + QStringLiteral(" mark(s)");
        text += QStringLiteral("? The file stays in the project folder. Undo brings it back.");
        // Any answer but Yes returns false before the study's drawings or marks are touched.
        if (prompt::question(this, QStringLiteral("Remove P&ID"), text) != QMessageBox::Yes) return false;
    }
    dw::remove_drawing(*s, drawing_id);
    ctl->structural();
    reload();
    return true;
}

// Returns null when no row lies at pos, which is in viewport coordinates. Otherwise the caller
// runs the menu and disposes of it.
QMenu* MarkupView::build_pid_menu(QPoint pos) {
    QListWidgetItem* it = pid_list->itemAt(pos);
    if (!it) return nullptr;
    const QString id = it->data(Qt::UserRole).toString();
    auto* menu = new QMenu(this);
    // Looks the row up by id when an action fires, since a row number or item pointer taken now
    // could be stale by then; -1 means the drawing has no row any more.
    auto row_of = [this, id] {
        for (int i = 0; i < pid_list->count(); ++i)
            if (pid_list->item(i)->data(Qt::UserRole).toString() == id) return i;
        return -1;
    };
    connect(menu->addAction(QStringLiteral("Rename…")), &QAction::triggered, this,
            guard::wrap(QStringLiteral("Rename P&ID"), [this, row_of](auto&&...) {
                const int r = row_of();
                if (r >= 0) pid_list->editItem(pid_list->item(r));
            }, ctl, this));
    // The target is the current row less one: row 2 moves to 1, while the top row asks for -1 and
    // leaves that to the move itself.
    connect(menu->addAction(QStringLiteral("Move up")), &QAction::triggered, this,
            guard::wrap(QStringLiteral("Move up"), [this, id, row_of](auto&&...) { move_drawing(id, row_of() - 1); },
                        ctl, this));
    connect(menu->addAction(QStringLiteral("Move down")), &QAction::triggered, this,
            guard::wrap(QStringLiteral("Move down"), [this, id, row_of](auto&&...) { move_drawing(id, row_of() + 1); },
                        ctl, this));
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Remove from the study…")), &QAction::triggered, this,
            guard::wrap(QStringLiteral("Remove P&ID"), [this, id](auto&&...) { remove_drawing(id); }, ctl, this));
    return menu;
}

void MarkupView::_pid_menu(QPoint pos) {
    QMenu* menu = build_pid_menu(pos);
    if (!menu) return;
    // Blocks until the menu closes. The position is mapped from the viewport, the same coordinates
    // itemAt() used.
    menu->exec(pid_list->viewport()->mapToGlobal(pos));
    // Deletion waits for the event loop, so the menu is not destroyed while its own signal
    // handling may still be unwinding.
    menu->deleteLater();
}

}  // namespace hzn::ui::markup
