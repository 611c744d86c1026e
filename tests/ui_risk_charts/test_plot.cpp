// The matrix plot: fills on the shared heat scale, reference fitting,
// geometry, hover text, and what painting and pressing give.
#include "charts_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include "hzn/risk.h"
#include "hzn/study.h"
#include "support/builder.h"

using namespace charts_test;
using RC::Cell;
using RC::MatrixPlot;

namespace {

hzn::model::RiskLevel level(QString code, QString label, QString color) {
    hzn::model::RiskLevel lv;
    lv.code = code;
    lv.label = label;
    lv.color = color;
    return lv;
}

}  // namespace

// ---------------------------------------------------------------- fills

TEST(PlotFill, HeatScaleAndLevelColours) {
    const auto red = level("H", "High", "#d93025");
    const auto bad = level("X", "Odd", "red");
    const auto short_hex = level("Y", "Short", "#abc");
    struct Case {
        bool heat;
        long long n, top;
        const hzn::model::RiskLevel* lv;
        std::optional<QString> fill;
    } cases[] = {
        {true, 0, 5, &red, QString("#f0efec")},      // empty heat cell
        {true, 1, 1, &red, QString("#cde2fb")},      // top 1: first step
        {true, 2, 10, nullptr, QString("#9ec5f4")},  // residual 2 on an inherent top of 10
        {true, 10, 10, &red, QString("#0d366b")},
        {true, 3, 5, &bad, QString("#3987e5")},      // heat ignores the level colour
        {false, 3, 5, &red, QString("#d93025")},
        {false, 0, 5, &red, hzn::risk_tally::pale("#d93025")},
        {false, 0, 5, nullptr, QString("#f0efec")},
        {false, 4, 5, nullptr, QString("#f0efec")},
        {false, 4, 5, &bad, std::nullopt},           // not "#rrggbb": no fill of its own
        {false, 0, 5, &bad, std::nullopt},
        {false, 1, 5, &short_hex, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("heat %1 n %2 top %3").arg(c.heat).arg(c.n).arg(c.top).toStdString());
        EXPECT_EQ(RC::cell_fill(c.heat, c.n, c.top, c.lv), c.fill);
    }
    EXPECT_EQ(RC::ink_on(std::nullopt), RC::INK);
    EXPECT_EQ(RC::ink_on(QString("#0d366b")), "#ffffff");
    EXPECT_EQ(RC::ink_on(QString("#f0efec")), "#0b0b0b");
}

// ---------------------------------------------------------------- references

namespace {

// The fitting loop as the plot is meant to behave: drop entries from the end
// one at a time while the candidate does not fit.
QString fit_linear(const QStringList& refs, const std::function<bool(const QString&)>& fits) {
    const QString all = refs.join(", ");
    if (fits(all)) return all;
    QStringList shown = refs;
    auto cand = [&] { return shown.join(", ") + " +" + QString::number(refs.size() - shown.size()); };
    while (!shown.isEmpty() && !fits(cand())) shown.removeLast();
    if (shown.isEmpty()) return " +" + QString::number(refs.size());
    return cand();
}

QStringList refs_of(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i) out << QString("1.%1.a").arg(i);
    return out;
}

}  // namespace

TEST(PlotRefs, FittingKeepsLeadingRunAndCountsTheRest) {
    const QStringList five{"A", "B", "C", "D", "E"};
    struct Case {
        int room;   // characters that fit
        QString shown;
    } cases[] = {
        {13, "A, B, C, D, E"},
        {12, "A, B, C +2"},   // "A, B, C, D +1" is 13 long
        {9, "A, B +3"},
        {7, "A, B +3"},
        {6, "A +4"},
        {3, " +5"},
        {0, " +5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        EXPECT_EQ(RC::fit_refs(five, [&](const QString& t) { return t.size() <= c.room; }), c.shown);
    }
}

TEST(PlotRefs, SameResultAsDroppingOneAtATimeWithFewMeasurements) {
    for (int n : {1, 2, 3, 7, 16, 41, 100}) {
        const QStringList refs = refs_of(n);
        for (int room = 0; room <= 140; room += 3) {
            auto fits = [&](const QString& t) { return t.size() <= room; };
            ASSERT_EQ(RC::fit_refs(refs, fits), fit_linear(refs, fits)) << n << " refs, room " << room;
        }
    }
    // 2,000 references in a cell with room for a dozen: a few dozen measurements.
    const QStringList many = refs_of(2000);
    int asked = 0;
    const QString shown = RC::fit_refs(many, [&](const QString& t) {
        ++asked;
        return t.size() <= 90;
    });
    EXPECT_TRUE(shown.endsWith(" +" + QString::number(2000 - shown.count(", ") - 1)));
    EXPECT_LT(asked, 30);
}

// ---------------------------------------------------------------- geometry

TEST(PlotGeometry, LabelColumnHeadAndFoot) {
    // No severities: 40 + 10, unless 0.34 of the width is smaller.
    auto g = RC::plot_geometry(400, 300, 20, std::nullopt);
    EXPECT_DOUBLE_EQ(g.lw, 50);
    EXPECT_DOUBLE_EQ(g.head, 46);
    EXPECT_EQ(g.plot, QRectF(50, 46, 400 - 50 - 6, 300 - 46 - 48));
    EXPECT_DOUBLE_EQ(RC::plot_geometry(100, 300, 20, std::nullopt).lw, 34);
    EXPECT_DOUBLE_EQ(RC::plot_geometry(400, 300, 20, 25.0).lw, 50);
    EXPECT_DOUBLE_EQ(RC::plot_geometry(400, 300, 20, 90.0).lw, 100);
    EXPECT_DOUBLE_EQ(RC::plot_geometry(200, 300, 20, 90.0).lw, 68);   // long label: capped at 0.34 x width

    EXPECT_EQ(RC::cell_rect(QRectF(50, 40, 300, 200), 1, 2, 100, 50), QRectF(251, 91, 98, 48));

    struct { double ch, pt; } sizes[] = {{10, 8}, {25.6, 8}, {32, 10}, {40, 12.5}, {51.2, 16}, {90, 16}};
    for (auto s : sizes) EXPECT_DOUBLE_EQ(RC::count_point_size(s.ch), s.pt) << s.ch;
    EXPECT_DOUBLE_EQ(RC::small_point_size(9), 7.5);
    EXPECT_DOUBLE_EQ(RC::small_point_size(8), 7);
    EXPECT_FALSE(RC::refs_fit(44));
    EXPECT_TRUE(RC::refs_fit(44.5));
}

// ---------------------------------------------------------------- hover text

TEST(PlotTooltip, HeaderCountsItemsAndEscapesStudyText) {
    EXPECT_EQ(RC::plot_tooltip("current", {4, 2}, nullptr, {}, "scenarios"),
              "<b>Current risk</b><br>S 4 × L 2: no level<br>0 scenario(s)");

    std::vector<R::Point> pts;
    for (int i = 1; i <= 13; ++i) {
        R::Point p;
        p.ref = QString("R%1").arg(i);
        p.text = i == 1 ? QString(80, QChar('x')) : QString("Text %1").arg(i);
        pts.push_back(p);
    }
    pts[1].ref = "<i>2</i>";
    pts[1].text = "Tank & <script>";
    const auto lv = level("H", "High <b>", "#d93025");
    const QString t = RC::plot_tooltip("inherent", {3, 3}, &lv, pts, "actions");
    const QStringList lines = t.split("<br>");
    ASSERT_EQ(lines.size(), 3 + 12 + 1);
    EXPECT_EQ(lines[0], "<b>Inherent risk</b>");
    EXPECT_EQ(lines[1], "S 3 × L 3: High &lt;b&gt;");
    EXPECT_EQ(lines[2], "13 action(s)");
    EXPECT_EQ(lines[3], "R1: " + QString(60, QChar('x')));
    EXPECT_EQ(lines[4], "&lt;i&gt;2&lt;/i&gt;: Tank &amp; &lt;script&gt;");
    EXPECT_EQ(lines[14], "R12: Text 12");
    EXPECT_EQ(lines[15], "… and 1 more");

    // The cut counts code points and happens before escaping.
    R::Point wide;
    wide.ref = "A";
    wide.text = QString::fromUcs4(U"😀").repeated(59) + "&" + "tail";
    const QString w = RC::plot_tooltip("inherent", {1, 1}, nullptr, {wide}, "scenarios");
    EXPECT_TRUE(w.endsWith(QString::fromUcs4(U"😀").repeated(59) + "&amp;"));
}

// ---------------------------------------------------------------- painted plots

class PlotPaint : public PageTest {
protected:
    void SetUp() override {
        auto s = make_study();
        // Inherent: ten scenarios in (3,3), one in (1,1); current: two in (3,3).
        std::vector<Ptr<Consequence>> qs;
        for (int i = 0; i < 10; ++i) qs.push_back(consequence(QString("C%1").arg(i), {3, 3, i < 2 ? 3 : 1, i < 2 ? 3 : 1}));
        qs.push_back(consequence("Low", {1, 1}));
        auto n = std::make_shared<Node>();
        n->number = "1";
        n->name = "Feed";
        auto it = std::make_shared<Item>();
        it->method = "hazop";
        auto c = std::make_shared<Cause>();
        for (auto& q : qs) c->consequences.push_back(q);
        it->causes.push_back(c);
        n->items.push_back(it);
        s->nodes.push_back(n);
        make(s);
        page->reload();
    }
    MatrixPlot* plot(const QString& s) { return page->plot(s); }
    QPointF centre(MatrixPlot* p, Cell c) {
        for (const auto& [k, r] : p->_rects)
            if (k == c) return r.center();
        ADD_FAILURE() << "no cell " << c.first << "," << c.second;
        return {};
    }
};

TEST_F(PlotPaint, MatrixModeFillsLevelColoursPaleEmptyAndGap) {
    MatrixPlot* p = plot("inherent");
    const QImage img = render(p, {400, 320});
    ASSERT_EQ(p->_rects.size(), 9u);
    EXPECT_EQ(p->_rects.front().first, (Cell{3, 1}));   // top row is the highest severity
    EXPECT_EQ(p->_rects.back().first, (Cell{1, 3}));
    // A corner of a filled cell is rounded: sample left of the centre, away from the count.
    auto probe = [&](Cell c) {
        for (const auto& [k, r] : p->_rects)
            if (k == c) return QPointF(r.left() + 6, r.center().y());
        return QPointF();
    };
    EXPECT_EQ(pixel(img, probe({3, 3})), "#d93025");                       // ten items, level H
    EXPECT_EQ(pixel(img, probe({2, 2})), R::pale("#f2c500"));              // empty cell, level M
    EXPECT_EQ(pixel(img, probe({1, 1})), "#2e9e44");
    // The 2 px gap between (3,1) and (3,2) shows the background.
    const QRectF a = p->_rects[0].second, b = p->_rects[1].second;
    ASSERT_NEAR(b.left() - a.right(), 2.0, 1e-9);
    EXPECT_EQ(pixel(img, QPointF(gap_pixel(a.right()), a.center().y())), R::SURFACE);
}

TEST_F(PlotPaint, HeatScaleIsSharedByTheThreePlots) {
    page->mode_cb->setCurrentIndex(page->mode_cb->findData("heat"));
    render(plot("inherent"), {400, 320});
    const QImage cur = render(plot("current"), {400, 320});
    MatrixPlot* p = plot("current");
    // Current (3,3) holds 2 of an inherent top of 10.
    const QPointF c = centre(p, {3, 3});
    QRectF r;
    for (const auto& [k, rr] : p->_rects)
        if (k == Cell{3, 3}) r = rr;
    EXPECT_EQ(pixel(cur, QPointF(r.right() - 5, r.bottom() - 5)), "#9ec5f4");
    EXPECT_EQ(pixel(cur, QPointF(r.right() - 5, c.y())), "#9ec5f4");
    // An empty cell in heat mode.
    for (const auto& [k, rr] : p->_rects)
        if (k == Cell{2, 1}) {
            EXPECT_EQ(pixel(cur, QPointF(rr.right() - 5, rr.bottom() - 5)), "#f0efec");
        }
}

TEST_F(PlotPaint, LevelColourThatIsNoHexIsPaintedWithoutFill) {
    study->risk_matrix->levels[2]->color = "url(x)";   // H
    MatrixPlot* p = plot("inherent");
    const QImage img = render(p, {400, 320});
    for (const auto& [k, r] : p->_rects)
        if (k == Cell{3, 3}) {
            EXPECT_EQ(pixel(img, QPointF(r.left() + 6, r.center().y())), R::SURFACE);
        }
    page->_legend();
    EXPECT_FALSE(page->legend->text().contains("url(x)"));
}

TEST_F(PlotPaint, ReferencesOnlyAboveFortyFourPixelRows) {
    MatrixPlot* p = plot("inherent");
    // Rows tall enough: the references stand under the count.
    render(p, {400, 500});
    EXPECT_FALSE(p->refs_shown({1, 1}).isEmpty());
    EXPECT_TRUE(p->refs_shown({1, 1}).startsWith("1.1.1"));
    // Refs off: only the count.
    page->refs->setChecked(false);
    render(p, {400, 500});
    EXPECT_TRUE(p->refs_shown({1, 1}).isEmpty());
    page->refs->setChecked(true);
    // Rows of 44 px or less: only the count.
    QFontMetricsF fm(p->font());
    const double F = fm.height();
    const int h = int(std::floor(2.3 * F + 2.4 * F + 3 * 40));
    render(p, {400, h});
    EXPECT_TRUE(p->refs_shown({1, 1}).isEmpty());
}

TEST_F(PlotPaint, PressReportsTheCellOrNothing) {
    MatrixPlot* p = plot("current");
    render(p, {400, 320});
    QSignalSpy spy(p, &MatrixPlot::cell_clicked);
    const QRectF a = p->_rects[0].second, b = p->_rects[1].second;
    QTest::mousePress(p, Qt::LeftButton, {}, a.center().toPoint());
    QTest::mousePress(p, Qt::RightButton, {}, b.center().toPoint());
    QTest::mousePress(p, Qt::LeftButton, {}, QPointF((a.right() + b.left()) / 2, a.center().y()).toPoint());
    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(spy.count(), 4);
    auto cell = [&](int i) { return spy.at(i).at(1).value<std::optional<R::Cell>>(); };
    EXPECT_EQ(spy.at(0).at(0).toString(), "current");
    EXPECT_EQ(cell(0), (Cell{3, 1}));
    EXPECT_EQ(cell(1), (Cell{3, 2}));
    EXPECT_EQ(cell(2), std::nullopt);   // the gap
    EXPECT_EQ(cell(3), std::nullopt);   // the heading
    EXPECT_EQ(p->selected, std::nullopt);   // only the page chooses
}

TEST_F(PlotPaint, ResidualWithoutRankingSetDrawsNoCells) {
    MatrixPlot* p = plot("residual");
    EXPECT_FALSE(p->cells.has_value());
    render(p, {400, 320});
    EXPECT_TRUE(p->_rects.empty());
    QSignalSpy spy(p, &MatrixPlot::cell_clicked);
    QTest::mousePress(p, Qt::LeftButton, {}, QPoint(200, 160));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(1).value<std::optional<R::Cell>>(), std::nullopt);
}

TEST_F(PlotPaint, MatrixWithoutLevelsDrawsOnlyHeadings) {
    study->risk_matrix->severities.clear();
    MatrixPlot* p = plot("inherent");
    const QImage img = render(p, {400, 320});
    EXPECT_TRUE(p->_rects.empty());
    EXPECT_EQ(pixel(img, QPointF(200, 200)), R::SURFACE);
}

TEST_F(PlotPaint, HoverShowsTheCellsTooltipAndHidesOverNothing) {
    MatrixPlot* p = plot("inherent");
    render(p, {400, 320});
    const QPointF c = centre(p, {3, 3});
    hover(p, c.toPoint());
    const auto* pts = p->cells->find({3, 3});
    ASSERT_TRUE(pts);
    const auto lev = hzn::risk::level_for(*study->risk_matrix, 3, 3);
    EXPECT_EQ(QToolTip::text(), RC::plot_tooltip("inherent", {3, 3}, lev.get(), *pts, "scenarios"));
    hover(p, QPoint(2, 2));
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
}

// ---------------------------------------------------------------- references painted again

namespace {

// A built study whose rows all sit in one inherent cell, too many for their
// references to fit in it.
Ptr<Study> crowded_study() {
    auto s = hzn::testkit::build_study({.nodes = 2, .items = 3, .causes = 4, .consequences = 5, .recs = 0});
    for (const auto& row : hzn::study::rows(*s)) {
        row.consequence->severity = 5;
        row.consequence->likelihood = 5;
    }
    return s;
}

// What a page of its own paints in the crowded cell at that size and font.
QString fresh_refs(const Ptr<Study>& s, QSize size, const QFont& font) {
    FakeController ctl(s);
    FakeHost host(&ctl);
    auto* page = new RiskTallyView(&ctl, &host);
    host.add_page("profile", page);
    page->reload();
    MatrixPlot* p = page->plot("inherent");
    p->setFont(font);
    render(p, size);
    return p->refs_shown({5, 5});
}

}  // namespace

// A plot painted again shows in each cell what a plot painted afresh shows:
// after its references changed, at another size and in another font.
TEST(PlotRefsRepainted, EachCellShowsWhatAFreshPlotShows) {
    auto s = crowded_study();
    FakeController ctl(s);
    FakeHost host(&ctl);
    auto* page = new RiskTallyView(&ctl, &host);
    host.add_page("profile", page);
    page->reload();
    MatrixPlot* p = page->plot("inherent");
    const QFont base = p->font();
    render(p, {420, 420});
    const QString first = p->refs_shown({5, 5});
    ASSERT_TRUE(first.contains(" +")) << first.toStdString();   // cut short
    EXPECT_EQ(first, fresh_refs(s, {420, 420}, base));
    render(p, {420, 420});
    EXPECT_EQ(p->refs_shown({5, 5}), first);

    s->nodes[0]->number = "Area 51";   // every reference of the first node changes
    page->refresh();
    render(p, {420, 420});
    EXPECT_NE(p->refs_shown({5, 5}), first);
    EXPECT_EQ(p->refs_shown({5, 5}), fresh_refs(s, {420, 420}, base));

    struct Case { QSize size; double points; };
    for (const Case& c : {Case{{420, 300}, 0}, Case{{600, 700}, 0}, Case{{420, 420}, 2}, Case{{420, 420}, -1}}) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + " " +
                     std::to_string(c.points));
        QFont f = base;
        if (c.points != 0 && base.pointSizeF() > 0) f.setPointSizeF(base.pointSizeF() + c.points);
        p->setFont(f);
        render(p, c.size);
        EXPECT_EQ(p->refs_shown({5, 5}), fresh_refs(s, c.size, f));
    }
}
