// The first save of a session draws each due PDF page once at its size:
// what the check before the drawing draws is what the run uses.  The reader
// is a stand-in that writes down every page it is asked to draw.
#include "export_fixture.h"
#include "support/held_readers.h"
#include "support/reader_limits.h"

namespace markup_test {
namespace {

namespace tk = hzn::testkit;

class DrawnOnce : public ExportTest {
protected:
    tk::ReaderLimits limits{10000, 10000};
    QTemporaryDir readers;
    QString log = readers.filePath("drawn.log");
    void SetUp() override {
        ExportTest::SetUp();
        dr::_set_pdf_reader(tk::reader_logging_draws(readers, "logging-reader", log));
    }
    // "FILE PAGE" of the project's PDF page, as the log writes it.
    QString pdf_page(int page) {
        const QString path = dw::resolve(study(), proj.study_path, *proj.pdf);
        return QString::fromLatin1(path.toUtf8().toHex()) + ' ' + QString::number(page);
    }
};

TEST_F(DrawnOnce, EveryDuePageIsDrawnOnceAtItsSizeInTheFirstRunAndNotAgainInTheNext) {
    tk::HangGuard guard(60);
    struct Case {
        const char* what;
        bool force;
    };
    // The command redoes every page; the save after a study save what
    // changed, which at the first save is every page.
    for (const Case& c : {Case{"every page", true}, Case{"what changed", false}}) {
        SCOPED_TRACE(c.what);
        // The first run of a session: the drawing file is another version.
        const QString path = dw::resolve(study(), proj.study_path, *proj.pdf);
        tk::write_pdf(path, 2);
        QFile::remove(log);
        dr::CACHE.clear();
        FailedPages failed;
        Opts o{c.force, &failed};
        const QStringList written = run(o);
        EXPECT_TRUE(failed.empty());
        EXPECT_FALSE(written.isEmpty());
        const std::map<QString, int> drawn = tk::draws_at(log, Opts::SMALL_PAGES);
        const std::map<QString, int> once{{pdf_page(0), 1}, {pdf_page(1), 1}};
        EXPECT_EQ(drawn, once) << tk::text_lines(log).toStdString();
        // Forced again: the pages are at hand; nothing is drawn at its size.
        QFile::remove(log);
        run({true, &failed});
        EXPECT_TRUE(tk::draws_at(log, Opts::SMALL_PAGES).empty()) << tk::text_lines(log).toStdString();
        // The study's next first-of-session run starts from another study folder record.
        QDir(export_folder()).removeRecursively();
    }
}

}  // namespace
}  // namespace markup_test
