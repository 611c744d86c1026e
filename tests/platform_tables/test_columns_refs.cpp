// The "recommendations" and "lopa" cells read through the registers by id
// (columns::Refs, as the worksheet tables and the exports read them) give
// exactly what a walk of the registers gives, whatever the ids say.
#include "hzn/columns.h"
#include "hzn/tables.h"

#include "platform_tables/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace hzn;
using namespace hzn::model;
namespace C = hzn::columns;
namespace T = hzn::tables;

namespace {

Ptr<Recommendation> rec(Study& s, const QString& id, const QString& ref, const QString& text) {
    auto r = fx::add(s.recommendations);
    r->id = id;
    r->ref = ref;
    r->text = text;
    return r;
}

Ptr<LopaScenario> scenario(Study& s, const QString& id, const QString& ref) {
    auto lp = fx::add(s.lopa);
    lp->id = id;
    lp->ref = ref;
    return lp;
}

// Registers with every case a look-up by id can get wrong: an id held twice
// (the first record counts), empty slots, a record without a reference and
// one without wording, an entry removed from the register while a row still
// names it; rows naming the same entry, one entry twice, unknown ids.
struct Registers : fx::Study1 {
    Registers() {
        Study& s = *study;
        study->recommendations.push_back(nullptr);
        rec(s, "r1", "REC-001", "  Add a  high-pressure\ttrip ");
        rec(s, "r2", "", "Check the relief valve sizing");
        rec(s, "r3", "REC-003", "   ");
        rec(s, "r1", "REC-009", "A later record under the same id");
        rec(s, "", "REC-000", "The record without an id");
        auto gone = rec(s, "r4", "REC-004", "Withdrawn");
        s.recommendations.erase(std::find(s.recommendations.begin(), s.recommendations.end(), gone));
        study->lopa.push_back(nullptr);
        scenario(s, "l1", "LOPA-001");
        scenario(s, "l1", "LOPA-007");
        scenario(s, "l2", "LOPA-002");
        auto lost = scenario(s, "l3", "LOPA-003");
        s.lopa.erase(std::find(s.lopa.begin(), s.lopa.end(), lost));

        q1a->recommendation_ids = {"r1", "unknown", "r2", "r1"};
        q1a->lopa_id = "l1";
        q1b->recommendation_ids = {"r3", "r1", "r4"};
        q1b->lopa_id = "l3";
        q2a->recommendation_ids = {"", "r2"};
        q2a->lopa_id = "l2";
    }
};

// The texts of the two columns on every row of the method, read with and
// without the registers by id; both must agree.
struct Read {
    QString recs, lopa;
};

std::map<const Consequence*, Read> read_all(Study& s, const C::Refs* refs) {
    const C::CellText recs(*C::find(s, "hazop", "recommendations"));
    const C::CellText lopa(*C::find(s, "hazop", "lopa"));
    std::map<const Consequence*, Read> out;
    for (const C::Ctx& ctx : C::contexts(s, "hazop"))
        if (ctx.consequence) out[ctx.consequence.get()] = {recs(s, ctx, refs), lopa(s, ctx, refs)};
    return out;
}

}  // namespace

TEST(ColumnsRefs, CellsByIdEqualTheWalkedOnesWhateverTheIdsSay) {
    Registers f;
    Study& s = *f.study;
    const C::Refs refs(s);
    const auto walked = read_all(s, nullptr);
    const auto indexed = read_all(s, &refs);
    const struct {
        const char* row;
        const Consequence* q;
        const char* recs;
        const char* lopa;
    } cases[] = {
        // an entry named twice shows twice, an unknown id not at all; the first "r1" counts
        {"1.1.1.a", f.q1a.get(), "REC-001: Add a high-pressure trip\nCheck the relief valve sizing\nREC-001: Add a high-pressure trip",
         "LOPA-001"},
        // shared with the row above; blank wording shows the reference; a removed entry nothing
        {"1.1.1.b", f.q1b.get(), "REC-003\nREC-001: Add a high-pressure trip", ""},
        // an empty id names the record whose id is empty, as the walk finds it
        {"P7.1.1.a", f.q2a.get(), "REC-000: The record without an id\nCheck the relief valve sizing", "LOPA-002"},
    };
    ASSERT_EQ(walked.size(), std::size(cases));
    for (const auto& c : cases) {
        ASSERT_TRUE(walked.count(c.q) && indexed.count(c.q)) << c.row;
        EXPECT_EQ(walked.at(c.q).recs, QString::fromUtf8(c.recs)) << c.row;
        EXPECT_EQ(walked.at(c.q).lopa, QString::fromUtf8(c.lopa)) << c.row;
        EXPECT_EQ(indexed.at(c.q).recs, walked.at(c.q).recs) << c.row;
        EXPECT_EQ(indexed.at(c.q).lopa, walked.at(c.q).lopa) << c.row;
    }
    // The look-ups themselves: the first record of an id, null for none.
    EXPECT_EQ(refs.recommendation("r1")->ref, "REC-001");
    EXPECT_EQ(refs.recommendation("r4"), nullptr);
    EXPECT_EQ(refs.lopa("l1")->ref, "LOPA-001");
    EXPECT_EQ(refs.lopa("l3"), nullptr);
    EXPECT_EQ(refs.lopa(""), nullptr);
}

// The worksheet table (the workbook's and the report's source) shows those
// same texts, and after an edit of the registers the next table shows the
// registers as they are then: nothing of the first table's look-ups is kept.
TEST(ColumnsRefs, EachTableReadsTheRegistersAsTheyAreThen) {
    Registers f;
    Study& s = *f.study;
    auto column_of = [](const T::WorksheetTable& t, const QString& key) {
        for (size_t j = 0; j < t.columns.size(); ++j)
            if (t.columns[j]->key == key) return j;
        ADD_FAILURE() << "no column " << key.toStdString();
        return size_t(0);
    };
    auto texts = [&](const T::WorksheetTable& t, const Consequence* q) {
        for (const auto& row : t.rows)
            if (row.ctx.consequence.get() == q)
                return std::pair(row.text[qsizetype(column_of(t, "recommendations"))],
                                 row.text[qsizetype(column_of(t, "lopa"))]);
        ADD_FAILURE() << "no row";
        return std::pair(QString(), QString());
    };
    const auto walked = read_all(s, nullptr);
    for (const auto parts : {T::TableParts::All, T::TableParts::TextsAndTypedValues}) {
        const T::WorksheetTable t = T::worksheet_table(s, "hazop", parts);
        for (const auto& [q, want] : walked) EXPECT_EQ(texts(t, q), std::pair(want.recs, want.lopa));
    }

    // Edits: a reworded entry, one taken out (its later namesake now counts),
    // a scenario renumbered, one removed, an entry added and linked.
    s.recommendations[2]->text = "Reworded";   // "r2"
    s.recommendations.erase(s.recommendations.begin() + 1);   // the first "r1"
    s.lopa[1]->ref = "LOPA-010";   // the first "l1"
    s.lopa.erase(s.lopa.begin() + 3);   // "l2"
    rec(s, "r5", "REC-005", "Added");
    f.q1b->recommendation_ids << "r5";
    const T::WorksheetTable after = T::worksheet_table(s, "hazop");
    EXPECT_EQ(texts(after, f.q1a.get()),
              std::pair(QStringLiteral("REC-009: A later record under the same id\nReworded\n"
                                       "REC-009: A later record under the same id"),
                        QStringLiteral("LOPA-010")));
    EXPECT_EQ(texts(after, f.q1b.get()),
              std::pair(QStringLiteral("REC-003\nREC-009: A later record under the same id\nREC-005: Added"), QString()));
    EXPECT_EQ(texts(after, f.q2a.get()), std::pair(QStringLiteral("REC-000: The record without an id\nReworded"), QString()));
    // and the walked cells agree with the table
    const auto now = read_all(s, nullptr);
    for (const auto& [q, want] : now) EXPECT_EQ(texts(after, q), std::pair(want.recs, want.lopa));
}

// Refs made from another study (a copy, since edited) are not used: the
// cells read the study they are given.
TEST(ColumnsRefs, RefsOfAnotherStudyAreNotUsed) {
    Registers f;
    Study& s = *f.study;
    auto copy = s.clone();
    for (const auto& r : copy->recommendations)
        if (r) r->text = "From the copy";
    for (const auto& lp : copy->lopa)
        if (lp) lp->ref = "LOPA-COPY";
    const C::Refs other(*copy);
    const auto walked = read_all(s, nullptr);
    const auto read = read_all(s, &other);
    for (const auto& [q, want] : walked) {
        EXPECT_EQ(read.at(q).recs, want.recs);
        EXPECT_EQ(read.at(q).lopa, want.lopa);
    }
    EXPECT_EQ(walked.at(f.q1a.get()).lopa, "LOPA-001");
}
