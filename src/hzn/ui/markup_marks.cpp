// The markup page's mark edits (adding, erasing, undoing, selecting,
// deleting, reshaping, assigning and creating a node from marks), each one
// structural change of the study, and the legend of the nodes marked on the
// page shown.
#include "hzn/ui/markup.h"

#include "core/numbers.h"
#include "hzn/drawings.h"
#include "hzn/study.h"
#include "hzn/ui/prompt.h"

#include <QComboBox>
#include <QListWidget>
#include <algorithm>

namespace hzn::ui::markup {

namespace dw = hzn::drawings;

// ======================================================================= legend

void MarkupView::_legend() {
    auto s = study();
    auto d = current_drawing();
    // Cleared before the drawing is tested, so a page without a drawing shows an empty legend, not
    // the entries of the page shown before.
    legend->clear();
    if (!d) return;
    // Each markup holds one node's shapes on this page, so each becomes one entry with its shape
    // count.
    for (const auto& m : dw::page_markups(*s, d->id, page(), true)) {
        Ptr<Node> node;
        // Looked up by id. A markup whose id matches no node, be it UNASSIGNED or a node since
        // removed, leaves the pointer null and is listed as Unassigned.
        for (const auto& n : s->nodes)
            if (n->id == m->node_id) {
                node = n;
                break;
            }
        const QString count = num::fmt_int(qsizetype(m->shapes.size()));
        QListWidgetItem* it;
        if (!node) {
            it = new QListWidgetItem(_swatch(dw::UNASSIGNED_COLOR), QStringLiteral("Unassigned  (") + count + ")");
            // The id under Qt::UserRole is what _legend_clicked looks for in the node picker,
            // whose entries carry the same ids.
            it->setData(Qt::UserRole, dw::UNASSIGNED);
        } else {
            it = new QListWidgetItem(_swatch(dw::node_color(*s, *node)),
                                     study::node_number(*s, *node) + QStringLiteral("  ") + node->name +
                                         QStringLiteral("  (") + count + ")");
            it->setData(Qt::UserRole, node->id);
        }
        legend->addItem(it);
    }
}

// Moves the node picker to the clicked entry. That change emits the picker's signal, so
// _node_changed runs as if the user had picked the node. findData gives -1 for an id the picker
// lacks, and the picker then stays as it is.
void MarkupView::_legend_clicked(QListWidgetItem* it) {
    if (!it) return;
    const int i = node_cb_->findData(it->data(Qt::UserRole).toString());
    if (i >= 0) node_cb_->setCurrentIndex(i);
}

// ======================================================================= marks

void MarkupView::_changed(const Drawing& d, int pg_index) {
    dirty_pages.insert({d.id, pg_index});
    ctl->structural();
    canvas_->marks_changed();
    _legend();
}

// Adds a mark to the page shown or, given a context, to the drawing, page and node that the
// context names. The second way lets a mark land where it was begun even though the pickers have
// moved on since.
void MarkupView::add_shape(const Ptr<MarkShape>& sh, const std::optional<DraftContext>& ctx) {
    auto s = study();
    QString drawing_id, node_id;
    int pg_index = 0;
    if (!ctx) {
        auto d = current_drawing();
        if (!d || _rendering || _img.isNull()) return;
        auto n = current_node();
        drawing_id = d->id;
        pg_index = page();
        node_id = n ? n->id : dw::UNASSIGNED;
    } else {
        // The context holds its study weakly. If that study is gone or another is now open, the
        // pointers differ and the mark is dropped.
        if (ctx->study.lock() != s || ctl->read_only()) return;
        drawing_id = ctx->drawing;
        pg_index = ctx->page;
        node_id = ctx->node;
        // The drawing and node may have been removed since the context was made. Without its
        // drawing the mark has no place and is dropped; without its node it is kept as unassigned.
        const bool has_drawing = std::any_of(s->drawings.begin(), s->drawings.end(),
                                             [&](const auto& d) { return d->id == drawing_id; });
        if (!has_drawing) return;
        if (node_id != dw::UNASSIGNED &&
            std::none_of(s->nodes.begin(), s->nodes.end(), [&](const auto& n) { return n->id == node_id; }))
            node_id = dw::UNASSIGNED;
    }
    // Appended at the back because undo_last takes from the back. The markup must exist here,
    // hence the last argument; undo_last leaves it out and tests for null.
    dw::markup(*s, node_id, drawing_id, pg_index, true)->shapes.push_back(sh);
    dirty_pages.insert({drawing_id, pg_index});
    ctl->structural();
    canvas_->marks_changed();
    _legend();
}

void MarkupView::add_tag(Point pt, const std::optional<QString>& text) {
    // Tested before the prompt, so the user is not asked for a text that add_shape would then
    // refuse.
    if (_rendering || _img.isNull()) return;
    QString t;
    if (text) {
        t = *text;
    } else {
        auto n = current_node();
        const QString initial = n ? QStringLiteral("Node ") + study::node_number(*study(), *n) : QStringLiteral("Node");
        auto answer = prompt::get_text(this, QStringLiteral("Node tag"), QStringLiteral("Tag text:"), initial);
        if (!answer) return;
        t = *answer;
    }
    // Given and typed texts both pass here: outer blanks go, and a text of blanks alone adds no
    // tag.
    t = t.trimmed();
    if (t.isEmpty()) return;
    auto sh = std::make_shared<MarkShape>();
    sh->kind = QStringLiteral("tag");
    sh->points = {pt};
    sh->text = t;
    add_shape(sh);
}

// Divides by the zoom so that the reach of a click stays about the same on the screen. At zoom 1
// it is 0.006 and at zoom 3 it is 0.002; the floor of 0.2 keeps it from growing past 0.03.
double MarkupView::hit_tolerance() const { return 0.006 / std::max(canvas_->zoom_level(), 0.2); }

void MarkupView::erase_at(double x, double y) {
    auto d = current_drawing();
    if (!d) return;
    auto s = study();
    auto [m, sh] = dw::shape_at(dw::page_markups(*s, d->id, page(), true), x, y, hit_tolerance());
    if (!sh) return;
    // Finds the shape by pointer in the markup that shape_at returned with it, so a hit cannot
    // remove a different shape with equal points.
    m->shapes.erase(std::find(m->shapes.begin(), m->shapes.end(), sh));
    // Follows the erase, since the markup may just have lost its last shape.
    dw::prune(*s);
    _changed(*d, page());
}

void MarkupView::undo_last() {
    auto d = current_drawing();
    if (!d) return;
    auto s = study();
    auto n = current_node();
    // Takes the markup of the picked node, or the unassigned one, on the page shown. A mark drawn
    // later for another node is therefore left alone.
    auto m = dw::markup(*s, n ? n->id : dw::UNASSIGNED, d->id, page());
    if (!m || m->shapes.empty()) return;
    m->shapes.pop_back();
    dw::prune(*s);
    _changed(*d, page());
}

// Without add, a hit replaces the selection and a miss clears it. With add, a hit toggles that one
// mark and a miss changes nothing. Only ids are kept, and as the study itself is unchanged there
// is no structural call.
void MarkupView::select_at(double x, double y, bool add) {
    auto d = current_drawing();
    if (!d) return;
    auto [m, sh] = dw::shape_at(dw::page_markups(*study(), d->id, page(), true), x, y, hit_tolerance());
    if (!sh) {
        if (!add) selected = QStringList();
    } else if (add) {
        if (selected.contains(sh->id)) selected.removeAll(sh->id);
        else selected << sh->id;
    } else {
        selected = QStringList{sh->id};
    }
    canvas_->marks_changed();
}

int MarkupView::delete_selection() {
    auto s = study();
    std::set<PageRef> pages;
    int count = 0;
    // Works on the marks of the page shown. Ids selected elsewhere are not deleted, but they leave
    // the selection when it is cleared below.
    for (const QString& id : _visible_selection()) {
        auto [m, sh] = dw::find_shape(*s, id);
        if (!sh) continue;
        m->shapes.erase(std::find(m->shapes.begin(), m->shapes.end(), sh));
        pages.insert({m->drawing_id, m->page});
        ++count;
    }
    selected = QStringList();
    if (count > 0) {
        dw::prune(*s);
        dirty_pages.insert(pages.begin(), pages.end());
        ctl->structural();
        canvas_->marks_changed();
        _legend();
    } else {
        canvas_->marks_changed();
    }
    return count;
}

// Needs at least three points, so that two remain and the polyline is still a line. The legend is
// not rebuilt, because it counts shapes and not points.
bool MarkupView::delete_point(const QString& shape_id, int index) {
    auto [m, sh] = dw::find_shape(*study(), shape_id);
    if (!sh || sh->kind != "polyline" || sh->points.size() < 3 || index < 0 || index >= int(sh->points.size()))
        return false;
    sh->points.erase(sh->points.begin() + index);
    dirty_pages.insert({m->drawing_id, m->page});
    ctl->structural();
    canvas_->marks_changed();
    return true;
}

// Alters nothing in the markup: the points have their new places already, and the markup only
// tells which page to record as changed.
void MarkupView::points_moved(const NodeMarkup& m) {
    dirty_pages.insert({m.drawing_id, m.page});
    ctl->structural();
    canvas_->marks_changed();
}

Ptr<Node> MarkupView::create_node_from_selection(const std::optional<QString>& name) {
    // Narrowed to the page shown before anything is asked, and it stays narrowed if the prompt is
    // cancelled.
    selected = _visible_selection();
    if (selected.isEmpty()) {
        emit ctl->status(QStringLiteral("Select marks first (the Select tool), then create the node."));
        return nullptr;
    }
    auto s = study();
    // The count of nodes plus one, raised while a node already has that number.
    long long number = (long long)s->nodes.size() + 1;
    // With nodes numbered 1, 2 and 4 the search starts at 4, finds it taken and settles on 5; the
    // gap at 3 is not filled.
    auto taken = [&](const QString& t) {
        return std::any_of(s->nodes.begin(), s->nodes.end(), [&](const auto& n) { return n->number == t; });
    };
    while (taken(num::fmt_int(number))) ++number;
    const QString num_text = num::fmt_int(number);
    QString given;
    if (name) {
        given = *name;
    } else {
        auto answer = prompt::get_text(this, QStringLiteral("Create node from markup"), QStringLiteral("Node name:"),
                                       QStringLiteral("Node ") + num_text);
        if (!answer) return nullptr;
        given = *answer;
    }
    given = given.trimmed();
    // A blank name, given or typed, falls back to the same text that the prompt proposes.
    if (given.isEmpty()) given = QStringLiteral("Node ") + num_text;
    auto node = std::make_shared<Node>();
    node->number = num_text;
    node->name = given;
    // The colour is chosen while the list still holds just the earlier nodes.
    node->color = dw::next_color(*s);
    s->nodes.push_back(node);
    dw::assign_shapes(*s, selected, node->id);
    selected = QStringList();
    ctl->structural();
    reload();
    // Comes after reload() because the picker must hold the new node before findData can find it.
    node_cb_->setCurrentIndex(node_cb_->findData(node->id));
    if (main) main->refresh_nav();
    // The assigned shapes now sit in markups with the new node's id, so these markups name the
    // pages to record.
    for (const auto& m : s->markups)
        if (m->node_id == node->id) dirty_pages.insert({m->drawing_id, m->page});
    return node;
}

int MarkupView::assign_selection(const std::optional<QString>& node_id) {
    selected = _visible_selection();
    if (selected.isEmpty()) {
        emit ctl->status(QStringLiteral("Select marks first (the Select tool), then assign them."));
        return 0;
    }
    auto s = study();
    QString target;
    if (node_id) {
        target = *node_id;
    } else {
        QStringList labels;
        // Built in the order of the study's nodes, so the position of the chosen label is also the
        // position of its node.
        for (const auto& n : s->nodes) labels << study::node_number(*s, *n) + QStringLiteral("  ") + n->name;
        if (s->nodes.empty()) return 0;
        auto answer = prompt::get_item(this, QStringLiteral("Assign to node"), QStringLiteral("Node:"), labels, 0, false);
        if (!answer) return 0;
        const int i = int(labels.indexOf(*answer));
        if (i < 0) return 0;
        target = s->nodes[size_t(i)]->id;
    }
    // Serves twice: as the pages to record as changed and as the drawings to add to the target
    // node.
    std::set<PageRef> pages;
    for (const QString& id : selected) {
        auto [m, sh] = dw::find_shape(*s, id);
        if (m) pages.insert({m->drawing_id, m->page});
    }
    const int n = dw::assign_shapes(*s, selected, target);
    // Adds each drawing that the node does not list yet. The order matters, since enter_node opens
    // the first one listed. A target that is no node, such as UNASSIGNED, matches nothing here.
    for (const auto& node : s->nodes)
        if (node->id == target) {
            for (const auto& [did, pgi] : pages)
                if (!node->drawing_ids.contains(did)) node->drawing_ids << did;
            break;
        }
    selected = QStringList();
    dirty_pages.insert(pages.begin(), pages.end());
    ctl->structural();
    canvas_->marks_changed();
    _legend();
    return n;
}

}  // namespace hzn::ui::markup
