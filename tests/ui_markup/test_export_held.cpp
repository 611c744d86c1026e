// The markup export held up: pages that draw small but never finish at
// their size cost one drawing time limit in all; Skip stops the run inside a
// page, before any of that page's files is written; and Cancel during the
// copy of a large drawing file stops the copy and imports nothing of it.
#include "core/waiting.h"
#include "export_fixture.h"
#include "support/held_readers.h"
#include "support/reader_limits.h"
#include "support/slow.h"
#include "support/timing.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <unistd.h>

namespace markup_test {
namespace {

namespace tk = hzn::testkit;

class HeldExport : public ExportTest {
protected:
    static constexpr int RENDER_MS = 2500;
    tk::ReaderLimits limits{3000, RENDER_MS};
    QTemporaryDir readers;
};

TEST_F(HeldExport, ThreePagesThatNeverFinishAtTheirSizeCostOneDrawingLimitInAll) {
    tk::HangGuard guard(60);
    const auto held = tk::add_held_drawings(proj, 3);
    dr::_set_pdf_reader(tk::reader_hanging_at_size(readers, "held-up"));
    const QString hanging = tk::reader_hanging_at_size(readers, "held-up");
    // The command redoes every page; the save after a study save only what changed.
    std::vector<qint64> took;
    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "every page" : "what changed");
        dr::_set_pdf_reader(hanging);
        dr::_forget_refusals();
        FailedPages failed;
        QElapsedTimer clock;
        clock.start();
        const QStringList written = run({force, &failed});
        took.push_back(clock.elapsed());
        EXPECT_GE(took.back(), RENDER_MS - 100);
        ASSERT_EQ(failed.size(), 3u);
        for (std::size_t i = 0; i < failed.size(); ++i) {
            EXPECT_EQ(failed[i].first, held[i]);
            EXPECT_EQ(mk::_page_problem(study(), proj.study_path, *held[i], 0),
                      "the page could not be drawn within 2.5 s: the file may be damaged");
        }
        // The good pages and their node images (the first time); no PDF while pages fail.
        EXPECT_EQ(written.size(), force ? 8u : 0u);
    }
    // Every page again with a reader that draws them all: the run's own work,
    // which a loaded machine stretches alike; the time waited is what is more.
    dr::_set_pdf_reader(tk::reader_hanging_at_size(readers, "no-such-file"));
    dr::_forget_refusals();
    dr::CACHE.clear();
    FailedPages none;
    QElapsedTimer clock;
    clock.start();
    run({true, &none});
    const qint64 work = clock.elapsed();
    EXPECT_TRUE(none.empty());
    for (const qint64 t : took)
        EXPECT_TRUE(tk::within_one_limit(t - work, RENDER_MS)) << "the three pages were waited for one after another";
}

TEST_F(ExportTest, FilesThatNeverOpenCostOneOpenLimitAlsoWhenOnlyWhatChangedIsRedone) {
    tk::HangGuard guard(60);
    constexpr int OPEN_MS = 1500;
    tk::ReaderLimits limits(OPEN_MS, 5000);
    tk::add_damaged_drawings(proj, 4);
    FailedPages failed;
    // Which pages changed is asked of each file only once the damaged ones are known.
    {
        tk::ReaderWatch watch;
        run({false, &failed});
        EXPECT_TRUE(tk::within_one_limit(watch.span("L-"), OPEN_MS)) << "the files were waited for one after another";
    }
    EXPECT_EQ(failed.size(), 4u);
}

// What the run's thread answers while a page is being drawn and encoded:
// the hook of a progress dialog whose Skip is pressed at the second tick of
// work after the reader drew the page, that is while its image is encoded.
struct SkipWhileEncoding {
    bool reader_waited = false;
    int ticks = 0;   // since the reader was last waited for
    bool pressed = false;
    int after_press = 0;   // hook calls since the press
    QElapsedTimer since_press;
    hzn::waiting::Scope scope{[this](const QString& what) {
        if (pressed) ++after_press;
        if (!what.isEmpty()) {
            reader_waited = true;
            ticks = 0;
        } else if (reader_waited && ++ticks == 2 && !pressed) {
            pressed = true;
            since_press.start();
        }
        return pressed;
    }};
};

TEST_F(ExportTest, SkipWhileAPageIsMadeStopsTheRunBeforeAnyOfItsFilesIsWritten) {
    tk::HangGuard guard(60);
    // The program's full size: a page takes a while to encode.
    Opts full;
    full.long_side = dr::RENDER_LONG_SIDE;
    qint64 acted = -1;
    int ticks_after_press = -1;
    {
        SkipWhileEncoding skip;
        try {
            run(full);
            ADD_FAILURE() << "the run went on";
        } catch (const hzn::InvalidValue& e) {
            EXPECT_EQ(e.message(), mk::SKIPPED);
        }
        ASSERT_TRUE(skip.pressed) << "the page was never encoded after the reader drew it";
        acted = skip.since_press.elapsed();
        ticks_after_press = skip.after_press;
    }
    // The encoder ticks the hook every 40 ms of its work (slower on a loaded
    // machine, never faster): images made after Skip let many ticks pass.
    EXPECT_LE(ticks_after_press, 5) << "the page's images were made after Skip, in " << acted << " ms";
    RecordProperty("skip_acted_ms", int(acted));
    RecordProperty("ticks_after_press", ticks_after_press);
    // Nothing of the first page was written, and the record says so.
    const QString folder = export_folder();
    EXPECT_EQ(entries(folder), QStringList{mk::GENERATED});
    EXPECT_TRUE(mk::_read_generated(folder)["pages"].empty());
    // The next run writes everything under its own names.
    const QStringList written = run({});
    EXPECT_EQ(written.size(), 9u);
    for (const QString& p : written) EXPECT_FALSE(QFileInfo(p).fileName().contains(" (2)")) << p.toStdString();
}

TEST_F(ExportTest, SkipWhileTheCombinedPdfIsMadeLeavesTheEarlierPdfAsItWas) {
    tk::HangGuard guard(60);
    ASSERT_EQ(run({}).size(), 9u);
    const QString folder = export_folder();
    const Stamps before = mtimes(folder);
    const json record = mk::_read_generated(folder);
    // Skip comes once the combined PDF is being made (of pages of the full size: it takes a while).
    Opts full;
    full.long_side = dr::RENDER_LONG_SIDE;
    auto options = full.options();
    bool in_pdf = false, pressed = false;
    options.step = [&](const Drawing* d, int, int, int) {
        in_pdf = !d;
        return true;
    };
    hzn::waiting::Scope scope([&](const QString&) {
        pressed = pressed || in_pdf;
        return pressed;
    });
    try {
        mk::export_markups(study(), proj.study_path, options);
        ADD_FAILURE() << "the run went on";
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), mk::SKIPPED);
    }
    EXPECT_TRUE(pressed);
    const json after = mk::_read_generated(folder);
    EXPECT_EQ(after["pdf"], record["pdf"]);
    // The pages were written again, the PDF not: it is the one of the first run.
    EXPECT_EQ(pick(mtimes(folder), {mk::ALL_PDF}), pick(before, {mk::ALL_PDF}));
    EXPECT_EQ(pdf_pages(folder + "/" + mk::ALL_PDF).size(), 3u);
    QStringList names = entries(folder);
    EXPECT_EQ(names.filter(".tmp").size(), 0) << names.join(" | ").toStdString();
}

// ---------------------------------------------------------------- import

class LargeImport : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        ASSERT_TRUE(src.isValid());
    }
    // A PDF header and then `bytes` of nothing, kept sparse: large to copy, small on disk.
    QString large_pdf(const QString& name, qint64 bytes) {
        const QString path = src.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("%PDF-1.4\n") < 0 || !f.resize(bytes)) return QString();
        return path;
    }
    QString drawings_dir() { return proj.folder + "/" + dw::DRAWINGS_DIR; }
    QStringList in_drawings() { return entries(drawings_dir()); }
    QTemporaryDir src;
};

TEST_F(LargeImport, CancelWhileALargeFileIsCopiedStopsTheCopyAndImportsNothingOfIt) {
    tk::HangGuard guard(60);
    const QString small = hzn::testkit::write_png(src.filePath("A-1.png"), 200, 120);
    const QString big = large_pdf("B-1.pdf", qint64(1) << 30);
    ASSERT_FALSE(big.isEmpty());
    const QStringList before = in_drawings();
    const std::size_t drawings_before = study().drawings.size();
    prompter.answer(Answer::with_files({small, big}));
    // Cancel is pressed once the copy of the large file is under way; the
    // copy, written under a temporary name, is watched grow before and after
    // the press, and the drawing's name stays free all the while.
    const QString copy = drawings_dir() + "/B-1.pdf";
    QElapsedTimer clock;
    qint64 pressed = -1, at_press = -1, grown = 0;
    bool named = false;
    QTimer poll;
    view->on_import_progress = [&](QProgressDialog* shown, int index) {
        if (index != 1) return;
        QPointer<QProgressDialog> dlg(shown);
        QObject::connect(&poll, &QTimer::timeout, view, [&, dlg] {
            named = named || QFileInfo::exists(copy);
            const qint64 size = tk::copy_under_way(drawings_dir());
            if (pressed >= 0) {
                grown = std::max(grown, size - at_press);
                return;
            }
            if (!dlg || size < (1 << 20)) return;
            auto* cancel = dlg->findChild<QPushButton*>();
            ASSERT_TRUE(cancel);
            clock.start();
            pressed = 0;
            at_press = size;
            cancel->click();
        });
        poll.start(5);
    };
    const auto added = view->import_paths(std::nullopt);
    const qint64 closed = clock.isValid() ? clock.elapsed() : -1;
    poll.stop();
    ASSERT_EQ(pressed, 0) << "the copy never got under way";
    EXPECT_FALSE(named) << "a part of the drawing bore its name";
    // The copy stops at the next of its chunks (of a megabyte): one that goes
    // on after Cancel is seen growing towards the whole gigabyte.
    EXPECT_LT(grown, qint64(8) << 20) << "the copy went on after Cancel";
    // And the dialog closes long before the whole copy could have been made:
    // the same copy left to finish, on this machine and at its load now.
    const qint64 whole_copy = tk::whole_copy_ms(big);
    ASSERT_GE(whole_copy, 0) << "the whole copy was made";
    EXPECT_LT(closed, whole_copy / 2) << "the dialog stayed " << closed << " ms after Cancel; the whole copy takes "
                                      << whole_copy << " ms";
    RecordProperty("cancel_closed_ms", int(closed));
    RecordProperty("whole_copy_ms", int(whole_copy));
    ASSERT_EQ(added.size(), 1u);   // the file copied before Cancel is imported
    EXPECT_EQ(added[0]->number, "A-1");
    EXPECT_EQ(study().drawings.size(), drawings_before + 1);
    QStringList expected = before;
    expected << "A-1.png";
    EXPECT_EQ(in_drawings(), sorted(expected)) << "the partial copy was left behind";
    const auto infos = prompter.of_kind("information");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].text, "Imported 1 drawing(s) into the project's Drawings folder.\n\nCancelled: 1 file(s) not "
                             "imported.");
    EXPECT_FALSE(view->findChild<QProgressDialog*>() && view->findChild<QProgressDialog*>()->isVisible());
}

TEST(StageFiles, ACancelledCopyOrComparisonStagesNothingAndLeavesNothingBehind) {
    QTemporaryDir src, dest;
    const QString big = src.filePath("C-1.pdf");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
        ASSERT_TRUE(f.resize(qint64(64) << 20));
    }
    // Cancelled after a few chunks of the copy.
    std::atomic<int> asked{0};
    auto after_chunks = [&](int n) { return [&asked, n] { return ++asked > n; }; };
    auto [staged, lines] = dw::stage_files({big}, dest.path(), {}, after_chunks(3));
    EXPECT_TRUE(staged.empty());
    EXPECT_EQ(lines, QStringList{"Cancelled: 1 file(s) not imported."});
    EXPECT_EQ(entries(dest.path()), QStringList{});
    // An identical file of the same name is compared chunk by chunk: cancelled there too.
    ASSERT_TRUE(QFile::copy(big, dest.filePath("C-1.pdf")));
    asked = 0;
    std::tie(staged, lines) = dw::stage_files({big}, dest.path(), {}, after_chunks(2));
    EXPECT_TRUE(staged.empty());
    EXPECT_EQ(lines, QStringList{"Cancelled: 1 file(s) not imported."});
    EXPECT_EQ(entries(dest.path()), QStringList{"C-1.pdf"});
    // Never cancelled: the file is found identical and staged as it is.
    std::tie(staged, lines) = dw::stage_files({big}, dest.path(), {}, [] { return false; });
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].target, dest.filePath("C-1.pdf"));
    EXPECT_TRUE(lines.isEmpty());
}

}  // namespace
}  // namespace markup_test
