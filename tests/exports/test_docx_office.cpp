// The Word report opened by LibreOffice: a wide study with LOPA scenarios
// and marked-up drawings converts to PDF.  Skipped without LibreOffice.
//
// HZN_DOCX_KEEP=FOLDER keeps the report and its PDF there, to look at.
#include "docx_fixture.h"

#include "hzn/columns.h"
#include "support/builder.h"
#include "support/drawing_files.h"

#include <QDir>
#include <QStandardPaths>

namespace hzn::dxtest {
namespace {

TEST(DocxOffice, WideReportWithLopaAndDrawingsConvertsToPdf) {
    if (QStandardPaths::findExecutable("soffice").isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed; install it to check the report in an office suite";
    testkit::BuildSpec plan;
    plan.nodes = 3;
    plan.lopa = 3;
    testkit::MarkedProject mp = testkit::marked_project(plan);
    Study& s = *mp.study;
    s.info->study_type = "HAZOP";
    s.info->client = "Acme Chemicals";
    s.info->document_number = "DOC-100";
    auto a = std::make_shared<Assumption>();
    a->ref = "A-1";
    a->text = "Relief valves sized for fire case";
    s.assumptions.push_back(a);
    // Four more columns, and then every column of the layout visible, make the worksheet wide on
    // purpose.
    for (int i = 0; i < 4; ++i) columns::add_column(s, "hazop", QString("Note %1").arg(i + 1), "text", "consequence");
    for (auto& c : columns::layout(s, "hazop")) c->visible = true;
    // This drawing's path names a file that is not there, and the markup below refers to it
    // through its id. The report must then list the page as not available instead of failing the
    // export, which the last two expected texts check.
    auto missing = std::make_shared<Drawing>();
    missing->number = "100-PID-009";
    missing->path = "Drawings/gone.pdf";
    s.drawings.push_back(missing);
    auto m = std::make_shared<NodeMarkup>();
    m->node_id = s.nodes[0]->id;
    m->drawing_id = missing->id;
    auto sh = std::make_shared<MarkShape>();
    sh->kind = "rect";
    sh->points = {{0.1, 0.1}, {0.2, 0.2}};
    m->shapes.push_back(sh);
    s.markups.push_back(m);

    const QByteArray bytes = exports::export_docx(s, mp.study_path);
    QTemporaryDir tmp;
    const QString keep = qEnvironmentVariable("HZN_DOCX_KEEP");
    // The report and the PDF go to the same folder: the kept one if the variable is set, else
    // `tmp`, which is deleted when the test ends.
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    const QString path = dir + "/report.docx";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // The file must be closed before the script starts, or it could read an incomplete report.
    f.close();
    QProcess p;
    p.start("/usr/bin/python3", {HZN_DOCX_CHECK_SCRIPT, "pdf", path, dir});
    // Starting an office suite and converting can be slow, hence five minutes.
    ASSERT_TRUE(p.waitForFinished(300000));
    // Exit code 3 stands for an office suite that would not start, which skips the test; another
    // nonzero code fails it and shows the script's error output.
    if (p.exitCode() == 3) GTEST_SKIP() << "LibreOffice could not be started";
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const json out = jsonio::loads(p.readAllStandardOutput().toStdString());
    EXPECT_GE(out["pages"].get<int>(), 10);
    QProcess text;
    // The dash makes pdftotext write to standard output, so no text file is left beside the PDF.
    text.start("pdftotext", {qstr(out["pdf"]), "-"});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString all = QString::fromUtf8(text.readAllStandardOutput());
    for (const char* want : {"HAZOP Report", "Risk profile", "Appendix B", "LOPA worksheet", "Marked-up P&IDs",
                             "Marked-up pages not available in this report:", "100-PID-009, page 1"})
        EXPECT_TRUE(all.contains(want)) << want;
}

}  // namespace
}  // namespace hzn::dxtest
