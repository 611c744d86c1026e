// Factor columns: tables, placement of entries, problems, writing a cell, parsing typed text.
#include "lopa_fixtures.h"

#include "core/errors.h"

#include <QSet>

#include <algorithm>

#include <limits>

using namespace lopa_test;
namespace L = hzn::lopa;

namespace {

// The default factor columns and the table from IPL type to column are separate, and placing an
// IPL relies on both. This test ties them together, so renaming a key in one alone fails here.
TEST(LopaTables, DefaultFactorsAndTypeSlots) {
    ASSERT_EQ(L::DEFAULT_FACTORS.size(), 11u);
    EXPECT_EQ(L::DEFAULT_FACTORS.front().key, "f_ptr");
    EXPECT_EQ(L::DEFAULT_FACTORS.back().key, "f_mitig");
    QSet<QString> keys;
    for (const auto& f : L::DEFAULT_FACTORS) {
        keys.insert(f.key);
        EXPECT_TRUE(L::is_kind(f.kind)) << f.key.toStdString();
        EXPECT_TRUE(f.visible);
    }
    // Every column TYPE_TO_SLOT names is a default IPL-type column.
    ASSERT_EQ(L::TYPE_TO_SLOT.size(), 7u);
    // A slot that is not among the default keys would send an IPL to a column the default layout
    // does not have.
    for (const auto& [type, slot] : L::TYPE_TO_SLOT) {
        ASSERT_TRUE(keys.contains(slot)) << slot.toStdString();
        for (const auto& f : L::DEFAULT_FACTORS)
            if (f.key == slot) {
                // These two kinds hold IPL records. A slot of another kind would be incompatible
                // with the IPL put there, and the entry would fall under Other factors.
                EXPECT_TRUE(f.kind == "ipl" || f.kind == "mitigation");
            }
    }
    EXPECT_EQ(L::slot_for_type("Alarm + operator response"), "f_alarm");
    // "&" in place of "and" is enough to miss the table, and the given fallback is returned. Type
    // names must therefore be kept letter for letter.
    EXPECT_EQ(L::slot_for_type("Alarm & operator response", "f_addl"), "f_addl");   // matched exactly
    EXPECT_EQ(L::slot_for_type("Detection & mitigation (F&G, deluge)"), "f_mitig");
    EXPECT_EQ(hzn::model::label_of(L::KIND_LABEL, "ipl"), "Independent protection layer (IPL)");
    EXPECT_EQ(hzn::model::label_of(L::FACTOR_BAND, "modifier"), "Enabling conditions & conditional modifiers");
    // SIF is a column (f_sif) of the kind "ipl", not a kind of its own.
    EXPECT_FALSE(L::is_kind("sif"));
}

// Every safeguard type of the list takes the column the hand-off from the
// worksheet gives it; a column another IPL holds leaves the new one without.
TEST(LopaTables, PlaceIplByType) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"BPCS control", "f_bpcs"},
        {"Alarm + operator response", "f_alarm"},
        {"SIF / SIS", "f_sif"},
        {"Mechanical / inherent design", "f_design"},
        {"Relief device", "f_addl"},
        {"Passive (dike, fireproofing, blast wall)", "f_mitig"},
        {"Detection & mitigation (F&G, deluge)", "f_mitig"},
        {"Procedure / administrative", "f_addl"},
        {"Other", "f_addl"},
        {"Flare typed by hand", "f_addl"},
    };
    ASSERT_EQ(hzn::model::SAFEGUARD_TYPES.size(), 9u);
    // Nine listed types and one typed by hand make up the cases. The loop fails when a type is
    // added to the list without deciding here which column it takes.
    for (const QString& t : hzn::model::SAFEGUARD_TYPES)
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const auto& c) { return c.first == t; }))
            << t.toStdString();
    for (const auto& [type, slot] : cases) {
        hzn::model::LopaScenario lp;
        auto ipl = std::make_shared<hzn::model::IPL>();
        ipl->type = type;
        // The column is both returned and stored in the IPL. The record is not in the list yet, as
        // when it has just been created.
        EXPECT_EQ(L::place_ipl(lp, *ipl), slot) << type.toStdString();
        EXPECT_EQ(ipl->slot, slot);
        lp.ipls.push_back(ipl);
        // Placing it again, in the list, keeps its own column.
        EXPECT_EQ(L::place_ipl(lp, *ipl), slot);
        auto second = std::make_shared<hzn::model::IPL>();
        second->type = type;
        // A leftover slot is set first, to show that it is cleared when the wanted column is
        // taken. Keeping "f_pi" would leave the IPL under a column for probabilities.
        second->slot = "f_pi";
        EXPECT_EQ(L::place_ipl(lp, *second), "") << "the column is taken";
        EXPECT_EQ(second->slot, "");
    }
}

TEST(LopaEntries, OrderAndCompatibility) {
    LopaScenario lp;
    lp.ipls.push_back(ipl("I", 0.1));
    lp.modifiers.push_back(prob("M", 0.5));
    lp.enabling.push_back(prob("E", 0.5));
    // The order is enabling conditions, modifiers, IPLs, whatever order they were added in.
    // Placement depends on it, because the first fitting entry gets the cell.
    const auto all = L::entries(lp);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].text(), "E");
    EXPECT_EQ(all[1].text(), "M");
    EXPECT_EQ(all[2].text(), "I");
    EXPECT_TRUE(L::compatible(all[2], QString("ipl")));
    // IPL and mitigation columns both take IPL records. Every other kind, even an unknown one,
    // takes probabilities, and a column with no kind takes either.
    EXPECT_TRUE(L::compatible(all[2], QString("mitigation")));
    EXPECT_FALSE(L::compatible(all[2], QString("enabling")));
    EXPECT_TRUE(L::compatible(all[0], QString("modifier")));
    EXPECT_TRUE(L::compatible(all[0], QString("anything")));
    EXPECT_FALSE(L::compatible(all[0], QString("ipl")));
    EXPECT_TRUE(L::compatible(all[0], std::nullopt));
    EXPECT_TRUE(L::compatible(all[2], std::nullopt));
    EXPECT_EQ(L::entry_value(all[2]), 0.1);
    // A default-made Entry points to no record; asking for its value is allowed and gives none.
    EXPECT_EQ(L::entry_value(L::Entry()), std::nullopt);
}

// f_pw is left out on purpose: an entry recorded there stands for one whose column is not in the
// layout.
const L::Kinds COLS = {{"f_ptr", QString("enabling")}, {"f_pi", QString("modifier")},
                       {"f_bpcs", QString("ipl")},     {"f_mitig", QString("mitigation")}};
// f_mitig has no label here, so a message about it has to fall back to the key.
const L::Table LABELS = {{"f_ptr", "Time at risk (Ptr)"}, {"f_pi", "Ignition (Pi)"}, {"f_bpcs", "BPCS"}};

TEST(LopaPlacement, EveryEntryInExactlyOnePlace) {
    LopaScenario lp;
    auto first = ipl("TIC-1", 0.1, true, "BPCS control", "f_bpcs");
    auto second = ipl("TIC-2", 0.1, true, "BPCS control", "f_bpcs");
    auto wrong = ipl("PSV", 0.01, true, "Relief device", "f_pi");
    auto prob_in_ipl = prob("Occupancy", 0.5, "f_bpcs");
    auto loose = prob("Loose", 0.5, "");
    auto hidden = prob("Hidden", 0.5, "f_pw");
    auto ignition = prob("Ignition", 0.3, "f_pi");
    // "Occupancy" comes before the IPLs in entry order and names f_bpcs too, but as a probability
    // it must not claim the cell. TIC-1 gets it, as the first entry that fits.
    lp.modifiers = {prob_in_ipl, loose, hidden, ignition};
    lp.ipls = {first, second, wrong};

    const L::Placement p = L::placement(lp, COLS);
    EXPECT_EQ(p.in("f_bpcs"), L::Entry(first));
    EXPECT_EQ(p.in("f_pi"), L::Entry(ignition));
    EXPECT_FALSE(p.in("f_ptr"));
    EXPECT_FALSE(p.in("f_mitig"));
    // Five entries end up here for different reasons: wrong type, no slot, column not present,
    // cell already taken, and an IPL under a probability column. They keep the entry order.
    const std::vector<L::Entry> expected_other = {L::Entry(prob_in_ipl), L::Entry(loose), L::Entry(hidden),
                                                  L::Entry(second), L::Entry(wrong)};
    EXPECT_EQ(p.other, expected_other);
    EXPECT_EQ(L::unslotted(lp, COLS), expected_other);
    // No entry may be lost or shown twice: two shown and five other make the seven in the
    // scenario.
    EXPECT_EQ(p.shown.size() + p.other.size(), L::entries(lp).size());

    // Only three of the five are problems. An entry without a slot, or one whose column is not in
    // the set, belongs under Other factors and needs no message.
    const QStringList problems = L::slot_problems(lp, COLS, LABELS);
    EXPECT_EQ(problems,
              QStringList({"'Occupancy' is recorded under the column 'BPCS' but is a probability, not an IPL; it is "
                           "shown under Other factors.",
                           "'TIC-2' is a second entry for the column 'BPCS'; it is shown under Other factors.",
                           "'PSV' is recorded under the column 'Ignition (Pi)' but is an IPL; it is shown under Other "
                           "factors."}));
}

TEST(LopaPlacement, IdentityNotEquality) {
    LopaScenario lp;
    auto a = ipl("Same", 0.1, true, "", "f_bpcs");
    // Entries must be told apart by record, not by content. If equal fields counted as the same
    // entry, the clone would be taken for the one already shown and would vanish from the sheet.
    auto b = a->clone();   // equal fields, another record
    lp.ipls = {a, b};
    const L::Placement p = L::placement(lp, COLS);
    EXPECT_EQ(p.in("f_bpcs"), L::Entry(a));
    ASSERT_EQ(p.other.size(), 1u);
    EXPECT_EQ(p.other[0], L::Entry(b));
}

TEST(LopaPlacement, KeysOnlyColumnSetAcceptsAnyType) {
    LopaScenario lp;
    auto p1 = prob("P", 0.5, "f_bpcs");
    auto i1 = ipl("", 0.1, true, "", "f_bpcs");
    lp.enabling = {p1};
    lp.ipls = {i1};
    // A set built from keys alone carries no kinds, so type is not checked. The probability gets
    // the cell because enabling conditions come before IPLs, and the IPL is reported as a second
    // entry, not as a wrong type.
    const L::Kinds cols = L::kinds_of({"f_bpcs"});
    const L::Placement p = L::placement(lp, cols);
    EXPECT_EQ(p.in("f_bpcs"), L::Entry(p1));
    EXPECT_EQ(L::slot_problems(lp, cols),
              QStringList{"'(unnamed IPL)' is a second entry for the column 'f_bpcs'; it is shown under Other factors."});
}

TEST(LopaPlacement, UnnamedEntriesAndMissingLabels) {
    LopaScenario lp;
    lp.enabling = {prob("", 0.5, "f_mitig")};
    EXPECT_EQ(L::slot_problems(lp, COLS, LABELS),
              QStringList{"'(unnamed factor)' is recorded under the column 'f_mitig' but is a probability, not an IPL; "
                          "it is shown under Other factors."});
}

TEST(LopaSetSlot, CreatesChangesAndRemoves) {
    LopaScenario lp;
    // No entry exists for the column, so one is created, with trimmed text and the last argument
    // as its type. It starts without confirmed independence and so earns no credit until someone
    // confirms it.
    L::set_slot(lp, "f_bpcs", QString("ipl"), std::nullopt, " LAH-101 ", "BPCS");
    ASSERT_EQ(lp.ipls.size(), 1u);
    const auto created = lp.ipls[0];
    EXPECT_EQ(created->slot, "f_bpcs");
    EXPECT_EQ(created->type, "BPCS");
    EXPECT_EQ(created->text, "LAH-101");
    EXPECT_FALSE(created->pfd);
    EXPECT_FALSE(created->independent);
    EXPECT_FALSE(L::credit_reasons(*created).isEmpty());

    L::set_slot(lp, "f_bpcs", QString("ipl"), 0.1, "", "BPCS");
    // The same record is changed, not replaced, so pointers held elsewhere and the other fields of
    // the IPL stay valid.
    EXPECT_EQ(lp.ipls[0], created);
    EXPECT_EQ(created->pfd, 0.1);
    EXPECT_EQ(created->text, "");   // a number without a description clears it

    // Blanks count as empty text, and with no number either, the entry is removed.
    L::set_slot(lp, "f_bpcs", QString("ipl"), std::nullopt, "  ", "BPCS");
    EXPECT_TRUE(lp.ipls.empty());
    L::set_slot(lp, "f_bpcs", QString("ipl"), std::nullopt, "", "BPCS");   // nothing to remove
    EXPECT_TRUE(lp.ipls.empty());

    // The kind selects the list: modifiers, enabling conditions, or the IPL list for both "ipl"
    // and "mitigation".
    L::set_slot(lp, "f_pp", QString("modifier"), 0.5, "Occupancy");
    L::set_slot(lp, "f_ptr", QString("enabling"), 0.2, "Winter");
    L::set_slot(lp, "f_mitig", QString("mitigation"), 0.1, "Deluge", "Additional mitigation");
    ASSERT_EQ(lp.modifiers.size(), 1u);
    ASSERT_EQ(lp.enabling.size(), 1u);
    ASSERT_EQ(lp.ipls.size(), 1u);
    EXPECT_EQ(lp.modifiers[0]->slot, "f_pp");
    EXPECT_EQ(lp.enabling[0]->value, 0.2);
    EXPECT_EQ(lp.ipls[0]->type, "Additional mitigation");
    L::set_slot(lp, "f_pp", QString("modifier"), std::nullopt, "");
    EXPECT_TRUE(lp.modifiers.empty());
    // A number without a description is enough to create an entry, and 1.0 is accepted as the top
    // of the range.
    L::set_slot(lp, "f_pp", QString("modifier"), 1.0, "");
    EXPECT_EQ(lp.modifiers.size(), 1u);
}

TEST(LopaSetSlot, RefusesNumbersOutsideTheUnitInterval) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {0.0, -0.1, 1.5, inf}) {
        LopaScenario lp;
        try {
            L::set_slot(lp, "f_bpcs", QString("ipl"), v, "Loop", "BPCS");
            FAIL() << v;
        } catch (const hzn::InvalidValue& e) {
            EXPECT_EQ(e.message(), "A probability / PFD must be greater than 0 and at most 1.");
        }
        // The number is checked before a record is created, so a refused write leaves the scenario
        // as it was.
        EXPECT_TRUE(lp.ipls.empty());
    }
}

TEST(LopaSetSlot, ProbabilityUnderAnIplColumnStaysOther) {
    LopaScenario lp;
    auto stray = prob("Stray", 0.5, "f_bpcs");
    lp.modifiers = {stray};
    // The stray probability names f_bpcs, but an IPL column writes only to IPL records. A new IPL
    // is created, and the probability keeps its value and stays under Other factors.
    L::set_slot(lp, "f_bpcs", QString("ipl"), 0.1, "Loop", "BPCS");
    ASSERT_EQ(lp.ipls.size(), 1u);
    EXPECT_EQ(lp.modifiers.size(), 1u);
    EXPECT_EQ(stray->value, 0.5);
    EXPECT_EQ(L::unslotted(lp, COLS), std::vector<L::Entry>{L::Entry(stray)});
}

TEST(LopaParseFactor, Splits) {
    struct Case {
        QString in;
        std::optional<double> value;
        QString rest;
    } cases[] = {
        {"0.1 LAH-101 high level alarm", 0.1, "LAH-101 high level alarm"},
        {"1e-2; PSV-101", 0.01, "PSV-101"},
        {"0.1", 0.1, ""},
        {"LAH-101 high level alarm", std::nullopt, "LAH-101 high level alarm"},
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {"0.1\u2014Alarm", 0.1, "Alarm"},
        {"0.1 \u2013 Alarm", 0.1, "Alarm"},
        {"0.1 - Alarm", 0.1, "Alarm"},
        {"0.1: Alarm", 0.1, "Alarm"},
        {".5,Occupancy", 0.5, "Occupancy"},
        {"5.,x", 5.0, "x"},
        {"10abc", std::nullopt, "10abc"},
        {"1e-2PSV", std::nullopt, "1e-2PSV"},
        {"-0.5 x", -0.5, "x"},
        {"+2", 2.0, ""},
        {"  0.1   two\nlines  ", 0.1, "two\nlines"},
        {"0.1\nnext", 0.1, "next"},
    };
    for (const Case& c : cases) {
        // A number counts only when a separator, white space or the end of the text follows it:
        // "0.1: Alarm" splits, but "10abc" and "1e-2PSV" stay text. The separator is dropped,
        // outer blanks are trimmed and inner line breaks kept. The range is not checked here, so
        // -0.5 and 5 are returned.
        const auto [v, rest] = L::parse_factor(c.in);
        EXPECT_EQ(v, c.value) << c.in.toStdString();
        EXPECT_EQ(rest, c.rest) << c.in.toStdString();
    }
    // A missing text is treated like an empty one and gives no number.
    EXPECT_EQ(L::parse_factor(std::nullopt).first, std::nullopt);
}

TEST(LopaParseFactor, OutOfRangeNumbersParseButSetSlotRefuses) {
    LopaScenario lp;
    // A number beyond the range of a double reads as infinity and is refused too.
    for (const char* t : {"2", "-0.1 x", "1e999 PSV"}) {
        const auto [v, rest] = L::parse_factor(QString(t));
        // The parser must deliver a value, otherwise set_slot() would see an unset number and have
        // nothing to refuse. The range check belongs to the write alone.
        ASSERT_TRUE(v);
        EXPECT_THROW(L::set_slot(lp, "f_pi", QString("modifier"), v, rest), hzn::InvalidValue);
    }
    EXPECT_TRUE(lp.modifiers.empty());
}

}  // namespace
