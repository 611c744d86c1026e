/*
 * Shows the study's nodes as an editable table and offers a form that adds a node or edits one
 * whole. The form works on a copy. For a new node that copy goes back to the table through its
 * factory, while for an existing one edit_current() writes the copied fields into the node the
 * study already holds. Table, buttons and double clicks act on the current row, and the table is
 * refreshed after a change made outside its cells. The colour cell, the form and the colour dialog
 * share one fallback, so a node without a colour of its own looks the same in each.
 */
#include "hzn/ui/nodes.h"

#include "core/text.h"
#include "hzn/drawings.h"
#include "hzn/study.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <map>

namespace hzn::ui::nodes {

using widgets::AnyRecord;
using widgets::Col;
using widgets::ColOptions;

// Both the form's status combo and the register's status column take their choices from this list,
// so the two offer the same entries.
const QStringList NODE_STATUSES = {QStringLiteral("Not started"), QStringLiteral("In progress"),
                                   QStringLiteral("Complete")};

// The position is found by address, not by id, so the node passed must be the study's own object:
// a copy is not found and falls back to position 0. Positions wrap round the palette, which must
// not be empty: with 8 colours, the node at index 9 would show entry 1.
QString shown_node_color(const model::Study& study, const model::Node& node) {
    if (text::is_hex_colour(node.color)) return node.color;
    qsizetype pos = 0;
    for (std::size_t i = 0; i < study.nodes.size(); ++i)
        if (study.nodes[i].get() == &node) {
            pos = qsizetype(i);
            break;
        }
    return drawings::PALETTE[pos % drawings::PALETTE.size()];
}

// ======================================================================= node form

NodeDialog::NodeDialog(QWidget* parent, Controller* ctl_, const model::Ptr<model::Node>& original, const QString& title)
    : QDialog(parent), ctl(ctl_) {
    setWindowTitle(title);
    drawer::fit_to_screen(this, 640, 640, 0.85);
    // Dumping and validating again builds a separate object. The original is still needed further
    // down, because tests for membership and position in the study compare pointers, and the copy
    // is in no list.
    node = model::Node::model_validate(original->model_dump());
    const auto study = ctl->study();

    auto* lay = new QVBoxLayout(this);
    // Edits land in the copy only: the form reports them to no controller.
    form = new widgets::Form([] {}, this);
    form->line(QStringLiteral("number"), tr("Node number"));
    form->line(QStringLiteral("name"), tr("Node name"));
    widgets::close_list(form->combo(QStringLiteral("status"), tr("Status"), widgets::Choices(NODE_STATUSES), false));
    form->text(QStringLiteral("description"), tr("Description"), 60);
    form->text(QStringLiteral("design_intent"), tr("Design intent"), 70);
    form->text(QStringLiteral("boundary"), tr("Boundary (from / to)"), 45);
    form->text(QStringLiteral("operating_conditions"), tr("Operating conditions"), 55);
    form->line(QStringLiteral("equipment_tags"), tr("Equipment / tags"));
    form->text(QStringLiteral("comments"), tr("Comments"), 45);
    form->bind(AnyRecord(node));
    lay->addWidget(form);

    auto* color_row = new QHBoxLayout;
    color_row->addWidget(new QLabel(tr("Marking colour on the P&IDs"), this));
    color_btn = new QPushButton(this);
    color_btn->setFixedWidth(120);
    connect(color_btn, &QPushButton::clicked, this,
            guard::wrap(tr("Node colour"), [this](bool) { _pick_color(); }, nullptr, this));
    color_row->addWidget(color_btn);
    color_row->addStretch(1);
    lay->addLayout(color_row);
    // A missing or malformed colour is settled here, so the button shows a real one. A node of the
    // study gets the colour the register already shows for it, any other node the next colour on
    // offer. The colour is stored in the copy, so accepting the form turns a colour that came from
    // the node's position into one of its own, which no longer changes when nodes are added or
    // removed before it.
    if (!text::is_hex_colour(node->color)) {
        bool in_study = false;
        for (const auto& n : study->nodes) in_study = in_study || n == original;
        node->color = in_study ? shown_node_color(*study, *original) : drawings::next_color(*study);
        // value(0) yields an empty text instead of failing if the palette has no entry.
        if (!text::is_hex_colour(node->color)) node->color = drawings::PALETTE.value(0);
    }
    _show_color();

    lay->addWidget(new QLabel(tr("Drawings for this node (tick as many as apply)"), this));
    dwg = new QListWidget(this);
    dwg->setMaximumHeight(140);
    for (const auto& d : study->drawings) {
        if (!d) continue;
        auto* it = new QListWidgetItem(d->number + QStringLiteral("  ") + d->title + QStringLiteral("  (Rev ") +
                                       d->revision + QStringLiteral(")"));
        // The id travels with the row, and result_node() reads it back from the same role. The
        // visible text is for the user only.
        it->setData(Qt::UserRole, d->id);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        // An id in the node that matches no drawing of the study gets no row here, so it is absent
        // from the list that result_node() builds.
        it->setCheckState(node->drawing_ids.contains(d->id) ? Qt::Checked : Qt::Unchecked);
        dwg->addItem(it);
    }
    if (dwg->count() == 0) {
        auto* it = new QListWidgetItem(tr("(no drawings yet: add them under Drawings & documents)"));
        // This row carries no id, which is how result_node() tells it from a drawing.
        it->setFlags(it->flags() & ~Qt::ItemIsUserCheckable);
        dwg->addItem(it);
    }
    lay->addWidget(dwg);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

// Reads the colour from the copy, so it has to be called after each change to node->color. Text
// that is not a hex colour clears the style instead of going into the style sheet.
void NodeDialog::_show_color() {
    color_btn->setText(node->color);
    color_btn->setStyleSheet(text::is_hex_colour(node->color)
                                 ? QStringLiteral("background:") + node->color +
                                       QStringLiteral("; color:white; font-weight:600;")
                                 : QString());
}

void NodeDialog::_pick_color() {
    const auto c = prompt::get_colour(this, QColor(node->color), tr("Node colour"));
    if (!c || !c->isValid()) return;
    // name() gives "#rrggbb", the form that is_hex_colour() is asked about elsewhere. An alpha
    // value would be lost here.
    node->color = c->name();
    _show_color();
}

// Rebuilds drawing_ids from the ticks and hands out the dialog's own copy, not a new one. The
// order becomes that of the list: a node holding B, A with drawings listed as A, B comes back with
// A, B.
model::Ptr<model::Node> NodeDialog::result_node() {
    QStringList ids;
    for (int i = 0; i < dwg->count(); ++i) {
        const QListWidgetItem* it = dwg->item(i);
        const QString id = it->data(Qt::UserRole).toString();
        if (!id.isEmpty() && it->checkState() == Qt::Checked) ids << id;
    }
    node->drawing_ids = ids;
    return node;
}

// ======================================================================= register page

const std::vector<NodesView::Field> NodesView::FIELDS = {
    {"number", "No.", 55},
    {"name", "Node", 200},
    {"description", "Description", 230},
    {"design_intent", "Design intent", 260},
    {"boundary", "Boundary", 180},
    {"operating_conditions", "Operating conditions", 200},
    {"equipment_tags", "Equipment / tags", 150},
};

NodesView::NodesView(Controller* ctl_, Host* main_) : QWidget(), ctl(ctl_), main(main_) {
    auto wrap = [this](const QString& title, auto fn) { return guard::wrap(title, std::move(fn), ctl, this); };
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(widgets::heading(tr("Nodes"), tr("One row per node. Type straight into a cell; double-click the "
                                                    "colour to change it, or the No. / Drawings to open the full form."),
                                    this));

    std::vector<Col> cols;
    cols.emplace_back(QStringLiteral("_color"), tr("Colour"), QStringLiteral("computed"), widgets::Choices{},
                      ColOptions{.getter = [](const AnyRecord&) { return QString(); },
                                 .width = 52,
                                 .color = [this](const AnyRecord& r) {
                                     const auto n = r.as<model::Node>();
                                     return n ? shown_node_color(*ctl->study(), *n) : QString();
                                 }});
    // The field name becomes the column's attr, which _dbl() compares with its keys. Renaming
    // "number" in one place only would stop the double click on that column from opening the form.
    for (const auto& f : FIELDS)
        cols.emplace_back(QString::fromLatin1(f.field), tr(f.heading), QString(), widgets::Choices{},
                          ColOptions{.width = f.width});
    cols.emplace_back(QStringLiteral("_dwg"), tr("Drawings"), QStringLiteral("computed"), widgets::Choices{},
                      ColOptions{.getter = [this](const AnyRecord& r) {
                                     const auto n = r.as<model::Node>();
                                     return n ? _drawings(*n) : QString();
                                 },
                                 .width = 190});
    cols.emplace_back(QStringLiteral("status"), tr("Status"), QStringLiteral("combo"), widgets::Choices(NODE_STATUSES),
                      ColOptions{.width = 110, .editable_combo = false, .offer_blank = false});
    cols.emplace_back(QStringLiteral("_n"), tr("Items"), QStringLiteral("computed"), widgets::Choices{},
                      ColOptions{.getter = [](const AnyRecord& r) {
                                     const auto n = r.as<model::Node>();
                                     return n ? QString::number(n->items.size()) : QString();
                                 },
                                 .width = 55});
    cols.emplace_back(QStringLiteral("comments"), tr("Comments"));

    widgets::ListTableOptions opts;
    opts.add_label = tr("Add node…");
    opts.on_delete = [this](const AnyRecord& n) {
        guard::run(tr("Delete node"), [&] { _delete(n); }, ctl, this);
    };
    // The record stays empty when the form is cancelled, so the table receives no node in that
    // case.
    auto factory = [this] {
        AnyRecord r;
        guard::run(tr("Add node"), [&] { r = _new(); }, ctl, this);
        return r;
    };
    table = new widgets::ListTable(ctl, std::move(cols), factory, opts, this);
    table->table->setWordWrap(true);
    lay->addWidget(table, 1);

    connect(table, &widgets::ListTable::edited, this, wrap(tr("Nodes"), [this] {
                if (main) main->refresh_nav();
            }));
    connect(table->table, &QTableWidget::cellDoubleClicked, this,
            wrap(tr("Nodes"), [this](int row, int column) { _dbl(row, column); }));

    const std::vector<std::pair<QString, std::function<void()>>> buttons = {
        {tr("Edit…"), [this] { edit_current(); }},
        {tr("Colour…"), [this] { pick_color(); }},
        {tr("Mark up on P&&IDs"), [this] { _markup(); }},
        {tr("Open worksheet  →"), [this] { _open(); }},
    };
    for (const auto& [label, fn] : buttons) {
        auto* b = new QPushButton(label, table);
        if (label.endsWith(QStringLiteral("→"))) b->setObjectName(QStringLiteral("primary"));   // named before styled
        // The title is the label without its decoration: "Edit…" becomes "Edit", "Mark up on
        // P&&IDs" becomes "Mark up on P&IDs" (the doubled sign is Qt's way to show one ampersand
        // on a button), and "Open worksheet  →" loses the arrow with its two spaces.
        QString title = label;
        title.remove(QStringLiteral("…")).replace(QStringLiteral("&&"), QStringLiteral("&"));
        // fn is copied into the handler because the buttons vector is gone once the constructor
        // returns.
        connect(b, &QPushButton::clicked, this, wrap(title.remove(QStringLiteral("  →")), [fn = fn](bool) { fn(); }));
        // Inserting before the bar's last item keeps that item last and the buttons in the order
        // listed: with 3 items in the bar, the first goes to index 2 and the next to index 3.
        table->bar->insertWidget(table->bar->count() - 1, b);
    }
}

// Null when the current row holds no node; the callers check for it.
model::Ptr<model::Node> NodesView::current() const { return table->current().as<model::Node>(); }

void NodesView::reload() {
    const auto study = ctl->study();
    table->set_items(widgets::list_of(study, study->nodes));
}

// Matches rows by object address, so only the study's own node is found, not a copy. A node
// without a row leaves the selection as it was.
void NodesView::select(const model::Ptr<model::Node>& node) {
    if (!node) return;
    const auto shown = table->items();
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].address() == node.get()) {
            table->table->selectRow(int(i));
            return;
        }
}

// Being in the study is not enough for true: the table is asked afterwards whether the node really
// became the current row.
bool NodesView::select_id(const QString& id) {
    for (const auto& n : ctl->study()->nodes)
        if (n && n->id == id) {
            select(n);
            return table->current().address() == n.get();
        }
    return false;
}

// Keeps the order of the node's own ids and shows "?" for an id with no drawing: ids d1 and d9,
// where only d1 exists with number 101, give "101, ?".
QString NodesView::_drawings(const model::Node& node) const {
    std::map<QString, QString> numbers;
    for (const auto& d : ctl->study()->drawings)
        if (d) numbers.emplace(d->id, d->number);
    QStringList out;
    for (const QString& id : node.drawing_ids) {
        const auto it = numbers.find(id);
        out << (it == numbers.end() ? QStringLiteral("?") : it->second);
    }
    return out.join(QStringLiteral(", "));
}

// Prepares a node and returns the form's copy without adding it to the study itself. Number and
// name are only suggestions taken from the node count: with four nodes the form opens with "5" and
// "Node 5".
AnyRecord NodesView::_new() {
    const auto study = ctl->study();
    const QString number = QString::number(study->nodes.size() + 1);
    auto n = std::make_shared<model::Node>();
    n->number = number;
    n->name = QStringLiteral("Node ") + number;
    n->color = drawings::next_color(*study);
    NodeDialog dlg(this, ctl, n, tr("Add node"));
    if (prompt::exec(&dlg) != QDialog::Accepted) return AnyRecord();
    return AnyRecord(dlg.result_node());
}

// Copies field by field into the existing object, so pointers held elsewhere stay valid and the
// node's worksheet items are left alone. A field added to the form must be added here too, or its
// edits are dropped on OK.
void NodesView::edit_current() {
    const auto n = current();
    if (!n) return;
    NodeDialog dlg(this, ctl, n, tr("Node ") + n->number);
    if (prompt::exec(&dlg) != QDialog::Accepted) return;
    const auto r = dlg.result_node();
    n->number = r->number;
    n->name = r->name;
    n->status = r->status;
    n->description = r->description;
    n->design_intent = r->design_intent;
    n->boundary = r->boundary;
    n->operating_conditions = r->operating_conditions;
    n->equipment_tags = r->equipment_tags;
    n->comments = r->comments;
    n->drawing_ids = r->drawing_ids;
    n->color = r->color;
    ctl->structural();
    table->refresh();
    if (main) main->refresh_nav();
}

// A colour passed in is applied without a dialog, or ignored when malformed. The dialog otherwise
// starts from the colour shown in the register, which may be the palette's and not one stored in
// the node.
void NodesView::pick_color(const std::optional<QString>& color) {
    const auto n = current();
    if (!n) return;
    QString chosen;
    if (color) {
        if (!text::is_hex_colour(*color)) return;
        chosen = *color;
    } else {
        const auto c = prompt::get_colour(this, QColor(shown_node_color(*ctl->study(), *n)),
                                          tr("Colour of node ") + n->number);
        if (!c || !c->isValid()) return;
        chosen = c->name();
    }
    n->color = chosen;
    ctl->touch();
    table->refresh();
}

// Goes by the column's attr, not its index, so columns can be reordered freely. The row is not
// needed: the click has already made it current, and both actions work on the current row.
void NodesView::_dbl(int row, int column) {
    (void)row;
    const auto& cols = table->columns();
    if (column < 0 || column >= int(cols.size())) return;
    const QString key = cols[std::size_t(column)].attr;
    if (key == QLatin1String("_color")) pick_color();
    else if (key == QLatin1String("number") || key == QLatin1String("_dwg") || key == QLatin1String("_n")) edit_current();
}

// Asks first only when the node has worksheet items; an empty one is deleted at once. The pointer
// n keeps the node alive while it is being taken out of the study.
void NodesView::_delete(const AnyRecord& any) {
    const auto n = any.as<model::Node>();
    if (!n) return;
    if (!n->items.empty()) {
        const QString text = tr("Node ") + n->number + tr(" has ") + QString::number(n->items.size()) +
                             tr(" worksheet items. Delete it and everything recorded under it? (Undo is available.)");
        if (prompt::question(this, tr("Delete node"), text) != QMessageBox::Yes) return;
    }
    study::delete_node(*ctl->study(), *n);
    if (main) main->refresh_nav();
}

// The page is made current before enter_node(), as that call expects. With no node selected the
// markup page still opens and keeps its own state. The cast gives null if the page is absent or
// lacks the interface, and then nothing more happens.
void NodesView::_markup() {
    if (!main) return;
    main->go(QStringLiteral("markup"));
    const auto n = current();
    if (!n) return;
    if (auto* markup = dynamic_cast<MarkupCommands*>(main->page(QStringLiteral("markup")))) markup->enter_node(n);
}

void NodesView::_open() {
    const auto n = current();
    if (n && main) main->open_worksheet(n);
}

// The host gets a function that builds the page, not a page, so registering creates no widget.
void register_pages() {
    host::register_page(QStringLiteral("nodes"), host::page_title(QStringLiteral("nodes")),
                        [](Controller* ctl, Host* main) -> QWidget* { return new NodesView(ctl, main); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_nodes_register_pages() { register_pages(); }

}  // namespace hzn::ui::nodes
