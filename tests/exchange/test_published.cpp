// Which changes of a study alter what its published status holds: a member
// that the step changes and that stands as it was published.
#include "fixture.h"

#include <functional>

using namespace xtest;

using Published = ExchangeFixture;

TEST_F(Published, AStepAltersWhatThePublishedStatusHoldsAsPublished) {
    const json held = X::study_summary(*study);
    const struct {
        const char* name;
        std::function<void(hzn::model::Study&)> before;   // the state the step starts from
        std::function<void(hzn::model::Study&)> step;
        bool alters;
    } cases[] = {
        {"the title as published, changed", [](auto&) {}, [](auto& s) { s.info->title = "Other"; }, true},
        {"an action's text as published, changed", [](auto&) {},
         [](auto& s) { s.recommendations[0]->text = "Another text"; }, true},
        {"an action the status holds, removed", [](auto&) {},
         [](auto& s) { s.recommendations.erase(s.recommendations.begin()); }, true},
        {"an action as published, changed after another was added before it",
         [](auto& s) {
             auto r = hzn::model::Recommendation::model_validate(s.recommendations[1]->model_dump());
             r->id = "R-NEW";
             r->ref = "REC-NEW";
             s.recommendations.insert(s.recommendations.begin(), r);
         },
         [](auto& s) { s.recommendations[1]->text = "Another text"; }, true},
        {"a field the status does not hold", [](auto&) {}, [](auto& s) { s.info->scope = "Wider"; }, false},
        {"back to the published title", [](auto& s) { s.info->title = "Edited since"; },
         [](auto& s) { s.info->title = "Again"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto now = hzn::model::Study::model_validate(study->model_dump());
        c.before(*now);
        auto next = hzn::model::Study::model_validate(now->model_dump());
        c.step(*next);
        EXPECT_EQ(X::alters_published(held, X::study_summary(*now), X::study_summary(*next)), c.alters);
    }
    // The time of publishing is no value of the study.
    json later = held;
    later["published_at"] = "2099-01-01T00:00:00+00:00";
    EXPECT_FALSE(X::alters_published(held, held, later));
}
