#pragma once
// The side editors of the worksheet's "Row details" pop-up: one for a
// deviation, question or hazard, one for a cause and one for a consequence.
// Each shows the record it is bound to and its custom fields; the full forms
// (guide words, rankings, safeguards, recommendations, LOPA follow-up) grow
// on these classes.
#include "hzn/model.h"
#include "hzn/ui/host.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace hzn::ui::worksheet {

class CustomFields;

// Title, the bound record's wording and its custom fields.
class RecordEditor : public QWidget {
    Q_OBJECT
public:
    explicit RecordEditor(Controller* ctl, QWidget* parent = nullptr);

    Controller* ctl;
    QLabel* title;
    QLabel* wording;
    CustomFields* custom;
    QLabel* stamp;

signals:
    // A field of the bound record changed; carries the field's name.
    void edited(const QString& field);

protected:
    void show_record(const QString& heading, const QString& text, const model::Study& study, const QString& session_id);
};

class ItemEditor : public RecordEditor {
    Q_OBJECT
public:
    explicit ItemEditor(Controller* ctl, QWidget* parent = nullptr);
    void bind(model::Study& study, const model::Ptr<model::Item>& item);
    model::Ptr<model::Item> item;
};

class CauseEditor : public RecordEditor {
    Q_OBJECT
public:
    explicit CauseEditor(Controller* ctl, QWidget* parent = nullptr);
    void bind(model::Study& study, const model::Ptr<model::Cause>& cause, const QString& method);
    model::Ptr<model::Cause> cause;
};

class ConsequenceEditor : public RecordEditor {
    Q_OBJECT
public:
    ConsequenceEditor(Controller* ctl, Host* main, QWidget* parent = nullptr);
    void bind(model::Study& study, const model::Ptr<model::Consequence>& q, const QString& method = "hazop");
    // Gives the keyboard focus to the recommendation entry.
    void new_rec();

    Host* main;
    model::Ptr<model::Consequence> q;
    QString method = "hazop";
    QLineEdit* sg_entry;
    QLineEdit* rec_entry;
};

}  // namespace hzn::ui::worksheet
