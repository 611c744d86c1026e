// Painting node marks and the legend, and whole marked-up pages.
#include "hzn/drawing_render.h"

#include "core/errors.h"
#include "hzn/drawings.h"
#include "support/drawing_files.h"

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;
namespace dr = hzn::drawing_render;
namespace dw = hzn::drawings;
namespace tk = hzn::testkit;

namespace {

QImage white(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

Ptr<MarkShape> shape(const QString& kind, std::vector<Point> pts, double width = 0.01, const QString& text = {}) {
    auto s = std::make_shared<MarkShape>();
    s->kind = kind;
    s->points = std::move(pts);
    s->width = width;
    s->text = text;
    return s;
}

// The colour of col at this alpha over white.
QRgb over_white(const QColor& col, int alpha) {
    auto mix = [&](int c) { return (c * alpha + 255 * (255 - alpha) + 127) / 255; };
    return qRgb(mix(col.red()), mix(col.green()), mix(col.blue()));
}

bool near(QRgb a, QRgb b, int tol = 3) {
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol;
}

// The box around every pixel that is not white.
QRect painted(const QImage& img) {
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) box |= QRect(x, y, 1, 1);
    return box;
}

QImage paint(const MarkShape& sh, const QColor& col, int w = 200, int h = 100) {
    QImage img = white(w, h);
    QPainter p(&img);
    dr::paint_shape(p, sh, col, w, h);
    p.end();
    return img;
}

double legend_line(double w) {
    QFont f;
    f.setPixelSize(std::max(int(std::nearbyint(0.0095 * w)), 11));
    return QFontMetricsF(f).height() * 1.35;
}

}  // namespace

TEST(PaintShape, KindsColoursAndAlpha) {
    const QColor col("#2563eb");
    // A wide polyline at alpha 200, a highlight at alpha 120, a box fill at alpha 38.
    EXPECT_TRUE(near(paint(*shape("polyline", {{0.1, 0.5}, {0.9, 0.5}}, 0.1), col).pixel(100, 50), over_white(col, 200)));
    EXPECT_TRUE(near(paint(*shape("highlight", {{0.1, 0.5}, {0.9, 0.5}}, 0.1), col).pixel(100, 50), over_white(col, 120)));
    const QImage box = paint(*shape("rect", {{0.2, 0.2}, {0.8, 0.8}}), col);
    EXPECT_TRUE(near(box.pixel(100, 50), over_white(col, 38)));
    const QRect r = painted(box);
    EXPECT_NEAR(r.left(), 40, 2);
    EXPECT_NEAR(r.right(), 160, 2);
    EXPECT_NEAR(r.top(), 20, 2);
    EXPECT_NEAR(r.bottom(), 80, 2);
}

TEST(PaintShape, DegenerateShapesAndOnePointMarks) {
    const QColor col("#e11d48");
    const QImage blank = white(200, 100);
    EXPECT_EQ(paint(*shape("polyline", {{0.5, 0.5}}, 0.05), col), blank);
    EXPECT_EQ(paint(*shape("rect", {{0.5, 0.5}}), col), blank);
    EXPECT_EQ(paint(*shape("circle", {{0.1, 0.1}, {0.9, 0.9}}), col), blank);
    EXPECT_EQ(paint(*shape("tag", {}), col), blank);

    // A highlight of one point is a dot as wide as its pen (0.05 × 200 = 10 pixels).
    const QRect dot = painted(paint(*shape("highlight", {{0.5, 0.5}}, 0.05), col));
    EXPECT_NEAR(dot.width(), 10, 2);
    EXPECT_NEAR(dot.height(), 10, 2);
    EXPECT_NEAR(dot.center().x(), 100, 1.5);

    // Only the first two points of a box count, in either order.
    const QImage a = paint(*shape("rect", {{0.2, 0.3}, {0.6, 0.7}, {0.95, 0.95}}), col);
    EXPECT_EQ(a, paint(*shape("rect", {{0.6, 0.7}, {0.2, 0.3}}), col));
    EXPECT_EQ(painted(a), painted(paint(*shape("rect", {{0.2, 0.7}, {0.6, 0.3}}), col)));
}

TEST(PaintShape, LeavesThePainterAndTheColourAsFound) {
    const QColor col("#16a34a");
    QImage img = white(300, 200);
    QPainter p(&img);
    const QPen pen(Qt::red, 3, Qt::DotLine);
    QFont font;
    font.setPixelSize(17);
    p.setPen(pen);
    p.setFont(font);
    for (const auto& sh : {shape("polyline", {{0, 0}, {1, 1}}), shape("highlight", {{0.5, 0.5}}),
                           shape("rect", {{0.1, 0.1}, {0.4, 0.4}}), shape("tag", {{0.5, 0.5}}, 0, "T"),
                           shape("other", {{0.5, 0.5}}), shape("tag", {})}) {
        dr::paint_shape(p, *sh, col, 300, 200);
        EXPECT_EQ(p.pen(), pen) << sh->kind.toStdString();
        EXPECT_EQ(p.brush().style(), Qt::NoBrush);
        EXPECT_EQ(p.font(), font);
        EXPECT_FALSE(p.testRenderHint(QPainter::Antialiasing));
    }
    p.end();
    EXPECT_EQ(col, QColor("#16a34a"));
    EXPECT_EQ(col.alpha(), 255);
}

TEST(PaintShape, TagIsCentredOnItsPointWithFontFloors) {
    const QColor col("#9333ea");
    struct Case {
        int w;
        int px;   // the tag font's pixel size
    };
    for (const auto& c : std::vector<Case>{{800, 10}, {2400, 26}}) {
        const int h = 400;
        const QImage img = paint(*shape("tag", {{0.5, 0.5}}, 0.008, QString()), col, c.w, h);
        EXPECT_EQ(img, paint(*shape("tag", {{0.5, 0.5}}, 0.008, "Node"), col, c.w, h));   // empty text shows "Node"
        QFont f;
        f.setBold(true);
        f.setPixelSize(c.px);
        const QFontMetricsF fm(f);
        const QRect box = painted(img);
        EXPECT_NEAR(box.center().x(), c.w / 2, 2) << c.w;
        EXPECT_NEAR(box.center().y(), h / 2, 2) << c.w;
        EXPECT_NEAR(box.height(), 1.5 * fm.height(), 3) << c.w;
        EXPECT_NEAR(box.width(), fm.horizontalAdvance("Node") + 0.8 * fm.height(), 3) << c.w;
        // The label's fill is the node's colour.
        EXPECT_TRUE(near(img.pixel(box.left() + 3, c.w == 800 ? h / 2 : h / 2), col.rgb(), 40));
    }
}

TEST(PaintMarks, SkipsNodesNoLongerInTheStudyAndPaintsUnassignedGrey) {
    Study s;
    auto n = std::make_shared<Node>();
    n->id = "n";
    n->color = "#0891b2";
    s.nodes.push_back(n);
    auto mk = [](const QString& node, Ptr<MarkShape> sh) {
        auto m = std::make_shared<NodeMarkup>();
        m->node_id = node;
        m->shapes = {std::move(sh)};
        return m;
    };
    auto draw = [&](const std::vector<Ptr<NodeMarkup>>& list) {
        QImage img = white(200, 100);
        QPainter p(&img);
        dr::paint_marks(p, s, list, 200, 100);
        p.end();
        return img;
    };
    const QImage blank = white(200, 100);
    EXPECT_EQ(draw({}), blank);
    EXPECT_EQ(draw({mk("deleted", shape("rect", {{0.1, 0.1}, {0.9, 0.9}}))}), blank);
    const QImage grey = draw({mk(dw::UNASSIGNED, shape("rect", {{0.1, 0.1}, {0.9, 0.9}}))});
    EXPECT_TRUE(near(grey.pixel(100, 50), over_white(QColor("#6b7280"), 38)));
    const QImage own = draw({mk("n", shape("highlight", {{0.1, 0.5}, {0.9, 0.5}}, 0.2))});
    EXPECT_TRUE(near(own.pixel(100, 50), over_white(QColor("#0891b2"), 120)));
    // Later markups lie on top.
    const QImage both = draw({mk("n", shape("polyline", {{0.1, 0.5}, {0.9, 0.5}}, 0.2)),
                              mk(dw::UNASSIGNED, shape("polyline", {{0.1, 0.5}, {0.9, 0.5}}, 0.2))});
    const QRgb under = over_white(QColor("#0891b2"), 200);
    QColor top("#6b7280");
    auto mix = [&](int t, int u) { return (t * 200 + u * 55 + 127) / 255; };
    EXPECT_TRUE(near(both.pixel(100, 50), qRgb(mix(top.red(), qRed(under)), mix(top.green(), qGreen(under)),
                                                mix(top.blue(), qBlue(under)))));
}

namespace {

struct LegendStudy {
    Study s;
    Drawing d;
    std::vector<Ptr<NodeMarkup>> marks;
    LegendStudy() {
        for (int i = 0; i < 3; ++i) {
            auto n = std::make_shared<Node>();
            n->id = QStringLiteral("n%1").arg(i);
            n->name = QStringLiteral("Node name %1").arg(i);
            s.nodes.push_back(n);
        }
        d.number = "100-PID-001";
        d.revision = "B";
        for (const char* id : {"n2", "n0"}) {   // markups in another order than the nodes
            auto m = std::make_shared<NodeMarkup>();
            m->node_id = id;
            marks.push_back(m);
        }
    }
    QImage draw(double w, const Node* only = nullptr, int h = 600) {
        QImage img = white(int(w), h);
        QPainter p(&img);
        dr::paint_legend(p, s, d, marks, w, only);
        p.end();
        return img;
    }
};

QRgb swatch(const QImage& img, double w, int line) {
    const double L = legend_line(w);
    const QRect box = painted(img);
    const double y = 0.6 * L + 0.2 * L + line * L;
    return img.pixel(int(box.left() + 0.3 * L + 0.45 * L), int(y + 0.5 * L));
}

}  // namespace

TEST(PaintLegend, TopRightCornerNodesInStudyOrder) {
    LegendStudy f;
    const double w = 2400;
    const double L = legend_line(w);
    const QImage img = f.draw(w);
    const QRect box = painted(img);
    EXPECT_NEAR(box.right(), w - L, 2);
    EXPECT_NEAR(box.top(), 0.6 * L, 2);
    EXPECT_NEAR(box.height(), 3 * L + 0.4 * L, 4);   // title and two nodes (outline and antialiasing on top)
    EXPECT_TRUE(near(swatch(img, w, 1), QColor(dw::PALETTE[0]).rgb()));
    EXPECT_TRUE(near(swatch(img, w, 2), QColor(dw::PALETTE[2]).rgb()));

    // Only one node: its line alone, even without marks on the page.
    const QImage one = f.draw(w, f.s.nodes[1].get());
    EXPECT_NEAR(painted(one).height(), 2 * L + 0.4 * L, 4);
    EXPECT_NEAR(box.height() - painted(one).height(), L, 1.5);
    EXPECT_TRUE(near(swatch(one, w, 1), QColor(dw::PALETTE[1]).rgb()));
}

TEST(PaintLegend, FontFloorAndNothingWithoutNodes) {
    LegendStudy f;
    EXPECT_NEAR(legend_line(2400) / 1.35, [] {
        QFont font;
        font.setPixelSize(23);
        return QFontMetricsF(font).height();
    }(), 1e-9);
    const QImage small = f.draw(800);
    EXPECT_NEAR(painted(small).height(), 3 * legend_line(800) + 0.4 * legend_line(800), 4);
    EXPECT_EQ(legend_line(800), legend_line(1210));

    // Only unassigned marks: no legend, and the painter is untouched.
    auto un = std::make_shared<NodeMarkup>();
    f.marks = {un};
    EXPECT_EQ(f.draw(800), white(800, 600));
    f.marks.clear();
    EXPECT_EQ(f.draw(800), white(800, 600));
}

TEST(PaintLegend, ANodeThatCannotBeNumberedFails) {
    LegendStudy f;
    Node stranger;
    EXPECT_THROW(f.draw(800, &stranger), InvalidValue);
}

TEST(RenderMarked, NodeMarksAndLegendOnACopyOfTheCachedPage) {
    dr::CACHE.clear();
    auto pr = tk::marked_project();
    const Study& s = *pr.study;
    const QImage a = dr::render_marked(s, pr.study_path, *pr.pdf, 0);
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.size(), QSize(1696, 2400));
    EXPECT_EQ(a.format(), QImage::Format_RGB32);
    EXPECT_EQ(dr::render_marked(s, pr.study_path, *pr.pdf, 0), a);
    EXPECT_EQ(dr::CACHE.size(), 1);

    // The cached page carries no marks.
    const QString path = dw::resolve(s, pr.study_path, *pr.pdf);
    const QImage cached = dr::load_page(path, 0);
    EXPECT_TRUE(near(cached.pixel(int(0.2 * 1696), int(0.2 * 2400)), qRgb(255, 255, 255)));
    // Node 1's polyline is painted; the unassigned line is not.
    EXPECT_TRUE(near(a.pixel(int(0.2 * 1696), int(0.2 * 2400)), over_white(QColor(dw::PALETTE[0]), 200), 6));
    EXPECT_TRUE(near(a.pixel(int(0.5 * 1696), int(0.8 * 2400)), qRgb(255, 255, 255)));
    // The legend's box lies in the top-right corner.
    const double L = legend_line(1696);
    EXPECT_TRUE(near(a.pixel(int(1696 - L - 0.5), int(0.6 * L + 5)), QColor("#5b616b").rgb(), 60));

    // One node alone: the other node's marks are left out.
    const QImage only = dr::render_marked(s, pr.study_path, *pr.pdf, 0, s.nodes[1].get());
    EXPECT_TRUE(near(only.pixel(int(0.2 * 1696), int(0.2 * 2400)), qRgb(255, 255, 255)));
    EXPECT_TRUE(near(only.pixel(int(0.65 * 1696), int(0.45 * 2400)), over_white(QColor(dw::PALETTE[1]), 38), 6));

    // A drawing whose file is missing: a null image and no cache entry.
    Drawing missing = *pr.pdf;
    missing.path = "Drawings/gone.pdf";
    EXPECT_TRUE(dr::render_marked(s, pr.study_path, missing, 0).isNull());
    EXPECT_EQ(dr::CACHE.size(), 1);
    dr::CACHE.clear();
}

// Writes marked-up pages for a person to look at when HZN_SHOT_DIR names a folder.
TEST(RenderMarked, WholePagesCarryTheirNodesMarksAndLegendAtTheFilesOwnSize) {
    auto pr = tk::marked_project();
    const Study& s = *pr.study;
    // Pixels of exactly a node's colour: its tag, its solid strokes and its legend swatch.
    auto count = [](const QImage& img, const QColor& c, const QRect& where = QRect()) {
        const QRect r = where.isNull() ? img.rect() : where & img.rect();
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += QColor(img.pixel(x, y)).rgb() == c.rgb();
        return n;
    };
    const QColor c1(dw::node_color(s, *s.nodes[0])), c2(dw::node_color(s, *s.nodes[1])), c3(dw::node_color(s, *s.nodes[2]));
    // The PDF's first page: A4 at the long side, nodes 1 and 2 marked and both in the legend at the top right.
    const QImage p1 = dr::render_marked(s, pr.study_path, *pr.pdf, 0);
    ASSERT_EQ(p1.size(), QSize(1696, 2400));
    const QRect legend(p1.width() * 2 / 3, 0, p1.width() / 3, p1.height() / 10);
    EXPECT_GT(count(p1, c1, legend), 20);
    EXPECT_GT(count(p1, c2, legend), 20);
    EXPECT_GT(count(p1, c2), count(p1, c2, legend));   // the tag "Node 2" on the page itself
    EXPECT_EQ(count(p1, c3), 0);
    // The second page lists node 2 alone.
    const QImage p2 = dr::render_marked(s, pr.study_path, *pr.pdf, 1);
    EXPECT_GT(count(p2, c2, legend), 20);
    EXPECT_EQ(count(p2, c1), 0);
    // The PNG keeps its size; restricted to node 3 it shows no mark or legend line of node 1.
    const QImage png = dr::render_marked(s, pr.study_path, *pr.png, 0);
    ASSERT_EQ(png.size(), QSize(1600, 1000));
    EXPECT_GT(count(png, c1), 0);
    EXPECT_GT(count(png, c3), 0);
    const QImage only3 = dr::render_marked(s, pr.study_path, *pr.png, 0, s.nodes[2].get());
    EXPECT_EQ(only3.size(), png.size());
    EXPECT_GT(count(only3, c3), 0);
    EXPECT_EQ(count(only3, c1), 0);
    // A small raster drawing is drawn at its own size, marks scaled with it.
    tk::write_png(pr.folder + "/Drawings/small.png", 800, 500);
    pr.png->path = "Drawings/small.png";
    const QImage small = dr::render_marked(s, pr.study_path, *pr.png, 0);
    EXPECT_EQ(small.size(), QSize(800, 500));
    EXPECT_GT(count(small, c3), 0);
}
