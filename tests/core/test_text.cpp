// Text helpers against what Python's str methods and difflib give.
#include "core/text.h"

#include <gtest/gtest.h>

using namespace hzn;

namespace {
QString u(const char* s) {
    return QString::fromUtf8(s);
}
}  // namespace

TEST(Text, CodePoints) {
    const QString s = u("a\U0001F600b\u00e9");   // a, emoji (two UTF-16 units), b, é
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(text::length(s), 4);
    EXPECT_EQ(text::left(s, 1), "a");
    EXPECT_EQ(text::left(s, 2), u("a\U0001F600"));   // never half a pair
    EXPECT_EQ(text::left(s, 10), s);
    EXPECT_EQ(text::left(s, 0), "");
    EXPECT_EQ(text::left(s, -1), "");
    EXPECT_EQ(text::length(QString()), 0);
    // A lone surrogate counts as one code point.
    EXPECT_EQ(text::length(QString(QChar(0xD800)) + "x"), 2);
}

TEST(Text, WhiteSpace) {
    struct {
        const char* in;
        const char* stripped;
        const char* squashed;
    } cases[] = {
        {"  a  b  ", "a  b", "a b"},
        {"\t\na\r\n", "a", "a"},
        {"\u00a0\u3000x\u2028y\u0085", "x\u2028y", "x y"},
        {"\u001cz\u001f", "z", "z"},
        {"", "", ""},
        {" \u2003 ", "", ""},
        {"\u200bq", "\u200bq", "\u200bq"},   // a zero-width space is not white space
        {"a b c", "a b c", "a b c"},
        {"a\tb", "a\tb", "a b"},
        {"a\u00a0b", "a\u00a0b", "a b"},
        {" a b", "a b", "a b"},
        {"a b ", "a b", "a b"},
        {"a  b", "a  b", "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::strip(u(c.in)), u(c.stripped)) << c.in;
        EXPECT_EQ(text::squash(u(c.in)), u(c.squashed)) << c.in;
        EXPECT_EQ(text::is_blank(u(c.in)), u(c.stripped).isEmpty()) << c.in;
        // The forms without a string of their own agree, and append after
        // what the buffer holds.
        EXPECT_EQ(text::strip_view(u(c.in)).toString(), u(c.stripped)) << c.in;
        QString buffer = QStringLiteral("k|");
        text::squash_into(buffer, u(c.in));
        EXPECT_EQ(buffer, QStringLiteral("k|") + u(c.squashed)) << c.in;
    }
    // A surrogate pair at either end is never split.
    EXPECT_EQ(text::strip_view(u(" 😀 ")).toString(), u("😀"));
    EXPECT_EQ(text::split_ws(u(" a\u00a0b\tc  ")), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(text::split_ws("   ").isEmpty());
}

TEST(Text, SplitLinesAsPython) {
    EXPECT_EQ(text::split_lines(u("a\vb\fc\u001cd\u0085e\u2028f\r\ng\rh\n")),
              (QStringList{"a", "b", "c", "d", "e", "f", "g", "h"}));
    EXPECT_TRUE(text::split_lines("").isEmpty());
    EXPECT_EQ(text::split_lines("\n"), QStringList{""});
    EXPECT_EQ(text::split_lines("\r\r\n"), (QStringList{"", ""}));
    EXPECT_EQ(text::split_lines("x\n\ny"), (QStringList{"x", "", "y"}));
    EXPECT_EQ(text::split_lines("no break"), QStringList{"no break"});
}

TEST(Text, SimilarityAsDifflibRatio) {
    struct {
        const char* a;
        const char* b;
        double ratio;
    } cases[] = {
        {"abcd", "bcde", 0.75},
        {"", "", 1.0},
        {"abc", "", 0.0},
        {"private Thread currentThread;", "private volatile Thread currentThread;", 0.8656716417910447},
        {"pump P-101 fails", "Pump P-101 failure", 0.8235294117647058},
        {"aaab", "abaa", 0.5},
        {"\U0001F600x", "x\U0001F600", 0.5},
        {"Install high level alarm on V-101", "Install a high-level alarm on vessel V-101",
         0.8533333333333334},
        {"qwerty", "qwerty", 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(text::similarity(u(c.a), u(c.b)), c.ratio) << c.a << " | " << c.b;
    }
    // Without automatic junk, a character repeated in a long text still matches.
    const QString longer = QString(250, QChar('a')) + "b";
    EXPECT_DOUBLE_EQ(text::similarity(longer, QString(250, QChar('a')) + "c"), 500.0 / 502.0);
}

TEST(Text, FoldDigitsEscapeColour) {
    // Simple case folding: final and other sigma fold alike.
    EXPECT_EQ(text::fold(u("\u03a3\u0391\u03a3")), text::fold(u("\u03c3\u03b1\u03c2")));
    EXPECT_EQ(text::fold("PUMP"), text::fold("pump"));

    for (const char* yes : {"0123", "\u00b2", "\u2460", "\u0661"})
        EXPECT_TRUE(text::is_digits(u(yes))) << yes;
    for (const char* no : {"", "1.0", "-1", "\u00bd", "\u2167", "1 "})
        EXPECT_FALSE(text::is_digits(u(no))) << no;

    EXPECT_EQ(text::html_escape(u("<b>\"Tom\" & 'Jerry'</b>")),
              u("&lt;b&gt;&quot;Tom&quot; &amp; &#x27;Jerry&#x27;&lt;/b&gt;"));

    for (const char* yes : {"#000000", "#a1B2c3", "#FFFFFF"})
        EXPECT_TRUE(text::is_hex_colour(yes)) << yes;
    for (const char* no : {"", "#fff", "000000", "#0000000", "#00000g", "red", "#12345\u0661", " #000000"})
        EXPECT_FALSE(text::is_hex_colour(u(no))) << no;
}

TEST(Text, SimilarityWithAutojunkLeavesPopularCharactersOut) {
    // A second text of 200 or more characters: 'a' is popular there, so no
    // block can start with it; a block found elsewhere still grows over it.
    const QString longer = QString(250, QChar('a')) + "c";
    EXPECT_DOUBLE_EQ(text::similarity("caa", longer, true), 2.0 / 254.0);
    EXPECT_DOUBLE_EQ(text::similarity("caa", longer, false), 4.0 / 254.0);
    EXPECT_DOUBLE_EQ(text::similarity("aac", longer, true), 6.0 / 254.0);
    // Below 200 characters both forms agree.
    EXPECT_DOUBLE_EQ(text::similarity("abcd", "bcde", true), text::similarity("abcd", "bcde"));
}
