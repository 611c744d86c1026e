/*
 * Builds two forms that collect choices for a worksheet node and leave them in their widgets for
 * the caller to read. The item picker fills a checkable list from the study's pick-lists for one
 * method and stores with each entry the triple that items() later turns into new model items.
 * Filtering only hides entries, so ticks and stored data survive it. The row form has no result
 * method: the row count, kind and carry-forward choice are read from its public members.
 */
#include "hzn/ui/row_dialogs.h"
#include "hzn/ui/guard.h"

#include "core/text.h"
#include "hzn/library.h"
#include "hzn/lists.h"
#include "hzn/study.h"
#include "hzn/ui/drawer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

namespace hzn::ui::worksheet {

namespace {
// Part of the visible label only: the stored data stays free of it, and a marked entry can still
// be ticked. The filter does see it, so typing "already" lists the marked entries.
const QString ALREADY = QStringLiteral("   (already in node)");
}

// ======================================================================= add items

AddItemsDialog::AddItemsDialog(QWidget* parent, const QString& method_, const ExistingItems& existing,
                               model::Study* study)
    : QDialog(parent), method(method_) {
    setWindowTitle(tr("Add ") + model::label_of(model::METHOD_LABEL, method, QString()) + tr(" items"));
    drawer::fit_to_screen(this, 560, 560, 0.85);
    auto* lay = new QVBoxLayout(this);
    filter = new QLineEdit(this);
    filter->setPlaceholderText(tr("Filter…"));
    connect(filter, &QLineEdit::textChanged, this,
            guard::wrap(QStringLiteral("Filter"), [this](const QString& t) { _filter(t); }));
    list = new QListWidget(this);

    // Owns the blank study until the constructor ends, since study is only a raw pointer to it.
    // The entries hold their own strings, so nothing needs it afterwards.
    model::Ptr<model::Study> blank;
    if (!study) {
        blank = study::new_study();
        study = blank.get();
    }
    if (method == QLatin1String("hazop")) {
        lay->addWidget(new QLabel(tr("Tick the deviations to add (edit the list under Pick-lists)."), this));
        for (const auto& d : lists::deviations(*study)) {
            if (!d) continue;
            // The name becomes both the new item's text and half of the duplicate key, so the
            // "Other: " prefix below goes into the label alone.
            const QString name = d->name.isEmpty() ? library::deviation_name(d->guideword, d->parameter) : d->name;
            const QString label = d->guideword == QLatin1String("Other") ? QStringLiteral("Other: ") + name : name;
            _add(label, {d->guideword, d->parameter, name}, existing);
        }
    } else if (method == QLatin1String("whatif")) {
        lay->addWidget(new QLabel(tr("Tick prompts to add, or type your own question below."), this));
        for (const QString& p : lists::get_list(*study, QStringLiteral("whatif_prompts"))) _add(p, {"", "", p}, existing);
    } else {
        lay->addWidget(new QLabel(tr("Tick hazards to add (category: hazard)."), this));
        for (const auto& h : lists::hazards(*study))
            if (h) _add(h->category + QStringLiteral(": ") + h->hazard, {h->category, "", h->hazard}, existing);
    }
    // The filter and list were created before the entries because _add appends to the list, but
    // they enter the layout here so that the method's hint stands above them.
    lay->addWidget(filter);
    lay->addWidget(list);
    lay->addWidget(new QLabel(tr("Or type one (free text):"), this));
    free = new QLineEdit(this);
    lay->addWidget(free);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

void AddItemsDialog::_add(const QString& label, const QStringList& data, const ExistingItems& existing) {
    // Matches on the first and third values; the second, a deviation's parameter, does not count.
    // What-if prompts have an empty first value, so they match only pairs whose first part is
    // empty.
    const bool there = existing.count({data.value(0), data.value(2)}) > 0;
    auto* it = new QListWidgetItem(there ? label + ALREADY : label);
    it->setData(Qt::UserRole, data);
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    // A list item shows a check box only once it has a check state, so even the unticked state is
    // set explicitly.
    it->setCheckState(Qt::Unchecked);
    list->addItem(it);
}

void AddItemsDialog::_filter(const QString& t) {
    const QString f = t.toLower();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* it = list->item(i);
        // An empty filter shows everything again; otherwise the match ignores case and covers the
        // whole label, a hazard's category included.
        it->setHidden(!f.isEmpty() && !it->text().toLower().contains(f));
    }
}

model::List<model::Item> AddItemsDialog::items() const {
    model::List<model::Item> out;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* e = list->item(i);
        if (e->checkState() != Qt::Checked) continue;
        const QStringList d = e->data(Qt::UserRole).toStringList();
        auto it = std::make_shared<model::Item>();
        if (method == QLatin1String("hazop")) {
            it->method = QStringLiteral("hazop");
            it->guideword = d.value(0);
            it->parameter = d.value(1);
        } else if (method == QLatin1String("whatif")) {
            it->method = QStringLiteral("whatif");
        } else {
            it->method = QStringLiteral("hazid");
            it->guideword = d.value(0);
        }
        it->text = d.value(2);
        out.push_back(it);
    }
    const QString typed = free->text().trimmed();
    if (!typed.isEmpty()) {
        auto it = std::make_shared<model::Item>();
        // A typed item carries no guide word or parameter, and it is not compared with the ticked
        // entries.
        it->method = method;
        it->text = typed;
        out.push_back(it);
    }
    return out;
}

// ======================================================================= split rows

SplitRowsDialog::SplitRowsDialog(QWidget* parent, const QStringList& kinds, const QString& default_kind,
                                 const QString& anchor_text)
    : QDialog(parent) {
    setWindowTitle(tr("Split into rows"));
    auto* form = new QFormLayout(this);
    if (!anchor_text.isEmpty()) {
        // Study text in rich text: cut to 120 code points, then escaped.
        auto* below = new QLabel(QStringLiteral("Below: <b>") + text::html_escape(text::left(anchor_text, 120)) +
                                     QStringLiteral("</b>"),
                                 this);
        below->setTextFormat(Qt::RichText);
        below->setWordWrap(true);
        form->addRow(below);
    }
    count = new QSpinBox(this);
    count->setRange(1, 500);
    count->setValue(1);
    form->addRow(tr("New rows"), count);
    kind = new QComboBox(this);
    for (const QString& k : kinds) kind->addItem(model::label_of(study::ROW_KINDS, k, k), k);
    const int at = kind->findData(default_kind);
    // findData gives -1 for a kind that is not offered; -1 and 0 both end at the first entry,
    // while 2 stays 2.
    kind->setCurrentIndex(at > 0 ? at : 0);
    form->addRow(tr("Split at"), kind);
    carry = new QCheckBox(tr("Carry forward: copy this row's content into the new rows (fill down)"), this);
    carry->setChecked(false);
    form->addRow(carry);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

}  // namespace hzn::ui::worksheet
