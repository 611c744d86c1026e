// History & revisions shown again in the assembled window: the changes are
// compared again only when the study changed since they were compared (an
// edit on another page, Undo) or another revision is compared; shown again
// with nothing changed, the page compares nothing.
#include "app_window/walk_fixture.h"

#include "hzn/ui/review_panes.h"

#include <QHeaderView>

namespace hzn::walk {
namespace {

using HistoryAgainWindow = Window;

// The Detail column of the changes table, one entry per row.
QStringList details(QWidget* history) {
    QStringList out;
    for (auto* t : history->findChildren<QTableWidget*>()) {
        if (t->columnCount() != 3 || !t->horizontalHeaderItem(2) || t->horizontalHeaderItem(2)->text() != "Detail")
            continue;
        for (int r = 0; r < t->rowCount(); ++r)
            out << (t->item(r, 2) ? t->item(r, 2)->text() : t->item(r, 0) ? t->item(r, 0)->text() : QString());
    }
    return out;
}

TEST_F(HistoryAgainWindow, ComparesAgainOnlyWhenTheStudyOrTheRevisionChanged) {
    ASSERT_NO_FATAL_FAILURE(basis("Feed section"));
    ASSERT_NO_FATAL_FAILURE(save_to(path("again.zirv")));
    auto issue = [&](const QString& rev) {
        ASSERT_TRUE(trigger(*w, "history"));
        prompts.answer(Answer::with_text(rev));
        prompts.answer(Answer::with_text("For review"));
        ASSERT_TRUE(click_text(page("history"), "Issue revision…"));
    };
    ASSERT_NO_FATAL_FAILURE(issue("A"));
    auto* history = dynamic_cast<ui::review_panes::HistoryView*>(page("history"));
    ASSERT_TRUE(history);
    auto compare_row = [&](int row) {
        QTableWidget* issued = table_with(page("history"), "Purpose");
        ASSERT_TRUE(issued);
        ASSERT_GT(issued->rowCount(), row);
        QTest::mouseClick(issued->viewport(), Qt::LeftButton, Qt::NoModifier,
                          issued->visualRect(issued->model()->index(row, 0)).center());
        settle();
        ASSERT_TRUE(click_text(page("history"), "Compare selected with current"));
    };
    ASSERT_NO_FATAL_FAILURE(compare_row(0));
    EXPECT_EQ(history->comparisons(), 1);
    EXPECT_EQ(details(history), QStringList{"No changes"});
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
    EXPECT_EQ(details(history), QStringList{"Study information: Client: (empty) -> Northfield"});
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), 2);

    // Undo elsewhere: compared again, the study as it was issued.
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(trigger(*w, "undo"));
    ASSERT_TRUE(study()->info->client.isEmpty()) << log().toStdString();
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), 3);
    EXPECT_EQ(details(history), QStringList{"No changes"});

    // Redo with the page shown: compared again at once, and not again when
    // the page comes back.
    ASSERT_EQ(w->current_key(), "history");
    ASSERT_TRUE(trigger(*w, "redo"));
    settle();
    ASSERT_EQ(study()->info->client, "Northfield") << log().toStdString();
    EXPECT_EQ(history->comparisons(), 4);
    EXPECT_EQ(details(history), QStringList{"Study information: Client: (empty) -> Northfield"});
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), 4);

    // Another revision, issued from the study as it is now, compared:
    // nothing differs from it, and shown again the page keeps to it.
    ASSERT_NO_FATAL_FAILURE(issue("B"));
    const int issued = history->comparisons();
    ASSERT_NO_FATAL_FAILURE(compare_row(1));
    EXPECT_EQ(history->comparisons(), issued + 1);
    EXPECT_EQ(details(history), QStringList{"No changes"});
    ASSERT_TRUE(trigger(*w, "basis"));
    ASSERT_TRUE(trigger(*w, "history"));
    EXPECT_EQ(history->comparisons(), issued + 1);
    EXPECT_EQ(details(history), QStringList{"No changes"});
}

}  // namespace
}  // namespace hzn::walk
