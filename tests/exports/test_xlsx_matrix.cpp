// The risk matrix sheet, the worksheet sheets and the live summary.
#include "exports/xlsx_fixture.h"

#include "hzn/columns.h"
#include "hzn/formatting.h"
#include "hzn/tables.h"

#include <QRegularExpression>
#include <cmath>

namespace hzn::xltest {

namespace {

// A score matrix: n severities and likelihoods, three categories, levels as
// (code, min, max, colour).
Ptr<RiskMatrix> score_matrix(const QString& method, std::vector<int> sev_ranks, int nl,
                             std::vector<std::tuple<QString, std::optional<double>, std::optional<double>, QString>> levels) {
    // Severities and levels are stored in the order given, so a test can pass them unsorted and
    // see whether the sheet sorts them. Likelihoods get the ranks 1 to nl; with nl = 0 there are
    // none.
    auto m = std::make_shared<RiskMatrix>();
    m->name = "Score matrix";
    m->method = method;
    m->categories = {"People", "Environment", "Assets"};
    for (int r : sev_ranks) {
        auto s = std::make_shared<SeverityLevel>();
        s->rank = r;
        s->label = "S" + QString::number(r);
        // Just "People" gets a description, although there are three categories, which leaves the
        // other category cells of the severity table to be checked as empty.
        s->descriptions["People"] = "people " + QString::number(r);
        // Rank 1 is left without a target so that one TMEL cell has nothing to show.
        if (r != 1) s->tmel_per_yr = 1e-4;
        m->severities.push_back(s);
    }
    for (int r = 1; r <= nl; ++r) {
        auto l = std::make_shared<LikelihoodLevel>();
        l->rank = r;
        l->label = "L" + QString::number(r);
        m->likelihoods.push_back(l);
    }
    for (const auto& [code, mn, mx, colour] : levels) {
        auto lv = std::make_shared<RiskLevel>();
        lv->code = code;
        lv->label = code + " label";
        lv->min_score = mn;
        lv->max_score = mx;
        lv->color = colour;
        m->levels.push_back(lv);
    }
    return m;
}

// Five by five with products from 1 to 25. The first four bands cover that span without a gap, for
// example 3 x 4 = 12 in H, while X starts at 26 and is out of reach.
Ptr<RiskMatrix> example_product() {
    return score_matrix("product", {1, 2, 3, 4, 5}, 5,
                        {{"L", 1, 4, "#c7ecc7"}, {"M", 5, 9, "#fde7b0"}, {"H", 10, 16, "#f6c2bf"},
                         {"E", 17, 25, "#e06666"}, {"X", 26, 30, ""}});
}

}  // namespace

// ======================================================================= risk matrix sheet

TEST(MatrixSheet, ReferencesAndGridFormulaOfTheExampleLayout) {
    xlsx::Book wb;
    auto m = example_product();
    xl::MatrixRefs ref = xl::_matrix_sheet(wb, *m);
    // The addresses follow from the table sizes. With five severities, likelihoods and levels, the
    // severities start in row 8, the likelihoods in 11 + 5 = 16, the levels in 14 + 10 = 24 and
    // the grid in 18 + 15 = 33, with its likelihood ranks one row above.
    EXPECT_EQ(ref.grid, "'Risk matrix'!$B$33:$F$37");
    EXPECT_EQ(ref.grid_sev, "'Risk matrix'!$A$33:$A$37");
    EXPECT_EQ(ref.grid_lik, "'Risk matrix'!$B$32:$F$32");
    EXPECT_EQ(ref.sev_ranks, "'Risk matrix'!$A$8:$A$12");
    EXPECT_EQ(ref.lik_ranks, "'Risk matrix'!$A$16:$A$20");
    EXPECT_TRUE(ref.has_grid);
    // The references hold the address of the matrix, not a copy, so the matrix has to live as long
    // as they are used.
    EXPECT_EQ(ref.matrix, m.get());

    xlsx::Sheet& ws = *wb.sheet("Risk matrix");
    const QString b33 = ws.cell("B33").text();
    // The whole length is pinned because the next check compares just the start; a change further
    // along the nested formula would show here unless it kept the length.
    EXPECT_EQ(b33.size(), 540);
    // The score is looked up from the two tables through the ranks at the edge of the grid, then
    // compared with the maximum of a band. $A33 fixes the column and B$32 the row, so each cell
    // reads its own severity and likelihood.
    EXPECT_TRUE(b33.startsWith("=IFERROR(IF((INDEX('Risk matrix'!$C$8:$C$12,MATCH($A33,'Risk matrix'!$A$8:$A$12,0))*"
                               "INDEX('Risk matrix'!$C$16:$C$20,MATCH(B$32,'Risk matrix'!$A$16:$A$20,0)))<="
                               "INDEX($D$24:$D$28,MATCH("));
    EXPECT_TRUE(ws.formula_register()->contains("F37"));
    // One formula per grid cell, 5 x 5 = 25, so nothing outside the grid is registered as a
    // formula.
    EXPECT_EQ(ws.formula_register()->size(), 25);

    // Sum method adds.
    xlsx::Book wb2;
    auto sum = example_product();
    sum->method = "sum";
    xl::_matrix_sheet(wb2, *sum);
    EXPECT_TRUE(wb2.sheet("Risk matrix")->cell("B33").text().contains(",0))+INDEX("));
}

TEST(MatrixSheet, LayoutTablesAndStyles) {
    xlsx::Book wb;
    // Severities stored 3, 1, 2; bands stored out of order; one level without minimum or maximum.
    auto m = score_matrix("product", {3, 1, 2}, 2, {{"H", 5, std::nullopt, "#f6c2bf"}, {"L", std::nullopt, 2, "#c7ecc7"},
                                                   {"A\"1", 3, 4, ""}});
    m->source = "";
    m->is_example = true;
    xl::_matrix_sheet(wb, *m);
    xlsx::Sheet& ws = *wb.sheet("Risk matrix");
    EXPECT_EQ(text_at(ws, "A1"), "Score matrix");
    EXPECT_TRUE(ws.cell("A1").font().bold);
    EXPECT_EQ(ws.cell("A1").font().size, 13);
    EXPECT_EQ(text_at(ws, "A2"), "Source: not stated   (EXAMPLE matrix: not a company standard)");
    EXPECT_EQ(text_at(ws, "A3"), "Method: " + label_of(MATRIX_METHOD_LABEL, "product", "product"));
    EXPECT_TRUE(ws.cell("A4").font().italic);
    // Severity table in ascending rank; headings with the categories.
    EXPECT_EQ(text_at(ws, "D7"), "People");
    EXPECT_EQ(text_at(ws, "G7"), "LOPA target (TMEL) /yr");
    // The stored order 3, 1, 2 becomes 1, 2, 3 in rows 8 to 10. The grid further down shows the
    // same ranks in descending order.
    EXPECT_EQ(ws.cell("A8").number(), 1);
    EXPECT_EQ(ws.cell("A10").number(), 3);
    EXPECT_EQ(text_at(ws, "D8"), "people 1");
    EXPECT_TRUE(ws.cell("E8").empty());                 // no description for the category
    EXPECT_TRUE(ws.cell("G8").empty());                 // no target
    EXPECT_EQ(ws.cell("G8").border(), xl::BORDER);      // still bordered
    // Likelihood table from row 11 + nS = 14; level table from 14 + nS + nL = 19.
    EXPECT_EQ(text_at(ws, "A12"), "Likelihood");
    // Row 14 is 11 + 3 severities. Its title stands two rows above, in row 12, just as the level
    // title in row 17 stands two above the first level in row 19.
    EXPECT_EQ(ws.cell("A14").number(), 1);
    EXPECT_EQ(text_at(ws, "A17"), "Risk levels");
    // Sorted by effective minimum (default minimum 1 for the level without one).
    EXPECT_EQ(text_at(ws, "A19"), "L");
    EXPECT_EQ(ws.cell("C19").number(), 1);
    EXPECT_EQ(text_at(ws, "A20"), "A\"1");
    EXPECT_EQ(text_at(ws, "A21"), "H");
    EXPECT_EQ(ws.cell("D21").number(), 6);              // default maximum 3 x 2
    // The matrix stores "#c7ecc7"; the cell style wants the same colour without the hash and in
    // capitals.
    EXPECT_EQ(ws.cell("A19").fill().color, "C7ECC7");
    EXPECT_EQ(ws.cell("A20").fill().color, "");
    // Grid: severities 3, 2, 1 from the top.
    const int grid_first = 15 + 3 + 2 + 3 + 3;
    EXPECT_EQ(ws.cell(grid_first, 1).number(), 3);
    EXPECT_EQ(ws.cell(grid_first + 2, 1).number(), 1);
    // Column 4 is nL + 2: the ranks take column 1 and the two likelihoods columns 2 and 3, so the
    // label comes right after them.
    EXPECT_EQ(text_at(ws, xlsx::coordinate(grid_first, 4)), "S3");   // label right of the grid
    EXPECT_EQ(text_at(ws, xlsx::coordinate(grid_first - 1, 1)), "Severity ↓  Likelihood →");
    xlsx::Style g = ws.cell(grid_first, 2).style();
    EXPECT_TRUE(g.font.bold);
    EXPECT_EQ(g.alignment.horizontal, "center");
    EXPECT_EQ(g.alignment.vertical, "center");
    EXPECT_EQ(g.fill.color, "");
    // Rules: one per coloured level, in the matrix's order.
    const auto& cf = ws.conditional_formats();
    ASSERT_EQ(cf.size(), 2u);
    // The rules keep the stored order, H before L, while the level table above lists L first.
    // Sorting the table must not reorder the rules.
    EXPECT_EQ(cf[0].formula, "\"H\"");
    EXPECT_EQ(cf[1].formula, "\"L\"");
    // The rules cover the codes alone, B26:C28, without the ranks in column A or the labels in
    // column D.
    EXPECT_EQ(xlsx::range_text(cf[0].range), xlsx::coordinate(grid_first, 2) + ":" + xlsx::coordinate(grid_first + 2, 3));
    EXPECT_FALSE(cf[0].stop_if_true);
    // Widths: A 22, B 16, C..2+max(nC+2, nL) = C..G 18.
    EXPECT_EQ(ws.column_width(1), 22);
    EXPECT_EQ(ws.column_width(2), 16);
    EXPECT_EQ(ws.column_width(7), 18);
    // With three categories and two likelihoods, max(3 + 2, 2) = 5 columns follow B, which ends at
    // G. Column H must be left without a width of its own.
    EXPECT_FALSE(ws.column_width(8));
}

TEST(MatrixSheet, QuotesInCodesAreDoubledInRules) {
    xlsx::Book wb;
    xlsx::Sheet& ws = wb.add_sheet("S");
    auto m = score_matrix("product", {1}, 1, {{"A\"1", 1, 1, "#ffffff"}});
    xl::_cf_levels(ws, "B2:B9", *m);
    ASSERT_EQ(ws.conditional_formats().size(), 1u);
    // Inside a formula string a quote is written twice. With a single one the string would end
    // after A and the rule would not be a valid formula.
    EXPECT_EQ(ws.conditional_formats()[0].formula, "\"A\"\"1\"");
}

TEST(MatrixSheet, LookupGridHoldsCodesAsValues) {
    xlsx::Book wb;
    auto m = risk::example_matrix();
    // This matrix keeps its codes in a table of rank pairs instead of working them out from
    // scores. One pair is removed to get a blank cell, and another gets a code that looks like a
    // formula.
    m->cells.erase("5,5");
    m->cells["1,1"] = "=1+1";
    xl::MatrixRefs ref = xl::_matrix_sheet(wb, *m);
    xlsx::Sheet& ws = *wb.sheet("Risk matrix");
    // The codes are written as values, so no cell may be registered as a formula. That is what
    // lets literal_text turn the "=1+1" code into a string at the end.
    EXPECT_FALSE(ws.formula_register().has_value());
    const int nS = int(m->severities.size()), nL = int(m->likelihoods.size()), nV = int(m->levels.size());
    const int grid_first = 18 + nS + nL + nV;
    // The top row of the grid is the highest severity and column 1 + nL the last likelihood, so
    // this is the cell of the pair "5,5" removed above.
    EXPECT_TRUE(ws.cell(grid_first, 1 + nL).empty());   // severity 5, likelihood 5 has no entry
    EXPECT_TRUE(ref.has_grid);
    // Lookup levels show empty band limits when they have none.
    for (int k = 0; k < nV; ++k)
        if (!m->levels[size_t(k)]->min_score) {
            // The loop pairs the k-th stored level with the k-th table row, so it relies on the
            // sheet listing the levels of this matrix in their stored order.
            EXPECT_TRUE(ws.cell(14 + nS + nL + k, 3).empty());
        }
    xl::literal_text(wb);
    // The last grid row is severity 1 and column 2 is likelihood 1, which is where the code stored
    // under "1,1" ends up.
    EXPECT_EQ(ws.cell(grid_first + nS - 1, 2).kind(), xlsx::Kind::String);   // "=1+1" stays text
}

// Each case takes away one of the three parts a grid needs: severities, likelihoods or levels. In
// each of them the matrix sheet must do without formulas and fills, and the worksheet must not
// refer to a grid.
TEST(MatrixSheet, EmptyMatrixWritesNothingThatRunsBackwards) {
    struct Case {
        std::vector<int> sevs;
        int nl;
        bool levels;
    } cases[] = {{{}, 5, true}, {{1, 2}, 0, true}, {{1, 2}, 2, false}};
    for (const auto& c : cases) {
        auto s = small_study();
        auto m = score_matrix("product", c.sevs, c.nl, {});
        if (c.levels) m->levels = example_product()->levels;
        s->risk_matrix = m;
        Built b = build(*s);
        xlsx::Sheet& mx = b.sheet("Risk matrix");
        EXPECT_FALSE(mx.formula_register().has_value());
        EXPECT_TRUE(mx.conditional_formats().empty());
        xlsx::Sheet& ws = b.sheet("HAZOP worksheet");
        EXPECT_FALSE(ws.formula_register().has_value()) << "risk cells hold plain values";
        for (const auto& v : ws.validations()) {
            // A severity table with no rows that starts in row 8 would end in row 7, and its list
            // source would run backwards.
            EXPECT_FALSE(v.source.contains("$A$8:$A$7")) << v.source.toStdString();
            if (c.sevs.empty()) {
                // Without severities there is no rank cell at all, so a source starting at A8
                // would be wrong whatever its end.
                EXPECT_FALSE(v.source.contains("$A$8:")) << v.source.toStdString();
            }
        }
        // These two sheets are expected to be missing when the matrix has no pair of severity and
        // likelihood. The case without levels still has its pairs and is not tested for them.
        if (c.sevs.empty() || c.nl == 0) {
            EXPECT_EQ(b.book->index_of("Risk profile"), -1);
            EXPECT_EQ(b.book->index_of("Risk heat map"), -1);
        }
    }
}

// ======================================================================= worksheet sheets

class WorksheetSheet : public ::testing::Test {
protected:
    // Each pair is the severity and likelihood of one consequence. All three belong to one cause
    // and fill rows 3 to 5 of the sheet; the second has no severity, which gives row 4 its empty
    // rank.
    Ptr<Study> s = small_study({{4, 3}, {std::nullopt, 2}, {2, 2}});
    // Runs before each test on a study of its own, so columns that one test hides or adds do not
    // reach the next.
    void SetUp() override {
        // A yes/no column and a choice column whose options hold commas and quotes.
        for (auto& c : columns::layout(*s, "hazop"))
            if (c->key == "loss_of_containment") c->visible = true;
        columns::add_column(*s, "hazop", "Checked", "choice", "consequence", QStringList{"a,b", "c\"d", "e, f"});
        s->nodes[0]->items[0]->causes[0]->consequences[0]->formats["risk"] = json{{"halign", "right"}, {"bold", true}};
    }
    // Gives the 1-based sheet column of a key, or 0 when the table lacks it. Since 0 is no valid
    // column, callers can test the result as true or false before using it.
    int col_of(const tables::WorksheetTable& t, const QString& key) {
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i]->key == key) return int(i) + 1;
        return 0;
    }
};

TEST_F(WorksheetSheet, RiskFormulasValidationsMergesAndWidths) {
    xlsx::Book wb;
    // The matrix sheet has to be written first: the risk formulas and the pick-lists of the
    // worksheet are made from the addresses it returns.
    xl::MatrixRefs ref = xl::_matrix_sheet(wb, *s->risk_matrix);
    std::vector<xl::RiskRange> out = xl::_worksheet_sheet(wb, *s, "hazop", ref);
    xlsx::Sheet& ws = *wb.sheet("HAZOP worksheet");
    auto t = tables::worksheet_table(*s, "hazop");
    const int cs = col_of(t, "severity"), cl = col_of(t, "likelihood"), cr = col_of(t, "risk");
    ASSERT_TRUE(cs && cl && cr);
    const int H = 2;   // the default layout has bands
    // Band row merged over the three risk columns, first cell centred alone.
    EXPECT_EQ(text_at(ws, xlsx::coordinate(1, cs)), "Unmitigated risk");
    EXPECT_NE(std::find(ws.merges().begin(), ws.merges().end(), xlsx::Range{1, cs, 1, cr}), ws.merges().end());
    EXPECT_EQ(ws.cell(1, cs).alignment(), (xlsx::Alignment{"center", "", false}));
    EXPECT_EQ(text_at(ws, xlsx::coordinate(H, cs)), "Severity");
    // The risk formula of the first row.
    const QString sev = xlsx::coordinate(3, cs), lik = xlsx::coordinate(3, cl);
    // The formula gives a blank while either rank is empty, as in row 4, and "?" when a rank is
    // not found in the grid. The two exact MATCH calls pick the grid row by severity and the
    // column by likelihood.
    EXPECT_EQ(ws.cell(3, cr).text(), "=IF(OR(" + sev + "=\"\"," + lik + "=\"\"),\"\",IFERROR(INDEX(" + ref.grid +
                                         ",MATCH(" + sev + "," + ref.grid_sev + ",0),MATCH(" + lik + "," + ref.grid_lik +
                                         ",0)),\"?\"))");
    EXPECT_TRUE(ws.formula_register()->contains(xlsx::coordinate(3, cr)));
    EXPECT_EQ(ws.cell(3, cs).number(), 4);
    EXPECT_TRUE(ws.cell(4, cs).empty());   // unranked
    EXPECT_EQ(ws.cell(4, cr).alignment(), (xlsx::Alignment{"center", "top", false}));
    // The user's format on the risk cell: right-aligned, vertical top kept, bold.
    EXPECT_EQ(ws.cell(3, cr).alignment().horizontal, "right");
    EXPECT_EQ(ws.cell(3, cr).alignment().vertical, "top");
    EXPECT_TRUE(ws.cell(3, cr).font().bold);

    // Validations and fills over data rows + 200.
    const int E = H + 3 + 200;
    // Finds the first validation whose first range starts in the column, or null. The pointer
    // leads into the sheet's own list, so it must not be kept across changes to that list.
    auto find_v = [&](int col) -> const xlsx::Validation* {
        for (const auto& v : ws.validations())
            if (v.ranges.front().first_col == col) return &v;
        return nullptr;
    };
    const xlsx::Validation* vs = find_v(cs);
    ASSERT_TRUE(vs);
    EXPECT_EQ(vs->source, "=" + ref.sev_ranks);
    EXPECT_EQ(vs->error, "Pick a rank defined in the Risk matrix sheet.");
    EXPECT_EQ(vs->error_title, "Rank");
    EXPECT_EQ(vs->ranges.front(), (xlsx::Range{3, cs, E, cs}));
    EXPECT_EQ(find_v(cl)->source, "=" + ref.lik_ranks);
    const xlsx::Validation* yn = find_v(col_of(t, "loss_of_containment"));
    ASSERT_TRUE(yn);
    EXPECT_EQ(yn->source, "\"Yes,No\"");
    int cc = 0;
    // The search goes by label because the key that add_column gave the column in SetUp is not
    // kept.
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i]->label == "Checked") cc = int(i) + 1;
    ASSERT_TRUE(cc);
    ASSERT_TRUE(find_v(cc));
    // A comma separates the entries of such a list and a quote would end it. Commas therefore
    // become spaces and quotes are dropped: "a,b" turns into "a b", c"d into cd, and "e, f" into
    // "e  f" with two spaces.
    EXPECT_EQ(find_v(cc)->source, "\"a b,cd,e  f\"");

    // Risk column entries and fills.
    ASSERT_EQ(out.size(), 2u);
    const QString letters = xlsx::column_letter(cr);
    // The range runs to row 205 like the validations, so the summary, which counts over these
    // ranges, also takes in rows added later.
    EXPECT_EQ(out[0], (xl::RiskRange{"HAZOP worksheet", columns::full_label(*t.columns[size_t(cr - 1)], "hazop"),
                                     letters + "3:" + letters + QString::number(E)}));
    int fills = 0;
    for (const auto& cf : ws.conditional_formats())
        if (cf.range.first_col == cr) ++fills;
    EXPECT_EQ(fills, int(s->risk_matrix->levels.size()));

    // Cause-level columns merge over the three rows of the one cause.
    const int ce = col_of(t, "cause");
    // One cause with three consequences occupies rows 3 to 5, and its cell is merged over them.
    EXPECT_NE(std::find(ws.merges().begin(), ws.merges().end(), xlsx::Range{3, ce, 5, ce}), ws.merges().end());
    EXPECT_EQ(ws.cell(3, ce).alignment().vertical, "top");
    EXPECT_TRUE(ws.cell(3, ce).alignment().wrap);

    // Widths from pixels: 70 px -> 10, 60 px -> 9 (8.57), 240 px -> 34.
    EXPECT_EQ(ws.column_width(cs), 10);
    EXPECT_EQ(ws.column_width(cr), 9);
    EXPECT_EQ(ws.frozen(), "B3");
}

TEST_F(WorksheetSheet, TableWithoutRowsStillGetsRangesAndWidths) {
    xlsx::Book wb;
    xl::MatrixRefs ref = xl::_matrix_sheet(wb, *s->risk_matrix);
    std::vector<xl::RiskRange> out = xl::_worksheet_sheet(wb, *s, "whatif", ref);
    xlsx::Sheet& ws = *wb.sheet(label_of(METHOD_LABEL, "whatif") + " worksheet");
    ASSERT_FALSE(out.empty());
    // The back-reference makes both ends name the same column, and its braces keep the 1 apart
    // from the digits of 203. An empty table is treated as one row: 2 + 1 + 200 = 203.
    EXPECT_TRUE(QRegularExpression("^([A-Z]+)3:\\g{1}203$").match(out[0].range).hasMatch()) << out[0].range.toStdString();
    // Just the two heading rows exist. Validations and fills reach further down without creating
    // cells there.
    EXPECT_EQ(ws.max_row(), 2);
    for (const auto& v : ws.validations()) {
        EXPECT_EQ(v.ranges.front().first_row, 3);
        EXPECT_EQ(v.ranges.front().last_row, 203);
    }
}

// With the severity column hidden there is no cell for the formula to read, so the risk cell must
// hold the text that the table worked out.
TEST_F(WorksheetSheet, RiskColumnWithoutItsSourceHoldsText) {
    for (auto& c : columns::layout(*s, "hazop"))
        if (c->key == "severity") c->visible = false;
    xlsx::Book wb;
    xl::MatrixRefs ref = xl::_matrix_sheet(wb, *s->risk_matrix);
    std::vector<xl::RiskRange> out = xl::_worksheet_sheet(wb, *s, "hazop", ref);
    xlsx::Sheet& ws = *wb.sheet("HAZOP worksheet");
    // The table is read after the column is hidden, so that its column numbers match those of the
    // sheet just written.
    auto t = tables::worksheet_table(*s, "hazop");
    const int cr = col_of(t, "risk");
    EXPECT_FALSE(ws.cell(3, cr).is_formula());
    EXPECT_EQ(ws.cell(3, cr).text(), t.rows[0].text[cr - 1]);
    EXPECT_EQ(ws.cell(4, cr).alignment().horizontal, "center");
    EXPECT_EQ(out.size(), 2u);   // still listed
}

TEST_F(WorksheetSheet, BandGroupsMergeOnlyRunsOfOneNamedBand) {
    auto t0 = tables::worksheet_table(*s, "hazop");
    ASSERT_GE(t0.columns.size(), 7u);
    // X X Y X (none) (none) (none) ...: one run of X, then single columns.
    const std::optional<QString> bands[] = {"X", "X", "Y", "X", std::nullopt, QString(), std::nullopt};
    // The bands are set through t0, yet _worksheet_sheet is given just the study. This works
    // because the table's columns are the study's own column objects. Columns beyond the seven
    // named ones get no band.
    for (size_t i = 0; i < t0.columns.size(); ++i) t0.columns[i]->band = i < std::size(bands) ? bands[i] : std::nullopt;
    xlsx::Book wb;
    xl::MatrixRefs ref = xl::_matrix_sheet(wb, *s->risk_matrix);
    xl::_worksheet_sheet(wb, *s, "hazop", ref);
    xlsx::Sheet& ws = *wb.sheet("HAZOP worksheet");
    // Data rows have merges of their own, such as the cause cell. Taking away those that start
    // below row 1 leaves the merges of the band row, where one is expected.
    EXPECT_EQ(ws.merges().size() - std::count_if(ws.merges().begin(), ws.merges().end(),
                                                 [](const xlsx::Range& r) { return r.first_row > 1; }),
              1u);
    EXPECT_NE(std::find(ws.merges().begin(), ws.merges().end(), xlsx::Range{1, 1, 1, 2}), ws.merges().end());
    const xlsx::Alignment centred{"center", "", false}, head{"", "center", true};
    // A run has its first cell centred and the others in the plain heading style. The columns
    // without a band count as one run too: column 5 is centred, 6 and 7 are not, though nothing is
    // merged there.
    const xlsx::Alignment want[] = {centred, head, centred, centred, centred, head, head};
    for (int c = 1; c <= 7; ++c) EXPECT_EQ(ws.cell(1, c).alignment(), want[c - 1]) << "column " << c;
    EXPECT_EQ(text_at(ws, "D1"), "X");
    EXPECT_TRUE(ws.cell("E1").empty());
    EXPECT_EQ(ws.cell("E1").fill().color, "1F6F4A");   // heading style without a value
    EXPECT_EQ(ws.frozen(), "B3");
}

// Both columns take raw stored values. A rank must be a whole number: " -2 " becomes -2, while
// "2.5" stays text. A quantity may be any number, so "1e3" becomes 1000, and "abc" stays text.
TEST_F(WorksheetSheet, RankAndNumberCellsConvertTheirRawValues) {
    auto sev = columns::add_column(*s, "hazop", "Sev (alt.)", "severity", "consequence");
    auto qty = columns::add_column(*s, "hazop", "Quantity", "number", "consequence");
    struct Case {
        json sev, qty;         // stored custom values
        // Null stands for an empty cell, so a missing value must not turn into 0 or into a text.
        json want_sev, want_qty;   // cell values (null: empty cell)
    } cases[] = {
        {3, 0.5, 3.0, 0.5},
        {"3", "0.5", 3.0, 0.5},
        {" -2 ", "1e3", -2.0, 1000.0},
        {"2.5", "abc", "2.5", "abc"},
        {-0.5, 7, 0.0, 7.0},
        {"", "", nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    auto& conseqs = s->nodes[0]->items[0]->causes[0]->consequences;
    // The one cause has three consequences; growing the list to seven adds null pointers, which
    // the loop replaces before it writes through them.
    conseqs.resize(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!conseqs[i]) conseqs[i] = std::make_shared<Consequence>();
        conseqs[i]->custom[sev->key.toStdString()] = cases[i].sev;
        conseqs[i]->custom[qty->key.toStdString()] = cases[i].qty;
    }
    xlsx::Book wb;
    xl::MatrixRefs ref = xl::_matrix_sheet(wb, *s->risk_matrix);
    xl::_worksheet_sheet(wb, *s, "hazop", ref);
    xlsx::Sheet& ws = *wb.sheet("HAZOP worksheet");
    auto t = tables::worksheet_table(*s, "hazop");
    const int cs = col_of(t, sev->key), cq = col_of(t, qty->key);
    ASSERT_TRUE(cs && cq);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int r = 3 + int(i);
        EXPECT_EQ(ws.cell(r, cs).value(), cases[i].want_sev) << "row " << i;
        EXPECT_EQ(ws.cell(r, cq).value(), cases[i].want_qty) << "row " << i;
        if (cases[i].want_sev == json(0.0)) {
            // The rank -0.5 is cut to a whole number and gives zero. Since -0.0 compares equal to
            // 0.0, the check before this one cannot tell them apart, and the sign has to be tested
            // separately.
            EXPECT_FALSE(std::signbit(ws.cell(r, cs).number())) << "a zero, not -0";
        }
        // Alignment goes by the column's type, not by the value: a rank cell is centred even when
        // it is empty or holds text, and a number cell wraps even when it holds a number.
        EXPECT_EQ(ws.cell(r, cs).alignment(), (xlsx::Alignment{"center", "top", false})) << "row " << i;
        EXPECT_TRUE(ws.cell(r, cq).alignment().wrap) << "row " << i;
    }
}

// ======================================================================= summary

TEST(SummarySheet, CountsEveryLevelInEveryRiskColumn) {
    xlsx::Book wb;
    auto s = small_study();
    s->risk_matrix->levels[0]->code = "L\"x";
    s->risk_matrix->levels[1]->color = "";
    // These ranges are made by hand, and the book has no such worksheets. The summary writes their
    // names and addresses into its formulas without looking the sheets up.
    std::vector<xl::RiskRange> ranges = {{"HAZOP worksheet", "Risk", "I3:I204"},
                                         {"Operator's worksheet", "Risk", "K3:K9"}};
    xl::_summary_sheet(wb, *s, ranges);
    xlsx::Sheet& ws = *wb.sheet("Summary");
    EXPECT_EQ(text_at(ws, "A1"), "Risk profile (live: counts the worksheet risk columns)");
    EXPECT_EQ(ws.cell("A1").font().size, 13);
    // Each range gets a column from C on, in the order given, and its heading drops the word
    // "worksheet" from the sheet name. Levels go down from row 4, so levels[1] is in row 5.
    EXPECT_EQ(text_at(ws, "C3"), "HAZOP · Risk");
    EXPECT_EQ(text_at(ws, "D3"), "Operator's · Risk");
    EXPECT_EQ(text_at(ws, "A4"), "L\"x");
    // The level code is a string inside the formula, so its quote is doubled: L"x is counted as
    // "L""x".
    EXPECT_EQ(ws.cell("C4").text(), "=COUNTIF('HAZOP worksheet'!I3:I204,\"L\"\"x\")");
    // Sheet names stand between apostrophes, so one within the name is doubled as well; otherwise
    // the name would end after "Operator".
    EXPECT_EQ(ws.cell("D5").text(), "=COUNTIF('Operator''s worksheet'!K3:K9,\"" + s->risk_matrix->levels[1]->code + "\")");
    EXPECT_EQ(ws.cell("A5").fill().color, "");
    EXPECT_FALSE(ws.cell("A4").fill().color.isEmpty());
    EXPECT_EQ(ws.column_width(4), 22);
    EXPECT_FALSE(ws.frozen().size());

    xlsx::Book wb2;
    s->risk_matrix->levels.clear();
    xl::_summary_sheet(wb2, *s, {});
    // With neither levels nor ranges the sheet stops at its heading row, row 3, and column C,
    // where the first range would stand, gets no width.
    EXPECT_EQ(wb2.sheet("Summary")->max_row(), 3);
    EXPECT_FALSE(wb2.sheet("Summary")->column_width(3));
}

}  // namespace hzn::xltest
