// The risk profile and risk heat map sheets.
#include "exports/xlsx_fixture.h"

#include "hzn/risk_tally.h"
#include "support/builder.h"

namespace hzn::xltest {

namespace {

// Two scenarios at severity 4 / likelihood 3, one at 2 / 2, one unranked;
// no residual ranking set.
Ptr<Study> profile_study() { return small_study({{4, 3}, {4, 3}, {2, 2}, {std::nullopt, std::nullopt}}); }

}  // namespace

// The cell addresses below follow from a 5 x 5 matrix. Each state's block takes seven columns, so
// the blocks start at A, H and O. The scenario grid fills rows 4 to 8 with the likelihood labels
// in row 9, and the action blocks start at row 5 + 7 = 12.
TEST(RiskProfileSheet, BlocksCountsAndChart) {
    auto s = profile_study();
    // The message in O4 and the missing third row of the counts table both depend on this.
    ASSERT_FALSE(risk_tally::has_residual(*s));
    const auto& m = *s->risk_matrix;
    // Stops here if the fixture's matrix changes size, since the fixed addresses would then point
    // at other cells.
    ASSERT_EQ(m.severities.size(), 5u);
    ASSERT_EQ(m.likelihoods.size(), 5u);
    // Places the columns of the counts table: 1 holds the state, 2 to nV + 1 the levels, nV + 2
    // the unranked and nV + 3 the total.
    const int nV = int(m.levels.size());
    xlsx::Book wb;
    xl::_risk_profile_sheet(wb, *s);
    xlsx::Sheet& ws = *wb.sheet("Risk profile");

    EXPECT_EQ(text_at(ws, "A1"), "Scenarios in the risk matrix");
    EXPECT_EQ(ws.cell("A1").font().size, 12);
    EXPECT_EQ(text_at(ws, "A12"), "Actions in the risk matrix");
    EXPECT_EQ(text_at(ws, "A2"), "Inherent risk");
    EXPECT_EQ(text_at(ws, "H2"), "Current risk");
    EXPECT_EQ(text_at(ws, "O2"), "Residual risk");
    EXPECT_EQ(text_at(ws, "A3"), "unmitigated: before safeguards");
    EXPECT_EQ(ws.cell("A3").font().color, "52514E");
    EXPECT_EQ(text_at(ws, "O4"), "No residual ranking set in the study.");
    EXPECT_TRUE(ws.cell("P4").empty());
    for (int r = 4; r <= 8; ++r) EXPECT_EQ(ws.row_height(r), 36) << r;
    // Severity 5 on top, likelihood 1 at the left.
    EXPECT_TRUE(text_at(ws, "A4").startsWith("5 "));
    EXPECT_EQ(ws.cell("A4").alignment().horizontal, "right");
    EXPECT_TRUE(text_at(ws, "B9").startsWith("1 "));
    // Two scenarios at (4, 3): row 5, column D.
    xlsx::Cell two = ws.cell("D5");
    // Severity s sits in row 9 - s and likelihood l in column l + 1. The count comes first, then
    // the references after a line break within the same cell.
    EXPECT_EQ(two.text(), "2\n1.1.1.a, 1.1.1.b");
    EXPECT_TRUE(two.font().bold);
    auto lv = risk::level_for(m, 4, 3);
    ASSERT_TRUE(lv);
    EXPECT_EQ(two.fill().color, xlsx::hex_colour(lv->color));
    EXPECT_EQ(two.border(), xl::BORDER);
    // An empty cell of a level shows the pale colour.
    auto lv55 = risk::level_for(m, 5, 5);
    ASSERT_TRUE(lv55);
    EXPECT_TRUE(ws.cell("F4").empty());
    EXPECT_EQ(ws.cell("F4").fill().color, xlsx::hex_colour(exports::pale_hex(lv55->color)));
    EXPECT_FALSE(ws.cell("F4").font().bold);

    // Counts table at 2 x nS + 13 = 23.
    EXPECT_EQ(text_at(ws, "A23"), "Risk profile: scenarios by risk level");
    EXPECT_EQ(text_at(ws, "A24"), "State");
    EXPECT_EQ(text_at(ws, xlsx::coordinate(24, nV + 2)), "Not ranked");
    EXPECT_EQ(text_at(ws, xlsx::coordinate(24, nV + 3)), "Total");
    EXPECT_EQ(text_at(ws, "A25"), "Inherent risk");
    EXPECT_EQ(text_at(ws, "A26"), "Current risk");
    EXPECT_TRUE(ws.cell("A27").empty());   // no residual row
    EXPECT_EQ(ws.cell(25, nV + 2).number(), 1);   // the unranked scenario
    const QString last = xlsx::column_letter(nV + 2);
    // The sum runs to the "Not ranked" column, so the total includes scenarios without a level.
    EXPECT_EQ(ws.cell(25, nV + 3).text(), "=SUM(B25:" + last + "25)");
    // The cell's text alone would not tell a formula from typed text, so the register must list
    // the cell too.
    EXPECT_TRUE(ws.formula_register()->contains(xlsx::coordinate(25, nV + 3)));
    // Adds the counts but not the total, whose cell holds a formula: 2 at (4, 3), 1 at (2, 2) and
    // 1 unranked make 4.
    double sum = 0;
    for (int c = 2; c <= nV + 2; ++c) sum += ws.cell(25, c).number();
    EXPECT_EQ(sum, 4);

    ASSERT_EQ(ws.charts().size(), 1u);
    const xlsx::Chart& ch = ws.charts()[0];
    EXPECT_EQ(ch.title, "Risk graph: scenarios by risk level");
    EXPECT_EQ(ch.value_axis_title, "Scenarios");
    EXPECT_TRUE(ch.categories_reversed);
    // One series per level plus a last one for the unranked.
    EXPECT_EQ(ch.series.size(), size_t(nV + 1));
    EXPECT_EQ(ch.series.back().fill, "C9C8C3");
    EXPECT_EQ(ch.series.front().line, "FFFFFF");
    // A series reads down one column of the counts table, here B25:B26, so each state becomes one
    // bar category.
    EXPECT_EQ(ch.series.front().values, (xlsx::Range{25, 2, 26, 2}));
    EXPECT_EQ(ch.categories, (xlsx::Range{25, 1, 26, 1}));
    EXPECT_EQ(ch.anchor_row, 24);
    EXPECT_EQ(ch.anchor_col, nV + 5);
    EXPECT_EQ(ch.width_cm, 18);
    EXPECT_EQ(ch.height_cm, 7);

    // Label columns are wider than the grid columns. The third block's seven columns end at 21, so
    // 22 keeps no width of its own.
    for (int c : {1, 8, 15}) EXPECT_EQ(ws.column_width(c), 16) << c;
    for (int c : {2, 7, 9, 21}) EXPECT_EQ(ws.column_width(c), 11) << c;
    EXPECT_FALSE(ws.column_width(22));
}

// Covers the three places a level's colour reaches: a filled cell, the pale shade of an empty cell
// and a chart series.
TEST(RiskProfileSheet, LevelWithoutValidColourHasNoFill) {
    auto s = profile_study();
    for (auto& lv : s->risk_matrix->levels) lv->color = "not a colour";
    xlsx::Book wb;
    xl::_risk_profile_sheet(wb, *s);   // never fails on a bad colour
    xlsx::Sheet& ws = *wb.sheet("Risk profile");
    EXPECT_EQ(ws.cell("D5").fill().color, "");
    EXPECT_EQ(ws.cell("F4").fill().color, "");
    EXPECT_EQ(ws.charts()[0].series.front().fill, "");
}

// Here the fill follows the number of scenarios in a cell, not its risk level. The legend in row
// 10 pushes the action blocks one row lower than on the profile sheet, to row 13.
TEST(RiskHeatSheet, GridsLegendsAndInks) {
    auto s = profile_study();
    const auto& m = *s->risk_matrix;
    xlsx::Book wb;
    xl::_risk_heat_sheet(wb, *s);
    xlsx::Sheet& ws = *wb.sheet("Risk heat map");
    EXPECT_EQ(text_at(ws, "A1"), "Scenarios per cell: heat map");
    EXPECT_EQ(text_at(ws, "A13"), "Actions per cell: heat map");
    EXPECT_EQ(text_at(ws, "O4"), "No residual ranking set in the study.");
    // The fullest cell, (4, 3), holds two scenarios. The colour scale and the legend's 0, 1, 2
    // both end at this number.
    const long long top = risk_tally::heat_top(*s, "scenarios");
    ASSERT_EQ(top, 2);
    auto lv = risk::level_for(m, 4, 3);
    xlsx::Cell two = ws.cell("D5");
    EXPECT_EQ(two.text(), lv->code + " · 2\n1.1.1.a, 1.1.1.b");
    const QString dark = risk_tally::heat_color(2, 2);
    EXPECT_EQ(two.fill().color, xlsx::hex_colour(dark));
    EXPECT_TRUE(two.font().bold);
    EXPECT_EQ(two.font().color, xlsx::hex_colour(risk_tally::ink_for(dark)));
    // An empty cell shows its level code in grey on the empty colour.
    xlsx::Cell empty = ws.cell("F4");
    EXPECT_EQ(empty.text(), risk::level_for(m, 5, 5)->code);
    EXPECT_EQ(empty.fill().color, "F0EFEC");
    EXPECT_EQ(empty.font().color, "8A8984");
    EXPECT_FALSE(empty.font().bold);
    // Legend row 5 + nS = 10: 0, 1, 2.
    EXPECT_EQ(text_at(ws, "A10"), "Scenarios per cell:");
    EXPECT_EQ(ws.cell("B10").number(), 0);
    EXPECT_EQ(ws.cell("D10").number(), 2);
    EXPECT_EQ(ws.cell("C10").fill().color, "CDE2FB");
    EXPECT_EQ(text_at(ws, "F10"), "Letters: the cell's risk level. One scale for the three states.");
    EXPECT_TRUE(ws.cell("F10").font().italic);
    EXPECT_EQ(text_at(ws, "A22"), "Actions per cell:");
    // The action grid starts three rows below its title, as the scenario grid does: 13 + 3 = 16.
    // Its legend follows six rows later, in row 22.
    EXPECT_EQ(ws.row_height(11 + 5), 36);
    // The counts are written as plain values, so this sheet gets no register at all.
    EXPECT_FALSE(ws.formula_register().has_value());
}

// Compares the tally built once for a whole sheet with the separate look-up, on the small fixture
// and on a default built study, for both kinds of record.
TEST(RiskTallyShare, TopMatchesTheTally) {
    testkit::BuildSpec plan;
    auto s = testkit::build_study(plan);
    for (auto st : {profile_study(), s}) {
        xl::Tally tally(*st);
        for (const char* kind : {"scenarios", "actions"}) EXPECT_EQ(tally.top(kind), risk_tally::heat_top(*st, kind)) << kind;
    }
}

}  // namespace hzn::xltest
