// Benchmark (not run in CI): what opening PDF drawings in the reader process
// costs against opening them in this process, for page counts and for pages
// drawn at the screen's long side, on a 3-page A4 PDF and on a 20-page A1 PDF.
//
//     bench_render_reader [REPEATS]
#include "hzn/drawing_render.h"
#include "hzn/drawing_render_pdf.h"
#include "size_pair.h"
#include "support/drawing_files.h"

#include <QFile>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTextStream>

namespace dr = hzn::drawing_render;

namespace {

// The file opened in this process with the reader's own loading code.
struct InProcess {
    QFile file;
    QPdfDocument doc{nullptr};
    explicit InProcess(const QString& path) : file(path) {
        file.open(QIODevice::ReadOnly);
        dr::pdf::load(doc, &file, std::nullopt);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    QTemporaryDir dir;
    QTextStream out(stdout);
    struct File {
        const char* what;
        QString path;
        int pages;
    };
    const File files[] = {
        {"A4, 3 pages", hzn::testkit::write_pdf(dir.filePath("a4.pdf"), 3), 3},
        {"A1, 20 pages", hzn::testkit::write_pdf(dir.filePath("a1.pdf"), 20, QPageSize(QPageSize::A1)), 20},
    };
    dr::page_count(files[0].path);   // the first reader starts here, not inside a figure
    out << "operation; in this process (ms); through the reader (ms); ratio\n";
    for (const File& f : files) {
        const double count_in = hzn::bench::best_ms([&] { InProcess p(f.path); }, repeats);
        const double count_out = hzn::bench::best_ms([&] { dr::page_count(f.path); }, repeats);
        const double page_in = hzn::bench::best_ms(
            [&] {
                InProcess p(f.path);
                dr::pdf::render_page(p.doc, f.pages - 1, dr::RENDER_LONG_SIDE);
            },
            repeats);
        const double page_out = hzn::bench::best_ms([&] { dr::render_job(f.path, f.pages - 1); }, repeats);
        out << "page count, " << f.what << "; " << count_in << "; " << count_out << "; " << count_out / count_in
            << "\n";
        out << "last page at " << dr::RENDER_LONG_SIDE << " px, " << f.what << "; " << page_in << "; " << page_out
            << "; " << page_out / page_in << "\n";
    }
    out.flush();
    return 0;
}
