// A facilitator's first study in the assembled window, step by step: each
// test walks the steps before its own through the same helpers, so that a
// failure names the step where the walk broke.
#include "app_window/walk_fixture.h"
#include "hzn/legal_texts.h"
#include "hzn/notices.h"
#include "hzn/store.h"
#include "support/drawing_files.h"
#include "support/markup_wait.h"

#include <QAbstractButton>
#include <QDir>
#include <QGraphicsView>
#include <QFile>
#include <QPlainTextEdit>
#include <QTableWidget>

namespace hzn::walk {
namespace {

using Walk = Window;

// Each helper stops at its own fatal ASSERT but cannot end the test that called it.
// ASSERT_NO_FATAL_FAILURE does that, so a broken step is not followed by later steps working on a
// half-built study.
TEST_F(Walk, NewStudyAndItsBasis) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    ASSERT_NO_FATAL_FAILURE(basis("Walk study"));
    // The study type offers the six types and nothing else.
    auto* type = qobject_cast<QComboBox*>(field_of(page("basis"), "Study type"));
    ASSERT_TRUE(type);
    EXPECT_EQ(combo_items(type),
              (QStringList{"HAZOP", "What-If", "HAZID", "HAZOP + LOPA", "Combined", "Revalidation"}));
    click(type);   // the list opens; the first type is picked with the keyboard
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    // Which entry Down lands on depends on the row the list opened at, so the check accepts each
    // of the six types rather than one fixed name.
    EXPECT_FALSE(study()->info->study_type.isEmpty());
    EXPECT_TRUE(QStringList({"HAZOP", "What-If", "HAZID", "HAZOP + LOPA", "Combined", "Revalidation"})
                    .contains(study()->info->study_type))
        << study()->info->study_type.toStdString();
    EXPECT_TRUE(w->isWindowModified());
}

TEST_F(Walk, TeamAndASessionThatBecomesCurrent) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    ASSERT_NO_FATAL_FAILURE(team("Ann Lee", "2026-01-12"));
    // team() adds its session last, so sessions.back() is the new one. The controller and the
    // window's session box must both hold its id; the box is compared by item data, not by the
    // text it displays.
    EXPECT_EQ(ctl()->session_id(), study()->sessions.back()->id);
    ASSERT_TRUE(w->session_cb);
    EXPECT_EQ(w->session_cb->currentData().toString(), study()->sessions.back()->id);
    // A second member: the keyboard is in its name again.
    ASSERT_TRUE(click_ribbon(*w, "add_member")) << "the ribbon shows Team member";
    type("Bo Chen");
    key(Qt::Key_Return);
    // Fatal, because the next line indexes team[1].
    ASSERT_EQ(study()->team.size(), 2u);
    EXPECT_EQ(study()->team[1]->name, "Bo Chen");
}

TEST_F(Walk, TwoNodesWithClosedStatus) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    ASSERT_NO_FATAL_FAILURE(add_node("Feed drum"));
    ASSERT_NO_FATAL_FAILURE(add_node("Reactor"));
    ASSERT_TRUE(trigger(*w, "nodes"));
    auto* table = page("nodes")->findChild<QTableWidget*>();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rowCount(), 2);
    // The column is found by its heading, so moving columns does not break the test. A column
    // without a header item is skipped, and with no match the value stays -1 and the ASSERT below
    // stops before a cell is opened.
    int status_col = -1;
    for (int c = 0; c < table->columnCount(); ++c)
        if (table->horizontalHeaderItem(c) && table->horizontalHeaderItem(c)->text() == "Status") status_col = c;
    ASSERT_GE(status_col, 0);
    auto* status = open_cell_combo(table, 0, status_col);
    ASSERT_TRUE(status);
    EXPECT_EQ(combo_items(status), (QStringList{"Not started", "In progress", "Complete"}))
        << "a closed list offers no blank entry";
}

TEST_F(Walk, HazopRowsTypedInTheGrid) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    // Indexing is sound here because hazop_rows() has already asserted that the first node holds
    // one item.
    auto item = study()->nodes[0]->items[0];
    ASSERT_EQ(item->causes.size(), 1u);
    auto cause = item->causes[0];
    EXPECT_EQ(cause->text, "Level control valve fails open");
    auto cons = first_consequence();
    ASSERT_TRUE(cons);
    EXPECT_EQ(cons->text, "Drum overfills to the flare");
    EXPECT_EQ(cons->severity, 4);
    EXPECT_EQ(cons->likelihood, 3);
    ASSERT_EQ(cons->safeguards.size(), 1u);
    // The consequence stores only ids, while the recommendation itself sits in the study's own
    // list, so both sides are checked.
    ASSERT_EQ(cons->recommendation_ids.size(), 1u);
    ASSERT_EQ(study()->recommendations.size(), 1u);
    EXPECT_EQ(study()->recommendations[0]->text, "Add an independent high-high level trip");
    // The grid shows what was typed.
    EXPECT_EQ(cell(row, "cause"), "Level control valve fails open");
    // Only the tag out of "High level alarm LAH-101" is looked for, so other text in the cell does
    // not matter.
    EXPECT_TRUE(cell(row, "safeguards").contains("LAH-101")) << cell(row, "safeguards").toStdString();
    // What was recorded after the new session carries it.
    EXPECT_EQ(cause->session_id, study()->sessions.back()->id);
}

TEST_F(Walk, WhatIfItemOnTheSecondNode) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    // The method is switched before the deviation is added, since the new item is expected to
    // carry "whatif".
    ASSERT_TRUE(trigger(*w, "method_whatif"));
    // Takes the first combo box of the page; value(0) gives null if there is none. The count of 2
    // matches the two nodes of hazop_rows() and guards against having found some other list.
    auto* node_box = page("worksheet")->findChildren<QComboBox*>().value(0);
    ASSERT_TRUE(node_box && node_box->count() == 2) << combo_items(node_box).join(" | ").toStdString();
    click(node_box);
    // One step down leads from the first node, where hazop_rows() worked, to the second.
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(add_deviation());
    ASSERT_EQ(study()->nodes[1]->items.size(), 1u) << log().toStdString();
    EXPECT_EQ(study()->nodes[1]->items[0]->method, "whatif");
    // The row is read afresh from the grid: the fixture's own row member still belongs to the
    // deviation on the first node.
    const int r = sheet()->currentRow();
    ASSERT_NO_FATAL_FAILURE(enter(r, "cause", "Operator opens the wrong valve"));
    ASSERT_EQ(study()->nodes[1]->items[0]->causes.size(), 1u);
    EXPECT_EQ(study()->nodes[1]->items[0]->causes[0]->text, "Operator opens the wrong valve");
}

TEST_F(Walk, ARowSentToLopaWithItsFrequencyAndAnIpl) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_NO_FATAL_FAILURE(send_to_lopa());
    // Taken once and read again after both edits, so the checks also need the grid to change this
    // same scenario object.
    auto lp = study()->lopa[0];
    ASSERT_FALSE(lp->ref.isEmpty());
    QTreeWidgetItem* it = lopa_row(lp->ref);   // the scenario's row, under its group's
    ASSERT_TRUE(it) << table_texts(page("lopa")).join(" | ").toStdString();
    // The heading may be with or without its unit. lopa_column() gives -1 for a heading it does
    // not find, so if both are absent ief is -1 and the next line fails with the headings listed.
    const int ief = lopa_column("IEF /yr") >= 0 ? lopa_column("IEF /yr") : lopa_column("IEF");
    ASSERT_GE(ief, 0) << lopa_headings().join(" | ").toStdString();
    click_lopa(it, ief);
    type("0.1");

    key(Qt::Key_Return);
    // The frequency is unset until something is entered, so it must be seen to hold a value before
    // the next line dereferences it.
    ASSERT_TRUE(lp->ief_per_yr) << lopa_headings().join(" | ").toStdString();
    EXPECT_DOUBLE_EQ(*lp->ief_per_yr, 0.1);
    const int bpcs = lopa_column("BPCS");
    ASSERT_GE(bpcs, 0) << lopa_headings().join(" | ").toStdString();
    // Looked up again because the edit before may have rebuilt the tree, which would leave the
    // earlier item pointer dangling.
    it = lopa_row(lp->ref);
    click_lopa(it, bpcs);
    type("0.1");
    key(Qt::Key_Return);
    // Typing a number into the BPCS cell is what creates the layer: one entry, with its slot
    // naming the column it came from.
    ASSERT_EQ(lp->ipls.size(), 1u);
    EXPECT_EQ(lp->ipls[0]->slot, "f_bpcs");
    EXPECT_EQ(lp->ipls[0]->pfd, 0.1);
}

TEST_F(Walk, TheRiskProfileAndTheRegistersShowTheStudy) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_TRUE(trigger(*w, "profile"));
    EXPECT_EQ(w->current_key(), "profile");
    ASSERT_TRUE(trigger(*w, "recs"));
    // filter() matches parts of a text, so the full "Add an independent high-high level trip" is
    // found by its ending.
    EXPECT_TRUE(table_texts(page("recs")).filter("high-high level trip").size() > 0)
        << table_texts(page("recs")).join(" | ").toStdString();
    ASSERT_TRUE(trigger(*w, "registers"));
    EXPECT_EQ(w->current_key(), "registers");
    ASSERT_TRUE(trigger(*w, "add_assumption"));
    EXPECT_EQ(study()->assumptions.size(), 1u);
}

TEST_F(Walk, AnActionIssuedAndItsReplySynced) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    const QString folder = issue_first_action();
    // issue_first_action() returns the folder, so it reports its own failures with EXPECT, which
    // do not stop the test. This line catches the fatal ones raised in type_in(), such as a
    // missing column.
    ASSERT_FALSE(HasFatalFailure());
    auto rec = study()->recommendations[0];
    EXPECT_EQ(rec->responsible, "Ann Lee");
    EXPECT_EQ(rec->stage, "Issued") << log().toStdString();
    EXPECT_FALSE(files_in(folder + "/outbox").isEmpty());
    // The ref in the payload ties the reply to this action; the file lands in inbox/, where the
    // sync below picks it up.
    ASSERT_NO_FATAL_FAILURE(drop_reply(folder, "reply.json", "action.accepted",
                                       json{{"ref", rec->ref.toStdString()}, {"by", "owner"}}, "reply-1"));
    // Clears the earlier records, so that "accepted" in the log can only come from the sync.
    prompts.clear();
    ASSERT_TRUE(trigger(*w, "sync_pa"));
    EXPECT_EQ(rec->stage, "Accepted") << log().toStdString();
    EXPECT_TRUE(prompts.log().contains("accepted")) << log().toStdString();
}

TEST_F(Walk, ADrawingImportedAndMarked) {
    ASSERT_NO_FATAL_FAILURE(new_study());
    ASSERT_NO_FATAL_FAILURE(add_node("Feed drum"));
    ASSERT_NO_FATAL_FAILURE(save_to(path("walk.zirv")));
    ASSERT_TRUE(QDir(dir.path()).mkpath("src"));
    const QString png = testkit::write_png(path("src/100-PID-001.png"), 800, 500);
    // The answers are queued before the command, because it asks its questions while trigger() is
    // still running.
    prompts.answer(Answer::with_files({png}));
    prompts.answer(Answer::file(png));
    prompts.answer(Answer::yes());
    ASSERT_TRUE(trigger(*w, "import_drawings"));
    settle(200);
    ASSERT_EQ(study()->drawings.size(), 1u) << log().toStdString();
    ASSERT_TRUE(trigger(*w, "markup"));
    EXPECT_EQ(w->current_key(), "markup");
    auto* m = dynamic_cast<ui::host::MarkupPage*>(page("markup"));
    ASSERT_TRUE(m);
    // The drawing must be ready before the drag, or the box would have nothing to land on.
    ASSERT_TRUE(testkit::wait_page(page("markup")));
    settle(100);
    // The node picked in the page's node list, with the keyboard.
    QComboBox* nodes = m->node_cb();
    ASSERT_TRUE(nodes && nodes->isVisible());
    const int target = combo_index_containing(nodes, "Feed drum");
    ASSERT_GE(target, 0) << combo_items(nodes).join(" | ").toStdString();
    ASSERT_TRUE(pick(nodes, target));
    // The Box tool, then a drag across the drawing.
    QAbstractButton* box = nullptr;
    for (auto* b : page("markup")->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->toolTip().startsWith("Box")) box = b;
    ASSERT_TRUE(box) << shown().join(" | ").toStdString();
    click(box);
    auto* canvas = page("markup")->findChild<QGraphicsView*>();
    ASSERT_TRUE(canvas && canvas->isVisible());
    QWidget* vp = canvas->viewport();
    // The drag is laid around the middle of the view, 120 wide and 80 high: with the centre at
    // (400, 300) it runs from (340, 260) to (460, 340).
    const QPoint a = vp->rect().center() - QPoint(60, 40), b = vp->rect().center() + QPoint(60, 40);
    drag(vp, a, b);
    // Summed over all markups, so a second shape anywhere in the study would fail the test too.
    size_t shapes = 0;
    for (const auto& mk : study()->markups) shapes += mk->shapes.size();
    EXPECT_EQ(shapes, 1u) << log().toStdString();
    ASSERT_FALSE(study()->markups.empty());
    EXPECT_EQ(study()->markups[0]->node_id, study()->nodes[0]->id);
    EXPECT_EQ(study()->markups[0]->drawing_id, study()->drawings[0]->id);
}

TEST_F(Walk, SaveCloseAndReopen) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_NO_FATAL_FAILURE(send_to_lopa());
    const QString file = path("walk.zirv");
    ASSERT_NO_FATAL_FAILURE(save_to(file));
    // The old window and its controller are gone before the file is opened, so whatever is checked
    // below was read from disk.
    close_window();
    open_window();
    ASSERT_NO_FATAL_FAILURE(open_file(file));
    ASSERT_EQ(study()->nodes.size(), 2u);
    EXPECT_EQ(study()->nodes[0]->name, "Feed drum");
    auto cons = first_consequence();
    ASSERT_TRUE(cons);
    EXPECT_EQ(cons->text, "Drum overfills to the flare");
    EXPECT_EQ(cons->severity, 4);
    EXPECT_EQ(study()->lopa.size(), 1u);
    EXPECT_EQ(study()->team.size(), 1u);
    // Opening a file must not itself count as a change.
    EXPECT_FALSE(ctl()->modified());
    // The reopened worksheet shows the rows.
    ASSERT_TRUE(trigger(*w, "worksheet"));
    // contains() on a list compares whole texts, so one cell must show exactly this cause.
    EXPECT_TRUE(table_texts(page("worksheet")).contains("Level control valve fails open"))
        << table_texts(page("worksheet")).join(" | ").toStdString();
}

TEST_F(Walk, EveryExportWritesAFile) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_NO_FATAL_FAILURE(send_to_lopa());
    ASSERT_NO_FATAL_FAILURE(save_to(path("walk.zirv")));
    struct Case { const char* key; const char* file; };
    for (const Case& c : {Case{"xlsx", "walk.xlsx"}, Case{"docx", "walk.docx"}, Case{"qra_csv", "walk-qra.csv"},
                          Case{"qra_json", "walk-qra.json"}, Case{"export_matrix", "matrix.json"}}) {
        // Names the command in a failure message, as the loop runs the same lines for each export.
        SCOPED_TRACE(c.key);
        ASSERT_NO_FATAL_FAILURE(export_to(c.key, path(c.file)));
    }
    // The Word report holds the rows; the workbook has its sheets.
    const QString doc = QString::fromUtf8(zip_entry(path("walk.docx"), "word/document.xml"));
    EXPECT_TRUE(doc.contains("Level control valve fails open"));
    EXPECT_TRUE(doc.contains("Feed drum"));
    const QString book = QString::fromUtf8(zip_entry(path("walk.xlsx"), "xl/workbook.xml"));
    EXPECT_TRUE(book.contains("<sheet ")) << book.left(300).toStdString();
    // The prompter is not cleared in this test, so this covers the steps before the exports as
    // well.
    EXPECT_FALSE(prompts.log().contains("critical")) << log().toStdString();
}

// The program shows the legal texts and notices built with it.
TEST_F(Walk, TermsOfUseAndLicencesAreThere) {
    for (const char* key : {"legal", "licences"}) {
        SCOPED_TRACE(key);
        QString text;
        // The lambda fills text while trigger() has the dialog open. Without a text field in the
        // dialog, text stays empty and the length check below fails.
        prompts.answer(Answer::with_dialog([&text](QDialog* d) {
            if (auto* v = d->findChild<QPlainTextEdit*>()) text = v->toPlainText();
            return int(QDialog::Rejected);
        }));
        prompts.clear();
        ASSERT_TRUE(trigger(*w, key));
        EXPECT_TRUE(prompts.of_kind("warning").empty() && prompts.of_kind("critical").empty()) << log().toStdString();
        EXPECT_GT(text.size(), 200) << text.left(300).toStdString();
        EXPECT_FALSE(text.contains("No such file")) << text.left(300).toStdString();
    }
    // QFileInfo gives size 0 for a file that does not exist, so this one check covers both a
    // missing and an empty file.
    EXPECT_TRUE(QFileInfo(QDir(legal_texts::folder()).filePath("TERMS_OF_USE.md")).size() > 0);
}

}  // namespace
}  // namespace hzn::walk
