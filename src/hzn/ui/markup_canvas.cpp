// The canvas of the markup page: the page image, the marks layer, zoom,
// gestures, the drawing tools with their drafts, and the mouse.
#include "hzn/ui/markup.h"

#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/ui/guard.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGestureEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPen>
#include <QPinchGesture>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <set>

namespace hzn::ui::markup {

namespace dw = hzn::drawings;
namespace dr = hzn::drawing_render;

namespace {
// Half-width, in screen pixels, of the square around a point in which a press grabs it; _handle_at
// divides it by the zoom to get scene units.
constexpr double HANDLE_PX = 8.0;
constexpr double HANDLE_MIN_ZOOM = 0.05;
// This and THIN are compared with manhattan() distances in page fractions, so they are independent
// of zoom. On a page 2000 pixels wide, 0.0015 is a horizontal move of 3 pixels.
constexpr double STROKE_STEP = 0.0015;
constexpr double WHEEL_STEP = 1.15;
constexpr double THIN = 0.0001;
// Smallest side of a box, as a fraction of the page, tested on width and height separately. On a
// 2000 by 1000 page that is 6 by 3 pixels.
constexpr double BOX_MIN = 0.003;

double clamp01(double v) { return std::max(0.0, std::min(1.0, v)); }
// Sum of the two axis distances in page fractions. On a page that is not square, the same value
// covers different pixel lengths across and down.
double manhattan(Point a, Point b) { return std::abs(a.first - b.first) + std::abs(a.second - b.second); }
}  // namespace

// ======================================================================= items

DraftItem::DraftItem(Canvas* view, QGraphicsItem* parent) : QGraphicsItem(parent), view_(view) {}

// The draft covers the whole page, so its area changes only with the marks layer's size. Canvas
// assigns marks only after the MarksItem constructor, which creates this item, has returned; a
// null marks gives a 1 by 1 area.
QRectF DraftItem::boundingRect() const {
    const QSize s = view_->marks ? view_->marks->size : QSize(1, 1);
    return QRectF(0, 0, s.width(), s.height());
}

// Draws the one shape in view_->preview, in the colour of the current node or the unassigned
// colour when there is none. Shape points are page fractions, so the page size is passed along to
// scale them.
void DraftItem::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) {
    if (!view_->preview) return;
    auto study = view_->study();
    if (!study) return;
    const QSize s = view_->marks->size;
    Ptr<Node> node = view_->node();
    const QString col = node ? dw::node_color(*study, *node) : dw::UNASSIGNED_COLOR;
    p->setBrush(Qt::NoBrush);
    dr::paint_shape(*p, *view_->preview, QColor(col), s.width(), s.height());
}

MarksItem::MarksItem(Canvas* view) : view_(view) {
    // The committed marks are drawn again only when update() is called or the
    // view zooms: a moving draft repaints its own item alone.
    setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    draft = new DraftItem(view, this);
}

void MarksItem::set_size(QSize s) {
    prepareGeometryChange();
    // The draft's bounding rectangle is computed from this item's size, so the scene must be told
    // about both items before size changes, or it would keep a stale area for the child.
    draft->geometry_changing();
    size = s;
    update();
}

QRectF MarksItem::boundingRect() const { return QRectF(0, 0, size.width(), size.height()); }

// Paints the committed marks first and the selection signs over them. Since the item is cached,
// any change to marks or selection shows only after update(), which marks_changed() calls.
void MarksItem::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) {
    auto study = view_->study();
    if (!study) return;
    const double w = size.width(), h = size.height();
    const auto markups = view_->markups();
    p->setBrush(Qt::NoBrush);
    dr::paint_marks(*p, *study, markups, w, h);

    const QStringList& sel = view_->pv->selection();
    if (sel.isEmpty()) return;
    // A set makes the test made for each shape on the page cheap, and selected ids that are not on
    // this page simply match nothing.
    const std::set<QString> ids(sel.begin(), sel.end());
    p->save();
    QPen pen{QColor(QStringLiteral("#1d4ed8"))};
    // Sizes follow the page width with a lower bound in scene units: at 2000 wide the pen is 3 and
    // the point circles have radius 8, while at 500 wide the bounds of 1 and 3 apply.
    pen.setWidthF(std::max(0.0015 * w, 1.0));
    pen.setStyle(Qt::DashLine);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    for (const auto& m : view_->markups()) {
        for (const auto& sh : m->shapes) {
            if (!ids.count(sh->id)) continue;
            // A selected polyline shows a white circle on each point. Other kinds get a dashed
            // box, 4 scene units outside their extent, though _handle_at also lets the points of
            // highlights and rects be dragged.
            if (sh->kind == "polyline") {
                p->setBrush(QColor(QStringLiteral("#ffffff")));
                const double r = std::max(0.004 * w, 3.0);
                for (const auto& [x, y] : sh->points) p->drawEllipse(QRectF(x * w - r, y * h - r, 2 * r, 2 * r));
                p->setBrush(Qt::NoBrush);
            } else {
                auto box = dw::shapes_box({sh});
                if (!box) continue;
                const auto [x0, y0, x1, y1] = *box;
                p->drawRect(QRectF(x0 * w - 4, y0 * h - 4, (x1 - x0) * w + 8, (y1 - y0) * h + 8));
            }
        }
    }
    p->restore();
}

// ======================================================================= canvas

Canvas::Canvas(CanvasPage* page_view, QWidget* parent) : QGraphicsView(parent), pv(page_view) {
    // The scene is a child of the view and owns the items added to it, so neither bg nor marks is
    // deleted by hand.
    auto* scene = new QGraphicsScene(this);
    setScene(scene);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setBackgroundBrush(QColor(QStringLiteral("#e9ecf0")));
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    bg = new QGraphicsPixmapItem();
    bg->setTransformationMode(Qt::SmoothTransformation);
    scene->addItem(bg);
    marks = new MarksItem(this);
    // Added after the image: items with equal z values stack in insertion order, so the marks lie
    // on top.
    scene->addItem(marks);
    width_frac = width_of(QStringLiteral("Medium"));
    // Without tracking, moves arrive only while a button is down, and an open polyline could not
    // follow the pointer between clicks.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    grabGesture(Qt::PinchGesture);
    setDragMode(QGraphicsView::NoDrag);
    viewport()->setCursor(Qt::CrossCursor);
    scene->setSceneRect(0, 0, 1, 1);
}

Canvas::~Canvas() = default;

Ptr<Study> Canvas::study() const { return pv->study(); }
Ptr<Node> Canvas::node() const { return pv->current_node(); }

// Fetched afresh from the page's current study, drawing and page number at each call, so nothing
// here goes stale when the page switches. Empty when there is no study or no drawing.
std::vector<Ptr<NodeMarkup>> Canvas::markups() const {
    auto s = study();
    auto d = pv->current_drawing();
    if (!s || !d) return {};
    return dw::page_markups(*s, d->id, pv->page(), true);
}

// Repaints the committed marks and the draft. While only a draft moves, draft_update() is enough
// and leaves the cached marks alone.
void Canvas::marks_changed() {
    marks->update();
    marks->draft->update();
}
void Canvas::draft_update() { marks->draft->update(); }

// The receiver is the connection's context object, so the callback stops being called once the
// receiver is destroyed.
QMetaObject::Connection Canvas::on_draft_changed(QObject* receiver, std::function<void()> fn) {
    return connect(this, &Canvas::draft_changed, receiver, std::move(fn));
}

// ---------------------------------------------------------------- image and zoom

void Canvas::set_image(const QImage& img) {
    bg->setPixmap(img.isNull() ? QPixmap() : QPixmap::fromImage(img));
    _img_size = img.isNull() ? QSize(0, 0) : img.size();
    marks->set_size(img.isNull() ? QSize(1, 1) : _img_size);
    scene()->setSceneRect(0, 0, std::max(img.width(), 1), std::max(img.height(), 1));
    fit();
}

void Canvas::fit() {
    if (_img_size.width() > 0) fitInView(bg, Qt::KeepAspectRatio);
}

// Multiplies the current zoom by k after limiting k so that the result stays between ZOOM_MIN and
// ZOOM_MAX. At zoom 2 with a limit of 8, for example, a factor of 10 would be cut to 4.
void Canvas::zoom(double k) {
    const double z = zoom_level();
    double k2 = std::min(k, ZOOM_MAX / z);
    k2 = std::max(k2, ZOOM_MIN / z);
    scale(k2, k2);
}

void Canvas::actual_size() {
    // The centre is read before the transform is reset, because afterwards the same viewport pixel
    // maps to another scene point.
    const QPointF c = mapToScene(viewport()->rect().center());
    resetTransform();
    centerOn(c);
}

// delta is a relative change: 0.1 enlarges by a tenth. The floor of 0.2 keeps a delta of -1 or
// less from giving a zero or negative scale, which would collapse or mirror the view.
void Canvas::pinch(double delta) { zoom(std::max(1.0 + delta, 0.2)); }

// Shows a box given in page fractions with a margin around it. Returns false and leaves the view
// alone when there is no box or no image.
bool Canvas::focus_box(const std::optional<std::array<double, 4>>& box) {
    const double w = _img_size.width(), h = _img_size.height();
    if (!box || w <= 0) return false;
    const auto [x0, y0, x1, y1] = *box;
    // A side below 0.02 is widened so that a point or a straight line does not cause an extreme
    // zoom. The view then takes 1.4 times the side: x from 0.4 to 0.5 shows 0.38 to 0.52.
    const double bw = std::max(x1 - x0, 0.02), bh = std::max(y1 - y0, 0.02);
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    fitInView(QRectF((cx - 0.7 * bw) * w, (cy - 0.7 * bh) * h, 1.4 * bw * w, 1.4 * bh * h), Qt::KeepAspectRatio);
    // fitInView sets the scale without regard to the limits. A factor of 1 changes nothing by
    // itself, but zoom() cuts it to ZOOM_MAX divided by the level, which brings the view back to
    // the maximum.
    if (zoom_level() > ZOOM_MAX) zoom(1.0);
    // Centred again because scaling with the anchor under the mouse may have shifted the view.
    centerOn(cx * w, cy * h);
    return true;
}

// With Shift held, turns the segment from the last polyline point to the nearest multiple of 45
// degrees. Without Shift, an open polyline or an image, the point comes back unchanged.
Point Canvas::_snap(Point pt, bool shift) const {
    if (!shift || !poly || poly->points.empty()) return pt;
    const double w = _img_size.width(), h = _img_size.height();
    if (w <= 0 || h <= 0) return pt;
    const Point last = poly->points.back();
    // Angles are measured in pixels, since 45 degrees in page fractions would look skewed on a
    // page that is not square.
    const double lx = last.first * w, ly = last.second * h;
    const double dx = pt.first * w - lx, dy = pt.second * h - ly;
    const double r = std::hypot(dx, dy);
    if (r == 0) return pt;
    const double q = M_PI / 4;
    const double n = std::nearbyint(std::atan2(dy, dx) / q);   // half to even
    const double a = n * q;
    // The pointer is projected onto the chosen direction. On a 1000 by 800 page, from (0.5, 0.5)
    // to (0.6, 0.51): dx is 100, dy is 8, the angle rounds to 0, d is 100, and the result is (0.6,
    // 0.5).
    const double d = dx * std::cos(a) + dy * std::sin(a);
    return {clamp01((lx + d * std::cos(a)) / w), clamp01((ly + d * std::sin(a)) / h)};
}

// ---------------------------------------------------------------- tools and drafts

void Canvas::set_tool(const QString& key) {
    if (key != "polyline") cancel_polyline();
    tool = key;
    setDragMode(key == "pan" ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    viewport()->setCursor(key == "pan" ? Qt::OpenHandCursor : key == "eraser" ? Qt::PointingHandCursor
                                                                              : Qt::CrossCursor);
}

// Records where a new draft belongs. It is taken when the draft starts and handed to add_shape at
// the end, so a later change of node or page does not alter what is passed. With no node, the
// unassigned id is used.
DraftContext Canvas::context() const {
    DraftContext c;
    c.study = study();
    auto d = pv->current_drawing();
    c.drawing = d ? d->id : QString();
    c.page = pv->page();
    auto n = node();
    c.node = n ? n->id : dw::UNASSIGNED;
    return c;
}

// Maps a viewport position to page fractions. Positions beyond the page land on its edge, and
// without an image there is no point at all.
std::optional<Point> Canvas::_frac(QPoint pos) const {
    const double W = _img_size.width(), H = _img_size.height();
    if (W <= 0 || H <= 0) return std::nullopt;
    const QPointF s = mapToScene(pos);
    return Point{clamp01(s.x() / W), clamp01(s.y() / H)};
}

void Canvas::_poly_preview(std::optional<Point> cursor) {
    if (!poly) {
        preview = nullptr;
    } else {
        // The preview is a separate copy so that the cursor point never enters poly itself. As a
        // result preview is also set while a polyline is open, and code that tells the two apart
        // has to test poly first.
        auto p = std::make_shared<MarkShape>();
        p->kind = QStringLiteral("polyline");
        p->width = poly->width;
        p->points = poly->points;
        if (cursor) p->points.push_back(*cursor);
        preview = p;
    }
    draft_update();
}

// Commits the open polyline, or drops it if fewer than two distinct points remain. Without one it
// only clears the preview and sends no draft event.
void Canvas::finish_polyline() {
    Ptr<MarkShape> shape = poly;
    std::optional<DraftContext> ctx = draft_ctx;
    // The draft state is cleared before add_shape runs, so anything the page calls back into finds
    // no draft and cannot commit it twice.
    poly = nullptr;
    draft_ctx.reset();
    preview = nullptr;
    if (shape) {
        // Drops each point within THIN of the last one kept, such as a repeated click on the same
        // spot.
        std::vector<Point> kept;
        for (const Point& p : shape->points)
            if (kept.empty() || manhattan(p, kept.back()) > THIN) kept.push_back(p);
        shape->points = kept;
        if (kept.size() >= 2) pv->add_shape(shape, ctx);
    }
    draft_update();
    if (shape) _draft_event();
}

void Canvas::cancel_polyline() {
    if (!poly) return;
    poly = nullptr;
    draft_ctx.reset();
    preview = nullptr;
    draft_update();
    _draft_event();
}

// Ends a freehand stroke or a rect. A rect with either side under BOX_MIN is dropped, so a plain
// click with that tool leaves no mark; the other kinds are added even with a single point.
void Canvas::_end_stroke() {
    Ptr<MarkShape> shape = preview;
    std::optional<DraftContext> ctx = draft_ctx;
    preview = nullptr;
    draft_ctx.reset();
    if (shape && shape->kind == "rect" && shape->points.size() >= 2) {
        const Point a = shape->points[0], b = shape->points[1];
        if (std::abs(b.first - a.first) < BOX_MIN || std::abs(b.second - a.second) < BOX_MIN) {
            draft_update();
            _draft_event();
            return;
        }
    }
    if (shape) pv->add_shape(shape, ctx);
    draft_update();
    _draft_event();
}

// Tells whether ending the draft now would leave something to keep. The limits must match those in
// finish_polyline and _end_stroke.
bool Canvas::draft_valid() const {
    if (_drag) return true;
    if (poly) {
        if (poly->points.empty()) return false;
        // Comparing with the first point alone is enough: finish_polyline always keeps it, and
        // keeps a second point exactly when some point lies more than THIN away from it.
        const Point first = poly->points.front();
        for (size_t i = 1; i < poly->points.size(); ++i)
            if (manhattan(poly->points[i], first) > THIN) return true;
        return false;
    }
    if (!preview) return false;
    if (preview->kind != "rect") return true;
    if (preview->points.size() < 2) return false;
    const Point a = preview->points[0], b = preview->points[1];
    return std::abs(b.first - a.first) >= BOX_MIN && std::abs(b.second - a.second) >= BOX_MIN;
}

bool Canvas::has_draft() const { return poly || preview || _drag; }

void Canvas::cancel_draft() {
    // A point drag writes straight into the stored shape and its old position is not kept, so it
    // is concluded rather than undone.
    if (_drag) {
        settle();
        return;
    }
    const bool had = has_draft();
    poly = nullptr;
    preview = nullptr;
    draft_ctx.reset();
    draft_update();
    if (had) _draft_event();
}

// Looks the shape up by id each time instead of holding a pointer to it, so callers must expect
// null results and test them.
std::pair<Ptr<NodeMarkup>, Ptr<MarkShape>> Canvas::drag_target() const {
    if (!_drag) return {nullptr, nullptr};
    auto s = study();
    // A drag begun in a study that has since been replaced moves nothing there.
    if (!s || _drag->study.lock() != s) return {nullptr, nullptr};
    return dw::find_shape(*s, _drag->shape_id);
}

void Canvas::end_drag() {
    // Must come before the reset, because drag_target() reads _drag. The page hears of the move
    // only here, once per drag, not at each mouse move.
    auto [m, sh] = drag_target();
    _drag.reset();
    if (m) pv->points_moved(*m);
}

// Brings whatever is under way to an end, keeping the work where it is valid.
void Canvas::settle() {
    _pan_from.reset();
    if (_drag) end_drag();
    // The polyline comes first: its preview may hold the loose cursor point, which _end_stroke
    // would commit as a real one.
    if (poly) finish_polyline();
    else if (preview) _end_stroke();
}

// ---------------------------------------------------------------- events

bool Canvas::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            // A native zoom gesture reports a relative change, which is what pinch() takes.
            guard::run(QStringLiteral("Zoom"), [&] { pinch(g->value()); });
            return true;
        }
        if (g->gestureType() == Qt::SwipeNativeGesture) {
            const double v = g->value();
            guard::run(QStringLiteral("Show P&ID"), [&] {
                if (v < 0) pv->next_drawing();
                else pv->prev_drawing();
            }, nullptr, this);
            return true;
        }
    } else if (e->type() == QEvent::Gesture) {
        auto* ge = static_cast<QGestureEvent*>(e);
        if (auto* pg = static_cast<QPinchGesture*>(ge->gesture(Qt::PinchGesture))) {
            const double f = pg->scaleFactor();
            // scaleFactor is a ratio to the previous step, where 1 means no change, so 1 is
            // subtracted to get the delta pinch() expects.
            guard::run(QStringLiteral("Zoom"), [&] { pinch(f - 1.0); });
            return true;
        }
    }
    return QGraphicsView::event(e);
}

void Canvas::focusInEvent(QFocusEvent* e) {
    QGraphicsView::focusInEvent(e);
    guard::run(QStringLiteral("Drawing"), [&] { pv->canvas_focused(); });
}

// Return and Escape act only while a polyline is open, and Delete only with a selection. Keys that
// match no case go on to the base class, including the auto-repeats of Space.
void Canvas::keyPressEvent(QKeyEvent* e) {
    const int k = e->key();
    bool handled = true;
    guard::run(QStringLiteral("Drawing"), [&] {
        if ((k == Qt::Key_Return || k == Qt::Key_Enter) && poly) finish_polyline();
        else if (k == Qt::Key_Escape && poly) cancel_polyline();
        else if ((k == Qt::Key_Delete || k == Qt::Key_Backspace) && !pv->selection().isEmpty()) pv->delete_selection();
        else if (k == Qt::Key_Right && e->modifiers() == Qt::NoModifier) pv->next_drawing();
        else if (k == Qt::Key_Left && e->modifiers() == Qt::NoModifier) pv->prev_drawing();
        else if (k == Qt::Key_Space && !e->isAutoRepeat()) {
            _space = true;
            viewport()->setCursor(Qt::OpenHandCursor);
        } else handled = false;
    }, nullptr, this);
    if (!handled) QGraphicsView::keyPressEvent(e);
}

void Canvas::keyReleaseEvent(QKeyEvent* e) {
    // A held Space sends auto-repeat releases too; they are ignored here so that panning lasts
    // until the key is really let go.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        _space = false;
        set_tool(tool);
        return;
    }
    QGraphicsView::keyReleaseEvent(e);
}

void Canvas::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    // Tested before the tools, so the middle button, or Space with the left one, pans with any
    // tool and even in the middle of a polyline.
    if (e->button() == Qt::MiddleButton || (e->button() == Qt::LeftButton && _space)) {
        _pan_from = pos;
        viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    // The pan tool relies on the scroll-hand dragging that set_tool switched on in the base class.
    if (tool == "pan" || e->button() != Qt::LeftButton) {
        QGraphicsView::mousePressEvent(e);
        return;
    }
    auto f = _frac(pos);
    if (!f) return;
    guard::run(QStringLiteral("Drawing"), [&] {
        if (tool == "eraser") {
            pv->erase_at(f->first, f->second);
        } else if (tool == "select") {
            // A press on a point of a selected shape starts a drag; anywhere else it selects. The
            // drag keeps the shape's id, the point's index and the study, which drag_target()
            // checks again at each use.
            if (auto hnd = _handle_at(pos)) _drag = Drag{hnd->first->id, hnd->second, study()};
            else pv->select_at(f->first, f->second, shift);
        } else if (tool == "polyline") {
            const Point p = _snap(*f, shift);
            if (!poly) {
                poly = std::make_shared<MarkShape>();
                poly->kind = QStringLiteral("polyline");
                poly->points = {p};
                poly->width = width_frac;
                // Taken at the first click only; later clicks add points to a draft that still
                // belongs to where it began.
                draft_ctx = context();
            } else {
                poly->points.push_back(p);
            }
            _draft_event();
            _poly_preview();
        } else if (tool == "tag") {
            pv->add_tag(*f, std::nullopt);
        } else {
            auto s = std::make_shared<MarkShape>();
            s->kind = tool;
            s->width = width_frac;
            // A rect starts with both corners on the same spot, and moving replaces the second.
            // Other kinds start with one point and gather more.
            s->points = tool == "rect" ? std::vector<Point>{*f, *f} : std::vector<Point>{*f};
            preview = s;
            draft_ctx = context();
            draft_update();
            _draft_event();
        }
    }, nullptr, this);
}

void Canvas::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (_pan_from) {
        _pan_to(pos);
        return;
    }
    if (_drag) {
        auto f = _frac(pos);
        auto [m, sh] = drag_target();
        // The index is checked at each move, since the shape may have lost points after the drag
        // began.
        if (f && sh && _drag->index >= 0 && _drag->index < int(sh->points.size())) {
            sh->points[size_t(_drag->index)] = *f;
            // The change is made in place in the committed shape, so the cached marks layer has to
            // be repainted, not the draft.
            marks->update();
        }
        return;
    }
    if (poly) {
        if (auto f = _frac(pos)) _poly_preview(_snap(*f, e->modifiers() & Qt::ShiftModifier));
        return;
    }
    if (!preview) {
        QGraphicsView::mouseMoveEvent(e);
        return;
    }
    auto f = _frac(pos);
    if (!f) return;
    if (preview->kind == "rect") {
        if (preview->points.size() >= 2) preview->points[1] = *f;
    } else if (preview->points.empty() || manhattan(*f, preview->points.back()) > STROKE_STEP) {
        preview->points.push_back(*f);
    }
    draft_update();
}

void Canvas::mouseReleaseEvent(QMouseEvent* e) {
    if (_pan_from) {
        _pan_from.reset();
        viewport()->setCursor(_space ? Qt::OpenHandCursor : Qt::CrossCursor);
        // Gives the tool its own cursor back in place of the cross set above. An open polyline
        // already uses the cross.
        if (!_space && !poly) set_tool(tool);
        return;
    }
    if (_drag) {
        guard::run(QStringLiteral("Move point"), [&] { end_drag(); }, nullptr, this);
        return;
    }
    // A polyline grows by clicks, so releasing the button must not end it, although preview is set
    // at this moment.
    if (poly) return;
    if (!preview) {
        QGraphicsView::mouseReleaseEvent(e);
        return;
    }
    guard::run(QStringLiteral("Drawing"), [&] { _end_stroke(); }, nullptr, this);
}

// Qt sends this in place of the second press, so the last point is added here. If it falls on the
// point from the first click, finish_polyline removes the duplicate.
void Canvas::mouseDoubleClickEvent(QMouseEvent* e) {
    if (tool == "polyline" && poly && e->button() == Qt::LeftButton) {
        guard::run(QStringLiteral("Drawing"), [&] {
            if (auto f = _frac(e->position().toPoint()))
                poly->points.push_back(_snap(*f, e->modifiers() & Qt::ShiftModifier));
            finish_polyline();
        }, nullptr, this);
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(e);
}

void Canvas::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        // The two factors are inverses, so a step in and a step out return to the same zoom unless
        // a limit was met.
        zoom(e->angleDelta().y() > 0 ? WHEEL_STEP : 1.0 / WHEEL_STEP);
        e->accept();
        return;
    }
    QGraphicsView::wheelEvent(e);
}

// Finds the first point of a selected shape near pos, and returns the shape with the point's
// index. Where points overlap, the earliest in markup, shape and point order wins.
std::optional<std::pair<Ptr<MarkShape>, int>> Canvas::_handle_at(QPoint pos) const {
    if (pv->selection().isEmpty()) return std::nullopt;
    const double W = _img_size.width(), H = _img_size.height();
    const QPointF s = mapToScene(pos);
    // Keeps the reach constant on screen: at zoom 0.5 it is 16 scene units, still 8 pixels. Below
    // zoom 0.05 it stays at 160 units instead of growing without bound.
    const double tol = HANDLE_PX / std::max(zoom_level(), HANDLE_MIN_ZOOM);
    const std::set<QString> ids(pv->selection().begin(), pv->selection().end());
    for (const auto& m : markups())
        for (const auto& sh : m->shapes) {
            if (!ids.count(sh->id)) continue;
            if (sh->kind != "polyline" && sh->kind != "highlight" && sh->kind != "rect") continue;
            for (size_t i = 0; i < sh->points.size(); ++i) {
                const auto [x, y] = sh->points[i];
                if (std::abs(x * W - s.x()) <= tol && std::abs(y * H - s.y()) <= tol) return std::pair{sh, int(i)};
            }
        }
    return std::nullopt;
}

void Canvas::_pan_to(QPoint pos) {
    if (!_pan_from) return;
    const QPoint d = pos - *_pan_from;
    // Moved along at each step, so d is only the latest movement. Subtracting it from the scroll
    // bars makes the page follow the pointer.
    _pan_from = pos;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
}

// Returns null unless pos is on a point of a selected polyline. The actions capture the id and
// index, not the shape, so they do not keep it alive.
QMenu* Canvas::build_context_menu(QPoint pos) {
    auto hnd = _handle_at(pos);
    if (!hnd || hnd->first->kind != "polyline") return nullptr;
    const QString id = hnd->first->id;
    const int index = hnd->second;
    auto* menu = new QMenu(this);
    QAction* del_point = menu->addAction(QStringLiteral("Delete point"));
    // Needs three points, so that at least two, the least a polyline is committed with, remain
    // afterwards.
    del_point->setEnabled(hnd->first->points.size() >= 3);
    QObject::connect(del_point, &QAction::triggered, this,
                     guard::wrap(QStringLiteral("Delete point"), [this, id, index](bool) { pv->delete_point(id, index); },
                                 nullptr, this));
    QAction* del_mark = menu->addAction(QStringLiteral("Delete mark"));
    QObject::connect(del_mark, &QAction::triggered, this, guard::wrap(QStringLiteral("Delete mark"), [this, id](bool) {
        // delete_selection() works on the selection, so the selection is first narrowed to this
        // mark; otherwise other selected marks would go too.
        pv->select_shapes({id});
        pv->delete_selection();
    }, nullptr, this));
    return menu;
}

void Canvas::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = build_context_menu(e->pos());
    if (!menu) {
        QGraphicsView::contextMenuEvent(e);
        return;
    }
    menu->exec(e->globalPos());
    // The menu is a child of the canvas and would otherwise live as long as it does, adding one
    // more with each right click.
    menu->deleteLater();
}

}  // namespace hzn::ui::markup
