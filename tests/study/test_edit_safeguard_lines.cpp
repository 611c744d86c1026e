// The Safeguards cell: tags, keeping, re-wording, library copies and new lines.
#include "hzn/study.h"
#include "hzn/tables.h"
#include "study/edit_fixture.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace edit_fixture;
using hzn::study::set_safeguard_lines;

namespace {

// One typed line and what it should split into. A line without a recognised tag has an empty tag
// and a null wording, which tells the test to expect the line back with its blanks.
struct SplitCase {
    const char* line;
    const char* tag;
    const char* wording;   // nullptr: the line unchanged
};

class SplitTag : public ::testing::TestWithParam<SplitCase> {};

// The texts go through fromUtf8 because some lines hold long dashes, which are outside ASCII.
TEST_P(SplitTag, ReadsTagAndWording) {
    const auto& c = GetParam();
    auto [tag, wording] = study::_split_tag(QString::fromUtf8(c.line));
    EXPECT_EQ(tag, QString::fromUtf8(c.tag));
    EXPECT_EQ(wording, c.wording ? QString::fromUtf8(c.wording) : QString::fromUtf8(c.line));
}

// A colon separates with or without blanks around it, a long dash just with blanks, and a plain
// hyphen not at all, since tags contain hyphens themselves. A tag cannot start with a digit or
// contain a blank, a word such as "Note" is not taken for one, and without wording after the
// separator the line stays whole.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitTag,
    ::testing::Values(SplitCase{"PSV-101: Relief to flare", "PSV-101", "Relief to flare"},
                      SplitCase{"PSV-101 \u2014 Relief to flare", "PSV-101", "Relief to flare"},
                      SplitCase{"PSV-101 \u2013 Relief to flare", "PSV-101", "Relief to flare"},
                      SplitCase{"PSV-101:Relief", "PSV-101", "Relief"},
                      SplitCase{"PSV-101 : Relief", "PSV-101", "Relief"},
                      SplitCase{"  LAH_2/b.1:  High level  ", "LAH_2/b.1", "High level"},
                      SplitCase{"Note: check the valve", "", nullptr},
                      SplitCase{"Valve 3 \u2014 check", "", nullptr},
                      SplitCase{"PSV-101 - Relief", "", nullptr},
                      SplitCase{"PSV-101\u2014Relief", "", nullptr},
                      SplitCase{"PSV-101:", "", nullptr},
                      SplitCase{"PSV-101:   ", "", nullptr},
                      SplitCase{"1PSV: Relief", "", nullptr}));

// The mark counts at the end of the text and in capitals, with or without a value, and goes
// together with the blanks around it. Two marks lose one per call, so "[IPL] [IPL]" leaves
// "[IPL]".
TEST(IplMark, OneTrailingMarkIsRemoved) {
    EXPECT_EQ(study::_strip_ipl_mark("Relief to flare [IPL]"), "Relief to flare");
    EXPECT_EQ(study::_strip_ipl_mark("Relief [IPL 0.01]  "), "Relief");
    EXPECT_EQ(study::_strip_ipl_mark("Relief [IPL] [IPL]"), "Relief [IPL]");
    EXPECT_EQ(study::_strip_ipl_mark("Relief [ipl]"), "Relief [ipl]");
    EXPECT_EQ(study::_strip_ipl_mark("[IPL] Relief"), "[IPL] Relief");
}

// One row with two safeguards, and a second row elsewhere in the study.
class SafeguardCell : public ::testing::Test {
protected:
    // The two safeguards are opposites: psv has a tag, a claim and a pfd, lah has none of these.
    // other_sg sits in a different row, so a line can reach it through the study's library but not
    // through this row.
    void SetUp() override {
        psv = sg("Relief to flare", "PSV-101", "Relief device", true, 0.01);
        lah = sg("High level alarm", "", "Alarm + operator response");
        row = cq("Overpressure", {psv, lah});
        other_sg = sg("Fire and gas detection", "FG-7", "Detection & mitigation (F&G, deluge)", true, 0.1);
        other = cq("Fire", {other_sg});
        s = make_study({node({item("High pressure", {cause("Blocked outlet", {row, other})})})});
    }

    // Rebuilds the cell as the user sees it, one line per safeguard. psv is claimed, so its line
    // ends in an IPL mark that has to be removed again before the line can match.
    QString displayed() const {
        QStringList lines;
        for (const auto& g : row->safeguards) lines << tables::safeguard_text(*g);
        return lines.join('\n');
    }

    Ptr<Safeguard> psv, lah, other_sg;
    Ptr<Consequence> row, other;
    Ptr<Study> s;
};

TEST_F(SafeguardCell, CommittingTheDisplayedLinesKeepsEverything) {
    const auto before = row->model_dump();
    const auto* list = &row->safeguards;
    // Committing an unedited cell must be harmless: each line finds its own safeguard, so ids,
    // claim and pfd survive, and the records stay the same objects instead of being rebuilt from
    // text.
    auto r = set_safeguard_lines(*s, *row, displayed());
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(row->model_dump(), before);
    EXPECT_EQ(&row->safeguards, list);
    EXPECT_EQ(row->safeguards[0], psv);
}

TEST_F(SafeguardCell, OtherCapitalsKeepTheWording) {
    // Capitals are ignored when matching, and such a match counts as exact, so the stored wording
    // is not replaced by the typed one. The order does follow the lines: lah now comes first.
    set_safeguard_lines(*s, *row, "HIGH LEVEL ALARM\npsv-101: relief TO flare");
    ASSERT_EQ(row->safeguards.size(), 2u);
    EXPECT_EQ(row->safeguards[0], lah);
    EXPECT_EQ(row->safeguards[1], psv);
    EXPECT_EQ(lah->text, "High level alarm");
    EXPECT_EQ(psv->text, "Relief to flare");
}

TEST_F(SafeguardCell, ExtraSpaceKeepsBySimilarityAndRewords) {
    // The second blank prevents an exact match. The line still resembles lah closely enough to
    // keep its record, and since this is a similarity match the typed wording is stored, double
    // blank included.
    auto r = set_safeguard_lines(*s, *row, displayed().replace("High level", "High  level"));
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(row->safeguards[1], lah);
    EXPECT_EQ(lah->text, "High  level alarm");
}

TEST_F(SafeguardCell, StoredWordingWithStrayBlanksIsNoExactMatch) {
    // Shown squashed, typed with the inner blanks but not the trailing one:
    // neither the display form nor the stored wording matches, so the line
    // keeps the safeguard by similarity and becomes its wording.
    lah->text = "High  level alarm ";
    auto r = set_safeguard_lines(*s, *row, "Relief to flare\nHigh  level alarm");
    // Zero for both counts means that psv was kept as well, although its line was typed without
    // the tag.
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(row->safeguards[1], lah);
    EXPECT_EQ(lah->text, "High  level alarm");
}

TEST_F(SafeguardCell, TaggedLineKeepsTheSafeguardOfThatTag) {
    // A matching tag outweighs the wording: the two texts differ widely, yet the line keeps psv.
    // Text is replaced, while type, claim and pfd stay with the record.
    auto r = set_safeguard_lines(*s, *row, "PSV-101: Relief to atmosphere at a safe place\nHigh level alarm");
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(row->safeguards[0], psv);
    EXPECT_EQ(psv->text, "Relief to atmosphere at a safe place");
    EXPECT_EQ(psv->type, "Relief device");
    EXPECT_TRUE(psv->claimed_ipl);
    EXPECT_EQ(psv->pfd, 0.01);
}

TEST_F(SafeguardCell, SimilarWordingIsRetagged) {
    // No safeguard of the row has the tag PSV-102, so the wording decides. It equals psv's, and
    // the record is kept and given the new tag instead of being replaced.
    set_safeguard_lines(*s, *row, "PSV-102: Relief to flare\nHigh level alarm");
    EXPECT_EQ(row->safeguards[0], psv);
    EXPECT_EQ(psv->tag, "PSV-102");
    EXPECT_EQ(psv->text, "Relief to flare");
}

TEST_F(SafeguardCell, UntaggedLineSimilarToATaggedSafeguard) {
    // No separator, so no tag: the safeguard keeps its tag and takes the whole line...
    set_safeguard_lines(*s, *row, "Relief to the flare\nHigh level alarm");
    // The typed line contains all 15 characters of the stored wording plus "the ", which is close
    // enough to keep the record.
    EXPECT_EQ(row->safeguards[0], psv);
    EXPECT_EQ(psv->tag, "PSV-101");
    EXPECT_EQ(psv->text, "Relief to the flare");
}

TEST_F(SafeguardCell, UntaggedLineBeginningWithTheTagLosesTheTag) {
    // There is no separator, so the line does not split into tag and wording. It does begin with
    // the tag of the safeguard it resembles, in other capitals, and that part is cut off;
    // otherwise the cell would show the tag twice.
    set_safeguard_lines(*s, *row, "psv-101 Relief to flares\nHigh level alarm");
    EXPECT_EQ(row->safeguards[0], psv);
    EXPECT_EQ(psv->tag, "PSV-101");
    EXPECT_EQ(psv->text, "Relief to flares");
}

TEST_F(SafeguardCell, RepeatedLineBecomesALibraryCopy) {
    // A safeguard can be kept by one line only. The first line takes psv, the second finds the
    // same wording in the library and becomes a copy with its own id, and lah, left without a
    // line, is removed: one added, one removed.
    auto r = set_safeguard_lines(*s, *row, "Relief to flare\nRelief to flare");
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.removed, 1);
    ASSERT_EQ(row->safeguards.size(), 2u);
    EXPECT_EQ(row->safeguards[0], psv);
    const auto& copy = row->safeguards[1];
    EXPECT_NE(copy->id, psv->id);
    EXPECT_EQ(copy->tag, "PSV-101");
    EXPECT_EQ(copy->type, "Relief device");
    EXPECT_TRUE(copy->claimed_ipl);
    EXPECT_EQ(copy->pfd, 0.01);
}

TEST_F(SafeguardCell, WordingFromAnotherRowCopiesItsRecord) {
    // No safeguard of this row fits the last line, so the study's library is searched, again
    // ignoring capitals. The copy takes the stored wording, tag, claim and pfd under a new id, and
    // the source stays in its own row.
    auto r = set_safeguard_lines(*s, *row, displayed() + "\nfire and gas detection");
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.removed, 0);
    ASSERT_EQ(row->safeguards.size(), 3u);
    const auto& copy = row->safeguards[2];
    EXPECT_NE(copy->id, other_sg->id);
    EXPECT_EQ(copy->text, "Fire and gas detection");
    EXPECT_EQ(copy->tag, "FG-7");
    EXPECT_TRUE(copy->claimed_ipl);
    EXPECT_EQ(copy->pfd, 0.1);
    EXPECT_EQ(other->safeguards[0], other_sg);
}

TEST_F(SafeguardCell, NewLinesAreTaggedOrPlainAndNeverClaimed) {
    // Neither line fits a safeguard of the row or the library, so both become new records. The
    // typed mark is stripped and does not set the claim. "Operator round" has no separator, so the
    // whole line is the wording.
    auto r = set_safeguard_lines(*s, *row, displayed() + "\nTI-4: Temperature trip [IPL]\nOperator round");
    EXPECT_EQ(r.added, 2);
    ASSERT_EQ(row->safeguards.size(), 4u);
    EXPECT_EQ(row->safeguards[2]->tag, "TI-4");
    EXPECT_EQ(row->safeguards[2]->text, "Temperature trip");
    EXPECT_FALSE(row->safeguards[2]->claimed_ipl);
    EXPECT_EQ(row->safeguards[3]->tag, "");
    EXPECT_EQ(row->safeguards[3]->text, "Operator round");
}

TEST_F(SafeguardCell, EmptyTextRemovesAll) {
    const auto* list = &row->safeguards;
    // Lines that are blank, hold just a mark or hold just a carriage return count as no line at
    // all. Nothing is left to keep the two safeguards, so both are removed and no empty one is
    // added.
    auto r = set_safeguard_lines(*s, *row, " \n[IPL]\n\r\n");
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.removed, 2);
    EXPECT_TRUE(row->safeguards.empty());
    EXPECT_EQ(&row->safeguards, list);
}

TEST_F(SafeguardCell, UnlikeLineReplacesTheSafeguard) {
    // "Emergency shutdown" is too unlike lah to re-word it. A new record is made, so the details
    // of lah do not end up under a different measure.
    auto r = set_safeguard_lines(*s, *row, "Relief to flare\nEmergency shutdown");
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(row->safeguards[0], psv);
    EXPECT_NE(row->safeguards[1], lah);
}

TEST(SafeguardCellLong, PopularCharactersOfALongLineAreLeftOutOfTheBlockSearch) {
    // With every character of the typed line searched, the two texts would be
    // 93% alike; leaving out the characters that fill more than 1% of a line
    // of 200 characters or more brings it well below the 0.75 needed.
    const QString wording =
        "check that the high level alarm on the separator sounds in the control room and that the operator closes "
        "the inlet valve before the vessel overfills into the flare knock out drum during start up of the unit";
    const QString typed =
        "check that the high level alarm on the the sounds in the control room and that the operator closes the "
        "inlet valve before the vessel overfills into the flare knock out drum during start up of the up out unit "
        "level check";
    auto g = sg(wording);
    auto q = cq("x", {g});
    auto s = make_study({node({item("i", {cause("c", {q})})})});
    // The row has one safeguard without a tag, so similarity alone could keep it. One added and
    // one removed shows that the score fell short and the line became a new record.
    auto r = study::set_safeguard_lines(*s, *q, typed);
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(q->safeguards[0]->text, typed);
}

// Two safeguards are the same entry when wording and tag agree, ignoring capitals and outer
// blanks. So b repeats a, while c (no tag) and d (two inner blanks) are entries of their own. The
// one without wording is left out despite its tag. Five records give three entries, and the first
// of equals is returned.
TEST(SafeguardLibrary, DistinctByWordingAndTagInWorksheetOrder) {
    auto a = sg("High level alarm", "LAH-1");
    auto b = sg("high level alarm ", " lah-1");
    auto c = sg("High level alarm");
    auto blank = sg("   ", "LAH-9");
    auto d = sg("High  level alarm", "LAH-1");
    auto s = make_study({node({item("i", {cause("c", {cq("1", {a, blank}), cq("2", {b, c, d})})})})});
    auto lib = study::safeguard_library(*s);
    ASSERT_EQ(lib.size(), 3u);
    EXPECT_EQ(lib[0], a);
    EXPECT_EQ(lib[1], c);
    EXPECT_EQ(lib[2], d);
}

}  // namespace
