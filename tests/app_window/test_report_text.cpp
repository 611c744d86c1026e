// The Word report a user exports from the window holds the text typed into
// the worksheet, hyphens and all.
#include "app_window/walk_fixture.h"

#include <QRegularExpression>

namespace hzn::walk {
namespace {

using ReportText = Window;

// The fault it catches: a reference, a date or a number typed with a hyphen
// ("V-305", "2014-2024", "1.0e-01") reads without it from the exported
// report, for a search and for any program that takes the file's text.
TEST_F(ReportText, TypedHyphensReadBackFromTheExportedReport) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    const QString typed = "Overfill of V-305 as drawn on RT-300-PID-001 Rev B, seen 2014-2024 at 1.0e-01 per year";
    ASSERT_NO_FATAL_FAILURE(enter(row, "consequence", typed));
    ASSERT_EQ(first_consequence()->text, typed);
    const QString docx = path("report.docx");
    ASSERT_NO_FATAL_FAILURE(export_to("docx", docx));
    const QString xml = QString::fromUtf8(zip_entry(docx, "word/document.xml"));
    ASSERT_FALSE(xml.isEmpty());
    // The text of the runs, as a reader takes it: every element dropped.
    const QString text = QString(xml).remove(QRegularExpression("<[^>]*>"));
    for (const char* want : {"V-305", "RT-300-PID-001 Rev B", "2014-2024", "1.0e-01", "LAH-101", "high-high"})
        EXPECT_TRUE(text.contains(want)) << want;
    EXPECT_TRUE(text.contains(typed));
}

}  // namespace
}  // namespace hzn::walk
