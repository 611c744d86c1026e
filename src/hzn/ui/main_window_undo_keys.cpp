// Ctrl+Z and Ctrl+Shift+Z in the window: a field's own typing first, then
// the study's Undo and Redo.
#include "hzn/ui/main_window.h"
#include "hzn/ui/main_window_parts.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/files.h"
#include "core/text.h"
#include "hzn/brand.h"
#include "hzn/legal_texts.h"
#include "hzn/notices.h"
#include "hzn/setup_template.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/format_strip.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/icons.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/ribbon.h"
#include "hzn/ui/widgets.h"
#include "hzn/version.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace hzn::ui::main_window::detail {

namespace {

// Set on a field while Redo belongs to its own typing (its own Undo took a step back).
constexpr const char* OWN_REDO = "hzn_own_redo";

// The text editor behind a focus widget: a line or text edit, or the line
// edit of an editable combo box or a spin box; nullptr for any other widget.
QWidget* text_editor_of(QWidget* w) {
    if (!w) return nullptr;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)) return w;
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->isEditable() ? c->lineEdit() : nullptr;
    if (qobject_cast<QAbstractSpinBox*>(w)) return w->findChild<QLineEdit*>();
    return nullptr;
}

QTextDocument* document_of(QWidget* ed, bool* read_only) {
    if (auto* p = qobject_cast<QPlainTextEdit*>(ed)) {
        *read_only = p->isReadOnly();
        return p->document();
    }
    if (auto* t = qobject_cast<QTextEdit*>(ed)) {
        *read_only = t->isReadOnly();
        return t->document();
    }
    return nullptr;
}

// Whether Undo (or Redo) takes back typing of the field's own: typing since
// the field took the focus or its text was last committed (Return, Tab).
// The modified flag tells: the field's own Undo clears it again when it is
// back at the committed text.
bool own_step(QWidget* ed, bool redo) {
    const bool own_redo = ed->property(OWN_REDO).toBool();
    if (auto* e = qobject_cast<QLineEdit*>(ed)) {
        if (e->isReadOnly()) return false;
        return redo ? own_redo && e->isRedoAvailable() : e->isModified() && e->isUndoAvailable();
    }
    bool read_only = true;
    QTextDocument* doc = document_of(ed, &read_only);
    if (!doc || read_only) return false;
    return redo ? own_redo && doc->isRedoAvailable() : doc->isModified() && doc->isUndoAvailable();
}

}  // namespace

// The field's typing so far is committed: Undo and Redo are the study's again.
void mark_committed(QWidget* w) {
    QWidget* ed = text_editor_of(w);
    if (!ed) return;
    ed->setProperty(OWN_REDO, false);
    if (auto* e = qobject_cast<QLineEdit*>(ed)) {
        e->setModified(false);
        return;
    }
    bool read_only = true;
    if (QTextDocument* doc = document_of(ed, &read_only)) doc->setModified(false);
}

namespace {

// Ctrl+Z and Ctrl+Shift+Z reach the study's Undo and Redo from every field of
// the window and of its non-modal pop-ups, unless the field has typing of
// its own to take back.  An open cell editor of a grid keeps the keys.
class UndoKeys : public QObject {
public:
    explicit UndoKeys(MainWindow* win) : QObject(win), win_(win) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::FocusIn && type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !w->isWidgetType() || !serves(w)) return false;
        if (type == QEvent::FocusIn) {
            mark_committed(w);
            return false;
        }
        auto* ke = static_cast<QKeyEvent*>(event);
        if (type == QEvent::KeyPress && (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) &&
            qobject_cast<QLineEdit*>(text_editor_of(w))) {
            // Return commits a line: what it typed is the study's step once the field took the key.
            QTimer::singleShot(0, w, [w] { mark_committed(w); });
            return false;
        }
        const bool undo = ke->matches(QKeySequence::Undo), redo = ke->matches(QKeySequence::Redo);
        if (!undo && !redo) return false;
        if (w != QApplication::focusWidget() || in_cell_editor(w)) return false;
        if (QWidget* ed = text_editor_of(w); ed && own_step(ed, redo)) {
            if (undo) ed->setProperty(OWN_REDO, true);
            return false;   // the field takes the key
        }
        if (type == QEvent::ShortcutOverride) {
            // Not the field's: the window's Undo or Redo shortcut takes it.
            event->ignore();
            return true;
        }
        // No shortcut took the key (the study has nothing to take back, or
        // the window's shortcuts do not reach this window): the field's
        // older typing is not taken back; the study's command runs if it can.
        if (QAction* a = win_->acts.value(undo ? QStringLiteral("undo") : QStringLiteral("redo")); a && a->isEnabled())
            a->trigger();
        return true;
    }

private:
    // A widget of the window, or of a non-modal window it opened.
    bool serves(QWidget* w) const {
        QWidget* top = w->window();
        if (top == win_) return true;
        return top && top->windowModality() == Qt::NonModal && top->parentWidget() &&
               top->parentWidget()->window() == win_ && !QApplication::activeModalWidget();
    }
    static bool in_cell_editor(QWidget* w) {
        for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
            if (qobject_cast<QAbstractItemView*>(p)) return true;
        return false;
    }

    MainWindow* win_;
};

}  // namespace

void install_undo_keys(MainWindow* win) { qApp->installEventFilter(new UndoKeys(win)); }

}  // namespace hzn::ui::main_window::detail
