// History & revisions > Compare in the assembled window: what the study team
// did to an action after a revision was issued is listed with its values,
// and the page compares again only when something changed.
#include "app_window/walk_fixture.h"

#include "hzn/ui/review_panes.h"

#include <QDate>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTabWidget>

namespace hzn::walk {
namespace {

using CompareWindow = Window;

// The Change, Ref and Detail texts of the changes table, one line per row.
QStringList change_rows(QWidget* history) {
    QStringList out;
    for (auto* t : history->findChildren<QTableWidget*>()) {
        if (!t->isVisible() || t->columnCount() != 3 || !t->horizontalHeaderItem(2) ||
            t->horizontalHeaderItem(2)->text() != "Detail")
            continue;
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 3; ++c) cells << (t->item(r, c) ? t->item(r, c)->text() : QString());
            out << cells.join(" | ");
        }
    }
    return out;
}

// Issue revision… on the History page, answered with the revision and purpose.
void issue_revision(testing::ScriptedPrompter& prompts, MainWindow& w, const QString& rev) {
    ASSERT_TRUE(trigger(w, "history"));
    ASSERT_EQ(w.current_key(), "history");
    prompts.answer(Answer::with_text(rev));
    prompts.answer(Answer::with_text("For review"));
    ASSERT_TRUE(click_text(w.page("history"), "Issue revision…"));
}

// Compare selected with current, row `row` of the issued revisions (the
// table `issued` of the page) clicked first.
void compare_row(QWidget* history, QTableWidget* issued, int row) {
    ASSERT_TRUE(issued);
    ASSERT_GT(issued->rowCount(), row);
    QTest::mouseClick(issued->viewport(), Qt::LeftButton, Qt::NoModifier,
                      issued->visualRect(issued->model()->index(row, 0)).center());
    settle();
    ASSERT_TRUE(click_text(history, "Compare selected with current"));
}

// Rev A compared with the study ("No changes"), then a requested new due
// date approved in the action's dialog: back on History & revisions, the
// changes list the action's new revised due date with both values, and the
// request, without Compare clicked again.
// The faults it catches: the comparison made before the approval still shown
// when the page comes back (the new date "not listed at all"), and a change
// listed without what it was and what it is now.
TEST_F(CompareWindow, ApprovedNewDueDateIsListedWithItsValues) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    issue_first_action();
    ASSERT_FALSE(HasFatalFailure());
    auto rec = study()->recommendations.at(0);
    ASSERT_EQ(rec->stage, "Issued") << log().toStdString();
    ASSERT_NO_FATAL_FAILURE(save_to(path("walk.zirv")));
    ASSERT_NO_FATAL_FAILURE(issue_revision(prompts, *w, "A"));
    ASSERT_EQ(ctl()->file()->issues.size(), 1u) << log().toStdString();
    ASSERT_NO_FATAL_FAILURE(compare_row(page("history"), table_with(page("history"), "Purpose"), 0));
    EXPECT_EQ(change_rows(page("history")), QStringList{"No changes |  | "});

    // Actions > the first action > Details… > Due date: request, then approve.
    const QString wanted = QDate::currentDate().addYears(1).toString(Qt::ISODate);
    ASSERT_TRUE(trigger(*w, "recs"));
    QTableWidget* t = table_with(page("recs"), "Owner e-mail");
    ASSERT_TRUE(t);
    const QModelIndex idx = t->model()->index(0, 0);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, t->visualRect(idx).center());
    settle();
    prompts.answer(Answer::with_dialog([&](QDialog* d) {
        // The script answers the dialog instead of showing it: shown here,
        // it is clicked as the user clicks it.
        d->show();
        settle();
        auto* tabs = d->findChild<QTabWidget*>();
        if (!tabs) return int(QDialog::Rejected);
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Due date") tabs->setCurrentIndex(i);
        settle();
        prompts.answer(Answer::with_text(wanted));
        prompts.answer(Answer::with_text("Vendor delivery moved"));
        EXPECT_TRUE(click_text(d, "Request new date…"));
        prompts.answer(Answer::with_text("agreed"));
        EXPECT_TRUE(click_text(d, "Approve request"));
        d->hide();
        return int(QDialog::Accepted);
    }));
    ASSERT_TRUE(click_text(page("recs"), "Details…"));
    ASSERT_EQ(rec->revised_due_date, wanted) << log().toStdString();

    // Back on History & revisions, the changes shown are those of now,
    // before Compare is clicked again, and the same after.
    ASSERT_TRUE(trigger(*w, "history"));
    const QString ref = rec->ref;
    const auto& x = *rec->extensions.at(0);
    // The request came and was decided after Rev A: one row, added, with
    // what it holds (the time it was asked for as the action's dialog shows
    // it), cut to 60 characters.
    const QString request = QStringList{wanted, "Vendor delivery moved", x.requested_by,
                                        model::to_minute(x.requested_on), "Approved", x.decided_by, "agreed"}
                                .join(" · ");
    const QStringList expected = {
        "Changed | " + ref + " | Recommendation: Revised due date: (empty) -> " + wanted,
        "Added | " + ref + " | Recommendation: Extension request 1 (" + wanted + "): " + request.left(59) + "…",
    };
    QStringList rows = change_rows(page("history"));
    ASSERT_GE(rows.size(), 2) << rows.join("\n").toStdString();
    EXPECT_EQ(rows.mid(0, 2), expected) << rows.join("\n").toStdString() << "\n" << log().toStdString();
    for (const QString& r : rows.mid(2)) {
        EXPECT_TRUE(r.startsWith("Added | " + ref + " | Recommendation: History entry ")) << r.toStdString();
        EXPECT_FALSE(r.contains(QRegularExpression("\\dT\\d"))) << "a stored time: " << r.toStdString();
    }
    ASSERT_TRUE(click_text(page("history"), "Compare selected with current"));
    EXPECT_EQ(change_rows(page("history")), rows);
}

// In a window of 1000 × 620 the changes of a revision with many changes
// show at least five whole rows: the issued revisions and the save history
// give way first.  The fault it catches: the three tables sharing a small
// page so that the changes, the page's long list, showed a row and a half.
TEST_F(CompareWindow, ChangesKeepFiveRowsInASmallWindow) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    ASSERT_NO_FATAL_FAILURE(save_to(path("small.zirv")));
    ASSERT_NO_FATAL_FAILURE(issue_revision(prompts, *w, "A"));
    // Saved again and again, so that the save history has rows to give up.
    for (const char* name : {"Column", "Condenser", "Reflux drum", "Overhead line", "Bottoms pump"}) {
        ASSERT_NO_FATAL_FAILURE(add_node(name));
        ASSERT_TRUE(trigger(*w, "save"));
    }
    ASSERT_NO_FATAL_FAILURE(issue_revision(prompts, *w, "B"));
    ASSERT_NO_FATAL_FAILURE(basis("Feed section"));
    ASSERT_NO_FATAL_FAILURE(team("Bob Stone", "2026-01-13"));
    ASSERT_GE(ctl()->file()->history.size(), 5u);

    auto* history = dynamic_cast<ui::review_panes::HistoryView*>(page("history"));
    ASSERT_TRUE(history);
    ASSERT_TRUE(trigger(*w, "history"));
    ASSERT_NO_FATAL_FAILURE(compare_row(history, history->issues, 0));
    w->resize(1000, 620);
    settle();
    ASSERT_EQ(w->size(), QSize(1000, 620)) << "the window cannot be made that small";
    QTableWidget* diff = history->diff;
    ASSERT_GE(diff->rowCount(), 8) << change_rows(history).join("\n").toStdString();
    int whole = 0;
    for (int r = 0; r < diff->rowCount(); ++r) {
        const QRect cell = diff->visualRect(diff->model()->index(r, 0));
        if (cell.top() >= 0 && cell.bottom() < diff->viewport()->height()) ++whole;
    }
    EXPECT_GE(whole, 5) << "page " << history->height() << " px high, changes " << diff->height() << " px, revisions "
                        << history->issues->height() << " px, save history " << history->hist->height() << " px";
    // Given the height back, the other two show their rows again.
    w->resize(1000, 860);
    settle();
    EXPECT_GE(history->issues->viewport()->height(), 2 * history->issues->verticalHeader()->defaultSectionSize());
    EXPECT_GE(history->hist->viewport()->height(), 2 * history->hist->verticalHeader()->defaultSectionSize());
}

// History & revisions shown again: the changes are compared again only
// when the study changed since they were compared (an edit on another
// page, Undo, Redo) or another revision is compared; shown again with
// nothing changed, the page compares nothing.  Counted, not timed.
TEST_F(CompareWindow, ComparesAgainOnlyWhenTheStudyOrTheRevisionChanged) {
    ASSERT_NO_FATAL_FAILURE(basis("Feed section"));
    ASSERT_NO_FATAL_FAILURE(save_to(path("again.zirv")));
    ASSERT_NO_FATAL_FAILURE(issue_revision(prompts, *w, "A"));
    auto* history = dynamic_cast<ui::review_panes::HistoryView*>(page("history"));
    ASSERT_TRUE(history);
    ASSERT_NO_FATAL_FAILURE(compare_row(page("history"), table_with(page("history"), "Purpose"), 0));
    EXPECT_EQ(history->comparisons(), 1);
    EXPECT_EQ(change_rows(history), QStringList{"No changes |  | "});
    // The changes are the page's long list: they take the height the
    // revisions and the save history leave.
    for (QTableWidget* other : {history->issues, history->hist})
        EXPECT_GT(history->diff->height(), other->height());
    EXPECT_GE(history->diff->viewport()->height(), 6 * history->diff->verticalHeader()->defaultSectionSize());

    // Away and back, nothing changed: nothing compared.
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), 1) << "shown again with nothing changed, the page compared again";

    // An edit on another page: compared again, once, with the new value.
    ASSERT_TRUE(trigger(*w, "basis"));
    QWidget* client = field_of(page("basis"), "Client");
    ASSERT_TRUE(client);
    click(client);
    type("Northfield");
    key(Qt::Key_Tab);
    ASSERT_EQ(study()->info->client, "Northfield");
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), 2);
    EXPECT_EQ(change_rows(history), QStringList{"Changed | Study | Study information: Client: (empty) -> Northfield"});
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), 2);

    // Undo elsewhere: compared again, the study as it was issued.
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(trigger(*w, "undo"));
    ASSERT_TRUE(study()->info->client.isEmpty()) << log().toStdString();
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), 3);
    EXPECT_EQ(change_rows(history), QStringList{"No changes |  | "});

    // Redo with the page shown: compared again at once, and not again when
    // the page comes back.
    ASSERT_EQ(w->current_key(), "history");
    ASSERT_TRUE(trigger(*w, "redo"));
    settle();
    ASSERT_EQ(study()->info->client, "Northfield") << log().toStdString();
    EXPECT_EQ(history->comparisons(), 4);
    EXPECT_EQ(change_rows(history), QStringList{"Changed | Study | Study information: Client: (empty) -> Northfield"});
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), 4);

    // Another revision, issued from the study as it is now, compared:
    // nothing differs from it, and shown again the page keeps to it.
    ASSERT_NO_FATAL_FAILURE(issue_revision(prompts, *w, "B"));
    const int issued = history->comparisons();
    ASSERT_NO_FATAL_FAILURE(compare_row(page("history"), table_with(page("history"), "Purpose"), 1));
    EXPECT_EQ(history->comparisons(), issued + 1);
    EXPECT_EQ(change_rows(history), QStringList{"No changes |  | "});
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), issued + 1);
    EXPECT_EQ(change_rows(history), QStringList{"No changes |  | "});
}

}  // namespace
}  // namespace hzn::walk
