#pragma once
// The "Additional fields" box of the worksheet's record editors: edits the
// values of the study's custom worksheet columns stored on one deviation,
// question or hazard, cause or consequence, in place, and shows the level of
// every custom risk column of a consequence as a read-only badge.
#include "hzn/model.h"
#include "hzn/ui/host.h"
#include "hzn/ui/widgets.h"

#include <QGroupBox>
#include <QString>
#include <utility>
#include <vector>

class QFormLayout;
class QLabel;

namespace hzn::ui::worksheet {

class CustomFields : public QGroupBox {
    Q_OBJECT
public:
    explicit CustomFields(Controller* ctl, QWidget* parent = nullptr);

    // Rebuilds the box for record obj (an Item, Cause or Consequence) of
    // record level `level` ("item", "cause", "consequence") in the worksheet
    // of `method`.  Stores nothing, touches nothing, emits nothing.
    void bind(model::Study& study, const QString& method, const QString& level, widgets::AnyRecord obj);

    // Recomputes every risk badge from the bound record (method is not used).
    void _risks(const model::Study& study, const QString& method);

    // Stores (or, for none and "", removes) one value, then touch and edited.
    void _set(const QString& key, const json& value);
    // The change handler of a number field.
    void _num(const QString& key, const QString& text);

    Controller* ctl;
    QFormLayout* form;
    widgets::AnyRecord obj;
    std::vector<std::pair<model::Ptr<model::ColumnDef>, QLabel*>> risk_labels;

signals:
    void edited();

private:
    json* custom();
    QWidget* editor_for(const model::Study& study, const model::ColumnDef& col, const json& value);
};

}  // namespace hzn::ui::worksheet
