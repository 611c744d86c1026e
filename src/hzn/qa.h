#pragma once
// Study quality checks: the QA and gap register.  run() looks the study over
// and returns its findings in display order; nothing is stored or changed.
//
// Kinds: GAP (missing data or decisions), CHECK (inconsistencies and rule
// breaches), NOTE (points worth a look).  A finding names the part of the
// study it concerns (`area`, a text the host can go to), the reference of the
// record concerned (`ref`, possibly empty), the finding in words (`message`)
// and the id of the record (`target_id`, empty when it concerns no single
// record the host can open).
#include "hzn/model.h"

#include <QString>
#include <map>
#include <vector>

namespace hzn::qa {

extern const QString GAP;     // "GAP"
extern const QString CHECK;   // "CHECK"
extern const QString NOTE;    // "NOTE"

struct Finding {
    QString kind;
    QString area;
    QString ref;
    QString message;
    QString target_id;

    bool operator==(const Finding& o) const {
        return kind == o.kind && area == o.area && ref == o.ref && message == o.message && target_id == o.target_id;
    }
};

// Areas named by findings.
extern const QString AREA_WORKSHEET;      // "Worksheet"
extern const QString AREA_LOPA;           // "LOPA"
extern const QString AREA_SAFEGUARDS;     // "Safeguard register"
extern const QString AREA_RECOMMENDATIONS;// "Recommendations"
extern const QString AREA_MATRIX;         // "Risk matrix"

// Every finding of the study, of every kind, in display order: all gaps, then
// all checks, then all notes; within a kind in the order of the study
// (risk matrix, worksheet rows, LOPA scenarios, safeguard register,
// recommendations).  Checks made:
// - LOPA scenarios: every data gap of the scenario's evaluation, and every
//   IPL without a PFD in (0, 1] (the blanks a worksheet hand-off leaves)
//   (GAP); a link to its worksheet row that is not confirmed (CHECK); the
//   evaluation's warnings (NOTE); a mitigated frequency above the target
//   (CHECK);
// - the risk matrix without severity or likelihood levels (GAP);
// - worksheet rankings on a severity or likelihood rank that the matrix no
//   longer has, built-in and the study's own ranking columns (CHECK);
// - the problems of stored verification records of the safeguard register and
//   of recommendations (CHECK);
// - open actions (recommendations not closed, rejected or superseded) without
//   an owner (GAP).
std::vector<Finding> run(const model::Study& study);

// Kind -> number of findings; GAP, CHECK and NOTE always have an entry.
std::map<QString, int> summary(const std::vector<Finding>& findings);

}  // namespace hzn::qa
