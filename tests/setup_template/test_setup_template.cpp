// Study templates: the set-up of a study travels, its content never does,
// and a file that is not a template is refused before anything is built.
#include "core/errors.h"
#include "core/jsonio.h"
#include "hzn/columns.h"
#include "hzn/lists.h"
#include "hzn/risk.h"
#include "hzn/setup_template.h"
#include "hzn/study.h"
#include "support/builder.h"

#include <gtest/gtest.h>
#include <string>

namespace tpl = hzn::setup_template;
using hzn::json;
using hzn::model::Ptr;
using hzn::model::Study;

namespace {

// A study with content of every kind and a set-up of its own: a custom
// column, a changed matrix, an edited pick-list, sheet settings, one more
// deviation.
Ptr<Study> worked_study() {
    // Content and set-up are both filled here, so that one round trip shows which of the two
    // travels. The first test searches the template text for these very strings, so a text changed
    // here must be changed there too, or its search proves nothing.
    auto s = hzn::testkit::build_study();
    s->info->title = "Unit 7 revalidation";
    s->info->client = "Client";
    s->project_folder = "/projects/unit7";
    hzn::columns::add_column(*s, "hazop", "Operator action", "text", "consequence");
    // The result of find is used without a check, so the study from the builder must hold a hazop
    // column keyed "comments".
    hzn::columns::find(*s, "hazop", "comments")->visible = false;
    s->risk_matrix->name = "Site 4 x 4";
    s->risk_matrix->levels.front()->label = "Broadly acceptable";
    // A cell names its level by code, not by label or pointer, so the new label given to the first
    // level above leaves the cells as they are.
    s->risk_matrix->cells["1,1"] = s->risk_matrix->levels.back()->code;
    hzn::lists::editable_list(*s, "cause_types").append("Sabotage");
    s->config->sheet["spacing"] = "compact";
    auto dev = std::make_shared<hzn::model::DeviationDef>();
    dev->guideword = "Reverse";
    dev->parameter = "Rotation";
    dev->name = "Reverse rotation";
    hzn::lists::deviations(*s).push_back(dev);
    // This flag sits in config beside the set-up, yet it must not travel: the first test expects
    // false in the new study although it is true here.
    s->config->daily_mode = true;
    auto drawing = std::make_shared<hzn::model::Drawing>();
    drawing->number = "PID-001";
    s->drawings.push_back(drawing);
    auto mark = std::make_shared<hzn::model::NodeMarkup>();
    // The mark ties a node to a drawing by their ids. The test looks for the node ids in the
    // template text, so a mark carried over would show even without its drawing.
    mark->node_id = s->nodes.front()->id;
    mark->drawing_id = drawing->id;
    s->markups.push_back(mark);
    auto as = std::make_shared<hzn::model::Assumption>();
    as->text = "Plant at full rate";
    s->assumptions.push_back(as);
    auto pl = std::make_shared<hzn::model::ParkingLotItem>();
    pl->text = "Ask about the bypass";
    s->parking_lot.push_back(pl);
    s->workflow->exchange_folder = "/exchange";
    s->approval->state = "Approved";
    // Runs after the last edit, so that the study compared later has been normalized with all of
    // the changes above in it.
    hzn::study::normalize(*s);
    return s;
}

// Gives the message of the refusal, or a null string when the text is accepted. An exception of
// another type passes through and fails the calling test.
QString failure_of(const std::string& text) {
    try {
        tpl::study_from_text(text);
    } catch (const hzn::InvalidValue& e) {
        return e.message();
    }
    return {};
}

}  // namespace

TEST(SetupTemplate, TheSetUpTravelsAndNoContentDoes) {
    auto s = worked_study();
    // These four checks give the emptiness checks further down their meaning: a list already empty
    // in the source would be empty in the new study whatever the template did.
    ASSERT_FALSE(s->nodes.empty());
    ASSERT_FALSE(s->recommendations.empty());
    ASSERT_FALSE(s->lopa.empty());
    ASSERT_FALSE(s->team.empty());
    const std::string text = tpl::template_text(*s);
    for (const char* content : {"Unit 7 revalidation", "/projects/unit7", "PID-001", "Plant at full rate",
                                "Ask about the bypass", "/exchange", "Approved"})
        EXPECT_EQ(text.find(content), std::string::npos) << content;
    for (const auto& n : s->nodes) EXPECT_EQ(text.find(n->id.toStdString()), std::string::npos);

    const json doc = tpl::template_json(*s);
    // The marker has to be the first key of the object, not just present in it.
    EXPECT_EQ(doc.begin().key(), "format");
    EXPECT_EQ(doc["format"], tpl::FORMAT_TAG);
    EXPECT_EQ(doc["format_version"], tpl::FORMAT_VERSION);

    auto t = tpl::study_from_text(text);
    EXPECT_NE(t->id, s->id);
    EXPECT_EQ(t->risk_matrix->model_dump(), s->risk_matrix->model_dump());
    // Layouts and deviations hold shared pointers, so comparing the members directly would compare
    // addresses, which differ between two studies. The dumps compare the values.
    EXPECT_EQ(t->config->model_dump()["layouts"], s->config->model_dump()["layouts"]);
    EXPECT_EQ(t->config->sheet, s->config->sheet);
    EXPECT_EQ(t->config->model_dump()["deviations"], s->config->model_dump()["deviations"]);
    EXPECT_EQ(t->config->model_dump()["hazards"], s->config->model_dump()["hazards"]);
    EXPECT_EQ(t->config->lists, s->config->lists);
    EXPECT_FALSE(t->config->daily_mode);

    EXPECT_TRUE(t->nodes.empty());
    EXPECT_TRUE(t->recommendations.empty());
    EXPECT_TRUE(t->lopa.empty());
    EXPECT_TRUE(t->assumptions.empty());
    EXPECT_TRUE(t->parking_lot.empty());
    EXPECT_TRUE(t->safeguards.empty());
    EXPECT_TRUE(t->team.empty());
    EXPECT_TRUE(t->sessions.empty());
    EXPECT_TRUE(t->drawings.empty());
    EXPECT_TRUE(t->markups.empty());
    EXPECT_TRUE(t->project_folder.isEmpty());
    // Comparing with default-built objects covers the fields that worked_study does not set as
    // well, so a single value carried over in one of these four fails the test.
    EXPECT_EQ(*t->info, hzn::model::StudyInfo());
    EXPECT_EQ(*t->counters, hzn::model::RefCounters());
    EXPECT_EQ(*t->workflow, hzn::model::WorkflowSettings());
    EXPECT_EQ(*t->approval, hzn::model::ApprovalState());

    // The custom column and the hidden built-in come back as they were.
    auto col = hzn::columns::find(*t, "hazop", "comments");
    ASSERT_TRUE(col);
    EXPECT_FALSE(col->visible);
    // worked_study does not hand out the key of the added column, so it is looked for by its
    // label. The check on builtin makes sure that it came back as a custom column.
    bool found = false;
    for (const auto& c : hzn::columns::layout(*t, "hazop")) found |= c->label == "Operator action" && !c->builtin;
    EXPECT_TRUE(found);

    // A template of the new study is the same template.
    EXPECT_EQ(tpl::template_text(*t), text);
}

TEST(SetupTemplate, WhatATemplateLeavesOutTakesTheDefaults) {
    json doc = json::object();
    doc["format"] = tpl::FORMAT_TAG;
    doc["format_version"] = 1;
    // The matrix is the one part of the set-up that cannot be left out: a template without it is
    // refused, as the case "no matrix" below shows.
    doc["risk_matrix"] = hzn::risk::example_matrix()->model_dump();
    auto t = tpl::study_from_template(doc);
    // A new study serves as the reference, so the defaults are not repeated here and may change
    // without touching this test.
    auto blank = hzn::study::new_study();
    EXPECT_EQ(t->config->model_dump()["layouts"], blank->config->model_dump()["layouts"]);
    EXPECT_EQ(t->config->model_dump()["deviations"], blank->config->model_dump()["deviations"]);
    EXPECT_EQ(hzn::lists::get_list(*t, "cause_types"), hzn::lists::default_list("cause_types"));
}

TEST(SetupTemplate, FilesThatAreNotUsableTemplatesAreRefused) {
    const json good = tpl::template_json(*hzn::study::new_study());
    // Works on a copy of the good template and sets one key, so a refusal can be traced to that
    // key and the cases do not affect each other.
    auto with = [&](const char* key, json value) {
        json d = good;
        d[key] = std::move(value);
        return hzn::jsonio::dumps(d);
    };
    json dup_levels = good["risk_matrix"];
    // Both levels stay complete; the second just takes the code of the first, which leaves the
    // repeated code as the thing to refuse.
    dup_levels["levels"][1]["code"] = dup_levels["levels"][0]["code"];
    json bad_colour = good["risk_matrix"];
    bad_colour["levels"][0]["color"] = "red; background: url(x)";
    // The 600 opening and 600 closing brackets match, so this is well-formed JSON. The refusal has
    // to come from the depth, and the expected message differs from the one for broken JSON.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    // The message is a piece of the expected text, not the whole of it, so the wording around it
    // may change.
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"empty file", "", "not valid JSON"},
        {"not JSON", "risk matrix: 5x5", "not valid JSON"},
        {"a list", "[1, 2]", "not a Zirv study template"},
        {"a study file", R"({"format": "zirv-study", "format_version": 1, "study": {}})", "not a Zirv study template"},
        {"no marker", R"({"risk_matrix": {}})", "not a Zirv study template"},
        {"newer format", with("format_version", 2), "newer version of Zirv (format 2)"},
        {"version as text", with("format_version", "1"), "unknown format version"},
        {"no matrix", with("risk_matrix", nullptr), "holds no risk matrix"},
        {"matrix of wrong types", with("risk_matrix", json{{"severities", "five"}}), "damaged"},
        {"repeated level code", with("risk_matrix", dup_levels), "appears twice"},
        {"unsafe colour", with("risk_matrix", bad_colour), "six hexadecimal digits"},
        {"layouts of wrong type", with("layouts", 5), "damaged"},
        {"column of wrong type", with("layouts", json{{"hazop", json::array({json{{"key", 3}}})}}), "damaged"},
        {"lists of wrong type", with("lists", json{{"cause_types", "one"}}), "damaged"},
        {"sheet not a map", with("sheet", json::array({1})), "sheet settings"},
        {"nested too deep", deep, "levels deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString why = failure_of(c.text);
        // An accepted text gives an empty string, which contains none of the expected pieces, so a
        // template wrongly let through fails here as well.
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.message))) << why.toStdString();
    }
}
