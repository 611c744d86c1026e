/*
 * Builds a form of editors for the custom columns of one bound record and writes each change
 * straight into that record's custom JSON object. bind swaps the record, discards the old rows,
 * adds one editor per custom column and one badge per custom risk column, then fills the badges
 * through _risks. The handlers connected in editor_for end in _set, number fields by way of _num,
 * and _set stores or erases the value before it calls touch and emits edited. Editors are filled
 * before their signals are connected, so binding a record does not write back to it.
 */
#include "hzn/ui/worksheet_custom.h"
#include "core/jsonio.h"

#include "core/errors.h"
#include "core/json_text.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/columns.h"
#include "hzn/ui/guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

namespace hzn::ui::worksheet {

namespace C = hzn::columns;
using model::Ptr;

namespace {

// A row label made from a column label: study text, never read as rich text.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A stored value as text (numbers as Python writes them: 2.0 stays "2.0").
QString as_text(const json& v) { return jsonio::value_text(v); }

using jsonio::truthy;

// Removes every row of the form; the widgets go once control returns to the
// event loop, so an editor may rebind the box from its own change signal.
void clear_form(QFormLayout* form) {
    while (form->rowCount() > 0) {
        QFormLayout::TakeRowResult row = form->takeRow(0);
        for (QLayoutItem* item : {row.labelItem, row.fieldItem}) {
            if (!item) continue;
            if (QWidget* w = item->widget()) {
                // Hidden at once because the deletion is put off: the old row would otherwise stay
                // on screen beside the new ones until the event loop runs.
                w->hide();
                w->deleteLater();
            }
            // takeRow hands the layout items to the caller. Deleting an item does not delete its
            // widget, which is why the widget is dealt with separately.
            delete item;
        }
    }
}

}  // namespace

CustomFields::CustomFields(Controller* ctl_, QWidget* parent) : QGroupBox(QStringLiteral("Additional fields"), parent), ctl(ctl_) {
    form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
}

// Points into the bound record itself, so a write through the result changes the study in place.
// Null when obj holds none of the three record kinds; _set then does nothing.
json* CustomFields::custom() {
    if (auto q = obj.as<model::Consequence>()) return &q->custom;
    if (auto c = obj.as<model::Cause>()) return &c->custom;
    if (auto i = obj.as<model::Item>()) return &i->custom;
    return nullptr;
}

void CustomFields::bind(model::Study& study, const QString& method, const QString& level, widgets::AnyRecord record) {
    obj = std::move(record);
    clear_form(form);
    // These labels were just scheduled for deletion, so their pointers are dropped before _risks
    // can run over the list again.
    risk_labels.clear();

    model::List<model::ColumnDef> customs = C::custom_columns(study, method, level);
    model::List<model::ColumnDef> risks;
    if (level == "consequence")
        for (const auto& col : C::layout(study, method))
            if (col && !col->builtin && col->type == "risk") risks.push_back(col);
    setVisible(!customs.empty() || !risks.empty());

    const json* values = custom();
    for (const auto& col : customs) {
        json value;
        if (values && values->is_object()) {
            auto it = values->find(col->key.toStdString());
            if (it != values->end()) value = *it;
        }
        QString label = col->label;
        if (!col->visible) label += QStringLiteral("  (hidden column)");
        form->addRow(plain_label(label, this), editor_for(study, *col, value));
    }
    for (const auto& col : risks) {
        auto* badge = new QLabel(this);
        form->addRow(plain_label(col->label, this), badge);
        risk_labels.emplace_back(col, badge);
    }
    _risks(study, method);
}

// Line edits report textChanged, connected once the field is filled: after
// that only the user changes the text, by typing or by the field's own undo
// and redo (which change the text without textEdited), and the record must
// follow both.
QWidget* CustomFields::editor_for(const model::Study& study, const model::ColumnDef& col, const json& value) {
    // Copied rather than referenced, since the handlers capture it and run long after this call
    // has returned.
    const QString key = col.key;
    const QString& type = col.type;
    // Each edit of a field runs inside the guard, titled after the field.
    const QString title = col.label.isEmpty() ? key : col.label;
    auto guarded = [this, title](auto fn) { return guard::wrap(title, std::move(fn), ctl, this); };
    if (type == "yesno") {
        auto* cb = new QCheckBox(this);
        cb->setChecked(truthy(value));
        // Unticking passes null, which makes _set erase the key, so this editor stores true or
        // nothing and does not write false.
        connect(cb, &QCheckBox::toggled, this,
                guarded([this, key](bool on) { _set(key, on ? json(true) : json(nullptr)); }));
        return cb;
    }
    if (type == "choice") {
        auto* cb = new QComboBox(this);
        cb->setEditable(true);
        cb->setInsertPolicy(QComboBox::NoInsert);
        cb->addItem(QString());
        if (col.options) cb->addItems(*col.options);
        const QString text = as_text(value);
        // An exact match moves the list to the stored entry. The edit text is set in either case,
        // so a stored value that is no longer among the options still shows and is kept.
        int i = cb->findText(text);
        if (i >= 0) cb->setCurrentIndex(i);
        cb->setEditText(text);
        connect(cb, &QComboBox::currentTextChanged, this,
                guarded([this, key](const QString& t) { _set(key, json(t.toStdString())); }));
        return cb;
    }
    if (type == "severity" || type == "likelihood") {
        auto* cb = new QComboBox(this);
        cb->setEditable(false);
        cb->addItem(QString());   // carries no data
        std::vector<std::pair<int, QString>> levels;
        if (study.risk_matrix) {
            if (type == "severity")
                for (const auto& s : study.risk_matrix->severities) levels.emplace_back(s->rank, s->label);
            else
                for (const auto& l : study.risk_matrix->likelihoods) levels.emplace_back(l->rank, l->label);
        }
        std::stable_sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        int pick = 0;
        // Comparing as doubles lets a stored 3.0 match rank 3. With ranks 1, 2 and 3 the third
        // addItem makes the count 4, so pick becomes 3; a value without a matching rank leaves
        // pick at 0, the blank entry.
        for (const auto& [rank, label] : levels) {
            cb->addItem(num::fmt_int(rank) + QStringLiteral(": ") + label, rank);
            if (pick == 0 && value.is_number() && value.get<double>() == double(rank)) pick = cb->count() - 1;
        }
        cb->setCurrentIndex(pick);
        connect(cb, &QComboBox::currentIndexChanged, this, guarded([this, key, cb](int i) {
            QVariant d = i >= 0 ? cb->itemData(i) : QVariant();
            _set(key, d.isValid() ? json(d.toInt()) : json(nullptr));
        }));
        return cb;
    }
    auto* e = new QLineEdit(this);
    if (type == "number") {
        // _num stores doubles, so a typed 3 comes back as a float; it is formatted with fmt_g here
        // instead of as_text, which keeps the trailing ".0".
        if (value.is_number_float()) e->setText(num::fmt_g(value.get<double>()));
        else e->setText(as_text(value));
        connect(e, &QLineEdit::textChanged, this, guarded([this, key](const QString& t) { _num(key, t); }));
        return e;
    }
    // The placeholder is a hint only: the text is stored as typed, with no check of the format
    // here.
    if (type == "date") e->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    e->setText(as_text(value));
    connect(e, &QLineEdit::textChanged, this,
            guarded([this, key](const QString& t) { _set(key, json(t.toStdString())); }));
    return e;
}

void CustomFields::_risks(const model::Study& study, const QString&) {
    auto q = obj.as<model::Consequence>();
    for (auto& [col, badge] : risk_labels) {
        C::Ctx ctx(nullptr, nullptr, nullptr, q);
        Ptr<model::RiskLevel> level = q ? C::risk_level(study, *col, ctx) : nullptr;
        if (level) {
            // Codes and labels come from the study: escaped before they go into rich text.
            badge->setTextFormat(Qt::RichText);
            badge->setText(QStringLiteral("<b>") + text::html_escape(level->code) + QStringLiteral("</b>: ") +
                           text::html_escape(level->label));
            // The colour is study text too, and it enters the style sheet only when it passes as a
            // hex colour; otherwise the badge gets padding alone.
            badge->setStyleSheet(text::is_hex_colour(level->color)
                                     ? QStringLiteral("background:") + level->color + QStringLiteral("; padding:3px;")
                                     : QStringLiteral("padding:3px;"));
        } else {
            // The same label is reused on each call, so the format and style left by an earlier
            // ranked result have to be reset.
            badge->setTextFormat(Qt::PlainText);
            badge->setText(QStringLiteral("not ranked"));
            badge->setStyleSheet(QString());
        }
    }
}

void CustomFields::_set(const QString& key, const json& value) {
    json* values = custom();
    if (!values) return;
    if (!values->is_object()) *values = json::object();
    const std::string k = key.toStdString();
    // Null and "" both erase, so a cleared field and one never filled look the same in the record.
    // Other values, 0 and false included, are stored.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) values->erase(k);
    else (*values)[k] = value;
    if (ctl) ctl->touch();
    emit edited();
}

// Runs on every change of the text, so half-typed input arrives here as well. Text that
// parse_float refuses leaves the last good number in the record: after "12" and then "12x" the
// record still holds 12. An empty optional erases the value.
void CustomFields::_num(const QString& key, const QString& text) {
    std::optional<double> v;
    try {
        v = widgets::parse_float(text);
    } catch (const hzn::InvalidValue&) {
        if (ctl) emit ctl->status(QStringLiteral("'") + text + QStringLiteral("' is not a number."));
        return;
    }
    _set(key, v ? json(*v) : json(nullptr));
}

}  // namespace hzn::ui::worksheet
