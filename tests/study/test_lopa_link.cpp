// Worksheet-LOPA links: the confirmation rule, the hand-off of a row, batch hand-off and deletion.
#include "core/errors.h"
#include "hzn/model.h"
#include "hzn/study.h"

#include <gtest/gtest.h>

using namespace hzn::model;
namespace S = hzn::study;

namespace {

// Holds a study whose three rows are 1.1.1.a to 1.1.1.c, with no scenarios yet. The pointers refer
// to the same records as the study, so a test can edit a row directly and then call the link
// functions on the study.
class LopaLink : public ::testing::Test {
protected:
    // One node with one item, one cause and `n` consequences.
    void SetUp() override {
        node = std::make_shared<Node>();
        item = std::make_shared<Item>();
        item->text = "  More flow ";
        cause = std::make_shared<Cause>();
        cause->text = "FCV-1 fails open";
        for (int i = 0; i < 3; ++i) {
            auto q = std::make_shared<Consequence>();
            q->text = QString("Consequence %1").arg(i + 1);
            q->category = "People";
            q->severity = 3;
            cause->consequences.push_back(q);
        }
        item->causes.push_back(cause);
        node->items.push_back(item);
        study.nodes.push_back(node);
    }
    Ptr<Consequence> q(int i) { return cause->consequences[size_t(i)]; }
    // Looks the row up again on each call, so the result reflects edits made since. The result is
    // dereferenced unchecked: the consequence must still be in the worksheet.
    S::Row row(int i) { return *S::find_row(study, q(i)->id); }
    // Creates just one half of a link: the scenario names the row, but the row's lopa_id is left
    // alone. Tests use it for links that must not be confirmed.
    Ptr<LopaScenario> scenario_for(const QString& consequence_id) {
        auto lp = std::make_shared<LopaScenario>();
        lp->consequence_id = consequence_id;
        study.lopa.push_back(lp);
        return lp;
    }
    Ptr<Safeguard> sg(const QString& type, bool claimed, const QString& tag = "", const QString& text = "x",
                      std::optional<double> pfd = std::nullopt) {
        auto g = std::make_shared<Safeguard>();
        g->type = type;
        g->claimed_ipl = claimed;
        g->tag = tag;
        g->text = text;
        g->pfd = pfd;
        return g;
    }

    Study study;
    Ptr<Node> node;
    Ptr<Item> item;
    Ptr<Cause> cause;
};

TEST_F(LopaLink, HandOffBuildsTheScenario) {
    // One claimed and one unclaimed safeguard: the hand-off turns the first into an IPL and puts
    // the second in the text of other safeguards.
    q(0)->safeguards = {sg("BPCS control", true, "FIC-1", "Flow control", 0.1), sg("Procedure", false, "", "Rounds")};
    q(0)->lopa_link_problem = "old problem";
    auto lp = S::lopa_from_row(study, row(0));
    ASSERT_EQ(study.lopa.size(), 1u);
    EXPECT_EQ(study.lopa[0], lp);
    EXPECT_EQ(lp->ref, "LOPA-001");
    EXPECT_EQ(lp->consequence_id, q(0)->id);
    EXPECT_EQ(lp->cause_id, cause->id);
    // Number, one blank and the item text, trimmed at the ends as a whole: the two leading blanks
    // of the item text survive in the middle, its trailing blank does not.
    EXPECT_EQ(lp->description, "1.1.1.a   More flow");
    EXPECT_EQ(lp->consequence_text, "Consequence 1");
    EXPECT_EQ(lp->group, "Consequence 1");
    EXPECT_EQ(lp->severity, 3);
    EXPECT_EQ(lp->category, "People");
    EXPECT_EQ(lp->initiating_event, "FCV-1 fails open");
    // The row holds no frequencies, so these stay unset. Unset is different from zero, which would
    // be a value.
    EXPECT_FALSE(lp->ief_per_yr);
    EXPECT_FALSE(lp->target_per_yr);
    EXPECT_TRUE(lp->enabling.empty());
    ASSERT_EQ(lp->ipls.size(), 1u);
    EXPECT_EQ(lp->ipls[0]->text, "FIC-1 Flow control");
    EXPECT_EQ(lp->ipls[0]->type, "BPCS control");
    EXPECT_EQ(lp->ipls[0]->pfd, 0.1);
    EXPECT_EQ(lp->ipls[0]->slot, "f_bpcs");
    EXPECT_EQ(lp->ipls[0]->safeguard_id, q(0)->safeguards[0]->id);
    // A claim in the worksheet does not carry over as independence; the IPL starts without it.
    EXPECT_FALSE(lp->ipls[0]->independent);
    EXPECT_EQ(lp->non_ipl_safeguards, "Rounds");
    // Both records now name each other and the old problem note is gone, which is what linked_lopa
    // needs to confirm the link.
    EXPECT_EQ(q(0)->lopa_id, lp->id);
    EXPECT_EQ(q(0)->lopa_link_problem, "");
    EXPECT_EQ(S::linked_lopa(study, *q(0)), lp);

    // A second call returns the same scenario and uses no further number.
    EXPECT_EQ(S::lopa_from_row(study, row(0)), lp);
    EXPECT_EQ(study.lopa.size(), 1u);
    EXPECT_EQ(study.counters->lopa, 1);
}

TEST_F(LopaLink, DescriptionWithoutItemText) {
    item->text = "";
    // Without item text just the number remains, with no blank behind it.
    EXPECT_EQ(S::lopa_from_row(study, row(1))->description, "1.1.1.b");
}

TEST_F(LopaLink, SlotsPerType) {
    q(0)->safeguards = {sg("SIF / SIS", true), sg("Alarm + operator response", true), sg("SIF / SIS", true),
                        sg("SIF / SIS", false, "", "Unclaimed SIF")};
    // A slot is given once per scenario, in the order of the safeguards: the first claimed SIF
    // gets f_sif and the next one becomes an IPL without a slot. An unclaimed SIF is no IPL and
    // uses none.
    auto lp = S::lopa_from_row(study, row(0));
    ASSERT_EQ(lp->ipls.size(), 3u);
    EXPECT_EQ(lp->ipls[0]->slot, "f_sif");
    EXPECT_EQ(lp->ipls[1]->slot, "f_alarm");
    EXPECT_EQ(lp->ipls[2]->slot, "");
    EXPECT_EQ(lp->non_ipl_safeguards, "Unclaimed SIF");

    q(1)->safeguards = {sg("Water curtain", true), sg("Relief device", true),
                        sg("Passive (dike, fireproofing, blast wall)", true),
                        sg("Detection & mitigation (F&G, deluge)", true)};
    // The second scenario starts with its slots free. A type outside the usual ones, the water
    // curtain, gets f_addl. Once f_addl and f_mitig are given, the relief device and the detection
    // safeguard remain IPLs with an empty slot.
    auto lp2 = S::lopa_from_row(study, row(1));
    ASSERT_EQ(lp2->ipls.size(), 4u);
    EXPECT_EQ(lp2->ipls[0]->slot, "f_addl");
    EXPECT_EQ(lp2->ipls[1]->slot, "");
    EXPECT_EQ(lp2->ipls[2]->slot, "f_mitig");
    EXPECT_EQ(lp2->ipls[3]->slot, "");
}

TEST_F(LopaLink, IplAndOtherSafeguardTexts) {
    q(0)->safeguards = {sg("Relief device", true, "PSV-101", "Relief to flare"),
                        sg("Relief device", false, "PSV-101", "Relief to flare"), sg("Procedure", false, "", ""),
                        sg("BPCS control", true, "", ""), sg("Procedure", false, "", "  Rounds  ")};
    // The two texts are built differently. An IPL shows tag and wording, and is kept even when
    // both are empty. The other safeguards show wording without the tag, skip empty wordings and
    // are joined with "; ", with the blanks inside a wording kept.
    auto lp = S::lopa_from_row(study, row(0));
    ASSERT_EQ(lp->ipls.size(), 2u);
    EXPECT_EQ(lp->ipls[0]->text, "PSV-101 Relief to flare");
    EXPECT_EQ(lp->ipls[1]->text, "");
    EXPECT_EQ(lp->non_ipl_safeguards, "Relief to flare;   Rounds  ");
}

TEST_F(LopaLink, OneSidedLinksAreNotFollowed) {
    // The row names A while A names another row.
    auto a = scenario_for(q(1)->id);
    q(0)->lopa_id = a->id;
    EXPECT_EQ(S::linked_lopa(study, *q(0)), nullptr);
    // The row's lopa_id is not trusted by itself, so a new scenario is made and the row points to
    // that one. Scenario a belongs to another row and is left as it was, with no problem note.
    auto b = S::lopa_from_row(study, row(0));
    EXPECT_NE(b, a);
    EXPECT_EQ(a->consequence_id, q(1)->id);
    EXPECT_EQ(a->lopa_link_problem, "");
    EXPECT_EQ(q(0)->lopa_id, b->id);
    EXPECT_EQ(S::linked_lopa(study, *q(0)), b);
}

TEST_F(LopaLink, ScenarioClaimingARowIsDetached) {
    auto old = scenario_for(q(0)->id);
    old->ief_per_yr = 0.1;
    EXPECT_EQ(S::linked_lopa(study, *q(0)), nullptr);   // the row names nothing
    // The old scenario claimed this row without being named by it. It has to give up the claim, or
    // two scenarios would name the row and the new link would be ambiguous. It stays in the study
    // with its figures and a note saying why it was detached.
    auto fresh = S::lopa_from_row(study, row(0));
    EXPECT_EQ(old->consequence_id, "");
    EXPECT_EQ(old->lopa_link_problem, "Detached from worksheet row 1.1.1.a when LOPA-001 was created for it");
    EXPECT_EQ(old->ief_per_yr, 0.1);
    EXPECT_EQ(study.lopa.size(), 2u);
    EXPECT_EQ(S::linked_lopa(study, *q(0)), fresh);
}

TEST_F(LopaLink, RowWithoutIdDetachesNothing) {
    auto page_made = scenario_for("");   // made on the LOPA page: no row
    q(2)->id = "";
    EXPECT_EQ(S::linked_lopa(study, *q(2)), nullptr);
    // The row's id and the page-made scenario's consequence_id are both empty and so compare
    // equal. That must not count as a claim, or creating this scenario would detach an unrelated
    // one.
    auto lp = S::lopa_from_row(study, row(2));
    EXPECT_EQ(page_made->lopa_link_problem, "");
    EXPECT_EQ(lp->consequence_id, "");
    EXPECT_EQ(S::linked_lopa(study, *q(2)), nullptr);   // an empty id is never confirmed
}

TEST_F(LopaLink, SendToLopaNeverMatchesAnEmptyId) {
    q(1)->id = "";
    // An empty id would equal that of q(1), but it is skipped before anything is made: no
    // scenario, no link, and no number used from the counter.
    EXPECT_TRUE(S::send_to_lopa(study, {""}).empty());
    EXPECT_TRUE(study.lopa.empty());
    EXPECT_EQ(q(1)->lopa_id, "");
    EXPECT_EQ(study.counters->lopa, 0);
}

// A link is confirmed when exactly one row and one scenario with unique ids name each other. The
// steps below break one of these conditions at a time and restore it, so each starts again from a
// valid link.
TEST_F(LopaLink, AmbiguousLinks) {
    auto lp = S::lopa_from_row(study, row(0));
    ASSERT_EQ(S::linked_lopa(study, *q(0)), lp);

    q(1)->lopa_id = lp->id;   // a second row names the scenario
    // Neither row gets the scenario, not even q(0), which it names: there is no telling which
    // row's reference is right.
    EXPECT_EQ(S::linked_lopa(study, *q(0)), nullptr);
    EXPECT_EQ(S::linked_lopa(study, *q(1)), nullptr);
    q(1)->lopa_id.clear();

    auto rival = scenario_for(q(0)->id);   // a second scenario claims the row
    EXPECT_EQ(S::linked_lopa(study, *q(0)), nullptr);
    study.lopa.pop_back();
    (void)rival;

    // The clone keeps the id, so the row's lopa_id fits two scenarios.
    auto copy = lp->clone();   // two scenarios with the same id
    study.lopa.push_back(copy);
    EXPECT_EQ(S::linked_lopa(study, *q(0)), nullptr);
    study.lopa.pop_back();

    q(2)->id = q(0)->id;   // two rows with the same id
    EXPECT_EQ(S::linked_lopa(study, *q(0)), nullptr);
    // A fresh id ends the clash. Restoring is needed here because the last check must fail for a
    // different reason.
    q(2)->id = new_id();

    // A consequence outside the worksheet has no confirmed link.
    auto removed = q(0);
    // The local pointer keeps the record alive after it leaves the list, so it can still be passed
    // to linked_lopa.
    cause->consequences.erase(cause->consequences.begin());
    EXPECT_EQ(S::linked_lopa(study, *removed), nullptr);
}

TEST_F(LopaLink, SendToLopa) {
    // Results follow the requested order, not the worksheet's, so q(1) gets LOPA-001. The id of a
    // cause and an unknown id are skipped, and the repeated id returns the scenario already made:
    // five ids, three results, two scenarios.
    const auto out = S::send_to_lopa(study, {q(1)->id, cause->id, "gone", q(0)->id, q(1)->id});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], out[2]);
    EXPECT_EQ(study.lopa.size(), 2u);
    EXPECT_EQ(study.lopa[0], out[0]);
    EXPECT_EQ(study.lopa[1], out[1]);
    EXPECT_EQ(out[0]->ref, "LOPA-001");
    EXPECT_EQ(out[1]->ref, "LOPA-002");
    EXPECT_EQ(out[1]->consequence_id, q(0)->id);
}

TEST_F(LopaLink, DeleteLopaClearsEveryRowNamingIt) {
    auto lp = S::lopa_from_row(study, row(0));
    auto other = S::lopa_from_row(study, row(2));
    q(1)->lopa_id = lp->id;   // unconfirmed link to the same scenario
    q(1)->lopa_link_problem = "kept";
    // Rows are cleared by the id they name, whether or not the link was confirmed, so no row is
    // left pointing to a scenario that is gone. A row's problem note is not part of this and
    // stays.
    S::delete_lopa(study, *lp);
    EXPECT_EQ(study.lopa, (List<LopaScenario>{other}));
    EXPECT_EQ(q(0)->lopa_id, "");
    EXPECT_EQ(q(1)->lopa_id, "");
    EXPECT_EQ(q(1)->lopa_link_problem, "kept");
    EXPECT_EQ(q(2)->lopa_id, other->id);
    EXPECT_EQ(S::linked_lopa(study, *q(2)), other);

    const auto before = study.model_dump();
    LopaScenario stranger;
    // A scenario that is not in the study is refused before anything changes.
    EXPECT_THROW(S::delete_lopa(study, stranger), hzn::InvalidValue);
    EXPECT_EQ(study.model_dump(), before);
}

TEST_F(LopaLink, DeleteThroughTheStudysOwnRecord) {
    // The returned pointer is not kept, so the study's list may hold the last one. Removing the
    // entry could then destroy the record that delete_lopa is still reading through its reference.
    S::lopa_from_row(study, row(0));
    S::delete_lopa(study, *study.lopa[0]);   // the reference must stay valid while deleting
    EXPECT_TRUE(study.lopa.empty());
    EXPECT_EQ(q(0)->lopa_id, "");
}

}  // namespace
