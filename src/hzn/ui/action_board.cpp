/*
 * Shows a study's recommendations as a table and takes them through issue, response, extension,
 * closure and verification. The register page reads many of its cells through a cached index and
 * cached risk results, which are dropped when the controller reports a change and built again at
 * the next use. Opening an action runs a modal dialog on the same shared record; its buttons call
 * the workflow functions, then record the step with the controller and redraw. Issuing from either
 * dialog goes through one function that reports how far it got, since an error can come after some
 * actions are already issued.
 */
#include "hzn/ui/action_board.h"

#include "core/errors.h"
#include "core/json_text.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/actions.h"
#include "hzn/exchange.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/verification_panel.h"

#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <tuple>

namespace hzn::ui::action_board {

namespace A = hzn::actions;
namespace X = hzn::exchange;
using model::Study;

// RecommendationsView::items() compares the chosen text with these same strings, so a rewording
// must be made in both places; a text it does not know selects nothing. "All" must stay first:
// reload() and select() take index 0 to mean no filter.
const QStringList FILTERS = {"All",         "Open (not closed)", "Not issued", "Overdue", "Due in 30 days",
                             "Awaiting approval", "Closed"};

namespace {

const QString GREEN = QStringLiteral("#c7ecc7");
const QString RED = QStringLiteral("#f6c2bf");
const QString AMBER = QStringLiteral("#fde68a");

// Empty until set_url_opener() fills it; ActionDialog::_open_ev() uses the desktop's own opener
// while it is empty. Being a function-local static, it is shared by all dialogs of the program.
UrlOpener& opener() {
    static UrlOpener fn;
    return fn;
}

QString esc(const QString& s) { return hzn::text::html_escape(s); }

// Callers test the result for null before they use it, so a record of another type gives a blank
// cell or no action.
Ptr<Recommendation> rec_of(const AnyRecord& r) { return r.as<Recommendation>(); }

// The delegate of the read-only tables.  Their items carry a text and a
// background only, so a cell's size hint is fixed by its text, the width it
// wraps in, the font and the style: equal texts in one fill are laid out
// once (a register's site, study, owner and stage columns repeat).  A cell
// with anything else that sizes it is asked of the style as it stands.
class MemoSizeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariant text = index.data(Qt::DisplayRole);
        if (text.userType() != QMetaType::QString || sized_otherwise(index))
            return QStyledItemDelegate::sizeHint(option, index);
        const QStyle* style = option.widget ? option.widget->style() : nullptr;
        // Stored sizes hold for one style, font and set of features. A change in any of them
        // empties the memo, since the same text may then need another height.
        if (style != style_ || option.font != font_ || option.features != features_) {
            memo_.clear();
            style_ = style;
            font_ = option.font;
            features_ = option.features;
        }
        // The width is in the key because it decides where the text wraps: the same owner name in
        // two columns of different width is laid out twice, in two of equal width once.
        Key key{option.rect.width(), option.rect.height() > 0, text.toString()};
        auto it = memo_.find(key);
        if (it == memo_.end()) it = memo_.emplace(std::move(key), QStyledItemDelegate::sizeHint(option, index)).first;
        return it->second;
    }
    void forget() const { memo_.clear(); }

private:
    // Each of these roles can change a cell's size without changing its text, so the key could not
    // tell two such cells apart.
    static bool sized_otherwise(const QModelIndex& index) {
        for (int role : {int(Qt::DecorationRole), int(Qt::CheckStateRole), int(Qt::FontRole), int(Qt::SizeHintRole)})
            if (index.data(role).isValid()) return true;
        return false;
    }
    using Key = std::tuple<int, bool, QString>;
    mutable std::map<Key, QSize> memo_;
    mutable const QStyle* style_ = nullptr;
    mutable QFont font_;
    mutable QStyleOptionViewItem::ViewItemFeatures features_;
};

// The row header of the read-only tables.  It is hidden, so it counts only
// in the height of each row when the rows are sized to their contents: the
// height of a row number in the header's font, which is that of any other
// number as long (one line of digits).  While hidden it lays out one number
// of each length, not every row's; shown, it sizes each as a header does.
class RowHeader : public QHeaderView {
public:
    // Set up as a table view's own row header.
    explicit RowHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
        setSectionsClickable(true);
        setHighlightSections(true);
    }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override {
        // The model must be tested before plain_number(), which reads the model without a test of
        // its own.
        if (!isHidden() || !model() || !plain_number(logicalIndex))
            return QHeaderView::sectionSizeFromContents(logicalIndex);
        const QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        if (style() != style_ || font() != font_) {
            memo_.clear();
            style_ = style();
            font_ = font();
        }
        auto it = memo_.find(text.size());
        // Keyed by the length of the number: for rows numbered 1 to 1000 the base class lays out
        // four texts, one each for one, two, three and four digits.
        if (it == memo_.end()) it = memo_.emplace(text.size(), QHeaderView::sectionSizeFromContents(logicalIndex)).first;
        return it->second;
    }

private:
    // True when the section shows a bare number: no font, icon or size of its own.
    bool plain_number(int logicalIndex) const {
        for (int role : {int(Qt::SizeHintRole), int(Qt::FontRole), int(Qt::DecorationRole)})
            if (model()->headerData(logicalIndex, orientation(), role).isValid()) return false;
        const QVariant v = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole);
        // A sort indicator takes room in the section beside the number, so the shortcut is given
        // up while one is shown.
        return v.userType() == QMetaType::Int && !isSortIndicatorShown();
    }

    mutable std::map<qsizetype, QSize> memo_;
    mutable const QStyle* style_ = nullptr;
    mutable QFont font_;
};

// Buttons in a row, followed by a stretch.
QHBoxLayout* button_row(QVBoxLayout* into) {
    auto* row = new QHBoxLayout;
    into->addLayout(row);
    return row;
}

}  // namespace

// ---------------------------------------------------------------- helpers

QString _lv_color(const model::RiskLevel* lv) { return lv ? lv->color : QString(); }

// An empty result means no colour: _fill_texts() sets a background only for a valid hex colour.
QString _verify_color(const QString& verification) {
    if (verification == QLatin1String("Verified")) return GREEN;
    if (verification == QLatin1String("Failed")) return RED;
    return QString();
}

QString _cell_text(const json& v) { return hzn::jsonio::value_text(v); }

// Builds a read-only table that selects whole rows. A width of 0, or a list shorter than the
// headers, leaves the default width; callers can omit the last column, which stretches to fill the
// table.
QTableWidget* _table(const QStringList& headers, const std::vector<int>& widths, QWidget* parent) {
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    // The header is replaced before the next line hides it; hiding first would act on the header
    // that is thrown away. RowHeader saves layout work only while hidden.
    t->setVerticalHeader(new RowHeader(t));
    t->verticalHeader()->setVisible(false);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setWordWrap(true);
    // A view does not take ownership of its delegate, so the table is made its parent and deletes
    // it.
    t->setItemDelegate(new MemoSizeDelegate(t));
    for (size_t i = 0; i < widths.size() && int(i) < t->columnCount(); ++i)
        if (widths[i] != 0) t->setColumnWidth(int(i), widths[i]);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Turns the values into text apart from filling the table, so that texts can be prepared first and
// handed to _fill_texts(). Cells beyond the table's columns are cut off here.
CellTexts _cell_texts(const QTableWidget* t, const Cells& rows) {
    CellTexts out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        QStringList texts;
        const int n = std::min(int(row.size()), t->columnCount());
        texts.reserve(n);
        for (int j = 0; j < n; ++j) texts.push_back(_cell_text(row[size_t(j)]));
        out.push_back(std::move(texts));
    }
    return out;
}

void _fill(QTableWidget* t, const Cells& rows, const CellColours* colors) { _fill_texts(t, _cell_texts(t, rows), colors); }

// Sets the row count to that of the new rows and replaces the items cell by cell. Give a text for
// every column: a cell that a short row leaves out keeps its item from the fill before.
void _fill_texts(QTableWidget* t, const CellTexts& rows, const CellColours* colors) {
    t->setRowCount(int(rows.size()));
    for (int i = 0; i < int(rows.size()); ++i) {
        for (int j = 0; j < int(rows[size_t(i)].size()) && j < t->columnCount(); ++j) {
            auto* item = new QTableWidgetItem(rows[size_t(i)][j]);
            if (colors) {
                // Colours are keyed by row and column, both from 0. A cell without an entry, or
                // whose entry is not a hex colour, keeps the table's own background.
                auto it = colors->find({i, j});
                if (it != colors->end() && hzn::text::is_hex_colour(it->second)) item->setBackground(QColor(it->second));
            }
            t->setItem(i, j, item);
        }
    }
    // Sized from this fill's texts only: the memo holds no texts of earlier fills.
    if (auto* d = dynamic_cast<MemoSizeDelegate*>(t->itemDelegate())) d->forget();
    t->resizeRowsToContents();
}

// Drops everything up to the first colon and space: "REC-004: no due date" becomes "no due date".
// A text without that mark comes back whole, and later colons stay in the reason.
QString _reason(const QString& refusal) {
    const auto at = refusal.indexOf(QStringLiteral(": "));
    return at < 0 ? refusal : refusal.mid(at + 2);
}

// An empty function brings back opening through QDesktopServices.
void set_url_opener(UrlOpener fn) { opener() = std::move(fn); }

std::optional<QString> evidence_refusal(const QString& link) {
    if (link.contains(QStringLiteral("://"))) {
        const QUrl url(link, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            url.host().isEmpty())
            return QStringLiteral("only web addresses (http, https) and files are opened.");
        return std::nullopt;
    }
    const QFileInfo fi(link);
    // QFileInfo::exists() follows symbolic links, so a link whose target is gone is refused here
    // too.
    if (link.trimmed().isEmpty() || !fi.exists()) return QStringLiteral("the file does not exist.");
    // The file the desktop would open: a link is judged by its target.
    const QFileInfo target(fi.isSymLink() ? fi.symLinkTarget() : fi.absoluteFilePath());
    if (!target.exists() || !target.isFile()) return QStringLiteral("it is not a regular file.");
    static const QStringList PROGRAMS = {"exe", "bat", "cmd", "com", "msi", "ps1", "vbs", "js", "sh",
                                         "scr", "pif", "lnk", "jar", "desktop", "appimage", "run"};
    // Both names are checked, for the link and its target can differ: "report.pdf" pointing to
    // "tool.sh" is refused for its target. suffix() is the part after the last dot, so
    // "plan.pdf.EXE" gives "exe" once lowered.
    for (const QFileInfo* f : {&fi, &target}) {
        if (PROGRAMS.contains(f->suffix().toLower())) return QStringLiteral("it is a program.");
        // An execute bit for user, group or others is enough, which also catches programs whose
        // suffix is not in the list or that have none.
        if (f->permissions() & (QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther))
            return QStringLiteral("it is a program.");
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- issuing

IssueOutcome issue_all(Controller* ctl, const std::vector<Ptr<Recommendation>>& recs) {
    IssueOutcome out;
    auto study = ctl->study();
    std::vector<bool> before;
    // Noted before anything is issued, so that the count below takes in only actions that this
    // call moved out of the empty stage, not those issued earlier.
    for (const auto& r : recs) before.push_back(r->stage.isEmpty());
    QStringList written;
    try {
        // With an exchange folder the exchange module issues the actions and lists the messages it
        // wrote. Without one, the actions are issued locally and `written` stays empty, so no
        // message is reported as sent.
        if (!study->workflow->exchange_folder.isEmpty()) {
            X::issue_actions(*study, recs, QString(), me(), &written);
        } else {
            // All actions are checked before the first is issued, and the refusals are joined into
            // one error. One action that is not ready thus holds back the whole selection, and the
            // user sees every reason at once.
            QStringList refusals;
            for (const auto& r : recs)
                if (auto e = IssueDialog::_err(*r)) refusals << *e;
            if (!refusals.isEmpty()) throw hzn::WorkflowError(refusals.join(QLatin1Char('\n')));
            for (const auto& r : recs) A::issue(*study, *r, me());
        }
    } catch (const hzn::WorkflowError& e) {
        // Kept apart from other errors because ActionDialog::_issue() words its title by it: a
        // refusal by the workflow rules reads "Not possible", another failure "Not issued".
        out.error = guard::message_of(e);
        out.refused = true;
    } catch (const std::exception& e) {
        out.error = guard::message_of(e);
    }
    // Counted from the stages and not from the absence of an error: if three actions are picked
    // and the third fails after two were issued, the outcome is 2 issued together with the error,
    // and the callers must still record those two.
    for (size_t i = 0; i < recs.size(); ++i)
        if (before[i] && !recs[i]->stage.isEmpty()) ++out.issued;
    // The messages written are those of the first actions, in order, also when a later one failed.
    for (qsizetype i = 0; i < written.size() && size_t(i) < recs.size(); ++i)
        out.sent.push_back({recs[size_t(i)]->ref, X::message_label(QStringLiteral("action.issued"))});
    return out;
}

// ---------------------------------------------------------------- register page

RecommendationsView::RecommendationsView(Controller* ctl_, Host* main_, QWidget* parent)
    : QWidget(parent), ctl(ctl_), main(main_) {
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(widgets::heading(
        "Actions: recommendation register",
        "Every recommendation written in the worksheet lands here with a permanent number (REC-###) and the "
        "scenarios it is raised against. Give it an owner and a due date, issue it, and track the response, "
        "evidence, due-date extensions and closure, here or through Power Automate."));
    auto* row = widgets::flow_row(lay);
    row->addWidget(new QLabel("Show:"));
    filter = new QComboBox;
    filter->addItems(FILTERS);
    row->addWidget(filter);
    summary = new QLabel;
    summary->setObjectName("muted");
    summary->setWordWrap(true);
    struct B { const char* label; std::function<void()> fn; };
    const std::vector<B> buttons = {
        {"Details…", [this] { open_details(); }},
        {"Issue actions…", [this] { issue_dialog(); }},
        {"Sync", [this] { sync(); }},
        {"Workflow…", [this] { settings(); }},
    };
    for (const auto& b : buttons) {
        auto* btn = new QPushButton(QString::fromUtf8(b.label));
        if (QString::fromUtf8(b.label) == QStringLiteral("Issue actions…")) btn->setObjectName("primary");
        // The label without its ellipsis serves as the title the guard wrapper is given.
        QString title = QString::fromUtf8(b.label).remove(QStringLiteral("…"));
        connect(btn, &QPushButton::clicked, this, [w = guard::wrap(title, b.fn, ctl, this)]() mutable { w(); });
        row->addWidget(btn);
    }
    lay->addWidget(summary);

    using widgets::Col;
    using widgets::ColOptions;
    // Makes a column whose text, and optionally colour, is worked out from the record. The key is
    // more than a label: _dbl() decides by it what a double click opens.
    auto computed = [](QString key, QString head, int width, std::function<QString(const Recommendation&)> get,
                       std::function<QString(const Recommendation&)> color = {}) {
        ColOptions o;
        o.width = width;
        o.getter = [get](const AnyRecord& r) { auto p = rec_of(r); return p ? get(*p) : QString(); };
        if (color) o.color = [color](const AnyRecord& r) { auto p = rec_of(r); return p ? color(*p) : QString(); };
        return Col(std::move(key), std::move(head), "computed", {}, o);
    };
    // A text field shown as it stands, read from the action itself (not
    // through its field map): cells are filled for every action at each reload.
    auto text_of = [](QString Recommendation::*field) {
        return [field](const AnyRecord& r) { auto p = rec_of(r); return p ? (*p).*field : QString(); };
    };
    // The empty kind leaves the column an ordinary text column; the getter only replaces how the
    // cell is read.
    auto edited = [&text_of](QString key, QString head, int width, QString Recommendation::*field) {
        ColOptions o;
        o.width = width;
        o.getter = text_of(field);
        return Col(std::move(key), std::move(head), QString(), {}, o);
    };
    ColOptions status_opts;
    status_opts.width = 100;
    status_opts.editable_combo = false;
    status_opts.getter = text_of(&Recommendation::status);
    std::vector<Col> cols = {
        computed("ref", "Rec. No.", 72, [](const Recommendation& r) { return r.ref; }),
        edited("text", "Recommendation", 300, &Recommendation::text),
        computed("_at", "Scenario references", 170,
                 [this](const Recommendation& r) {
                     // One reference to a line, so an action raised against several scenarios
                     // makes its row taller. index() is called when the cell is read, not when the
                     // column is made, and so gives the links as they then stand.
                     return study::rec_scenarios(*ctl->study(), index(), r.id).join(QLatin1Char('\n'));
                 }),
        edited("responsible", "Owner", 110, &Recommendation::responsible),
        edited("owner_email", "Owner e-mail", 160, &Recommendation::owner_email),
        edited("due_date", "Due", 86, &Recommendation::due_date),
        computed("_rev", "Revised due", 100, [](const Recommendation& r) { return r.revised_due_date; }),
        computed("_stage", "Stage", 130, [this](const Recommendation& r) { return _stage_text(r); },
                 [this](const Recommendation& r) { return _stage_color(r); }),
        computed("_mit", "Mitigated risk", 110, [this](const Recommendation& r) { return _risk_text(r, "mitigated"); },
                 [this](const Recommendation& r) { return _lv_color(derived(r).risk.mitigated.get()); }),
        computed("_res", "Residual risk", 110, [this](const Recommendation& r) { return _risk_text(r, "residual"); },
                 [this](const Recommendation& r) { return _lv_color(derived(r).risk.residual.get()); }),
        computed("_prio", "Priority", 85, [this](const Recommendation& r) { return derived(r).priority; },
                 [this](const Recommendation& r) { return _prio_color(r); }),
        Col("status", "Status", "combo", widgets::Choices(model::REC_STATUSES), status_opts),
        computed("_ver", "Verification", 100,
                 [](const Recommendation& r) {
                     return model::label_of(model::VERIFICATION_LABEL, r.verification, r.verification);
                 },
                 [](const Recommendation& r) { return _verify_color(r.verification); }),
        computed("_vby", "Verified by", 120, [](const Recommendation& r) { return r.verified_by; }),
        computed("_von", "Verification date", 110, [](const Recommendation& r) { return r.verified_on; }),
    };
    widgets::ListTableOptions opts;
    opts.add_label = "Add action";
    opts.on_delete = [this](const AnyRecord& r) { _delete(r); };
    table = new widgets::ListTable(ctl, std::move(cols), [this] { return _new(); }, opts);
    connect(table->table, &QTableWidget::cellDoubleClicked, this,
            guard::wrap("Open action", [this](int r, int c) { _dbl(r, c); }, ctl, this));
    connect(table, &widgets::ListTable::edited, this, guard::wrap("Actions", [this] { _summary(); }, ctl, this));
    lay->addWidget(table, 1);
    // Connected after the items were added and the table was made: adding the first item changes
    // the current index, and reload() would then have used a table that did not exist yet.
    connect(filter, &QComboBox::currentIndexChanged, this, guard::wrap("Show", [this](int) { reload(); }, ctl, this));
    // Links change elsewhere (the worksheet, LOPA): the index is built again
    // at the next use, and the cells are read again when the page is shown.
    connect(ctl, &Controller::changed, this, [this] {
        // The caches are dropped but the cells are not read again here, so a run of changes made
        // on another page costs no table refresh. showEvent() does that work once, when it finds
        // stale_ set.
        forget_derived();
        index_.reset();
        stale_ = true;
    });
}

// Lets go of what was built from the study, so that nothing here refers to it after it is
// replaced. The next call of index() builds afresh from the study the controller then holds.
void RecommendationsView::release_replaced() {
    forget_derived();
    index_.reset();
    index_study_ = nullptr;
}

void RecommendationsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Nothing has changed since the last refresh_index(), so the cells still stand and showing the
    // page costs nothing more.
    if (!stale_) return;
    guard::run("Actions", [this] {
        refresh_index();
        table->refresh();
        _summary();
    }, ctl, this);
}

RecommendationsView::~RecommendationsView() = default;

// Builds the index at first use and after each reset. It leaves stale_ alone: cells read on demand
// say nothing about whether the whole table has been read again.
const study::RecIndex& RecommendationsView::index() const {
    if (!index_) {
        // The risk reader was made from the index about to be replaced, so it and its results must
        // go first.
        forget_derived();
        index_ = study::rec_index(*ctl->study());
        index_study_ = ctl->study().get();
    }
    return *index_;
}

// Rebuilds even when an index exists, for use after links or rows have changed. stale_ is cleared
// last, so if building the index throws, the page still counts as stale and the next showEvent()
// tries again.
void RecommendationsView::refresh_index() {
    forget_derived();
    index_ = study::rec_index(*ctl->study());
    index_study_ = ctl->study().get();
    stale_ = false;
}

void RecommendationsView::forget_derived() const {
    derived_.clear();
    risk_reader_.reset();
}

// Risk and priority of one action, worked out once and kept by the record's address. Several
// columns ask for the same action in one refresh, for text and for colour, and share the result.
// Do not hold the reference across anything that calls forget_derived(), which destroys the entry.
const RecommendationsView::Derived& RecommendationsView::derived(const Recommendation& r) const {
    auto study = ctl->study();
    // Checked before the lookup, as the map is keyed by addresses in the other study. Resetting
    // the index makes index() below clear the map and the reader as well.
    if (index_ && index_study_ != study.get()) index_.reset();   // built for another study
    const study::RecIndex& idx = index();
    auto it = derived_.find(&r);
    if (it == derived_.end()) {
        // One reader serves all actions until the caches are dropped, so whatever it prepares from
        // the study and index is not prepared again for each row.
        if (!risk_reader_) risk_reader_ = std::make_unique<A::RecRiskReader>(*study, idx);
        Derived d{(*risk_reader_)(r), study::rec_priority(*study, idx, r), r.priority};
        return derived_.emplace(&r, std::move(d)).first->second;
    }
    // The action's own priority is one of its fields, not of its rows.
    if (it->second.own_priority != r.priority) {
        it->second.priority = study::rec_priority(*study, idx, r);
        it->second.own_priority = r.priority;
    }
    return it->second;
}

// Keeps the date for up to one second, so filling a long table does not ask the clock for each
// cell. After midnight it can lag by at most that second.
QDate RecommendationsView::today() const {
    if (!today_.isValid() || !today_age_.isValid() || today_age_.elapsed() >= 1000) {
        today_ = QDate::currentDate();
        today_age_.start();
    }
    return today_;
}

// Picks the actions that the chosen filter keeps, in the order of the study. The date is read
// once, so all actions in one pass are judged by the same day.
std::vector<Ptr<Recommendation>> RecommendationsView::items() const {
    const QDate today = QDate::currentDate();
    const QString f = filter->currentText();
    std::vector<Ptr<Recommendation>> out;
    for (const auto& r : ctl->study()->recommendations) {
        bool keep = false;
        if (f == QLatin1String("All")) keep = true;
        else if (f == QLatin1String("Open (not closed)")) keep = !A::is_closed(*r);
        else if (f == QLatin1String("Not issued")) keep = r->stage.isEmpty() && !A::is_closed(*r);
        else if (f == QLatin1String("Overdue")) keep = A::is_overdue(*r, today);
        else if (f == QLatin1String("Due in 30 days")) {
            // Both ends count: an action due today (0) or in 30 days is kept, one due in 31 days
            // or yesterday (-1) is not. An action without a usable date gives no number and is
            // left out.
            const auto d = A::days_to_due(*r, today);
            keep = !A::is_closed(*r) && d && *d >= 0 && *d <= 30;
        } else if (f == QLatin1String("Awaiting approval"))
            keep = r->stage == A::CLOSURE_REQUESTED || A::pending_extension(*r);
        else if (f == QLatin1String("Closed")) keep = A::is_closed(*r);
        if (keep) out.push_back(r);
    }
    return out;
}

void RecommendationsView::reload() {
    auto study = ctl->study();
    // Must come before set_items(), since the cells the table then reads take their references and
    // risks from this index.
    refresh_index();
    // Index -1, no selection, counts as no filter too.
    const bool all = filter->currentIndex() <= 0;
    if (all) {
        table->set_items(widgets::list_of(study, study->recommendations));
    } else {
        // A filtered view shows a separate list of the same shared records: edits reach the
        // study's actions, but the list itself is a copy. The study's own list is therefore passed
        // along as the second argument.
        auto copy = std::make_shared<model::List<Recommendation>>(items());
        table->set_items(copy, widgets::list_of(study, study->recommendations));
    }
    // Adding is open only while the table works on the study's own list.
    table->btn_add->setEnabled(all);
    _summary();
}

// False when the study has no action of that id; the filter and selection are then left as they
// were.
bool RecommendationsView::select_id(const QString& id) {
    for (const auto& r : ctl->study()->recommendations)
        if (r->id == id) {
            select(r);
            return true;
        }
    return false;
}

void RecommendationsView::_summary() {
    auto study = ctl->study();
    const json p = A::study_progress(*study);
    // A figure missing from the progress record is shown as 0.
    auto n = [&](const char* key) { return p.contains(key) ? _cell_text(p[key]) : QStringLiteral("0"); };
    // Both kinds of waiting decision are added up: 2 extensions and 1 closure show as 3.
    json awaiting = json(p.value("extensions_pending", 0) + p.value("closures_pending", 0));
    summary->setText(n("actions") + " actions · " + n("actions_open") + " open · " + n("actions_overdue") +
                     " overdue · " + n("closure_pct") + " % closed · awaiting approval: " + _cell_text(awaiting) +
                     "   " +
                     (study->workflow->exchange_folder.isEmpty() ? QStringLiteral("· Power Automate: not set up")
                                                                 : QStringLiteral("· Power Automate: connected")));
}

QString RecommendationsView::_stage_text(const Recommendation& r) const {
    QString s = A::stage_label(r);
    const QDate day = today();
    if (A::is_overdue(r, day)) {
        const auto d = A::days_to_due(r, day);
        // An overdue action has a negative number of days to go, so the sign is turned: -5 reads
        // "5 d overdue".
        s += " · " + QString::number(d ? -*d : 0) + " d overdue";
    }
    if (A::pending_extension(r)) s += " · new date asked";
    return s;
}

// The order decides when several cases hold: an overdue action stays red even while its closure or
// a new date awaits approval.
QString RecommendationsView::_stage_color(const Recommendation& r) const {
    if (A::is_overdue(r, today())) return RED;
    if (r.stage == A::CLOSED) return GREEN;
    if (r.stage == A::CLOSURE_REQUESTED || A::pending_extension(r)) return AMBER;
    return QString();
}

QString RecommendationsView::_risk_text(const Recommendation& r, const QString& which) const {
    auto lv = derived(r).risk.get(which);
    return lv ? lv->label : QString();
}

// The priority is a text matched against the labels of the risk matrix. The first level with that
// label gives the colour, and a priority that matches no level is shown without one.
QString RecommendationsView::_prio_color(const Recommendation& r) const {
    auto study = ctl->study();
    const QString prio = derived(r).priority;
    for (const auto& lv : study->risk_matrix->levels)
        if (lv->label == prio) return lv->color;
    return QString();
}

// The index is rebuilt before the record goes to the table, so that the cells of the new row are
// read from an index made after the action was added.
AnyRecord RecommendationsView::_new() {
    auto r = study::add_recommendation(*ctl->study(), QString(), {.session_id = ctl->session_id()});
    refresh_index();
    return AnyRecord(r);
}

void RecommendationsView::_delete(const AnyRecord& any) {
    auto r = rec_of(any);
    if (!r) return;
    auto study = ctl->study();
    // Asks first only when something depends on the action: a link from the worksheet or LOPA, or
    // a stage showing it has been issued. Any other action is deleted without a question from this
    // method.
    if (!study::rec_links(*study, r->id).isEmpty() || !r->stage.isEmpty()) {
        if (!prompt::confirm(this, "Delete action",
                             r->ref + " is linked from the worksheet/LOPA or already issued. Delete it? Consider "
                                      "setting status 'Superseded' instead."))
            return;
    }
    study::delete_recommendation(*study, *r);
    refresh_index();
}

// Goes back to the unfiltered list first, as the current filter may hide the action. Setting the
// index that is already current sends no signal, hence the explicit reload in the other branch.
void RecommendationsView::select(const Ptr<Recommendation>& rec) {
    if (filter->currentIndex() != 0) filter->setCurrentIndex(0);   // the index signal reloads
    else reload();
    const auto shown = table->items();
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i].address() == rec.get()) {
            table->table->selectRow(int(i));
            return;
        }
}

void RecommendationsView::_dbl(int row, int col) {
    (void)row;
    const auto& cols = table->columns();
    // The column is checked because it indexes the vector below; the row is not needed, as
    // open_details() takes the table's current record.
    if (col < 0 || col >= int(cols.size())) return;
    const QString key = cols[size_t(col)].attr;
    if (key == "_ver" || key == "_vby" || key == "_von") open_details(nullptr, "Verification");
    else if (QStringList({"ref", "_at", "_stage", "_mit", "_res", "_rev"}).contains(key)) open_details();
}

// Opens the given action, or the selected one when none is given, optionally at a named tab. The
// result says that the dialog was shown, not that anything was changed in it.
bool RecommendationsView::open_details(Ptr<Recommendation> rec, const QString& tab) {
    if (!rec) rec = rec_of(table->current());
    if (!rec) {
        prompt::information(this, "Action", "Select an action first.");
        return false;
    }
    ActionDialog dlg(this, ctl, main, rec);
    if (!tab.isEmpty())
        for (int i = 0; i < dlg.tabs->count(); ++i)
            if (dlg.tabs->tabText(i) == tab || dlg.tabs->tabText(i) == QString(tab).replace("&", "&&")) {
                dlg.tabs->setCurrentIndex(i);
                break;
            }
    prompt::exec(&dlg);
    // The dialog may have changed fields, stage or links whichever way it was closed, so the
    // index, cells and summary are read again without looking at its result.
    refresh_index();
    table->refresh();
    _summary();
    return true;
}

void RecommendationsView::issue_dialog() {
    IssueDialog dlg(this, ctl);
    // IssueDialog::do_issue() accepts only after at least one action was issued, so a cancelled
    // dialog costs no reload.
    if (prompt::exec(&dlg) == QDialog::Accepted) reload();
}

// In quiet mode the message boxes are left out, but errors and results still go to the status
// line.
void RecommendationsView::sync(bool quiet) {
    auto study = ctl->study();
    if (study->workflow->exchange_folder.isEmpty()) {
        if (!quiet)
            prompt::information(this, "Sync",
                                "Power Automate is not set up for this study. Open Workflow… and choose the "
                                "exchange folder.");
        return;
    }
    X::SyncReport report;
    try {
        // An exception ends the sync before the report is assigned, so nothing below runs and the
        // study is not marked as changed here.
        report = X::sync(*study, QString(), true, !ctl->modified());
    } catch (const std::exception& e) {
        const QString msg = guard::message_of(e);
        emit ctl->status("Power Automate sync failed: " + msg);
        if (!quiet) prompt::warning(this, "Sync", msg);
        return;
    }
    // The change is recorded with the controller before the reload, because its signal drops the
    // index that reload() builds again. A report without changes leaves the table as it is.
    if (report.changed()) {
        ctl->structural();
        reload();
    }
    QString line = "Power Automate: " + QString::number(report.applied.size()) + " update(s) applied";
    if (!report.errors.isEmpty()) line += ", " + QString::number(report.errors.size()) + " could not be applied";
    emit ctl->status(line + ".");
    if (!quiet && (!report.applied.isEmpty() || !report.errors.isEmpty())) {
        // A long inbox gives thousands of lines: the box shows the first of
        // each list and counts the rest, so that it fits the screen and opens at once.
        auto first = [](const QStringList& lines) {
            if (lines.size() <= SYNC_BOX_LINES) return lines;
            QStringList shown = lines.mid(0, SYNC_BOX_LINES);
            shown << QStringLiteral("… and %1 more").arg(lines.size() - SYNC_BOX_LINES);
            return shown;
        };
        QStringList text = first(report.applied);
        // An empty line separates the errors from the updates, and each list is cut on its own, so
        // a long list of updates cannot push the errors out of the box.
        if (!report.errors.isEmpty()) text << QString() << "Not applied:" << first(report.errors);
        prompt::information(this, "Sync", text.join(QLatin1Char('\n')));
    }
}

void RecommendationsView::settings() {
    WorkflowDialog dlg(this, ctl, main);
    prompt::exec(&dlg);
    // The summary line tells whether an exchange folder is set, which the dialog may just have
    // changed.
    _summary();
}

// ---------------------------------------------------------------- record dialog

ActionDialog::ActionDialog(QWidget* parent, Controller* ctl_, Host* main_, Ptr<Recommendation> rec_)
    : QDialog(parent), ctl(ctl_), main(main_), rec(std::move(rec_)) {
    setWindowTitle(rec->ref + ": action");
    drawer::fit_to_screen(this, 820, 700, 0.9);
    auto* lay = new QVBoxLayout(this);
    head = new QLabel;
    head->setWordWrap(true);
    head->setTextFormat(Qt::RichText);
    lay->addWidget(head);
    tabs = new QTabWidget;
    lay->addWidget(tabs, 1);

    // Gives each handler the controller and this dialog as its context, so that an exception such
    // as one _run() lets through ends in the guard.
    auto wrap = [this](const QString& title, auto fn) { return guard::wrap(title, std::move(fn), ctl, this); };

    // Action
    auto* p1 = new QWidget;
    auto* l1 = new QVBoxLayout(p1);
    form = new widgets::Form(ctl);
    form->text("text", "Recommendation", 60);
    form->text("rationale", "Rationale", 45);
    form->line("responsible", "Owner (name)");
    form->line("owner_email", "Owner e-mail");
    form->line("approver_email", "Approver e-mail (blank = study approver)");
    form->line("due_date", "Due date (YYYY-MM-DD)");
    // The choices come from a function that reads the risk matrix when it is called, so the list
    // follows the matrix the study has then.
    form->combo("priority", "Priority (blank = worst linked risk)", widgets::Choices([this] {
                    QStringList out;
                    for (const auto& lv : ctl->study()->risk_matrix->levels) out << lv->label;
                    return out;
                }));
    form->line("moc_ref", "MOC reference");
    form->bind(AnyRecord(rec));
    // Owner, dates and priority also appear in the heading and on other tabs, so an edit redraws
    // them. The response form on the next tab has no such connection, as refresh() shows neither
    // of its two fields.
    connect(form, &widgets::Form::edited, this, wrap("Action", [this](const QString&) { refresh(); }));
    l1->addWidget(form);
    l1->addWidget(new QLabel("Raised against (double-click to open):"));
    where = new QListWidget;
    connect(where, &QListWidget::itemDoubleClicked, this, wrap("Open scenario", [this](QListWidgetItem* it) {
                _go_where(it);
            }));
    l1->addWidget(where);
    tabs->addTab(p1, "Action");

    // Response && evidence
    auto* p2 = new QWidget;
    auto* l2 = new QVBoxLayout(p2);
    form2 = new widgets::Form(ctl);
    form2->text("response", "Response from the owner", 80);
    form2->text("closeout_evidence", "Close-out notes", 45);
    form2->bind(AnyRecord(rec));
    l2->addWidget(form2);
    l2->addWidget(new QLabel("Evidence:"));
    // Three widths for four columns: the last one stretches. refresh() fills the rows in the order
    // of the evidence list, and _open_ev() and _rm_ev() rely on that to use a row number as an
    // index.
    ev = _table({"Name", "Link", "Added by", "Added on"}, {180, 300, 110});
    connect(ev, &QTableWidget::cellDoubleClicked, this, wrap("Open", [this](int r, int) { _open_ev(r); }));
    l2->addWidget(ev, 1);
    auto* r2 = button_row(l2);
    // The wrapped function is moved into the connection, so it lives as long as the button does.
    // The ellipsis is taken off the label for the guard's title.
    auto add_btn = [&](QHBoxLayout* row, const QString& label, std::function<void()> fn) {
        auto* b = new QPushButton(label);
        connect(b, &QPushButton::clicked, this,
                [w = wrap(QString(label).remove(QStringLiteral("…")), std::move(fn))]() mutable { w(); });
        row->addWidget(b);
        return b;
    };
    add_btn(r2, "Add link…", [this] { _add_link(); });
    add_btn(r2, "Add file…", [this] { _add_file(); });
    add_btn(r2, "Open", [this] { _open_ev(ev->currentRow()); });
    add_btn(r2, "Remove", [this] { _rm_ev(); });
    add_btn(r2, "Record response", [this] { _record_response(); });
    r2->addStretch(1);
    tabs->addTab(p2, "Response && evidence");

    // Due date
    auto* p3 = new QWidget;
    auto* l3 = new QVBoxLayout(p3);
    due_lbl = new QLabel;
    due_lbl->setWordWrap(true);
    due_lbl->setTextFormat(Qt::RichText);
    l3->addWidget(due_lbl);
    ext = _table({"Requested date", "Reason", "By", "Asked on", "Decision", "Decided by", "Comment"},
                 {110, 220, 100, 130, 80, 100});
    l3->addWidget(ext, 1);
    auto* r3 = button_row(l3);
    add_btn(r3, "Request new date…", [this] { _req_ext(); });
    add_btn(r3, "Approve request", [this] { _decide_ext(true); });
    add_btn(r3, "Reject request", [this] { _decide_ext(false); });
    r3->addStretch(1);
    tabs->addTab(p3, "Due date");

    // Workflow && history
    auto* p4 = new QWidget;
    auto* l4 = new QVBoxLayout(p4);
    flow_lbl = new QLabel;
    flow_lbl->setWordWrap(true);
    flow_lbl->setTextFormat(Qt::RichText);
    l4->addWidget(flow_lbl);
    auto* grid = new QGridLayout;
    l4->addLayout(grid);
    struct W { const char* key; const char* label; std::function<void()> fn; };
    // The keys must be the ones refresh() asks for: looking up a missing key there would yield a
    // null button, which is then used.
    const std::vector<W> steps = {
        {"issue", "Issue to owner", [this] { _issue(); }},
        {"accept", "Mark accepted", [this] { _step([](Recommendation& r, const QString& by) { A::accept(r, by); }); }},
        {"req_close", "Request closure", [this] { _req_close(); }},
        {"approve", "Approve closure", [this] { _decide_close(true); }},
        {"reject", "Reject closure", [this] { _decide_close(false); }},
    };
    for (int i = 0; i < int(steps.size()); ++i) {
        auto* b = new QPushButton(steps[size_t(i)].label);
        connect(b, &QPushButton::clicked, this, [w = wrap(steps[size_t(i)].label, steps[size_t(i)].fn)]() mutable { w(); });
        // Three buttons to a row: step 3, counted from 0, starts the second row at column 0.
        grid->addWidget(b, i / 3, i % 3);
        btns[steps[size_t(i)].key] = b;
    }
    l4->addWidget(new QLabel("History:"));
    log = _table({"When", "Who", "What", "Detail", "From"}, {150, 130, 190, 260});
    l4->addWidget(log, 1);
    tabs->addTab(p4, "Workflow && history");

    // Verification
    verify = new VerificationPanel("action");
    // The panel writes through this function and not into the record itself, so a verification
    // passes through A::verify_action() with the current user. Its recorded signal then leads to
    // _verified().
    verify->bind(AnyRecord(rec), [](const AnyRecord& obj, const QString& state, const QString& by, const QString& on,
                                    const QString& note) {
        if (auto r = obj.as<Recommendation>()) A::verify_action(*r, state, by, on, note, _me());
    });
    connect(verify, &VerificationPanel::recorded, this, wrap("Verification", [this] { _verified(); }));
    tabs->addTab(verify, "Verification");

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
    // Comes last, as it writes to the labels, tables and buttons of nearly all the tabs built
    // above.
    refresh();
}

ActionDialog::~ActionDialog() = default;

// Writes the record's present state into the heading, lists, tables and buttons. It flows one way
// and does not touch the two forms, which stay bound to the record. The risks are worked out
// afresh, not taken from the register page's cache, which this dialog does not share.
void ActionDialog::refresh() {
    auto study = ctl->study();
    const Recommendation& r = *rec;
    const A::RecRisk risk = A::rec_risk(*study, r);
    // The label is escaped because the heading is rich text, and the colour goes into the style
    // attribute only when it is a hex colour. No level at all reads "not ranked".
    auto badge = [](const Ptr<model::RiskLevel>& lv) -> QString {
        if (!lv) return "not ranked";
        const QString style =
            hzn::text::is_hex_colour(lv->color) ? " style='background:" + lv->color + "'" : QString();
        return "<b" + style + ">&nbsp;" + esc(lv->label) + "&nbsp;</b>";
    };
    const QString eff = A::effective_due(r);
    const QString due = eff.isEmpty() ? QStringLiteral("not set") : esc(eff);
    const QString overdue = A::is_overdue(r) ? QStringLiteral(" <b style='color:#b91c1c'>OVERDUE</b>") : QString();
    head->setText("<b>" + esc(r.ref) + "</b>: " + esc(A::stage_label(r)) + " · due " + due + overdue +
                  " · risk: unmitigated " + badge(risk.unmitigated) + " · mitigated " + badge(risk.mitigated) +
                  " · residual " + badge(risk.residual));

    where->clear();
    for (const auto& row : study::rec_rows(*study, r.id)) {
        auto* it = new QListWidgetItem(study::scenario_ref(*study, row) + ": " + study::scenario_text(row));
        // The id is what _go_where() passes to the host. A row without a consequence carries an
        // empty one.
        it->setData(Qt::UserRole, row.consequence ? row.consequence->id : QString());
        where->addItem(it);
    }
    // Scenarios of the LOPA hold their links in their own lists, so they are searched apart from
    // the worksheet rows and listed after them.
    for (const auto& sc : study->lopa)
        if (sc->recommendation_ids.contains(r.id)) {
            auto* it = new QListWidgetItem(sc->ref + ": " + sc->description);
            it->setData(Qt::UserRole, sc->id);
            where->addItem(it);
        }

    Cells evr;
    for (const auto& e : r.evidence)
        evr.push_back({json(e->name.toStdString()), json(e->link.toStdString()), json(e->added_by.toStdString()),
                       json(model::to_minute(e->added_on).toStdString())});
    _fill(ev, evr);

    const QString approver = A::approver_for(*study, r);
    due_lbl->setText("Original due date: <b>" + (r.due_date.isEmpty() ? QStringLiteral("not set") : esc(r.due_date)) +
                     "</b> · revised: <b>" +
                     (r.revised_due_date.isEmpty() ? QStringLiteral("none") : esc(r.revised_due_date)) +
                     "</b> · applies now: <b>" + due + "</b>" + overdue + ". Approver: " +
                     (approver.isEmpty() ? QStringLiteral("<i>not set</i>") : esc(approver)));

    Cells exr;
    CellColours exc;
    for (const auto& x : r.extensions) {
        // Taken before the row is added, so it is the number that row will get; in the colour keys
        // below, column 4 is "Decision".
        const int i = int(exr.size());
        exr.push_back({json(x->requested_date.toStdString()), json(x->reason.toStdString()),
                       json(x->requested_by.toStdString()), json(model::to_minute(x->requested_on).toStdString()),
                       json(x->status.toStdString()), json(x->decided_by.toStdString()),
                       json(x->comment.toStdString())});
        if (x->status == "Approved") exc[{i, 4}] = GREEN;
        else if (x->status == "Rejected") exc[{i, 4}] = RED;
        else if (x->status == "Pending") exc[{i, 4}] = AMBER;
    }
    _fill(ext, exr, &exc);

    QString flow = "Stage: <b>" + esc(A::stage_label(r)) + "</b> · status " + esc(r.status);
    if (!r.issued_on.isEmpty()) flow += " · issued " + esc(r.issued_on);
    if (!r.closed_date.isEmpty()) flow += " · closed " + esc(r.closed_date);
    flow_lbl->setText(flow);

    // The buttons follow the stage: issue while it is empty, accept once issued, ask for closure
    // from issued, accepted or response submitted, and decide only while a closure is asked for.
    // Here this is only display; a WorkflowError from the step itself is dealt with in _run().
    const QString& st = r.stage;
    btns["issue"]->setEnabled(st.isEmpty());
    btns["accept"]->setEnabled(st == A::ISSUED);
    btns["req_close"]->setEnabled(st == A::ISSUED || st == A::ACCEPTED || st == A::RESPONSE_SUBMITTED);
    btns["approve"]->setEnabled(st == A::CLOSURE_REQUESTED);
    btns["reject"]->setEnabled(st == A::CLOSURE_REQUESTED);

    Cells lg;
    // Walks the log from its end, so the entry stored last is the top row.
    for (auto it = r.log.rbegin(); it != r.log.rend(); ++it) {
        const auto& e = **it;
        lg.push_back({json(model::to_minute(e.at).toStdString()), json(e.by.toStdString()), json(e.event.toStdString()),
                      json(e.detail.toStdString()), json(e.source.toStdString())});
    }
    _fill(log, lg);
}

// Records the change without posting a decision or message, unlike the closure and extension
// steps.
void ActionDialog::_verified() {
    ctl->structural();
    refresh();
    emit ctl->status(rec->ref + ": verification recorded.");
}

// Ends a step that has already been taken on the record: posts the decision if there is one,
// records the step with the messages sent, then redraws. For "closure" the message is labelled
// from "closure.decided". `sent` is a copy, so the entry added here does not reach the caller's
// list.
void ActionDialog::_changed(const QString& decision, Controller::SentList sent) {
    // The flows are told first, so that the step carries what they were told.
    if (!decision.isEmpty()) {
        try {
            if (X::post_decision(*ctl->study(), *rec, decision, QString(), me()))
                sent.push_back({rec->ref, X::message_label(decision + QStringLiteral(".decided"))});
        } catch (const hzn::FileError& e) {
            emit ctl->status("Power Automate not told: " + guard::message_of(e));
        } catch (const hzn::InvalidValue& e) {
            emit ctl->status("Power Automate not told: " + guard::message_of(e));
        } catch (...) {
            // The record has already been changed, so the controller must hear of it before the
            // exception leaves; otherwise the study would hold a step that was never recorded.
            ctl->structural_sent(sent);   // the step stays taken and recorded
            throw;
        }
    }
    ctl->structural_sent(sent);
    refresh();
}

// Runs one workflow step. A WorkflowError becomes a warning and false, with nothing recorded or
// posted; any other exception passes to the caller, again before _changed(). True means that the
// step was taken and recorded.
bool ActionDialog::_run(const std::function<void()>& fn, const QString& decision) {
    try {
        fn();
    } catch (const hzn::WorkflowError& e) {
        prompt::warning(this, "Not possible", guard::message_of(e));
        return false;
    }
    _changed(decision);
    return true;
}

bool ActionDialog::_issue() {
    const IssueOutcome out = issue_all(ctl, {rec});
    // No stage has moved, so there is nothing to record and the dialog keeps its display.
    if (out.issued == 0) {
        if (out.error) prompt::warning(this, out.refused ? "Not possible" : "Not issued", *out.error);
        return false;
    }
    // The action can be issued and an error still follow, so the user is told, and the step is
    // recorded below with whatever messages were written.
    if (out.error)
        prompt::warning(this, "Not issued", *out.error + "\n\nIssued " + QString::number(out.issued) +
                                                " of 1 before the error.");
    _changed(QString(), out.sent);
    return true;
}

bool ActionDialog::_step(const std::function<void(Recommendation&, const QString&)>& fn) {
    return _run([&] { fn(*rec, me()); });
}

bool ActionDialog::_record_response() {
    // Takes the response from the record, to which the form on this tab is bound, and passes an
    // empty list of evidence, since links and files are added by their own buttons.
    return _run([&] { A::submit_response(*rec, rec->response, json::array(), me()); });
}

// Asks for the note only when the caller gives none. No answer ends the step, whereas an empty
// note is an answer and goes through.
bool ActionDialog::_req_close(std::optional<QString> note) {
    if (!note) note = prompt::get_text(this, "Request closure", "Note (optional):");
    if (!note) return false;
    return _run([&] { A::request_closure(*rec, me(), *note); });
}

bool ActionDialog::_decide_close(bool approved, std::optional<QString> comment) {
    if (!comment) comment = prompt::get_text(this, approved ? "Approve closure" : "Reject closure", "Comment:");
    if (!comment) return false;
    // The decision name makes _changed() post the outcome as well; asking for a closure in
    // _req_close() posts nothing that way.
    return _run([&] { A::decide_closure(*rec, approved, me(), *comment); }, "closure");
}

// The reason is asked for only together with the date. A caller who gives a date but no reason
// sends an empty justification, and no prompt appears.
bool ActionDialog::_req_ext(std::optional<QString> date, std::optional<QString> reason) {
    if (!date) {
        date = prompt::get_text(this, "Request new due date", "New due date (YYYY-MM-DD):", A::effective_due(*rec));
        if (!date) return false;
        reason = prompt::get_multiline_text(this, "Request new due date", "Justification:");
        if (!reason) return false;
    }
    const QString why = reason.value_or(QString());
    return _run([&] { A::request_extension(*rec, *date, why, me()); });
}

bool ActionDialog::_decide_ext(bool approved, std::optional<QString> comment) {
    if (!comment)
        comment = prompt::get_text(this, approved ? "Approve new due date" : "Reject new due date", "Comment:");
    if (!comment) return false;
    return _run([&] { A::decide_extension(*rec, approved, me(), *comment); }, "extension");
}

// A typed link that is blank after trimming counts as cancelled. What the link points to is not
// judged here but in _open_ev(), each time it is opened.
bool ActionDialog::_add_link(std::optional<QString> link, const QString& name) {
    if (!link) {
        link = prompt::get_text(this, "Add evidence", "Link (SharePoint URL):");
        if (!link || link->trimmed().isEmpty()) return false;
    }
    const QString l = link->trimmed();
    return _run([&] { A::add_evidence(*rec, name, l, me()); });
}

void ActionDialog::_add_file() {
    const QString path = prompt::open_file_name(this, "Add evidence file");
    if (path.isEmpty()) return;
    // Goes the same way as a link, with the full path as the link and the bare file name as the
    // name shown.
    _add_link(path, QFileInfo(path).fileName());
}

void ActionDialog::_open_ev(int row) {
    // currentRow() is -1 when no row is selected, so the Open button then does nothing.
    if (row < 0 || row >= int(rec->evidence.size())) return;
    const QString link = rec->evidence[size_t(row)]->link;
    if (auto why = evidence_refusal(link)) {
        prompt::warning(this, "Evidence", link + " is not opened: " + *why);
        return;
    }
    // A path is made absolute before it becomes a URL, so a relative one is resolved against the
    // current folder, as it was in evidence_refusal().
    const QUrl url = link.contains(QStringLiteral("://")) ? QUrl(link, QUrl::StrictMode)
                                                          : QUrl::fromLocalFile(QFileInfo(link).absoluteFilePath());
    if (opener()) opener()(url);
    else QDesktopServices::openUrl(url);
}

void ActionDialog::_rm_ev() {
    const int row = ev->currentRow();
    if (row < 0 || row >= int(rec->evidence.size())) return;
    // Copied before the erase: the shared pointer keeps the entry alive, as its name is still
    // needed for the log.
    const auto item = rec->evidence[size_t(row)];
    rec->evidence.erase(rec->evidence.begin() + row);
    A::log(*rec, "evidence removed", item->name, me());
    _changed();
}

void ActionDialog::_go_where(QListWidgetItem* it) {
    if (!it) return;
    const QString id = it->data(Qt::UserRole).toString();
    // Closes this modal dialog before the host moves to the scenario. The id was read first, while
    // the list item was at hand.
    accept();
    if (main) main->goto_(id);
}

// ---------------------------------------------------------------- issue dialog

IssueDialog::IssueDialog(QWidget* parent, Controller* ctl_) : QDialog(parent), ctl(ctl_) {
    setWindowTitle("Issue actions to their owners");
    drawer::fit_to_screen(this, 900, 520, 0.9);
    auto study = ctl->study();
    // Row i of the table stands for recs[i], and chosen() depends on that, so the table must not
    // be sorted or have rows taken out.
    for (const auto& r : study->recommendations)
        if (r->stage.isEmpty() && !A::is_closed(*r)) recs.push_back(r);
    auto* lay = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Ticked actions are issued: their stage becomes <b>Issued</b>") +
                             (study->workflow->exchange_folder.isEmpty()
                                  ? QStringLiteral(". (Power Automate is not set up: the actions are tracked in Zirv only.)")
                                  : QStringLiteral(" and Power Automate e-mails each owner.")));
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    lay->addWidget(intro);
    t = new QTableWidget(int(recs.size()), 5);
    t->setHorizontalHeaderLabels({"Issue", "Rec. No.", "Owner e-mail", "Due", "Ready?"});
    t->verticalHeader()->setVisible(false);
    t->setColumnWidth(2, 220);
    t->horizontalHeader()->setStretchLastSection(true);
    for (int i = 0; i < int(recs.size()); ++i) {
        const auto& r = *recs[size_t(i)];
        const auto [ready, reason] = _ready(r);
        auto* box = new QTableWidgetItem;
        // The box can be ticked even on a row that is not ready. Such a row starts unticked, and
        // ticking it makes issue_all() meet the refusal again.
        box->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        box->setCheckState(ready ? Qt::Checked : Qt::Unchecked);
        t->setItem(i, 0, box);
        auto text_item = [](const QString& s) {
            auto* it = new QTableWidgetItem(s);
            it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            return it;
        };
        t->setItem(i, 1, text_item(r.ref));
        t->setItem(i, 2, text_item(r.owner_email));
        t->setItem(i, 3, text_item(r.due_date));
        auto* rd = text_item(ready ? QStringLiteral("Ready") : reason);
        rd->setBackground(QColor(ready ? GREEN : RED));
        t->setItem(i, 4, rd);
    }
    lay->addWidget(t, 1);
    if (recs.empty()) lay->addWidget(new QLabel("Every action has been issued already."));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box->button(QDialogButtonBox::Ok)->setText("Issue");
    // OK leads to do_issue() and not straight to accept(), so the dialog can stay open when
    // nothing could be issued.
    connect(box, &QDialogButtonBox::accepted, this, guard::wrap("Issue", [this] { do_issue(); }, ctl, this));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
}

IssueDialog::~IssueDialog() = default;

// Turns the check's WorkflowError into a text, or nothing when the action may be issued.
// Exceptions of other types are not caught here.
std::optional<QString> IssueDialog::_err(const Recommendation& rec) {
    try {
        X::_check_issuable(rec);
    } catch (const hzn::WorkflowError& e) {
        return guard::message_of(e);
    }
    return std::nullopt;
}

std::pair<bool, QString> IssueDialog::_ready(const Recommendation& rec) {
    // The text before the colon is cut off, as the row already shows the action's number in its
    // own column.
    if (auto e = _err(rec)) return {false, _reason(*e)};
    return {true, QString()};
}

std::vector<Ptr<Recommendation>> IssueDialog::chosen() const {
    std::vector<Ptr<Recommendation>> out;
    for (int i = 0; i < int(recs.size()); ++i)
        if (t->item(i, 0) && t->item(i, 0)->checkState() == Qt::Checked) out.push_back(recs[size_t(i)]);
    return out;
}

void IssueDialog::do_issue() {
    const auto picked = chosen();
    // Nothing ticked counts as a cancel, so the page behind does not reload.
    if (picked.empty()) {
        reject();
        return;
    }
    const IssueOutcome out = issue_all(ctl, picked);
    if (out.issued == 0) {
        if (out.error) prompt::warning(this, "Not issued", *out.error);
        return;   // the dialog stays open
    }
    // Recorded before the warning is shown, so the actions already issued are in the study's
    // record while the box waits for an answer.
    ctl->structural_sent(out.sent);
    // With 5 ticked and an error after 2, the warning ends "Issued 2 of 5 before the error." The
    // dialog still closes as accepted, and the register reloads to show those 2.
    if (out.error)
        prompt::warning(this, "Not issued", *out.error + "\n\nIssued " + QString::number(out.issued) + " of " +
                                                QString::number(picked.size()) + " before the error.");
    emit ctl->status("Issued " + QString::number(out.issued) + " action(s).");
    accept();
}

// ---------------------------------------------------------------- registration

void register_pages() {
    // The host is given functions that make the pages, not the pages: a widget comes into being
    // when the host calls one with its controller and itself.
    host::register_page("recs", host::page_title("recs"),
                        [](Controller* ctl, Host* main) -> QWidget* { return new RecommendationsView(ctl, main); });
    host::register_page("dashboard", host::page_title("dashboard"),
                        [](Controller* ctl, Host* main) -> QWidget* { return new SiteDashboardView(ctl, main); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_action_board_register_pages() { register_pages(); }

}  // namespace hzn::ui::action_board
