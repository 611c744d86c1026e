// The markup page's navigation: node focus, stepping through the drawings,
// the node trail (the worksheet's way to a node's marked pages) and the way
// in from a node.
#include "hzn/ui/markup.h"

#include "core/numbers.h"
#include "core/text.h"
#include "hzn/drawings.h"
#include "hzn/study.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <algorithm>

namespace hzn::ui::markup {

namespace dw = hzn::drawings;

namespace {

// Shared on purpose: trail_text puts it before the count and _leave_trail cuts the label at it, so
// both must use the same text.
const QString EM_SEP = QStringLiteral(" — ");

}  // namespace

// Page and index count from 0 and are shown from 1. Node 3 on P-101 with page 1, index 0 and count
// 4 reads "Node 3 on P-101 page 2 — 1 of 4", then the hint. A first page is not named. The numbers
// are escaped because the label shows rich text.
QString trail_text(const QString& node_number, const QString& drawing_number, int page, int index, int count) {
    QString t = QStringLiteral("<b>Node ") + text::html_escape(node_number) + QStringLiteral("</b> on ") +
                text::html_escape(drawing_number);
    if (page != 0) t += QStringLiteral(" page ") + num::fmt_int(page + 1);
    t += EM_SEP + num::fmt_int(index + 1) + QStringLiteral(" of ") + num::fmt_int(count);
    if (count >= 2) t += QStringLiteral(" (◀ ▶, Page Up / Down or swipe for the others)");
    return t;
}

// ======================================================================= focus and trail

bool MarkupView::focus_node(const Ptr<Node>& given) {
    Ptr<Node> node = given ? given : current_node();
    auto d = current_drawing();
    if (!node) return false;
    auto s = study();
    // While a page is rendering the canvas cannot be focused directly, so the node's first marked
    // page is requested below instead.
    if (d && !_rendering) {
        auto m = dw::markup(*s, node->id, d->id, page());
        if (m && !m->shapes.empty()) return canvas_->focus_box(dw::shapes_box(m->shapes));
    }
    auto pages = dw::node_pages(*s, node->id);
    if (pages.empty()) {
        emit ctl->status(QStringLiteral("Node ") + study::node_number(*s, *node) +
                         QStringLiteral(" is not marked on any P&ID yet."));
        return false;
    }
    // Set before the page is requested, so that the focus is already waiting when the page
    // arrives. True therefore means that the focus was asked for, not that it has happened.
    _pending_focus = node->id;
    show_drawing(pages.front().first->id, pages.front().second);
    return true;
}

void MarkupView::show_drawing(const QString& drawing_id, int pg_index) {
    const int i = dwg_->findData(drawing_id);
    if (i < 0) return;
    if (i != dwg_->currentIndex()) dwg_->setCurrentIndex(i);
    // Compared after the drawing switch, which may itself have moved the page.
    if (pg_index != page()) {
        // QSpinBox clamps a value to its maximum. For page index 4 with a maximum of 1,
        // setValue(5) would end at page 1 unless the maximum were raised first.
        pg->setMaximum(std::max(pg_index + 1, pg->maximum()));
        pg->setValue(pg_index + 1);
    }
}

void MarkupView::_step_drawing(int k) {
    if (trail.size() >= 2) {
        const int n = int(trail.size());
        // The second modulo handles steps below zero: from stop 0 of 3 with k = -1, the remainder
        // is -1, plus 3 is 2, the last stop. A trail of one stop does not get here, and the
        // buttons step through the drawings instead.
        trail_i = ((trail_i + k) % n + n) % n;
        _go_trail();
        return;
    }
    const int n = dwg_->count();
    if (n == 0) return;
    dwg_->setCurrentIndex(((dwg_->currentIndex() + k) % n + n) % n);
}

void MarkupView::show_node_trail(const Ptr<Node>& node) {
    if (!node) return;
    const int i = node_cb_->findData(node->id);
    if (i >= 0) node_cb_->setCurrentIndex(i);
    _trail_node = node->id;
    trail.clear();
    auto s = study();
    for (const auto& [d, p] : dw::node_pages(*s, node->id)) trail.emplace_back(d->id, p);
    trail_i = 0;
    // Shown for an unmarked node too, since the bar then carries the message and the way back.
    trail_bar->show();
    if (trail.empty()) {
        trail_label->setText(QStringLiteral("Node ") + text::html_escape(study::node_number(*s, *node)) +
                             QStringLiteral(" is not marked on any P&amp;ID yet: mark it here."));
        return;
    }
    _go_trail();
}

void MarkupView::_go_trail() {
    if (trail.empty()) return;
    const auto [did, pgi] = trail[size_t(trail_i)];
    auto s = study();
    Ptr<Node> node;
    for (const auto& n : s->nodes)
        if (_trail_node && n->id == *_trail_node) node = n;
    QString dnum;
    for (const auto& d : s->drawings)
        if (d->id == did) {
            dnum = d->number;
            break;
        }
    trail_label->setText(
        trail_text(node ? study::node_number(*s, *node) : QString(), dnum, pgi, trail_i, int(trail.size())));
    _pending_focus = _trail_node;
    // Raised only while show_drawing moves the pickers, and lowered on an exception too, so that
    // later moves by the user are not taken for steps of the trail.
    _trail_step = true;
    try {
        show_drawing(did, pgi);
    } catch (...) {
        _trail_step = false;
        throw;
    }
    _trail_step = false;
    // If the stop was already on show, no rendering starts and the focus is applied here.
    // Otherwise it stays pending.
    if (!_rendering && _pending_focus) _apply_focus();
}

void MarkupView::enter_node(const Ptr<Node>& given, bool follow_trail) {
    if (!given) return;
    auto s = study();
    Ptr<Node> node;
    // Searched by id, so the work goes on with the study's own node even if the caller holds
    // another object with that id. A node that is not in the study ends the call.
    for (const auto& n : s->nodes)
        if (n->id == given->id) node = n;
    if (!node) return;
    const int ni = node_cb_->findData(node->id);
    if (ni >= 0) node_cb_->setCurrentIndex(ni);
    // Marked somewhere, the trail's first stop is the drawing shown.
    const bool to_stops = follow_trail && !dw::node_pages(*s, node->id).empty();
    if (!to_stops && !node->drawing_ids.isEmpty()) {
        // The node's first listed drawing is shown when no trail stop will choose one. A disabled
        // entry of the picker is passed over.
        const int di = dwg_->findData(node->drawing_ids.first());
        const auto* items = dwg_->model();
        if (di >= 0 && (items->flags(items->index(di, dwg_->modelColumn())) & Qt::ItemIsEnabled))
            dwg_->setCurrentIndex(di);
    }
    if (follow_trail) show_node_trail(node);
    else clear_trail();   // the trail of a worksheet row does not lead this node
}

// Ends the stepping but keeps the bar: the label loses its count and hint, so "Node 3 on P-101"
// remains. clear_trail also forgets the node and hides the bar.
void MarkupView::_leave_trail() {
    if (trail.empty()) return;
    trail.clear();
    const QString t = trail_label->text();
    const int cut = t.indexOf(EM_SEP);
    if (cut >= 0) trail_label->setText(t.left(cut));
}

void MarkupView::clear_trail() {
    trail.clear();
    _trail_node.reset();
    trail_bar->hide();
}

}  // namespace hzn::ui::markup
