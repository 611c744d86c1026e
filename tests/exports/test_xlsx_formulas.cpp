// The formula writer and its register, the final text-safety pass, the CSV
// guard and the formula text builders (references, nested calls, LOPA).
#include "exports/xlsx_fixture.h"

#include "core/errors.h"

namespace hzn::xltest {

namespace {

// Checks the route a formula takes into a workbook and the texts that are put into it. The writer
// stores a formula with its result and enters the cell in the sheet's register, or turns to a
// fallback or an error when the text is too long. literal_text then runs over the whole book and
// turns each formula whose cell isn't registered into plain text, so it has to come after the
// writing. The remaining tests compare the built strings exactly, as a changed bracket or limit
// would change what Excel calculates.
QString formula_of_length(int n) {
    QString f = QStringLiteral("=1");
    while (f.size() < n) f += QStringLiteral("+1");
    // The text grows by two characters at a time and may overshoot by one. For 8193 it reaches
    // 8194, is cut to 8192 and gets a final "1", so it ends in "+11" and never in a bare "+".
    return f.left(n - 1) + QStringLiteral("1");
}

}  // namespace

class FormulaWriter : public ::testing::Test {
protected:
    xlsx::Book wb;
    // Declared after the book because it refers to a sheet inside it, and members are initialised
    // in the order they are declared.
    xlsx::Sheet& ws = wb.add_sheet("Sheet");
};

TEST_F(FormulaWriter, WritesUpToTheLimitAndRegisters) {
    EXPECT_FALSE(ws.formula_register().has_value());   // no register before the first formula
    QString f = formula_of_length(exports::XL_MAX_LEN);
    ASSERT_EQ(f.size(), 8192);
    // 8192 characters are "=1" and 4095 times "+1", so the sum is 4096. The limit itself is still
    // allowed.
    xl::_formula(ws, "B7", f, 4096);
    EXPECT_TRUE(ws.cell("B7").is_formula());
    // shown() gives the stored result, while text() gives the formula.
    EXPECT_EQ(ws.cell("B7").shown(), json(4096));
    EXPECT_EQ(ws.cell("B7").text(), f);
    ASSERT_TRUE(ws.formula_register().has_value());
    EXPECT_TRUE(ws.formula_register()->contains("B7"));
}

TEST_F(FormulaWriter, OverLongFormulaTakesTheFallbackAndTheNote) {
    const QString f = formula_of_length(exports::XL_MAX_LEN + 1);
    // The fourth argument is the formula's result and the last one the value to write if the
    // formula doesn't fit. Here the cell becomes the plain number 2.5 with a note.
    xl::_formula(ws, "C3", f, 2.5, json(2.5));
    xlsx::Cell c = ws.cell("C3");
    EXPECT_EQ(c.kind(), xlsx::Kind::Number);
    EXPECT_EQ(c.number(), 2.5);
    ASSERT_TRUE(c.comment());
    EXPECT_EQ(c.comment()->text, exports::TOO_LONG);
    EXPECT_EQ(c.comment()->author, "Zirv");
    // The register may not exist at all, so that is tested before looking inside it.
    EXPECT_FALSE(ws.formula_register() && ws.formula_register()->contains("C3"));

    // A fallback of no value leaves the cell empty, still with the note.
    xl::_formula(ws, "D3", f, "", json(nullptr));
    // A null fallback counts as a fallback. Leaving the argument out is different and raises the
    // error tested next.
    EXPECT_TRUE(ws.cell("D3").empty());
    EXPECT_TRUE(ws.cell("D3").comment());
}

TEST_F(FormulaWriter, OverLongFormulaWithoutFallbackIsRefused) {
    const QString f = formula_of_length(exports::XL_MAX_LEN + 1);
    try {
        xl::_formula(ws, "B7", f, 4097);
        // Reached only if the call returns normally, so a missing error can't pass unnoticed.
        FAIL() << "no error";
    } catch (const InvalidValue& e) {
        EXPECT_EQ(e.message(), "Formula for B7 is longer than Excel allows.");
    }
    // The refusal must come before anything is written to the cell.
    EXPECT_TRUE(ws.cell("B7").empty());
}

TEST_F(FormulaWriter, LengthCountsCodePoints) {
    // Characters outside the basic plane take two UTF-16 units but count once.
    QString f = QStringLiteral("=\"");
    while (f.size() < 8400) f += QString::fromUtf8("\xF0\x9F\x98\x80");
    f += '"';
    // The text has 8401 UTF-16 units: 4199 emoji of two units each, the "=" and two quotes.
    // Counted as characters that is 4202, well within 8192.
    EXPECT_GT(f.size(), exports::XL_MAX_LEN);
    xl::_formula(ws, "A1", f, "");
    EXPECT_TRUE(ws.cell("A1").is_formula());
}

TEST_F(FormulaWriter, LiteralTextKeepsOnlyRegisteredFormulas) {
    ws.cell("A1").set_value("=1+1");   // typed text
    ws.cell("A2").set_value("=HYPERLINK(\"http://x\")");
    // The only cell here written through the formula writer, so the only one registered and the
    // only one that may stay a formula.
    xl::_formula_cell(ws.cell("A3"), "=SUM(B1:B2)", 0);
    ws.cell("A4").set_value(7);
    // Shows that the pass reaches further sheets, including one where no formula was registered.
    // The first sheet's reference is used again afterwards, so adding a sheet must leave it valid.
    xlsx::Sheet& other = wb.add_sheet("Other");
    other.cell("C9").set_value("=2*3");
    xl::literal_text(wb);
    EXPECT_EQ(ws.cell("A1").kind(), xlsx::Kind::String);
    EXPECT_EQ(ws.cell("A1").text(), "=1+1");
    EXPECT_EQ(ws.cell("A2").kind(), xlsx::Kind::String);
    EXPECT_TRUE(ws.cell("A3").is_formula());
    EXPECT_EQ(ws.cell("A4").kind(), xlsx::Kind::Number);
    EXPECT_EQ(other.cell("C9").kind(), xlsx::Kind::String);
}

TEST_F(FormulaWriter, LiteralTextMatchesRegisteredCellsByTheirExactReference) {
    // A cell stays a formula only when its own reference ("B5") is registered:
    // the same cell written otherwise, a neighbour or a cell outside the
    // sheet's cells keeps no formula alive.
    struct Case {
        const char* registered;
        bool formula;
    } cases[] = {
        {"B5", true},  {"b5", false}, {"$B$5", false}, {"B05", false}, {"B5 ", false}, {"B", false},
        {"5", false},  {"", false},   {"A5", false},   {"B6", false},  {"XFE5", false}, {"B1048577", false},
    };
    // A fresh book for each case keeps one register from affecting another. "XFE5" and "B1048577"
    // lie just past Excel's last column, XFD, and last row, 1048576.
    for (const Case& c : cases) {
        xlsx::Book book;
        xlsx::Sheet& s = book.add_sheet("S");
        s.cell("B5").set_formula("=1+1", 2);
        s.cell("C2").set_formula("=2+2", 4);   // a row of its own, never registered
        // set_formula doesn't register the cell, so the register is created by hand and filled
        // with the reference under test.
        s.formula_register().emplace();
        s.formula_register()->insert(QString::fromLatin1(c.registered));
        s.formula_register()->insert("Z900");   // beyond the sheet's cells
        xl::literal_text(book);
        EXPECT_EQ(s.cell("B5").is_formula(), c.formula) << "registered \"" << c.registered << "\"";
        // The pass changes the kind of the cell and leaves its text as it was.
        EXPECT_EQ(s.cell("B5").text(), "=1+1");
        EXPECT_FALSE(s.cell("C2").is_formula());
        EXPECT_EQ(s.max_row(), 5) << "the register adds no cells";
    }
    // Rows of a hundred registered formulas, most of them far from the first column.
    xlsx::Book book;
    xlsx::Sheet& s = book.add_sheet("Wide");
    // Columns 1, 4, 7 up to 28 give ten formulas in each of ten rows. The unregistered one follows
    // in row 11, below all of them.
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 30; c += 3) xl::_formula_cell(s.cell(r, c), "=ROW()", r);
    s.cell(11, 40).set_formula("=1", 1);
    xl::literal_text(book);
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 30; c += 3) EXPECT_TRUE(s.cell(r, c).is_formula()) << xlsx::coordinate(r, c).toStdString();
    EXPECT_FALSE(s.cell(11, 40).is_formula());
}

TEST(FormulaResults, RiskLookupGivesWhatTheFormulaFinds) {
    xl::MatrixRefs m;
    // Keys are severity, then likelihood. A blank severity or likelihood gives an empty text, and
    // a pair that isn't found gives "?"; 3.5 isn't rounded, and neither the text "3" nor true
    // counts as a number. A matched pair whose grid value is null gives 0, as Excel's INDEX does
    // for an empty cell.
    m.grid_values = {{{3, 2}, json("M")}, {{1, 1}, json(nullptr)}, {{4, 4}, json("?")}};
    struct Case {
        json sev, lik, want;
    } cases[] = {
        {3.0, 2.0, "M"},       {nullptr, 2.0, ""}, {3.0, "", ""},         {"3", 2.0, "?"},  {9.0, 2.0, "?"},
        {3.5, 2.0, "?"},       {true, 2.0, "?"},   {1.0, 1.0, 0},         {4.0, 4.0, "?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xl::risk_lookup_value(c.sev, c.lik, m), c.want) << c.sev.dump() << "," << c.lik.dump();
}

TEST(FormulaResults, StoredWithTheFormulaAsNumberOrText) {
    xlsx::Book wb;
    xlsx::Sheet& ws = wb.add_sheet("S");
    xl::_formula(ws, "A1", "=1+1", 2);
    xl::_formula(ws, "A2", "=\"a\"&\"b\"", "ab");
    xl::_formula(ws, "A3", "=IF(1,\"\",0)", "");
    EXPECT_EQ(ws.cell("A1").shown(), json(2.0));
    EXPECT_EQ(ws.cell("A2").shown(), json("ab"));
    // An empty text is a real result and must be kept as one.
    EXPECT_EQ(ws.cell("A3").shown(), json(""));
    EXPECT_EQ(ws.cell("A2").text(), "=\"a\"&\"b\"");   // the formula itself is unchanged
    ws.cell("B1").set_value(5);
    EXPECT_EQ(ws.cell("B1").shown(), json(5.0));
    // The saved sheet carries the results.
    const QByteArray bytes = wb.save();
    EXPECT_TRUE(bytes.startsWith("PK"));
}

// Text starting with a sign, "=", "@", a tab or a carriage return gets an apostrophe in front, so
// that a spreadsheet doesn't run it as a formula. The number -5 stays a number while the text "-5"
// is guarded, and " =1" is left alone because it starts with a space.
TEST(CsvSafe, GuardsOnlyTheFirstCharacter) {
    struct Case {
        json in, out;
    } cases[] = {
        {"-5", "'-5"},       {"+1", "'+1"},      {"=A1", "'=A1"}, {"@SUM", "'@SUM"}, {"\tx", "'\tx"},
        {"\rx", "'\rx"},     {" =1", " =1"},     {"", ""},        {-5, -5},          {nullptr, nullptr},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(exports::csv_safe(c.in), c.out) << c.in.dump();
    EXPECT_EQ(exports::csv_safe(QStringLiteral("=1")), "'=1");
}

TEST(FormulaText, QuotesReferencesAndCalls) {
    EXPECT_EQ(xl::_q("Operator's log"), "'Operator''s log'");
    EXPECT_EQ(xl::_q("Risk matrix"), "'Risk matrix'");
    EXPECT_EQ(xl::_abs(1, 1), "$A$1");
    // The column comes first here, unlike in cell(row, column). Column 28 is 26 + 2, hence "AB".
    EXPECT_EQ(xl::_abs(28, 10), "$AB$10");
    EXPECT_EQ(xl::_abs(3, 5), "$C$5");
    EXPECT_EQ(xlsx::column_letter(52), "AZ");
    EXPECT_EQ(xlsx::column_letter(53), "BA");

    auto args = [](int n) {
        QStringList a;
        for (int i = 1; i <= n; ++i) a << "a" + QString::number(i);
        return a;
    };
    EXPECT_EQ(xl::_xl_fn("SUM", {}), "SUM()");
    QString flat = xl::_xl_fn("SUM", args(255));
    EXPECT_TRUE(flat.startsWith("SUM(a1,a2,"));
    EXPECT_EQ(flat.count('('), 1);
    // Excel takes at most 255 arguments in a call, so longer lists are split into nested calls of
    // the same function. That works for functions such as SUM and MIN, where grouping doesn't
    // change the result.
    EXPECT_EQ(xl::_xl_fn("SUM", args(256)), "SUM(" + xl::_xl_fn("SUM", args(255)) + ",SUM(a256))");
    // 65026 arguments make 256 groups, which is again one too many, so these are grouped once more
    // into two and a third level is needed.
    QString three = xl::_xl_fn("MIN", args(255 * 255 + 1));
    EXPECT_TRUE(three.startsWith("MIN(MIN(MIN(a1,"));
    EXPECT_TRUE(three.endsWith("MIN(MIN(a65026)))"));
}

TEST(LopaFormulas, FactorTerm) {
    // A number above 0 and up to 1 is used as it is. Anything else, such as a blank, a text, 0 or
    // 5, becomes 1, which changes nothing when multiplied.
    EXPECT_EQ(xl::_factor_term("D4"), "IF(ISNUMBER(D4),IF(AND(D4>0,D4<=1),D4,1),1)");
    EXPECT_EQ(xl::_factor_term("D4", ""), xl::_factor_term("D4"));
    // With a second reference the factor counts only if that cell says "Yes".
    EXPECT_EQ(xl::_factor_term("F4", "H4"), "IF(AND(H4=\"Yes\",ISNUMBER(F4)),IF(AND(F4>0,F4<=1),F4,1),1)");
}

TEST(LopaFormulas, ResultFormula) {
    // Each limit lies a tiny fraction above its power of ten, so a ratio that rounding has pushed
    // to 10.000000000001 still reads "RRF ≤ 10". The first limit that fits decides: 50 passes 1
    // and 10 and stops at "SIL 1".
    EXPECT_EQ(xl::_result_formula("N4"),
              "=IF(ISNUMBER(N4),IF(N4<=1.000000000001,\"Target met\",IF(N4<=10.00000000001,\"RRF ≤ 10\","
              "IF(N4<=100.0000000001,\"SIL 1\",IF(N4<=1000.000000001,\"SIL 2\",IF(N4<=10000.00000001,\"SIL 3\","
              "\"Beyond SIL 3\"))))),\"Incomplete\")");
    // The second reference qualifies a met target when its number is above 0. The third tells a
    // missing target from data that is merely incomplete when there is no ratio.
    QString f = xl::_result_formula("N4", "Q4", "K4");
    EXPECT_TRUE(f.contains("IF(N(Q4)>0,\"Target met (bound; data gaps)\",\"Target met\")"));
    EXPECT_TRUE(f.endsWith(",IF(ISNUMBER(K4),\"Not assessable (no target)\",\"Incomplete\"))"));
    // Once in the number check and once in each of the five comparisons.
    EXPECT_EQ(f.count("N4"), 6);
}

TEST(LopaFormulas, GroupFormulas) {
    const QStringList g = {"S", "T", "U", "V", "W"};
    auto forms = xl::_group_formulas({5, 6, 7}, "W", "X", "Y", "Z", g, 5);
    ASSERT_TRUE(forms);
    ASSERT_EQ(forms->size(), 5u);
    EXPECT_EQ((*forms)[0], std::make_pair(QString("S"), QString("=IF(MIN(Y5,Y6,Y7)>=1,SUM(W5,W6,W7),\"\")")));
    // The sum must be twice the number of rows, so three rows need 6 and the single row further
    // down needs 2. The total before it asks only for at least 1 in each row.
    EXPECT_EQ((*forms)[1].second, "=IF(SUM(Y5,Y6,Y7)=6,MIN(X5,X6,X7),\"\")");
    EXPECT_EQ((*forms)[2].second, "=IF(AND(ISNUMBER(S5),ISNUMBER(T5)),S5/T5,\"\")");
    EXPECT_EQ((*forms)[3].second, "=SUM(Z5,Z6,Z7)");
    // The ratio of the first two results is what gets rated, with the sum in V5 as the gap count
    // and S5 as the value that tells whether there is a figure to assess.
    EXPECT_EQ((*forms)[4].second, xl::_result_formula("U5", "V5", "S5"));

    auto one = xl::_group_formulas({9}, "W", "X", "Y", "Z", g, 9);
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)[1].second, "=IF(SUM(Y9)=2,MIN(X9),\"\")");

    std::vector<int> rows150, rows151;
    for (int i = 0; i < 150; ++i) rows150.push_back(4 + i);
    rows151 = rows150;
    rows151.push_back(154);
    // 150 rows are the most that one group may have. With 151 no formulas are returned, and a
    // caller has to test for that before using them.
    EXPECT_TRUE(xl::_group_formulas(rows150, "W", "X", "Y", "Z", g, 4));
    EXPECT_FALSE(xl::_group_formulas(rows151, "W", "X", "Y", "Z", g, 4));
    // Long column letters over 150 rows still fit: the row limit is the one that declines.
    auto wide = xl::_group_formulas(rows150, "XFA", "XFB", "XFC", "XFD", g, 4);
    ASSERT_TRUE(wide);
    for (const auto& [l, f] : *wide) EXPECT_LE(f.size(), exports::XL_MAX_LEN);
}

// COUNTIF reads "*", "?" and "~" as wildcards and a leading "<", ">" or "=" as a comparison. Such
// codes get an "=" in front and "~" before each wildcard, so "<5" counts cells holding that text
// and not numbers below five. "A<B" needs neither, as its operator isn't at the start, and quotes
// inside a code are doubled.
TEST(Summary, CountifCriterionMatchesTheCodeExactly) {
    struct Case {
        const char* code;
        const char* criterion;
    } cases[] = {
        {"H", "\"H\""},          {"A\"1", "\"A\"\"1\""}, {"H*", "\"=H~*\""}, {"?", "\"=~?\""},
        {"~x", "\"=~~x\""},      {"<5", "\"=<5\""},      {">=2", "\"=>=2\""}, {"=E", "\"==E\""},
        {"A<B", "\"A<B\""},
    };
    for (const auto& c : cases) EXPECT_EQ(xl::countif_criterion(c.code), c.criterion) << c.code;
}

}  // namespace hzn::xltest
