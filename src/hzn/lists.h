#pragma once
// The study's pick-lists: the HAZOP deviation library, the HAZID hazard
// library, and the simple named lists of texts (cause types, safeguard
// types, What-If prompts, ...), with their default contents.
#include "hzn/model.h"

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace hzn::lists {

// What SIMPLE_LISTS says of one list: the label shown first.
struct ListInfo {
    QString label;        // shown in the pick-list page's combo
    QString hint;         // what the list is used for
    QStringList defaults; // the default entries
};

// Ordered: list name -> description; the order is the combo order.
extern const std::vector<std::pair<QString, ListInfo>> SIMPLE_LISTS;

// True when `name` is declared in SIMPLE_LISTS.
bool is_list(const QString& name);

// The study's guide words: those of the deviation library, in library order,
// each once.
QStringList guidewords(model::Study& study);

// The study's parameters: those of the deviation library, in library order, each once.
QStringList parameters(model::Study& study);

// HAZID categories: those of the hazard library, in library order, each once.
QStringList hazard_categories(model::Study& study);

// The very list held in study.config.deviations; the default library is
// stored first when the study has none.
model::List<model::DeviationDef>& deviations(model::Study& study);

// The same for study.config.hazards.
model::List<model::HazardDef>& hazards(model::Study& study);

// New lists of new records holding the default libraries.
model::List<model::DeviationDef> default_deviations();
model::List<model::HazardDef> default_hazards();

// The texts of the named simple list (a copy), in the order of editable_list;
// the defaults when the study holds no list of that name (nothing is stored).
// Throws hzn::KeyError for a name SIMPLE_LISTS does not declare.
QStringList get_list(model::Study& study, const QString& name);

// The study's own mutable list; the defaults are stored first when the study
// has no list of that name.  Throws hzn::KeyError for an undeclared name.
QStringList& editable_list(model::Study& study, const QString& name);

// Puts the default entries of `name` back.
void reset_list(model::Study& study, const QString& name);

// The default entries of a declared list (empty for an undeclared name).
QStringList default_list(const QString& name);

}  // namespace hzn::lists
