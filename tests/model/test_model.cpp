/*
 * Checks that the study model can be copied, read from its map form, reached by field name and
 * stamped with a time. One helper builds a study with data at many depths; the round-trip and
 * clone tests copy it, compare by value and then edit the copy to show that the source is
 * untouched. The remaining tests use single objects or free functions. The clock is shared state:
 * the last test overrides it and has to give it back, or later readers would keep the set time.
 */
#include "hzn/model.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace hzn::model;

namespace {

// Fills nested lists, string-keyed maps, a free-form custom value and point pairs, so that a copy
// which drops or shares one of these kinds can be noticed.
Ptr<Study> small_study() {
    auto s = std::make_shared<Study>();
    s->info->title = "Unit 100";
    auto n = std::make_shared<Node>();
    n->number = "1";
    auto it = std::make_shared<Item>();
    it->guideword = "More";
    auto c = std::make_shared<Cause>();
    auto q = std::make_shared<Consequence>();
    q->severity = 4;
    q->custom["res_s"] = 2;
    auto sg = std::make_shared<Safeguard>();
    sg->text = "PSV-101";
    sg->pfd = 0.01;
    q->safeguards.push_back(sg);
    c->consequences.push_back(q);
    it->causes.push_back(c);
    n->items.push_back(it);
    s->nodes.push_back(n);
    s->risk_matrix->cells["3,2"] = "M";
    s->config->layouts["hazop"].push_back(std::make_shared<ColumnDef>());
    auto m = std::make_shared<NodeMarkup>();
    auto shape = std::make_shared<MarkShape>();
    shape->points = {{0.1, 0.2}, {0.3, 0.4}};
    m->shapes.push_back(shape);
    s->markups.push_back(m);
    return s;
}

}  // namespace

TEST(Model, MapFormRoundTripsToAnEqualIndependentCopy) {
    auto s = small_study();
    auto copy = Study::model_validate(s->model_dump());
    EXPECT_TRUE(*copy == *s);
    EXPECT_EQ(copy->model_dump(), s->model_dump());
    // Edits the deepest object in the tree: a copy that shared a pointer at some level above it
    // would change the source too.
    copy->nodes[0]->items[0]->causes[0]->consequences[0]->safeguards[0]->text = "changed";
    EXPECT_FALSE(*copy == *s);
    EXPECT_EQ(s->nodes[0]->items[0]->causes[0]->consequences[0]->safeguards[0]->text, "PSV-101");
}

TEST(Model, CloneIsDeepAndKeepsIds) {
    auto s = small_study();
    auto c = s->clone();
    EXPECT_TRUE(*c == *s);
    // The nodes are different objects with the same id, so references by id still hold within the
    // clone.
    EXPECT_NE(c->nodes[0].get(), s->nodes[0].get());
    EXPECT_EQ(c->nodes[0]->id, s->nodes[0]->id);
    c->risk_matrix->cells["1,1"] = "L";
    // Looks the key up with count, because the index operator would insert it into the map.
    EXPECT_EQ(s->risk_matrix->cells.count("1,1"), 0u);
}

TEST(Model, FreshIdsAreUuid4Hex) {
    Node a, b;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.size(), 32);
    // The form without dashes has 32 digits, and the one at index 12 is the version, 4 for random
    // UUIDs.
    EXPECT_EQ(a.id[12], QChar('4'));
}

TEST(Model, MissingFieldsTakeDefaultsAndWrongTypesAreRefused) {
    auto q = Consequence::model_validate(hzn::json{{"text", "Fire"}});
    EXPECT_EQ(q->text, "Fire");
    EXPECT_FALSE(q->severity.has_value());
    EXPECT_TRUE(q->safeguards.empty());
    EXPECT_THROW(Consequence::model_validate(hzn::json{{"severity", "high"}}), hzn::InvalidValue);
    // A number is not turned into text: the types must fit, apart from the integral float below.
    EXPECT_THROW(Consequence::model_validate(hzn::json{{"text", 3}}), hzn::InvalidValue);
    // An integral number written as a float still reads as a rank.
    EXPECT_EQ(Consequence::model_validate(hzn::json{{"severity", 3.0}})->severity, 3);
}

TEST(Model, FieldAccessByName) {
    Node n;
    n.set("number", "7");
    EXPECT_EQ(n.number, "7");
    EXPECT_EQ(n.get("number"), "7");
    // An unknown name and a value of the wrong type raise different errors.
    EXPECT_THROW(n.get("nope"), hzn::KeyError);
    EXPECT_THROW(n.set("number", 5), hzn::InvalidValue);
    IPL ipl;
    ipl.set("independent", true);
    EXPECT_EQ(ipl.independent, std::optional<bool>(true));
    // Null puts the answer back to not confirmed, which differs from false.
    ipl.set("independent", nullptr);
    EXPECT_FALSE(ipl.independent.has_value());
}

TEST(Model, LabelsAndChecks) {
    EXPECT_EQ(label_of(METHOD_LABEL, "whatif"), "What-If");
    EXPECT_EQ(label_of(METHOD_LABEL, "x", "x"), "x");
    EXPECT_TRUE(valid_frequency(std::optional<double>(1e-4)));
    for (double bad : {0.0, -1.0, double(INFINITY), double(NAN)}) EXPECT_FALSE(valid_frequency(std::optional<double>(bad)));
    // A JSON true must not pass as the number 1.
    EXPECT_FALSE(valid_frequency(hzn::json(true)));
    EXPECT_TRUE(safe_id("a1b2"));
    EXPECT_FALSE(safe_id("../x"));
    EXPECT_FALSE(safe_id(""));
    // Windows reserves these device names in either case. The match is on the whole name, so
    // "nul-1" and "COM10" in the next list are accepted.
    for (const char* device : {"CON", "prn", "Aux", "nul", "COM1", "com9", "LPT1", "lpt9"})
        EXPECT_FALSE(safe_id(device)) << device;
    for (const char* name : {"CONS", "COM0", "COM10", "LPT", "console", "nul-1"})
        EXPECT_TRUE(safe_id(name)) << name;
}

// The clock every date and time stamp reads: set, it runs on from the time
// given (local date, UTC stamp); an invalid time gives the system's clock back.
TEST(Model, TheClockCanBeSetAndGivenBack) {
    // At 23:00 the local date and the UTC date differ in zones more than an hour behind UTC, which
    // shows up a today() that reads UTC.
    const QDateTime at(QDate(2026, 3, 9), QTime(23, 0));
    set_now(at);
    const QDateTime read = now();
    EXPECT_GE(read, at);
    EXPECT_LT(at.msecsTo(read), 60'000);
    EXPECT_EQ(today(), "2026-03-09");
    // The first 16 characters end at the minute, so the seconds that pass between the calls seldom
    // matter.
    EXPECT_EQ(now_utc().left(16), at.toUTC().toString(Qt::ISODate).left(16));
    EXPECT_TRUE(now_utc().endsWith('Z'));
    set_now(QDateTime());
    EXPECT_LT(std::llabs(now().msecsTo(QDateTime::currentDateTime())), 60'000);
    EXPECT_EQ(today(), QDate::currentDate().toString(Qt::ISODate));
}
