// The places of editable worksheet text.
#include "hzn/spell.h"

#include "core/errors.h"
#include "hzn/columns.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;
using hzn::spell::Place;
using hzn::spell::places;

namespace {

// One node: a HAZOP deviation with three causes of one consequence each
// (two safeguards and a shared recommendation on the first), a deviation
// without causes, and a What-If question.
struct Fixture {
    Ptr<Study> st = std::make_shared<Study>();
    Ptr<Item> dev, lonely, question;
    std::vector<Ptr<Cause>> causes;
    Ptr<Recommendation> rec;

    Fixture() {
        auto node = std::make_shared<Node>();
        node->name = "Feed";
        st->nodes.push_back(node);
        dev = std::make_shared<Item>();
        dev->guideword = "More";
        dev->parameter = "Flow";
        dev->text = "More flow";
        rec = std::make_shared<Recommendation>();
        rec->ref = "REC-001";
        rec->text = "Fit a trip";
        st->recommendations.push_back(rec);
        for (int i = 0; i < 3; ++i) {
            auto c = std::make_shared<Cause>();
            c->text = QString("cause %1").arg(i + 1);
            auto q = std::make_shared<Consequence>();
            q->text = QString("consequence %1").arg(i + 1);
            q->recommendation_ids = {rec->id, "no-such-id"};
            c->consequences.push_back(q);
            dev->causes.push_back(c);
            causes.push_back(c);
        }
        for (const char* t : {"first guard", ""}) {
            auto sg = std::make_shared<Safeguard>();
            sg->text = t;
            causes[0]->consequences[0]->safeguards.push_back(sg);
        }
        lonely = std::make_shared<Item>();
        lonely->guideword = "Less";
        lonely->parameter = "Flow";
        lonely->text = "";
        question = std::make_shared<Item>();
        question->method = "whatif";
        question->text = "What if the pump stops?";
        node->items = {dev, lonely, question};
    }
};

std::vector<const Place*> with(const std::vector<Place>& ps, const QString& record, const QString& column) {
    std::vector<const Place*> out;
    for (const Place& p : ps)
        if (p.record_id == record && p.column == column) out.push_back(&p);
    return out;
}

}  // namespace

TEST(SpellPlaces, EmptyStudyAndMethods) {
    auto st = std::make_shared<Study>();
    EXPECT_TRUE(places(st).empty());
    Fixture f;
    EXPECT_TRUE(places(f.st, {}).empty());
    EXPECT_EQ(places(f.st, {"hazop", "hazop"}).size(), places(f.st, {"hazop"}).size());
}

TEST(SpellPlaces, WalkOrderLabelsAndOncePerRecord) {
    Fixture f;
    const auto ps = places(f.st);
    ASSERT_FALSE(ps.empty());
    // A spanning deviation cell is listed once, labelled at its first row cut back to the item.
    const auto item_cells = with(ps, f.dev->id, "item");
    ASSERT_EQ(item_cells.size(), 1u);
    EXPECT_TRUE(item_cells[0]->where.startsWith("Node 1 · HAZOP 1.1 · ")) << item_cells[0]->where.toStdString();
    EXPECT_EQ(item_cells[0]->get(), "More flow");
    // Cause cells cut back to the cause; consequence cells keep the whole number.
    const auto cause_cells = with(ps, f.causes[1]->id, "cause");
    ASSERT_EQ(cause_cells.size(), 1u);
    EXPECT_TRUE(cause_cells[0]->where.startsWith("Node 1 · HAZOP 1.1.2 · ")) << cause_cells[0]->where.toStdString();
    const auto q = f.causes[0]->consequences[0];
    const auto csq = with(ps, q->id, "consequence");
    ASSERT_EQ(csq.size(), 1u);
    EXPECT_TRUE(csq[0]->where.startsWith("Node 1 · HAZOP 1.1.1.a · ")) << csq[0]->where.toStdString();
    // Two safeguards, the empty one included, in list order, with one label.
    const auto sgs = with(ps, q->id, "safeguards");
    ASSERT_EQ(sgs.size(), 2u);
    EXPECT_EQ(sgs[0]->get(), "first guard");
    EXPECT_EQ(sgs[1]->get(), "");
    EXPECT_EQ(sgs[0]->where, sgs[1]->where);
    // The shared recommendation once, at the first consequence; the unknown id gives nothing.
    int recs = 0;
    for (const Place& p : ps)
        if (p.column == "recommendations") {
            ++recs;
            EXPECT_EQ(p.record_id, q->id);
            EXPECT_TRUE(p.where.endsWith(" · REC-001"));
        }
    EXPECT_EQ(recs, 1);
    // The deviation without causes: its item cell with the row's whole number, no cause cells.
    const auto lonely = with(ps, f.lonely->id, "item");
    ASSERT_EQ(lonely.size(), 1u);
    EXPECT_TRUE(lonely[0]->where.startsWith("Node 1 · HAZOP 1.2 · ")) << lonely[0]->where.toStdString();
    EXPECT_EQ(lonely[0]->get(), "");
    // Methods in the order given: What-If first.
    const auto wi = places(f.st, {"whatif", "hazop", "hazid"});
    ASSERT_FALSE(wi.empty());
    EXPECT_EQ(wi.front().record_id, f.question->id);
    EXPECT_NE(wi.front().where.indexOf("What-If"), -1) << wi.front().where.toStdString();
    EXPECT_EQ(wi.size(), ps.size());
}

TEST(SpellPlaces, ColumnsKeptAndWritersAct) {
    Fixture f;
    auto& cols = columns::layout(*f.st, "hazop");
    // Hidden editable columns give nothing.
    for (auto& c : cols)
        if (c->key == "comments") c->visible = false;
    const auto ps = places(f.st, {"hazop"});
    for (const Place& p : ps) {
        EXPECT_NE(p.column, "comments");
        if (p.column != "safeguards" && p.column != "recommendations") {
            auto col = columns::find(*f.st, "hazop", p.column);
            ASSERT_TRUE(col);
            EXPECT_TRUE(col->type == "text" || col->type == "choice") << p.column.toStdString();
            EXPECT_TRUE(!col->builtin || columns::EDITABLE_BUILTIN.contains(col->key)) << p.column.toStdString();
        }
    }
    // Writers change the model objects; a new read shows it.
    const auto q = f.causes[0]->consequences[0];
    auto csq = with(ps, q->id, "consequence");
    ASSERT_EQ(csq.size(), 1u);
    csq[0]->set("a new consequence");
    EXPECT_EQ(q->text, "a new consequence");
    EXPECT_EQ(csq[0]->get(), "a new consequence");
    auto sgs = with(ps, q->id, "safeguards");
    auto sg = q->safeguards[0];
    q->safeguards.erase(q->safeguards.begin());   // deleted after the walk
    sgs[0]->set("still reachable");
    EXPECT_EQ(sg->text, "still reachable");
    EXPECT_EQ(with(places(f.st, {"hazop"}), q->id, "safeguards").size(), 1u);
    for (const Place& p : ps)
        if (p.column == "recommendations") p.set("Fit a high trip");
    EXPECT_EQ(f.rec->text, "Fit a high trip");
}

TEST(SpellPlaces, CustomChoiceColumn) {
    Fixture f;
    auto col = columns::add_column(*f.st, "hazop", "Owner", "choice", "cause", QStringList{"Ops", "Maint"});
    ASSERT_TRUE(col);
    const auto ps = places(f.st, {"hazop"});
    int n = 0;
    for (const Place& p : ps)
        if (p.column == col->key) ++n;
    EXPECT_EQ(n, 3);   // one per cause
}
