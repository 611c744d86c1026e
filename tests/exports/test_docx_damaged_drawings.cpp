// The report's marked-up drawings when drawing files are damaged: files that
// never open cost one time limit together, and every page left out says the
// reader's own reason.
#include "docx_fixture.h"

#include "hzn/drawing_render.h"
#include "support/drawing_files.h"
#include "support/reader_limits.h"
#include "support/slow.h"
#include "support/timing.h"

#include <QElapsedTimer>

namespace hzn::dxtest {
namespace {

namespace dr = hzn::drawing_render;
using docx_doc::Document;
using docx_doc::Paragraph;

using Limits = testkit::ReaderLimits;

// The report's lines on the drawings "L-1" ...
QStringList missing_lines(const Document& doc) {
    QStringList out;
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<Paragraph>(&b); p && p->text().startsWith("L-")) out << p->text();
    return out;
}

TEST(DocxDamagedDrawings, FiveFilesThatNeverOpenCostOneTimeLimitAndSayWhy) {
    testkit::HangGuard guard(60);
    Limits limits(1500, 5000);
    testkit::MarkedProject mp = testkit::marked_project();
    testkit::add_damaged_drawings(mp, 5);
    Document doc;
    dx::Figures figs(doc);
    // The readers are watched from outside: the time they are waited for is
    // held against the limit apart from the drawing of the good pages.
    testkit::ReaderWatch readers;
    QElapsedTimer clock;
    clock.start();
    dx::_docx_markups(doc, *mp.study, mp.study_path, figs, 39.6);
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_EQ(readers.asked("L-"), 5) << "each file is asked once";
    EXPECT_TRUE(testkit::within_one_limit(readers.span("L-"), 1500)) << "the five time limits ran one after another";
    QStringList expected;
    for (int i = 1; i <= 5; ++i)
        expected << QStringLiteral("L-%1, page 1: the PDF did not open within 1.5 s: the file may be damaged").arg(i);
    EXPECT_EQ(missing_lines(doc), expected);
}

TEST(DocxDamagedDrawings, APageThatIsNeverDrawnSaysTheReadersReason) {
    testkit::HangGuard guard(60);
    Limits limits(3000, 700);
    testkit::MarkedProject mp = testkit::marked_project();
    const auto damaged = testkit::add_damaged_drawings(mp, 1);
    // A stand-in reader that opens every file at once and never finishes drawing a page.
    const QString reader = testkit::write_script(mp.folder + "/never-draws", "while read line; do\n"
                                                                             "  case \"$line\" in\n"
                                                                             "    count*) echo 'open None 1' ;;\n"
                                                                             "    render*) echo 'open None 1'; exec sleep 30 ;;\n"
                                                                             "  esac\n"
                                                                             "done");
    dr::_set_pdf_reader(reader);
    mp.study->drawings = {damaged[0]};
    Document doc;
    dx::Figures figs(doc);
    dx::_docx_markups(doc, *mp.study, mp.study_path, figs, 39.6);
    EXPECT_EQ(missing_lines(doc),
              QStringList{"L-1, page 1: the page could not be drawn within 0.7 s: the file may be damaged"});
}

}  // namespace
}  // namespace hzn::dxtest
