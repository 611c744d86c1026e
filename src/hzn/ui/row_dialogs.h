#pragma once
// The worksheet's two small pop-up forms: adding deviations, questions or
// hazards to a node from the study's libraries (or typed), and splitting a
// cell into more rows.  Neither changes the study: the caller applies the
// answers after an accepted run.
#include "hzn/model.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <set>
#include <utility>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace hzn::ui::worksheet {

// (guide word or category, text) pairs of the items a node already holds.
using ExistingItems = std::set<std::pair<QString, QString>>;

class AddItemsDialog : public QDialog {
    Q_OBJECT
public:
    // Without a study the default libraries of a blank study are offered.
    AddItemsDialog(QWidget* parent, const QString& method, const ExistingItems& existing,
                   model::Study* study = nullptr);

    // New items for the ticked entries in list order (hidden ones too), then
    // one for the free text when it is not blank.
    model::List<model::Item> items() const;
    // Appends one entry; data is the (first, second, third) triple.
    void _add(const QString& label, const QStringList& data, const ExistingItems& existing);
    void _filter(const QString& t);

    QString method;
    QLineEdit* filter;
    QListWidget* list;
    QLineEdit* free;
};

class SplitRowsDialog : public QDialog {
    Q_OBJECT
public:
    // kinds: row kind keys of ROW_KINDS in the order shown; default_kind the
    // one preselected (the first when it is not offered).
    SplitRowsDialog(QWidget* parent, const QStringList& kinds, const QString& default_kind,
                    const QString& anchor_text = QString());

    QSpinBox* count;
    QComboBox* kind;
    QCheckBox* carry;
};

using InsertRowsDialog = SplitRowsDialog;

}  // namespace hzn::ui::worksheet
