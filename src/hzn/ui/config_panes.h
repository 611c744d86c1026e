#pragma once
// The configuration pages: the column layout of each worksheet method and of
// the LOPA worksheet, with the dialog that adds a column, and the study's
// pick-lists (deviation and hazard libraries, simple lists of texts).
#include "hzn/model.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/widgets.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QTabBar;

namespace hzn::ui::config_panes {

// Layout keys in tab order, and their tab captions.
extern const QStringList METHODS;                 // hazop, whatif, hazid, lopa
extern const model::LabelTable TAB_LABEL;
// Column types and row levels with their labels.
extern const model::LabelTable TYPE_LABEL;
extern const model::LabelTable LEVEL_LABEL;
// The types a column of the LOPA layout may have, in order.
extern const QStringList LOPA_TYPES;
// The column keys "Hide all but core" keeps shown (with every factor column).
extern const QStringList CORE_KEYS;

// ---------------------------------------------------------------- AddColumnDialog

class AddColumnDialog : public QDialog {
    Q_OBJECT
public:
    AddColumnDialog(QWidget* parent, model::Study& study, const QString& method);
    // Enables the fields the chosen type uses.
    void _sync();

    QLineEdit* label;
    QString method;
    QComboBox* type;      // type key as item data
    QComboBox* level;     // row level, or in the LOPA layout the factor kind, as item data
    QLineEdit* options;
    QComboBox* src_s;     // severity column key as item data
    QComboBox* src_l;     // likelihood column key as item data
};

// ---------------------------------------------------------------- ColumnsView ("columns")

class ColumnsView : public QWidget, public host::Page, public ColumnsCommands {
    Q_OBJECT
public:
    ColumnsView(Controller* ctl, Host* main, QWidget* parent = nullptr);
    // Binds the table to the layout of `method` of the study open now.
    void reload() override;

    void _tab(int i);
    void _changed();
    QString _src_text(const model::ColumnDef& col) const;
    // The table's factory: the new column, or nothing.
    widgets::AnyRecord _add();
    // The table's delete handler.
    void _delete(const widgets::AnyRecord& col);
    void _add_ranking() override;
    void _all(bool show) override;
    void add_column() override;                       // table->add()
    void set_method(const QString& m) override;       // method = m
    void show_tab(int i) override;                    // tabs->setCurrentIndex(i)
    void show_method(const QString& m) override;      // the tab of METHODS' entry m
    void _copy();
    void _reset();

    Controller* ctl;
    Host* main;
    QString method = QStringLiteral("hazop");
    QTabBar* tabs;
    widgets::ListTable* table;
};

// ---------------------------------------------------------------- pick-lists ("lists")

// Edits one simple list of texts of the study.
class StringListEditor : public QWidget {
    Q_OBJECT
public:
    explicit StringListEditor(Controller* ctl, QWidget* parent = nullptr);

    void show_list(const QString& name);
    QStringList& _lst();
    void _renamed(QListWidgetItem* item);
    void _add();
    void _del();
    void _move(int d);
    void _reset();

    Controller* ctl;
    QString name;
    QListWidget* list;
    bool _loading = false;
};

class ListsView : public QWidget, public host::Page {
    Q_OBJECT
public:
    explicit ListsView(Controller* ctl, QWidget* parent = nullptr);
    void reload() override;

    void _show(int i);
    void _reset_dev();
    void _reset_haz();

    Controller* ctl;
    QComboBox* names;
    std::vector<std::pair<QString, QString>> entries;   // (key, label) per combo row
    QStackedWidget* stack;
    widgets::ListTable* dev;
    widgets::ListTable* haz;
    StringListEditor* simple;
};

// Registers "columns" and "lists" with the host.
void register_pages();

}  // namespace hzn::ui::config_panes
