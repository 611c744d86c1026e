/*
 * Lets the user edit the study's risk matrix on one scrolling page and writes the edits straight
 * into the RiskMatrix the study holds. The constructor builds the fixed widgets empty; reload()
 * then fills them from the matrix with _loading raised, so that handlers reading that flag ignore
 * signals caused by the filling. An edit runs from a widget's slot to a handler, which checks it,
 * changes the matrix, tells the controller through touch() or structural() where it does so
 * itself, and ends in _grid() or reload(). _grid() works out the cells, the status line and the
 * list of problems again. Whole matrices from a dialog, the library or a file come in through
 * _replace().
 */
#include "hzn/ui/matrix_editor.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/risk.h"
#include "hzn/templates.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <map>

namespace hzn::ui::matrix_editor {

using model::LikelihoodLevel;
using model::Ptr;
using model::RiskLevel;
using model::RiskMatrix;
using model::SeverityLevel;
using widgets::AnyRecord;
using widgets::Col;
using widgets::ColOptions;
using widgets::ListTable;
using widgets::ListTableOptions;

namespace {

const QString SCORE_TIP = QStringLiteral("Score-based: change scores or bands to change this cell");
// _grid() picks between this text and CONFIRMED by the matrix's is_example flag, which _confirm()
// clears. The tags are rendered because the status label keeps QLabel's automatic text format.
const QString NOT_CONFIRMED = QStringLiteral(
    "<b style='color:#b91c1c'>Not confirmed</b>: example or newly generated matrix. Complete it, record its "
    "source, then ‘Mark as company matrix’.");
const QString CONFIRMED = QStringLiteral("<b>Company matrix</b> in use.");
const QString NO_PROBLEMS = QStringLiteral("✓ Every cell resolves to exactly one risk level.");
const QString BAD_COLOUR = QStringLiteral("A colour is # and six hexadecimal digits, for example #f6c2bf.");
const QString BAD_TMEL = QStringLiteral("the target must be a finite number greater than 0");

QString dec(long long v) { return num::fmt_int(v); }

// The rank of a level record held in an AnyRecord.
int rank_of(const AnyRecord& r) {
    // A rank that is absent or not a JSON integer reads as 0, so callers get a number without
    // having to handle a malformed record.
    const json v = r.get("rank");
    return v.is_number_integer() ? int(v.get<long long>()) : 0;
}

// Sorts a copy of the pointers, so the matrix keeps its own list order while the grid shows rank
// order. The sort is stable: two levels that share a rank stay in list order, and the grid does
// not shuffle them between calls.
template <class L>
std::vector<Ptr<L>> sorted_by_rank(const model::List<L>& levels, bool descending) {
    std::vector<Ptr<L>> out(levels.begin(), levels.end());
    std::stable_sort(out.begin(), out.end(), [descending](const Ptr<L>& a, const Ptr<L>& b) {
        return descending ? a->rank > b->rank : a->rank < b->rank;
    });
    return out;
}

// Gives one more than the highest rank, not the first gap: ranks 1, 2 and 5 give 6. The search
// starts at INT_MIN so that a list of negative ranks works too, and an empty list starts at 1. At
// INT_MAX the top rank itself is returned, since adding one would overflow a signed int.
template <class L>
int next_rank(const model::List<L>& levels) {
    if (levels.empty()) return 1;
    int top = INT_MIN;
    for (const auto& l : levels) top = std::max(top, l->rank);
    return top == INT_MAX ? top : top + 1;
}

template <class L>
bool rank_taken(const model::List<L>& levels, int rank) {
    return std::any_of(levels.begin(), levels.end(), [rank](const Ptr<L>& l) { return l->rank == rank; });
}

// Compares addresses, not ranks or labels: the question is whether this very object belongs to the
// current matrix. A table row can outlast the matrix it came from, and a level of the old matrix
// may look just like one of the new.
template <class L>
bool holds(const model::List<L>& levels, const AnyRecord& r) {
    return std::any_of(levels.begin(), levels.end(), [&](const Ptr<L>& l) { return l.get() == r.address(); });
}

// Finds the level by address, as holds() does, and returns straight after the erase because the
// loop's iterator is no longer valid then. The result is false when the record is not in the list.
template <class L>
bool remove_record(model::List<L>& levels, const AnyRecord& r) {
    for (auto it = levels.begin(); it != levels.end(); ++it)
        if (it->get() == r.address()) {
            levels.erase(it);
            return true;
        }
    return false;
}

// The format is fixed to plain text before the text is set, because level labels are typed by the
// user and one such as "<b>" would otherwise be taken for markup. The label has no parent here;
// the grid layout gives it one when it is added.
QLabel* plain_label(const QString& text) {
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

}  // namespace

// ---------------------------------------------------------------- NewMatrixDialog

NewMatrixDialog::NewMatrixDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("New risk matrix"));
    auto* form = new QFormLayout(this);
    ns = new QSpinBox(this);
    nl = new QSpinBox(this);
    method = new QComboBox(this);
    // Both axes start at 5 and accept 2 to 12, so _new() can't ask for a matrix with fewer than
    // two levels on an axis.
    for (QSpinBox* s : {ns, nl}) {
        s->setRange(2, 12);
        s->setValue(5);
    }
    // The visible text is the method's label and the item data is its key. _new() reads the data,
    // so labels can be reworded without changing what is stored.
    for (const QString& k : model::MATRIX_METHODS) method->addItem(model::label_of(model::MATRIX_METHOD_LABEL, k, k), k);
    method->setCurrentIndex(1);
    form->addRow(tr("Severity levels (rows)"), ns);
    form->addRow(tr("Likelihood / frequency levels (columns)"), nl);
    form->addRow(tr("How risk is determined"), method);
    form->addRow(new QLabel(tr("Four starting bands (L/M/H/E) are spread over the score range. Edit codes, colours, "
                               "bands, labels and frequencies afterwards."),
                            this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

// ---------------------------------------------------------------- construction

MatrixEditor::MatrixEditor(Controller* ctl_, QWidget* parent) : QWidget(parent), ctl(ctl_) {
    // The order of the calls below is the order of the sections on the page. No matrix data is
    // read here, so the page can be built before a study has a matrix; reload() has to run before
    // it shows anything.
    auto* page = new QVBoxLayout(this);
    page->addWidget(widgets::heading(
        tr("Risk matrix"),
        tr("Configured for this study: any number of severity and likelihood levels, your own frequency bands, "
           "categories, codes and colours; risk by cell lookup or by score (S × L or S + L) with bands."),
        this));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* body = new QVBoxLayout(inner);
    scroll->setWidget(inner);
    page->addWidget(scroll, 1);

    _build_name_and_method(inner, body);
    _build_buttons(inner, body);
    // The cell grid.
    auto* gbox = new QGroupBox(tr("Matrix (severity ↓ × likelihood →)"), inner);
    grid_box = new QGridLayout(gbox);
    body->addWidget(gbox);
    _build_categories(inner, body);
    _build_notes(inner, body);
    // Severity levels: the table is built by _build_sev on every reload.
    sev_box = new QGroupBox(tr("Severity levels"), inner);
    sev_lay = new QVBoxLayout(sev_box);
    body->addWidget(sev_box);

    _build_likelihood_table(inner, body);
    _build_risk_level_table(inner, body);
    _build_lopa_threshold(inner, body);
    body->addStretch(1);
}

// The matrix's name and source, how risk is determined, and whether it is confirmed.
void MatrixEditor::_build_name_and_method(QWidget* inner, QVBoxLayout* body) {
    // Name and source.
    name = new widgets::Form(ctl, inner);
    name->line(QStringLiteral("name"), tr("Matrix name"));
    name->line(QStringLiteral("source"), tr("Source / standard"));
    body->addWidget(name);

    // Method.
    auto* mrow = new QHBoxLayout;
    mrow->addWidget(new QLabel(tr("Risk determined by:"), inner));
    method = new QComboBox(inner);
    for (const QString& k : model::MATRIX_METHODS) method->addItem(model::label_of(model::MATRIX_METHOD_LABEL, k, k), k);
    mrow->addWidget(method, 1);
    body->addLayout(mrow);
    // Connected after the items are added: the first addItem() moves the current index from -1 to
    // 0, which would otherwise run _method() while the page is still being built.
    connect(method, &QComboBox::currentIndexChanged, this,
            guard::wrap_edit(tr("Risk determined by"), [this](int i) { _method(i); }, ctl, this));

    status = new QLabel(inner);
    status->setWordWrap(true);
    body->addWidget(status);
}

// The eight buttons, four to a row.
void MatrixEditor::_build_buttons(QWidget* inner, QVBoxLayout* body) {
    struct Button { QString text; std::function<void()> fn; };
    const std::vector<Button> buttons = {
        {tr("New matrix…"), [this] { _new(); }},
        {tr("Load from library…"), [this] { _load_lib(); }},
        {tr("Save to library…"), [this] { _save_lib(); }},
        {tr("Import JSON…"), [this] { _import(); }},
        {tr("Export JSON…"), [this] { _export(); }},
        {tr("Fill grid from scores"), [this] { _fill(); }},
        {tr("Mark as company matrix"), [this] { _confirm(); }},
        {tr("Reset to example"), [this] { _reset(); }},
    };
    auto* bgrid = new QGridLayout;
    // Fills the grid row by row: index 5, "Fill grid from scores", lands in row 5 / 4 = 1 and
    // column 5 % 4 = 1.
    for (int i = 0; i < int(buttons.size()); ++i) {
        auto* b = new QPushButton(buttons[size_t(i)].text, inner);
        QString title = buttons[size_t(i)].text;
        // Drops the ellipsis (U+2026) from the title given to the guard, so "New matrix…" becomes
        // "New matrix". The button keeps it.
        title.remove(QChar(0x2026));
        // The slot holds its own copy of the function, because the local vector is gone by the
        // time the button is clicked. The unused bool is the checked state that clicked() passes.
        connect(b, &QPushButton::clicked, this,
                guard::wrap_edit(title, [fn = buttons[size_t(i)].fn](bool) { fn(); }, ctl, this));
        bgrid->addWidget(b, i / 4, i % 4);
    }
    body->addLayout(bgrid);
}

// The consequence categories: a list renamed in place, with its buttons.
void MatrixEditor::_build_categories(QWidget* inner, QVBoxLayout* body) {
    auto* cbox = new QGroupBox(tr("Consequence categories (severity description columns)"), inner);
    auto* clay = new QVBoxLayout(cbox);
    cats = new QListWidget(cbox);
    cats->setMaximumHeight(110);
    // itemChanged also fires when code alters an item, for instance when a refused rename puts the
    // old text back, so _cat_renamed() tests _loading before it treats the change as the user's.
    connect(cats, &QListWidget::itemChanged, this,
            guard::wrap_edit(tr("Rename category"), [this](QListWidgetItem* it) { _cat_renamed(it); }, ctl, this));
    clay->addWidget(cats);
    auto* crow = new QHBoxLayout;
    const std::vector<std::pair<QString, std::function<void()>>> cat_buttons = {
        {tr("Add"), [this] { _cat_add(); }},
        {tr("Delete"), [this] { _cat_del(); }},
        {QStringLiteral("▲"), [this] { _cat_move(-1); }},
        {QStringLiteral("▼"), [this] { _cat_move(1); }},
    };
    // The buttons carry the direction as a step in list rows: -1 is towards the top and 1 towards
    // the bottom. As with the main buttons, the function is copied into the slot because
    // cat_buttons ends with this method.
    for (const auto& [text, fn] : cat_buttons) {
        auto* b = new QPushButton(text, cbox);
        connect(b, &QPushButton::clicked, this,
                guard::wrap_edit(tr("Consequence categories"), [fn = fn](bool) { fn(); }, ctl, this));
        crow->addWidget(b);
    }
    crow->addStretch(1);
    clay->addLayout(crow);
    body->addWidget(cbox);
}

// The matrix's problems and how scores and frequency bands are read.
void MatrixEditor::_build_notes(QWidget* inner, QVBoxLayout* body) {
    problems = new QLabel(inner);
    problems->setWordWrap(true);
    body->addWidget(problems);

    auto* hint = new QLabel(tr("Score blank → the rank is used as the score. A frequency band covers ‘above’ < f ≤ "
                               "‘up to’; leave an end blank for an open band."),
                            inner);
    hint->setWordWrap(true);
    hint->setObjectName(QStringLiteral("muted"));
    // The hint contains a "<" as a comparison sign, so the format is fixed to plain text instead
    // of leaving Qt to guess whether the text is markup.
    hint->setTextFormat(Qt::PlainText);
    body->addWidget(hint);
}

// The likelihood / frequency levels.
void MatrixEditor::_build_likelihood_table(QWidget* inner, QVBoxLayout* body) {
    // Likelihood levels.
    auto* lbox = new QGroupBox(tr("Likelihood / frequency levels"), inner);
    auto* llay = new QVBoxLayout(lbox);
    {
        std::vector<Col> cols;
        // Rank is a computed column with its own setter because a new rank is more than a field
        // change: _rank() has to refuse duplicates and carry the worksheet rankings along. The "l"
        // tells the shared handlers that this is the likelihood axis; the severity table passes
        // "s".
        cols.emplace_back(QStringLiteral("rank"), tr("Rank"), QStringLiteral("computed"), widgets::Choices{},
                          ColOptions{.getter = [](const AnyRecord& r) { return dec(rank_of(r)); },
                                     .setter = [this](const AnyRecord& r, const QString& t) { _rank(r, t, "l"); },
                                     .width = 50});
        cols.emplace_back(QStringLiteral("label"), tr("Label"), QString(), widgets::Choices{}, ColOptions{.width = 110});
        cols.emplace_back(QStringLiteral("score"), tr("Score"), QStringLiteral("float"), widgets::Choices{},
                          ColOptions{.width = 60});
        cols.emplace_back(QStringLiteral("freq_min_per_yr"), tr("Freq. above /yr"), QStringLiteral("float"),
                          widgets::Choices{}, ColOptions{.width = 115});
        cols.emplace_back(QStringLiteral("freq_max_per_yr"), tr("Freq. up to /yr"), QStringLiteral("float"),
                          widgets::Choices{}, ColOptions{.width = 115});
        cols.emplace_back(QStringLiteral("description"), tr("Description"));
        ListTableOptions o;
        o.add_label = tr("Add likelihood level");
        // Deletion is routed to _delete_level() because removing a level also concerns the
        // worksheet rankings that use it and the matrix cells stored under its rank.
        o.on_delete = [this](const AnyRecord& r) {
            guard::run_edit(tr("Delete level"), [&] { _delete_level(r, "l"); }, ctl, this);
        };
        lik = new ListTable(ctl, std::move(cols), [this] { return AnyRecord(_new_lik()); }, std::move(o), lbox);
    }
    // Labels, scores and frequency bands feed the grid's headings, its cell results and the
    // problem list, so an edit in the table has to be followed by _grid().
    connect(lik, &ListTable::edited, this, guard::wrap(tr("Likelihood levels"), [this] { _grid(); }, ctl, this));
    lik->setMinimumHeight(190);
    llay->addWidget(lik);
    body->addWidget(lbox);
}

// The risk levels, lowest to highest, with the colour picker.
void MatrixEditor::_build_risk_level_table(QWidget* inner, QVBoxLayout* body) {
    // Risk levels.
    auto* rbox = new QGroupBox(tr("Risk levels (lowest to highest)"), inner);
    auto* rlay = new QVBoxLayout(rbox);
    {
        std::vector<Col> cols;
        // The code is a computed column because the matrix cells refer to a risk level by its code
        // text. Writing the field directly would leave those cells pointing at a code that no
        // longer exists; _code() renames both together.
        cols.emplace_back(
            QStringLiteral("code"), tr("Code"), QStringLiteral("computed"), widgets::Choices{},
            ColOptions{.getter = [](const AnyRecord& r) { return jsonio::to_qstring(r.get("code")); },
                       .setter = [this](const AnyRecord& r, const QString& t) { _code(r, t); },
                       .width = 55});
        cols.emplace_back(QStringLiteral("label"), tr("Label"), QString(), widgets::Choices{}, ColOptions{.width = 100});
        // The check returns nothing when the value is accepted and the message when it is refused.
        // The field ends up inside a style sheet, so _grid() tests it again before use.
        // _pick_colour() writes the field without passing here, but QColor::name() gives the same
        // # and six digits.
        cols.emplace_back(
            QStringLiteral("color"), tr("Colour (#hex)"), QString(), widgets::Choices{},
            ColOptions{.width = 100,
                       .color = [](const AnyRecord& r) { return jsonio::to_qstring(r.get("color")); },
                       .check = [](const json& v) -> std::optional<QString> {
                           if (v.is_string() && text::is_hex_colour(QString::fromStdString(v.get<std::string>())))
                               return std::nullopt;
                           return BAD_COLOUR;
                       }});
        cols.emplace_back(QStringLiteral("min_score"), tr("Min score"), QStringLiteral("float"), widgets::Choices{},
                          ColOptions{.width = 80});
        cols.emplace_back(QStringLiteral("max_score"), tr("Max score"), QStringLiteral("float"), widgets::Choices{},
                          ColOptions{.width = 80});
        cols.emplace_back(QStringLiteral("requires_recommendation"), tr("Needs rec."), QStringLiteral("bool"),
                          widgets::Choices{}, ColOptions{.width = 75});
        cols.emplace_back(QStringLiteral("action"), tr("Required action"));
        ListTableOptions o;
        o.add_label = tr("Add risk level");
        o.on_delete = [this](const AnyRecord& r) {
            guard::run_edit(tr("Delete risk level"), [&] { _delete_risk_level(r); }, ctl, this);
        };
        // A new level needs a code that no other level has, since cells identify their level by
        // it; _free_code() supplies one. The grey is a valid colour, so cells that resolve to the
        // level can be painted at once.
        auto factory = [this] {
            auto l = std::make_shared<RiskLevel>();
            l->code = _free_code();
            l->label = QStringLiteral("New");
            l->color = QStringLiteral("#cccccc");
            return AnyRecord(l);
        };
        lv = new ListTable(ctl, std::move(cols), factory, std::move(o), rbox);
    }
    // The button sits in the table's own bar and acts on the table's current row, so it needs no
    // record of its own.
    auto* pick = new QPushButton(tr("Pick colour…"), lv);
    connect(pick, &QPushButton::clicked, this,
            guard::wrap_edit(tr("Pick colour"), [this](bool) { _pick_colour(); }, ctl, this));
    lv->bar->insertWidget(2, pick);
    connect(lv, &ListTable::edited, this, guard::wrap(tr("Risk levels"), [this] { _grid(); }, ctl, this));
    lv->setMinimumHeight(180);
    rlay->addWidget(lv);
    body->addWidget(rbox);
}

// The severity rank from which scenarios go to LOPA.
void MatrixEditor::_build_lopa_threshold(QWidget* inner, QVBoxLayout* body) {
    // LOPA threshold.
    auto* trow = new QHBoxLayout;
    trow->addWidget(new QLabel(tr("Send to LOPA when severity rank ≥"), inner));
    thr = new QSpinBox(inner);
    // Zero stands for "no threshold". Qt shows the special text only at the spin box's minimum, so
    // the lower end of the range has to stay 0 for "never" to appear.
    thr->setRange(0, 99);
    thr->setSpecialValueText(tr("never"));
    connect(thr, &QSpinBox::valueChanged, this,
            guard::wrap_edit(tr("LOPA threshold"), [this](int v) { _thr(v); }, ctl, this));
    trow->addWidget(thr);
    trow->addStretch(1);
    body->addLayout(trow);
}

MatrixEditor::~MatrixEditor() = default;

// Looked up anew on each call and not kept in a member, because _replace() swaps the study's
// matrix for another object. It is null without a controller, a study or a matrix; the display
// code, such as reload() and _grid(), tests for that.
Ptr<RiskMatrix> MatrixEditor::m() const {
    auto s = ctl ? ctl->study() : nullptr;
    return s ? s->risk_matrix : nullptr;
}

// The edit handlers take the matrix through this and need no null check: without a matrix the
// throw leaves the handler before it has stored anything. The reference is good as long as the
// matrix object lives, so don't use one across a call to _replace().
RiskMatrix& MatrixEditor::mx() const {
    auto mm = m();
    if (!mm) throw InvalidValue(tr("The study has no risk matrix."));
    return *mm;
}

// ---------------------------------------------------------------- reload

void MatrixEditor::reload() {
    const auto mm = m();
    _loading = true;
    // Lowers the flag on the way out even when a step below throws. Without it _loading would stay
    // set, and _method(), _thr() and _cat_renamed() would go on ignoring the user's edits.
    struct Lower { bool& f; ~Lower() { f = false; } } lower{_loading};
    // Without a matrix the widgets are emptied, so that nothing of an earlier matrix is left to
    // edit. The severity table may not exist yet, hence the test on sev.
    if (!mm) {
        name->bind(AnyRecord());
        cats->clear();
        lik->clear_items();
        lv->clear_items();
        if (sev) sev->clear_items();
        thr->setValue(0);
        _loading = false;
        _grid();
        return;
    }
    name->bind(AnyRecord(mm));
    // A method key the box doesn't know is shown as the first entry. The matrix keeps its own
    // value, because _method() returns at once while _loading is set.
    const int mi = method->findData(mm->method);
    method->setCurrentIndex(mi >= 0 ? mi : 0);
    cats->clear();
    for (const QString& c : mm->categories) {
        auto* it = new QListWidgetItem(c);
        it->setFlags(it->flags() | Qt::ItemIsEditable);
        cats->addItem(it);
    }
    // The severity table is made afresh because its columns follow the categories filled in above.
    // The other two tables have fixed columns and just get new rows.
    _build_sev();
    lik->set_items(widgets::list_of(mm, mm->likelihoods));
    lv->set_items(widgets::list_of(mm, mm->levels));
    thr->setValue(mm->lopa_severity_threshold.value_or(0));
    _loading = false;
    _grid();
}

// ---------------------------------------------------------------- severity and likelihood levels

void MatrixEditor::_build_sev() {
    // The columns are handed over when a ListTable is constructed, so changed categories call for
    // a new table. The old one is hidden at once, because taking it out of the layout leaves it
    // visible, and is deleted from the event loop so that events still under way for it find a
    // live object.
    if (sev) {
        sev_lay->removeWidget(sev);
        sev->hide();
        sev->deleteLater();
        sev = nullptr;
    }
    const auto mm = m();
    std::vector<Col> cols;
    cols.emplace_back(QStringLiteral("rank"), tr("Rank"), QStringLiteral("computed"), widgets::Choices{},
                      ColOptions{.getter = [](const AnyRecord& r) { return dec(rank_of(r)); },
                                 .setter = [this](const AnyRecord& r, const QString& t) { _rank(r, t, "s"); },
                                 .width = 50});
    cols.emplace_back(QStringLiteral("label"), tr("Label"), QString(), widgets::Choices{}, ColOptions{.width = 110});
    cols.emplace_back(QStringLiteral("score"), tr("Score"), QStringLiteral("float"), widgets::Choices{},
                      ColOptions{.width = 60});
    // Adds one text column per category. The "_d_" prefix keeps its key apart from the real
    // fields: a category called "label" gets "_d_label" and does not clash with the Label column.
    // The getter and setter hold the category name by value, which is why a rename must be
    // followed by a rebuild of this table. A level without a description for the category shows
    // blank, and typing one creates the entry.
    if (mm)
        for (const QString& cat : mm->categories)
            cols.emplace_back(QStringLiteral("_d_") + cat, cat, QStringLiteral("computed"), widgets::Choices{},
                              ColOptions{.getter =
                                             [cat](const AnyRecord& r) {
                                                 auto s = r.as<SeverityLevel>();
                                                 if (!s) return QString();
                                                 auto it = s->descriptions.find(cat);
                                                 return it == s->descriptions.end() ? QString() : it->second;
                                             },
                                         .setter =
                                             [cat](const AnyRecord& r, const QString& t) {
                                                 if (auto s = r.as<SeverityLevel>()) s->descriptions[cat] = t;
                                             },
                                         .width = 170});
    // The target is optional, so an empty value (null) is accepted; anything else has to pass
    // model::valid_frequency().
    cols.emplace_back(QStringLiteral("tmel_per_yr"), tr("LOPA target (TMEL) /yr"), QStringLiteral("float"),
                      widgets::Choices{},
                      ColOptions{.width = 140, .check = [](const json& v) -> std::optional<QString> {
                                     if (v.is_null() || model::valid_frequency(v)) return std::nullopt;
                                     return BAD_TMEL;
                                 }});
    ListTableOptions o;
    o.add_label = tr("Add severity level");
    o.on_delete = [this](const AnyRecord& r) {
        guard::run_edit(tr("Delete level"), [&] { _delete_level(r, "s"); }, ctl, this);
    };
    sev = new ListTable(ctl, std::move(cols), [this] { return AnyRecord(_new_sev()); }, std::move(o), sev_box);
    // The connection has to be made for each new table, since the earlier one ends with the table
    // it belonged to.
    connect(sev, &ListTable::edited, this, guard::wrap(tr("Severity levels"), [this] { _grid(); }, ctl, this));
    sev->setMinimumHeight(210);
    sev_lay->addWidget(sev);
    if (mm) sev->set_items(widgets::list_of(mm, mm->severities));
}

// Makes the level but does not put it in the matrix; the table that asked for it receives the
// record. The rank is therefore worked out from the existing levels alone: with ranks 1 to 5 the
// new one gets 6.
Ptr<SeverityLevel> MatrixEditor::_new_sev() {
    auto l = std::make_shared<SeverityLevel>();
    l->rank = next_rank(mx().severities);
    l->label = QStringLiteral("New");
    return l;
}

Ptr<LikelihoodLevel> MatrixEditor::_new_lik() {
    auto l = std::make_shared<LikelihoodLevel>();
    l->rank = next_rank(mx().likelihoods);
    l->label = QStringLiteral("New");
    return l;
}

void MatrixEditor::_rank(const AnyRecord& obj, const QString& text, const QString& which) {
    // The range is tested on the parsed value before it is narrowed to int, so a number too large
    // for an int is refused and can't wrap round to some other rank.
    const auto parsed = num::parse_int(text);
    if (!parsed || *parsed < INT_MIN || *parsed > INT_MAX) {
        emit ctl->status(tr("A rank must be a whole number."));
        return;
    }
    const int rank = int(*parsed);
    RiskMatrix& mm = mx();
    const bool s = which == QLatin1String("s");
    if (!(s ? holds(mm.severities, obj) : holds(mm.likelihoods, obj))) return;   // not this matrix's level
    // This has to come before the duplicate test: the level itself holds its present rank, so
    // retyping the same number would otherwise be reported as already used.
    if (rank == rank_of(obj)) return;
    if (s ? rank_taken(mm.severities, rank) : rank_taken(mm.likelihoods, rank)) {
        emit ctl->status(tr("Rank ") + dec(rank) + tr(" is already used."));
        prompt::warning(this, tr("Rank in use"),
                        tr("Rank ") + dec(rank) + tr(" is already used: ranks must be unique. Renumber the other level first."));
        // Redraws the table so that the cell shows the stored rank again in place of the refused
        // number.
        if (ListTable* t = s ? sev : lik) t->refresh();
        return;
    }
    // The rankings are moved while the record still has its old rank, because rank_of(obj)
    // supplies the "from" value. Going from 3 to 6 calls remap with 3 and 6; with the record set
    // first, both would be 6 and the old rank would be lost.
    const int n = risk::remap(*ctl->study(), which, rank_of(obj), rank);
    obj.set("rank", json(rank));
    emit ctl->status(tr("Rank renumbered; ") + dec(n) + tr(" worksheet rankings updated to match."));
    _grid();
}

void MatrixEditor::_delete_level(const AnyRecord& obj, const QString& which) {
    RiskMatrix& mm = mx();
    const bool s = which == QLatin1String("s");
    if (!(s ? holds(mm.severities, obj) : holds(mm.likelihoods, obj))) return;   // not this matrix's level
    const int rank = rank_of(obj);
    // The user is asked only when worksheet rankings use the level. They are counted and not
    // altered: after a deletion they keep the rank number.
    const int count = risk::uses(*ctl->study(), which, rank);
    if (count != 0) {
        const QString label = jsonio::to_qstring(obj.get("label"));
        if (!prompt::confirm(this, tr("Delete level"),
                             dec(count) + tr(" worksheet rankings use ") + label + tr(" (rank ") + dec(rank) +
                                 tr("). Delete it anyway? Those rows will be listed in QA for re-ranking.")))
            return;
    }
    if (s) remove_record(mm.severities, obj);
    else remove_record(mm.likelihoods, obj);
    // A cell key is "severity,likelihood", so axis 0 is compared for a severity and axis 1 for a
    // likelihood. Deleting severity 3 drops "3,1" and "3,2" but leaves "1,3" and "13,1". Left
    // behind, these cells would be taken over by a later level given the same rank. The keys are
    // collected first because erasing inside the loop would invalidate its iterator.
    const QString r = dec(rank);
    std::vector<QString> gone;
    for (const auto& [key, code] : mm.cells) {
        const QStringList parts = key.split(QLatin1Char(','));
        const int axis = s ? 0 : 1;
        if (axis < parts.size() && parts[axis] == r) gone.push_back(key);
    }
    for (const QString& k : gone) mm.cells.erase(k);
    _grid();
}

// ---------------------------------------------------------------- risk levels

QString MatrixEditor::_free_code() const {
    // Tries R1, R2, R3 and so on until one is free: with R1 and R3 in use it gives R2. The loop
    // ends because the list of codes is finite. Without a matrix the answer is R1.
    QStringList codes;
    if (auto mm = m())
        for (const auto& l : mm->levels) codes << l->code;
    for (long long n = 1;; ++n) {
        const QString c = QStringLiteral("R") + dec(n);
        if (!codes.contains(c)) return c;
    }
}

void MatrixEditor::_code(const AnyRecord& level, const QString& text) {
    auto rl = level.as<RiskLevel>();
    if (!rl) return;
    const QString code = text::strip(text);
    // A blank entry or the unchanged code is ignored. The second case also keeps the loop below
    // from finding the level itself and calling its own code a duplicate.
    if (code.isEmpty() || code == rl->code) return;
    RiskMatrix& mm = mx();
    if (!holds(mm.levels, level)) return;   // not this matrix's level
    for (const auto& l : mm.levels)
        if (l->code == code) {
            prompt::warning(this, tr("Code in use"), tr("Code '") + code + tr("' is already used."));
            lv->refresh();
            return;
        }
    // Cells are matched by the old code, so they are rewritten before the level gets the new one.
    // Renaming H to X turns the cells holding H into X, and the grid keeps its assignments.
    for (auto& [key, c] : mm.cells)
        if (c == rl->code) c = code;
    rl->code = code;
    _grid();
}

void MatrixEditor::_delete_risk_level(const AnyRecord& level) {
    auto rl = level.as<RiskLevel>();
    if (!rl) return;
    RiskMatrix& mm = mx();
    if (!holds(mm.levels, level)) return;   // not this matrix's level
    std::vector<QString> keys;
    for (const auto& [key, c] : mm.cells)
        if (c == rl->code) keys.push_back(key);
    // The question is put only under the lookup method, where the stored cells decide the risk.
    // Under a score method the grid is worked out from the bands, but the cells stored for a later
    // return to lookup are erased all the same.
    if (!keys.empty() && mm.method == QLatin1String("lookup") &&
        !prompt::confirm(this, tr("Delete risk level"),
                         dec(qsizetype(keys.size())) + tr(" cells use '") + rl->code +
                             tr("'. Delete it? Those cells become unassigned.")))
        return;
    remove_record(mm.levels, level);
    for (const QString& k : keys) mm.cells.erase(k);
    _grid();
}

void MatrixEditor::_pick_colour() {
    auto rl = lv->current().as<RiskLevel>();
    if (!rl) return;
    auto c = prompt::get_colour(this, QColor(rl->color), tr("Colour for ") + rl->code);
    // An empty result means that the dialog was cancelled, so the level keeps its colour.
    if (!c || !c->isValid()) return;
    rl->color = c->name();
    // The colour is written past the table, so the steps that follow a change have to be made
    // here: tell the controller, redraw the row and recolour the grid.
    ctl->touch();
    lv->refresh();
    _grid();
}

// ---------------------------------------------------------------- the cell grid

void MatrixEditor::_grid() {
    // Deleting a layout item does not delete its widget, so the two are dealt with separately. The
    // widget goes through deleteLater() because _grid() can be running inside a signal of one of
    // these boxes, by way of _cell(), and deleting the sender on the spot would pull it from under
    // its own signal. The shape, widgets and looks are reset together, as the looks are matched to
    // the widgets by index.
    const auto clear_grid = [this] {
        while (grid_box->count() > 0) {
            QLayoutItem* item = grid_box->takeAt(0);
            if (QWidget* w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        _shape = GridShape();
        _grid_widgets.clear();
        _grid_looks.clear();
    };
    const auto mm = m();
    if (!mm) {
        clear_grid();
        status->clear();
        problems->clear();
        return;
    }
    // Likelihood rises from left to right and severity falls from top to bottom, so the highest
    // ranks of both meet in the top right corner. The code list starts with an empty entry, which
    // stands for an unassigned cell.
    const auto liks = sorted_by_rank(mm->likelihoods, false);
    const auto sevs = sorted_by_rank(mm->severities, true);
    QStringList codes{QString()};
    for (const auto& l : mm->levels) codes << l->code;
    const bool lookup = mm->method == QLatin1String("lookup");

    // What every widget shows, in the order of _grid_widgets.
    GridShape shape;
    shape.lookup = lookup;
    shape.rows = int(sevs.size());
    shape.cols = int(liks.size());
    if (lookup) shape.codes = codes;
    std::vector<GridLook> looks;
    // The order is the column headings first, then for each row its heading and its cells. A 5 × 5
    // matrix gives 5 + 5 × 6 = 35 looks; the 36 reserved here include the empty top left corner,
    // which has no widget.
    looks.reserve(size_t(shape.cols + 1) * size_t(shape.rows + 1));
    for (const auto& l : liks) looks.push_back({risk::likelihood_heading(*l), QString()});
    QString list_sheet;   // the plain colours of a box's drop-down list, read once
    for (const auto& s : sevs) {
        looks.push_back({risk::severity_heading(*s), QString()});
        for (const auto& l : liks) {
            const auto level = risk::level_for(*mm, s->rank, l->rank);
            const QString key = risk::cell_key(s->rank, l->rank);
            shape.keys << key;
            GridLook look;
            // A lookup cell shows the stored code, or nothing when the key is absent. A score cell
            // shows the score and the code it resolves to: 12 in a band coded M reads "12  M", and
            // "?" takes the code's place when no level is found.
            if (lookup) {
                auto it = mm->cells.find(key);
                look.text = it == mm->cells.end() ? QString() : it->second;
            } else {
                look.text = num::fmt_g(risk::score(*mm, s->rank, l->rank)) + QStringLiteral("  ") +
                            (level ? level->code : QStringLiteral("?"));
            }
            // The colour is the cell's own: a selector keeps it on the box
            // or label, and the drop-down list of a box, which would take the
            // box's coloured palette, keeps the plain colours of any list.
            if (level && text::is_hex_colour(level->color)) {
                look.sheet = QLatin1String(lookup ? "QComboBox" : "QLabel") + QStringLiteral(" { background:") +
                             level->color + QStringLiteral("; padding:3px; }");
                if (lookup) {
                    if (list_sheet.isEmpty()) {
                        const QPalette plain = QApplication::palette("QAbstractItemView");
                        list_sheet = QStringLiteral(" QComboBox QAbstractItemView { background: ") +
                                     plain.color(QPalette::Base).name() + QStringLiteral("; color: ") +
                                     plain.color(QPalette::Text).name() +
                                     QStringLiteral("; selection-background-color: ") +
                                     plain.color(QPalette::Highlight).name() + QStringLiteral("; selection-color: ") +
                                     plain.color(QPalette::HighlightedText).name() +
                                     QStringLiteral("; } QComboBox::item:selected { background: ") +
                                     plain.color(QPalette::Highlight).name() + QStringLiteral("; color: ") +
                                     plain.color(QPalette::HighlightedText).name() + QStringLiteral("; }");
                    }
                    look.sheet += list_sheet;
                }
            }
            looks.push_back(std::move(look));
        }
    }

    // A box picks its code as a new box would: the code when the box offers
    // it, else the first (empty) entry.  Picking it here stores nothing.
    const auto pick = [](QComboBox* cb, const QString& code) {
        const QSignalBlocker quiet(cb);
        const int i = cb->findText(code);
        cb->setCurrentIndex(i >= 0 ? i : 0);
    };

    // Cell keys are part of the shape because a box's slot holds the key it writes to. Renumbering
    // a rank from 3 to 6 changes the keys, so the boxes are built again; kept, they would go on
    // writing to the old cells. Changing a code in one cell leaves the shape alone.
    if (shape == _shape && !_grid_widgets.empty() && _grid_widgets.size() == looks.size() &&
        grid_box->count() == int(looks.size())) {
        // The grid keeps its shape: its widgets (and the keyboard focus on
        // one of them) stay, and only what changed is set again; a style
        // sheet set again would restyle the widget.
        for (size_t i = 0; i < looks.size(); ++i) {
            QWidget* w = _grid_widgets[i];
            const GridLook& now = looks[i];
            GridLook& was = _grid_looks[i];
            // A box is set even when the look has not changed, because the user operates it
            // directly and it may show something else than the look recorded for it. A label
            // changes only through this code, so comparing the texts is enough.
            if (auto* cb = qobject_cast<QComboBox*>(w))
                pick(cb, now.text);
            else if (auto* lab = qobject_cast<QLabel*>(w); lab && now.text != was.text)
                lab->setText(now.text);
            if (now.sheet != was.sheet) w->setStyleSheet(now.sheet);
            was = now;
        }
    } else {
        clear_grid();
        _grid_widgets.reserve(looks.size());
        // Walks through the looks in the order in which they were added above; the loops here must
        // keep to that order, or texts and colours land on the wrong widgets.
        size_t k = 0;
        for (int c = 0; c < shape.cols; ++c) {
            auto* h = plain_label(looks[k++].text);
            h->setAlignment(Qt::AlignCenter);
            grid_box->addWidget(h, 0, c + 1);
            _grid_widgets.push_back(h);
        }
        for (int r = 0; r < shape.rows; ++r) {
            auto* h = plain_label(looks[k++].text);
            grid_box->addWidget(h, r + 1, 0);
            _grid_widgets.push_back(h);
            for (int c = 0; c < shape.cols; ++c) {
                const GridLook& look = looks[k++];
                QWidget* cell = nullptr;
                if (lookup) {
                    auto* cb = new QComboBox;
                    cb->addItems(codes);
                    pick(cb, look.text);
                    // The keys were added row by row, so with 5 columns the cell in row 2, column
                    // 3 has index 2 × 5 + 3 = 13. The slot holds the key as a copy, because shape
                    // is moved away at the end of this branch.
                    const QString key = shape.keys[r * shape.cols + c];
                    connect(cb, &QComboBox::currentTextChanged, this,
                            guard::wrap_edit(tr("Risk cell"), [this, key](const QString& t) { _cell(key, t); }, ctl,
                                             this));
                    cell = cb;
                } else {
                    auto* lab = plain_label(look.text);
                    lab->setAlignment(Qt::AlignCenter);
                    lab->setToolTip(SCORE_TIP);
                    cell = lab;
                }
                if (!look.sheet.isEmpty()) cell->setStyleSheet(look.sheet);
                grid_box->addWidget(cell, r + 1, c + 1);
                _grid_widgets.push_back(cell);
            }
        }
        // Stored after the widgets are complete. If building stops part way, the recorded shape is
        // still the empty one set by clear_grid(), and the looks do not match a half-built grid.
        _shape = std::move(shape);
        _grid_looks = std::move(looks);
    }

    status->setText(mm->is_example ? NOT_CONFIRMED : CONFIRMED);
    const QStringList found = risk::matrix_problems(*mm);
    if (found.isEmpty()) {
        problems->setText(NO_PROBLEMS);
    } else {
        // The lines are joined with a markup break, so the label reads them as rich text. The
        // messages are escaped first, so that characters such as "<" in them show as typed.
        QStringList lines;
        for (const QString& p : found) lines << QStringLiteral("⚠ ") + text::html_escape(p);
        problems->setText(lines.join(QStringLiteral("<br>")));
    }
}

void MatrixEditor::_method(int) {
    // Changes how risk is read and leaves the stored cells alone, so switching to a score method
    // and back to lookup brings the earlier assignments up again.
    if (_loading) return;
    mx().method = method->currentData().toString();
    ctl->structural();
    _grid();
}

void MatrixEditor::_cell(const QString& key, const QString& code) {
    RiskMatrix& mm = mx();
    // An unassigned cell is stored as an absent key, not as an empty code, which matches how
    // _grid() reads the map. _grid() then runs inside the box's own signal; the shape is the same,
    // so the box and its keyboard focus stay.
    if (!code.isEmpty()) mm.cells[key] = code;
    else mm.cells.erase(key);
    ctl->touch();
    _grid();
}

void MatrixEditor::_thr(int v) {
    if (_loading) return;
    // The reverse of value_or(0) in reload(): 0 is stored as no threshold, and 4 as 4.
    mx().lopa_severity_threshold = v == 0 ? std::nullopt : std::optional<int>(v);
    ctl->touch();
}

// ---------------------------------------------------------------- consequence categories

void MatrixEditor::_cat_renamed(QListWidgetItem* it) {
    if (_loading || !it) return;
    RiskMatrix& mm = mx();
    // The row serves as the index into the categories, because reload() fills the list in the same
    // order.
    const int r = cats->row(it);
    if (r < 0 || r >= int(mm.categories.size())) {
        // The list is out of step with the matrix: show the matrix again once
        // the item's own signal has returned (the reload deletes the item).
        QMetaObject::invokeMethod(this, [this] { guard::run(tr("Rename category"), [this] { reload(); }, ctl, this); },
                                  Qt::QueuedConnection);
        return;
    }
    const QString old = mm.categories[r];
    const QString now = text::strip(it->text());
    if (now.isEmpty() || now == old) return;
    if (mm.categories.contains(now)) {
        // Names are unique: a rename onto another category's name is refused.
        _loading = true;
        it->setText(old);
        _loading = false;
        return;
    }
    mm.categories[r] = now;
    // Descriptions are stored under the category's name, so they move along with it: after
    // renaming People to Safety, the text under People is found under Safety. It is copied out
    // before the erase, which would invalidate the iterator it is read through.
    for (const auto& s : mm.severities) {
        auto d = s->descriptions.find(old);
        if (d == s->descriptions.end()) continue;
        QString text = d->second;
        s->descriptions.erase(d);
        s->descriptions[now] = text;
    }
    ctl->structural();
    // Rebuilds just the severity table, whose columns still hold the old name. A full reload()
    // would clear the list and delete the item whose signal is being handled here.
    _build_sev();
}

void MatrixEditor::_cat_add() {
    auto typed = prompt::get_text(this, tr("Add category"), tr("Category name:"), QString());
    if (!typed) return;
    const QString n = text::strip(*typed);
    RiskMatrix& mm = mx();
    // A blank name, or one already in the list, is dropped: descriptions are stored by name, so
    // two categories with the same name would share their texts.
    if (n.isEmpty() || mm.categories.contains(n)) return;
    mm.categories << n;
    ctl->structural();
    reload();
}

void MatrixEditor::_cat_del() {
    RiskMatrix& mm = mx();
    const int r = cats->currentRow();
    if (r < 0) return;
    if (r >= int(mm.categories.size())) {
        reload();
        return;
    }
    const QString n = mm.categories[r];
    if (!prompt::confirm(this, tr("Delete category"),
                         tr("Delete category '") + n + tr("' and its severity descriptions?")))
        return;
    mm.categories.removeAt(r);
    // The texts go along with the category. Left behind, they would turn up again if a category of
    // the same name were added later.
    for (const auto& s : mm.severities) s->descriptions.erase(n);
    ctl->structural();
    reload();
}

void MatrixEditor::_cat_move(int d) {
    RiskMatrix& mm = mx();
    const int r = cats->currentRow();
    const int size = int(mm.categories.size());
    if (r < 0 || r >= size) {
        reload();
        return;
    }
    // The list does not wrap: ▲ on row 0 gives -1 and is ignored, as is ▼ on the last row.
    // Descriptions are found by name and not by position, so swapping two names is enough.
    const int j = r + d;
    if (j < 0 || j >= size) return;
    mm.categories.swapItemsAt(r, j);
    ctl->structural();
    reload();
    // reload() has cleared the list and its selection. The moved category is selected again, so
    // that pressing the button repeatedly carries the same one further.
    cats->setCurrentRow(j);
}

// ---------------------------------------------------------------- whole matrices

void MatrixEditor::_replace(Ptr<RiskMatrix> matrix) {
    // A null matrix changes nothing, so the study is not left without one by this route. The
    // controller is told before reload(), which then reads the new matrix through m() and fills
    // the whole page from it.
    if (!matrix) return;
    ctl->study()->risk_matrix = std::move(matrix);
    ctl->structural();
    reload();
}

void MatrixEditor::_new() {
    NewMatrixDialog dlg(this);
    if (prompt::exec(&dlg) != QDialog::Accepted) return;
    if (!prompt::confirm(this, tr("New matrix"),
                         tr("Replace the current matrix? Existing worksheet rankings keep their numbers.")))
        return;
    // The dialog's widgets are read after it has closed, which works because dlg is a local that
    // lives to the end of this method. Cancelling either the dialog or the question leaves the
    // matrix as it was.
    _replace(risk::new_matrix(dlg.ns->value(), dlg.nl->value(), dlg.method->currentData().toString()));
}

void MatrixEditor::_reset() {
    if (!prompt::confirm(this, tr("Reset matrix"),
                         tr("Replace this matrix with the shipped example? Existing rankings keep their numbers.")))
        return;
    _replace(risk::example_matrix());
}

void MatrixEditor::_fill() {
    RiskMatrix& mm = mx();
    const QString product = QStringLiteral("S × L");
    auto choice = prompt::get_item(this, tr("Fill grid from scores"),
                                   tr("Write every cell from the score bands (then set the method to lookup to "
                                      "adjust individual cells):"),
                                   {product, QStringLiteral("S + L")}, 0, false);
    if (!choice) return;
    const int n = risk::fill_cells_from_scores(mm, *choice == product ? QStringLiteral("product") : QStringLiteral("sum"));
    // The method is switched because cells count only under lookup; under a score method the
    // values just written would not be shown. The full reload() is needed for the method box to
    // follow as well.
    mm.method = QStringLiteral("lookup");
    ctl->structural();
    reload();
    emit ctl->status(dec(n) + tr(" cells written from the score bands."));
}

void MatrixEditor::_confirm() {
    RiskMatrix& mm = mx();
    // Two conditions stand before the confirmation: the matrix has no open problems and its source
    // is filled in. Either failure leaves is_example as it was, and the status line with it.
    const QStringList found = risk::matrix_problems(mm);
    if (!found.isEmpty()) {
        prompt::warning(this, tr("Matrix incomplete"), found.join(QLatin1Char('\n')));
        return;
    }
    if (text::is_blank(mm.source)) {
        prompt::warning(this, tr("Source required"), tr("Record which company / client standard this matrix comes from."));
        return;
    }
    mm.is_example = false;
    ctl->structural();
    _grid();
}

void MatrixEditor::_save_lib() {
    RiskMatrix& mm = mx();
    auto typed = prompt::get_text(this, tr("Save to library"), tr("Name:"), mm.name);
    if (!typed) return;
    const QString n = text::strip(*typed);
    if (n.isEmpty()) return;
    // The library is asked about the stripped name, the same one that is saved under, so the
    // question appears for a name that would replace an entry.
    if (templates::find_matrix(n) &&
        !prompt::confirm(this, tr("Save to library"), tr("Replace the library's matrix '") + n + tr("'?")))
        return;
    const QString r = templates::save_matrix(mm, n);
    emit ctl->status(tr("Saved to library: ") + r);
}

void MatrixEditor::_load_lib() {
    const auto entries = templates::list_matrices();
    if (entries.empty()) {
        prompt::information(this, tr("Library"), tr("No matrices saved in the library yet."));
        return;
    }
    QStringList names;
    std::map<QString, QString> key_of;
    for (const auto& [n, key] : entries) {
        names << n;
        key_of[n] = key;   // of equal names the last listed wins
    }
    auto chosen = prompt::get_item(this, tr("Load from library"), tr("Matrix:"), names, 0, false);
    if (!chosen) return;
    auto it = key_of.find(*chosen);
    if (it == key_of.end()) return;
    _replace(templates::load_matrix(it->second));
}

void MatrixEditor::_import() {
    const QString path = prompt::open_file_name(this, tr("Import risk matrix"), QString(), tr("JSON (*.json)"));
    if (path.isEmpty()) return;
    try {
        // Reading and parsing are finished before _replace() is entered, so a file that can't be
        // read or understood leaves the current matrix in place and ends in the message below.
        _replace(risk::import_json(templates::read_matrix_file(path)));
    } catch (const std::exception& e) {
        prompt::critical(this, tr("Import failed"), guard::message_of(e));
    }
}

void MatrixEditor::_export() {
    const QString path =
        prompt::save_file_name(this, tr("Export risk matrix"), QStringLiteral("risk_matrix.json"), tr("JSON (*.json)"));
    if (path.isEmpty()) return;
    try {
        // The JSON text is complete before write_atomic() is called. If the study has no matrix or
        // the export throws, the chosen file has not been touched.
        files::write_atomic(path, risk::export_json(mx()).toUtf8());
    } catch (const std::exception& e) {
        prompt::critical(this, tr("Export failed"), guard::message_of(e));
    }
}

// ---------------------------------------------------------------- registration

void register_pages() {
    // Registers a function that makes the page, not a page: a MatrixEditor is constructed when
    // that function is called, with no parent, so whoever calls it has to give the widget a place.
    host::register_page(QStringLiteral("matrix"), host::page_title(QStringLiteral("matrix")),
                        [](Controller* ctl, Host*) -> QWidget* { return new MatrixEditor(ctl); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_matrix_editor_register_pages() { register_pages(); }

}  // namespace hzn::ui::matrix_editor
