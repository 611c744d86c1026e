// A worksheet row handed to LOPA, filled in through the worksheet cells and evaluated.
#include "lopa_fixtures.h"

#include "hzn/columns.h"
#include "hzn/lopa_ledger.h"
#include "hzn/study.h"

using namespace lopa_test;
namespace L = hzn::lopa;
namespace LL = hzn::lopa_ledger;
namespace S = hzn::study;

namespace {

// Follows one hazard from the study worksheet to a LOPA verdict. A consequence with three
// safeguards is sent to LOPA, the missing numbers are typed through the ledger cells, the IPLs are
// qualified, and the result is evaluated and read back through the same cells. The order matters:
// the IPLs arrive uncredited, so the frequency is checked once before and once after they are
// qualified.
Ptr<Safeguard> safeguard(const QString& tag, const QString& text, const QString& type, bool claimed,
                         std::optional<double> pfd) {
    auto g = std::make_shared<Safeguard>();
    g->tag = tag;
    g->text = text;
    g->type = type;
    g->claimed_ipl = claimed;
    g->pfd = pfd;
    return g;
}

TEST(LopaEndToEnd, WorksheetRowToVerdict) {
    Study study;
    study.risk_matrix = matrix();
    auto node = std::make_shared<Node>();
    auto item = std::make_shared<Item>();
    item->text = "High level in T-101";
    auto cause = std::make_shared<Cause>();
    cause->text = "LIC-101 fails high";
    auto q = std::make_shared<Consequence>();
    q->text = "Overfill and pool fire";
    q->severity = 4;
    q->category = "People";
    // The two claimed safeguards arrive as IPLs with their PFDs, while the unclaimed one goes into
    // the non-IPL text.
    q->safeguards = {safeguard("LIC-101", "Level control", "BPCS control", true, 0.1),
                     safeguard("LSHH-101", "Trip on high high level", "SIF / SIS", true, 0.01),
                     safeguard("", "Operator rounds", "Procedure", false, std::nullopt)};
    cause->consequences.push_back(q);
    item->causes.push_back(cause);
    node->items.push_back(item);
    study.nodes.push_back(node);

    const List<LopaScenario> sent = S::send_to_lopa(study, {q->id});
    ASSERT_EQ(sent.size(), 1u);
    const auto lp = sent[0];
    EXPECT_EQ(S::linked_lopa(study, *q), lp);
    EXPECT_EQ(lp->ref, "LOPA-001");
    EXPECT_EQ(lp->description, "1.1.1.a High level in T-101");
    EXPECT_EQ(lp->non_ipl_safeguards, "Operator rounds");

    auto cell = [&](const QString& key) -> const ColumnDef& { return *hzn::columns::find(study, "lopa", key); };
    // The hand-off placed the IPLs in their columns; they are not credited yet.
    EXPECT_EQ(LL::text(study, cell("f_bpcs"), *lp), "0.1  LIC-101 Level control");
    EXPECT_EQ(LL::text(study, cell("f_sif"), *lp), "0.01  LSHH-101 Trip on high high level");
    EXPECT_EQ(LL::color(study, cell("f_sif"), *lp), LL::NOT_CREDITED);
    // No IEF has been entered yet, so there is no verdict even though both PFDs are known.
    EXPECT_EQ(LL::text(study, cell("result"), *lp), "Incomplete");

    LL::set_value(study, cell("ief"), *lp, "0.1");
    LL::set_value(study, cell("f_ptr"), *lp, "0.5 Filling half the time");
    LL::set_value(study, cell("f_pp"), *lp, "0.5; Operator near the tank");
    // 0.1 x 0.5 x 0.5 = 0.025. The PFDs of 0.1 and 0.01 are left out until the IPLs qualify.
    EXPECT_EQ(LL::text(study, cell("iel"), *lp), "0.025");   // IPLs not yet credited
    for (const auto& i : lp->ipls) L::qualify_ipl(*i, true, true, true, QString("SRS-101 rev 3"), "facilitator");

    const L::LopaResult res = L::evaluate(*lp, *study.risk_matrix);
    ASSERT_TRUE(res.mitigated);
    // With both IPLs credited, 0.025 x 0.1 x 0.01 = 2.5e-5. The small tolerance allows for binary
    // rounding in the product.
    EXPECT_NEAR(*res.mitigated, 2.5e-5, 1e-18);
    EXPECT_EQ(res.credited, QStringList({"LIC-101 Level control", "LSHH-101 Trip on high high level"}));
    EXPECT_EQ(LL::text(study, cell("iel"), *lp, &res), "2.50e-05");
    EXPECT_EQ(LL::text(study, cell("tmel"), *lp, &res), "1.00e-04");
    // Severity 4 has a TMEL of 1e-4, so the ratio is 2.5e-5 / 1e-4 = 0.25 and no further PFD is
    // required.
    EXPECT_EQ(LL::text(study, cell("rrf"), *lp, &res), "0.25");
    EXPECT_EQ(LL::text(study, cell("required_pfd"), *lp, &res), "none");
    EXPECT_EQ(LL::text(study, cell("result"), *lp, &res), "Target met");
    EXPECT_EQ(LL::color(study, cell("result"), *lp, &res), "#c7ecc7");
    EXPECT_EQ(LL::color(study, cell("f_sif"), *lp, &res), "");
    EXPECT_EQ(LL::text(study, cell("other"), *lp, &res), "");

    const auto gs = L::groups(study);
    ASSERT_EQ(gs.size(), 1u);
    // The row's group was never typed, so the consequence text serves as the group key.
    EXPECT_EQ(gs[0].key, "Overfill and pool fire");
    EXPECT_EQ(gs[0].result, "Target met");

    // Sending the row again returns the same scenario.
    EXPECT_EQ(S::send_to_lopa(study, {q->id, "nothing", q->id}), (List<LopaScenario>{lp, lp}));
    // The unknown id is skipped and the repeated one returns the linked row twice, so the study
    // still holds a single scenario.
    EXPECT_EQ(study.lopa.size(), 1u);
}

}  // namespace
