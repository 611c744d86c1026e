#pragma once
// The review pages: the LOPA worksheet page (the grid, the scenario details
// pop-up with the calculation and the verdict, the IPL qualification), the
// QA and gap register, and the history and revisions page.
#include "core/files.h"
#include "hzn/model.h"
#include "hzn/qa.h"
#include "hzn/store.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <tuple>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

namespace hzn::ui::lopa_table { class LopaTable; }
namespace hzn::ui::drawer { class DetailsPopup; }
namespace hzn::ui::widgets {
class Form;
class ListTable;
}

namespace hzn::ui::review_panes {

using model::IPL;
using model::LopaScenario;
using model::Ptr;

// ---------------------------------------------------------------- IPL qualification

// Answer to a criterion -> its wording: not confirmed, yes, no.
extern const std::array<std::pair<std::optional<bool>, QString>, 3> QUAL_LABEL;
// "Yes", "No" or "Not confirmed"; any value other than true, false and null
// also reads "Not confirmed".
QString qual_label(std::optional<bool> v);
QString qual_label(const json& v);

// The study team's decision on one IPL: the three answers and the basis,
// with the latest entries of its qualification log.
class IplQualifyDialog : public QDialog {
    Q_OBJECT
public:
    // The items of every answer box, in order.
    static const QStringList CHOICES;
    // Label -> answer ("Not confirmed" none, "Yes" true, "No" false).
    static std::optional<bool> VALUE(const QString& label);
    // The criteria: IPL field and row label, in order.
    static const std::array<std::pair<QString, QString>, 3> CRITERIA;

    IplQualifyDialog(QWidget* parent, Ptr<IPL> ipl, QString user = QString(), Ptr<LopaScenario> scenario = nullptr);

    // What the entries are for: the IPL and its scenario, with their ids.
    QStringList draft_identity() const;
    // Records the decision through the LOPA engine; closes only when taken.
    void accept() override;

    Ptr<IPL> ipl;
    QString user;
    Ptr<LopaScenario> scenario;
    std::vector<std::pair<QString, QComboBox*>> combos;
    QLineEdit* basis;
    QLabel* heading;
    QLabel* log = nullptr;   // none while the log is empty
};

// ---------------------------------------------------------------- LOPA page

class LopaView : public QWidget, public host::Page, public FormatSheet, public LopaCommands {
    Q_OBJECT
public:
    LopaView(Controller* ctl, Host* main);
    ~LopaView() override;

    Controller* ctl;
    Host* main;
    Ptr<LopaScenario> lp;
    // Field key -> message that refused the text typed there, in the order added.
    std::vector<std::pair<QString, QString>> _bad;

    QToolButton* add_layer_btn;
    QPushButton* details_btn;
    lopa_table::LopaTable* grid;
    widgets::Form* form;
    QLineEdit* target;
    QLineEdit* ief;
    widgets::ListTable* en;
    widgets::ListTable* mo;
    widgets::ListTable* ipl;
    widgets::Form* nonipl;
    QLabel* result;
    QScrollArea* details;
    drawer::DetailsPopup* details_popup;

    // ---- page
    void reload() override;
    bool select_id(const QString& id) override;
    bool goto_cell(const QString& record_id, const QString& column) override;
    void select(const Ptr<LopaScenario>& lp) override;
    void set_details(bool flag);

    // ---- sheet of the format strip (the grid's)
    std::vector<FormatCell> format_cells() const override;
    json current_format() const override;
    void refresh_formats() override;
    QWidget* format_view() const override;

    // ---- details and verdict
    void _sel(const Ptr<LopaScenario>& lp);
    void _num(const QString& attr, const QString& text);
    void _recalc();
    QString _result_text(const LopaScenario& lp) const;
    QString _result_color(const LopaScenario& lp) const;

    // ---- rows and columns
    void new_row() override;
    void delete_rows();
    void _delete_column();
    void _columns();
    bool delete_column(const QString& key) override;
    void park_cell() override;
    void repaint_grid() override;

    // ---- qualification
    std::unique_ptr<IplQualifyDialog> qualify_ipl(Ptr<IPL> ipl = nullptr);
    void _set_ipl_basis(const Ptr<IPL>& ipl, const QString& text);

    // ---- typical values, modifiers, recommendations
    void _typical_ief();
    void _typical_ipl();
    void _modifier();
    void _rec();
    void _row();

private:
    // The page's sections, made in this order by the constructor: the row of
    // page commands, the explanation with the grid, then the details pane's
    // parts and the pop-up that holds it.
    void build_command_row(QVBoxLayout* page);
    void build_grid(QVBoxLayout* page);
    void build_scenario_form(QVBoxLayout* pl, QWidget* pane);
    void build_probability_tables(QVBoxLayout* pl, QWidget* pane);
    void build_ipl_table(QVBoxLayout* pl, QWidget* pane);
    void build_other_safeguards(QVBoxLayout* pl, QWidget* pane);
    void build_result(QVBoxLayout* pl, QWidget* pane);
    void build_details_popup(QWidget* pane);

    void grid_selected(const Ptr<LopaScenario>& lp);
    void set_bad(const QString& attr, const QString& message);
    void drop_bad(const QString& attr);
    // Puts back the fields whose typed text was refused when the details
    // leave the scenario.
    void settle_refused();
    // A dialog asked for in the details pop-up opens over the pop-up, and
    // the keyboard goes back to the pop-up's field afterwards (not to the
    // window behind it, where the next keys would edit the grid).
    QWidget* dialog_parent();
    void refocus_details(QWidget* field);

    // Stored value of a typed field before the user began typing in it.
    std::map<QString, std::optional<double>> _before;
    QPointer<drawer::DetailsPopup> popup_;
    bool _recalculating = false;
    bool _missed_selection = false;
};

// ---------------------------------------------------------------- QA page

class QAView : public QWidget, public host::Page {
    Q_OBJECT
public:
    // Finding kind -> text colour.
    static const std::map<QString, QString>& COLORS();

    QAView(Controller* ctl, Host* main);
    void reload() override;
    void _go(int row, int col);

    Controller* ctl;
    Host* main;
    QLabel* summary;
    QTableWidget* table;
    std::vector<qa::Finding> findings;

protected:
    // Shown after the study changed (or for the first time): the checks run again.
    void showEvent(QShowEvent* e) override;

private:
    bool stale_ = true;   // the study changed since the last reload()
};

// ---------------------------------------------------------------- history page

class HistoryView : public QWidget, public host::Page, public HistoryCommands {
    Q_OBJECT
public:
    HistoryView(Controller* ctl, Host* main);
    void reload() override;
    void _issue() override;
    void _compare();

    Controller* ctl;
    Host* main;
    QLabel* integrity;
    QTableWidget* issues;
    QTableWidget* diff;
    QTableWidget* hist;

    // The comparisons the page has made since it was built.
    int comparisons() const { return comparisons_; }
    // The times it has checked an issued copy against its hash (for the
    // integrity line, or read for a comparison) since it was built.
    int copy_checks() const { return copy_checks_; }

protected:
    // Saves made since the page was last shown are listed when it shows
    // again (reload()); there, and at a reload while it is shown, the
    // changes shown are compared again with the study as it is now when the
    // study changed since they were made (an edit, Undo, Redo, another study
    // opened), and left as they are when it did not.
    void showEvent(QShowEvent* e) override;

private:
    // The issued copy the changes table compares with the study (its
    // revision and hash); empty while it shows no comparison.
    QString compared_, compared_sha_;
    // That copy as read when it was compared: its hash seals it, so it is
    // read again only when Compare is clicked.
    model::Ptr<model::Study> issued_;
    // The study changed since the changes shown were compared, and the
    // study object they were compared with.
    bool stale_ = true;
    std::weak_ptr<model::Study> compared_study_;
    int comparisons_ = 0;
    // An issued copy as the integrity line knows it: the file the record was
    // read from or written to (path, size, modification time, device,
    // inode), the copy's entry field by field, and the copy itself.  The
    // copy changes only when the record is read or issued again, so a
    // state known under the same key holds: checking a copy writes it afresh,
    // the cost of writing the study.
    struct FileKey {
        QString path;
        std::optional<files::FileVersion> version;
        bool operator<(const FileKey& o) const { return std::tie(path, version) < std::tie(o.path, o.version); }
    };
    struct CopyKey {
        FileKey file;
        QStringList fields;
        const void* copy = nullptr;
        bool operator<(const CopyKey& o) const;
    };
    std::map<CopyKey, store::IssuedRevision::Copy> copies_;
    int copy_checks_ = 0;
    // The study file as it is now.
    FileKey file_key() const;
    // The key of r's copy in the study file `file`.
    static CopyKey copy_key(const store::IssuedRevision& r, const FileKey& file);
    // The integrity problems of the record, each issued copy checked only
    // when its key is new (under the progress dialog).
    QStringList problems(const store::FileRecord& rec);
    // Compares the revision shown again when the study changed since.
    void compare_again();
    // Fills the changes table from the issued copy of `index` (read again
    // when `reread`, else the copy kept when it is that one); a copy that
    // cannot be read is said in a warning when `warn`, and the table keeps
    // what it showed.
    void show_changes(size_t index, bool warn, bool reread);
};

// Registers "lopa", "qa" and "history" with the host.
void register_pages();

}  // namespace hzn::ui::review_panes
