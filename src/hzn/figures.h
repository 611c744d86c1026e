#pragma once
// The report's figures, drawn off-screen with Qt and handed out as PNG bytes:
// the risk matrix figure and the three-state risk profile figure, with the
// drawing toolkit they are built from (canvas, fonts, wrapped text, one
// matrix panel, one legend row).
//
// A figure never makes a report fail: when Qt cannot draw, or anything goes
// wrong while drawing, the figure functions return none.
#include "hzn/model.h"
#include "hzn/risk_tally.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::figures {

using model::RiskMatrix;
using model::Study;

// Text colours of the figures.
extern const QString INK;     // "#0b0b0b": main text
extern const QString INK_2;   // "#52514e": labels, hints, notes
extern const QString MUTED;   // "#8a8984": axis caption, codes of empty heat cells

// The note shown in place of the residual grid of a study without a residual ranking set.
extern const QString NO_RESIDUAL_NOTE;   // "No residual ranking set in the study."

// ======================================================================= canvas and text

// True when Qt can draw.  When no application object exists, one is made
// (a QApplication with no arguments), but only on the process's main thread;
// on Linux without a display QT_QPA_PLATFORM is set to "offscreen" first,
// unless it is set already.  Never throws.
bool qt_ready();

// The image as PNG, or none when encoding fails or yields nothing.
std::optional<QByteArray> to_png(const QImage& img);

// An opaque w x h image filled with SURFACE and an active antialiased painter
// on it.  The painter belongs to the caller, who ends it before to_png.
struct Canvas {
    std::unique_ptr<QImage> image;
    std::unique_ptr<QPainter> painter;
};
Canvas _canvas(int w, int h);

// The default font at px rounded half to even, never below 6 px.
QFont _font(double px, bool bold = false, bool italic = false);

// Text wrapped at word boundaries inside rect, cut at its edges.  Without an
// alignment: left and vertically centred.
void _text(QPainter& p, const QRectF& rect, const QString& text, double px, const QString& color = INK,
           std::optional<Qt::Alignment> align = std::nullopt, bool bold = false, bool italic = false);

// ======================================================================= matrix panel

// The sizes of one matrix panel, all in pixels.
struct PanelGeometry {
    double u = 0;        // unit: h / 22
    double ty = 0;       // top of what follows the heading lines
    double left = 0;     // width of the row-label column
    double bottom = 0;   // band under the grid
    QRectF area;         // the grid
    int rows = 0;        // number of severities
    int cols = 0;        // number of likelihoods
    double cw = 0;       // column width (0 without columns)
    double ch = 0;       // row height (0 without rows)
    double gap = 0;      // space between cells

    // Cell (i, j): row i from the top (highest severity), column j from the left (lowest likelihood).
    QRectF cell(int i, int j) const;
    QRectF row_label_box(int i) const;
    QRectF column_label_box(int j) const;
    QRectF caption_box() const;
};

PanelGeometry _panel_geometry(double x, double y, double w, double h, const RiskMatrix& m,
                              const QString& title = QString(), const QString& hint = QString());

// The severities by rank, highest first, and the likelihoods by rank, lowest
// first (stable sorts).
std::vector<model::Ptr<model::SeverityLevel>> _rows_of(const RiskMatrix& m);
std::vector<model::Ptr<model::LikelihoodLevel>> _cols_of(const RiskMatrix& m);

// What one cell of a panel shows.
struct CellLook {
    std::optional<QString> fill;   // none: no fill (a level colour that is no "#rrggbb")
    QString ink;
    QString code;                  // level code written, empty for none
    QString code_color;            // colour of the code
    int count = 0;                 // items; written when > 0 (not in "levels")
};
CellLook _cell_look(const RiskMatrix& m, int sev, int lik, const risk_tally::Grid* cells, const QString& mode,
                    long long top);

// Draws one risk matrix into (x, y, w, h): title and hint lines, then the grid
// with its labels, or the note when cells is null.  mode: "levels", "matrix"
// or "heat".
void _panel(QPainter& p, double x, double y, double w, double h, const RiskMatrix& m,
            const risk_tally::Grid* cells, const QString& mode, long long top, const QString& title = QString(),
            const QString& hint = QString(), const QString& note = QString());

// ======================================================================= legend and figures

using LegendItem = std::pair<QString, QString>;   // (fill, label)

// Where one legend row puts its swatches, label boxes and trailing text.
struct LegendLayout {
    std::vector<QRectF> swatches;
    std::vector<QRectF> labels;
    std::optional<QRectF> tail;
};
LegendLayout _legend_layout(double x, double y, double w, const std::vector<LegendItem>& items, double px,
                            const QString& tail = QString());

// One row of swatches, each followed by its label, then the trailing text.
// A swatch whose fill is no "#rrggbb" is left unfilled.
void _legend(QPainter& p, double x, double y, double w, const std::vector<LegendItem>& items, double px,
             const QString& tail = QString());

// The matrix in its level colours, 1400 x 1000, with a legend of the levels.
std::optional<QByteArray> matrix_figure(const RiskMatrix& m);

// The three risk states side by side, 2400 x 1000, as counts in the level
// colours (mode "matrix") or on the heat scale ("heat"); what: "scenarios" or "actions".
std::optional<QByteArray> profile_figure(const Study& study, const QString& mode = "matrix",
                                         const QString& what = "scenarios");

// The tally of the three risk states, made once for every figure and table
// that shows them: one grid per state in the order of STATES (none for
// "residual" when the study has no residual ranking set) and the largest
// count of one cell over them.
struct StateGrids {
    std::vector<std::optional<risk_tally::Grid>> grids;
    long long top = 0;
};
StateGrids state_grids(const Study& study, const QString& what = "scenarios");

// profile_figure from a tally made before.
std::optional<QByteArray> profile_figure(const RiskMatrix& m, const StateGrids& tally, const QString& mode = "matrix",
                                         const QString& what = "scenarios");

}  // namespace hzn::figures
