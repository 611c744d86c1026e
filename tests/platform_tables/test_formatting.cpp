/*
 * Checks the cell formats that records keep in their formats map, keyed by column: merging keys
 * into a format, replacing or dropping it, and finding the record that carries the format of a
 * worksheet cell. The first two tests work on bare records. The third formats records of the
 * fixture study directly and reads the formats back through rows and columns, so it covers the
 * step from cell to record. A cell without a format reads as an empty JSON object.
 */
#include "hzn/formatting.h"

#include "hzn/columns.h"
#include "platform_tables/fixture.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;
namespace F = hzn::formatting;
namespace C = hzn::columns;

// A null in the applied object takes that key off, and keys it does not name stay. Here bold and
// fill, followed by size and a null fill, leave bold and size.
TEST(Formatting, ApplyKeepsOtherKeysAndAbsentValuesTakeKeysOff) {
    auto q = std::make_shared<Consequence>();
    EXPECT_EQ(F::get(q, "consequence"), json::object());
    F::apply(q, "consequence", json{{"bold", true}, {"fill", "#ffeeaa"}});
    F::apply(q, "consequence", json{{"size", 10.5}, {"fill", nullptr}});
    EXPECT_EQ(F::get(q, "consequence"), (json{{"bold", true}, {"size", 10.5}}));
    EXPECT_EQ(F::get(q, "cause"), json::object());   // other cells untouched
    F::apply(q, "consequence", json{{"bold", nullptr}, {"size", nullptr}});
    EXPECT_FALSE(q->formats.contains("consequence"));   // nothing left: no empty format kept
    // the getter hands out a copy
    F::apply(q, "x", json{{"italic", true}});
    json got = F::get(q, "x");
    got["italic"] = false;
    EXPECT_EQ(F::get(q, "x"), (json{{"italic", true}}));
}

TEST(Formatting, ClearAndPasteAcrossRecordKinds) {
    auto item = std::make_shared<Item>();
    auto cause = std::make_shared<Cause>();
    auto lp = std::make_shared<LopaScenario>();
    const json fmt = {{"font", "Arial"}, {"color", "#112233"}, {"wrap", nullptr}};
    const json keep = fmt;
    for (const F::Record& r : {F::Record(item), F::Record(cause), F::Record(lp)}) {
        F::apply(r, "k", json{{"underline", true}});
        // Unlike apply, paste replaces the whole format: the underline set just before is gone
        // afterwards, and the null wrap is dropped, not stored.
        F::paste(r, "k", fmt);
        EXPECT_EQ(F::get(r, "k"), (json{{"font", "Arial"}, {"color", "#112233"}}));
        F::clear(r, "k");
        EXPECT_EQ(F::get(r, "k"), json::object());
    }
    EXPECT_EQ(fmt, keep);   // pasted onto many cells, never changed
    F::paste(item, "k", fmt);
    F::apply(item, "k", json{{"bold", true}});
    // The cause's cell was cleared in the loop, so bold could show up here only if the two records
    // shared one stored format.
    EXPECT_FALSE(F::get(cause, "k").contains("bold"));
    F::paste(item, "k", json::object());   // an empty format clears the cell
    EXPECT_FALSE(item->formats.contains("k"));
    // a null record has no format and takes none
    F::apply(Ptr<Item>(), "k", json{{"bold", true}});
    EXPECT_EQ(F::get(Ptr<Item>(), "k"), json::object());
}

TEST(Formatting, OwnerFormatFindsTheCellTheWorksheetFormats) {
    fx::Study1 f;
    Study& s = *f.study;
    auto rows = C::contexts(s, "hazop");
    auto col = [&](const char* k) { return *C::find(s, "hazop", k); };
    // An explicit false is a value and is kept; only null removes a key.
    F::apply(f.i11, "item", json{{"bold", false}});
    F::apply(f.c111, "cause", json{{"italic", true}});
    F::apply(f.q1b, "severity", json{{"fill", "#ff0000"}});
    F::apply(f.q1b, "ref", json{{"halign", "center"}});
    F::apply(f.c112, "ref", json{{"halign", "right"}});
    EXPECT_EQ(F::owner_format(rows[1], col("item")), (json{{"bold", false}}));   // any row of the item
    EXPECT_EQ(F::owner_format(rows[1], col("cause")), (json{{"italic", true}}));
    EXPECT_EQ(F::owner_format(rows[1], col("severity")), (json{{"fill", "#ff0000"}}));
    // Severity belongs to the consequence, so the fill set on the second row's consequence must
    // not show on the first row, although both rows share item and cause.
    EXPECT_EQ(F::owner_format(rows[0], col("severity")), json::object());
    // a row-level column: the deepest record present on the row
    EXPECT_EQ(F::owner_format(rows[1], col("ref")), (json{{"halign", "center"}}));
    // This row has a cause but no consequence, so the row-level column falls back to the cause's
    // own "ref" format.
    EXPECT_EQ(F::owner_format(rows[2], col("ref")), (json{{"halign", "right"}}));
    // a placeholder row has no consequence cell to carry a format
    EXPECT_EQ(F::owner_format(rows[2], col("severity")), json::object());
    EXPECT_FALSE(F::owner(rows[2], col("severity")));
    EXPECT_TRUE(std::holds_alternative<Ptr<Cause>>(*F::owner(rows[2], col("ref"))));
}

// Zero, false and empty text count as not set, just like null. A stored bold of false is therefore
// kept in the format but reads as not set.
TEST(Formatting, WhatCountsAsSet) {
    for (const json& v : {json(nullptr), json(""), json(false), json(0), json(0.0)}) EXPECT_FALSE(F::is_set(v)) << v;
    for (const json& v : {json("Arial"), json(true), json(10.5), json(1)}) EXPECT_TRUE(F::is_set(v)) << v;
}
