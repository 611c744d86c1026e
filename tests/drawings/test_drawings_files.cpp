// Drawing files and the project folder: recognising files by content, the
// project folder and its sub-folders, stored and usable paths, and drawing
// numbers and revisions from file names.
#include "hzn/drawings.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace hzn;
using namespace hzn::model;
namespace dw = hzn::drawings;

namespace {

// Writes the bytes, replacing an existing file of that name, and returns the path. The file is
// closed when f goes out of scope, so a caller reads it complete. A failed open is reported but
// does not stop the test.
QString put(const QDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

}  // namespace

TEST(FileKind, ByContentFirstThenImageExtension) {
    QTemporaryDir tmp;
    QDir d(tmp.path());
    const QByteArray pdf("%PDF-1.7\n%junk\n");
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* kind;
    };
    // In junk-late.bin only "%PDF" fits into bytes 1020 to 1023, and the dash falls just outside.
    // The signatures holding a zero byte are given with their length, or QByteArray would stop at
    // the zero. An image extension counts when the content says nothing, in either case of
    // letters, but a .pdf extension alone does not.
    const std::vector<Case> cases = {
        {"x.pdf.pdf", pdf, "pdf"},
        {"X.PDF", pdf, "pdf"},
        {"noext", pdf, "pdf"},
        {"junk-first.bin", QByteArray(1000, 'j') + "%PDF-1.4", "pdf"},      // header ends at byte 1008
        {"junk-late.bin", QByteArray(1020, 'j') + "%PDF-1.4", ""},          // header beyond the first 1024 bytes
        {"drawing.pdf", "not a pdf at all", ""},
        {"nodash.pdf", "%PDF1.4", ""},
        {"a.bin", QByteArray("\x89PNG\r\n\x1a\n", 8), "image"},
        {"b.bin", QByteArray("\xFF\xD8\xFF\xE0", 4), "image"},
        {"c.bin", QByteArray("II\x2A\x00", 4), "image"},
        {"d.bin", QByteArray("MM\x00\x2A", 4), "image"},
        {"notes.txt", "BM is how this text starts", "image"},
        {"scan.JPG", "whatever bytes", "image"},
        {"scan.png", "", ""},
        {"notes.txt2", "plain text", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::file_kind(put(d, c.name, c.bytes)), c.kind) << c.name;
    EXPECT_EQ(dw::file_kind(d.filePath("missing.pdf")), "");
    EXPECT_EQ(dw::file_kind(tmp.path()), "");   // a folder
    // Root can read a file whatever its permissions, so this check would fail there and is left
    // out.
    if (geteuid() != 0) {
        const QString locked = put(d, "locked.pdf", pdf);
        QFile::setPermissions(locked, QFileDevice::Permissions());
        EXPECT_EQ(dw::file_kind(locked), "");
    }
}

TEST(ProjectDir, PickedFolderElseStudyFolderElseNone) {
    Study s;
    EXPECT_EQ(dw::project_dir(s), "");
    EXPECT_EQ(dw::project_dir(s, "/data/studies/unit.zirv"), "/data/studies");
    s.project_folder = "/projects/unit 4";
    // The picked folder wins even when the study file lies elsewhere, and the next line shows that
    // it needs no study file at all.
    EXPECT_EQ(dw::project_dir(s, "/data/studies/unit.zirv"), "/projects/unit 4");
    EXPECT_EQ(dw::project_dir(s), "/projects/unit 4");
}

TEST(ProjectDir, ARelativePickedFolderBelongsToTheStudyFile) {
    Study s;
    s.project_folder = "unit 4";
    EXPECT_EQ(dw::project_dir(s, "/data/studies/unit.zirv"), "/data/studies/unit 4");
    s.project_folder = "../shared";
    // The path is joined to the study file's folder and then cleaned: /data/studies/../shared
    // becomes /data/shared.
    EXPECT_EQ(dw::project_dir(s, "/data/studies/unit.zirv"), "/data/shared");
    // Never saved: no project folder, whatever the current folder is.
    EXPECT_EQ(dw::project_dir(s), "");
    // project_folder is still set here, but without a study file a relative one leads nowhere, so
    // sub_dir refuses as if none had been picked.
    EXPECT_THROW(dw::sub_dir(s, "", dw::DRAWINGS_DIR), InvalidValue);
}

TEST(SubDir, RefusedWithoutAProjectFolderAndCreatedOnRequest) {
    Study s;
    // Caught by hand because the message is compared too. FAIL is reached only if sub_dir returns
    // instead of throwing.
    try {
        dw::sub_dir(s, "", dw::MARKUPS_DIR, false);
        FAIL();
    } catch (const InvalidValue& e) {
        EXPECT_EQ(e.message(), "Choose a project folder first (or save the study), so the drawings and node markups "
                               "have somewhere to go.");
    }
    QTemporaryDir tmp;
    s.project_folder = tmp.path() + "/a/b";
    // With false the path is only worked out: nothing is created, although a/b is missing as well.
    const QString off = dw::sub_dir(s, "", dw::DRAWINGS_DIR, false);
    EXPECT_EQ(off, tmp.path() + "/a/b/Drawings");
    EXPECT_FALSE(QFileInfo::exists(off));
    // Creation is the default and makes the missing parents a and b along with the folder itself.
    EXPECT_EQ(dw::sub_dir(s, "", dw::MARKUPS_DIR), tmp.path() + "/a/b/Node markups");
    EXPECT_TRUE(QFileInfo(tmp.path() + "/a/b/Node markups").isDir());
    EXPECT_NO_THROW(dw::sub_dir(s, "", dw::MARKUPS_DIR));   // exists already

    // A plain file already has the name, so the folder cannot be created, and that is a FileError
    // rather than the InvalidValue of a missing project folder.
    put(QDir(tmp.path()), "in the way", "x");
    s.project_folder = tmp.path();
    EXPECT_THROW(dw::sub_dir(s, "", "in the way"), FileError);
}

TEST(Resolve, RelativePathsJoinTheProjectFolder) {
    Study s;
    Drawing d;
    EXPECT_EQ(dw::resolve(s, "/p/s.zirv", d), "");
    d.path = "/abs/A.pdf";
    EXPECT_EQ(dw::resolve(s, "/p/s.zirv", d), "/abs/A.pdf");
    d.path = "Drawings/A.pdf";
    EXPECT_EQ(dw::resolve(s, "/p/s.zirv", d), "/p/Drawings/A.pdf");
    // With neither a study file nor a picked folder there is nothing to join to, and the stored
    // path comes back unchanged.
    EXPECT_EQ(dw::resolve(s, "", d), "Drawings/A.pdf");
    // The slash at the end must not be doubled in the joined path.
    s.project_folder = "/proj/";
    EXPECT_EQ(dw::resolve(s, "", d), "/proj/Drawings/A.pdf");
}

TEST(Relative, InsideTheProjectFolderOnly) {
    Study s;
    EXPECT_EQ(dw::_relative(s, "", "/p/Drawings/A.pdf"), "/p/Drawings/A.pdf");
    EXPECT_EQ(dw::_relative(s, "/p/s.zirv", "/p/Drawings/A.pdf"), "Drawings/A.pdf");
    // The path is cleaned before it is compared, so a detour through x still counts as inside /p.
    EXPECT_EQ(dw::_relative(s, "/p/s.zirv", "/p/x/../Drawings/A.pdf"), "Drawings/A.pdf");
    EXPECT_EQ(dw::_relative(s, "/p/s.zirv", "/sibling/A.pdf"), "/sibling/A.pdf");
    s.project_folder = "/proj";
    EXPECT_EQ(dw::_relative(s, "/p/s.zirv", "/proj/B.png"), "B.png");
    // Once a folder is picked, the study file's own folder no longer counts as the project, and a
    // file beside the study keeps its absolute path.
    EXPECT_EQ(dw::_relative(s, "/p/s.zirv", "/p/B.png"), "/p/B.png");
}

TEST(ParseName, NumberAndRevisionFromTheFileName) {
    struct Case {
        const char* file;
        const char* number;
        const char* revision;
    };
    // Revisions come back in upper case, and brackets and separators around them are dropped. Five
    // digits are too long for a revision, so "Rev 12345" stays in the number. "Rev 3" would leave
    // no number, so the whole name serves as one. A digit directly before "rev" is accepted, as in
    // 001rev2, but a letter is not.
    const std::vector<Case> cases = {
        {"100-PID-001 Rev B.pdf", "100-PID-001", "B"},
        {"/some/folder/100-PID-001 Rev B.pdf", "100-PID-001", "B"},
        {"100-PID-001_rev.2.pdf", "100-PID-001", "2"},
        {"100-PID-001 (Revision c).pdf", "100-PID-001", "C"},
        {"PID-7 rev-A1.pdf", "PID-7", "A1"},
        {"100-PID-001.pdf", "100-PID-001", ""},
        {"Rev 3.pdf", "Rev 3", "3"},
        {"100-PID-001 Rev 12345.pdf", "100-PID-001 Rev 12345", ""},
        {"  spaced name rev d .png", "spaced name", "D"},
        {"lower-case pid rev a.tif", "lower-case pid", "A"},
        {"001rev2.pdf", "001", "2"},
        // "rev" inside a word is no revision.
        {"Preview.pdf", "Preview", ""},
        {"Crevice.pdf", "Crevice", ""},
        {"noext", "noext", ""},
    };
    for (const auto& c : cases) {
        const auto [number, revision] = dw::parse_name(QString::fromUtf8(c.file));
        EXPECT_EQ(number, QString::fromUtf8(c.number)) << c.file;
        EXPECT_EQ(revision, QString::fromUtf8(c.revision)) << c.file;
    }
}
