// The JSON writer against texts written by Python's json.dumps, and the reader
// against what json.loads accepts and refuses.
#include "core/errors.h"
#include "core/jsonio.h"

#include <QFile>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>
#include <limits>

using namespace hzn;

namespace {

// Returns the whole content of a golden file. HZN_TEST_DATA names the data folder; without it the
// path is relative to the working folder, so the tests then have to start where tests/data can be
// found.
std::string golden(const char* name) {
    const char* dir = std::getenv("HZN_TEST_DATA");
    QFile f(QString::fromUtf8(dir ? dir : "tests/data") + "/core/" + name);
    // The marker text equals no expected output, so a missing file shows up as a failed comparison
    // that names it.
    if (!f.open(QIODevice::ReadOnly))
        return "<missing " + std::string(name) + ">";
    return f.readAll().toStdString();
}

// One value with every kind of member, in the order the golden files hold.
json sample() {
    // Members keep the order in which they are added, and the golden files depend on it: moving a
    // line here breaks the unsorted comparisons.
    json v = json::object();
    v["a"] = json::array({1, 2.0, json::object()});
    v["b"] = json::array();
    // Covers the escaping branches: a two-byte character, one beyond U+FFFF that needs a surrogate
    // pair in ASCII output, control characters, a quote, a backslash, and a slash.
    v["c"] = "\u00e9\U0001F600\x7f\x01\"\\/\n\t";
    // NaN and the infinities are not part of standard JSON, but Python's json module writes and
    // reads them as NaN, Infinity and -Infinity.
    v["d"] = std::numeric_limits<double>::quiet_NaN();
    v["e"] = std::numeric_limits<double>::infinity();
    v["f"] = -std::numeric_limits<double>::infinity();
    v["g"] = nullptr;
    v["h"] = true;
    v["i"] = 1e16;
    v["j"] = json::object();
    v["j"]["x"] = 1;
    v["j"]["y"] = json::array({json::array()});
    v["k"] = -0.0;
    v["l"] = 0.1;
    v["m"] = 1e-05;
    // Larger than the signed 64-bit maximum 9223372036854775807, so it only fits as an unsigned
    // number.
    v["n"] = 12345678901234567890ULL;
    v["o"] = -5;
    return v;
}

}  // namespace

TEST(JsonWriter, MatchesPythonByteForByte) {
    const json v = sample();
    // The defaults are part of the check: an indent of 2 and ASCII-only output.
    jsonio::WriteOptions indent2;
    EXPECT_EQ(jsonio::dumps(v, indent2), golden("dumps_indent2.json"));

    jsonio::WriteOptions indent1;
    indent1.indent = 1;
    indent1.ensure_ascii = false;
    EXPECT_EQ(jsonio::dumps(v, indent1), golden("dumps_indent1_utf8.json"));

    jsonio::WriteOptions compact;
    compact.indent = -1;
    compact.item_separator = ",";
    compact.key_separator = ":";
    // The sample's keys are already in order, so sorting changes nothing in this text;
    // LayoutChoices is where it has a visible effect.
    compact.sort_keys = true;
    EXPECT_EQ(jsonio::dumps(v, compact), golden("dumps_compact_sorted.json"));
}

TEST(JsonWriter, LayoutChoices) {
    jsonio::WriteOptions one_line;
    // A negative indent puts everything on one line, and the separators then decide the spacing.
    one_line.indent = -1;
    one_line.item_separator = ", ";
    json v = json::object();
    v["z"] = 1;
    v["a"] = json::array({1, "x"});
    EXPECT_EQ(jsonio::dumps(v, one_line), R"({"z": 1, "a": [1, "x"]})");
    one_line.sort_keys = true;
    EXPECT_EQ(jsonio::dumps(v, one_line), R"({"a": [1, "x"], "z": 1})");
    // Python writes indent=0 as line breaks without indentation.
    jsonio::WriteOptions zero;
    zero.indent = 0;
    // An empty array stays [] on its own line and is not broken open, whatever the indent.
    EXPECT_EQ(jsonio::dumps(json::array({json::array(), 1}), zero), "[\n[],\n1\n]");
    EXPECT_EQ(jsonio::dumps(json::object()), "{}");
    EXPECT_EQ(jsonio::dumps(json("x")), "\"x\"");
    // Keys are escaped like any text.
    json k = json::object();
    // The expected key shows the accented letter, the quote and the line break each escaped, the
    // same as in a value.
    k["\u00e9\"\n"] = 2.5;
    EXPECT_EQ(jsonio::dumps(k, one_line), R"({"\u00e9\"\n": 2.5})");
}

TEST(JsonWriter, BadUtf8IsWrittenAsReplacementCharacter) {
    // The literal is split because \xffb would be read as one hexadecimal escape. The lone byte
    // 0xff becomes U+FFFD, and the b after it is kept.
    EXPECT_EQ(jsonio::dumps(json(std::string("a\xff" "b"))), R"("a\ufffdb")");
    jsonio::WriteOptions raw;
    raw.ensure_ascii = false;
    // 0xc3 opens a two-byte character that never ends. Without ASCII escaping the replacement is
    // written as its three UTF-8 bytes.
    EXPECT_EQ(jsonio::dumps(json(std::string("a\xc3")), raw), "\"a\xef\xbf\xbd\"");
}

TEST(JsonReader, ReadsWhatTheWriterWrites) {
    const json v = jsonio::loads(golden("dumps_indent2.json"));
    // The round trip is compared as text, because NaN is unequal to itself and comparing the
    // values would fail.
    EXPECT_EQ(jsonio::dumps(v), golden("dumps_indent2.json"));
    EXPECT_TRUE(v["a"][0].is_number_integer());
    EXPECT_TRUE(v["a"][1].is_number_float());
    EXPECT_TRUE(v["n"].is_number_unsigned());
    EXPECT_TRUE(std::isnan(v["d"].get<double>()));
    EXPECT_EQ(v["f"].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(v["c"].get<std::string>(), "\u00e9\U0001F600\x7f\x01\"\\/\n\t");
}

TEST(JsonReader, PythonRules) {
    // A repeated key keeps its first place and takes its last value.
    const json d = jsonio::loads(R"({"a": 1, "b": 2, "a": 3})");
    EXPECT_EQ(d.begin().key(), "a");
    EXPECT_EQ(d["a"], 3);
    EXPECT_EQ(d.size(), 2u);
    // Escapes, surrogate pairs, a lone surrogate, a byte order mark.
    EXPECT_EQ(jsonio::loads(R"("\ud83d\ude00\u00e9\/")").get<std::string>(), "\U0001F600\u00e9/");
    // Half a surrogate pair stands for no character, so it is read as U+FFFD and the x after it is
    // kept.
    EXPECT_EQ(jsonio::loads(R"("\ud800x")").get<std::string>(), "\ufffdx");
    EXPECT_EQ(jsonio::loads("\xEF\xBB\xBF [1]"), json::array({1}));
    EXPECT_EQ(jsonio::loads("1e999").get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(jsonio::loads("-9223372036854775808").get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    // Whole numbers too large for 64 bits fall back to floating point instead of being refused or
    // wrapped.
    EXPECT_TRUE(jsonio::loads("123456789012345678901234567890").is_number_float());
}

TEST(JsonReader, RefusesBadText) {
    // Among the refused texts are near misses of accepted ones: lower-case nan and infinity, a
    // leading zero, a raw line break in a string. The byte 0xff is refused here although the
    // writer replaces it.
    const char* bad[] = {"", "  ", "[1,]", "{\"a\" 1}", "{'a': 1}", "[1 2]", "01", "1.", ".5", "+1",
                         "nan", "infinity", "\"abc", "\"a\nb\"", "\"\\x\"", "\"\\u12g4\"", "[1]x",
                         "{\"a\":1,}", "\"\xff\"", "tru", "-"};
    for (const char* t : bad)
        EXPECT_THROW(jsonio::loads(t), InvalidValue) << t;
    try {
        jsonio::loads("{\n  \"a\": x}");
        FAIL();
    } catch (const InvalidValue& e) {
        EXPECT_EQ(e.message(), "Expecting value: line 2 column 8 (char 9)");
    }
    // Nesting deep enough to exhaust the stack is refused, not followed.
    EXPECT_THROW(jsonio::loads(std::string(100000, '[')), InvalidValue);
}

TEST(JsonDepth, CountsBracketsOutsideStrings) {
    struct Case {
        const char* text;
        int depth;
    };
    // In the row of three closing and two opening brackets the count must not sink below zero:
    // from -3 the two openings would reach only -1 and the result would be 0, not 2.
    for (const Case& c : std::vector<Case>{{"1", 0},
                                           {"\"[[[\"", 0},
                                           {"[]", 1},
                                           {"{}", 1},
                                           {"[[1],[2,[3]]]", 3},
                                           {"{\"a\": {\"b\": [1]}}", 3},
                                           {"[\"\\\"[[\", [\"x\\\\\"], 1]", 2},   // escaped quote, escaped backslash
                                           {"[\"}}}}\", {\"]\": []}]", 3},
                                           {"]]][[", 2},                           // not checked further
                                           {"[\"open", 1}}) {
        EXPECT_EQ(jsonio::nesting_depth(c.text), c.depth) << c.text;
    }
}

TEST(JsonDepth, EveryReaderStopsAtTheOneLimit) {
    // Builds a well-formed text, so above the limit its depth is the only reason to refuse it.
    auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    EXPECT_EQ(jsonio::MAX_DEPTH, 512);
    EXPECT_NO_THROW(jsonio::check_depth(nested(512)));
    EXPECT_NO_THROW(jsonio::loads(nested(512)));
    for (int depth : {513, 70000}) {
        EXPECT_THROW(jsonio::check_depth(nested(depth)), jsonio::NestingTooDeep);
        try {
            jsonio::loads(nested(depth));
            ADD_FAILURE() << depth;
        } catch (const jsonio::NestingTooDeep& e) {
            // The reported depth is that of the whole text, 70000 in the second round, not the 513
            // at which the limit is first passed.
            EXPECT_EQ(e.depth(), depth);
            EXPECT_TRUE(e.message().contains(QString::number(depth))) << e.message().toStdString();
        }
    }
}

TEST(JsonIo, QStringConversion) {
    json j = QString::fromUtf8("Dr\u00fcck \U0001F600");
    EXPECT_EQ(j.get<std::string>(), "Dr\u00fcck \U0001F600");
    EXPECT_EQ(j.get<QString>(), QString::fromUtf8("Dr\u00fcck \U0001F600"));
    // A string comes back without quotes, while a string inside an array keeps them. Null becomes
    // the word null here.
    EXPECT_EQ(jsonio::to_qstring(json("plain")), "plain");
    EXPECT_EQ(jsonio::to_qstring(json(1.0)), "1.0");
    EXPECT_EQ(jsonio::to_qstring(json(nullptr)), "null");
    EXPECT_EQ(jsonio::to_qstring(json::array({1, "\u00e9"})), QString::fromUtf8("[1, \"\u00e9\"]"));
}
