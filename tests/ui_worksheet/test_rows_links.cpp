// Copying recommendations and safeguards between scenarios, and sending the
// selected scenarios to LOPA.
#include "rows_fixture.h"

using namespace wsrows;

namespace {

// Alpha: c1 (q1, q2), c2 (q1); Beta: c1 (q1).  Recommendations R1, R2, R3
// in the register; q1 of Alpha c1 links R1, q2 links R1 and R2.
struct LinkStudy {
    Ptr<Study> s;
    QString r1, r2, r3;
};
LinkStudy link_study() {
    LinkStudy out;
    out.s = hzn::study::new_study("t");
    auto n = add_node(*out.s, "A", "1");
    auto alpha = add_item(*n, "hazop", "Alpha", {2, 1});
    add_item(*n, "hazop", "Beta", {1});
    QString* ids[] = {&out.r1, &out.r2, &out.r3};
    for (int i = 0; i < 3; ++i) {
        auto r = std::make_shared<Recommendation>();
        r->ref = QString("REC-00%1").arg(i + 1);
        r->text = QString("Action %1").arg(i + 1);
        out.s->recommendations.push_back(r);
        *ids[i] = r->id;
    }
    alpha->causes[0]->consequences[0]->recommendation_ids = {out.r1};
    alpha->causes[0]->consequences[1]->recommendation_ids = {out.r1, out.r2};
    return out;
}

Ptr<Safeguard> sg(const char* text, const char* tag, double pfd = 0.1) {
    auto g = std::make_shared<Safeguard>();
    g->text = text;
    g->tag = tag;
    g->type = "Alarm";
    g->claimed_ipl = true;
    g->pfd = pfd;
    return g;
}

TEST_F(Rows, CopyAndPasteRecommendations) {
    auto ls = link_study();
    open(ls.s);
    auto c1 = item(0)->causes[0];
    at_cell(c1->id, "cause");   // a cause cell counts for both of its scenarios
    page->copy_recs();
    EXPECT_EQ(host->rec_clipboard, (QStringList{ls.r1, ls.r2}));
    EXPECT_EQ(last_status(), "Copied 2 recommendation(s).");
    EXPECT_EQ(ctl->structurals, 0);

    // Onto c2's scenario, which already holds R2, and a stray id the register lacks.
    host->rec_clipboard << "not-in-register";
    auto c2q = item(0)->causes[1]->consequences[0];
    c2q->recommendation_ids = {ls.r2};
    ctl->structural();
    at_cell(c2q->id, "severity");
    const auto before = json();
    page->paste_recs();
    EXPECT_EQ(c2q->recommendation_ids, (QStringList{ls.r2, ls.r1}));
    EXPECT_EQ(last_status(), "Pasted 1 recommendation link(s).");
    EXPECT_EQ(ctl->structurals, 2);
    // Shown at once in the row and the side editor, without a rebuild.
    EXPECT_TRUE(page->cell_text(c2q->id, QString("recommendations")).contains("REC-001"));
    EXPECT_EQ(current_id(), c2q->id);
    // Again: nothing to add, no undo step.
    page->paste_recs();
    EXPECT_EQ(last_status(), "Pasted 0 recommendation link(s).");
    EXPECT_EQ(ctl->structurals, 2);
    expect_undo_gives(before);
}

TEST_F(Rows, PasteRecommendationsOnADeviationLinksEveryScenario) {
    auto ls = link_study();
    open(ls.s);
    host->rec_clipboard = {ls.r3};
    at_cell(item(0)->id, "item");
    page->paste_recs();
    EXPECT_EQ(last_status(), "Pasted 3 recommendation link(s).");
    for (const auto& c : item(0)->causes)
        for (const auto& q : c->consequences) EXPECT_TRUE(q->recommendation_ids.contains(ls.r3));
    EXPECT_FALSE(item(1)->causes[0]->consequences[0]->recommendation_ids.contains(ls.r3));
    // No scenario selected: nothing changes, 0 reported; a copy empties the clipboard.
    open(link_study().s);
    sheet()->setCurrentIndex(QModelIndex());
    sheet()->clearSelection();
    host->rec_clipboard = {ls.r3};
    page->paste_recs();
    EXPECT_EQ(last_status(), "Pasted 0 recommendation link(s).");
    page->copy_recs();
    EXPECT_TRUE(host->rec_clipboard.isEmpty());
    EXPECT_EQ(ctl->structurals, 0);
}

TEST_F(Rows, CopyAndPasteSafeguards) {
    auto ls = link_study();
    auto c1 = ls.s->nodes[0]->items[0]->causes[0];
    c1->consequences[0]->safeguards = {sg("High level alarm", "LAH-1", 0.1), sg("Relief valve", "PSV-1", 0.01)};
    c1->consequences[1]->safeguards = {sg("High level alarm", "LAH-1", 0.1)};
    auto target = ls.s->nodes[0]->items[0]->causes[1]->consequences[0];
    target->safeguards = {sg("Relief valve", "PSV-1"), sg("High level alarm", "")};
    open(ls.s);
    at_cell(c1->id, "cause");
    page->copy_safeguards();
    // Scenario by scenario, the repeated safeguard twice.
    ASSERT_EQ(host->sg_clipboard.size(), 3u);
    EXPECT_EQ(host->sg_clipboard[0]["tag"], "LAH-1");
    EXPECT_EQ(host->sg_clipboard[2]["tag"], "LAH-1");
    EXPECT_EQ(last_status(), "Copied 3 safeguard(s).");

    at_cell(target->id, "safeguards");
    const auto before = json();
    page->paste_safeguards();
    // PSV-1 is already there; the alarm is there without a tag, so the
    // tagged one is pasted, once although the clipboard holds it twice.
    ASSERT_EQ(target->safeguards.size(), 3u);
    EXPECT_EQ(last_status(), "Pasted 1 safeguard(s).");
    const auto& pasted = *target->safeguards[2];
    const auto& from = *c1->consequences[0]->safeguards[0];
    EXPECT_EQ(pasted.text, "High level alarm");
    EXPECT_EQ(pasted.tag, "LAH-1");
    EXPECT_EQ(pasted.type, from.type);
    EXPECT_EQ(pasted.claimed_ipl, from.claimed_ipl);
    EXPECT_EQ(pasted.pfd, from.pfd);
    EXPECT_NE(pasted.id, from.id);
    EXPECT_EQ(c1->consequences[0]->safeguards.size(), 2u);   // the source keeps its own records
    EXPECT_TRUE(page->cell_text(target->id, QString("safeguards")).contains("LAH-1"));
    EXPECT_EQ(ctl->structurals, 1);
    page->paste_safeguards();
    EXPECT_EQ(last_status(), "Pasted 0 safeguard(s).");
    EXPECT_EQ(ctl->structurals, 1);
    expect_undo_gives(before);
}

TEST_F(Rows, SendSelectedScenariosToLopa) {
    auto ls = link_study();
    open(ls.s);
    auto alpha = item(0);
    alpha->causes.push_back(std::make_shared<Cause>());   // a cause without consequences adds nothing
    ctl->structural();
    page->rebuild();
    at_cell(alpha->id, "item");
    also(alpha->causes[0]->consequences[1]->id, "severity");   // already under the deviation
    const auto before = json();
    auto made = page->send_selected_to_lopa();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(last_status(), "Sent 3 scenario(s) to LOPA: 3 new, 0 already there.");
    EXPECT_EQ(made[0]->consequence_id, alpha->causes[0]->consequences[0]->id);
    EXPECT_EQ(made[2]->consequence_id, alpha->causes[1]->consequences[0]->id);
    EXPECT_EQ(ctl->study()->lopa.size(), 3u);
    EXPECT_EQ(current_id(), alpha->id);
    EXPECT_EQ(ctl->structurals, 2);
    // Again: the same scenarios, nothing new.
    at_cell(alpha->id, "item");
    auto again = page->send_selected_to_lopa();
    ASSERT_EQ(again.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(again[k], made[k]);
    EXPECT_EQ(last_status(), "Sent 3 scenario(s) to LOPA: 0 new, 3 already there.");
    EXPECT_EQ(ctl->study()->lopa.size(), 3u);
    expect_undo_gives(before);
}

TEST_F(Rows, SendToLopaLeavesHiddenRowsAndNeedsScenarios) {
    auto ls = link_study();
    open(ls.s);
    page->set_filter("Alpha c1 q1");
    at_cell(item(0)->id, "item");
    auto made = page->send_selected_to_lopa();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->consequence_id, item(0)->causes[0]->consequences[0]->id);
    page->set_filter("");
    prompts.clear();
    sheet()->setCurrentIndex(QModelIndex());
    sheet()->clearSelection();
    EXPECT_TRUE(page->send_selected_to_lopa().empty());
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Send to LOPA");
    EXPECT_EQ(prompts.shown[0].text,
              "Select one or more scenarios (consequence rows), or a deviation / cause to send all of its scenarios.");
}

}  // namespace
