/*
 * Builds studies from a plan and checks that they are repeatable and consistent. The first test
 * compares serialised studies, the second checks the counts and then follows the links. Ids of
 * recommendations, team members and sessions are gathered first, the walk over the nodes checks
 * each consequence against them and stores it by id, and the LOPA scenarios are then matched with
 * those stored rows.
 */
#include "support/builder.h"

#include "hzn/risk.h"
#include "hzn/store.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace hzn;
using namespace hzn::model;

TEST(Builder, SameSeedSameStudyOtherSeedOtherStudy) {
    testkit::BuildSpec plan;
    plan.seed = 5;
    const auto a = store::study_json(*testkit::build_study(plan));
    // A second build must give the same serialised text, so nothing that reaches it may depend on
    // an unseeded random source.
    EXPECT_EQ(store::study_json(*testkit::build_study(plan)), a);
    plan.seed = 6;
    EXPECT_NE(store::study_json(*testkit::build_study(plan)), a);
}

TEST(Builder, CountsLinksAndReferencesHoldTogether) {
    // The values are positional, so a new order of the fields changes the plan. The first four
    // multiply to 3 x 2 x 2 x 3 = 36 rows; then come 2 safeguards per row, 10 recommendations, 4
    // scenarios, 6 team members and 3 sessions.
    testkit::BuildSpec plan{3, 2, 2, 3, 2, 10, 4, 6, 3, 9};
    auto s = testkit::build_study(plan);
    EXPECT_EQ(testkit::row_count(plan), 3 * 2 * 2 * 3);
    ASSERT_EQ(s->nodes.size(), 3u);
    EXPECT_EQ(s->team.size(), 6u);
    EXPECT_EQ(s->sessions.size(), 3u);
    EXPECT_EQ(s->recommendations.size(), 10u);
    EXPECT_EQ(s->lopa.size(), 4u);
    // The counters stand at the last number given out, matching REC-010 and LOPA-004.
    EXPECT_EQ(s->counters->rec, 10);
    EXPECT_EQ(s->counters->lopa, 4);
    EXPECT_EQ(s->recommendations[0]->ref, "REC-001");
    EXPECT_EQ(s->recommendations[9]->ref, "REC-010");
    EXPECT_EQ(s->lopa[3]->ref, "LOPA-004");

    QSet<QString> ids, rec_ids, linked_recs, team_ids, session_ids;
    for (const auto& r : s->recommendations) rec_ids.insert(r->id);
    for (const auto& t : s->team) team_ids.insert(t->id);
    for (const auto& se : s->sessions) {
        session_ids.insert(se->id);
        for (const auto& a : se->attendee_ids) EXPECT_TRUE(team_ids.contains(a));
    }
    std::map<QString, Ptr<Consequence>> rows;
    int n = 0;
    for (const auto& node : s->nodes) {
        EXPECT_FALSE(ids.contains(node->id));
        ids.insert(node->id);
        for (const auto& item : node->items)
            for (const auto& cause : item->causes)
                for (const auto& cq : cause->consequences) {
                    ++n;
                    ASSERT_TRUE(cq->severity && cq->likelihood);
                    EXPECT_TRUE(hzn::risk::level_for(*s->risk_matrix, cq->severity, cq->likelihood));
                    EXPECT_TRUE(hzn::risk::level_for(*s->risk_matrix, cq->severity_m, cq->likelihood_m));
                    EXPECT_EQ(cq->safeguards.size(), 2u);
                    for (const auto& sg : cq->safeguards) {
                        EXPECT_FALSE(sg->tag.isEmpty());
                        EXPECT_TRUE(SAFEGUARD_TYPES.contains(sg->type));
                        // A safeguard has a PFD exactly when it is claimed as an IPL.
                        EXPECT_EQ(sg->claimed_ipl, sg->pfd.has_value());
                    }
                    for (const auto& r : cq->recommendation_ids) {
                        EXPECT_TRUE(rec_ids.contains(r));
                        linked_recs.insert(r);
                    }
                    EXPECT_TRUE(session_ids.contains(cq->session_id));
                    rows[cq->id] = cq;
                }
    }
    EXPECT_EQ(n, testkit::row_count(plan));
    // The linked ids form a set, so repeats count once. As each was found in rec_ids above, equal
    // sizes mean that no recommendation is left unlinked.
    EXPECT_EQ(linked_recs.size(), rec_ids.size()) << "every recommendation is raised on a row";
    int linked_rows = 0;
    for (const auto& [id, cq] : rows) linked_rows += !cq->lopa_id.isEmpty();
    EXPECT_EQ(linked_rows, 4);
    for (const auto& sc : s->lopa) {
        // Stops here on an unknown id, because the index operator below would insert a null row
        // that is then dereferenced.
        ASSERT_TRUE(rows.count(sc->consequence_id));
        const auto& cq = rows[sc->consequence_id];
        // The link must hold in both directions. Together with the count of 4 linked rows, this
        // leaves no row pointing to a scenario that does not exist.
        EXPECT_EQ(cq->lopa_id, sc->id);
        EXPECT_EQ(sc->severity, cq->severity);
        EXPECT_GE(*sc->severity, 4);
        EXPECT_EQ(sc->target_per_yr, hzn::risk::tmel(*s->risk_matrix, sc->severity));
        for (const auto& ipl : sc->ipls) {
            bool found = false;
            // An IPL has to come from a claimed safeguard of the scenario's own row; a match
            // elsewhere in the study does not count.
            for (const auto& sg : cq->safeguards) found |= sg->id == ipl->safeguard_id && sg->claimed_ipl;
            EXPECT_TRUE(found);
        }
    }
}
