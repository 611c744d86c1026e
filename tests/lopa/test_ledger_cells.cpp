// LOPA worksheet cells: texts, fills, editability, Other factors.
#include "lopa_fixtures.h"

#include "hzn/columns.h"
#include "hzn/lopa_ledger.h"

using namespace lopa_test;
namespace L = hzn::lopa;
namespace LL = hzn::lopa_ledger;

namespace {

// Checks what one LOPA row shows in each worksheet column, which fill it gets and which columns
// can be edited. Most tests change the shared row lp and then read it through text() and fill(),
// which work the result out again from the row and the study on each call, so edits between two
// reads show at once. The row starts with an IEF of 1e-2 and severity 3, a gap of 10 that many
// expectations build on. Tests that pass their own LopaResult check that it replaces that
// evaluation.
class Cells : public ::testing::Test {
protected:
    void SetUp() override {
        study.risk_matrix = matrix();
        lp = scenario(1e-2, 3);   // TMEL 1e-3
        lp->ref = "LOPA-001";
        study.lopa.push_back(lp);
    }
    // Returns the study's own column object, not a copy, so setting visible or label through it
    // changes what later calls on the same study see.
    Ptr<ColumnDef> c(const QString& key) {
        auto col = hzn::columns::find(study, "lopa", key);
        EXPECT_TRUE(col) << key.toStdString();
        return col;
    }
    QString text(const QString& key) { return LL::text(study, *c(key), *lp); }
    QString fill(const QString& key) { return LL::color(study, *c(key), *lp); }

    Study study;
    Ptr<LopaScenario> lp;
};

TEST(LedgerResultFill, Table) {
    // The first argument says whether the target is met and the second whether data gaps make that
    // a bound. With no verdict there is no fill, and a missed target looks the same with or
    // without gaps.
    EXPECT_EQ(LL::result_fill(std::nullopt, true), "");
    EXPECT_EQ(LL::result_fill(std::nullopt, false), "");
    EXPECT_EQ(LL::result_fill(true, true), LL::BOUND_FILL);
    EXPECT_EQ(LL::BOUND_FILL, "#fde7b0");
    EXPECT_EQ(LL::result_fill(true, false), "#c7ecc7");
    EXPECT_EQ(LL::result_fill(false, true), "#f6c2bf");
    EXPECT_EQ(LL::result_fill(false, false), "#f6c2bf");
}

TEST_F(Cells, ComputedColumns) {
    // ratio 1e-2 / 1e-3 = 10
    EXPECT_EQ(text("iel"), "0.01");
    EXPECT_EQ(text("tmel"), "0.001");
    EXPECT_EQ(text("rrf"), "10");
    EXPECT_EQ(text("required_pfd"), "0.1");
    // The gap is worded from the ratio: 10 is still within reach of one further IPL with a PFD of
    // 0.1, which is 1 / 10.
    EXPECT_EQ(text("result"), QString::fromUtf8("RRF \u2264 10: a further non-SIL IPL (PFD 0.1) or SIL 1 SIF closes the gap"));
    EXPECT_EQ(fill("result"), "#f6c2bf");
    EXPECT_EQ(fill("iel"), "");

    // A target on the row takes precedence over the matrix TMEL: 0.01 / 0.04 = 0.25, which is
    // below 1, so no further reduction is required.
    lp->target_per_yr = 4e-2;   // ratio 0.25
    EXPECT_EQ(text("required_pfd"), "none");
    EXPECT_EQ(text("rrf"), "0.25");
    EXPECT_EQ(text("result"), "Target met");
    EXPECT_EQ(fill("result"), "#c7ecc7");
    lp->target_per_yr = 1e-2;   // exactly 1
    EXPECT_EQ(text("required_pfd"), "none");

    // Without an IEF there is no frequency to compare, so the derived cells go blank and the
    // result has no fill, even though a target is set.
    lp->ief_per_yr.reset();
    EXPECT_EQ(text("required_pfd"), "");
    EXPECT_EQ(text("rrf"), "");
    EXPECT_EQ(text("iel"), "");
    EXPECT_EQ(text("result"), "Incomplete");
    EXPECT_EQ(fill("result"), "");
}

// 0.1 x 0.1 x 0.01 x 0.01 is 1.0000000000000002e-6 in binary: equal to its
// target, and read as equal in every computed cell.
TEST_F(Cells, AFrequencyEqualToItsTargetButForRoundingMeetsIt) {
    lp->ief_per_yr = 0.1;
    lp->target_per_yr = 1e-6;
    lp->ipls.push_back(ipl("BPCS loop", 0.1, true, "BPCS control", "f_bpcs"));
    lp->ipls.push_back(ipl("Operator response", 0.01, true, "Alarm + operator response", "f_alarm"));
    lp->ipls.push_back(ipl("High-level trip", 0.01, true, "SIF / SIS", "f_sif"));
    // Guards the test itself: if the product were not above 1e-6 in binary, the checks below would
    // pass without any tolerance in the comparison.
    ASSERT_GT(*L::evaluate(*lp, *study.risk_matrix).mitigated, 1e-6);
    EXPECT_EQ(text("rrf"), "1");
    EXPECT_EQ(text("required_pfd"), "none");
    EXPECT_EQ(text("result"), "Target met");
    EXPECT_EQ(fill("result"), "#c7ecc7");
    lp->target_per_yr = 1e-6 / (1 + 1e-9);   // above it by more than rounding
    // The ratio is now about 1 + 1e-9, so a PFD is required again. It is just under 1 and rounds
    // to "1" in the cell, while the red fill shows the target is missed.
    EXPECT_EQ(text("required_pfd"), "1");
    EXPECT_EQ(fill("result"), "#f6c2bf");
}

TEST_F(Cells, PassedResultIsUsed) {
    L::LopaResult res = L::evaluate(*lp, *study.risk_matrix);
    // The row itself evaluates to a ratio of 10, so 4 and its inverse 0.25 can come only from the
    // passed result.
    res.ratio = 4;
    res.meets = false;
    EXPECT_EQ(LL::text(study, *c("required_pfd"), *lp, &res), "0.25");
    EXPECT_EQ(LL::text(study, *c("rrf"), *lp, &res), "4");
    // The ratio stays at 4 here, which shows that the result cell follows meets and factor_gaps
    // and does not derive the verdict again from the ratio.
    res.meets = true;
    res.factor_gaps = {"x"};
    EXPECT_EQ(LL::color(study, *c("result"), *lp, &res), LL::BOUND_FILL);
    EXPECT_EQ(LL::text(study, *c("result"), *lp, &res), "Target met (bound; data gaps)");
}

TEST_F(Cells, FactorCells) {
    lp->ipls.push_back(ipl("LAH-101 high level alarm", 0.1, true, "Alarm + operator response", "f_alarm"));
    lp->ipls.push_back(ipl("SIF-1", 0.01, false, "SIF / SIS", "f_sif"));
    lp->ipls.push_back(ipl("", 0.01, true, "", "f_addl"));
    lp->enabling.push_back(prob("Winter only", std::nullopt, "f_ptr"));
    // A factor cell is the number, two spaces and the text. Either part is left out when missing,
    // and the entry's slot decides which column shows it.
    EXPECT_EQ(text("f_alarm"), "0.1  LAH-101 high level alarm");
    EXPECT_EQ(text("f_sif"), "0.01  SIF-1");
    EXPECT_EQ(text("f_addl"), "0.01");
    EXPECT_EQ(text("f_ptr"), "Winter only");
    EXPECT_EQ(text("f_bpcs"), "");

    EXPECT_EQ(fill("f_alarm"), "");
    // The PFD is still shown for an IPL that does not qualify; only the fill tells the reader that
    // it is not counted.
    EXPECT_EQ(fill("f_sif"), LL::NOT_CREDITED);
    EXPECT_EQ(LL::NOT_CREDITED, "#fbe7c6");
    EXPECT_EQ(fill("f_bpcs"), "");
    EXPECT_EQ(fill("f_ptr"), "");   // enabling columns are never filled
    L::qualify_ipl(*lp->ipls[1], true, true, true, QString("SRS"));
    EXPECT_EQ(fill("f_sif"), "");
}

TEST_F(Cells, OtherFactors) {
    EXPECT_EQ(text("other"), "");
    lp->modifiers.push_back(prob("Occupancy", 0.5, ""));
    lp->modifiers.push_back(prob("Ignition", std::nullopt, "f_gone"));
    lp->modifiers.push_back(prob("", 0.5, ""));   // credited, not named
    // The number is the product of the credited entries, 0.5 x 0.5 = 0.25. An entry lands here
    // when its slot is empty or names no factor column, as f_gone does. The unnamed one counts in
    // the product but adds nothing to the list.
    EXPECT_EQ(text("other"), "0.25  Occupancy; Ignition (not credited: no probability in (0, 1])");

    // An entry in a hidden factor column is not listed here.
    auto pw = c("f_pw");
    // Hiding a column does not make its slot unknown, so the entry still belongs to f_pw and must
    // not be counted a second time under Other factors.
    pw->visible = false;
    lp->modifiers.clear();
    lp->modifiers.push_back(prob("Other", 0.5, "f_pw"));
    EXPECT_EQ(text("other"), "");

    lp->modifiers.clear();
    lp->modifiers.push_back(prob("Ignition", std::nullopt, ""));
    // An entry without a usable probability counts as 1, so it claims no reduction but stays
    // visible with its reason.
    EXPECT_EQ(text("other"), "1  Ignition (not credited: no probability in (0, 1])");
}

TEST(LedgerOtherFactors, ProductAndDescription) {
    auto occ = prob("Occupancy", 0.5);
    auto ign = prob("Ignition", std::nullopt);
    auto unq = ipl("", 0.1, false);
    // Only the occupancy entry is credited, giving 0.5 x 1 x 1. The entry without a name needs a
    // placeholder here because the reason for refusing it must be attached to something.
    const auto [product, text] = LL::other_factors({L::Entry(occ), L::Entry(ign), L::Entry(unq)});
    EXPECT_EQ(product, 0.5);
    EXPECT_EQ(text, "Occupancy; Ignition (not credited: no probability in (0, 1]); (unnamed) (not credited: not "
                    "confirmed as independent, specific, auditable)");
    const auto [p2, t2] = LL::other_factors({});
    // The empty product is 1, the neutral value for multiplying into a frequency.
    EXPECT_EQ(p2, 1.0);
    EXPECT_EQ(t2, "");
}

TEST_F(Cells, TextColumns) {
    lp->group = "  Pool fire ";
    lp->description = "1.1.1.a High level";
    lp->category = "People";
    lp->initiating_event = "LIC fails";
    lp->ief_basis = "CCPS";
    lp->non_ipl_safeguards = "Operator rounds";
    lp->comments = "Check";
    EXPECT_EQ(text("ref"), "LOPA-001");
    EXPECT_EQ(text("group"), "Pool fire");
    EXPECT_EQ(text("description"), "1.1.1.a High level");
    EXPECT_EQ(text("category"), "People");
    EXPECT_EQ(text("initiating_event"), "LIC fails");
    EXPECT_EQ(text("ief"), "0.01");
    EXPECT_EQ(text("ief_basis"), "CCPS");
    EXPECT_EQ(text("non_ipl"), "Operator rounds");
    EXPECT_EQ(text("comments"), "Check");
    lp->group.clear();
    lp->consequence_text = "Overfill";
    // A blank group falls back to the consequence text, so the row still shows an impact event.
    EXPECT_EQ(text("group"), "Overfill");

    lp->ief_per_yr = -2;   // shown as typed, valid or not
    EXPECT_EQ(text("ief"), "-2");
}

TEST_F(Cells, Severity) {
    EXPECT_EQ(text("severity"), "3 Major");
    lp->severity = 9;
    // The matrix holds ranks 1 to 5, so 9 has no label and the bare rank is shown instead of an
    // empty cell.
    EXPECT_EQ(text("severity"), "9");
    lp->severity.reset();
    EXPECT_EQ(text("severity"), "");
}

TEST_F(Cells, Recommendations) {
    auto rec = std::make_shared<Recommendation>();
    rec->ref = "REC-001";
    auto rec2 = std::make_shared<Recommendation>();
    rec2->ref = "REC-002";
    study.recommendations = {rec, rec2};
    lp->recommendation_ids = {rec2->id, "deleted", rec->id};
    // The order follows the ids on the row, not the study's list, and an id that matches no
    // recommendation is skipped.
    EXPECT_EQ(text("recommendations"), "REC-002, REC-001");
}

TEST_F(Cells, CustomAndUnknownColumns) {
    auto custom = hzn::columns::add_column(study, "lopa", "Owner", "text", "lopa");
    // Custom values live in the row's JSON map under the column key. A missing key and a null both
    // read as empty, text keeps its spaces, and a number is printed without quotes.
    EXPECT_EQ(LL::text(study, *custom, *lp), "");
    lp->custom[custom->key.toStdString()] = "  Ops team ";
    EXPECT_EQ(LL::text(study, *custom, *lp), "  Ops team ");
    lp->custom[custom->key.toStdString()] = nullptr;
    EXPECT_EQ(LL::text(study, *custom, *lp), "");
    lp->custom[custom->key.toStdString()] = 3;
    EXPECT_EQ(LL::text(study, *custom, *lp), "3");

    // A builtin column with an unrecognised key gives empty text and no fill instead of an error.
    ColumnDef unknown;
    unknown.key = "mystery";
    unknown.builtin = true;
    unknown.type = "text";
    EXPECT_EQ(LL::text(study, unknown, *lp), "");
    EXPECT_EQ(LL::color(study, unknown, *lp), "");
}

TEST(LedgerEditable, Columns) {
    for (const auto& c : LL::default_layout()) {
        const bool expected = c->type == "factor" ||
                              QStringList({"group", "description", "category", "severity", "initiating_event", "ief",
                                           "ief_basis", "tmel", "non_ipl", "comments"})
                                  .contains(c->key);
        EXPECT_EQ(LL::editable(*c), expected) << c->key.toStdString();
    }
    ColumnDef custom;
    custom.key = "c_x";
    custom.type = "number";
    EXPECT_TRUE(LL::editable(custom));
    // The type decides for a custom column: number can be typed into, risk cannot.
    custom.type = "risk";
    EXPECT_FALSE(LL::editable(custom));
    ColumnDef unknown;
    unknown.key = "mystery";
    unknown.builtin = true;
    EXPECT_FALSE(LL::editable(unknown));
}

TEST_F(Cells, FactorColumnLists) {
    c("f_pw")->visible = false;
    c("f_pi")->label = "";
    const QStringList keys = LL::factor_keys(study);
    // The key list includes the hidden f_pw. Only factor_kinds with its second argument set to
    // true leaves hidden columns out, giving 10 of 11.
    ASSERT_EQ(keys.size(), 11);
    EXPECT_EQ(keys.first(), "f_ptr");
    const L::Kinds all = LL::factor_kinds(study);
    const L::Kinds shown = LL::factor_kinds(study, true);
    EXPECT_EQ(all.size(), 11u);
    EXPECT_EQ(shown.size(), 10u);
    for (const auto& [k, kind] : shown) EXPECT_NE(k, "f_pw");
    EXPECT_EQ(all[5].second, QString("ipl"));
    const L::Table labels = LL::factor_labels(study);
    // A column with an empty label is listed under its key, so messages and headings always have
    // something to show.
    EXPECT_EQ(hzn::model::label_of(labels, "f_pi"), "f_pi");
    EXPECT_EQ(hzn::model::label_of(labels, "f_bpcs"), "BPCS");
    EXPECT_EQ(labels.size(), 11u);
}

}  // namespace
