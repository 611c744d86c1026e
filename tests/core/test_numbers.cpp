// Number texts and parsing: each helper against the texts Python gives for
// the same values.
#include "core/errors.h"
#include "core/numbers.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace hzn;

namespace {

// Shared by the tables below as both inputs and expected results.
constexpr double INF = std::numeric_limits<double>::infinity();
// NaN compares unequal to everything, itself included, so results that should be NaN are tested
// with std::isnan.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// One value with its expected text in five forms. The repr text also labels the row in failure
// output.
struct FormatCase {
    double v;
    const char* repr;
    const char* g;     // "%g"
    const char* g3;    // "%.3g"
    const char* e2;    // "%.2e"
    const char* e0;    // "%.0e"
};

// The rows sit around the points where a form changes. repr writes 1e15 in full but switches to an
// exponent at 1e16, while "%g" with its six digits switches much earlier. 9999999999999998.0 keeps
// all its digits in repr and rounds to 1e+16 in "%g". The sign of zero and of infinity is shown;
// that of NaN is dropped.
const FormatCase FORMAT_CASES[] = {
    {0.1, "0.1", "0.1", "0.1", "1.00e-01", "1e-01"},
    {1e-05, "1e-05", "1e-05", "1e-05", "1.00e-05", "1e-05"},
    {1e16, "1e+16", "1e+16", "1e+16", "1.00e+16", "1e+16"},
    {2.0, "2.0", "2", "2", "2.00e+00", "2e+00"},
    {1e15, "1000000000000000.0", "1e+15", "1e+15", "1.00e+15", "1e+15"},
    {123456789012345678.0, "1.2345678901234568e+17", "1.23457e+17", "1.23e+17", "1.23e+17", "1e+17"},
    {0.0001, "0.0001", "0.0001", "0.0001", "1.00e-04", "1e-04"},
    {0.00012345, "0.00012345", "0.00012345", "0.000123", "1.23e-04", "1e-04"},
    {-0.0, "-0.0", "-0", "-0", "-0.00e+00", "-0e+00"},
    {1.5e-300, "1.5e-300", "1.5e-300", "1.5e-300", "1.50e-300", "2e-300"},
    {5e-324, "5e-324", "4.94066e-324", "4.94e-324", "4.94e-324", "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e+308", "1.79769e+308", "1.8e+308", "1.80e+308", "2e+308"},
    {100.0, "100.0", "100", "100", "1.00e+02", "1e+02"},
    {1.0 / 3.0, "0.3333333333333333", "0.333333", "0.333", "3.33e-01", "3e-01"},
    {9999999999999998.0, "9999999999999998.0", "1e+16", "1e+16", "1.00e+16", "1e+16"},
    {12345.678, "12345.678", "12345.7", "1.23e+04", "1.23e+04", "1e+04"},
    {-2.5e-7, "-2.5e-07", "-2.5e-07", "-2.5e-07", "-2.50e-07", "-2e-07"},
    {INF, "inf", "inf", "inf", "inf", "inf"},
    {-INF, "-inf", "-inf", "-inf", "-inf", "-inf"},
    {NaN, "nan", "nan", "nan", "nan", "nan"},
    {-NaN, "nan", "nan", "nan", "nan", "nan"},
};

}  // namespace

TEST(Numbers, FormatsAsPython) {
    for (const auto& c : FORMAT_CASES) {
        SCOPED_TRACE(c.repr);
        EXPECT_EQ(num::repr(c.v), QString::fromLatin1(c.repr));
        // Without a second argument fmt_g uses six significant digits, as "%g" does.
        EXPECT_EQ(num::fmt_g(c.v), QString::fromLatin1(c.g));
        EXPECT_EQ(num::fmt_g(c.v, 3), QString::fromLatin1(c.g3));
        EXPECT_EQ(num::fmt_e(c.v, 2), QString::fromLatin1(c.e2));
        EXPECT_EQ(num::fmt_e(c.v, 0), QString::fromLatin1(c.e0));
    }
}

TEST(Numbers, ReprReadsBackToTheSameValue) {
    // Values that need many digits or lie at an edge: 0.1 + 0.2 is not the double nearest to 0.3,
    // so a text shortened to 0.3 would read back differently, and 2.2250738585072014e-308 is the
    // smallest normal double.
    const double values[] = {0.1 + 0.2, 1e-7, 6.02214076e23, 2.2250738585072014e-308, 123.456, 1e300 / 7};
    for (double v : values) {
        const auto back = num::parse_double(num::repr(v));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, v) << num::repr(v).toStdString();
    }
}

TEST(Numbers, FixedRoundsTheExactValueHalfToEven) {
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit: 0.12
    // and 0.38. 2.675 is stored slightly below its decimal text, so it is no tie and gives 2.67.
    // Large values are written out without an exponent; 123456789012345678 shows as ...680 because
    // that is the nearest double.
    struct {
        double v;
        int p;
        const char* text;
    } cases[] = {
        {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.675, 2, "2.67"}, {2.5, 0, "2"}, {3.5, 0, "4"},
        {-0.004, 2, "-0.00"}, {1e16, 2, "10000000000000000.00"}, {12345.678, 2, "12345.68"},
        {1e-5, 0, "0"}, {0.5, 3, "0.500"}, {123456789012345678.0, 2, "123456789012345680.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(num::fmt_f(c.v, c.p), QString::fromLatin1(c.text)) << c.v << " " << c.p;
}

TEST(Numbers, TextsIgnoreTheLocale) {
    const QLocale before;
    // German writes a decimal comma and groups digits with points, so a helper that used either
    // locale would give a different text. Both the Qt default and the C library locale are
    // switched, since each affects different functions.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(num::repr(1.5), "1.5");
    EXPECT_EQ(num::fmt_g(1234567.0), "1.23457e+06");
    EXPECT_EQ(num::fmt_f(1234.5, 1), "1234.5");
    EXPECT_EQ(num::fmt_int(-1234567), "-1234567");
    EXPECT_EQ(num::parse_double("1.5"), 1.5);
    // The checks above are non-fatal, so a failed one still reaches these lines and later tests do
    // not run under the German locale.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(before);
}

TEST(Numbers, IntegersAsPython) {
    EXPECT_EQ(num::fmt_int(0), "0");
    EXPECT_EQ(num::fmt_int(-42), "-42");
    // The magnitude of this value does not fit in a long long, so negating it before writing the
    // digits would overflow.
    EXPECT_EQ(num::fmt_int(std::numeric_limits<long long>::min()), "-9223372036854775808");
}

TEST(Numbers, RoundHalfEvenAsPythonRound) {
    // A negative digit count rounds left of the decimal point. With -2, 1250 lies halfway between
    // 1200 and 1300 and goes to the even hundred 1200, 1350 goes to 1400, and 1250.0001 is past
    // the middle and gives 1300. Extreme counts must not overflow a power of ten: 0.1 with 400
    // digits stays as it is, and 12345 with -400 becomes 0.
    struct {
        double v;
        int nd;
        double expected;
    } cases[] = {
        {2.675, 2, 2.67},   {0.125, 2, 0.12},   {0.375, 2, 0.38},     {2.5, 0, 2.0},
        {3.5, 0, 4.0},      {-2.5, 0, -2.0},    {1234.5, -2, 1200.0}, {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0}, {1250.0001, -2, 1300.0}, {5.0, -1, 0.0},  {15.0, -1, 20.0},
        {25.0, -1, 20.0},   {-25.0, -1, -20.0}, {0.5, -1, 0.0},       {7.0, -1, 10.0},
        {95.0, -1, 100.0},  {1e300, -300, 1e300}, {0.1, 400, 0.1},    {12345.0, -400, 0.0},
        {1.23456789e-5, 7, 1.23e-5}, {999.5, 0, 1000.0}, {9.995, 2, 9.99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(num::round_half_even(c.v, c.nd), c.expected) << c.v << " " << c.nd;
    // The sign of a zero result follows the value.
    EXPECT_TRUE(std::signbit(num::round_half_even(-0.3)));
    // 0.0 and -0.0 compare equal, so only signbit can tell whether the sign was kept.
    EXPECT_TRUE(std::signbit(num::round_half_even(-5.0, -1)));
    EXPECT_TRUE(std::signbit(num::round_half_even(-0.001, 2)));
    EXPECT_TRUE(std::isnan(num::round_half_even(NaN, 2)));
    EXPECT_EQ(num::round_half_even(-INF, 2), -INF);
}

TEST(Numbers, ParseDoubleAcceptsPythonFloatSyntax) {
    // Underscores may stand between digits, so 1_0.0_1 is 10.01 and 1e1_0 is 1e10. White space and
    // digits beyond ASCII count too: a no-break space and an ideographic space are trimmed, and
    // two Arabic-Indic digits give 12. 1e-999 is too small for a double and becomes 0 instead of
    // being refused.
    struct {
        const char* text;
        double expected;
    } cases[] = {
        {"1", 1.0},        {" \t1.5\n", 1.5}, {"+2", 2.0},           {"-0.25", -0.25},
        {"1.", 1.0},       {".5", 0.5},       {"1e-3", 1e-3},        {"1E+3", 1000.0},
        {"1_000", 1000.0}, {"1_0.0_1", 10.01}, {"1e1_0", 1e10},      {"1e-999", 0.0},
        {"\u00a01\u3000", 1.0}, {"\u0661\u0662", 12.0},
        {"00012", 12.0},   {"4.9e-324", 5e-324},
    };
    for (const auto& c : cases) {
        const auto v = num::parse_double(QString::fromUtf8(c.text));
        // Fatal, because the next line reads the optional's value.
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.expected) << c.text;
    }
    EXPECT_TRUE(std::signbit(*num::parse_double("-0")));
}

TEST(Numbers, ParseDoubleRefusesOtherTexts) {
    // An underscore without a digit on both sides is refused, as are a decimal comma, units,
    // fractions, two signs and inner spaces. A superscript two is not a decimal digit. 1e999 is
    // well formed but overflows, and without permission an infinite result is refused like the
    // word inf.
    const char* refused[] = {"", "   ", ".", "-", "+", "e5", "1e", "1e+", "1_", "_1", "1__0", "1_.5",
                             "1._5", "1,5", "0x10", "1/100", "1e-3 /yr", "5%", "--1", "+-1",
                             "1 2", "1.2.3", "\u001f3", "١٢x", "²", "inf", "nan", "-Infinity", "1e999",
                             "-1e999", "infinit", "nanx"};
    for (const char* t : refused)
        EXPECT_FALSE(num::parse_double(QString::fromUtf8(t)).has_value()) << t;
}

TEST(Numbers, ParseDoubleNonFiniteOnlyWhenAllowed) {
    struct {
        const char* text;
        double expected;
    } cases[] = {{"inf", INF}, {"-INF", -INF}, {"Infinity", INF}, {"+iNfInItY", INF}, {"1e999", INF},
                 {"-1e400", -INF}};
    for (const auto& c : cases) {
        // The second argument permits non-finite results. The words are matched in any letter
        // case, and an overflowing number then gives an infinity with its sign.
        EXPECT_EQ(num::parse_double(c.text, true), c.expected) << c.text;
        EXPECT_FALSE(num::parse_double(c.text).has_value()) << c.text;
    }
    for (const char* t : {"nan", "-NaN", " NAN "}) {
        const auto v = num::parse_double(t, true);
        ASSERT_TRUE(v.has_value()) << t;
        EXPECT_TRUE(std::isnan(*v));
    }
    // Trailing characters are refused even when the words are allowed.
    EXPECT_FALSE(num::parse_double("infinityy", true).has_value());
}

TEST(Numbers, ParseInt) {
    EXPECT_EQ(num::parse_int("42"), 42);
    EXPECT_EQ(num::parse_int("  -7 "), -7);
    EXPECT_EQ(num::parse_int("+1_000"), 1000);
    EXPECT_EQ(num::parse_int("007"), 7);
    EXPECT_EQ(num::parse_int("\u0663"), 3);
    // Both ends of the 64-bit range are accepted; one more, 9223372036854775808 in the list below,
    // is refused and not wrapped or clamped.
    EXPECT_EQ(num::parse_int("9223372036854775807"), std::numeric_limits<long long>::max());
    EXPECT_EQ(num::parse_int("-9223372036854775808"), std::numeric_limits<long long>::min());
    // 1.0 and 1e3 are whole in value, but only integer notation is accepted.
    for (const char* t : {"", " ", "1.0", "1e3", "9223372036854775808", "-", "+_1", "1_", "0x1", "1 1", "--1"})
        EXPECT_FALSE(num::parse_int(QString::fromUtf8(t)).has_value()) << t;
}

TEST(Numbers, FsumIsExact) {
    // Adding in plain order would lose the small terms. Ten times 0.1 would give
    // 0.9999999999999999. Each 1e-16 alone is too small to change 1.0, but both together lift it
    // to the next double. At 1e16 neighbouring doubles are 2 apart, so adding 1 is a tie and the
    // final 1e-16 tips it upwards.
    struct {
        std::vector<double> values;
        double expected;
    } cases[] = {
        {{}, 0.0},
        {std::vector<double>(10, 0.1), 1.0},
        {{1e100, 1.0, -1e100, 1e-100}, 1.0},
        {{1.0, 1e-16, 1e-16}, 1.0000000000000002},
        {{0.1, 0.2, 0.3}, 0.6},
        {{1e16, 1.0, 1e-16}, 1.0000000000000002e16},
        {{1e308, 1e308, -1e308}, 1e308},          // an intermediate sum overflows
        {{1.7976931348623157e308, 1.7976931348623157e308}, INF},
        {{INF, 1.0}, INF},
        {{-INF, -INF}, -INF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(num::fsum(c.values), c.expected) << c.values.size();
    // A sum of negative zero alone gives positive zero.
    EXPECT_FALSE(std::signbit(num::fsum({-0.0})));
    // Opposite infinities have no defined sum, so the result is NaN and no error is raised.
    EXPECT_TRUE(std::isnan(num::fsum({INF, -INF})));
    EXPECT_TRUE(std::isnan(num::fsum({1.0, NaN})));
}

TEST(Numbers, PositiveFinite) {
    EXPECT_TRUE(num::is_positive_finite(1e-300));
    // The empty optional stands for a value that is absent and is refused like zero, negative and
    // non-finite ones. 1e-300 above passes, so there is no lower tolerance near zero.
    for (std::optional<double> v : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-1.0),
                                    std::optional<double>(INF), std::optional<double>(NaN)})
        EXPECT_FALSE(num::is_positive_finite(v));
}
