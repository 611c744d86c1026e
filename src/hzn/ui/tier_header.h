#pragma once
// The multi-tier horizontal header of the worksheet grid and the LOPA table:
// a band tier merged over adjacent columns that share a band, a label tier
// (word-wrapped, up to three lines, merged over columns that share a group)
// and a tier of per-column sub-labels.  A band or sub-label tier that no
// column uses takes no height.  Resizing, clicking and moving sections are the
// stock QHeaderView's; nothing computed is cached.
#include <QHeaderView>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace hzn::ui::tier_header {

// One logical column of the header.
struct HeaderCell {
    HeaderCell(QString label_ = QString(), QString band_ = QString(), std::optional<QString> sub_ = std::nullopt,
               QString group_ = QString())
        : label(std::move(label_)), band(std::move(band_)), sub(std::move(sub_)), group(std::move(group_)) {}

    QString label;                 // the heading in the label tier
    QString band;                  // "" (or a null text): no band
    std::optional<QString> sub;    // none: no sub-label; "" is a blank sub-label
    QString group;                 // columns of one non-empty group share one label
};

class TierHeader : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int PAD = 6;

    explicit TierHeader(QWidget* parent = nullptr);

    // Replaces the cells (a copy) and lays the header out again.
    void set_cells(const std::vector<HeaderCell>& cells);
    const std::vector<HeaderCell>& cells() const { return cells_; }

    // (band height, label height, sub-label height) in pixels.
    std::tuple<int, int, int> tier_heights() const;
    QSize sizeHint() const override;

    // The band of the column under `pos` (header coordinates) when `pos`
    // lies in the band tier; "" anywhere else.
    QString band_at(const QPoint& pos) const;

    // Tells the layout the height may have changed and repaints; views call
    // it after changing their grid's font (zoom).
    void _relayout();

    // (band tier in use, sub-label tier in use).
    std::pair<bool, bool> _tiers() const;
    QFont _font() const;
    int _line() const;
    int _label_lines() const;
    int _label_width(int logical) const;
    // The lines a label is painted in within `width` pixels: word-wrapped
    // into at most `max_lines` lines, a line that does not fit (a word longer
    // than the width, or the rest of a label longer than the lines) elided
    // at its end, so no text runs over its cell.
    static QStringList fit_lines(const QFontMetrics& fm, const QString& text, int width, int max_lines);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // A label cut to fit its cell shows whole in its tooltip.
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<int> visual_cols() const;
    std::vector<std::vector<int>> runs(const std::vector<int>& cols, const std::function<QString(int)>& key) const;
    std::pair<int, int> span(const std::vector<int>& run) const;

    std::vector<HeaderCell> cells_;
    int painted_offset_ = 0;
};

}  // namespace hzn::ui::tier_header
