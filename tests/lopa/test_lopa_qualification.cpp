// IPL qualification: reasons, the credit rule, decisions and basis changes.
#include "lopa_fixtures.h"

#include "core/errors.h"

#include <limits>

using namespace lopa_test;
namespace L = hzn::lopa;

namespace {

using Tri = std::optional<bool>;
// An answer has three states. NO and NC both deny the credit, but the reasons word them
// differently.
const Tri YES = true, NO = false, NC = std::nullopt;

// Writes the fields directly, past the checks and the log of qualify_ipl, so a test can start from
// a state that qualify_ipl would refuse, such as three yes answers without a basis. The default
// PFD is valid and adds no reason of its own.
IPL answered(Tri i, Tri s, Tri a, const QString& basis = QString(), std::optional<double> pfd = 0.1) {
    IPL x;
    x.independent = i;
    x.specific = s;
    x.auditable = a;
    x.basis = basis;
    x.pfd = pfd;
    return x;
}

// Unconfirmed answers are merged into one reason that comes first, followed by one reason for each
// no. A blank basis is reported when the three answers are yes: the third case has none, yet lists
// just "not confirmed as independent" and "not specific".
TEST(IplQualification, Reasons) {
    struct Case {
        Tri i, s, a;
        QString basis;
        QStringList reasons;
    } cases[] = {
        {YES, YES, YES, "SRS-12", {}},
        {YES, YES, YES, "   ", {"no basis recorded for the qualification"}},
        {NC, NO, YES, "", {"not confirmed as independent", "not specific"}},
        {NC, NC, NC, "", {"not confirmed as independent, specific, auditable"}},
        {NO, YES, NO, "", {"not independent", "not auditable"}},
        {NC, YES, NC, "SRS", {"not confirmed as independent, auditable"}},
    };
    for (const Case& c : cases) {
        const IPL x = answered(c.i, c.s, c.a, c.basis);
        EXPECT_EQ(L::qualification_reasons(x), c.reasons) << c.reasons.join("|").toStdString();
        // An IPL is qualified exactly when the list of reasons is empty. The PFD plays no part
        // here; it is added by credit_reasons.
        EXPECT_EQ(L::qualified(x), c.reasons.isEmpty());
        EXPECT_EQ(L::qualification_text(x), c.reasons.isEmpty() ? "Yes" : "No: " + c.reasons.join(", "));
    }
    EXPECT_EQ(L::qualification_text(answered(NC, NC, NC)), "No: not confirmed as independent, specific, auditable");
}

TEST(IplQualification, NewIplIsNotCredited) {
    IPL fresh;
    // With a valid PFD the missing credit can come from the qualification alone: a new IPL has to
    // be decided on before its PFD counts.
    fresh.pfd = 0.1;
    EXPECT_FALSE(L::qualified(fresh));
    EXPECT_FALSE(L::credit_reasons(fresh).isEmpty());
}

TEST(IplCredit, PfdMustBeAProbability) {
    const double inf = std::numeric_limits<double>::infinity();
    // The range is open at 0 and closed at 1, so 0 is refused here while 1.0 is accepted below.
    // The IPL is fully qualified, which leaves the PFD as the sole reason.
    for (std::optional<double> pfd : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-0.1),
                                      std::optional<double>(1.5), std::optional<double>(inf)}) {
        EXPECT_EQ(L::credit_reasons(answered(YES, YES, YES, "SRS", pfd)), QStringList{"no PFD in (0, 1]"});
    }
    EXPECT_TRUE(L::credit_reasons(answered(YES, YES, YES, "SRS", 1.0)).isEmpty());
    // Blank basis: not credited whatever the PFD.
    EXPECT_EQ(L::credit_reasons(answered(YES, YES, YES, "", 0.01)),
              QStringList{"no basis recorded for the qualification"});
    // Qualification reasons come before the PFD reason, and the no answer keeps the blank basis
    // out of the list.
    EXPECT_EQ(L::credit_reasons(answered(NO, YES, YES, "", std::nullopt)),
              QStringList({"not independent", "no PFD in (0, 1]"}));
}

TEST(IplCredit, ProbabilitiesNeedOnlyAValue) {
    Probability p;
    p.value = 0.5;
    EXPECT_TRUE(L::credit_reasons(p).isEmpty());
    for (std::optional<double> v : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(2.0)}) {
        p.value = v;
        EXPECT_EQ(L::credit_reasons(p), QStringList{"no probability in (0, 1]"});
        // The form that takes an Entry must give the same reason as the direct call. It gets a
        // fresh copy of p with the current value.
        EXPECT_EQ(L::credit_reasons(L::Entry(std::make_shared<Probability>(p))), QStringList{"no probability in (0, 1]"});
    }
}

TEST(QualifyIpl, RecordsTheDecisionAndLogsIt) {
    IPL x;
    // Basis and name are trimmed before they are stored and logged. The date is passed in so that
    // the log line can be compared word for word.
    L::qualify_ipl(x, YES, YES, NO, QString("  SRS-12 rev B "), " j.smith ", "2024-03-01");
    EXPECT_EQ(x.independent, YES);
    EXPECT_EQ(x.specific, YES);
    EXPECT_EQ(x.auditable, NO);
    EXPECT_EQ(x.basis, "SRS-12 rev B");
    EXPECT_EQ(x.qualified_by, "j.smith");
    EXPECT_EQ(x.qualified_on, "2024-03-01");
    EXPECT_EQ(x.qualification_log,
              QStringList{"2024-03-01 by j.smith: independent yes, specific yes, auditable no; basis 'SRS-12 rev B'"});

    // The empty name replaces the earlier one, and the log line then leaves out the "by" part. The
    // first entry stays, as decisions are appended.
    L::qualify_ipl(x, YES, YES, YES, std::nullopt, "", "2024-03-02");
    EXPECT_TRUE(L::qualified(x));
    EXPECT_EQ(x.basis, "SRS-12 rev B");   // none keeps the recorded basis
    EXPECT_EQ(x.qualified_by, "");
    ASSERT_EQ(x.qualification_log.size(), 2);
    EXPECT_EQ(x.qualification_log[1],
              "2024-03-02: independent yes, specific yes, auditable yes; basis 'SRS-12 rev B'");
}

// A basis is demanded for a yes answer; no and not confirmed are recorded without one. With no
// date given, today's is used.
TEST(QualifyIpl, NoAnswersNeedNoBasis) {
    IPL x;
    L::qualify_ipl(x, NO, NO, NO);
    EXPECT_EQ(x.qualified_on, hzn::model::today());
    EXPECT_EQ(x.qualification_log,
              QStringList{hzn::model::today() + ": independent no, specific no, auditable no; no basis"});
    // An empty string is a basis given as blank, unlike std::nullopt, which keeps the recorded
    // one. It is accepted here because no answer is yes.
    L::qualify_ipl(x, NC, NO, NC, QString(""), "a");
    EXPECT_EQ(x.qualification_log.last(),
              hzn::model::today() + " by a: independent not confirmed, specific no, auditable not confirmed; no basis");
}

TEST(QualifyIpl, RefusalsChangeNothing) {
    const QString basis_msg =
        "Give the basis for the qualification (for example the SRS, the proof-test record or the review that "
        "confirmed it) before confirming the IPL.";
    IPL x = answered(NO, NO, NO, "Old review");
    x.qualification_log = {"earlier"};
    // A full copy, log included, so that a field written before the refusal would show up in the
    // comparison.
    const IPL before = x;
    try {
        L::qualify_ipl(x, YES, NC, NC, QString("   "), "me");
        FAIL() << "accepted a yes without basis";
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), basis_msg);
    }
    EXPECT_TRUE(x == before);

    using hzn::json;
    try {
        // The first answer is a valid yes and must not be stored when the second is refused: the
        // answers are checked before the IPL is changed.
        L::qualify_ipl_json(x, json(true), json("maybe"), json(1), QString("SRS"));
        FAIL() << "accepted an answer that is not yes, no or not confirmed";
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), "'specific' must be yes, no or not confirmed.");
    }
    EXPECT_TRUE(x == before);

    // A blank basis with a yes answer is refused even though one is recorded.
    EXPECT_THROW(L::qualify_ipl(x, YES, YES, YES, QString("")), hzn::InvalidValue);
    EXPECT_TRUE(x == before);
    // The loose form accepts null and flags.
    L::qualify_ipl_json(x, json(true), json(nullptr), json(false), std::nullopt, "me", "2024-01-01");
    EXPECT_EQ(x.qualification_log.last(),
              "2024-01-01 by me: independent yes, specific not confirmed, auditable no; basis 'Old review'");
}

TEST(SetBasis, UnchangedBasisIsNoChange) {
    IPL x = answered(YES, YES, YES, "SRS-12");
    // The new text is trimmed before it is compared, so added blanks cause neither a change nor a
    // log entry.
    EXPECT_FALSE(L::set_basis(x, "  SRS-12  ", "me"));
    EXPECT_TRUE(x.qualification_log.isEmpty());
}

TEST(SetBasis, ChangesAreLogged) {
    IPL x = answered(YES, YES, YES, "SRS-12");
    // The return value tells whether credit was withdrawn, not whether the basis changed: it is
    // false here although the basis and the log both change.
    EXPECT_FALSE(L::set_basis(x, " SRS-13 ", "me", "2024-05-01"));
    EXPECT_EQ(x.basis, "SRS-13");
    EXPECT_EQ(x.qualification_log.last(), "2024-05-01 by me: basis changed from 'SRS-12' to 'SRS-13'");

    IPL y = answered(NC, NC, NC, "");
    EXPECT_FALSE(L::set_basis(y, "Proof test 2023", "", "2024-05-02"));
    // With no earlier basis the entry reads "set to" and not "changed from ''".
    EXPECT_EQ(y.qualification_log.last(), "2024-05-02: basis set to 'Proof test 2023'");

    // Never qualified: clearing is a change to '' and no withdrawal.
    IPL z = answered(NO, YES, YES, "Review 7");
    EXPECT_FALSE(L::set_basis(z, "", "me", "2024-05-03"));
    EXPECT_EQ(z.qualification_log.last(), "2024-05-03 by me: basis changed from 'Review 7' to ''");
}

TEST(SetBasis, ClearingAQualifiedBasisWithdrawsTheCredit) {
    struct Case {
        // The tail names the earlier decider and date as far as they are recorded, and shrinks to
        // "(decided)" when both are empty.
        QString by, on, tail;
    } cases[] = {
        {"j.smith", "2024-02-01", " (decided by j.smith on 2024-02-01)"},
        {"", "2024-02-01", " (decided on 2024-02-01)"},
        {"", "", " (decided)"},
    };
    for (const Case& c : cases) {
        IPL x = answered(YES, YES, YES, "SRS-12");
        x.qualified_by = c.by;
        x.qualified_on = c.on;
        // Blanks count as clearing. The result is true because the IPL was qualified until this
        // call.
        EXPECT_TRUE(L::set_basis(x, "  ", "reviewer", "2024-06-01"));
        EXPECT_EQ(x.qualification_log.last(),
                  "2024-06-01 by reviewer: basis 'SRS-12' cleared; credit withdrawn. Previous decision: "
                  "independent yes, specific yes, auditable yes" + c.tail);
        // Answers and decider stay as they were; the credit is lost through the blank basis alone.
        // That is why a new basis is enough to restore it below.
        EXPECT_EQ(x.independent, YES);
        EXPECT_EQ(x.specific, YES);
        EXPECT_EQ(x.auditable, YES);
        EXPECT_EQ(x.qualified_by, c.by);
        EXPECT_FALSE(L::qualified(x));

        // A new basis makes it qualified again without a new decision.
        EXPECT_FALSE(L::set_basis(x, "SRS-14", "reviewer", "2024-06-02"));
        EXPECT_TRUE(L::qualified(x));
        EXPECT_EQ(x.qualification_log.last(), "2024-06-02 by reviewer: basis set to 'SRS-14'");
    }
}

TEST(QualificationLog, LineBreaksInTheBasisBecomeSpaces) {
    IPL x;
    // The \r\n pair becomes one space, not two, and the entry stays on a single line.
    L::qualify_ipl(x, YES, YES, YES, QString("SRS-12\nsection 4\r\nproof test"), "me", "2024-01-01");
    ASSERT_EQ(x.qualification_log.size(), 1);
    EXPECT_FALSE(x.qualification_log[0].contains('\n'));
    EXPECT_FALSE(x.qualification_log[0].contains('\r'));
    EXPECT_EQ(x.qualification_log[0],
              "2024-01-01 by me: independent yes, specific yes, auditable yes; basis 'SRS-12 section 4 proof test'");
    // The basis itself keeps its lines.
    EXPECT_EQ(x.basis, "SRS-12\nsection 4\r\nproof test");

    // Both the old and the new basis are flattened in the entry, since the stored text still has
    // its line breaks.
    EXPECT_FALSE(L::set_basis(x, "Review\nminutes", "me", "2024-01-02"));
    EXPECT_EQ(x.qualification_log.last(),
              "2024-01-02 by me: basis changed from 'SRS-12 section 4 proof test' to 'Review minutes'");
    // Clearing quotes the old basis too, so this third kind of entry needs the same flattening.
    EXPECT_TRUE(L::set_basis(x, "", "me", "2024-01-03"));
    EXPECT_FALSE(x.qualification_log.last().contains('\n'));
    EXPECT_EQ(x.qualification_log.size(), 3);
}

}  // namespace
