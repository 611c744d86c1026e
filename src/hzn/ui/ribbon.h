#pragma once
// The ribbon: a tab bar of pages, each a row of titled groups of buttons made
// from actions, with a File control, quick buttons (save, undo, redo) and lead
// buttons outside the pages, and a collapse control.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <variant>

class QAction;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;
class QGridLayout;

namespace hzn::ui::ribbon {

class Ribbon;

// One titled group of a ribbon page.
class RibbonGroup : public QWidget {
    Q_OBJECT
public:
    RibbonGroup(const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_; }

    // A large button (icon over its label) for the action.
    QToolButton* big(QAction* action);
    // A small button (icon beside its label); small buttons stack three high.
    QToolButton* small(QAction* action);
    // One line of compact controls: a button per action, each widget itself.
    using Item = std::variant<QAction*, QWidget*>;
    QWidget* row(const QList<Item>& items);
    // A widget, with its caption below when given.
    QWidget* widget(QWidget* w, const QString& caption = QString());

private:
    // The column small buttons and rows go in, a new one when it is full;
    // add_to_column then puts the widget made on it in.
    QWidget* column_with_room();
    QWidget* add_to_column(QWidget* w);
    QString title_;
    QWidget* body_widget_;
    QHBoxLayout* body_;
    QVBoxLayout* column_ = nullptr;   // the column small buttons and rows stack in
    int column_fill_ = 0;
};

// One page of the ribbon.  A page given a fill function makes its groups
// with it only when it is first shown or asked for its groups (build()):
// the window then opens with only the page it shows made, styled and measured.
class RibbonPage : public QWidget {
    Q_OBJECT
public:
    using Fill = std::function<void(RibbonPage*)>;
    RibbonPage(const QString& title, QWidget* parent = nullptr, Fill fill = {});
    QString title() const { return title_; }
    RibbonGroup* group(const QString& title);
    // Its groups, the page built first.
    QList<RibbonGroup*> groups() const;

    bool built() const { return !fill_; }
    // Makes the groups now if they are still to be made; built_now is emitted
    // once they are.
    void build();

signals:
    // Just before the groups are made, then once they are.
    void building();
    void built_now();

private:
    QString title_;
    QHBoxLayout* layout_;
    QList<RibbonGroup*> groups_;
    Fill fill_;
};

class Ribbon : public QWidget {
    Q_OBJECT
public:
    Ribbon(QMenu* file_menu, const QList<QAction*>& quick, const QList<QAction*>& lead = {},
           QWidget* parent = nullptr);
    ~Ribbon() override;

    // A new page after those made; its tab index is its creation order.
    // With fill, the page's groups are made by it when the page is first
    // shown or asked for (RibbonPage::build).
    RibbonPage* page(const QString& title, RibbonPage::Fill fill = {});
    QList<RibbonPage*> pages() const { return pages_; }

    bool collapsed() const { return collapsed_; }
    // Hides or shows the pages; collapsed_changed is emitted before it returns.
    void set_collapsed(bool flag);

    QTabBar* tabs() const { return tabs_; }
    QToolButton* file_button() const { return file_btn_; }
    QToolButton* collapse_button() const { return collapse_btn_; }

protected:
    bool event(QEvent* e) override;

signals:
    void collapsed_changed(bool collapsed);
    // A page's groups were made after the ribbon was built.
    void page_built(hzn::ui::ribbon::RibbonPage* page);

private:
    QMenu* file_menu_;
    QTabBar* tabs_;
    QStackedWidget* stack_;
    QToolButton* file_btn_;
    QToolButton* collapse_btn_;
    QList<RibbonPage*> pages_;
    QList<QPointer<RibbonPage>> unplaced_;   // pages to be made later, not in the window yet
    bool collapsed_ = false;
};

// The display form of a label or title: "&&" shows as one ampersand, a lone
// "&" as itself ("QA & gaps", "P&&ID markup" -> "P&ID markup").
QString shown_text(const QString& label);
// What a ribbon button of the action reads: its short label (icon text of
// its own) else its label, in display form.
QString shown_label(const QAction* action);

// A button that follows its action for the window's life (text, icon, tip,
// enabled and check state, drop-down for an action with a menu).
QToolButton* action_button(QAction* action, bool large, QWidget* parent = nullptr);

// Gives a filter box its clear button (QLineEdit::setClearButtonEnabled),
// with the style's icon read when the button first shows, once the box has
// text: reading it (image files, and every image format plugin loaded to
// read them) would otherwise be the dearest part of opening the window.
void enable_clear_button(QLineEdit* box);

}  // namespace hzn::ui::ribbon
