#pragma once
// The safeguard register page: every unique safeguard of the study once,
// under its permanent number, with the scenarios it is credited on, whether
// it is claimed as an IPL and its verification record; filters by
// verification state, and records one verification for one or several
// entries at once.
#include "hzn/model.h"
#include "hzn/safeguards.h"
#include "hzn/ui/host.h"
#include "hzn/ui/widgets.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace hzn::ui::safeguard_panel {

using model::Ptr;
using model::SafeguardEntry;

// The filter choices, in the order the page offers them.
extern const QStringList FILTERS;

// Background of an entry's Verification cell: "#c7ecc7" verified,
// "#f6c2bf" failed, "" otherwise.
QString _color(const SafeguardEntry& e);

// The four values of one verification: state, verifier, date, note.
struct VerificationValues {
    QString state, by, on, note;
};

class SafeguardsView : public QWidget, public Page {
    Q_OBJECT
public:
    SafeguardsView(Controller* ctl, Host* main, QWidget* parent = nullptr);
    ~SafeguardsView() override;

    // Refills the table and the summary from the study (filter applied).
    void reload() override;
    // Recomputes the summary line over the whole register.
    void _summary();
    // The "IPL claimed" text of a use (none: not used in the worksheet).
    static QString _ipl_text(const safeguards::Use* u);

    // The entries of the selected rows, in row order.
    std::vector<Ptr<SafeguardEntry>> selected() const;
    // Selects the entry's row when the table shows it; nothing otherwise.
    void select(const Ptr<SafeguardEntry>& entry);
    // Records one verification for the entries (the selected ones when none
    // are given): with the values given, without asking (an InvalidValue
    // passes to the caller, nothing changed); else through the dialog.
    // Returns the number of entries verified (0 when none were).
    int verify_selected(std::vector<Ptr<SafeguardEntry>> entries = {},
                        std::optional<VerificationValues> values = std::nullopt);

    // The table's columns, in their order.
    const std::vector<widgets::Col>& columns() const { return cols_; }
    // The entries shown, one a row, in row order.
    const std::vector<Ptr<SafeguardEntry>>& shown() const;

    Controller* ctl;
    Host* main;
    QComboBox* filter;
    QPushButton* btn_verify;
    QLabel* summary;
    // One row per shown entry; a cell's text is read from its entry only
    // when the view paints it, so a register of tens of thousands of entries
    // costs only the rows in sight.
    QTableView* table;

private:
    class Rows;
    // The use of an entry in the worksheet at the last reload, or nullptr.
    const safeguards::Use* use_of(const widgets::AnyRecord& r) const;
    std::vector<widgets::Col> make_columns();
    // Makes the row current and its only selected one (none for -1).
    void select_row(int row);
    void _done(int n);
    void _dbl(int row, int col);
    // Lets go of the entries, uses and study of the last reload once the
    // study was replaced while the page is hidden; the next reload shows the
    // study as it is then.
    void release_replaced() override;

    std::vector<widgets::Col> cols_;
    Rows* rows_;
    safeguards::Usage _use;
    model::Ptr<model::Study> _use_study;   // the study _use was taken from
};

// Registers the page under "safeguards" with the host.
void register_pages();

}  // namespace hzn::ui::safeguard_panel

namespace hzn::ui {
using safeguard_panel::SafeguardsView;
}  // namespace hzn::ui
