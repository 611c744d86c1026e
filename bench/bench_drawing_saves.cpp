// The drawings of a save and of a Word export, first of the session: a
// study whose two marked pages lie on large vector A1 drawings (many
// paths, as a dense P&ID has), saved with its marked-up P&IDs
// (export_markups) and exported as a Word report (export_docx).  Each run
// gets its drawing files anew, so that nothing of an earlier run is known
// of them, as at the first save of a session.
//
// For each it prints: the time of drawing each marked page once through the
// reader, one after another; the run's drawing time, that is the run's time
// less the same run's time once every page is at hand (its own work:
// marks, images, the document); and their ratio (target: at most 1.2x).
// Reports only; always exits 0.
//
//     QT_QPA_PLATFORM=offscreen bench_drawing_saves [paths per page]
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/exports_docx.h"
#include "hzn/ui/markup.h"
#include "support/drawing_files.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <cstdio>
#include <cstdlib>

using namespace hzn;
namespace dr = hzn::drawing_render;
namespace dw = hzn::drawings;
namespace mk = hzn::ui::markup;

namespace {

// An A1 landscape drawing of `paths` thin polylines, fixed by `seed`.
void write_vector_pdf(const QString& path, int paths, unsigned seed) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A1));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter p(&writer);
    p.setPen(QPen(Qt::black, 0.3));
    const double w = writer.width(), h = writer.height();
    quint32 x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return double(x >> 8) / double(1u << 24);
    };
    for (int i = 0; i < paths; ++i) {
        QPointF at(next() * w, next() * h);
        QPainterPath line(at);
        for (int k = 0; k < 6; ++k) {
            at += QPointF((next() - 0.5) * 80, (next() - 0.5) * 80);
            line.lineTo(at);
        }
        p.drawPath(line);
    }
}

struct Sources {
    QTemporaryDir dir;
    QStringList pdfs;
};

// The marked test project, its PDF drawing replaced by a large vector one
// and a second such drawing marked too: two marked pages.
testkit::MarkedProject project(const Sources& src) {
    testkit::MarkedProject proj = testkit::marked_project();
    model::Study& s = *proj.study;
    auto& pdf = *proj.pdf;
    // Only the PDF's first page is marked.
    std::erase_if(s.markups, [&](const auto& m) { return m->drawing_id != pdf.id || m->page != 0; });
    const QString first = dw::resolve(s, proj.study_path, pdf);
    QFile::remove(first);
    QFile::copy(src.pdfs[0], first);
    auto d = std::make_shared<model::Drawing>();
    d->id = QStringLiteral("dense-2");
    d->number = QStringLiteral("100-PID-009");
    d->path = dw::DRAWINGS_DIR + QStringLiteral("/100-PID-009.pdf");
    QFile::copy(src.pdfs[1], proj.folder + QLatin1Char('/') + d->path);
    s.drawings.push_back(d);
    auto sh = std::make_shared<model::MarkShape>();
    sh->id = QStringLiteral("dense-shape");
    sh->kind = QStringLiteral("rect");
    sh->points = {{0.2, 0.2}, {0.5, 0.6}};
    dw::markup(s, s.nodes[0]->id, d->id, 0, true)->shapes.push_back(sh);
    return proj;
}

double ms_of(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// Each marked page drawn once through the reader, one after another, on fresh copies.
double once_ms(const Sources& src) {
    const testkit::MarkedProject proj = project(src);
    double ms = 0;
    for (const auto& [drawing, page] : dw::marked_pages(*proj.study)) {
        const QString path = dw::resolve(*proj.study, proj.study_path, *drawing);
        ms += ms_of([&] { dr::render_job(path, page); });
    }
    return ms;
}

void report(const char* what, double once, double first, double again) {
    const double drawing = first - again;
    std::printf("%s: first of the session %.0f ms, again with the pages at hand %.0f ms\n", what, first, again);
    std::printf("  drawing %.0f ms; each page drawn once %.0f ms; ratio %.2fx (target at most 1.2x: %s)\n", drawing,
                once, drawing / once, drawing / once <= 1.2 ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int paths = argc > 1 ? std::max(100, std::atoi(argv[1])) : 40000;
    Sources src;
    for (int i = 0; i < 2; ++i) {
        src.pdfs << src.dir.filePath(QStringLiteral("dense-%1.pdf").arg(i));
        write_vector_pdf(src.pdfs.back(), paths, 12345u + unsigned(i));
    }
    std::printf("Two marked pages on A1 vector drawings of %d paths each (%.1f MB and %.1f MB); readers at once: %d\n",
                paths, QFileInfo(src.pdfs[0]).size() / 1e6, QFileInfo(src.pdfs[1]).size() / 1e6,
                dr::readers_at_once());
    dr::page_count(src.pdfs[0]);   // the first reader starts here, not inside a figure
    const double once = once_ms(src);

    {
        testkit::MarkedProject proj = project(src);
        const double first = ms_of([&] { mk::export_markups(*proj.study, proj.study_path); });
        const double again = ms_of([&] { mk::export_markups(*proj.study, proj.study_path); });
        report("Save of the marked-up P&IDs", once, first, again);
    }
    {
        dr::CACHE.clear();
        testkit::MarkedProject proj = project(src);
        const double first = ms_of([&] { exports::export_docx(*proj.study, proj.study_path); });
        const double again = ms_of([&] { exports::export_docx(*proj.study, proj.study_path); });
        report("Word export", once, first, again);
    }
    std::fflush(stdout);
    return 0;
}
