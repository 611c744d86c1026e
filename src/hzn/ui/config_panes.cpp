/*
 * Edits two parts of a study's configuration: the column layout of each method and the pick-lists
 * behind the dropdowns. Both pages change the study's own records in place, and ask the shared
 * controller for the study again at each action instead of keeping it. A typical command changes
 * the study, reports it with ctl->structural(), then refills the table; layout changes also go to
 * the host, so that the worksheet follows. The column dialog gathers input without touching the
 * study, and the columns page turns its answers into a column. Neither page fills itself on
 * construction, so reload() has to run before there is anything to see.
 */
#include "hzn/ui/config_panes.h"

#include "core/text.h"
#include "hzn/columns.h"
#include "hzn/lists.h"
#include "hzn/lopa.h"
#include "hzn/lopa_ledger.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/prompt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace hzn::ui::config_panes {

namespace C = hzn::columns;
using model::ColumnDef;
using model::DeviationDef;
using model::HazardDef;
using model::label_of;
using widgets::AnyRecord;
using widgets::Col;
using widgets::ColOptions;
using widgets::ListTable;
using widgets::ListTableOptions;
using widgets::list_of;

// The order matters: tabs are added in this order, and _tab() uses the tab's index to look up the
// method here. A method inserted in the middle moves the tab numbers that show_tab() takes.
const QStringList METHODS = {QStringLiteral("hazop"), QStringLiteral("whatif"), QStringLiteral("hazid"),
                             QStringLiteral("lopa")};
const model::LabelTable TAB_LABEL = {
    {"hazop", "HAZOP"}, {"whatif", "What-If"}, {"hazid", "HAZID"}, {"lopa", "LOPA"}};
const model::LabelTable TYPE_LABEL = {
    {"text", "Text"},
    {"number", "Number"},
    {"choice", "Choice (dropdown)"},
    {"date", "Date"},
    {"yesno", "Yes / No"},
    {"severity", "Severity (from matrix)"},
    {"likelihood", "Likelihood (from matrix)"},
    {"risk", "Risk (looked up in the matrix)"},
    {"factor", "LOPA factor (probability / PFD + description)"},
};
const model::LabelTable LEVEL_LABEL = {
    {"item", "Deviation / question / hazard row"}, {"cause", "Cause row"}, {"consequence", "Consequence row"}};
// Types offered for a LOPA column. Severity, likelihood and risk are absent, so the dialog's risk
// sources stay disabled for that method.
const QStringList LOPA_TYPES = {QStringLiteral("text"), QStringLiteral("number"), QStringLiteral("choice"),
                                QStringLiteral("date"), QStringLiteral("yesno"),  QStringLiteral("factor")};
// Keys that "Hide all but core" leaves visible. One list serves all four methods, so it mixes
// worksheet keys such as "cause" with LOPA keys such as "ief"; a key that a layout lacks has no
// effect there.
const QStringList CORE_KEYS = {
    QStringLiteral("ref"),         QStringLiteral("item"),      QStringLiteral("cause"),
    QStringLiteral("consequence"), QStringLiteral("severity"),  QStringLiteral("likelihood"),
    QStringLiteral("risk"),        QStringLiteral("safeguards"), QStringLiteral("recommendations"),
    QStringLiteral("group"),       QStringLiteral("initiating_event"), QStringLiteral("ief"),
    QStringLiteral("iel"),         QStringLiteral("tmel"),      QStringLiteral("rrf"),
    QStringLiteral("result")};

namespace {

const QString LOPA = QStringLiteral("lopa");

// Column options with just a width; std::nullopt leaves the width unset, as the "Looks up" column
// does.
ColOptions px(std::optional<int> w) {
    ColOptions o;
    o.width = w;
    return o;
}

// Splits typed options at commas: each part trimmed, empty parts dropped.
QStringList split_options(const QString& typed) {
    QStringList out;
    // Typing "High, , Low " gives {"High", "Low"}; an empty text gives an empty list. A comma
    // cannot be part of an option.
    for (const QString& part : typed.split(QLatin1Char(',')))
        if (const QString p = text::strip(part); !p.isEmpty()) out << p;
    return out;
}

// Builds a column whose text comes from a function instead of a plain field of the record. Without
// a setter there is no function to write typed text back, as for the kind, type and level columns.
Col computed(const QString& attr, const QString& heading, std::optional<int> w, widgets::Getter getter,
             widgets::Setter setter = {}) {
    ColOptions o = px(w);
    o.getter = std::move(getter);
    o.setter = std::move(setter);
    return Col(attr, heading, QStringLiteral("computed"), {}, o);
}

}  // namespace

// ======================================================================= AddColumnDialog

AddColumnDialog::AddColumnDialog(QWidget* parent, model::Study& study, const QString& method_)
    : QDialog(parent), method(method_) {
    setWindowTitle(tr("Add worksheet column"));
    auto* form = new QFormLayout(this);
    const bool lopa = method == LOPA;

    label = new QLineEdit(this);
    form->addRow(tr("Column heading"), label);

    type = new QComboBox(this);
    // The visible text is the label and the item's data is the type key; _sync() and
    // ColumnsView::_add() read the data, so labels can be translated or reworded freely.
    for (const QString& t : lopa ? LOPA_TYPES : model::COLUMN_TYPES) {
        // Factor columns belong to the LOPA layout, so the type is left out for the other methods
        // even if the general type list contains it.
        if (!lopa && t == QLatin1String("factor")) continue;
        type->addItem(label_of(TYPE_LABEL, t, t), t);
    }
    type->setCurrentIndex(0);
    form->addRow(tr("Type"), type);

    // One combo with two meanings: for LOPA its data is a factor kind, for the other methods the
    // row level on which the value is stored. _add() has to interpret it by method.
    level = new QComboBox(this);
    if (lopa) {
        for (const auto& [kind, text] : lopa::KIND_LABEL) level->addItem(text, kind);
        // Preselects the second kind, or the first when there are fewer than two.
        level->setCurrentIndex(level->count() > 1 ? 1 : 0);
        form->addRow(tr("Factor kind"), level);
    } else {
        for (const QString& l : model::COLUMN_LEVELS) level->addItem(label_of(LEVEL_LABEL, l, l), l);
        // Preselects the third level; with one or two levels it falls back to the first.
        level->setCurrentIndex(level->count() > 2 ? 2 : 0);
        form->addRow(tr("Stored on"), level);
    }

    options = new QLineEdit(this);
    options->setPlaceholderText(tr("Choice columns: options separated by commas"));
    form->addRow(tr("Options"), options);

    src_s = new QComboBox(this);
    src_l = new QComboBox(this);
    // Offers the severity and likelihood columns of this method's present layout as sources for a
    // risk column. Null entries are skipped. When the layout has no such column the combo stays
    // empty, its data reads as an empty string, and _add() then leaves that source out.
    for (const auto& col : C::layout(study, method)) {
        if (!col) continue;
        if (col->type == QLatin1String("severity")) src_s->addItem(C::full_label(*col, method), col->key);
        if (col->type == QLatin1String("likelihood")) src_l->addItem(C::full_label(*col, method), col->key);
    }
    form->addRow(tr("Risk: severity from"), src_s);
    form->addRow(tr("Risk: likelihood from"), src_l);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // Connected after the combo is filled, so filling it does not call _sync(); the call below
    // sets the first state instead.
    connect(type, &QComboBox::currentIndexChanged, this,
            guard::wrap(tr("Add column"), [this](int) { _sync(); }, nullptr, this));
    _sync();
}

// Enables the fields that matter for the chosen type. For a worksheet, "choice" opens the options
// and the level, while "risk" opens the two sources and closes the level. For LOPA the level
// combo, which holds the factor kind, opens for "factor" alone. Disabling a field does not clear
// it, so _add() must check the type before it uses the sources.
void AddColumnDialog::_sync() {
    const QString t = type->currentData().toString();
    options->setEnabled(t == QLatin1String("choice"));
    src_s->setEnabled(t == QLatin1String("risk"));
    src_l->setEnabled(t == QLatin1String("risk"));
    if (method == LOPA)
        level->setEnabled(t == QLatin1String("factor"));
    else
        level->setEnabled(t != QLatin1String("severity") && t != QLatin1String("likelihood") &&
                          t != QLatin1String("risk"));
}

// ======================================================================= ColumnsView

ColumnsView::ColumnsView(Controller* ctl_, Host* main_, QWidget* parent) : QWidget(parent), ctl(ctl_), main(main_) {
    auto* v = new QVBoxLayout(this);
    v->addWidget(widgets::heading(
        tr("Worksheet columns"),
        tr("The worksheet, the Excel workbook and the Word report all follow this layout. Built-in columns can be "
           "renamed, hidden and moved; your own columns can also be deleted. Tick ‘Shown’ to unhide."),
        this));

    tabs = new QTabBar(this);
    for (const QString& m : METHODS) tabs->addTab(label_of(TAB_LABEL, m, m));
    v->addWidget(tabs);

    // Shared by the computed columns below: it turns a table record into the column definition.
    // The result can be null, so each getter and setter tests it first.
    auto col_of = [](const AnyRecord& r) { return r.as<ColumnDef>(); };
    std::vector<Col> cols;
    cols.emplace_back(QStringLiteral("visible"), tr("Shown"), QStringLiteral("bool"), widgets::Choices{}, px(55));
    cols.emplace_back(QStringLiteral("label"), tr("Heading"), QString(), widgets::Choices{}, px(180));
    cols.push_back(computed(QStringLiteral("_kind"), tr("Kind"), 70, [col_of](const AnyRecord& r) {
        const auto c = col_of(r);
        return c ? (c->builtin ? tr("Built-in") : tr("Custom")) : QString();
    }));
    cols.push_back(computed(QStringLiteral("_type"), tr("Type"), 170, [col_of](const AnyRecord& r) {
        const auto c = col_of(r);
        return c ? label_of(TYPE_LABEL, c->type, c->type) : QString();
    }));
    cols.push_back(computed(QStringLiteral("_level"), tr("Stored on"), 95, [col_of](const AnyRecord& r) {
        const auto c = col_of(r);
        return c ? c->level : QString();
    }));
    cols.push_back(computed(
        QStringLiteral("_band"), tr("Heading band"), 190,
        [this, col_of](const AnyRecord& r) {
            // The band shown is worked out by band_of() for the current method, while an edit
            // writes the column's own band field. Emptying the cell stores an empty text.
            const auto c = col_of(r);
            return c ? C::band_of(*c, method).value_or(QString()) : QString();
        },
        [col_of](const AnyRecord& r, const QString& typed) {
            if (const auto c = col_of(r)) c->band = text::strip(typed);
        }));
    cols.emplace_back(QStringLiteral("width"), tr("Width (px)"), QStringLiteral("int"), widgets::Choices{}, px(75));
    cols.push_back(computed(
        QStringLiteral("_opts"), tr("Options (choice)"), 200,
        [col_of](const AnyRecord& r) {
            // Columns without options show an empty cell. Any edit sets the options, so clearing
            // the cell leaves an empty list, not an unset one.
            const auto c = col_of(r);
            return c && c->options ? c->options->join(QStringLiteral(", ")) : QString();
        },
        [col_of](const AnyRecord& r, const QString& typed) {
            if (const auto c = col_of(r)) c->options = split_options(typed);
        }));
    cols.push_back(computed(QStringLiteral("_src"), tr("Looks up"), std::nullopt, [this, col_of](const AnyRecord& r) {
        const auto c = col_of(r);
        return c ? _src_text(*c) : QString();
    }));

    ListTableOptions opts;
    opts.add_label = tr("Add column…");
    // The layout's order is the order of the worksheet's, the workbook's and
    // the report's columns.
    opts.movable = true;
    // A move never splits a heading band.
    opts.move_step = [this](int from, int d, QString& why) {
        // Worked out afresh for every move from the layout of the method now shown, because the
        // lambda reads the method when it is called. The reason goes back through why, and the
        // returned number is the row to move to.
        const auto step = C::move_step(C::layout(*ctl->study(), method), method, from, d);
        why = step.why;
        return step.to;
    };
    // Deletion is handed to _delete(), since a built-in column is hidden and a LOPA factor goes
    // through its page instead of being removed from the list here.
    opts.on_delete = [this](const AnyRecord& c) {
        guard::run_edit(tr("Delete column"), [&] { _delete(c); }, ctl, this);
    };
    // Supplies the record for the table's add command. r stays empty when the dialog is cancelled
    // or the heading is blank.
    auto factory = [this] {
        AnyRecord r;
        guard::run_edit(tr("Add column"), [&] { r = _add(); }, ctl, this);
        return r;
    };
    table = new ListTable(ctl, std::move(cols), factory, opts, this);
    connect(table, &ListTable::edited, this, guard::wrap(tr("Worksheet columns"), [this] { _changed(); }, ctl, this));

    const std::vector<std::pair<QString, std::function<void()>>> buttons = {
        {tr("Add ranking set (S/L/R)…"), [this] { _add_ranking(); }},
        {tr("Show all"), [this] { _all(true); }},
        {tr("Hide all but core"), [this] { _all(false); }},
        {tr("Copy layout to…"), [this] { _copy(); }},
        {tr("Reset to default"), [this] { _reset(); }},
    };
    for (const auto& [text, fn] : buttons) {
        auto* b = new QPushButton(text, this);
        // The button text without its ellipsis serves as the name of the edit: "Copy layout to…"
        // becomes "Copy layout to".
        QString title = text;
        title.remove(QStringLiteral("…"));
        // fn is copied into the handler because the list of buttons is local and gone once the
        // constructor ends. The variadic parameter swallows the checked flag that clicked sends.
        connect(b, &QPushButton::clicked, this, guard::wrap_edit(title, [fn = fn](auto&&...) { fn(); }, ctl, this));
        // Inserting before the bar's last item keeps that item at the end and the new buttons in
        // list order: [x, last] becomes [x, A, last], then [x, A, B, last].
        table->bar->insertWidget(table->bar->count() - 1, b);
    }
    v->addWidget(table, 1);

    // Connected last, because adding the first tab already makes it current; an earlier connection
    // would read the study while the page is still being built.
    connect(tabs, &QTabBar::currentChanged, this, guard::wrap(tr("Worksheet columns"), [this](int i) { _tab(i); }, ctl, this));
}

// Refills the table from the layout of the current method. The commands that add, hide or reset
// columns call it after changing the study, as the table would otherwise show the earlier list.
void ColumnsView::reload() {
    const auto study = ctl->study();
    table->set_items(list_of(study->config, C::layout(*study, method)));
}

void ColumnsView::_tab(int i) {
    if (i < 0 || i >= METHODS.size()) return;
    method = METHODS[i];
    reload();
}

// Goes through the table's own add command, which gets its record from the factory and so from the
// dialog.
void ColumnsView::add_column() { table->add(); }
// Sets the method alone: neither the tab nor the table follows until reload() or a tab change.
// show_method() is the way to switch the visible tab as well.
void ColumnsView::set_method(const QString& m) { method = m; }
void ColumnsView::show_tab(int i) { tabs->setCurrentIndex(i); }
// Switches the tab, and the tab's signal then sets the method and reloads. An unknown method is
// ignored, and a method whose tab is already current causes no signal and so no reload.
void ColumnsView::show_method(const QString& m) {
    const int i = int(METHODS.indexOf(m));
    if (i >= 0) show_tab(i);
}

// Tells the host that the layout is different. Without a host there is nobody to tell, so the call
// does nothing.
void ColumnsView::_changed() {
    if (main) main->worksheet_layout_changed();
}

// Describes where a risk column gets its value: the headings of its sources joined by " × ", in
// stored order. Other types give an empty text. A source key that is no longer in the layout is
// shown as the bare key, so a broken link stays visible.
QString ColumnsView::_src_text(const ColumnDef& col) const {
    if (col.type != QLatin1String("risk")) return QString();
    if (col.source.isEmpty()) return tr("(no source: set one)");
    QStringList parts;
    for (const QString& key : col.source) {
        const auto found = C::find(*ctl->study(), method, key);
        parts << (found ? C::full_label(*found, method) : key);
    }
    return parts.join(QStringLiteral(" × "));
}

// Asks for a new column and creates it in the study. Cancelling or a blank heading returns an
// empty record and leaves the study as it was.
AnyRecord ColumnsView::_add() {
    const auto study = ctl->study();
    AddColumnDialog dlg(this, *study, method);
    if (prompt::exec(&dlg) != QDialog::Accepted) return {};
    const QString heading = text::strip(dlg.label->text());
    if (heading.isEmpty()) return {};
    const QString t = dlg.type->currentData().toString();
    QStringList source;
    // Sources are gathered for risk columns alone, since the combos may hold a selection while
    // disabled. Severity comes first and likelihood second; _src_text() shows them in that order.
    if (t == QLatin1String("risk")) {
        // An empty combo gives no entry.
        for (QComboBox* cb : {dlg.src_s, dlg.src_l})
            if (const QString k = cb->currentData().toString(); !k.isEmpty()) source << k;
    }
    const QStringList opts = split_options(dlg.options->text());
    const QString level = dlg.level->currentData().toString();
    // A LOPA factor is created by the ledger as a layer, not as an ordinary column, and level here
    // is the factor kind.
    if (method == LOPA && t == QLatin1String("factor"))
        return AnyRecord(lopa_ledger::add_layer(*study, level, heading));
    return AnyRecord(C::add_column(*study, method, heading, t, level, opts, source));
}

// Takes one of three routes. A LOPA factor is deleted by the LOPA page, a built-in column is
// hidden so that its data remains, and a custom column is deleted with its values after the user
// confirms. Confirmation is asked here for the custom case alone.
void ColumnsView::_delete(const AnyRecord& r) {
    const auto col = r.as<ColumnDef>();
    if (!col) return;
    if (method == LOPA && col->type == QLatin1String("factor")) {
        // The page is reached through its command interface. With no host, or a page that does not
        // offer the interface, nothing is deleted.
        if (main)
            if (auto* lopa = dynamic_cast<LopaCommands*>(main->page(LOPA))) lopa->delete_column(col->key);
        return;
    }
    const QString heading = C::heading(*col);
    if (col->builtin) {
        col->visible = false;
        prompt::information(this, tr("Built-in column"),
                            QStringLiteral("'") + heading +
                                tr("' is a built-in column: it has been hidden instead (its data stays with the "
                                   "record). Tick ‘Shown’ to bring it back."));
        return;
    }
    if (!prompt::confirm(this, tr("Delete column"),
                         tr("Delete column '") + heading + tr("' and the values recorded in it? (Undo is available.)")))
        return;
    C::delete_column(*ctl->study(), method, col->key);
}

void ColumnsView::_add_ranking() {
    // No value means the prompt was cancelled; a name of spaces alone is treated the same way
    // after trimming.
    const auto name = prompt::get_text(this, tr("Add ranking set"), tr("Name (e.g. Residual, Target, After MOC):"),
                                       QStringLiteral("Residual"));
    if (!name) return;
    const QString trimmed = text::strip(*name);
    if (trimmed.isEmpty()) return;
    C::add_ranking_set(*ctl->study(), method, trimmed);
    ctl->structural();
    reload();
    _changed();
}

void ColumnsView::_all(bool show) {
    for (const auto& col : C::layout(*ctl->study(), method)) {
        if (!col) continue;
        // "Show all" makes every column visible. "Hide all but core" keeps the core keys and also
        // every LOPA factor, whatever its key. Columns outside both groups become hidden,
        // including custom ones the user had shown.
        col->visible = show || CORE_KEYS.contains(col->key) || col->type == QLatin1String("factor");
    }
    ctl->structural();
    reload();
    _changed();
}

void ColumnsView::_copy() {
    if (method == LOPA) {
        prompt::information(this, tr("Copy layout"),
                            tr("The LOPA layout has its own columns and is not copied to the worksheets."));
        return;
    }
    QStringList others, labels;
    for (const QString& m : METHODS) {
        // The current method is no target for itself, and LOPA is excluded because its columns
        // differ. From "whatif" the targets offered are "hazop" and "hazid".
        if (m == method || m == LOPA) continue;
        others << m;
        labels << label_of(model::METHOD_LABEL, m, m);
    }
    const QString all = tr("All other methods");
    const auto choice = prompt::get_item(this, tr("Copy layout"), tr("Copy this layout to:"), labels + QStringList{all},
                                         0, false);
    if (!choice) return;
    QStringList targets;
    // others and labels run in step, so the chosen label leads back to its method key. The last
    // entry of the prompt matches every method, the others just their own.
    for (int i = 0; i < others.size(); ++i)
        if (*choice == all || *choice == labels[i]) targets << others[i];
    for (const QString& target : targets) C::copy_layout(*ctl->study(), method, target);
    // No reload is needed, as the layout on this page was the source and has not changed.
    ctl->structural();
    _changed();
}

void ColumnsView::_reset() {
    if (!prompt::confirm(this, tr("Reset layout"),
                         tr("Restore the default built-in columns? Your own columns are kept but hidden.")))
        return;
    C::reset_layout(*ctl->study(), method);
    ctl->structural();
    reload();
    _changed();
}

// ======================================================================= StringListEditor

StringListEditor::StringListEditor(Controller* ctl_, QWidget* parent) : QWidget(parent), ctl(ctl_) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    list = new QListWidget(this);
    v->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    const std::vector<std::pair<QString, std::function<void()>>> buttons = {
        {tr("Add"), [this] { _add(); }},
        {tr("Delete"), [this] { _del(); }},
        {QStringLiteral("▲"), [this] { _move(-1); }},
        {QStringLiteral("▼"), [this] { _move(1); }},
        {tr("Reset to default"), [this] { _reset(); }},
    };
    // Every button runs as an edit under the same name, "Pick-lists". The function is copied into
    // the handler because the button list ends with the constructor.
    for (const auto& [text, fn] : buttons) {
        auto* b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this,
                guard::wrap_edit(tr("Pick-lists"), [fn = fn](auto&&...) { fn(); }, ctl, this));
        row->addWidget(b);
    }
    row->addStretch(1);
    v->addLayout(row);
    connect(list, &QListWidget::itemChanged, this,
            guard::wrap_edit(tr("Pick-lists"), [this](QListWidgetItem* it) { _renamed(it); }, ctl, this));
}

// Makes name the list being edited and rebuilds the rows from the study. It is also the refresh
// after each add, delete, move or reset, and it loses the current row, which the callers then set
// again where they need it.
void StringListEditor::show_list(const QString& name_) {
    name = name_;
    // While this is set, _renamed() ignores item changes, so filling the widget is never taken for
    // typing by the user.
    _loading = true;
    list->clear();
    for (const QString& t : lists::get_list(*ctl->study(), name)) {
        auto* it = new QListWidgetItem(t);
        it->setFlags(it->flags() | Qt::ItemIsEditable);
        list->addItem(it);
    }
    _loading = false;
}

// Gives the study's own list for editing, not a copy. Each command fetches it anew, so a reference
// is not carried over from one command to the next.
QStringList& StringListEditor::_lst() { return lists::editable_list(*ctl->study(), name); }

// Stores the text typed into a row at the same index of the list, which works because rows and
// entries share one order. The widget already shows the new text, so no rebuild follows.
void StringListEditor::_renamed(QListWidgetItem* item) {
    if (_loading || !item) return;
    QStringList& lst = _lst();
    const int r = list->row(item);
    if (r < 0 || r >= lst.size()) return;
    lst[r] = item->text();
    ctl->touch();
}

void StringListEditor::_add() {
    const auto typed = prompt::get_text(this, tr("Add entry"), tr("Entry:"));
    if (!typed) return;
    const QString t = text::strip(*typed);
    if (t.isEmpty()) return;
    // The entry goes to the end and duplicates are not checked. With three entries before, the new
    // one is selected at row 3 after the rebuild.
    _lst().append(t);
    ctl->structural();
    show_list(name);
    list->setCurrentRow(list->count() - 1);
}

void StringListEditor::_del() {
    const int r = list->currentRow();
    QStringList& lst = _lst();
    if (r < 0 || r >= lst.size()) return;
    lst.removeAt(r);
    ctl->structural();
    show_list(name);
    // Clears the selection, so pressing Delete again removes nothing until another row is chosen.
    list->setCurrentRow(-1);
}

// Swaps the current entry with its neighbour, d being -1 for up and 1 for down. With three
// entries, row 0 up gives -1 and row 2 down gives 3; both are out of range and change nothing.
void StringListEditor::_move(int d) {
    const int r = list->currentRow();
    QStringList& lst = _lst();
    const int j = r + d;
    if (r < 0 || r >= lst.size() || j < 0 || j >= lst.size()) return;
    lst.swapItemsAt(r, j);
    ctl->structural();
    show_list(name);
    // The selection follows the moved entry, so repeated presses carry it on through the list.
    list->setCurrentRow(j);
}

void StringListEditor::_reset() {
    lists::reset_list(*ctl->study(), name);
    ctl->structural();
    show_list(name);
}

// ======================================================================= ListsView

ListsView::ListsView(Controller* ctl_, QWidget* parent) : QWidget(parent), ctl(ctl_) {
    auto* v = new QVBoxLayout(this);
    v->addWidget(widgets::heading(
        tr("Pick-lists"),
        tr("What the dropdowns and ‘Add items’ dialogs offer. Edit freely: the worksheet never restricts you to "
           "these entries. Save them in a template to reuse across studies."),
        this));

    // The two table-based lists have marker keys instead of list names, and _show() tests for
    // them. Combo rows are added in the order of entries, so a combo index is also an index into
    // it.
    entries.emplace_back(QStringLiteral("__dev"), tr("HAZOP deviations (guide word × parameter)"));
    entries.emplace_back(QStringLiteral("__haz"), tr("HAZID hazards (category × hazard)"));
    for (const auto& [key, info] : lists::SIMPLE_LISTS) entries.emplace_back(key, info.label);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("List:"), this));
    names = new QComboBox(this);
    names->setMinimumWidth(320);
    for (const auto& e : entries) names->addItem(e.second);
    row->addWidget(names);
    row->addStretch(1);
    v->addLayout(row);

    stack = new QStackedWidget(this);
    ListTableOptions dev_opts;
    dev_opts.add_label = tr("Add deviation");
    dev = new ListTable(ctl,
                        {Col(QStringLiteral("guideword"), tr("Guide word"), QString(), {}, px(120)),
                         Col(QStringLiteral("parameter"), tr("Parameter"), QString(), {}, px(160)),
                         Col(QStringLiteral("name"), tr("Deviation wording"))},
                        [] {
                            // Each new row gets its own record, with "More" as the starting guide
                            // word.
                            auto d = std::make_shared<DeviationDef>();
                            d->guideword = QStringLiteral("More");
                            return AnyRecord(d);
                        },
                        dev_opts, stack);
    ListTableOptions haz_opts;
    haz_opts.add_label = tr("Add hazard");
    haz = new ListTable(ctl,
                        {Col(QStringLiteral("category"), tr("Category"), QString(), {}, px(220)),
                         Col(QStringLiteral("hazard"), tr("Hazard"))},
                        widgets::factory_of<HazardDef>(), haz_opts, stack);
    // Pairs each table with its reset method, so that one loop body can add the same button to
    // both. The method pointer is copied into the handler because the pair is gone after the loop.
    for (auto [table, fn] : {std::pair<ListTable*, void (ListsView::*)()>{dev, &ListsView::_reset_dev},
                             std::pair<ListTable*, void (ListsView::*)()>{haz, &ListsView::_reset_haz}}) {
        auto* b = new QPushButton(tr("Reset to default"), table);
        connect(b, &QPushButton::clicked, this,
                guard::wrap_edit(tr("Reset to default"), [this, fn = fn](auto&&...) { (this->*fn)(); }, ctl, this));
        table->bar->insertWidget(table->bar->count() - 1, b);
    }
    simple = new StringListEditor(ctl, stack);
    stack->addWidget(dev);
    stack->addWidget(haz);
    stack->addWidget(simple);
    v->addWidget(stack, 1);

    // Connected after the combo is filled, so the first list is not loaded until reload().
    connect(names, &QComboBox::currentIndexChanged, this,
            guard::wrap(tr("Pick-lists"), [this](int i) { _show(i); }, ctl, this));
}

// Selecting row 0 triggers _show() through the combo's signal. When a row is already selected,
// setting it again would send no signal, so _show() is called directly.
void ListsView::reload() {
    if (names->currentIndex() < 0)
        names->setCurrentIndex(0);
    else
        _show(names->currentIndex());
}

// Fills the editor for the chosen list before bringing it to the front. The marker keys lead to
// the two tables, and every other key to the single string editor, which is reused for all simple
// lists.
void ListsView::_show(int i) {
    if (i < 0 || size_t(i) >= entries.size()) return;
    const QString& key = entries[size_t(i)].first;
    const auto study = ctl->study();
    if (key == QLatin1String("__dev")) {
        dev->set_items(list_of(study->config, lists::deviations(*study)));
        stack->setCurrentWidget(dev);
    } else if (key == QLatin1String("__haz")) {
        haz->set_items(list_of(study->config, lists::hazards(*study)));
        stack->setCurrentWidget(haz);
    } else {
        simple->show_list(key);
        stack->setCurrentWidget(simple);
    }
}

// Replaces the study's whole deviation list with the defaults, custom entries included. The table
// must then be given the new records, as its rows still refer to the ones replaced.
void ListsView::_reset_dev() {
    const auto study = ctl->study();
    study->config->deviations = lists::default_deviations();
    ctl->structural();
    dev->set_items(list_of(study->config, study->config->deviations));
}

void ListsView::_reset_haz() {
    const auto study = ctl->study();
    study->config->hazards = lists::default_hazards();
    ctl->structural();
    haz->set_items(list_of(study->config, study->config->hazards));
}

// ======================================================================= registration

void register_pages() {
    // Registers a way to build each page under its key; the page itself is created when the
    // function is called. The lists page takes no host, since its edits do not alter the worksheet
    // layout.
    host::register_page(QStringLiteral("columns"), host::page_title(QStringLiteral("columns")),
                        [](Controller* ctl, Host* main) -> QWidget* { return new ColumnsView(ctl, main); });
    host::register_page(QStringLiteral("lists"), host::page_title(QStringLiteral("lists")),
                        [](Controller* ctl, Host*) -> QWidget* { return new ListsView(ctl); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_config_panes_register_pages() { register_pages(); }

}  // namespace hzn::ui::config_panes
