// A new study and the set-up defaults filled in by normalize.
#include "hzn/columns.h"
#include "hzn/lists.h"
#include "hzn/risk.h"
#include "hzn/study.h"

#include <gtest/gtest.h>

using namespace hzn::study;

namespace {

// The layouts a study must have after normalize, one for each worksheet kind.
const QStringList LAYOUT_KEYS = {"hazop", "whatif", "hazid", "lopa"};

// Replaces the safeguard register's sync for one test, restoring it after.
struct SyncSpy : ::testing::Test {
    // Read while the fixture is constructed, before SetUp installs the spy, so it holds the real
    // sync.
    RegisterSync saved = register_sync();
    std::vector<Study*> calls;
    void SetUp() override {
        // The lambda captures this fixture. It must be taken out again before the fixture is
        // destroyed, or a later normalize would call into a dead object.
        set_register_sync([this](Study& s) {
            calls.push_back(&s);
            return 0;
        });
    }
    // GoogleTest runs this even after a fatal assertion in the test body, so the spy does not leak
    // into the next test.
    void TearDown() override { set_register_sync(saved); }
};

}  // namespace

TEST_F(SyncSpy, NewStudyWithoutTitle) {
    auto s = new_study();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info->title, "");
    EXPECT_TRUE(*s->risk_matrix == *hzn::risk::example_matrix());
    EXPECT_TRUE(s->risk_matrix->is_example);
    for (const QString& key : LAYOUT_KEYS) {
        // The count is asserted first because at() throws on a missing key.
        ASSERT_EQ(s->config->layouts.count(key), 1u) << key.toStdString();
        EXPECT_FALSE(s->config->layouts.at(key).empty()) << key.toStdString();
    }
    EXPECT_FALSE(s->config->deviations.empty());
    EXPECT_FALSE(s->config->hazards.empty());
    EXPECT_TRUE(s->safeguards.empty());
    EXPECT_TRUE(s->nodes.empty());
    // One call, with the very study that is returned. The spy adds nothing, which is why the
    // safeguards above are empty.
    EXPECT_EQ(calls, std::vector<Study*>{s.get()});
}

TEST_F(SyncSpy, TitleIsTheOnlyDifference) {
    auto a = new_study();
    auto b = new_study("Unit 200 HAZOP");
    EXPECT_EQ(b->info->title, "Unit 200 HAZOP");
    // Title and id are evened out so that the dumps can be compared whole; any other value that
    // differed between two new studies would fail here.
    b->info->title.clear();
    b->id = a->id;   // every study gets its own id
    auto da = a->model_dump();
    auto db = b->model_dump();
    EXPECT_EQ(da.dump(), db.dump());
}

TEST_F(SyncSpy, NormalizeReturnsTheSameStudyAndFillsOnlyWhatIsMissing) {
    Study s;
    auto own = std::make_shared<hzn::model::ColumnDef>();
    own->key = "my_column";
    own->label = "Mine";
    own->visible = true;
    // A single column is enough to make the layout count as present: normalize must not top it up
    // with the default columns.
    s.config->layouts["hazop"] = {own};
    auto dev = std::make_shared<hzn::model::DeviationDef>();
    dev->guideword = "No";
    dev->parameter = "Flow";
    s.config->deviations = {dev};

    Study& out = normalize(s);
    EXPECT_EQ(&out, &s);
    ASSERT_EQ(s.config->layouts["hazop"].size(), 1u);
    // Compares pointers, so an equal copy of the column would fail.
    EXPECT_EQ(s.config->layouts["hazop"][0], own);
    EXPECT_EQ(s.config->deviations, (hzn::model::List<hzn::model::DeviationDef>{dev}));
    EXPECT_FALSE(s.config->hazards.empty());
    // The index operator inserts an empty layout for a missing key, so a key left out by normalize
    // fails the check instead of throwing.
    for (const char* key : {"whatif", "hazid", "lopa"}) EXPECT_FALSE(s.config->layouts[key].empty());
    EXPECT_EQ(calls, std::vector<Study*>{&s});

    // Once filled in, a second run changes nothing.
    const auto dump = s.model_dump();
    normalize(s);
    EXPECT_EQ(s.model_dump(), dump);
}

TEST_F(SyncSpy, NormalizeCallsTheRegisterSyncLast) {
    Study s;
    bool filled_before_sync = false;
    // Takes the place of the spy for this test; TearDown still puts the saved sync back. The flag
    // is computed inside the call, so it shows the state the sync is handed.
    set_register_sync([&](Study& st) {
        filled_before_sync = st.config->layouts.size() == 4 && !st.config->deviations.empty() && !st.config->hazards.empty();
        return 3;
    });
    normalize(s);
    EXPECT_TRUE(filled_before_sync);
}

TEST(StudyNew, NormalizeWithoutARegisterLoadedStillFillsIn) {
    const RegisterSync saved = register_sync();
    // With no sync set, normalize has to skip that step. This test has no fixture, so it restores
    // the saved sync itself.
    set_register_sync(nullptr);
    Study s;
    EXPECT_NO_THROW(normalize(s));
    EXPECT_EQ(s.config->layouts.size(), 4u);
    set_register_sync(saved);
}

TEST(StudyNew, FailureOfTheSyncReachesTheCallerAndKeepsEarlierSteps) {
    const RegisterSync saved = register_sync();
    set_register_sync([](Study&) -> int { throw hzn::InvalidValue("sync failed"); });
    Study s;
    // The non-fatal check lets the test go on to the restore below even if it fails.
    EXPECT_THROW(normalize(s), hzn::InvalidValue);
    // The layouts are filled before the sync runs and are not rolled back when it throws.
    EXPECT_EQ(s.config->layouts.size(), 4u);
    set_register_sync(saved);
}
