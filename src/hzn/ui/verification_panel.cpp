/*
 * Builds a small form of state, name, date and remarks and passes what stands in it to a recording
 * function bound together with the record. bind() fills the fields from the record, with blanks
 * for texts it lacks; record() reads the fields back, calls the function and emits recorded() once
 * that has returned. A refusal thrown as hzn::InvalidValue becomes a warning box, while other
 * exceptions leave record() and, after a button click, reach the guard::run around the handler.
 */
#include "hzn/ui/verification_panel.h"

#include "core/errors.h"
#include "hzn/model.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace hzn::ui::verification_panel {

namespace {

const QString TITLE = QStringLiteral("Verification");

// A text field of the bound record; "" when the record lacks it or holds no text.
QString field_text(const AnyRecord& obj, const char* name) {
    if (!obj || !obj.has_field(name)) return QString();
    const json v = obj.get(name);
    // A value of another type, null included, shows as blank; get<std::string>() would throw on
    // it.
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

}  // namespace

VerificationPanel::VerificationPanel(const QString& what, QWidget* parent) : QWidget(parent) {
    auto* form = new QFormLayout(this);

    intro = new QLabel(what == QStringLiteral("action")
                           ? QStringLiteral("Verified: the action is implemented and effective.")
                           : QStringLiteral("Verified: the safeguard exists, is in service and does what the "
                                            "study credits it with."),
                       this);
    intro->setObjectName(QStringLiteral("muted"));
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    form->addRow(intro);

    state = new QComboBox(this);
    // An entry shows its label and carries the raw state as item data. bind() finds the entry by
    // that data and record() sends it, so a label can be reworded without changing what is stored.
    for (const QString& s : model::VERIFICATION)
        state->addItem(model::label_of(model::VERIFICATION_LABEL, s, s), s);
    state->setCurrentIndex(0);
    form->addRow(QStringLiteral("Verification"), state);

    by = new QLineEdit(this);
    by->setPlaceholderText(QStringLiteral("Name of the person who verified it"));
    form->addRow(QStringLiteral("Verified by"), by);

    auto* date_row = new QHBoxLayout;
    date_row->setContentsMargins(0, 0, 0, 0);
    on = new QLineEdit(this);
    on->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    btn_today = new QPushButton(QStringLiteral("Today"), this);
    date_row->addWidget(on, 1);
    date_row->addWidget(btn_today);
    form->addRow(QStringLiteral("Verification date"), date_row);

    note = new QPlainTextEdit(this);
    note->setPlaceholderText(QStringLiteral("How it was verified: walk-down, test record, document number \u2026"));
    note->setMaximumHeight(80);
    form->addRow(QStringLiteral("Method / remarks"), note);

    btn = new QPushButton(QStringLiteral("Record verification"), this);
    btn->setObjectName(QStringLiteral("primary"));
    form->addRow(btn);

    connect(btn_today, &QPushButton::clicked, this,
            [this] { guard::run(TITLE, [this] { on->setText(model::today()); }, nullptr, this); });
    connect(btn, &QPushButton::clicked, this, [this] { guard::run(TITLE, [this] { record(); }, nullptr, this); });
}

VerificationPanel::~VerificationPanel() = default;

void VerificationPanel::bind(AnyRecord obj_, RecordFn record_fn_) {
    obj = std::move(obj_);
    // Without a record the function is dropped too, so record() on an unbound panel returns false.
    record_fn = obj ? std::move(record_fn_) : RecordFn();
    // findData() gives -1 for a state the list lacks; the box then shows its first entry and the
    // record stays as it is.
    const int i = state->findData(field_text(obj, "verification"));
    state->setCurrentIndex(i >= 0 ? i : 0);
    by->setText(field_text(obj, "verified_by"));
    on->setText(field_text(obj, "verified_on"));
    note->setPlainText(field_text(obj, "verification_note"));
}

bool VerificationPanel::record() {
    if (!obj || !record_fn) return false;
    try {
        record_fn(obj, state->currentData().toString(), by->text(), on->text(), note->toPlainText());
    } catch (const hzn::InvalidValue& e) {
        prompt::warning(this, TITLE, e.message());
        return false;
    }
    emit recorded();
    return true;
}

}  // namespace hzn::ui::verification_panel
