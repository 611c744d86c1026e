/*
 * Draws the risk profile page: one matrix plot per risk state, a stacked bar graph, and a table of
 * the same items. Free functions work out geometry, colours, tooltips and texts from plain values,
 * and the widgets call them while painting or answering the mouse. RiskTallyView::refresh is the
 * hub: it reads the filters, takes points and counts from the study, hands them to the plots and
 * the graph, and fills the table or marks it stale. Painting records the rectangles it drew, and
 * mouse handling looks positions up in them, so hover and click follow the last paint. A click on
 * a cell comes back as a signal, is kept in the view as the chosen cell, and filters the table
 * until an empty area is clicked.
 */
#include "hzn/ui/risk_charts.h"

#include "core/numbers.h"
#include "core/text.h"
#include "hzn/columns.h"
#include "hzn/risk.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/widgets.h"

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QShowEvent>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <cmath>

namespace hzn::ui::risk_charts {

using model::RiskLevel;
using model::RiskMatrix;

// INK is also the fallback text colour wherever a cell or segment has no usable fill colour (see
// ink_on).
const QString INK = "#0b0b0b";
const QString INK_2 = "#52514e";
const QString MUTED = "#8a8984";
const QString NOT_RANKED_COLOUR = "#c9c8c3";
const QString ALL_ITEMS_NOTE =
    "All items. Click a matrix cell to list what is in it; double-click a row to open it.";

namespace {

// A swatch is only a coloured text background, so it needs characters to have a width; ordinary
// spaces would collapse in rich text.
const QString NBSP4 = "&nbsp;&nbsp;&nbsp;&nbsp;";

QString noun_of(const QString& what) { return what == "actions" ? "Actions" : "Scenarios"; }

// The gate for a level's colour before it is painted or written into HTML. A level whose colour
// fails it is still drawn and named, only without its fill or swatch.
bool valid(const QString& c) { return text::is_hex_colour(c); }

// Severities highest rank first, likelihoods lowest first; equal ranks keep
// the matrix's order.
std::vector<model::Ptr<model::SeverityLevel>> rows_of(const RiskMatrix& m) {
    // Null entries are dropped here, so the painting code may dereference every row without
    // asking. Ranks 1, 3, 2 come out as 3, 2, 1, which puts the most severe row at the top.
    std::vector<model::Ptr<model::SeverityLevel>> v;
    for (const auto& s : m.severities)
        if (s) v.push_back(s);
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->rank > b->rank; });
    return v;
}

std::vector<model::Ptr<model::LikelihoodLevel>> cols_of(const RiskMatrix& m) {
    std::vector<model::Ptr<model::LikelihoodLevel>> v;
    for (const auto& l : m.likelihoods)
        if (l) v.push_back(l);
    // The comparison is the reverse of the one in rows_of: likelihood grows to the right while
    // severity grows upwards, so the lowest ranks of both meet at the bottom left.
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->rank < b->rank; });
    return v;
}

template <class L>
QString level_text(const L& lv) { return QString::number(lv.rank) + " " + lv.label; }

// Gives an empty matrix when there is no controller, study or matrix, so callers need no null
// test. Otherwise the reference points into the study itself and the pointer held here is gone on
// return: use it within one call and don't keep it across a change of study.
const RiskMatrix& matrix_of(const Controller* ctl) {
    static const RiskMatrix none;
    if (!ctl) return none;
    auto s = ctl->study();
    return s && s->risk_matrix ? *s->risk_matrix : none;
}

const RiskLevel* level_by_code(const RiskMatrix& m, const QString& code) {
    // An empty code stands for "not ranked" in the legend and the segments. It gives null even if
    // some level were stored with an empty code, and bar_tooltip turns that null into "Not
    // ranked".
    if (code.isEmpty()) return nullptr;
    for (const auto& lv : m.levels)
        if (lv && lv->code == code) return lv.get();
    return nullptr;
}

void round_fill(QPainter& p, const QRectF& r, const QString& colour) {
    QPainterPath path;
    path.addRoundedRect(r, 3, 3);
    p.fillPath(path, QColor(colour));
}

}  // namespace

// ======================================================================= plot geometry

PlotGeometry plot_geometry(double width, double height, double line, std::optional<double> widest) {
    PlotGeometry g;
    g.head = 2.3 * line;
    double lw = std::max(widest.value_or(40.0), 40.0) + 10.0;
    g.lw = std::min(lw, 0.34 * width);
    const double foot = 2.4 * line;
    g.plot = QRectF(g.lw, g.head, width - g.lw - 6, height - g.head - foot);
    return g;
}

// Half of GAP is taken off each side of the cell, so neighbours stand a full GAP apart. A pointer
// in that strip is in no cell.
QRectF cell_rect(const QRectF& plot, int row, int col, double cw, double ch) {
    return QRectF(plot.left() + col * cw + GAP / 2.0, plot.top() + row * ch + GAP / 2.0, cw - GAP, ch - GAP);
}

// The count grows with the cell height between two limits: 8 points up to a height of 25.6, 16
// points from 51.2 on, and for example 12.5 points at 40.
double count_point_size(double ch) { return std::max(8.0, std::min(16.0, ch / 3.2)); }

// Takes 1.5 points off but stops at 7 so that the text stays readable: a base of 10 gives 8.5, a
// base of 8 gives 7.
double small_point_size(double base) { return std::max(7.0, base - 1.5); }

// The split into a count and a reference list needs this much cell height. In lower cells the
// count is drawn alone, centred, even when the references are switched on.
bool refs_fit(double ch) { return ch > 44; }

QString fit_refs(const QStringList& refs, const std::function<bool(const QString&)>& fits) {
    // Returns all references if they fit, else a leading run and the number left out. The fits
    // callback may be costly, so few candidates are tried. With ten references of which five fit,
    // runs of 1 and 3 fit and 7 does not, then 5 fits and 6 does not, and the result ends in "
    // +5".
    const qsizetype n = refs.size();
    const QString all = refs.join(", ");
    if (fits(all)) return all;
    // Candidate with the first k references; longer runs need more room, so
    // the longest run that fits is found by doubling, then halving.
    auto candidate = [&](qsizetype k) {
        return QStringList(refs.mid(0, k)).join(", ") + " +" + QString::number(n - k);
    };
    // The bounds k > 0 and k < n keep the empty run and the complete list out: the first has no
    // reference to show, the second was already refused above.
    auto ok = [&](qsizetype k) { return k > 0 && k < n && fits(candidate(k)); };
    qsizetype lo = 0;   // largest k known to fit (0: none)
    qsizetype hi = n;   // smallest k known not to fit (n: the whole list does not)
    qsizetype step = 1;
    while (lo + step < hi) {
        if (ok(lo + step)) {
            lo += step;
            step *= 2;
        } else {
            hi = lo + step;
            break;
        }
    }
    // Here lo fits (or is 0) and hi does not, and each turn keeps that while halving the distance,
    // so the loop ends with lo as the longest run that fits.
    while (hi - lo > 1) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (ok(mid))
            lo = mid;
        else
            hi = mid;
    }
    // Not even one reference fits, so only the number is given. This text is returned without
    // asking fits.
    if (lo == 0) return " +" + QString::number(n);
    return candidate(lo);
}

std::optional<QString> cell_fill(bool heat, long long n, long long top, const RiskLevel* level) {
    // In heat mode only the count decides and the level plays no part. In matrix mode no level
    // gives the empty colour, a level with an unusable colour gives nullopt (nothing is painted
    // and the surface shows), and a cell without items gets the pale shade of its level.
    if (heat) return R::heat_color(n, top);
    if (!level) return R::EMPTY;
    if (!valid(level->color)) return std::nullopt;
    return n > 0 ? level->color : R::pale(level->color);
}

QString ink_on(const std::optional<QString>& fill) {
    if (!fill || !valid(*fill)) return INK;
    return R::ink_for(*fill);
}

// The largest cell count over all the given plots. Using one maximum for every plot makes the same
// shade mean the same number of items in each; with largest cells of 4, 9 and 2 all are shaded
// against 9. Plots without a ranking are passed over, and with no items the result is 0.
long long shared_top(const std::vector<const std::optional<R::Grid>*>& grids) {
    long long top = 0;
    for (const auto* g : grids) {
        if (!g || !*g) continue;
        for (const auto& cell : (*g)->cells) top = std::max<long long>(top, (long long)cell.second.size());
    }
    return top;
}

QString plot_tooltip(const QString& state, const Cell& cell, const RiskLevel* level,
                     const std::vector<Point>& pts, const QString& what) {
    const QString noun = what == "actions" ? "action(s)" : "scenario(s)";
    // The tooltip is rich text, so labels, references and descriptions are escaped before they go
    // in.
    QString t = "<b>" + text::html_escape(model::label_of(R::STATE_LABEL, state)) + "</b><br>S " +
                QString::number(cell.first) + " × L " + QString::number(cell.second) + ": " +
                (level ? text::html_escape(level->label) : QString("no level")) + "<br>" +
                QString::number(pts.size()) + " " + noun;
    if (!pts.empty()) {
        QStringList lines;
        // Lists at most 12 items with 60 characters of each text. For 15 items that makes 12 lines
        // followed by "… and 3 more".
        for (std::size_t i = 0; i < pts.size() && i < 12; ++i)
            lines << text::html_escape(pts[i].ref) + ": " + text::html_escape(text::left(pts[i].text, 60));
        t += "<br>" + lines.join("<br>");
    }
    if (pts.size() > 12) t += "<br>… and " + QString::number(pts.size() - 12) + " more";
    return t;
}

// A position in no rectangle gives nullopt, which hides the tooltip on hover and clears the chosen
// cell on a click.
CellKey cell_at(const std::vector<std::pair<Cell, QRectF>>& rects, const QPointF& pos) {
    for (const auto& [key, r] : rects)
        if (r.contains(pos)) return key;
    return std::nullopt;
}

// ======================================================================= bar graph

double bar_height(double widget_height, double line) {
    // The space above the bars must be the same sum as T in ProfileGraph::paint, or the bars would
    // no longer fit the height. A height of 170 with a line of 30 gives a top of 52 and (170 - 52
    // - 10) / 3 - 14 = 22; the limits are 14 and 24.
    const double top = 6 + line + 16;
    return std::min(24.0, std::max(14.0, (widget_height - top - 10) / 3.0 - 14));
}

long long percent(long long n, long long total) {
    // Guards the division when nothing is counted. Shares are rounded one by one, so they need not
    // add up to 100: three equal parts each show 33.
    if (total == 0) return 0;
    return (long long)num::round_half_even(100.0 * double(n) / double(total));
}

std::vector<LegendEntry> bar_legend(const RiskMatrix& m) {
    std::vector<LegendEntry> out;
    for (const auto& lv : m.levels)
        if (lv) out.push_back({lv->code, lv->label, lv->color});
    // The empty code is what collects the unranked items: bar_segments matches it against the
    // counts like any level's code. Being last, it puts them at the right end of the bar.
    out.push_back({QString(), "Not ranked", NOT_RANKED_COLOUR});
    return out;
}

std::vector<Segment> bar_segments(const QRectF& bar, const QString& state, const R::Counts& counts,
                                  const std::vector<LegendEntry>& legend) {
    // Segments follow the legend's order, not that of the counts, so the colours keep their
    // sequence in every bar. A code with no items gets no segment.
    std::vector<Segment> out;
    const int total = counts.total();
    if (total == 0) return out;
    double x = bar.left();
    for (const auto& e : legend) {
        int n = 0;
        for (const auto& [code, c] : counts.items)
            if (code == e.code) {
                n = c;
                break;
            }
        if (n == 0) continue;
        // A segment's share of the width includes its gap. In a bar 200 wide with counts 3 and 1,
        // the shares are 150 and 50; each is drawn GAP narrower, but at least 1 pixel so that a
        // tiny count stays visible. x moves on by the full share, so the second starts at 150
        // whatever was drawn.
        const double w = bar.width() * n / total;
        out.push_back({QRectF(x, bar.top(), std::max(1.0, w - GAP), bar.height()), state, e.code, n, total});
        x += w;
    }
    return out;
}

const Segment* segment_at(const std::vector<Segment>& segs, const QPointF& pos) {
    // The hit area is larger than the drawn segment, 1 pixel at the sides and 4 above and below,
    // so thin segments can be pointed at. Where two areas overlap the left one wins, being first
    // in the list.
    for (const auto& s : segs)
        if (s.rect.adjusted(-1, -4, 1, 4).contains(pos)) return &s;
    return nullptr;
}

QString bar_tooltip(const Segment& seg, const RiskLevel* level) {
    return "<b>" + text::html_escape(model::label_of(R::STATE_LABEL, seg.state)) + "</b><br>" +
           (level ? text::html_escape(level->label) : QString("Not ranked")) + ": " + QString::number(seg.n) +
           " of " + QString::number(seg.total) + " (" + QString::number(percent(seg.n, seg.total)) + " %)";
}

// ======================================================================= page texts

QString swatch(const QString& colour) {
    // An unusable colour gives an empty string, so no arbitrary text gets into the style
    // attribute; callers then show the label alone.
    if (!valid(colour)) return QString();
    return "<span style='background:" + colour + "'>" + NBSP4 + "</span>";
}

QString headline_text(const QString& what, const QStringList& labels, const R::HighCounts& counts) {
    QStringList escaped;
    for (const QString& l : labels) escaped << text::html_escape(l);
    const QString top = escaped.isEmpty() ? QString("the top level") : escaped.join(", ");
    QStringList parts;
    for (const QString& state : R::STATES) {
        // Stays empty both when the state has no entry and when its entry holds no number. Either
        // reads "none", which is different from a counted 0.
        std::optional<int> n;
        for (const auto& [k, v] : counts.states)
            if (k == state) n = v;
        parts << model::label_of(R::STATE_LABEL, state) + ": <b>" + (n ? QString::number(*n) : QString("none")) +
                     "</b>";
    }
    return "<span style='font-size:14px'>" + noun_of(what) + " at " + top + ": " +
           parts.join(QString::fromUtf8("  →  ")) + "</span>";
}

QString heat_legend_text(const QString& what, long long top) {
    // At least 1, so that the steps and colours have a usable top when every cell is empty.
    const long long t = std::max<long long>(top, 1);
    QStringList entries;
    for (long long n : R::heat_steps(t)) entries << swatch(R::heat_color(n, t)) + " " + QString::number(n);
    return "<span style='color:" + INK_2 + "'>" + noun_of(what) + " per cell:</span>&nbsp; " +
           entries.join(" &nbsp;") + " &nbsp;<span style='color:" + INK_2 + "'>· letters = risk level</span>";
}

// A level without a usable colour is still named, just without a swatch and its space.
QString matrix_legend_text(const RiskMatrix& m) {
    QStringList entries;
    for (const auto& lv : m.levels) {
        if (!lv) continue;
        const QString sw = swatch(lv->color);
        entries << (sw.isEmpty() ? QString() : sw + " ") + text::html_escape(lv->label);
    }
    return "<span style='color:" + INK_2 + "'>Risk level:</span>&nbsp; " + entries.join(" &nbsp;") +
           " &nbsp;<span style='color:" + INK_2 + "'>· pale = no item in the cell</span>";
}

// The result goes into a plain text label, so the level's label is not escaped here, unlike in the
// tooltips and legends.
QString cell_note_text(const QString& state, const Cell& cell, qsizetype shown, const RiskLevel* level) {
    return "Showing " + QString::number(shown) + " in " + model::label_of(R::STATE_LABEL, state).toLower() +
           " cell S " + QString::number(cell.first) + " × L " + QString::number(cell.second) + " (" +
           (level ? level->label : QString("not ranked")) +
           "). Click the cell again elsewhere or an empty area to show all. Double-click a row to open it.";
}

QString state_text(const std::optional<Point>& p) {
    // An item without a point or without a level leaves the table cell blank. Otherwise the text
    // reads like "High  (S4·L3)"; a missing severity or likelihood leaves its number out but keeps
    // the letter.
    if (!p || !p->level) return QString();
    return p->level->label + "  (S" + (p->sev ? QString::number(*p->sev) : QString()) + "·L" +
           (p->lik ? QString::number(*p->lik) : QString()) + ")";
}

QString where_text(const json& extra) {
    // Reads a text entry of the row's extra data. A value that is no object, a missing key and an
    // entry that is not a string all give an empty text, so none of them makes the json library
    // throw while the table is drawn.
    auto str = [&](const char* key) -> QString {
        if (!extra.is_object()) return QString();
        auto it = extra.find(key);
        if (it == extra.end() || !it->is_string()) return QString();
        return QString::fromStdString(it->get<std::string>());
    };
    const QString loc = str("location");
    // A location takes precedence; stage and owner are used only for rows that have none.
    if (!loc.isEmpty()) return loc;
    return str("stage") + " · " + str("owner");
}

// ======================================================================= MatrixPlot

MatrixPlot::MatrixPlot(RiskTallyView* view_, QString state_) : QWidget(nullptr), view(view_), state(std::move(state_)) {
    // Without mouse tracking Qt sends move events only while a button is held, and the tooltips
    // would not appear on plain hovering.
    setMouseTracking(true);
    setMinimumSize(165, 190);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize MatrixPlot::sizeHint() const { return QSize(360, 300); }

// No value and an empty list are different: no value means the state has no ranking at all and
// paint shows the hint text, while an empty list paints the full matrix with no counts.
void MatrixPlot::set_points(std::optional<std::vector<Point>> pts) {
    if (pts)
        cells = R::grid(std::move(*pts));
    else
        cells.reset();
    update();
}

// Answers from the last paint, so it is empty for a cell whose references were not drawn, be it
// switched off, too low or without items.
QString MatrixPlot::refs_shown(const Cell& cell) const {
    for (const auto& [k, t] : refs_text_)
        if (k == cell) return t;
    return QString();
}

void MatrixPlot::paintEvent(QPaintEvent*) {
    // The exception must end here, since Qt does not support exceptions thrown through its event
    // handlers.
    try {
        paint();
    } catch (const std::exception&) {
        // A plot that cannot be painted shows what was drawn so far.
    }
}

void MatrixPlot::paint() {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(rect(), QColor(R::SURFACE));
    // Cleared before any early return: a plot that ends up showing no cells must not answer the
    // mouse with the cells of an earlier paint.
    _rects.clear();
    refs_text_.clear();
    // Last paint's fits, to look up; this paint keeps only its own.
    const std::vector<FitMemo> memo = std::exchange(fit_memo_, {});

    const RiskMatrix& m = matrix_of(view->ctl);
    const auto sevs = rows_of(m);
    const auto liks = cols_of(m);
    QFont base = font();
    QFont bold = base;
    bold.setBold(true);
    const QFontMetricsF fm(base);
    const double F = fm.height();
    // Stays empty when the matrix has no severities, and plot_geometry then uses its least label
    // width.
    std::optional<double> widest;
    for (const auto& s : sevs) widest = std::max(widest.value_or(0.0), fm.horizontalAdvance(level_text(*s)));
    const PlotGeometry g = plot_geometry(width(), height(), F, widest);
    const QRectF& P = g.plot;

    p.setFont(bold);
    p.setPen(QColor(INK));
    p.drawText(QRectF(4, 2, width() - 8, 1.2 * F), Qt::AlignLeft, model::label_of(R::STATE_LABEL, state));
    p.setFont(base);
    p.setPen(QColor(INK_2));
    p.drawText(QRectF(4, 1.15 * F, width() - 8, 1.1 * F), Qt::AlignLeft, model::label_of(R::STATE_HINT, state));

    // The title and hint are already drawn at this point. Leaving here also keeps the divisions by
    // the numbers of rows and columns below from dividing by zero.
    if (sevs.empty() || liks.empty()) return;
    if (!cells) {
        p.setPen(QColor(INK_2));
        p.setFont(base);
        p.drawText(P, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap,
                   "No residual ranking yet.\nAdd a ranking set for the risk after the actions "
                   "(Worksheet ▸ Ranking set) and rank the rows.");
        return;
    }

    const double cw = P.width() / double(liks.size());
    const double ch = P.height() / double(sevs.size());
    const bool heat = view->mode() == "heat";
    // The heat scale comes from all the plots of the page and not just this one, so a change of
    // points in one plot can change the shades of the others. The view's refresh sets the points
    // of all of them, which repaints each.
    std::vector<const std::optional<R::Grid>*> grids;
    for (const auto& [k, plot] : view->plots) grids.push_back(&plot->cells);
    const long long top = shared_top(grids);
    const bool show_refs = view->refs && view->refs->isChecked();

    QFont count_font = bold;
    count_font.setPointSizeF(count_point_size(ch));
    QFont small = base;
    // A font sized in pixels reports a point size of -1, in which case the small font keeps the
    // base size.
    if (base.pointSizeF() > 0) small.setPointSizeF(small_point_size(base.pointSizeF()));
    const QFontMetricsF sm(small);

    for (int r = 0; r < int(sevs.size()); ++r) {
        for (int c = 0; c < int(liks.size()); ++c) {
            // Cells are keyed by rank, not by row and column: row 0, column 0 is the highest
            // severity with the lowest likelihood. Levels that share a rank therefore show the
            // same items.
            const Cell key{sevs[r]->rank, liks[c]->rank};
            const QRectF R_ = cell_rect(P, r, c, cw, ch);
            // Every cell is recorded, with or without items, so an empty one can also be hovered
            // and chosen.
            _rects.push_back({key, R_});
            const std::vector<Point>* found = cells->find(key);
            static const std::vector<Point> none;
            const std::vector<Point>& pts = found ? *found : none;
            const auto lev = risk::level_for(m, key.first, key.second);
            const auto fill = cell_fill(heat, (long long)pts.size(), top, lev.get());
            if (fill) round_fill(p, R_, *fill);
            const QString ink = ink_on(fill);
            // The heat colour says nothing about the risk level, so its code is written in the
            // corner.
            if (heat && lev) {
                p.setFont(small);
                p.setPen(QColor(ink));
                p.drawText(R_.adjusted(3, 1, -3, -1), Qt::AlignLeft | Qt::AlignTop, lev->code);
            }
            if (selected && *selected == key) {
                p.setPen(QPen(QColor(INK), 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(R_.adjusted(1, 1, -1, -1), 3, 3);
            }
            // Comes after the fill, the level code and the outline, so a cell without items still
            // gets those; only the count and the references are left out.
            if (pts.empty()) continue;
            p.setPen(QColor(ink));
            p.setFont(count_font);
            const QString count = QString::number(pts.size());
            // The count takes the upper 45 % and the references the rest. In a cell drawn 56 high
            // the references start 25.2 below the top and have 28.8 to themselves.
            if (show_refs && refs_fit(ch)) {
                p.drawText(QRectF(R_.left(), R_.top() + 2, R_.width(), 0.45 * R_.height()),
                           Qt::AlignHCenter | Qt::AlignVCenter, count);
                p.setFont(small);
                const QRectF A(R_.left() + 3, R_.top() + 0.45 * R_.height(), R_.width() - 6,
                               0.55 * R_.height() - 2);
                QStringList refs_;
                refs_.reserve(qsizetype(pts.size()));
                for (const Point& pt : pts) refs_ << pt.ref;
                // Wrapping and measuring the references is the slow part of a paint, so the
                // earlier result is reused when everything it depends on is unchanged: the room,
                // the font and the references themselves. A resize or new items make it measure
                // again.
                const auto was = std::find_if(memo.begin(), memo.end(), [&](const FitMemo& m) {
                    return m.cell == key && m.room == A.size() && m.font == small && m.refs == refs_;
                });
                // Only the height is compared: the text wraps within the width of A, so a longer
                // run shows as more lines.
                const QString shown = was != memo.end() ? was->shown : fit_refs(refs_, [&](const QString& t) {
                    return sm.boundingRect(A, Qt::TextWordWrap, t).height() <= A.height();
                });
                refs_text_.push_back({key, shown});
                fit_memo_.push_back({key, A.size(), small, std::move(refs_), shown});
                p.drawText(A, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, shown);
            } else {
                p.drawText(R_, Qt::AlignHCenter | Qt::AlignVCenter, count);
            }
        }
    }

    p.setFont(base);
    p.setPen(QColor(INK_2));
    // Labels are cut with an ellipsis to the room left for them, since plot_geometry limits the
    // label column whatever the label's length.
    for (int r = 0; r < int(sevs.size()); ++r)
        p.drawText(QRectF(2, P.top() + r * ch, g.lw - 8, ch), Qt::AlignRight | Qt::AlignVCenter,
                   fm.elidedText(level_text(*sevs[r]), Qt::ElideRight, g.lw - 10));
    for (int c = 0; c < int(liks.size()); ++c)
        p.drawText(QRectF(P.left() + c * cw, P.bottom() + 2, cw, 1.1 * F), Qt::AlignHCenter | Qt::AlignTop,
                   fm.elidedText(level_text(*liks[c]), Qt::ElideRight, std::floor(cw) - 2));
    p.setPen(QColor(MUTED));
    p.drawText(QRectF(P.left(), P.bottom() + 1.2 * F, P.width(), F), Qt::AlignHCenter,
               QString::fromUtf8("Likelihood →"));
}

void MatrixPlot::mouseMoveEvent(QMouseEvent* e) {
    guard::run("Risk profile", [&] {
        const CellKey key = _cell_at(e->position());
        // A plot without a ranking, or with no items in any cell, gives no tooltips; an empty cell
        // of a plot that has items does, with a count of 0.
        if (!key || !cells || cells->empty()) {
            QToolTip::hideText();
            return;
        }
        const RiskMatrix& m = matrix_of(view->ctl);
        const auto lev = risk::level_for(m, key->first, key->second);
        // A cell without items has no entry in the grid, hence the null test before it is read.
        const std::vector<Point>* found = cells->find(*key);
        const std::vector<Point> pts = found ? *found : std::vector<Point>{};
        QToolTip::showText(e->globalPosition().toPoint(), plot_tooltip(state, *key, lev.get(), pts, view->what()),
                           this);
    });
}

void MatrixPlot::mousePressEvent(QMouseEvent* e) {
    // A press outside every cell is sent too, with no cell: that is how the user returns to the
    // full list.
    guard::run("Risk profile", [&] { emit cell_clicked(state, _cell_at(e->position())); });
}

// ======================================================================= ProfileGraph

ProfileGraph::ProfileGraph(RiskTallyView* view_) : QWidget(nullptr), view(view_) {
    setMinimumHeight(170);
    setMouseTracking(true);
}

void ProfileGraph::set_profile(R::Profile p) {
    prof = std::move(p);
    update();
}

void ProfileGraph::paintEvent(QPaintEvent*) {
    try {
        paint();
    } catch (const std::exception&) {
        // What could not be drawn stays empty.
    }
}

void ProfileGraph::paint() {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(rect(), QColor(R::SURFACE));
    _segs.clear();
    const RiskMatrix& m = matrix_of(view->ctl);
    const QFont f = font();
    p.setFont(f);
    const QFontMetricsF fm(f);
    const double F = fm.height();
    const auto legend = bar_legend(m);

    // Entries are laid out from left to right on one line, each advancing by the swatch, its label
    // and a gap. A label of 40 moves the next entry 74 to the right. An unusable colour leaves the
    // swatch's place empty.
    double x = 8;
    for (const auto& e : legend) {
        if (valid(e.colour)) {
            QPainterPath path;
            path.addRoundedRect(QRectF(x, 9, 12, 12), 2, 2);
            p.fillPath(path, QColor(e.colour));
        }
        p.setPen(QColor(INK_2));
        const double adv = fm.horizontalAdvance(e.label);
        p.drawText(QRectF(x + 16, 6, adv + 4, F + 4), Qt::AlignLeft | Qt::AlignVCenter, e.label);
        x += 16 + adv + 18;
    }

    // The bars start after the widest state label, so all of them begin at the same x and their
    // lengths can be compared.
    double L = 0;
    for (const QString& s : R::STATES) L = std::max(L, fm.horizontalAdvance(model::label_of(R::STATE_LABEL, s)));
    L += 16;
    const double T = 6 + F + 16;
    const double B = bar_height(height(), F);
    for (int i = 0; i < int(R::STATES.size()); ++i) {
        const QString& s = R::STATES[i];
        const double y = T + i * (B + 16);
        p.setPen(QColor(INK));
        p.drawText(QRectF(4, y, L - 8, B), Qt::AlignRight | Qt::AlignVCenter, model::label_of(R::STATE_LABEL, s));
        // Two levels of absence: a null pointer means the profile has no such state, an empty
        // optional that the state is not ranked. Both get the message, while a ranked state with
        // no items just leaves its bar out.
        const std::optional<R::Counts>* counts = nullptr;
        for (const auto& [k, v] : prof.states)
            if (k == s) {
                counts = &v;
                break;
            }
        // The 60 kept free at the right hold the total, drawn after a space of 6 in a box 54 wide.
        const QRectF bar(L, y, width() - L - 60, B);
        if (!counts || !*counts) {
            p.setPen(QColor(INK_2));
            p.drawText(bar, Qt::AlignLeft | Qt::AlignVCenter, "no residual ranking yet");
            continue;
        }
        const int total = (*counts)->total();
        if (total == 0) continue;
        for (const Segment& seg : bar_segments(bar, s, **counts, legend)) {
            QString colour;
            for (const auto& e : legend)
                if (e.code == seg.code) {
                    colour = e.colour;
                    break;
                }
            const bool fill = valid(colour);
            if (fill) round_fill(p, seg.rect, colour);
            const QString t = QString::number(seg.n);
            // The number is drawn only with 8 pixels to spare: one that is 14 wide needs a segment
            // of 22. Narrower segments still give their count in the tooltip.
            if (fm.horizontalAdvance(t) + 8 <= seg.rect.width()) {
                p.setPen(QColor(fill ? R::ink_for(colour) : INK));
                p.drawText(seg.rect, Qt::AlignCenter, t);
            }
            _segs.push_back(seg);
        }
        p.setPen(QColor(INK_2));
        p.drawText(QRectF(bar.right() + 6, y, 54, B), Qt::AlignLeft | Qt::AlignVCenter, QString::number(total));
    }
}

void ProfileGraph::mouseMoveEvent(QMouseEvent* e) {
    guard::run("Risk profile", [&] {
        const RiskMatrix& m = matrix_of(view->ctl);
        const Segment* hit = segment_at(_segs, e->position());
        if (!hit) {
            QToolTip::hideText();
            return;
        }
        QToolTip::showText(e->globalPosition().toPoint(), bar_tooltip(*hit, level_by_code(m, hit->code)), this);
    });
}

// ======================================================================= RiskTallyView

// The page's item rows as the table's model: "Ref", "Description", the three
// states and "Where"; each cell is read from its row when the view asks.
class RiskTallyView::ItemRows : public QAbstractTableModel {
public:
    // Keeps a reference to the view's rows, not a copy, so the rows must live as long as this
    // model can be asked for cells. The view's destructor deletes the table first for that reason.
    ItemRows(const std::vector<R::TableRow>& rows, QObject* parent) : QAbstractTableModel(parent), rows_(rows) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // The table is flat, so an item has no children; Qt asks with a valid parent to find out.
        return parent.isValid() ? 0 : shown_;
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 6; }

    QVariant data(const QModelIndex& ix, int role) const override {
        if (!ix.isValid() || ix.row() >= shown_ || ix.column() >= 6) return {};
        const R::TableRow& r = rows_[std::size_t(ix.row())];
        const int j = ix.column();
        // Columns 2 to 4 are the states in the order of R::STATES, which must agree with the fixed
        // headings in headerData. For the other columns p is null, and text() reads it only in the
        // state columns.
        const std::optional<Point>* p = j >= 2 && j <= 4 ? &r.state(R::STATES[j - 2]) : nullptr;
        auto text = [&] {
            if (j == 0) return r.ref;
            if (j == 1) return r.text;
            if (j == 5) return where_text(r.extra);
            return state_text(*p);
        };
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return text();
        case Qt::ToolTipRole:
            // The whole text of the two columns that are cut short.
            return j == 1 || j == 5 ? QVariant(text()) : QVariant();
        case Qt::BackgroundRole:
        case Qt::ForegroundRole:
            // The cell is coloured as its level, with an ink chosen for that colour. Without a
            // point, a level or a usable colour it keeps the table's own look.
            if (p && *p && (*p)->level && valid((*p)->level->color)) {
                const QString& c = (*p)->level->color;
                return QBrush(QColor(role == Qt::BackgroundRole ? c : R::ink_for(c)));
            }
            return {};
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        static const char* const heads[] = {"Ref", "Description", "Inherent", "Current", "Residual", "Where"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 6)
            return QString::fromLatin1(heads[section]);
        return QAbstractTableModel::headerData(section, o, role);
    }
    Qt::ItemFlags flags(const QModelIndex& ix) const override {
        return ix.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // The rows changed: all the old ones go and the new ones come.
    void renew() {
        // Qt's row ranges include both ends, so an empty table has no valid range and both halves
        // are skipped when there is nothing to remove or insert. _fill_table stores the new rows
        // before calling this, so the second half announces their number.
        if (shown_ > 0) {
            beginRemoveRows(QModelIndex(), 0, shown_ - 1);
            shown_ = 0;
            endRemoveRows();
        }
        if (!rows_.empty()) {
            beginInsertRows(QModelIndex(), 0, int(rows_.size()) - 1);
            shown_ = int(rows_.size());
            endInsertRows();
        }
    }

private:
    const std::vector<R::TableRow>& rows_;
    int shown_ = 0;   // the rows the view knows of
};

RiskTallyView::RiskTallyView(Controller* ctl_, Host* main_) : QWidget(nullptr), ctl(ctl_), main(main_) {
    auto* page = new QVBoxLayout(this);
    page->addWidget(widgets::heading(
        "Risk profile: scenarios and actions in the risk matrix",
        "Inherent (before safeguards), current (with the existing safeguards) and residual (after the "
        "recommended actions), from the worksheet rankings."));
    auto* row = widgets::flow_row(page);

    // The fixed entries are added before the change signal is connected below, since the first
    // entry added to an empty box changes its index and would start a refresh on a page only half
    // built. The other three boxes are filled by reload.
    what_cb = new QComboBox(this);
    what_cb->addItem("Scenarios", QString("scenarios"));
    what_cb->addItem("Actions", QString("actions"));
    mode_cb = new QComboBox(this);
    mode_cb->addItem("Risk matrix", QString("matrix"));
    mode_cb->addItem("Heat map", QString("heat"));
    method_cb = new QComboBox(this);
    node_cb = new QComboBox(this);
    cat_cb = new QComboBox(this);
    const std::pair<const char*, QComboBox*> combos[] = {
        {"Show", what_cb}, {"As", mode_cb}, {"Method", method_cb}, {"Node", node_cb}, {"Category", cat_cb}};
    for (const auto& [caption, cb] : combos) {
        row->addWidget(new QLabel(caption, this));
        row->addWidget(cb);
        connect(cb, &QComboBox::currentIndexChanged, this,
                guard::wrap("Risk profile", [this](int) { refresh(); }, ctl, this));
    }

    refs = new QCheckBox("Refs in cells", this);
    refs->setChecked(true);
    // A repaint is enough: the references are already in the points, and neither the counts nor
    // the table change.
    connect(refs, &QCheckBox::toggled, this, guard::wrap("Risk profile", [this](bool) { _repaint(); }, ctl, this));
    row->addWidget(refs);

    add_res = new QPushButton("Add residual ranking set", this);
    add_res->setToolTip(
        "Adds S / L / R columns under a Residual risk band to the worksheet: rank the rows as they will be "
        "after the actions");
    connect(add_res, &QPushButton::clicked, this,
            guard::wrap_edit("Add residual ranking set", [this](bool) { _add_residual(); }, ctl, this));
    row->addWidget(add_res);

    tiles = new QLabel(this);
    tiles->setTextFormat(Qt::RichText);
    tiles->setWordWrap(true);
    page->addWidget(tiles);
    legend = new QLabel(this);
    legend->setTextFormat(Qt::RichText);
    legend->setWordWrap(true);
    page->addWidget(legend);

    auto* split = new QSplitter(Qt::Vertical, this);
    auto* pane = new QWidget(split);
    auto* hl = new QHBoxLayout(pane);
    hl->setContentsMargins(0, 0, 0, 0);
    for (const QString& state : R::STATES) {
        auto* plot = new MatrixPlot(this, state);
        connect(plot, &MatrixPlot::cell_clicked, this,
                guard::wrap("Risk profile",
                            [this](const QString& s, std::optional<R::Cell> c) { _clicked(s, c); }, ctl, this));
        // The plots are kept in the order of R::STATES; refresh walks them in this order to match
        // each with its points.
        plots.push_back({state, plot});
        hl->addWidget(plot, 1);
    }
    split->addWidget(pane);

    tabs = new QTabWidget(split);
    graph = new ProfileGraph(this);
    tabs->addTab(graph, "Risk graph");
    item_rows_ = new ItemRows(_rows, this);
    table = new QTableView;
    table->setModel(item_rows_);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    // One line a row, at one height for every row: sizing rows to their
    // texts would lay out every text of every scenario at each refresh.  A
    // text longer than its cell is elided; its tooltip holds all of it.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    // Only five widths for six columns, as the last one stretches over what is left.
    const int widths[] = {80, 380, 110, 110, 110};
    for (int i = 0; i < 5; ++i) table->setColumnWidth(i, widths[i]);
    connect(table, &QTableView::doubleClicked, this,
            guard::wrap("Open", [this](const QModelIndex& ix) { _open(ix.row(), ix.column()); }, ctl, this));
    tabs->addTab(table, "Table");
    // The counterpart of the delayed fill in refresh: the rows are fetched when the user turns to
    // the table, and not again if nothing changed since the last fill.
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        if (table_stale_ && tabs->currentWidget() == table)
            guard::run("Risk profile", [this] { _fill_table(); }, ctl, this);
    });
    table_note = new QLabel(this);
    table_note->setObjectName("muted");
    table_note->setTextFormat(Qt::PlainText);   // the note names a level label as typed
    split->addWidget(tabs);
    split->setSizes({420, 230});
    page->addWidget(split, 1);
    page->addWidget(table_note);

    // Edits made elsewhere (worksheet rankings, recommendations) would leave
    // the counts behind the study: the page refreshes once it is shown again,
    // or right away when it is on screen.
    if (ctl) {
        // Hidden, the page only notes the change. On screen the refresh is put off to the next
        // turn of the event loop, and the flag is tested again there: after three changes in a row
        // the first call refreshes and the other two find nothing to do.
        connect(ctl, &Controller::changed, this, [this] {
            stale_ = true;
            if (isVisible())
                QTimer::singleShot(0, this, guard::wrap("Risk profile", [this] { if (stale_) refresh(); }, this->ctl, this));
        });
    }
}

RiskTallyView::~RiskTallyView() {
    // The table goes first: while it goes it may still ask for cells, which
    // read the rows held here.
    delete table;
}

void RiskTallyView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Only the figures are brought up to date here; the entries of the boxes stay as the last
    // reload left them.
    if (stale_) guard::run("Risk profile", [this] { refresh(); }, ctl, this);
}

QString RiskTallyView::what() const {
    const QString d = what_cb->currentData().toString();
    return d.isEmpty() ? QString("scenarios") : d;
}

QString RiskTallyView::mode() const {
    const QString d = mode_cb->currentData().toString();
    return d.isEmpty() ? QString("matrix") : d;
}

R::Filters RiskTallyView::filters() const {
    // An empty text means no restriction: it is the data reload gives the "All ..." entries.
    return R::Filters{method_cb->currentData().toString(), node_cb->currentData().toString(),
                      cat_cb->currentData().toString()};
}

MatrixPlot* RiskTallyView::plot(const QString& state) const {
    for (const auto& [k, p] : plots)
        if (k == state) return p;
    return nullptr;
}

// Fills the filter boxes from the study, keeping each choice where it still exists, then
// refreshes. Use this when nodes or categories may have changed, and refresh alone when only
// rankings or items did.
void RiskTallyView::reload() {
    const auto study = ctl->study();
    using Entries = std::vector<std::pair<QString, QString>>;
    Entries methods{{"All methods", QString()}};
    for (const char* k : {"hazop", "whatif", "hazid"}) methods.push_back({model::label_of(model::METHOD_LABEL, k, k), k});
    Entries nodes{{"All nodes", QString()}};
    Entries cats{{"All categories", QString()}};
    if (study) {
        // The entry carries the node's id, so a chosen node stays chosen after it is renamed or
        // renumbered.
        for (const auto& n : study->nodes)
            if (n) nodes.push_back({n->number + " " + n->name, n->id});
        if (study->risk_matrix)
            for (const QString& c : study->risk_matrix->categories) cats.push_back({c, c});
    }
    const std::pair<QComboBox*, const Entries*> lists[] = {{method_cb, &methods}, {node_cb, &nodes}, {cat_cb, &cats}};
    for (const auto& [cb, entries] : lists) {
        const QVariant before = cb->count() ? cb->currentData() : QVariant();
        // Clearing and filling would otherwise signal a change of index for each box and refresh
        // the page with half-filled filters; the single refresh at the end replaces those.
        const QSignalBlocker block(cb);
        cb->clear();
        for (const auto& [t, d] : *entries) cb->addItem(t, d);
        // A choice that is gone, such as a deleted node, is not found and gives -1, which becomes
        // 0, the "All ..." entry. The first filling ends there too.
        cb->setCurrentIndex(std::max(before.isValid() ? cb->findData(before) : -1, 0));
    }
    refresh();
}

void RiskTallyView::refresh() {
    ++refreshes;
    stale_ = false;
    const auto study_p = ctl->study();
    // Without a study the plots, graph and table keep what they show.
    if (!study_p) return;
    const model::Study& study = *study_p;
    const R::Filters f = filters();
    const QString w = what();
    const bool res = R::has_residual(study);
    // The button is offered only while the study has no residual ranking.
    add_res->setVisible(!res);
    // A plot shows places, references and texts: no scenario's location is
    // needed.  The points of every plot come from one walk of the rows.
    QStringList shown;
    // A residual plot without a ranking is left out of the request, so the answer holds one list
    // fewer than there are plots. That is why k advances only for plots that take a list: with two
    // states asked for, they take lists 0 and 1 and the residual plot gets no value.
    for (const auto& [key, plot] : plots)
        if (key != "residual" || res) shown << key;
    std::vector<std::vector<R::Point>> pts = R::bare_points(study, shown, w, f);
    size_t k = 0;
    for (const auto& [key, plot] : plots) {
        if (key == "residual" && !res)
            plot->set_points(std::nullopt);
        else
            plot->set_points(std::move(pts[k++]));
        // The chosen cell survives a refresh, so its outline is set again here along with the new
        // points.
        plot->selected = _cell && _cell->first == key ? CellKey(_cell->second) : std::nullopt;
    }
    R::Profile prof = R::profile(study, w, f);
    // The counts must be taken before the next line moves the profile into the graph and leaves
    // prof empty.
    const R::HighCounts counts = R::high_counts(study, prof);
    graph->set_profile(std::move(prof));
    const QStringList high = R::high_levels(study);
    QStringList labels;
    if (study.risk_matrix)
        for (const auto& lv : study.risk_matrix->levels)
            if (lv && high.contains(lv->code)) labels << lv->label;
    tiles->setText(headline_text(w, labels, counts));
    // After the plots have their new points, because the heat legend takes its top count from
    // them.
    _legend();
    // Every scenario of the study is laid into the table only once the table
    // is shown (or filtered to a chosen cell), not behind the graph.
    if (_cell || tabs->currentWidget() == table) {
        _fill_table();
    } else {
        // The rows are fetched when the table tab is opened. No cell is chosen on this path, so
        // the note for the full list is right already.
        table_stale_ = true;
        table_note->setText(ALL_ITEMS_NOTE);
    }
}

void RiskTallyView::_repaint() {
    for (const auto& [k, p] : plots) p->update();
}

void RiskTallyView::_legend() {
    if (mode() == "heat") {
        std::vector<const std::optional<R::Grid>*> grids;
        for (const auto& [k, p] : plots) grids.push_back(&p->cells);
        legend->setText(heat_legend_text(what(), std::max<long long>(shared_top(grids), 1)));
    } else {
        legend->setText(matrix_legend_text(matrix_of(ctl)));
    }
}

void RiskTallyView::_clicked(const QString& state, const CellKey& cell) {
    if (!cell)
        _cell.reset();
    else
        _cell = std::make_pair(state, *cell);
    // One cell is chosen on the whole page: the clicked plot gets it and the others lose theirs.
    for (const auto& [k, p] : plots) {
        p->selected = _cell && k == state ? cell : std::nullopt;
        p->update();
    }
    tabs->setCurrentWidget(table);
    // Filled whatever the stale flag says, since the chosen cell decides which rows are kept.
    _fill_table();
}

void RiskTallyView::_fill_table() {
    ++table_fills;
    table_stale_ = false;
    const auto study = ctl->study();
    std::vector<R::TableRow> rows = study ? R::table(*study, what(), filters()) : std::vector<R::TableRow>{};
    if (_cell) {
        const auto& [state, c] = *_cell;
        std::vector<R::TableRow> kept;
        for (auto& r : rows) {
            const auto& p = r.state(state);
            // Keeps the rows whose ranks in the clicked plot's state are those of the cell: for S
            // 4 × L 3 in one state, a row ranked 4 and 3 there stays even if its other states
            // differ. Rows without both ranks go.
            if (p && p->sev && p->lik && *p->sev == c.first && *p->lik == c.second) kept.push_back(std::move(r));
        }
        rows = std::move(kept);
        const auto lev = risk::level_for(matrix_of(ctl), c.first, c.second);
        table_note->setText(cell_note_text(state, c, qsizetype(rows.size()), lev.get()));
    } else {
        table_note->setText(ALL_ITEMS_NOTE);
    }
    // The rows are put in place before the model announces them, as it reads them straight from
    // _rows.
    _rows = std::move(rows);
    item_rows_->renew();
}

void RiskTallyView::_open(int row, int) {
    // The table's row number is used as the index into _rows, which holds while the table shows
    // them in their own order. A sorting table would need a mapping here.
    if (row < 0 || row >= int(_rows.size())) return;
    main->goto_(_rows[std::size_t(row)].obj_id);
}

void RiskTallyView::_add_residual() {
    const auto study = ctl->study();
    if (!study) return;
    // Only methods without a residual set get one, so running this again does not add a second set
    // of columns.
    for (const char* method : {"hazop", "whatif", "hazid"})
        if (!R::residual_set(*study, method)) columns::add_ranking_set(*study, method, "Residual");
    // The study is changed directly above, so the controller and the worksheet are told of it
    // afterwards. The refresh at the end then shows the residual plot and hides the button.
    ctl->structural();
    main->worksheet_layout_changed();
    emit ctl->status(
        "Residual S / L / R columns added to the worksheets: rank the rows as they will be once the actions "
        "are done.");
    refresh();
}

void register_pages() {
    // What is handed over is a function that builds the page for a controller and a host, not a
    // finished page.
    host::register_page("profile", "Risk profile",
                        [](Controller* ctl, Host* main) -> QWidget* { return new RiskTallyView(ctl, main); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_risk_charts_register_pages() { register_pages(); }

}  // namespace hzn::ui::risk_charts
