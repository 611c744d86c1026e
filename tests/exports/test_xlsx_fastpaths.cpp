// The writer's quick road for cell texts gives what its plain one gives:
// the texts taken straight to UTF-8 are the cleaned, fitted texts
// whatever they hold.
#include "exports/xlsx_fixture.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <string>
#include <zip.h>

namespace hzn::xltest {
namespace {

// Saves workbooks full of awkward texts, unpacks the XML parts from the zip and compares what a
// parser reads there with xml_clean and fit_text applied to the same inputs. Cell texts are looked
// up in the shared strings, where each distinct text is expected once in order of first use;
// formulas and their results are read from the sheet and matched by position. The order of the
// input lists therefore matters. A part that isn't found comes back as an empty string, which the
// XML readers then report as an error.
std::string part(const QByteArray& file, const std::string& name) {
    for (auto& [n, text] : parts_of(file))
        if (n == name) return text;
    return std::string();
}

// The shared strings of a written workbook, in their order, with the
// file's "_xHHHH_" escapes read back.
QStringList shared_strings(const QByteArray& file) {
    QStringList out;
    QXmlStreamReader xml(QByteArray::fromStdString(part(file, "xl/sharedStrings.xml")));
    // Collects the text of one entry, as an "si" element may hold several "t" runs that belong
    // together.
    QString current;
    bool in_si = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("si")) {
            in_si = true;
            current.clear();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("si")) {
            in_si = false;
            // An empty entry is added as well, so positions in the list stay those in the file.
            out << current;
        } else if (in_si && xml.isStartElement() && xml.name() == QLatin1String("t")) {
            current += xml.readElementText();
        }
    }
    // The loop also ends when the parser meets an error, so without this check a broken part would
    // look like a shorter list.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-F]{4})_"));
    for (QString& s : out) {
        QString plain;
        qsizetype at = 0;
        // Copies the text between escapes and puts the decoded character in place of each. For
        // "a_x0007_b" it takes "a", adds U+0007, moves to position 8, and the rest "b" is added
        // after the loop.
        for (auto it = escape.globalMatch(s); it.hasNext();) {
            const auto m = it.next();
            plain += s.mid(at, m.capturedStart() - at);
            plain += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
            at = m.capturedEnd();
        }
        s = plain + s.mid(at);
    }
    return out;
}

TEST(XlsxFastPaths, CellTextsAreWrittenCleanedAndFittedWhateverTheyHold) {
    auto rep = [](const QString& s, int n) { return s.repeated(n); };
    // The first texts have 5, 7, 8, 9, 16 and 17 characters, on both sides of whole blocks of
    // eight, and later ones put a special character last in one block or first in the next. Keep
    // the order when adding texts: the blank one must stay the 21st, because its cell is looked up
    // as B21 below.
    const QStringList texts = {
        QStringLiteral("short"),
        QStringLiteral("seven77"),
        QStringLiteral("eight888"),
        QStringLiteral("nine99999"),
        QStringLiteral("sixteen chars 16"),
        QStringLiteral("seventeen chars 1"),
        QStringLiteral("tab\tand line\nbreak\r\nin the first block"),
        QStringLiteral("\teight at the start of a block of eight"),
        QStringLiteral("1234567\nline break last in the first block"),
        QStringLiteral("12345678\nline break first in the second block"),
        QString::fromUtf16(u"bell \u0007 in the first block"),
        QString::fromUtf16(u"12345678\u0001 control first in the second block"),
        QString::fromUtf16(u"a tail with a control at its end\u001F"),
        QString::fromUtf16(u"delete \u007F is kept, space ~ too"),
        QString::fromUtf16(u"two-byte é ñ ß and Ω in a block"),
        QString::fromUtf16(u"three-byte 漢字の説明 and \u20AC and \uFFFD"),
        QString::fromUtf16(u"a pair of surrogates \U0001F600 is one character"),
        QString::fromUtf16(u"a lone high \xD83D surrogate"),
        QString::fromUtf16(u"a lone low \xDE00 surrogate"),
        QString::fromUtf16(u"not characters: \uFFFE and \uFFFF"),
        QString::fromUtf16(u"\u0001\u0002\u0003"),   // nothing left: a blank cell
        rep(QStringLiteral("a line of the long text\n"), 2000),   // beyond the cell limit: fitted
        rep(QStringLiteral("x"), 32767),                         // on the limit: kept whole
        rep(QStringLiteral("y"), 32768),                         // beyond it: cut
    };
    xlsx::Book wb;
    xlsx::Sheet& ws = wb.add_sheet(QStringLiteral("Texts"));
    for (int i = 0; i < texts.size(); ++i) {
        ws.cell(i + 1, 1).set_string(texts[i]);
        // The same text again with a style. It must not add a second shared string, and it gives
        // the blank text a styled cell to check.
        ws.cell(i + 1, 2).set_string(texts[i]).set_alignment(xlsx::Alignment{QString(), QStringLiteral("top"), true});
    }
    QStringList expected;
    for (const QString& t : texts) {
        // Cleaning comes before fitting, so characters that are removed don't use up any of the
        // 32767 allowed.
        const QString safe = xlsx::fit_text(xlsx::xml_clean(t), 32767);
        // Mirrors the shared table: a text that cleans to nothing has no entry, and a repeated one
        // keeps its first place.
        if (!safe.isEmpty() && !expected.contains(safe)) expected << safe;
    }
    const QStringList got = shared_strings(wb.save());
    // Stops on a different count, since the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "text " << i << ": " << got[i].left(60).toStdString();
    // The blank that is left of a text of nothing but forbidden characters keeps its cell's style.
    const std::string sheet = part(wb.save(), "xl/worksheets/sheet1.xml");
    // The "s" attribute is the cell's style, and it must be there although the cell holds no text.
    EXPECT_NE(sheet.find("<c r=\"B21\" s=\""), std::string::npos);
}

// The formulas of the first sheet and the text results they store, in
// their order, with the file's "_xHHHH_" escapes read back.
std::pair<QStringList, QStringList> formulas_and_results(const QByteArray& file) {
    QStringList formulas, results;
    QXmlStreamReader xml(QByteArray::fromStdString(part(file, "xl/worksheets/sheet1.xml")));
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        // Reading the text moves the parser on to the end tag. The two lists line up only while
        // each formula cell has a stored result, which is why the test below gives one to every
        // formula.
        if (xml.name() == QLatin1String("f")) formulas << xml.readElementText();
        else if (xml.name() == QLatin1String("v")) results << xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return {formulas, results};
}

TEST(XlsxFastPaths, FormulaTextsAreWrittenCleanedAndTheirTextResultsCleanedAndFitted) {
    // Formula texts are cleaned, never fitted; their text results are both.
    const QStringList texts = {
        QStringLiteral("=A1"),
        QStringLiteral("=IF(OR(B7=\"\",C7=\"\"),\"\",IFERROR(INDEX(grid,MATCH(B7,sev,0),MATCH(C7,lik,0)),\"?\"))"),
        QString::fromUtf16(u"=\"two-byte é and three-byte 漢字 in a block of eight\""),
        QString::fromUtf16(u"=\"a bell \u0007 and a lone \xD83D surrogate\""),
        QString::fromUtf16(u"=\"12345678\u0001 first in the second block\""),
        QString::fromUtf16(u"=\"a pair \U0001F600 and not characters \uFFFE\uFFFF\""),
        QStringLiteral("=\"") + QStringLiteral("long ").repeated(8000) + QStringLiteral("\""),
        QStringLiteral("=\"") + QStringLiteral("long ").repeated(8000) + QString::fromUtf16(u"and a bell \u0007\""),
    };
    // Matched with the formulas above by index. The repeated line comes to 48000 characters and
    // the run of "z" to 32768, one over the limit, so both have to be fitted.
    const QStringList results = {
        QStringLiteral("H"),
        QString::fromUtf16(u"a result with a bell \u0007 and a tab\t"),
        QString::fromUtf16(u"é 漢字 \U0001F600"),
        QString::fromUtf16(u"a \u0001 control character"),
        QStringLiteral("eight888"),
        QStringLiteral("a line of a long result\n").repeated(2000),
        QStringLiteral("z").repeated(32768),
        QStringLiteral("N"),
    };
    xlsx::Book wb;
    xlsx::Sheet& ws = wb.add_sheet(QStringLiteral("Formulas"));
    // Calls set_formula directly because xl::_formula accepts no more than 8192 characters, and
    // the longest texts here have over 40000. They show that the writer itself never shortens a
    // formula.
    for (int i = 0; i < texts.size(); ++i) ws.cell(i + 1, 1).set_formula(texts[i], results[i].toStdString());
    const auto [formulas, stored] = formulas_and_results(wb.save());
    ASSERT_EQ(formulas.size(), texts.size());
    ASSERT_EQ(stored.size(), results.size());
    for (int i = 0; i < texts.size(); ++i) {
        // The file stores a formula without its leading "=", so "=A1" is expected as "A1".
        EXPECT_EQ(formulas[i], xlsx::xml_clean(texts[i]).mid(1)) << "formula " << i;
        // (A result reaches the cell through UTF-8, where a lone surrogate becomes "?".)
        const QString held = QString::fromStdString(results[i].toStdString());
        // The text as the cell held it is cleaned first and fitted second, the same order as for
        // plain cell texts.
        EXPECT_EQ(stored[i], xlsx::fit_text(xlsx::xml_clean(held), 32767)) << "result " << i;
    }
}

}  // namespace
}  // namespace hzn::xltest
