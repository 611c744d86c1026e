/*
 * Checks how legal documents become plain text, how their unfilled markers are found, and how the
 * third-party notices file is located and read. The text tests go from fixed strings to the
 * shipped documents and then to files written in a temporary folder. The notices tests share the
 * process environment: APPDIR adds a first place to search, so the test that sets it also clears
 * it.
 */
#include "hzn/legal_texts.h"
#include "hzn/notices.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace hzn;

namespace {

struct PlainCase {
    const char* name;
    QString md;
    QString expected;
};

}  // namespace

TEST(LegalTexts, PlainRemovesTheMarksTheDocumentsUse) {
    // A table row loses its outer bars and gets a two-space indent, with a middle dot between
    // cells. The row |---|---| vanishes, but |:--|--:| is kept as the cells ":--" and "--:".
    const std::vector<PlainCase> cases = {
        {"heading", "## Scope\nText", "Scope\nText"},
        {"bare heading joins the next line", "#\n\nText", "Text"},
        {"bold and code", "**Note:** see `settings`", "Note: see settings"},
        {"table", "| Item | Value |\n|---|---|\n| A | 1 |", QString("  Item  \u00b7  Value\n  A  \u00b7  1")},
        {"aligned rule stays a row", "|:--|--:|", "  :--|--:"},
        {"italics and links stay", "*a* [b](c)", "*a* [b](c)"},
    };
    for (const auto& c : cases) EXPECT_EQ(legal_texts::plain(c.md), c.expected) << c.name;
}

TEST(LegalTexts, MarkersAreCaseSensitive) {
    const QString s = "[[Company address]] [effective date: soon] [OWNER TO CONFIRM] [Owner to confirm] "
                      "[Effective date] [[ ]]";
    QStringList found;
    auto it = legal_texts::PLACEHOLDER.globalMatch(s);
    while (it.hasNext()) found << it.next().captured(0);
    // Four of the six bracketed pieces match. A pair of double brackets counts even with only a
    // blank inside.
    EXPECT_EQ(found, QStringList({"[[Company address]]", "[effective date: soon]", "[OWNER TO CONFIRM]", "[[ ]]"}));
}

TEST(LegalTexts, ShippedDocumentsAreFoundBesideTheLibrary) {
    ASSERT_TRUE(QFileInfo(legal_texts::folder()).isDir()) << legal_texts::folder().toStdString();
    for (const auto& [name, title] : legal_texts::DOCS) EXPECT_FALSE(legal_texts::text(name).isEmpty()) << name.toStdString();
    const QStringList marks = legal_texts::placeholders();
    // Stops here on an empty list, since first() below needs an element.
    ASSERT_FALSE(marks.isEmpty());
    EXPECT_TRUE(marks.first().startsWith("TERMS_OF_USE.md: ["));
    const QString all = legal_texts::combined_text();
    // Joining n texts takes n - 1 separators, so 3 means four documents.
    EXPECT_EQ(all.count(QString("\n\n") + QString(72, '=') + "\n\n"), 3);
    EXPECT_TRUE(all.startsWith(legal_texts::plain(legal_texts::text("TERMS_OF_USE.md"))));
    EXPECT_FALSE(all.contains('\r'));
}

TEST(LegalTexts, LineBreaksAreReadAsLineFeeds) {
    QTemporaryDir dir;
    const QString p = dir.filePath("doc.md");
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Holds all three line endings: the pair \r\n must become one line feed, not two, and a lone
    // \r also becomes one.
    f.write("# A\r\nb\rc\n");
    f.close();
    EXPECT_EQ(legal_texts::read_text_file(p), "# A\nb\nc\n");
    EXPECT_THROW(legal_texts::read_text_file(dir.filePath("missing.md")), hzn::FileError);
    QFile bad(dir.filePath("bad.md"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The byte 0xff never occurs in UTF-8, so this must raise the same error type as a missing
    // file.
    bad.write("\xff\xfe\xfa");
    bad.close();
    EXPECT_THROW(legal_texts::read_text_file(dir.filePath("bad.md")), hzn::FileError);
}

TEST(Notices, CandidatesKeepTheirOrder) {
    // An inherited APPDIR would put a fourth candidate in front and shift the indexes below.
    qunsetenv("APPDIR");
    QStringList c = notices::candidates();
    ASSERT_EQ(c.size(), 3);
    EXPECT_TRUE(c[0].endsWith("/THIRD_PARTY_NOTICES.txt"));
    EXPECT_TRUE(c[1].endsWith("/../Resources/THIRD_PARTY_NOTICES.txt"));
    EXPECT_TRUE(c[2].endsWith("/build/THIRD_PARTY_NOTICES.txt"));

    QTemporaryDir dir;
    qputenv("APPDIR", dir.path().toUtf8());
    c = notices::candidates();
    ASSERT_EQ(c.size(), 4);
    EXPECT_EQ(c[0], dir.filePath("THIRD_PARTY_NOTICES.txt"));
    // A file in the unpack folder wins; a folder of that name is skipped.
    QDir(dir.path()).mkdir("THIRD_PARTY_NOTICES.txt");
    EXPECT_NE(notices::path(), c[0]);
    // The folder has to go before a file of the same name can be created.
    QDir(dir.path()).rmdir("THIRD_PARTY_NOTICES.txt");
    QFile f(c[0]);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("one\r\ntwo\r\n");
    f.close();
    EXPECT_EQ(notices::path(), c[0]);
    EXPECT_EQ(notices::text(), "one\ntwo\n");
    // An empty file gives empty text, not the message.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.close();
    EXPECT_EQ(notices::text(), "");
    qunsetenv("APPDIR");
}

TEST(Notices, TheBuildPutsTheNoticesBesideThePrograms) {
    // The test program lives in the build's program folder, where the notices are generated.
    const QString p = notices::path();
    // Checked before the text, because text() can also return a message in place of a file's
    // content.
    ASSERT_FALSE(p.isEmpty());
    const QString t = notices::text();
    EXPECT_TRUE(t.contains("open-source components"));
    EXPECT_TRUE(t.contains("libqt6core6"));
}
