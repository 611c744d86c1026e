// Off-screen figures: canvas and text, matrix panel, legend, the two figures.
#include "hzn/figures.h"
#include "hzn/risk.h"
#include "risk_tally/fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#ifdef HZN_HAVE_TESTKIT
#include "support/builder.h"
#endif

using namespace hzn;
using namespace hzn::figures;
using namespace tally_test;
namespace rt = hzn::risk_tally;

namespace {

// Coordinates are cut to whole pixels, and name() returns lower-case "#rrggbb" without alpha, so
// expected colours must be written in that form.
QString at(const QImage& img, double x, double y) { return img.pixelColor(int(x), int(y)).name(); }

// A point well inside a cell, clear of its texts and rounded corners.
QPointF quiet_spot(const QRectF& r) { return {r.left() + r.width() * 0.85, r.top() + r.height() * 0.85}; }

// Bounding box of everything drawn (pixels other than the surface) within region.
QRect drawn(const QImage& img, QRect region) {
    // Clipping to the image keeps the scan line reads below in bounds when a caller passes a
    // region that reaches past the edge.
    region &= img.rect();
    // Only the lower 24 bits are compared further down, so the alpha byte of a pixel never makes
    // it count as drawn.
    const QRgb surface = QColor(rt::SURFACE).rgb();
    // The box starts inside out, so the first differing pixel sets all four edges. If none
    // differs, x1 stays at -1 and the result is a null rectangle, which callers test with
    // isNull().
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        // Reading a scan line as QRgb values needs an image with 32 bits per pixel, such as the
        // RGB32 canvas.
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = region.left(); x <= region.right(); ++x)
            if ((line[x] & 0xffffff) != (surface & 0xffffff)) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Uses EXPECT because an ASSERT cannot be used in a function that returns a value. A missing
// figure therefore yields a null image, and the size checks of the callers fail as well instead of
// crashing.
QImage decode(const std::optional<QByteArray>& png) {
    EXPECT_TRUE(png.has_value());
    QImage img;
    if (png) img.loadFromData(*png, "PNG");
    return img;
}

// Keeps a figure on disk for viewing by eye, in HZN_FIGURES_DIR or else /tmp/figs. It checks
// nothing: a missing figure or a file that cannot be opened is passed over and does not fail the
// test.
void save_copy(const std::optional<QByteArray>& png, const QString& name) {
    if (!png) return;
    const QString dir = qEnvironmentVariable("HZN_FIGURES_DIR", "/tmp/figs");
    QDir().mkpath(dir);
    QFile f(dir + "/" + name);
    if (f.open(QIODevice::WriteOnly)) f.write(*png);
}

// ----------------------------------------------------------------- qt_ready

TEST(QtReady, InsideARunningApplicationCreatesNothing) {
    auto* app = QCoreApplication::instance();
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // qgetenv returns an empty array both for an unset and for an empty variable, so whether it
    // was set is recorded separately.
    const bool had = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    EXPECT_TRUE(qt_ready());
    EXPECT_TRUE(qt_ready());
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"), had);
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), platform);
}

#ifdef HZN_QT_READY_PROBE
struct ProbeCase {
    const char* name;
    std::optional<QString> display, wayland, platform;   // none: unset
    QStringList args;
    QStringList expected;                                 // "key=value" lines that must appear
};

// Each case runs the probe as a child process, since an application or platform variable set by
// one call would carry over into the next case if they shared a process.
TEST(QtReady, FreshProcessSetsOffscreenOnlyWithoutDisplayAndOnlyOnMainThread) {
    // An empty display value counts as no display, so offscreen is chosen there too. The case with
    // display :97 also sets the offscreen platform, which lets the application start without a
    // display server behind that name.
    const ProbeCase cases[] = {
        {"no display, platform unset", std::nullopt, std::nullopt, std::nullopt, {},
         {"before=<unset>", "ready=1", "app=1", "again=1", "same_app=1", "after=offscreen", "png=1"}},
        {"empty display values", QString(""), QString(""), std::nullopt, {},
         {"ready=1", "after=offscreen"}},
        {"existing platform stays", std::nullopt, std::nullopt, QString("minimal"), {},
         {"ready=1", "after=minimal"}},
        {"display set: environment left alone", QString(":97"), std::nullopt, QString("offscreen"), {},
         {"ready=1", "app=1", "after=offscreen"}},
        {"worker thread makes no application", std::nullopt, std::nullopt, std::nullopt, {"thread"},
         {"worker=0", "worker_app=0", "worker_platform=<unset>", "ready=1", "after=offscreen"}},
        {"figures of an empty matrix never start Qt", std::nullopt, std::nullopt, std::nullopt, {"empty"},
         {"empty_figure=0", "empty_app=0", "empty_platform=<unset>", "ready=1", "after=offscreen"}},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The three variables are removed first, so that the desktop or build machine running the
        // tests cannot influence a case; only the values a case names are put back.
        for (const char* k : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(k);
        if (c.display) env.insert("DISPLAY", *c.display);
        if (c.wayland) env.insert("WAYLAND_DISPLAY", *c.wayland);
        if (c.platform) env.insert("QT_QPA_PLATFORM", *c.platform);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(HZN_QT_READY_PROBE, c.args);
        // The child gets 30 seconds. A probe that cannot start or hangs ends the whole test here,
        // because its output and exit code would mean nothing.
        ASSERT_TRUE(p.waitForFinished(30000)) << c.name;
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(p.exitCode(), 0) << c.name << "\n" << p.readAllStandardError().toStdString();
        // Whole lines are matched in any order and further output is ignored, so a case lists just
        // the keys that matter to it.
        for (const QString& e : c.expected)
            EXPECT_TRUE(lines.contains(e)) << c.name << ": missing " << e.toStdString() << " in "
                                           << lines.join(" | ").toStdString();
    }
}
#endif

// ----------------------------------------------------------------- canvas and text

TEST(Font, PixelSizeRoundedHalfEvenWithFloorOfSix) {
    // Ties go to the even size: 6.5 to 6, 7.5 to 8, 12.5 to 12. The floor also catches 0 and -4,
    // which Qt does not accept as pixel sizes.
    const std::pair<double, int> cases[] = {{3.2, 6}, {6.5, 6}, {7.5, 8}, {12.5, 12}, {0, 6}, {-4, 6}, {42.0, 42}};
    for (const auto& [px, size] : cases) EXPECT_EQ(_font(px).pixelSize(), size) << px;
    const QFont f = _font(42.0, true, true);
    EXPECT_EQ(f.pixelSize(), 42);
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_FALSE(_font(10).bold());
}

TEST(Canvas, OpaqueSurfaceAndPngRoundTrip) {
    Canvas c = _canvas(1400, 1000);
    ASSERT_TRUE(c.painter->isActive());
    EXPECT_TRUE(c.painter->testRenderHint(QPainter::Antialiasing));
    EXPECT_TRUE(c.painter->testRenderHint(QPainter::TextAntialiasing));
    // The painter is ended before the image is examined, so that all drawing is finished; the
    // other canvas tests keep the same order.
    c.painter->end();
    EXPECT_EQ(c.image->size(), QSize(1400, 1000));
    EXPECT_EQ(c.image->format(), QImage::Format_RGB32);
    EXPECT_TRUE(drawn(*c.image, c.image->rect()).isNull());   // every pixel is the surface
    EXPECT_EQ(at(*c.image, 0, 0), "#fcfcfb");

    const auto png = to_png(*c.image);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)));
    EXPECT_EQ(decode(png).size(), QSize(1400, 1000));
    EXPECT_FALSE(to_png(QImage()));   // nothing to encode: none, not empty bytes
}

TEST(Text, DefaultAlignmentIsLeftAndVerticallyCentred) {
    Canvas c = _canvas(400, 200);
    _text(*c.painter, QRectF(50, 20, 300, 160), "Tag", 20);
    _text(*c.painter, QRectF(0, 0, 0, 0), "", 20);   // nothing to draw is no error
    c.painter->end();
    const QRect box = drawn(*c.image, c.image->rect());
    ASSERT_FALSE(box.isNull());
    // The box spans x from 50 to 350 and y from 20 to 180. Left-aligned text must start near 50
    // and end well before the right edge, while its middle lies near y = 100. The 6 px allowance
    // covers glyph shapes that differ between fonts.
    EXPECT_LT(box.left(), 60);
    EXPECT_LT(box.right(), 120);
    EXPECT_NEAR(box.center().y(), 100, 6);
}

TEST(Text, CentredAlignmentAndColour) {
    Canvas c = _canvas(400, 200);
    _text(*c.painter, QRectF(50, 20, 300, 160), "Tag", 30, "#d93025", Qt::AlignCenter, true);
    EXPECT_EQ(c.painter->font().pixelSize(), 30);   // font and pen stay set
    EXPECT_TRUE(c.painter->font().bold());
    EXPECT_EQ(c.painter->pen().color().name(), "#d93025");
    c.painter->end();
    const QRect box = drawn(*c.image, c.image->rect());
    // The middle of the box is (50 + 150, 20 + 80) = (200, 100).
    EXPECT_NEAR(box.center().x(), 200, 6);
    EXPECT_NEAR(box.center().y(), 100, 6);
}

TEST(Text, LongTextWrapsAtWordsAndIsCutAtTheBox) {
    Canvas c = _canvas(400, 300);
    // The box ends at x = 220 and y = 80, and the text is far too long for it at 20 px, so both
    // wrapping and clipping have to take place for the limits below to hold.
    const QRectF box(20, 20, 200, 60);
    _text(*c.painter, box, "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu", 20, INK,
          Qt::AlignLeft | Qt::AlignTop);
    c.painter->end();
    const QRect ink = drawn(*c.image, c.image->rect());
    ASSERT_FALSE(ink.isNull());
    EXPECT_GE(ink.top(), 20);
    EXPECT_LE(ink.bottom(), 80);   // cut at the bottom edge
    EXPECT_LE(ink.right(), 220);
    EXPECT_GT(ink.height(), 30);   // more than one line
}

// ----------------------------------------------------------------- panel

TEST(PanelGeometry, MatrixFigurePanel) {
    auto m = risk::new_matrix(5, 5, "product");
    // The numbers trace back to the unit u = 880 / 22 = 40. The grid starts 300 to the right of x
    // = 30 and 0.4 u below y = 20. It is 1340 - 300 - 12 = 1028 wide, so one of five columns takes
    // 205.6, and 736 high, so one of five rows takes 147.2.
    const PanelGeometry g = _panel_geometry(30, 20, 1340, 880, *m);
    EXPECT_DOUBLE_EQ(g.u, 40);
    EXPECT_DOUBLE_EQ(g.left, 300);
    EXPECT_NEAR(g.area.left(), 330, 1e-9);
    EXPECT_NEAR(g.area.top(), 36, 1e-9);
    EXPECT_NEAR(g.area.width(), 1028, 1e-9);
    EXPECT_NEAR(g.area.height(), 736, 1e-9);
    EXPECT_NEAR(g.area.bottom(), 772, 1e-9);
    EXPECT_NEAR(g.cw, 205.6, 1e-9);
    EXPECT_NEAR(g.ch, 147.2, 1e-9);
    EXPECT_NEAR(g.gap, 4.8, 1e-9);
    // A cell is its grid slot drawn in by half the gap on each side: 330 + 2.4 = 332.4 for the
    // left edge and 205.6 - 4.8 = 200.8 for the width.
    const QRectF c00 = g.cell(0, 0);
    EXPECT_NEAR(c00.left(), 332.4, 1e-9);
    EXPECT_NEAR(c00.top(), 38.4, 1e-9);
    EXPECT_NEAR(c00.width(), 200.8, 1e-9);
    EXPECT_NEAR(c00.height(), 142.4, 1e-9);
    EXPECT_NEAR(g.row_label_box(0).left(), 30, 1e-9);
    EXPECT_NEAR(g.row_label_box(0).width(), 284, 1e-9);
    // Column labels begin 8 below the grid, at 772 + 8 = 780, and the caption at 772 + 84 = 856,
    // so the 80 high label boxes reach 4 into the caption box.
    EXPECT_NEAR(g.column_label_box(2).top(), 780, 1e-9);
    EXPECT_NEAR(g.column_label_box(2).height(), 80, 1e-9);
    EXPECT_NEAR(g.caption_box().top(), 856, 1e-9);
    EXPECT_NEAR(g.caption_box().height(), 40, 1e-9);
}

TEST(PanelGeometry, NarrowTinyAndHeadedPanels) {
    auto m = matrix3();
    // The label margin is 0.3 of the panel width, here 210, until it meets its limit, which is why
    // the 1340 wide panel above has 300 and not 402.
    EXPECT_NEAR(_panel_geometry(0, 0, 700, 880, *m).left, 210, 1e-9);
    const PanelGeometry tiny = _panel_geometry(0, 0, 100, 66, *m);
    // At a height of 66 the unit is 66 / 22 = 3. A gap in proportion would be 0.12 * 3 = 0.36, so
    // the lower limit of 1.5 applies.
    EXPECT_DOUBLE_EQ(tiny.u, 3);
    EXPECT_DOUBLE_EQ(tiny.gap, 1.5);
    // Title and hint together reserve 3.4 units above the grid, a title alone 2.0 and no heading
    // 0.4. A geometry computed with other headings than the painted panel would therefore point at
    // the wrong pixels.
    EXPECT_NEAR(_panel_geometry(0, 100, 750, 880, *m, "T", "H").area.top(), 100 + 3.4 * 40, 1e-9);
    EXPECT_NEAR(_panel_geometry(0, 100, 750, 880, *m, "T").area.top(), 100 + 2.0 * 40, 1e-9);
    EXPECT_NEAR(_panel_geometry(0, 100, 750, 880, *m).area.top(), 100 + 0.4 * 40, 1e-9);
}

TEST(PanelGeometry, RowsHighestSeverityFirstColumnsLowestLikelihoodFirst) {
    auto m = matrix3();
    std::swap(m->likelihoods[0], m->likelihoods[2]);   // listed 3, 2, 1
    std::swap(m->likelihoods[1], m->likelihoods[2]);   // listed 3, 1, 2
    std::vector<int> rows, cols;
    // Severities are still listed 1, 2, 3 and must come back reversed. Likelihoods are shuffled,
    // so their ascending order can only come from the ranks and not from their place in the list.
    for (const auto& s : _rows_of(*m)) rows.push_back(s->rank);
    for (const auto& l : _cols_of(*m)) cols.push_back(l->rank);
    EXPECT_EQ(rows, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(cols, (std::vector<int>{1, 2, 3}));
}

TEST(CellLook, FillsInkAndTextsPerMode) {
    auto m = matrix3();
    m->cells.erase("1,1");   // a cell without a level
    // A cell's count is the number of its points, so default points are enough here: three at (3,
    // 3) and two at (1, 1), with every other cell left out of the grid and counting as 0.
    rt::Grid cells;
    cells.cells.push_back({{3, 3}, std::vector<rt::Point>(3)});
    cells.cells.push_back({{1, 1}, std::vector<rt::Point>(2)});
    const QString red = "#d93025", green = "#2e9e44";
    // What one cell should look like in one mode. The colour of the code is compared only when a
    // code is expected, so rows without one leave it empty.
    struct Case {
        const char* name;
        int s, l;
        QString mode;
        std::optional<QString> fill;
        QString code, code_color;
        int count;
    };
    const Case cases[] = {
        {"levels: level colour and code, no count", 3, 3, "levels", red, "H", rt::ink_for(red), 0},
        {"levels: no level", 1, 1, "levels", rt::EMPTY, "", "", 0},
        {"matrix: filled cell", 3, 3, "matrix", red, "", "", 3},
        {"matrix: empty cell is pale", 1, 2, "matrix", rt::pale(green), "", "", 0},
        {"matrix: no level keeps its count", 1, 1, "matrix", rt::EMPTY, "", "", 2},
        {"heat: filled cell", 3, 3, "heat", rt::heat_color(3, 3), "H", rt::ink_for(rt::heat_color(3, 3)), 3},
        {"heat: empty cell code is muted", 2, 3, "heat", rt::EMPTY, "H", MUTED, 0},
        {"heat: no level shows count only", 1, 1, "heat", rt::heat_color(2, 3), "", "", 2},
    };
    for (const auto& c : cases) {
        // The last argument is the top of the heat scale, fixed at 3, so the two points at (1, 1)
        // are expected in heat_color(2, 3), the middle step of the ramp.
        const CellLook look = _cell_look(*m, c.s, c.l, &cells, c.mode, 3);
        EXPECT_EQ(look.fill, c.fill) << c.name;
        // The ink always follows the fill actually used, whether that is a level colour, its pale
        // form, a heat step or EMPTY. Every case here has a fill, so it can be dereferenced.
        EXPECT_EQ(look.ink, rt::ink_for(*c.fill)) << c.name;
        EXPECT_EQ(look.code, c.code) << c.name;
        if (!c.code.isEmpty()) {
            EXPECT_EQ(look.code_color, c.code_color) << c.name;
        }
        EXPECT_EQ(look.count, c.count) << c.name;
    }
}

TEST(CellLook, LevelColourThatIsNoHexColourIsLeftUnfilled) {
    auto m = matrix3();
    rt::Grid cells;
    cells.cells.push_back({{3, 3}, std::vector<rt::Point>(1)});
    // This check is stricter than _rgb, which reads an empty string as black and ignores digits
    // after the sixth. A level colour must be exactly # and six digits to be used as a fill.
    for (const char* bad : {"#abc", "", "red", "#d93025ff"}) {
        m->levels[2]->color = bad;
        for (QString mode : {"levels", "matrix"}) {
            for (int l : {2, 3}) {   // (3, 2) empty, (3, 3) filled: both H
                const CellLook look = _cell_look(*m, 3, l, &cells, mode, 1);
                EXPECT_FALSE(look.fill) << bad << " " << mode.toStdString();
                EXPECT_EQ(look.ink, INK);
            }
        }
        // In heat mode the fill comes from the count, so an unusable level colour does not matter.
        EXPECT_TRUE(_cell_look(*m, 3, 3, &cells, "heat", 1).fill);
    }
}

// Panel drawn on its own canvas in a mode, for pixel checks.
struct Drawn {
    // The finished image together with the geometry it was painted with, so that tests can ask for
    // cells by row and column and not by fixed pixels.
    QImage img;
    PanelGeometry g;
};
Drawn draw_panel(const RiskMatrix& m, const rt::Grid* cells, const QString& mode, long long top,
                 const QString& title = {}, const QString& hint = {}, const QString& note = {}) {
    Canvas c = _canvas(800, 900);
    // The panel arguments here and in the geometry call below must stay the same, title and hint
    // included, or the cells looked up would not be the cells painted. The note takes no part in
    // the geometry.
    _panel(*c.painter, 20, 10, 750, 880, m, cells, mode, top, title, hint, note);
    c.painter->end();
    return {*c.image, _panel_geometry(20, 10, 750, 880, m, title, hint)};
}

TEST(Panel, MatrixModePaintsCountsOnLevelColoursAndPalesEmptyCells) {
    auto m = matrix3();
    rt::Grid cells;
    cells.cells.push_back({{3, 3}, std::vector<rt::Point>(3)});
    const Drawn d = draw_panel(*m, &cells, "matrix", 3, "Current risk", "with the existing safeguards");
    // Row 0 is severity 3, column 2 likelihood 3.
    EXPECT_EQ(at(d.img, quiet_spot(d.g.cell(0, 2)).x(), quiet_spot(d.g.cell(0, 2)).y()), "#d93025");
    // Row index is 3 - severity and column index is likelihood - 1, so (1, 1) sits at the bottom
    // left, in row 2 and column 0. It is missing from the grid and so counts as empty.
    const QPointF q = quiet_spot(d.g.cell(2, 0));   // (1, 1): L, empty
    EXPECT_EQ(at(d.img, q.x(), q.y()), rt::pale("#2e9e44"));
    // The count is written in the middle of the filled cell, in its ink.
    const QRect mid = d.g.cell(0, 2).adjusted(60, 40, -60, -40).toRect();
    EXPECT_FALSE(drawn(d.img, mid).isNull());
    // Gaps between cells show the surface.
    const QRectF a = d.g.cell(1, 1), b = d.g.cell(1, 2);
    // Samples halfway between two neighbouring cells of the middle row, inside the 4.8 px gap at u
    // = 40.
    EXPECT_EQ(at(d.img, (a.right() + b.left()) / 2, a.center().y()), "#fcfcfb");
    // Heading lines drawn above the grid; labels left of and below it.
    EXPECT_FALSE(drawn(d.img, QRect(20, 10, 400, int(d.g.area.top()) - 20)).isNull());
    EXPECT_FALSE(drawn(d.img, d.g.row_label_box(1).toRect()).isNull());
    EXPECT_FALSE(drawn(d.img, d.g.column_label_box(0).toRect()).isNull());
    EXPECT_FALSE(drawn(d.img, d.g.caption_box().toRect()).isNull());
}

TEST(Panel, NoCellsDrawsTheNoteInPlaceOfTheGrid) {
    auto m = matrix3();
    // A null grid means that the state has no data at all, and the note takes its place. An empty
    // grid is different: its cells are still painted, each with a count of 0.
    const Drawn d = draw_panel(*m, nullptr, "heat", 0, "Residual risk", "after", NO_RESIDUAL_NOTE);
    const QRect ink = drawn(d.img, d.g.area.toRect());
    ASSERT_FALSE(ink.isNull());
    EXPECT_NEAR(ink.center().x(), d.g.area.center().x(), 8);
    EXPECT_NEAR(ink.center().y(), d.g.area.center().y(), 8);
    // The grid area is 880 - 136 - 128 = 616 px high here, so a drawn height under 100 rules out a
    // grid.
    EXPECT_LT(ink.height(), 100);   // the note (wrapped), no cells
    for (int i = 0; i < 3; ++i) {
        const QPointF q = quiet_spot(d.g.cell(i, 0));
        EXPECT_EQ(at(d.img, q.x(), q.y()), "#fcfcfb");
    }
    // Row labels and the caption go away together with the cells, as they would describe nothing.
    EXPECT_TRUE(drawn(d.img, d.g.row_label_box(0).toRect()).isNull());
    EXPECT_TRUE(drawn(d.img, d.g.caption_box().toRect()).isNull());
}

TEST(Panel, WithoutSeveritiesOnlyTheHeadingIsDrawn) {
    auto m = matrix3();
    m->severities.clear();
    const Drawn d = draw_panel(*m, nullptr, "matrix", 0, "Inherent risk", "", "a note");
    const QRect ink = drawn(d.img, d.img.rect());
    ASSERT_FALSE(ink.isNull());
    // Everything drawn has to end above y = 74, within the heading. The note is left out as well,
    // although the grid pointer is null, since there is no matrix to speak of.
    EXPECT_LT(ink.bottom(), 10 + 1.6 * 40);
}

TEST(Panel, UnfilledLevelDoesNotStopThePaint) {
    auto m = matrix3();
    m->levels[2]->color = "#abc";
    // An empty grid and not a null pointer, as null would bring up the note in place of the cells.
    const rt::Grid none;
    const Drawn d = draw_panel(*m, &none, "levels", 0);
    const QPointF h = quiet_spot(d.g.cell(0, 2));
    EXPECT_EQ(at(d.img, h.x(), h.y()), "#fcfcfb");   // no fill
    const QPointF l = quiet_spot(d.g.cell(2, 0));
    EXPECT_EQ(at(d.img, l.x(), l.y()), "#2e9e44");   // the rest is painted
    // As this cell has no fill, any pixel found in it must belong to the code.
    EXPECT_FALSE(drawn(d.img, d.g.cell(0, 2).toRect()).isNull());   // the code H is still written
}

// ----------------------------------------------------------------- legend

TEST(Legend, LayoutRunsRightAndTailTakesTheRest) {
    const std::vector<LegendItem> items = {{"#2e9e44", "L Low"}, {"#d93025", "H High"}};
    const double px = 28;
    // Text widths are measured with the font the legend uses, so the expected positions hold for
    // whatever font is installed.
    const QFontMetricsF fm(_font(px));
    const double a0 = fm.horizontalAdvance("L Low"), a1 = fm.horizontalAdvance("H High");
    const LegendLayout lay = _legend_layout(30, 920, 2340, items, px, "tail");
    ASSERT_EQ(lay.swatches.size(), 2u);
    // All sizes are multiples of the font size of 28: the swatch is 1.6 wide and 1.1 high and sits
    // 0.2 below the row's top, giving 44.8, 30.8 and 925.6.
    EXPECT_EQ(lay.swatches[0], QRectF(30, 925.6, 44.8, 30.8));
    EXPECT_EQ(lay.labels[0], QRectF(86, 920, a0 + 28, 42));
    // One entry takes 56 up to its label, then the text width, then 39.2 of space before the next
    // swatch. The tail starts where a further swatch would.
    EXPECT_NEAR(lay.swatches[1].left(), 30 + 56 + a0 + 39.2, 1e-9);
    ASSERT_TRUE(lay.tail);
    const double tail_x = lay.swatches[1].left() + 56 + a1 + 39.2;
    EXPECT_NEAR(lay.tail->left(), tail_x, 1e-9);
    // The tail ends at the right edge of the row, 30 + 2340 = 2370.
    EXPECT_NEAR(lay.tail->right(), 2370, 1e-9);
    // Without items the tail starts at x; items running past the row still leave a 4 px tail.
    EXPECT_EQ(_legend_layout(30, 920, 2340, {}, px, "tail").tail->left(), 30);
    // A row of 50 is shorter than its two entries, which would leave a negative width for the
    // tail; it keeps 4 * 28 = 112 instead.
    const LegendLayout full = _legend_layout(0, 0, 50, items, px, "tail");
    EXPECT_NEAR(full.tail->width(), 4 * px, 1e-9);
    EXPECT_FALSE(_legend_layout(0, 0, 50, items, px).tail);
}

TEST(Legend, SwatchesInTheirFillsInvalidFillLeftOpen) {
    Canvas c = _canvas(800, 100);
    const std::vector<LegendItem> items = {{"#2e9e44", "Low"}, {"#abc", "Odd"}, {"#d93025", "High"}};
    _legend(*c.painter, 10, 20, 780, items, 20);
    c.painter->end();
    // Swatches are found by repeating the layout with the arguments used for drawing. An entry
    // with an unusable fill keeps its place and its label, so those after it do not move.
    const LegendLayout lay = _legend_layout(10, 20, 780, items, 20);
    EXPECT_EQ(at(*c.image, lay.swatches[0].center().x(), lay.swatches[0].center().y()), "#2e9e44");
    EXPECT_EQ(at(*c.image, lay.swatches[1].center().x(), lay.swatches[1].center().y()), "#fcfcfb");
    EXPECT_EQ(at(*c.image, lay.swatches[2].center().x(), lay.swatches[2].center().y()), "#d93025");
    EXPECT_FALSE(drawn(*c.image, lay.labels[1].toRect()).isNull());
}

// ----------------------------------------------------------------- figures

TEST(MatrixFigure, NoneWithoutSeveritiesOrLikelihoods) {
    auto m = matrix3();
    m->severities.clear();
    EXPECT_FALSE(matrix_figure(*m));
    m = matrix3();
    m->likelihoods.clear();
    EXPECT_FALSE(matrix_figure(*m));
    auto st = make_study();
    // The profile figure goes by the study's matrix in the same way, whatever its scenarios.
    st->risk_matrix->likelihoods.clear();
    EXPECT_FALSE(profile_figure(*st));
}

TEST(MatrixFigure, LevelColoursAndLegendOfLevels) {
    auto m = matrix3();
    const auto png = matrix_figure(*m);
    const QImage img = decode(png);
    ASSERT_EQ(img.size(), QSize(1400, 1000));
    // These are the position and size of the panel inside the 1400 x 1000 figure. No title or hint
    // is passed, so the grid starts 0.4 units below the top.
    const PanelGeometry g = _panel_geometry(30, 20, 1340, 880, *m);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Rows run from the highest severity down and columns from the lowest likelihood up,
            // so i = 0, j = 0 is cell (3, 1), which is M.
            const int s = 3 - i, l = j + 1;
            const QPointF q = quiet_spot(g.cell(i, j));
            EXPECT_EQ(at(img, q.x(), q.y()), risk::level_for(*m, s, l)->color) << s << "," << l;
        }
    std::vector<LegendItem> items;
    // The label text must be the code, a space and the label, exactly as in the figure, because
    // its width decides where the following swatches lie.
    for (const auto& lv : m->levels) items.push_back({lv->color, lv->code + " " + lv->label});
    const LegendLayout lay = _legend_layout(30, 920, 1340, items, 26);
    ASSERT_EQ(lay.swatches.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(at(img, lay.swatches[k].center().x(), lay.swatches[k].center().y()), m->levels[k]->color);
    // Nothing after the last label: no trailing text.
    EXPECT_TRUE(drawn(img, QRect(int(lay.labels[2].right()) + 2, 915, 400, 60)).isNull());
}

TEST(MatrixFigure, ShortFormColourStillDraws) {
    auto m = matrix3();
    m->levels[1]->color = "#abc";
    const QImage img = decode(matrix_figure(*m));
    ASSERT_EQ(img.size(), QSize(1400, 1000));
    const PanelGeometry g = _panel_geometry(30, 20, 1340, 880, *m);
    const QPointF mcell = quiet_spot(g.cell(1, 1));   // (2, 2): M
    EXPECT_EQ(at(img, mcell.x(), mcell.y()), "#fcfcfb");
    auto st = make_study();
    st->risk_matrix = m;
    // The profile figure must also come out in both modes, though only one of them fills cells
    // with level colours.
    EXPECT_TRUE(profile_figure(*st, "matrix"));
    EXPECT_TRUE(profile_figure(*st, "heat"));
}

TEST(MatrixFigure, NoLevelsLeavesTheLegendRowBlank) {
    auto m = matrix3();
    m->levels.clear();
    const QImage img = decode(matrix_figure(*m));
    // The panel ends at y = 20 + 880 = 900, so the strip from 912 down holds nothing but the
    // legend row.
    EXPECT_TRUE(drawn(img, QRect(0, 912, 1400, 88)).isNull());
}

// Panel rectangles of the profile figure.
PanelGeometry profile_panel(const RiskMatrix& m, int i) {
    // The 2340 px between the margins are split into three slots of 780, each with a 750 wide
    // panel, starting at x = 30, 810 and 1590. The "x" texts stand in for a title and a hint, as
    // only their presence shifts the grid.
    const double pw = 2340 / 3.0;
    return _panel_geometry(30 + i * pw, 20, pw - 30, 880, m, "x", "x");
}

TEST(ProfileFigure, HeatPanelsShareOneScaleAndLegendCounts) {
    auto st = make_study();
    add_set(st->config->layouts["hazop"], "res");
    // Inherent: 2 in (3,3); current: 2 in (1,1); residual: 1 in (2,1), 1 in (1,1).
    auto a = consequence("a", {3, 3, 1, 1});
    auto b = consequence("b", {3, 3, 1, 1});
    // Only a gets residual ranks, (2, 1). b has none and is counted at its current place (1, 1) in
    // the residual panel.
    a->custom["res_s"] = 2;
    a->custom["res_l"] = 1;
    node(*st, "1", "hazop", {a, b});
    const QImage img = decode(profile_figure(*st, "heat"));
    ASSERT_EQ(img.size(), QSize(2400, 1000));
    const RiskMatrix& m = *st->risk_matrix;
    // Reads the fill of cell (s, l) in a panel, turning the ranks into row 3 - s and column l - 1.
    auto fill = [&](int panel, int s, int l) {
        const QPointF q = quiet_spot(profile_panel(m, panel).cell(3 - s, l - 1));
        return at(img, q.x(), q.y());
    };
    EXPECT_EQ(fill(0, 3, 3), rt::heat_color(2, 2));
    EXPECT_EQ(fill(1, 1, 1), rt::heat_color(2, 2));
    // A single scenario takes the first step even though no residual cell holds more. The scale's
    // top of 2 comes from the other two states, so a shade means the same count in all three
    // panels.
    EXPECT_EQ(fill(2, 1, 1), rt::heat_color(1, 2));
    EXPECT_EQ(fill(2, 2, 1), rt::heat_color(1, 2));
    EXPECT_EQ(fill(0, 1, 1), rt::EMPTY);
    // Legend 0, 1, 2 for a top of 2.
    std::vector<LegendItem> items;
    for (long long n : rt::heat_steps(2)) items.push_back({rt::heat_color(n, 2), QString::number(n)});
    // The tail's wording has no effect on the swatches, which depend on the entries before it.
    const LegendLayout lay =
        _legend_layout(30, 920, 2340, items, 28, "Scenarios per cell (one scale for the three states); letters = risk level");
    for (std::size_t k = 0; k < items.size(); ++k)
        EXPECT_EQ(at(img, lay.swatches[k].center().x(), lay.swatches[k].center().y()), items[k].first);
    EXPECT_FALSE(drawn(img, lay.tail->toRect()).isNull());
}

TEST(ProfileFigure, EmptyStudyHeatLegendHasTwoSwatches) {
    auto st = make_study();
    add_set(st->config->layouts["hazop"], "res");
    const QImage img = decode(profile_figure(*st, "heat"));
    // A study without scenarios has a top of 0, for which the legend still shows the counts 0 and
    // 1.
    const std::vector<LegendItem> items = {{"#f0efec", "0"}, {"#cde2fb", "1"}};
    const LegendLayout lay = _legend_layout(30, 920, 2340, items, 28, "tail");
    EXPECT_EQ(at(img, lay.swatches[0].center().x(), lay.swatches[0].center().y()), "#f0efec");
    EXPECT_EQ(at(img, lay.swatches[1].center().x(), lay.swatches[1].center().y()), "#cde2fb");
    // The tail begins right after the second label: no third swatch.
    const QRectF third(lay.tail->left(), 925.6, 44.8, 30.8);
    EXPECT_NE(at(img, third.center().x(), third.center().y()), "#cde2fb");
    // Three full grids: every cell of each panel is painted (EMPTY for 0 items).
    for (int i = 0; i < 3; ++i) {
        const QPointF q = quiet_spot(profile_panel(*st->risk_matrix, i).cell(1, 1));
        // The residual panel has its grid too, because add_set gave the study a residual ranking
        // set; without one it would show the note.
        EXPECT_EQ(at(img, q.x(), q.y()), "#f0efec") << i;
    }
}

TEST(ProfileFigure, WithoutResidualSetTheThirdPanelShowsTheNote) {
    auto st = make_study();
    // The layouts hold only built-in columns, so there is no residual ranking set and the third
    // panel has nothing to count.
    node(*st, "1", "hazop", {consequence("a", {2, 2, 1, 1})});
    const QImage img = decode(profile_figure(*st, "matrix"));
    const PanelGeometry g = profile_panel(*st->risk_matrix, 2);
    const QRect ink = drawn(img, g.area.toRect());
    ASSERT_FALSE(ink.isNull());
    EXPECT_LT(ink.height(), 100);   // the note only
    EXPECT_FALSE(drawn(img, QRect(int(g.area.left()) - 200, 20, 600, 100)).isNull());   // title and hint
    // Matrix mode: empty cells pale, the filled cell in its level colour.
    const PanelGeometry g0 = profile_panel(*st->risk_matrix, 0);
    // Cells (2, 2) and (3, 1) are both level M, so the difference in colour between them comes
    // from the count alone.
    const QPointF filled = quiet_spot(g0.cell(1, 1)), empty = quiet_spot(g0.cell(0, 0));
    EXPECT_EQ(at(img, filled.x(), filled.y()), "#f2c500");
    EXPECT_EQ(at(img, empty.x(), empty.y()), rt::pale("#f2c500"));   // (3, 1): M
}

TEST(ProfileFigure, MatrixLegendWithoutLevelsShowsOnlyTheTail) {
    auto st = make_study();
    st->risk_matrix->levels.clear();
    // The mode is neither "matrix" nor "heat" and gets the legend of levels. The cells still name
    // L, M and H while the level list is empty, and the figure has to be drawn all the same.
    const QImage img = decode(profile_figure(*st, "other", "actions"));
    const QRect ink = drawn(img, QRect(0, 912, 2400, 88));
    ASSERT_FALSE(ink.isNull());
    // With no entries before it, the tail starts at the left margin of 30.
    EXPECT_LT(ink.left(), 40);
}

TEST(Figures, LookAtTheFiguresOfABuiltStudy) {
    Ptr<Study> st;
#ifdef HZN_HAVE_TESTKIT
    testkit::BuildSpec plan;
    plan.nodes = 4;
    plan.items = 3;
    plan.causes = 2;
    plan.consequences = 2;
    plan.recs = 12;
    st = testkit::build_study(plan);
#else
    st = make_study();
    for (int n = 0; n < 4; ++n)
        node(*st, QString::number(n + 1), "hazop",
             {consequence("a", {3, 3, 2, 2}), consequence("b", {2, 3, 1, 2}), consequence("c", {1, 1, 1, 1})});
#endif
    // A residual ranking set: rows with recommendations one likelihood step below their current place.
    add_set(st->config->layouts["hazop"], "res");
    for (const auto& row : study::rows(*st, "hazop")) {
        auto& q = *row.consequence;
        // Rows without a recommendation or a current rank are passed over; the check also guards
        // the dereferences below.
        if (q.recommendation_ids.isEmpty() || !q.severity_m || !q.likelihood_m) continue;
        q.custom["res_s"] = *q.severity_m;
        // Likelihood goes down by one but not below rank 1: current (2, 2) becomes (2, 1), while
        // (1, 1) stays where it is.
        q.custom["res_l"] = std::max(1, *q.likelihood_m - 1);
    }
    // The figures are drawn and encoded before the level colour is changed further down, so that
    // change affects only the last one.
    const auto mf = matrix_figure(*st->risk_matrix);
    const auto pm = profile_figure(*st, "matrix");
    const auto ph = profile_figure(*st, "heat");
    const auto pa = profile_figure(*st, "heat", "actions");
    save_copy(mf, "matrix.png");
    save_copy(pm, "profile_matrix.png");
    save_copy(ph, "profile_heat.png");
    save_copy(pa, "profile_heat_actions.png");
    // A level colour in short form: drawn without a fill, the rest unchanged.
    st->risk_matrix->levels.back()->color = "#abc";
    const auto odd = profile_figure(*st, "matrix");
    save_copy(odd, "profile_matrix_short_colour.png");
    // Only the sizes are checked, since the content depends on which study was built; the saved
    // copies are there for judging the look.
    EXPECT_EQ(decode(odd).size(), QSize(2400, 1000));
    EXPECT_EQ(decode(mf).size(), QSize(1400, 1000));
    EXPECT_EQ(decode(pm).size(), QSize(2400, 1000));
    EXPECT_EQ(decode(ph).size(), QSize(2400, 1000));
    EXPECT_EQ(decode(pa).size(), QSize(2400, 1000));
}

}  // namespace
