// Saving a workbook when the file system refuses: the message names the
// system's reason and nothing reaches the standard error stream.
#include "core/errors.h"
#include "hzn/xlsx_book.h"
#include "exports/xlsx_capture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace hzn {
namespace {

// The file size limit is in force only inside the lambda, so the failing save sits between two
// good ones: the first proves the workbook is big enough to hit the limit, the last that the
// failure left the book usable.
TEST(XlsxSave, AFileSystemThatRefusesNamesItsReasonQuietly) {
    xlsx::Book wb;
    fill_sizeable(wb);
    ASSERT_GT(wb.save().size(), 40000);   // the workbook needs more than the limit below
    // No byte array has size -1, and the assignment in the lambda runs only if save() returns.
    // Finding -1 afterwards therefore means save() left by an exception and gave out no bytes.
    qsizetype got = -1;
    Outcome o = run_capturing_stderr([&] {
        FileSizeLimit limit(16 * 1024);
        got = wb.save().size();
    });
    EXPECT_EQ(got, -1) << "a workbook cut short was handed out";
    // The expected text is asked from strerror rather than typed, so the check holds whatever
    // language the system words its messages in.
    EXPECT_TRUE(o.error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << o.error.toStdString();
    EXPECT_FALSE(o.error.contains("ZIP_ERRNO")) << o.error.toStdString();
    EXPECT_EQ(o.stderr_text, "");
    // Afterwards the same workbook saves again.
    EXPECT_GT(wb.save().size(), 40000);
}

// A plain file stands where the temporary folder should be, so creating anything beneath that path
// fails with ENOTDIR.
TEST(XlsxSave, ATemporaryFolderThatIsAFileNamesItsReasonQuietly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("not-a-folder");
    {
        // The inner block closes the file before TMPDIR is pointed at it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // The environment belongs to the whole process, so it has to be put back. qgetenv gives an
    // empty array for an unset and for an empty variable alike, hence the separate flag.
    const QByteArray old = qgetenv("TMPDIR");
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    // This has to come after the QTemporaryDir above, which itself picks its place from TMPDIR.
    qputenv("TMPDIR", QFile::encodeName(file));
    xlsx::Book wb;
    fill_sizeable(wb);
    Outcome o = run_capturing_stderr([&] { wb.save(); });
    // Restored before the checks, so that later tests find a usable temporary folder whatever the
    // outcome here.
    if (had) qputenv("TMPDIR", old);
    else qunsetenv("TMPDIR");
    EXPECT_TRUE(o.error.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR)))) << o.error.toStdString();
    EXPECT_EQ(o.stderr_text, "");
}

}  // namespace
}  // namespace hzn

namespace hzn {
namespace {

// A zip archive of the parts (name, text), each deflated or stored.
QByteArray archive(const std::vector<std::pair<std::string, std::string>>& parts, bool stored = false) {
    // Locals are destroyed in reverse order: the QFile below closes first, then the folder is
    // removed with the archive in it. The caller gets only the bytes.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("a.zip"));
    int err = 0;
    zip_t* za = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open");
    for (const auto& [name, text] : parts) {
        // The last argument 0 leaves the memory with the caller, and libzip reads it only in
        // zip_close. The loop must therefore bind to the strings in parts by reference; a copy
        // made per turn would be gone by then.
        zip_source_t* s = zip_source_buffer(za, text.data(), text.size(), 0);
        const zip_int64_t i = zip_file_add(za, name.c_str(), s, ZIP_FL_OVERWRITE);
        if (i < 0) throw std::runtime_error("zip_file_add");
        zip_set_file_compression(za, zip_uint64_t(i), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // libzip writes the archive at this call, so the file can be read back only afterwards.
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    QFile f(QFile::decodeName(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

TEST(XlsxSave, APartIsWholeWhenItEndsWithItsRootsClosingTag) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    // Long texts cross the pieces the parts are read in.
    const std::string rows = [] {
        // Each row has at least 32 characters, so the 20000 rows make more than 640,000, many
        // times the 65,536 of one piece.
        std::string t;
        for (int i = 0; i < 20000; ++i) t += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(i * 7) + "</v></c></row>";
        return t;
    }();
    // At over 70,000 characters the comment pushes the root's opening tag out of the first piece.
    const std::string long_comment = "<!--" + std::string(70000, 'x') + "-->";
    struct Case {
        const char* what;
        std::string text;
        bool whole;
    };
    // Texts of a given length: the parts are read in pieces of 64 KiB, so
    // that the closing tag, or the last text before the blanks, crosses two.
    auto sized = [&decl](size_t length, const std::string& end) {
        const std::string head = decl + "<worksheet>";
        // The filler makes the text exactly length characters long. Length must be at least that
        // of head and end together, or the unsigned subtraction wraps round.
        return head + std::string(length - head.size() - end.size(), 'x') + end;
    };
    const size_t piece = 1 << 16;
    // The tag </worksheet> has 12 characters. At piece + 5 it starts 7 before the boundary and is
    // split 7 and 5; at piece + 12 it starts right on the boundary. With 2990 blanks after it and
    // a length of piece + 3000, it starts 2 before the boundary.
    const std::vector<Case> cases = {
        {"the closing tag across two pieces", sized(piece + 5, "</worksheet>"), true},
        {"the closing tag just after a piece", sized(piece + 12, "</worksheet>"), true},
        {"the last text across two pieces, blanks after", sized(piece + 3000, "</worksheet>" + std::string(2990, ' ')), true},
        {"a piece of text longer than what is kept", sized(2 * piece + 100, "</worksheet>"), true},
        {"cut across two pieces", sized(piece + 5, "</worksheet"), false},
        {"short and whole", decl + "<worksheet a=\"1\"><x/></worksheet>", true},
        {"blanks after the closing tag", decl + "<worksheet><x/></worksheet>\r\n \t\n", true},
        {"a root closed in itself", decl + "<worksheet a=\"1\"/>", true},
        {"a root closed in itself with blanks after", decl + "<worksheet/>\n\n", true},
        {"long and whole", decl + "<worksheet>" + rows + "</worksheet>", true},
        {"long, with blanks longer than a piece after", decl + "<sst>" + rows + "</sst>" + std::string(200000, ' '), true},
        {"a root after a long comment", decl + long_comment + "<sst count=\"1\"><si/></sst>", true},
        {"empty", "", false},
        {"only blanks", "  \n", false},
        {"only the declaration", decl, false},
        {"cut in the closing tag", decl + "<worksheet><x/></workshe", false},
        {"cut inside", decl + "<worksheet>" + rows.substr(0, 100000), false},
        {"long, cut short", decl + "<worksheet>" + rows + "</sheetData>", false},
        {"another element closed last", decl + "<worksheet><x></x>", false},
        {"closed by another name", decl + "<worksheet></worksheets>", false},
        {"a child closed in itself last", decl + "<worksheet><x/>", false},
        {"a lone < at the end", decl + "<", false},
        {"a root name cut off", decl + long_comment + "<sst", false},
    };
    for (const Case& c : cases)
        for (bool stored : {false, true}) {
            const QByteArray zip = archive({{"[Content_Types].xml", decl + "<Types/>"}, {"xl/part.xml", c.text}}, stored);
            EXPECT_EQ(xlsx::parts_whole(zip), c.whole) << c.what << (stored ? " (stored)" : " (deflated)");
        }
    // Parts that are not XML are not looked into; every XML part is.
    EXPECT_TRUE(xlsx::parts_whole(archive({{"xl/media/image1.png", "\x89PNG"}, {"_rels/.rels", "<Relationships/>"}})));
    // The first part is whole and the second is cut, so a check that stopped at the first part, or
    // passed over .rels names, would fail here.
    EXPECT_FALSE(xlsx::parts_whole(archive({{"a.xml", "<a></a>"}, {"_rels/.rels", "<Relationships>"}})));
    // Bytes that do not open as an archive give false, not an exception.
    EXPECT_FALSE(xlsx::parts_whole(QByteArray("not a zip archive")));
}

TEST(XlsxSave, ASavedWorkbookIsWholeAndACutOneIsNot) {
    xlsx::Book wb;
    fill_sizeable(wb);
    const QByteArray file = wb.save();
    EXPECT_TRUE(xlsx::parts_whole(file));
    // The same archive with its largest part cut short (and stored again).
    zip_error_t err;
    zip_error_init(&err);
    // The source reads straight from the memory of file, which must stay unchanged until the
    // archive is closed.
    zip_source_t* src = zip_source_buffer_create(file.constData(), zip_uint64_t(file.size()), 0, &err);
    // When the open succeeds the archive owns the source, so closing the archive releases both.
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    ASSERT_TRUE(za);
    std::vector<std::pair<std::string, std::string>> parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        // st.size is the unpacked size, so one read fetches the complete part.
        std::string text(size_t(st.size), '\0');
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        zip_fread(f, text.data(), st.size);
        zip_fclose(f);
        // st.name points into memory of the open archive; the pair takes its own copy before
        // zip_close.
        parts.emplace_back(st.name, std::move(text));
    }
    zip_close(za);
    zip_error_fini(&err);
    // The repacked parts pass while uncut, so the failure below comes from the cut and not from
    // the repacking.
    EXPECT_TRUE(xlsx::parts_whole(archive(parts)));
    auto largest = std::max_element(parts.begin(), parts.end(),
                                    [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    // Half of the text goes, and with it the root's closing tag.
    largest->second.resize(largest->second.size() / 2);
    EXPECT_FALSE(xlsx::parts_whole(archive(parts))) << largest->first;
}

}  // namespace
}  // namespace hzn
