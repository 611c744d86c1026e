#pragma once
// The node register page ("nodes"): one row per node of the study, fields
// typed straight into the cells, and the node form that adds a node or edits
// all of its fields at once (its drawings and marking colour included).
#include "hzn/model.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/widgets.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <tuple>
#include <vector>

class QListWidget;
class QPushButton;

namespace hzn::ui::nodes {

// The statuses a node can have, in the order offered.
extern const QStringList NODE_STATUSES;

// A node's marking colour as the register shows it: its own colour when it
// is "#" and six hexadecimal digits, else the palette colour of its position
// in the study (any other text counts as no colour).
QString shown_node_color(const model::Study& study, const model::Node& node);

// The node form.  Edits a deep copy of the node: nothing reaches the study
// while it is open; on OK the caller takes result_node() and applies it.
class NodeDialog : public QDialog {
    Q_OBJECT
public:
    NodeDialog(QWidget* parent, Controller* ctl, const model::Ptr<model::Node>& node, const QString& title);

    // The copy with the ticked drawings, in register order.
    model::Ptr<model::Node> result_node();
    void _show_color();
    void _pick_color();

    Controller* ctl;
    model::Ptr<model::Node> node;
    widgets::Form* form;
    QPushButton* color_btn;
    QListWidget* dwg;
};

class NodesView : public QWidget, public host::Page, public RegisterTables {
    Q_OBJECT
public:
    struct Field {
        const char* field;
        const char* heading;
        int width;
    };
    static const std::vector<Field> FIELDS;

    NodesView(Controller* ctl, Host* main);

    void reload() override;
    bool select_id(const QString& id) override;
    void open_node(const model::Ptr<model::Node>& node) override { select(node); }
    // RegisterTables: what the table's "Add node…" button does (its one
    // table is "table").
    void add_row(const QString& name) override {
        if (name == QStringLiteral("table")) table->add();
    }

    void select(const model::Ptr<model::Node>& node);
    // Gives the current row's node a colour: the one given (only a colour of
    // "#" and six hexadecimal digits), else the one picked in the colour dialog.
    void pick_color(const std::optional<QString>& color = std::nullopt);
    void edit_current();

    widgets::AnyRecord _new();
    void _delete(const widgets::AnyRecord& node);
    void _dbl(int row, int column);
    void _markup();
    void _open();
    QString _drawings(const model::Node& node) const;

    Controller* ctl;
    Host* main;
    widgets::ListTable* table;

private:
    model::Ptr<model::Node> current() const;
};

// Registers the "nodes" page with the host.
void register_pages();

}  // namespace hzn::ui::nodes
