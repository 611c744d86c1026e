// Heat colours, pale level colours and inks.
#include "hzn/risk_tally.h"
#include "risk_tally/fixture.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::risk_tally;
using namespace tally_test;

namespace {

// Turns a heat colour back into its index in HEAT, so that expected ramps can be written as step
// numbers. The strings must match exactly; a colour outside the ramp gives -1, which equals no
// expected step.
int step_of(const QString& colour) {
    for (int i = 0; i < int(HEAT.size()); ++i)
        if (HEAT[i] == colour) return i;
    return -1;
}

TEST(HeatColor, EmptyFirstStepAndTop) {
    EXPECT_EQ(heat_color(0, 10), "#f0efec");
    EXPECT_EQ(heat_color(-2, 10), "#f0efec");
    EXPECT_EQ(heat_color(5, 1), "#cde2fb");
    EXPECT_EQ(heat_color(5, 0), "#cde2fb");
    EXPECT_EQ(heat_color(12, 10), "#0d366b");
    // With a top of 1 the count is both the lowest and the highest, and the first step wins; hence
    // the loop for the darkest colour begins at 2.
    for (int t = 1; t <= 20; ++t) EXPECT_EQ(heat_color(1, t), "#cde2fb") << t;
    for (int t = 2; t <= 20; ++t) EXPECT_EQ(heat_color(t, t), "#0d366b") << t;
}

TEST(HeatColor, StepsSpreadWithTiesToEven) {
    // The lists follow 6 * (n - 1) / (top - 1), rounded half to even. For top 5 that is 0, 1.5, 3,
    // 4.5, 6, giving steps 0, 2, 3, 4, 6.
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {2, {0, 6}},
        {3, {0, 3, 6}},
        {4, {0, 2, 4, 6}},
        {5, {0, 2, 3, 4, 6}},
        {6, {0, 1, 2, 4, 5, 6}},
        {9, {0, 1, 2, 2, 3, 4, 4, 5, 6}},
        {13, {0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6}},
    };
    for (const auto& [top, steps] : cases) {
        std::vector<int> got;
        for (int n = 1; n <= top; ++n) got.push_back(step_of(heat_color(n, top)));
        EXPECT_EQ(got, steps) << "top " << top;
    }
}

TEST(HeatSteps, LegendCounts) {
    using V = std::vector<long long>;
    // The middle entry is half the top rounded up, so 5 gives 3 and 11 gives 6. For top 2 it falls
    // on 1 and is not repeated; tops below 1 still list 0 and 1.
    const std::vector<std::pair<long long, V>> cases = {
        {-3, {0, 1}}, {0, {0, 1}}, {1, {0, 1}}, {2, {0, 1, 2}}, {3, {0, 1, 2, 3}},
        {4, {0, 1, 2, 4}}, {5, {0, 1, 3, 5}}, {10, {0, 1, 5, 10}}, {11, {0, 1, 6, 11}},
    };
    for (const auto& [top, expected] : cases) EXPECT_EQ(heat_steps(top), expected) << top;
}

TEST(InkFor, LegibleOnEveryFill) {
    for (int i = 0; i <= 2; ++i) EXPECT_EQ(ink_for(HEAT[i]), "#0b0b0b") << i;
    for (int i = 3; i <= 6; ++i) EXPECT_EQ(ink_for(HEAT[i]), "#ffffff") << i;
    // The ink flips between grey 135 (0x87, white ink) and grey 136 (0x88, dark ink). An empty
    // fill reads as black and so gets white.
    const std::pair<const char*, const char*> cases[] = {
        {"#878787", "#ffffff"}, {"#888888", "#0b0b0b"}, {"#f0efec", "#0b0b0b"},
        {"#fcfcfb", "#0b0b0b"}, {"#FFFFFF", "#0b0b0b"}, {"", "#ffffff"},
    };
    for (const auto& [fill, ink] : cases) EXPECT_EQ(ink_for(fill), ink) << fill;
}

TEST(Pale, MixesTowardSurfaceWithTiesToEven) {
    // By default 45 % of the colour is kept and 55 % of #fcfcfb added. Red 0x16 gives 22 * 0.45 +
    // 252 * 0.55 = 148.5, a tie that goes to the even 148, 0x94.
    const std::pair<const char*, const char*> cases[] = {
        {"#000000", "#8b8b8a"}, {"#ffffff", "#fdfdfd"}, {"#fcfcfb", "#fcfcfb"},
        {"#16ffff", "#94fdfd"}, {"", "#8b8b8a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(pale(in), out) << in;
    EXPECT_EQ(pale("#ABCDEF", 0), "#abcdef");
    EXPECT_EQ(pale("#123456", 1), "#fcfcfb");
}

TEST(Rgb, ReadsPairsAndRefusesShortOrNonHex) {
    // Repeated leading # signs are dropped and digits after the sixth are ignored. An empty string
    // is black, yet a lone "#" is refused below.
    EXPECT_EQ(_rgb("##ffffff"), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(_rgb("#1a2b3c80"), (std::array<int, 3>{26, 43, 60}));
    EXPECT_EQ(_rgb(""), (std::array<int, 3>{0, 0, 0}));
    for (const char* bad : {"#abc", "#gg0000", "red", "#", "#12 456"}) {
        EXPECT_THROW(_rgb(bad), InvalidValue) << bad;
        EXPECT_THROW(ink_for(bad), InvalidValue) << bad;
        EXPECT_THROW(pale(bad), InvalidValue) << bad;
    }
}

TEST(HeatTop, FullestCellOverTheStatesThatCount) {
    auto st = make_study();
    EXPECT_EQ(heat_top(*st), 0);
    // Two scenarios share an inherent cell, three a current cell.
    auto a = consequence("a", {3, 3, 1, 1});
    auto b = consequence("b", {3, 3, 1, 1});
    auto c = consequence("c", {2, 2, 1, 1});
    node(*st, "1", "hazop", {a, b, c});
    // The three scenarios at current (1, 1) outnumber the two at inherent (3, 3).
    EXPECT_EQ(heat_top(*st), 3);
    EXPECT_EQ(heat_top(*st, "actions"), 0);
    rec(*st, "REC-001", {a});
    rec(*st, "REC-002", {b});
    EXPECT_EQ(heat_top(*st, "actions"), 2);   // both at (3, 3) inherent and at (1, 1) current

    // Residual positions count only with a residual ranking set.
    for (auto q : {a, b, c}) {
        // Without current ranks the fullest cell left is inherent (3, 3) with two scenarios. The
        // three residual places at (2, 2) raise the top to 3 only after add_set puts their columns
        // in the layout.
        q->severity_m = q->likelihood_m = std::nullopt;
        q->custom["res_s"] = 2;
        q->custom["res_l"] = 2;
    }
    EXPECT_EQ(heat_top(*st), 2);
    add_set(st->config->layouts["hazop"], "res");
    EXPECT_EQ(heat_top(*st), 3);
}

}  // namespace
