// The one text form of a stored value: flags, whole numbers, floating-point
// numbers in both forms, texts, arrays and objects, and the form that reads
// null, false, zero and empty values as "".
#include "core/json_text.h"

#include <gtest/gtest.h>
#include <limits>

using namespace hzn;

namespace {

// The one text form of a stored value, in its three forms.
TEST(JsonIo, ValueText) {
    const jsonio::TextForm plain, general{.general = true}, falsy{.falsy_empty = true};
    struct Case {
        json value;
        const char* text;       // the plain form
        const char* as_general; // floats as "%g"
        const char* as_falsy;   // null, false, zero and empty values as ""
    };
    const json big_unsigned = json(std::numeric_limits<unsigned long long>::max());
    const Case cases[] = {
        {json(nullptr), "", "", ""},
        {json(true), "Yes", "Yes", "Yes"},
        {json(false), "No", "No", ""},
        {json(0), "0", "0", ""},
        {json(-42), "-42", "-42", "-42"},
        {json(std::numeric_limits<long long>::min()), "-9223372036854775808", "-9223372036854775808",
         "-9223372036854775808"},
        {big_unsigned, "18446744073709551615", "18446744073709551615", "18446744073709551615"},
        {json(2.0), "2.0", "2", "2.0"},
        {json(0.0), "0.0", "0", ""},
        {json(0.1), "0.1", "0.1", "0.1"},
        {json(1e-05), "1e-05", "1e-05", "1e-05"},
        {json(0.123456789), "0.123456789", "0.123457", "0.123456789"},
        {json(1234567.0), "1234567.0", "1.23457e+06", "1234567.0"},
        {json(1e16), "1e+16", "1e+16", "1e+16"},
        {json(""), "", "", ""},
        {json(" text\nwith a line "), " text\nwith a line ", " text\nwith a line ", " text\nwith a line "},
        {json("true"), "true", "true", "true"},
        {json::array(), "[]", "[]", ""},
        {json::object(), "{}", "{}", ""},
        {json::array({1, 2.5, "\u00e9", true}), "[1, 2.5, \"\u00e9\", true]", "[1, 2.5, \"\u00e9\", true]",
         "[1, 2.5, \"\u00e9\", true]"},
        {json{{"a", 1}, {"b", nullptr}}, "{\"a\": 1, \"b\": null}", "{\"a\": 1, \"b\": null}",
         "{\"a\": 1, \"b\": null}"},
    };
    for (const Case& c : cases) {
        const std::string shown = c.value.dump();
        EXPECT_EQ(jsonio::value_text(c.value), QString::fromUtf8(c.text)) << shown;
        EXPECT_EQ(jsonio::value_text(c.value, plain), QString::fromUtf8(c.text)) << shown;
        EXPECT_EQ(jsonio::value_text(c.value, general), QString::fromUtf8(c.as_general)) << shown;
        EXPECT_EQ(jsonio::value_text(c.value, falsy), QString::fromUtf8(c.as_falsy)) << shown;
    }
}

}  // namespace
