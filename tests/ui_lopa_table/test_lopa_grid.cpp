// The LOPA grid's column plan and rebuild, group and scenario rows, the
// in-place refresh, and the cell format protocol.
#include "hzn/formatting.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "ui_lopa_table/grid_fixture.h"

#include <QItemSelectionModel>

using namespace lopa_grid_test;
using hzn::ui::cell_style::PARK_ROLE;
using hzn::ui::lopa_table::GROUP_ROLE;
using hzn::ui::lopa_table::VALUE_WIDTH;

namespace {

// One column plan and what the grid must show for it. The vectors from parts to groups run in
// parallel, one entry for each tree column. The test compares only the length of parts with the
// grid, so the other four must be as long as parts or the loop reads past their end.
struct PlanCase {
    const char* name;
    bool descriptions;
    // The stored width, where unset differs from 0 as data but not on screen: both show as 100.
    std::optional<int> plain_width;
    QString plain_label;
    // Holds no value for a column that is shown whole, else the name of the sub-column of a
    // factor.
    std::vector<std::optional<QString>> parts;
    std::vector<int> widths;
    std::vector<QString> labels;
    std::vector<std::optional<QString>> subs;
    std::vector<QString> groups;
};

class ColumnPlan : public GridTest, public ::testing::WithParamInterface<PlanCase> {};

// Builds the same two-column layout for each case, a plain text column and a factor column 140
// wide, and checks the tree, its header cells and the section widths against the case.
TEST_P(ColumnPlan, SubColumnsWidthsAndHeaderCells) {
    const PlanCase& c = GetParam();
    // Replaces the whole layout, so index 0 is the note column and the factor follows it. With
    // descriptions on, the factor splits into a value column of VALUE_WIDTH and a basis column
    // that takes the stored 140; with them off, the value column gets the 140.
    hzn::columns::layout(*study, "lopa") = {column("note", c.plain_label, "text", "lopa", c.plain_width),
                                            column("f_x", "Relief valve", "factor", "ipl", 140)};
    study->config->sheet["lopa_descriptions"] = c.descriptions;
    // The sub-columns are worked out in the rebuild, so the layout and the setting must both be in
    // place before it.
    grid->rebuild();
    EXPECT_EQ(grid->_parts, c.parts);
    // These two size checks stop the test on failure, because the loop below indexes the header
    // cells and sections by the expected count.
    ASSERT_EQ(grid->tree->columnCount(), int(c.parts.size()));
    const auto& cells = grid->header->cells();
    ASSERT_EQ(cells.size(), c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) {
        EXPECT_EQ(grid->header->sectionSize(int(i)), c.widths[i]) << c.name << " column " << i;
        EXPECT_EQ(cells[i].label, c.labels[i]) << c.name << " column " << i;
        EXPECT_EQ(cells[i].sub, c.subs[i]) << c.name << " column " << i;
        EXPECT_EQ(cells[i].group, c.groups[i]) << c.name << " column " << i;
        // The tree's own header item carries the label as well, and it must agree with the grouped
        // header drawn for it.
        EXPECT_EQ(grid->tree->headerItem()->text(int(i)), c.labels[i]);
    }
    EXPECT_EQ(ctl->touches, 0) << "widths set by the rebuild are not stored";
    // The stored width stays as it was even when the shown one is adjusted: in the case width_25
    // the section is 40 wide while the column still says 25.
    EXPECT_EQ(grid->_cols[0]->width, c.plain_width);
}

// The part names of a factor's two sub-columns, also used below to address one of them through
// gcol and text.
const QString VAL = "value", BASIS = "basis";
// The cases cover the width rule for the plain column: 120 and 40 are used as they are, 25 is
// raised to 40, and 0 or unset gives 100. A blank label falls back to the column key, "note". The
// case name becomes the suffix of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lopa, ColumnPlan,
    ::testing::Values(
        PlanCase{"descriptions_on", true, 120, "Note", {std::nullopt, VAL, BASIS}, {120, VALUE_WIDTH, 140},
                 {"Note", "Relief valve", "Relief valve"}, {std::nullopt, QString("PFD"), QString("Description")},
                 {"", "f_x", "f_x"}},
        PlanCase{"descriptions_off", false, 120, "Note", {std::nullopt, VAL}, {120, 140}, {"Note", "Relief valve"},
                 {std::nullopt, QString("PFD")}, {"", "f_x"}},
        PlanCase{"width_0_empty_label", true, 0, "", {std::nullopt, VAL, BASIS}, {100, VALUE_WIDTH, 140},
                 {"note", "Relief valve", "Relief valve"}, {std::nullopt, QString("PFD"), QString("Description")},
                 {"", "f_x", "f_x"}},
        PlanCase{"width_unset", false, std::nullopt, "Note", {std::nullopt, VAL}, {100, 140}, {"Note", "Relief valve"},
                 {std::nullopt, QString("PFD")}, {"", "f_x"}},
        PlanCase{"width_25", true, 25, "Note", {std::nullopt, VAL, BASIS}, {40, VALUE_WIDTH, 140},
                 {"Note", "Relief valve", "Relief valve"}, {std::nullopt, QString("PFD"), QString("Description")},
                 {"", "f_x", "f_x"}},
        PlanCase{"width_40", true, 40, "Note", {std::nullopt, VAL, BASIS}, {40, VALUE_WIDTH, 140},
                 {"Note", "Relief valve", "Relief valve"}, {std::nullopt, QString("PFD"), QString("Description")},
                 {"", "f_x", "f_x"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GridTest, EmptyStudyHasHeaderAndNoRows) {
    grid->rebuild();
    EXPECT_EQ(grid->tree->topLevelItemCount(), 0);
    // _cols has an entry for each tree column and not for each layout column, so a factor split in
    // two counts twice.
    EXPECT_EQ(grid->tree->columnCount(), int(grid->_cols.size()));
    EXPECT_GT(grid->tree->columnCount(), 0);
    EXPECT_EQ(grid->current(), nullptr);
    EXPECT_EQ(grid->header->cells().size(), grid->_cols.size());
}

// The scenario to make current is the id passed in or, without one, the scenario that was current
// before. The steps below depend on each other, as each starts from the current cell the last one
// left.
TEST_F(GridTest, RebuildKeepsTheCurrentScenarioAndHonoursSelectId) {
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    auto b = scenario(*study, "LOPA-002", "Fire", 0.1, 1e-4);
    std::vector<Ptr<LopaScenario>> seen;
    QObject::connect(grid, &LopaTable::selected, [&](Ptr<LopaScenario> lp) { seen.push_back(lp); });
    grid->rebuild(a->id);
    EXPECT_EQ(grid->current(), a);
    // No cell was current before, so there is no column to keep and the rebuild picks column 1.
    EXPECT_EQ(grid->tree->currentIndex().column(), 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), a);

    // The current cell stays current, in its column, even when its scenario moved group.
    grid->tree->setCurrentItem(row(b), 4);
    // The two scenarios now share a group, so the tree goes from two top-level rows to one and b's
    // row has a new parent.
    b->group = "Overflow";
    grid->rebuild();
    EXPECT_EQ(grid->current(), b);
    EXPECT_EQ(grid->tree->currentIndex().column(), 4);
    EXPECT_EQ(grid->tree->topLevelItemCount(), 1);
    grid->rebuild(QString());
    EXPECT_EQ(grid->current(), b) << "an empty select id counts as none";

    // An id that is not empty but matches nothing still overrides the current scenario, so the
    // rebuild ends with no current row instead of staying on b.
    grid->rebuild(QString("no-such-id"));
    EXPECT_EQ(grid->current(), nullptr);

    grid->rebuild(a->id);
    // A group row has no scenario to return to, and its collapsed state is not carried over
    // either: the rebuild opens it again.
    grid->tree->setCurrentItem(group_row(0), 2);
    grid->tree->collapseItem(group_row(0));
    grid->rebuild();
    EXPECT_EQ(grid->tree->currentItem(), nullptr) << "a current group row keeps nothing";
    EXPECT_TRUE(group_row(0)->isExpanded());
}

// The usual column 1 does not exist when the layout has a single column that does not split, so
// the grid has to fall back to column 0.
TEST_F(GridTest, SingleGridColumnMakesColumnZeroCurrent) {
    hzn::columns::layout(*study, "lopa") = {builtin_column("ref")};
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    grid->rebuild(a->id);
    EXPECT_EQ(grid->current(), a);
    EXPECT_EQ(grid->tree->currentIndex().column(), 0);
    // The scenario is found but the column key is not. The call still succeeds and lands on the
    // fallback column.
    EXPECT_TRUE(grid->focus_cell(a->id, QString("nothing")));
    EXPECT_EQ(grid->tree->currentIndex().column(), 0);
}

// ---------------------------------------------------------------- group rows

struct GroupCase {
    const char* name;
    // All three scenarios of the group get this same frequency and target, so the expected values
    // are for three times the frequency against one target.
    std::optional<double> ief;
    std::optional<double> target;
    bool data_gap;
    // The ratio and the required PFD as shown, then the colour of the result cell.
    QString rrf, required, fill;
};

class GroupRows : public GridTest, public ::testing::WithParamInterface<GroupCase> {};

// The group row adds up the frequencies of its scenarios and divides by the target, counted once.
// For ratio_twenty that is 3 x 0.1 = 0.3, and 0.3 / 0.015 = 20, which needs a PFD of 1 / 20 =
// 0.05.
TEST_P(GroupRows, ValuesAndFills) {
    const GroupCase& c = GetParam();
    auto a = scenario(*study, "LOPA-001", "Overflow", c.ief, c.target);
    // One gap in one scenario is enough to mark the whole group's result as a bound. The ratio
    // stays 0.5, so only the fill tells the two ratio_half cases apart.
    if (c.data_gap) {
        auto p = std::make_shared<Probability>();
        p->text = "Occupancy";   // no value: a factor gap, so the result is a bound
        a->modifiers.push_back(p);
    }
    scenario(*study, "LOPA-002", "Overflow", c.ief, c.target);
    scenario(*study, "LOPA-003", "Overflow", c.ief, c.target);
    grid->rebuild();
    ASSERT_EQ(grid->tree->topLevelItemCount(), 1);
    QTreeWidgetItem* g = group_row(0);
    EXPECT_EQ(g->data(0, GROUP_ROLE).toString(), "Overflow");
    EXPECT_EQ(g->childCount(), 3);
    EXPECT_EQ(g->text(gcol("ref")), "3 row(s)");
    EXPECT_EQ(g->text(gcol("group")), "Overflow");
    EXPECT_EQ(g->text(gcol("rrf")), c.rrf);
    EXPECT_EQ(g->text(gcol("required_pfd")), c.required);
    // Columns without a group total stay blank, so that a value of one scenario is not taken for
    // one of the group.
    for (const char* k : {"severity", "ief", "other", "category"}) EXPECT_EQ(g->text(gcol(k)), "") << k;
    EXPECT_EQ(g->text(gcol("f_bpcs", VAL)), "");
    EXPECT_EQ(g->text(gcol("f_bpcs", BASIS)), "");
    EXPECT_TRUE(g->font(gcol("group")).bold());
    EXPECT_EQ(g->background(gcol("group")).color(), QColor("#eef2f7"));
    // Only the result cell may differ from the common group fill, and it does so only when there
    // is a result to judge.
    EXPECT_EQ(g->background(gcol("result")).color(), QColor(c.fill));
    EXPECT_FALSE(g->data(gcol("ref"), PARK_ROLE).isValid());
}

// A ratio of 0.3 / 0.6 = 0.5 is below 1, so no further reduction is required and the text is
// "none". Without an initiating frequency there is no ratio, both texts are blank and the result
// cell keeps the plain group fill.
INSTANTIATE_TEST_SUITE_P(
    Lopa, GroupRows,
    ::testing::Values(GroupCase{"ratio_half", 0.1, 0.6, false, "0.5", "none", "#c7ecc7"},
                      GroupCase{"ratio_half_bound", 0.1, 0.6, true, "0.5", "none", "#fde7b0"},
                      GroupCase{"ratio_twenty", 0.1, 0.015, false, "20", "0.05", "#f6c2bf"},
                      GroupCase{"no_mitigated_frequency", std::nullopt, 0.01, false, "", "", "#eef2f7"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- scenario rows

TEST_F(GridTest, ScenarioRowTextsNotesTooltipsAndFills) {
    // Gives one cell a parked note and a credit problem at once, with items on another row, on
    // another column and already closed, which must not leak into it.
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    auto bad = ipl("f_bpcs", 2.0, "LAH-101 <b>alarm</b>", false);   // unqualified and PFD out of range
    a->ipls.push_back(bad);
    auto en = std::make_shared<Probability>();
    en->slot = "f_en";
    en->text = "Night only";
    a->enabling.push_back(en);   // no value: but enabling columns get no not-credited line
    auto b = scenario(*study, "LOPA-002", "Overflow", 0.1, 1e-4);
    hzn::study::park_cell(*study, a->id, "f_bpcs", "Is the <i>alarm</i> tested?");
    hzn::study::park_cell(*study, a->id, "f_bpcs", "Who responds?");
    // A closed item is not shown but keeps its number, PL-003, which is why the item for b below
    // is PL-004.
    auto closed = hzn::study::park_cell(*study, a->id, "f_bpcs", "Old note");
    closed->closed = true;
    hzn::study::park_cell(*study, b->id, "f_bpcs", "Other scenario");
    hzn::study::park_cell(*study, a->id, "ief", "Other column");
    grid->rebuild();

    // Open items are joined one to a line in the order they were parked. The tags are expected
    // back exactly as typed, in the mark and in the tooltip.
    const QString note = "PL-001: Is the <i>alarm</i> tested?\nPL-002: Who responds?";
    // Notes are parked on the column key, not on a part, so both sub-columns carry the same mark,
    // tooltip and fill.
    for (const QString& p : {VAL, BASIS}) {
        const int i = gcol("f_bpcs", p);
        EXPECT_EQ(row(a)->data(i, PARK_ROLE).toString(), note) << p.toStdString();
        const QString tip = row(a)->toolTip(i);
        EXPECT_TRUE(tip.startsWith("Parked: " + note + "\nNot credited: ")) << tip.toStdString();
        // The PFD of 2 lies outside (0, 1], which gives the last reason in the list. The reasons
        // before it are not compared here.
        EXPECT_TRUE(tip.endsWith(", no PFD in (0, 1]. Confirm the qualification in Details.")) << tip.toStdString();
        EXPECT_EQ(row(a)->background(i).color(), QColor("#fbe7c6"));
    }
    EXPECT_EQ(text(a, "f_bpcs", BASIS), "LAH-101 <b>alarm</b>");
    EXPECT_EQ(text(a, "f_bpcs", VAL), "2");
    EXPECT_EQ(text(a, "ref"), "LOPA-001");
    EXPECT_EQ(row(a)->toolTip(gcol("f_en", VAL)), "");
    EXPECT_EQ(row(b)->toolTip(gcol("f_bpcs", VAL)), "Parked: PL-004: Other scenario") << "no IPL shown: no credit line";
    EXPECT_EQ(row(b)->data(gcol("f_en", VAL), PARK_ROLE).toString(), "");

    // Closing the items and refilling clears the mark and the tooltip.
    for (auto& pl : study->parking_lot) pl->closed = true;
    // The tooltip and the fill have two sources, the open notes and the uncredited layer. Both
    // have to go before the cell can come back plain.
    a->ipls.clear();
    grid->update_texts();
    EXPECT_EQ(row(a)->data(gcol("f_bpcs", VAL), PARK_ROLE).toString(), "");
    EXPECT_EQ(row(a)->toolTip(gcol("f_bpcs", VAL)), "");
    // A cleared cell must have no brush at all, so that the view's own background shows.
    EXPECT_FALSE(row(a)->background(gcol("f_bpcs", VAL)).style() != Qt::NoBrush);
}

TEST_F(GridTest, StoredFillWinsOverBaseFillButNotOnGroupRows) {
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    // The layer is unqualified, which gives the cell a base fill of its own. Without that there
    // would be nothing for the stored fill to win over.
    a->ipls.push_back(ipl("f_bpcs", 0.1, "Alarm", false));
    // The format is stored once under the column key and shows in both sub-columns.
    hzn::formatting::apply(a, "f_bpcs", json{{"fill", "#123456"}});
    hzn::formatting::apply(a, "result", json{{"fill", "#654321"}, {"bold", true}});
    grid->rebuild();
    EXPECT_EQ(row(a)->background(gcol("f_bpcs", VAL)).color(), QColor("#123456"));
    EXPECT_EQ(row(a)->background(gcol("f_bpcs", BASIS)).color(), QColor("#123456"));
    EXPECT_EQ(row(a)->background(gcol("result")).color(), QColor("#654321"));
    EXPECT_TRUE(row(a)->font(gcol("result")).bold());
    EXPECT_FALSE(row(a)->font(gcol("ref")).bold());
    // Formats belong to scenarios, so the group row keeps its own fill in the same column.
    EXPECT_EQ(group_row(0)->background(gcol("f_bpcs", VAL)).color(), QColor("#eef2f7"));
}

TEST_F(GridTest, CellPartAndSelectedScenarios) {
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    auto b = scenario(*study, "LOPA-002", "Overflow", 0.1, 1e-4);
    grid->rebuild();
    // A cell on a group row names the group and has no scenario, while one on a scenario row does
    // the reverse. Callers can tell the two apart by which one is set.
    auto c = grid->cell(index(group_row(0), gcol("group")));
    EXPECT_EQ(c.col->key, "group");
    EXPECT_EQ(c.lp, nullptr);
    EXPECT_EQ(c.group, QString("Overflow"));
    c = grid->cell(index(row(a), gcol("ief")));
    EXPECT_EQ(c.col->key, "ief");
    EXPECT_EQ(c.lp, a);
    EXPECT_FALSE(c.group);
    // An invalid index, as from a click beside the rows, gives a cell with nothing set.
    c = grid->cell(QModelIndex());
    EXPECT_FALSE(c.col || c.lp || c.group);
    EXPECT_EQ(grid->part(index(row(a), gcol("f_bpcs", BASIS))), BASIS);
    EXPECT_EQ(grid->part(index(row(a), gcol("f_bpcs", VAL))), VAL);
    EXPECT_EQ(grid->part(index(row(a), gcol("ref"))), std::nullopt);

    auto* sm = grid->tree->selectionModel();
    // NoUpdate moves the current cell without touching the selection, so the selection can be
    // built by hand below.
    grid->tree->setCurrentItem(group_row(0), 0, QItemSelectionModel::NoUpdate);
    // Two cells of b count as one scenario, and b comes back before a because it was selected
    // first.
    sm->select(index(row(b), 2), QItemSelectionModel::Select);
    sm->select(index(row(b), 3), QItemSelectionModel::Select);
    sm->select(index(row(a), 3), QItemSelectionModel::Select);
    auto sel = grid->selected_scenarios();
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[0], b);
    EXPECT_EQ(sel[1], a);
    sm->clearSelection();
    // The current row and the selected one are both the group row here, so neither can supply a
    // scenario.
    sm->select(index(group_row(0), 1), QItemSelectionModel::Select);
    EXPECT_TRUE(grid->selected_scenarios().empty());
    sm->clearSelection();
    // With nothing selected, the scenario of the current row stands in for the selection.
    grid->tree->setCurrentItem(row(a), 1, QItemSelectionModel::NoUpdate);
    sm->clearSelection();
    sel = grid->selected_scenarios();
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0], a);
}

// The setting is on before the test writes it. Stored values are then read for their truth, so a
// number or null works as well as a boolean.
TEST_F(GridTest, DescriptionsSettingReadsAsTruthValue) {
    EXPECT_TRUE(grid->show_descriptions());
    for (json v : {json(false), json(0), json(nullptr), json("")}) {
        study->config->sheet["lopa_descriptions"] = v;
        EXPECT_FALSE(grid->show_descriptions()) << v.dump();
    }
    study->config->sheet["lopa_descriptions"] = 1;
    EXPECT_TRUE(grid->show_descriptions());
}

TEST_F(GridTest, SelectMakesTheRowCurrentAndIgnoresUnknownIds) {
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    grid->rebuild();
    // Connected after the rebuild, so the count covers only what select itself emits.
    int emitted = 0;
    QObject::connect(grid, &LopaTable::selected, [&](Ptr<LopaScenario>) { ++emitted; });
    grid->select("missing");
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(grid->tree->currentItem(), nullptr);
    grid->select(a->id);
    EXPECT_EQ(grid->current(), a);
    EXPECT_EQ(emitted, 1);
}

// ---------------------------------------------------------------- update_texts

TEST_F(GridTest, UpdateTextsRefillsInPlace) {
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    auto b = scenario(*study, "LOPA-002", "Fire", 0.1, 1e-4);
    grid->rebuild();
    // Kept to compare the pointer later: the same address for the row shows that the refresh
    // reused the item.
    QTreeWidgetItem* before = row(a);
    grid->tree->setCurrentItem(row(a), gcol("ief"));
    // A collapsed group is a second witness, since a rebuild would open it again.
    grid->tree->collapseItem(group_row(1));
    int emitted = 0;
    QObject::connect(grid, &LopaTable::selected, [&](Ptr<LopaScenario>) { ++emitted; });
    a->ief_per_yr = 0.5;
    grid->update_texts();
    EXPECT_EQ(row(a), before) << "no item was recreated";
    EXPECT_EQ(grid->tree->currentItem(), before);
    EXPECT_EQ(grid->tree->currentIndex().column(), gcol("ief"));
    EXPECT_FALSE(group_row(1)->isExpanded());
    EXPECT_EQ(text(a, "ief"), "0.5");
    // The group row is computed again along with its scenarios. Its only scenario went from 0.1 to
    // 0.5, so the total does too.
    EXPECT_EQ(group_row(0)->text(gcol("iel")), "0.5");
    EXPECT_EQ(emitted, 0);
    (void)b;
}

TEST_F(GridTest, UpdateTextsRebuildsWhenGroupsChanged) {
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    auto b = scenario(*study, "LOPA-002", "Fire", 0.1, 1e-4);
    grid->rebuild(b->id);
    // Collapsed only as a marker: finding the group open afterwards shows that the rows were built
    // again.
    grid->tree->collapseItem(group_row(0));
    b->group = "Overflow";   // regrouped
    grid->update_texts();
    EXPECT_EQ(grid->tree->topLevelItemCount(), 1);
    EXPECT_EQ(group_row(0)->childCount(), 2);
    EXPECT_TRUE(group_row(0)->isExpanded()) << "rebuilt";
    EXPECT_EQ(grid->current(), b);

    // The list of group names is unchanged, so comparing names alone would miss the new scenario.
    // The refresh has to notice the row count as well.
    scenario(*study, "LOPA-003", "Overflow", 0.1, 1e-4);   // same groups, one more row
    grid->update_texts();
    EXPECT_EQ(group_row(0)->childCount(), 3);
    (void)a;
}

// ---------------------------------------------------------------- formats

TEST_F(GridTest, FormatCellsAndCurrentFormat) {
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    grid->rebuild();
    // Clearing the selection alone is not enough, because the current cell is used when nothing is
    // selected.
    grid->tree->setCurrentItem(nullptr);
    grid->tree->selectionModel()->clear();
    EXPECT_TRUE(grid->format_cells().empty());
    EXPECT_EQ(grid->current_format(), json::object());

    // Sets up that fallback: a current cell with an empty selection gives exactly that one cell.
    grid->tree->setCurrentItem(row(a), gcol("ief"), QItemSelectionModel::NoUpdate);
    grid->tree->selectionModel()->clearSelection();
    auto cells = grid->format_cells();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].second, "ief");

    auto* sm = grid->tree->selectionModel();
    // From here on the selection decides, and the current cell in the ief column is no longer part
    // of the result.
    sm->select(index(group_row(0), gcol("ief")), QItemSelectionModel::Select);
    sm->select(index(row(a), gcol("f_bpcs", VAL)), QItemSelectionModel::Select);
    sm->select(index(row(a), gcol("f_bpcs", BASIS)), QItemSelectionModel::Select);
    cells = grid->format_cells();
    ASSERT_EQ(cells.size(), 2u) << "group cells are left out, sub-cells are not merged";
    EXPECT_EQ(cells[0].second, "f_bpcs");
    EXPECT_EQ(cells[1].second, "f_bpcs");

    // Both entries name the same record and key, so the format is applied twice. That is harmless,
    // since the second pass stores the same values.
    for (const auto& [rec, key] : cells) hzn::formatting::apply(rec, key, json{{"italic", true}, {"size", 20}});
    // Measured before the refresh, because the larger font is expected to make the row taller.
    const int h = grid->tree->visualItemRect(row(a)).height();
    grid->refresh_formats();
    EXPECT_TRUE(row(a)->font(gcol("f_bpcs", VAL)).italic());
    EXPECT_TRUE(row(a)->font(gcol("f_bpcs", BASIS)).italic());
    EXPECT_GT(grid->tree->visualItemRect(row(a)).height(), h);
    EXPECT_EQ(grid->tree->currentIndex().column(), gcol("ief")) << "the current cell stays";
    // All three selected cells survive the refresh, including the group cell that takes no format.
    EXPECT_EQ(grid->tree->selectionModel()->selectedIndexes().size(), 3);
    // The format shown is that of the current cell, whatever is selected. A group cell has no
    // stored format and answers with an empty object.
    grid->tree->setCurrentItem(row(a), gcol("f_bpcs", BASIS), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(grid->current_format().value("italic", false), true);
    grid->tree->setCurrentItem(group_row(0), gcol("f_bpcs", BASIS), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(grid->current_format(), json::object());
    EXPECT_EQ(grid->format_view(), grid->tree);
}

}  // namespace

namespace {

// Every role a row's cells answer, cell by cell, with the row's flags.
QString dump_item(const QTreeWidgetItem* it, int columns) {
    // A role left out of this list is not compared, so a new role set on cells has to be added
    // here for the copy test below to cover it.
    static const std::vector<int> roles = {Qt::DisplayRole,
                                           Qt::ToolTipRole,
                                           Qt::FontRole,
                                           Qt::ForegroundRole,
                                           Qt::BackgroundRole,
                                           Qt::TextAlignmentRole,
                                           Qt::UserRole,
                                           hzn::ui::cell_style::WRAP_ROLE,
                                           GROUP_ROLE,
                                           PARK_ROLE,
                                           hzn::ui::cell_style::LIST_ROLE,
                                           Qt::EditRole,
                                           Qt::StatusTipRole,
                                           Qt::SizeHintRole,
                                           Qt::DecorationRole,
                                           Qt::CheckStateRole};
    QStringList out{QString("flags %1 children %2").arg(int(it->flags())).arg(it->childCount())};
    for (int c = 0; c < columns; ++c)
        for (int role : roles) {
            // A role that was never set prints as "invalid", unlike one set to an empty text, so
            // the two ways of filling a row must also agree on what they leave unset. Brushes are
            // spelled out because QVariant has no text form for them, and two different fills
            // would look the same.
            const QVariant v = it->data(c, role);
            QString d = QString("%1/%2 ").arg(c).arg(role);
            if (!v.isValid())
                d += "invalid";
            else if (v.userType() == QMetaType::QFont)
                d += "font " + v.value<QFont>().toString();
            else if (v.userType() == QMetaType::QBrush)
                d += QString("brush %1 %2").arg(v.value<QBrush>().color().name()).arg(int(v.value<QBrush>().style()));
            else if (v.userType() == QMetaType::QColor)
                d += "colour " + v.value<QColor>().name();
            else
                d += QString(v.typeName()) + " " + v.toString();
            out << d;
        }
    return out.join("\n");
}

// Dumps each group row followed by its scenarios, so a difference in order or nesting shows up as
// well as one in content. The tree has just these two levels.
std::string dump_tree(const QTreeWidget* tree) {
    QStringList out;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* gi = tree->topLevelItem(g);
        out << dump_item(gi, tree->columnCount());
        for (int k = 0; k < gi->childCount(); ++k) out << dump_item(gi->child(k), tree->columnCount());
    }
    return out.join("\n--\n").toStdString();
}

}  // namespace

// New rows are copied from plain rows and only what differs is set: they
// answer every role exactly as rows filled cell by cell (the in-place
// refill) do, with formats, fills, notes and tips of their own, in every
// column plan and zoom.
TEST_F(GridTest, RowsCopiedFromPlainRowsEqualRowsFilledCellByCell) {
    auto a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
    a->ipls.push_back(ipl("f_bpcs", 2.0, "Alarm", false));   // not credited: a tip and a fill
    auto b = scenario(*study, "LOPA-002", "Overflow", 1.0, 1e-2);
    b->ipls.push_back(ipl("f_bpcs", 0.1, "Trip"));
    auto c = scenario(*study, "LOPA-003", "Fire", 0.01, 1e-1);   // meets its target: a result fill
    // The scenario has no group name, frequency or target, which covers rows whose cells are
    // mostly blank.
    auto d = scenario(*study, "LOPA-004", "", std::nullopt, std::nullopt);   // nothing to evaluate
    auto en = std::make_shared<Probability>();
    en->slot = "f_en";
    en->value = 0.5;
    en->text = "Night only";
    c->enabling.push_back(en);
    // The formats are spread over several rows and columns, so that a property carried from one
    // copied row to the next would show as a difference.
    hzn::formatting::apply(a, "ref", json{{"bold", true}, {"italic", true}, {"color", "#b91c1c"}});
    hzn::formatting::apply(a, "f_bpcs", json{{"fill", "#123456"}, {"wrap", true}});
    hzn::formatting::apply(b, "group", json{{"size", 15}, {"font", "DejaVu Serif"}, {"halign", "right"}});
    hzn::formatting::apply(b, "result", json{{"underline", true}, {"valign", "top"}});
    // A stored format that asks for the default look must still give the same cell both ways.
    hzn::formatting::apply(c, "other", json{{"bold", false}});
    hzn::study::park_cell(*study, b->id, "ief", "Which pump?");
    hzn::study::park_cell(*study, c->id, "f_en", "Is it occupied at night?");
    hzn::study::park_cell(*study, d->id, "ref", "Closed question")->closed = true;

    // Builds the rows by copying, dumps them, refills them in place and compares the two dumps.
    // The trace names the stage that failed.
    const auto same_both_ways = [&](const char* when) {
        SCOPED_TRACE(when);
        grid->rebuild();
        const std::string copied = dump_tree(grid->tree);
        QTreeWidgetItem* first = grid->tree->topLevelItem(0);
        grid->update_texts();   // every cell filled again, styled whatever it holds
        // If the refresh had built new rows, two copied trees would be compared and the test would
        // prove nothing, so it stops here.
        ASSERT_EQ(grid->tree->topLevelItem(0), first) << "refilled in place";
        EXPECT_EQ(copied, dump_tree(grid->tree));
        // Guards against two empty trees passing as equal.
        EXPECT_GT(grid->tree->topLevelItemCount(), 1);
    };
    same_both_ways("as built");
    // The helper starts with a rebuild, so a change to the settings or the layout made between
    // calls takes effect in the next one.
    study->config->sheet = json{{"lopa_descriptions", false}};
    same_both_ways("without descriptions");
    // Dropping the setting brings the descriptions back, so the zoomed stage runs on the full
    // column plan again.
    study->config->sheet = json::object();
    grid->set_zoom_percent(150);
    same_both_ways("zoomed");
    // The zoom of 150 is still on, so this stage combines it with an added column.
    hzn::columns::layout(*study, "lopa").push_back(column("note", "Note", "text", "lopa", 90));
    // The fill is no colour and the wrap is a text instead of a boolean. The test does not say how
    // they should look, only that both ways of filling treat them alike.
    hzn::formatting::apply(d, "note", json{{"fill", "not a colour"}, {"wrap", "yes"}});
    same_both_ways("another column");
}
