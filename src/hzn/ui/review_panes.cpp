/*
 * Shows three pages on the open study: a LOPA grid with a details pop-up and an IPL qualification
 * dialog, a register of findings, and the history of saves and issued revisions. Edits go straight
 * into the study's objects, are reported through the controller, and the display is then worked
 * out again. On the LOPA page a selection travels from the grid through _sel() into the bound
 * fields, and an edit travels back through _recalc() to the verdict and the grid, with a flag that
 * keeps the two from chasing each other. The other two pages mark themselves stale when the study
 * changes and catch up later.
 */
#include "hzn/ui/review_panes.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/user.h"
#include "hzn/columns.h"
#include "hzn/compare.h"
#include "hzn/library.h"
#include "hzn/lopa.h"
#include "hzn/lopa_ledger.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/tables.h"
#include "hzn/ui/cell_style.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/lopa_table.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/theme.h"
#include "hzn/ui/widgets.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>
#include <type_traits>

namespace hzn::ui::review_panes {

namespace {

// For study text placed in a rich-text label: without it a name such as "LT <b2>" would lose the
// part in brackets, because the label would read it as a tag.
QString esc(const QString& s) { return text::html_escape(s); }
QString g3(double v) { return num::fmt_g(v, 3); }

const QString NO_SCENARIO =
    QStringLiteral("Select a LOPA scenario, or create one from a worksheet consequence (Create LOPA).");

QString field_label(const QString& attr) {
    return attr == QLatin1String("target_per_yr") ? QStringLiteral("Target /yr") : QStringLiteral("IEF /yr");
}

// Any name other than target_per_yr gives the IEF, exactly as in field_label(), so the two must
// change together. The result is a reference into the scenario: assigning to it changes the
// record, and it must not be kept longer than the scenario lives.
std::optional<double>& field_of(LopaScenario& lp, const QString& attr) {
    return attr == QLatin1String("target_per_yr") ? lp.target_per_yr : lp.ief_per_yr;
}

// A handler that takes the signal's arguments when it can, else none
// (clicked(bool) on a handler without arguments).
template <class F>
auto loose(F fn) {
    // The call with arguments is tried first. clicked(bool) connected to [this] { new_row(); }
    // fails that test and takes the second branch, while the toggled handler, which has a bool
    // parameter, receives its flag. A handler that fits neither branch still compiles and is not
    // run, so a new one must take all the signal's arguments or none.
    return [fn = std::move(fn)](auto&&... args) -> void {
        if constexpr (std::is_invocable_v<const F&, decltype(args)...>)
            fn(std::forward<decltype(args)>(args)...);
        else if constexpr (std::is_invocable_v<const F&>)
            fn();
    };
}

// loose() sits inside guard::wrap, so the guard can pass on whatever the signal carries without
// knowing what the handler accepts. The handler is moved in and lives as long as the connection.
template <class F>
auto wrapped(const QString& title, F fn, Controller* ctl, QWidget* parent) {
    return guard::wrap(title, loose(std::move(fn)), ctl, parent);
}

// Compares addresses, not ids. A scenario that is still held by a shared pointer but has left the
// study, for instance because Undo put another study object in place, does not count, even if the
// study now holds one with the same id.
bool in_study(const model::Study& study, const LopaScenario* lp) {
    for (const auto& s : study.lopa)
        if (s.get() == lp) return true;
    return false;
}

}  // namespace

// ======================================================================= qualification

const std::array<std::pair<std::optional<bool>, QString>, 3> QUAL_LABEL = {{
    {std::nullopt, QStringLiteral("Not confirmed")},
    {true, QStringLiteral("Yes")},
    {false, QStringLiteral("No")},
}};

// Comparing optionals keeps "not answered" (nullopt) apart from "no" (false). The three entries
// cover the three possible values, so the return after the loop only completes the function.
QString qual_label(std::optional<bool> v) {
    for (const auto& [value, label] : QUAL_LABEL)
        if (value == v) return label;
    return QUAL_LABEL[0].second;
}

// Anything but a JSON boolean counts as not confirmed: null, a number, and also the string "true".
QString qual_label(const json& v) {
    if (v.is_boolean()) return qual_label(std::optional<bool>(v.get<bool>()));
    return QUAL_LABEL[0].second;
}

// These texts must equal those in QUAL_LABEL letter for letter. The dialog preselects an answer by
// its qual_label() text, and setCurrentText() on a combo box that is not editable does nothing
// when no entry matches; a stored "Yes" would then appear as "Not confirmed".
const QStringList IplQualifyDialog::CHOICES = {QStringLiteral("Not confirmed"), QStringLiteral("Yes"),
                                               QStringLiteral("No")};

// The way back from the text in the combo box to the answer. Only the two exact words decide; any
// other text, "yes" in small letters included, gives nullopt and so cannot confirm a criterion.
std::optional<bool> IplQualifyDialog::VALUE(const QString& label) {
    if (label == QLatin1String("Yes")) return true;
    if (label == QLatin1String("No")) return false;
    return std::nullopt;
}

// The order matters as well as the keys: the combo boxes are created in it, and accept() passes
// their answers to lopa::qualify_ipl by position as independent, specific, auditable.
const std::array<std::pair<QString, QString>, 3> IplQualifyDialog::CRITERIA = {{
    {QStringLiteral("independent"), QStringLiteral("Independent of the initiating event and other IPLs")},
    {QStringLiteral("specific"), QStringLiteral("Specific: designed to prevent this consequence")},
    {QStringLiteral("auditable"), QStringLiteral("Auditable: tested / verifiable")},
}};

namespace {
QString ipl_name(const IPL& ipl) { return ipl.text.isEmpty() ? QStringLiteral("(unnamed IPL)") : ipl.text; }
// A key that is neither of the first two reads the auditable answer, so a further criterion would
// need its own branch here.
std::optional<bool> answer_of(const IPL& ipl, const QString& key) {
    if (key == QLatin1String("independent")) return ipl.independent;
    if (key == QLatin1String("specific")) return ipl.specific;
    return ipl.auditable;
}
}  // namespace

// The dialog shares ownership of the IPL and the scenario, so both stay alive while it is open. It
// fills its fields from the IPL but writes nothing back until accept(); the scenario is used only
// to name the context in draft_identity().
IplQualifyDialog::IplQualifyDialog(QWidget* parent, Ptr<IPL> ipl_, QString user_, Ptr<LopaScenario> scenario_)
    : QDialog(parent), ipl(std::move(ipl_)), user(std::move(user_)), scenario(std::move(scenario_)) {
    setWindowTitle(QStringLiteral("IPL qualification"));
    auto* lay = new QVBoxLayout(this);
    heading = new QLabel(QStringLiteral("<b>") + esc(ipl ? ipl_name(*ipl) : QString()) +
                             QStringLiteral("</b><br>An IPL is credited only when the team confirms all three, "
                                            "with a basis."),
                         this);
    heading->setTextFormat(Qt::RichText);
    lay->addWidget(heading);
    auto* fl = new QFormLayout();
    for (const auto& [key, label] : CRITERIA) {
        auto* cb = new QComboBox(this);
        cb->addItems(CHOICES);
        cb->setCurrentText(qual_label(ipl ? answer_of(*ipl, key) : std::nullopt));
        fl->addRow(label, cb);
        combos.emplace_back(key, cb);
    }
    basis = new QLineEdit(ipl ? ipl->basis : QString(), this);
    basis->setPlaceholderText(QStringLiteral("SRS, proof-test record, review minutes \u2026"));
    fl->addRow(QStringLiteral("Basis"), basis);
    lay->addLayout(fl);
    if (ipl && !ipl->qualification_log.isEmpty()) {
        const QStringList& all = ipl->qualification_log;
        QStringList last;
        // Shows the last eight entries, oldest of them first. With 11 entries the loop starts at 3
        // and shows 3 to 10; with five, 5 - 8 is negative and the maximum makes it start at 0.
        // size() is signed, so the subtraction does not wrap round.
        for (qsizetype i = std::max<qsizetype>(0, all.size() - 8); i < all.size(); ++i) last << esc(all[i]);
        log = new QLabel(QStringLiteral("<b>Qualification log</b><br>") + last.join(QStringLiteral("<br>")), this);
        log->setWordWrap(true);
        log->setTextFormat(Qt::RichText);
        lay->addWidget(log);
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK runs this class's accept(), which may refuse and leave the dialog open; Cancel goes
    // directly to reject() and leaves the IPL as it was.
    connect(box, &QDialogButtonBox::accepted, this, wrapped(QStringLiteral("IPL qualification"), [this] { accept(); }, nullptr, this));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
}

// Gives one line for the IPL and, when a scenario was passed, one for it, each ending in the
// record's id. A scenario without a description is named by its group: ref "L-3" and group
// "Overpressure" give "LOPA scenario: L-3 Overpressure" before the id. With none of the three it
// reads "(no reference)".
QStringList IplQualifyDialog::draft_identity() const {
    QStringList out;
    out << QStringLiteral("IPL: ") + (ipl ? ipl_name(*ipl) : QStringLiteral("(unnamed IPL)")) +
               QStringLiteral(" (id ") + (ipl ? ipl->id : QString()) + QStringLiteral(")");
    if (scenario) {
        QStringList parts;
        if (!scenario->ref.isEmpty()) parts << scenario->ref;
        const QString what = scenario->description.isEmpty() ? scenario->group : scenario->description;
        if (!what.isEmpty()) parts << what;
        const QString name = parts.isEmpty() ? QStringLiteral("(no reference)") : parts.join(QLatin1Char(' '));
        out << QStringLiteral("LOPA scenario: ") + name + QStringLiteral(" (id ") + scenario->id + QStringLiteral(")");
    }
    return out;
}

// Records the decision first and closes the dialog only if that succeeded. When lopa::qualify_ipl
// throws InvalidValue its message is shown and the dialog stays open with the answers and the
// basis as entered, so the user can correct them. Another exception passes on to the guard around
// the OK handler.
void IplQualifyDialog::accept() {
    if (!ipl) return;
    std::array<std::optional<bool>, 3> a;
    for (size_t i = 0; i < combos.size() && i < a.size(); ++i) a[i] = VALUE(combos[i].second->currentText());
    try {
        lopa::qualify_ipl(*ipl, a[0], a[1], a[2], basis->text(), user);
    } catch (const hzn::InvalidValue& e) {
        prompt::warning(this, QStringLiteral("IPL qualification"), guard::message_of(e));
        return;
    }
    QDialog::accept();
}

// ======================================================================= LOPA page

LopaView::LopaView(Controller* ctl_, Host* main_) : QWidget(nullptr), ctl(ctl_), main(main_) {
    // The command row is wired before the grid exists; that works because its handlers read the
    // member when they run, not when they are connected. The pane is created without a parent and
    // build_details_popup() must come last, since it hands the finished pane over to the scroll
    // area that will own it.
    auto* page = new QVBoxLayout(this);
    build_command_row(page);
    build_grid(page);
    // The details pane, in the pop-up: the scenario's fields, its
    // probabilities, its IPLs, the other safeguards and the verdict.
    auto* pane = new QWidget();
    auto* pl = new QVBoxLayout(pane);
    build_scenario_form(pl, pane);
    build_probability_tables(pl, pane);
    build_ipl_table(pl, pane);
    build_other_safeguards(pl, pane);
    build_result(pl, pane);
    build_details_popup(pane);
}

void LopaView::build_command_row(QVBoxLayout* page) {
    auto* row = widgets::flow_row(page);
    auto* title = new QLabel(QStringLiteral("LOPA worksheet"), this);
    title->setObjectName(QStringLiteral("title"));
    row->addWidget(title);
    row->addStretch(1);
    auto* new_btn = new QPushButton(QStringLiteral("New row"), this);
    auto* del_btn = new QPushButton(QStringLiteral("Delete row"), this);
    row->addWidget(new_btn);
    row->addWidget(del_btn);
    add_layer_btn = new QToolButton(this);
    add_layer_btn->setText(QStringLiteral("Add layer \u25BE"));
    add_layer_btn->setToolTip(
        QStringLiteral("Add a column for an enabling condition, conditional modifier, IPL or additional mitigation"));
    add_layer_btn->setPopupMode(QToolButton::InstantPopup);
    // The label carries its own arrow.
    add_layer_btn->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(add_layer_btn);
    for (const auto& [kind, label] : lopa::KIND_LABEL) {
        QAction* a = menu->addAction(label + QStringLiteral("\u2026"));
        // Each action captures its own copy of the kind, which grid->add_layer() receives when the
        // entry is picked.
        const QString k = kind;
        connect(a, &QAction::triggered, this,
                wrapped(QStringLiteral("Add layer"), [this, k] { grid->add_layer(k); }, ctl, this));
    }
    add_layer_btn->setMenu(menu);
    row->addWidget(add_layer_btn);
    auto* del_col = new QPushButton(QStringLiteral("Delete column"), this);
    auto* cols_btn = new QPushButton(QStringLiteral("Columns\u2026"), this);
    row->addWidget(del_col);
    row->addWidget(cols_btn);
    details_btn = new QPushButton(QStringLiteral("Details\u2026"), this);
    details_btn->setCheckable(true);
    row->addWidget(details_btn);

    connect(new_btn, &QPushButton::clicked, this, wrapped(QStringLiteral("New row"), [this] { new_row(); }, ctl, this));
    connect(del_btn, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Delete row"), [this] { delete_rows(); }, ctl, this));
    connect(del_col, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Delete column"), [this] { _delete_column(); }, ctl, this));
    connect(cols_btn, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Columns"), [this] { _columns(); }, ctl, this));
    // toggled is used, not clicked, because it carries the new state and is also sent when code
    // changes the button. set_details() therefore has to stand being called again from its own
    // setChecked().
    connect(details_btn, &QPushButton::toggled, this,
            wrapped(QStringLiteral("Details"), [this](bool on) { set_details(on); }, ctl, this));
}

void LopaView::build_grid(QVBoxLayout* page) {
    auto* expl = new QLabel(
        QStringLiteral("One row per scenario (initiating event \u2192 impact event); rows with the same impact "
                       "event are summed. IEL = IEF \u00D7 \u03A0 factors. Right-click a heading to add, rename or "
                       "delete layer columns."),
        this);
    expl->setObjectName(QStringLiteral("muted"));
    expl->setWordWrap(true);
    page->addWidget(expl);

    grid = new lopa_table::LopaTable(ctl);
    grid->main = main;
    page->addWidget(grid, 1);

    connect(grid, &lopa_table::LopaTable::selected, this,
            wrapped(QStringLiteral("LOPA scenario"), [this](const Ptr<LopaScenario>& s) { grid_selected(s); }, ctl,
                    this));
    // A click on a cell is passed to the host's format strip. It is ignored when there is no host,
    // no strip, or a strip that does not offer FormatStripOps.
    connect(grid, &lopa_table::LopaTable::clicked, this, wrapped(QStringLiteral("Format"), [this] {
                if (!main || !main->format_strip) return;
                if (auto* fs = dynamic_cast<FormatStripOps*>(main->format_strip.data())) fs->cell_clicked();
            }, ctl, this));
}

// The form writes its own fields into the scenario. Target and IEF are plain line edits that only
// share the form's layout, because a number that is still being typed may have to be refused: they
// go through _num() instead.
void LopaView::build_scenario_form(QVBoxLayout* pl, QWidget* pane) {
    form = new widgets::Form(ctl, pane);
    form->text(QStringLiteral("description"), QStringLiteral("Scenario"), 45);
    form->text(QStringLiteral("consequence_text"), QStringLiteral("Consequence"), 45);
    // The choices come from the study's matrix when the callback is asked, so they follow a
    // changed matrix. Null entries are skipped, and no study or no matrix gives an empty list.
    // Rank 3 with the label "Major" is offered as "3: Major" and stored as the number 3.
    form->rank(QStringLiteral("severity"), QStringLiteral("Severity"), [this] {
        std::vector<std::pair<json, QString>> out;
        auto study = ctl->study();
        if (!study || !study->risk_matrix) return out;
        for (const auto& s : study->risk_matrix->severities)
            if (s) out.emplace_back(json(s->rank), QString::number(s->rank) + QStringLiteral(": ") + s->label);
        return out;
    });
    target = new QLineEdit(pane);
    form->layout_->addRow(QStringLiteral("Target /yr (blank = matrix TMEL)"), target);
    form->text(QStringLiteral("initiating_event"), QStringLiteral("Initiating event"), 40);
    ief = new QLineEdit(pane);
    form->layout_->addRow(QStringLiteral("IEF /yr"), ief);
    form->line(QStringLiteral("ief_basis"), QStringLiteral("IEF basis / source"));
    auto* typ_ief = new QPushButton(QStringLiteral("Typical IEF\u2026"), pane);
    form->layout_->addRow(QString(), typ_ief);
    pl->addWidget(form);

    connect(form, &widgets::Form::edited, this,
            wrapped(QStringLiteral("LOPA scenario"), [this](const QString&) { _recalc(); }, ctl, this));
    // textEdited is sent for the user's typing but not for setText(). With textChanged, _sel()
    // filling the field would come back here as an edit and write the formatted, possibly
    // shortened number into the record.
    connect(target, &QLineEdit::textEdited, this, wrapped(QStringLiteral("Target"), [this](const QString& t) {
                _num(QStringLiteral("target_per_yr"), t);
            }, ctl, this));
    connect(ief, &QLineEdit::textEdited, this, wrapped(QStringLiteral("IEF"), [this](const QString& t) {
                _num(QStringLiteral("ief_per_yr"), t);
            }, ctl, this));
    connect(typ_ief, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Typical IEF"), [this] { _typical_ief(); }, ctl, this));
}

void LopaView::build_probability_tables(QVBoxLayout* pl, QWidget* pane) {
    // Called once for each of the two tables, so that each gets a column list of its own.
    auto prob_cols = [] {
        return std::vector<widgets::Col>{
            widgets::Col(QStringLiteral("text"), QStringLiteral("Description"), QString(), {}, {.width = 220}),
            widgets::Col(QStringLiteral("value"), QStringLiteral("Probability"), QStringLiteral("float"), {},
                         {.width = 80}),
            widgets::Col(QStringLiteral("basis"), QStringLiteral("Basis")),
        };
    };
    auto* en_box = new QGroupBox(QStringLiteral("Enabling conditions"), pane);
    auto* en_l = new QVBoxLayout(en_box);
    en = new widgets::ListTable(ctl, prob_cols(), widgets::factory_of<model::Probability>(),
                                {.add_label = QStringLiteral("Add")}, en_box);
    en_l->addWidget(en);
    pl->addWidget(en_box);

    auto* mo_box = new QGroupBox(QStringLiteral("Conditional modifiers (ignition, occupancy, fatality \u2026)"), pane);
    auto* mo_l = new QVBoxLayout(mo_box);
    mo = new widgets::ListTable(ctl, prob_cols(), widgets::factory_of<model::Probability>(),
                                {.add_label = QStringLiteral("Add")}, mo_box);
    auto* common = new QPushButton(QStringLiteral("Common modifiers\u2026"), mo);
    mo->bar->insertWidget(2, common);
    mo_l->addWidget(mo);
    pl->addWidget(mo_box);

    connect(common, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Conditional modifier"), [this] { _modifier(); }, ctl, this));
    // Both tables hold factors of the frequency product, so an edit in either one has to bring the
    // verdict up to date.
    for (auto* t : {en, mo})
        connect(t, &widgets::ListTable::edited, this,
                wrapped(QStringLiteral("LOPA scenario"), [this] { _recalc(); }, ctl, this));
}

void LopaView::build_ipl_table(QVBoxLayout* pl, QWidget* pane) {
    // The column callbacks below test this result for null and then show nothing or leave the
    // record alone.
    auto ipl_of = [](const widgets::AnyRecord& r) { return r.as<IPL>(); };
    // The three answers have a getter and no setter: the table shows them, and they are given in
    // the qualification dialog, where a basis is asked for at the same time.
    auto qual_col = [ipl_of](const QString& key, const QString& heading) {
        return widgets::Col(key, heading, QStringLiteral("computed"), {},
                            {.getter = [ipl_of, key](const widgets::AnyRecord& r) {
                                 auto i = ipl_of(r);
                                 return i ? qual_label(answer_of(*i, key)) : QString();
                             },
                             .width = 70});
    };
    std::vector<widgets::Col> ipl_cols{
        widgets::Col(QStringLiteral("text"), QStringLiteral("IPL"), QString(), {}, {.width = 200}),
        // The type places the IPL in its factor column, as the hand-off from
        // the worksheet does.
        widgets::Col(QStringLiteral("type"), QStringLiteral("Type"), QStringLiteral("combo"), model::SAFEGUARD_TYPES,
                     {.setter = [this, ipl_of](const widgets::AnyRecord& r, const QString& text) {
                          auto i = ipl_of(r);
                          if (!i) return;
                          i->type = text;
                          // A blank type says nothing about the column, so the IPL stays where it
                          // is.
                          if (lp && !text.trimmed().isEmpty()) lopa::place_ipl(*lp, *i);
                      },
                      .width = 150}),
        widgets::Col(QStringLiteral("pfd"), QStringLiteral("PFD"), QStringLiteral("float"), {}, {.width = 60}),
        qual_col(QStringLiteral("independent"), QStringLiteral("Indep.")),
        qual_col(QStringLiteral("specific"), QStringLiteral("Specific")),
        qual_col(QStringLiteral("auditable"), QStringLiteral("Auditable")),
        widgets::Col(QStringLiteral("credit"), QStringLiteral("Credited"), QStringLiteral("computed"), {},
                     {.getter = [ipl_of](const widgets::AnyRecord& r) {
                          // Credit is worked out at each reading and not stored: "Yes" means that
                          // lopa::credit_reasons() returned no objection. The colour callback asks
                          // the same question, so the shaded cells are exactly those that read
                          // "No".
                          auto i = ipl_of(r);
                          if (!i) return QString();
                          return lopa::credit_reasons(*i).isEmpty() ? QStringLiteral("Yes") : QStringLiteral("No");
                      },
                      .width = 90,
                      .color = [ipl_of](const widgets::AnyRecord& r) {
                          auto i = ipl_of(r);
                          if (!i || lopa::credit_reasons(*i).isEmpty()) return QString();
                          return QStringLiteral("#fbe7c6");
                      }}),
        widgets::Col(QStringLiteral("basis"), QStringLiteral("Basis"), QStringLiteral("computed"), {},
                     {.getter = [ipl_of](const widgets::AnyRecord& r) {
                          auto i = ipl_of(r);
                          return i ? i->basis : QString();
                      },
                      .setter = [this, ipl_of](const widgets::AnyRecord& r, const QString& text) {
                          if (auto i = ipl_of(r)) _set_ipl_basis(i, text);
                      }}),
    };
    auto* ipl_box = new QGroupBox(QStringLiteral("Independent protection layers"), pane);
    auto* ipl_l = new QVBoxLayout(ipl_box);
    ipl = new widgets::ListTable(ctl, std::move(ipl_cols), widgets::factory_of<IPL>(),
                                 {.add_label = QStringLiteral("Add IPL")}, ipl_box);
    auto* typ_ipl = new QPushButton(QStringLiteral("Typical IPL\u2026"), ipl);
    ipl->bar->insertWidget(2, typ_ipl);
    auto* qual_btn = new QPushButton(QStringLiteral("Qualify\u2026"), ipl);
    qual_btn->setToolTip(
        QStringLiteral("Record whether the selected IPL is independent, specific and auditable, and the basis"));
    ipl->bar->insertWidget(3, qual_btn);
    ipl_l->addWidget(ipl);
    pl->addWidget(ipl_box);

    connect(typ_ipl, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Typical IPL"), [this] { _typical_ipl(); }, ctl, this));
    connect(qual_btn, &QPushButton::clicked, this,
            wrapped(QStringLiteral("IPL qualification"), [this] { qualify_ipl(); }, ctl, this));
    connect(ipl, &widgets::ListTable::edited, this,
            wrapped(QStringLiteral("LOPA scenario"), [this] { _recalc(); }, ctl, this));
}

// Unlike the scenario form, this one is not connected to _recalc(): its texts are notes beside the
// calculation and are not credited.
void LopaView::build_other_safeguards(QVBoxLayout* pl, QWidget* pane) {
    nonipl = new widgets::Form(ctl, pane);
    nonipl->text(QStringLiteral("non_ipl_safeguards"), QStringLiteral("Other safeguards (not credited)"), 40);
    nonipl->text(QStringLiteral("comments"), QStringLiteral("Comments"), 40);
    pl->addWidget(nonipl);
}

void LopaView::build_result(QVBoxLayout* pl, QWidget* pane) {
    auto* res_box = new QGroupBox(QStringLiteral("Result"), pane);
    auto* res_l = new QVBoxLayout(res_box);
    result = new QLabel(res_box);
    result->setWordWrap(true);
    result->setTextFormat(Qt::RichText);
    res_l->addWidget(result);
    auto* res_row = new QHBoxLayout();
    auto* rec_btn = new QPushButton(QStringLiteral("Raise recommendation"), res_box);
    auto* row_btn = new QPushButton(QStringLiteral("Go to worksheet row"), res_box);
    res_row->addWidget(rec_btn);
    res_row->addWidget(row_btn);
    res_row->addStretch(1);
    res_l->addLayout(res_row);
    pl->addWidget(res_box);

    connect(rec_btn, &QPushButton::clicked, this,
            wrapped(QStringLiteral("New recommendation"), [this] { _rec(); }, ctl, this));
    connect(row_btn, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Go to worksheet row"), [this] { _row(); }, ctl, this));
}

void LopaView::build_details_popup(QWidget* pane) {
    details = new QScrollArea();
    details->setWidgetResizable(true);
    details->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    details->setWidget(pane);
    // The pop-up's parent is the host's window, or nothing without a host, but not this page. That
    // is why the destructor deletes it explicitly.
    details_popup = new drawer::DetailsPopup(main ? main->window_widget() : nullptr,
                                             QStringLiteral("LOPA scenario details"), details, QSize(600, 760));
    popup_ = details_popup;
    // Closing the pop-up by its own means ends up here as well, so the Details button does not
    // stay pressed.
    connect(details_popup, &drawer::DetailsPopup::closed, this,
            wrapped(QStringLiteral("Details"), [this] { set_details(false); }, ctl, this));
}

LopaView::~LopaView() {
    // Nothing the grid says while it goes may reach the details, which go first.
    disconnect(grid, nullptr, this, nullptr);
    // The pop-up belongs to the host window; it goes with the page.
    delete popup_.data();
}

// ---------------------------------------------------------------- page

void LopaView::reload() {
    grid->rebuild();
    _sel(grid->current());
}

bool LopaView::select_id(const QString& id) {
    auto study = ctl->study();
    auto s = study ? study::lopa_by_id(*study, id) : nullptr;
    if (!s) return false;
    select(s);
    return true;
}

// False means that the scenario was not found, and says nothing about the column. With an empty
// column name the row is selected and no cell is focused.
bool LopaView::goto_cell(const QString& record_id, const QString& column) {
    if (!select_id(record_id)) return false;
    if (!column.isEmpty()) grid->focus_cell(record_id, column);
    return true;
}

// The grid is rebuilt first so that a scenario it does not show yet can be selected. _sel() is
// then called directly, so the details do not depend on the grid reporting the change.
void LopaView::select(const Ptr<LopaScenario>& s) {
    if (!s) return;
    grid->rebuild(s->id);
    grid->select(s->id);
    _sel(s);
}

// Keeps the pop-up and the button in the same state, whichever of them changed first. Each is set
// only if it differs, and this ends the circle: closing the pop-up calls this with false, the
// button is unchecked, its toggled signal calls this again, and that time nothing differs.
void LopaView::set_details(bool flag) {
    if (details_popup->isVisible() != flag) details_popup->setVisible(flag);
    if (details_btn->isChecked() != flag) details_btn->setChecked(flag);
}

std::vector<FormatCell> LopaView::format_cells() const { return grid->format_cells(); }
json LopaView::current_format() const { return grid->current_format(); }
void LopaView::refresh_formats() { grid->refresh_formats(); }
QWidget* LopaView::format_view() const { return grid->format_view(); }

// ---------------------------------------------------------------- details and verdict

void LopaView::grid_selected(const Ptr<LopaScenario>& s) {
    if (_recalculating) {
        // A rebuild caused by an edit in the details: keep the field being
        // typed in; _recalc looks at the grid's scenario afterwards.
        _missed_selection = true;
        return;
    }
    _sel(s);
}

// Holds one message per field. A second refusal of the same field replaces the text in place, so
// the verdict lists a field once and in the order the refusals began.
void LopaView::set_bad(const QString& attr, const QString& message) {
    for (auto& [k, m] : _bad)
        if (k == attr) {
            m = message;
            return;
        }
    _bad.emplace_back(attr, message);
}

void LopaView::drop_bad(const QString& attr) {
    std::erase_if(_bad, [&](const auto& e) { return e.first == attr; });
}

// Puts back the values of fields whose text was refused when the user leaves them. Typing "5e-3"
// over 0.1 passes through "5", which is valid and stored, and then "5e", which is not. Leaving at
// that point would keep 5 in the record, so 0.1 is restored and the status line says that the text
// was not applied. A scenario that is no longer in the study is left alone.
void LopaView::settle_refused() {
    auto study = ctl->study();
    if (!lp || _bad.empty() || !study || !in_study(*study, lp.get())) return;
    bool changed = false;
    for (const auto& [attr, message] : _bad) {
        auto before = _before.find(attr);
        if (before == _before.end()) continue;
        std::optional<double>& v = field_of(*lp, attr);
        // A text that was wrong from its first character never changed the stored value; then only
        // the message is given and the study is not reported as changed.
        if (v != before->second) {
            v = before->second;
            changed = true;
        }
        QLineEdit* edit = attr == QLatin1String("target_per_yr") ? target : ief;
        emit ctl->status(field_label(attr) + QStringLiteral(" not changed: '") + edit->text().trimmed() +
                         QStringLiteral("' was not applied."));
    }
    if (changed) ctl->touch();
}

// Points the details at s, which may be null. It is also called for the scenario already shown, to
// refill the fields after code has set a value, as _typical_ief() does.
void LopaView::_sel(const Ptr<LopaScenario>& s) {
    // This has to come first: it needs the previous scenario, its refusals and earlier values, and
    // the text still standing in the two line edits, all of which are replaced below.
    settle_refused();
    // Another scenario's verdict takes the height it needs.
    if (s != lp) result->setMinimumHeight(0);
    lp = s;
    _bad.clear();
    _before.clear();
    form->bind(widgets::AnyRecord(lp));
    nonipl->bind(widgets::AnyRecord(lp));
    for (auto* t : {en, mo, ipl}) t->setEnabled(bool(lp));
    if (!lp) {
        target->clear();
        ief->clear();
        en->clear_items();
        mo->clear_items();
        ipl->clear_items();
        result->setText(NO_SCENARIO);
        return;
    }
    target->setText(tables::fmt_freq(lp->target_per_yr));
    ief->setText(tables::fmt_freq(lp->ief_per_yr));
    en->set_items(widgets::list_of(lp, lp->enabling));
    mo->set_items(widgets::list_of(lp, lp->modifiers));
    ipl->set_items(widgets::list_of(lp, lp->ipls));
    _recalc();
}

// Runs at every keystroke in Target or IEF. A refused text leaves the record at the last accepted
// value and enters a message in _bad, which makes _recalc() withhold the verdict. An accepted one
// removes the message, is stored at once and is reported to the controller.
void LopaView::_num(const QString& attr, const QString& text) {
    if (!lp) return;
    const QString label = field_label(attr);
    std::optional<double>& field = field_of(*lp, attr);
    // Noted once per field, before the first keystroke changes it, and kept until _sel() clears
    // it. Noting it again at later keystrokes would make settle_refused() restore a half-typed
    // number.
    if (!_before.count(attr)) _before[attr] = field;
    std::optional<double> v;
    try {
        v = widgets::parse_float(text);
    } catch (const hzn::InvalidValue&) {
        set_bad(attr, label + QStringLiteral(": '") + text.trimmed() + QStringLiteral("' is not a number"));
        _recalc();
        return;
    }
    // A missing value passes and is stored as missing; for the target this means that the matrix
    // TMEL applies, as the field's label says. Zero and negative numbers are refused here,
    // although they are numbers.
    if (v && !model::valid_frequency(v)) {
        set_bad(attr, label + QStringLiteral(" must be a finite number greater than 0"));
        _recalc();
        return;
    }
    drop_bad(attr);
    field = v;
    ctl->touch();
    _recalc();
}

void LopaView::_recalc() {
    if (!lp) return;
    auto study = ctl->study();
    const lopa::LopaResult r = lopa::evaluate(*lp, *study->risk_matrix);
    auto or_text = [](const QString& s, const QString& fallback) { return s.isEmpty() ? fallback : s; };
    QStringList lines;
    lines << QStringLiteral("IEF ") + or_text(tables::fmt_freq(r.ief), QStringLiteral("not set")) +
                 QStringLiteral(" /yr \u00D7 enabling ") + g3(r.enabling) + QStringLiteral(" \u00D7 modifiers ") +
                 g3(r.modifiers) + QStringLiteral(" \u00D7 \u03A0 PFD ") + g3(r.ipl_product);
    lines << QStringLiteral("<b>Mitigated frequency: ") +
                 or_text(tables::fmt_freq(r.mitigated), QStringLiteral("not known")) + QStringLiteral(" /yr</b>");
    lines << QStringLiteral("Target: ") + or_text(tables::fmt_freq(r.target), QStringLiteral("not set")) +
                 QStringLiteral(" /yr  (") + or_text(esc(r.target_source), QStringLiteral("not set")) +
                 QStringLiteral(")");
    const QString gap = QString::fromLatin1(theme::GAP), check = QString::fromLatin1(theme::CHECK),
                  note = QString::fromLatin1(theme::NOTE);
    for (const auto& [k, m] : _bad)
        lines << QStringLiteral("<b style='color:") + gap + QStringLiteral("'>Not applied: ") + esc(m) +
                     QStringLiteral(". No verdict until it is corrected.</b>");
    // With a refused entry the screen and the record disagree, so no verdict is given at all.
    // Otherwise the upper-bound case is tested first, because the plain "met" branch would accept
    // it too and drop the note on data gaps. The last branch is for a known frequency without
    // anything to compare it with. The first two read *r.ratio untested and rely on evaluate()
    // giving a ratio whenever it sets meets.
    if (_bad.empty()) {
        if (r.meets && *r.meets && r.bound()) {
            lines << QStringLiteral("<b style='color:") + check +
                         QStringLiteral("'>TARGET MET AS AN UPPER BOUND (ratio ") + g3(*r.ratio) +
                         QStringLiteral(")</b> \u00B7 data gaps: the missing factors were taken as 1; complete them "
                                        "before relying on this result");
        } else if (r.meets) {
            const bool met = *r.meets;
            lines << QStringLiteral("<b style='color:") +
                         (met ? QStringLiteral("#15803d") : QStringLiteral("#b91c1c")) + QStringLiteral("'>") +
                         (met ? QStringLiteral("TARGET MET") : QStringLiteral("TARGET NOT MET")) +
                         QStringLiteral(" (ratio ") + g3(*r.ratio) + QStringLiteral(")</b> \u00B7 ") +
                         esc(r.sil_needed);
        } else if (r.mitigated && !r.ratio) {
            lines << QStringLiteral("<b style='color:") + check + QStringLiteral("'>") + lopa::NO_TARGET.toUpper() +
                         QStringLiteral("</b> \u00B7 the frequency is known; give a valid target (or a TMEL in the "
                                        "matrix) to judge it");
        }
    }
    if (!r.credited.isEmpty()) {
        QStringList names;
        for (const QString& n : r.credited) names << esc(n);
        lines << QStringLiteral("Credited: ") + names.join(QStringLiteral("; "));
    }
    for (const QString& e : r.not_credited)
        lines << QStringLiteral("<span style='color:") + note + QStringLiteral("'>Not credited: ") + esc(e) +
                     QStringLiteral("</span>");
    for (const QString& e : r.warnings)
        lines << QStringLiteral("<span style='color:") + check + QStringLiteral("'>\u26A0 ") + esc(e) +
                     QStringLiteral("</span>");
    for (const QString& e : r.missing)
        lines << QStringLiteral("<span style='color:") + gap + QStringLiteral("'>Missing: ") + esc(e) +
                     QStringLiteral("</span>");
    if (!lp->recommendation_ids.isEmpty()) {
        QStringList refs;
        // An id that the study no longer knows is passed over, so the line can list fewer entries
        // than the scenario holds.
        for (const QString& id : lp->recommendation_ids)
            if (auto rec = study::rec_by_id(*study, id)) refs << esc(rec->ref);
        lines << QStringLiteral("Recommendations: ") + refs.join(QStringLiteral(", "));
    }
    // While the same scenario is shown its verdict never gets shorter: a
    // shorter text (an IPL credited, a line it no longer misses) would
    // shorten the details, and a pop-up scrolled to their end would move
    // them down under the user's mouse.
    if (result->isVisible()) result->setMinimumHeight(std::max(result->minimumHeight(), result->height()));
    result->setText(lines.join(QStringLiteral("<br>")));

    // The grid follows; a rebuild it makes (the groups changed) does not
    // rebind the details to the scenario they already show.
    _recalculating = true;
    _missed_selection = false;
    // Clears the flag even when update_texts() throws. Left set, it would make grid_selected() put
    // off each later selection and the details would no longer follow the grid.
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{_recalculating};
    grid->update_texts();
    // Cleared here as well, without waiting for the end of the scope: the _sel() below runs
    // _recalc() again and must find the page in its normal state.
    _recalculating = false;
    if (_missed_selection) {
        _missed_selection = false;
        auto cur = grid->current();
        // A selection that arrived during the rebuild is made up for now, but only if the grid
        // really stands on another scenario. Rebinding the same one would refill the field the
        // user is typing in.
        if (cur != lp) _sel(cur);
    }
}

QString LopaView::_result_text(const LopaScenario& s) const {
    const lopa::LopaResult r = lopa::evaluate(s, *ctl->study()->risk_matrix);
    if (!r.meets) return lopa::verdict(std::nullopt, std::nullopt, false, false, r.mitigated);
    if (*r.meets) return lopa::verdict(true, r.ratio, r.bound());
    return QStringLiteral("Gap \u00D7") + g3(*r.ratio);
}

QString LopaView::_result_color(const LopaScenario& s) const {
    const lopa::LopaResult r = lopa::evaluate(s, *ctl->study()->risk_matrix);
    return lopa_ledger::result_fill(r.meets, r.bound());
}

// ---------------------------------------------------------------- rows and columns

void LopaView::new_row() {
    auto study = ctl->study();
    auto s = std::make_shared<LopaScenario>();
    s->ref = study::next_ref(*study, QStringLiteral("lopa"));
    s->group = QStringLiteral("New impact event");
    study->lopa.push_back(s);
    ctl->structural();
    grid->rebuild(s->id);
}

void LopaView::delete_rows() {
    model::List<LopaScenario> sel = grid->selected_scenarios();
    if (sel.empty()) return;
    if (!prompt::confirm(this, QStringLiteral("Delete LOPA rows"),
                         QStringLiteral("Delete ") + QString::number(sel.size()) +
                             QStringLiteral(" LOPA row(s)? (Undo is available.)")))
        return;
    auto study = ctl->study();
    // The selection was taken before the question was asked and its pointers keep the scenarios
    // alive, but not necessarily in the study. Testing each one just before its turn skips those
    // that have gone meanwhile.
    for (const auto& s : sel)
        if (s && in_study(*study, s.get())) study::delete_lopa(*study, *s);
    ctl->structural();
    grid->rebuild();
}

void LopaView::_delete_column() {
    const QModelIndex idx = grid->tree->currentIndex();
    Ptr<model::ColumnDef> col;
    // The current cell's column number is used as an index into grid->_cols, so the tree's columns
    // and that list must stay in the same order. An index outside the list leaves col null and
    // leads to the message below.
    if (idx.isValid() && idx.column() >= 0 && idx.column() < int(grid->_cols.size())) col = grid->_cols[size_t(idx.column())];
    if (!col) {
        prompt::information(this, QStringLiteral("Delete column"), QStringLiteral("Click a cell in the column first."));
        return;
    }
    if (col->builtin) {
        prompt::information(this, QStringLiteral("Delete column"),
                            QStringLiteral("'") + col->label +
                                QStringLiteral("' is a built-in column: hide it instead (right-click the heading)."));
        return;
    }
    grid->delete_column(col);
}

// Takes the user to the columns page and, if that page offers ColumnsCommands, switches it to the
// LOPA columns. Without a host there is nowhere to go.
void LopaView::_columns() {
    if (!main) return;
    main->go(QStringLiteral("columns"));
    if (auto* cc = dynamic_cast<ColumnsCommands*>(main->page(QStringLiteral("columns"))))
        cc->show_method(QStringLiteral("lopa"));
}

void LopaView::park_cell() { grid->park_cell(std::nullopt); }

// The grid's painter reads the study's gridline setting when it paints.
void LopaView::repaint_grid() {
    // A scroll area draws its contents in its viewport, so that is the widget that has to be told
    // to repaint.
    if (auto* v = qobject_cast<QAbstractScrollArea*>(grid->format_view())) v->viewport()->update();
    grid->update();
}

// Deletes a column by its key and does not look at the current cell. False when there is no study
// or no such LOPA column, and otherwise the grid's own answer.
bool LopaView::delete_column(const QString& key) {
    auto study = ctl->study();
    auto col = study ? columns::find(*study, QStringLiteral("lopa"), key) : nullptr;
    if (!col) return false;
    return grid->delete_column(col);
}

// ---------------------------------------------------------------- qualification

std::unique_ptr<IplQualifyDialog> LopaView::qualify_ipl(Ptr<IPL> which) {
    if (!lp) return nullptr;
    if (!which) which = ipl->current().as<IPL>();
    if (!which) {
        prompt::information(dialog_parent(), QStringLiteral("IPL qualification"), QStringLiteral("Select an IPL first."));
        return nullptr;
    }
    auto dlg = std::make_unique<IplQualifyDialog>(dialog_parent(), which, hzn::me(), lp);
    const int answer = prompt::exec(dlg.get());
    if (answer == QDialog::Accepted) {
        ctl->structural();
        ipl->refresh();
        _recalc();
    }
    refocus_details(ipl->table);
    return dlg;
}

// Dialogs are opened from the pop-up while it is visible. With the page as their parent they would
// belong to the main window and could appear behind the pop-up.
QWidget* LopaView::dialog_parent() {
    if (details_popup && details_popup->isVisible()) return details_popup;
    return this;
}

// Returns the keyboard to the field the user came from once a dialog has closed. It does nothing
// unless the pop-up is visible and contains the field, so a call from elsewhere does not pull the
// focus into the details.
void LopaView::refocus_details(QWidget* field) {
    if (!details_popup || !details_popup->isVisible() || !field || !details_popup->isAncestorOf(field)) return;
    details_popup->activateWindow();
    field->setFocus(Qt::OtherFocusReason);
}

void LopaView::_set_ipl_basis(const Ptr<IPL>& which, const QString& text) {
    if (!which) return;
    // A true result means that the basis was emptied and took the earlier decision with it; the
    // status line says so, since the user only changed a text. The table is refreshed in either
    // case, because the answers and the credit shown beside the basis can change as well.
    if (lopa::set_basis(*which, text, hzn::me()))
        emit ctl->status(QStringLiteral("Basis cleared: '") + (which->text.isEmpty() ? QStringLiteral("IPL") : which->text) +
                         QStringLiteral("' is no longer credited (the previous decision is kept in its qualification "
                                        "log)."));
    ipl->refresh();
}

// ---------------------------------------------------------------- typical values

namespace {
const QString SCREENING = QStringLiteral("CCPS screening values: verify against the company register:");
}

// Sets the IEF and its basis from a list of typical values. The focus goes back to the field
// before the answer is looked at, so cancelling also leaves the user where they were.
void LopaView::_typical_ief() {
    if (!lp) return;
    QStringList items;
    for (const auto& ief : library::TYPICAL_IEF) items << library::ief_line(ief);
    auto chosen = prompt::get_item(dialog_parent(), QStringLiteral("Typical IEF"), SCREENING, items, 0, false);
    refocus_details(ief);
    if (!chosen) return;
    // The prompt returns the text of a line, and its position leads back to the library entry. The
    // list must therefore keep the library's order; of two identical lines the first would be
    // taken.
    const qsizetype i = items.indexOf(*chosen);
    if (i < 0) return;
    const auto& [name, f] = library::TYPICAL_IEF[size_t(i)];
    // The chosen value replaces whatever was being typed in the IEF field.
    drop_bad(QStringLiteral("ief_per_yr"));
    // With neither a refusal nor an earlier value left for the IEF, settle_refused(), which _sel()
    // runs first, cannot undo the choice. A refused Target is still settled there.
    _before.erase(QStringLiteral("ief_per_yr"));
    lp->ief_per_yr = f;
    lp->ief_basis = name + QStringLiteral(": ") + library::LOPA_SOURCE;
    ctl->structural();
    _sel(lp);
}

void LopaView::_typical_ipl() {
    if (!lp) return;
    QStringList items;
    for (const auto& t : library::TYPICAL_IPL) items << library::ipl_line(t);
    auto chosen = prompt::get_item(dialog_parent(), QStringLiteral("Typical IPL"), SCREENING, items, 0, false);
    refocus_details(ipl->table);
    if (!chosen) return;
    const qsizetype i = items.indexOf(*chosen);
    if (i < 0) return;
    const auto& t = library::TYPICAL_IPL[size_t(i)];
    // The new IPL takes its name, type and PFD from the library, and the source of the figures as
    // its basis. The three qualification answers are not given here; that remains a step of its
    // own in qualify_ipl().
    auto n = std::make_shared<IPL>();
    n->text = t.name;
    n->type = t.type;
    n->pfd = t.pfd;
    n->basis = library::LOPA_SOURCE;
    lp->ipls.push_back(n);
    ctl->structural();
    // The table was given the scenario's own IPL list in _sel(), so a refresh is enough to show
    // the added entry.
    ipl->refresh();
    _recalc();
}

void LopaView::_modifier() {
    if (!lp) return;
    auto chosen = prompt::get_item(dialog_parent(), QStringLiteral("Conditional modifier"),
                                   QStringLiteral("Add (enter the study-specific value in the table):"),
                                   library::MODIFIER_PROMPTS, 0, false);
    refocus_details(mo->table);
    if (!chosen) return;
    // Only the description is filled in. The probability is for the user to enter in the table, as
    // the prompt says, because it depends on the study.
    auto p = std::make_shared<model::Probability>();
    p->text = *chosen;
    lp->modifiers.push_back(p);
    ctl->structural();
    mo->refresh();
    _recalc();
}

void LopaView::_rec() {
    if (!lp) return;
    auto text = prompt::get_multiline_text(dialog_parent(), QStringLiteral("New recommendation"),
                                           QStringLiteral("Recommendation:"));
    if (!text) return;
    // Text made up of blanks alone is treated like a cancelled prompt, so no empty recommendation
    // is created.
    const QString t = text->trimmed();
    if (t.isEmpty()) return;
    // The links tie the new entry to this scenario and to the current session. The _recalc() at
    // the end rebuilds the verdict with its line of recommendations.
    study::RecLinks links;
    links.link_lopa = lp.get();
    links.session_id = ctl->session_id();
    study::add_recommendation(*ctl->study(), t, links);
    ctl->structural();
    _recalc();
}

void LopaView::_row() {
    // A scenario that carries no consequence id, as new_row() makes them, has no worksheet row to
    // go to, and the button then does nothing.
    if (lp && !lp->consequence_id.isEmpty() && main) main->goto_(lp->consequence_id);
}

// ======================================================================= QA page

const std::map<QString, QString>& QAView::COLORS() {
    static const std::map<QString, QString> colors = {
        {qa::GAP, QString::fromLatin1(theme::GAP)},
        {qa::CHECK, QString::fromLatin1(theme::CHECK)},
        {qa::NOTE, QString::fromLatin1(theme::NOTE)},
    };
    return colors;
}

QAView::QAView(Controller* ctl_, Host* main_) : QWidget(nullptr), ctl(ctl_), main(main_) {
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(widgets::heading(QStringLiteral("QA & gap register"),
                                    QStringLiteral("Gaps (missing data or decisions), checks (inconsistencies and rule "
                                                   "breaches) and notes. Double-click to go to it."),
                                    this));
    auto* row = new QHBoxLayout();
    summary = new QLabel(this);
    row->addWidget(summary, 1);
    auto* rerun = new QPushButton(QStringLiteral("Re-run checks"), this);
    row->addWidget(rerun);
    lay->addLayout(row);
    // Sorting stays off: a row's number is the index of its finding, and _go() looks the finding
    // up by it.
    table = new QTableWidget(0, 4, this);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Type"), QStringLiteral("Area"), QStringLiteral("Ref"), QStringLiteral("Finding")});
    table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    table->setColumnWidth(0, 70);
    table->setColumnWidth(1, 130);
    table->setColumnWidth(2, 200);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows are sized to their findings at every reload: a finding's text
    // met before is not laid out again.
    table->setItemDelegate(new cell_style::MemoSizeDelegate(table));
    lay->addWidget(table);
    connect(rerun, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Re-run checks"), [this] { reload(); }, ctl, this));
    // This handler takes both arguments of the signal, so it can go to the guard without loose()
    // around it.
    connect(table, &QTableWidget::cellDoubleClicked, this,
            guard::wrap(QStringLiteral("Go to finding"), [this](int r, int c) { _go(r, c); }, ctl, this));
    // Edits made on other pages leave the findings behind the study: they are
    // found again when the page is next shown.
    if (ctl) connect(ctl, &Controller::changed, this, [this] { stale_ = true; });
}

void QAView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (stale_) guard::run(QStringLiteral("QA & gap register"), [this] { reload(); }, ctl, this);
}

// Runs the checks on the whole study and fills the table from nothing. The findings stay in the
// member, because _go() needs their target ids, which the table does not show.
void QAView::reload() {
    findings = qa::run(*ctl->study());
    auto counts = qa::summary(findings);
    auto count = [&](const QString& k) {
        auto it = counts.find(k);
        // A kind without findings may have no entry in the map; it is shown as 0.
        return QString::number(it == counts.end() ? 0 : it->second);
    };
    summary->setText(QStringLiteral("<b>") + count(qa::GAP) + QStringLiteral("</b> gaps \u00B7 <b>") +
                     count(qa::CHECK) + QStringLiteral("</b> checks \u00B7 <b>") + count(qa::NOTE) +
                     QStringLiteral("</b> notes"));
    table->setUpdatesEnabled(false);
    // Going through zero rows deletes the old items first. Updates are off meanwhile, so the empty
    // table is not painted.
    table->setRowCount(0);
    table->setRowCount(int(findings.size()));
    const auto& colors = COLORS();
    const QColor plain(QString::fromLatin1(theme::TEXT));
    for (int r = 0; r < int(findings.size()); ++r) {
        const qa::Finding& f = findings[size_t(r)];
        const QString values[4] = {f.kind, f.area, f.ref, f.message};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(values[c]);
            if (c == 0) {
                auto it = colors.find(f.kind);
                item->setForeground(it == colors.end() ? plain : QColor(it->second));
            }
            table->setItem(r, c, item);
        }
    }
    table->setUpdatesEnabled(true);
    table->resizeRowsToContents();
    // Set last on purpose of order: if anything above throws, the page remains stale and
    // showEvent() tries again the next time it is shown.
    stale_ = false;
}

void QAView::_go(int row, int) {
    if (row < 0 || row >= int(findings.size()) || !main) return;
    const qa::Finding& f = findings[size_t(row)];
    // A finding about one record leads to that record; one without a target id concerns an area as
    // a whole and leads there.
    if (!f.target_id.isEmpty())
        main->goto_(f.target_id);
    else
        main->goto_area(f.area);
}

// ======================================================================= history page

namespace {
QTableWidget* plain_table(const QStringList& headings, QWidget* parent) {
    auto* t = new QTableWidget(0, int(headings.size()), parent);
    t->setHorizontalHeaderLabels(headings);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return t;
}

// The height of a table showing its heading and `rows` whole rows.
int rows_high(QTableWidget* t, int rows) {
    return t->horizontalHeader()->sizeHint().height() + rows * t->verticalHeader()->defaultSectionSize() +
           2 * t->frameWidth() + 2;
}

// A table kept to the height of its heading and `rows` rows (it scrolls
// beyond), so that the page's long list takes the rest.
void keep_to_rows(QTableWidget* t, int rows) { t->setMaximumHeight(rows_high(t, rows)); }
}  // namespace

HistoryView::HistoryView(Controller* ctl_, Host* main_) : QWidget(nullptr), ctl(ctl_), main(main_) {
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(widgets::heading(QStringLiteral("History & revisions"),
                                    QStringLiteral("Every save is logged in a hash chain. Issuing a revision freezes "
                                                   "a copy of the record inside the file."),
                                    this));
    integrity = new QLabel(this);
    integrity->setWordWrap(true);
    lay->addWidget(integrity);

    auto* issued = new QGroupBox(QStringLiteral("Issued revisions"), this);
    auto* il = new QVBoxLayout(issued);
    issues = plain_table({QStringLiteral("Revision"), QStringLiteral("Date"), QStringLiteral("Purpose"),
                          QStringLiteral("Issued by")},
                         issued);
    issues->setColumnWidth(2, 260);
    issues->setSelectionBehavior(QAbstractItemView::SelectRows);
    keep_to_rows(issues, 2);
    // On a short page the revisions (down to their heading) and the save
    // history (down to nothing) give way before the changes do.
    issues->setMinimumHeight(rows_high(issues, 0));
    il->addWidget(issues);
    auto* row = new QHBoxLayout();
    auto* issue_btn = new QPushButton(QStringLiteral("Issue revision\u2026"), issued);
    auto* cmp_btn = new QPushButton(QStringLiteral("Compare selected with current"), issued);
    row->addWidget(issue_btn);
    row->addWidget(cmp_btn);
    row->addStretch(1);
    il->addLayout(row);
    lay->addWidget(issued);

    auto* changes = new QGroupBox(QStringLiteral("Changes (selected revision \u2192 current)"), this);
    auto* cl = new QVBoxLayout(changes);
    diff = plain_table({QStringLiteral("Change"), QStringLiteral("Ref"), QStringLiteral("Detail")}, changes);
    // The changes are the page's long list: they take the height the
    // other parts leave, and keep five whole rows however short the page.
    diff->setMinimumHeight(rows_high(diff, 5));
    cl->addWidget(diff);
    lay->addWidget(changes, 1);

    auto* saves = new QGroupBox(QStringLiteral("Save history"), this);
    auto* sl = new QVBoxLayout(saves);
    hist = plain_table({QStringLiteral("Saved"), QStringLiteral("User"), QStringLiteral("Note"),
                        QStringLiteral("Record hash")},
                       saves);
    hist->setColumnWidth(0, 190);
    hist->setColumnWidth(2, 260);
    keep_to_rows(hist, 4);
    // One pixel and not zero: Qt's layouts take a minimum of 0 as "not set" and would use the
    // table's own minimum size hint, which keeps it from shrinking away on a short page.
    hist->setMinimumHeight(1);
    sl->addWidget(hist);
    lay->addWidget(saves);

    connect(issue_btn, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Issue revision"), [this] { _issue(); }, ctl, this));
    connect(cmp_btn, &QPushButton::clicked, this,
            wrapped(QStringLiteral("Compare"), [this] { _compare(); }, ctl, this));
    if (ctl) {
        // An edit in place; a study put in place is told by its object.
        connect(ctl, &Controller::changed, this, [this] { stale_ = true; });
    }
}

// Fills the page from the file record. Without one an empty record stands in, so the same code
// empties both tables and reports that nothing was saved yet.
void HistoryView::reload() {
    store::FileRecord* f = ctl->file();
    static const store::FileRecord none;
    const store::FileRecord& rec = f ? *f : none;
    // The chain is made of saves, so before the first one there is nothing to check and problems()
    // is not called.
    if (rec.history.empty()) {
        integrity->setText(QStringLiteral("Not saved yet."));
    } else {
        const QStringList problems = this->problems(rec);
        if (problems.isEmpty()) {
            integrity->setText(QStringLiteral("<b style='color:#15803d'>Integrity: history chain intact.</b>"));
        } else {
            QStringList lines;
            for (const QString& p : problems) lines << text::html_escape(p);
            integrity->setText(QStringLiteral("<b style='color:#b91c1c'>Integrity:</b> ") +
                               lines.join(QStringLiteral("<br>")));
        }
    }
    issues->setRowCount(int(rec.issues.size()));
    // Room for the revisions issued, up to four; the changes take the rest.
    keep_to_rows(issues, std::clamp(int(rec.issues.size()), 2, 4));
    static const char* issue_keys[] = {"revision", "date", "purpose", "issued_by"};
    for (int r = 0; r < int(rec.issues.size()); ++r)
        for (int c = 0; c < 4; ++c)
            issues->setItem(r, c, new QTableWidgetItem(rec.issues[size_t(r)].value(QString::fromLatin1(issue_keys[c]))));
    hist->setRowCount(int(rec.history.size()));
    static const char* save_keys[] = {"saved_at", "user", "note", "sha256"};
    const int n = int(rec.history.size());
    for (int r = 0; r < n; ++r) {
        // Newest first: with three saves, row 0 shows history[2] and row 2 shows history[0]. The
        // record itself keeps its order, on which the chain depends.
        const store::SaveRecord& s = rec.history[size_t(n - 1 - r)];
        for (int c = 0; c < 4; ++c) {
            QString v = s.value(QString::fromLatin1(save_keys[c]));
            // The first 16 characters are enough to tell the saves apart by eye; the full hash
            // remains in the record.
            if (c == 3) v = v.left(16);
            hist->setItem(r, c, new QTableWidgetItem(v));
        }
    }
    // A hidden page does not compare anything; showEvent() calls reload() again when it appears,
    // and the comparison is done then.
    if (isVisible()) compare_again();
}

// Orders keys by file, then by the revision's fields, then by the address of its copy. All three
// take part, so a checked result is found again only if none of them has changed.
bool HistoryView::CopyKey::operator<(const CopyKey& o) const {
    return std::tie(file, fields, copy) < std::tie(o.file, o.fields, o.copy);
}

// Path and version together identify the file as it is on disk now. A study without a path has no
// file to ask, and its version keeps the default.
HistoryView::FileKey HistoryView::file_key() const {
    FileKey k;
    k.path = ctl->path();
    if (!k.path.isEmpty()) k.version = files::file_version(k.path);
    return k;
}

// Describes one issued revision so that a changed field, a changed file or another copy in memory
// each gives a different key and therefore a new check. A revision whose study is not a JSON
// object has no storage to point at and gets a null address.
HistoryView::CopyKey HistoryView::copy_key(const store::IssuedRevision& r, const FileKey& file) {
    CopyKey k;
    k.file = file;
    k.fields = QStringList{r.revision, r.date, r.purpose, r.issued_by, r.issued_at, r.sha256, r.after, r.seal};
    // The copy's own storage, which moves with it (the record's list growing).
    k.copy = r.study.is_object() ? static_cast<const void*>(r.study.get_ptr<const json::object_t*>()) : nullptr;
    return k;
}

// Lists what rec.verify() objects to, and saves it from checking the same frozen copy over and
// over. The callback answers from copies_ when the key is known and calls copy_state() when it is
// not. Showing the page twice with nothing saved or replaced in between therefore checks each copy
// only the first time.
QStringList HistoryView::problems(const store::FileRecord& rec) {
    const FileKey file = file_key();
    std::map<CopyKey, store::IssuedRevision::Copy> known;
    std::optional<prompt::Busy> busy;
    const QStringList out = rec.verify([&](const store::IssuedRevision& r) {
        CopyKey k = copy_key(r, file);
        auto it = copies_.find(k);
        if (it == copies_.end()) {
            // A copy not checked yet, or its file or entry changed since.
            if (!busy) busy.emplace(this, QStringLiteral("History & revisions"));
            busy->step(QStringLiteral("Checking Rev ") + r.revision + QStringLiteral("\u2026"));
            ++copy_checks_;
            it = copies_.emplace(std::move(k), r.copy_state()).first;
        }
        known.insert(*it);
        return it->second;
    });
    // Only the copies of the record as it is now are kept.
    copies_ = std::move(known);
    return out;
}

void HistoryView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    guard::run(QStringLiteral("History & revisions"), [this] { reload(); }, ctl, this);
}

void HistoryView::compare_again() {
    // The study changed since the changes shown were compared (while the
    // page was hidden, or an Undo with it shown): they are compared again,
    // so that they list what differs now.
    store::FileRecord* f = ctl->file();
    // Undo, Redo and Open put another study object in place (the host may
    // reload the page before it hears of it).
    const bool replaced = compared_study_.lock() != ctl->study();
    if (!(stale_ || replaced) || compared_.isEmpty() || !f) return;
    for (size_t i = 0; i < f->issues.size(); ++i)
        if (f->issues[i].revision == compared_ && f->issues[i].sha256 == compared_sha_) {
            // The comparison is repeated without being asked for, so it shows no warning when the
            // copy cannot be read, and it uses the copy already in memory.
            show_changes(i, false, false);
            return;
        }
    // That revision is not in this study's record (another study was
    // opened): the changes belonged to the study before, and go with it.
    issued_.reset();
    compared_.clear();
    compared_sha_.clear();
    diff->setRowCount(0);
}

// Freezes the current study as a new revision and, if the study has a file, saves it at once. A
// blank revision name ends the action, as does cancelling either prompt; a blank purpose is
// accepted.
void HistoryView::_issue() {
    store::FileRecord* f = ctl->file();
    if (!f) return;
    auto rev = prompt::get_text(this, QStringLiteral("Issue revision"), QStringLiteral("Revision (e.g. A, B, 0):"));
    if (!rev || rev->trimmed().isEmpty()) return;
    auto purpose = prompt::get_text(this, QStringLiteral("Issue revision"), QStringLiteral("Purpose (e.g. For review):"));
    if (!purpose) return;
    const QString revision = rev->trimmed();
    // Edits still open in a cell are written to the study first; otherwise the frozen copy would
    // be made without them.
    ctl->flush();
    try {
        f->issue(*ctl->study(), revision, purpose->trimmed(), hzn::me());
    } catch (const hzn::InvalidValue& e) {
        prompt::warning(this, QStringLiteral("Issue revision"), guard::message_of(e));
        return;
    }
    ctl->file_changed();
    // A study that has no path yet keeps the revision in memory only, until the user saves it.
    if (!ctl->path().isEmpty()) {
        try {
            ctl->save(QStringLiteral("Issued Rev ") + revision);
        } catch (const std::exception& e) {
            // The revision exists although the save failed, so the page is refilled to show it
            // before the message explains what is missing.
            reload();
            prompt::warning(this, QStringLiteral("Issue revision"),
                            QStringLiteral("Rev ") + revision +
                                QStringLiteral(" was issued, but the study could not be saved: ") +
                                guard::message_of(e));
            return;
        }
    }
    reload();
}

// Needs a selected revision and does nothing without one. The copy is read anew each time the
// button is used, so it is also checked again and a failure is reported.
void HistoryView::_compare() {
    const int row = issues->currentRow();
    store::FileRecord* f = ctl->file();
    if (row < 0 || !f || row >= int(f->issues.size())) return;
    show_changes(size_t(row), true, true);
}

// Compares an issued revision with the current study and fills the table of changes. reread forces
// the copy to be read again even if it is the one in memory; warn decides whether a copy that
// cannot be read is reported or passed over silently, in which case the earlier changes stay on
// display.
void HistoryView::show_changes(size_t index, bool warn, bool reread) {
    store::FileRecord* f = ctl->file();
    if (!f || index >= f->issues.size()) return;
    const QString revision = f->issues[index].revision;
    const QString sha = f->issues[index].sha256;
    prompt::Busy busy(this, QStringLiteral("Compare"));
    model::Ptr<model::Study> old;
    if (!reread && issued_ && revision == compared_ && sha == compared_sha_) {
        old = issued_;
    } else {
        busy.step(QStringLiteral("Reading Rev ") + revision + QStringLiteral("\u2026"));
        // Reading the copy checks it against its hash: the integrity line
        // knows it from then on.
        CopyKey key = copy_key(f->issues[index], file_key());
        ++copy_checks_;
        try {
            old = f->issued_study(revision);
        } catch (const std::exception& e) {
            // A copy that could not be read loses its earlier result, so the next integrity check
            // looks at it again instead of repeating what was known.
            copies_.erase(key);
            // Told once the progress dialog has closed.
            if (warn)
                prompt::warning_when_done(this, QStringLiteral("Compare"),
                                          QStringLiteral("Rev ") + revision + QStringLiteral(" cannot be read: ") +
                                              guard::message_of(e));
            return;
        }
        copies_[std::move(key)] = store::IssuedRevision::Copy::Intact;
    }
    busy.step(QStringLiteral("Comparing Rev ") + revision + QStringLiteral(" with the study\u2026"));
    // Pending in-cell edits belong to the study as it is now.
    ctl->flush();
    const std::vector<compare::Change> rows = compare::compare(*old, *ctl->study());
    ++comparisons_;
    // What was compared is noted only after the comparison has succeeded, so an exception before
    // this point leaves the table and the notes about it matching each other.
    issued_ = std::move(old);
    compared_ = revision;
    compared_sha_ = sha;
    compared_study_ = ctl->study();
    // Cleared after the flush above, not before it: writing the pending edits can report a change,
    // which sets this flag, and those edits are already part of the comparison.
    stale_ = false;
    diff->setUpdatesEnabled(false);
    diff->setRowCount(0);
    if (rows.empty()) {
        // An explicit row tells "compared, nothing differs" apart from the empty table of a page
        // where nothing has been compared.
        diff->setRowCount(1);
        diff->setItem(0, 0, new QTableWidgetItem(QStringLiteral("No changes")));
    } else {
        diff->setRowCount(int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r) {
            const auto& c = rows[size_t(r)];
            diff->setItem(r, 0, new QTableWidgetItem(c.change));
            diff->setItem(r, 1, new QTableWidgetItem(c.ref));
            diff->setItem(r, 2, new QTableWidgetItem(c.detail));
        }
    }
    diff->setUpdatesEnabled(true);
}

// ======================================================================= registration

void register_pages() {
    host::register_page(QStringLiteral("lopa"), host::page_title(QStringLiteral("lopa")),
                        [](Controller* ctl, Host* main) -> QWidget* { return new LopaView(ctl, main); });
    host::register_page(QStringLiteral("qa"), host::page_title(QStringLiteral("qa")),
                        [](Controller* ctl, Host* main) -> QWidget* { return new QAView(ctl, main); });
    host::register_page(QStringLiteral("history"), host::page_title(QStringLiteral("history")),
                        [](Controller* ctl, Host* main) -> QWidget* { return new HistoryView(ctl, main); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_review_panes_register_pages() { register_pages(); }

}  // namespace hzn::ui::review_panes
