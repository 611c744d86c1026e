#pragma once
// Action tracking: the register of recommendations as tracked actions, the
// record dialog of one action with its workflow steps and evidence, and the
// dialog that issues actions to their owners.
#include "core/jsonio.h"
#include "core/user.h"
#include "hzn/actions.h"
#include "hzn/model.h"
#include "hzn/portfolio.h"
#include "hzn/study.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/widgets.h"

#include <QDate>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QShowEvent;
class QTableWidget;

namespace hzn::ui::verification_panel {
class VerificationPanel;
}

namespace hzn::ui::action_board {

using model::Ptr;
using model::Recommendation;
using widgets::AnyRecord;

// The current user's login name (one function for the whole program).
using hzn::me;

// The register's views, in the order the filter offers them.
extern const QStringList FILTERS;

// The colour of a risk level; "" for none.
QString _lv_color(const model::RiskLevel* lv);
// "#c7ecc7" for "Verified", "#f6c2bf" for "Failed", "" for any other state.
QString _verify_color(const QString& verification);

// Read-only tables.  A cell value is a JSON value: null shows empty, an
// integer in decimal, another number in its shortest round-trip form, a
// text as it stands.
using Cells = std::vector<std::vector<json>>;
using CellColours = std::map<std::pair<int, int>, QString>;   // (row, column) -> "#rrggbb"
QTableWidget* _table(const QStringList& headers, const std::vector<int>& widths = {}, QWidget* parent = nullptr);
void _fill(QTableWidget* t, const Cells& rows, const CellColours* colors = nullptr);
// The texts of the cells _fill shows: each row's values up to the table's
// column count.
using CellTexts = std::vector<QStringList>;
CellTexts _cell_texts(const QTableWidget* t, const Cells& rows);
// _fill from the texts of the cells.
void _fill_texts(QTableWidget* t, const CellTexts& rows, const CellColours* colors = nullptr);
QString _cell_text(const json& value);
// The reason of a refusal: the text after its first ": ", else the whole text.
QString _reason(const QString& refusal);

// How evidence reaches the desktop: replaceable, so tests record the URL.
using UrlOpener = std::function<bool(const QUrl&)>;
void set_url_opener(UrlOpener opener);   // an empty function restores QDesktopServices::openUrl
// Why an evidence link may not be handed to the desktop; none when it may.
// Only http and https addresses, and existing regular files that are no
// programs, are opened.
std::optional<QString> evidence_refusal(const QString& link);

// ---------------------------------------------------------------- register page
class RecommendationsView : public QWidget, public host::Page, public RecsCommands {
    Q_OBJECT
public:
    RecommendationsView(Controller* ctl, Host* main, QWidget* parent = nullptr);
    ~RecommendationsView() override;

    void reload() override;
    bool select_id(const QString& id) override;
    // The actions the current filter keeps, in register order.
    std::vector<Ptr<Recommendation>> items() const;
    void _summary();
    QString _stage_text(const Recommendation& r) const;
    QString _stage_color(const Recommendation& r) const;
    QString _risk_text(const Recommendation& r, const QString& which) const;
    QString _prio_color(const Recommendation& r) const;
    AnyRecord _new();
    void _delete(const AnyRecord& r);

    // Commands.
    void select(const Ptr<Recommendation>& rec);
    void _dbl(int row, int col);
    // Runs the record dialog modally; false when no action was given or selected.
    bool open_details(Ptr<Recommendation> rec = nullptr, const QString& tab = QString());
    void issue_dialog() override;
    void sync(bool quiet = false) override;
    // Lines of each list (applied, not applied) that the sync box shows.
    static constexpr int SYNC_BOX_LINES = 50;
    void settings() override;

    Controller* ctl;
    Host* main;
    QComboBox* filter;
    QLabel* summary;
    widgets::ListTable* table;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool stale_ = false;
    // Lets go of the index of a study replaced while the page is hidden.
    void release_replaced() override;
    // Built once per fill or refresh, so no cell getter walks the worksheet.
    const study::RecIndex& index() const;
    void refresh_index();
    mutable std::optional<study::RecIndex> index_;

    // What the risk and priority cells of an action show, worked out once
    // per index: its rows and their ranks change only with the index.
    struct Derived {
        hzn::actions::RecRisk risk;
        QString priority;
        QString own_priority;   // the action's own priority it was worked out with
    };
    const Derived& derived(const Recommendation& r) const;
    void forget_derived() const;
    mutable std::map<const Recommendation*, Derived> derived_;
    mutable std::unique_ptr<hzn::actions::RecRiskReader> risk_reader_;
    mutable const model::Study* index_study_ = nullptr;   // the study index_ was built for
    // Today, asked of the clock at most once a second while cells are filled.
    QDate today() const;
    mutable QDate today_;
    mutable QElapsedTimer today_age_;
};

// ---------------------------------------------------------------- record dialog
class ActionDialog : public QDialog {
    Q_OBJECT
public:
    ActionDialog(QWidget* parent, Controller* ctl, Host* main, Ptr<Recommendation> rec);
    ~ActionDialog() override;

    void refresh();
    static QString _me() { return me(); }
    void _verified();
    // `sent`: what the step itself already told the flows (issuing); the
    // decision's message joins it.  The step is reported with them all.
    void _changed(const QString& decision = QString(), Controller::SentList sent = {});

    // Workflow steps: true when taken; false when cancelled or refused.
    bool _run(const std::function<void()>& fn, const QString& decision = QString());
    bool _issue();
    bool _step(const std::function<void(Recommendation&, const QString&)>& fn);
    bool _record_response();
    bool _req_close(std::optional<QString> note = std::nullopt);
    bool _decide_close(bool approved, std::optional<QString> comment = std::nullopt);
    bool _req_ext(std::optional<QString> date = std::nullopt, std::optional<QString> reason = std::nullopt);
    bool _decide_ext(bool approved, std::optional<QString> comment = std::nullopt);

    // Evidence and navigation.
    bool _add_link(std::optional<QString> link = std::nullopt, const QString& name = QString());
    void _add_file();
    void _open_ev(int row);
    void _rm_ev();
    void _go_where(QListWidgetItem* it);

    Controller* ctl;
    Host* main;
    Ptr<Recommendation> rec;
    QLabel* head;
    QTabWidget* tabs;
    widgets::Form* form;
    QListWidget* where;
    widgets::Form* form2;
    QTableWidget* ev;
    QLabel* due_lbl;
    QTableWidget* ext;
    QLabel* flow_lbl;
    std::map<QString, QPushButton*> btns;
    QTableWidget* log;
    verification_panel::VerificationPanel* verify;
};

// ---------------------------------------------------------------- issue dialog
class IssueDialog : public QDialog {
    Q_OBJECT
public:
    IssueDialog(QWidget* parent, Controller* ctl);
    ~IssueDialog() override;

    static std::pair<bool, QString> _ready(const Recommendation& rec);
    // The dry run's refusal, none when the action can be issued.
    static std::optional<QString> _err(const Recommendation& rec);
    std::vector<Ptr<Recommendation>> chosen() const;
    void do_issue();

    Controller* ctl;
    std::vector<Ptr<Recommendation>> recs;
    QTableWidget* t;
};

// ---------------------------------------------------------------- workflow dialog

// The study's exchange folder and workflow settings, and its approval.
class WorkflowDialog : public QDialog {
    Q_OBJECT
public:
    WorkflowDialog(QWidget* parent, Controller* ctl, Host* main);
    ~WorkflowDialog() override;

    // The state line and the history, from the study's approval.
    void refresh();
    // Stores the folder field (trimmed) and the reminder days; one touch.
    void _apply();
    void _browse();
    void _setup();
    void _publish();
    void _sync();
    void _submit();
    // Asks for the comment when none is given; cancelling records nothing.
    void _decide(bool approved, std::optional<QString> comment = std::nullopt);

    Controller* ctl;
    Host* main;
    QLineEdit* folder;
    widgets::Form* form;
    QSpinBox* days;
    widgets::Form* aform;
    QLabel* state;
    QTableWidget* alog;
};

// ---------------------------------------------------------------- site dashboard

// One headline figure: its value over its caption.
class Tile : public QFrame {
    Q_OBJECT
public:
    explicit Tile(const QString& label, QWidget* parent = nullptr);
    QLabel* value;
};

// Every study of a site on one page: the summaries published in the study's
// exchange folder, those of an added folder of study files and the open
// study's own, with their figures and actions.
class SiteDashboardView : public QWidget, public host::Page {
    Q_OBJECT
public:
    static const QStringList ACT_FILTERS;

    SiteDashboardView(Controller* ctl, Host* main, QWidget* parent = nullptr);
    ~SiteDashboardView() override;

    // (the open study's exchange folder, the added folder)
    std::pair<QString, QString> folders() const;
    void reload() override;
    void _fill_actions();
    void _add_folder();
    void _export();

    // Whether an action filter keeps an action row.
    static bool keeps(const QString& filter, const json& row);
    // The rows of the summaries the filter and the search text keep, the
    // most urgent first, undated last.
    static std::vector<json> shown_actions(const portfolio::Summaries& summaries, const QString& filter,
                                           const QString& search);
    // The same over action rows already made.
    static std::vector<json> shown_rows(std::vector<json> rows, const QString& filter, const QString& search);
    Tile* tile(const QString& key) const;
    // A reload whose summaries hold what the last one's held (their time
    // of publishing aside) takes the figures and action rows it worked out
    // then, and a table given the cells it shows keeps them (the default);
    // or every reload works them out again and fills every cell anew.  The
    // page shows the same either way.
    void set_reuse_figures(bool on) { reuse_figures_ = on; }

    Controller* ctl;
    Host* main;
    QString extra_folder;
    portfolio::Summaries summaries;
    // The added folder's study files, summarised once while unchanged.
    portfolio::FileCache file_cache;
    QLabel* src;
    std::vector<std::pair<QString, Tile*>> tiles;   // in tile order
    QLabel* risk;
    QTableWidget* studies;
    QComboBox* act_filter;
    QLineEdit* find;
    QTableWidget* acts;

private:
    // What a table shows since its last fill, and what its rows were sized for.
    struct Filled;
    // Fills the table unless it shows these cells already, sized for its
    // present columns, font and style: a fill that would change nothing is
    // not made.
    void fill(QTableWidget* t, Filled& last, const Cells& rows, CellColours colours);
    // The same with the cells of the table's last fill.
    void fill_again(QTableWidget* t, Filled& last);
    std::unique_ptr<Filled> studies_filled_, acts_filled_;

    // What the figures and the action rows were worked out from: the
    // summaries (counted in `worked_from_gen_`, which moves on whenever
    // their content changes) and the day; the action rows also from the
    // filter and the search text.
    bool reuse_figures_ = true;
    portfolio::Summaries worked_from_;
    unsigned worked_from_gen_ = 0;
    struct Worked {
        bool valid = false;
        unsigned gen = 0;
        QDate day;
        QString filter, search;
    };
    Worked kpis_worked_, acts_worked_;
    bool worked_from_reload_ = false;   // true while a reload fills the action rows
    json kpis_;
};

// Issues the actions (through the exchange when the study has a folder);
// on an error after some were issued, those stay issued: returns how many
// were issued and rethrows nothing.  Used by both dialogs.
struct IssueOutcome {
    int issued = 0;
    std::optional<QString> error;   // the error's text
    bool refused = false;           // the error was a refusal of the rules
    Controller::SentList sent;      // the "action.issued" messages written, in order
};
IssueOutcome issue_all(Controller* ctl, const std::vector<Ptr<Recommendation>>& recs);

// Registers the "recs" and "dashboard" pages with the host.
void register_pages();

}  // namespace hzn::ui::action_board

namespace hzn::ui {
using action_board::ActionDialog;
using action_board::IssueDialog;
using action_board::RecommendationsView;
using action_board::SiteDashboardView;
using action_board::WorkflowDialog;
}  // namespace hzn::ui
