/*
 * Turns pairs of severity and likelihood ranks into risk levels and compares the results with
 * values worked out by hand. Most cases start from the ready-made 5 x 5 example or a small 3 x 3
 * matrix, change one setting and ask again. Two ways of finding a level run through the tests:
 * reading a code from the cell map, or computing a score and looking for the band that holds it.
 * Later tests check the fault messages, the renumbering of a rank across a whole study, and the
 * JSON form used to exchange matrices. Each test builds its own matrices, so edits made in one do
 * not reach another.
 */
#include "hzn/risk.h"

#include "core/errors.h"
#include "core/text.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;
namespace risk = hzn::risk;

namespace {

// The bounds are stored as given, in whatever order they come: the reversed-band case further down
// relies on this when it passes 30 and 26. The level belongs to no matrix until it is put into a
// `levels` list, whose order also ranks it.
Ptr<RiskLevel> band(const char* code, std::optional<double> lo, std::optional<double> hi) {
    auto l = std::make_shared<RiskLevel>();
    l->code = code;
    l->min_score = lo;
    l->max_score = hi;
    return l;
}

// A 3 x 3 score matrix with bands 1-2 (L), 3-5 (M), 6-9 (H).
Ptr<RiskMatrix> score_matrix(const QString& method) {
    // The new matrix arrives with four levels of its own (L, M, H, E), which the next line
    // replaces by three. Its cells are not rewritten here, so a caller that wants them to follow
    // the new bands must run fill_cells_from_scores.
    auto m = risk::new_matrix(3, 3, method);
    m->levels = {band("L", 1, 2), band("M", 3, 5), band("H", 6, 9)};
    return m;
}

// Walks the ranks of the axes instead of the cell map, so a cell counts only if its lookup ends in
// a level. A missing cell or a code without a level lowers the result below rows times columns.
int count_levels(const RiskMatrix& m) {
    int n = 0;
    for (const auto& s : m.severities)
        for (const auto& l : m.likelihoods) n += risk::level_for(m, s->rank, l->rank) != nullptr;
    return n;
}

}  // namespace

TEST(RiskExample, IsACompleteMarkedExampleWithATargetPerSeverity) {
    auto m = risk::example_matrix();
    EXPECT_TRUE(m->is_example);
    EXPECT_EQ(m->method, "lookup");
    // These sizes are asserted, not just expected, because the checks below take the front and
    // back of `levels`.
    ASSERT_EQ(m->severities.size(), 5u);
    ASSERT_EQ(m->likelihoods.size(), 5u);
    ASSERT_EQ(m->levels.size(), 4u);
    EXPECT_EQ(m->cells.size(), 25u);
    EXPECT_TRUE(risk::matrix_problems(*m).isEmpty()) << risk::matrix_problems(*m).join("\n").toStdString();
    EXPECT_EQ(count_levels(*m), 25);

    // Holds the target of the severity before, and is empty on the first pass because rank 1 has
    // nothing to be compared with. Going down the list, each target must be strictly smaller than
    // the last; an equal one fails.
    std::optional<double> last;
    for (const auto& s : m->severities) {
        EXPECT_TRUE(valid_frequency(s->tmel_per_yr)) << s->rank;
        if (last) {
            EXPECT_LT(*s->tmel_per_yr, *last) << "a worse severity has a stricter target";
        }
        last = s->tmel_per_yr;
        for (const auto& c : m->categories) EXPECT_FALSE(s->descriptions[c].isEmpty());
    }
    for (const auto& l : m->levels) EXPECT_TRUE(text::is_hex_colour(l->color)) << l->code.toStdString();
    EXPECT_TRUE(m->levels.back()->requires_recommendation);
    EXPECT_FALSE(m->levels.front()->requires_recommendation);

    // The corner cells and the worst cell.
    EXPECT_EQ(risk::level_for(*m, 1, 1)->code, "L");
    EXPECT_EQ(risk::level_for(*m, 5, 5)->code, "E");
    // Together with the corner above, this shows that the first argument is the severity: 5,1 is
    // the worst severity at the lowest likelihood.
    EXPECT_EQ(risk::level_for(*m, 5, 1)->code, "M");

    // Each call gives a new, independent matrix.
    auto other = risk::example_matrix();
    EXPECT_NE(other.get(), m.get());
    // The pointers must differ while the contents agree, so equality here compares values. Other
    // tests depend on the independence: they edit their example freely.
    EXPECT_TRUE(*other == *m);
}

// Only the method of the second matrix changes, so the same pair of ranks is answered once from
// the cells and once from the bands. For 5,5 the cell holds E, and the product 25 must lie in the
// band of E as well. If either the cell table or a band is edited alone, this test fails.
TEST(RiskExample, CellTableAgreesWithItsScoreBands) {
    auto lookup = risk::example_matrix();
    auto product = risk::example_matrix();
    product->method = "product";
    for (const auto& s : lookup->severities)
        for (const auto& l : lookup->likelihoods) {
            auto a = risk::level_for(*lookup, s->rank, l->rank);
            auto b = risk::level_for(*product, s->rank, l->rank);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->code, b->code) << s->rank << "," << l->rank;
        }
    EXPECT_TRUE(risk::matrix_problems(*product).isEmpty());
}

// The severity is either rank of the pair that may be absent, and so is the likelihood; both give
// no level, as does a rank outside the table. A code that matches no level is treated just like a
// cell that is not there.
TEST(RiskLevelFor, LookupGivesTheMatrixOwnLevelOrNone) {
    auto m = risk::example_matrix();
    auto l = risk::level_for(*m, 4, 4);
    ASSERT_TRUE(l);
    EXPECT_EQ(l.get(), risk::level_by_code(*m, l->code).get()) << "the matrix's own record, not a copy";
    EXPECT_FALSE(risk::level_for(*m, std::nullopt, 3));
    EXPECT_FALSE(risk::level_for(*m, 3, std::nullopt));
    EXPECT_FALSE(risk::level_for(*m, 9, 1)) << "no such cell";
    m->cells["2,2"] = "Z";
    EXPECT_FALSE(risk::level_for(*m, 2, 2)) << "a code no level has";
    m->cells.erase("2,2");
    EXPECT_FALSE(risk::level_for(*m, 2, 2));
}

// The table tests the edges of the bands. As a product, 1 x 2 = 2 is still L and 1 x 3 = 3 is
// already M; as a sum, 2 + 3 = 5 is the last M and 3 + 3 = 6 the first H.
TEST(RiskLevelFor, ScoreMethodsUseBandsInclusiveAndTheWorstOfOverlaps) {
    struct Case {
        const char* method;
        int s, l;
        const char* code;   // nullptr: none
    } cases[] = {
        {"product", 1, 1, "L"}, {"product", 1, 2, "L"}, {"product", 1, 3, "M"}, {"product", 2, 2, "M"},
        {"product", 2, 3, "H"}, {"product", 3, 3, "H"}, {"sum", 1, 1, "L"},     {"sum", 1, 2, "M"},
        {"sum", 2, 3, "M"},     {"sum", 3, 3, "H"},
    };
    for (const auto& c : cases) {
        auto m = score_matrix(c.method);
        auto l = risk::level_for(*m, c.s, c.l);
        ASSERT_TRUE(l) << c.method << " " << c.s << "," << c.l;
        EXPECT_EQ(l->code, c.code) << c.method << " " << c.s << "," << c.l;
    }
    auto m = score_matrix("product");
    // Ranks 2 and 3 give 6, which now lies in both bands. The level later in the list wins, so a
    // score on a shared edge is rated at the worse level.
    m->levels[1]->max_score = 6;   // M 3-6 overlaps H 6-9
    EXPECT_EQ(risk::level_for(*m, 2, 3)->code, "H");
    m->levels[2]->min_score = 7;   // now 6 is M only; add a gap above
    m->levels[1]->max_score = 5;
    EXPECT_FALSE(risk::level_for(*m, 2, 3)) << "score 6 lies in no band";
    // The score of a level replaces its rank in the sum or product, and it need not be whole. Here
    // 2.5 is above the L limit of 2 and below the M start of 3, so no level is found, while 2.5 x
    // 2 gives the 5.0 checked below.
    m->severities[0]->score = 2.5;   // severity 1 scores 2.5: 2.5 x 1 lies between L and M
    EXPECT_FALSE(risk::level_for(*m, 1, 1));
    EXPECT_DOUBLE_EQ(risk::score(*m, 1, 2), 5.0);
}

TEST(RiskScores, ScoreFieldOrRankAndTheMethodRule) {
    auto m = risk::example_matrix();
    // Index 2 is rank 3, as the list starts at rank 1. Giving it the score 10 makes the scores 1,
    // 2, 10, 4, 5, so they no longer rise with the rank.
    m->severities[2]->score = 10;   // rank 3
    EXPECT_DOUBLE_EQ(risk::sev_score(*m, 3), 10);
    EXPECT_DOUBLE_EQ(risk::sev_score(*m, 2), 2);
    EXPECT_DOUBLE_EQ(risk::sev_score(*m, 42), 42) << "no level: the rank";
    EXPECT_DOUBLE_EQ(risk::lik_score(*m, 4), 4);
    m->method = "product";
    EXPECT_DOUBLE_EQ(risk::score(*m, 3, 4), 40);
    m->method = "sum";
    EXPECT_DOUBLE_EQ(risk::score(*m, 3, 4), 14);
    // The sum is still in force: the lowest is 1 + 1 = 2 and the highest 10 + 5 = 15. The highest
    // severity score sits in the middle of the list, so taking the last rank would give 5 + 5 = 10
    // instead.
    auto [lo, hi] = risk::score_range(*m);
    EXPECT_DOUBLE_EQ(lo, 2);
    EXPECT_DOUBLE_EQ(hi, 15);
}

TEST(RiskOrder, LevelIndexAndWorstFollowTheListOrder) {
    auto m = risk::example_matrix();
    const auto& lv = m->levels;
    EXPECT_EQ(risk::level_index(*m, lv[0]), 0);
    EXPECT_EQ(risk::level_index(*m, lv[3]), 3);
    EXPECT_EQ(risk::level_index(*m, Ptr<RiskLevel>()), -1);
    auto copy = lv[2]->clone();
    // The match goes by code and not by pointer, so a level cloned along with a study still finds
    // its place. An unknown code and a null pointer both give -1.
    EXPECT_EQ(risk::level_index(*m, copy), 2) << "a copy is found by its code";
    auto stranger = band("X", 1, 2);
    EXPECT_EQ(risk::level_index(*m, stranger), -1);

    // Null entries are passed over and the order of the arguments does not matter: of the indexes
    // 1, 2 and 0, the 2 wins. With no entry left that the matrix knows, the result is null.
    EXPECT_EQ(risk::worst({nullptr, lv[1], lv[2], nullptr, lv[0]}, *m).get(), lv[2].get());
    EXPECT_FALSE(risk::worst({nullptr, nullptr}, *m));
    EXPECT_FALSE(risk::worst({}, *m));
    EXPECT_FALSE(risk::worst({stranger}, *m));
}

TEST(RiskLookups, SeverityLikelihoodAndTarget) {
    auto m = risk::example_matrix();
    EXPECT_EQ(risk::severity(*m, 3)->label, "Moderate");
    EXPECT_FALSE(risk::severity(*m, std::nullopt));
    EXPECT_FALSE(risk::severity(*m, 0));
    EXPECT_EQ(risk::likelihood(*m, 1)->label, "Rare");
    // Rank 4 is element 3 of the list. Both category names give the same target here, and a
    // missing or unknown rank gives none.
    EXPECT_EQ(risk::tmel(*m, 4, "People"), m->severities[3]->tmel_per_yr);
    EXPECT_EQ(risk::tmel(*m, 4, "Assets"), risk::tmel(*m, 4, "People"));
    EXPECT_FALSE(risk::tmel(*m, std::nullopt, "People"));
    EXPECT_FALSE(risk::tmel(*m, 8, ""));
}

TEST(RiskNewMatrix, EveryShapeAndMethodIsCompleteWithFourBands) {
    struct Case {
        int ns, nl;
        const char* method;
    } cases[] = {{2, 2, "lookup"},  {2, 2, "product"}, {2, 2, "sum"},     {5, 4, "lookup"}, {3, 7, "sum"},
                 {4, 4, "product"}, {12, 12, "product"}, {12, 2, "sum"},  {6, 6, "lookup"}};
    // In a 2 x 2 matrix scored by sum, the possible scores are only 2, 3 and 4, fewer than the
    // four bands. That is the one case in the table where the lowest cell is expected to be M; the
    // condition on `c.ns * c.nl > 4` singles it out.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ns) + "x" + std::to_string(c.nl) + " " + c.method);
        auto m = risk::new_matrix(c.ns, c.nl, c.method);
        EXPECT_TRUE(m->is_example);
        EXPECT_EQ(m->method, c.method);
        EXPECT_EQ(int(m->severities.size()), c.ns);
        EXPECT_EQ(int(m->likelihoods.size()), c.nl);
        ASSERT_EQ(m->levels.size(), 4u);
        QStringList codes;
        for (const auto& l : m->levels) codes << l->code;
        EXPECT_EQ(codes, QStringList({"L", "M", "H", "E"}));
        EXPECT_TRUE(risk::matrix_problems(*m).isEmpty()) << risk::matrix_problems(*m).join("\n").toStdString();
        EXPECT_EQ(int(m->cells.size()), c.ns * c.nl);
        EXPECT_EQ(count_levels(*m), c.ns * c.nl);
        // The lowest cell is L, the highest E: the bands span the range.
        EXPECT_EQ(risk::level_for(*m, 1, 1)->code, c.ns * c.nl > 4 || QString(c.method) != "sum" ? "L" : "M");
        EXPECT_EQ(risk::level_for(*m, c.ns, c.nl)->code, "E");
    }
    // Sizes outside 2 to 12 are brought to the nearest end instead of being refused: 1 becomes 2
    // and 40 becomes 12.
    auto clamped = risk::new_matrix(1, 40, "lookup");
    EXPECT_EQ(clamped->severities.size(), 2u);
    EXPECT_EQ(clamped->likelihoods.size(), 12u);
}

TEST(RiskProblems, NamesEachKindOfFault) {
    struct Case {
        const char* what;
        std::function<void(RiskMatrix&)> edit;
        const char* expect;   // a part of the one problem expected
    } cases[] = {
        {"unassigned", [](RiskMatrix& m) { m.cells.erase("3,2"); }, "1 cell(s) have no risk level: 3,2."},
        {"unknown code", [](RiskMatrix& m) { m.cells["3,2"] = "Q"; }, "hold a code that no risk level has: 3,2 (Q)"},
        {"duplicate severity", [](RiskMatrix& m) { m.severities[0]->rank = 2; }, "Severity rank 2 is used by 2 levels"},
        {"duplicate likelihood", [](RiskMatrix& m) { m.likelihoods[4]->rank = 1; }, "Likelihood rank 1 is used by 2"},
        {"duplicate code", [](RiskMatrix& m) { m.levels[1]->code = "L"; }, "code L is used by 2 levels"},
        {"score gap",
         [](RiskMatrix& m) {
             // With M starting at 6, the score 5 has no band. It is made by 5 x 1 and by 1 x 5, so
             // one message lists both cells.
             m.method = "product";
             m.levels[1]->min_score = 6;
         },
         "Score 5 (cell 5,1, 1,5) falls in no risk level's band."},
        {"score overlap",
         [](RiskMatrix& m) {
             // Raising the top of L to 5 makes it overlap M. Four cells add up to 5, and the
             // message names them together with both codes.
             m.method = "sum";
             m.levels[0]->max_score = 5;
         },
         "Score 5 (cell 4,1, 3,2, 2,3, 1,4) falls in the bands of more than one risk level (L, M)."},
        {"reversed band",
         [](RiskMatrix& m) {
             // The highest product is 5 x 5 = 25, so a band around 26 to 30 touches no cell, and
             // the reversed limits are the fault to be named.
             m.method = "product";
             m.levels.push_back(band("X", 30, 26));
         },
         "The band of risk level X runs from 30 down to 26."},
    };
    for (const auto& c : cases) {
        // A fresh example for each case keeps the edits from adding up. The messages are joined
        // before the search, so the expected one may stand at any place in the list.
        auto m = risk::example_matrix();
        c.edit(*m);
        const auto p = risk::matrix_problems(*m);
        ASSERT_FALSE(p.isEmpty()) << c.what;
        EXPECT_TRUE(p.join("\n").contains(c.expect)) << c.what << ": " << p.join("\n").toStdString();
    }
    RiskMatrix empty;
    EXPECT_EQ(risk::matrix_problems(empty).size(), 3);
}

TEST(RiskFill, WritesCellsFromBandsAndDropsUnresolvedOnes) {
    auto m = score_matrix("lookup");
    // The method passed in decides the scores, though the matrix itself is set to lookup. The
    // result is the number of cells that received a code, here all 3 x 3.
    EXPECT_EQ(risk::fill_cells_from_scores(*m, "product"), 9);
    EXPECT_EQ(m->cells["2,3"], "H");
    EXPECT_EQ(m->cells["1,2"], "L");
    EXPECT_EQ(risk::fill_cells_from_scores(*m, "sum"), 9);
    EXPECT_EQ(m->cells["1,2"], "M");   // 1 + 2 = 3
    // H now runs from 6 to 5.5 and holds nothing. The code that the fill before wrote to 3,3 must
    // be erased, or the cell would keep a level its score no longer earns. As the method is still
    // lookup, the single problem left is the unassigned cell.
    m->levels[2]->max_score = 5.5;     // sum 6 (3,3) now lies in no band
    EXPECT_EQ(risk::fill_cells_from_scores(*m, "sum"), 8);
    EXPECT_EQ(m->cells.count("3,3"), 0u);
    EXPECT_EQ(risk::matrix_problems(*m).size(), 1);
}

namespace {

// Two consequences and a LOPA scenario using severity 2 / likelihood 3, and a
// custom "severity" column of the study's own with values in custom maps.
Ptr<Study> ranked_study() {
    auto s = std::make_shared<Study>();
    s->risk_matrix = risk::example_matrix();
    auto col = std::make_shared<ColumnDef>();
    col->key = "sev_res";
    col->type = "severity";
    auto lcol = std::make_shared<ColumnDef>();
    lcol->key = "lik_res";
    lcol->type = "likelihood";
    // A custom value counts as a ranking only because a column of type severity or likelihood has
    // its key. The key "note" below has no such column, yet holds the same number 2, to catch a
    // renumbering that goes by value alone.
    s->config->layouts["hazop"] = {col, lcol};
    auto node = std::make_shared<Node>();
    auto item = std::make_shared<Item>();
    auto cause = std::make_shared<Cause>();
    auto a = std::make_shared<Consequence>();
    a->severity = 2;
    a->likelihood = 3;
    a->severity_m = 2;
    a->likelihood_m = 2;
    a->custom = json{{"sev_res", 2}, {"lik_res", 3}, {"note", 2}};
    auto b = std::make_shared<Consequence>();
    b->severity = 3;
    b->likelihood = 2;
    // The rank is held as text here, so both the search and the renumbering have to cope with a
    // string.
    b->custom = json{{"sev_res", "2"}};
    cause->consequences = {a, b};
    item->causes = {cause};
    node->items = {item};
    s->nodes = {node};
    auto sc = std::make_shared<LopaScenario>();
    sc->severity = 2;
    s->lopa = {sc};
    return s;
}

}  // namespace

TEST(RiskRemap, RewritesEveryRankingOfTheAxisAndMovesCells) {
    auto s = ranked_study();
    EXPECT_EQ(risk::uses(*s, "s", 2), 5);   // a.severity, a.severity_m, a.sev_res, b.sev_res, lopa
    EXPECT_EQ(risk::uses(*s, "l", 3), 2);   // a.likelihood, a.lik_res
    EXPECT_EQ(risk::uses(*s, "s", 7), 0);
    // A copy, not a reference: remap changes the cells of the study in place, and the loop below
    // needs the old codes.
    const auto before_3 = s->risk_matrix->cells;

    EXPECT_EQ(risk::remap(*s, "s", 2, 7), 5);
    auto& a = s->nodes[0]->items[0]->causes[0]->consequences[0];
    auto& b = s->nodes[0]->items[0]->causes[0]->consequences[1];
    EXPECT_EQ(a->severity, 7);
    EXPECT_EQ(a->severity_m, 7);
    EXPECT_EQ(a->likelihood, 3) << "the other axis is untouched";
    EXPECT_EQ(a->custom["sev_res"], json(7));
    EXPECT_EQ(a->custom["note"], json(2)) << "a custom value of no ranking column is untouched";
    EXPECT_EQ(b->custom["sev_res"], json("7")) << "the value keeps its type";
    EXPECT_EQ(b->severity, 3);
    EXPECT_EQ(s->lopa[0]->severity, 7);
    EXPECT_EQ(risk::uses(*s, "s", 2), 0);

    const auto& cells = s->risk_matrix->cells;
    // The whole row of severity 2 moves to 7 with its codes. The last check reads likelihood 2 in
    // the other rows, which must stay; at l = 2 it looks at row 1 instead, because row 2 is gone
    // by then.
    for (int l = 1; l <= 5; ++l) {
        EXPECT_EQ(cells.count(risk::cell_key(2, l)), 0u);
        EXPECT_EQ(cells.at(risk::cell_key(7, l)), before_3.at(risk::cell_key(2, l)));
        EXPECT_EQ(cells.at(risk::cell_key(l == 2 ? 1 : l, 2)), before_3.at(risk::cell_key(l == 2 ? 1 : l, 2)));
    }
}

TEST(RiskRemap, LikelihoodAxisComparesWholeRanksOnly) {
    auto s = ranked_study();
    // Both added keys contain 13, which ends in the digit 3 being renumbered. Only the part after
    // the comma is the likelihood, so 13,3 must become 13,9 while 3,13 stays. The result counts
    // rankings in the study, not moved cells: it is 2 although several cells move.
    s->risk_matrix->cells["13,3"] = "L";
    s->risk_matrix->cells["3,13"] = "L";
    EXPECT_EQ(risk::remap(*s, "l", 3, 9), 2);
    const auto& cells = s->risk_matrix->cells;
    EXPECT_EQ(cells.count("13,3"), 0u);
    EXPECT_EQ(cells.at("13,9"), "L");
    EXPECT_EQ(cells.at("3,13"), "L") << "13 is not 3";
    EXPECT_EQ(cells.count("5,3"), 0u);
    EXPECT_EQ(cells.at("5,9"), "H");
    EXPECT_EQ(s->lopa[0]->severity, 2);
    // Renumbering a rank to itself reports no change, even though rank 9 is in use by now.
    EXPECT_EQ(risk::remap(*s, "l", 9, 9), 0);
}

TEST(RiskFile, ExportImportRoundTripAndBom) {
    auto m = risk::example_matrix();
    m->is_example = false;
    m->source = "Company standard CS-12 rev 4";
    m->levels[0]->label = "Låg ∆";
    const QString text = risk::export_json(*m);
    EXPECT_TRUE(text.endsWith('\n'));
    EXPECT_TRUE(text.contains("Låg ∆")) << "UTF-8, not escaped";
    auto back = risk::import_json(text);
    EXPECT_TRUE(*back == *m);
    auto bom = risk::import_json(QChar(0xFEFF) + text);
    EXPECT_TRUE(*bom == *m);
    // A bare matrix map is accepted too.
    auto bare = risk::import_json(QString::fromStdString(m->model_dump().dump()));
    EXPECT_TRUE(*bare == *m);
}

TEST(RiskFile, ImportRefusesWithMessagesForTheUser) {
    const QString good = risk::export_json(*risk::example_matrix());
    // Parses the valid export again at each call, so every edited case differs from an accepted
    // file by its one edit.
    auto edit = [&](const std::function<void(json&)>& f) {
        json j = json::parse(good.toStdString());
        f(j);
        return QString::fromStdString(j.dump());
    };
    struct Case {
        QString text;
        const char* expect;
    } cases[] = {
        {"", "The file is empty"},
        {"{not json", "it is not valid JSON"},
        {"[1, 2]", "The file is not a risk matrix."},
        {"{\"title\": 1}", "The file is not a risk matrix."},
        {edit([](json& j) { j["format"] = "zirv-study"; }), "not a Zirv risk matrix file"},
        {edit([](json& j) { j["format_version"] = 9; }), "written by a newer version of Zirv (format 9)"},
        {edit([](json& j) { j["format_version"] = "one"; }), "unknown format version"},
        {edit([](json& j) { j["matrix"]["severities"][0]["rank"] = "high"; }), "damaged: SeverityLevel.rank"},
        {edit([](json& j) { j["matrix"]["levels"][0]["color"] = "red"; }), "colour \"red\""},
        {edit([](json& j) { j["matrix"]["severities"][1]["rank"] = 1; }), "Severity rank 1 appears twice"},
        {edit([](json& j) { j["matrix"]["method"] = "magic"; }), "unknown method \"magic\""},
        {edit([](json& j) { j["matrix"]["severities"][0]["tmel_per_yr"] = -1; }), "LOPA target of severity 1"},
        {edit([](json& j) { j["matrix"]["cells"]["3;2"] = "L"; }), "cell key \"3;2\""},
        {edit([](json& j) { j["matrix"]["levels"][1]["code"] = "L"; }), "code L appears twice"},
        {edit([](json& j) { j["matrix"]["categories"].push_back("  "); }), "category has no name"},
    };
    for (const auto& c : cases) {
        try {
            // An import that returns is a failure, and so is an exception of another type, which
            // would leave the loop uncaught. The expected text is only a part of the message.
            risk::import_json(c.text);
            ADD_FAILURE() << "accepted: " << c.text.left(60).toStdString();
        } catch (const InvalidValue& e) {
            EXPECT_TRUE(e.message().contains(c.expect)) << e.message().toStdString();
        }
    }
    // An empty cell code is dropped, an empty colour accepted.
    auto m = risk::import_json(edit([](json& j) {
        j["matrix"]["cells"]["1,1"] = "";
        j["matrix"]["levels"][0]["color"] = "";
    }));
    EXPECT_EQ(m->cells.count("1,1"), 0u);
    EXPECT_EQ(m->levels[0]->color, "");
}
