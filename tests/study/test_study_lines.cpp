// The Recommendations cell: committing one recommendation per line.
#include "hzn/study.h"
#include "study/study_fixture.h"

#include <gtest/gtest.h>

using namespace hzn::study;
using hzn::study::testing::Sheet;

namespace {

// Members are built in declaration order, so the sheet exists before its two rows. The tests
// commit text to q, while other stays free for cases where an entry is in use on a second row.
struct CellFixture : ::testing::Test {
    Sheet w;
    hzn::model::Ptr<hzn::model::Consequence> q = w.row();
    hzn::model::Ptr<hzn::model::Consequence> other = w.row();
    hzn::model::Ptr<hzn::model::Recommendation> r4;

    void SetUp() override {
        w.rec("REC-001", "Check the trip");
        w.rec("REC-002", "Add a relief valve");
        w.rec("REC-003", "Review the procedure");
        r4 = w.rec("REC-004", "Fit a high-level alarm");
    }
    // The index counts from zero in register order, so id(3) is REC-004 and an entry created by a
    // test is id(4).
    hzn::model::Recommendation& rec(int i) { return *w.study->recommendations.at(std::size_t(i)); }
    QString id(int i) { return rec(i).id; }
    RecLineResult set(const QString& text, const QString& session = QString()) {
        return set_recommendation_lines(*w, *q, text, session);
    }
    // Commits the text and expects a refusal. The dump taken beforehand covers the whole study, so
    // a link or entry made before the throw would show up as a difference. Without a refusal the
    // marker text comes back, which fails the caller's comparison instead of passing unnoticed.
    QString refusal(const QString& text) {
        const auto before = w.study->model_dump();
        try {
            set(text);
        } catch (const AmbiguousRecommendation& e) {
            EXPECT_EQ(w.study->model_dump(), before) << "a refusal changed the study";
            return e.message();
        }
        return "(no refusal)";
    }
};

// The five lists are matched by position, so a swapped argument would still compile.
RecLineResult expect(QStringList added, QStringList linked, QStringList removed, QStringList reworded,
                     QStringList kept) {
    return RecLineResult{added, linked, removed, reworded, kept};
}

}  // namespace

TEST(StudyLines, SplittingACell) {
    // Blank lines vanish and the others are trimmed. For example "  a  \r\n\r\n b\r" splits into
    // three pieces; the middle one holds just a carriage return and is dropped, leaving "a" and
    // "b".
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"", {}},
        {QString(), {}},
        {" \n\t\n  ", {}},
        {"a\nb", {"a", "b"}},
        {"  a  \r\n\r\n b\r", {"a", "b"}},
        {"x\ry", {"xy"}},                          // a carriage return inside a line is dropped
        {"one\u2028two", {"one\u2028two"}},         // only the line feed separates lines
        {"\u2028edge\u2028", {"edge"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(_lines(text), lines) << text.toStdString();
    // A list is split piece by piece: "a\nb" gives two lines, the blank gives none and "c" gives
    // one.
    EXPECT_EQ(_lines(QStringList({"a\nb", " ", "c"})), QStringList({"a", "b", "c"}));
}

TEST(StudyLines, ResultKeysInOrder) {
    RecLineResult r;
    r.linked << "REC-001";
    QStringList keys;
    for (const auto& [k, v] : r.items()) keys << k;
    EXPECT_EQ(keys, QStringList({"added", "linked", "removed", "reworded", "kept_wording"}));
    EXPECT_EQ(r.items()[1].second, QStringList({"REC-001"}));
}

TEST_F(CellFixture, BlankCellUnlinksEverythingAndDeletesNothing) {
    // The id "gone" belongs to no register entry. It leaves the row like the others but cannot be
    // reported, as it has no reference. The removed list follows the row's old order, hence
    // REC-002 before REC-001.
    q->recommendation_ids = {id(1), id(0), "gone"};
    EXPECT_EQ(set(" \r\n "), expect({}, {}, {"REC-002", "REC-001"}, {}, {}));
    EXPECT_TRUE(q->recommendation_ids.isEmpty());
    EXPECT_EQ(w.study->recommendations.size(), 4u);
}

TEST_F(CellFixture, CommittingTheSameLinesAgainChangesNothing) {
    q->recommendation_ids = {id(3), id(1)};
    const auto before = w.study->model_dump();
    // Three ways to name the same two entries: by reference, by reference with unchanged wording,
    // and by wording alone. The extra blank in the last text is no re-wording.
    for (const QString& text : {QString("REC-004\nREC-002"), QString("REC-004: Fit a high-level alarm\r\nREC-002"),
                                QString("rec-004 :  Fit a  high-level alarm\nAdd a relief valve")}) {
        // Entries already on the row are not reported as linked, so an unchanged commit gives an
        // empty result.
        EXPECT_EQ(set(text), RecLineResult{}) << text.toStdString();
        EXPECT_EQ(q->recommendation_ids, QStringList({id(3), id(1)}));
        EXPECT_EQ(w.study->model_dump(), before);
    }
}

TEST_F(CellFixture, ReferenceWithoutColonOnlyLinks) {
    // The words after the reference are dropped: they neither replace the wording nor become an
    // entry of their own.
    EXPECT_EQ(set("REC-004 check the vent"), expect({}, {"REC-004"}, {}, {}, {}));
    EXPECT_EQ(r4->text, "Fit a high-level alarm");
    EXPECT_EQ(q->recommendation_ids, QStringList({r4->id}));
}

TEST_F(CellFixture, RewordingAnEntryUsedOnlyHere) {
    q->recommendation_ids = {r4->id};
    // A change of case counts as a re-wording here, although looking up an entry by wording
    // ignores case. The new text is stored without its outer blanks.
    EXPECT_EQ(set("REC-004:   Fit a HIGH-level alarm  "), expect({}, {}, {}, {"REC-004"}, {}));
    EXPECT_EQ(r4->text, "Fit a HIGH-level alarm");
    // A change of spacing alone is no re-wording and is not reported.
    EXPECT_EQ(set("REC-004: Fit  a HIGH-level   alarm"), RecLineResult{});
    EXPECT_EQ(r4->text, "Fit a HIGH-level alarm");
}

TEST_F(CellFixture, RewordingOnANewRowLinksAndRewords) {
    // One line can be reported twice: the entry was not on the row before, so it is linked, and no
    // other use holds its wording fixed, so it is re-worded too.
    EXPECT_EQ(set("rec-004 : Sound the horn"), expect({}, {"REC-004"}, {}, {"REC-004"}, {}));
    EXPECT_EQ(r4->text, "Sound the horn");
}

TEST_F(CellFixture, WordingKeptWhereTheEntryIsUsedElsewhereOrIssued) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"on another row", [&] { other->recommendation_ids = {r4->id}; }},
        {"on a LOPA scenario", [&] { w.lopa("LOPA-001")->recommendation_ids = {r4->id}; }},
        {"issued", [&] { r4->stage = "Issued"; }},
    };
    // The fixture is reused across the cases, so links and LOPA scenarios left by the previous one
    // are cleared first. SetUp points r4 at a new entry, and arrange must run after it, because
    // the lambdas read r4's id and stage when called.
    for (const auto& c : cases) {
        w.study->recommendations.clear();   // fresh entries for every case
        SetUp();
        other->recommendation_ids.clear();
        w.study->lopa.clear();
        q->recommendation_ids = {r4->id};
        c.arrange();
        // The new wording is turned down without an exception: the entry stays linked and its
        // reference is reported as kept. Linked is empty because the row already held it.
        EXPECT_EQ(set("REC-004: Fit a high-level alarm on V-101"), expect({}, {}, {}, {}, {"REC-004"})) << c.what;
        EXPECT_EQ(r4->text, "Fit a high-level alarm") << c.what;
        EXPECT_EQ(q->recommendation_ids, QStringList({r4->id})) << c.what;
    }
}

TEST_F(CellFixture, TwoDifferentWordingsForOneEntryAreRefused) {
    EXPECT_EQ(refusal("REC-004: Open the bypass\nREC-004: Close the valve"),
              "REC-004 is given two different wordings in this edit (\"Open the bypass\" and \"Close the valve\"). "
              "Keep one, or put the other action on its own line without the reference.");
    // The text has 44 characters and the message quotes 40 of each wording, so both quotes look
    // the same. The comparison still uses the full texts, which differ in the final "now".
    const QString longer = "Provide a second independent high level trip";
    EXPECT_EQ(refusal("REC-004: " + longer + "\nREC-004: " + longer + " now"),
              "REC-004 is given two different wordings in this edit (\"" + longer.left(40) + "\" and \"" +
                  longer.left(40) + "\"). Keep one, or put the other action on its own line without the reference.");
}

TEST_F(CellFixture, WordingsEqualInNormalFormPassAndTheLaterWins) {
    // The two wordings differ only in case, so they do not conflict. Each line is applied in turn
    // and reported, which puts REC-004 twice in both lists, while the row holds its id once.
    EXPECT_EQ(set("REC-004: Fit alarm\nREC-004: fit ALARM"),
              expect({}, {"REC-004", "REC-004"}, {}, {"REC-004", "REC-004"}, {}));
    EXPECT_EQ(r4->text, "fit ALARM");
    EXPECT_EQ(q->recommendation_ids, QStringList({r4->id}));
}

TEST_F(CellFixture, BareLineJoinsTheEntryItRewords) {
    q->recommendation_ids = {r4->id};
    // The bare line matches the wording that the first line gives REC-004 in the same edit, not
    // the one stored before it. It therefore creates nothing, and its lower case does not replace
    // "Fit alarm".
    EXPECT_EQ(set("REC-004: Fit alarm\nfit alarm"), expect({}, {}, {}, {"REC-004"}, {}));
    EXPECT_EQ(r4->text, "Fit alarm");
    EXPECT_EQ(w.study->recommendations.size(), 4u);
    EXPECT_EQ(q->recommendation_ids, QStringList({r4->id}));
}

TEST_F(CellFixture, BareLineBesideAnIssuedEntryCreatesItsOwn) {
    r4->stage = "Issued";
    // The issued entry refuses the new wording, so the bare line has nothing to join and becomes
    // REC-005, stamped with the session. REC-004 is still linked, with its old text.
    const auto res = set("REC-004: Fit alarm\nfit alarm", "S2");
    EXPECT_EQ(res, expect({"REC-005"}, {"REC-004"}, {}, {}, {"REC-004"}));
    auto made = w.study->recommendations.back();
    EXPECT_EQ(made->text, "fit alarm");
    EXPECT_EQ(made->session_id, "S2");
    EXPECT_EQ(r4->text, "Fit a high-level alarm");
    EXPECT_EQ(q->recommendation_ids, QStringList({r4->id, made->id}));
}

TEST_F(CellFixture, SharedNewWordingIsRefused) {
    // Both entries re-worded to the same text, plus a bare line naming it.
    EXPECT_EQ(refusal("REC-004: Vent to flare\nREC-003: vent to  flare\nVENT TO FLARE"),
              "'VENT TO FLARE' is the new wording of more than one recommendation in this edit. Give each its own wording.");
}

TEST_F(CellFixture, RepeatedNewLineCreatesOneEntry) {
    // The second line finds the entry made by the first, so it is neither added again nor reported
    // as linked, and the first spelling stays.
    EXPECT_EQ(set("Check the valve\ncheck the VALVE"), expect({"REC-005"}, {}, {}, {}, {}));
    EXPECT_EQ(w.study->recommendations.back()->text, "Check the valve");
    EXPECT_EQ(q->recommendation_ids.size(), 1);
}

TEST_F(CellFixture, UnknownReferenceBecomesPartOfANewWording) {
    // No entry has this reference, so the whole line, reference included, becomes the wording. The
    // new entry takes the next number, REC-005, not the typed one.
    const auto res = set("REC-099: Replace the pump");
    EXPECT_EQ(res, expect({"REC-005"}, {}, {}, {}, {}));
    EXPECT_EQ(w.study->recommendations.back()->text, "REC-099: Replace the pump");
}

TEST_F(CellFixture, OrderFollowsFirstAppearance) {
    q->recommendation_ids = {id(0), id(2)};
    // Linked is judged against the row as it stood before the edit, so each of the three lines
    // naming REC-002 is reported. REC-001 was there already and is not. The row keeps each entry
    // at its first mention: REC-002, the new one, REC-001.
    const auto res = set("REC-002\nNew one\nREC-001\nadd a RELIEF valve\nREC-002");
    EXPECT_EQ(res, expect({"REC-005"}, {"REC-002", "REC-002", "REC-002"}, {"REC-003"}, {}, {}));
    EXPECT_EQ(q->recommendation_ids, QStringList({id(1), id(4), id(0)}));
}

TEST_F(CellFixture, AmbiguousLineIsRefusedBeforeAnyChange) {
    w.rec("REC-005", "Check the trip");
    // The first line alone would create an entry. As refusal() finds the study unchanged, every
    // line must be resolved before the first one is applied.
    EXPECT_TRUE(refusal("New action\ncheck the trip").startsWith("'check the trip' matches more than one recommendation"));
    // The row's own entry settles the tie.
    q->recommendation_ids = {id(4)};
    EXPECT_EQ(set("check the trip"), RecLineResult{});
    EXPECT_EQ(q->recommendation_ids, QStringList({id(4)}));
}

TEST_F(CellFixture, RowListKeepsItsIdentity) {
    // Code that holds a pointer to the row's list must see the new links through it.
    const QStringList* list = &q->recommendation_ids;
    set("REC-001\nREC-002");
    EXPECT_EQ(&q->recommendation_ids, list);
    EXPECT_EQ(*list, QStringList({id(0), id(1)}));
}

TEST_F(CellFixture, EntryWithoutAReferenceIsNotRewordedByALeadingColon) {
    // An imported entry without a reference, whose wording begins with a colon:
    // the line names it by its wording only, so the text behind the colon is no new wording.
    auto bare = w.rec("", ": Vent to flare");
    EXPECT_EQ(set(":  vent to FLARE"), expect({}, {""}, {}, {}, {}));   // linked (its reference is empty)
    EXPECT_EQ(bare->text, ": Vent to flare");
    EXPECT_EQ(q->recommendation_ids, QStringList({bare->id}));
}
