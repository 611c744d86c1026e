// The drawing canvas: one mouse move during a highlighter stroke, repainted,
// on a page holding 40 and 400 marks.  The committed marks are cached, so
// the move repaints the draft alone: 400 marks should cost at most twice
// what 40 cost.
#include "hzn/drawings.h"
#include "hzn/ui/markup.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using namespace hzn;
namespace mk = hzn::ui::markup;
using model::Ptr;

// A page holding `marks` polylines of twelve points on one drawing page.
class Page : public mk::CanvasPage {
public:
    explicit Page(int marks) : study_(std::make_shared<model::Study>()), drawing_(std::make_shared<model::Drawing>()) {
        study_->drawings.push_back(drawing_);
        auto m = drawings::markup(*study_, drawings::UNASSIGNED, drawing_->id, 0, true);
        for (int i = 0; i < marks; ++i) {
            auto s = std::make_shared<model::MarkShape>();
            s->kind = "polyline";
            s->width = 0.004;
            // fmod wraps each offset into 0 to 1, so every coordinate lies between 0.05 and 0.95
            // however many marks there are. Mark 30 starts at x = 30 * 0.037 = 1.11, wrapped to
            // 0.11, giving 0.05 + 0.9 * 0.11 = 0.149.
            for (int k = 0; k < 12; ++k)
                s->points.push_back({0.05 + 0.9 * std::fmod(i * 0.037 + k * 0.011, 1.0),
                                     0.05 + 0.9 * std::fmod(i * 0.053 + (k % 3) * 0.02, 1.0)});
            m->shapes.push_back(s);
        }
    }
    Ptr<model::Study> study() const override { return study_; }
    Ptr<model::Drawing> current_drawing() const override { return drawing_; }
    Ptr<model::Node> current_node() const override { return nullptr; }
    int page() const override { return 0; }
    const QStringList& selection() const override { return selected_; }
    // The editing callbacks do nothing, so the canvas cannot change the number of marks through
    // them during a run.
    void add_shape(const Ptr<model::MarkShape>&, const std::optional<mk::DraftContext>&) override {}
    void add_tag(model::Point, const std::optional<QString>&) override {}
    void erase_at(double, double) override {}
    void select_at(double, double, bool) override {}
    bool delete_point(const QString&, int) override { return false; }
    void select_shapes(const QStringList&) override {}
    int delete_selection() override { return 0; }
    void points_moved(const model::NodeMarkup&) override {}
    void next_drawing() override {}
    void prev_drawing() override {}
    void canvas_focused() override {}

private:
    Ptr<model::Study> study_;
    Ptr<model::Drawing> drawing_;
    QStringList selected_;
};

// sendEvent delivers the move before it returns, so moves are neither queued nor merged. The
// second LeftButton is the held state, which makes this a drag and not a hover.
void move(QWidget* vp, QPoint at) {
    QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(vp->mapToGlobal(at)), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
}

void BM_StrokeMove(benchmark::State& state) {
    Page page(int(state.range(0)));
    // Declared after the page it points to, so the canvas is destroyed first.
    mk::Canvas canvas(&page);
    canvas.resize(1200, 800);
    canvas.show();
    QImage img(2400, 1700, QImage::Format_RGB32);
    img.fill(Qt::white);
    canvas.set_image(img);
    // Waits for the window to be exposed, but gives up after 20 rounds of at most about 50 ms
    // each.
    for (int k = 0; k < 20 && !(canvas.windowHandle() && canvas.windowHandle()->isExposed()); ++k)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // One paint before the timing, so that the first timed move does not pay for the initial
    // drawing of the committed marks.
    canvas.viewport()->repaint();
    const QPoint start = canvas.mapFromScene(QPointF(200, 200));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(start), QPointF(canvas.viewport()->mapToGlobal(start)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas.viewport(), &press);
    int i = 0;
    for (auto _ : state) {
        ++i;
        // Successive positions differ: x runs from 0 to 599, then starts again one pixel lower, so
        // i = 601 gives an offset of (1, 1).
        move(canvas.viewport(), start + QPoint(i % 600, (i / 600) % 400));
        // repaint() paints at once, where update() would leave the painting to the event loop and
        // outside the measured iteration.
        canvas.viewport()->repaint();
    }
    // Reported as 1 or 0, to show whether the timings come from an exposed window.
    state.counters["exposed"] = canvas.windowHandle() && canvas.windowHandle()->isExposed();
    // No button release is sent, so the stroke is dropped here while page and canvas still exist.
    canvas.cancel_draft();
}
BENCHMARK(BM_StrokeMove)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when constructed. The final 0 keeps
    // a QT_QPA_PLATFORM that is already set.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
