// The site dashboard: every study of a site with its figures and actions,
// gathered from the exchange folder, an added folder of study files and the
// open study, and exported as a workbook.
#include "hzn/ui/action_board.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "hzn/exchange.h"
#include "hzn/portfolio.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/theme.h"

#include <QComboBox>
#include <QDate>
#include <QFont>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace hzn::ui::action_board {

namespace P = hzn::portfolio;
namespace X = hzn::exchange;

// keeps() compares these texts literally, so a label changed here must be changed there too, or
// its filter shows no rows. The first entry is what the combo box starts on.
const QStringList SiteDashboardView::ACT_FILTERS = {"Open",   "Overdue", "Due in 30 days", "Awaiting approval",
                                                    "Closed", "All"};

namespace {

const QString OVERDUE_RED = QStringLiteral("#f6c2bf");
// Chip colour for a risk label that the open study's matrix does not have, or whose colour there
// is not a valid hex colour.
const QString NO_LEVEL = QStringLiteral("#e5e7eb");

// Gives a reference to one shared null when obj is not an object or lacks the key, so lookups can
// be chained without checks. Otherwise the reference points into obj, which must outlive it.
const json& member(const json& obj, const char* key) {
    static const json NONE;
    if (!obj.is_object()) return NONE;
    auto it = obj.find(key);
    return it == obj.end() ? NONE : *it;
}

// A value shown as text, "" when absent; a number default where asked.
json or_default(const json& obj, const char* key, const json& fallback) {
    // A key stored with a null value counts as absent and gets the fallback too. The result is a
    // copy, unlike that of member().
    const json& v = member(obj, key);
    return v.is_null() ? fallback : v;
}

bool flag(const json& row, const char* key) { return P::truthy(member(row, key)); }

QString text_at(const json& row, const char* key) { return _cell_text(member(row, key)); }

}  // namespace

// ---------------------------------------------------------------- tile

Tile::Tile(const QString& label, QWidget* parent) : QFrame(parent) {
    // The style below selects by this object name, so the border stays on the frame and is not
    // drawn around the labels inside it, which are QFrames as well.
    setObjectName("tile");
    setStyleSheet(QStringLiteral("QFrame#tile { background:") + theme::PANEL + "; border:1px solid " + theme::BORDER +
                  "; border-radius:4px; }");
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(10, 6, 10, 6);
    value = new QLabel;
    value->setTextFormat(Qt::PlainText);
    value->setStyleSheet(QStringLiteral("font-size:22px; font-weight:600; color:") + theme::ACCENT + ";");
    l->addWidget(value);
    auto* caption = new QLabel(label);
    caption->setObjectName("muted");
    l->addWidget(caption);
}

// ---------------------------------------------------------------- page

SiteDashboardView::SiteDashboardView(Controller* ctl_, Host* main_, QWidget* parent)
    : QWidget(parent), ctl(ctl_), main(main_) {
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(widgets::heading("Site dashboard: all studies",
                                    "Built from the study summaries in the exchange folder (each study publishes "
                                    "its own), and optionally from a folder of .zirv files."));
    src = new QLabel;
    src->setObjectName("muted");
    src->setWordWrap(true);
    // The line holds folder paths. As plain text, characters such as < or & in a path are shown
    // and not read as markup.
    src->setTextFormat(Qt::PlainText);
    lay->addWidget(src);

    auto* buttons = widgets::flow_row(lay);
    struct B { const char* label; std::function<void()> fn; };
    const std::vector<B> bs = {
        {"Refresh", [this] { reload(); }},
        {"Add .zirv folder…", [this] { _add_folder(); }},
        {"Export to Excel…", [this] { _export(); }},
    };
    for (const auto& b : bs) {
        auto* btn = new QPushButton(QString::fromUtf8(b.label));
        QString title = QString::fromUtf8(b.label).remove(QStringLiteral("…"));
        // The guard gets the same title as the dialogs of _export() use, where the button label
        // alone would give "Export to Excel".
        if (title.startsWith(QLatin1String("Export"))) title = QStringLiteral("Export site dashboard");
        connect(btn, &QPushButton::clicked, this, [w = guard::wrap(title, b.fn, ctl, this)]() mutable { w(); });
        buttons->addWidget(btn);
    }

    auto* row = widgets::flow_row(lay, 8);
    // The keys are those reload() looks its values up by. "overdue" has to stay in the list,
    // because reload() restyles that tile without asking whether it exists.
    const std::vector<std::pair<const char*, const char*>> tile_defs = {
        {"studies", "Studies"},    {"approved", "Approved"},       {"in_review", "In review"},
        {"review_pct_avg", "Avg. review %"}, {"open", "Open actions"}, {"in_progress", "In progress"},
        {"overdue", "Overdue"},    {"due_30", "Due in 30 d"},      {"pending", "Awaiting approval"},
        {"closed", "Closed"},
    };
    for (const auto& [key, caption] : tile_defs) {
        auto* t = new Tile(QString::fromUtf8(caption));
        t->setFixedWidth(150);
        row->addWidget(t);
        tiles.emplace_back(QString::fromUtf8(key), t);
    }

    risk = new QLabel;
    risk->setWordWrap(true);
    risk->setTextFormat(Qt::RichText);
    lay->addWidget(risk);
    auto* sl = new QLabel("<b>Studies</b>");
    lay->addWidget(sl);
    // reload() pushes its cells in this column order and colours Approval by its index, 3. Ten
    // widths are given for eleven columns, so Owner has none of its own.
    studies = _table({"Site", "Study", "Type", "Approval", "Review %", "Actions", "Open", "Overdue", "Closed %",
                      "Next due", "Owner"},
                     {110, 220, 70, 90, 70, 60, 50, 60, 65, 90});
    studies->setMinimumHeight(140);
    lay->addWidget(studies, 1);

    auto* arow = widgets::flow_row(lay);
    arow->addWidget(new QLabel("<b>Actions</b>  show:"));
    act_filter = new QComboBox;
    act_filter->addItems(ACT_FILTERS);
    arow->addWidget(act_filter);
    find = new QLineEdit;
    find->setPlaceholderText("Filter by owner, study, text…");
    find->setMinimumWidth(220);
    arow->addWidget(find);
    // _fill_actions() relies on this order: it colours Days, Mitigated risk and Residual risk as
    // columns 8, 9 and 10. Moving a column means changing those indexes and the row it builds.
    acts = _table({"Site", "Study", "Rec. No.", "Action", "Owner", "Due", "Revised", "Stage", "Days",
                   "Mitigated risk", "Residual risk"},
                  {100, 160, 70, 260, 150, 85, 85, 130, 50, 95});
    acts->setMinimumHeight(180);
    lay->addWidget(acts, 2);

    // Both records must exist before the signals below are connected, since a changed filter or
    // search fills the action table at once and dereferences its record. The filter's items were
    // added before connecting, so building the page fills nothing.
    studies_filled_ = std::make_unique<Filled>();
    acts_filled_ = std::make_unique<Filled>();
    connect(act_filter, &QComboBox::currentIndexChanged, this,
            guard::wrap("Actions", [this](int) { _fill_actions(); }, ctl, this));
    connect(find, &QLineEdit::textChanged, this,
            guard::wrap("Actions", [this](const QString&) { _fill_actions(); }, ctl, this));
}

// What a table was last filled with, and the column widths, font and style its row heights were
// worked out for. fill() compares the first two, fill_again() the others.
struct SiteDashboardView::Filled {
    CellTexts texts;
    CellColours colours;
    std::vector<int> widths;
    QFont font;
    // Kept for comparing addresses; it is not dereferenced here.
    const QStyle* style = nullptr;
};

// Defined below Filled because destroying the two held records needs the complete type.
SiteDashboardView::~SiteDashboardView() = default;

namespace {

std::vector<int> column_widths(const QTableWidget* t) {
    std::vector<int> out;
    for (int c = 0; c < t->columnCount(); ++c) out.push_back(t->columnWidth(c));
    return out;
}

}  // namespace

// Puts rows into the table, or leaves its cells alone when texts and colours equal those of the
// last fill. The row count is compared as well, so a table whose rows were changed elsewhere is
// filled anew. On a match fill_again() still checks whether the row heights hold.
void SiteDashboardView::fill(QTableWidget* t, Filled& last, const Cells& rows, CellColours colours) {
    CellTexts texts = _cell_texts(t, rows);
    if (reuse_figures_ && t->rowCount() == int(texts.size()) && last.texts == texts && last.colours == colours) {
        fill_again(t, last);
        return;
    }
    _fill_texts(t, texts, &colours);
    // Moved into the record after _fill_texts() has read them, not before. The widths are also
    // taken afterwards, so they are the ones the filled table really has.
    last.texts = std::move(texts);
    last.colours = std::move(colours);
    last.widths = column_widths(t);
    last.font = t->font();
    last.style = t->style();
}

// Brings a table up to date whose contents are known to be unchanged. With the same widths, font
// and style nothing is done; with other widths the rows are sized again; with another font, style
// or row count the cells are written again from the record.
void SiteDashboardView::fill_again(QTableWidget* t, Filled& last) {
    // Each row was sized to its texts at the column widths of its fill: the
    // same texts at the same widths, font and style would size it the same.
    const bool same_look = last.style == t->style() && last.font == t->font();
    const bool same_rows = t->rowCount() == int(last.texts.size());
    if (reuse_figures_ && same_rows && same_look && last.widths == column_widths(t)) return;
    if (reuse_figures_ && same_rows && same_look) {
        // Only columns were widened or narrowed: the cells stay as they are,
        // and the rows are sized again.  The size of a text at a width it
        // had before is known to the delegate still.
        t->resizeRowsToContents();
    } else {
        _fill_texts(t, last.texts, &last.colours);
    }
    last.widths = column_widths(t);
    last.font = t->font();
    last.style = t->style();
}

namespace {

// True when two summaries say the same, the time each was published aside
// (a summary of the open study is stamped when it is made).  Fields in
// another order count as a difference.
bool same_summary(const json& a, const json& b) {
    if (!a.is_object() || !b.is_object()) return a == b;
    if (a.size() != b.size()) return false;
    // The sizes are equal here, so both iterators reach their end together and ib needs no check
    // of its own.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key()) return false;
        // Skipped after the keys were compared, so both summaries must have the field in the same
        // place; just its value may differ.
        if (ia.key() == "published_at") continue;
        if (*ia != *ib) return false;
    }
    return true;
}

// Compares position by position: the same summaries in another order count as changed and lead to
// new figures, which costs time but gives no wrong result.
bool same_summaries(const P::Summaries& a, const P::Summaries& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same_summary(a[i], b[i])) return false;
    return true;
}

}  // namespace

// Finds a tile by the key given in the constructor, or null when there is none.
Tile* SiteDashboardView::tile(const QString& key) const {
    for (const auto& [k, t] : tiles)
        if (k == key) return t;
    return nullptr;
}

std::pair<QString, QString> SiteDashboardView::folders() const {
    return {ctl->study()->workflow->exchange_folder, extra_folder};
}

// Gathers up to three groups of summaries, merges them, and from the result fills the tiles, the
// risk chips and both tables in turn. Figures and action rows are worked out again only when the
// summaries or the day have changed, or when reuse_figures_ is off.
void SiteDashboardView::reload() {
    const auto [exchange_folder, added] = folders();
    std::vector<P::Summaries> groups;
    // An unset folder, or one that cannot be found at the moment, just leaves its group out. The
    // open study is added in any case, so the dashboard has something to merge even without
    // folders.
    if (!exchange_folder.isEmpty() && QFileInfo(exchange_folder).isDir())
        groups.push_back(P::load_summaries(exchange_folder));
    if (!added.isEmpty() && QFileInfo(added).isDir()) groups.push_back(P::load_study_files(added, &file_cache));
    // Moved in: a braced list would copy the open study's summary.
    P::Summaries own;
    own.push_back(X::dashboard_summary(*ctl->study(), ctl->path()));
    groups.push_back(std::move(own));
    summaries = P::merge(std::move(groups));

    QString line = "Exchange folder: " + (exchange_folder.isEmpty() ? QStringLiteral("(not set)") : exchange_folder);
    if (!added.isEmpty()) line += " · .zirv folder: " + added;
    src->setText(line);

    // The figures and the action rows follow from the summaries and the
    // day alone: unchanged, they are taken as they were worked out.
    if (!reuse_figures_ || !same_summaries(summaries, worked_from_)) {
        // The number stands for this set of summaries, so later checks compare a counter and not
        // the whole data. If it goes from 4 to 5, figures and action rows marked 4 are out of
        // date.
        worked_from_ = summaries;
        ++worked_from_gen_;
    }
    const QDate today = QDate::currentDate();
    // The day belongs to the check because due dates are counted from it: a reload after midnight
    // works the figures out again even from equal summaries.
    if (!reuse_figures_ || !kpis_worked_.valid || kpis_worked_.gen != worked_from_gen_ || kpis_worked_.day != today) {
        kpis_ = P::kpis(summaries);
        // Marked valid after P::kpis() has returned. Should that throw, the old mark stays and no
        // longer matches, so the next reload tries again.
        kpis_worked_ = {true, worked_from_gen_, today, {}, {}};
    }
    const json& k = kpis_;
    auto fig = [&](const char* key) { return or_default(k, key, 0); };
    const json& approval = member(k, "approval");
    // One tile shows both kinds of request: 2 pending extensions and 3 pending closures give 5. A
    // count that is missing or not a number adds 0.
    json pending = 0;
    {
        const json& e = member(k, "extensions_pending");
        const json& c = member(k, "closures_pending");
        pending = (e.is_number() ? e.get<long long>() : 0) + (c.is_number() ? c.get<long long>() : 0);
    }
    const std::vector<std::pair<const char*, json>> values = {
        {"studies", fig("studies")},
        {"approved", or_default(approval, "Approved", 0)},
        {"in_review", or_default(approval, "In review", 0)},
        {"review_pct_avg", fig("review_pct_avg")},
        {"open", fig("open")},
        {"in_progress", fig("in_progress")},
        {"overdue", fig("overdue")},
        {"due_30", fig("due_30")},
        {"pending", pending},
        {"closed", fig("closed")},
    };
    for (const auto& [key, v] : values)
        if (Tile* t = tile(QString::fromUtf8(key))) t->value->setText(_cell_text(v));
    // Any overdue action turns the figure red; at zero it goes back to the accent colour, so the
    // tile recovers once the actions are dealt with.
    const bool overdue = P::truthy(fig("overdue"));
    const QString overdue_style = QStringLiteral("font-size:22px; font-weight:600; color:") +
                                  (overdue ? QStringLiteral("#b91c1c") : QString::fromUtf8(theme::ACCENT)) + ";";
    // Setting a style sheet polishes the label again even when it is the same.
    QLabel* overdue_value = tile("overdue")->value;
    if (overdue_value->styleSheet() != overdue_style) overdue_value->setStyleSheet(overdue_style);

    // Chips coloured as the open study's matrix colours its levels.
    std::map<QString, QString> colour_of;
    // Empty entries in the matrix are passed over. If two levels share a label, the later one's
    // colour is used.
    for (const auto& lv : ctl->study()->risk_matrix->levels)
        if (lv) colour_of[lv->label] = lv->color;
    std::vector<std::pair<QString, QString>> by_risk;   // (label, count)
    const json& obr = member(k, "open_by_mitigated_risk");
    if (obr.is_object())
        for (auto it = obr.begin(); it != obr.end(); ++it)
            by_risk.emplace_back(QString::fromStdString(it.key()), _cell_text(it.value()));
    // Orders the chips by label, whatever order the object has. Capitals come before small
    // letters, so "High" stands before "low".
    std::sort(by_risk.begin(), by_risk.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    QStringList chips;
    for (const auto& [label, count] : by_risk) {
        auto it = colour_of.find(label);
        QString colour = it == colour_of.end() ? NO_LEVEL : it->second;
        // The colour goes unescaped into the style attribute below, so anything but a hex colour
        // is replaced here. Label and count are escaped, because this label shows rich text.
        if (!hzn::text::is_hex_colour(colour)) colour = NO_LEVEL;
        chips << "<span style='background:" + colour + "'>&nbsp;" + hzn::text::html_escape(label) + "&nbsp;</span> " +
                     hzn::text::html_escape(count);
    }
    risk->setText("<b>Open actions by mitigated risk:</b> " +
                  (chips.isEmpty() ? QStringLiteral("none") : chips.join(QStringLiteral("  "))));

    static const std::map<QString, QString> APPROVAL_COLOUR = {
        {"Approved", "#c7ecc7"}, {"In review", "#fde68a"}, {"Rejected", "#f6c2bf"}};
    Cells rows;
    CellColours colours;
    for (const json& s : summaries) {
        const json& ap = member(s, "approval");
        const json& pr = member(s, "progress");
        // Kept as JSON because the state may be something other than a string. It is then still
        // shown in its cell, but not looked up for a colour.
        const json st = or_default(ap, "state", "");
        rows.push_back({or_default(s, "site", ""), or_default(s, "title", ""), or_default(s, "study_type", ""), st,
                        or_default(pr, "review_pct", 0), or_default(pr, "actions", 0),
                        or_default(pr, "actions_open", 0), or_default(pr, "actions_overdue", 0),
                        or_default(pr, "closure_pct", 0), or_default(pr, "next_due", ""), or_default(s, "owner", "")});
        if (st.is_string()) {
            auto it = APPROVAL_COLOUR.find(QString::fromStdString(st.get<std::string>()));
            // The row has just been pushed, so its index is the size less one: after the third
            // push the coloured cell is {2, 3}, row 2 in the Approval column.
            if (it != APPROVAL_COLOUR.end()) colours[{int(rows.size()) - 1, 3}] = it->second;
        }
    }
    fill(studies, *studies_filled_, rows, std::move(colours));
    // The action rows can stay when generation, day, filter and search text all equal those they
    // were made from. fill_again() is still called, since columns or font may have changed
    // meanwhile.
    const Worked& a = acts_worked_;
    if (reuse_figures_ && a.valid && a.gen == worked_from_gen_ && a.day == QDate::currentDate() &&
        a.filter == act_filter->currentText() && a.search == find->text())
        fill_again(acts, *acts_filled_);
    else {
        // Tells _fill_actions() that summaries equals worked_from_, which was settled above, and
        // so spares it a second full comparison. Reset lowers the flag even if the fill throws;
        // left raised, it would vouch for rows that nobody compared.
        worked_from_reload_ = true;
        struct Reset { bool& f; ~Reset() { f = false; } } reset{worked_from_reload_};
        _fill_actions();
    }
}

// Decides whether a row belongs under a filter. The filters overlap: an open action that is
// overdue appears under "Open", "Overdue" and "All".
bool SiteDashboardView::keeps(const QString& f, const json& row) {
    const bool closed = flag(row, "closed");
    if (f == QLatin1String("Open")) return !closed;
    if (f == QLatin1String("Overdue")) return flag(row, "overdue");
    if (f == QLatin1String("Due in 30 days")) {
        const json& d = member(row, "days_to_due");
        // Both ends count: 0 and 30 days are kept, -1 and 31 are not. A row without a numeric day
        // count is left out.
        return !closed && d.is_number() && d.get<double>() >= 0 && d.get<double>() <= 30;
    }
    if (f == QLatin1String("Awaiting approval"))
        return text_at(row, "stage") == QLatin1String("Closure requested") || flag(row, "extension_pending");
    if (f == QLatin1String("Closed")) return closed;
    if (f == QLatin1String("All")) return true;
    // A filter text not known here keeps no row.
    return false;
}

namespace {

// The record fields the action table, its filters and its search read,
// besides those every action row carries.
const std::vector<std::string> SHOWN_FIELDS = {"ref",      "text",             "owner",          "owner_email",
                                               "stage",    "due_date",         "revised_due_date",
                                               "risk_mitigated", "risk_residual"};

}  // namespace

// Works on rows with all their fields, where _fill_actions() asks P::actions() for SHOWN_FIELDS
// alone. Filtering and order are the same for both, as both go through shown_rows().
std::vector<json> SiteDashboardView::shown_actions(const P::Summaries& summaries, const QString& filter,
                                                   const QString& search) {
    return shown_rows(P::actions(summaries), filter, search);
}

// Takes the rows by value so that the kept ones can be moved on, not copied. Filters and searches
// first, then sorts by days to the due date, the most overdue first.
std::vector<json> SiteDashboardView::shown_rows(std::vector<json> rows, const QString& filter, const QString& search) {
    // The search is one phrase, not separate words, and ignores case and outer blanks. An empty
    // one keeps every row the filter lets through.
    const QString needle = search.trimmed().toCaseFolded();
    std::vector<json> out;
    for (json& row : rows) {
        if (!keeps(filter, row)) continue;
        if (!needle.isEmpty()) {
            QStringList parts;
            // The fields are joined in this order with a blank between, so a phrase may run from
            // one into the next: "valve 7" finds a text ending in "valve" with the reference 7.
            for (const char* key : {"owner", "owner_email", "study_title", "text", "ref", "site"})
                parts << text_at(row, key);
            if (!parts.join(QLatin1Char(' ')).toCaseFolded().contains(needle)) continue;
        }
        out.push_back(std::move(row));
    }
    // Each row's key read once, not at every comparison; equal keys keep
    // their order, as a stable sort keeps it.
    std::vector<std::pair<std::pair<bool, double>, size_t>> keyed;
    keyed.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const json& d = member(out[i], "days_to_due");
        // The flag comes first in the key, so rows without a day count go last: -3, 12, none. The
        // index at the end settles ties and makes the plain sort keep the earlier order.
        keyed.push_back({{!d.is_number(), d.is_number() ? d.get<double>() : 0.0}, i});
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<json> sorted;
    sorted.reserve(out.size());
    for (const auto& k : keyed) sorted.push_back(std::move(out[k.second]));
    return sorted;
}

// Fills the action table from the summaries already gathered; it reads no folder. It runs on each
// change of filter or search text, and from reload() when the old rows cannot stay.
void SiteDashboardView::_fill_actions() {
    // Read before the rows are worked out and stored with them. A fill that runs past midnight is
    // marked with the earlier day, so the next reload makes the rows again.
    const QDate today = QDate::currentDate();
    const QString filter = act_filter->currentText(), search = find->text();
    // A column or search that reads a further record field needs that field in SHOWN_FIELDS as
    // well.
    const auto rows_in = shown_rows(P::actions(summaries, SHOWN_FIELDS), filter, search);
    Cells rows;
    CellColours colours;
    for (const json& row : rows_in) {
        const int i = int(rows.size());
        const auto [mit, res] = P::risks(row);
        const QString owner = text_at(row, "owner");
        // The owner's e-mail stands in when there is no name. A missing day count is passed on as
        // null and not as 0, which would read as due today.
        rows.push_back({or_default(row, "site", ""), or_default(row, "study_title", ""), or_default(row, "ref", ""),
                        or_default(row, "text", ""),
                        owner.isEmpty() ? or_default(row, "owner_email", "") : member(row, "owner"),
                        or_default(row, "due_date", ""), or_default(row, "revised_due_date", ""),
                        or_default(row, "stage", ""), member(row, "days_to_due"), or_default(mit, "label", ""),
                        or_default(res, "label", "")});
        // These colours come from the row's own risks, not from the open study's matrix as the
        // chips do, so rows of other studies keep their own colours.
        const QString mc = text_at(mit, "color"), rc = text_at(res, "color");
        if (!mc.isEmpty()) colours[{i, 9}] = mc;
        if (!rc.isEmpty()) colours[{i, 10}] = rc;
        if (flag(row, "overdue")) colours[{i, 8}] = OVERDUE_RED;
    }
    fill(acts, *acts_filled_, rows, std::move(colours));
    // Rows of summaries other than those a reload worked from (a filter or
    // search typed before the first reload) are not taken again.
    acts_worked_ = {worked_from_reload_ || same_summaries(summaries, worked_from_), worked_from_gen_, today, filter,
                    search};
}

// Holds one added folder at a time: a new choice replaces the last, and cancelling keeps it. The
// choice is kept in this view and not written to the study.
void SiteDashboardView::_add_folder() {
    const QString chosen = prompt::existing_directory(this, "Folder with .zirv studies", extra_folder);
    if (chosen.isEmpty()) return;
    extra_folder = chosen;
    reload();
}

// Exports the summaries as the last reload left them. The filter and search above the action table
// do not narrow the workbook.
void SiteDashboardView::_export() {
    const QString path =
        prompt::save_file_name(this, "Export site dashboard", "Site dashboard.xlsx", "Excel (*.xlsx)");
    if (path.isEmpty()) return;
    // Built completely before the file is touched.
    const QByteArray bytes = P::to_xlsx(summaries);
    try {
        // A file failure is reported here and ends the export, so the status message below appears
        // only after the file was written. Other exceptions go on to the guard around the button.
        files::write_atomic(path, bytes);
    } catch (const hzn::FileError& e) {
        prompt::warning(this, "Export site dashboard", guard::message_of(e));
        return;
    }
    emit ctl->status("Exported " + path);
}

}  // namespace hzn::ui::action_board
