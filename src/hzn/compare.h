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
// "Worksheet row: Unmitigated risk: Severity: 3 -> 4".  A changed record
// gives one row per changed field, each named by the label the pages show
// it under (the worksheet's and the LOPA sheet's columns as the study's
// layouts name them; "Owner", "Revised due date", "Experience (yr)").  A
// field of a nested record is named after the record, by what the pages
// call it, its place in the list as the study holds it now and what it says
// ("Extension request 2 (2027-04-30): Decision"); a nested record no longer
// there by its place in the old version, marked removed ("History entry 3
// (2026-05-01 10:00, removed)"), so that one listing never gives two
// records one name.  A nested record added or removed is one row, "Added"
// or "Removed", with what it holds ("Recommendation: Extension request 2
// (2027-04-30): 2027-04-30 · Vendor delay · …").  A cell of the risk matrix
// is named by its row's and column's headings on the matrix page ("Cell
// (Severity 4 Major, Likelihood 3 Possible)").  An empty value reads
// "(empty)", an entry a map did not hold "(none)"; a link to another record
// (an id field) reads as that record's reference; a frequency or a
// probability as the LOPA sheet writes it, a whole number without
// decimals, a flag "Yes" or "No", a stored time as the pages show it, to
// the minute (in full where two differ within one minute).  A value longer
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
// differs.  Records are compared field by field and only a field that
// differs is read out, so the time goes with the size of the study, not
// with the size of its records' text.
std::vector<Change> compare(const model::Study& old, const model::Study& now);

}  // namespace hzn::compare
