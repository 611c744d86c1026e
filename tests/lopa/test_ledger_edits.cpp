// LOPA worksheet cell edits: editor texts, typed numbers and storing values.
#include "lopa_fixtures.h"

#include "core/errors.h"
#include "hzn/columns.h"
#include "hzn/lopa_ledger.h"

#include <cmath>

using namespace lopa_test;
namespace L = hzn::lopa;
namespace LL = hzn::lopa_ledger;

namespace {

// Checks what the worksheet cells accept when typed into, what they store and what text the editor
// opens with. Each test sends a value through set(), which finds the column and calls set_value on
// the shared row, then reads the row's fields or the editor text back. Refused input goes through
// refusal(), which also requires that the row is left exactly as it was. The row starts without an
// IEF, so a stored number can only come from the edit under test.
class Edits : public ::testing::Test {
protected:
    void SetUp() override {
        study.risk_matrix = matrix();
        lp = scenario(std::nullopt, 3);
        study.lopa.push_back(lp);
    }
    const ColumnDef& c(const QString& key) {
        // Keeping the pointer in col holds the column alive behind the returned reference. The
        // next call to c() replaces it.
        col = hzn::columns::find(study, "lopa", key);
        if (!col) throw std::runtime_error("no column " + key.toStdString());
        return *col;
    }
    void set(const QString& key, const QVariant& v) { LL::set_value(study, c(key), *lp, v); }
    QString refusal(const QString& key, const QVariant& v) {
        // The whole row is dumped before the edit, so a partial write to any dumped field before
        // the exception is caught too.
        const hzn::json before = lp->model_dump();
        try {
            set(key, v);
        } catch (const hzn::InvalidValue& e) {
            EXPECT_EQ(lp->model_dump(), before) << "changed although refused";
            return e.message();
        }
        // Returned when nothing was thrown, so a comparison with an expected message fails and
        // prints this text.
        return "(accepted)";
    }

    Study study;
    Ptr<LopaScenario> lp;
    Ptr<ColumnDef> col;
};

TEST_F(Edits, Ief) {
    for (const char* t : {"1e-3", "1E-3", "0.001", " 0.001 "}) {
        set("ief", t);
        EXPECT_EQ(lp->ief_per_yr, 0.001) << t;
    }
    set("ief", "1,000");
    // Commas and underscores are read as thousands separators and dropped. Blank text or an empty
    // QVariant clears the value.
    EXPECT_EQ(lp->ief_per_yr, 1000);
    set("ief", "12,500.5");
    EXPECT_EQ(lp->ief_per_yr, 12500.5);
    set("ief", "1_000");
    EXPECT_EQ(lp->ief_per_yr, 1000);
    set("ief", "   ");
    EXPECT_FALSE(lp->ief_per_yr);
    set("ief", "0.1");
    set("ief", QVariant());
    EXPECT_FALSE(lp->ief_per_yr);

    // These parse as numbers, so they are refused for their range, with a different message from
    // text that is not a number at all.
    for (const char* t : {"0", "-1", "inf", "nan", "-Infinity"})
        EXPECT_EQ(refusal("ief", t), "IEF must be a finite number greater than 0.") << t;
    // A comma is accepted only in front of a full group of three digits. Otherwise "0,5" typed as
    // a decimal could be stored as 5, ten times too high.
    for (const char* t : {"1/100", "1e-3 /yr", "5%", "abc", "0,5", "1,5e-4", "1,00", "10,0000", ",5", "1,,000"})
        EXPECT_EQ(refusal("ief", t), QString("'%1' is not a number for IEF.").arg(t)) << t;
    EXPECT_EQ(refusal("ief", "  1/100  "), "'1/100' is not a number for IEF.");
}

TEST_F(Edits, Tmel) {
    set("tmel", "1e-4");
    EXPECT_EQ(lp->target_per_yr, 1e-4);
    EXPECT_EQ(LL::edit_value(study, c("tmel"), *lp), "0.0001");
    set("tmel", "");
    // Clearing the cell removes only the row's own target; severity 3 then supplies 1e-3 from the
    // matrix.
    EXPECT_FALSE(lp->target_per_yr);
    // The cell shows the matrix TMEL again; the editor opens empty.
    EXPECT_EQ(LL::text(study, c("tmel"), *lp), "0.001");
    EXPECT_EQ(LL::edit_value(study, c("tmel"), *lp), "");
    EXPECT_EQ(refusal("tmel", "0"), "TMEL must be a finite number greater than 0.");
    EXPECT_EQ(refusal("tmel", "x"), "'x' is not a number for TMEL.");
}

TEST_F(Edits, Severity) {
    struct Case {
        QVariant in;
        std::optional<int> stored;
    } cases[] = {{"3", 3}, {"3 Major", 3}, {"2.9", 2}, {" 4 ", 4}, {3, 3}, {"1e0", 1}, {"", std::nullopt},
                 {"  ", std::nullopt}};
    for (const Case& cs : cases) {
        // Reset to 5, a rank no case expects, so an edit that stores nothing cannot pass on the
        // previous case's value.
        lp->severity = 5;
        set("severity", cs.in);
        EXPECT_EQ(lp->severity, cs.stored) << cs.in.toString().toStdString();
    }
    EXPECT_EQ(refusal("severity", "abc"), "'abc' is not a severity rank.");
    EXPECT_EQ(refusal("severity", "inf"), "'inf' is not a severity rank.");
    // Only the first word is read as the number, which is what lets "3 Major" through, and it must
    // be finite before it can become a rank.
    EXPECT_EQ(refusal("severity", "nan Major"), "'nan Major' is not a severity rank.");
    EXPECT_EQ(refusal("severity", "3,5"), "'3,5' is not a severity rank.");
    EXPECT_EQ(refusal("severity", "7"), "Severity 7 is not in the risk matrix.");
    // The fraction is cut towards zero before the matrix lookup: 0.5 becomes 0 and -1.5 becomes
    // -1, and neither is among ranks 1 to 5.
    EXPECT_EQ(refusal("severity", "0.5"), "Severity 0 is not in the risk matrix.");
    EXPECT_EQ(refusal("severity", "-1.5"), "Severity -1 is not in the risk matrix.");
}

TEST_F(Edits, CalculatedColumnsRefuseTyping) {
    for (const char* key : {"ref", "other", "iel", "required_pfd", "rrf", "result", "recommendations"}) {
        const QString label = c(key).label;
        EXPECT_EQ(refusal(key, "1"), "'" + label + "' is calculated, not typed.") << key;
    }
    // The message takes the label from the column at the time of the edit, so a renamed column is
    // reported under its new name.
    hzn::columns::find(study, "lopa", "rrf")->label = "Gap";
    EXPECT_EQ(refusal("rrf", "2"), "'Gap' is calculated, not typed.");

    auto risk = hzn::columns::add_column(study, "lopa", "Risk", "risk", "lopa");
    try {
        LL::set_value(study, *risk, *lp, "H");
        FAIL();
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), "'Risk' is calculated, not typed.");
    }
}

TEST_F(Edits, CustomColumns) {
    auto owner = hzn::columns::add_column(study, "lopa", "Owner", "number", "lopa");
    const std::string key = owner->key.toStdString();
    LL::set_value(study, *owner, *lp, "  not a number  ");
    // A custom column stores the typed text as it is, spaces included, even when its type is
    // number. No parsing takes place.
    EXPECT_EQ(lp->custom[key], "  not a number  ");
    EXPECT_EQ(LL::edit_value(study, *owner, *lp), "  not a number  ");
    LL::set_value(study, *owner, *lp, "   ");
    // Blank input removes the key instead of storing an empty string, so the map holds no entry
    // for a cleared cell.
    EXPECT_FALSE(lp->custom.contains(key));
    LL::set_value(study, *owner, *lp, "");   // removing a missing key is fine
    EXPECT_FALSE(lp->custom.contains(key));
    EXPECT_EQ(LL::edit_value(study, *owner, *lp), "");
    lp->custom[key] = 2.5;
    EXPECT_EQ(LL::edit_value(study, *owner, *lp), "2.5");
}

TEST_F(Edits, TextColumnsAreTrimmed) {
    // Pairs each column key with the row field it must write. The names mostly match, but non_ipl
    // goes to non_ipl_safeguards.
    const std::pair<const char*, QString LopaScenario::*> fields[] = {
        {"group", &LopaScenario::group},
        {"description", &LopaScenario::description},
        {"category", &LopaScenario::category},
        {"initiating_event", &LopaScenario::initiating_event},
        {"ief_basis", &LopaScenario::ief_basis},
        {"comments", &LopaScenario::comments},
        {"non_ipl", &LopaScenario::non_ipl_safeguards},
    };
    for (const auto& [key, member] : fields) {
        set(key, "  some text \n");
        EXPECT_EQ((*lp).*member, "some text") << key;
        EXPECT_EQ(LL::edit_value(study, c(key), *lp), "some text") << key;
        set(key, "   ");
        EXPECT_EQ((*lp).*member, "") << key;
    }
}

TEST_F(Edits, ImpactEventEditorOpensWithTheConsequence) {
    lp->consequence_text = "Overfill of T-101";
    // The group is empty, so the editor offers the consequence text. Committing it unchanged
    // stores that text as the row's own group.
    const QString editor = LL::edit_value(study, c("group"), *lp);
    EXPECT_EQ(editor, "Overfill of T-101");
    set("group", editor);
    EXPECT_EQ(lp->group, "Overfill of T-101");
}

TEST_F(Edits, FactorColumns) {
    set("f_bpcs", "0.1 TIC-101 loop");
    // Typing into an empty factor cell creates the entry: the leading number becomes the PFD, the
    // rest the text, and the type is filled in as well.
    ASSERT_EQ(lp->ipls.size(), 1u);
    EXPECT_EQ(lp->ipls[0]->pfd, 0.1);
    EXPECT_EQ(lp->ipls[0]->text, "TIC-101 loop");
    EXPECT_EQ(lp->ipls[0]->type, "BPCS");
    EXPECT_EQ(refusal("f_bpcs", "1.5 TIC"), "A probability / PFD must be greater than 0 and at most 1.");
    // A number too large for a double is refused, not read as a description
    // that would drop the stored PFD.
    EXPECT_EQ(refusal("f_bpcs", "1e999 TIC"), "A probability / PFD must be greater than 0 and at most 1.");
    EXPECT_EQ(refusal("f_bpcs", "1e999"), "A probability / PFD must be greater than 0 and at most 1.");
    EXPECT_EQ(lp->ipls[0]->pfd, 0.1);
    set("f_bpcs", "Loop only");
    // Text without a leading number is a valid edit that clears the PFD but keeps the entry. Empty
    // text removes the entry itself.
    EXPECT_FALSE(lp->ipls[0]->pfd);
    EXPECT_EQ(lp->ipls[0]->text, "Loop only");
    set("f_bpcs", "");
    EXPECT_TRUE(lp->ipls.empty());
    EXPECT_EQ(LL::edit_value(study, c("f_bpcs"), *lp), "");
}

TEST_F(Edits, CommittingAnEditorTextUnchangedKeepsTheNumber) {
    lp->ief_per_yr = 0.012345;
    lp->target_per_yr = 3.3333e-5;
    set("f_pi", "0.012345 Ignition source");
    set("f_sif", "0.00123456");
    // Writes each editor text straight back, as when a cell is opened and left. If the editor used
    // the rounded cell text, 0.012345 would come back as 0.0123.
    for (const char* key : {"ief", "tmel", "f_pi", "f_sif"}) set(key, LL::edit_value(study, c(key), *lp));
    EXPECT_EQ(lp->ief_per_yr, 0.012345);
    EXPECT_EQ(lp->target_per_yr, 3.3333e-5);
    EXPECT_EQ(lp->modifiers[0]->value, 0.012345);
    EXPECT_EQ(lp->modifiers[0]->text, "Ignition source");
    EXPECT_EQ(lp->ipls[0]->pfd, 0.00123456);
    // The cells themselves show three significant digits.
    EXPECT_EQ(LL::text(study, c("f_pi"), *lp), "0.0123  Ignition source");
    EXPECT_EQ(LL::text(study, c("ief"), *lp), "0.0123");
    EXPECT_EQ(LL::edit_value(study, c("f_pi"), *lp), "0.012345  Ignition source");
}

TEST_F(Edits, EditorTextsOfOtherColumns) {
    lp->severity = 4;
    // The editor gets the bare rank, while the cell adds the label.
    EXPECT_EQ(LL::edit_value(study, c("severity"), *lp), "4");
    lp->severity.reset();
    EXPECT_EQ(LL::edit_value(study, c("severity"), *lp), "");
    lp->ref = "LOPA-009";
    for (const char* key : {"ref", "iel", "rrf", "result", "other", "recommendations", "required_pfd"})
        EXPECT_EQ(LL::edit_value(study, c(key), *lp), "") << key;
}

TEST(LedgerNumbers, ThousandsSeparators) {
    using LL::detail::num;
    EXPECT_EQ(num(QString("1,000"), "X"), 1000);
    EXPECT_EQ(num(QString("-1,234,567.25"), "X"), -1234567.25);
    EXPECT_EQ(num(QString("999"), "X"), 999);
    EXPECT_EQ(num(QString(""), "X"), std::nullopt);
    EXPECT_EQ(num(std::nullopt, "X"), std::nullopt);
    // Infinity passes through here; refusing it is left to the column's range check, which gives
    // the clearer message.
    EXPECT_TRUE(std::isinf(*num(QString("-inf"), "X")));
    EXPECT_THROW(num(QString("0,5"), "X"), hzn::InvalidValue);
    // The first group may hold one to three digits and each later group exactly three, so
    // "1234,567" and "1,000,00" are both refused.
    EXPECT_THROW(num(QString("1234,567"), "X"), hzn::InvalidValue);
    EXPECT_THROW(num(QString("1,000,00"), "X"), hzn::InvalidValue);
}

}  // namespace
