// The report's marked-up drawings draw each marked PDF page once at its
// size: what the check before the appendix draws is what the appendix uses.
// The reader is a stand-in that writes down every page it is asked to draw.
#include "docx_fixture.h"

#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "support/drawing_files.h"
#include "support/held_readers.h"
#include "support/reader_limits.h"

namespace hzn::dxtest {
namespace {

namespace dr = hzn::drawing_render;
using docx_doc::Document;

TEST(DocxDrawnOnce, EachMarkedPdfPageIsDrawnOnceAtItsSize) {
    testkit::HangGuard guard(60);
    testkit::ReaderLimits limits(10000, 10000);
    QTemporaryDir readers;
    const QString log = readers.filePath("drawn.log");
    dr::_set_pdf_reader(testkit::reader_logging_draws(readers, "logging-reader", log));
    dr::CACHE.clear();
    testkit::MarkedProject mp = testkit::marked_project();
    const QString path = drawings::resolve(*mp.study, mp.study_path, *mp.pdf);
    Document doc;
    dx::Figures figs(doc);
    dx::_docx_markups(doc, *mp.study, mp.study_path, figs, 39.6);
    const QString file = QString::fromLatin1(path.toUtf8().toHex());
    const std::map<QString, int> once{{file + " 0", 1}, {file + " 1", 1}};
    EXPECT_EQ(testkit::draws_at(log, dr::RENDER_LONG_SIDE), once) << testkit::text_lines(log).toStdString();
    // Both pages are in the report.
    EXPECT_EQ(figs.n(), 3) << "two PDF pages and the PNG";
}

}  // namespace
}  // namespace hzn::dxtest
