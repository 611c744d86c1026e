#include "hzn/ui/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace hzn::ui::theme {

QString style_sheet() {
    const QString accent(ACCENT), border(BORDER), header(HEADER), muted(MUTED), text(TEXT), panel(PANEL);
    return QStringLiteral(
               "QLabel#title { font-size: 15pt; font-weight: 600; color: %5; }\n"
               "QLabel#muted { color: %4; }\n"
               "QPushButton#primary, QToolButton#primary { background: %1; color: white; border: 1px solid %1;"
               " border-radius: 3px; padding: 4px 12px; font-weight: 600; }\n"
               "QPushButton#primary:disabled, QToolButton#primary:disabled { background: %2; border-color: %2; }\n"
               "QWidget#ribbon { background: %6; border-bottom: 1px solid %2; }\n"
               "QLabel#ribbonGroupTitle { color: %4; font-size: 8pt; }\n"
               "QFrame#ribbonSeparator { color: %2; }\n"
               "QToolButton#ribbonBig, QToolButton#ribbonSmall, QToolButton#ribbonQuick { border: 1px solid transparent;"
               " border-radius: 3px; padding: 2px; background: transparent; }\n"
               "QToolButton#ribbonBig:hover, QToolButton#ribbonSmall:hover, QToolButton#ribbonQuick:hover {"
               " border-color: %2; background: %3; }\n"
               "QToolButton#ribbonBig:checked, QToolButton#ribbonSmall:checked { background: %3; border-color: %1; }\n"
               "QToolButton#ribbonBig[popupMode=\"1\"], QToolButton#ribbonSmall[popupMode=\"1\"] { padding-right: 14px; }\n"
               "QToolButton#ribbonBig::menu-button, QToolButton#ribbonSmall::menu-button { border: none;"
               " background: transparent; width: 12px; }\n"
               "QToolButton#ribbonFile { background: %1; color: white; border: none; padding: 4px 14px;"
               " font-weight: 600; }\n"
               "QTreeWidget#projectTree { background: %6; border: none; border-right: 1px solid %2; }\n"
               "QHeaderView::section { background: %3; border: 1px solid %2; padding: 3px; }\n")
        .arg(accent, border, header, muted, text, panel);
}

namespace {

// Every drop-down list of the program cuts a text too long for it at its
// end, never in the middle.
class ComboListsElideRight : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Polish)
            if (auto* cb = qobject_cast<QComboBox*>(o); cb && cb->view()) cb->view()->setTextElideMode(Qt::ElideRight);
        return false;
    }
};

}  // namespace

void apply(QApplication& app) {
    app.setStyleSheet(style_sheet());
    if (!app.property("hzn_combo_elide").toBool()) {
        app.setProperty("hzn_combo_elide", true);
        app.installEventFilter(new ComboListsElideRight(&app));
    }
}

void style_when_shown(QWidget* root) {
    if (!root) return;
    QCoreApplication::removePostedEvents(root, QEvent::PolishRequest);
    for (QWidget* w : root->findChildren<QWidget*>()) QCoreApplication::removePostedEvents(w, QEvent::PolishRequest);
}

}  // namespace hzn::ui::theme
