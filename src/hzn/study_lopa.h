#pragma once
// Links between worksheet rows and LOPA scenarios, and the hand-off of a
// worksheet row to LOPA.  Part of hzn.study (included from study.h).
#include "hzn/model.h"
#include "hzn/study.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace hzn::study {

// The scenario a worksheet consequence is linked to, when the link is
// confirmed on both sides and unambiguous; else null.  Changes nothing.
model::Ptr<model::LopaScenario> linked_lopa(const model::Study& study, const model::Consequence& q);

// The row's scenario: the confirmed one unchanged, or a new one built from
// the row and appended to study.lopa.
model::Ptr<model::LopaScenario> lopa_from_row(model::Study& study, const Row& row);

// One scenario per id that names a worksheet row, in the order of the ids.
model::List<model::LopaScenario> send_to_lopa(model::Study& study, const QStringList& consequence_ids);

// Removes a scenario and clears every row link that names it.
// Throws InvalidValue when the scenario is not in study.lopa.
void delete_lopa(model::Study& study, const model::LopaScenario& lp);

}  // namespace hzn::study
