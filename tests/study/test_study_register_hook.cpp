// normalize reaches the safeguard register once that library is loaded.
#include "hzn/safeguards.h"
#include "hzn/study.h"
#include "study/study_fixture.h"

#include <gtest/gtest.h>

using hzn::study::testing::Sheet;

// Checks that normalize fills the safeguard register from the worksheet by way of a sync function
// installed by the safeguards library.
TEST(StudyRegisterHook, NormalizeBringsTheRegisterUpToDate) {
    // Without the installed function the later checks would fail for a less obvious reason.
    ASSERT_TRUE(hzn::study::register_sync()) << "the safeguard register did not install its sync";
    Sheet w;
    auto sg = std::make_shared<hzn::model::Safeguard>();
    sg->tag = "PSV-101";
    sg->text = "Relief to flare";
    w.row()->safeguards.push_back(sg);
    ASSERT_TRUE(w.study->safeguards.empty());

    hzn::study::normalize(*w);
    ASSERT_EQ(w.study->safeguards.size(), 1u);
    EXPECT_EQ(w.study->safeguards[0]->ref, "SG-001");
    // The entry is tied to its worksheet safeguard by this key.
    EXPECT_EQ(w.study->safeguards[0]->key, hzn::safeguards::key_of(*sg));
}

TEST(StudyRegisterHook, NewStudyHasAnEmptyRegister) {
    auto s = hzn::study::new_study("T");
    EXPECT_TRUE(s->safeguards.empty());
    EXPECT_EQ(s->counters->sg, 0);
}
