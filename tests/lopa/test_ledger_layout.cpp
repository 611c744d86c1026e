// LOPA worksheet layout: default columns, factor parts, layers, number format.
#include "lopa_fixtures.h"

#include "core/errors.h"
#include "hzn/columns.h"
#include "hzn/lopa_ledger.h"

#include <limits>

using namespace lopa_test;
namespace L = hzn::lopa;
namespace LL = hzn::lopa_ledger;

namespace {

// Builds one column by hand, so a test can choose a layout or call the part functions without
// going through default_layout(). An empty label falls back to the key, which keeps messages
// readable when a test passes no label. Width is not set here, so tests using these columns must
// not depend on it.
Ptr<ColumnDef> col(const QString& key, const QString& type = "text", const QString& level = "lopa",
                   bool builtin = true, const QString& label = QString()) {
    auto c = std::make_shared<ColumnDef>();
    c->key = key;
    c->type = type;
    c->level = level;
    c->builtin = builtin;
    c->visible = true;
    c->label = label.isEmpty() ? key : label;
    return c;
}

// A factor column carries its kind ("ipl", "enabling", "modifier", "mitigation") in level, where
// the built-in columns hold "lopa". The part functions and add_layer() read the kind from there.
Ptr<ColumnDef> factor(const QString& key, const QString& kind, const QString& label = QString()) {
    return col(key, "factor", kind, false, label);
}

// Reduces a layout to its key order, so one comparison catches a missing, extra or moved column.
QStringList keys(const List<ColumnDef>& cols) {
    QStringList out;
    for (const auto& c : cols) out << c->key;
    return out;
}

TEST(LedgerLayout, DefaultLayout) {
    // The 28 expected keys are 17 built-in columns plus 11 factor columns. The order matters as
    // much as the set, because new layers are placed relative to these neighbours.
    const List<ColumnDef> a = LL::default_layout();
    const QStringList expected = {"ref", "group", "description", "category", "severity", "initiating_event", "ief",
                                  "ief_basis", "f_ptr", "f_pp", "f_pi", "f_pvf", "f_pw", "f_design", "f_bpcs",
                                  "f_alarm", "f_sif", "f_addl", "f_mitig", "other", "iel", "tmel", "required_pfd",
                                  "rrf", "result", "recommendations", "non_ipl", "comments"};
    EXPECT_EQ(keys(a), expected);
    QStringList hidden;
    for (const auto& c : a) {
        if (!c->visible) hidden << c->key;
        if (c->type == "factor") {
            EXPECT_EQ(c->width, 130);
            EXPECT_FALSE(c->builtin);
            EXPECT_TRUE(L::is_kind(c->level));
        } else {
            EXPECT_TRUE(c->builtin);
            EXPECT_EQ(c->type, "text");
            EXPECT_EQ(c->level, "lopa");
            // Width and label are compared with the built-in table rather than with literals, so
            // that table stays the single source for both.
            EXPECT_EQ(c->width, LL::builtin(c->key)->width);
            EXPECT_EQ(c->label, LL::builtin(c->key)->label);
        }
    }
    EXPECT_EQ(hidden, QStringList({"description", "ief_basis", "non_ipl"}));
    EXPECT_EQ(a[0]->label, "Ref");
    EXPECT_EQ(a[27]->label, "Notes / remarks");

    const List<ColumnDef> b = LL::default_layout();
    // Each call must return new ColumnDef objects. If two layouts shared them, renaming a column
    // in one would rename it in the other, as the next lines check through the label.
    EXPECT_NE(a[0], b[0]);
    a[0]->label = "changed";
    EXPECT_EQ(b[0]->label, "Ref");
    EXPECT_EQ(LL::BUILTIN.size(), 17u);
}

TEST(LedgerParts, SubLabels) {
    // Only the "value" part depends on the kind: IPL and mitigation columns read PFD, enabling and
    // modifier columns read P. Any other part name gives "Description", as the last line shows
    // with "anything".
    EXPECT_EQ(LL::sub_label(*factor("f", "ipl"), "value"), "PFD");
    EXPECT_EQ(LL::sub_label(*factor("f", "mitigation"), "value"), "PFD");
    EXPECT_EQ(LL::sub_label(*factor("f", "enabling"), "value"), "P");
    EXPECT_EQ(LL::sub_label(*factor("f", "modifier"), "value"), "P");
    EXPECT_EQ(LL::sub_label(*factor("f", "ipl"), "basis"), "Description");
    EXPECT_EQ(LL::sub_label(*factor("f", "enabling"), "anything"), "Description");
}

TEST(LedgerParts, PartTextAndSetPart) {
    LopaScenario lp;
    const auto bpcs = factor("f_bpcs", "ipl", "BPCS");
    EXPECT_EQ(LL::part_text(*bpcs, lp, "value"), "");
    EXPECT_EQ(LL::part_text(*bpcs, lp, "basis"), "");

    // Text typed into the value part may hold both pieces. "1e-2; PSV-101" is split into 0.01 and
    // "PSV-101", and since the scenario has no entry for this column yet, one is created.
    LL::set_part(*bpcs, lp, "value", "1e-2; PSV-101");
    ASSERT_EQ(lp.ipls.size(), 1u);
    EXPECT_EQ(lp.ipls[0]->pfd, 0.01);
    EXPECT_EQ(lp.ipls[0]->text, "PSV-101");
    EXPECT_EQ(LL::part_text(*bpcs, lp, "value"), "0.01");
    EXPECT_EQ(LL::part_text(*bpcs, lp, "basis"), "PSV-101");

    // A number typed alone replaces the PFD and keeps the stored description. This differs from
    // L::set_slot(), where empty text clears it, so set_part() has to pass the old text along.
    LL::set_part(*bpcs, lp, "value", " 0.1 ");
    EXPECT_EQ(lp.ipls[0]->pfd, 0.1);
    EXPECT_EQ(lp.ipls[0]->text, "PSV-101");

    // Clearing the number does not remove the entry while a description remains; the PFD becomes
    // unset, not zero.
    LL::set_part(*bpcs, lp, "value", "");
    EXPECT_FALSE(lp.ipls[0]->pfd);
    EXPECT_EQ(lp.ipls[0]->text, "PSV-101");
    EXPECT_EQ(LL::part_text(*bpcs, lp, "value"), "");

    LL::set_part(*bpcs, lp, "value", "0.1");
    LL::set_part(*bpcs, lp, "basis", "  LAH-101 alarm ");
    EXPECT_EQ(lp.ipls[0]->pfd, 0.1);
    EXPECT_EQ(lp.ipls[0]->text, "LAH-101 alarm");
    // A null QVariant acts as empty text. The entry survives this step because it still has the
    // PFD 0.1, and goes only when the next call clears that too.
    LL::set_part(*bpcs, lp, "basis", QVariant());
    EXPECT_EQ(lp.ipls[0]->text, "");
    LL::set_part(*bpcs, lp, "value", "");   // neither number nor description: removed
    EXPECT_TRUE(lp.ipls.empty());

    // A description without a number is enough to create an entry, and clearing it removes the
    // entry again, so no empty record stays in the scenario.
    LL::set_part(*bpcs, lp, "basis", "Note only");
    LL::set_part(*bpcs, lp, "basis", "");
    EXPECT_TRUE(lp.ipls.empty());
}

TEST(LedgerParts, SetPartRefusals) {
    LopaScenario lp;
    const auto bpcs = factor("f_bpcs", "ipl", "BPCS");
    try {
        // Text with no leading number is refused in the value part instead of being stored as a
        // description. The message names the column by its label, "BPCS", not by its key.
        LL::set_part(*bpcs, lp, "value", "abc");
        FAIL();
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), "'abc' is not a number for BPCS.");
    }
    // Both texts do parse as numbers, so they fail on the range instead: 1.5 is above 1, and 1e999
    // overflows a double and reads as infinity.
    for (const char* typed : {"1.5 x", "1e999"}) {
        try {
            LL::set_part(*bpcs, lp, "value", typed);
            FAIL() << typed;
        } catch (const hzn::InvalidValue& e) {
            EXPECT_EQ(e.message(), "A probability / PFD must be greater than 0 and at most 1.") << typed;
        }
    }
    // None of the three refused writes may leave a half-made entry behind, so the check has to
    // come before the record is created.
    EXPECT_TRUE(lp.ipls.empty());
}

TEST(LedgerParts, EditorTextOfTheValuePartRoundTrips) {
    LopaScenario lp;
    const auto pi = factor("f_pi", "modifier", "Ignition (Pi)");
    LL::set_part(*pi, lp, "value", "0.012345 Ignition");
    EXPECT_EQ(LL::part_text(*pi, lp, "value"), "0.0123");   // display: three digits
    // The editor must open with the full stored number. If it opened with the displayed "0.0123",
    // closing it unchanged would write 0.0123 over 0.012345.
    const QString editor = LL::part_edit_value(*pi, lp, "value");
    EXPECT_EQ(editor, "0.012345");
    LL::set_part(*pi, lp, "value", editor);
    EXPECT_EQ(lp.modifiers[0]->value, 0.012345);
    EXPECT_EQ(lp.modifiers[0]->text, "Ignition");
    EXPECT_EQ(LL::part_edit_value(*pi, lp, "basis"), "Ignition");
}

// Gives each test its own Study. Without a call to use(), the layout resolves to the default
// columns; use() replaces the stored one. lopa_keys() reads through columns::layout(), so tests
// see the layout the application code resolves.
class LayerFixture : public ::testing::Test {
protected:
    void use(const List<ColumnDef>& cols) { study.config->layouts["lopa"] = cols; }
    QStringList lopa_keys() { return keys(hzn::columns::layout(study, "lopa")); }
    Study study;
};

TEST_F(LayerFixture, AddLayerInTheDefaultLayout) {
    // A label of blanks counts as empty and is replaced by the label of the kind. The column goes
    // after f_addl, the last IPL column, and so stays in front of f_mitig.
    auto c = LL::add_layer(study, "ipl", "   ");
    EXPECT_EQ(c->label, "Independent protection layer (IPL)");
    EXPECT_EQ(c->type, "factor");
    EXPECT_EQ(c->level, "ipl");
    QStringList k = lopa_keys();
    EXPECT_EQ(k.indexOf(c->key), k.indexOf("f_addl") + 1);

    // Enabling conditions and conditional modifiers share one band, so an enabling column is added
    // after f_pw and not directly behind f_ptr.
    auto e = LL::add_layer(study, "enabling", " Season ");
    EXPECT_EQ(e->label, "Season");
    k = lopa_keys();
    EXPECT_EQ(k.indexOf(e->key), k.indexOf("f_pw") + 1);   // end of its band

    auto m = LL::add_layer(study, "mitigation", "");
    k = lopa_keys();
    EXPECT_EQ(k.indexOf(m->key), k.indexOf("f_mitig") + 1);
    EXPECT_EQ(k.count(m->key), 1);
}

TEST_F(LayerFixture, AddLayerWithoutAColumnOfItsBand) {
    use({col("ref"), factor("f_bpcs", "ipl"), factor("f_sif", "ipl"), col("other"), col("result")});
    // With no column of the band present, the band order decides: a modifier goes before the first
    // IPL column, and a mitigation layer after the last one.
    auto mod = LL::add_layer(study, "modifier", "Pp");
    EXPECT_EQ(lopa_keys(), QStringList({"ref", mod->key, "f_bpcs", "f_sif", "other", "result"}));
    auto mit = LL::add_layer(study, "mitigation", "Deluge");
    EXPECT_EQ(lopa_keys(), QStringList({"ref", mod->key, "f_bpcs", "f_sif", mit->key, "other", "result"}));
}

TEST_F(LayerFixture, AddLayerWithoutFactorColumns) {
    use({col("ref"), col("ief"), col("other"), col("result")});
    // With no factor column at all, "other" is the anchor and the new layer goes in front of it.
    auto a = LL::add_layer(study, "ipl", "A");
    EXPECT_EQ(lopa_keys(), QStringList({"ref", "ief", a->key, "other", "result"}));

    use({col("ref"), col("result")});
    // When "other" is missing too, the column is appended at the end, so adding a layer still
    // works in a heavily trimmed layout.
    auto b = LL::add_layer(study, "enabling", "B");
    EXPECT_EQ(lopa_keys(), QStringList({"ref", "result", b->key}));
}

TEST_F(LayerFixture, AddLayerRefusesAnUnknownKind) {
    const QStringList before = lopa_keys();
    try {
        // "sif" is part of a column key (f_sif), not a kind. The refusal must leave the layout as
        // it was.
        LL::add_layer(study, "sif", "SIF");
        FAIL();
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), "Unknown factor kind 'sif'.");
    }
    EXPECT_EQ(lopa_keys(), before);
}

TEST_F(LayerFixture, DeleteLayerKeepingValues) {
    study.risk_matrix = matrix();
    auto lp = scenario(0.1, 4);
    lp->modifiers.push_back(prob("", 0.5, "f_pi"));
    lp->ipls.push_back(ipl("TIC-1", 0.1, true, "BPCS control", "f_bpcs"));
    study.lopa.push_back(lp);
    // Taken before any deletion: 0.1 x 0.5 x 0.1 = 0.005 per year. Deleting a column while keeping
    // its values must not move this figure.
    const double iel = *L::evaluate(*lp, *study.risk_matrix).mitigated;

    // Built-in columns and unknown keys return false instead of throwing, and leave the layout
    // alone.
    EXPECT_FALSE(LL::delete_layer(study, "ief"));
    EXPECT_FALSE(LL::delete_layer(study, "nope"));
    EXPECT_TRUE(lopa_keys().contains("ief"));

    EXPECT_EQ(LL::values_in(study, "f_pi"), 1);
    // With true, the entry stays in the scenario but loses its slot. Its empty description is
    // filled with the column label, since the column that told the reader what 0.5 meant is gone.
    EXPECT_TRUE(LL::delete_layer(study, "f_pi", true));
    EXPECT_FALSE(lopa_keys().contains("f_pi"));
    ASSERT_EQ(lp->modifiers.size(), 1u);
    EXPECT_EQ(lp->modifiers[0]->slot, "");
    EXPECT_EQ(lp->modifiers[0]->text, "Ignition (Pi)");
    EXPECT_EQ(lp->modifiers[0]->value, 0.5);
    EXPECT_EQ(*L::evaluate(*lp, *study.risk_matrix).mitigated, iel);
    EXPECT_EQ(LL::values_in(study, "f_pi"), 0);
    // The kept entry now shows under "Other factors" and is multiplied in there.
    EXPECT_EQ(LL::text(study, *hzn::columns::find(study, "lopa", "other"), *lp), "0.5  Ignition (Pi)");

    // With false, the entries recorded under the column are deleted along with it.
    EXPECT_TRUE(LL::delete_layer(study, "f_bpcs", false));
    EXPECT_TRUE(lp->ipls.empty());
}

TEST_F(LayerFixture, ValuesInCountsScenarios) {
    auto a = scenario(0.1);
    a->ipls.push_back(ipl("1", 0.1, true, "", "f_bpcs"));
    a->ipls.push_back(ipl("2", 0.1, true, "", "f_bpcs"));
    auto b = scenario(0.1);
    b->modifiers.push_back(prob("wrong type", 0.5, "f_bpcs"));
    auto c = scenario(0.1);
    study.lopa = {a, b, c};
    // Scenarios are counted, not entries, and the type of an entry does not matter. Scenario a has
    // two IPLs under f_bpcs and counts once, b has a modifier there and counts once, c has
    // nothing: 2.
    EXPECT_EQ(LL::values_in(study, "f_bpcs"), 2);
    EXPECT_EQ(LL::values_in(study, "f_sif"), 0);
}

TEST(LedgerFnum, Examples) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.0005, "5.00e-04"}, {0.000999, "9.99e-04"}, {0, "0.00e+00"},     {0.001, "0.001"},
        {0.0025, "0.0025"},   {1.0 / 3, "0.333"},     {0.25, "0.25"},       {1, "1"},
        {12.5, "12.5"},       {123.456, "123"},       {999.5, "1e+03"},     {1234.5, "1.23e+03"},
        {9999, "1e+04"},      {10000, "1.00e+04"},    {0.00001, "1.00e-05"}, {-0.02, "-0.02"},
        {-1234.5, "-1.23e+03"}, {2.5e-5, "2.50e-05"},
    };
    // Magnitudes from 0.001 up to but not including 10000 get three significant digits; the rest,
    // zero included, get exponent form with two decimals. The choice is made before rounding, so
    // 9999 gives "1e+04" but 10000 gives "1.00e+04". The sign plays no part: -0.02 stays plain.
    for (const Case& c : cases) EXPECT_EQ(LL::fnum(c.v), c.text) << c.v;
    // An unset value is blank, which keeps it apart from a real zero, shown as "0.00e+00".
    EXPECT_EQ(LL::fnum(std::nullopt), "");
    EXPECT_EQ(LL::fnum(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(LL::fnum(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(LL::fnum(std::numeric_limits<double>::quiet_NaN()), "nan");
}

}  // namespace
