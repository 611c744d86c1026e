#pragma once
// Comparison of two versions of a study (an issued revision and the study as
// it is now): one row per record added, removed or changed.
#include "hzn/model.h"

#include <QString>
#include <vector>

namespace hzn::compare {

// One difference: "Added", "Removed" or "Changed"; the record's reference
// (a register reference, a worksheet number, "Risk matrix"); what it is and
// which of its fields changed (or, added or removed, what it says).
struct Change {
    QString change;
    QString ref;
    QString detail;
    bool operator==(const Change& o) const { return change == o.change && ref == o.ref && detail == o.detail; }
};

// Records are paired by id (by reference or key where the record has no id):
// the study information, the risk matrix, nodes, deviations, causes,
// worksheet rows (consequences), recommendations, LOPA scenarios,
// assumptions, the parking lot and the safeguard register, in that order.
// Within one kind: the records of `now` in order (added or changed), then
// those only in `old`, in its order.  Empty when nothing differs.
std::vector<Change> compare(const model::Study& old, const model::Study& now);

}  // namespace hzn::compare
