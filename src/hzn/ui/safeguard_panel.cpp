/*
 * Shows the study's safeguards in a filtered table and records verifications on them. reload()
 * drives the page: it syncs the register, takes the worksheet uses, filters the entries into the
 * table model and rewrites the summary. Cells are computed on demand by column getters that read
 * the same uses, so the uses, their study and the shown rows have to change together. Verifying,
 * from the button or by a double click, writes to the entries and then runs reload() again through
 * _done().
 */
#include "hzn/ui/safeguard_panel.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/study.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/verification_panel.h"

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace hzn::ui::safeguard_panel {

using widgets::AnyRecord;
using widgets::Col;
using widgets::ColOptions;

// keeps() compares the chosen text with its own copies of these strings, so a changed wording has
// to change there too. "All" has no test of its own and falls through to the final return true.
const QStringList FILTERS = {
    QStringLiteral("All"),      QStringLiteral("Not verified"),   QStringLiteral("Verified"),
    QStringLiteral("Failed"),   QStringLiteral("Claimed as IPL"), QStringLiteral("Not used in the worksheet"),
};

namespace {

const QString PAGE = QStringLiteral("Safeguard register");
const QString VERIFICATION = QStringLiteral("Verification");
const QString INTRO = QStringLiteral(
    "Every unique safeguard in the worksheet, once, with a permanent number (SG-###) and the scenarios it is "
    "credited on. A safeguard has no action owner: it is verified. Select one or several and record who verified "
    "them and when.");
const QString DOT = QStringLiteral(" \u00b7 ");
// References named in the verification dialog before the list is cut short.
constexpr int LISTED_REFS = 12;

QString num_text(long long n) { return num::fmt_int(n); }

// Getters test the result for null before they read from it.
Ptr<SafeguardEntry> entry_of(const AnyRecord& r) { return r.as<SafeguardEntry>(); }

// Whether the filter choice keeps the entry; `use` is its use or nullptr.
bool keeps(const QString& choice, const SafeguardEntry& e, const safeguards::Use* use) {
    if (choice == QStringLiteral("Not verified")) return e.verification.isEmpty();
    if (choice == QStringLiteral("Verified")) return e.verification == QStringLiteral("Verified");
    if (choice == QStringLiteral("Failed")) return e.verification == QStringLiteral("Failed");
    if (choice == QStringLiteral("Claimed as IPL")) return use && use->ipl;
    if (choice == QStringLiteral("Not used in the worksheet")) return !use;
    return true;
}

// The summary's counts over the whole register.
struct Tally {
    // n counts entries, v verified, f failed, i claimed as IPL, and k those of i that are not
    // verified. With n = 10, v = 6 and f = 1 the text reports 10 - 6 - 1 = 3 not verified.
    long long n = 0, v = 0, f = 0, i = 0, k = 0;

    void add(const SafeguardEntry& e, const safeguards::Use* u) {
        ++n;
        if (e.verification == QStringLiteral("Verified")) ++v;
        else if (e.verification == QStringLiteral("Failed")) ++f;
        if (u && u->ipl) {
            ++i;
            // A failed safeguard claimed as IPL counts here too, not only one without a recorded
            // state.
            if (e.verification != QStringLiteral("Verified")) ++k;
        }
    }
    QString text() const {
        QString s = num_text(n) + QStringLiteral(" unique safeguard(s)") + DOT + num_text(v) +
                    QStringLiteral(" verified") + DOT + num_text(f) + QStringLiteral(" failed") + DOT +
                    num_text(n - v - f) + QStringLiteral(" not verified") + DOT + num_text(i) +
                    QStringLiteral(" claimed as IPL");
        if (k) s += QStringLiteral(" (") + num_text(k) + QStringLiteral(" of them not verified)");
        return s;
    }
};

}  // namespace

// The fill of the "Verification" cell; an empty text stands for no fill, which the model turns
// into an empty brush.
QString _color(const SafeguardEntry& e) {
    if (e.verification == QStringLiteral("Verified")) return QStringLiteral("#c7ecc7");
    if (e.verification == QStringLiteral("Failed")) return QStringLiteral("#f6c2bf");
    return QString();
}

// ---------------------------------------------------------------- the rows

// The shown entries as the table's model: each cell asks its column's getter
// and colour when the view wants it, and never before.
class SafeguardsView::Rows : public QAbstractTableModel {
public:
    // The columns are kept by reference, not copied, so the owner's vector must outlive every call
    // the view makes to this model.
    Rows(const std::vector<Col>& cols, QObject* parent) : QAbstractTableModel(parent), cols_(cols) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // A flat table: a valid parent is a cell, and cells have no children.
        return parent.isValid() ? 0 : int(entries.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(cols_.size());
    }
    QVariant data(const QModelIndex& ix, int role) const override {
        if (!ix.isValid() || ix.row() >= int(entries.size()) || ix.column() >= int(cols_.size())) return {};
        const Col& c = cols_[size_t(ix.column())];
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            return c.getter ? c.getter(AnyRecord(entries[size_t(ix.row())])) : QString();
        }
        if (role == Qt::BackgroundRole) {
            const QString fill = c.color ? c.color(AnyRecord(entries[size_t(ix.row())])) : QString();
            return text::is_hex_colour(fill) ? QBrush(QColor(fill)) : QBrush();
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < int(cols_.size()))
            return cols_[size_t(section)].heading;
        return QAbstractTableModel::headerData(section, o, role);
    }
    Qt::ItemFlags flags(const QModelIndex& ix) const override {
        return ix.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    // The rows go and the new ones come, as an item table's do: every row
    // comes back at the view's default height and unselected.
    void set(std::vector<Ptr<SafeguardEntry>> shown) {
        // Qt's begin calls take an inclusive last row, so an empty list would give the range 0 to
        // -1; both halves are therefore skipped when there is nothing to remove or insert. The
        // vector may change only between the begin and end calls.
        if (!entries.empty()) {
            beginRemoveRows(QModelIndex(), 0, int(entries.size()) - 1);
            entries.clear();
            endRemoveRows();
        }
        if (!shown.empty()) {
            beginInsertRows(QModelIndex(), 0, int(shown.size()) - 1);
            entries = std::move(shown);
            endInsertRows();
        }
    }
    // The row of the entry, -1 when it is not shown.
    int row_of(const SafeguardEntry* e) const {
        // Compares by identity, not by key or text, so a different record with equal content is
        // not found.
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].get() == e) return int(i);
        return -1;
    }

    std::vector<Ptr<SafeguardEntry>> entries;

private:
    const std::vector<Col>& cols_;
};

// ---------------------------------------------------------------- the page

SafeguardsView::SafeguardsView(Controller* ctl_, Host* main_, QWidget* parent)
    : QWidget(parent), ctl(ctl_), main(main_) {
    auto* v = new QVBoxLayout(this);
    v->addWidget(widgets::heading(PAGE, INTRO, this));

    auto* row = widgets::flow_row(v);
    row->addWidget(new QLabel(QStringLiteral("Show:"), this));
    filter = new QComboBox(this);
    filter->addItems(FILTERS);
    filter->setCurrentIndex(0);
    row->addWidget(filter);
    btn_verify = new QPushButton(QStringLiteral("Verify selected\u2026"), this);
    btn_verify->setObjectName(QStringLiteral("primary"));
    row->addWidget(btn_verify);
    row->addStretch(1);

    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("muted"));
    summary->setWordWrap(true);
    summary->setTextFormat(Qt::PlainText);
    v->addWidget(summary);

    // The columns are filled before the model is built on them and before the width loop below
    // reads them.
    cols_ = make_columns();
    rows_ = new Rows(cols_, this);
    table = new QTableView(this);
    table->setModel(rows_);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionsMovable(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(true);
    for (size_t i = 0; i < cols_.size(); ++i)
        if (cols_[i].width) table->setColumnWidth(int(i), *cols_[i].width);
    v->addWidget(table, 1);

    // Connected after the choices were added and the first one set, so building the page does not
    // run reload(); the table stays empty until someone calls it.
    connect(filter, &QComboBox::currentIndexChanged, this, guard::wrap(PAGE, [this](int) { reload(); }, ctl, this));
    connect(btn_verify, &QPushButton::clicked, this,
            [this] { guard::run(VERIFICATION, [this] { verify_selected(); }, ctl, this); });
    connect(table, &QTableView::doubleClicked, this,
            guard::wrap(PAGE, [this](const QModelIndex& ix) { _dbl(ix.row(), ix.column()); }, ctl, this));
}

// Drops the page's shared references to the entries, the uses and their study. The rows go first,
// so no cell is left that could ask for a use while the uses are cleared. The page stays empty
// until the next reload().
void SafeguardsView::release_replaced() {
    rows_->set({});
    _use = safeguards::Usage();
    _use_study.reset();
}

// Left to Qt, the table would be deleted by the QWidget base destructor, which runs after this
// class's members are destroyed. Deleting a child takes it off its parent, so it is not deleted a
// second time.
SafeguardsView::~SafeguardsView() {
    // The view goes first: while it goes it may still ask for cells, which
    // read the columns and uses held here.
    delete table;
}

// Looks the entry up by its key; null means that the worksheet does not use it. The pointer leads
// into _use and is valid only until that is replaced.
const safeguards::Use* SafeguardsView::use_of(const AnyRecord& r) const {
    auto e = entry_of(r);
    return e ? _use.find(e->key) : nullptr;
}

const std::vector<Ptr<SafeguardEntry>>& SafeguardsView::shown() const { return rows_->entries; }

std::vector<Col> SafeguardsView::make_columns() {
    // Turns a text member of the entry into a column getter. The member pointer is captured by
    // value, so the getter outlives this function.
    auto field = [](QString SafeguardEntry::*member) {
        return [member](const AnyRecord& r) {
            auto e = entry_of(r);
            return e ? (*e).*member : QString();
        };
    };
    // Builds a column that has a getter and an optional colour but no stored field behind it. The
    // attr is more than a label: _dbl() decides by it what a double click does.
    auto computed = [](const char* attr, const char* heading, int width, widgets::Getter getter,
                       widgets::ColorFn color = {}) {
        return Col(QString::fromLatin1(attr), QString::fromUtf8(heading), QStringLiteral("computed"), {},
                   ColOptions{.getter = std::move(getter), .width = width, .color = std::move(color)});
    };
    std::vector<Col> cols;
    cols.push_back(computed("ref", "SG No.", 70, field(&SafeguardEntry::ref)));
    cols.push_back(computed("text", "Safeguard", 300, field(&SafeguardEntry::text)));
    cols.push_back(computed("tag", "Tag", 90, field(&SafeguardEntry::tag)));
    cols.push_back(computed("type", "Type", 130, field(&SafeguardEntry::type)));
    // The getter captures the page, not a use, so it follows whatever _use holds when the cell is
    // painted.
    cols.push_back(computed("_ipl", "IPL claimed", 90, [this](const AnyRecord& r) { return _ipl_text(use_of(r)); }));
    cols.push_back(computed("_n", "Credited on", 110, [this](const AnyRecord& r) {
        const safeguards::Use* u = use_of(r);
        return u ? num_text(static_cast<long long>(u->rows.size())) + QStringLiteral(" scenario(s)")
                 : QStringLiteral("not used in the worksheet");
    }));
    cols.push_back(computed("_where", "Scenarios", 230, [this](const AnyRecord& r) {
        const safeguards::Use* u = use_of(r);
        if (!u) return QString();
        // The study the uses were taken from: their rows are its own.
        auto study = _use_study ? _use_study : ctl->study();
        QStringList refs;
        for (const auto& row : u->rows) refs << study::scenario_ref(*study, row);
        // One reference per line; reload() relies on this when it sets a row's height from the
        // number of scenarios.
        return refs.join(QLatin1Char('\n'));
    }));
    cols.push_back(computed(
        "_ver", "Verification", 100,
        [](const AnyRecord& r) {
            auto e = entry_of(r);
            return e ? model::label_of(model::VERIFICATION_LABEL, e->verification, e->verification) : QString();
        },
        [](const AnyRecord& r) {
            auto e = entry_of(r);
            return e ? _color(*e) : QString();
        }));
    cols.push_back(computed("_by", "Verified by", 130, field(&SafeguardEntry::verified_by)));
    cols.push_back(computed("_on", "Verification date", 110, field(&SafeguardEntry::verified_on)));
    cols.push_back(computed("_note", "Method / remarks", 220, field(&SafeguardEntry::verification_note)));
    return cols;
}

void SafeguardsView::reload() {
    // A safeguard typed since the last sync is numbered now, as part of the
    // edit that typed it.
    // The uses come from the sync's own walk of the worksheet where the
    // controller gives them.
    safeguards::Usage use;
    // False means that the controller supplied no uses, and the worksheet is walked here instead.
    // The study is fetched again afterwards, so that the entries and uses below follow the sync.
    if (!ctl->sync_register_into(use)) use = safeguards::usage(*ctl->study());
    auto study = ctl->study();
    // Stored before the rows change, because inserting rows can make the view ask for cells, whose
    // getters read both.
    _use = std::move(use);
    _use_study = study;
    const QString choice = filter->currentText();
    // One look-up of each entry's use serves the filter, the row heights and
    // the summary.
    std::vector<Ptr<SafeguardEntry>> shown;
    std::vector<int> lines;   // scenarios listed by each shown entry
    Tally tally;
    for (const auto& e : study->safeguards) {
        if (!e) continue;
        const safeguards::Use* u = _use.find(e->key);
        // Counted before the filter, so the summary does not change with the choice in the box.
        tally.add(*e, u);
        if (!keeps(choice, *e, u)) continue;
        shown.push_back(e);
        // Grows in step with shown, so index r in lines is table row r.
        lines.push_back(u ? int(u->rows.size()) : 0);
    }

    // The current entry stays current (and selected) when it is still shown;
    // it is held here, so that no record made meanwhile can take its place.
    const QModelIndex was = table->currentIndex();
    const Ptr<SafeguardEntry> keep = was.isValid() && size_t(was.row()) < rows_->entries.size()
                                         ? rows_->entries[size_t(was.row())]
                                         : nullptr;
    rows_->set(std::move(shown));

    // A row tall enough for every scenario its "Scenarios" cell lists.
    const int line = QFontMetrics(table->font()).lineSpacing();
    const int base = table->verticalHeader()->defaultSectionSize();
    // Rows with at most one scenario keep the default height that set() gave them. Four scenarios
    // at a line spacing of 16 need 4 x 16 + 8 = 72 pixels, which wins over a default of 30.
    for (int r = 0; r < int(lines.size()); ++r)
        if (lines[size_t(r)] > 1) table->setRowHeight(r, std::max(base, lines[size_t(r)] * line + 8));
    // When the filter has dropped the entry, row_of gives -1 and select_row does nothing.
    if (keep) select_row(rows_->row_of(keep.get()));
    summary->setText(tally.text());
}

// Empty when there is no claim, "Yes" for a claim without figures, and with the values 0.1 and
// 0.01 "Yes (PFD 0.1, 0.01)".
QString SafeguardsView::_ipl_text(const safeguards::Use* u) {
    if (!u || !u->ipl) return QString();
    if (u->pfds.empty()) return QStringLiteral("Yes");
    QStringList parts;
    for (double p : u->pfds) parts << num::fmt_g(p, 6);
    return QStringLiteral("Yes (PFD ") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// Recounts with the uses already held, without a sync and without touching the rows, so IPL claims
// are as of the last reload().
void SafeguardsView::_summary() {
    Tally tally;
    for (const auto& e : ctl->study()->safeguards)
        if (e) tally.add(*e, _use.find(e->key));
    summary->setText(tally.text());
}

// ---------------------------------------------------------------- verifying

std::vector<Ptr<SafeguardEntry>> SafeguardsView::selected() const {
    std::vector<int> rows;
    if (auto* sel = table->selectionModel())
        for (const QModelIndex& ix : sel->selectedRows()) rows.push_back(ix.row());
    // Selected rows come in no promised order; sorting gives the entries in table order, which
    // decides whose reference is listed first and which entry the verification panel is bound to.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const auto& items = rows_->entries;
    std::vector<Ptr<SafeguardEntry>> out;
    for (int r : rows)
        if (r >= 0 && size_t(r) < items.size() && items[size_t(r)]) out.push_back(items[size_t(r)]);
    return out;
}

void SafeguardsView::select(const Ptr<SafeguardEntry>& entry) {
    if (entry) select_row(rows_->row_of(entry.get()));
}

void SafeguardsView::select_row(int row) {
    if (row < 0) return;
    // The current index is what reload() reads to restore the position; selectRow then selects the
    // whole row in place of an earlier selection.
    table->setCurrentIndex(rows_->index(row, 0));
    table->selectRow(row);
}

// Records one verification on the given entries, or on the table's selection when none are given.
// With values it writes at once, without them it asks in a dialog. Returns the number of entries
// recorded, 0 when nothing is selected or the dialog is dismissed.
int SafeguardsView::verify_selected(std::vector<Ptr<SafeguardEntry>> entries, std::optional<VerificationValues> values) {
    // Nulls go before the emptiness test, so a list of nothing but nulls also falls back to the
    // selection.
    std::erase(entries, nullptr);
    if (entries.empty()) entries = selected();
    if (entries.empty()) {
        emit ctl->status(QStringLiteral("Select the safeguards to verify."));
        return 0;
    }
    const int n = int(entries.size());
    if (values) {
        for (const auto& e : entries) safeguards::verify(*e, values->state, values->by, values->on, values->note);
        _done(n);
        return n;
    }

    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("Verify ") + num_text(n) + QStringLiteral(" safeguard(s)"));
    dlg.setMinimumWidth(480);
    auto* lay = new QVBoxLayout(&dlg);
    QStringList refs;
    // With 15 entries the first 12 references are named and an ellipsis follows. They are escaped
    // because the label shows rich text.
    for (int i = 0; i < std::min(n, LISTED_REFS); ++i) refs << text::html_escape(entries[size_t(i)]->ref);
    auto* label = new QLabel(&dlg);
    label->setObjectName(QStringLiteral("refs"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setText(QStringLiteral("<b>") + refs.join(QStringLiteral(", ")) +
                   (n > LISTED_REFS ? QStringLiteral(" \u2026") : QString()) + QStringLiteral("</b>"));
    lay->addWidget(label);
    auto* panel = new VerificationPanel(QStringLiteral("safeguard"), &dlg);
    lay->addWidget(panel);
    // There is no OK button: the panel does the recording, and its recorded signal below is what
    // accepts the dialog.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dlg);
    lay->addWidget(buttons);

    // The panel is bound to the first entry only, but the callback ignores the record it is handed
    // and writes the same values to every entry. It holds its own copy of the list.
    panel->bind(AnyRecord(entries.front()),
                [entries](const AnyRecord&, const QString& state, const QString& by, const QString& on,
                          const QString& note) {
                    for (const auto& e : entries) safeguards::verify(*e, state, by, on, note);
                });
    connect(panel, &VerificationPanel::recorded, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);

    if (prompt::exec(&dlg) != QDialog::Accepted) return 0;
    _done(n);
    return n;
}

// Tells the controller of the change before the page is rebuilt. The rebuild applies the filter
// again, so under "Not verified" an entry just marked as verified leaves the table; of a multiple
// selection only the current entry can stay selected.
void SafeguardsView::_done(int n) {
    ctl->structural();
    reload();
    emit ctl->status(QStringLiteral("Verification recorded for ") + num_text(n) + QStringLiteral(" safeguard(s)."));
}

void SafeguardsView::_dbl(int row, int col) {
    const auto& items = rows_->entries;
    if (row < 0 || size_t(row) >= items.size()) return;
    const auto& cols = cols_;
    if (col < 0 || size_t(col) >= cols.size()) return;
    auto e = items[size_t(row)];
    if (!e) return;
    // These names must match the attrs given in make_columns(); a double click on a column not
    // named below does nothing.
    const QString attr = cols[size_t(col)].attr;
    const safeguards::Use* use = _use.find(e->key);
    if (attr == QStringLiteral("_where") || attr == QStringLiteral("_n")) {
        // Jumps to the first scenario that credits the safeguard; an unused one, or a page without
        // a host window, ignores the click.
        if (use && !use->rows.empty() && main) main->goto_cell(use->rows.front().consequence->id, QStringLiteral("safeguards"));
        return;
    }
    if (attr == QStringLiteral("_ver") || attr == QStringLiteral("_by") || attr == QStringLiteral("_on") ||
        attr == QStringLiteral("_note"))
        verify_selected({e});
}

// ---------------------------------------------------------------- registration

void register_pages() {
    // The page is created only when the factory is called, and without a parent, so the caller has
    // to take it over.
    host::register_page(QStringLiteral("safeguards"), host::page_title(QStringLiteral("safeguards")),
                        [](Controller* ctl, Host* main) -> QWidget* { return new SafeguardsView(ctl, main); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_safeguard_panel_register_pages() { register_pages(); }

}  // namespace hzn::ui::safeguard_panel
