// The canvas against a small fake page: drafts, their thinning and size
// limits, where a finished mark is filed, settling, tools, zoom, snapping
// and handles.
#include "markup_fixture.h"

#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <cmath>

namespace markup_test {
namespace {

// Records what the canvas asks of its page.
class FakePage : public mk::CanvasPage {
public:
    // A study with the single drawing "d1" is enough for a draft to record where it began; the
    // markups list starts empty, and tests that need existing marks add them through dw::markup.
    FakePage() : study_(std::make_shared<Study>()) {
        drawing_ = std::make_shared<Drawing>();
        drawing_->id = "d1";
        study_->drawings.push_back(drawing_);
    }
    Ptr<Study> study() const override { return study_; }
    Ptr<Drawing> current_drawing() const override { return drawing_; }
    Ptr<Node> current_node() const override { return node_; }
    int page() const override { return page_; }
    const QStringList& selection() const override { return selected; }
    // Keeps the finished shape beside the context it was handed and puts nothing into the study,
    // so a test can compare that context with the page's present state.
    void add_shape(const Ptr<MarkShape>& sh, const std::optional<DraftContext>& ctx) override {
        filed.push_back({sh, ctx});
    }
    void add_tag(Point pt, const std::optional<QString>&) override { tags.push_back(pt); }
    void erase_at(double x, double y) override { erased.push_back({x, y}); }
    void select_at(double x, double y, bool add) override { selects.push_back({{x, y}, add}); }
    // Always refuses, so no test here can alter a shape through this call.
    bool delete_point(const QString&, int) override { return false; }
    // Replaces the selection as a whole, which lets the menu test read back what the canvas asked
    // for.
    void select_shapes(const QStringList& ids) override { selected = ids; }
    // Only counts the call; the selection and the study's marks stay as they were.
    int delete_selection() override { ++deletes; return 0; }
    void points_moved(const NodeMarkup& m) override { moved.push_back(m.page); }
    void next_drawing() override { ++nexts; }
    void prev_drawing() override { ++prevs; }
    void canvas_focused() override {}

    Ptr<Study> study_;
    Ptr<Drawing> drawing_;
    // Stays null throughout these tests, so drafts are begun for no node and their context carries
    // dw::UNASSIGNED.
    Ptr<Node> node_;
    // Tests change this in the middle of a draft to tell the page it began on from the page shown
    // when it ends.
    int page_ = 0;
    QStringList selected;
    std::vector<std::pair<Ptr<MarkShape>, std::optional<DraftContext>>> filed;
    std::vector<Point> tags, erased;
    std::vector<std::pair<Point, bool>> selects;
    std::vector<int> moved;
    int deletes = 0, nexts = 0, prevs = 0;
};

class CanvasTest : public ::testing::Test {
protected:
    // The image is 1000 x 500, so 0.1 of the page is 100 pixels across but only 50 down. The
    // unequal sides expose any mix-up of page fractions and pixels. The spy comes last, so signals
    // sent while the canvas is being set up are not counted.
    void SetUp() override {
        canvas = std::make_unique<Canvas>(&page);
        canvas->resize(800, 500);
        canvas->show();
        QImage img(1000, 500, QImage::Format_RGB32);
        img.fill(Qt::white);
        canvas->set_image(img);
        spy = std::make_unique<QSignalSpy>(canvas.get(), &Canvas::draft_changed);
    }
    // Goes from page fractions to scene pixels to a viewport point: (0.5, 0.5) is scene (500,
    // 250), then wherever the current zoom and scroll put it. The result is rounded to whole
    // viewport pixels, which is why checks on positions reached by mouse use tolerances. Call it
    // again after any change of zoom or scroll.
    QPoint at(double x, double y) {
        return canvas->mapFromScene(QPointF(x * canvas->_img_size.width(), y * canvas->_img_size.height()));
    }
    void click(double x, double y, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(canvas->viewport(), Qt::LeftButton, mods, at(x, y));
    }
    // A drag with the left button from a to b through a middle point.
    void drag(Point a, Point b) {
        QTest::mousePress(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(a.first, a.second));
        QTest::mouseMove(canvas->viewport(), at((a.first + b.first) / 2, (a.second + b.second) / 2));
        QTest::mouseMove(canvas->viewport(), at(b.first, b.second));
        QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(b.first, b.second));
    }

    // Declared before the canvas, which holds a pointer to it: members are destroyed in reverse
    // order, so the page outlives the canvas.
    FakePage page;
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<QSignalSpy> spy;
};

// No tool is chosen first, so this also shows that a new canvas starts with the highlighter. The
// context is taken at the press; taking it at the release would file the stroke on page 2.
TEST_F(CanvasTest, HighlighterStrokeIsFiledWithTheContextOfItsBeginning) {
    page.page_ = 1;
    QTest::mousePress(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.2, 0.2));
    EXPECT_TRUE(canvas->has_draft());
    page.page_ = 2;   // the page moved on meanwhile
    QTest::mouseMove(canvas->viewport(), at(0.4, 0.3));
    QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.4, 0.3));
    ASSERT_EQ(page.filed.size(), 1u);
    EXPECT_EQ(page.filed[0].first->kind, "highlight");
    ASSERT_TRUE(page.filed[0].second);
    EXPECT_EQ(page.filed[0].second->page, 1);
    EXPECT_EQ(page.filed[0].second->drawing, "d1");
    EXPECT_EQ(page.filed[0].second->node, dw::UNASSIGNED);
    EXPECT_EQ(page.filed[0].second->study.lock(), page.study_);
    // The press and the move give one point each; releasing where the move ended adds no third.
    EXPECT_EQ(page.filed[0].first->points.size(), 2u);
    EXPECT_DOUBLE_EQ(page.filed[0].first->width, 0.008);
    EXPECT_EQ(spy->count(), 2);   // begun, ended
    EXPECT_FALSE(canvas->has_draft());
}

// One point is enough for a highlighter stroke, unlike a polyline, which needs two distinct
// vertices.
TEST_F(CanvasTest, HighlighterClickWithoutMovingFilesOnePointStroke) {
    click(0.5, 0.5);
    ASSERT_EQ(page.filed.size(), 1u);
    EXPECT_EQ(page.filed[0].first->points.size(), 1u);
}

// The draft is set directly because mouse positions are rounded to whole pixels and could not tell
// 0.0029 from 0.003. Each side must reach the limit by itself: 0.5 x 0.0029 is dropped although it
// is long, while 0.003 x 0.003 is filed.
TEST_F(CanvasTest, BoxesBelowTheLeastSizeAreDropped) {
    canvas->set_tool("rect");
    struct Case { double w, h; bool filed; };
    for (const Case& c : {Case{0.0029, 0.5, false}, Case{0.5, 0.0029, false}, Case{0.003, 0.003, true}}) {
        page.filed.clear();
        canvas->preview = shape("rect", {{0.2, 0.2}, {0.2 + c.w, 0.2 + c.h}});
        // Normally the press records the context; a draft put in place by hand needs it set too.
        canvas->draft_ctx = canvas->context();
        EXPECT_EQ(canvas->draft_valid(), c.filed) << c.w << " x " << c.h;
        canvas->_end_stroke();
        EXPECT_EQ(page.filed.size(), c.filed ? 1u : 0u) << c.w << " x " << c.h;
        EXPECT_FALSE(canvas->has_draft());
    }
}

TEST_F(CanvasTest, PolylineIsThinnedAndTooShortOneIsDropped) {
    canvas->set_tool("polyline");
    // Clicks within 0.0001 of one another: one vertex is left, nothing is filed.
    canvas->poly = shape("polyline", {{0.5, 0.5}, {0.50004, 0.50004}, {0.5, 0.50009}});
    canvas->draft_ctx = canvas->context();
    EXPECT_FALSE(canvas->draft_valid());
    canvas->finish_polyline();
    EXPECT_TRUE(page.filed.empty());
    // The end of a draft is signalled even when the draft was too short to be filed.
    EXPECT_EQ(spy->count(), 1);
    // Back to the first vertex after one other: three vertices kept.
    canvas->poly = shape("polyline", {{0.1, 0.1}, {0.1, 0.1}, {0.3, 0.1}, {0.1, 0.1}});
    canvas->draft_ctx = canvas->context();
    EXPECT_TRUE(canvas->draft_valid());
    canvas->finish_polyline();
    ASSERT_EQ(page.filed.size(), 1u);
    // Only neighbouring vertices are merged: the doubled start becomes one, while the last point
    // stays although it equals the first, because (0.3, 0.1) lies between them.
    EXPECT_EQ(page.filed[0].first->points.size(), 3u);
    // Nothing in progress: no signal.
    const int before = spy->count();
    // Both calls must be harmless without a draft, and a signal here would report a change that
    // did not happen.
    canvas->finish_polyline();
    canvas->cancel_polyline();
    EXPECT_EQ(spy->count(), before);
}

TEST_F(CanvasTest, PolylineByClicksEndsWithDoubleClickOrEnterAndEscapeCancels) {
    canvas->set_tool("polyline");
    click(0.1, 0.1);
    click(0.4, 0.1);
    // One signal for each vertex, not just one for the start of the line.
    EXPECT_EQ(spy->count(), 2);
    QTest::keyClick(canvas.get(), Qt::Key_Return);
    ASSERT_EQ(page.filed.size(), 1u);
    EXPECT_EQ(page.filed[0].first->points.size(), 2u);

    click(0.1, 0.3);
    click(0.3, 0.3);
    QTest::keyClick(canvas.get(), Qt::Key_Escape);
    EXPECT_EQ(page.filed.size(), 1u);
    EXPECT_FALSE(canvas->has_draft());

    // A double-click where nothing was in progress: begun, then dropped as too short.
    spy->clear();
    QTest::mouseDClick(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.6, 0.6));
    EXPECT_EQ(page.filed.size(), 1u);
    EXPECT_FALSE(canvas->has_draft());
}

// Settling files the unfinished line rather than dropping it, and uses the context of its first
// click: page 0, although the page is 1 by then.
TEST_F(CanvasTest, SettleFinishesThePolylineWhereItWasBegun) {
    canvas->set_tool("polyline");
    click(0.1, 0.1);
    click(0.5, 0.2);
    page.page_ = 1;
    canvas->settle();
    ASSERT_EQ(page.filed.size(), 1u);
    EXPECT_EQ(page.filed[0].second->page, 0);
}

TEST_F(CanvasTest, ChoosingAnotherToolDropsThePolylineAndThePolylineToolKeepsIt) {
    canvas->set_tool("polyline");
    click(0.1, 0.1);
    click(0.5, 0.2);
    // Choosing the tool already in use must not count as a change of tool, or the two vertices
    // would be lost.
    canvas->set_tool("polyline");
    EXPECT_TRUE(canvas->poly);
    canvas->set_tool("rect");
    EXPECT_FALSE(canvas->has_draft());
    // A change of tool discards the line without filing it, the opposite of settle().
    EXPECT_TRUE(page.filed.empty());
    EXPECT_EQ(canvas->viewport()->cursor().shape(), Qt::CrossCursor);
    canvas->set_tool("eraser");
    EXPECT_EQ(canvas->viewport()->cursor().shape(), Qt::PointingHandCursor);
    canvas->set_tool("pan");
    EXPECT_EQ(canvas->dragMode(), QGraphicsView::ScrollHandDrag);
    EXPECT_EQ(canvas->viewport()->cursor().shape(), Qt::OpenHandCursor);
}

// A point drag edits the study's own shape while the mouse moves, unlike a draft, which lives
// apart until it is filed. Cancelling therefore cannot simply forget it: the page has to be told
// once that the points changed.
TEST_F(CanvasTest, PointDragMovesThePointAndIsReportedOnceWhenCancelled) {
    auto m = dw::markup(*page.study_, dw::UNASSIGNED, "d1", 0, true);
    m->shapes.push_back(shape("polyline", {{0.2, 0.2}, {0.6, 0.2}}, "p1"));
    // Handles exist only on selected marks, so without this the press would be an ordinary
    // selecting click.
    page.selected = {"p1"};
    canvas->set_tool("select");
    QTest::mousePress(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.6, 0.2));
    ASSERT_TRUE(canvas->_drag);
    EXPECT_TRUE(page.selects.empty());   // a handle press does not select
    QTest::mouseMove(canvas->viewport(), at(0.7, 0.4));
    EXPECT_NEAR(m->shapes[0]->points[1].first, 0.7, 0.01);
    EXPECT_NEAR(m->shapes[0]->points[1].second, 0.4, 0.01);
    canvas->cancel_draft();   // the move stays and is recorded
    EXPECT_EQ(page.moved.size(), 1u);
    EXPECT_FALSE(canvas->_drag);
    EXPECT_NEAR(m->shapes[0]->points[1].first, 0.7, 0.01);
}

// The drag belongs to the study it began in. Once the page holds another Study object, even one
// with equal contents, reporting the move would record it against the wrong study.
TEST_F(CanvasTest, PointDragOfAReplacedStudyIsNotReported) {
    auto m = dw::markup(*page.study_, dw::UNASSIGNED, "d1", 0, true);
    m->shapes.push_back(shape("polyline", {{0.2, 0.2}, {0.6, 0.2}}, "p1"));
    page.selected = {"p1"};
    canvas->set_tool("select");
    QTest::mousePress(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.6, 0.2));
    ASSERT_TRUE(canvas->_drag);
    auto copy = std::make_shared<Study>(*page.study_);
    page.study_ = copy;   // as undo would replace it
    canvas->settle();
    EXPECT_TRUE(page.moved.empty());
}

TEST_F(CanvasTest, ToolClicksGoToThePage) {
    canvas->set_tool("eraser");
    click(0.25, 0.5);
    ASSERT_EQ(page.erased.size(), 1u);
    EXPECT_NEAR(page.erased[0].first, 0.25, 0.005);
    canvas->set_tool("select");
    // Shift arrives as the "add" flag, which extends the selection instead of replacing it.
    click(0.5, 0.5, Qt::ShiftModifier);
    ASSERT_EQ(page.selects.size(), 1u);
    EXPECT_TRUE(page.selects[0].second);
    canvas->set_tool("tag");
    click(0.3, 0.3);
    EXPECT_EQ(page.tags.size(), 1u);
    // Beside the page: clamped to its edge.
    canvas->set_tool("eraser");
    canvas->fit();
    QTest::mouseClick(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.5, 0.5) + QPoint(0, 2000));
}

TEST_F(CanvasTest, KeysStepDrawingsAndDeleteOnlyWithASelection) {
    QTest::keyClick(canvas.get(), Qt::Key_Right);
    QTest::keyClick(canvas.get(), Qt::Key_Left);
    QTest::keyClick(canvas.get(), Qt::Key_Right, Qt::ShiftModifier);
    // Three arrow keys but one step each way: Right with Shift held does not change the drawing.
    EXPECT_EQ(page.nexts, 1);
    EXPECT_EQ(page.prevs, 1);
    // With an empty selection the key must not reach delete_selection() at all.
    QTest::keyClick(canvas.get(), Qt::Key_Delete);
    EXPECT_EQ(page.deletes, 0);
    page.selected = {"x"};
    QTest::keyClick(canvas.get(), Qt::Key_Backspace);
    EXPECT_EQ(page.deletes, 1);
}

TEST_F(CanvasTest, ZoomStaysWithinItsLimits) {
    // The zoom left by showing the image depends on the window's size, so each case starts again
    // from 1.0.
    canvas->resetTransform();
    canvas->scale(8.0, 8.0);
    canvas->zoom_in();
    EXPECT_DOUBLE_EQ(canvas->zoom_level(), 8.0);
    canvas->resetTransform();
    canvas->scale(0.02, 0.02);
    canvas->zoom_out();
    EXPECT_NEAR(canvas->zoom_level(), 0.02, 1e-12);
    canvas->resetTransform();
    // A change of -0.9 would mean a factor of 0.1, but a single pinch shrinks to no less than 0.2
    // of the present zoom. This is a limit on the step, separate from the 0.02 limit on the zoom
    // itself.
    canvas->pinch(-0.9);
    EXPECT_NEAR(canvas->zoom_level(), 0.2, 1e-12);
    canvas->resetTransform();
    canvas->scale(0.01, 0.01);   // as a fit of a huge page may leave it
    // Zooming out from below the limit brings the zoom up to 0.02, since the result is clamped
    // into the range whatever the starting value.
    canvas->zoom_out();
    EXPECT_NEAR(canvas->zoom_level(), 0.02, 1e-12);
}

TEST_F(CanvasTest, FocusBoxFramesWithAMarginAndNeedsAnImage) {
    EXPECT_FALSE(canvas->focus_box(std::nullopt));
    // A box without any size would ask for endless magnification; the call still succeeds, with
    // the zoom held at ZOOM_MAX and the point in the middle of the view.
    EXPECT_TRUE(canvas->focus_box(std::array<double, 4>{0.5, 0.5, 0.5, 0.5}));
    EXPECT_LE(canvas->zoom_level(), Canvas::ZOOM_MAX + 1e-9);
    const QPointF c = canvas->mapToScene(canvas->viewport()->rect().center());
    EXPECT_NEAR(c.x(), 500, 5);
    EXPECT_NEAR(c.y(), 250, 5);
    canvas->set_image(QImage());
    EXPECT_FALSE(canvas->focus_box(std::array<double, 4>{0, 0, 1, 1}));
    // Without an image the recorded size is zero, while the marks layer and the scene keep 1 x 1
    // so that neither becomes empty.
    EXPECT_EQ(canvas->_img_size, QSize(0, 0));
    EXPECT_EQ(canvas->marks->size, QSize(1, 1));
    EXPECT_EQ(canvas->scene()->sceneRect(), QRectF(0, 0, 1, 1));
}

TEST_F(CanvasTest, ShiftSnapsPolylinePointsToEighthTurns) {
    canvas->poly = shape("polyline", {{0.5, 0.5}});
    auto angle_of = [&](double deg) {
        const double r = 100;   // image pixels
        // The offset is made in image pixels and divided by each side separately. Angles have to
        // be measured in pixels: equal fractions on this 2:1 page would lie at about 27 degrees,
        // not 45.
        Point pt{0.5 + r * std::cos(deg * M_PI / 180) / 1000, 0.5 + r * std::sin(deg * M_PI / 180) / 500};
        Point s = canvas->_snap(pt, true);
        return std::atan2((s.second - 0.5) * 500, (s.first - 0.5) * 1000) * 180 / M_PI;
    };
    // Snapping goes to the nearest multiple of 45 degrees: 30 / 45 is 0.67 and rounds to 1, 20 /
    // 45 is 0.44 and rounds to 0.
    EXPECT_NEAR(angle_of(30), 45, 1e-6);
    EXPECT_NEAR(angle_of(20), 0, 1e-6);
    // A point on the last vertex has no direction to snap, so it comes back unchanged.
    EXPECT_EQ(canvas->_snap({0.5, 0.5}, true), (Point{0.5, 0.5}));
    EXPECT_EQ(canvas->_snap({0.7, 0.6}, false), (Point{0.7, 0.6}));
    // Near the edge the point is kept on the page.
    Point s = canvas->_snap({1.0, 0.0}, true);
    // From the centre this point lies 500 pixels right and 250 up, about 27 degrees, which snaps
    // to 45. At a similar length that line would leave the page through the top edge, so the
    // result has to be brought back inside.
    EXPECT_GE(s.first, 0.0);
    EXPECT_LE(s.first, 1.0);
    EXPECT_GE(s.second, 0.0);
}

// At a zoom of 2 the test separates screen pixels from image pixels: 10 screen pixels are only 5
// image pixels, so a reach measured in the image would wrongly accept the second probe.
TEST_F(CanvasTest, HandlesAreFoundOnSelectedMarksWithinEightScreenPixels) {
    auto m = dw::markup(*page.study_, dw::UNASSIGNED, "d1", 0, true);
    m->shapes.push_back(shape("rect", {{0.2, 0.2}, {0.4, 0.4}}, "r1"));
    m->shapes.push_back(shape("tag", {{0.6, 0.6}}, "t1"));
    canvas->resetTransform();
    canvas->scale(2.0, 2.0);
    canvas->centerOn(300, 150);
    EXPECT_FALSE(canvas->_handle_at(at(0.4, 0.4)));   // nothing selected
    page.selected = {"r1", "t1"};
    auto h = canvas->_handle_at(at(0.4, 0.4) + QPoint(7, 0));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->first->id, "r1");
    // The index counts the shape's points, so 1 is the box's second corner, (0.4, 0.4).
    EXPECT_EQ(h->second, 1);
    EXPECT_FALSE(canvas->_handle_at(at(0.4, 0.4) + QPoint(10, 0)));
    EXPECT_FALSE(canvas->_handle_at(at(0.6, 0.6)));   // tags have no handles
    // A box handle has no point menu: the view's own menu serves.
    EXPECT_EQ(canvas->build_context_menu(at(0.4, 0.4)), nullptr);
}

TEST_F(CanvasTest, PointMenuOfASelectedPolyline) {
    auto m = dw::markup(*page.study_, dw::UNASSIGNED, "d1", 0, true);
    m->shapes.push_back(shape("polyline", {{0.2, 0.2}, {0.4, 0.4}}, "p1"));
    page.selected = {"p1"};
    // The caller owns the menu that is returned, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(canvas->build_context_menu(at(0.4, 0.4)));
    ASSERT_TRUE(menu);
    auto acts = menu->actions();
    ASSERT_EQ(acts.size(), 2);
    EXPECT_EQ(acts[0]->text(), "Delete point");
    // Deleting one of two points would leave a line too short to be filed, so the entry is shown
    // but disabled.
    EXPECT_FALSE(acts[0]->isEnabled());   // two points only
    EXPECT_EQ(acts[1]->text(), "Delete mark");
    EXPECT_TRUE(acts[1]->isEnabled());
    acts[1]->trigger();
    // The mark under the menu is what gets selected and deleted; the selection is still there
    // because the fake page only counts deletions.
    EXPECT_EQ(page.selected, QStringList{"p1"});
    EXPECT_EQ(page.deletes, 1);
}

TEST_F(CanvasTest, DraftOfNoNodeIsPaintedGrey) {
    QTest::mousePress(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.1, 0.5));
    QTest::mouseMove(canvas->viewport(), at(0.9, 0.5));
    QImage img(1000, 500, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        // Painted straight into an image of the page's size, so image pixels equal scene pixels
        // and zoom plays no part. The option and widget are null, so the draft's painting must not
        // rely on either.
        canvas->marks->draft->paint(&p, nullptr, nullptr);
    }
    const QColor c(img.pixel(500, 250));   // #6b7280 at highlighter strength over white
    // Below 250 proves that something was drawn on the white. Blending with white keeps the order
    // of the grey's channels (107, 114, 128), so red <= green <= blue holds at any opacity.
    EXPECT_LT(c.red(), 250);
    EXPECT_LE(c.red(), c.green());
    EXPECT_LE(c.green(), c.blue());
    // Ends the stroke so that the canvas is not destroyed with a draft in progress.
    QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.9, 0.5));
}

}  // namespace
}  // namespace markup_test
