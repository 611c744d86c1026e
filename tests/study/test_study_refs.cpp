// Register references: reading numbers back, counters, issuing, repair, QRA references.
#include "hzn/study.h"
#include "study/study_fixture.h"

#include <gtest/gtest.h>

#include <climits>

using namespace hzn::study;
using hzn::study::testing::Sheet;

// Exercises the reference helpers on small in-memory studies: reading a number out of a reference,
// raising a counter, issuing the next reference, repairing repeats and numbering QRA scenarios.
// Tests that need a study build a fresh Sheet, set its counters and records directly, call a
// helper and check both the result and the counter left behind. The five register kinds each have
// a counter, and QRA scenarios count separately in scn, so moving one must leave the others alone.
// Issuing, repair and QRA numbering first bring the counter up to the numbers in use, which is why
// many tests start with a counter that is too low.
TEST(StudyRefs, KindsInOrder) {
    QStringList keys, prefixes, labels;
    for (const auto& k : REF_KINDS) {
        keys << k.key;
        prefixes << k.prefix;
        labels << k.label;
    }
    EXPECT_EQ(keys, QStringList({"rec", "lopa", "asm", "pl", "sg"}));
    EXPECT_EQ(prefixes, QStringList({"REC", "LOPA", "ASM", "PL", "SG"}));
    EXPECT_EQ(labels, QStringList({"Recommendation", "LOPA scenario", "Assumption", "Parking-lot item", "Safeguard"}));
}

TEST(StudyRefs, ReadingANumberBack) {
    // Case and surrounding whitespace are ignored, but after the prefix and one hyphen only digits
    // may follow. The largest number accepted, 1000000000, lies well below INT_MAX, so adding one
    // to a number read back cannot overflow an int.
    const std::vector<std::pair<QString, std::optional<int>>> cases = {
        {"REC-001", 1},
        {"  rec-7 ", 7},
        {"REC-0012", 12},
        {"\tREC-1000\n", 1000},
        {"REC-1000000000", 1000000000},
        {"REC-000000000000000000000042", 42},   // leading zeros, however many
        {"REC-1000000001", std::nullopt},        // above the largest reference number
        {"REC-99999999999999999999999", std::nullopt},   // does not fit any integer
        {"REC-", std::nullopt},
        {"REC-12a", std::nullopt},
        {"REC-1-2", std::nullopt},
        {"REC 12", std::nullopt},
        {"REC12", std::nullopt},
        {"LOPA-12", std::nullopt},
        {"R-7", std::nullopt},
        {"REC--5", std::nullopt},
        {"REC-+5", std::nullopt},
        {"", std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [ref, n] : cases) EXPECT_EQ(_ref_number("REC", ref), n) << ref.toStdString();
}

TEST(StudyRefs, NextRefCountsUpFromZero) {
    Sheet w;
    EXPECT_EQ(next_ref(*w, "rec"), "REC-001");
    // The counter holds the last number issued, not the next one.
    EXPECT_EQ(w.study->counters->rec, 1);
    EXPECT_EQ(next_ref(*w, "rec"), "REC-002");
    EXPECT_EQ(next_ref(*w, "asm"), "ASM-001");
    EXPECT_EQ(next_ref(*w, "pl"), "PL-001");
    EXPECT_EQ(next_ref(*w, "sg"), "SG-001");
    EXPECT_EQ(next_ref(*w, "lopa"), "LOPA-001");
    EXPECT_EQ(w.study->counters->rec, 2);
    EXPECT_EQ(w.study->counters->scn, 0);
}

TEST(StudyRefs, UnknownKindIsAKeyErrorAndChangesNothing) {
    Sheet w;
    const auto before = w.study->counters->model_dump();
    // "scn" names a counter but not a register kind, and kind keys are matched exactly, so the
    // upper-case prefix "REC" is refused as well.
    EXPECT_THROW(next_ref(*w, "scn"), hzn::KeyError);
    EXPECT_THROW(sync_counter(*w, "REC"), hzn::KeyError);
    EXPECT_EQ(w.study->counters->model_dump(), before);
}

TEST(StudyRefs, SyncRaisesALowCounterAndNeverLowersIt) {
    Sheet w;
    w.study->counters->rec = 3;
    w.rec("REC-017");
    // This still reads as 5 despite its blanks and lower case, so the sync takes the largest of 3,
    // 17 and 5.
    w.rec(" rec-5 ");
    EXPECT_EQ(sync_counter(*w, "rec"), 17);
    EXPECT_EQ(next_ref(*w, "rec"), "REC-018");

    w.study->counters->lopa = 40;
    w.lopa("LOPA-002");
    EXPECT_EQ(sync_counter(*w, "lopa"), 40);
}

TEST(StudyRefs, DeletedHighestNumberIsNotIssuedAgain) {
    Sheet w;
    for (int i = 0; i < 3; ++i) w.rec(next_ref(*w, "rec"));
    // The highest reference left is REC-002, but the counter stays at 3. Working from the list
    // alone would issue REC-003 a second time.
    w.study->recommendations.pop_back();   // REC-003
    EXPECT_EQ(next_ref(*w, "rec"), "REC-004");
}

TEST(StudyRefs, MoreThanThreeDigits) {
    Sheet w;
    w.study->counters->lopa = 999;
    // Three digits is a minimum width: shorter numbers are padded with zeros and longer ones are
    // written in full.
    EXPECT_EQ(next_ref(*w, "lopa"), "LOPA-1000");
    w.lopa("LOPA-1000");
    // Resetting the counter makes the sync recover 1000 from the stored reference alone.
    w.study->counters->lopa = 0;
    EXPECT_EQ(sync_counter(*w, "lopa"), 1000);
}

TEST(StudyRefs, NeverIssuesAReferenceInUseEvenWithoutANumber) {
    Sheet w;
    // A hand-edited entry that reads as no number still blocks its text.
    w.study->counters->sg = 1000000000;
    auto e = std::make_shared<hzn::model::SafeguardEntry>();
    e->ref = "sg-1000000001 ";   // above the largest number: not counted, still in use
    w.study->safeguards.push_back(e);
    // Counting on from 1000000000 first tries SG-1000000001. The entry has the same text once case
    // and the trailing blank are ignored, so that candidate is passed over.
    EXPECT_EQ(next_ref(*w, "sg"), "SG-1000000002");
}

TEST(StudyRefs, CounterAtItsLimitIsRefusedNotWrapped) {
    Sheet w;
    // Adding one here would be signed overflow, so the limit has to be caught before the sum, and
    // the counter must keep its value after the throw.
    w.study->counters->rec = INT_MAX;
    EXPECT_THROW(next_ref(*w, "rec"), hzn::InvalidValue);
    EXPECT_EQ(w.study->counters->rec, INT_MAX);
    w.study->counters->scn = INT_MAX;
    // The row must be marked and have no reference, otherwise no fresh number is needed and the
    // limit is never reached.
    w.row()->loss_of_containment = true;
    EXPECT_THROW(assign_qra_refs(*w), hzn::InvalidValue);
    EXPECT_EQ(w.study->counters->scn, INT_MAX);
}

TEST(StudyRefs, NegativeCounterStartsAtOne) {
    Sheet w;
    // A negative counter is treated as 0; plain counting would go from -5 to -4. The field has a
    // trailing underscore because asm is a C++ keyword.
    w.study->counters->asm_ = -5;
    EXPECT_EQ(next_ref(*w, "asm"), "ASM-001");
}

TEST(StudyRefs, RepairGivesLaterRepeatsFreshReferences) {
    Sheet w;
    w.rec("REC-001", "first");
    // Repeats are found on trimmed text without regard to case, so this entry collides with the
    // first. Its new number is 3 because REC-002, further down the list, is counted before
    // anything is issued.
    w.rec("rec-001 ", "Add alarm");
    w.rec("REC-002", "third");
    const QStringList msgs = repair_refs(*w);
    ASSERT_EQ(msgs.size(), 1);
    // The double space is intended: the message quotes the old reference as stored, including its
    // trailing blank.
    EXPECT_EQ(msgs[0], "Recommendation rec-001  was used twice; the later one ('Add alarm') is now REC-003.");
    EXPECT_EQ(w.study->recommendations[0]->ref, "REC-001");
    EXPECT_EQ(w.study->recommendations[1]->ref, "REC-003");
    EXPECT_EQ(w.study->recommendations[2]->ref, "REC-002");
    EXPECT_EQ(w.study->recommendations.size(), 3u);
}

TEST(StudyRefs, RepairMessageExampleAndCounterAboveNumbersInUse) {
    Sheet w;
    w.study->counters->rec = 12;
    w.rec("REC-012");
    w.rec("REC-004", "x");
    w.rec("REC-004", "Add alarm");
    EXPECT_EQ(repair_refs(*w),
              QStringList({"Recommendation REC-004 was used twice; the later one ('Add alarm') is now REC-013."}));
}

TEST(StudyRefs, RepairLeavesDistinctNormalFormsAndEmptyReferences) {
    Sheet w;
    // REC-4 and REC-004 both read as number 4 but differ as text, and repair compares text. Empty
    // and blank references never count as repeats and are not filled in.
    w.rec("REC-4");
    w.rec("REC-004");
    w.rec("");
    w.rec("");
    w.rec("  ");
    EXPECT_TRUE(repair_refs(*w).isEmpty());
    EXPECT_EQ(w.study->recommendations[2]->ref, "");
    EXPECT_EQ(w.study->recommendations[4]->ref, "  ");
}

TEST(StudyRefs, RepairSyncsEveryCounter) {
    Sheet w;
    w.rec("REC-009");
    w.lopa("LOPA-003");
    auto a = std::make_shared<hzn::model::Assumption>();
    a->ref = "ASM-004";
    w.study->assumptions.push_back(a);
    auto p = std::make_shared<hzn::model::ParkingLotItem>();
    p->ref = "PL-002";
    w.study->parking_lot.push_back(p);
    auto e = std::make_shared<hzn::model::SafeguardEntry>();
    e->ref = "SG-011";
    w.study->safeguards.push_back(e);
    // This counter is already above SG-011 and must stay at 20, while the other four rise from 0
    // to the highest number in their lists.
    w.study->counters->sg = 20;
    EXPECT_TRUE(repair_refs(*w).isEmpty());
    const auto& c = *w.study->counters;
    EXPECT_EQ((std::vector<int>{c.rec, c.lopa, c.asm_, c.pl, c.sg}), (std::vector<int>{9, 3, 4, 2, 20}));
}

TEST(StudyRefs, RepairMessagesQuoteTheText) {
    Sheet w;
    // The LOPA repeats are added first but reported fourth, because messages follow the order of
    // the kinds and not the order of insertion.
    w.lopa("LOPA-002");
    w.lopa("LOPA-002");
    const QString long_text = QString(80, QChar('x'));
    w.rec("REC-001");
    w.rec("REC-001", long_text);
    w.rec("REC-002");
    w.rec("REC-002", "Operator's check");
    w.rec("REC-005");
    // Newline, tab, backslash and no-break space must come out escaped, while é stays readable.
    // The double quotes need no escape inside single quotes.
    w.rec("REC-005", "Line\n\"two\"\t\\ é \u00a0");
    auto asm1 = std::make_shared<hzn::model::Assumption>();
    asm1->ref = "ASM-1";
    auto asm2 = std::make_shared<hzn::model::Assumption>();
    asm2->ref = "asm-1";
    // With both kinds of quote in the text, single quotes enclose it and the apostrophe is
    // escaped. With only an apostrophe, as in "Operator's check", double quotes enclose it
    // instead, as Python's repr does.
    asm2->text = "It's \"quoted\"";
    w.study->assumptions = {asm1, asm2};

    // The highest recommendation number is 5, so the three repeats become 6, 7 and 8 in list
    // order.
    const QStringList msgs = repair_refs(*w);
    ASSERT_EQ(msgs.size(), 5);
    EXPECT_EQ(msgs[0], "Recommendation REC-001 was used twice; the later one ('" + QString(50, QChar('x')) +
                           "') is now REC-006.");
    EXPECT_EQ(msgs[1], "Recommendation REC-002 was used twice; the later one (\"Operator's check\") is now REC-007.");
    EXPECT_EQ(msgs[2],
              "Recommendation REC-005 was used twice; the later one ('Line\\n\"two\"\\t\\\\ é \\xa0') is now REC-008.");
    EXPECT_EQ(msgs[3], "LOPA scenario LOPA-002 was used twice; the later one ('') is now LOPA-003.");
    EXPECT_EQ(msgs[4], "Assumption asm-1 was used twice; the later one ('It\\'s \"quoted\"') is now ASM-002.");
}

TEST(StudyRefs, RepairCutsAtCodePoints) {
    Sheet w;
    QString text;
    // Each character takes two QChars, so cutting at 50 QChars would keep only 25 of them. The
    // limit has to count code points.
    for (int i = 0; i < 60; ++i) text += QString::fromUcs4(U"\U0001F525", 1);   // outside the BMP
    w.rec("REC-001");
    w.rec("REC-001", text);
    const QStringList msgs = repair_refs(*w);
    ASSERT_EQ(msgs.size(), 1);
    QString fifty;
    for (int i = 0; i < 50; ++i) fifty += QString::fromUcs4(U"\U0001F525", 1);
    EXPECT_TRUE(msgs[0].contains("('" + fifty + "')"));
}

// ---------------------------------------------------------------- QRA references

TEST(StudyQra, NoMarkedRowsStillSyncs) {
    Sheet w;
    // The row is not marked, so it is left out of the result, yet its reference still raises scn
    // from 0 to 7.
    w.row()->qra_scenario_ref = "SCN-007";
    EXPECT_TRUE(assign_qra_refs(*w).empty());
    EXPECT_EQ(w.study->counters->scn, 7);
}

TEST(StudyQra, RepeatedReferenceOnMarkedRows) {
    Sheet w;
    auto a = w.row();
    auto b = w.row();
    // The braces copy the shared pointers, not the rows, so these writes reach the study.
    for (auto& q : {a, b}) {
        q->loss_of_containment = true;
        q->qra_scenario_ref = "SCN-004";
    }
    // The counter is first raised from 2 to 4. The first row in walk order then keeps SCN-004 and
    // the second takes 5.
    w.study->counters->scn = 2;
    auto out = assign_qra_refs(*w);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].consequence, a);
    EXPECT_EQ(a->qra_scenario_ref, "SCN-004");
    EXPECT_EQ(b->qra_scenario_ref, "SCN-005");
    EXPECT_EQ(w.study->counters->scn, 5);
}

TEST(StudyQra, UnmarkedRowKeepsItsReferenceAndBlocksIt) {
    Sheet w;
    auto unmarked = w.row();
    unmarked->qra_scenario_ref = "SCN-009";
    auto marked = w.row();
    marked->loss_of_containment = true;
    auto out = assign_qra_refs(*w);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].consequence, marked);
    EXPECT_EQ(marked->qra_scenario_ref, "SCN-010");
    EXPECT_EQ(unmarked->qra_scenario_ref, "SCN-009");
}

TEST(StudyQra, ReferencesComparedAsStored) {
    Sheet w;
    auto lower = w.row();
    lower->loss_of_containment = true;
    // Unlike register references, these are not trimmed or matched without case. Counting this one
    // would make the fresh row SCN-013, and counting the spaced one would make it SCN-051.
    lower->qra_scenario_ref = "scn-12";
    auto fresh = w.row();
    fresh->loss_of_containment = true;
    auto spaced = w.row();
    spaced->qra_scenario_ref = " SCN-050";   // not exactly the form: does not count
    assign_qra_refs(*w);
    EXPECT_EQ(lower->qra_scenario_ref, "scn-12");
    EXPECT_EQ(fresh->qra_scenario_ref, "SCN-001");
    EXPECT_EQ(w.study->counters->scn, 1);
}

TEST(StudyQra, FreshNumberSkipsReferencesInUse) {
    Sheet w;
    w.study->counters->scn = 1000000000;
    auto held = w.row();
    held->qra_scenario_ref = "SCN-1000000001";   // in use, though above the largest number
    auto q = w.row();
    q->loss_of_containment = true;
    auto out = assign_qra_refs(*w);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(q->qra_scenario_ref, "SCN-1000000002");
    EXPECT_EQ(held->qra_scenario_ref, "SCN-1000000001");
}

TEST(StudyQra, SecondRunChangesNothing) {
    Sheet w;
    for (int i = 0; i < 3; ++i) w.row()->loss_of_containment = true;
    w.row();
    auto first = assign_qra_refs(*w);
    // Taken after the first run, so the comparison shows that rows with distinct references keep
    // them and no counter moves.
    const auto dump = w.study->model_dump();
    auto second = assign_qra_refs(*w);
    EXPECT_EQ(w.study->model_dump(), dump);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i], second[i]);
        EXPECT_EQ(second[i].consequence->qra_scenario_ref, QString("SCN-00%1").arg(i + 1));
    }
}
