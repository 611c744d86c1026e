// The files around the markup export: safe writing and deletion, the
// combined PDF's pages, the export folder's record and the study's own
// export folder, and the remembered page counts.
#include "export_fixture.h"

#include "core/jsonio.h"
#include "support/processes.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>

namespace markup_test {

namespace {

// Gives each test a fresh temporary folder that is deleted with the fixture. The functions tested
// take either the folder and a bare name, from dir(), or one full path, from path().
class FolderTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so no test goes on with the empty path of a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString dir() const { return tmp.path(); }
    QString path(const QString& name) const { return tmp.filePath(name); }
    QTemporaryDir tmp;
};

// ---------------------------------------------------------------- safe writing

TEST_F(FolderTest, WritingReplacesOnlyARegularFile) {
    mk::_write_file(dir(), "a.png", "one");
    mk::_write_file(dir(), "a.png", "two");
    EXPECT_EQ(read_text(path("a.png")), "two");
    // The mask holds only the group and other bits for reading and writing, and the result must be
    // empty: the written file is open to its owner alone, whatever the owner's own bits are.
    EXPECT_EQ(QFileInfo(path("a.png")).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                         QFileDevice::ReadGroup | QFileDevice::WriteGroup),
              QFileDevice::Permissions());

    // Both links would betray a write that followed them: the text of target.png would change, and
    // nowhere.png, which does not exist, would be created.
    write_text(path("target.png"), "outside");
    ASSERT_TRUE(QFile::link(path("target.png"), path("link.png")));
    ASSERT_TRUE(QFile::link(path("nowhere.png"), path("dangling.png")));
    ASSERT_TRUE(QDir(dir()).mkdir("folder.png"));
    for (const char* name : {"link.png", "dangling.png", "folder.png"}) {
        SCOPED_TRACE(name);
        try {
            mk::_write_file(dir(), name, "new");
            // This failure is not fatal, so the loop still tries the remaining names.
            ADD_FAILURE() << "written";
        } catch (const hzn::FileError& e) {
            EXPECT_EQ(e.message(), QString(name) + " is not a regular file: not written");
        }
    }
    EXPECT_EQ(read_text(path("target.png")), "outside");
    EXPECT_FALSE(QFileInfo::exists(path("nowhere.png")));
    EXPECT_TRUE(QFileInfo(path("dangling.png")).isSymLink());
    // A refused write must also clean up after itself: no temporary file may stay in the folder.
    for (const QString& e : entries(dir())) EXPECT_FALSE(e.endsWith(".tmp")) << e.toStdString();
}

// Writes killed part way leave their temporary files in the folder; the
// folder's record, written at the end of every export, removes them, and
// nothing else.
TEST_F(FolderTest, TheRecordRemovesWhatKilledWritesLeft) {
    const pid_t ended = hzn::testkit::ended_process();
    // The names carry the id of a process that has ended, so no running writer can still own these
    // files. The two other names fit the pattern only in part, one by its suffix, one without id
    // and hex digits, and must survive.
    const QString left = QStringLiteral(".zirv-%1-0123abcd.tmp").arg(ended);
    const QString left_too = QStringLiteral(".zirv-%1-89abcdef.tmp").arg(ended);
    for (const QString& name : {left, left_too, QStringLiteral("notes.tmp"), QStringLiteral(".zirv-notes.tmp")})
        write_text(path(name), "part");
    mk::_write_file(dir(), "a.png", "image");   // an image's write leaves them to the record
    EXPECT_TRUE(QFileInfo::exists(path(left)));
    mk::_write_generated(dir(), json::object());
    EXPECT_EQ(entries(dir()), sorted({".zirv-notes.tmp", mk::GENERATED, "a.png", "notes.tmp"}));
}

// The result of _unlink tells whether something went wrong, not whether a file was removed: a
// missing file, a link and a folder all give true, and the last two stay where they are.
TEST_F(FolderTest, DeletingTouchesOnlyRegularFiles) {
    write_text(path("file.png"), "x");
    write_text(path("target.png"), "outside");
    ASSERT_TRUE(QFile::link(path("target.png"), path("link.png")));
    ASSERT_TRUE(QFile::link(path("nowhere.png"), path("dangling.png")));
    ASSERT_TRUE(QDir(dir()).mkdir("folder"));
    write_text(path("folder/inside.txt"), "y");
    struct Case {
        const char* name;
        bool entry_left;
    } cases[] = {{"file.png", false}, {"missing.png", false}, {"link.png", true}, {"dangling.png", true},
                 {"folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(mk::_unlink(path(c.name)));
        // QFileInfo::exists() follows links and is false for a dangling one, so isSymLink() is
        // needed to see that the entry itself is still there.
        EXPECT_EQ(QFileInfo(path(c.name)).exists() || QFileInfo(path(c.name)).isSymLink(), c.entry_left);
    }
    EXPECT_EQ(read_text(path("target.png")), "outside");
    EXPECT_EQ(read_text(path("folder/inside.txt")), "y");
}

// Conditions no user overrides, root included: a file system that deletes
// nothing (the kernel's own, /proc) and a file that is its own folder's
// parent.  The entry is left and the deletion reported.
TEST_F(FolderTest, AFileThatCannotBeDeletedIsReported) {
    write_text(path("plain.png"), "x");
    // Since _unlink gives true for entries that are not regular files, this case proves something
    // only if /proc/version counts as one. The second path differs from a merely missing file,
    // which gives true: its parent is a file, so the lookup itself fails.
    ASSERT_TRUE(QFileInfo(QStringLiteral("/proc/version")).isFile());
    for (const QString& file : {QStringLiteral("/proc/version"), path("plain.png") + QStringLiteral("/inside.png")}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_FALSE(mk::_unlink(file));
    }
    EXPECT_TRUE(QFileInfo(QStringLiteral("/proc/version")).isFile());
    EXPECT_EQ(read_text(path("plain.png")), "x");
}

// ---------------------------------------------------------------- combined PDF

QImage two_tone(int w, int h) {
    // Red everywhere except the bottom-right quarter, so a page that is flipped, shifted or
    // cropped shows the wrong colour in a corner. Taking w - w / 2 as the width reaches the edge
    // for odd sizes too: 5 pixels give 2 red and 3 blue.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QPainter p(&img);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::blue);   // the bottom-right quarter
    return img;
}

// Lets each channel differ by up to 7, enough for small shifts from embedding and rendering, far
// too little to take red for blue.
bool near(QRgb got, const QColor& want) {
    const QColor c(got);
    return std::abs(c.red() - want.red()) < 8 && std::abs(c.green() - want.green()) < 8 &&
           std::abs(c.blue() - want.blue()) < 8;
}

TEST(CombinedPdf, EveryPageIsItsImageAt150DotsPerInch) {
    const QByteArray bytes = mk::_pdf_bytes({two_tone(1500, 1000), two_tone(600, 900)});
    QTemporaryDir tmp;
    const QString file = tmp.filePath("all.pdf");
    write_text(file, bytes);
    const auto sizes = pdf_pages(file);
    ASSERT_EQ(sizes.size(), 2u);
    // 1500 × 1000 px: 254 × 169.33 mm = 720 × 480 pt.
    EXPECT_NEAR(sizes[0].width(), 720, 0.3);
    EXPECT_NEAR(sizes[0].height(), 480, 0.3);
    // 600 × 900 px at 150 per inch is 4 × 6 inches, or 288 × 432 pt: the second page has its own
    // size and orientation, not those of the first.
    EXPECT_NEAR(sizes[1].width(), 288, 0.3);
    EXPECT_NEAR(sizes[1].height(), 432, 0.3);
    // Each image fills its own page: the corners show the image's corners.
    QPdfDocument doc;
    ASSERT_EQ(doc.load(file), QPdfDocument::Error::None);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // A quarter of the size in points is enough to look at corners: the first page becomes 180
        // × 120 px and is sampled at (3, 3) and (176, 116), a few pixels in from the edge where
        // blending could change the colour.
        const QSize px = (sizes[size_t(i)] / 4).toSize();
        const QImage page = doc.render(i, px);
        ASSERT_FALSE(page.isNull());
        EXPECT_TRUE(near(page.pixel(3, 3), Qt::red));
        EXPECT_TRUE(near(page.pixel(px.width() - 4, px.height() - 4), Qt::blue));
    }
    EXPECT_TRUE(mk::_pdf_bytes({}).size() < 1000);   // no page drawn
}

// ---------------------------------------------------------------- record

TEST_F(FolderTest, TheRecordIsWrittenInItsLayoutAndReadBackInOrder) {
    json rec = json::object();
    rec["v"] = 4;
    rec["study"] = "s1";
    rec["folder"] = "/p/Node markups/Ünit [s1]";
    rec["pages"] = json::object();
    rec["pages"]["d|0"] = json{{"hash", "ab"}, {"files", json::array({"Ünit p1 [d p1].png"})}};
    rec["pdf"] = json{{"hash", ""}, {"file", ""}};
    rec["retry"] = json::array();
    rec["legacy_note"] = false;
    rec["updated"] = "2026-01-02T03:04:05+00:00";
    mk::_write_generated(dir(), rec);
    // The file is fixed byte for byte: one space per level, keys in the order they were set rather
    // than sorted, Ü as its two UTF-8 bytes and not as an escape, an empty array on one line, and
    // no newline at the end.
    const QByteArray golden =
        "{\n"
        " \"v\": 4,\n"
        " \"study\": \"s1\",\n"
        " \"folder\": \"/p/Node markups/\xc3\x9cnit [s1]\",\n"
        " \"pages\": {\n"
        "  \"d|0\": {\n"
        "   \"hash\": \"ab\",\n"
        "   \"files\": [\n"
        "    \"\xc3\x9cnit p1 [d p1].png\"\n"
        "   ]\n"
        "  }\n"
        " },\n"
        " \"pdf\": {\n"
        "  \"hash\": \"\",\n"
        "  \"file\": \"\"\n"
        " },\n"
        " \"retry\": [],\n"
        " \"legacy_note\": false,\n"
        " \"updated\": \"2026-01-02T03:04:05+00:00\"\n"
        "}";
    EXPECT_EQ(read_text(path(mk::GENERATED)), golden);
    // Comparing the dumps also holds the order of the keys after reading.
    EXPECT_EQ(mk::_read_generated(dir()).dump(), rec.dump());
}

TEST_F(FolderTest, ARecordThatIsNotPlainJsonReadsAsEmpty) {
    QTemporaryDir real;
    write_text(real.filePath(mk::GENERATED), "{\"study\": \"s1\"}");
    // Each case puts something else under the record's name in a new folder. Reading must give an
    // empty object and not throw, so to a caller a damaged record looks the same as none.
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"a link to a valid record", [&](const QString& p) { QFile::link(real.filePath(mk::GENERATED), p); }},
        {"a byte-order mark", [](const QString& p) { write_text(p, "\xEF\xBB\xBF{\"study\": \"s1\"}"); }},
        {"invalid UTF-8", [](const QString& p) { write_text(p, "{\"study\": \"s\xff\"}"); }},
        {"an array", [](const QString& p) { write_text(p, "[1, 2]"); }},
        {"an empty file", [](const QString& p) { write_text(p, ""); }},
        {"broken JSON", [](const QString& p) { write_text(p, "{\"study\": "); }},
        {"a folder", [](const QString& p) { QDir().mkdir(p); }},
        {"nothing", [](const QString&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        c.make(d.filePath(mk::GENERATED));
        EXPECT_EQ(mk::_read_generated(d.path()), json::object());
    }
    // The link's target is a valid record when read directly, so the first case was refused for
    // being a link and not for its contents.
    EXPECT_EQ(mk::_read_generated(real.path())["study"], "s1");
}

TEST(ExportRecord, OnlyPlainNamesAreTakenFromARecord) {
    // A name from a record must be a string naming an entry directly in the folder. A backslash
    // counts as a separator too, and the record's own name is refused, so a record cannot list
    // itself among its files.
    for (const json& bad : {json(""), json("."), json(".."), json("a/b.png"), json("..\\b.png"), json("/abs.png"),
                            json(".zirv-generated.json"), json(5), json(nullptr), json::array({"a.png"})})
        EXPECT_FALSE(mk::_plain(bad)) << bad.dump();
    // A leading dot alone does not disqualify a name.
    for (const json& good : {json("a.png"), json(".hidden.png"), json("Node 1 [d p1].png")})
        EXPECT_TRUE(mk::_plain(good)) << good.dump();
}

TEST(ExportRecord, TheValidatedCopyKeepsOnlyWhatCanBeTrusted) {
    Study s;
    s.id = "s1";
    QTemporaryDir d;
    // The record must name its folder by the canonical path, which can differ from the temporary
    // folder's path where that runs through links.
    const QString canon = mk::_canonical(d.path());
    const json stored = json::parse(R"({
        "extra": 1,
        "updated": 0,
        "folder": ")" + canon.toStdString() + R"(",
        "study": "s1",
        "pages": {"a|0": {"hash": null, "files": [3, "sub/x.png", "ok.png"], "more": 1},
                  "a|1": "not an object",
                  "a|2": {"hash": "h", "files": "x.png"}},
        "pdf": {"hash": "p", "file": "../all.pdf"},
        "retry": ["r.png", "/etc/passwd"],
        "sha256": {"ok.png": ")" + std::string(64, 'a') + R"(", "short.png": "abc", "../x.png": ")" +
                  std::string(64, 'b') + R"(", "n.png": 5},
        "legacy_note": 1
    })");
    const auto e = mk::_entry(stored, s, d.path());
    ASSERT_TRUE(e);
    // Unknown keys are gone, the order is the record's own, and values of the wrong type fall back
    // to empty ones. Page a|1 is dropped because it is no object, while a|2 stays with an empty
    // file list. The PDF loses its hash along with its bad file name, and a checksum stays only
    // with a plain name and 64 characters.
    EXPECT_EQ(e->dump(), json::parse(R"({"v": 4, "study": "s1", "folder": ")" + canon.toStdString() + R"(",
        "pages": {"a|0": {"hash": "", "files": ["ok.png"]}, "a|2": {"hash": "h", "files": []}},
        "pdf": {"hash": "", "file": ""}, "retry": ["r.png"], "sha256": {"ok.png": ")" + std::string(64, 'a') + R"("},
        "legacy_note": false, "updated": ""})")
                             .dump());
    // A wrong study or folder rejects the record as a whole, unlike a bad field, which only falls
    // back to its default.
    json other = stored;
    other["study"] = "s2";
    EXPECT_FALSE(mk::_entry(other, s, d.path()));
    other = stored;
    other["folder"] = canon.toStdString() + "/../x";
    EXPECT_FALSE(mk::_entry(other, s, d.path()));
}

TEST(ExportRecord, ContainmentComparesWholeComponents) {
    QTemporaryDir d;
    QDir(d.path()).mkpath("Node markups/a");
    // This name begins with the text of the other folder's name, so a comparison of plain string
    // prefixes would wrongly count it as inside.
    QDir(d.path()).mkpath("Node markups b");
    const QString m = d.filePath("Node markups");
    EXPECT_TRUE(mk::_inside(m, m));
    EXPECT_TRUE(mk::_inside(m + "/a", m));
    EXPECT_TRUE(mk::_inside(m + "/a/../a", m));
    EXPECT_FALSE(mk::_inside(d.filePath("Node markups b"), m));
    // By its text this path lies inside, but the link leads to the folder beside it: links are
    // resolved before the comparison.
    QFile::link(d.filePath("Node markups b"), m + "/escape");
    EXPECT_FALSE(mk::_inside(m + "/escape", m));
    const QString now = mk::_now();
    // The stamp is in UTC with its offset written out; the fraction is either absent or exactly
    // six digits.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00$)").match(now).hasMatch())
        << now.toStdString();
}

// ---------------------------------------------------------------- the study's folder

class StudyFolder : public ExportTest {};

TEST_F(StudyFolder, ANewFolderIsNamedFromTheTitleAndItsTagAndTakesANumberWhenTheNameIsInUse) {
    EXPECT_EQ(export_folder(), "");
    EXPECT_FALSE(QFileInfo::exists(markups_dir()));   // looking creates nothing
    // An empty title falls back to the word Study in the folder name.
    study().info->title = "";
    const QString tag = "[" + study().id + "]";
    QDir().mkpath(markups_dir());
    // The broken link occupies the name although QFileInfo::exists() denies it, so the search for
    // a free name has to notice links as well and go on to (2).
    ASSERT_TRUE(QFile::link(markups_dir() + "/gone", markups_dir() + "/Study " + tag));   // a broken link
    const QString made = mk::study_dir(study(), proj.study_path, true);
    EXPECT_EQ(QFileInfo(made).fileName(), "Study " + tag + " (2)");
    const json rec = mk::_read_generated(made);
    EXPECT_EQ(rec["study"], json(study().id));
    EXPECT_EQ(rec["folder"], json(mk::_canonical(made)));
    EXPECT_EQ(mk::study_dir(study(), proj.study_path), made);   // found again by its record

    // A long title is cut so that the name stays at 115 characters; the tag is never cut.
    auto other = std::make_shared<Study>(study());
    other->id = "other-id";
    // The second study gets an info object of its own, so setting the long title cannot reach the
    // first study.
    other->info = std::make_shared<hzn::model::StudyInfo>();
    // The title has 144 characters and its space is the 104th, just where the cut falls. Without
    // that space the name is 103 + 1 + 10 = 114 characters long.
    other->info->title = QString(103, 'x') + " " + QString(40, 'y');
    const QString long_one = QFileInfo(mk::study_dir(*other, proj.study_path, true)).fileName();
    EXPECT_EQ(long_one, QString(103, 'x') + " [other-id]");   // cut at 114 - 10 = 104 characters, the space there removed
    EXPECT_LE(long_one.size(), 115);
}

TEST_F(StudyFolder, ACopyALinkOrAMovedFolderIsNeverTheStudysOwn) {
    const QString own = mk::study_dir(study(), proj.study_path, true);
    const QString tag = "[" + study().id + "]";
    // A copy beside it carries the first folder's record.
    const QString copy = markups_dir() + "/Copy of " + tag;
    // The copied record still names the first folder, so it does not match the place where it now
    // lies.
    QDir().mkpath(copy);
    QFile::copy(own + "/" + mk::GENERATED, copy + "/" + mk::GENERATED);
    EXPECT_FALSE(mk::_verified(copy, study()));
    EXPECT_TRUE(mk::_verified(own, study()));
    // A link to the real folder.
    ASSERT_TRUE(QFile::link(own, markups_dir() + "/Link " + tag));
    EXPECT_FALSE(mk::_verified(markups_dir() + "/Link " + tag, study()));
    EXPECT_EQ(mk::study_dir(study(), proj.study_path), own);
    // The whole project moved: nothing is verified there, a new folder is made beside the old one.
    QTemporaryDir elsewhere;
    const QString moved = elsewhere.filePath("moved");
    // The records move along unchanged and keep the old absolute folder path, so none of them
    // matches any more.
    ASSERT_TRUE(QDir().rename(proj.folder, moved));
    const QString moved_path = moved + "/study.zirv";
    EXPECT_EQ(mk::study_dir(study(), moved_path), "");
    const QString fresh = mk::study_dir(study(), moved_path, true);
    // The old folder came along and still has the plain name, hence the number.
    EXPECT_EQ(QFileInfo(fresh).fileName(), "Marked study " + tag + " (2)");
    // Moved back before elsewhere goes out of scope, which would delete the project with it.
    ASSERT_TRUE(QDir().rename(moved, proj.folder));
}

TEST_F(StudyFolder, OfTwoVerifiedFoldersTheNewestIsUsed) {
    const QString tag = "[" + study().id + "]";
    QDir().mkpath(markups_dir());
    // Makes a folder that passes verification, since _new_entry fills in the study and this very
    // folder, and then sets the stamp the test needs.
    auto make = [&](const QString& name, const char* updated) {
        const QString f = markups_dir() + "/" + name;
        QDir().mkdir(f);
        json rec = mk::_new_entry(study(), f);
        rec["updated"] = updated;
        mk::_write_generated(f, rec);
        return f;
    };
    make("A " + tag, "2026-05-01T10:00:00+00:00");
    const QString b = make("B " + tag, "2026-04-01T10:00:00+00:00");
    const QString c = make("C " + tag, "2026-05-01T10:00:00+00:00");
    // B is older and drops out; A and C share a stamp, so the name decides and C wins.
    EXPECT_EQ(mk::study_dir(study(), proj.study_path), c);   // equal stamps: the greater name
    (void)b;
    EXPECT_TRUE(mk::has_generated(study(), proj.study_path) == false);   // nothing listed in it
    json rec = mk::_read_generated(c);
    // One listed name is enough, here under retry; left.png itself is never created.
    rec["retry"] = json::array({"left.png"});
    mk::_write_generated(c, rec);
    EXPECT_TRUE(mk::has_generated(study(), proj.study_path));
}

TEST_F(StudyFolder, PageCountsAreRememberedOnlyOnceKnown) {
    const QString pdf = dw::resolve(study(), proj.study_path, *proj.pdf);
    // A missing file counts 0 and that 0 is not stored, or the file would keep counting 0 after it
    // appeared.
    EXPECT_EQ(mk::_count(proj.folder + "/missing.pdf"), 0);
    EXPECT_TRUE(mk::COUNT_CACHE.empty());
    EXPECT_EQ(mk::_count(pdf), 2);
    EXPECT_EQ(mk::COUNT_CACHE.size(), 1u);
    // A PDF that does not open yet (here: not a PDF at all under a PDF's
    // bytes) counts 0 and is counted again once it opens.
    const QString later = proj.folder + "/later.pdf";
    write_text(later, "%PDF-1.4 broken");
    EXPECT_EQ(mk::_count(later), 0);
    EXPECT_EQ(mk::COUNT_CACHE.size(), 1u);
    // The cache is emptied whole above 256 entries.
    for (int i = 0; i < 257; ++i) mk::COUNT_CACHE[{QString::number(i), 1, 1}] = 1;
    EXPECT_EQ(mk::_count(pdf), 2);   // cached: no growth
    EXPECT_EQ(mk::COUNT_CACHE.size(), 258u);
    EXPECT_EQ(mk::_count(dw::resolve(study(), proj.study_path, *proj.png)), 1);
    EXPECT_EQ(mk::COUNT_CACHE.size(), 1u);
}

TEST_F(StudyFolder, TheCombinedPdfAloneIsMadeInMemory) {
    const QByteArray bytes = mk::combined_pdf(study(), proj.study_path);
    EXPECT_FALSE(QFileInfo::exists(markups_dir()));   // nothing written into the project
    QTemporaryDir tmp;
    write_text(tmp.filePath("all.pdf"), bytes);
    // Two pages from the PDF drawing and one from the PNG.
    EXPECT_EQ(pdf_pages(tmp.filePath("all.pdf")).size(), 3u);
    QFile::remove(dw::resolve(study(), proj.study_path, *proj.png));
    // The first call already drew the PNG, so its page could still come from the cache although
    // the file is gone.
    dr::CACHE.clear();
    try {
        mk::combined_pdf(study(), proj.study_path);
        ADD_FAILURE() << "made without a page";
    } catch (const hzn::InvalidValue& e) {
        EXPECT_TRUE(e.message().startsWith("100-PID-002 page 1 could not be drawn")) << e.message().toStdString();
    }
    // A study without drawings is an error here, whereas _pdf_bytes accepts an empty list of
    // images.
    Study empty;
    EXPECT_THROW(mk::combined_pdf(empty, QString()), hzn::InvalidValue);
}

// The decision rests on the name alone, as no such files exist here. A bracketed tag such as [d
// p1] marks a name of the present form, which must not be taken for an old one, and neither must
// the present combined PDF or another file type.
TEST(ExportNames, TheEarlierReleasesNamesAreRecognised) {
    EXPECT_TRUE(mk::_looks_102("100-PID-001 node markup.png"));
    EXPECT_TRUE(mk::_looks_102("Node 3 Flash, 100-PID-002 p1.png"));
    EXPECT_TRUE(mk::_looks_102(mk::OLD_PDF));
    EXPECT_FALSE(mk::_looks_102("100-PID-001 node markup [d p1].png"));
    EXPECT_FALSE(mk::_looks_102(mk::ALL_PDF));
    EXPECT_FALSE(mk::_looks_102("Node 3.jpg"));
}

}  // namespace

}  // namespace markup_test
