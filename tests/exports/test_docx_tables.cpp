// The report's table writer, cell shading and cell formats, and the XML the
// document writer makes of them.
#include "docx_fixture.h"

#include "hzn/brand.h"

namespace hzn::dxtest {
namespace {

using docx_doc::Cell;
using docx_doc::Document;
using docx_doc::Table;

// mid(1) drops the leading character, the "#", because cell fills are held as bare digits.
const QString GREEN_DIGITS = QString::fromLatin1(brand::GREEN).mid(1);

// Builds a row as a JSON object. A key given with nullptr is present and null, which is not the
// same as a key left out; a repeated key keeps its last value.
json rec(std::initializer_list<std::pair<const char*, json>> kv) {
    json r = json::object();
    for (const auto& [k, v] : kv) r[k] = v;
    return r;
}

// Only neighbours with the same label merge. In the second case the A at position 0 stays apart
// from the run of A at 2 to 4, giving 1, 1, 3. Empty labels form runs too: two at the end make a
// span of 2, and five make one cell over the whole table.
TEST(DocxTable, BandRunsMergeAcrossAndHeaderRowFollows) {
    struct Case {
        QStringList bands;
        std::vector<int> spans;   // written band cells
    };
    const std::vector<Case> cases = {
        {{"A", "A", "B", "", ""}, {2, 1, 2}},
        {{"A", "B", "A", "A", "A"}, {1, 1, 3}},
        {{"", "", "", "", ""}, {5}},
        {{"A", "A"}, {2, 1, 1, 1}},   // columns beyond the labels keep their own empty cells
    };
    for (const Case& c : cases) {
        Document doc;
        dx::TableOptions o;
        o.bands = c.bands;
        Table& t = dx::table(doc, {"a", "b", "c", "d", "e"}, {}, o);
        ASSERT_EQ(t.rows.size(), 2u) << c.bands.join(",").toStdString();
        std::vector<int> spans;
        // Merged-over cells stay in the row, marked as covered, so cell(row, column) keeps its
        // meaning; they are left out here to count the cells that get written.
        for (const Cell& cell : t.rows[0].cells)
            if (!cell.covered) spans.push_back(cell.span);
        EXPECT_EQ(spans, c.spans) << c.bands.join(",").toStdString();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(t.cell(1, i).text(), QString(QChar('a' + i)));
    }
    // The labelled runs are shaded in the brand colour, centred, bold white;
    // the cells after the last label are not.
    Document doc;
    dx::TableOptions o;
    // Three labels for four columns: the last column has no band, so its band cell stays unshaded
    // although its header cell below is green.
    o.bands = {"A", "A", "B"};
    Table& t = dx::table(doc, {"a", "b", "c", "d"}, {}, o);
    EXPECT_EQ(t.cell(0, 0).fill, GREEN_DIGITS);
    EXPECT_EQ(t.cell(0, 0).paragraphs[0].align, "center");
    EXPECT_TRUE(t.cell(0, 0).paragraphs[0].runs[0].bold);
    EXPECT_EQ(t.cell(0, 0).paragraphs[0].runs[0].color, "FFFFFF");
    EXPECT_EQ(t.cell(0, 2).text(), "B");
    EXPECT_EQ(t.cell(0, 3).fill, "");
    EXPECT_EQ(t.cell(1, 3).fill, GREEN_DIGITS);
    EXPECT_EQ(t.cell(1, 3).paragraphs[0].align, "");   // header cells are not centred
}

// A null value (k2) and an absent key (k3) both give an empty cell, but the number 0 must print as
// "0" and not be taken for empty.
TEST(DocxTable, HeaderTextsValuesAndSizes) {
    Document doc;
    dx::TableOptions o;
    o.size = 6.5;
    Table& t = dx::table(doc, {"k1", "k2", "k3", "k4"},
                         {rec({{"k1", 0}, {"k2", nullptr}, {"k4", "text"}}), rec({{"k1", 3.5}, {"k2", true}, {"k3", 12}})},
                         o);
    ASSERT_EQ(t.rows.size(), 3u);   // no bands: one header row
    EXPECT_EQ(t.cell(0, 0).text(), "k1");   // without headings the keys
    EXPECT_EQ(t.cell(1, 0).text(), "0");
    EXPECT_EQ(t.cell(1, 1).text(), "");
    EXPECT_EQ(t.cell(1, 2).text(), "");
    EXPECT_EQ(t.cell(1, 3).text(), "text");
    EXPECT_EQ(t.cell(2, 0).text(), "3.5");
    EXPECT_EQ(t.cell(2, 2).text(), "12");
    EXPECT_EQ(*t.cell(1, 0).paragraphs[0].runs[0].size, 6.5);
    EXPECT_EQ(*t.cell(0, 3).paragraphs[0].runs[0].size, 6.5);

    o.headings = {"One", "Two", "Three", "Four", "Extra"};   // a longer list is harmless
    Table& h = dx::table(doc, {"k1", "k2", "k3", "k4"}, {}, o);
    EXPECT_EQ(h.cell(0, 3).text(), "Four");
    EXPECT_EQ(h.rows.size(), 1u);

    // Too few headings is an error, unlike too many: one heading cannot serve two columns.
    o.headings = {"One"};
    EXPECT_ANY_THROW(dx::table(doc, {"k1", "k2"}, {}, o));
    // The short list has to go first, or the next call would throw because of it and prove nothing
    // about the bands. Three bands for two columns is the error meant here.
    o.headings.clear();
    o.bands = {"a", "b", "c"};
    EXPECT_ANY_THROW(dx::table(doc, {"k1", "k2"}, {}, o));
}

// Leading "#" signs are dropped, however many, and what is left must be exactly six hex digits.
// "##C7ECC7" gives C7ECC7 with its case kept, while "#abc" with three digits, "#c7ecc7ff" with
// eight and "#gggggg" give no shading.
TEST(DocxTable, ColourColumnsShadeOnlyValidColours) {
    struct Case {
        json value;
        QString fill;
    };
    const std::vector<Case> cases = {
        {"#c7ecc7", "c7ecc7"}, {"c7ecc7", "c7ecc7"}, {"##C7ECC7", "C7ECC7"}, {"", ""},
        {"#abc", ""},          {"#c7ecc7ff", ""},    {"#gggggg", ""},        {nullptr, ""},
    };
    for (const Case& c : cases) {
        Document doc;
        dx::TableOptions o;
        // Maps a column to the row key that holds its colour. The second entry names a column the
        // table lacks, which must be passed over without an error.
        o.color_cols = {{"a", "_c"}, {"missing", "_c"}};
        json r = rec({{"a", "x"}});
        // The null case leaves the key out, so it tests a row with no colour at all.
        if (!c.value.is_null()) r["_c"] = c.value;
        Table& t = dx::table(doc, {"a", "b"}, {r}, o);
        EXPECT_EQ(t.cell(1, 0).fill, c.fill) << c.value.dump();
        EXPECT_EQ(t.cell(1, 1).fill, "");
    }
}

// A format property that cannot be used is skipped by itself and the cell keeps its default. Sizes
// may be numbers or numeric text, but "0", 500 and "big" fall back to 7. A text colour comes out
// in upper case, a fill as given, and "justify" becomes "both", Word's name for it.
TEST(DocxFormat, AppliesUsableValuesAndSkipsTheRest) {
    struct Case {
        json fm;
        bool bold = false, italic = false, underline = false;
        std::optional<double> size = 7;
        QString font, color, fill, align;
    };
    // Each case names the properties it changes; the rest keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    const std::vector<Case> cases = {
        {json{{"bold", false}}},
        {json{{"bold", true}, {"size", "11"}}, true, false, false, 11},
        {json{{"size", 10.5}}, false, false, false, 10.5},
        {json{{"size", "0"}}},
        {json{{"size", 500}}},
        {json{{"size", "big"}}},
        {json{{"italic", true}, {"underline", 1}}, false, true, true},
        {json{{"font", "  Arial "}}, false, false, false, 7, "Arial"},
        {json{{"font", "   "}}},
        {json{{"color", "#1f2328"}}, false, false, false, 7, "", "1F2328"},
        {json{{"color", "red"}}},
        {json{{"fill", "#fde7b0"}}, false, false, false, 7, "", "", "fde7b0"},
        {json{{"fill", "#fde7"}}},
        {json{{"halign", "justify"}}, false, false, false, 7, "", "", "", "both"},
        {json{{"halign", "center"}}, false, false, false, 7, "", "", "", "center"},
        {json{{"halign", "middle"}}},
        {json{{"valign", "top"}, {"wrap", true}}},
    };
#pragma GCC diagnostic pop
    for (const Case& c : cases) {
        Document doc;
        dx::TableOptions o;
        // The table's size is the value a run keeps when the format has no usable size, and equals
        // the default in Case.
        o.size = 7;
        json r = rec({{"a", "text"}});
        // The format for column "a" travels in the row itself, under the key "_f_" plus the
        // column's key.
        r["_f_a"] = c.fm;
        Table& t = dx::table(doc, {"a"}, {r}, o);
        const Cell& cell = t.cell(1, 0);
        const auto& run = cell.paragraphs[0].runs[0];
        const std::string what = c.fm.dump();
        EXPECT_EQ(run.bold, c.bold) << what;
        EXPECT_EQ(run.italic, c.italic) << what;
        EXPECT_EQ(run.underline, c.underline) << what;
        EXPECT_EQ(run.size, c.size) << what;
        EXPECT_EQ(run.font, c.font) << what;
        EXPECT_EQ(run.color, c.color) << what;
        EXPECT_EQ(cell.fill, c.fill) << what;
        EXPECT_EQ(cell.paragraphs[0].align, c.align) << what;
    }
}

// The row brings both a colour column and a format fill for one cell, and the format wins.
TEST(DocxFormat, FormatFillReplacesTheColourColumnsShading) {
    Document doc;
    dx::TableOptions o;
    o.color_cols = {{"a", "_c"}};
    json r = rec({{"a", "x"}, {"_c", "#c7ecc7"}});
    r["_f_a"] = json{{"fill", "#fde7b0"}};
    dx::table(doc, {"a"}, {r}, o);
    const QString xml = document_xml(doc);
    // Counting the elements matters as well: two w:shd in one cell would break the schema, even
    // with the right colour among them.
    EXPECT_EQ(xml.count("<w:shd "), 2);   // the header cell and the data cell, once each
    EXPECT_TRUE(xml.contains(R"(<w:shd w:val="clear" w:color="auto" w:fill="fde7b0"/>)"));
    EXPECT_FALSE(xml.contains("c7ecc7"));
}

TEST(DocxTable, MergesDownWithAndWithoutBands) {
    struct Case {
        bool bands;
        int first, last;   // table rows of the merged cell
    };
    // Merges count data rows from 0, but cell() counts table rows. Data row 0 is table row 1 under
    // a single header row and table row 2 when a band row stands above it.
    for (const Case& c : {Case{false, 1, 3}, Case{true, 2, 4}}) {
        Document doc;
        dx::TableOptions o;
        if (c.bands) o.bands = {"X", "X"};
        // Each merge is first data row, column, number of rows: {0, 0, 3} joins data rows 0 to 2
        // of column "a", and {3, 1, 1} covers one cell of column "b".
        o.merges = {{0, 0, 3}, {3, 1, 1}};
        std::vector<json> rows;
        for (int i = 0; i < 4; ++i) rows.push_back(rec({{"a", "r" + std::to_string(i)}, {"b", "b" + std::to_string(i)}}));
        Table& t = dx::table(doc, {"a", "b"}, rows, o);
        EXPECT_EQ(t.cell(c.first, 0).vmerge, Cell::VMerge::Restart);
        EXPECT_EQ(t.cell(c.first, 0).text(), "r0");
        for (int r = c.first + 1; r <= c.last; ++r) {
            EXPECT_EQ(t.cell(r, 0).vmerge, Cell::VMerge::Continue);
            // The rows merged into the first lose their own text: "r1" and "r2" are gone and "r0"
            // stands for all three.
            EXPECT_EQ(t.cell(r, 0).text(), "");
        }
        EXPECT_EQ(t.cell(c.last + 1, 0).vmerge, Cell::VMerge::None);
        EXPECT_EQ(t.cell(c.last + 1, 0).text(), "r3");
        EXPECT_EQ(t.cell(c.last + 1, 1).vmerge, Cell::VMerge::None);   // a span of one changes nothing
        EXPECT_EQ(t.cell(c.last + 1, 1).text(), "b3");
    }
    Document doc;
    dx::TableOptions o;
    // Three rows from data row 1 would reach row 3, but there are just rows 0 and 1, so this must
    // throw.
    o.merges = {{1, 0, 3}};
    EXPECT_ANY_THROW(dx::table(doc, {"a"}, {rec({{"a", "x"}}), rec({{"a", "y"}})}, o));
}

// Widths may be given for the first columns alone; the others then stay unset.
TEST(DocxTable, WidthsSetTheirColumnsInEveryRow) {
    Document doc;
    dx::TableOptions o;
    o.widths = {2.0, 3.0};
    // Four different labels keep the band row free of merges, so each row has one cell per column
    // and the widths can be checked by position.
    o.bands = {"A", "B", "C", "D"};
    Table& t = dx::table(doc, {"a", "b", "c", "d"}, {rec({{"a", "1"}})}, o);
    for (const auto& row : t.rows) {
        EXPECT_EQ(row.cells[0].width, 2.0);
        EXPECT_EQ(row.cells[1].width, 3.0);
        EXPECT_FALSE(row.cells[2].width.has_value());
        EXPECT_FALSE(row.cells[3].width.has_value());
    }
    const QString xml = document_xml(doc);
    EXPECT_TRUE(xml.contains(QString(R"(<w:gridCol w:w="%1"/><w:gridCol w:w="%2"/>)")
                                 .arg(docx_doc::twips(2.0))
                                 .arg(docx_doc::twips(3.0))));
    // Five widths for four columns is an error.
    o.widths = {1, 1, 1, 1, 1};
    EXPECT_ANY_THROW(dx::table(doc, {"a", "b", "c", "d"}, {}, o));
}

TEST(DocxXml, CellPropertiesInSchemaOrderAndTextBreaks) {
    Document doc;
    Table& t = doc.add_table(2, 3);
    // U+0001 and U+FFFF are not allowed in XML 1.0, so both must vanish. The letters around them
    // join into one text, "cd".
    t.cell(0, 0).set_text(QString("a\nb\tc") + QChar(0x01) + "d" + QChar(0xFFFF));
    // merge_across takes the row and then the first and last column; merge_down below takes the
    // column and then the first and last row. Both ends are included, unlike the row count in
    // TableOptions' merges.
    t.merge_across(0, 0, 1);
    dx::shade(t.cell(0, 0), "#ABCDEF");
    t.merge_down(2, 0, 1);
    const QString xml = document_xml(doc);
    // The schema fixes the order of a cell's properties: width, then span, then shading. Word may
    // refuse a file that has them in another order.
    EXPECT_TRUE(xml.contains(QString(R"(<w:tc><w:tcPr><w:tcW w:w="%1" w:type="dxa"/><w:gridSpan w:val="2"/>)"
                                     R"(<w:shd w:val="clear" w:color="auto" w:fill="ABCDEF"/></w:tcPr>)")
                                 .arg(docx_doc::twips(2 * t.default_width))))   // a spanned cell is as wide as its columns
        << xml.toStdString();
    EXPECT_TRUE(xml.contains(R"(<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>cd</w:t></w:r>)")) << xml.toStdString();
    EXPECT_TRUE(xml.contains(R"(<w:vMerge w:val="restart"/></w:tcPr>)"));
    EXPECT_TRUE(xml.contains(R"(<w:vMerge/></w:tcPr>)"));
    // A run's properties in schema order.
    Document d2;
    auto& r = d2.add_paragraph().add_run("x");
    r.font = "Arial";
    r.bold = r.italic = r.underline = true;
    r.color = "1F2328";
    // w:sz counts half points, so 6.5 is written as 13; whole points could not hold this size.
    r.size = 6.5;
    EXPECT_TRUE(document_xml(d2).contains(
        R"(<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/><w:b/><w:i/><w:color w:val="1F2328"/>)"
        R"(<w:sz w:val="13"/><w:szCs w:val="13"/><w:u w:val="single"/></w:rPr>)"));
}

// Raw line ends in the text would not show as line breaks in Word, so each becomes a w:br. CR LF
// counts as one end, LF CR as two. A text with a leading or doubled space needs
// xml:space="preserve", or the reader may drop the spaces.
TEST(DocxXml, LineEndsBecomeOneBreakEachAndSpacesAreKept) {
    struct Case {
        QString text;
        const char* runs;   // the run's content as written
    };
    // The NUL is added as a QChar because it would end a C string literal. In its case it stands
    // right after a CR and is followed by "c": the CR must still give exactly one break.
    const QChar nul(0);
    const std::vector<Case> cases = {
        {"a\rb", "<w:t>a</w:t><w:br/><w:t>b</w:t>"},                     // a lone carriage return
        {"a\r\nb", "<w:t>a</w:t><w:br/><w:t>b</w:t>"},                   // CR LF: one break
        {"a\nb", "<w:t>a</w:t><w:br/><w:t>b</w:t>"},
        {"a\r\rb", "<w:t>a</w:t><w:br/><w:br/><w:t>b</w:t>"},            // two lone returns: two breaks
        {"a\n\rb", "<w:t>a</w:t><w:br/><w:br/><w:t>b</w:t>"},            // LF CR: two line ends
        {"a\r\n\r\nb", "<w:t>a</w:t><w:br/><w:br/><w:t>b</w:t>"},
        {"a\r", "<w:t>a</w:t><w:br/>"},
        {QString("a") + nul + "\x01\x1f" + "b\r" + nul + "c", "<w:t>ab</w:t><w:br/><w:t>c</w:t>"},   // controls go
        {" a", "<w:t xml:space=\"preserve\"> a</w:t>"},
        {"a  b", "<w:t xml:space=\"preserve\">a  b</w:t>"},
        {"a b & <c>", "<w:t>a b &amp; &lt;c&gt;</w:t>"},
        {QString::fromUtf8("\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80"), "<w:t>\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80</w:t>"},
    };
    for (const Case& c : cases) {
        Document doc;
        doc.add_paragraph().add_run(c.text);
        // The part is compared as raw bytes, so the check also covers the UTF-8 encoding,
        // including an emoji that QString holds as a surrogate pair.
        const QByteArray xml = doc.part("word/document.xml");
        // A plain run has neither paragraph nor run properties, so the content must follow the
        // opening tags directly.
        const QByteArray want = QByteArray("<w:p><w:r>") + c.runs + "</w:r></w:p>";
        EXPECT_TRUE(xml.contains(want)) << c.text.toStdString() << "\n" << xml.toStdString();
    }
}

TEST(DocxXml, ReadBackShowsMergesShadingAndStyles) {
    Document doc;
    doc.normal_size = 10;
    doc.add_heading("1  Title", 1);
    dx::TableOptions o;
    o.bands = {"A", "A", "B", "", ""};
    // Data rows 0 and 1 of column "a" merge. Under the band and header rows these are table rows 2
    // and 3.
    o.merges = {{0, 0, 2}};
    o.color_cols = {{"c", "_c"}};
    dx::table(doc, {"a", "b", "c", "d", "e"},
              {rec({{"a", "top"}, {"c", "x"}, {"_c", "#f6c2bf"}}), rec({{"a", "below"}})}, o);
    const json d = read_back(doc.save());
    EXPECT_EQ(outline(d), QStringList({"1|1  Title"}));
    const auto ts = tables_of(d);
    ASSERT_EQ(ts.size(), 1u);
    const json& t = ts[0];
    EXPECT_EQ(qstr(t["style"]), "Table Grid");
    // python-docx repeats a merged cell's text at each place it covers, so the band "A" over two
    // columns shows twice.
    EXPECT_EQ(t["rows"][0], json({"A", "A", "B", "", ""}));
    EXPECT_EQ(t["rows"][1], json({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(t["rows"][2][0], "top");
    EXPECT_EQ(t["rows"][3][0], "top");   // python-docx sees the merged cell in both rows
    // "cells" lists the cells as written, not one per column: the five bands come out as A over
    // two columns, B, and an empty one over two.
    EXPECT_EQ(t["cells"][0].size(), 3u);
    EXPECT_EQ(t["cells"][0][0]["span"], 2);
    EXPECT_EQ(t["cells"][2][2]["fill"], "f6c2bf");
    // The second row of the merge has its own cell in the file, marked as a continuation, although
    // "rows" shows the text "top" there.
    EXPECT_EQ(t["cells"][3][0]["vmerge"], "continue");
    // Names that python-docx must find among the styles, even those this small document does not
    // use.
    for (const char* s : {"Normal", "Heading 1", "Heading 2", "Caption", "List Bullet", "Table Grid"})
        EXPECT_TRUE(std::find(d["styles"].begin(), d["styles"].end(), s) != d["styles"].end()) << s;
    EXPECT_EQ(d["normal_size"], 10.0);
}

}  // namespace
}  // namespace hzn::dxtest
