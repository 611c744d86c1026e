/*
 * Draws risk matrix figures with QPainter on an in-memory image and returns them as PNG bytes. One
 * figure is a single panel of level codes; the other sets a panel per risk state side by side,
 * with counts over level colours or a heat scale. Both first make sure that a GUI application
 * exists, then make a canvas, paint panels and legend, end the painter and encode the image. Panel
 * painting takes its boxes and cell colours from separate functions that need no painter. Failures
 * while drawing reach the caller as an empty optional, not as an exception.
 */
#include "hzn/figures.h"

#include "core/numbers.h"
#include "core/text.h"
#include "hzn/risk.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPath>
#include <QSysInfo>
#include <algorithm>
#include <mutex>
#include <thread>

#if defined(Q_OS_LINUX)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace hzn::figures {

using model::Ptr;
using model::RiskLevel;
using risk_tally::Grid;

const QString INK = "#0b0b0b";
const QString INK_2 = "#52514e";
const QString MUTED = "#8a8984";
const QString NO_RESIDUAL_NOTE = "No residual ranking set in the study.";

namespace {

// The application object made here when the process had none; kept for the
// rest of the process.
QApplication* app_holder = nullptr;
// Covers both the check for an application and its creation, so two threads cannot each find none
// and each make one.
std::mutex app_mutex;

// Thread that loaded the library: the fallback notion of the main thread
// where the system cannot tell.
const std::thread::id load_thread = std::this_thread::get_id();

bool on_main_thread() {
#if defined(Q_OS_LINUX)
    // On Linux the thread id of a process's first thread equals the process id, so this holds
    // whichever thread loaded the library.
    return ::syscall(SYS_gettid) == ::getpid();
#else
    return std::this_thread::get_id() == load_thread;
#endif
}

bool valid_colour(const QString& c) { return text::is_hex_colour(c); }


}  // namespace

// ======================================================================= canvas and text

bool qt_ready() {
    try {
        std::lock_guard<std::mutex> lock(app_mutex);
        if (QCoreApplication* app = QCoreApplication::instance())
            // A bare core application cannot draw text, and another one cannot be made beside it.
            return qobject_cast<QGuiApplication*>(app) != nullptr;
        // Qt wants its application object made on the main thread. Other threads get false, but
        // nothing is remembered, so a later call can succeed once the main thread has made one.
        if (!on_main_thread()) return false;
        // With no display and no platform chosen by the user, Qt would abort the process, which
        // the catch below could not stop. The variable has to be set before the constructor, which
        // is where Qt picks its platform plugin.
        if (QSysInfo::kernelType() == QLatin1String("linux")) {
            if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // are static and not locals of the call.
        static int argc = 1;
        static char name[] = "zirv";
        static char* argv[] = {name, nullptr};
        app_holder = new QApplication(argc, argv);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<QByteArray> to_png(const QImage& img) {
    if (img.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    // Quality 80 is zlib's level 1 in Qt's PNG writer: the flat colours of
    // a figure pack nearly as tight as at the default level, in a fraction
    // of the time.
    const bool ok = img.save(&buffer, "PNG", 80);
    buffer.close();
    if (!ok || bytes.isEmpty()) return std::nullopt;
    // Copies the bytes at their exact length, leaving behind any spare capacity the buffer grew
    // while writing.
    return QByteArray(bytes.constData(), bytes.size());
}

// The painter holds a raw pointer to the image. As the image is on the heap, its address stays the
// same when the Canvas is moved out to the caller. Throws Error when the image or the painter
// cannot be set up; the figure functions turn that into an empty result.
Canvas _canvas(int w, int h) {
    Canvas c;
    c.image = std::make_unique<QImage>(w, h, QImage::Format_RGB32);
    if (c.image->isNull()) throw Error(QString("Cannot make an image of %1 x %2 pixels.").arg(w).arg(h));
    // A new QImage has undefined pixels, so the whole surface is filled before anything is drawn.
    c.image->fill(QColor(risk_tally::SURFACE));
    c.painter = std::make_unique<QPainter>(c.image.get());
    if (!c.painter->isActive()) throw Error("Cannot paint on the figure image.");
    c.painter->setRenderHint(QPainter::Antialiasing);
    c.painter->setRenderHint(QPainter::TextAntialiasing);
    return c;
}

QFont _font(double px, bool bold, bool italic) {
    QFont f;
    // Qt needs a pixel size above zero, and sizes derived from small panels can shrink a lot,
    // hence the floor of 6. Halves round to the even number: 10.5 gives 10 and 11.5 gives 12.
    f.setPixelSize(std::max(6, int(num::round_half_even(px))));
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

void _text(QPainter& p, const QRectF& rect, const QString& text, double px, const QString& color,
           std::optional<Qt::Alignment> align, bool bold, bool italic) {
    p.setFont(_font(px, bold, italic));
    p.setPen(QColor(color));
    int flags = align ? int(*align) : int(Qt::AlignLeft | Qt::AlignVCenter);
    // Wrapping is added whatever alignment is asked for, so long level labels break within their
    // box.
    flags |= Qt::TextWordWrap;
    p.drawText(rect, flags, text);
}

// ======================================================================= matrix panel

std::vector<Ptr<model::SeverityLevel>> _rows_of(const RiskMatrix& m) {
    // Row 0 is the highest severity, at the top of the panel. Null entries are dropped, and
    // _panel_geometry counts its rows from this same list, so row indexes fit the boxes.
    std::vector<Ptr<model::SeverityLevel>> v;
    for (const auto& s : m.severities)
        if (s) v.push_back(s);
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->rank > b->rank; });
    return v;
}

std::vector<Ptr<model::LikelihoodLevel>> _cols_of(const RiskMatrix& m) {
    std::vector<Ptr<model::LikelihoodLevel>> v;
    for (const auto& l : m.likelihoods)
        if (l) v.push_back(l);
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->rank < b->rank; });
    return v;
}

QRectF PanelGeometry::cell(int i, int j) const {
    // Each side gives up half the gap, so neighbours are a full gap apart. With cw 100 and gap 4,
    // the first cell spans 2 to 98 from the left edge and the second starts at 102.
    return QRectF(area.left() + j * cw + gap / 2, area.top() + i * ch + gap / 2, cw - gap, ch - gap);
}

QRectF PanelGeometry::row_label_box(int i) const {
    return QRectF(area.left() - left, area.top() + i * ch, left - 0.4 * u, ch);
}

QRectF PanelGeometry::column_label_box(int j) const {
    return QRectF(area.left() + j * cw, area.bottom() + 0.2 * u, cw, 2.0 * u);
}

QRectF PanelGeometry::caption_box() const {
    // Ends 3.1 u below the cells, just inside the 3.2 u that _panel_geometry reserves at the
    // bottom.
    return QRectF(area.left(), area.bottom() + 2.1 * u, area.width(), 1.0 * u);
}

PanelGeometry _panel_geometry(double x, double y, double w, double h, const RiskMatrix& m, const QString& title,
                              const QString& hint) {
    PanelGeometry g;
    // All spacing is in units of a 22nd of the panel height, so a panel scales as a whole. A
    // height of 880 gives u = 40.
    g.u = h / 22.0;
    g.ty = y;
    if (!title.isEmpty()) g.ty += 1.6 * g.u;
    if (!hint.isEmpty()) g.ty += 1.4 * g.u;
    // The label margin is capped at 30% of the width so that narrow panels keep room for cells. At
    // u = 40, a width of 750 gives 225, while a width of 1340 gives the full 300.
    g.left = std::min(0.3 * w, 7.5 * g.u);
    g.bottom = 3.2 * g.u;
    const double top = g.ty + 0.4 * g.u;
    g.area = QRectF(x + g.left, top, w - g.left - 0.3 * g.u, (y + h) - g.ty - g.bottom - 0.4 * g.u);
    g.rows = int(_rows_of(m).size());
    g.cols = int(_cols_of(m).size());
    // A matrix without rows or columns gets a cell size of zero instead of a division by zero.
    g.cw = g.cols ? g.area.width() / g.cols : 0.0;
    g.ch = g.rows ? g.area.height() / g.rows : 0.0;
    g.gap = std::max(0.12 * g.u, 1.5);
    return g;
}

// Decides fill, text colours, code and count of a cell from its ranks, without painting. "heat"
// colours by count, "matrix" by level with a pale shade for empty cells, and other modes by level
// at full strength.
CellLook _cell_look(const RiskMatrix& m, int sev, int lik, const Grid* cells, const QString& mode, long long top) {
    CellLook look;
    const Ptr<RiskLevel> level = risk::level_for(m, std::optional<int>(sev), std::optional<int>(lik));
    int n = 0;
    if (mode != "levels" && cells) {
        if (const auto* list = cells->find({sev, lik})) n = int(list->size());
    }
    // A level colour that is no "#rrggbb" is drawn without a fill.
    auto level_fill = [&](bool paled) -> std::optional<QString> {
        // Dereferences level, so it may be called only where a level was found; both uses below
        // check that first.
        if (!valid_colour(level->color)) return std::nullopt;
        return paled ? risk_tally::pale(level->color) : level->color;
    };
    if (mode == "heat") {
        look.fill = risk_tally::heat_color(n, top);
    } else if (mode == "matrix") {
        look.fill = level ? level_fill(n == 0) : std::optional<QString>(risk_tally::EMPTY);
    } else {
        look.fill = level ? level_fill(false) : std::optional<QString>(risk_tally::EMPTY);
    }
    // Without a fill the text lies on the plain surface, where the standard ink is used.
    look.ink = look.fill ? risk_tally::ink_for(*look.fill) : INK;
    // In "matrix" mode the code stays empty, because the fill already tells the level. In heat
    // mode the fill tells the count, so the letters are needed.
    if (level && mode == "levels") {
        look.code = level->code;
        look.code_color = look.ink;
    } else if (level && mode == "heat") {
        look.code = level->code;
        look.code_color = n > 0 ? look.ink : MUTED;
    }
    look.count = mode == "levels" ? 0 : n;
    return look;
}

// A null `cells` means the state has no ranking, and the note takes the place of the grid. An
// empty Grid is different: all cells are drawn, just without counts.
void _panel(QPainter& p, double x, double y, double w, double h, const RiskMatrix& m, const Grid* cells,
            const QString& mode, long long top, const QString& title, const QString& hint, const QString& note) {
    const auto sevs = _rows_of(m);
    const auto liks = _cols_of(m);
    const double u = h / 22.0;
    double ty = y;
    if (!title.isEmpty()) {
        _text(p, QRectF(x, ty, w, 1.6 * u), title, 1.05 * u, INK, std::nullopt, true);
        // The steps of 1.6 u and 1.4 u must match those in _panel_geometry, or the title and hint
        // would run into the cells.
        ty += 1.6 * u;
    }
    if (!hint.isEmpty()) {
        _text(p, QRectF(x, ty, w, 1.3 * u), hint, 0.85 * u, INK_2);
        ty += 1.4 * u;
    }
    const PanelGeometry g = _panel_geometry(x, y, w, h, m, title, hint);
    if (sevs.empty() || liks.empty()) return;
    if (!cells) {
        _text(p, g.area, note, 0.9 * u, INK_2, Qt::AlignCenter);
        return;
    }
    for (int i = 0; i < int(sevs.size()); ++i) {
        for (int j = 0; j < int(liks.size()); ++j) {
            // The look is found by rank, the box by position; ranks need not be consecutive or
            // start at 1.
            const CellLook look = _cell_look(m, sevs[i]->rank, liks[j]->rank, cells, mode, top);
            const QRectF r = g.cell(i, j);
            if (look.fill) {
                QPainterPath path;
                path.addRoundedRect(r, 0.25 * u, 0.25 * u, Qt::AbsoluteSize);
                p.fillPath(path, QColor(*look.fill));
            }
            if (mode == "levels") {
                if (!look.code.isEmpty())
                    _text(p, r, look.code, std::min(0.32 * g.ch, 1.3 * u), look.code_color, Qt::AlignCenter, true);
                continue;
            }
            if (mode == "heat" && !look.code.isEmpty())
                _text(p, QRectF(r.left() + 0.2 * u, r.top() + 0.05 * u, r.width(), 1.1 * u), look.code, 0.75 * u,
                      look.code_color, Qt::AlignLeft | Qt::AlignTop);
            // Zero is not printed. In heat mode the level code sits in the top left corner, which
            // leaves the centre for this number.
            if (look.count > 0)
                _text(p, r, QString::number(look.count), std::min(0.38 * g.ch, 1.6 * u), look.ink, Qt::AlignCenter,
                      true);
        }
    }
    // Follows the label margin but stops at 0.8 u. At u = 40, a margin of 225 gives 29.25 and a
    // margin of 300 is held to 32.
    const double row_px = std::min(0.13 * g.left, 0.8 * u);
    for (int i = 0; i < int(sevs.size()); ++i)
        _text(p, g.row_label_box(i), QString::number(sevs[i]->rank) + " " + sevs[i]->label, row_px, INK_2,
              Qt::AlignRight | Qt::AlignVCenter);
    const double col_px = std::min(0.2 * g.cw, 0.75 * u);
    for (int j = 0; j < int(liks.size()); ++j)
        _text(p, g.column_label_box(j), QString::number(liks[j]->rank) + " " + liks[j]->label, col_px, INK_2,
              Qt::AlignHCenter | Qt::AlignTop);
    _text(p, g.caption_box(), QString::fromUtf8("Likelihood →"), 0.75 * u, MUTED, Qt::AlignCenter);
}

// ======================================================================= legend and figures

LegendLayout _legend_layout(double x, double y, double w, const std::vector<LegendItem>& items, double px,
                            const QString& tail) {
    // Measures with the font that _legend draws with, so the boxes fit the labels. Items run along
    // a single row and do not wrap at w.
    const QFontMetricsF fm(_font(px));
    LegendLayout out;
    double cx = x;
    for (const auto& [fill, label] : items) {
        out.swatches.emplace_back(cx, y + 0.2 * px, 1.6 * px, 1.1 * px);
        cx += 2.0 * px;
        const double adv = fm.horizontalAdvance(label);
        // The box is px wider than the measured text, so that rounding does not trigger a word
        // wrap.
        out.labels.emplace_back(cx, y, adv + px, 1.5 * px);
        cx += adv + 1.4 * px;
    }
    // The tail gets what is left of the width, but at least 4 px font sizes when the items have
    // used it up.
    if (!tail.isEmpty()) out.tail = QRectF(cx, y, std::max(x + w - cx, 4 * px), 1.5 * px);
    return out;
}

void _legend(QPainter& p, double x, double y, double w, const std::vector<LegendItem>& items, double px,
             const QString& tail) {
    const LegendLayout lay = _legend_layout(x, y, w, items, px, tail);
    for (std::size_t k = 0; k < items.size(); ++k) {
        // An entry whose colour is not valid keeps its label and its place; only the swatch is
        // left out.
        if (valid_colour(items[k].first)) p.fillRect(lay.swatches[k], QColor(items[k].first));
        _text(p, lay.labels[k], items[k].second, px, INK);
    }
    if (lay.tail) _text(p, *lay.tail, tail, px, INK_2, Qt::AlignLeft | Qt::AlignVCenter);
}

std::optional<QByteArray> matrix_figure(const RiskMatrix& m) {
    // qt_ready comes last because it may create the application, which is pointless when there is
    // nothing to draw.
    if (m.severities.empty() || m.likelihoods.empty() || !qt_ready()) return std::nullopt;
    try {
        const int W = 1400, H = 1000;
        Canvas c = _canvas(W, H);
        // An empty grid and not a null pointer, since _panel would otherwise write its note
        // instead of the cells.
        const Grid none;
        _panel(*c.painter, 30, 20, W - 60, H - 120, m, &none, "levels", 0);
        std::vector<LegendItem> items;
        for (const auto& lv : m.levels)
            if (lv) items.push_back({lv->color, lv->code + " " + lv->label});
        _legend(*c.painter, 30, H - 80, W - 60, items, 26);
        // Painting has to be finished before the image is encoded.
        c.painter->end();
        return to_png(*c.image);
    } catch (...) {
        return std::nullopt;
    }
}

StateGrids state_grids(const Study& study, const QString& what) {
    StateGrids t;
    const bool has_res = risk_tally::has_residual(study);
    for (const QString& state : risk_tally::STATES) {
        if (state == "residual" && !has_res) {
            // An empty optional holds the place of the missing residual state, so index i in grids
            // still matches index i in STATES.
            t.grids.emplace_back();
            continue;
        }
        t.grids.emplace_back(risk_tally::grid(risk_tally::bare_points(study, state, what)));
        // One maximum over the states gives the panels a common heat scale.
        for (const auto& cell : t.grids.back()->cells) t.top = std::max<long long>(t.top, (long long)cell.second.size());
    }
    return t;
}

std::optional<QByteArray> profile_figure(const Study& study, const QString& mode, const QString& what) {
    if (!study.risk_matrix) return std::nullopt;
    const RiskMatrix& m = *study.risk_matrix;
    if (m.severities.empty() || m.likelihoods.empty() || !qt_ready()) return std::nullopt;
    return profile_figure(m, state_grids(study, what), mode, what);
}

std::optional<QByteArray> profile_figure(const RiskMatrix& m, const StateGrids& tally, const QString& mode,
                                         const QString& what) {
    if (m.severities.empty() || m.likelihoods.empty() || !qt_ready()) return std::nullopt;
    try {
        const int W = 2400, H = 1000;
        Canvas c = _canvas(W, H);
        const long long top = tally.top;
        // Each third is 780 pixels wide and a panel uses 750 of it, so the panels start at 30, 810
        // and 1590 with 30 pixels between them.
        const double pw = (W - 60) / 3.0;
        for (int i = 0; i < int(risk_tally::STATES.size()); ++i) {
            const QString& state = risk_tally::STATES[i];
            // The pointer ends up null both when the tally has fewer entries than there are states
            // and when the entry is empty; either way the panel shows the note.
            const std::optional<Grid>* cells = size_t(i) < tally.grids.size() ? &tally.grids[size_t(i)] : nullptr;
            const Grid* g = cells && *cells ? &**cells : nullptr;
            _panel(*c.painter, 30 + i * pw, 20, pw - 30, H - 120, m, g, mode, top,
                   model::label_of(risk_tally::STATE_LABEL, state), model::label_of(risk_tally::STATE_HINT, state),
                   NO_RESIDUAL_NOTE);
        }
        const QString noun = what == "actions" ? "Actions" : "Scenarios";
        std::vector<LegendItem> items;
        QString tail;
        // The heat legend pairs counts with colours of the shared scale; otherwise it lists the
        // matrix levels in full colour, and the tail explains the pale cells.
        if (mode == "heat") {
            for (long long n : risk_tally::heat_steps(top))
                items.push_back({risk_tally::heat_color(n, top), QString::number(n)});
            tail = noun + " per cell (one scale for the three states); letters = risk level";
        } else {
            for (const auto& lv : m.levels)
                if (lv) items.push_back({lv->color, lv->label});
            tail = "Number of " + noun.toLower() + " in each cell; pale = none";
        }
        _legend(*c.painter, 30, H - 80, W - 60, items, 28, tail);
        c.painter->end();
        return to_png(*c.image);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace hzn::figures
