/*
 * Draws a table header of up to three stacked tiers: a coloured band, a wrapped label that can
 * span a group of columns, and a sub-label per column. The cells are indexed by logical section,
 * and replacing them or resizing a section triggers a new size hint and a repaint. Tier heights
 * are worked out afresh from font and column widths, and sizing, painting, tooltips and band
 * lookup share them so that they agree. With no cells set, it behaves as an ordinary QHeaderView.
 */
#include "hzn/ui/tier_header.h"

#include "hzn/ui/theme.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QToolTip>
#include <cmath>

namespace hzn::ui::tier_header {

TierHeader::TierHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignCenter);
    // A new width can change how labels wrap, and with that the height of the whole header, so a
    // repaint alone would not do.
    connect(this, &QHeaderView::sectionResized, this, [this](int, int, int) { _relayout(); });
}

void TierHeader::set_cells(const std::vector<HeaderCell>& cells) {
    cells_ = cells;
    _relayout();
}

void TierHeader::_relayout() {
    updateGeometry();
    viewport()->update();
}

// A tier exists as soon as one cell uses it, hidden columns included. A sub-label that is set but
// empty still counts, while an empty band does not.
std::pair<bool, bool> TierHeader::_tiers() const {
    bool band = false, sub = false;
    for (const auto& c : cells_) {
        if (!c.band.isEmpty()) band = true;
        if (c.sub.has_value()) sub = true;
    }
    return {band, sub};
}

// Measuring and painting both start from this bold font; measuring with another would give wrong
// line counts.
QFont TierHeader::_font() const {
    QFont f = font();
    f.setBold(true);
    return f;
}

int TierHeader::_line() const { return QFontMetrics(_font()).height(); }

// A grouped label has the room of all visible sections of its group: widths 60, 80 and 70 give
// 210. Ungrouped columns, and indexes without a cell, give their own section width.
int TierHeader::_label_width(int logical) const {
    if (logical < 0 || logical >= int(cells_.size())) return sectionSize(logical);
    const QString& g = cells_[logical].group;
    if (g.isEmpty()) return sectionSize(logical);
    int w = 0;
    for (int j = 0; j < int(cells_.size()); ++j)
        if (j < count() && !isSectionHidden(j) && cells_[j].group == g) w += sectionSize(j);
    return w;
}

// The label needing the most lines sets the count for the whole header, from 1 to 3. Columns with
// 10 pixels or less left after padding are skipped, or a narrow column would wrap at every word
// and inflate the header.
int TierHeader::_label_lines() const {
    const QFontMetrics fm(_font());
    const double lh = fm.height() < 1 ? 1.0 : double(fm.height());
    int lines = 1;
    for (int i = 0; i < int(cells_.size()); ++i) {
        if (i >= count() || isSectionHidden(i)) continue;
        const int width = _label_width(i) - 2 * PAD;
        if (width <= 10) continue;
        // The 10000 is just a height generous enough for the wrapped text; the measured height
        // divided by the line height gives the lines, so 34 over 16 rounds to 2.
        const int h = fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, cells_[i].label).height();
        const int n = std::min(3, int(std::nearbyint(double(h) / lh)));
        lines = std::max(lines, n);
    }
    return lines;
}

// Returns band, label and sub-label heights, with 0 for an absent tier. With a 16 pixel line and
// two label lines, all tiers present, that is 22, 38 and 22.
std::tuple<int, int, int> TierHeader::tier_heights() const {
    const auto [band, sub] = _tiers();
    const int line = _line() + 6;
    return {band ? line : 0, _line() * _label_lines() + 6, sub ? line : 0};
}

QSize TierHeader::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    if (cells_.empty()) return s;
    const auto [b, l, sub] = tier_heights();
    s.setHeight(std::max(b + l + sub + 1, s.height()));
    return s;
}

// The base class paints section by section, which cannot span columns, so this draws nothing once
// cells exist and paintEvent does the work.
void TierHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!cells_.empty()) return;
    QHeaderView::paintSection(painter, rect, logicalIndex);
}

// Logical indexes in on-screen order, so neighbours in the list are neighbours in view even after
// columns are moved. Each index returned has a cell, which lets callers index cells_ directly.
std::vector<int> TierHeader::visual_cols() const {
    std::vector<int> out;
    for (int v = 0; v < count(); ++v) {
        const int lg = logicalIndex(v);
        if (lg < 0 || isSectionHidden(lg) || lg >= int(cells_.size())) continue;
        out.push_back(lg);
    }
    return out;
}

// Splits columns into stretches of equal adjacent keys. An empty key never joins: keys A, A,
// empty, empty, A give four runs, the first of two columns.
std::vector<std::vector<int>> TierHeader::runs(const std::vector<int>& cols,
                                               const std::function<QString(int)>& key) const {
    std::vector<std::vector<int>> out;
    std::vector<int> cur;
    for (int c : cols) {
        const QString k = key(c);
        if (!cur.empty() && !k.isEmpty() && k == key(cur.back())) {
            cur.push_back(c);
        } else {
            if (!cur.empty()) out.push_back(cur);
            cur = {c};
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::pair<int, int> TierHeader::span(const std::vector<int>& run) const {
    int x = 0, right = 0;
    bool first = true;
    for (int c : run) {
        const int p = sectionViewportPosition(c);
        if (first || p < x) x = p;
        if (first || p + sectionSize(c) > right) right = p + sectionSize(c);
        first = false;
    }
    return {x, right - x};
}

// Fills lines greedily, and the last allowed line takes all remaining words before being elided.
// With room for two words and two lines, "a b c d e" becomes "a b" and an elided "c d e". A word
// wider than the line gets a line to itself, and empty text yields one empty line.
QStringList TierHeader::fit_lines(const QFontMetrics& fm, const QString& text, int width, int max_lines) {
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    QString cur;
    int i = 0;
    for (; i < int(words.size()); ++i) {
        const QString next = cur.isEmpty() ? words[i] : cur + QLatin1Char(' ') + words[i];
        if (cur.isEmpty() || fm.horizontalAdvance(next) <= width) {
            cur = next;
            continue;
        }
        if (int(lines.size()) + 1 >= std::max(1, max_lines)) break;
        lines << cur;
        cur = words[i];
    }
    if (i < int(words.size())) {
        QStringList rest = words.mid(i);
        rest.prepend(cur);
        cur = rest.join(QLatin1Char(' '));
    }
    if (!cur.isEmpty() || lines.isEmpty()) lines << cur;
    for (QString& line : lines) line = fm.elidedText(line, Qt::ElideRight, std::max(width, 1));
    return lines;
}

void TierHeader::paintEvent(QPaintEvent* event) {
    // A sideways scroll moves the painted pixels and asks only for the strip
    // it uncovered, but band and sub-label texts stand in the visible part of
    // their cells: the whole header is painted again.
    if (offset() != painted_offset_) {
        painted_offset_ = offset();
        // Asked for once this paint is done: an update asked for while
        // painting is lost.
        if (!event->rect().contains(viewport()->rect()))
            QMetaObject::invokeMethod(viewport(), qOverload<>(&QWidget::update), Qt::QueuedConnection);
    }
    QHeaderView::paintEvent(event);
    if (cells_.empty()) return;

    // Opened only after the base class has finished, since a widget can have just one active
    // painter.
    QPainter p(viewport());
    p.setFont(_font());
    const auto [b, l, s] = tier_heights();
    const auto cols = visual_cols();
    const QColor band_fill(theme::ACCENT), label_fill(theme::HEADER);
    const QPen border{QColor(theme::BORDER)};
    const QRect vp = viewport()->rect();

    auto box = [&](int x, int y, int w, int h, const QString& text, const QColor& bg, const QString& fg,
                   bool elide = false) {
        const QRect r(x, y, w, h);
        p.fillRect(r, bg);
        p.setPen(border);
        p.drawLine(r.topRight(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.setPen(QColor(fg));
        // Eliding boxes centre their text in the part inside the viewport, so a wide band scrolled
        // half out of view keeps its text readable.
        QRect area = elide ? r.intersected(vp) : r;
        if (area.isEmpty()) area = r;
        const QRect inner = area.adjusted(PAD, 2, -PAD, -2);
        if (elide) {
            const QString t = p.fontMetrics().elidedText(text, Qt::ElideRight, inner.width());
            p.drawText(inner, Qt::AlignCenter, t);
        } else {
            const QFontMetrics fm = p.fontMetrics();
            const int lines = std::max(1, inner.height() / std::max(1, fm.height()));
            p.drawText(inner, Qt::AlignCenter, fit_lines(fm, text, inner.width(), lines).join(QLatin1Char('\n')));
        }
    };

    if (b > 0) {
        for (const auto& run : runs(cols, [this](int c) { return cells_[c].band; })) {
            const HeaderCell& c = cells_[run.front()];
            if (c.band.isEmpty()) continue;
            const auto [x, w] = span(run);
            box(x, 0, w, b, c.band, band_fill, QStringLiteral("#ffffff"), true);
        }
    }
    const auto label_key = [this](int c) {
        return cells_[c].group.isEmpty() ? QStringLiteral("#") + QString::number(c) : cells_[c].group;
    };
    for (const auto& run : runs(cols, label_key)) {
        const HeaderCell& c = cells_[run.front()];
        const auto [x, w] = span(run);
        // A label grows into tiers its column lacks. With heights 22, 38 and 22 it runs from 22 to
        // 60 when both exist, and from 0 to 82 when neither does. The first column of the run
        // decides for all.
        const int top = c.band.isEmpty() ? 0 : b;
        const int bottom = b + l + (c.sub.has_value() ? 0 : s);
        box(x, top, w, bottom - top, c.label, label_fill, QString::fromLatin1(theme::TEXT));
        if (!c.sub.has_value()) continue;
        QFont plain = _font();
        plain.setBold(false);
        p.setFont(plain);
        for (int lg : run) {
            const auto& sub = cells_[lg].sub;
            box(sectionViewportPosition(lg), b + l, sectionSize(lg), s, sub ? *sub : QString(), QColor("#f4f6f9"),
                QString::fromLatin1(theme::MUTED), true);
        }
        // The next run's label is measured and drawn with the painter's font, so bold must be
        // restored.
        p.setFont(_font());
    }
}

bool TierHeader::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip && !cells_.empty()) {
        auto* he = static_cast<QHelpEvent*>(e);
        const int lg = logicalIndexAt(he->pos());
        const auto [b, l, s] = tier_heights();
        if (lg >= 0 && lg < int(cells_.size()) && he->pos().y() >= (cells_[lg].band.isEmpty() ? 0 : b) &&
            he->pos().y() < b + l) {
            const QString& label = cells_[lg].label;
            const QFontMetrics fm(_font());
            const int lines = std::max(1, (l - 4) / std::max(1, fm.height()));
            const QStringList shown = fit_lines(fm, label, _label_width(lg) - 2 * PAD, lines);
            // The label is wrapped again as for painting, and the tooltip appears only if eliding
            // changed the text.
            if (shown.join(QLatin1Char(' ')) != label.simplified()) {
                QToolTip::showText(he->globalPos(), label, viewport());
                return true;
            }
        }
    }
    return QHeaderView::viewportEvent(e);
}

// Empty when the point lies below the band tier, outside the columns, or over a column without a
// band.
QString TierHeader::band_at(const QPoint& pos) const {
    const int b = std::get<0>(tier_heights());
    if (b == 0 || pos.y() >= b) return QString();
    const int lg = logicalIndexAt(pos);
    if (lg < 0 || lg >= int(cells_.size())) return QString();
    return cells_[lg].band;
}

}  // namespace hzn::ui::tier_header
