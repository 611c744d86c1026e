// The recommendations register: creation, where entries are raised,
// citations, priority, paste, delete; finding and suggesting entries.
#include "hzn/study.h"
#include "hzn/tables.h"
#include "study/study_fixture.h"

#include <gtest/gtest.h>

using namespace hzn::study;
using hzn::study::testing::Sheet;

namespace {

// Three levels, low to high, with a lookup table on the diagonal.
void small_matrix(hzn::model::Study& s) {
    auto m = std::make_shared<hzn::model::RiskMatrix>();
    m->method = "lookup";
    for (const char* code : {"L", "M", "H"}) {
        auto lv = std::make_shared<hzn::model::RiskLevel>();
        lv->code = code;
        // The label differs from the code so that the tests can tell which one a priority shows:
        // "H risk", not "H".
        lv->label = QString(code) + " risk";
        m->levels.push_back(lv);
    }
    for (int r = 1; r <= 3; ++r) {
        auto sv = std::make_shared<hzn::model::SeverityLevel>();
        sv->rank = r;
        m->severities.push_back(sv);
        auto lk = std::make_shared<hzn::model::LikelihoodLevel>();
        lk->rank = r;
        m->likelihoods.push_back(lk);
    }
    // Each key joins two ranks, and five of the nine pairs have no level. The tests below rank
    // just "1,1" and "3,3".
    m->cells = {{"1,1", "L"}, {"2,2", "M"}, {"3,3", "H"}, {"1,3", "M"}};
    s.risk_matrix = m;
}

QStringList refs(const hzn::model::List<hzn::model::Recommendation>& list) {
    QStringList out;
    for (const auto& r : list) out << r->ref;
    return out;
}

// Returns the message of a refusal, or a marker that no expected message equals. Other exceptions
// pass through and fail the test.
QString ambiguity(const std::function<void()>& f) {
    try {
        f();
    } catch (const AmbiguousRecommendation& e) {
        return e.message();
    }
    return "(no refusal)";
}

}  // namespace

// ---------------------------------------------------------------- register operations

TEST(StudyRecs, AddLinksBothSidesAndStampsTheSession) {
    Sheet w;
    auto q = w.row();
    auto sc = w.lopa("LOPA-001");
    // An id that is already on the row must stay in front; the new link is appended.
    q->recommendation_ids << "other";
    auto rec = add_recommendation(*w, "Fit alarm", {q.get(), sc.get(), "S1"});
    EXPECT_EQ(rec->ref, "REC-001");
    EXPECT_EQ(rec->text, "Fit alarm");
    EXPECT_EQ(rec->session_id, "S1");
    EXPECT_EQ(w.study->recommendations.back(), rec);
    EXPECT_EQ(q->recommendation_ids, QStringList({"other", rec->id}));
    EXPECT_EQ(sc->recommendation_ids, QStringList({rec->id}));
    // A row is cited by its place in the worksheet and a LOPA scenario by its reference.
    EXPECT_EQ(rec_links(*w, rec->id), QStringList({"1.1.1.a", "LOPA-001"}));
}

TEST(StudyRecs, AddWithoutTextKeepsTextAsGiven) {
    Sheet w;
    // The next number comes from the existing reference, not from the number of entries: one
    // entry, REC-003, leads to REC-004.
    w.rec("REC-003");
    auto blank = add_recommendation(*w);
    EXPECT_EQ(blank->ref, "REC-004");
    EXPECT_EQ(blank->text, "");
    EXPECT_EQ(blank->session_id, "");
    // Here the text is stored untrimmed, unlike in use_recommendation.
    auto spaced = add_recommendation(*w, "  as typed  ");
    EXPECT_EQ(spaced->text, "  as typed  ");
    EXPECT_EQ(w.study->recommendations.size(), 3u);
}

TEST(StudyRecs, WhereAnEntryIsRaised) {
    Sheet w;
    auto n1 = w.node("P-1");
    auto i1 = Sheet::item(n1, "whatif");
    auto c1 = Sheet::cause(i1);
    auto q1 = Sheet::cons(c1);
    auto q2 = Sheet::cons(c1);
    auto n2 = w.node();
    auto q3 = Sheet::cons(Sheet::cause(Sheet::item(n2, "hazop")));
    auto sc = w.lopa("LOPA-007");
    auto rec = w.rec("REC-001");
    // The links are made in the order q3, q1, LOPA on purpose. The results must follow the
    // worksheet, with q1 first, and put LOPA scenarios last.
    for (auto* ids : {&q3->recommendation_ids, &q1->recommendation_ids, &sc->recommendation_ids}) ids->push_back(rec->id);

    EXPECT_EQ(rec_links(*w, rec->id), QStringList({"P-1.1.1.a", "2.1.1.a", "LOPA-007"}));
    EXPECT_EQ(rec_scenarios(*w, rec->id),
              QStringList({"Node P-1 \u00b7 What-If P-1.1.1.a", "Node 2 \u00b7 HAZOP 2.1.1.a", "LOPA-007"}));
    // LOPA scenarios are not worksheet rows, so two results remain, and q2 is left out because it
    // was never linked.
    auto rs = rec_rows(*w, rec->id);
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[0].consequence, q1);
    EXPECT_EQ(rs[1].consequence, q3);
    EXPECT_TRUE(rec_links(*w, "nobody").isEmpty());
    EXPECT_TRUE(rec_scenarios(*w, "nobody").isEmpty());
    EXPECT_TRUE(rec_rows(*w, "nobody").empty());
    (void)q2;
}

TEST(StudyRecs, ScenarioCitationWithUnknownMethod) {
    Sheet w;
    auto n = w.node();
    // The method has no label, so its place stays empty and two blanks follow the dot in the
    // citation.
    Sheet::cons(Sheet::cause(Sheet::item(n, "fmea")));
    auto r = rows(*w).to_vector().at(0);
    EXPECT_EQ(scenario_ref(*w, r), "Node 1 \u00b7  1.1.1.a");
}

TEST(StudyRecs, ScenarioTextLeavesOutEmptyParts) {
    Sheet w;
    auto n = w.node();
    auto item = Sheet::item(n, "whatif", "What if the pump stops?");
    auto c = Sheet::cause(item, "");
    Sheet::cons(c, "Loss of flow");
    auto r = rows(*w).to_vector().at(0);
    const QString label = hzn::tables::item_label(*item);
    // An empty label would itself be left out, and the expected texts below, which start with it,
    // would no longer hold.
    ASSERT_FALSE(label.isEmpty());
    EXPECT_EQ(scenario_text(r), label + " / Loss of flow");
    // The row shares the cause object, so the new text shows without collecting the rows again.
    c->text = "Trip";
    EXPECT_EQ(scenario_text(r), label + " / Trip / Loss of flow");
    auto blank_item = std::make_shared<hzn::model::Item>();
    blank_item->method = "whatif";
    // With empty cause and consequence the item label stands alone, without a trailing separator.
    Row bare(r.node, blank_item, std::make_shared<hzn::model::Cause>(), std::make_shared<hzn::model::Consequence>(), "x");
    EXPECT_EQ(scenario_text(bare), hzn::tables::item_label(*blank_item));
}

TEST(StudyRecs, PasteLinksOnlyNewIdsThatTheRegisterHolds) {
    Sheet w;
    auto q = w.row();
    auto a = w.rec("REC-001");
    auto b = w.rec("REC-002");
    auto c = w.rec("REC-003");
    q->recommendation_ids = {b->id};
    EXPECT_EQ(paste_recommendations(*w, *q, {b->id}), 0);
    EXPECT_EQ(q->recommendation_ids, QStringList({b->id}));
    // Of the five ids, a is linked, "deleted-entry" is not in the register, the second a and b are
    // already on the row, and c is linked. That makes 2, appended in pasted order.
    EXPECT_EQ(paste_recommendations(*w, *q, {a->id, "deleted-entry", a->id, b->id, c->id}), 2);
    EXPECT_EQ(q->recommendation_ids, QStringList({b->id, a->id, c->id}));
}

TEST(StudyRecs, PriorityOwnOrWorstUnmitigatedRowLevel) {
    Sheet w;
    small_matrix(*w);
    auto q1 = w.row();
    auto q2 = w.row();
    auto q3 = w.row();
    q1->severity = 1;
    q1->likelihood = 1;
    q2->severity = 3;
    q2->likelihood = 3;
    q2->severity_m = 1;   // mitigated ranking does not count
    q2->likelihood_m = 1;
    q3->severity = 2;     // one rank missing: nothing to rank
    auto rec = w.rec("REC-001");
    q1->recommendation_ids << rec->id;
    q3->recommendation_ids << rec->id;
    // Only q1 counts here, with both ranks at 1. The half-ranked q3 neither raises the level nor
    // blocks it.
    EXPECT_EQ(rec_priority(*w, *rec), "L risk");
    q2->recommendation_ids << rec->id;
    // The worst row wins: q2 is H with ranks 3 and 3, although its mitigated ranks of 1 and 1
    // would give L.
    EXPECT_EQ(rec_priority(*w, *rec), "H risk");
    // A priority set on the entry goes before the rows and is returned as typed, blanks included.
    rec->priority = " low ";
    EXPECT_EQ(rec_priority(*w, *rec), " low ");
}

TEST(StudyRecs, PriorityEmptyWhenNothingCanBeRanked) {
    Sheet w;
    small_matrix(*w);
    auto q = w.row();
    q->likelihood = 2;
    auto sc = w.lopa("LOPA-001");
    // Even with a severity set, a LOPA scenario adds nothing to the priority.
    sc->severity = 3;
    auto rec = w.rec("REC-001");
    sc->recommendation_ids << rec->id;
    EXPECT_EQ(rec_priority(*w, *rec), "");   // only LOPA scenarios
    q->recommendation_ids << rec->id;
    EXPECT_EQ(rec_priority(*w, *rec), "");   // a row without both ranks
}

TEST(StudyRecs, DeleteRemovesEveryLinkAndKeepsTheNumberUsed) {
    Sheet w;
    auto q1 = w.row();
    auto q2 = w.row();
    auto sc = w.lopa("LOPA-001");
    auto a = add_recommendation(*w, "a");
    auto b = add_recommendation(*w, "b", {.link_consequence = q1.get(), .link_lopa = sc.get()});
    auto c = add_recommendation(*w, "c");
    // These lists replace the links made above and put b at a different place in each, so the
    // delete has to search every list and keep the order of the rest.
    q1->recommendation_ids = {a->id, b->id, c->id};
    q2->recommendation_ids = {b->id};
    sc->recommendation_ids = {c->id, b->id, a->id};

    delete_recommendation(*w, *b);
    EXPECT_EQ(refs(w.study->recommendations), QStringList({"REC-001", "REC-003"}));
    EXPECT_EQ(q1->recommendation_ids, QStringList({a->id, c->id}));
    EXPECT_TRUE(q2->recommendation_ids.isEmpty());
    EXPECT_EQ(sc->recommendation_ids, QStringList({c->id, a->id}));
    // The gap at REC-002 is not filled: numbering goes on after the highest reference left,
    // REC-003.
    EXPECT_EQ(add_recommendation(*w)->ref, "REC-004");
}

TEST(StudyRecs, DeleteOfTheRegistersOwnLastReference) {
    Sheet w;
    auto q = w.row();
    add_recommendation(*w, "only", {.link_consequence = q.get()});
    // The caller hands over the register's own record and nothing else holds it.
    delete_recommendation(*w, *w.study->recommendations.front());
    EXPECT_TRUE(w.study->recommendations.empty());
    EXPECT_TRUE(q->recommendation_ids.isEmpty());
}

TEST(StudyRecs, DeleteOfARecordNotInTheRegisterChangesNothing) {
    Sheet w;
    auto q = w.row();
    auto a = add_recommendation(*w, "a", {.link_consequence = q.get()});
    hzn::model::Recommendation stranger;
    // Same id but another object: the delete goes by the record itself, so a copy is refused
    // before any link is touched.
    stranger.id = a->id;
    const auto before = w.study->model_dump();
    EXPECT_THROW(delete_recommendation(*w, stranger), hzn::InvalidValue);
    EXPECT_EQ(w.study->model_dump(), before);
}

// ---------------------------------------------------------------- find_rec

TEST(StudyFindRec, ByReference) {
    Sheet w;
    w.rec("REC-003", "Other");
    auto target = w.rec("REC-004", "Fit a high-level alarm");
    // The reference may be the whole text, the part before a colon or the first word. What follows
    // it plays no part in the match.
    for (const char* typed : {"REC-004", "rec-004", "  REC-004\t", "REC-004: anything at all", "REC-004 check the vent",
                              "rec-004 : Fit alarm"})
        EXPECT_EQ(find_rec(*w, typed), target) << typed;
    EXPECT_EQ(find_rec(*w, "REC-4"), nullptr);   // text, not numbers
    EXPECT_EQ(find_rec(*w, "REC-0004"), nullptr);
}

TEST(StudyFindRec, ByWordingIgnoringCaseAndSpacing) {
    Sheet w;
    auto target = w.rec("REC-001", "Fit a high-level alarm");
    // Outer blanks go, runs of blanks and tabs count as one blank, and case is ignored.
    // Punctuation still counts, and the wording must match in full, as the next two checks show.
    EXPECT_EQ(find_rec(*w, "  fit A   high-level\talarm "), target);
    EXPECT_EQ(find_rec(*w, "Fit a high-level alarm."), nullptr);
    EXPECT_EQ(find_rec(*w, "Fit a high-level alarms"), nullptr);
    EXPECT_EQ(find_rec(*w, ""), nullptr);
    EXPECT_EQ(find_rec(*w, "   "), nullptr);
    EXPECT_EQ(find_rec(*w, QString()), nullptr);
}

TEST(StudyFindRec, WholeTextReferenceAndLeadingColon) {
    Sheet w;
    auto odd = w.rec("REC 7", "x");           // a reference holding a blank matches the whole text
    auto colon = w.rec("X", ": check the vent");
    EXPECT_EQ(find_rec(*w, "rec 7"), odd);
    EXPECT_EQ(find_rec(*w, ":  Check the VENT"), colon);   // no number part; wording decides
}

TEST(StudyFindRec, EmptyReferenceIsNeverAReferenceMatch) {
    Sheet w;
    auto blank = w.rec("", "Old import");
    auto target = w.rec("REC-001", "Check the vent");
    // ": ..." has an empty number part: an entry without a reference must not take it.
    EXPECT_EQ(find_rec(*w, ": Check the vent"), nullptr);
    EXPECT_EQ(find_rec(*w, "Check the vent"), target);
    EXPECT_EQ(find_rec(*w, "old import"), blank);
}

TEST(StudyFindRec, TiesSettledByPreferOrRefused) {
    Sheet w;
    auto a = w.rec("REC-001", "Fit alarm");
    auto b = w.rec("REC-002", "fit  ALARM");
    // The preferred ids narrow the two matches to one. The unknown "x" matches nothing and does no
    // harm.
    EXPECT_EQ(find_rec(*w, "Fit alarm", {b->id, "x"}), b);
    EXPECT_EQ(find_rec(*w, "Fit alarm", {a->id}), a);
    const QString msg = "'Fit alarm' matches more than one recommendation (REC-001, REC-002). "
                        "Pick it in the Recommendations register or type its full wording.";
    EXPECT_EQ(ambiguity([&] { find_rec(*w, " Fit alarm "); }), msg);
    // Preferring both entries leaves the tie as it was, so it is refused with the same message.
    EXPECT_EQ(ambiguity([&] { find_rec(*w, "Fit alarm", {a->id, b->id}); }), msg);
}

TEST(StudyFindRec, RepeatedReferenceIgnoresTheWordingBehindIt) {
    Sheet w;
    auto a = w.rec("REC-004", "Open the bypass");
    auto b = w.rec("REC-004", "Close the valve");
    EXPECT_EQ(find_rec(*w, "REC-004: Close the valve", {b->id}), b);
    EXPECT_EQ(find_rec(*w, "REC-004", {a->id}), a);
    // The text behind the reference equals b's wording exactly, yet it does not settle the tie.
    // Only a preferred id does.
    EXPECT_EQ(ambiguity([&] { find_rec(*w, "rec-004: Close the valve"); }),
              "'rec-004: Close the valve' matches more than one recommendation (REC-004, REC-004). "
              "Pick it in the Recommendations register or type its full wording.");
}

TEST(StudyFindRec, ReferenceMatchesWinOverWording) {
    Sheet w;
    auto by_wording = w.rec("REC-001", "REC-002");
    auto by_ref = w.rec("REC-002", "Something");
    // The text is one entry's reference and another's wording. The reference match decides alone,
    // so this is no tie.
    EXPECT_EQ(find_rec(*w, "REC-002"), by_ref);
    (void)by_wording;
}

TEST(StudyFindRec, MessageQuotesFirstFortyCharacters) {
    Sheet w;
    const QString wording = "Provide a second independent high level trip on the separator";
    w.rec("REC-001", wording);
    w.rec("REC-002", wording);
    const QString msg = ambiguity([&] { find_rec(*w, wording); });
    EXPECT_TRUE(msg.startsWith("'" + wording.left(40) + "' matches more than one recommendation (REC-001, REC-002)."))
        << msg.toStdString();
}

// ---------------------------------------------------------------- suggest_recs

TEST(StudySuggest, NoTextGivesTheFirstEntries) {
    Sheet w;
    // The number is padded to three digits, so 1 gives REC-001 and 14 gives REC-014.
    for (int i = 1; i <= 14; ++i) w.rec(QString("REC-%1").arg(i, 3, 10, QChar('0')));
    auto out = suggest_recs(*w, "");
    // Without a limit argument the list stops at 12, so the last two of the 14 entries are left
    // out.
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out.front()->ref, "REC-001");
    EXPECT_EQ(out.back()->ref, "REC-012");
    EXPECT_EQ(suggest_recs(*w, "   ", 3).size(), 3u);
    // A limit of zero gives nothing, although "rec" occurs in every reference.
    EXPECT_TRUE(suggest_recs(*w, "rec", 0).empty());
}

TEST(StudySuggest, EveryWordSomewhereInTheHay) {
    Sheet w;
    w.rec("REC-001", "Install alarms on the tank");
    w.rec("REC-002", "Alarm test procedure");
    w.rec("REC-003", "Check the tank level");
    EXPECT_EQ(refs(suggest_recs(*w, "alarm")), QStringList({"REC-001", "REC-002"}));   // inside a longer word
    // Both words must occur, in any order: REC-002 lacks "tank" and REC-003 lacks "alarm".
    EXPECT_EQ(refs(suggest_recs(*w, "TANK alarm")), QStringList({"REC-001"}));
    EXPECT_EQ(refs(suggest_recs(*w, "rec-003")), QStringList({"REC-003"}));
    // The colon is part of the word searched for, and no entry holds "alarm:" until REC-004 is
    // added.
    EXPECT_TRUE(suggest_recs(*w, "alarm:").empty());
    w.rec("REC-004", "Alarm: high level");
    EXPECT_EQ(refs(suggest_recs(*w, "alarm:")), QStringList({"REC-004"}));
}

TEST(StudySuggest, ReferencePrefixFirstThenTextOrder) {
    Sheet w;
    w.rec("REC-1000", "pump seal");
    w.rec("REC-999", "pump trip");
    w.rec("REC-010", "pump");
    w.rec("ZZ-1", "rec- pump");   // matches only through its wording
    w.rec("REC-010", "second pump");
    // References are ordered as text, not as numbers: "REC-1000" comes before "REC-999" because
    // "1" sorts before "9".
    EXPECT_EQ(refs(suggest_recs(*w, "rec pump")), QStringList({"REC-010", "REC-010", "REC-1000", "REC-999", "ZZ-1"}));
    auto out = suggest_recs(*w, "rec pump");
    EXPECT_EQ(out[0]->text, "pump");   // equal keys keep register order
    // The limit is applied after sorting. The two entries kept were registered third and fifth.
    EXPECT_EQ(refs(suggest_recs(*w, "rec pump", 2)), QStringList({"REC-010", "REC-010"}));
}

// ---------------------------------------------------------------- use_recommendation

TEST(StudyUseRec, LinksTheNamedEntryOnce) {
    Sheet w;
    auto q = w.row();
    auto rec = w.rec("REC-004", "Fit alarm");
    EXPECT_EQ(use_recommendation(*w, *q, "rec-004"), rec);
    // The second call finds the entry by its wording and returns it again without adding a second
    // link.
    EXPECT_EQ(use_recommendation(*w, *q, "fit ALARM"), rec);
    EXPECT_EQ(q->recommendation_ids, QStringList({rec->id}));
    EXPECT_EQ(w.study->recommendations.size(), 1u);
}

TEST(StudyUseRec, CreatesANewEntryFromTheTrimmedText) {
    Sheet w;
    auto q = w.row();
    w.rec("REC-001", "Other");
    // The typed reference is unknown, so it stays in the wording and the entry gets the next
    // number, REC-002.
    auto made = use_recommendation(*w, *q, "  REC-099: Replace the pump ", "S7");
    EXPECT_EQ(made->ref, "REC-002");
    EXPECT_EQ(made->text, "REC-099: Replace the pump");
    EXPECT_EQ(made->session_id, "S7");
    EXPECT_EQ(q->recommendation_ids, QStringList({made->id}));
    // Blank text names no entry, so an empty one is created and linked. Committing a blank line
    // through set_recommendation_lines creates nothing.
    auto blank = use_recommendation(*w, *q, "   ");
    EXPECT_EQ(blank->text, "");
    EXPECT_EQ(q->recommendation_ids.size(), 2);
}

TEST(StudyUseRec, RowsOwnEntryWinsAndAmbiguityChangesNothing) {
    Sheet w;
    auto q = w.row();
    auto a = w.rec("REC-001", "Fit alarm");
    auto b = w.rec("REC-002", "Fit alarm");
    q->recommendation_ids = {b->id};
    // The row's own links serve as the preferred ids, so b is chosen although a has the same
    // wording.
    EXPECT_EQ(use_recommendation(*w, *q, "fit alarm"), b);
    EXPECT_EQ(q->recommendation_ids, QStringList({b->id}));
    auto other = w.row();
    const auto before = w.study->model_dump();
    // This row holds neither entry, so the tie stands. The refusal must come before anything is
    // created or linked, which the dump confirms.
    EXPECT_THROW(use_recommendation(*w, *other, "Fit alarm"), AmbiguousRecommendation);
    EXPECT_EQ(w.study->model_dump(), before);
    (void)a;
}
