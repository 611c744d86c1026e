// The typical LOPA values: usable numbers, IPL types that find their column.
#include "hzn/library.h"
#include "hzn/lopa.h"

#include <gtest/gtest.h>
#include <cmath>

namespace {

using namespace hzn::library;

// Holds every built-in IPL and IEF entry to the rules the LOPA code applies, after asserting that
// both tables have entries, because a loop over an empty table would pass unchecked.
TEST(Library, TypicalValuesAreUsableAndTypesFindTheirColumn) {
    ASSERT_FALSE(TYPICAL_IPL.empty());
    ASSERT_FALSE(TYPICAL_IEF.empty());
    ASSERT_FALSE(MODIFIER_PROMPTS.isEmpty());
    EXPECT_FALSE(LOPA_SOURCE.trimmed().isEmpty());
    for (const auto& [name, f] : TYPICAL_IEF) {
        EXPECT_FALSE(name.isEmpty());
        EXPECT_TRUE(std::isfinite(f) && f > 0) << name.toStdString();
    }
    for (const auto& i : TYPICAL_IPL) {
        EXPECT_TRUE(hzn::lopa::valid_prob(std::optional<double>(i.pfd))) << i.name.toStdString();
        // An empty slot would mean the type matches no factor column.
        EXPECT_FALSE(hzn::lopa::slot_for_type(i.type).isEmpty()) << i.type.toStdString();
    }
}

}  // namespace
