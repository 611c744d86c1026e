// Opening drawing files, why they cannot be shown, rendering pages at the
// fixed long side, and the page cache.
#include "hzn/drawing_render.h"

#include "support/drawing_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace hzn;
using namespace hzn::model;
namespace dr = hzn::drawing_render;
namespace tk = hzn::testkit;

namespace {

// Returns the path so that a call can stand inside another expression. WriteOnly empties an
// existing file first, and the file is closed on return, so the caller can read the complete bytes
// at once.
QString put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// A PDF written by hand from its objects, with correct offsets.
QByteArray pdf_of(const std::vector<QByteArray>& objects) {
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte where the object's "N 0 obj"
        // begins. The header has 9 bytes, so the first offset is 9.
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(i) + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // One more than the objects passed in, because entry 0 of the table is the head of the free
    // list: three objects give 4.
    const QByteArray count = QByteArray::number(qsizetype(objects.size()) + 1);
    out += "xref\n0 " + count + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, since PDF readers find entries by multiplication: 10
    // digits, a space, 5 digits, a space, the n, a space and the newline.
    for (qsizetype o : offsets) out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    // The root is fixed as object 1, so callers must pass the catalog first.
    out += "trailer\n<< /Size " + count + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A one-page PDF with the given media box (fractional sizes allowed).
QByteArray hand_pdf(const char* media_box) {
    // Objects are numbered by their place in the list, and the references 2 0 R and 3 0 R depend
    // on this order. The page has no content stream, so a renderer has nothing to draw on it.
    return pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   QByteArray("<< /Type /Page /Parent 2 0 R /MediaBox [") + media_box + "] >>"});
}

// A PDF whose pages have the given sizes in points.
QString sized_pdf(const QString& path, const std::vector<QSizeF>& sizes) {
    QPdfWriter w(path);
    // At 72 dots per inch one painter unit is one point, the unit the sizes are given in.
    w.setResolution(72);
    w.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The first size must be set before the painter starts, because starting it opens page one.
    // Later sizes are set before newPage() for the same reason. The list must not be empty, as its
    // first element is read here.
    w.setPageSize(QPageSize(sizes[0], QPageSize::Point));
    QPainter p(&w);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0) {
            w.setPageSize(QPageSize(sizes[i], QPageSize::Point));
            w.newPage();
        }
        p.fillRect(QRectF(0, 0, 4, 4), Qt::black);
    }
    p.end();
    return path;
}

bool qpdf_encrypt(const QString& in, const QString& out, const QString& password) {
    QProcess qpdf;
    // The first password opens the file for a user and the second is the owner's; 256 is the key
    // length in bits.
    qpdf.start("qpdf", {"--encrypt", password, "owner-" + password, "256", "--", in, out});
    // If qpdf could not be started, waitForFinished() returns false, so a missing tool gives false
    // here just as a failed run does.
    return qpdf.waitForFinished(30000) && qpdf.exitStatus() == QProcess::NormalExit && qpdf.exitCode() == 0;
}

// The folder and its files go when the object leaves scope. Names are joined as plain text, so
// "./locked.pdf" keeps its dot, which the password test relies on.
struct Tmp {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.path() + "/" + name; }
};

}  // namespace

// The page count does not follow from the reason: an empty file, a text file and an unreadable
// image still count as one page, while a missing or damaged file counts as none.
TEST(Problem, ReasonsAndPageCounts) {
    Tmp t;
    const QString pdf = tk::write_pdf(t.path("three.pdf"), 3);
    const QString png = tk::write_png(t.path("a.png"), 40, 30);
    const QString empty = put(t.path("empty.pdf"), "");
    const QString text = put(t.path("notes.txt"), "just text");
    const QString bad_png = put(t.path("scan.png"), "not really an image");
    const QString broken = put(t.path("broken.pdf"), "%PDF-1.4\nthis is not a pdf body\n");
    struct Case {
        QString path;
        QString reason;
        int pages;
    };
    std::vector<Case> cases = {
        {"", "no file is linked to this drawing", 0},
        {t.path("gone.pdf"), "the file is missing: " + t.path("gone.pdf"), 0},
        {empty,
         "the file is empty: if it is in OneDrive / iCloud, make it available offline (right-click \u25B8 Always keep "
         "on this device)",
         1},
        {text, "the file is not a PDF or an image", 1},
        {bad_png, "the image could not be read", 1},
        {broken, "the file is not a readable PDF (damaged, or not a PDF)", 0},
        {pdf, "", 3},
        {png, "", 1},
    };
    // Unlike broken.pdf this file is well formed and has an empty page tree, so it gets a reason
    // of its own.
    const QString no_pages = put(t.path("no-pages.pdf"), pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                                                                  "<< /Type /Pages /Kids [] /Count 0 >>"}));
    cases.push_back({no_pages, "the PDF has no pages", 0});
    for (const auto& c : cases) {
        EXPECT_EQ(dr::problem(c.path), c.reason) << c.path.toStdString();
        EXPECT_EQ(dr::page_count(c.path), c.pages) << c.path.toStdString();
    }
    // Of all reasons only the password one names a password.
    for (const auto& c : cases) EXPECT_FALSE(c.reason.contains("password"));
    // Comparing the two truth values tests both directions: the password error must name a
    // password, and no other error may.
    for (const auto& [name, reason] : dr::PDF_ERRORS)
        EXPECT_EQ(reason.contains("password"), name == "IncorrectPassword") << name.toStdString();
}

TEST(Problem, PasswordProtectedPdfOpensOnceItsPasswordIsStored) {
    Tmp t;
    const QString plain = tk::write_pdf(t.path("plain.pdf"), 2);
    const QString locked = t.path("locked.pdf");
    ASSERT_TRUE(qpdf_encrypt(plain, locked, "s3cret")) << "qpdf is needed (scripts/deps.sh --tests)";
    EXPECT_EQ(dr::problem(locked), "the PDF is password-protected");
    EXPECT_EQ(dr::page_count(locked), 0);
    auto job = dr::render_job(locked, 0);
    EXPECT_TRUE(job.image.isNull());
    EXPECT_EQ(job.pages, 0);
    EXPECT_EQ(job.reason, "the PDF is password-protected");

    dr::PDF_PASSWORDS.store(locked, "S3CRET");                 // wrong case
    // The right password under another spelling does not open the file: the lookup goes by the
    // path as written, without resolving it.
    dr::PDF_PASSWORDS.store(t.path("./locked.pdf"), "s3cret");  // another form of the path
    EXPECT_EQ(dr::problem(locked), "the PDF is password-protected");

    // Replaces the wrong password stored for this path above. The checks that follow show that the
    // earlier refusal was not remembered.
    dr::PDF_PASSWORDS.store(locked, "s3cret");
    EXPECT_EQ(dr::problem(locked), "");
    EXPECT_EQ(dr::page_count(locked), 2);
    job = dr::render_job(locked, 1);
    EXPECT_EQ(job.reason, "");
    EXPECT_EQ(job.pages, 2);
    EXPECT_EQ(job.image.size(), QSize(1696, 2400));
}

// The longer side becomes 2400 pixels and the shorter follows in proportion. 612 × 792 points give
// 612 × 2400 / 792 = 1854.5, so 1855; 1600 × 3 gives exactly 4.5, which goes to the even 4 where
// ordinary rounding would give 5.
TEST(RenderDoc, LongSideAndRoundingHalfToEven) {
    Tmp t;
    struct Case {
        QByteArray pdf;
        QSize px;
    };
    const std::vector<Case> cases = {
        {hand_pdf("0 0 595.276 841.89"), QSize(1697, 2400)},
        {hand_pdf("0 0 841.89 595.276"), QSize(2400, 1697)},
        {hand_pdf("0 0 612 792"), QSize(1855, 2400)},
        {hand_pdf("0 0 1600 3"), QSize(2400, 4)},   // 4.5 rounds to 4
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString path = put(t.path(QStringLiteral("p%1.pdf").arg(i)), cases[i].pdf);
        const auto job = dr::render_job(path, 0);
        ASSERT_EQ(job.reason, "") << i;
        const QImage img = job.image;
        EXPECT_EQ(img.size(), cases[i].px) << i;
        EXPECT_EQ(img.format(), QImage::Format_RGB32);
        // Nothing is drawn on these pages: transparent comes out white.
        EXPECT_EQ(img.pixel(img.width() / 2, img.height() / 2), qRgb(255, 255, 255)) << i;
    }
    // QPdfWriter writes whole points: A4 becomes 595 × 842.
    const QString a4 = tk::write_pdf(t.path("a4.pdf"), 1);
    // 595 × 2400 / 842 is 1695.96, hence 1696, one pixel less than the fractional A4 page above.
    EXPECT_EQ(dr::render_job(a4, 0).image.size(), QSize(1696, 2400));
}

TEST(RenderJob, ClampsThePageAndReportsReasons) {
    Tmp t;
    const QString pdf = sized_pdf(t.path("mixed.pdf"), {{600, 800}, {800, 400}, {300, 1200}});
    struct Case {
        int page;
        QSize px;
    };
    // Page 7 becomes the last page, 300 × 1200 points, and page -1 the first, 600 × 800. The three
    // pages differ in shape, so the image size tells which one was drawn.
    for (const auto& c : std::vector<Case>{{0, {1800, 2400}}, {1, {2400, 1200}}, {2, {600, 2400}}, {7, {600, 2400}},
                                           {-1, {1800, 2400}}}) {
        const auto job = dr::render_job(pdf, c.page);
        EXPECT_EQ(job.image.size(), c.px) << c.page;
        EXPECT_EQ(job.pages, 3);
        EXPECT_EQ(job.reason, "");
    }
    // The third argument replaces the default long side: 800 × 400 points become 1000 × 500
    // pixels.
    EXPECT_EQ(dr::render_job(pdf, 1, 1000).image.size(), QSize(1000, 500));

    const auto text = dr::render_job(put(t.path("notes.txt"), "text"), 0);
    EXPECT_TRUE(text.image.isNull());
    EXPECT_EQ(text.pages, 1);
    EXPECT_EQ(text.reason, "the file is not a PDF or an image");
    const auto none = dr::render_job("", 0);
    EXPECT_EQ(none.pages, 0);
    EXPECT_EQ(none.reason, "no file is linked to this drawing");
    const auto gone = dr::render_job(t.path("gone.png"), 0);
    EXPECT_EQ(gone.reason, "the file is missing: " + t.path("gone.png"));

    // An image file has one page, so index 5 still shows it, and a picture smaller than the long
    // side is not enlarged.
    const auto png = dr::render_job(tk::write_png(t.path("small.png"), 300, 200), 5);
    EXPECT_EQ(png.image.size(), QSize(300, 200));
    EXPECT_EQ(png.pages, 1);
}

// The limit is one and a half times the long side: 3600 is left alone and 3601 is brought down to
// 2400. The other side then comes to 2000 × 2400 / 3601 = 1332.96, which ends as 1332 and not
// 1333.
TEST(Load, RasterImagesAreScaledOnlyWhenFarLargerThanTheLongSide) {
    Tmp t;
    struct Case {
        QSize in, out;
    };
    const std::vector<Case> cases = {
        {{5000, 3000}, {2400, 1440}},
        {{3600, 2000}, {3600, 2000}},
        {{3601, 2000}, {2400, 1332}},   // Qt keeps the size within the box
        {{2000, 3601}, {1332, 2400}},
    };
    for (const auto& c : cases) {
        // Each pass overwrites the same file, so a picture kept from the pass before would show up
        // as a wrong size.
        const QString path = tk::write_png(t.path("big.png"), c.in.width(), c.in.height());
        EXPECT_EQ(dr::_load(path, 0, dr::RENDER_LONG_SIDE).size(), c.out) << c.in.width();
    }
    // Kept as decoded, transparency included.
    const QString clear = t.path("clear.png");
    QImage img(1000, 800, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    ASSERT_TRUE(img.save(clear));
    const QImage back = dr::_load(clear, 0, dr::RENDER_LONG_SIDE);
    EXPECT_EQ(back.size(), QSize(1000, 800));
    EXPECT_TRUE(back.hasAlphaChannel());
    EXPECT_EQ(qAlpha(back.pixel(500, 400)), 0);
    // A page beyond the last of a PDF is not clamped here.
    EXPECT_TRUE(dr::_load(tk::write_pdf(t.path("two.pdf"), 2), 2, dr::RENDER_LONG_SIDE).isNull());
}

// Only reason and size are compared, not pixels, which lossy JPEG need not preserve.
TEST(RenderJob, EveryRasterFormat) {
    Tmp t;
    QImage img(300, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (const char* format : {"png", "jpg", "tif", "bmp"}) {
        const QString path = t.path(QStringLiteral("drawing.%1").arg(format));
        ASSERT_TRUE(img.save(path, format)) << format << ": is qt6-image-formats-plugins installed?";
        const auto job = dr::render_job(path, 0);
        EXPECT_EQ(job.reason, "") << format;
        EXPECT_EQ(job.image.size(), QSize(300, 200)) << format;
        EXPECT_EQ(dr::problem(path), "") << format;
    }
}

TEST(LoadPage, CachesByFileVersionAndNeverCachesFailures) {
    // The cache is shared by the whole process, so entries left by another test would upset the
    // exact counts below. It is emptied again at the end.
    dr::CACHE.clear();
    Tmp t;
    const QString png = tk::write_png(t.path("a.png"), 64, 48);
    const QImage first = dr::load_page(png);
    const QImage second = dr::load_page(png);
    // Copies of a QImage share their cacheKey until one is changed, so equal keys show that the
    // second call did not decode the file again.
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_EQ(dr::CACHE.size(), 1);

    // Another modification time: decoded again, the old entry stays.
    const struct timespec times[2] = {{UTIME_OMIT, 0}, {1500000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(png).constData(), times, 0), 0);
    EXPECT_NE(dr::load_page(png).cacheKey(), first.cacheKey());
    EXPECT_EQ(dr::CACHE.size(), 2);

    // Failures: nothing cached.
    const QString pdf = tk::write_pdf(t.path("two.pdf"), 2);
    // Here a page past the end gives a null image, whereas render_job would fall back to the last
    // page.
    EXPECT_TRUE(dr::load_page(pdf, 5).isNull());
    EXPECT_TRUE(dr::load_page(t.path("gone.png")).isNull());
    EXPECT_TRUE(dr::load_page("").isNull());
    EXPECT_EQ(dr::CACHE.size(), 2);

    // A PDF still being written shows once it is complete.
    const QByteArray whole = [&] {
        QFile f(pdf);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The first third lacks the cross-reference table and trailer at the end of a PDF, as in a
    // half-copied file.
    const QString partial = put(t.path("syncing.pdf"), whole.left(whole.size() / 3));
    EXPECT_TRUE(dr::load_page(partial).isNull());
    EXPECT_EQ(dr::CACHE.size(), 2);
    put(partial, whole);
    EXPECT_FALSE(dr::load_page(partial).isNull());
    EXPECT_EQ(dr::CACHE.size(), 3);

    // Building a key needs the file's details, so a missing file throws here, while load_page
    // returned a null image for it above.
    EXPECT_THROW(dr::_cache_key(t.path("gone.png"), 0, 2400), FileError);
    dr::CACHE.clear();
}

// A file replaced outside Zirv under the very same modification time (a
// sync tool or a copy that keeps the time) is another version for the page
// cache as for the reader: a new picture, not the old one from the cache.
TEST(LoadPage, AFileReplacedUnderTheSameTimeIsAnotherVersion) {
    tk::HangGuard guard(60);
    dr::CACHE.clear();
    Tmp t;
    const struct timespec same[2] = {{UTIME_OMIT, 0}, {1600000000, 0}};
    auto stamp = [&](const QString& path) {
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), same, 0), 0);
    };
    struct Case {
        const char* what;
        QString first, second;   // the file at the path, then its replacement (moved over it)
        QSize first_size, second_size;
    };
    const std::vector<Case> cases = {
        // The same size too: only the inode tells them apart.
        {"png, same size", tk::write_png(t.path("a1.png"), 40, 30, Qt::white), tk::write_png(t.path("a2.png"), 40, 30, Qt::red),
         QSize(40, 30), QSize(40, 30)},
        {"png, other size", tk::write_png(t.path("b1.png"), 40, 30), tk::write_png(t.path("b2.png"), 64, 30),
         QSize(40, 30), QSize(64, 30)},
        {"pdf", tk::write_pdf(t.path("c1.pdf"), 1, QPageSize(QPageSize::A4)),
         tk::write_pdf(t.path("c2.pdf"), 1, QPageSize(QPageSize::Letter)), QSize(1696, 2400), QSize(1855, 2400)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const QString path = t.path(QStringLiteral("drawing-%1.").arg(i) + QFileInfo(c.first).suffix());
        // Copying leaves both source files in place until the rename.
        ASSERT_TRUE(QFile::copy(c.first, path));
        stamp(path);
        const dr::CacheKey before = dr::_cache_key(path, 0, dr::RENDER_LONG_SIDE);
        const QImage old_image = dr::load_page(path);
        ASSERT_EQ(old_image.size(), c.first_size);
        // The rename puts the second file's inode at the path. Both files exist up to this moment,
        // so their inode numbers must differ; rewriting the first file in place would have kept
        // its inode.
        ASSERT_EQ(::rename(QFile::encodeName(c.second).constData(), QFile::encodeName(path).constData()), 0);
        // The replacement brings its own modification time, so it must be stamped again to match
        // the first.
        stamp(path);
        const dr::CacheKey after = dr::_cache_key(path, 0, dr::RENDER_LONG_SIDE);
        EXPECT_EQ(after.mtime_ns, before.mtime_ns);
        EXPECT_NE(after, before);
        // Page counts are looked up by this shorter key, so it too must tell the two versions
        // apart.
        EXPECT_NE(dr::count_key(after), dr::count_key(before));
        const QImage new_image = dr::load_page(path);
        EXPECT_EQ(new_image.size(), c.second_size);
        // Compares pixels. In the first case both pictures are 40 × 30, so only white against red
        // shows that the new file was read.
        EXPECT_NE(new_image, old_image);
    }
    dr::CACHE.clear();
}

TEST(PageCache, SeventeenAtMostFirstInFirstOut) {
    dr::CACHE.clear();
    Tmp t;
    std::vector<QString> files;
    for (int i = 0; i < 18; ++i) files.push_back(tk::write_png(t.path(QStringLiteral("p%1.png").arg(i)), 8, 8));
    for (int i = 0; i < 17; ++i) dr::load_page(files[std::size_t(i)]);
    EXPECT_EQ(dr::CACHE.size(), 17);
    // This is a hit on the oldest entry. If reading renewed an entry, the next load would push out
    // files[1] instead of files[0].
    dr::load_page(files[0]);   // reading does not move it
    dr::load_page(files[17]);
    EXPECT_EQ(dr::CACHE.size(), 17);
    // The key has to use the page and long side that load_page takes by default, otherwise find()
    // would return null for a page that is cached.
    EXPECT_EQ(dr::CACHE.find(dr::_cache_key(files[0], 0, dr::RENDER_LONG_SIDE)), nullptr);
    EXPECT_NE(dr::CACHE.find(dr::_cache_key(files[1], 0, dr::RENDER_LONG_SIDE)), nullptr);
    dr::CACHE.clear();
}

TEST(CacheKey, ThePasswordIsKeptAsADigestAndChangesTheKey) {
    Tmp t;
    const QString pdf = tk::write_pdf(t.path("k.pdf"), 1);
    const dr::CacheKey before = dr::_cache_key(pdf, 0, 2400);
    EXPECT_EQ(before, dr::_cache_key(pdf, 0, 2400));
    dr::PDF_PASSWORDS.store(pdf, "");   // an empty password stored keys like none
    EXPECT_EQ(before, dr::_cache_key(pdf, 0, 2400));
    dr::PDF_PASSWORDS.store(pdf, "hunter2");
    const dr::CacheKey after = dr::_cache_key(pdf, 0, 2400);
    EXPECT_NE(before, after);
    EXPECT_FALSE(after.password.contains("hunter2"));
    EXPECT_EQ(after.password.size(), 32);
    // The count key is the page key without page and long side, so all pages and sizes of one file
    // version share a page count.
    EXPECT_EQ(dr::count_key(after),
              (dr::CountKey{pdf, after.mtime_ns, after.password, after.size, after.device, after.inode}));
    EXPECT_NE(dr::_cache_key(pdf, 1, 2400), after);
    EXPECT_NE(dr::_cache_key(pdf, 0, 1200), after);
}

TEST(RenderJob, RunsOnWorkerThreads) {
    Tmp t;
    const QString pdf = tk::write_pdf(t.path("w.pdf"), 2);
    // Sized before the threads start: each one writes its own element and the vector never moves,
    // so no lock is needed.
    std::vector<dr::RenderResult> results(4);
    std::vector<std::thread> workers;
    // The pages asked for are 0, 1, 0, 1, so each is rendered by two threads. The index is
    // captured by value because the loop goes on changing it.
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] { results[std::size_t(i)] = dr::render_job(pdf, i % 2, 600); });
    // All threads must have ended before the results are read.
    for (auto& w : workers) w.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.reason, "");
        // 595 × 600 / 842 is 423.99, hence 424.
        EXPECT_EQ(r.image.size(), QSize(424, 600));
    }
}
