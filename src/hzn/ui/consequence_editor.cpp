// The consequence side panel: text and category, the ranking before and with
// safeguards with their risk badges, the safeguards (typed with reuse, typical
// IPLs), the recommendations linked through the one register, the custom
// fields and the LOPA and QRA follow-up.
#include "hzn/ui/record_editors.h"

#include "core/errors.h"
#include "core/text.h"
#include "hzn/library.h"
#include "hzn/lists.h"
#include "hzn/risk.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "hzn/study_lopa.h"
#include "hzn/tables.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/worksheet.h"
#include "hzn/ui/worksheet_custom.h"

#include <QCompleter>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace hzn::ui::worksheet {

using widgets::Col;
using widgets::ColOptions;

// Returns the badge's body and its style sheet as a pair. A null level gives "not ranked" with an
// empty style, which also removes the colour left by the previous level. Code, label and action
// are escaped because the badge labels are set to rich text, where a "<" in a matrix label would
// otherwise be read as markup.
std::pair<QString, QString> risk_badge(const model::RiskLevel* level) {
    if (!level) return {QStringLiteral("not ranked"), QString()};
    const QString body = QStringLiteral("<b>") + text::html_escape(level->code) + QStringLiteral("</b>: ") +
                         text::html_escape(level->label) + QStringLiteral("<br><small>") +
                         text::html_escape(level->action) + QStringLiteral("</small>");
    // Only a colour of "#" and six hexadecimal digits reaches the style sheet.
    QString style = QStringLiteral("padding:4px; border-radius:3px;");
    // The colour is study data joined into the style sheet unquoted, hence the check. With
    // "#FFCC00" the style becomes "background:#FFCC00; padding:4px; border-radius:3px;"; with
    // anything malformed the padding and radius remain and no background is set.
    if (text::is_hex_colour(level->color)) style = QStringLiteral("background:") + level->color + QStringLiteral("; ") + style;
    return {body, style};
}

namespace {

// Turns severity or likelihood levels into (value, caption) pairs for a rank field: rank 3
// labelled "Major" becomes the value 3 with the caption "3: Major". It sorts a copy of the
// pointers, so the matrix keeps its own order.
template <class Level>
std::vector<std::pair<json, QString>> rank_options(const model::List<Level>& levels) {
    std::vector<model::Ptr<Level>> sorted;
    for (const auto& l : levels)
        if (l) sorted.push_back(l);
    // The comparison dereferences both pointers, so it relies on the loop above having dropped
    // null entries. The stable sort keeps levels that share a rank in matrix order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->rank < b->rank; });
    std::vector<std::pair<json, QString>> out;
    for (const auto& l : sorted) out.emplace_back(json(l->rank), QString::number(l->rank) + QStringLiteral(": ") + l->label);
    return out;
}

// Matches anywhere in a line and ignores case, so typing "valve" finds "Relief Valve". The
// completer reads the model it is given, so replacing the model's string list is enough to change
// the suggestions.
QCompleter* contains_completer(QStringListModel* model, QWidget* parent) {
    auto* c = new QCompleter(model, parent);
    c->setCaseSensitivity(Qt::CaseInsensitive);
    c->setFilterMode(Qt::MatchContains);
    return c;
}

}  // namespace

// Builds the widgets and connections once, before any consequence is bound; bind() fills them
// later. Handlers therefore read q and ctl->study() when they run, and must cope with either being
// absent.
ConsequenceEditor::ConsequenceEditor(Controller* ctl_, Host* main_, QWidget* parent)
    : QWidget(parent), ctl(ctl_), main(main_) {
    auto wrap = [this](const QString& title, auto fn) { return guard::wrap(title, std::move(fn), ctl, this); };
    // A handler that changes the study: a failure takes the study back to
    // where it was before the handler ran.
    auto wrap_edit = [this](const QString& title, auto fn) {
        return guard::wrap_edit(title, std::move(fn), ctl, this);
    };
    auto* lay = new QVBoxLayout(this);

    auto* title = new QLabel(tr("Consequence"), this);
    title->setObjectName(QStringLiteral("title"));
    lay->addWidget(title);

    top = new widgets::Form(ctl, this);
    top->text(QStringLiteral("text"), tr("Consequence"), 70);
    // The choices are a function that asks the controller for its current study, not a list taken
    // here, because the panel outlives a change of study and the categories belong to that study's
    // matrix.
    top->combo(QStringLiteral("category"), tr("Category"), widgets::Choices([this] {
                   const auto study = ctl->study();
                   return study && study->risk_matrix ? study->risk_matrix->categories : QStringList();
               }));
    lay->addWidget(top);

    // Ranking before and with safeguards, each with its badge.
    auto* ranking = new QHBoxLayout;
    // Builds one ranking group and hands its form and badge back through the reference parameters,
    // so the two calls below set f_u and r_u, then f_m and r_m. The attribute names passed in are
    // what tell the two groups apart: "severity" before safeguards, "severity_m" with them.
    auto ranking_box = [&](const QString& heading, const QString& sev, const QString& lik, widgets::Form*& form,
                           QLabel*& badge) {
        auto* box = new QGroupBox(heading, this);
        auto* v = new QVBoxLayout(box);
        form = new widgets::Form(ctl, box);
        form->rank(sev, tr("Severity"), [this] { return _sev_opts(); });
        form->rank(lik, tr("Likelihood"), [this] { return _lik_opts(); });
        badge = new QLabel(box);
        // risk_badge() returns markup, so the format is fixed here and not left to Qt's detection.
        badge->setTextFormat(Qt::RichText);
        form->layout_->addRow(tr("Risk"), badge);
        v->addWidget(form);
        ranking->addWidget(box);
    };
    ranking_box(tr("Unmitigated (before safeguards)"), QStringLiteral("severity"), QStringLiteral("likelihood"), f_u, r_u);
    ranking_box(tr("Mitigated (with safeguards)"), QStringLiteral("severity_m"), QStringLiteral("likelihood_m"), f_m, r_m);
    lay->addLayout(ranking);

    // Safeguards.
    auto* sg_box = new QGroupBox(tr("Safeguards"), this);
    auto* sg_lay = new QVBoxLayout(sg_box);
    sg_entry = new QLineEdit(sg_box);
    sg_entry->setPlaceholderText(tr("Add a safeguard: type to reuse one already recorded, Enter to add"));
    sg_model = new QStringListModel(this);
    sg_entry->setCompleter(contains_completer(sg_model, this));
    connect(sg_entry, &QLineEdit::returnPressed, this, wrap_edit(tr("Safeguard"), [this] { _sg_commit(); }));
    // textEdited fires for typing but not for setText() or clear(), so emptying the entry after a
    // commit does not gather the suggestions again.
    connect(sg_entry, &QLineEdit::textEdited, this,
            wrap(tr("Safeguard"), [this](const QString&) { _fresh_suggestions(); }));
    // Lets eventFilter() see the entry gain focus, so the suggestions are brought up to date
    // before the first key is typed.
    sg_entry->installEventFilter(this);
    std::vector<Col> cols;
    cols.emplace_back(QStringLiteral("text"), tr("Safeguard"), QString(), widgets::Choices{}, ColOptions{.width = 280});
    cols.emplace_back(QStringLiteral("type"), tr("Type"), QStringLiteral("combo"), widgets::Choices([this] {
                          const auto study = ctl->study();
                          return study ? lists::get_list(*study, QStringLiteral("safeguard_types")) : QStringList();
                      }),
                      ColOptions{.width = 190});
    cols.emplace_back(QStringLiteral("tag"), tr("Tag"), QString(), widgets::Choices{}, ColOptions{.width = 80});
    cols.emplace_back(QStringLiteral("claimed_ipl"), tr("IPL?"), QStringLiteral("bool"), widgets::Choices{},
                      ColOptions{.width = 45});
    cols.emplace_back(QStringLiteral("pfd"), tr("PFD"), QStringLiteral("float"), widgets::Choices{}, ColOptions{.width = 60});
    widgets::ListTableOptions opts;
    opts.add_label = tr("Add blank");
    sg = new widgets::ListTable(ctl, std::move(cols), widgets::factory_of<model::Safeguard>(), opts, sg_box);
    ipl_btn = new QPushButton(tr("Typical IPL…"), sg);
    ipl_btn->setToolTip(tr("Pick a typical IPL with its screening PFD (") + library::LOPA_SOURCE + QStringLiteral(")"));
    connect(ipl_btn, &QPushButton::clicked, this, wrap_edit(tr("Typical IPL"), [this](bool) { _typical_ipl(); }));
    sg->bar->insertWidget(2, ipl_btn);
    sg->setMinimumHeight(150);
    sg_lay->addWidget(sg_entry);
    sg_lay->addWidget(sg);
    lay->addWidget(sg_box, 2);

    // Recommendations.
    auto* rec_box = new QGroupBox(tr("Recommendations (one master register; REC numbers are permanent)"), this);
    auto* rec_lay = new QVBoxLayout(rec_box);
    rec_entry = new QLineEdit(rec_box);
    rec_entry->setPlaceholderText(
        tr("Type a new recommendation, or a REC number / words to reuse an existing one, then Enter"));
    rec_model = new QStringListModel(this);
    auto* rec_completer = contains_completer(rec_model, this);
    rec_entry->setCompleter(rec_completer);
    // QCompleter::activated also has an overload that takes a model index; qOverload selects the
    // one that delivers the chosen text, which _rec_picked() needs.
    connect(rec_completer, qOverload<const QString&>(&QCompleter::activated), this,
            wrap_edit(tr("Recommendation"), [this](const QString& t) { _rec_picked(t); }));
    connect(rec_entry, &QLineEdit::returnPressed, this, wrap_edit(tr("Recommendation"), [this] { _rec_commit(); }));
    connect(rec_entry, &QLineEdit::textEdited, this,
            wrap(tr("Recommendation"), [this](const QString&) { _fresh_suggestions(); }));
    rec_entry->installEventFilter(this);
    // The completion lists walk the whole study: gathered again only after
    // it changed, and only when an entry is about to be typed in.
    connect(ctl, &Controller::changed, this, [this] { suggestions_stale_ = true; });
    connect(ctl, &Controller::reloaded, this, [this] { suggestions_stale_ = true; });
    recs = new QListWidget(rec_box);
    recs->setMaximumHeight(90);
    connect(recs, &QListWidget::itemDoubleClicked, this,
            wrap(tr("Recommendation"), [this](QListWidgetItem* it) { _open_rec(it); }));
    auto* rec_buttons = new QHBoxLayout;
    // One row of the button table. The edits flag decides which wrapper the click handler gets:
    // buttons that change the study need the one that rolls back on failure, while copying and
    // opening the register do not.
    struct RecButton {
        QString text;
        void (ConsequenceEditor::*fn)();
        bool edits;   // changes the study
    };
    const std::vector<RecButton> buttons = {
        {tr("Unlink"), &ConsequenceEditor::_unlink, true},
        {tr("Copy recs"), &ConsequenceEditor::_copy_recs, false},
        {tr("Paste recs"), &ConsequenceEditor::_paste_recs, true},
        {tr("Open register"), &ConsequenceEditor::_open_reg, false},
    };
    for (const auto& [text, fn, edits] : buttons) {
        auto* b = new QPushButton(text, rec_box);
        // The init capture stores the member pointer in the handler itself, since the handler
        // outlives both the loop variable and the local button table.
        auto handler = [this, fn = fn](bool) { (this->*fn)(); };
        if (edits) connect(b, &QPushButton::clicked, this, wrap_edit(text, handler));
        else connect(b, &QPushButton::clicked, this, wrap(text, handler));
        rec_buttons->addWidget(b);
    }
    rec_buttons->addStretch(1);
    rec_lay->addWidget(rec_entry);
    rec_lay->addWidget(recs);
    rec_lay->addLayout(rec_buttons);
    lay->addWidget(rec_box);

    custom = new CustomFields(ctl, this);
    // A custom field edit refreshes the worksheet row without going through _edited(): the two
    // badges here depend on the built-in ranks, which such an edit leaves alone.
    connect(custom, &CustomFields::edited, this, wrap(tr("Consequence"), [this] { refill_row(); }));
    lay->addWidget(custom);

    // Follow-up.
    auto* fu_box = new QGroupBox(tr("Follow-up: LOPA and QRA"), this);
    auto* fu_lay = new QVBoxLayout(fu_box);
    f_fu = new widgets::Form(ctl, fu_box);
    f_fu->check(QStringLiteral("loss_of_containment"), tr("Loss of containment: hand over to consequence modelling / QRA"));
    f_fu->line(QStringLiteral("equipment_tag"), tr("Equipment tag"));
    f_fu->line(QStringLiteral("fluid"), tr("Fluid / material"));
    f_fu->text(QStringLiteral("comments"), tr("Remarks"), 45);
    fu_lay->addWidget(f_fu);
    auto* lopa_row = new QHBoxLayout;
    lopa_lbl = new QLabel(fu_box);
    // The line holds study text such as the scenario reference and the QRA reference, so plain
    // text makes any markup in it appear literally.
    lopa_lbl->setTextFormat(Qt::PlainText);
    lopa_lbl->setWordWrap(true);
    lopa_btn = new QPushButton(tr("Create LOPA"), fu_box);
    connect(lopa_btn, &QPushButton::clicked, this, wrap_edit(tr("LOPA"), [this](bool) { _lopa(); }));
    lopa_row->addWidget(lopa_lbl, 1);
    lopa_row->addWidget(lopa_btn);
    fu_lay->addLayout(lopa_row);
    lay->addWidget(fu_box);

    // The four forms share one handler, because a rank in either group can change a badge and any
    // of these fields may appear in the worksheet row.
    for (widgets::Form* f : {top, f_u, f_m, f_fu})
        connect(f, &widgets::Form::edited, this, wrap(tr("Consequence"), [this](const QString& a) { _edited(a); }));
    connect(sg, &widgets::ListTable::edited, this,
            wrap(tr("Safeguards"), [this] { _edited(QStringLiteral("safeguards")); }));
}

// Asks the worksheet page to redraw its current row after a change made in this panel. It does
// nothing without a host, or when the host returns no page of that name or one of another type, as
// dynamic_cast then yields null.
void ConsequenceEditor::refill_row() {
    if (!main) return;
    if (auto* page = dynamic_cast<WorksheetView*>(main->page(QStringLiteral("worksheet")))) page->update_current();
}

// ======================================================================= form and ranking

std::vector<std::pair<json, QString>> ConsequenceEditor::_sev_opts() const {
    // Without a study or a matrix the result is an empty list, so the rank field simply offers
    // nothing.
    const auto study = ctl->study();
    if (!study || !study->risk_matrix) return {};
    return rank_options(study->risk_matrix->severities);
}

std::vector<std::pair<json, QString>> ConsequenceEditor::_lik_opts() const {
    const auto study = ctl->study();
    if (!study || !study->risk_matrix) return {};
    return rank_options(study->risk_matrix->likelihoods);
}

// Points the panel at another consequence. q and method are stored first because the helpers
// called below read them from the members instead of taking arguments.
void ConsequenceEditor::bind(model::Study& study, const model::Ptr<model::Consequence>& q_, const QString& method_) {
    q = q_;
    method = method_;
    for (widgets::Form* f : {top, f_u, f_m, f_fu}) f->bind(widgets::AnyRecord(q));
    if (!q) {
        sg->clear_items();
        recs->clear();
        return;
    }
    sg->set_items(widgets::list_of(q, q->safeguards));
    custom->bind(study, method, QStringLiteral("consequence"), widgets::AnyRecord(q));
    _risk_labels();
    _recs();
    // Moving between consequences of the same study keeps the gathered suggestions; another study
    // object marks them stale. They are not rebuilt here, so stepping through rows does not walk
    // the whole study each time.
    if (ctl->study().get() != suggestions_of_) suggestions_stale_ = true;
    _lopa_state();
}

// Recomputes both badges from the bound ranks and the current matrix. The ranks are optional, and
// a pair for which level_for() finds no level shows as "not ranked".
void ConsequenceEditor::_risk_labels() {
    if (!q) return;
    const auto study = ctl->study();
    if (!study || !study->risk_matrix) return;
    const model::RiskMatrix& matrix = *study->risk_matrix;
    const std::pair<QLabel*, std::pair<std::optional<int>, std::optional<int>>> badges[] = {
        {r_u, {q->severity, q->likelihood}},
        {r_m, {q->severity_m, q->likelihood_m}},
    };
    for (const auto& [badge, ranks] : badges) {
        const auto level = risk::level_for(matrix, ranks.first, ranks.second);
        const auto [body, style] = risk_badge(level.get());
        badge->setText(body);
        badge->setStyleSheet(style);
        badge->setWordWrap(true);
    }
}

bool ConsequenceEditor::eventFilter(QObject* watched, QEvent* event) {
    // Only refreshes the suggestions and then passes the event on, so the entry still handles its
    // focus normally.
    if (event->type() == QEvent::FocusIn && (watched == sg_entry || watched == rec_entry)) _fresh_suggestions();
    return QWidget::eventFilter(watched, event);
}

void ConsequenceEditor::_fresh_suggestions() {
    // The pointer comparison catches a replaced study even if no signal has set the flag. The old
    // pointer is compared and never dereferenced, so it may outlive its study.
    if (suggestions_stale_ || ctl->study().get() != suggestions_of_) _suggestions();
}

void ConsequenceEditor::_suggestions() {
    const auto study = ctl->study();
    if (!study) return;
    // Cleared only once a study is known: with none open, the function has already returned and
    // the flag stays set for the next attempt.
    suggestions_stale_ = false;
    suggestions_of_ = study.get();
    QStringList rec_lines;
    for (const auto& r : study->recommendations)
        if (r) rec_lines << r->ref + QStringLiteral(": ") + r->text;
    rec_model->setStringList(rec_lines);
    QStringList sg_lines;
    // These lines come from tables::safeguard_text(), the same function that builds the lookup
    // keys in _sg_commit(). The two must stay in step, or a picked suggestion would no longer
    // match its safeguard and would be added as plain text.
    for (const auto& s : study::safeguard_library(*study))
        if (s) sg_lines << tables::safeguard_text(*s);
    sg_model->setStringList(sg_lines);
}

void ConsequenceEditor::_edited(const QString& attr) {
    (void)attr;
    // The attribute name is ignored: whatever was edited, the badges, the custom risk fields and
    // the worksheet row are refreshed together.
    _risk_labels();
    if (const auto study = ctl->study()) custom->_risks(*study, method);
    refill_row();
}

// ======================================================================= recommendations

void ConsequenceEditor::_recs() {
    recs->clear();
    if (!q) return;
    const auto study = ctl->study();
    if (!study) return;
    for (const QString& id : q->recommendation_ids) {
        // An id with no entry in the register is left out of the list but stays in the
        // consequence, so a list row number is not always an index into recommendation_ids.
        const auto r = study::rec_by_id(*study, id);
        if (!r) continue;
        auto* it = new QListWidgetItem(r->ref + QStringLiteral("  [") + r->status + QStringLiteral("]  ") + r->text);
        // The item carries the recommendation's id, which _unlink() and _open_rec() read back; the
        // visible text is for display only.
        it->setData(Qt::UserRole, r->id);
        recs->addItem(it);
    }
}

// Links a new or existing recommendation to the bound consequence and returns it. The result is
// null when nothing is bound, the text is blank, the study was replaced while taking the snapshot,
// or the text was refused.
model::Ptr<model::Recommendation> ConsequenceEditor::add_rec_text(const QString& text) {
    if (!q || text.trimmed().isEmpty()) return nullptr;
    // The snapshot flushes pending in-cell edits first; should that replace
    // the study, the bound row is stale and the page rebinds the panel.
    const auto bound_study = ctl->study();
    const std::string snapshot = ctl->snapshot();
    const auto study = ctl->study();
    if (!study || study != bound_study) return nullptr;
    // The register's size tells a new entry from a reused one: going from 4 to 5 reports "New",
    // while staying at 4 reports "Linked existing".
    const size_t before = study->recommendations.size();
    model::Ptr<model::Recommendation> rec;
    try {
        rec = study::use_recommendation(*study, *q, text, ctl->session_id());
    } catch (const std::exception& e) {
        // Nothing of a refused text stays: the study goes back to the snapshot.
        const auto now = ctl->study();
        // The failure may come before anything was changed, so the study is reverted only if its
        // JSON now differs from the snapshot.
        if (now && store::study_json(*now) != snapshot) ctl->revert(snapshot);
        const QString msg = guard::message_of(e);
        emit ctl->status(msg);
        prompt::warning(this, tr("Recommendation"), msg);
        return nullptr;
    }
    if (!rec) return nullptr;
    ctl->structural();
    _recs();
    suggestions_stale_ = true;
    refill_row();
    const bool fresh = study->recommendations.size() > before;
    emit ctl->status((fresh ? tr("New") : tr("Linked existing")) + tr(" recommendation ") + rec->ref + QStringLiteral("."));
    return rec;
}

void ConsequenceEditor::_rec_picked(const QString& text) {
    rec_entry->setText(text);
    _rec_commit();
}

void ConsequenceEditor::_rec_commit() {
    const QString t = rec_entry->text().trimmed();
    if (t.isEmpty()) return;
    // The text is already held in t, so the entry is empty by the time add_rec_text() runs, which
    // may show a warning dialog.
    rec_entry->clear();
    add_rec_text(t);
}

// Creates nothing itself: it moves the focus to the entry, and the user's Enter does the rest. The
// focus change also refreshes the suggestions through eventFilter().
void ConsequenceEditor::new_rec() { rec_entry->setFocus(Qt::OtherFocusReason); }

void ConsequenceEditor::_unlink() {
    if (!q) return;
    QListWidgetItem* it = recs->currentItem();
    if (!it) return;
    const QString id = it->data(Qt::UserRole).toString();
    // Looks the id up instead of using the list row, because _recs() skips unresolved ids. With
    // ids a, x, b and x unresolved, b is row 1 in the list but index 2 here. Only the link is
    // removed; the register entry stays.
    const qsizetype at = q->recommendation_ids.indexOf(id);
    if (at < 0) return;
    q->recommendation_ids.removeAt(at);
    ctl->structural();
    _recs();
    refill_row();
}

void ConsequenceEditor::_copy_recs() {
    if (!q || !main) return;
    // The clipboard lives on the host, not in this panel, so the ids survive binding another
    // consequence. Copying replaces the earlier content, and a consequence with no links empties
    // it.
    main->rec_clipboard = q->recommendation_ids;
    emit ctl->status(tr("Copied ") + QString::number(main->rec_clipboard.size()) + tr(" recommendation(s)."));
}

void ConsequenceEditor::_paste_recs() {
    if (!q) return;
    const QStringList ids = main ? main->rec_clipboard : QStringList();
    const int n = study::paste_recommendations(*ctl->study(), *q, ids);
    // When nothing was pasted, as with an empty clipboard, the study is not reported as changed,
    // but the status line still gives the count of 0.
    if (n != 0) {
        ctl->structural();
        _recs();
        refill_row();
    }
    emit ctl->status(tr("Pasted ") + QString::number(n) + tr(" recommendation(s)."));
}

void ConsequenceEditor::_open_rec(QListWidgetItem* item) {
    if (!item || !main) return;
    main->goto_(item->data(Qt::UserRole).toString());
}

void ConsequenceEditor::_open_reg() {
    if (main) main->go(QStringLiteral("recs"));
}

// ======================================================================= safeguards and LOPA

void ConsequenceEditor::_sg_commit() {
    const QString typed = sg_entry->text().trimmed();
    if (typed.isEmpty() || !q) return;
    sg_entry->clear();
    const auto study = ctl->study();
    // Maps the lower-cased display text to its safeguard, so case does not matter when reusing
    // one. If two safeguards share a text, the later one in the library wins.
    std::map<QString, model::Ptr<model::Safeguard>> reuse;
    for (const auto& s : study::safeguard_library(*study))
        if (s) reuse[tables::safeguard_text(*s).toLower()] = s;
    // Reuse copies the fields into a new object instead of sharing the found one, so editing this
    // consequence's PFD or tag later leaves the other safeguard as it was.
    auto added = std::make_shared<model::Safeguard>();
    if (const auto it = reuse.find(typed.toLower()); it != reuse.end()) {
        const model::Safeguard& found = *it->second;
        added->text = found.text;
        added->type = found.type;
        added->tag = found.tag;
        added->claimed_ipl = found.claimed_ipl;
        added->pfd = found.pfd;
    } else {
        added->text = typed;
    }
    q->safeguards.push_back(added);
    ctl->structural();
    sg->refresh();
    suggestions_stale_ = true;
    refill_row();
}

void ConsequenceEditor::_typical_ipl() {
    if (!q) return;
    QStringList items;
    for (const auto& ipl : library::TYPICAL_IPL) items << library::ipl_line(ipl);
    const auto picked = prompt::get_item(this, tr("Typical IPL"),
                                         tr("CCPS screening values: verify against the company IPL register:"), items,
                                         0, false);
    if (!picked) return;
    // The lines were added in the order of TYPICAL_IPL, so the position of the picked line is also
    // the index of its entry. Skipping an entry while building the list would break this.
    const qsizetype at = items.indexOf(*picked);
    if (at < 0) return;
    const auto& ipl = library::TYPICAL_IPL[size_t(at)];
    auto added = std::make_shared<model::Safeguard>();
    added->text = ipl.name;
    added->type = ipl.type;
    // A typical IPL starts out claimed and with its screening PFD, unlike a safeguard typed as new
    // text, which gets nothing but its text.
    added->claimed_ipl = true;
    added->pfd = ipl.pfd;
    q->safeguards.push_back(added);
    ctl->structural();
    sg->refresh();
    refill_row();
}

// Sets the line and the button caption from one lookup, so they agree: a linked scenario gives
// "Analysed in" with its reference and "Open LOPA", otherwise "Create LOPA". A QRA reference is
// appended in either case.
void ConsequenceEditor::_lopa_state() {
    if (!q) return;
    const auto study = ctl->study();
    const auto s = study ? study::linked_lopa(*study, *q) : nullptr;
    QString line = s ? tr("Analysed in ") + s->ref : tr("No LOPA scenario.");
    if (!q->qra_scenario_ref.isEmpty()) line += tr(" · QRA ref ") + q->qra_scenario_ref;
    lopa_lbl->setText(line);
    lopa_btn->setText(s ? tr("Open LOPA") : tr("Create LOPA"));
}

void ConsequenceEditor::_lopa() {
    if (!q) return;
    const auto study = ctl->study();
    const auto row = study::find_row(*study, q->id);
    if (!row) return;
    // Must be read before lopa_from_row(): once that has run, a link no longer shows whether the
    // scenario was there before. Opening an existing scenario thus does not report a structural
    // change.
    const bool fresh = !study::linked_lopa(*study, *q);
    const auto s = study::lopa_from_row(*study, *row);
    if (fresh) ctl->structural();
    if (s && main) main->goto_(s->id);
}

}  // namespace hzn::ui::worksheet
