#pragma once
// The side editors of the worksheet's "Row details" pop-up: one for a
// deviation, question or hazard, one for a cause and one for a consequence
// (its ranking before and with safeguards, its safeguards and typical IPLs,
// its recommendations and its LOPA and QRA follow-up).  Each edits the bound
// record in place: a value is written the moment it is typed, ticked or
// picked and reported to the controller; the worksheet then refills the
// record's cells.
#include "hzn/model.h"
#include "hzn/ui/host.h"
#include "hzn/ui/widgets.h"

#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QStringListModel;

namespace hzn::ui::worksheet {

class CustomFields;

class ItemEditor : public QWidget {
    Q_OBJECT
public:
    explicit ItemEditor(Controller* ctl, QWidget* parent = nullptr);
    void bind(model::Study& study, const model::Ptr<model::Item>& item);

    Controller* ctl;
    QLabel* title;
    widgets::Form* form;
    QComboBox* gw;
    QComboBox* par;
    QPlainTextEdit* txt;
    CustomFields* custom;
    QLabel* stamp;
    model::Ptr<model::Item> item;

signals:
    // A field of the bound item changed; carries the field's name.
    void edited(const QString& field);
};

class CauseEditor : public QWidget {
    Q_OBJECT
public:
    explicit CauseEditor(Controller* ctl, QWidget* parent = nullptr);
    void bind(model::Study& study, const model::Ptr<model::Cause>& cause, const QString& method);

    Controller* ctl;
    widgets::Form* form;
    CustomFields* custom;
    QLabel* stamp;
    model::Ptr<model::Cause> cause;

signals:
    void edited(const QString& field);
};

class ConsequenceEditor : public QWidget {
    Q_OBJECT
public:
    ConsequenceEditor(Controller* ctl, Host* main, QWidget* parent = nullptr);
    // Shows q in every section; writes nothing.
    void bind(model::Study& study, const model::Ptr<model::Consequence>& q, const QString& method = "hazop");

    // ---- form and ranking
    std::vector<std::pair<json, QString>> _sev_opts() const;
    std::vector<std::pair<json, QString>> _lik_opts() const;
    // Refills the completion lists of the safeguard and recommendation entries.
    void _suggestions();
    // Refills them when the study changed since they were filled.
    void _fresh_suggestions();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // After an edit in a form or the safeguard table.
    void _edited(const QString& attr);
    // Sets the two risk badges from the bound ranks.
    void _risk_labels();

    // ---- recommendations
    void _recs();
    // Links the register entry the text names, or creates one; the only way
    // the panel adds a recommendation.  Null when nothing was linked.
    model::Ptr<model::Recommendation> add_rec_text(const QString& text);
    void _rec_picked(const QString& text);
    void _rec_commit();
    void new_rec();
    void _unlink();
    void _copy_recs();
    void _paste_recs();
    void _open_rec(QListWidgetItem* item);
    void _open_reg();

    // ---- safeguards, typical IPLs and LOPA follow-up
    void _sg_commit();
    void _typical_ipl();
    void _lopa_state();
    void _lopa();

    Controller* ctl;
    Host* main;
    model::Ptr<model::Consequence> q;
    QString method = QStringLiteral("hazop");
    widgets::Form* top;
    widgets::Form* f_u;
    QLabel* r_u;
    widgets::Form* f_m;
    QLabel* r_m;
    QLineEdit* sg_entry;
    QStringListModel* sg_model;
    widgets::ListTable* sg;
    QPushButton* ipl_btn;
    QLineEdit* rec_entry;
    QStringListModel* rec_model;
    QListWidget* recs;
    CustomFields* custom;
    widgets::Form* f_fu;
    QLabel* lopa_lbl;
    QPushButton* lopa_btn;
    bool suggestions_stale_ = true;
    const model::Study* suggestions_of_ = nullptr;

private:
    // update_current() of the worksheet page, when the host has one.
    void refill_row();
};

// The text and style sheet of a risk badge for a level (none: "not ranked").
std::pair<QString, QString> risk_badge(const model::RiskLevel* level);

}  // namespace hzn::ui::worksheet
