/*
 * Places items left to right at their size hints and starts a new line when the next one would
 * pass the right edge. A single pass, do_layout, answers both of Qt's questions: heightForWidth
 * runs it without moving anything, and setGeometry runs it again to place the items, so the height
 * promised and the height used come from the same arithmetic. Gaps come from the spacing set on
 * the layout, else from the parent, else from a fallback in the pass. The items in items_ belong
 * to the layout until takeAt hands them out.
 */
#include "hzn/ui/flow.h"

#include <QSpacerItem>
#include <QWidget>

namespace hzn::ui::flow {

FlowLayout::FlowLayout(QWidget* parent, int margin, int h_spacing, int v_spacing)
    : QLayout(parent), h_space_(h_spacing), v_space_(v_spacing) {
    if (margin >= 0) setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

void FlowLayout::addSpacing(int px) {
    addItem(new QSpacerItem(std::max(0, px), 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    invalidate();
}

void FlowLayout::addStretch(int) {}

int FlowLayout::horizontalSpacing() const {
    return h_space_ >= 0 ? h_space_ : smart_spacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const {
    return v_space_ >= 0 ? v_space_ : smart_spacing(QStyle::PM_LayoutVerticalSpacing);
}

int FlowLayout::count() const { return int(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_.at(index) : nullptr; }

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return do_layout(QRect(0, 0, width, 0), true); }

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    do_layout(rect, false);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

// Since each item can end up on a line of its own, the least width is that of the widest item plus
// the margins, not the sum of a row.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    size += QSize(m.left() + m.right(), m.top() + m.bottom());
    return size;
}

int FlowLayout::do_layout(const QRect& rect, bool test_only) const {
    int left, top, right, bottom;
    getContentsMargins(&left, &top, &right, &bottom);
    QRect area = rect.adjusted(+left, +top, -right, -bottom);
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        const QWidget* w = item->widget();
        if (w && w->isHidden()) continue;
        int space_x = horizontalSpacing();
        int space_y = verticalSpacing();
        // A style may answer -1 when its spacing depends on the kinds of control; it is then asked
        // for the gap between two push buttons. Spacers have no widget to ask and go straight to
        // 6.
        if (w && space_x == -1)
            space_x = w->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
        if (w && space_y == -1)
            space_y = w->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Vertical);
        if (space_x < 0) space_x = 6;
        if (space_y < 0) space_y = 6;
        const QSize hint = item->sizeHint();
        int next_x = x + hint.width() + space_x;
        // Both sides are one past the last pixel. In a 100 wide area with gaps of 6, items 40 wide
        // end at 40, 86 and 132, so the third wraps. The line_height test keeps an item wider than
        // the area from leaving an empty line above it.
        if (next_x - space_x > area.right() + 1 && line_height > 0) {
            x = area.x();
            y = y + line_height + space_y;
            next_x = x + hint.width() + space_x;
            line_height = 0;
        }
        if (!test_only) item->setGeometry(QRect(QPoint(x, y), hint));
        x = next_x;
        line_height = std::max(line_height, hint.height());
    }
    // The top margin is already in y, so only the bottom one is added.
    return y + line_height - rect.y() + bottom;
}

int FlowLayout::smart_spacing(QStyle::PixelMetric pm) const {
    QObject* parent = this->parent();
    if (!parent) return -1;
    if (parent->isWidgetType()) {
        auto* pw = static_cast<QWidget*>(parent);
        return pw->style()->pixelMetric(pm, nullptr, pw);
    }
    return static_cast<QLayout*>(parent)->spacing();
}

}  // namespace hzn::ui::flow
