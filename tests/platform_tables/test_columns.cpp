/*
 * Exercises the column layouts of a study and the way their cells are read and written. A layout
 * is fetched by reference and stored in the study on first use, so edits made through that
 * reference, or through a column returned by find, change the study itself. Rows come from
 * contexts, which pairs a number with pointers to the node, item, cause and consequence records.
 * Reading goes through text, edit_value, color and risk_level, and writing through set_value, each
 * taking a column and a row. Rows are built once the records they need exist, because the list is
 * taken at that moment.
 */
#include "hzn/columns.h"

#include "core/errors.h"
#include "platform_tables/fixture.h"
#include "support/builder.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;
namespace C = hzn::columns;

namespace {

// Keeps layout order and includes hidden columns, so tests can compare order as well as
// membership. The result is a fresh list, which lets a caller run removeDuplicates on it without
// touching the layout.
QStringList keys(const List<ColumnDef>& cols) {
    QStringList out;
    for (const auto& c : cols) out << c->key;
    return out;
}

// Forwards to add_column with the level defaulting to consequence, so a value then written through
// a row lands in the custom map of that row's consequence.
Ptr<ColumnDef> custom(Study& s, const QString& method, const QString& label, const QString& type,
                      const QString& level = "consequence") {
    return C::add_column(s, method, label, type, level);
}

}  // namespace

// There is no zero digit in this numbering, so 0 to 25 take one letter and 26 to 701 take two. For
// 701, taking off the 26 one-letter names leaves 675 = 25 * 26 + 25, hence zz; 702 is then the
// first name of three letters.
TEST(ColumnsLetter, BijectiveBase26) {
    const std::pair<long long, const char*> cases[] = {
        {0, "a"}, {1, "b"}, {25, "z"}, {26, "aa"}, {27, "ab"}, {51, "az"}, {52, "ba"}, {701, "zz"}, {702, "aaa"}};
    for (const auto& [k, want] : cases) EXPECT_EQ(C::_letter(k), QString(want)) << k;
}

// The layouts map starts empty and the first call to layout fills the entry. Comparing addresses
// rather than contents shows that callers get the stored list, which is what makes later edits
// through the reference last.
TEST(ColumnsLayout, DefaultIsStoredOnceAndReturnedItself) {
    Study s;
    EXPECT_TRUE(s.config->layouts.empty());
    auto& a = C::layout(s, "hazop");
    ASSERT_EQ(s.config->layouts.count("hazop"), 1u);
    EXPECT_EQ(&a, &s.config->layouts["hazop"]);
    a.front()->label = "Changed";
    EXPECT_EQ(C::layout(s, "hazop").front()->label, "Changed");   // not rebuilt
    // a customised layout is never replaced by the default
    a.erase(a.begin());
    EXPECT_EQ(C::layout(s, "hazop").size(), a.size());
    // An unknown method gives an empty list instead of an exception.
    EXPECT_TRUE(C::layout(s, "nonsense").empty());
}

TEST(ColumnsLayout, DefaultsHoldTheKeysOthersRelyOn) {
    Study s;
    for (const QString m : {"hazop", "whatif", "hazid"}) {
        QStringList k = keys(C::layout(s, m));
        for (const char* want : {"ref", "item", "cause", "consequence", "cause_type", "category", "severity",
                                 "likelihood", "risk", "safeguards", "recommendations"})
            EXPECT_TRUE(k.contains(want)) << m.toStdString() << " lacks " << want;
        // removeDuplicates returns how many entries it dropped, so zero means the keys are unique,
        // as lookup by key requires.
        EXPECT_EQ(k.removeDuplicates(), 0);
        for (const auto& c : C::layout(s, m)) EXPECT_TRUE(c->builtin) << c->key.toStdString();
        // A risk column holds no value of its own: source names the two rank columns whose values
        // are looked up in the matrix, severity first. Renaming either key would leave the risk
        // cell without its inputs.
        auto risk = C::find(s, m, "risk");
        EXPECT_EQ(risk->source, (QStringList{"severity", "likelihood"}));
    }
    EXPECT_TRUE(keys(C::layout(s, "hazop")).contains("parameter"));
    EXPECT_TRUE(keys(C::layout(s, "hazid")).contains("guideword"));

    const auto& lopa = C::layout(s, "lopa");
    EXPECT_EQ(lopa.size(), 28u);
    QStringList lk = keys(lopa);
    for (const char* want : {"group", "ief", "tmel", "iel", "rrf", "required_pfd", "result", "other"})
        EXPECT_TRUE(lk.contains(want)) << want;
    QStringList hidden;
    for (const auto& c : lopa)
        if (!c->visible) hidden << c->key;
    // The comparison is sensitive to order, so it also pins where the three hidden columns stand
    // relative to each other in the default layout.
    EXPECT_EQ(hidden, (QStringList{"description", "ief_basis", "non_ipl"}));
}

TEST(ColumnsLayout, VisibleAndFind) {
    Study s;
    auto& lay = C::layout(s, "hazop");
    auto cons = C::find(s, "hazop", "consequence");
    ASSERT_TRUE(cons);
    cons->visible = false;
    auto vis = C::visible(s, "hazop");
    EXPECT_FALSE(keys(vis).contains("consequence"));
    // Comparing the shared pointers shows that visible filters the layout without copying columns,
    // so a change made through its result reaches the layout.
    for (const auto& c : vis) EXPECT_TRUE(std::find(lay.begin(), lay.end(), c) != lay.end());   // same records
    EXPECT_FALSE(C::find(s, "hazop", "nope"));
}

// d is -1 for a step up and 1 for a step down. A column outside a band jumps over a whole
// neighbouring band, while a column inside one swaps places within it and is refused at its edge.
// From safeguards, a step up skips risk, likelihood and severity and lands behind category, three
// places higher.
TEST(ColumnsLayout, AMoveStepNeverSplitsABand) {
    // The HAZOP default: ... consequence, category, [severity, likelihood,
    // risk: "Unmitigated risk"], safeguards, [severity_m, likelihood_m,
    // risk_m: "Mitigated risk"], recommendations ...
    struct Case {
        const char* key;
        int d;
        const char* after;   // the key the moved column then follows ("" when it stays)
        const char* why;     // the reason given when it stays
    };
    const Case cases[] = {
        {"safeguards", -1, "category", ""},                 // past the whole band above
        {"safeguards", 1, "risk_m", ""},                    // past the whole band below
        {"category", 1, "risk", ""},
        {"recommendations", -1, "safeguards", ""},
        {"likelihood", -1, "category", ""},                 // within its band
        {"likelihood", 1, "risk", ""},
        {"severity", -1, "", "'Severity' is the first column of the band 'Unmitigated risk': a column in a band moves within it."},
        {"risk", 1, "", "'Risk' is the last column of the band 'Unmitigated risk': a column in a band moves within it."},
        {"ref", -1, "", "'No.' is the first column already."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.d < 0 ? " up" : " down"));
        Study s;
        auto& lay = C::layout(s, "hazop");
        const QStringList before = keys(lay);
        const int from = int(before.indexOf(c.key));
        ASSERT_GE(from, 0);
        const C::MoveStep step = C::move_step(lay, "hazop", from, c.d);
        // A refused step has no target index but carries a reason, and an accepted one has a
        // target and an empty reason, so a caller can tell them apart by either field.
        if (std::string(c.after).empty()) {
            EXPECT_FALSE(step.to);
            EXPECT_EQ(step.why, c.why);
            continue;
        }
        ASSERT_TRUE(step.to);
        EXPECT_TRUE(step.why.isEmpty());
        QStringList moved = before;
        // QStringList::move takes the entry out and puts it at the index it will have in the
        // finished list. The target from move_step must therefore be that final index, with no
        // correction for the gap: category moving down past three columns goes to from + 3, not
        // from + 4.
        moved.move(from, *step.to);
        EXPECT_EQ(moved.indexOf(c.key), moved.indexOf(c.after) + 1) << moved.join(" ").toStdString();
        // Every band stays one run.
        QStringList bands;
        // Columns without a band become empty text here, which keeps the list aligned with the
        // column positions.
        for (const QString& k : moved) bands << C::band_of(*C::find(s, "hazop", k), "hazop").value_or(QString());
        // Each of these bands has three columns, so its first and last positions are 2 apart
        // exactly when nothing has slipped in between. A stray column inside the band would make
        // the distance 3.
        for (const QString& b : {QStringLiteral("Unmitigated risk"), QStringLiteral("Mitigated risk")})
            EXPECT_EQ(bands.lastIndexOf(b) - bands.indexOf(b), 2) << b.toStdString();
    }
    // A band of one column moves like any other column, past whole bands.
    Study s;
    auto& lay = C::layout(s, "hazop");
    C::find(s, "hazop", "safeguards")->band = QStringLiteral("Barriers");
    const int from = int(keys(lay).indexOf("safeguards"));
    // The expected distance of 3 is the width of the unmitigated band above. Being alone in its
    // band, safeguards has both edges at once, yet must not be refused as an edge column would be.
    EXPECT_EQ(C::move_step(lay, "hazop", from, -1).to, from - 3);
}

TEST(ColumnsContexts, RowsAndNumbersFollowTheModel) {
    fx::Study1 f;
    auto rows = C::contexts(*f.study, "hazop");
    ASSERT_EQ(rows.size(), 5u);
    const char* numbers[] = {"1.1.1.a", "1.1.1.b", "1.1.2", "1.3", "P7.1.1.a"};
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].number, numbers[i]) << i;
    EXPECT_EQ(rows[0].consequence, f.q1a);
    EXPECT_EQ(rows[2].cause, f.c112);
    EXPECT_FALSE(rows[2].consequence);
    EXPECT_EQ(rows[3].item, f.i13);
    EXPECT_FALSE(rows[3].cause);
    EXPECT_EQ(rows[4].node, f.n2);

    auto wi = C::contexts(*f.study, "whatif");
    ASSERT_EQ(wi.size(), 1u);
    EXPECT_EQ(wi[0].number, "1.2");   // items are numbered over every method
    EXPECT_EQ(C::node_number(*f.study, *f.n1), "1");
    EXPECT_EQ(C::node_number(*f.study, *f.n2), "P7");
}

TEST(ColumnsCells, BuiltinTextsAndEditValues) {
    fx::Study1 f;
    Study& s = *f.study;
    auto rec = std::make_shared<Recommendation>();
    rec->ref = "REC-004";
    rec->text = "Add a high-pressure trip";
    s.recommendations.push_back(rec);
    // The second id matches no recommendation of the study. The expected cell text further down
    // holds just the first one, so an id that cannot be resolved is passed over rather than shown
    // or reported.
    f.q1a->recommendation_ids = {rec->id, "gone"};
    auto sg = std::make_shared<Safeguard>();
    sg->tag = "PSV-101";
    sg->text = "Relief to flare";
    sg->claimed_ipl = true;
    f.q1a->safeguards.push_back(sg);
    auto sg2 = std::make_shared<Safeguard>();
    sg2->text = "Operator rounds";
    f.q1a->safeguards.push_back(sg2);
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = "LOPA-002";
    s.lopa.push_back(lp);
    f.q1a->lopa_id = lp->id;

    auto rows = C::contexts(s, "hazop");
    const C::Ctx& r = rows[0];
    // Returns a copy of the column, so later edits to the layout do not reach it. The key must
    // exist in the layout, since the result of find is dereferenced unchecked.
    auto col = [&](const char* k) { return *C::find(s, "hazop", k); };
    EXPECT_EQ(C::text(s, col("ref"), r), "1.1.1.a");
    EXPECT_EQ(C::text(s, col("guideword"), r), "More");
    EXPECT_EQ(C::text(s, col("item"), r), "High flow");
    EXPECT_EQ(C::text(s, col("severity"), r), "3");
    // Severity 3 and likelihood 2 give 3 + 2 - 3 = 2 in the fixture's matrix, which is index 2 of
    // its codes, H. The colour expected below is the one of that same level.
    EXPECT_EQ(C::text(s, col("risk"), r), "H");
    EXPECT_EQ(C::text(s, col("safeguards"), r), "PSV-101: Relief to flare [IPL]\nOperator rounds");
    EXPECT_EQ(C::text(s, col("recommendations"), r), "REC-004: Add a high-pressure trip");
    EXPECT_EQ(C::text(s, col("lopa"), r), "LOPA-002");
    EXPECT_EQ(C::edit_value(s, col("severity"), r), json(3));
    // An unset rank is given to the editor as null, but an unset yes/no field as false, because a
    // tick box has no third state to show.
    EXPECT_EQ(C::edit_value(s, col("likelihood_m"), r), json(nullptr));
    EXPECT_EQ(C::edit_value(s, col("loss_of_containment"), r), json(false));
    EXPECT_EQ(C::color(s, col("risk"), r), std::optional<QString>("#ff0000"));
    EXPECT_EQ(C::color(s, col("consequence"), r), std::nullopt);
    ASSERT_TRUE(C::risk_level(s, col("risk"), r));
    EXPECT_EQ(C::risk_level(s, col("risk"), r)->code, "H");
    EXPECT_FALSE(C::risk_level(s, col("risk_m"), r));   // not ranked with safeguards

    // placeholder rows: cells of missing records are empty and have no value
    const C::Ctx& ph = rows[3];
    EXPECT_EQ(C::text(s, col("cause"), ph), "");
    EXPECT_EQ(C::text(s, col("safeguards"), ph), "");
    // Null says that there is no record to edit, while the empty text two checks below says that
    // the record exists and is blank. An editor needs that difference, as the displayed text is
    // empty in both cases.
    EXPECT_EQ(C::edit_value(s, col("consequence"), ph), json(nullptr));
    EXPECT_EQ(C::text(s, col("item"), ph), "");   // the item exists, its text is empty
    EXPECT_EQ(C::edit_value(s, col("item"), ph), json(""));
}

// The level tells which record of a row owns the cell, and so where a write goes. The number
// belongs to the row as a whole, and an unknown level falls back to consequence instead of
// failing.
TEST(ColumnsCells, CellLevels) {
    Study s;
    const std::pair<const char*, const char*> cases[] = {
        {"ref", "row"},        {"guideword", "item"},     {"item", "item"},   {"cause", "cause"},
        {"cause_type", "cause"}, {"consequence", "consequence"}, {"risk", "consequence"},
        {"safeguards", "consequence"}, {"recommendations", "consequence"}};
    for (const auto& [key, level] : cases) EXPECT_EQ(C::cell_level(*C::find(s, "hazop", key)), level) << key;
    EXPECT_EQ(C::cell_level(*custom(s, "hazop", "Item note", "text", "item")), "item");
    EXPECT_EQ(C::cell_level(*custom(s, "hazop", "Odd", "text", "nowhere")), "consequence");
    for (const char* k : {"item", "cause", "consequence", "severity", "guideword"})
        EXPECT_TRUE(C::EDITABLE_BUILTIN.contains(k)) << k;
    for (const char* k : {"ref", "risk", "risk_m", "lopa"}) EXPECT_FALSE(C::EDITABLE_BUILTIN.contains(k)) << k;
}

// A value typed into a cell: stored form, shown text and editor value.
struct ValueCase {
    const char* type;
    json typed;
    json stored;   // the custom value; null = key absent
    const char* shown;
};

// Empty values are stored by removing the key, and so is No for a yes/no column: absence is the
// single form of "nothing here". Zero is a real number and is kept. Ranks are accepted as a
// number, as text, as "3: Major" or as a label in any case, so "serious" becomes 2, and end up as
// whole numbers.
TEST(ColumnsCells, CustomValuesAreStoredAsTheTypeSays) {
    const ValueCase cases[] = {
        {"yesno", "Yes", true, "Yes"},
        {"yesno", "no", nullptr, ""},
        {"yesno", true, true, "Yes"},
        {"yesno", "", nullptr, ""},
        {"number", "0", 0.0, "0"},
        {"number", " 2.50 ", 2.5, "2.5"},
        {"number", "1e-05", 1e-05, "1e-05"},
        {"number", "", nullptr, ""},
        {"severity", "2", 2, "2"},
        {"severity", 3, 3, "3"},
        {"severity", "3: Major", 3, "3"},
        {"severity", "serious", 2, "2"},
        {"severity", nullptr, nullptr, ""},
        {"likelihood", 1.0, 1, "1"},
        {"text", "line 1\nline 2", "line 1\nline 2", "line 1\nline 2"},
        {"text", "   ", nullptr, ""},
        {"choice", "B", "B", "B"},
        {"date", "2024-05-01", "2024-05-01", "2024-05-01"},
    };
    for (const auto& c : cases) {
        fx::Study1 f;
        Study& s = *f.study;
        auto col = custom(s, "hazop", "Extra", c.type);
        auto rows = C::contexts(s, "hazop");
        // Written straight into the map, past set_value, so that a case expecting no key fails if
        // the old entry is merely left alone.
        f.q1a->custom[col->key.toStdString()] = "old";   // replaced or removed by every case
        ASSERT_NO_THROW(C::set_value(s, *col, rows[0], c.typed)) << c.type << " " << c.typed.dump();
        const json& cu = f.q1a->custom;
        auto it = cu.find(col->key.toStdString());
        if (c.stored.is_null()) {
            EXPECT_TRUE(it == cu.end()) << c.type << " " << c.typed.dump();
        } else {
            ASSERT_TRUE(it != cu.end()) << c.type << " " << c.typed.dump();
            EXPECT_EQ(*it, c.stored) << c.type << " " << c.typed.dump();
            // JSON numbers compare equal across types, so 1 == 1.0 would hide a rank stored as a
            // floating value. Checking the type as well pins whole numbers for ranks and floating
            // values for number columns.
            EXPECT_EQ(it->type(), c.stored.type()) << c.type << " " << c.typed.dump();
        }
        EXPECT_EQ(C::text(s, *col, rows[0]), c.shown) << c.type << " " << c.typed.dump();
    }
}

TEST(ColumnsCells, EditValuesOfCustomColumns) {
    fx::Study1 f;
    Study& s = *f.study;
    auto yn = custom(s, "hazop", "Flag", "yesno");
    auto nb = custom(s, "hazop", "Count", "number");
    auto sv = custom(s, "hazop", "Sev", "severity");
    auto rows = C::contexts(s, "hazop");
    EXPECT_EQ(C::edit_value(s, *yn, rows[0]), json(false));
    EXPECT_EQ(C::edit_value(s, *nb, rows[0]), json(nullptr));
    C::set_value(s, *yn, rows[0], "Yes");
    C::set_value(s, *nb, rows[0], "4");
    // set_value would have converted the text to a whole number, so the map is filled directly to
    // reach the reading side's own conversion.
    f.q1a->custom[sv->key.toStdString()] = "2";   // a rank kept as text reads as the rank
    EXPECT_EQ(C::edit_value(s, *yn, rows[0]), json(true));
    EXPECT_EQ(C::edit_value(s, *nb, rows[0]), json(4.0));
    EXPECT_EQ(C::edit_value(s, *sv, rows[0]), json(2));
    // The same column gives false on a row that has a consequence without the flag. Null here
    // comes from the missing record, not from the missing value.
    EXPECT_EQ(C::edit_value(s, *yn, rows[3]), json(nullptr));   // no consequence on that row
}

TEST(ColumnsCells, BuiltinValuesGoToTheirFields) {
    fx::Study1 f;
    Study& s = *f.study;
    auto rows = C::contexts(s, "hazop");
    auto col = [&](const char* k) { return *C::find(s, "hazop", k); };
    C::set_value(s, col("severity"), rows[1], "2");
    C::set_value(s, col("likelihood"), rows[1], 3);
    C::set_value(s, col("loss_of_containment"), rows[1], "Yes");
    C::set_value(s, col("consequence"), rows[1], "Release  of gas\nto air");
    // The parameter belongs to the item, so writing it through the second row changes what the
    // first row shows too, as both rows point at the same item.
    C::set_value(s, col("parameter"), rows[1], "Pressure");
    EXPECT_EQ(f.q1b->severity, 2);
    EXPECT_EQ(f.q1b->likelihood, 3);
    EXPECT_TRUE(f.q1b->loss_of_containment);
    EXPECT_EQ(f.q1b->text, "Release  of gas\nto air");   // stored as typed
    EXPECT_EQ(f.i11->parameter, "Pressure");
    // Severity 2 and likelihood 3 give index 2 + 3 - 3 = 2, so H. Nothing is stored for the risk
    // itself: clearing the severity below is enough to blank it, since the lookup needs both
    // ranks.
    EXPECT_EQ(C::text(s, col("risk"), rows[1]), "H");
    C::set_value(s, col("severity"), rows[1], "");
    EXPECT_EQ(f.q1b->severity, std::nullopt);
    EXPECT_EQ(C::text(s, col("risk"), rows[1]), "");

    f.i13->no_credible_cause = true;
    auto cause = std::make_shared<Cause>();
    f.i13->causes.push_back(cause);
    // Built by hand because the row list was taken before this cause existed, and its row for item
    // 1.3 still has no cause to write to.
    C::Ctx ctx(f.n1, f.i13, cause, nullptr, "1.3.1");
    C::set_value(s, col("cause"), ctx, "Pump trips");
    EXPECT_EQ(cause->text, "Pump trips");
    // Giving a cause a text contradicts the item's statement that it has no credible cause, so the
    // write clears that flag on the item as well as setting the text.
    EXPECT_FALSE(f.i13->no_credible_cause);
}

TEST(ColumnsCells, RefusedValuesLeaveTheStudyUnchanged) {
    fx::Study1 f;
    Study& s = *f.study;
    auto nb = custom(s, "hazop", "Count", "number");
    auto yn = custom(s, "hazop", "Flag", "yesno");
    auto rk = custom(s, "hazop", "Extra risk", "risk");
    auto rows = C::contexts(s, "hazop");
    auto col = [&](const char* k) { return *C::find(s, "hazop", k); };
    struct Bad {
        ColumnDef c;
        json value;
        // Null stands for a refusal whose wording is not pinned; the message must still not be
        // empty.
        const char* message;
    };
    const Bad bad[] = {
        {*nb, "abc", "'abc' is not a number."},
        {*nb, "inf", "'inf' is not a number."},
        {*yn, "maybe", "Type Yes or No, or leave the cell empty."},
        {col("severity"), "7", "Severity 7 is not defined in the risk matrix."},
        {col("likelihood"), "often", "'often' is not a likelihood rank of the risk matrix."},
        {col("severity"), 2.5, "'2.5' is not a severity rank: ranks are whole numbers."},
        {col("risk"), "H", nullptr},
        {*rk, "H", nullptr},
        {col("ref"), "9", nullptr},
        {col("lopa"), "LOPA-001", nullptr},
        {col("safeguards"), "PSV-1: x", nullptr},
    };
    // Taken after the custom columns are added and the layout is stored, since both change the
    // study. A later difference can then come just from a refused value that was partly applied.
    const json before = s.model_dump();
    for (const auto& b : bad) {
        // The exception is caught here rather than with EXPECT_THROW so that its message can be
        // compared. parse_value judges the value without a row; set_value is then tried on a row
        // that has a consequence, so the refusal is due to the value or the column.
        try {
            C::parse_value(s, b.c, b.value);
            ADD_FAILURE() << "accepted " << b.c.key.toStdString() << " " << b.value.dump();
        } catch (const InvalidValue& e) {
            if (b.message) {
                EXPECT_EQ(e.message(), b.message);
            }
            EXPECT_FALSE(e.message().isEmpty());
        }
        EXPECT_THROW(C::set_value(s, b.c, rows[0], b.value), InvalidValue) << b.c.key.toStdString();
    }
    EXPECT_EQ(s.model_dump(), before);
    // a cell whose record does not exist yet refuses without creating it
    EXPECT_THROW(C::set_value(s, col("consequence"), rows[3], "x"), InvalidValue);
    EXPECT_EQ(s.model_dump(), before);
}

TEST(ColumnsCells, RankingSetRiskLooksUpItsSource) {
    fx::Study1 f;
    Study& s = *f.study;
    C::add_ranking_set(s, "hazop", "Residual");
    auto& lay = C::layout(s, "hazop");
    // The size is unsigned, so without this stop a shorter layout would make the subtractions
    // below wrap round to a huge index.
    ASSERT_GE(lay.size(), 3u);
    auto sev = lay[lay.size() - 3], lik = lay[lay.size() - 2], risk = lay.back();
    EXPECT_EQ(sev->type, "severity");
    EXPECT_EQ(lik->type, "likelihood");
    EXPECT_EQ(risk->type, "risk");
    EXPECT_EQ(risk->source, (QStringList{sev->key, lik->key}));
    for (const auto& c : {sev, lik, risk}) {
        EXPECT_FALSE(c->builtin);
        EXPECT_EQ(c->band, std::optional<QString>("Residual"));
        EXPECT_EQ(C::cell_level(*c), "consequence");
    }
    auto rows = C::contexts(s, "hazop");
    C::set_value(s, *sev, rows[0], "1");
    C::set_value(s, *lik, rows[0], "2");
    // The set's own ranks give 1 + 2 - 3 = 0, so L, although the built-in severity 3 and
    // likelihood 2 of the same consequence give H. The risk column therefore follows its source
    // and not the built-in pair.
    EXPECT_EQ(C::text(s, *risk, rows[0]), "L");
    EXPECT_EQ(C::color(s, *risk, rows[0]), std::optional<QString>("#00ff00"));
    // A consequence alone is enough, because the risk column and both of its source columns live
    // on that record.
    C::Ctx only_q(nullptr, nullptr, nullptr, f.q1a);   // as the custom fields box builds it
    ASSERT_TRUE(C::risk_level(s, *risk, only_q));
    EXPECT_EQ(C::risk_level(s, *risk, only_q)->code, "L");
    // a second set gets keys of its own
    C::add_ranking_set(s, "hazop", "Residual");
    // The label is the same as before, so keys made from it must be told apart, or the two sets
    // would share their stored values.
    EXPECT_NE(lay.back()->key, risk->key);
    EXPECT_THROW(C::add_ranking_set(s, "lopa", "Residual"), InvalidValue);
}

// Keys must be unique even when labels repeat, match a built-in label or are blank. A rank column
// asked for at item level is placed on the consequence without an error, whereas a factor column
// with an unsuitable level is refused. New columns go to the end, except factors, which stay next
// to the other factors.
TEST(ColumnsLayoutEdits, AddColumnMakesUniqueKeysAndPlacesIt) {
    Study s;
    auto& lay = C::layout(s, "hazop");
    auto a = C::add_column(s, "hazop", "Severity", "text", "item");
    auto b = C::add_column(s, "hazop", "Severity", "choice", "cause", QStringList{"x", "y"});
    auto c = C::add_column(s, "hazop", "  ", "severity", "item");
    EXPECT_EQ(lay.back(), c);
    QStringList k = keys(lay);
    EXPECT_EQ(k.removeDuplicates(), 0);
    EXPECT_NE(a->key, "severity");   // never a built-in key
    EXPECT_EQ(b->options, std::optional<QStringList>(QStringList{"x", "y"}));
    EXPECT_EQ(a->options, std::nullopt);
    EXPECT_EQ(C::cell_level(*c), "consequence");   // ranks live on the consequence
    EXPECT_TRUE(a->visible);
    EXPECT_FALSE(a->builtin);

    auto& lopa = C::layout(s, "lopa");
    auto f = C::add_column(s, "lopa", "Gas detection", "factor", "ipl");
    EXPECT_EQ(f->level, "ipl");
    EXPECT_EQ(f->type, "factor");
    auto pos = std::find(lopa.begin(), lopa.end(), f) - lopa.begin();
    EXPECT_EQ(lopa[pos + 1]->key, "other");   // after the last factor column
    EXPECT_THROW(C::add_column(s, "lopa", "X", "factor", "sif"), InvalidValue);
}

// Deleting a column also removes the values and cell formats kept under its key. In the LOPA
// layout the data is not in custom maps: entries carry the column key in their slot, so a purge
// has to search both the protection layers and the modifiers.
TEST(ColumnsLayoutEdits, DeleteColumnPurgesItsValues) {
    fx::Study1 f;
    Study& s = *f.study;
    auto col = custom(s, "hazop", "Note", "text");
    auto rows = C::contexts(s, "hazop");
    C::set_value(s, *col, rows[0], "keep me?");
    f.q1a->formats[col->key.toStdString()] = json{{"bold", true}};
    EXPECT_FALSE(C::delete_column(s, "hazop", "consequence"));   // built-in: never deleted
    EXPECT_TRUE(C::find(s, "hazop", "consequence"));
    EXPECT_FALSE(C::delete_column(s, "hazop", "nope"));
    EXPECT_TRUE(C::delete_column(s, "hazop", col->key));
    EXPECT_FALSE(C::find(s, "hazop", col->key));
    EXPECT_FALSE(f.q1a->custom.contains(col->key.toStdString()));
    EXPECT_FALSE(f.q1a->formats.contains(col->key.toStdString()));

    auto lp = std::make_shared<LopaScenario>();
    s.lopa.push_back(lp);
    auto ipl = std::make_shared<IPL>();
    ipl->slot = "f_bpcs";
    lp->ipls.push_back(ipl);
    auto other = std::make_shared<IPL>();
    other->slot = "f_sif";
    lp->ipls.push_back(other);
    auto p = std::make_shared<Probability>();
    p->slot = "f_bpcs";
    lp->modifiers.push_back(p);
    EXPECT_TRUE(C::delete_column(s, "lopa", "f_sif", false));   // without purge the entries stay
    EXPECT_EQ(lp->ipls.size(), 2u);
    EXPECT_TRUE(C::delete_column(s, "lopa", "f_bpcs"));
    ASSERT_EQ(lp->ipls.size(), 1u);
    // The surviving entry still names f_sif, whose column was deleted without a purge. A purge
    // touches just the slot of the column being deleted, not other entries that have lost theirs.
    EXPECT_EQ(lp->ipls[0], other);
    EXPECT_TRUE(lp->modifiers.empty());
}

// The full label is the band, a colon and the label, or the label alone when there is no band.
// With an empty label the key stands in.
TEST(ColumnsLayoutEdits, BandsAndFullLabels) {
    Study s;
    auto sev = C::find(s, "hazop", "severity");
    auto cons = C::find(s, "hazop", "consequence");
    EXPECT_EQ(C::band_of(*cons, "hazop"), std::nullopt);
    EXPECT_EQ(C::full_label(*cons, "hazop"), "Consequence");
    ASSERT_TRUE(C::band_of(*sev, "hazop"));
    EXPECT_EQ(C::full_label(*sev, "hazop"), *C::band_of(*sev, "hazop") + ": Severity");

    auto bpcs = C::find(s, "lopa", "f_bpcs");
    auto ptr = C::find(s, "lopa", "f_ptr");
    auto pp = C::find(s, "lopa", "f_pp");
    auto mit = C::find(s, "lopa", "f_mitig");
    EXPECT_EQ(C::band_of(*bpcs, "lopa"), std::optional<QString>("Independent protection layers"));
    EXPECT_EQ(C::band_of(*ptr, "lopa"), C::band_of(*pp, "lopa"));
    EXPECT_EQ(C::band_of(*ptr, "lopa"), std::optional<QString>("Enabling conditions & conditional modifiers"));
    EXPECT_EQ(C::band_of(*mit, "lopa"), std::optional<QString>("Additional mitigation"));
    EXPECT_EQ(C::band_of(*C::find(s, "lopa", "ief"), "lopa"), std::nullopt);
    // a band set on the column wins, the empty text included
    bpcs->band = "Layers";
    EXPECT_EQ(C::band_of(*bpcs, "lopa"), std::optional<QString>("Layers"));
    bpcs->band = "";
    // An empty band is a set value and differs from no value at all: it takes the column out of
    // its default band, where an unset one would fall back to it.
    EXPECT_EQ(C::band_of(*bpcs, "lopa"), std::optional<QString>(""));
    EXPECT_EQ(C::full_label(*bpcs, "lopa"), "BPCS");
    cons->label = "";
    EXPECT_EQ(C::full_label(*cons, "hazop"), "consequence");
}

TEST(ColumnsLayoutEdits, CopyAndResetKeepTheStudysOwnColumnsHidden) {
    Study s;
    auto mine = custom(s, "whatif", "Mine", "text");
    auto theirs = custom(s, "hazop", "Theirs", "text");
    C::find(s, "hazop", "cause")->label = "Initiating cause";
    auto& target = C::layout(s, "whatif");
    // Kept to show that the copy refills the existing list in place. Replacing the list object
    // would leave references held by callers pointing at the old one.
    const auto* identity = &target;
    C::copy_layout(s, "hazop", "whatif");
    EXPECT_EQ(&C::layout(s, "whatif"), identity);
    EXPECT_EQ(C::find(s, "whatif", "cause")->label, "Initiating cause");
    EXPECT_NE(C::find(s, "whatif", "cause"), C::find(s, "hazop", "cause"));   // copies, not shared records
    ASSERT_TRUE(C::find(s, "whatif", theirs->key));
    // The target's own column survives as the same record, merely hidden, so its key can still be
    // found after the copy.
    EXPECT_EQ(C::find(s, "whatif", mine->key), mine);
    EXPECT_FALSE(mine->visible);
    EXPECT_THROW(C::copy_layout(s, "lopa", "hazop"), InvalidValue);

    auto& lay = C::layout(s, "hazop");
    C::find(s, "hazop", "severity")->visible = false;
    // Reversing the order and hiding a column gives the reset both kinds of change to undo.
    std::reverse(lay.begin(), lay.end());
    C::reset_layout(s, "hazop");
    EXPECT_EQ(&C::layout(s, "hazop"), &lay);
    auto def = C::default_layout("hazop");
    // The one extra column is the study's own, kept behind the defaults and hidden. The defaults
    // are compared by value, as default_layout builds separate records.
    ASSERT_EQ(lay.size(), def.size() + 1);
    for (size_t i = 0; i < def.size(); ++i) EXPECT_TRUE(*lay[i] == *def[i]) << i;
    EXPECT_EQ(lay.back(), theirs);
    EXPECT_FALSE(theirs->visible);
}

TEST(ColumnsLayoutEdits, CustomColumnsByLevel) {
    Study s;
    auto a = custom(s, "hazop", "A", "text", "item");
    auto b = custom(s, "hazop", "B", "number", "consequence");
    auto c = custom(s, "hazop", "C", "risk");
    b->visible = false;
    EXPECT_EQ(C::custom_columns(s, "hazop", "item"), (List<ColumnDef>{a}));
    // The risk column is at the consequence level too, but is left out because it is computed and
    // has nothing to enter.
    EXPECT_EQ(C::custom_columns(s, "hazop", "consequence"), (List<ColumnDef>{b}));   // hidden included, risk not
    EXPECT_TRUE(C::custom_columns(s, "hazop", "cause").empty());
    (void)c;
}

// One CellText read on every row gives what text() gives cell by cell, on a
// built study with the cases text() treats apart: the numbered column, rows
// whose cause or consequence is missing, built-in text fields on such rows,
// a built-in column retyped, and the study's own columns at every level.
TEST(ColumnsCells, OneReaderPerColumnGivesTheCellTexts) {
    auto study = testkit::build_study({.nodes = 2, .items = 2, .causes = 2, .consequences = 2, .seed = 7});
    Study& s = *study;
    auto item = s.nodes[0]->items[0];
    auto bare_item = std::make_shared<Item>();   // a row with no cause
    bare_item->guideword = "Less";
    bare_item->text = "Low flow";
    s.nodes[0]->items.push_back(bare_item);
    auto bare_cause = std::make_shared<Cause>();   // a row with no consequence
    bare_cause->text = "Pump trips";
    // Added behind the existing causes, so the first rows, written to by index below, still have
    // consequences.
    item->causes.push_back(bare_cause);
    for (const char* method : {"hazop"}) {   // the built study's nodes are HAZOP nodes
        auto num = C::add_column(s, method, "Count", "number", "consequence");
        auto flag = C::add_column(s, method, "Flag", "yesno", "cause");
        auto note = C::add_column(s, method, "Note", "text", "item");
        auto sev = C::add_column(s, method, "Sev", "severity", "consequence");
        // The source names the built-in ranks, so this column shows a risk without rank columns of
        // its own.
        auto own_risk = C::add_column(s, method, "Own risk", "risk", "consequence", std::nullopt, {"severity", "likelihood"});
        Q_UNUSED(own_risk);
        auto ctx = C::contexts(s, method);
        ASSERT_GT(ctx.size(), 3u);
        C::set_value(s, *num, ctx[0], "7");
        C::set_value(s, *flag, ctx[1], "yes");
        C::set_value(s, *note, ctx[0], "item note");
        C::set_value(s, *sev, ctx[2], 2);
        for (auto& c : C::layout(s, method)) c->visible = true;
        if (auto c = C::find(s, method, "comments")) c->type = "risk";   // as a hand-edited file may hold it

        ctx = C::contexts(s, method);
        // The checks for incomplete rows sit inside conditions and would pass silently if no such
        // row came up; these flags prove that both kinds were met.
        bool saw_no_cause = false, saw_no_consequence = false;
        for (const auto& c : C::layout(s, method)) {
            // The reader takes the column when it is built and then serves each row, so it is made
            // after the columns have been retyped.
            const C::CellText read(*c);
            for (size_t i = 0; i < ctx.size(); ++i) {
                const QString want = C::text(s, *c, ctx[i]);
                EXPECT_EQ(read(s, ctx[i]), want) << method << " row " << i << " " << c->key.toStdString();
                if (!ctx[i].cause) {
                    saw_no_cause = true;
                    // Agreement between the two readers would not notice an error they share, so
                    // known texts are pinned as well.
                    if (c->key == "item") { EXPECT_EQ(want, "Low flow"); }
                    if (c->key == "cause" || c->key == "consequence" || c->key == "severity") { EXPECT_EQ(want, ""); }
                }
                if (ctx[i].cause && !ctx[i].consequence) {
                    saw_no_consequence = true;
                    if (c->key == "cause") { EXPECT_EQ(want, "Pump trips"); }
                    if (c->key == "safeguards" || c->key == num->key) { EXPECT_EQ(want, ""); }
                }
                if (c->key == "ref") { EXPECT_EQ(want, ctx[i].number); }
            }
        }
        EXPECT_TRUE(saw_no_cause) << method;
        EXPECT_TRUE(saw_no_consequence) << method;
        // Fixed results for values at the consequence, cause and item levels, read on the rows
        // they were written to.
        EXPECT_EQ(C::CellText(*num)(s, ctx[0]), "7");
        EXPECT_EQ(C::CellText(*flag)(s, ctx[1]), "Yes");
        EXPECT_EQ(C::CellText(*note)(s, ctx[0]), "item note");
        EXPECT_EQ(C::CellText(*sev)(s, ctx[2]), "2");
    }
}
