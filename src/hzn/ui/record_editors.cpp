/*
 * Builds the two editors that show and change a worksheet item and one of its causes, each a
 * column of title, bound form, custom fields and session stamp. The constructors make the widgets
 * once; bind() then points them at a record and can be called again for the next one. Combo
 * choices are callbacks that ask the controller for the current study, not fixed lists. A shared
 * template lays out what both editors have in common and passes the form's edits on as the
 * editor's own signal.
 */
#include "hzn/ui/record_editors.h"

#include "core/text.h"
#include "hzn/lists.h"
#include "hzn/tables.h"
#include "hzn/ui/worksheet_custom.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace hzn::ui::worksheet {

namespace {

QLabel* label_named(const QString& object_name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(object_name);
    // Without this Qt guesses the format, and a later text that looks like markup would be
    // rendered instead of shown as it stands.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The deviation's and the cause's editor below their own fields: the custom
// fields, the session stamp, and the form's edits passed on as the editor's.
template <class Editor>
void lay_out_record_editor(Editor* editor, QVBoxLayout* lay, QLabel* title, widgets::Form* form,
                           CustomFields*& custom, QLabel*& stamp) {
    // custom and stamp are references to the editor's own members, so this call is what sets them;
    // bind() uses both without a test.
    custom = new CustomFields(editor->ctl, editor);
    stamp = label_named(QStringLiteral("muted"), QString(), editor);
    lay->addWidget(title);
    lay->addWidget(form);
    lay->addWidget(custom);
    lay->addWidget(stamp);
    lay->addStretch(1);
    QObject::connect(form, &widgets::Form::edited, editor, &Editor::edited);
}

}  // namespace

// ======================================================================= item editor

ItemEditor::ItemEditor(Controller* ctl_, QWidget* parent) : QWidget(parent), ctl(ctl_) {
    auto* lay = new QVBoxLayout(this);
    title = label_named(QStringLiteral("title"), QString(), this);
    form = new widgets::Form(ctl, this);
    // Guide words come first, then the hazard categories, in one list; with no study open it is
    // empty.
    gw = form->combo(QStringLiteral("guideword"), tr("Guide word / category"), widgets::Choices([this] {
                         const auto study = ctl->study();
                         if (!study) return QStringList();
                         return lists::guidewords(*study) + lists::hazard_categories(*study);
                     }));
    par = form->combo(QStringLiteral("parameter"), tr("Parameter"), widgets::Choices([this] {
                          const auto study = ctl->study();
                          return study ? lists::parameters(*study) : QStringList();
                      }));
    txt = form->text(QStringLiteral("text"), tr("Deviation / question / hazard"), 60);
    form->check(QStringLiteral("no_credible_cause"), tr("Reviewed: no credible cause identified"));
    form->text(QStringLiteral("comments"), tr("Comments"), 60);
    lay_out_record_editor(this, lay, title, form, custom, stamp);
}

void ItemEditor::bind(model::Study& study, const model::Ptr<model::Item>& item_) {
    item = item_;
    // The form is handed the record even when it is null; the rest needs a record to read and
    // keeps what it showed.
    form->bind(widgets::AnyRecord(item));
    if (!item) return;
    title->setText(model::label_of(model::METHOD_LABEL, item->method, QString()) + QStringLiteral(" item"));
    // A hazop item has both fields open, a whatif item neither, and an item of another method the
    // guide word alone.
    par->setEnabled(item->method == QLatin1String("hazop"));
    gw->setEnabled(item->method != QLatin1String("whatif"));
    custom->bind(study, item->method, QStringLiteral("item"), widgets::AnyRecord(item));
    stamp->setText(tables::session_label(study, item->session_id));
}

// ======================================================================= cause editor

CauseEditor::CauseEditor(Controller* ctl_, QWidget* parent) : QWidget(parent), ctl(ctl_) {
    auto* lay = new QVBoxLayout(this);
    auto* title = label_named(QStringLiteral("title"), tr("Cause"), this);
    form = new widgets::Form(ctl, this);
    form->text(QStringLiteral("text"), tr("Cause"), 80);
    form->combo(QStringLiteral("cause_type"), tr("Cause type"), widgets::Choices([this] {
                    const auto study = ctl->study();
                    return study ? lists::get_list(*study, QStringLiteral("cause_types")) : QStringList();
                }));
    form->text(QStringLiteral("comments"), tr("Comments"), 60);
    lay_out_record_editor(this, lay, title, form, custom, stamp);
}

void CauseEditor::bind(model::Study& study, const model::Ptr<model::Cause>& cause_, const QString& method) {
    cause = cause_;
    form->bind(widgets::AnyRecord(cause));
    if (!cause) return;
    // A cause is bound with the method its caller names, where the item editor reads it from its
    // own record.
    custom->bind(study, method, QStringLiteral("cause"), widgets::AnyRecord(cause));
    stamp->setText(tables::session_label(study, cause->session_id));
}

}  // namespace hzn::ui::worksheet
