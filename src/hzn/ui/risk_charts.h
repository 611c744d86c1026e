#pragma once
// The risk profile page: where the study's scenarios or recommended actions
// sit in its risk matrix before safeguards, with them and after the actions.
// Three matrix plots side by side (level colours or one heat scale), one
// 100 % bar per state, a legend, and a table of the items behind a chosen
// cell; it also adds a residual ranking set to the worksheets.
//
// Every figure comes from hzn::risk_tally; this module only lays out and
// paints.  Geometry, texts and colour choices are plain functions below so
// that they can be checked without painting.
#include "hzn/risk_tally.h"
#include "hzn/ui/host.h"

#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTabWidget;

namespace hzn::ui::risk_charts {

namespace R = hzn::risk_tally;
using R::Cell;
using R::Point;
using CellKey = std::optional<R::Cell>;

// Pixels of background between adjacent fills.
constexpr int GAP = 2;
extern const QString INK;     // "#0b0b0b": main text
extern const QString INK_2;   // "#52514e": captions, hints, totals, notes
extern const QString MUTED;   // "#8a8984"
// Fill of the bar segment and legend entry of the items without a level.
extern const QString NOT_RANKED_COLOUR;   // "#c9c8c3"

// Registers the page under "profile" with the host.
void register_pages();

// ======================================================================= plot geometry

struct PlotGeometry {
    QRectF plot;     // the cells' area
    double head = 0; // height of the two heading lines
    double lw = 0;   // width of the severity labels' column
};

// Layout of a plot of that size: `line` is the base font's line height,
// `widest` the widest severity text (rank, blank, label), none without
// severities.
PlotGeometry plot_geometry(double width, double height, double line, std::optional<double> widest);

// The rectangle of the cell at (row from the top, column from the left).
QRectF cell_rect(const QRectF& plot, int row, int col, double cw, double ch);

// Point size of the count font for a row height; of the small font for the base size.
double count_point_size(double ch);
double small_point_size(double base);

// True when rows of that height have room for the references under the count.
bool refs_fit(double ch);

// The references written in a cell: all of them joined by ", " when they fit,
// else the longest leading run that fits followed by " +" and the number left
// out (" +N" alone when none fits).  `fits` measures a candidate text; it is
// asked far fewer times than there are references.
QString fit_refs(const QStringList& refs, const std::function<bool(const QString&)>& fits);

// The fill of a cell, none for a level whose colour is no "#rrggbb" (drawn
// without a fill of its own): in heat mode the heat colour of n on the shared
// scale; else the level's colour, pale when the cell is empty; EMPTY for a
// cell without a level.
std::optional<QString> cell_fill(bool heat, long long n, long long top, const model::RiskLevel* level);

// The ink for text on a fill; INK where there is no fill.
QString ink_on(const std::optional<QString>& fill);

// The fullest cell over several plots' cells (a missing plot counts nothing).
long long shared_top(const std::vector<const std::optional<R::Grid>*>& grids);

// The hover text of a cell (rich text, study text escaped).
QString plot_tooltip(const QString& state, const Cell& cell, const model::RiskLevel* level,
                     const std::vector<Point>& pts, const QString& what);

// The first key whose rectangle holds the point (edges included).
CellKey cell_at(const std::vector<std::pair<Cell, QRectF>>& rects, const QPointF& pos);

// ======================================================================= bar graph

// Bar height for a widget height and line height, within 14 and 24 px.
double bar_height(double widget_height, double line);

// 100 x n / total as a whole number, halves to even.
long long percent(long long n, long long total);

struct Segment {
    QRectF rect;
    QString state;
    QString code;   // "" for the items without a level
    int n = 0;
    int total = 0;
};

// One legend entry of the bars: a level or the not-ranked entry.
struct LegendEntry {
    QString code, label, colour;
};

// The matrix's levels, then ("", "Not ranked", NOT_RANKED_COLOUR).
std::vector<LegendEntry> bar_legend(const model::RiskMatrix& m);

// The segments of one bar over its rectangle, in legend order.
std::vector<Segment> bar_segments(const QRectF& bar, const QString& state, const R::Counts& counts,
                                  const std::vector<LegendEntry>& legend);

// The segment under the point: each widened by 1 px left and right and by
// 4 px above and below; the first one wins.
const Segment* segment_at(const std::vector<Segment>& segs, const QPointF& pos);

// The hover text of a segment; `level` is the matrix's level of its code.
QString bar_tooltip(const Segment& seg, const model::RiskLevel* level);

// ======================================================================= page texts

// A colour swatch in rich text; empty for a colour that is no "#rrggbb".
QString swatch(const QString& colour);

// The headline counts: `labels` the labels of the levels that call for a
// recommendation; `counts` per state in STATES order, none = no count.
QString headline_text(const QString& what, const QStringList& labels, const R::HighCounts& counts);

QString heat_legend_text(const QString& what, long long top);
QString matrix_legend_text(const model::RiskMatrix& m);

// The note over the table for a chosen cell; `level` is its level or null.
QString cell_note_text(const QString& state, const Cell& cell, qsizetype shown, const model::RiskLevel* level);
extern const QString ALL_ITEMS_NOTE;

// The state column's text of a point: "Label  (S4·L2)", empty without a level.
QString state_text(const std::optional<Point>& p);
// The "Where" column: the scenario's location, else "stage · owner".
QString where_text(const json& extra);

class RiskTallyView;

// ======================================================================= MatrixPlot

// One risk state drawn as the study's matrix (severity rows, highest at the
// top; likelihood columns, lowest at the left), with counts and references.
class MatrixPlot : public QWidget {
    Q_OBJECT
public:
    MatrixPlot(RiskTallyView* view, QString state);

    QSize sizeHint() const override;
    // Takes the points over into the cells (none: no residual ranking set).
    void set_points(std::optional<std::vector<Point>> pts);

    RiskTallyView* view;
    QString state;
    std::optional<R::Grid> cells = R::Grid{};   // none: no residual ranking set
    CellKey selected;                           // written by the page
    std::vector<std::pair<Cell, QRectF>> _rects;   // cells of the last paint, in drawing order

    CellKey _cell_at(const QPointF& pos) const { return cell_at(_rects, pos); }
    // The text the last paint wrote under the count of a cell (tests).
    QString refs_shown(const Cell& cell) const;

signals:
    void cell_clicked(const QString& state, std::optional<hzn::risk_tally::Cell> cell);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void paint();
    std::vector<std::pair<Cell, QString>> refs_text_;
    // What fit_refs gave each cell at the last paint, with what it was given:
    // a cell whose references, room and font are the same again shows the
    // same text without laying any out.
    struct FitMemo {
        Cell cell;
        QSizeF room;
        QFont font;
        QStringList refs;
        QString shown;
    };
    std::vector<FitMemo> fit_memo_;
};

// ======================================================================= ProfileGraph

// One horizontal 100 % bar per state, split by risk level.
class ProfileGraph : public QWidget {
    Q_OBJECT
public:
    explicit ProfileGraph(RiskTallyView* view);
    void set_profile(R::Profile prof);

    RiskTallyView* view;
    R::Profile prof;
    std::vector<Segment> _segs;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void paint();
};

// ======================================================================= RiskTallyView

class RiskTallyView : public QWidget, public host::Page {
    Q_OBJECT
public:
    RiskTallyView(Controller* ctl, Host* main);
    ~RiskTallyView() override;

    QString what() const;
    QString mode() const;
    R::Filters filters() const;

    void reload() override;
    void refresh();
    void _repaint();

    void _legend();
    void _clicked(const QString& state, const CellKey& cell);
    void _fill_table();
    void _open(int row, int col);
    void _add_residual();

    MatrixPlot* plot(const QString& state) const;

    Controller* ctl;
    Host* main;
    std::optional<std::pair<QString, Cell>> _cell;
    std::vector<R::TableRow> _rows;

    QComboBox* what_cb;
    QComboBox* mode_cb;
    QComboBox* method_cb;
    QComboBox* node_cb;
    QComboBox* cat_cb;
    QCheckBox* refs;
    QPushButton* add_res;
    QLabel* tiles;
    QLabel* legend;
    std::vector<std::pair<QString, MatrixPlot*>> plots;   // in STATES order
    QTabWidget* tabs;
    ProfileGraph* graph;
    // One row per item of _rows; a cell's text and colours are made only
    // when the view paints it.
    QTableView* table;
    QLabel* table_note;

    int refreshes = 0;    // how many times refresh() ran
    int table_fills = 0;  // how many times _fill_table() ran

protected:
    // A page that went stale while hidden refreshes as it is shown.
    void showEvent(QShowEvent* e) override;

private:
    class ItemRows;
    ItemRows* item_rows_;
    bool stale_ = false;   // the study changed since the last refresh
    bool table_stale_ = false;   // the table waits for its tab to be shown
};

}  // namespace hzn::ui::risk_charts
