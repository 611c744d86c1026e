#pragma once
// Comparison of two versions of a study (an issued revision and the study as
// it is now): one row per record added, removed or changed.
#include "hzn/model.h"

#include <QString>
#include <vector>

namespace hzn::compare {

// One difference: "Added", "Removed" or "Changed"; the record's reference
// (a register reference, a worksheet number, "Risk matrix"); what it is and,
// added or removed, what it says, or, changed, which field and its values:
// "Worksheet row: severity: 3 -> 4".  A changed record gives one row per
// changed field; a field of a nested record or map is named by its path
// ("extensions[1].status", "custom.hazard_class"; list positions count
// from 1), and a nested record added or removed is one row whose missing
// side reads "(none)".  An empty value reads "(empty)"; a link to another
// record (an id field) reads as that record's reference.  A value longer
// than 60 characters is cut with "…", both sides from a little before the
// first difference when they begin alike.
struct Change {
    QString change;
    QString ref;
    QString detail;
    bool operator==(const Change& o) const { return change == o.change && ref == o.ref && detail == o.detail; }
};

// Records are paired by id (by reference or key where the record has no id;
// by position where neither has one) and listed in the order the study holds
// them: the study information, the worksheet (each node followed by its
// deviations, each deviation by its causes, each cause by its rows),
// recommendations, LOPA scenarios, assumptions, the parking lot, the
// safeguard register, the risk matrix, the team, the sessions, the drawings,
// the drawing markups, the workflow settings and the study approval; fields
// in the order the record declares them.  A record only in `old` is listed
// where it stood there, after the record it followed.  The study's column
// layouts and reference counters are not compared.  Empty when nothing
// differs.
std::vector<Change> compare(const model::Study& old, const model::Study& now);

}  // namespace hzn::compare
