// The markup export of a study whose drawings include PDFs that never open:
// one time limit for all of them, their pages reported with the reader's
// reason, and a run that its step stops writes nothing more.  The readers
// are watched from outside (ReaderWatch): the time they are waited for is
// held against the limit apart from the drawing around it.
#include "export_fixture.h"
#include "support/reader_limits.h"
#include "support/slow.h"
#include "support/timing.h"

#include <QElapsedTimer>

namespace markup_test {
namespace {

// An export of the project with `Count` drawings whose PDFs never open, the
// reader's open limit `OpenMs`.
template <int OpenMs, int Count>
class DamagedDrawingsExport : public ExportTest {
protected:
    static constexpr int OPEN_MS = OpenMs;
    hzn::testkit::ReaderLimits limits{OPEN_MS, 5000};
    void SetUp() override {
        ExportTest::SetUp();
        damaged = hzn::testkit::add_damaged_drawings(proj, Count);
    }
    std::vector<Ptr<Drawing>> damaged;
};

using DamagedExport = DamagedDrawingsExport<1500, 6>;

TEST_F(DamagedExport, SixFilesThatNeverOpenCostOneTimeLimitAndKeepTheReadersReason) {
    hzn::testkit::HangGuard guard(60);
    FailedPages failed;
    hzn::testkit::ReaderWatch readers;
    QElapsedTimer clock;
    clock.start();
    const QStringList written = run({true, &failed});
    EXPECT_GE(clock.elapsed(), OPEN_MS - 100);
    EXPECT_EQ(readers.asked("L-"), 6);
    EXPECT_TRUE(hzn::testkit::within_one_limit(readers.span("L-"), OPEN_MS)) << "the six time limits ran one after another";
    readers.clear();
    ASSERT_EQ(failed.size(), 6u);
    for (std::size_t i = 0; i < failed.size(); ++i) {
        EXPECT_EQ(failed[i].first, damaged[i]);
        EXPECT_EQ(mk::_page_problem(study(), proj.study_path, *failed[i].first, 0),
                  "the PDF did not open within 1.5 s: the file may be damaged");
    }
    EXPECT_EQ(written.size(), 8u);   // the good pages and their node images; no PDF while pages fail
    EXPECT_EQ(readers.asked("L-"), 0) << "the reasons were remembered";
    // The combined PDF alone says which page could not be drawn, at once.
    try {
        mk::combined_pdf(study(), proj.study_path);
        ADD_FAILURE() << "a damaged page made a PDF";
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), "L-1 page 1 could not be drawn: the PDF did not open within 1.5 s: the file may be damaged.");
    }
    EXPECT_EQ(readers.asked("L-"), 0) << "a damaged file was waited for again";
}

TEST_F(DamagedExport, ARunStoppedByItsStepRecordsWhatItWroteAndTheNextRunFinishes) {
    hzn::testkit::HangGuard guard(60);
    // A first run records the good pages.
    proj.study->drawings.resize(2);
    dw::prune(study());
    ASSERT_EQ(run({}).size(), 9u);
    const QString folder = export_folder();
    const json first = mk::_read_generated(folder);
    node(0)->name = "Renamed";   // the pages of node 1 are due again (PDF page 1 and the PNG)
    QList<int> steps;
    auto options = Opts{}.options();
    options.force = false;
    options.step = [&](const Drawing* d, int page, int index, int total) {
        EXPECT_EQ(total, 3);
        EXPECT_TRUE(d && page >= 0);
        steps << index;
        return index < 1;   // the user skips once the first page is done
    };
    try {
        mk::export_markups(study(), proj.study_path, options);
        ADD_FAILURE() << "the run went on";
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), mk::SKIPPED);
    }
    EXPECT_EQ(steps, (QList<int>{0, 1}));
    // The page written is recorded with its new files; the page not reached and the PDF are as they were.
    const json stopped = mk::_read_generated(folder);
    EXPECT_NE(stopped["pages"]["dwg-pdf|0"], first["pages"]["dwg-pdf|0"]);
    EXPECT_EQ(stopped["pages"]["dwg-png|0"], first["pages"]["dwg-png|0"]);
    EXPECT_EQ(stopped["pdf"], first["pdf"]);
    // The next run finishes the rest under the same names: nothing is numbered or left behind.
    Opts rest;
    rest.force = false;
    const QStringList written = run(rest);
    QStringList names;
    for (const QString& p : written) names << QFileInfo(p).fileName();
    EXPECT_EQ(names.filter(" (2)").size(), 0) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains(mk::ALL_PDF));
    const json done = mk::_read_generated(folder);
    QStringList listed{mk::GENERATED, mk::ALL_PDF};
    for (const auto& [key, page] : done["pages"].items())
        for (const auto& f : page["files"]) listed << QString::fromStdString(f.get<std::string>());
    EXPECT_EQ(entries(folder), sorted(listed));
}

// Twenty damaged drawings, more than the readers asked at once: all in one
// export and one time limit, those the readers were never free for told so
// (and asked at the next save); and readers killed from outside during the
// export.
using ManyDamagedExport = DamagedDrawingsExport<4000, 20>;

const QString NOT_LOOKED_AT =
    "the PDF was not looked at: too many drawing files kept the PDF reader waiting at once; save again";

TEST_F(ManyDamagedExport, TwentyFilesThatNeverOpenCostOneTimeLimitAndThoseNotAskedAreToldSo) {
    hzn::testkit::HangGuard guard(90);
    constexpr int AT_ONCE = hzn::testkit::ReaderLimits::AT_ONCE;
    FailedPages failed;
    QStringList reasons;
    hzn::testkit::ReaderWatch readers;
    QElapsedTimer clock;
    clock.start();
    QStringList written;
    {
        // The save holds one round from the export to its report of the pages left out.
        const dr::ReaderRound round;
        written = run({true, &failed});
        for (const auto& [drawing, page] : failed) reasons << mk::_page_problem(study(), proj.study_path, *drawing, page);
    }
    EXPECT_GE(clock.elapsed(), OPEN_MS - 100);
    EXPECT_EQ(readers.asked("L-"), AT_ONCE) << "more readers than the machine's share were started at once";
    EXPECT_TRUE(hzn::testkit::within_one_limit(readers.span("L-"), OPEN_MS)) << "the files were waited for a group at a time";
    ASSERT_EQ(failed.size(), 20u);
    for (std::size_t i = 0; i < failed.size(); ++i) EXPECT_EQ(failed[i].first, damaged[i]);
    ASSERT_EQ(reasons.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(reasons[i], i < AT_ONCE ? "the PDF did not open within 4 s: the file may be damaged" : NOT_LOOKED_AT)
            << i;
    EXPECT_EQ(written.size(), 8u);
    // The next save asks the files not looked at, the refused ones answering at once.
    readers.clear();
    failed.clear();
    run({true, &failed});
    EXPECT_EQ(readers.asked("L-"), AT_ONCE);
    EXPECT_EQ(mk::_page_problem(study(), proj.study_path, *damaged[size_t(AT_ONCE)], 0),
              "the PDF did not open within 4 s: the file may be damaged");
}

TEST_F(ManyDamagedExport, ReadersKilledDuringTheExportCostNoMoreThanOneTimeLimit) {
    hzn::testkit::HangGuard guard(90);
    constexpr int AT_ONCE = hzn::testkit::ReaderLimits::AT_ONCE;
    FailedPages failed;
    hzn::testkit::ReaderWatch readers;
    QStringList written;
    QStringList reasons;
    {
        // The save holds one round from the export to its report of the pages
        // left out.  Once the readers asked at once were, and a third of the
        // limit after the first was, all are killed.
        const dr::ReaderRound round;
        hzn::testkit::ReaderKiller killer(OPEN_MS / 3, 0, AT_ONCE, "L-");
        written = run({true, &failed});
        for (const auto& [drawing, page] : failed) reasons << mk::_page_problem(study(), proj.study_path, *drawing, page);
        EXPECT_GE(killer.killed(), AT_ONCE);
    }
    EXPECT_TRUE(hzn::testkit::within_one_limit(readers.span("L-"), OPEN_MS, 1.2))
        << "the files were asked again one after another";
    ASSERT_EQ(failed.size(), 20u);
    ASSERT_EQ(reasons.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(reasons[i], i < AT_ONCE ? "the PDF reader was ended from outside Zirv (signal 9) before it answered: "
                                            "try again"
                                          : NOT_LOOKED_AT)
            << i;
    EXPECT_EQ(written.size(), 8u);   // the good pages were drawn all the same
}

}  // namespace
}  // namespace markup_test
