// The cell commit path: values typed into a cell or the formula bar reach
// the study once, refusals leave the study as it was, and the grid follows
// at the right moment.
#include "edit_fixture.h"

#include "hzn/columns.h"

#include <QLineEdit>

using namespace wsedit;
namespace C = hzn::columns;

namespace {

// Commits that end early, and refusals before and after records were
// created.  `parse` / `store` refuse on demand.
TEST_F(Edit, RefusalsAndNothingToDo) {
    struct Case {
        const char* name;
        const char* item;     // the row's item
        const char* key;      // column
        hzn::json value;
        bool parse_refuses, store_refuses;
        bool result;
        int flushes, reverts, boxes;
    };
    const Case cases[] = {
        {"blank into a placeholder", "Beta", "cause", "   ", false, false, true, 0, 0, 0},
        {"none into a placeholder", "Gamma", "severity", nullptr, false, false, true, 0, 0, 0},
        {"refused before any change", "Beta", "consequence", "x", true, false, false, 1, 0, 1},
        {"refused after records were made", "Beta", "consequence", "x", false, true, false, 1, 1, 1},
        {"refused in an existing cell", "Alpha", "comments", "x", false, true, false, 1, 0, 1},
        {"safeguard lines equal once normalised", "Alpha", "safeguards", " PSV-1:  Relief valve \n\n  Alarm  ", false,
         false, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = small_study();
        auto& q = s->nodes[0]->items[0]->causes[0]->consequences[0];
        for (const char* line : {"PSV-1: Relief valve", "Alarm"}) {
            auto sg = std::make_shared<Safeguard>();
            auto [tag, text] = hzn::study::_split_tag(line);
            sg->tag = tag;
            sg->text = text;
            q->safeguards.push_back(sg);
        }
        open(s);
        prompts.clear();
        int parses = 0, stores = 0;
        page->parse_value = [&](const Study& st, const ColumnDef& cd, const hzn::json& v) {
            ++parses;
            if (c.parse_refuses) throw hzn::InvalidValue("Not a value for this cell.");
            C::parse_value(st, cd, v);
        };
        page->set_value = [&](Study& st, const ColumnDef& cd, C::Ctx& x, const hzn::json& v) {
            ++stores;
            if (c.store_refuses) throw hzn::InvalidValue("Not a value for this cell.");
            C::set_value(st, cd, x, v);
        };
        Ptr<Item> it;
        for (const auto& i : s->nodes[0]->items)
            if (i->text == c.item) it = i;
        const std::string before = json();
        const int flushes = ctl->flushes;
        EXPECT_EQ(commit(row(it->id), c.key, c.value), c.result);
        QApplication::processEvents();   // the host's reload after a revert
        EXPECT_EQ(json(), before);
        EXPECT_EQ(ctl->flushes - flushes, c.flushes);
        EXPECT_EQ(ctl->reverts, c.reverts);
        EXPECT_EQ(ctl->touches + ctl->structurals, 0);
        ASSERT_EQ(int(prompts.shown.size()), c.boxes) << prompts.log().toStdString();
        if (c.boxes) {
            EXPECT_EQ(prompts.shown[0].kind, "warning");
            EXPECT_EQ(prompts.shown[0].title, "Not accepted");
            EXPECT_EQ(prompts.shown[0].text, "Not a value for this cell.");
            EXPECT_EQ(ctl->statuses.last(), "Not a value for this cell.");
        }
        // The created cause and consequence went with the revert.
        EXPECT_TRUE(ctl->study()->nodes[0]->items[1]->causes.empty());
        EXPECT_EQ(ctl->study()->nodes[0]->status, "Not started");
    }
}

// A value typed into a placeholder cell creates the records behind it.
TEST_F(Edit, TypingIntoPlaceholdersCreatesTheMissingRecords) {
    open(small_study());
    ctl->set_session_id("S1");
    auto beta = item(1);
    beta->no_credible_cause = true;
    ASSERT_TRUE(commit(row(beta->id), "safeguards", "Relief valve\nHigh pressure alarm"));
    ASSERT_EQ(beta->causes.size(), 1u);
    ASSERT_EQ(beta->causes[0]->consequences.size(), 1u);
    auto q = beta->causes[0]->consequences[0];
    EXPECT_EQ(q->safeguards.size(), 2u);
    EXPECT_FALSE(beta->no_credible_cause);
    EXPECT_EQ(beta->causes[0]->session_id, "S1");
    EXPECT_EQ(q->session_id, "S1");
    EXPECT_EQ(node0()->status, "In progress");
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_EQ(ctl->statuses.last(), "Safeguards: 2 added, 0 removed.");
    // From the formula bar the grid is rebuilt at once, on the committed cell.
    EXPECT_EQ(current_id(), q->id);
    EXPECT_EQ(current_key(), "safeguards");

    // A single value in a cause without consequences: one structural, the
    // consequence made, the value stored.
    auto gamma = item(2);
    ctl->calls.clear();
    ASSERT_TRUE(commit(row(gamma->causes[0]->id), "comments", "Check the drain"));
    ASSERT_EQ(gamma->causes[0]->consequences.size(), 1u);
    EXPECT_EQ(gamma->causes[0]->consequences[0]->comments, "Check the drain");
    EXPECT_EQ(ctl->calls, QStringList{"structural"});

    // An existing cell: one touch, cleared values included.
    ctl->calls.clear();
    ASSERT_TRUE(commit(row(gamma->causes[0]->id), "comments", ""));
    EXPECT_EQ(gamma->causes[0]->consequences[0]->comments, "");
    EXPECT_EQ(ctl->calls, QStringList{"touch"});
}

// The status line of a recommendations commit, for what the lines did.
TEST_F(Edit, RecommendationStatusTexts) {
    struct Case {
        const char* name;
        const char* before;   // committed first (empty: nothing)
        const char* typed;
        const char* status;
    };
    const Case cases[] = {
        {"new", "", "Add a trip", "Recommendations: new REC-001."},
        {"unlinked", "Add a trip", "Review sizing", "Recommendations: new REC-002; unlinked REC-001."},
        {"nothing changed", "Add a trip", "REC-001", "Recommendations: no change."},
        {"re-worded", "Add a trip", "REC-001: Add an independent trip", "Recommendations: re-worded REC-001."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(small_study());
        const int r = row(item(0)->causes[0]->consequences[0]->id);
        if (*c.before) ASSERT_TRUE(commit(r, "recommendations", c.before));
        EXPECT_TRUE(commit(r, "recommendations", c.typed));
        EXPECT_EQ(ctl->statuses.last(), c.status);
    }

    // A wording given to a recommendation used on another scenario is kept.
    open(small_study());
    auto alpha = item(0);
    auto q2 = std::make_shared<Consequence>();
    alpha->causes[0]->consequences.push_back(q2);
    page->rebuild();
    ASSERT_TRUE(commit(row(alpha->causes[0]->consequences[0]->id), "recommendations", "Add a trip"));
    ASSERT_TRUE(commit(row(q2->id), "recommendations", "REC-001"));
    EXPECT_EQ(ctl->statuses.last(), "Recommendations: linked REC-001.");
    ASSERT_TRUE(commit(row(q2->id), "recommendations", "REC-001: Something else"));
    EXPECT_EQ(ctl->statuses.last(),
              "Recommendations: no change. Wording of REC-001 kept: it is used on other scenarios or already "
              "issued; edit it in the Recommendations register.");

    // Two wordings for one reference: refused, the study as it was.
    prompts.clear();
    const std::string before = json();
    EXPECT_FALSE(commit(row(q2->id), "recommendations", "REC-001: One\nREC-001: Two"));
    EXPECT_EQ(json(), before);
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    EXPECT_TRUE(prompts.shown[0].text.startsWith("REC-001 is given two different wordings")) << prompts.log().toStdString();
}

// Return in the formula bar commits the bar's text, also unchanged, and
// gives the focus back to the sheet; on a multi-entry cell it does nothing.
TEST_F(Edit, FormulaBarCommits) {
    open(small_study());
    show();
    auto q = item(0)->causes[0]->consequences[0];
    sheet()->setCurrentIndex(at(row(q->id), "consequence"));
    page->fx->setFocus();
    EXPECT_EQ(page->fx->text(), q->text);
    emit page->fx->returnPressed();
    EXPECT_EQ(ctl->calls, QStringList{"touch"});
    EXPECT_TRUE(sheet()->hasFocus());
    page->fx->setText("Overfill of the drum");
    emit page->fx->returnPressed();
    EXPECT_EQ(q->text, "Overfill of the drum");
    EXPECT_EQ(page->cell_text(q->id, QString("consequence")), "Overfill of the drum");

    sheet()->setCurrentIndex(at(row(q->id), "safeguards"));
    EXPECT_TRUE(page->fx->isReadOnly());
    ctl->calls.clear();
    emit page->fx->returnPressed();
    EXPECT_TRUE(ctl->calls.isEmpty());
}

// From the in-cell editor: one commit (the flush hook leaves the committing
// editor alone), the rebuild and the "Not accepted" box only once the
// editor's commit has returned.
TEST_F(Edit, EditorCommitsOnceAndDefersRebuildAndBox) {
    open(small_study());
    show();
    int stores = 0;
    page->set_value = [&](Study& st, const ColumnDef& cd, C::Ctx& x, const hzn::json& v) {
        ++stores;
        C::set_value(st, cd, x, v);
    };
    auto beta = item(1);
    const int rows = int(page->_rows.size());
    auto* ed = qobject_cast<CellTextEdit*>(open_editor(row(beta->id), "cause"));
    ASSERT_NE(ed, nullptr);
    ed->setPlainText("Pump trips");
    press_return(ed);
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    ASSERT_EQ(beta->causes.size(), 1u);
    EXPECT_EQ(beta->causes[0]->text, "Pump trips");
    // Not rebuilt under the editor: the layout is the old one until the event loop runs.
    EXPECT_EQ(int(page->_rows.size()), rows);
    QApplication::processEvents();
    EXPECT_EQ(page->cell_text(beta->causes[0]->id, QString("cause")), "Pump trips");
    EXPECT_FALSE(page->_in_editor);

    // A refusal: status at once, the box from the event loop.
    page->set_value = [&](Study&, const ColumnDef&, C::Ctx&, const hzn::json&) {
        ++stores;
        throw hzn::InvalidValue("Too long.");
    };
    stores = 0;
    auto q = item(0)->causes[0]->consequences[0];
    const std::string before = json();
    ed = qobject_cast<CellTextEdit*>(open_editor(row(q->id), "comments"));
    ASSERT_NE(ed, nullptr);
    ed->setPlainText("x");
    press_return(ed);
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(ctl->statuses.last(), "Too long.");
    EXPECT_TRUE(prompts.shown.empty());
    QApplication::processEvents();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Not accepted");
    EXPECT_EQ(prompts.shown[0].text, "Too long.");
    EXPECT_EQ(json(), before);
    EXPECT_EQ(stores, 1);
}

// A flush (save, undo, another edit) commits and closes an open editor.
TEST_F(Edit, FlushCommitsTheOpenEditor) {
    open(small_study());
    show();
    auto q = item(0)->causes[0]->consequences[0];
    auto* ed = qobject_cast<CellTextEdit*>(open_editor(row(q->id), "comments"));
    ASSERT_NE(ed, nullptr);
    ed->setPlainText("Typed, not yet committed");
    ctl->flush();
    EXPECT_EQ(q->comments, "Typed, not yet committed");
    EXPECT_EQ(ctl->calls, QStringList{"touch"});
    QApplication::processEvents();
    EXPECT_EQ(page->_editor.data(), nullptr);
    ctl->flush();
    EXPECT_EQ(ctl->calls, QStringList{"touch"});
}

// A typed value of each column type reaches the study through its in-cell
// editor, and goes and comes back with undo and redo.
TEST_F(Edit, EveryColumnTypeThroughItsEditorAndUndo) {
    auto s = small_study();
    auto* num = C::add_column(*s, "hazop", "Frequency", "number", "consequence").get();
    num->visible = true;
    auto* choice = C::add_column(*s, "hazop", "Phase", "choice", "consequence", QStringList{"Start-up", "Normal"}).get();
    choice->visible = true;
    C::find(*s, "hazop", "loss_of_containment")->visible = true;
    open(s);
    show();
    struct Case {
        std::string key;
        std::function<void(QWidget*)> type;
        hzn::json stored;   // as the column module reads it back
    };
    const Case cases[] = {
        {"consequence", [](QWidget* w) { qobject_cast<CellTextEdit*>(w)->setPlainText("Drum overfills"); }, "Drum overfills"},
        {"severity", [](QWidget* w) { qobject_cast<QComboBox*>(w)->setCurrentIndex(3); }, 3},
        {"loss_of_containment", [](QWidget* w) { qobject_cast<QComboBox*>(w)->setCurrentText("Yes"); }, true},
        {"guideword", [](QWidget* w) { qobject_cast<QComboBox*>(w)->setEditText("Less"); }, "Less"},
        {num->key.toStdString(), [](QWidget* w) { qobject_cast<QLineEdit*>(w)->setText("1e-07"); }, 1e-07},
        {choice->key.toStdString(), [](QWidget* w) { qobject_cast<QComboBox*>(w)->setCurrentText("Normal"); },
         "Normal"},
        {"safeguards", [](QWidget* w) { qobject_cast<CellTextEdit*>(w)->setPlainText("Relief valve\nAlarm"); },
         "Relief valve\nAlarm"},
    };
    const QString qid = item(0)->causes[0]->consequences[0]->id;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string& key = c.key;
        auto value_now = [&] {
            auto cell = page->_cell(page->cell_index(qid, QString::fromStdString(key)));
            return page->edit_value(cell.col, *cell.ctx);
        };
        const hzn::json old = value_now();
        QWidget* ed = open_editor(*page->row_of(qid), key.c_str());
        ASSERT_NE(ed, nullptr);
        c.type(ed);
        press_return(ed);
        QApplication::processEvents();
        EXPECT_EQ(value_now(), c.stored);
        ctl->undo();
        EXPECT_EQ(value_now(), old);
        ctl->redo();
        EXPECT_EQ(value_now(), c.stored);
    }
}

}  // namespace
