// Benchmark (not run in CI): the Word report of a 10,000-row study beside a
// 5,000-row one (target: at most 2.2 times as long), and Appendix D of 40
// marked pages beside 20 (target: at most 2.2 times as long).
//
//     QT_QPA_PLATFORM=offscreen bench_docx
#include "hzn/exports.h"
#include "hzn/exports_docx.h"
#include "support/builder.h"
#include "support/drawing_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextStream>

using namespace hzn;

namespace {

// Builds and times one study per call. The clock starts after the build, so only the export
// counts, and the line printed comes after the reading is taken.
double report_ms(int nodes) {
    testkit::BuildSpec plan;
    plan.nodes = nodes;
    plan.items = 10;
    plan.causes = 5;
    plan.consequences = 4;
    // Grows with the nodes, so doubling them doubles this part of the study along with its rows:
    // 25 nodes give 25 x 10 x 5 x 4 = 5,000 rows, 50 give 10,000.
    plan.lopa = nodes;
    auto s = testkit::build_study(plan);
    QElapsedTimer t;
    t.start();
    const QByteArray bytes = exports::export_docx(*s);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    QTextStream(stdout) << testkit::row_count(plan) << " rows: " << ms << " ms, " << bytes.size() << " bytes\n";
    return ms;
}

double appendix_ms(int pages) {
    testkit::MarkedProject mp = testkit::marked_project();
    model::Study& s = *mp.study;
    s.markups.clear();
    // The project's own drawings and markups go, so the page count depends on the argument alone;
    // its nodes stay, to be marked below.
    s.drawings.clear();
    for (int i = 0; i < pages; ++i) {
        auto d = std::make_shared<model::Drawing>();
        d->number = QString("PID-%1").arg(i + 1, 3, 10, QChar('0'));
        d->path = QString("Drawings/p%1.png").arg(i);
        testkit::write_png(mp.folder + "/" + d->path, 3000, 2000);
        s.drawings.push_back(d);
        auto m = std::make_shared<model::NodeMarkup>();
        // Pages beyond the number of nodes start again at the first node; the remainder needs at
        // least one node.
        m->node_id = s.nodes[size_t(i) % s.nodes.size()]->id;
        m->drawing_id = d->id;
        auto sh = std::make_shared<model::MarkShape>();
        sh->kind = "rect";
        sh->points = {{0.2, 0.2}, {0.6, 0.5}};
        m->shapes.push_back(sh);
        s.markups.push_back(m);
    }
    docx_doc::Document doc;
    exports::dx::Figures figs(doc);
    // The images are already on disk here, so writing them is not timed; saving the document is.
    QElapsedTimer t;
    t.start();
    exports::dx::_docx_markups(doc, s, mp.study_path, figs, 39.6);
    const QByteArray bytes = doc.save();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    QTextStream(stdout) << pages << " pages: " << ms << " ms, " << bytes.size() << " bytes\n";
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    report_ms(5);   // warm up
    const double small = report_ms(25), large = report_ms(50);
    // Time that grows in step with the rows gives about 2, quadratic growth about 4.
    QTextStream(stdout) << "report ratio: " << large / small << " (target at most 2.2)\n";
    appendix_ms(2);
    const double p20 = appendix_ms(20), p40 = appendix_ms(40);
    QTextStream(stdout) << "appendix ratio: " << p40 / p20 << " (target at most 2.2)\n";
    // The ratios are only printed: a missed target does not change the exit code.
    return 0;
}
