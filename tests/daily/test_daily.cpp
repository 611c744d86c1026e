#include "hzn/daily.h"

#include <gtest/gtest.h>

using namespace hzn;

TEST(DailyMode, StoredTextWinsOverTheFlagAndUnknownTextFallsBack) {
    struct Case {
        const char* name;
        json stored;        // value under sheet["daily_mode"]; null: no key
        bool flag;          // config.daily_mode
        const char* want;
    };
    const Case cases[] = {
        {"nothing stored, flag off", nullptr, false, "ask"},
        {"nothing stored, flag on", nullptr, true, "always"},
        {"never stored, flag on", "never", true, "never"},
        {"ask stored, flag on", "ask", true, "ask"},
        {"always stored, flag off", "always", false, "always"},
        {"unknown text, flag off", "sometimes", false, "ask"},
        {"unknown text, flag on", "NEVER", true, "always"},
        {"not a text", 3, false, "ask"},
    };
    for (const auto& c : cases) {
        model::Study s;
        s.config->daily_mode = c.flag;
        if (!c.stored.is_null()) s.config->sheet["daily_mode"] = c.stored;
        EXPECT_EQ(daily::mode(s), QString(c.want)) << c.name;
    }
}

TEST(DailyMode, ModesInMenuOrder) {
    EXPECT_EQ(daily::modes(), QStringList({"ask", "always", "never"}));
}
