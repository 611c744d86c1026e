// Editing the LOPA grid: editors per cell, commit and refusal, group
// renames, zoom, parking, focus, dragged widths, and the header menu's
// column and heading edits.
#include "hzn/lopa.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "hzn/ui/cell_style.h"
#include "ui_lopa_table/grid_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QToolTip>
#include <QHelpEvent>
#include <QInputMethodEvent>

using namespace lopa_grid_test;
using hzn::ui::lopa_table::LopaDelegate;
using Answer = hzn::testing::Answer;

namespace {

// Part names of a factor column's two sub-columns, as gcol() compares them with the grid's list.
// Plain columns are looked up without a part.
const QString VAL = "value", BASIS = "basis";

// Both scenarios share the impact event "Overflow", so one group row sums them and an edit on
// either can show in its IEL. Only a starts with a protection layer; b's cells are empty, which
// lets the tests create entries as well as change them.
class EditTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        a = scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
        a->severity = 4;
        // The PFD has more digits than a cell displays, so a rounded number that finds its way
        // into an editor or back into the study is noticed.
        a->ipls.push_back(ipl("f_bpcs", 0.012345, "Old alarm"));
        b = scenario(*study, "LOPA-002", "Overflow", 0.1, 1e-4);
        // The rebuild has to follow the scenarios, as row(a) and group_row(0) need their items.
        // The host is shown afterwards so that cells have a geometry and can take the focus.
        grid->rebuild();
        host->show();
    }
    LopaDelegate* delegate() const { return qobject_cast<LopaDelegate*>(grid->tree->itemDelegate()); }
    // Opens the editor of a cell as the view would; null when it gives none.
    std::unique_ptr<QWidget> editor(QTreeWidgetItem* item, int column) {
        // The view does not know this editor, so no closing, focus move or Tab handling takes
        // place; ViewTest covers those. createEditor() only makes the widget, and setEditorData()
        // fills it. The caller owns it and must let it go before the grid is torn down.
        QStyleOptionViewItem opt;
        QModelIndex ix = index(item, column);
        std::unique_ptr<QWidget> e(delegate()->createEditor(grid->tree->viewport(), opt, ix));
        if (e) delegate()->setEditorData(e.get(), ix);
        return e;
    }
    // Types a text into a line edit editor and commits it.
    void type(QTreeWidgetItem* item, int column, const QString& text) {
        // The cell is made current first, as it would be for a user, because a commit is expected
        // to leave it current. The item may be gone after the call, since a commit can rebuild the
        // grid; fetch it again with row() or group_row().
        grid->tree->setCurrentItem(item, column);
        auto e = editor(item, column);
        ASSERT_TRUE(e);
        auto* le = qobject_cast<QLineEdit*>(e.get());
        ASSERT_TRUE(le);
        le->setText(text);
        delegate()->setModelData(le, grid->tree->model(), index(item, column));
        // Runs what the commit left in the event queue, so that callers can check the stored
        // value, the prompts and the current cell straight away.
        settle();
    }
    Ptr<LopaScenario> a, b;
};

// ---------------------------------------------------------------- editors

TEST_F(EditTest, EditorsPerCell) {
    EXPECT_TRUE(qobject_cast<QLineEdit*>(editor(group_row(0), gcol("group")).get()));
    // The temporary owner lives until the end of the statement, so the text has to be read within
    // it; a line edit pointer kept for the next line would dangle.
    EXPECT_EQ(qobject_cast<QLineEdit*>(editor(group_row(0), gcol("group")).get())->text(), "Overflow");
    // On a group row only the impact event can be edited. The IEF is typed on scenario rows, so
    // here it is refused along with the ref and the result.
    for (const char* k : {"ref", "ief", "result"}) EXPECT_FALSE(editor(group_row(0), gcol(k))) << k;
    // These cells are derived on a scenario row too. TMEL is left out of the list because it can
    // be typed, as the refusal cases below do.
    for (const char* k : {"ref", "other", "iel", "required_pfd", "rrf", "result"})
        EXPECT_FALSE(editor(row(a), gcol(k))) << k;

    auto v = editor(row(a), gcol("f_bpcs", VAL));
    auto* le = qobject_cast<QLineEdit*>(v.get());
    ASSERT_TRUE(le);
    EXPECT_EQ(le->placeholderText(), "0.1");
    EXPECT_EQ(le->text(), "0.012345") << "the stored number, not its 3-digit display";
    auto d = editor(row(a), gcol("f_bpcs", BASIS));
    EXPECT_EQ(qobject_cast<QLineEdit*>(d.get())->placeholderText(), "e.g. LAH-101 high level alarm");
    EXPECT_EQ(qobject_cast<QLineEdit*>(d.get())->text(), "Old alarm");

    auto cat = editor(row(a), gcol("category"));
    auto* cb = qobject_cast<QComboBox*>(cat.get());
    ASSERT_TRUE(cb);
    // A category need not come from the matrix, so the box accepts free text. Its first item is
    // blank, which accounts for the extra one in the count.
    EXPECT_TRUE(cb->isEditable());
    EXPECT_EQ(cb->itemText(0), "");
    EXPECT_EQ(cb->count(), 1 + study->risk_matrix->categories.size());
}

TEST_F(EditTest, SeverityEditorListsLevelsByRankAndKeepsAStrayRank) {
    auto& sev = study->risk_matrix->severities;
    // With the stored levels reversed, an editor that listed them in matrix order would fail the
    // ascending check below; the order must come from the ranks.
    std::reverse(sev.begin(), sev.end());
    auto e = editor(row(a), gcol("severity"));
    auto* cb = qobject_cast<QComboBox*>(e.get());
    ASSERT_TRUE(cb);
    EXPECT_FALSE(cb->isEditable());
    ASSERT_EQ(cb->count(), 1 + int(sev.size()));
    EXPECT_EQ(cb->itemData(0).toString(), "");
    // The blank item's data is an empty string, which toInt() turns into 0, so the first
    // comparison also requires the lowest rank to be above 0.
    for (int i = 1; i < cb->count(); ++i)
        EXPECT_LT(cb->itemData(i - 1).toString().toInt(), cb->itemData(i).toString().toInt());
    EXPECT_EQ(cb->currentData().toString(), "4");

    // Choosing the blank item clears the severity.
    cb->setCurrentIndex(0);
    delegate()->setModelData(cb, grid->tree->model(), index(row(a), gcol("severity")));
    settle();
    // Cleared means that the optional is empty, not that it holds rank 0.
    EXPECT_FALSE(a->severity);

    // A rank the matrix lacks is offered and current; leaving it keeps it.
    a->severity = 42;
    grid->rebuild();
    // The clearing above was itself a commit, so the count is compared with its value here and not
    // with zero.
    const int touches = ctl->touches;
    e = editor(row(a), gcol("severity"));
    cb = qobject_cast<QComboBox*>(e.get());
    EXPECT_EQ(cb->currentText(), "42 (not in matrix)");
    // Commits the stray rank untouched. An editor offering only the matrix's levels would fall
    // back to another item and overwrite 42 with it.
    delegate()->setModelData(cb, grid->tree->model(), index(row(a), gcol("severity")));
    settle();
    EXPECT_EQ(a->severity, 42);
    EXPECT_EQ(ctl->touches, touches);
}

TEST_F(EditTest, ChoiceColumnsGetACombo) {
    // The three columns take three paths: a choice with options gets a combo box, a choice whose
    // option list is empty gets a plain line edit, and a risk column gets no editor.
    auto& l = hzn::columns::layout(*study, "lopa");
    auto with = column("pick", "Pick", "choice");
    with->options = QStringList{"x", "y"};
    auto without = column("none", "None", "choice");
    without->options = QStringList{};
    auto risk = column("risk", "Risk", "risk");
    l.push_back(with);
    l.push_back(without);
    l.push_back(risk);
    grid->rebuild();
    auto e = editor(row(a), gcol("pick"));
    auto* cb = qobject_cast<QComboBox*>(e.get());
    ASSERT_TRUE(cb);
    EXPECT_TRUE(cb->isEditable());
    // One blank item plus "x" and "y".
    EXPECT_EQ(cb->count(), 3);
    EXPECT_EQ(cb->itemText(0), "");
    EXPECT_TRUE(qobject_cast<QLineEdit*>(editor(row(a), gcol("none")).get()));
    EXPECT_FALSE(editor(row(a), gcol("risk")));
}

// ---------------------------------------------------------------- commit

TEST_F(EditTest, TypedIplUpdatesTheGroupInTheSameGrid) {
    // Copied as text, not kept as an item, because the group row may be replaced when the commit
    // refreshes the grid.
    const QString iel_before = group_row(0)->text(gcol("iel"));
    std::vector<Ptr<LopaScenario>> seen;
    QObject::connect(grid, &LopaTable::selected, [&](Ptr<LopaScenario> lp) { seen.push_back(lp); });
    // The number in front becomes the value and the rest the description. b had no entry for this
    // slot, so the commit also has to create one.
    type(row(b), gcol("f_bpcs", VAL), "0.1 LAH-101 high level alarm");
    auto e = hzn::lopa::slot_entry(*b, "f_bpcs", QString("ipl"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.value(), 0.1);
    EXPECT_EQ(e.text(), "LAH-101 high level alarm");
    EXPECT_EQ(ctl->touches, 1);
    EXPECT_EQ(text(b, "f_bpcs", BASIS), "LAH-101 high level alarm");
    // Without credit b still adds its full 0.1 to the sum, beside a's 0.1 * 0.012345.
    EXPECT_EQ(group_row(0)->text(gcol("iel")), iel_before) << "a new IPL is not credited until qualified";
    EXPECT_EQ(grid->current(), b);
    EXPECT_EQ(grid->tree->currentIndex().column(), gcol("f_bpcs", VAL)) << "the edited cell stays current";
    ASSERT_FALSE(seen.empty());
    // The last scenario announced must be the edited one, so a listener on the signal ends up on
    // the row the user is working on.
    EXPECT_EQ(seen.back(), b);

    // "0.2" alone keeps the description.
    type(row(b), gcol("f_bpcs", VAL), "0.2");
    e = hzn::lopa::slot_entry(*b, "f_bpcs", QString("ipl"));
    EXPECT_EQ(e.value(), 0.2);
    EXPECT_EQ(e.text(), "LAH-101 high level alarm");

    // An enabling condition counts at once: IEL, ratio and result follow.
    const QString rrf_before = group_row(0)->text(gcol("rrf"));
    type(row(b), gcol("f_en", VAL), "0.5 Night only");
    // The sum is 0.0012345 + 0.05 = 0.0512345, shown with three significant digits.
    EXPECT_EQ(group_row(0)->text(gcol("iel")), "0.0512");   // 0.1 * 0.012345 + 0.1 * 0.5
    // 0.0512345 divided by the target of 1e-4 gives 512.345, shown as 512.
    EXPECT_EQ(group_row(0)->text(gcol("rrf")), "512");
    EXPECT_NE(group_row(0)->text(gcol("rrf")), rrf_before);
    // The cell has to agree with the groups computed afresh from the study, which shows that the
    // row was refreshed and not left at its earlier verdict.
    EXPECT_EQ(group_row(0)->text(gcol("result")), hzn::lopa::groups(*study)[0].result);
    EXPECT_EQ(text(b, "iel"), "0.05");
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
}

TEST_F(EditTest, UnchangedCommitStoresNothing) {
    // The same item pointer afterwards means that the rows were not rebuilt.
    QTreeWidgetItem* before = row(a);
    type(row(a), gcol("f_bpcs", VAL), "0.012345");
    // edit_value() gives the text the cell's editor would hold, so this is a commit of an editor
    // opened and left alone.
    type(row(a), gcol("ief"), hzn::lopa_ledger::edit_value(*study, *col("ief"), *a));
    EXPECT_EQ(ctl->touches, 0);
    EXPECT_EQ(row(a), before);
    EXPECT_EQ(hzn::lopa::slot_entry(*a, "f_bpcs", QString("ipl")).value(), 0.012345);
}

// One rejected entry: which cell is typed into, what is typed, and the exact words of the refusal.
// The name becomes part of the test's name.
struct Refusal {
    const char* name;
    const char* key;
    // True for a factor column, where the value sub-column is meant; false for a column without
    // parts.
    bool value_part;
    QString typed;
    QString message;
};
class Refusals : public EditTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, OneBoxAndNoChange) {
    const Refusal& c = GetParam();
    // The whole study is compared as JSON text, so a change in a field the test does not name
    // would show as well.
    const std::string before = hzn::store::study_json(*study);
    const int column = c.value_part ? gcol(c.key, VAL) : gcol(c.key);
    const QString shown = row(a)->text(column);
    type(row(a), column, c.typed);
    EXPECT_EQ(hzn::store::study_json(*study), before);
    // Exactly one box: a refusal reported twice, or asked again by a second commit, would fail
    // here.
    auto boxes = prompts.of_kind("warning");
    ASSERT_EQ(boxes.size(), 1u) << prompts.log().toStdString();
    EXPECT_EQ(boxes[0].title, "Not accepted");
    EXPECT_EQ(boxes[0].text, c.message);
    // The last status line repeats the box's words, so the reason stays readable once the box is
    // closed.
    EXPECT_EQ(ctl->statuses.value(ctl->statuses.size() - 1), c.message);
    EXPECT_EQ(ctl->touches, 0);
    // The cell goes back to the text it showed before, so the refused entry does not linger on
    // screen.
    EXPECT_EQ(row(a)->text(column), shown);
}

// A probability has an upper limit, so 2 is refused; the messages for IEF and TMEL ask only for a
// finite number above 0. A typed word is quoted back together with the column's name. Google Test
// allows only letters, digits and underscores in the names made by the lambda.
INSTANTIATE_TEST_SUITE_P(
    Lopa, Refusals,
    ::testing::Values(Refusal{"pfd_above_one", "f_bpcs", true, "2",
                              "A probability / PFD must be greater than 0 and at most 1."},
                      Refusal{"word_in_value", "f_bpcs", true, "often",
                              "'often' is not a number for BPCS alarm."},
                      Refusal{"ief_word", "ief", false, "high", "'high' is not a number for IEF."},
                      Refusal{"ief_zero", "ief", false, "0", "IEF must be a finite number greater than 0."},
                      Refusal{"tmel_negative", "tmel", false, "-1e-4", "TMEL must be a finite number greater than 0."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditTest, RenameGroup) {
    // With no group of its own, the scenario is grouped under its consequence text, so the second
    // group row reads "Fire".
    auto c = scenario(*study, "LOPA-003", "", 0.1, 1e-4);
    c->consequence_text = "Fire";
    grid->rebuild();
    ASSERT_EQ(grid->tree->topLevelItemCount(), 2);
    // The typed name is trimmed before it is compared, so padding alone is no rename. Taking it as
    // one would write "Fire" into a group field that is empty.
    type(group_row(1), gcol("group"), "  Fire  ");
    EXPECT_EQ(ctl->structurals, 0) << "the same name changes nothing";
    // A blank name is dropped without a prompt and without a change; a group cannot lose its name
    // this way.
    type(group_row(1), gcol("group"), "   ");
    EXPECT_EQ(ctl->structurals, 0);
    // Taking the name of another group merges the two: "Fire" disappears and its scenario joins
    // the two already under "Overflow", which makes three children.
    type(group_row(1), gcol("group"), "Overflow");
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(c->group, "Overflow");
    EXPECT_EQ(grid->tree->topLevelItemCount(), 1);
    EXPECT_EQ(group_row(0)->childCount(), 3);
}

// ---------------------------------------------------------------- zoom

TEST_F(EditTest, ZoomPercentages) {
    // The size in pixels is 13 * percent / 100, rounded and held between 9 and 26; the percentage
    // shown is worked back from it. So 150 gives 19.5, rounded to 20, and 20 / 13 reads 154.
    // Asking for 0 lands on 9 pixels, or 69 percent, and asking for 69 gives the same 9 pixels
    // back.
    struct Z { int pct, px, shown; };
    for (Z z : {Z{100, 13, 100}, Z{0, 9, 69}, Z{1000, 26, 200}, Z{150, 20, 154}, Z{69, 9, 69}}) {
        grid->set_zoom_percent(z.pct);
        EXPECT_EQ(grid->_zoom, z.px) << z.pct;
        EXPECT_EQ(grid->zoom_percent(), z.shown) << z.pct;
        EXPECT_EQ(grid->tree->styleSheet(), "QTreeWidget#sheet { font-size: " + QString::number(z.px) + "px; }");
    }
}

TEST_F(EditTest, CtrlWheelZoomsByOnePixel) {
    // Hands the event straight to the filter, as if the viewport had received it. A true result
    // means that the grid used the turn up; false leaves it to the tree for scrolling.
    auto wheel = [&](QPoint delta, Qt::KeyboardModifiers mods) {
        QWheelEvent e(QPointF(20, 20), grid->tree->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), delta,
                      Qt::NoButton, mods, Qt::NoScrollPhase, false);
        return grid->eventFilter(grid->tree->viewport(), &e);
    };
    grid->set_zoom_percent(100);
    EXPECT_TRUE(wheel({0, 120}, Qt::ControlModifier));
    // One notch adds one pixel: 14 / 13 is 107.7 percent, shown as 108.
    EXPECT_EQ(grid->zoom_percent(), 108);
    EXPECT_TRUE(wheel({0, -120}, Qt::MetaModifier));
    // The Meta key works like Control, so the two turns go from 14 to 13 and then to 12 pixels; 12
    // / 13 reads 92.
    EXPECT_TRUE(wheel({0, -120}, Qt::ControlModifier));
    EXPECT_EQ(grid->zoom_percent(), 92);
    // A sideways turn has a vertical delta of 0, which does not count as a turn up, so the size
    // drops from 12 to 11.
    EXPECT_TRUE(wheel({120, 0}, Qt::ControlModifier)) << "a horizontal turn zooms out";
    EXPECT_EQ(grid->_zoom, 11);
    EXPECT_FALSE(wheel({0, 120}, Qt::NoModifier));
    EXPECT_EQ(grid->_zoom, 11);
    // At the upper limit of 26 pixels the turn is still consumed, though the size stays; otherwise
    // the sheet would start to scroll at full zoom.
    grid->set_zoom_percent(200);
    EXPECT_TRUE(wheel({0, 120}, Qt::ControlModifier));
    EXPECT_EQ(grid->zoom_percent(), 200);
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                  Qt::NoScrollPhase, false);
    EXPECT_FALSE(grid->eventFilter(grid->header->viewport(), &e)) << "the header never zooms";
}

// ---------------------------------------------------------------- parking, menu, focus

TEST_F(EditTest, ParkCell) {
    // A group row stands for several scenarios, so there is no single one to park. The grid says
    // so in an information box and asks for no note.
    grid->tree->setCurrentItem(group_row(0), 2);
    grid->park_cell();
    ASSERT_EQ(prompts.of_kind("information").size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Park cell");
    EXPECT_EQ(prompts.shown[0].text, "Click a scenario cell to park first.");
    EXPECT_TRUE(study->parking_lot.empty());

    prompts.clear();
    // Kept to show that parking marks the existing row and does not rebuild the grid.
    QTreeWidgetItem* before = row(a);
    grid->tree->setCurrentItem(row(a), gcol("f_bpcs", BASIS));
    // A note of blanks is treated as no note. Its prompt is still recorded, which is why the
    // accepted one is found at index 1 further down.
    prompts.answer(Answer::with_text("   "));
    grid->park_cell();
    EXPECT_TRUE(study->parking_lot.empty());
    // Set between the two attempts, so the item has to take the session current at the moment of
    // parking.
    ctl->set_session_id("S-1");
    prompts.answer(Answer::with_text("  Is it tested?  "));
    grid->park_cell();
    ASSERT_EQ(study->parking_lot.size(), 1u);
    const auto& pl = study->parking_lot[0];
    EXPECT_EQ(prompts.shown[1].title, "Park this cell");
    EXPECT_EQ(prompts.shown[1].text, "LOPA LOPA-001 \u00b7 BPCS alarm\n\nQuestion / note for the parking lot:");
    EXPECT_EQ(pl->text, "Is it tested?");
    EXPECT_EQ(pl->target_id, a->id);
    // The item names the layout column, not the sub-column, although the description cell was
    // current. The snapshot does come from that very cell.
    EXPECT_EQ(pl->column, "f_bpcs");
    EXPECT_EQ(pl->location, "LOPA LOPA-001 \u00b7 BPCS alarm");
    EXPECT_EQ(pl->snapshot, "Old alarm");
    EXPECT_EQ(pl->session_id, "S-1");
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(ctl->statuses.last(), pl->ref + " parked on LOPA LOPA-001 \u00b7 BPCS alarm.");
    EXPECT_EQ(row(a), before) << "no rebuild";
    // The mark sits on the value sub-column even though the description was parked, so one factor
    // column carries its mark in one place.
    EXPECT_EQ(row(a)->data(gcol("f_bpcs", VAL), hzn::ui::cell_style::PARK_ROLE).toString(),
              pl->ref + ": Is it tested?");
}

TEST_F(EditTest, CellMenuTakesTheHostsFormatActions) {
    // Without format actions in the host, the menu holds only the grid's own entry.
    auto menu = grid->cell_menu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Park this cell\u2026");
    QAction bold("Bold"), clear("Clear");
    // Registered with Clear first, while the menu is expected to list Bold first.
    host->acts.insert("fmt_clear", &clear);
    host->acts.insert("fmt_bold", &bold);
    menu = grid->cell_menu();
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[1], &bold);
    EXPECT_EQ(menu->actions()[2], &clear);
    // The menu and the host both refer to the two actions on the stack. They are let go here so
    // that neither holds them when the test returns.
    menu.reset();
    host->acts.clear();
}

TEST_F(EditTest, FocusCell) {
    // Starting on b makes both outcomes visible: a failed call must leave b current, and a
    // successful one must move to a.
    grid->tree->setCurrentItem(row(b), 0);
    EXPECT_FALSE(grid->focus_cell("missing", QString("ief")));
    EXPECT_EQ(grid->current(), b);
    EXPECT_TRUE(grid->focus_cell(a->id, QString("f_bpcs")));
    EXPECT_EQ(grid->current(), a);
    // A factor key without a part leads to the value sub-column, the one a number is typed into.
    EXPECT_EQ(grid->tree->currentIndex().column(), gcol("f_bpcs", VAL));
    EXPECT_TRUE(grid->focus_cell(a->id, QString("nothing")));
    // A column that cannot be found does not fail the call: the scenario is still shown, with its
    // second grid column current.
    EXPECT_EQ(grid->tree->currentIndex().column(), 1);
}

TEST_F(EditTest, DraggedWidthIsStoredAndTouchesOnce) {
    grid->header->resizeSection(gcol("f_bpcs", VAL), 90);
    // The width of 130 given by the layout belongs to the description sub-column here, so dragging
    // the value sub-column must not overwrite it.
    EXPECT_EQ(col("f_bpcs")->width, 130) << "the value sub-column is fixed while descriptions show";
    EXPECT_FALSE(grid->width_pending());
    // Three sizes, as a drag sends them in passing. The stored width follows along, but the study
    // is not reported as changed for any of them yet.
    for (int w : {150, 160, 170}) grid->header->resizeSection(gcol("f_bpcs", BASIS), w);
    EXPECT_EQ(col("f_bpcs")->width, 170);
    EXPECT_EQ(ctl->touches, 0);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Letting go of the mouse over the header ends the drag, and the three sizes together count as
    // one change.
    grid->eventFilter(grid->header->viewport(), &release);
    EXPECT_EQ(ctl->touches, 1);
    // This time no mouse release follows, so only a pause can end the step. Until then
    // width_pending() tells that a change is still to be reported.
    grid->header->resizeSection(gcol("ief"), 30);
    EXPECT_EQ(col("ief")->width, 30);
    EXPECT_TRUE(grid->width_pending());
    EXPECT_EQ(ctl->touches, 1) << "no step while the width may still change";
    // The wait returns as soon as the pause has passed; the five seconds are only a limit for slow
    // machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid->width_pending(); }, 5000)) << "the pause ends the step";
    EXPECT_EQ(ctl->touches, 2);
    grid->rebuild();
    // The section comes back at 40 pixels although it was dragged to 30, so a rebuild does not
    // show so narrow a column as it was stored.
    EXPECT_EQ(grid->header->sectionSize(gcol("ief")), 40);
    // The rebuild sets section sizes too, and these must not be taken for a drag by the user.
    EXPECT_EQ(ctl->touches, 2);
}

// ---------------------------------------------------------------- header menu

QStringList entries(QMenu* m) {
    // Writes a separator as "-", so the order and the grouping of a menu can be compared as one
    // list of strings.
    QStringList out;
    for (QAction* a : m->actions()) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}
// Matches the full text, including the ellipsis, and gives null when there is no such entry. The
// callers use the result directly, so a missing entry stops the test there.
QAction* entry(QMenu* m, const QString& text) {
    for (QAction* a : m->actions())
        if (a->text() == text) return a;
    return nullptr;
}

TEST_F(EditTest, HeaderMenuEntriesByPosition) {
    // One heading is needed for the band tier to have a height at all, and one hidden column gives
    // the Unhide menu something to list.
    col("f_bpcs")->band = "Protection";
    col("category")->visible = false;
    grid->rebuild();
    QApplication::processEvents();
    auto [band_h, label_h, sub_h] = grid->header->tier_heights();
    ASSERT_GT(band_h, 0);
    // A point five pixels inside a column, in the header viewport's coordinates. Positions are
    // read at the call, so the helper stays right after columns were hidden or shown.
    auto at = [&](int column, int y) { return QPoint(grid->header->sectionViewportPosition(column) + 5, y); };
    // Halfway down the band tier and halfway down the label tier; the two heights decide whether a
    // click is meant for the heading or for the column.
    const int in_band = band_h / 2, in_label = band_h + label_h / 2;

    // These entries close every menu, wherever the click fell.
    const QStringList tail = {"-", "Show description sub-columns", "Unhide"};
    struct Case { const char* name; QPoint pos; QStringList middle; };
    // Beside the last column no column entries appear. A built-in column can be renamed and hidden
    // but has no Delete entry, in line with delete_column(), which refuses it. Renaming the
    // heading is offered only in the band tier over a column that has one, and both sub-columns
    // name their shared factor column.
    std::vector<Case> cases = {
        {"beside_last", QPoint(grid->header->length() + 30, in_band), {}},
        {"builtin_label_tier", at(gcol("ief"), in_label), {"-", "Rename 'IEF /yr'\u2026", "Hide 'IEF /yr'"}},
        {"factor_label_tier", at(gcol("f_bpcs", BASIS), in_label),
         {"-", "Rename 'BPCS alarm'\u2026", "Hide 'BPCS alarm'", "Delete 'BPCS alarm'\u2026"}},
        {"factor_band_tier", at(gcol("f_bpcs", VAL), in_band),
         {"-", "Rename 'BPCS alarm'\u2026", "Rename heading 'Protection'\u2026", "Hide 'BPCS alarm'",
          "Delete 'BPCS alarm'\u2026"}},
    };
    for (const auto& c : cases) {
        auto menu = grid->header_menu(c.pos);
        EXPECT_EQ(entries(menu.get()), QStringList{"Add layer column"} + c.middle + tail) << c.name;
    }
    auto menu = grid->header_menu(cases[0].pos);
    QMenu* add = entry(menu.get(), "Add layer column")->menu();
    EXPECT_EQ(entries(add), (QStringList{"Enabling condition\u2026", "Conditional modifier\u2026",
                                         "Independent protection layer (IPL)\u2026", "Additional mitigation\u2026"}));
    QAction* desc = entry(menu.get(), "Show description sub-columns");
    EXPECT_TRUE(desc->isCheckable());
    EXPECT_TRUE(desc->isChecked());
    // Hidden columns are listed by their label, so the key "category" appears as "Risk category".
    EXPECT_EQ(entries(entry(menu.get(), "Unhide")->menu()), QStringList{"Risk category"});

    // Unticking stores false and drops every description sub-column.
    desc->trigger();
    // The choice is kept in the study's own configuration, not in the widget.
    EXPECT_EQ(study->config->sheet["lopa_descriptions"], false);
    EXPECT_EQ(gcol("f_bpcs", BASIS), -1);
    EXPECT_EQ(ctl->structurals, 1);

    // Hiding from a sub-column hides the whole factor column; unhiding shows it.
    menu = grid->header_menu(at(gcol("f_bpcs", VAL), in_label));
    // The menu was asked for anew because the columns have just changed. With the descriptions
    // off, the value sub-column is all that the factor column shows.
    entry(menu.get(), "Hide 'BPCS alarm'")->trigger();
    // Hiding only clears a flag: the column stays in the layout, where col() finds it, while the
    // grid has no section for it. That is what lets Unhide bring it back.
    EXPECT_FALSE(col("f_bpcs")->visible);
    EXPECT_EQ(gcol("f_bpcs"), -1);
    menu = grid->header_menu(cases[0].pos);
    entry(entry(menu.get(), "Unhide")->menu(), "BPCS alarm")->trigger();
    EXPECT_TRUE(col("f_bpcs")->visible);
}

TEST_F(EditTest, AddRenameAndHeadings) {
    // Answers are used in the order they are queued: the first call is cancelled, the second gets
    // a blank name. Both must return null and add nothing.
    prompts.answer(Answer::cancel());
    prompts.answer(Answer::with_text("   "));
    EXPECT_EQ(grid->add_layer("ipl"), nullptr);
    EXPECT_EQ(grid->add_layer("ipl"), nullptr);
    EXPECT_EQ(prompts.shown[0].text, "Independent protection layer (IPL) column name:");
    EXPECT_EQ(ctl->structurals, 0);
    prompts.answer(Answer::with_text("  SIS trip  "));
    auto c = grid->add_layer("ipl");
    ASSERT_TRUE(c);
    // The label is stored without the blanks typed around it.
    EXPECT_EQ(c->label, "SIS trip");
    EXPECT_NE(gcol(c->key), -1);
    EXPECT_EQ(ctl->structurals, 1);

    // A blank name leaves the column's label alone, and the attempt is not counted as a change.
    prompts.answer(Answer::with_text("  "));
    grid->rename_column(col("ief"));
    EXPECT_EQ(col("ief")->label, "IEF /yr");
    EXPECT_EQ(ctl->structurals, 1);
    prompts.answer(Answer::with_text("IEF /yr"));
    grid->rename_column(col("ief"));
    EXPECT_EQ(ctl->structurals, 2) << "the same name is still a step";

    col("ref")->band = "Shared";
    col("ief")->band = "Shared";
    // A hidden member of the heading is included to show that renaming works on the layout and not
    // on the columns in view.
    col("severity")->visible = false;
    col("severity")->band = "Shared";
    grid->rebuild();
    // Blank means something else here than for a column: it removes the heading from its columns,
    // as a heading is optional while a label is not.
    grid->rename_band("Shared", QString("  "));
    for (const char* k : {"ref", "ief", "severity"}) EXPECT_EQ(col(k)->band, QString("")) << k;
    // One for the added column, one for the rename to the same name, and one for the heading,
    // however many columns carried it.
    EXPECT_EQ(ctl->structurals, 3);
}

TEST_F(EditTest, DeleteColumnAnswers) {
    // A second scenario with a value makes the count in the question 2. Both entries sit in the
    // column's slot, which is how they are found.
    auto c2 = ipl("f_bpcs", 0.1, "Second alarm");
    b->ipls.push_back(c2);
    const QString iel = text(a, "iel");
    const QString message = "2 scenario(s) have a value in 'BPCS alarm'.";

    prompts.answer(Answer::cancel());
    // Cancelling leaves the column and its values as they were, and false tells the caller that
    // nothing was deleted.
    EXPECT_FALSE(grid->delete_column(col("f_bpcs")));
    ASSERT_EQ(prompts.of_kind("choice").size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Delete layer column");
    EXPECT_EQ(prompts.shown[0].text, message);
    EXPECT_TRUE(col("f_bpcs"));
    EXPECT_EQ(ctl->structurals, 0);

    // The first choice removes the column but keeps the entries. They turn up under other factors
    // and still enter the calculation, so the IEL must read as before.
    prompts.answer(Answer::pick(0));
    EXPECT_TRUE(grid->delete_column(col("f_bpcs")));
    EXPECT_FALSE(col("f_bpcs"));
    EXPECT_EQ(text(a, "iel"), iel) << "kept values still count";
    EXPECT_TRUE(text(a, "other").contains("Old alarm"));
    EXPECT_EQ(ctl->structurals, 1);

    // Without values there is no question.
    auto fresh = grid->add_layer("mitigation", QString("Dike"));
    prompts.clear();
    EXPECT_TRUE(grid->delete_column(fresh));
    EXPECT_TRUE(prompts.shown.empty());

    // "Delete the values" drops the entries with the column.
    auto en = std::make_shared<Probability>();
    // The slot ties the entry to the column "f_en". Without it the deletion would find no values
    // there and ask nothing.
    en->slot = "f_en";
    en->value = 0.5;
    a->enabling.push_back(en);
    prompts.answer(Answer::pick(1));
    EXPECT_TRUE(grid->delete_column(col("f_en")));
    EXPECT_TRUE(a->enabling.empty());

    // Given answers ask nothing.
    auto again = grid->add_layer("ipl", QString("Again"));
    a->ipls.push_back(ipl(again->key, 0.1, "x"));
    prompts.clear();
    // The second argument stands in for the user's answer, so no box comes up although a scenario
    // does have a value.
    EXPECT_TRUE(grid->delete_column(again, false));
    EXPECT_TRUE(prompts.shown.empty());

    // A plain column asks Yes / No.
    hzn::columns::layout(*study, "lopa").push_back(column("mine", "Mine"));
    grid->rebuild();
    prompts.answer(Answer::no());
    EXPECT_FALSE(grid->delete_column(col("mine")));
    EXPECT_EQ(prompts.shown.back().text, "Delete the column 'Mine' and its values?");
    EXPECT_TRUE(col("mine"));
    prompts.answer(Answer::yes());
    EXPECT_TRUE(grid->delete_column(col("mine")));
    EXPECT_FALSE(col("mine"));
    // The given answer does not override the protection of built-in columns.
    EXPECT_FALSE(grid->delete_column(col("ief"), true)) << "a built-in column is never deleted";
}

}  // namespace

// ---------------------------------------------------------------- through the view

namespace {

// Records whether an editor was still open when the refusal box came, and
// moves the focus away while the box "shows", as a real modal box does.
class BoxWatcher : public hzn::testing::ScriptedPrompter {
public:
    // The grid's tree, in whose viewport open editors live. It must be set before a box can come
    // up, since warning() reads it without a check.
    QTreeWidget* tree = nullptr;
    QWidget* elsewhere = nullptr;
    std::vector<bool> editing;
    void warning(QWidget* p, const QString& title, const QString& text) override {
        bool open = false;
        // Only visible line edits count. An editor that the view has closed but not yet destroyed
        // is hidden, and is rightly taken as gone.
        for (QLineEdit* le : tree->viewport()->findChildren<QLineEdit*>()) open = open || le->isVisible();
        editing.push_back(open);
        // Losing the focus makes an open editor commit. If one were still there, this would send
        // the refused text a second time and bring up a second box.
        if (elsewhere) elsewhere->setFocus();
        QApplication::processEvents();
        // The base class records the box, so of_kind() and shown work as with the plain prompter.
        ScriptedPrompter::warning(p, title, text);
    }
};

// Sends real key events to the focused widget, so that the view itself opens, commits and closes
// the editors. EditTest's type() calls the delegate directly and would miss mistakes in that order
// of steps.
class ViewTest : public EditTest {
protected:
    void SetUp() override {
        EditTest::SetUp();
        // The window has to be active and the tree focused, because the tests find the editor that
        // a key opened through QApplication::focusWidget().
        host->activateWindow();
        grid->tree->setFocus();
        settle();
    }
    void type_keys(QTreeWidgetItem* item, int column, const QString& keys, Qt::Key end = Qt::Key_Return) {
        grid->tree->setCurrentItem(item, column);
        // The first key goes to the tree, which opens the editor and passes the key on to it. The
        // rest must go to the editor itself, as the focus has moved there.
        QTest::keyClicks(grid->tree, keys.left(1));
        QWidget* ed = QApplication::focusWidget();
        ASSERT_TRUE(qobject_cast<QLineEdit*>(ed)) << "typing opens the editor";
        QTest::keyClicks(ed, keys.mid(1));
        QTest::keyClick(ed, end);
        // Two rounds: the first runs what the closing editor queued, the second what that work
        // queued in its turn.
        settle();
        settle();
    }
};

}  // namespace

TEST_F(ViewTest, RefusedValueTypedInTheGridShowsOneBoxAfterTheEditorClosed) {
    BoxWatcher watcher;
    watcher.tree = grid->tree;
    // Gives the box something to move the focus to; it has to be in the same window as the grid.
    QLineEdit elsewhere(host.get());
    watcher.elsewhere = &elsewhere;
    const std::string before = hzn::store::study_json(*study);
    type_keys(row(a), gcol("ief"), "lots");
    ASSERT_EQ(watcher.of_kind("warning").size(), 1u) << watcher.log().toStdString();
    EXPECT_EQ(watcher.shown[0].title, "Not accepted");
    EXPECT_EQ(watcher.shown[0].text, "'lots' is not a number for IEF.");
    // Checked before the element is read, and it confirms that the box came once and was seen by
    // the watcher.
    ASSERT_EQ(watcher.editing.size(), 1u);
    EXPECT_FALSE(watcher.editing[0]) << "the box comes once the editor is gone";
    EXPECT_EQ(hzn::store::study_json(*study), before);
    EXPECT_EQ(ctl->touches, 0);
}

TEST_F(ViewTest, TypedValueIsStoredAndTheRowIsCurrentAgain) {
    type_keys(row(b), gcol("f_en", VAL), "0.5 Night only");
    auto e = hzn::lopa::slot_entry(*b, "f_en", QString("enabling"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.value(), 0.5);
    EXPECT_EQ(ctl->touches, 1);
    EXPECT_EQ(grid->current(), b);
    EXPECT_EQ(grid->tree->currentIndex().column(), gcol("f_en", VAL)) << "Return leaves the cell current";
    EXPECT_EQ(text(b, "f_en", BASIS), "Night only");
}

TEST_F(ViewTest, TabbingThroughAnUnchangedCellMovesAlongTheRow) {
    // The cell after the last factor's description is "other", which has no editor. Tab must still
    // stop there and not skip to a cell that can be edited.
    const int c = gcol("f_bpcs", BASIS);
    grid->tree->setCurrentItem(row(a), c);
    // F2 opens the editor on the stored text, so leaving it with Tab commits an unchanged value.
    QTest::keyClick(grid->tree, Qt::Key_F2);
    QWidget* ed = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(ed));
    QTreeWidgetItem* before = row(b);
    QTest::keyClick(ed, Qt::Key_Tab);
    settle();
    EXPECT_EQ(ctl->touches, 0);
    EXPECT_EQ(row(b), before) << "no rebuild";
    // Tab moves to the next cell of the row, as in a sheet.
    EXPECT_EQ(grid->current(), a);
    EXPECT_EQ(grid->tree->currentIndex().column(), c + 1);
}

namespace {

// A value typed into one cell and committed with a key, then a value typed
// at once into the cell the key led to.
struct KeyCase {
    const char* name;
    QString start;          // layout key of the first cell ("f_en": its value sub-column)
    QString first;          // typed there
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    QString target;         // layout key of the cell the key leads to
    QString second;         // typed there, committed with Return
};

// Google Test picks this up when it describes a parameter; without it a failure would print the
// struct as raw bytes.
void PrintTo(const KeyCase& k, std::ostream* os) { *os << k.name; }

class CommitKeys : public ViewTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    // A factor key stands for its value sub-column, where numbers are typed; a plain key must be
    // looked up without a part.
    int grid_col(const QString& key) const { return gcol(key, key.startsWith("f_") ? std::optional<QString>(VAL) : std::nullopt); }
    // What the scenario holds in a column, as the cell editor shows it.
    QString stored(const QString& key) const {
        // Reads the text an editor would show, so the typed string can be compared as it is, with
        // no formatting for display in between.
        if (key.startsWith("f_")) return hzn::lopa_ledger::part_edit_value(*col(key), *a, VAL);
        return hzn::lopa_ledger::edit_value(*study, *col(key), *a);
    }
};

}  // namespace

TEST_P(CommitKeys, TheNextTypingLandsWhereTheKeyLedAndTheGridStaysScrolled) {
    const KeyCase& k = GetParam();
    const QString group_before = a->group;
    // A narrow window: the grid scrolls sideways to the cells being edited.
    host->resize(640, 500);
    settle();
    QScrollBar* hbar = grid->tree->horizontalScrollBar();
    ASSERT_GT(hbar->maximum(), 0);
    // Puts severity at the left edge, so ief and f_en right after it are both in view. Otherwise
    // making one of them current would scroll the grid and hide what the commit does to the
    // scroll.
    hbar->setValue(grid->header->sectionPosition(gcol("severity")));
    settle();
    // Read back and not assumed, since the bar may limit the position it was given.
    const int scrolled = hbar->value();
    ASSERT_GT(scrolled, 0);

    grid->tree->setCurrentItem(row(a), grid_col(k.start));
    ASSERT_EQ(hbar->value(), scrolled) << "both cells are in view";
    QTest::keyClicks(grid->tree, k.first.left(1));
    QWidget* ed = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(ed));
    QTest::keyClicks(ed, k.first.mid(1));
    QTest::keyClick(ed, k.key, k.mods);
    // A commit, the move to the next cell and the opening of its editor can each queue more work,
    // so the loop turns several times before anything is checked.
    for (int i = 0; i < 3; ++i) settle();

    EXPECT_EQ(stored(k.start), k.first);
    EXPECT_EQ(grid->current(), a);
    EXPECT_EQ(grid->tree->currentIndex().column(), grid_col(k.target));
    EXPECT_EQ(hbar->value(), scrolled) << "the commit keeps the sideways scroll";

    // Typing goes on in that cell: into the editor Tab opened there, or a new one.
    QWidget* next = QApplication::focusWidget();
    // Return leaves the cell current with no editor, so the first key has to open one. Tab may
    // have opened the next editor already, and then the whole text goes into it.
    if (qobject_cast<QLineEdit*>(next)) {
        QTest::keyClicks(next, k.second);
    } else {
        QTest::keyClicks(grid->tree, k.second.left(1));
        next = QApplication::focusWidget();
        ASSERT_TRUE(qobject_cast<QLineEdit*>(next)) << "typing opens the editor";
        QTest::keyClicks(next, k.second.mid(1));
    }
    QTest::keyClick(next, Qt::Key_Return);
    for (int i = 0; i < 3; ++i) settle();

    EXPECT_EQ(stored(k.target), k.second);
    // If the commit lost the current cell, the next keys could land in the impact event and rename
    // it unnoticed; this check is for that.
    EXPECT_EQ(a->group, group_before) << "the impact event is not touched";
    EXPECT_EQ(row(a)->text(gcol("group")), group_before);
    EXPECT_EQ(grid->tree->currentIndex().column(), grid_col(k.target));
    EXPECT_EQ(hbar->value(), scrolled);
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
}

// The typed numbers differ from the stored IEF of 0.1 and from the empty condition, so each commit
// is a real change. Tab goes from ief to its right-hand neighbour, Shift+Tab takes the same way
// back, and Return stays, so the second number replaces the first.
INSTANTIATE_TEST_SUITE_P(
    Lopa, CommitKeys,
    ::testing::Values(KeyCase{"Tab", "ief", "0.2", Qt::Key_Tab, Qt::NoModifier, "f_en", "0.5"},
                      KeyCase{"ShiftTab", "f_en", "0.5", Qt::Key_Backtab, Qt::ShiftModifier, "ief", "0.2"},
                      KeyCase{"Return", "ief", "0.2", Qt::Key_Return, Qt::NoModifier, "ief", "0.3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A commit that regroups the rows rebuilds the grid: the cell Tab led to is
// still current, its editor still open, and the scroll stays.
TEST_F(ViewTest, RebuildAfterARegroupingCommitKeepsTheCellTheEditorAndTheScroll) {
    host->resize(640, 500);
    settle();
    QScrollBar* hbar = grid->tree->horizontalScrollBar();
    // Twenty pixels past the column's left edge, so the cell to be edited starts out partly cut
    // off.
    hbar->setValue(grid->header->sectionPosition(gcol("group")) + 20);
    settle();
    const int scrolled = hbar->value();
    ASSERT_GT(scrolled, 0);
    grid->tree->setCurrentItem(row(a), gcol("group"));
    // Read after the cell was made current, because bringing the cut-off cell into view may scroll
    // the grid. This is the position the rebuild has to keep.
    const int at = hbar->value();
    // The first key replaces the stored "Overflow", so the group becomes "Fire" and not a mixture
    // of both.
    QTest::keyClicks(grid->tree, "F");
    QWidget* ed = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(ed));
    QTest::keyClicks(ed, "ire");
    // A mark on the row before: a rebuilt grid has new rows (their
    // addresses may be reused, so the mark tells them apart).
    constexpr int MARK = Qt::UserRole + 99;
    row(a)->setData(0, MARK, QStringLiteral("before"));
    QTest::keyClick(ed, Qt::Key_Tab);
    for (int i = 0; i < 3; ++i) settle();
    // The scenario leaves the group it shared with b, so there are now two groups, and updating
    // texts in place would not be enough.
    EXPECT_EQ(a->group, "Fire");
    EXPECT_NE(row(a)->data(0, MARK).toString(), QStringLiteral("before")) << "the groups changed: rebuilt";
    EXPECT_EQ(grid->current(), a);
    EXPECT_EQ(grid->tree->currentIndex().column(), gcol("category"));
    EXPECT_EQ(hbar->value(), at);
    QWidget* next = QApplication::focusWidget();
    // Only the ancestry is checked, because the category editor is a combo box and the focus may
    // be on it or on its inner line edit.
    ASSERT_TRUE(next && grid->tree->isAncestorOf(next)) << "the category editor Tab opened is open again";
    // Typing without a click first proves that the reopened editor has the focus and belongs to
    // the new row.
    QTest::keyClicks(next, "Environment");
    QTest::keyClick(next, Qt::Key_Return);
    for (int i = 0; i < 3; ++i) settle();
    EXPECT_EQ(a->category, "Environment");
    EXPECT_EQ(a->group, "Fire");
}

// A rebuild (the page reloading) keeps the current cell and the sideways scroll.
TEST_F(ViewTest, RebuildKeepsTheCurrentCellAndTheScroll) {
    host->resize(640, 500);
    settle();
    // This column lies outside the narrow window, so making it current scrolls the grid sideways
    // and gives the rebuild a position to keep.
    grid->tree->setCurrentItem(row(b), gcol("f_bpcs", BASIS));
    settle();
    QScrollBar* hbar = grid->tree->horizontalScrollBar();
    const int scrolled = hbar->value();
    ASSERT_GT(scrolled, 0);
    grid->rebuild();
    settle();
    EXPECT_EQ(grid->current(), b);
    EXPECT_EQ(grid->tree->currentIndex().column(), gcol("f_bpcs", BASIS));
    EXPECT_EQ(hbar->value(), scrolled);
    // Showing another scenario makes its row current at the second column.
    grid->rebuild(a->id);
    EXPECT_EQ(grid->current(), a);
    EXPECT_EQ(grid->tree->currentIndex().column(), 1);
}

TEST_F(ViewTest, TooltipsShowStudyTextAsPlainText) {
    // The note is written by a user and may contain markup. It has to reach the tooltip escaped,
    // or Qt would render it as bold text.
    hzn::study::park_cell(*study, a->id, "ief", "<b>not bold</b>");
    grid->rebuild();
    const QRect r = grid->tree->visualRect(index(row(a), gcol("ief")));
    QHelpEvent ev(QEvent::ToolTip, r.center(), grid->tree->viewport()->mapToGlobal(r.center()));
    QStyleOptionViewItem opt;
    EXPECT_TRUE(delegate()->helpEvent(&ev, grid->tree, opt, index(row(a), gcol("ief"))));
    EXPECT_TRUE(QToolTip::text().contains("&lt;b&gt;not bold&lt;/b&gt;")) << QToolTip::text().toStdString();
    // A tooltip belongs to the application, not to the grid, so it is closed here and cannot
    // linger into the next test.
    QToolTip::hideText();
}

namespace {

// One way of typing on a cell with no editor open.
enum class Way { Key, Commit, Compose };

// An input method's event as a platform sends it to the focused widget.
void input_method(QWidget* to, const QString& commit, const QString& preedit = QString()) {
    // The preedit string is text still being composed and may yet change; the commit string is
    // final. A composing event carries only the first, a finished one only the second.
    QInputMethodEvent e(preedit, {});
    if (!commit.isEmpty()) e.setCommitString(commit);
    QApplication::sendEvent(to, &e);
}

}  // namespace

// Typing on a cell that takes none, by key or through an input method, is
// refused on the status line in the ledger's words, and the keys move
// nothing: no editor, no other cell current, nothing stored.
TEST_F(ViewTest, TypingOnACellThatTakesNoneIsRefusedOutLoud) {
    // An IEF belongs to a scenario, so the group row's refusal also says where to type it. The
    // calculated columns get the shorter message on both kinds of row.
    const QString group_row_ief = "This is the impact event's row: type 'IEF /yr' on one of its scenarios' rows.";
    const struct {
        const char* name;
        bool group;        // on the impact event's row, else on scenario a's
        const char* key;
        Way way;
        QString text;
        QString status;    // empty: nothing is said (the input method still composes)
    } cases[] = {
        {"IEL typed", false, "iel", Way::Key, "5", "'IEL /yr' is calculated, not typed."},
        {"Other factors typed", false, "other", Way::Key, "L", "'Other factors' is calculated, not typed."},
        {"a space on Ref", false, "ref", Way::Key, " ", "'Ref' is calculated, not typed."},
        {"Result by input method", false, "result", Way::Commit, QString::fromUtf8("é"),
         "'Result' is calculated, not typed."},
        {"IEL composing", false, "iel", Way::Compose, QString::fromUtf8("´"), ""},
        {"group IEL typed", true, "iel", Way::Key, "5", "'IEL /yr' is calculated, not typed."},
        {"group IEF typed", true, "ief", Way::Key, "1", group_row_ief},
        {"group IEF by input method", true, "ief", Way::Commit, QString::fromUtf8("ü"), group_row_ief},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the list can be compared with exactly one message: a refusal
        // said twice would fail.
        ctl->statuses.clear();
        const std::string before = hzn::store::study_json(*study);
        QTreeWidgetItem* item = c.group ? group_row(0) : row(a);
        // The index can be compared after the keys because a refused entry must not rebuild the
        // rows.
        const QModelIndex at = index(item, gcol(c.key));
        grid->tree->setCurrentIndex(at);
        grid->tree->setFocus();
        settle();
        if (c.way == Way::Key)
            QTest::keyClicks(grid->tree, c.text);
        else if (c.way == Way::Commit)
            input_method(QApplication::focusWidget(), c.text);
        else
            input_method(QApplication::focusWidget(), QString(), c.text);
        settle();
        if (c.status.isEmpty())
            EXPECT_TRUE(ctl->statuses.isEmpty()) << ctl->statuses.join(" | ").toStdString();
        else
            EXPECT_EQ(ctl->statuses, QStringList{c.status});
        // An item view by default takes typed letters as a search and jumps to a row that begins
        // with them; the refusal has to come before that.
        EXPECT_EQ(grid->tree->currentIndex(), at) << "the keys moved the current cell";
        EXPECT_EQ(QApplication::focusWidget(), grid->tree) << "no editor opened";
        EXPECT_EQ(hzn::store::study_json(*study), before);
        EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
    }
    EXPECT_EQ(ctl->touches, 0);

    // - and + on the impact event's first cell close and open its rows, as
    // in any tree, with nothing said.
    ctl->statuses.clear();
    grid->tree->setCurrentIndex(index(group_row(0), 0));
    QTest::keyClick(grid->tree, Qt::Key_Minus);
    EXPECT_FALSE(group_row(0)->isExpanded());
    QTest::keyClick(grid->tree, Qt::Key_Plus);
    EXPECT_TRUE(group_row(0)->isExpanded());
    EXPECT_TRUE(ctl->statuses.isEmpty()) << ctl->statuses.join(" | ").toStdString();

    // A cell that takes typing opens its editor on the first key, as before.
    grid->tree->setCurrentIndex(index(row(a), gcol("ief")));
    // Guards against a refusal that reaches too far and swallows keys meant for a cell that can be
    // edited.
    QTest::keyClicks(grid->tree, "2");
    EXPECT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
}

// Tab and Shift+Tab on a cell with no editor open move between the cells, as
// from an editor, and never take the keyboard focus out of the grid.
TEST_F(ViewTest, TabWithoutAnEditorMovesBetweenCellsAndStaysInTheGrid) {
    // Without a second widget that can take the focus, Tab would have nowhere to go and the test
    // would pass for the wrong reason.
    QLineEdit elsewhere(host.get());   // where the focus went
    elsewhere.show();
    const int last = grid->tree->columnCount() - 1;
    // The items are fetched once for the whole table, which works because moving between cells
    // does not rebuild the rows. At a row's end Tab goes on to the first column of the next row;
    // at the two outer corners of the grid the current cell stays where it is.
    const struct {
        const char* name;
        QTreeWidgetItem* item;
        int from;
        Qt::Key key;
        QTreeWidgetItem* to_item;
        int to;
    } cases[] = {
        {"Tab along the row", row(a), gcol("iel"), Qt::Key_Tab, row(a), gcol("iel") + 1},
        {"Shift+Tab back", row(a), gcol("iel"), Qt::Key_Backtab, row(a), gcol("iel") - 1},
        {"Tab at the row's end", row(a), last, Qt::Key_Tab, row(b), 0},
        {"Tab at the grid's last cell", row(b), last, Qt::Key_Tab, row(b), last},
        {"Shift+Tab at the grid's first cell", group_row(0), 0, Qt::Key_Backtab, group_row(0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        grid->tree->setCurrentIndex(index(c.item, c.from));
        grid->tree->setFocus();
        settle();
        // Shift+Tab reaches a widget as the Backtab key with Shift held, so the test sends it in
        // that form.
        QTest::keyClick(grid->tree, c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        settle();
        // Must be the tree itself, so no editor was opened either.
        EXPECT_EQ(QApplication::focusWidget(), grid->tree);
        EXPECT_EQ(grid->tree->currentIndex(), index(c.to_item, c.to));
    }

    // What is typed after the Tab lands in the cell it led to.
    grid->tree->setCurrentIndex(index(row(a), gcol("severity")));
    // From severity Tab leads to ief, its right-hand neighbour, and the typed 0.3 must end up
    // there.
    QTest::keyClick(grid->tree, Qt::Key_Tab);
    ASSERT_EQ(grid->tree->currentIndex(), index(row(a), gcol("ief")));
    QTest::keyClicks(grid->tree, "0");
    QWidget* ed = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(ed));
    QTest::keyClicks(ed, ".3");
    QTest::keyClick(ed, Qt::Key_Tab);
    for (int i = 0; i < 3; ++i) settle();
    EXPECT_EQ(a->ief_per_yr, 0.3);
    // Tab may have opened the next editor or only moved the current cell; either way the focus is
    // still inside the grid.
    EXPECT_TRUE(grid->tree->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == grid->tree);
}
// Typing on a choice cell replaces its value, as on a line edit's: the first
// key does not land after the stored text.
TEST_F(ViewTest, TypingOnAChoiceCellReplacesItsValue) {
    // A stored value is needed to tell replacing from appending: a key landing after it would give
    // "PeopleEnvironment".
    a->category = "People";
    grid->rebuild();
    // The second round starts from the value the first one stored, so a free text also has to
    // replace a listed one completely.
    for (const QString& typed : {QString("Environment"), QString("Utilities")}) {   // a listed one, a free one
        SCOPED_TRACE(typed.toStdString());
        grid->tree->setCurrentIndex(index(row(a), gcol("category")));
        grid->tree->setFocus();
        QTest::keyClicks(grid->tree, typed.left(1));
        QWidget* ed = QApplication::focusWidget();
        ASSERT_TRUE(qobject_cast<QComboBox*>(ed)) << "typing opens the choice";
        QTest::keyClicks(ed, typed.mid(1));
        QTest::keyClick(ed, Qt::Key_Return);
        for (int i = 0; i < 3; ++i) settle();
        EXPECT_EQ(a->category.toStdString(), typed.toStdString());
    }
}
