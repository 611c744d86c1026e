// Adding items, causes and consequences, and splitting a cell into rows:
// where the new records go, which cell is current afterwards, the boxes
// and refusals, the node's status and the undo steps.
#include "rows_fixture.h"

#include "hzn/ui/row_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

using namespace wsrows;
using hzn::ui::worksheet::AddItemsDialog;
using hzn::ui::worksheet::SplitRowsDialog;

namespace {

// Three causes under Alpha (the second with two consequences), Beta
// without causes, Gamma with a cause without consequences.
Ptr<Study> three_causes() {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A", "2");
    // The list holds one number per cause, which is how many consequences it gets: {1, 2, 1} gives
    // c1(q1), c2(q1,q2), c3(q1). An empty list means no causes, while {0} means one cause with no
    // consequences.
    add_item(*n, "hazop", "Alpha", {1, 2, 1});
    add_item(*n, "hazop", "Beta", {});
    add_item(*n, "hazop", "Gamma", {0});
    return s;
}

// The expected order is written as text: causes in square brackets after their item, consequences
// in round brackets after their cause, and "_" for a new record whose text is still blank. A new
// record goes right after the current record of its own kind, or last under its parent when the
// cell belongs to the parent.
TEST_F(Rows, AddCauseAndConsequence) {
    struct Case {
        const char* name;
        const char* op;        // "cause" or "consequence"
        const char* record;    // "item", "c2", "c2q1", ... of Alpha; "Beta", "Gamma c1"
        const char* key;       // current column
        const char* order;     // the node afterwards
        const char* current;   // column current afterwards ("" when nothing changed)
        const char* box;       // title of the box shown, "" for none
    };
    const Case cases[] = {
        {"cause on a deviation cell goes last", "cause", "item", "item",
         "Alpha[c1(q1),c2(q1,q2),c3(q1),_] Beta Gamma[c1]", "cause", ""},
        {"cause on a cause cell goes after it", "cause", "c2", "cause",
         "Alpha[c1(q1),c2(q1,q2),_,c3(q1)] Beta Gamma[c1]", "cause", ""},
        {"cause on a consequence cell goes after its cause", "cause", "c2q2", "severity",
         "Alpha[c1(q1),c2(q1,q2),_,c3(q1)] Beta Gamma[c1]", "cause", ""},
        {"cause on an item without causes", "cause", "Beta", "cause",
         "Alpha[c1(q1),c2(q1,q2),c3(q1)] Beta[_] Gamma[c1]", "cause", ""},
        {"consequence on a deviation cell is refused", "consequence", "item", "item",
         "Alpha[c1(q1),c2(q1,q2),c3(q1)] Beta Gamma[c1]", "", "Select a cause"},
        {"consequence on a cause cell goes last", "consequence", "c2", "cause",
         "Alpha[c1(q1),c2(q1,q2,_),c3(q1)] Beta Gamma[c1]", "consequence", ""},
        {"consequence on the first consequence goes second", "consequence", "c2q1", "consequence",
         "Alpha[c1(q1),c2(q1,_,q2),c3(q1)] Beta Gamma[c1]", "consequence", ""},
        {"consequence under a cause without any", "consequence", "Gamma c1", "cause",
         "Alpha[c1(q1),c2(q1,q2),c3(q1)] Beta Gamma[c1(_)]", "consequence", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh study per case keeps earlier insertions out of the expected order and lets the
        // structural count start at zero.
        open(three_causes());
        ctl->set_session_id("S1");
        // The log of prompts survives open(), so it is emptied here to count the boxes of this
        // case alone.
        prompts.clear();
        auto alpha = item(0);
        QString id;
        const QString r = QString::fromLatin1(c.record);
        if (r == "item") id = alpha->id;
        else if (r == "Beta") id = item(1)->id;
        else if (r == "Gamma c1") id = item(2)->causes[0]->id;
        else {
            // The digits count from 1 and the vectors from 0: "c2q1" reads 2 and 1, which gives
            // causes[1] and consequences[0]. A record of two characters, such as "c2", means the
            // cause itself.
            auto cause = alpha->causes[size_t(r.mid(1, 1).toInt() - 1)];
            id = r.size() > 2 ? cause->consequences[size_t(r.mid(3).toInt() - 1)]->id : cause->id;
        }
        at_cell(id, c.key);
        // Taken after the cell is made current and before the operation, as the state that a
        // refusal must leave and an undo must restore.
        const auto before = json();
        if (QString(c.op) == "cause") page->add_cause();
        else page->add_consequence();
        EXPECT_EQ(order(), c.order);
        // A refusal must happen before anything is touched: one box, no structural change and an
        // identical study. There is no new record to look at, so the remaining checks are skipped.
        if (*c.box) {
            ASSERT_EQ(prompts.shown.size(), 1u);
            EXPECT_EQ(prompts.shown[0].title, c.box);
            EXPECT_EQ(prompts.shown[0].text, "Select a cause (or one of its consequences) first.");
            EXPECT_EQ(ctl->structurals, 0);
            EXPECT_TRUE(json() == before);
            continue;
        }
        EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
        EXPECT_EQ(ctl->structurals, 1);
        EXPECT_EQ(current_key(), c.current);
        auto loc = page->_current_loc();
        ASSERT_TRUE(loc);
        const bool is_q = QString(c.op) == "consequence";
        // A location on a consequence also has its cause, so for a new cause the consequence must
        // be absent; otherwise the cursor would be on a row further down.
        ASSERT_TRUE(is_q ? bool(loc->consequence) : bool(loc->cause && !loc->consequence));
        EXPECT_TRUE(is_q ? loc->consequence->text.isEmpty() : loc->cause->text.isEmpty());
        // New records carry the session that was set on the controller before the operation.
        EXPECT_EQ(is_q ? loc->consequence->session_id : loc->cause->session_id, "S1");
        // A blank cause or consequence doesn't count as progress, unlike items added through the
        // dialog or rows made by a split, which move the node to "In progress".
        EXPECT_EQ(node0()->status, "Not started");
        expect_undo_gives(before);
    }
}

// An item can't keep "no credible cause" once it has a cause, so adding one has to drop the flag.
TEST_F(Rows, AddCauseClearsNoCredibleCauseAndNeedsACell) {
    open(small_study());
    // The flag is set directly on the record, so the page is rebuilt to show it before the test
    // goes on.
    item(1)->no_credible_cause = true;
    page->rebuild();
    // An invalid index leaves the sheet without a current cell, which is the state that
    // add_cause() must answer with a box.
    sheet()->setCurrentIndex(QModelIndex());
    page->add_cause();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Select a row");
    EXPECT_EQ(prompts.shown[0].text, "Select a deviation first.");
    at_cell(item(1)->id, "item");
    page->add_cause();
    EXPECT_FALSE(item(1)->no_credible_cause);
    EXPECT_EQ(item(1)->causes.size(), 1u);
}

// The add-items dialog: answers ticked or typed, the pairs already in the
// node, and where the new items go.
TEST_F(Rows, AddItemsThroughTheDialog) {
    // The What-If item is the fourth in the node. It shows that the place and number of a new item
    // count items of other methods too.
    auto s = small_study();
    add_item(*s->nodes[0], "whatif", "What if the pump stops?", {});
    open(s);
    ctl->set_session_id("S2");
    at_cell(item(0)->id, "item");   // the current cell does not decide where items go
    hzn::ui::worksheet::ExistingItems seen;
    // The handler plays the user while the dialog is open, and its return value becomes the
    // dialog's result. It uses EXPECT_TRUE and an explicit return because an ASSERT can't be used
    // in a function that returns a value.
    prompts.answer(Answer::with_dialog([&](QDialog* d) {
        auto* dlg = qobject_cast<AddItemsDialog*>(d);
        EXPECT_TRUE(dlg);
        if (!dlg) return int(QDialog::Rejected);
        EXPECT_EQ(dlg->method, "hazop");
        dlg->free->setText("  Reverse flow to the tank  ");
        return int(QDialog::Accepted);
    }));
    const auto before = json();
    page->add_items();
    // Alpha is current, yet the item lands at the end of the node, with the typed text trimmed.
    EXPECT_EQ(order(), "Alpha[c1(q1)] Beta Gamma[c1] What if the pump stops? Reverse flow to the tank");
    auto added = node0()->items.back();
    EXPECT_EQ(added->method, "hazop");
    EXPECT_EQ(added->session_id, "S2");
    EXPECT_EQ(node0()->status, "In progress");
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(current_id(), added->id);
    // Four items come first (Alpha, Beta, Gamma and the What-If one), hence 5 after the node's 2.
    EXPECT_EQ(current_key(), "item");
    // Numbered after every item of the node, the What-If one included.
    EXPECT_EQ(page->_num.value(added->id), "2.5");
    expect_undo_gives(before);
}

// Accepting with nothing ticked or typed must behave like cancelling: an empty list of items may
// not cause a structural change, since that would add an undo step for nothing.
TEST_F(Rows, AddItemsThatChangeNothing) {
    struct Case {
        const char* name;
        const char* status;
        bool accept;
    };
    const Case cases[] = {{"cancelled", "Not started", false}, {"nothing chosen", "Not started", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(small_study());
        node0()->status = c.status;
        prompts.answer(Answer::with_dialog([&](QDialog*) { return c.accept ? int(QDialog::Accepted) : int(QDialog::Rejected); }));
        const auto before = json();
        page->add_items();
        EXPECT_TRUE(json() == before);
        EXPECT_EQ(ctl->structurals, 0);
    }
    // No node: the box, and no dialog.
    open(hzn::study::new_study("t"));
    // Dialogs are logged along with boxes, so after this clear a count of one also proves that no
    // add-items dialog was opened.
    prompts.clear();
    page->add_items();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "No node");
    EXPECT_EQ(prompts.shown[0].text, "Add a node first (Nodes).");
}

// Runs the dialog twice. The first run learns what the first library entry would become, so the
// test doesn't depend on the contents of the default library; the second looks at the entry's
// label.
TEST_F(Rows, AddItemsMarksExistingPairsOfEveryMethod) {
    open(small_study());
    // The first library entry, as the dialog would add it.
    Ptr<Item> first;
    prompts.answer(Answer::with_dialog([&](QDialog* d) {
        auto* dlg = qobject_cast<AddItemsDialog*>(d);
        if (!dlg || dlg->list->count() == 0) return int(QDialog::Rejected);
        dlg->list->item(0)->setCheckState(Qt::Checked);
        auto items = dlg->items();
        // Kept outside the handler because the item is needed after the dialog has gone. The
        // dialog is then rejected, so the node itself gets nothing.
        if (!items.empty()) first = items[0];
        return int(QDialog::Rejected);
    }));
    page->add_items();
    ASSERT_TRUE(first);
    // The same pair on an item of another method marks the entry.
    auto other = add_item(*node0(), "whatif", first->text, {});
    // The mark needs guide word and text to match, so both are copied. The method stays "whatif",
    // which shows that it plays no part in the comparison.
    other->guideword = first->guideword;
    QString label;
    // The item was put straight into the node without a rebuild, so the pairs must be gathered
    // when the dialog opens.
    prompts.answer(Answer::with_dialog([&](QDialog* d) {
        auto* dlg = qobject_cast<AddItemsDialog*>(d);
        if (dlg && dlg->list->count() > 0) label = dlg->list->item(0)->text();
        return int(QDialog::Rejected);
    }));
    page->add_items();
    EXPECT_TRUE(label.endsWith("   (already in node)")) << label.toStdString();
}

// ---------------------------------------------------------------- split

TEST_F(Rows, SplitKindsFollowTheCell) {
    struct Case {
        const char* name;
        const char* record;   // "item", "cause", "cons", "Beta", "none"
        const char* key;
        const char* kinds;
        const char* def;
    };
    const Case cases[] = {
        {"no current cell", "none", "", "deviation", "deviation"},
        {"deviation cell", "item", "item", "deviation full cause", "deviation"},
        {"cause cell", "cause", "cause", "deviation full cause consequence", "full"},
        {"consequence cell", "cons", "consequence", "deviation full cause consequence", "consequence"},
        {"row-level cell of a scenario", "cons", "severity", "deviation full cause consequence", "consequence"},
        {"row of an item without causes", "Beta", "severity", "deviation full cause", "full"},
    };
    open(small_study());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString r = c.record;
        // Cleared first so that the cell of the previous case can't leak into this one; for "none"
        // it stays cleared.
        sheet()->setCurrentIndex(QModelIndex());
        if (r == "item") at_cell(item(0)->id, c.key);
        else if (r == "cause") at_cell(item(0)->causes[0]->id, c.key);
        else if (r == "cons") at_cell(item(0)->causes[0]->consequences[0]->id, c.key);
        else if (r == "Beta") at_cell(item(1)->id, c.key);
        // Asking for the kinds changes nothing in the study, which is why one open() serves the
        // whole table.
        auto [kinds, def] = page->split_kinds();
        EXPECT_EQ(kinds.join(' '), c.kinds);
        EXPECT_EQ(def, c.def);
    }
}

// Without a kind, insert_rows() asks through the dialog, which gets its kinds and default from the
// current cell. The answer here is the proposed "full" with a count of 2.
TEST_F(Rows, SplitThroughTheDialog) {
    open(small_study());
    auto c1 = item(0)->causes[0];
    at_cell(c1->id, "cause");
    QStringList offered;
    QString proposed;
    prompts.answer(Answer::with_dialog([&](QDialog* d) {
        auto* dlg = qobject_cast<SplitRowsDialog*>(d);
        EXPECT_TRUE(dlg);
        if (!dlg) return int(QDialog::Rejected);
        // Collects the keys stored in the combo box and not the labels, so they compare directly
        // with what split_kinds() gives for a cause cell.
        for (int i = 0; i < dlg->kind->count(); ++i) offered << dlg->kind->itemData(i).toString();
        proposed = dlg->kind->currentData().toString();
        dlg->count->setValue(2);
        return int(QDialog::Accepted);
    }));
    const auto before = json();
    auto made = page->insert_rows(std::nullopt);
    EXPECT_EQ(offered.join(' '), "deviation full cause consequence");
    EXPECT_EQ(proposed, "full");
    ASSERT_EQ(made.causes.size(), 2u);
    // A "full" row is a new cause with one blank consequence, so two of them appear as _(_),_(_)
    // right after c1, the cause that was current.
    EXPECT_EQ(order(), "Alpha[c1(q1),_(_),_(_)] Beta Gamma[c1]");
    // With several new rows the first one becomes current, in the column of the cell where the
    // split began.
    EXPECT_EQ(current_id(), made.causes[0]->id);
    EXPECT_EQ(current_key(), "cause");
    EXPECT_EQ(last_status(), "Split into 2 new row(s).");
    EXPECT_EQ(node0()->status, "In progress");
    EXPECT_EQ(ctl->structurals, 1);
    expect_undo_gives(before);
}

// When the caller names the kind, no dialog opens, even if the count is left out.
TEST_F(Rows, SplitWithAKindAsksNothing) {
    struct Case {
        const char* name;
        const char* record;   // "cause" or "cons" of Alpha
        const char* key;
        const char* kind;
        int count;
        const char* order;
        const char* current;
    };
    // The current column is kept where it suits the new record: new consequences keep "severity".
    // A new cause made from that same column moves to "cause".
    const Case cases[] = {
        {"three consequences keep a consequence column", "cons", "severity", "consequence", 3,
         "Alpha[c1(q1,_,_,_)] Beta Gamma[c1]", "severity"},
        {"no count inserts one", "cons", "consequence", "consequence", 0, "Alpha[c1(q1,_)] Beta Gamma[c1]",
         "consequence"},
        {"cause from a consequence cell takes the cause column", "cons", "severity", "cause", 1,
         "Alpha[c1(q1),_] Beta Gamma[c1]", "cause"},
        {"deviations from a deviation cell", "item", "item", "deviation", 2, "Alpha[c1(q1)] _ _ Beta Gamma[c1]",
         "item"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(small_study());
        const QString r = c.record;
        at_cell(r == "item" ? item(0)->id
                : r == "cause" ? item(0)->causes[0]->id
                               : item(0)->causes[0]->consequences[0]->id,
                c.key);
        // A count of 0 in the table means that none is passed, and then one row is made. The
        // status line therefore expects max(0, 1) = 1 for that case.
        auto made = page->insert_rows(QString(c.kind), c.count ? std::optional<int>(c.count) : std::nullopt);
        EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(current_key(), c.current);
        ASSERT_GT(made.size(), 0u);
        EXPECT_EQ(last_status(), QString("Split into %1 new row(s).").arg(std::max(c.count, 1)));
    }
}

// The checks come before any change, so a refused split leaves the study, the structural count and
// the node's status as they were. The message of the refusal is shown under the title of the split
// form.
TEST_F(Rows, SplitRefusalsShowTheStudyCoreText) {
    struct Case {
        const char* name;
        bool with_cell;   // on Beta's deviation cell
        const char* kind;
        int count;
        const char* text;
    };
    // Beta has no causes, so its deviation cell is enough for "deviation" but not for
    // "consequence". The count of 501 is one above the limit; the form's spin box can't produce
    // it, but a direct call can.
    const Case cases[] = {
        {"cause without a deviation", false, "cause", 1, "Select a deviation (or a row under it) first."},
        {"full without a deviation", false, "full", 1, "Select a deviation (or a row under it) first."},
        {"consequence without a cause", true, "consequence", 1, "Select a cause (or one of its consequences) first."},
        {"too many rows", true, "deviation", 501, "Insert between 1 and 500 rows at a time."},
        {"unknown kind", true, "rows", 1, "Unknown row kind 'rows'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(small_study());
        prompts.clear();
        // Without a current cell there is no deviation to insert under, which "cause" and "full"
        // both need.
        if (c.with_cell) at_cell(item(1)->id, "item");
        else sheet()->setCurrentIndex(QModelIndex());
        const auto before = json();
        auto made = page->insert_rows(QString(c.kind), c.count);
        EXPECT_EQ(made.size(), 0u);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].title, "Split into rows");
        EXPECT_EQ(prompts.shown[0].text, c.text);
        EXPECT_TRUE(json() == before);
        EXPECT_EQ(ctl->structurals, 0);
        EXPECT_EQ(node0()->status, "Not started");
    }
}

// Covers the two ways to end without a split: the user rejects the form, or there is no node to
// split in.
TEST_F(Rows, SplitCancelledOrWithoutANode) {
    open(small_study());
    at_cell(item(0)->id, "item");
    prompts.answer(Answer::with_dialog([](QDialog*) { return int(QDialog::Rejected); }));
    const auto before = json();
    EXPECT_EQ(page->insert_rows(std::nullopt).size(), 0u);
    EXPECT_TRUE(json() == before);
    EXPECT_EQ(ctl->structurals, 0);
    open(hzn::study::new_study("t"));
    // A kind is given but the study has no node, so a box appears in place of an insertion.
    EXPECT_EQ(page->insert_rows(QString("deviation")).size(), 0u);
    // open() doesn't empty the log, so entry 0 is the rejected dialog from the first half and
    // entry 1 the box about the node.
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[1].title, "No node");
}

}  // namespace
