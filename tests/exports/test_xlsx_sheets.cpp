// The in-memory workbook and its writer, the table-sheet builders, the
// shared styles and the cell formats carried onto workbook cells.
#include "exports/xlsx_fixture.h"

#include "hzn/safeguards.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "support/builder.h"
#include "hzn/version.h"

#include <QRegularExpression>


namespace hzn::xltest {

// ======================================================================= the book

TEST(XlsxBook, StylesAreInternedOncePerDistinctStyle) {
    // Each setter gives the cell a new combined style, so the half-built steps count too. 20,000
    // cells pass through four distinct styles, and the limit of 5 leaves room for one more.
    xlsx::Book wb;
    xlsx::Sheet& ws = wb.add_sheet("S");
    for (int r = 1; r <= 2000; ++r)
        for (int c = 1; c <= 10; ++c) {
            xlsx::Cell cell = ws.cell(r, c);
            cell.set_value(r * c);
            cell.set_border(xl::BORDER);
            cell.set_alignment(xl::WRAP);
            if (c == 3) cell.set_fill(xlsx::Fill{"C7ECC7"});
        }
    // default, border, border+wrap, border+wrap+fill
    EXPECT_LE(wb.style_count(), 5);
    // Both cells shared one style until column 3 got its fill. Setting the fill must move that
    // cell to another style and leave the shared one as it was.
    EXPECT_EQ(ws.cell(7, 3).fill().color, "C7ECC7");
    EXPECT_EQ(ws.cell(7, 4).fill().color, "");
}

// The register sheet is written from the register's texts; it must equal,
// cell by cell and style by style, the table sheet made from the map rows.
TEST(XlsxSheets, RegisterSheetEqualsTheTableOfItsMapRows) {
    // The study is changed in steps so that the register holds verified, failed, no longer
    // credited and unnumbered entries. Both builders then write the same study, each into its own
    // book.
    auto s = testkit::build_study({});
    study::normalize(*s);
    ASSERT_GE(s->safeguards.size(), 3u);
    safeguards::verify(*s->safeguards[0], "Verified", "Ann", "2024-03-01", "Function test");
    safeguards::verify(*s->safeguards[1], "Failed", "Bob", "2024-01-02");
    // An entry no row credits any longer (kept until the next sync), and a
    // safeguard typed since (listed without a number).
    auto& first_row = s->nodes[0]->items[0]->causes[0]->consequences[0]->safeguards;
    // first_row is a reference into the study, so clearing it takes the credit away at once, while
    // the study's safeguard list is not brought up to date.
    first_row.clear();
    auto typed = std::make_shared<model::Safeguard>();
    // The leading = would make a formula if the text were taken as one. The comparison of kinds
    // below shows it if the two builders treat it differently.
    typed->text = "=1+1 water curtain";
    typed->tag = "WC-9";
    first_row.push_back(typed);

    xlsx::Book by_maps, by_texts;
    // The last argument pairs a column with the record key that holds its fill colour.
    const xlsx::Sheet& a = xl::_sheet(by_maps, "Safeguard register", safeguards::REGISTER_COLUMNS,
                                      safeguards::register_rows(*s), {{"Verification", "_ver"}});
    const xlsx::Sheet& b = xl::_register_sheet(by_texts, *s);
    EXPECT_EQ(a.title(), b.title());
    // The sizes are asserted, not just expected, because the loops index b with the bounds of a.
    ASSERT_EQ(a.rows().size(), b.rows().size());
    bool credited_number = false, credited_text = false, filled = false;
    for (std::size_t r = 0; r < a.rows().size(); ++r) {
        ASSERT_EQ(a.rows()[r].size(), b.rows()[r].size()) << r;
        for (std::size_t c = 0; c < a.rows()[r].size(); ++c) {
            const xlsx::CellData& x = a.rows()[r][c];
            const xlsx::CellData& y = b.rows()[r][c];
            EXPECT_EQ(int(x.kind), int(y.kind)) << r << "," << c;
            EXPECT_EQ(x.number, y.number) << r << "," << c;
            EXPECT_EQ(x.text, y.text) << r << "," << c;
            // Style numbers belong to the book that gave them out and may differ between the two,
            // so the styles behind them are compared.
            EXPECT_EQ(by_maps.style(x.style), by_texts.style(y.style)) << r << "," << c;
            // Row 0 is left out because its heading is text and would set credited_text without
            // any such entry.
            if (r > 0 && c == std::size_t(safeguards::REGISTER_CREDITED)) {
                credited_number = credited_number || x.kind == xlsx::Kind::Number;
                credited_text = credited_text || x.kind == xlsx::Kind::String;
            }
            filled = filled || !by_maps.style(x.style).fill.color.isEmpty();
        }
    }
    // Two sheets lacking these cells would also be equal; this makes sure that numbers, texts and
    // fills were really compared.
    EXPECT_TRUE(credited_number && credited_text && filled);   // the fixture shows every case
    EXPECT_EQ(a.column_widths(), b.column_widths());
    EXPECT_EQ(a.frozen(), b.frozen());
}

// The limits in these checks count UTF-16 units, as QString does, so one emoji counts as two.
TEST(XlsxBook, TextSafety) {
    // The literal is split after \x01 because a hexadecimal escape takes in all hexadecimal digits
    // that follow, and b is one. Control characters, U+FFFE and a lone surrogate are dropped,
    // while tab, line feed and carriage return stay.
    EXPECT_EQ(xlsx::xml_clean(QString::fromUtf8("a\x01" "b\x0B\tc\nd\r") + QChar(0xFFFE) + QChar(0xD800) + "e"),
              QString("ab\tc\nd\re"));
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(xlsx::xml_clean(smile), smile);
    // The text has three units, and a cut at 2 would keep half of the emoji, so only the x is
    // left.
    EXPECT_EQ(xlsx::cut("x" + smile, 2), "x");   // never splits a surrogate pair
    EXPECT_EQ(xlsx::fit_list("2\n", {"a", "b"}, ", ", 100), "2\na, b");
    QStringList many;
    for (int i = 0; i < 10000; ++i) many << QString("1.%1.1.a").arg(i);
    QString t = xlsx::fit_list("10000\n", many, ", ", 32767);
    EXPECT_LE(t.size(), 32767);
    EXPECT_TRUE(t.startsWith("10000\n1.0.1.a, 1.1.1.a"));
    // The marker is joined on with the same separator, so n listed items followed by the marker
    // contain exactly n separators.
    const int listed = int(t.count(", ")) ;   // listed items + the marker
    EXPECT_TRUE(t.endsWith(QString("… (+%1 more)").arg(10000 - listed)));
    // Cut lists hold as many items as leave room for the marker, also where
    // the count of those left out changes its number of digits.
    const struct {
        QStringList items;
        // The limit covers the whole result, marker included.
        int limit;
        const char* want;
    } lists[] = {
        {{"aaaa", "bbbb", "cccc", "dddd", "eeee"}, 16, "… (+5 more)"},
        {{"aaaa", "bbbb", "cccc", "dddd", "eeee"}, 17, "aaaa, … (+4 more)"},
        {{"aaaa", "bbbb", "cccc", "dddd", "eeee"}, 23, "aaaa, bbbb, … (+3 more)"},
        {{"aaaa", "bbbb", "cccc", "dddd", "eeee"}, 27, "aaaa, bbbb, … (+3 more)"},
        {{"aaaa", "bbbb", "cccc", "dddd", "eeee"}, 28, "aaaa, bbbb, cccc, dddd, eeee"},
        {QString("x").repeated(12).split("", Qt::SkipEmptyParts), 33, "x, x, x, x, x, x, x, … (+5 more)"},
        {QString("x").repeated(12).split("", Qt::SkipEmptyParts), 34, "x, x, x, x, x, x, x, x, x, x, x, x"},
    };
    // The marker with a one-digit count takes 11 characters and "aaaa, " takes 6, so one item
    // needs 17 and two need 23. At 27 three items would need 29, so two stay; the full list needs
    // 28 and then has no marker. Of the twelve x, seven with the marker take 32; eight would take
    // 35, over the limit of 33, while the full list fits in 34.
    for (const auto& c : lists) EXPECT_EQ(xlsx::fit_list("", c.items, ", ", c.limit), QString::fromUtf8(c.want)) << c.limit;
    // Long lists of lines or references end with the count of what was left out.
    const QString lines = xlsx::fit_text(many.join("\n"), 1000);
    EXPECT_LE(lines.size(), 1000);
    EXPECT_TRUE(lines.endsWith("more)"));
    EXPECT_EQ(lines.split("\n").first(), "1.0.1.a");
    // Without separators there are no items to count, so the text is cut at the limit and gets no
    // marker.
    EXPECT_EQ(xlsx::fit_text(QString(50, 'z'), 10), QString(10, 'z'));
    EXPECT_EQ(xlsx::fit_text("a, b", 10), "a, b");
    EXPECT_EQ(xlsx::hex_colour("#c7ecc7"), "C7ECC7");
    // More than one leading # is accepted, whereas a wrong length or a wrong digit gives the empty
    // text.
    EXPECT_EQ(xlsx::hex_colour("##c7ecc7"), "C7ECC7");
    EXPECT_EQ(xlsx::hex_colour("red"), "");
    EXPECT_EQ(xlsx::hex_colour("#12345"), "");
    // Only ASCII hexadecimal digits make a colour (Arabic-Indic and full-width digits do not).
    EXPECT_EQ(xlsx::hex_colour(QString::fromUtf8("#\u0661\u0662\u0663\u0664\u0665\u0666")), "");
    EXPECT_EQ(xlsx::hex_colour(QString::fromUtf8("\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16")), "");
    EXPECT_FALSE(xl::_fill(QString::fromUtf8("\u0661\u0662\u0663\u0664\u0665\u0666")));
}

TEST(XlsxBook, SheetsMoveBySignedOffsets) {
    xlsx::Book wb;
    for (const char* n : {"A", "B", "C", "D"}) wb.add_sheet(n);
    // Offsets count from the sheet's present place: C goes from index 2 to 0. That puts A at index
    // 1, and the move by 2 below takes it to 3, the end.
    wb.move_sheet("C", -2);
    EXPECT_EQ(wb.sheet_names(), QStringList({"C", "A", "B", "D"}));
    wb.move_sheet("A", 2);
    EXPECT_EQ(wb.sheet_names(), QStringList({"C", "B", "D", "A"}));
}

// ======================================================================= table sheets

TEST(TableSheets, SheetWritesHeadingsRowsFillsWidthsAndPanes) {
    xlsx::Book wb;
    std::vector<json> recs = {
        json{{"Ref", "A-1"}, {"Verification", "Verified"}, {"_ver", "#c7ecc7"}, {"Notes", nullptr}},
        json{{"Ref", "A-2"}, {"Verification", ""}},
        json{{"Ref", "A-3"}, {"Verification", "Failed"}, {"_ver", "not a colour"}},
    };
    // The title of 40 characters is cut to the 31 that Excel allows. The headings repeat "Ref" and
    // add "ref" to show that they are matched by exact case, and the colour rule for "Missing"
    // names no heading and must do no harm.
    xlsx::Sheet& ws = xl::_sheet(wb, QString(40, 'x'), {"Ref", "Verification", "Notes", "ref", "Ref"}, recs,
                                 {{"Verification", "_ver"}, {"Missing", "_ver"}});
    EXPECT_EQ(ws.title(), QString(31, 'x'));
    EXPECT_EQ(text_at(ws, "A1"), "Ref");
    xlsx::Style head = ws.cell("A1").style();
    EXPECT_EQ(head.fill.color, "1F6F4A");
    EXPECT_TRUE(head.font.bold);
    EXPECT_EQ(head.font.color, "FFFFFF");
    EXPECT_EQ(head.border.color, "A0A7B0");
    EXPECT_EQ(head.alignment.vertical, "center");
    EXPECT_TRUE(head.alignment.wrap);
    EXPECT_EQ(text_at(ws, "A2"), "A-1");
    EXPECT_EQ(text_at(ws, "E2"), "A-1");   // the same heading twice shows the value twice
    EXPECT_TRUE(ws.cell("C2").empty());    // none shows the empty text
    EXPECT_EQ(ws.cell("B2").fill().color, "C7ECC7");
    // This record has no _ver key, so its cell stays without a fill.
    EXPECT_EQ(ws.cell("B3").fill().color, "");
    EXPECT_EQ(ws.cell("B4").fill().color, "");   // not a colour: no fill, no failure
    EXPECT_EQ(ws.cell("C3").alignment(), xl::WRAP);
    EXPECT_EQ(ws.cell("C3").border(), xl::BORDER);
    EXPECT_EQ(ws.column_width(1), 9);
    EXPECT_EQ(ws.column_width(4), 16);   // "ref" in lower case is not "Ref"
    EXPECT_EQ(ws.column_width(2), 16);
    // Freezing at B2 keeps the heading row and the first column in view.
    EXPECT_EQ(ws.frozen(), "B2");
    EXPECT_EQ(ws.max_column(), 5);   // colour keys never become columns

    // With no records the heading row, the widths and the frozen pane are still set.
    xlsx::Sheet& empty = xl::_sheet(wb, "Empty", {"Ref", "Scenarios"}, {});
    EXPECT_EQ(empty.max_row(), 1);
    EXPECT_EQ(empty.column_width(2), 44);
    EXPECT_EQ(empty.frozen(), "B2");
}

TEST(TableSheets, KvSheetAndHead) {
    xlsx::Book wb;
    xlsx::Sheet& kv = xl::_kv_sheet(wb, QString(40, 'k'), {{"Title", "T"}, {"Count", 3}});
    // Unlike the table sheets, this builder leaves a long title uncut.
    EXPECT_EQ(kv.title().size(), 40);
    EXPECT_TRUE(kv.cell("A1").font().bold);
    // A number in the pairs stays a number in the cell and does not become text.
    EXPECT_EQ(kv.cell("B2").number(), 3);
    EXPECT_EQ(kv.cell("B1").alignment(), xl::WRAP);
    EXPECT_TRUE(kv.frozen().isEmpty());
    // The widths do not depend on there being any pairs.
    xlsx::Sheet& none = xl::_kv_sheet(wb, "None", {});
    EXPECT_EQ(none.column_width(1), 26);
    EXPECT_EQ(none.column_width(2), 100);

    xlsx::Sheet& ws = wb.add_sheet("H");
    // The arguments after the sheet are the row, the values and the first column, so three values
    // from column 3 fill C2 to E2. A null leaves its cell empty but still gives it the heading
    // fill, so the band has no hole.
    xl::_head(ws, 2, std::vector<json>{"a", nullptr, "c"}, 3);
    EXPECT_EQ(text_at(ws, "C2"), "a");
    EXPECT_TRUE(ws.cell("D2").empty());
    EXPECT_EQ(text_at(ws, "E2"), "c");
    for (const char* c : {"C2", "D2", "E2"}) EXPECT_EQ(ws.cell(c).fill().color, "1F6F4A") << c;
}

TEST(TableSheets, FillAndRecordStamp) {
    // Asserted because the next line dereferences the result, which is empty for text that is not
    // a colour.
    ASSERT_TRUE(xl::_fill("#c7ecc7"));
    EXPECT_EQ(xl::_fill("#c7ecc7")->color, "C7ECC7");
    EXPECT_EQ(xl::_fill("c7ecc7")->color, "C7ECC7");
    EXPECT_FALSE(xl::_fill(""));
    EXPECT_FALSE(xl::_fill("#zzzzzz"));

    auto s = small_study();
    const QString hash = store::study_hash(*s);
    // The stamp carries only the first 12 characters of the study's hash, which is computed here
    // separately for the comparison.
    EXPECT_EQ(xl::_record_stamp(*s), "Zirv " + QString::fromUtf8(version::VERSION) + " · record " + hash.left(12));
}

TEST(TableSheets, PaleHex) {
    EXPECT_EQ(exports::pale_hex("#000000"), "#8b8b8a");   // 252 * 0.55 = 138.6, 251 * 0.55 = 138.05
    // The background colour mixed with itself stays the same, which also shows that the result
    // comes in lower case.
    EXPECT_EQ(exports::pale_hex("#FCFCFB"), "#fcfcfb");
    // A share of 1 gives the background alone, whatever the colour; the leading # may be missing.
    EXPECT_EQ(exports::pale_hex("ff0000", 1.0), "#fcfcfb");
    // A malformed colour throws here, whereas _fill answers it with an empty result.
    EXPECT_THROW(exports::pale_hex("#12"), InvalidValue);
}

// ======================================================================= cell formats

class CellFormat : public ::testing::Test {
protected:
    // The order of these members matters: ws refers to a sheet of wb, and cell is taken from ws.
    // Each test gets a fresh fixture, so no format carries over from one test to the next.
    xlsx::Book wb;
    xlsx::Sheet& ws = wb.add_sheet("F");
    xlsx::Cell cell = ws.cell(2, 2);
    // Text, wrapping and border are set first so that the tests can tell whether a format map
    // disturbs what it does not name.
    void SetUp() override {
        cell.set_value("x");
        cell.set_alignment(xl::WRAP);
        cell.set_border(xl::BORDER);
    }
};

TEST_F(CellFormat, FontIsReplacedAsAWhole) {
    xlsx::Font f;
    f.name = "Arial";
    f.size = 9;
    f.italic = true;
    f.color = "112233";
    cell.set_font(f);
    // The map names only bold. Name, size and colour carry over from the former font, but the
    // switches bold, italic and underline come from the map alone, and one it does not name is
    // off.
    xl::_xl_format(cell, json{{"bold", true}});
    xlsx::Font g = cell.font();
    EXPECT_TRUE(g.bold);
    EXPECT_FALSE(g.italic);   // the former italic does not count
    EXPECT_FALSE(g.underline);
    EXPECT_EQ(g.name, "Arial");
    EXPECT_EQ(g.size, 9);
    EXPECT_EQ(g.color, "112233");
    EXPECT_EQ(cell.border(), xl::BORDER);
    EXPECT_EQ(cell.text(), "x");

    // The size comes as text and is read as a number. Bold is not named this time, so it goes off
    // again.
    xl::_xl_format(cell, json{{"italic", true}, {"underline", true}, {"color", "#aabbcc"}, {"size", "10.5"},
                              {"font", "Courier New"}});
    g = cell.font();
    EXPECT_FALSE(g.bold);
    EXPECT_TRUE(g.italic);
    EXPECT_TRUE(g.underline);
    EXPECT_EQ(g.color, "AABBCC");
    EXPECT_EQ(g.size, 10.5);
    EXPECT_EQ(g.name, "Courier New");
}

TEST_F(CellFormat, AlignmentFillAndEmptyMaps) {
    // "middle" is the map's word for what the workbook calls "center".
    xl::_xl_format(cell, json{{"valign", "middle"}, {"wrap", false}, {"fill", "#c7ecc7"}, {"halign", "right"}});
    EXPECT_EQ(cell.alignment().vertical, "center");
    EXPECT_EQ(cell.alignment().horizontal, "right");
    EXPECT_TRUE(cell.alignment().wrap);   // a map switches wrapping on, never off
    EXPECT_EQ(cell.fill().color, "C7ECC7");
    // An empty fill leaves the former colour in place; it does not clear it. Bold is set here for
    // the check of empty maps below.
    xl::_xl_format(cell, json{{"fill", ""}, {"valign", "bottom"}, {"bold", true}});
    EXPECT_EQ(cell.fill().color, "C7ECC7");
    EXPECT_EQ(cell.alignment().vertical, "bottom");

    // An empty map and null must change nothing at all. Were they handled like a map without font
    // keys that still replaces the font, bold would be lost.
    const xlsx::Style before = cell.style();
    xl::_xl_format(cell, json::object());
    xl::_xl_format(cell, json(nullptr));
    EXPECT_EQ(cell.style(), before);   // bold included
    EXPECT_TRUE(cell.font().bold);
}

TEST_F(CellFormat, BadValuesAreSkippedForTheCell) {
    const xlsx::Style before = cell.style();
    // Each value is bad in its own way: a colour name, a short colour, a size that is no number, a
    // font name of 40 characters, an unknown direction, and a number where a word belongs. None
    // may throw or change the cell.
    xl::_xl_format(cell, json{{"color", "blue"},
                              {"fill", "#12"},
                              {"size", "huge"},
                              {"font", QString(40, 'f').toStdString()},
                              {"halign", "sideways"},
                              {"valign", 3}});
    EXPECT_EQ(cell.font().color, before.font.color);
    EXPECT_EQ(cell.fill(), before.fill);
    EXPECT_EQ(cell.font().size, before.font.size);
    EXPECT_EQ(cell.font().name, before.font.name);
    EXPECT_EQ(cell.alignment(), before.alignment);
    // This one is a proper number but far too large, so the size is checked for its range as well
    // as its form.
    xl::_xl_format(cell, json{{"size", 4000}});
    EXPECT_EQ(cell.font().size, before.font.size);
}

// ======================================================================= written file

TEST(XlsxWriter, SavedFileReadsBackWithItsParts) {
    // The apostrophe in the sheet name must come through the writer unchanged.
    xlsx::Book wb;
    xlsx::Sheet& ws = wb.add_sheet("Data's");
    ws.cell("A1").set_value(QString::fromUtf8("bell\x07 text"));
    ws.cell("A2").set_value(QString(40000, 'y'));
    QStringList refs;
    // 9000 references of 8 characters with their separators come to 89,998 characters, well over
    // the 32,767 a cell can hold, so the list has to be cut with a count.
    for (int i = 0; i < 9000; ++i) refs << QString("REC-%1").arg(i, 4, 10, QChar('0'));
    ws.cell("A3").set_value(refs.join(", "));
    ws.cell("B1").set_value(1.5).set_number_format("0.00E+00");
    // The last argument is the result stored with the formula, 1.5 * 2 = 3, which a reader can
    // show without calculating.
    xl::_formula(ws, "B2", "=B1*2", 3.0);
    ws.cell("C1").set_value("merged").set_fill(xlsx::Fill{"FDE7B0"});
    // The arguments are first row, first column, last row and last column, so this is C1:C3.
    ws.merge(1, 3, 3, 3);
    ws.cell("D1").set_comment("a note", "Zirv");
    xlsx::Validation v;
    // The inner quotes belong to the value: a list typed directly into a validation is a quoted
    // text in the formula language.
    v.source = "\"Yes,No\"";
    v.error = "Pick one.";
    v.error_title = "Pick";
    v.ranges.push_back(xlsx::parse_range("E2:E201"));
    ws.add_validation(v);
    ws.add_conditional_format({xlsx::parse_range("F2:F9"), xlsx::CondFormat::Type::CellEqual, "\"H\"", "F6C2BF", false});
    // G2 is a relative reference written for the top cell of the range, and it shifts down for
    // each cell below.
    ws.add_conditional_format({xlsx::parse_range("G2:G9"), xlsx::CondFormat::Type::Formula, "LEFT(G2,1)=\"T\"", "C7ECC7", true});
    ws.set_column_width(1, 26);
    ws.freeze_panes("B2");
    wb.full_calc_on_load = true;

    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    ASSERT_TRUE(write_file(path, wb.save()));
    // A separate program reads the file back, so the checks do not rest on the writer's own idea
    // of the format.
    auto [code, out] = run_check({"dump", path});
    ASSERT_EQ(code, 0) << out.toStdString();
    json d = json::parse(out.toStdString());
    EXPECT_NE(d["calc"].get<std::string>().find("fullCalcOnLoad=\"1\""), std::string::npos);
    const json& s = d["book"]["Data's"];
    EXPECT_EQ(s["cells"]["A1"]["v"], "bell text");
    // The plain text of 40,000 characters has no list to count and is cut at exactly the cell
    // limit.
    EXPECT_EQ(s["cells"]["A2"]["v"].get<std::string>().size(), 32767u);
    const QString a3 = QString::fromStdString(s["cells"]["A3"]["v"].get<std::string>());
    EXPECT_LE(a3.size(), 32767);
    EXPECT_TRUE(a3.startsWith("REC-0000, REC-0001"));
    EXPECT_TRUE(a3.contains(QRegularExpression("… \\(\\+\\d+ more\\)$")));
    EXPECT_EQ(s["cells"]["B1"]["numfmt"], "0.00E+00");
    EXPECT_EQ(s["cells"]["B2"]["v"], "=B1*2");
    EXPECT_EQ(s["cells"]["C1"]["v"], "merged");
    // The colour comes back with FF in front, its alpha value.
    EXPECT_EQ(s["cells"]["C1"]["fill"], "FFFDE7B0");
    EXPECT_EQ(s["merged"], json::array({"C1:C3"}));
    EXPECT_EQ(s["cells"]["D1"]["comment"]["author"], "Zirv");
    ASSERT_EQ(s["validations"].size(), 1u);
    EXPECT_EQ(s["validations"][0]["formula1"], "\"Yes,No\"");
    EXPECT_EQ(s["validations"][0]["title"], "Pick");
    EXPECT_EQ(s["validations"][0]["sqref"], "E2:E201");
    ASSERT_EQ(s["cf"].size(), 2u);
    EXPECT_EQ(s["freeze"], "B2");
    EXPECT_NEAR(s["widths"]["A"].get<double>(), 26.7, 0.05);   // the writer adds its cell padding
}

}  // namespace hzn::xltest

namespace hzn::xltest {

// Widths are in column width units and heights in points. The expected heights are the number of
// lines times the line height of the font.
TEST(RowHeights, TextHeightFromLinesAndFont) {
    xlsx::Font plain;   // Calibri 11: 15 points a line
    xlsx::Font big = plain;
    big.size = 22;
    struct Case {
        QString text;
        double width;
        xlsx::Font font;
        double height;
    } cases[] = {
        {"One line", 20, plain, 15},
        {"", 20, plain, 15},
        {"first\nsecond\nthird", 40, plain, 45},                               // explicit breaks
        {"first\n\nthird", 40, plain, 45},                                     // an empty line counts
        {QString("word ").repeated(20).trimmed(), 10.6, plain, 15 * 10},       // 99 characters, 10 a line
        {QString(30, 'x'), 10.6, plain, 15 * 3},                               // one long word is broken
        {"Two words", 10.6, big, 30 * 2},                                      // a larger font: fewer per line, taller
        {QString("a ").repeated(40000), 10, plain, 409},                       // capped
    };
    // At width 10.6 a line holds 10 characters. "word word" takes 9 and a third word does not fit,
    // so 20 words make 10 lines, 150 points. At 22 points fewer characters fit, so "Two words"
    // breaks into two lines of 30. The last text would need thousands of lines and stops at 409,
    // the greatest row height Excel allows.
    for (const Case& c : cases)
        EXPECT_NEAR(xlsx::text_height(c.text, c.width, c.font), c.height, 0.01) << c.text.left(40).toStdString();
}

TEST(RowHeights, RowsTakeTheirTallestWrappedCell) {
    xlsx::Book wb;
    xlsx::Sheet& ws = wb.add_sheet("S");
    // The fields are horizontal, vertical and wrap; the empty horizontal value leaves that
    // direction unset.
    const xlsx::Alignment wrap{QString(), "top", true};
    ws.set_column_width(1, 10.6);
    ws.set_column_width(2, 10.6);
    ws.cell(1, 1).set_value("short").set_alignment(wrap);                       // one line: default height
    ws.cell(2, 1).set_value("a\nb\nc").set_alignment(wrap);                     // three lines
    ws.cell(2, 2).set_value("a\nb").set_alignment(wrap);
    ws.cell(3, 1).set_value("a\nb\nc\nd");                                      // not wrapped: not counted
    ws.cell(4, 1).set_value("a\nb\nc").set_alignment(wrap);
    ws.set_row_height(4, 20);                                                   // a height set stays
    ws.cell(5, 1).set_value("x x x x x x x x x x x x x x x").set_alignment(wrap);  // merged over two columns
    ws.merge(5, 1, 5, 2);
    ws.cell(6, 1).set_value("1\n2\n3\n4\n5\n6").set_alignment(wrap);           // merged over three rows
    ws.merge(6, 1, 8, 1);
    // Called last because it works from the texts, widths, merges and set heights already in the
    // sheet.
    xlsx::fit_row_heights(ws);
    // A row that needs only one line gets no height of its own, so the result is empty and not 15.
    EXPECT_FALSE(ws.row_height(1));
    EXPECT_EQ(ws.row_height(2), 45);
    EXPECT_FALSE(ws.row_height(3));
    EXPECT_EQ(ws.row_height(4), 20);
    // The text has 29 characters. Across both columns it takes two lines, 30 points; measured
    // against the first column alone it would take three.
    EXPECT_EQ(ws.row_height(5), 30);
    EXPECT_FALSE(ws.row_height(6));
    EXPECT_FALSE(ws.row_height(7));
    // Six lines need 90 points. Rows 6 and 7 give their default 15 each, so row 8 takes the
    // remaining 60.
    EXPECT_EQ(ws.row_height(8), 15 + 45);   // 90 points over three rows
}

TEST(RowHeights, MergedCellsThatOverlapOrReachPastTheCells) {
    // Cells of six lines (90 points, over any width) in a sheet of three
    // rows and three columns, merged in several ways.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> texts;   // cells holding the six lines
        std::vector<xlsx::Range> merges;          // in the order merged
        std::vector<std::pair<int, double>> set;  // heights set before
        // Rows without a height of their own read as 0 here, not as the default of 15.
        std::vector<double> want;                 // rows 1 to 4; 0 for no height
    };
    // The missing height goes to the last row of a merge that has no set height. Over three rows
    // that is 90 - 15 - 15 = 60 for row 3; with row 3 set to 40 it is 90 - 15 - 40 = 35 for row 2.
    // Over two rows it is 90 - 15 = 75. A merge of 5000 rows has room enough at default heights,
    // so nothing is set.
    const std::vector<Case> cases = {
        {"one row alone", {{1, 1}}, {}, {}, {90, 0, 0, 0}},
        {"over three rows: the last takes what is missing", {{1, 1}}, {{1, 1, 3, 1}}, {}, {0, 0, 60, 0}},
        {"the first merge listed at a cell wins", {{1, 1}}, {{1, 1, 3, 1}, {1, 1, 1, 2}}, {}, {0, 0, 60, 0}},
        {"the other order", {{1, 1}}, {{1, 1, 1, 2}, {1, 1, 3, 1}}, {}, {90, 0, 0, 0}},
        {"the first of a merge under another is not counted", {{1, 1}, {2, 2}}, {{1, 1, 2, 2}, {2, 2, 4, 2}}, {},
         {0, 75, 0, 0}},
        {"a merge reaching far past the cells", {{1, 1}}, {{1, 1, 5000, 1}}, {}, {0, 0, 0, 0}},
        {"a set height stays, the free row before it takes the rest", {{1, 1}}, {{1, 1, 3, 1}}, {{3, 40}},
         {0, 35, 40, 0}},
        {"every row set: nothing changes", {{1, 1}}, {{1, 1, 2, 1}}, {{1, 10}, {2, 10}}, {10, 10, 0, 0}},
        {"a merge upside down counts its first cell alone", {{1, 1}, {3, 1}}, {{3, 1, 1, 1}}, {}, {90, 0, 90, 0}},
        {"two rows needing more: each its own", {{1, 1}, {2, 3}}, {{2, 3, 3, 3}}, {}, {90, 0, 75, 0}},
    };
    const xlsx::Alignment wrap{QString(), "top", true};
    for (const Case& c : cases) {
        xlsx::Book wb;
        xlsx::Sheet& ws = wb.add_sheet("S");
        // This cell stretches the sheet to three rows and three columns; its single line asks for
        // no height itself.
        ws.cell(3, 3).set_value("x");
        for (const auto& [r, col] : c.texts) ws.cell(r, col).set_value("1\n2\n3\n4\n5\n6").set_alignment(wrap);
        // Merges are added in the listed order because two of the cases differ in nothing else.
        for (const xlsx::Range& m : c.merges) ws.merge(m.first_row, m.first_col, m.last_row, m.last_col);
        for (const auto& [r, h] : c.set) ws.set_row_height(r, h);
        xlsx::fit_row_heights(ws);
        // Row 4 lies below the last cell and must stay without a height, even where a merge
        // reaches over it.
        for (int r = 1; r <= 4; ++r) EXPECT_EQ(ws.row_height(r).value_or(0), c.want[size_t(r - 1)]) << c.what << ", row " << r;
    }
}

}  // namespace hzn::xltest
