// The safeguard register: keys, use in the worksheet, sync, listing and verification.
#include "hzn/safeguards.h"
#include "study/edit_fixture.h"

#include <QDate>
#include <random>
#include <vector>
#include <gtest/gtest.h>

using namespace hzn;
using namespace edit_fixture;
namespace sgr = hzn::safeguards;

namespace {

// Turns a refusal into its message and a call that goes through into "(accepted)", so one string
// comparison checks both that f was refused and why. Only InvalidValue is caught; another
// exception passes through and fails the test.
QString refused(const std::function<void()>& f) {
    try {
        f();
    } catch (const hzn::InvalidValue& e) {
        return e.message();
    }
    return "(accepted)";
}

// A study whose rows are given as lists of safeguards, all under one cause.
Ptr<Study> rows_of(const std::vector<List<Safeguard>>& rows) {
    // Each inner list becomes one consequence in the order given, so place i in the argument is
    // row i for row_sgs.
    List<Consequence> qs;
    int n = 0;
    for (const auto& r : rows) qs.push_back(cq(QString("row %1").arg(++n), r));
    return make_study({node({item("i", {cause("c", qs)})})});
}

// Reaches only the first cause of the first item, which is the one rows_of fills. It gives a
// reference, so a test can clear or replace the row's safeguards in place. There is no range
// check: i must be below the number of rows built.
List<Safeguard>& row_sgs(Study& s, std::size_t i) { return s.nodes[0]->items[0]->causes[0]->consequences[i]->safeguards; }

// ----------------------------------------------------------------------- keys and use

TEST(Key, FoldsCaseAndSpacingOnly) {
    // The tab and the mixed run of blank, newline, blank each shrink to one space, and the blanks
    // at both ends go.
    EXPECT_EQ(sgr::norm("  High\tlevel \n ALARM "), "high level alarm");
    EXPECT_EQ(sgr::norm(""), "");
    EXPECT_EQ(sgr::key_of(*sg("High  level alarm", " LAH-101 ")), "lah-101|high level alarm");
    // Without a tag the bar still stands, so an untagged "Relief" can't share a key with a tagged
    // one.
    EXPECT_EQ(sgr::key_of(*sg("Relief")), "|relief");
    // Only capitals and blanks are folded. A blank and a hyphen inside a tag stay different, so
    // these are two safeguards.
    EXPECT_NE(sgr::key_of(*sg("x", "LAH 101")), sgr::key_of(*sg("x", "LAH-101")));
    // The key is the normal forms of tag and wording joined, whatever the text.
    const std::pair<const char*, const char*> tags_texts[] = {
        {"PSV-1", "Stra\u00dfe \u03a3\u039f\u03a3"},   // folding that changes letters beyond ASCII
        {" \u00a0T\u00a0 1 ", "A\u2003\u2003b"},       // blanks other than the space, repeated
        {"", "\U0001D400 big"},                          // a letter outside the basic plane
        {"\u0130", "already squashed"},
        // ASCII: every blank of it, at the ends and repeated, and capitals
        {" \t LAH-101\r\n", "\x1c\x1dHigh\v\f level\x1e\x1f ALARM \x7f"},
        {"", "  "},
        {"A  B", "\tZ@[`{~"},
        {"PSV-1", "Relief \u00e9vent"},   // an ASCII tag, a wording beyond it
        {"\u00c9-1", "Relief"},
    };
    for (const auto& [tag, text] : tags_texts) {
        // The expected key is built from norm, whose own results are pinned in the test above.
        // This loop therefore checks that key_of agrees with norm, not what norm makes of each
        // text.
        const QString t = QString::fromUtf8(tag), w = QString::fromUtf8(text);
        EXPECT_EQ(sgr::key_of(*sg(w, t)), sgr::norm(t) + "|" + sgr::norm(w)) << tag << " " << text;
    }
}

// The key is made eight characters at a time where it can be: at every
// place in the text, a blank, a run of blanks, a capital, a character beyond
// ASCII or a control character gives what the character-by-character fold
// and squash give.
TEST(Key, EveryTextGivesTheFoldedAndSquashedKey) {
    // Many pieces sit right beside a range that matters: @ and [ around the capitals, ` and {
    // around the small letters, 0x08 and 0x0e around tab to carriage return. 0x8000 and 0xffef
    // have the top bit of a 16-bit unit set, which a signed comparison would take for negative
    // numbers.
    const std::vector<QString> pieces = {
        "a", "Z", "m", "Q", "7", "-", "@", "[", "`", "{", "~", " ", "  ", "\t", "\n", "\r\n", QString(QChar(0x1c)),
        QString(QChar(0x1f)), QString(QChar(0x7f)), QString(QChar(0x01)), QString(QChar(0x08)), QString(QChar(0x0e)),
        QString(QChar(0x1b)), QString::fromUtf8("\u00e9"), QString::fromUtf8("\u00a0"), QString::fromUtf8("\u2003"),
        QString::fromUtf8("\u0130"), QString(QChar(0x8000)), QString(QChar(0xffef)), QString::fromUtf8("\U0001D400"),
        "High", "PRESSURE", "alarm ", " PSV-101 "};
    // The seed is fixed and the standard defines this generator's output, so each run tests the
    // same 4000 pairs and a failure can be repeated. Adding or reordering pieces changes all the
    // texts that follow.
    std::mt19937 rng(7);
    auto text = [&](int parts) {
        QString out;
        for (int i = 0; i < parts; ++i) out += pieces[rng() % pieces.size()];
        return out;
    };
    for (int n = 0; n < 4000; ++n) {
        // The tag gets 0 to 3 pieces and the wording 0 to 23, so empty tags, empty wordings and
        // texts well past sixteen characters all turn up.
        const QString t = text(int(rng() % 4)), w = text(int(rng() % 24));
        ASSERT_EQ(sgr::key_of(*sg(w, t)), sgr::norm(t) + "|" + sgr::norm(w))
            << t.toStdString() << " | " << w.toStdString();
    }
    // One blank or one capital at each place of texts around eight and sixteen characters long.
    for (int len : {7, 8, 9, 15, 16, 17, 24}) {
        // Place 0 and place len - 1 make the odd blank a leading or trailing one, which must
        // vanish; at the places between it must stay as one space.
        for (int at = 0; at < len; ++at) {
            for (const QString& odd : {QString(" "), QString("  "), QString("\t"), QString("E"), QString::fromUtf8("\u00e9")}) {
                QString w(len, QChar(u'x'));
                w.replace(at, 1, odd);
                ASSERT_EQ(sgr::key_of(*sg(w, "T-1")), "t-1|" + sgr::norm(w)) << w.toStdString();
                // Doubling the text puts runs of blanks across a group of eight. With len 8, at 7
                // and two blanks, w is seven x and two blanks; the joined text then has blanks at
                // 7, 8 and 9, which must come out as one space.
                const QString spaced = w + " " + w;
                ASSERT_EQ(sgr::key_of(*sg(spaced, "T-1")), "t-1|" + sgr::norm(spaced)) << spaced.toStdString();
            }
        }
    }
}

TEST(Usage, SameSafeguardTypedTwiceIsOneUse) {
    // The first two rows fold to the same key, "lah-101|high level alarm". The third has the same
    // wording but no tag, so it is a use of its own, and sync makes two entries.
    auto s = rows_of({{sg("High level alarm", "LAH-101")}, {sg("high  level   ALARM", "lah-101 ")}, {sg("High level alarm")}});
    auto u = sgr::usage(*s);
    ASSERT_EQ(u.size(), 2u);
    const auto& first = u.at(0);
    EXPECT_EQ(first.key, "lah-101|high level alarm");
    // A use shows the wording and tag as first typed in the worksheet, not the folded forms in its
    // key.
    EXPECT_EQ(first.text, "High level alarm");
    EXPECT_EQ(first.tag, "LAH-101");
    EXPECT_EQ(first.rows.size(), 2u);
    EXPECT_EQ(u.at(1).key, "|high level alarm");
    EXPECT_EQ(sgr::sync(*s), 2);
}

TEST(Usage, SafeguardWithoutWordingIsLeftOut) {
    // A tag alone does not make a use; blanks count as no wording.
    auto s = rows_of({{sg("", "LAH-1"), sg("   ", "LAH-2")}});
    EXPECT_TRUE(sgr::usage(*s).empty());
    EXPECT_EQ(sgr::sync(*s), 0);
    EXPECT_TRUE(s->safeguards.empty());
    // Tags that fold longer than they are typed give no wording either.
    for (const char* tag : {"ß", "STRAßE-ßß", "ﬀ-1", "İ"}) {
        SCOPED_TRACE(tag);
        auto t = rows_of({{sg("", QString::fromUtf8(tag)), sg(" \t", QString::fromUtf8(tag)), sg("Alarm", "A-1")}});
        EXPECT_EQ(sgr::usage(*t).keys(), QStringList({"a-1|alarm"}));
        EXPECT_EQ(sgr::sync(*t), 1);
        ASSERT_EQ(t->safeguards.size(), 1u);
        EXPECT_EQ(t->safeguards[0]->text, "Alarm");
    }
}

TEST(Usage, RowsIdsTypesAndPfds) {
    auto a = sg("Trip", "", "", false, 0.5);
    auto b = sg("trip", "", "Alarm", true, 0.1);
    auto c = sg("Trip", "", "Interlock", false, 0.01);
    auto d = sg("TRIP", "", "", true, 0.1);
    auto e = sg("Trip", "", "", true);
    auto s = rows_of({{a}, {b, d}, {c, e}});
    auto u = sgr::usage(*s);
    ASSERT_EQ(u.size(), 1u);
    const auto& use = u.at(0);
    // The type is the first one given in worksheet order: the first record has none, the second
    // says "Alarm", and the later "Interlock" is ignored.
    EXPECT_EQ(use.type, "Alarm");
    // Five records stand on three rows. Rows count once each, while ids keeps every record in
    // worksheet order.
    EXPECT_EQ(use.rows.size(), 3u);
    EXPECT_EQ(use.ids, (QStringList{a->id, b->id, d->id, c->id, e->id}));
    EXPECT_TRUE(use.ipl);
    // Only claimed safeguards give a PFD, and equal values are listed once. 0.5 and 0.01 are
    // unclaimed, 0.1 comes twice, and the last record is claimed without a value.
    EXPECT_EQ(use.pfds, std::vector<double>{0.1});
    // find gives the address of the use held in the usage itself, not a copy, and null for a key
    // that is not there.
    EXPECT_EQ(u.find("|trip"), &use);
    EXPECT_EQ(u.find("|none"), nullptr);
}

// ----------------------------------------------------------------------- sync

TEST(Sync, NumbersNewSafeguardsInWorksheetOrder) {
    auto s = rows_of({{sg("A"), sg("B")}, {sg("a")}, {sg("C", "TAG-1")}});
    const auto* list = &s->safeguards;
    // The result counts new entries only: "a" on the second row joins the entry of "A", so four
    // records give three.
    EXPECT_EQ(sgr::sync(*s), 3);
    ASSERT_EQ(s->safeguards.size(), 3u);
    EXPECT_EQ(s->safeguards[0]->ref, "SG-001");
    EXPECT_EQ(s->safeguards[0]->key, "|a");
    EXPECT_EQ(s->safeguards[0]->members.size(), 2);
    EXPECT_EQ(s->safeguards[1]->ref, "SG-002");
    EXPECT_EQ(s->safeguards[2]->ref, "SG-003");
    EXPECT_EQ(s->safeguards[2]->tag, "TAG-1");
    EXPECT_EQ(s->counters->sg, 3);
    // The whole study is compared, so a second sync that rewrote even a counter or a member list
    // would show.
    const auto before = s->model_dump();
    EXPECT_EQ(sgr::sync(*s), 0);
    EXPECT_EQ(s->model_dump(), before);
    EXPECT_EQ(&s->safeguards, list);
}

// Rows 0 and 1 hold one safeguard as two records, g1 and g2, entered as SG-001 with a full
// verification. Row 2 holds an unverified one, SG-002. g1 and g2 are the very records in the
// study, so changing them is editing the worksheet with the ids kept.
class SyncedRegister : public ::testing::Test {
protected:
    // Some tests call this again inside a loop for a fresh start. It therefore sets every field
    // anew, and nothing from the previous pass may be relied on afterwards.
    void SetUp() override {
        g1 = sg("High level alarm", "LAH-101", "Alarm + operator response");
        g2 = sg("High level alarm", "LAH-101");
        s = rows_of({{g1}, {g2}, {sg("Relief valve", "PSV-1")}});
        sgr::sync(*s);
        e = s->safeguards[0];
        ASSERT_EQ(e->ref, "SG-001");
        sgr::verify(*e, "Verified", "Ann", "2024-03-01", "Function test");
    }
    Ptr<Safeguard> g1, g2;
    Ptr<Study> s;
    Ptr<SafeguardEntry> e;
};

// No safeguard has the old key any more, but the entry's members, matched by id, now share a new
// one. The entry takes over that key instead of a new entry being made, so the result is 0.
TEST_F(SyncedRegister, WordingChangedOnEveryRowKeepsNumberAndRecord) {
    g1->text = "High-high level alarm";
    g2->text = "High-high level alarm";
    EXPECT_EQ(sgr::sync(*s), 0);
    EXPECT_EQ(s->safeguards[0], e);
    EXPECT_EQ(e->key, "lah-101|high-high level alarm");
    EXPECT_EQ(e->text, "High-high level alarm");
    EXPECT_EQ(e->verification, "Verified");
    EXPECT_EQ(e->verified_by, "Ann");
    EXPECT_EQ(e->verification_note, "Function test");
}

// The takeover keeps the number, but the verification was made on the device with the old tag and
// can't stand for the new one.
TEST_F(SyncedRegister, TagChangedOnTakeoverResetsTheRecord) {
    g1->tag = "LAH-202";
    g2->tag = "LAH-202";
    EXPECT_EQ(sgr::sync(*s), 0);
    EXPECT_EQ(s->safeguards[0], e);
    EXPECT_EQ(e->ref, "SG-001");
    EXPECT_EQ(e->tag, "LAH-202");
    EXPECT_EQ(e->verification, "");
    EXPECT_EQ(e->verified_by, "");
    EXPECT_EQ(e->verified_on, "");
    // The old record is not lost: state, verifier, date and earlier note are joined into the
    // remarks, with the tag they belonged to.
    EXPECT_EQ(e->verification_note,
              "Earlier verification of LAH-101: Verified; by Ann; on 2024-03-01; Function test");
    // State, verifier and date must be cleared together. A name or date left without a state would
    // be reported as a problem.
    EXPECT_TRUE(sgr::verification_problems(*e).isEmpty());
    // and the next sync leaves it as it is
    const auto after = s->model_dump();
    // The reset must happen once only; repeating it would wrap the note in itself at each sync.
    EXPECT_EQ(sgr::sync(*s), 0);
    EXPECT_EQ(s->model_dump(), after);
}

// The wording changes too, so the entry does take over a new key. Both tags still fold to
// "lah-101", so the record is not reset.
TEST_F(SyncedRegister, TagCaseOrSpacingChangeIsNoOtherDevice) {
    g1->tag = " lah-101";
    g2->tag = "LAH-101 ";
    g1->text = g2->text = "Level alarm high";
    sgr::sync(*s);
    EXPECT_EQ(s->safeguards[0], e);
    EXPECT_EQ(e->verification, "Verified");
}

TEST_F(SyncedRegister, NewRecordsWithNewWordingGetANewEntry) {
    // These are new records with new ids. The same tag is not enough for a takeover; without a
    // shared member the old entry has no claim to the new wording.
    row_sgs(*s, 0) = {sg("Level alarm", "LAH-101")};
    row_sgs(*s, 1) = {sg("Level alarm", "LAH-101")};
    EXPECT_EQ(sgr::sync(*s), 1);
    ASSERT_EQ(s->safeguards.size(), 3u);
    EXPECT_EQ(s->safeguards[0], e);   // kept for its record, not used
    EXPECT_TRUE(e->members.isEmpty());
    EXPECT_EQ(e->key, "lah-101|high level alarm");
    EXPECT_EQ(s->safeguards[2]->ref, "SG-003");
}

// g1 still uses the old key, so the entry stays with it. g2 leaves its members and gets the next
// number, as one entry can't follow two wordings.
TEST_F(SyncedRegister, WordingChangedOnOneRowOnly) {
    g2->text = "Level alarm";
    EXPECT_EQ(sgr::sync(*s), 1);
    EXPECT_EQ(e->key, "lah-101|high level alarm");
    EXPECT_EQ(e->members, QStringList{g1->id});
    EXPECT_EQ(s->safeguards.back()->ref, "SG-003");
    EXPECT_EQ(s->safeguards.back()->members, QStringList{g2->id});
}

TEST_F(SyncedRegister, RemovedSafeguardIsKeptForItsRecordOnly) {
    struct Case {
        const char* field;
        QString SafeguardEntry::*member;
    };
    for (auto c : std::vector<Case>{{"verification", &SafeguardEntry::verification},
                                    {"verified_by", &SafeguardEntry::verified_by},
                                    {"verified_on", &SafeguardEntry::verified_on},
                                    {"verification_note", &SafeguardEntry::verification_note}}) {
        SetUp();
        // All four record fields are emptied and then one is set to a single blank. Any one of
        // them, even blank, is enough to keep an unused entry.
        sgr::verify(*e, "");
        (*e).*(c.member) = " ";
        // Holding the dropped entry keeps its memory in use, so the later comparison of pointers
        // can't be misled by a new entry at the same address.
        auto psv = s->safeguards[1];
        row_sgs(*s, 0).clear();
        row_sgs(*s, 1).clear();
        row_sgs(*s, 2).clear();
        EXPECT_EQ(sgr::sync(*s), 0);
        ASSERT_EQ(s->safeguards.size(), 1u) << c.field;
        EXPECT_EQ(s->safeguards[0], e);
        EXPECT_TRUE(e->members.isEmpty());
        // typed again: the kept entry is used again, the dropped number is not issued again
        row_sgs(*s, 0) = {sg("high level alarm", "LAH-101"), sg("Relief valve", "PSV-1")};
        // Only the relief valve counts as new. Its old SG-002 is free, but the counter still
        // stands at 2, so the next number is 3.
        EXPECT_EQ(sgr::sync(*s), 1);
        EXPECT_EQ(s->safeguards[0], e);
        EXPECT_EQ(e->members.size(), 1);
        EXPECT_EQ(s->safeguards[1]->ref, "SG-003");
        EXPECT_NE(s->safeguards[1], psv);
    }
}

// The sync tells its caller before its first change, and only when it
// changes something: the caller keeps the register aside only then.  The
// study as the caller sees it at the call is the study before the sync.
TEST_F(SyncedRegister, TellsBeforeItChangesAndOnlyWhenItDoes) {
    // Hands each edit the objects of the current pass. The table of cases is built once, before
    // SetUp replaces the study and its records.
    struct Parts {
        Ptr<Study> s;
        Ptr<Safeguard> g1, g2;
    };
    struct Case {
        const char* what;
        std::function<void(const Parts&)> edit;
        bool changes;
    };
    // What counts as a change is what the register stores. Blanks around a wording are trimmed
    // away, so nothing differs; other capitals keep the key but change the text shown. A repeat on
    // the same row adds an id to the members. A counter that is behind stays so while no number is
    // needed.
    const std::vector<Case> cases = {
        {"nothing edited", [](const Parts&) {}, false},
        {"blanks around the wording", [](const Parts& t) { t.g1->text = "  High level alarm\t"; }, false},
        {"a safeguard without wording", [](const Parts& t) { row_sgs(*t.s, 2).push_back(sg("  ", "LAH-9")); }, false},
        {"the same safeguard once more on a row it is on",
         [](const Parts& t) { row_sgs(*t.s, 0).push_back(sg("High level alarm", "LAH-101")); }, true},
        {"the register's counter behind, nothing new", [](const Parts& t) { t.s->counters->sg = 0; }, false},
        {"wording in other capitals", [](const Parts& t) { t.g1->text = "HIGH level alarm"; }, true},
        {"tag in other capitals", [](const Parts& t) { t.g1->tag = "lah-101"; }, true},
        {"first type met changed", [](const Parts& t) { t.g1->type = "Trip"; }, true},
        {"type given where there was none", [](const Parts& t) { row_sgs(*t.s, 2)[0]->type = "Relief"; }, true},
        {"a new safeguard", [](const Parts& t) { row_sgs(*t.s, 2).push_back(sg("Check valve")); }, true},
        {"rows in another order",
         [](const Parts& t) {
             auto& qs = t.s->nodes[0]->items[0]->causes[0]->consequences;
             // Text, tag and type come out the same after the swap; what differs is the order of
             // the member ids.
             std::swap(qs[0], qs[1]);
         },
         true},
        {"verified safeguard gone from the worksheet",
         [](const Parts& t) {
             // The entry stays for its verification, yet losing its members is still a change.
             row_sgs(*t.s, 0).clear();
             row_sgs(*t.s, 1).clear();
         },
         true},
        {"unverified safeguard gone from the worksheet", [](const Parts& t) { row_sgs(*t.s, 2).clear(); }, true},
        {"verified safeguard moved to another tag",
         [](const Parts& t) { t.g1->tag = t.g2->tag = "LAH-202"; }, true},
        {"an empty place in the register", [](const Parts& t) { t.s->safeguards.push_back(nullptr); }, true},
        {"an entry of a key no safeguard has",
         [](const Parts& t) {
             // With neither a use nor a record, this entry is dropped.
             auto lone = std::make_shared<SafeguardEntry>();
             lone->ref = "SG-009";
             lone->key = "|nothing";
             t.s->safeguards.insert(t.s->safeguards.begin(), lone);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.edit({s, g1, g2});
        // Taken after the edit and before the sync, so only the sync's own changes count.
        const json before = s->model_dump();
        int calls = 0;
        json at_call;
        sgr::sync(*s, [&] {
            ++calls;
            // The dump is made inside the call. Had the sync already changed anything by then, it
            // would differ from the one taken before.
            at_call = s->model_dump();
        });
        const json after = s->model_dump();
        EXPECT_EQ(after != before, c.changes);
        EXPECT_EQ(calls, c.changes ? 1 : 0);
        if (calls) {
            EXPECT_EQ(at_call, before);
        }
        // and a sync after it finds the register in step
        calls = 0;
        // One sync must settle everything: a second that still found something to do would call
        // back on each run.
        sgr::sync(*s, [&] { ++calls; });
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(s->model_dump(), after);
    }
}

TEST(Sync, OfTwoEntriesWithOneKeyTheLaterKeepsIt) {
    auto s = rows_of({{sg("Alarm")}});
    auto first = std::make_shared<SafeguardEntry>();
    first->ref = "SG-001";
    first->key = "|alarm";
    auto second = std::make_shared<SafeguardEntry>();
    second->ref = "SG-002";
    second->key = "|alarm";
    s->safeguards = {first, second};
    // The entry without a use has no record either, so it goes. No number is issued, as the other
    // one covers the safeguard.
    EXPECT_EQ(sgr::sync(*s), 0);
    EXPECT_EQ(s->safeguards, (List<SafeguardEntry>{second}));

    // With a verifier the first entry now has a record, so it stays, without members. The use
    // still goes to the later entry.
    first->verified_by = "Bob";
    s->safeguards = {first, second};
    sgr::sync(*s);
    EXPECT_EQ(s->safeguards, (List<SafeguardEntry>{first, second}));
    EXPECT_TRUE(first->members.isEmpty());
    EXPECT_EQ(second->members.size(), 1);
}

TEST(Sync, NormalizeBringsTheRegisterUpToDate) {
    // Checks first that a register sync is in place, so that its absence is reported here and not
    // as an empty register below.
    ASSERT_TRUE(bool(study::register_sync()));
    auto s = rows_of({{sg("Alarm")}});
    study::normalize(*s);
    ASSERT_EQ(s->safeguards.size(), 1u);
    EXPECT_EQ(s->safeguards[0]->ref, "SG-001");
}

// ----------------------------------------------------------------------- listing

TEST_F(SyncedRegister, RegisterPairsEntriesWithTheirUse) {
    row_sgs(*s, 2).clear();
    sgr::verify(*s->safeguards[1], "Failed", "Bob", "2024-01-02");
    // No sync has run since row 2 was cleared. The listing pairs entries with the worksheet as it
    // is now, so the second entry comes without a use. The name ends in an underscore because
    // register is a C++ keyword.
    auto reg = sgr::register_(*s);
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg[0].entry, e);
    ASSERT_TRUE(reg[0].use);
    EXPECT_EQ(reg[0].use->rows.size(), 2u);
    EXPECT_FALSE(reg[1].use);
}

TEST_F(SyncedRegister, EntryForFoldsCaseAndSpacing) {
    EXPECT_EQ(sgr::entry_for(*s, *sg(" high  LEVEL alarm", "lah-101")), e);
    // A safeguard not yet in the register gives null; looking it up makes no entry.
    EXPECT_EQ(sgr::entry_for(*s, *sg("Typed since", "X-1")), nullptr);
}

TEST_F(SyncedRegister, RegisterRows) {
    g1->claimed_ipl = true;
    g1->pfd = 0.1;
    g2->claimed_ipl = true;
    g2->pfd = 1e-5;
    auto later = sg("Water curtain", "WC-9");
    row_sgs(*s, 2) = {later};   // typed since the last sync; PSV-1 left the worksheet
    auto rows = sgr::register_rows(*s);
    ASSERT_EQ(rows.size(), 3u);

    // The names are compared in order, which needs a json object that keeps its insertion order.
    // The extra "_ver" comes after the table's own columns.
    std::vector<std::string> keys;
    for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
    std::vector<std::string> want;
    for (const auto& c : sgr::REGISTER_COLUMNS) want.push_back(c.toStdString());
    want.push_back("_ver");
    EXPECT_EQ(keys, want);

    const auto& r0 = rows[0];
    EXPECT_EQ(r0["SG No."], "SG-001");
    EXPECT_EQ(r0["Safeguard"], "High level alarm");
    EXPECT_EQ(r0["Tag"], "LAH-101");
    EXPECT_EQ(r0["Type"], "Alarm + operator response");
    EXPECT_EQ(r0["IPL claimed"], "Yes");
    // Both values are read from the worksheet without a sync, in row order; the small one is
    // written with an exponent.
    EXPECT_EQ(r0["PFD"], "0.1, 1e-05");
    // A number here, but a text when the safeguard is unused, so readers of this column must
    // handle both.
    EXPECT_EQ(r0["Credited on"], 2);
    // One line for each row, the last letter being the consequence's place under its cause.
    EXPECT_EQ(r0["Scenarios"], "Node 1 \u00b7 HAZOP 1.1.1.a\nNode 1 \u00b7 HAZOP 1.1.1.b");
    EXPECT_EQ(r0["Verification"], "Verified");
    EXPECT_EQ(r0["Verified by"], "Ann");
    EXPECT_EQ(r0["Verification date"], "2024-03-01");
    EXPECT_EQ(r0["Method / remarks"], "Function test");
    // The row's fill colour follows the state: one for Verified, another for Failed, and an empty
    // text when there is no state.
    EXPECT_EQ(r0["_ver"], "#c7ecc7");

    // no longer in the worksheet: no entry kept without a record, but listed
    // here since no sync has run yet
    const auto& r1 = rows[1];
    EXPECT_EQ(r1["SG No."], "SG-002");
    EXPECT_EQ(r1["Safeguard"], "Relief valve");
    EXPECT_EQ(r1["Tag"], "PSV-1");
    EXPECT_EQ(r1["Credited on"], "not used in the worksheet");
    EXPECT_EQ(r1["PFD"], "");
    EXPECT_EQ(r1["Scenarios"], "");
    EXPECT_EQ(r1["IPL claimed"], "");
    EXPECT_EQ(r1["Verification"], model::label_of(model::VERIFICATION_LABEL, "").toStdString());
    EXPECT_EQ(r1["_ver"], "");

    const auto& r2 = rows[2];
    // Uses without an entry come after all entries and have no number until a sync gives them one.
    EXPECT_EQ(r2["SG No."], "");
    EXPECT_EQ(r2["Safeguard"], "Water curtain");
    EXPECT_EQ(r2["Credited on"], 1);
    EXPECT_EQ(r2["Verification"], model::label_of(model::VERIFICATION_LABEL, "").toStdString());
    EXPECT_EQ(r2["Verified by"], "");

    sgr::verify(*s->safeguards[1], "Failed", "Bob", "2024-01-02");
    EXPECT_EQ(sgr::register_rows(*s)[1]["_ver"], "#f6c2bf");
}

// ----------------------------------------------------------------------- verification

TEST(ValidDate, IsoDateForms) {
    struct Case {
        const char* text;
        const char* date;   // nullptr: not a date
    };
    // A week without a day means its Monday: 2024-W11 is 11 March, and day 5 is Friday the 15th. A
    // week can end in the next year, as 2020-W53-7 does. 2021 has no week 53. Hyphens must be used
    // throughout or not at all, and digits must be ASCII.
    const std::vector<Case> cases = {
        {"2024-03-15", "2024-03-15"}, {" 2024-03-15\t", "2024-03-15"}, {"20240315", "2024-03-15"},
        {"2024-W11", "2024-03-11"},   {"2024-W11-5", "2024-03-15"},    {"2024W11", "2024-03-11"},
        {"2024W115", "2024-03-15"},   {"2020-W53-7", "2021-01-03"},    {"2024-02-29", "2024-02-29"},
        {"2023-02-29", nullptr},      {"2021-W53", nullptr},           {"2024-W00", nullptr},
        {"2024-W11-8", nullptr},      {"2024-W115", nullptr},          {"2024W11-5", nullptr},
        {"15/03/2024", nullptr},      {"2024-3-15", nullptr},          {"2024-0315", nullptr},
        {"0000-01-01", nullptr},      {"", nullptr},                   {"   ", nullptr},
        {"2024-03-15T10:00", nullptr}, {"\u0662\u0660\u0662\u0664-03-15", nullptr},
    };
    for (const auto& c : cases) {
        auto d = sgr::parse_date(QString::fromUtf8(c.text));
        EXPECT_EQ(sgr::valid_date(QString::fromUtf8(c.text)), c.date != nullptr) << c.text;
        if (c.date && d) {
            EXPECT_EQ(d->toString(Qt::ISODate), c.date) << c.text;
        }
    }
}

TEST(Verify, ChecksInOrderAndLeavesTheRecordOnRefusal) {
    SafeguardEntry e;
    e.verification = "Verified";
    e.verified_by = "Ann";
    e.verified_on = "2024-01-01";
    e.verification_note = "n";
    // A full copy to compare with after each refusal: verify must make all its checks before it
    // writes the first field.
    const SafeguardEntry before = e;
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    const QString states = "Not verified, Verified, Failed";
    struct Case {
        QString state, by, on, message;
    };
    // The first failing check gives the message: state, then name, then date form, then future.
    // 'verified' in small letters is refused for its state although name and date are missing too.
    // Failed needs a name and date just as Verified does.
    const std::vector<Case> cases = {
        {"verified", "", "", "'verified' is not a verification state (" + states + ")."},
        {"Done", "Ann", "2024-01-01", "'Done' is not a verification state (" + states + ")."},
        {"Verified", "  ", "2024-01-01", "Say who verified it."},
        {"Failed", "Ann", "2023-02-29", "Give the verification date as YYYY-MM-DD."},
        {"Failed", "Ann", "15/03/2024", "Give the verification date as YYYY-MM-DD."},
        {"Verified", "Ann", "", "Give the verification date as YYYY-MM-DD."},
        {"Verified", "Ann", tomorrow, "The verification date is in the future."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refused([&] { sgr::verify(e, c.state, c.by, c.on, "x"); }), c.message) << c.state.toStdString();
        EXPECT_EQ(e, before);
    }
}

TEST(Verify, StoresTrimmedTextsAndTheDateInItsOneForm) {
    SafeguardEntry e;
    // Today is the latest date accepted; the test above has tomorrow refused.
    sgr::verify(e, "Verified", "  Ann Lee ", " " + QDate::currentDate().toString(Qt::ISODate) + " ", "  walk-down ");
    EXPECT_EQ(e.verification, "Verified");
    EXPECT_EQ(e.verified_by, "Ann Lee");
    EXPECT_EQ(e.verified_on, QDate::currentDate().toString(Qt::ISODate));
    EXPECT_EQ(e.verification_note, "walk-down");
    // Called without a note, verify empties the old one, so "walk-down" does not carry over to the
    // new result.
    sgr::verify(e, "Failed", "Bob", "20240315");
    EXPECT_EQ(e.verified_on, "2024-03-15");
    EXPECT_EQ(e.verification_note, "");
    sgr::verify(e, "Failed", "Bob", "2024-W11-5");
    EXPECT_EQ(e.verified_on, "2024-03-15");
}

TEST(Verify, NotVerifiedClearsTheRecord) {
    Recommendation r;
    sgr::verify(r, "Verified", "Ann", "2024-01-01", "note");
    // An empty state clears the record without looking at the rest: the bad date is not refused,
    // and neither the name nor the note is stored.
    sgr::verify(r, "", "Bob", "not a date", "note");
    EXPECT_EQ(r.verification, "");
    EXPECT_EQ(r.verified_by, "");
    EXPECT_EQ(r.verified_on, "");
    EXPECT_EQ(r.verification_note, "");
}

TEST(VerificationProblems, StoredRecords) {
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    struct Case {
        QString state, by, on, note;
        QStringList problems;
    };
    // A state needs both name and date, and each missing one is reported, name first. A bad date
    // is quoted as stored, leading blank included. A note alone is no problem, which the record
    // left by a tag change depends on.
    const std::vector<Case> cases = {
        {"Failed", "", "", "", {"verified, but not by whom", "verified, but the date is missing"}},
        {"Verified", "Ann", "2024-01-01", "", {}},
        {"Verified", " ", " 15/03/2024", "",
         {"verified, but not by whom", "verification date ' 15/03/2024' is not a date (YYYY-MM-DD)"}},
        {"Verified", "Ann", tomorrow, "", {"verification date " + tomorrow + " is in the future"}},
        {"", "", "", "only a note", {}},
        {"", "Ann", "", "", {"verifier or date recorded, but not marked Verified or Failed"}},
        {"", "", "2024-01-01", "", {"verifier or date recorded, but not marked Verified or Failed"}},
    };
    for (const auto& c : cases) {
        // The fields are set directly because verify would refuse most of these records.
        SafeguardEntry e;
        e.verification = c.state;
        e.verified_by = c.by;
        e.verified_on = c.on;
        e.verification_note = c.note;
        EXPECT_EQ(sgr::verification_problems(e), c.problems);
        // The same list is expected for a recommendation, which gets no note here: a note has no
        // part in the result.
        Recommendation r;
        r.verification = c.state;
        r.verified_by = c.by;
        r.verified_on = c.on;
        EXPECT_EQ(sgr::verification_problems(r), c.problems);
    }
}

}  // namespace
