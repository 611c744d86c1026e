// A handler that fails in the assembled window: the user sees why, in a
// warning and on the status line, and the study stays as it was.
#include "app_window/walk_fixture.h"
#include "core/errors.h"
#include "hzn/lists.h"
#include "hzn/store.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QSyntaxHighlighter>
#include <QTimer>

namespace hzn::walk {
namespace {

using Guarded = Window;

// The editor of the row details that shows `text` and underlines its
// misspelt words (nullptr when none is shown).
QPlainTextEdit* spelled_editor(const QString& text) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (auto* e : top->findChildren<QPlainTextEdit*>())
            if (e->isVisible() && e->toPlainText() == text && e->document()->findChild<QSyntaxHighlighter*>())
                return e;
    }
    return nullptr;
}

// Opens the editor's context menu at the word that starts at `at`, as a
// right click there does, and clicks the entry `entry` once the menu shows.
// False when the menu or the entry never showed.
bool pick_from_context_menu(QPlainTextEdit* editor, int at, const QString& entry) {
    QTextCursor c(editor->document());
    c.setPosition(at + 1);
    const QPoint pos = editor->cursorRect(c).center();
    bool picked = false;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            if (waited.elapsed() > 5000) poll.stop();
            return;
        }
        poll.stop();
        for (QAction* a : menu->actions())
            if (a->text() == entry) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
                picked = true;
                return;
            }
        menu->close();
    });
    poll.start(20);
    QContextMenuEvent e(QContextMenuEvent::Mouse, pos, editor->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(editor->viewport(), &e);
    settle();
    return picked;
}

// The fault it catches: "Add to the study dictionary" on a study whose pending
// edits cannot be committed adds the word all the same, and the failure is
// only in the log.
TEST_F(Guarded, TheSpellingMenuOnAFailingStudySaysWhyAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    click_cell(row, column("consequence"));
    ASSERT_TRUE(trigger(*w, "panel"));
    const QString text = first_consequence()->text;
    QPlainTextEdit* editor = spelled_editor(text);
    ASSERT_TRUE(editor) << "the row details underline the consequence's words";
    click(editor);
    key(Qt::Key_End);
    type(" pmup");
    ASSERT_EQ(first_consequence()->text, text + " pmup");
    key(Qt::Key_Tab);   // the field is left: its typing is one undo step

    const QString why = QStringLiteral("The study's pending edits cannot be committed.");
    bool failing = true;
    QObject hook_owner;
    ctl()->add_flush_hook(&hook_owner, [&] {
        if (failing) throw hzn::Error(why);
    });
    const std::string before = store::study_json(*study());
    prompts.clear();
    ASSERT_TRUE(pick_from_context_menu(editor, int(text.size()) + 1, "Add to the study dictionary"))
        << "the menu offers the study dictionary for the misspelt word";
    failing = false;

    const auto warnings = prompts.of_kind("warning");
    ASSERT_EQ(warnings.size(), 1u) << log().toStdString();
    EXPECT_EQ(warnings[0].title, "Spelling");
    EXPECT_EQ(warnings[0].text, why);
    EXPECT_EQ(w->statusBar()->currentMessage(), why);
    EXPECT_EQ(store::study_json(*study()), before);
    EXPECT_FALSE(lists::get_list(*study(), "spelling").contains("pmup"));
    trigger(*w, "panel");
}

}  // namespace
}  // namespace hzn::walk
