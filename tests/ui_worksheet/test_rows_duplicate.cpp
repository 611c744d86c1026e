// Duplicating a scenario row, a cause or a deviation in place: the copy's
// place, the current cell, fresh identities, links left with the source and
// the session stamps.
#include "rows_fixture.h"

using namespace wsrows;

namespace {

// Alpha: c1 with q1 (linked to LOPA, QRA reference, a stale link problem,
// a recommendation, two safeguards, ranked) and q2; c2 without
// consequences.  Beta after it.
Ptr<Study> linked_study() {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A", "1");
    auto alpha = add_item(*n, "hazop", "Alpha", {2, 0});
    alpha->session_id = "S0";
    add_item(*n, "hazop", "Beta", {});
    auto rec = std::make_shared<Recommendation>();
    rec->ref = "REC-001";
    rec->text = "Add a high-level trip";
    s->recommendations.push_back(rec);
    auto& q = alpha->causes[0]->consequences[0];
    q->severity = 4;
    q->likelihood = 2;
    q->session_id = "S0";
    q->recommendation_ids = {rec->id};
    for (const char* t : {"PSV-1", "LAH-2"}) {
        auto sg = std::make_shared<Safeguard>();
        sg->tag = t;
        sg->text = "guard";
        sg->claimed_ipl = true;
        q->safeguards.push_back(sg);
    }
    hzn::study::send_to_lopa(*s, {q->id});
    q->qra_scenario_ref = "QRA-7";
    q->lopa_link_problem = "stale";
    auto pl = std::make_shared<ParkingLotItem>();
    pl->target_id = q->id;
    pl->ref = "PL-001";
    pl->column = "severity";
    pl->text = "Check the rank";
    s->parking_lot.push_back(pl);
    return s;
}

void expect_fresh_copy(const Consequence& copy, const Consequence& src) {
    EXPECT_NE(copy.id, src.id);
    EXPECT_EQ(copy.text, src.text);
    EXPECT_EQ(copy.severity, src.severity);
    EXPECT_EQ(copy.likelihood, src.likelihood);
    EXPECT_EQ(copy.recommendation_ids, src.recommendation_ids);
    EXPECT_EQ(copy.lopa_id, "");
    EXPECT_EQ(copy.lopa_link_problem, "");
    EXPECT_EQ(copy.qra_scenario_ref, "");
    ASSERT_EQ(copy.safeguards.size(), src.safeguards.size());
    for (size_t k = 0; k < copy.safeguards.size(); ++k) {
        EXPECT_NE(copy.safeguards[k], src.safeguards[k]);
        EXPECT_NE(copy.safeguards[k]->id, src.safeguards[k]->id);
        EXPECT_EQ(copy.safeguards[k]->tag, src.safeguards[k]->tag);
        EXPECT_EQ(copy.safeguards[k]->claimed_ipl, src.safeguards[k]->claimed_ipl);
    }
}

TEST_F(Rows, DuplicateByCellKind) {
    struct Case {
        const char* name;
        const char* record;    // "q1", "c1", "item", "c2"
        const char* key;
        const char* session;   // ctl.session_id
        const char* order;
        const char* status;
        const char* stamp;     // the copy's session stamp
    };
    const Case cases[] = {
        {"scenario from its severity cell", "q1", "severity", "S1", "Alpha[c1(q1,q1,q2),c2] Beta",
         "Consequence row duplicated under the same cause.", "S1"},
        {"scenario without a session keeps its stamp", "q1", "severity", "", "Alpha[c1(q1,q1,q2),c2] Beta",
         "Consequence row duplicated under the same cause.", "S0"},
        {"cause with its consequences", "c1", "cause", "S1", "Alpha[c1(q1,q2),c1(q1,q2),c2] Beta",
         "Cause duplicated with its consequences.", "S1"},
        {"cause placeholder row from a consequence column", "c2", "severity", "S1", "Alpha[c1(q1,q2),c2,c2] Beta",
         "Cause duplicated with its consequences.", "S1"},
        {"deviation with everything under it", "item", "item", "", "Alpha[c1(q1,q2),c2] Alpha[c1(q1,q2),c2] Beta",
         "Deviation duplicated with its causes and consequences.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(linked_study());
        ctl->set_session_id(c.session);
        auto alpha = item(0);
        auto q1 = alpha->causes[0]->consequences[0];
        const QString r = c.record;
        at_cell(r == "q1" ? q1->id : r == "c1" ? alpha->causes[0]->id : r == "c2" ? alpha->causes[1]->id : alpha->id,
                c.key);
        const auto before = json();
        const QString id = page->duplicate();
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(last_status(), c.status);
        EXPECT_EQ(ctl->structurals, 1);
        EXPECT_EQ(current_key(), c.key);
        // The copy's cell in the same column is current.
        EXPECT_EQ(sheet()->currentIndex(), page->cell_index(id, QString(c.key)));
        auto loc = page->_locate(id);
        ASSERT_TRUE(loc);
        const QString stamp = loc->consequence ? loc->consequence->session_id
                              : loc->cause     ? loc->cause->session_id
                                               : loc->item->session_id;
        EXPECT_EQ(stamp, c.stamp);
        // Whatever was copied, the copy of q1 is fresh and q1 keeps its links.
        Ptr<Consequence> copy;
        if (loc->consequence) copy = loc->consequence;
        else if (loc->cause && !loc->cause->consequences.empty()) copy = loc->cause->consequences[0];
        else if (!loc->cause) copy = loc->item->causes[0]->consequences[0];
        if (copy) {
            expect_fresh_copy(*copy, *q1);
            if (!loc->consequence) EXPECT_EQ(copy->session_id, "S0");   // records under the copy keep theirs
        }
        EXPECT_FALSE(q1->lopa_id.isEmpty());
        EXPECT_EQ(q1->qra_scenario_ref, "QRA-7");
        // The parked cell of the source is not parked on the copy.
        if (copy) EXPECT_TRUE(page->_parked().count({copy->id, "severity"}) == 0);
        EXPECT_TRUE(page->_parked().count({q1->id, "severity"}) == 1);
        expect_undo_gives(before);
    }
}

TEST_F(Rows, DuplicateNeedsACell) {
    open(linked_study());
    sheet()->setCurrentIndex(QModelIndex());
    EXPECT_TRUE(page->duplicate().isEmpty());
    EXPECT_FALSE(page->duplicate_cause());
    at_cell(item(1)->id, "item");
    EXPECT_FALSE(page->duplicate_cause());   // a deviation cell has no cause
    EXPECT_EQ(ctl->structurals, 0);
    EXPECT_TRUE(ctl->statuses.isEmpty());
}

}  // namespace
