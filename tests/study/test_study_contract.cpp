// What the study core relies on of the data model, the risk matrix logic
// and the table texts.
#include "hzn/model.h"
#include "hzn/risk.h"
#include "hzn/tables.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace hzn::model;

// New records must differ in id from the start, since links between records go by id. Unset
// numbers are empty optionals, not zeros, and the counters begin at 0, so the first scenario
// handed off becomes number 1.
TEST(StudyContract, RecordsTakeDefaultsAndFreshIds) {
    Consequence a, b;
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isEmpty());
    EXPECT_EQ(a.text, "");
    EXPECT_FALSE(a.severity);
    EXPECT_FALSE(a.likelihood_m);
    EXPECT_FALSE(a.loss_of_containment);
    EXPECT_TRUE(a.recommendation_ids.isEmpty());
    EXPECT_EQ(a.lopa_id, "");
    EXPECT_EQ(a.qra_scenario_ref, "");
    Recommendation r;
    EXPECT_EQ(r.stage, "");
    EXPECT_EQ(r.priority, "");
    EXPECT_EQ(r.ref, "");
    Study s;
    const auto& c = *s.counters;
    EXPECT_EQ((std::vector<int>{c.rec, c.lopa, c.asm_, c.pl, c.sg, c.scn}), std::vector<int>(6, 0));
    EXPECT_TRUE(s.nodes.empty() && s.recommendations.empty() && s.lopa.empty() && s.safeguards.empty());
}

TEST(StudyContract, MapFormGivesADeepIndependentEqualCopy) {
    auto q = std::make_shared<Consequence>();
    q->text = "Overpressure";
    q->severity = 3;
    q->recommendation_ids = {"r1"};
    auto sg = std::make_shared<Safeguard>();
    sg->text = "PSV";
    q->safeguards.push_back(sg);
    // Dumping and validating again rebuilds the whole tree, nested safeguards included. Equality
    // compares contents, so the copy is equal at first and differs once its safeguard or its list
    // is changed.
    auto copy = Consequence::model_validate(q->model_dump());
    EXPECT_TRUE(*copy == *q);
    EXPECT_EQ(copy->id, q->id);   // the caller gives copies fresh ids
    copy->safeguards[0]->text = "changed";
    copy->recommendation_ids << "r2";
    EXPECT_EQ(sg->text, "PSV");
    EXPECT_EQ(q->recommendation_ids, QStringList({"r1"}));
    EXPECT_FALSE(*copy == *q);
}

TEST(StudyContract, Constants) {
    EXPECT_EQ(label_of(METHOD_LABEL, "hazop"), "HAZOP");
    EXPECT_EQ(label_of(METHOD_LABEL, "whatif"), "What-If");
    EXPECT_EQ(label_of(METHOD_LABEL, "hazid"), "HAZID");
    // The third argument is the answer for a key that is not in the table; "fmea" is no known
    // method.
    EXPECT_EQ(label_of(METHOD_LABEL, "fmea", ""), "");
    ASSERT_FALSE(VERIFICATION.isEmpty());
    EXPECT_EQ(VERIFICATION.first(), "");
    EXPECT_TRUE(VERIFICATION.contains("Verified"));
    EXPECT_TRUE(VERIFICATION.contains("Failed"));
    // The empty state has an entry of its own: if it were missing, the fallback text would come
    // back.
    EXPECT_FALSE(label_of(VERIFICATION_LABEL, "", "(missing)") == "(missing)");
}

TEST(StudyContract, ExampleMatrixIsNewEveryTime) {
    auto a = hzn::risk::example_matrix();
    auto b = hzn::risk::example_matrix();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(a->is_example);
    ASSERT_FALSE(a->levels.empty());
    // Changing one matrix must not show in another, so the levels have to be separate records too,
    // not just the matrix around them.
    a->levels[0]->label = "changed";
    EXPECT_NE(b->levels[0]->label, "changed");
}

TEST(StudyContract, LevelForGivesOneOfTheMatrixLevelsOrNone) {
    auto m = hzn::risk::example_matrix();
    ASSERT_FALSE(m->severities.empty());
    ASSERT_FALSE(m->likelihoods.empty());
    const int s = m->severities.front()->rank;
    const int l = m->likelihoods.front()->rank;
    auto level = hzn::risk::level_for(*m, s, l);
    ASSERT_TRUE(level);
    // The level is found by pointer, so level_for returns the matrix's own record and not a copy.
    // An unset rank, or ranks outside the matrix, give none.
    EXPECT_NE(std::find(m->levels.begin(), m->levels.end(), level), m->levels.end());
    EXPECT_FALSE(level->label.isEmpty());
    EXPECT_FALSE(hzn::risk::level_for(*m, std::nullopt, l));
    EXPECT_FALSE(hzn::risk::level_for(*m, s, std::nullopt));
    EXPECT_FALSE(hzn::risk::level_for(*m, 999, 999));
}

TEST(StudyContract, WorstFollowsTheOrderOfLevels) {
    auto m = hzn::risk::example_matrix();
    ASSERT_GE(m->levels.size(), 2u);
    auto low = m->levels.front();
    auto high = m->levels.back();
    // Levels run from mild to severe, and the one later in the list wins, wherever it stands in
    // the argument. Null entries are skipped, and with nothing left the result is null.
    EXPECT_EQ(hzn::risk::worst({nullptr, high, low, nullptr}, *m), high);
    EXPECT_EQ(hzn::risk::worst({low}, *m), low);
    EXPECT_FALSE(hzn::risk::worst({}, *m));
    EXPECT_FALSE(hzn::risk::worst({nullptr, nullptr}, *m));
}

TEST(StudyContract, TableTexts) {
    for (const char* method : {"hazop", "whatif", "hazid"}) {
        Item item;
        item.method = method;
        item.guideword = "More";
        item.parameter = "Pressure";
        item.text = "Blocked outlet";
        EXPECT_FALSE(hzn::tables::item_label(item).isEmpty()) << method;
    }
    Safeguard sg;
    sg.tag = "PSV-101";
    sg.text = "Relief to flare";
    const QString plain = hzn::tables::safeguard_text(sg);
    EXPECT_TRUE(plain.startsWith("PSV-101: Relief to flare")) << plain.toStdString();
    // Matches a closing "[IPL" mark with or without a value, plus the blanks around it, at the end
    // of the text.
    static const QRegularExpression mark(R"(\s*\[IPL[^\]]*\]\s*$)");
    EXPECT_FALSE(mark.match(plain).hasMatch());
    sg.claimed_ipl = true;
    const QString claimed = hzn::tables::safeguard_text(sg);
    EXPECT_TRUE(mark.match(claimed).hasMatch()) << claimed.toStdString();
    // Claiming adds the mark at the end and changes nothing before it. The safeguard cell depends
    // on this: with the mark removed, the displayed line has to give back tag and wording.
    EXPECT_TRUE(claimed.startsWith(plain));
}
