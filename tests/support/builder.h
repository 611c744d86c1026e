#pragma once
// A deterministic study builder for tests and benchmarks: the same plan and
// seed always give the same study (ids included).
#include "hzn/model.h"

#include <cstdint>

namespace hzn::testkit {

struct BuildSpec {
    int nodes = 2;           // nodes in the study
    int items = 2;           // items (deviations) per node
    int causes = 2;          // causes per item
    int consequences = 2;    // consequences per cause: one worksheet row each
    int safeguards = 2;      // safeguards per consequence
    int recs = 4;            // recommendations in the register, linked to rows
    int lopa = 2;            // LOPA scenarios, each linked to one consequence
    int team = 4;            // team members
    int sessions = 2;        // team sessions
    std::uint64_t seed = 1;
};

// A realistic study: ranks from the example matrix, safeguards with tags,
// types and PFDs, recommendations with REC-### refs linked to rows (counters
// set), LOPA scenarios linked both ways (lopa_id / consequence_id) with IPLs,
// the team and sessions.  Ids are derived from the seed, not random.
model::Ptr<model::Study> build_study(const BuildSpec& plan = {});

// Number of worksheet rows (consequences) the plan gives.
int row_count(const BuildSpec& plan);

}  // namespace hzn::testkit
