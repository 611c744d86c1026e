/*
 * Shows one worksheet record at a time in a pane with a heading, the record's wording, its custom
 * fields and the session it was recorded in. The base constructor stacks these parts; a bind then
 * keeps the record, fills the common part through show_record and points the custom fields at that
 * same record. A null record ends the bind early, so the pane goes on showing what it showed
 * before.
 */
#include "hzn/ui/worksheet_editors.h"

#include "hzn/ui/worksheet_custom.h"
#include "hzn/ui/widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace hzn::ui::worksheet {

RecordEditor::RecordEditor(Controller* ctl_, QWidget* parent) : QWidget(parent), ctl(ctl_) {
    auto* lay = new QVBoxLayout(this);
    title = new QLabel(this);
    title->setObjectName("h2");
    wording = new QLabel(this);
    wording->setWordWrap(true);
    // Record text is shown as typed: with plain text, a wording that contains "<b>" is not read as
    // markup.
    wording->setTextFormat(Qt::PlainText);
    custom = new CustomFields(ctl, this);
    stamp = new QLabel(this);
    stamp->setObjectName("muted");
    stamp->setTextFormat(Qt::PlainText);
    lay->addWidget(title);
    lay->addWidget(wording);
    lay->addWidget(custom);
    lay->addWidget(stamp);
    lay->addStretch(1);
}

void RecordEditor::show_record(const QString& heading, const QString& text, const model::Study& study,
                               const QString& session_id) {
    title->setText(heading);
    wording->setText(text);
    // Stays empty for a record without a session or with an unknown one, so the setText below also
    // clears the previous record's stamp.
    QString label;
    if (!session_id.isEmpty())
        for (const auto& s : study.sessions)
            if (s && s->id == session_id) {
                label = QStringLiteral("Recorded in session %1").arg(s->number) +
                        (s->date.isEmpty() ? QString() : QStringLiteral(" (") + s->date + QStringLiteral(")"));
                break;
            }
    stamp->setText(label);
}

ItemEditor::ItemEditor(Controller* ctl_, QWidget* parent) : RecordEditor(ctl_, parent) {}

void ItemEditor::bind(model::Study& study, const model::Ptr<model::Item>& item_) {
    item = item_;
    if (!item) return;
    const QString lbl = model::label_of(model::METHOD_LABEL, item->method, QString());
    show_record(lbl + QStringLiteral(" item"), item->text, study, item->session_id);
    custom->bind(study, item->method, QStringLiteral("item"), widgets::AnyRecord(item));
}

CauseEditor::CauseEditor(Controller* ctl_, QWidget* parent) : RecordEditor(ctl_, parent) {}

void CauseEditor::bind(model::Study& study, const model::Ptr<model::Cause>& cause_, const QString& method) {
    cause = cause_;
    if (!cause) return;
    show_record(QStringLiteral("Cause"), cause->text, study, cause->session_id);
    custom->bind(study, method, QStringLiteral("cause"), widgets::AnyRecord(cause));
}

ConsequenceEditor::ConsequenceEditor(Controller* ctl_, Host* main_, QWidget* parent)
    : RecordEditor(ctl_, parent), main(main_) {
    sg_entry = new QLineEdit(this);
    sg_entry->setPlaceholderText(
        QStringLiteral("Add a safeguard: type to reuse one already recorded, Enter to add"));
    rec_entry = new QLineEdit(this);
    rec_entry->setPlaceholderText(QStringLiteral(
        "Type a new recommendation, or a REC number / words to reuse an existing one, then Enter"));
    // The cast relies on the base constructor having installed a QVBoxLayout.
    auto* lay = static_cast<QVBoxLayout*>(layout());
    // Title and wording hold positions 0 and 1, so inserting at 2 and then 3 pushes the custom
    // fields down to 4 and the stamp to 5.
    lay->insertWidget(2, sg_entry);
    lay->insertWidget(3, rec_entry);
}

void ConsequenceEditor::bind(model::Study& study, const model::Ptr<model::Consequence>& q_, const QString& method_) {
    q = q_;
    method = method_;
    if (!q) return;
    show_record(QStringLiteral("Consequence"), q->text, study, q->session_id);
    custom->bind(study, method, QStringLiteral("consequence"), widgets::AnyRecord(q));
}

// Only moves the keyboard focus to the entry line; no recommendation is created here.
void ConsequenceEditor::new_rec() { rec_entry->setFocus(Qt::OtherFocusReason); }

}  // namespace hzn::ui::worksheet
