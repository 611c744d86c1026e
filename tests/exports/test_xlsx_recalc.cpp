// The workbook as a reader sees it: opened and recalculated by a spreadsheet
// program (LibreOffice, headless), its live cells must agree with what the
// engine computes for the same study.
#include "exports/xlsx_fixture.h"

#include "core/numbers.h"
#include "hzn/columns.h"
#include "hzn/lopa.h"
#include "hzn/risk_tally.h"
#include "hzn/tables.h"
#include "support/builder.h"

#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace hzn::xltest {

namespace {

// A product-score matrix with a gap between two bands (scores 10 and 11 have no level).
void use_score_matrix(Study& s) {
    auto m = risk::example_matrix();
    m->method = "product";
    m->cells.clear();
    const std::tuple<const char*, double, double, const char*> bands[] = {
        {"L", 1, 4, "#c7ecc7"}, {"M", 5, 9, "#fde7b0"}, {"H*", 12, 16, "#f6c2bf"}, {"*", 17, 25, "#e06666"}};   // wildcard codes count exactly
    m->levels.clear();
    for (const auto& [code, lo, hi, colour] : bands) {
        auto lv = std::make_shared<RiskLevel>();
        lv->code = code;
        lv->label = QString(code) + " band";
        lv->min_score = lo;
        lv->max_score = hi;
        lv->color = colour;
        m->levels.push_back(lv);
    }
    s.risk_matrix = m;
}

Ptr<LopaScenario> scenario(const QString& ref, const QString& group, std::optional<double> ief, int severity) {
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = ref;
    lp->group = group;
    lp->ief_per_yr = ief;
    lp->severity = severity;
    return lp;
}

Ptr<IPL> qualified_ipl(double pfd, const QString& slot) {
    auto i = std::make_shared<IPL>();
    i->text = "IPL " + slot;
    i->pfd = pfd;
    i->slot = slot;
    i->independent = i->specific = i->auditable = true;
    i->basis = "Proof tests";
    return i;
}

Ptr<Probability> prob(const QString& text, std::optional<double> v, const QString& slot) {
    auto p = std::make_shared<Probability>();
    p->text = text;
    p->value = v;
    p->slot = slot;
    return p;
}

// Scenarios covering the result texts: met with data gaps, met, not met,
// no target, no frequency, a hidden factor, an unqualified IPL.
void add_lopa(Study& s) {
    auto bound = scenario("X-1", "Fire", 1e-3, 4);
    bound->enabling.push_back(prob("Occupied", std::nullopt, "f_ptr"));   // a data gap
    bound->ipls.push_back(qualified_ipl(0.01, "f_bpcs"));
    auto met = scenario("X-2", "Fire", 1e-4, 4);
    met->ipls.push_back(qualified_ipl(0.1, "f_sif"));
    auto miss = scenario("X-3", "Toxic", 0.5, 5);
    miss->modifiers.push_back(prob("Ignition", 0.3, "f_pi"));
    auto plain = std::make_shared<IPL>();
    plain->text = "Operator";
    plain->pfd = 0.1;
    plain->slot = "f_alarm";   // not qualified: no credit
    miss->ipls.push_back(plain);
    auto no_target = scenario("X-4", "Toxic", 0.1, 4);
    no_target->target_per_yr = -1;   // a target that does not count
    auto no_freq = scenario("X-5", "", std::nullopt, 3);
    no_freq->consequence_text = "Spill";
    auto hidden = scenario("X-6", "Toxic", 0.2, 3);
    hidden->enabling.push_back(prob("Hidden factor", 0.5, ""));
    // A hidden factor without a probability makes a met target a bound.
    auto hidden_gap = scenario("X-7", "Fire", 1e-3, 4);
    hidden_gap->enabling.push_back(prob("Hidden gap", std::nullopt, ""));
    hidden_gap->ipls.push_back(qualified_ipl(0.001, "f_sif"));
    auto zero_ief = scenario("X-8", "Blast", 0.0, 4);
    zero_ief->ipls.push_back(qualified_ipl(0.1, "f_bpcs"));
    // A modifier above 1 (a gap), a qualified IPL with a PFD above 1 (no
    // credit), a hidden qualified IPL (credited through "Other factors").
    auto odd = scenario("X-9", "Leak", 1.0, 4);
    odd->modifiers.push_back(prob("Occupancy", 1.5, "f_pp"));
    odd->ipls.push_back(qualified_ipl(1.5, "f_bpcs"));
    odd->ipls.push_back(qualified_ipl(0.1, ""));
    auto zero_p = scenario("X-10", "Leak", 0.05, 5);
    zero_p->enabling.push_back(prob("Rare", 0.0, "f_ptr"));
    zero_p->modifiers.push_back(prob("", std::nullopt, "f_pi"));   // neither text nor probability
    for (auto& lp : {bound, met, miss, no_target, no_freq, hidden, hidden_gap, zero_ief, odd, zero_p})
        s.lopa.push_back(lp);
}

QString str(const json& v) {
    if (v.is_null()) return QString();
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

bool is_num(const json& v) { return v.is_number() && !v.is_boolean(); }

void expect_number(const json& v, std::optional<double> want, const QString& where) {
    if (!want) {
        EXPECT_TRUE(str(v).isEmpty()) << where.toStdString() << ": " << v.dump();
        return;
    }
    ASSERT_TRUE(is_num(v)) << where.toStdString() << ": " << v.dump();
    EXPECT_NEAR(v.get<double>(), *want, std::fabs(*want) * 1e-9) << where.toStdString();
}

// The LOPA worksheet's data columns by their heading (rows 1 and 2), each at
// its first column.
std::map<QString, int> ledger_columns(xlsx::Sheet& ws) {
    std::map<QString, int> col;
    for (int c = ws.max_column() - 8; c >= 1; --c)
        for (int r = 1; r <= 2; ++r)
            if (!ws.cell(r, c).text().isEmpty()) col[ws.cell(r, c).text()] = c;
    return col;
}

}  // namespace

// Opened without recalculation (LibreOffice's default for these files), the
// workbook shows the results stored with its formulas; recalculated, what
// the formulas compute.  Both agree with each other and with the engine.
TEST(XlsxRecalc, StoredAndRecalculatedWorkbookAgreeWithTheEngine) {
    if (QStandardPaths::findExecutable("soffice").isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed; install it to check the recalculated workbook";
    testkit::BuildSpec plan;
    plan.nodes = 2;
    plan.lopa = 3;
    auto s = testkit::build_study(plan);
    use_score_matrix(*s);
    // Ranks outside the matrix and unranked rows.
    auto& rows0 = s->nodes[0]->items[0]->causes[0]->consequences;
    rows0[0]->severity = 9;
    rows0[1]->likelihood = std::nullopt;
    add_lopa(*s);

    Built b = build(*s);   // positions of the columns, as the saved file has them
    QTemporaryDir dir;
    const QString path = dir.filePath("study.xlsx");
    ASSERT_TRUE(write_file(path, exports::to_xlsx(*s)));
    // (a) as opened with LibreOffice's default settings (the stored results),
    // (b) recalculated on opening.
    auto [stored_code, stored_out] = run_check({"stored", path, dir.path()}, 300000);
    if (stored_code == 3) GTEST_SKIP() << stored_out.toStdString();
    ASSERT_EQ(stored_code, 0) << stored_out.toStdString();
    auto [code, out] = run_check({"recalc", path, dir.path()}, 300000);
    ASSERT_EQ(code, 0) << out.toStdString();
    const json stored = json::parse(stored_out.toStdString());
    const json recalculated = json::parse(out.toStdString());

    // Every formula cell shows the same value in both.
    int formulas = 0;
    for (const auto& sp : b.book->sheets()) {
        if (!sp->formula_register()) continue;
        const std::string title = sp->title().toStdString();
        for (const QString& coord : *sp->formula_register()) {
            if (!sp->cell(coord).is_formula()) continue;
            ++formulas;
            const std::string at = title + "!" + coord.toStdString();
            const json& a = stored.at(title).value(coord.toStdString(), json(nullptr));
            const json& r = recalculated.at(title).value(coord.toStdString(), json(nullptr));
            if (is_num(r)) {
                ASSERT_TRUE(is_num(a)) << at << ": stored " << a.dump() << ", recalculated " << r.dump();
                EXPECT_NEAR(a.get<double>(), r.get<double>(), std::fabs(r.get<double>()) * 1e-12) << at;
            } else {
                EXPECT_EQ(str(a), str(r)) << at;
            }
        }
    }
    EXPECT_GT(formulas, 100);

    for (const json* book : {&stored, &recalculated}) {
    SCOPED_TRACE(book == &stored ? "stored results" : "recalculated");
    auto cell = [book](const QString& sheet, int r, int c) -> json {
        const json& sh = book->at(sheet.toStdString());
        auto it = sh.find(xlsx::coordinate(r, c).toStdString());
        return it == sh.end() ? json(nullptr) : *it;
    };
    const RiskMatrix& m = *s->risk_matrix;

    // The matrix grid: every pair shows its band, "?" in the gap.
    {
        const int nS = int(m.severities.size()), nL = int(m.likelihoods.size()), nV = int(m.levels.size());
        const int grid_first = 18 + nS + nL + nV;
        int gaps = 0;
        for (int i = 0; i < nS; ++i)
            for (int j = 0; j < nL; ++j) {
                const int sev = nS - i, lik = j + 1;   // example ranks 1..5
                auto lv = risk::level_for(m, sev, lik);
                gaps += !lv;
                EXPECT_EQ(str(cell("Risk matrix", grid_first + i, 2 + j)), lv ? lv->code : QString("?"))
                    << sev << "," << lik;
            }
        EXPECT_GT(gaps, 0);
    }

    // Worksheet risk cells and the summary counts.
    const tables::WorksheetTable t = tables::worksheet_table(*s, "hazop");
    std::vector<xl::RiskRange> ranges;
    std::map<std::pair<int, QString>, int> counts;   // (risk range, code) -> rows
    int risk_cols = 0;
    for (size_t c = 0; c < t.columns.size(); ++c) {
        const ColumnDef& col = *t.columns[c];
        if (col.type != "risk") continue;
        for (size_t i = 0; i < t.rows.size(); ++i) {
            auto lv = columns::risk_level(*s, col, t.rows[i].ctx);
            QString want = lv ? lv->code : QString();
            if (!lv) {
                // Ranked but outside the matrix or in a band gap reads "?".
                int ps = 0, pl = 0;
                for (size_t k = 0; k < t.columns.size(); ++k) {
                    if (t.columns[k]->key == col.source.value(0)) ps = int(k);
                    if (t.columns[k]->key == col.source.value(1)) pl = int(k);
                }
                if (!t.rows[i].text[ps].isEmpty() && !t.rows[i].text[pl].isEmpty()) want = "?";
            }
            EXPECT_EQ(str(cell("HAZOP worksheet", 3 + int(i), int(c) + 1)), want) << "row " << i << " col " << c;
            counts[{risk_cols, want}]++;
        }
        ++risk_cols;
    }
    ASSERT_GT(risk_cols, 0);
    for (const auto& lv : m.levels) {   // the study puts risk cells on every level
        int on_level = 0;
        for (int j = 0; j < risk_cols; ++j) on_level += counts[{j, lv->code}];
        EXPECT_GT(on_level, 0) << lv->code.toStdString();
    }
    for (size_t k = 0; k < m.levels.size(); ++k) {
        EXPECT_EQ(str(cell("Summary", 4 + int(k), 1)), m.levels[k]->code);
        for (int j = 0; j < risk_cols; ++j) {
            json v = cell("Summary", 4 + int(k), 3 + j);
            ASSERT_TRUE(is_num(v)) << v.dump();
            const int want = counts[{j, m.levels[k]->code}];
            EXPECT_EQ(v.get<int>(), want) << m.levels[k]->code.toStdString();
        }
    }

    // Risk profile totals.
    {
        const int nS = int(m.severities.size()), nV = int(m.levels.size());
        const auto prof = risk_tally::profile(*s, "scenarios");
        int r = 2 * nS + 15;
        for (const auto& [state, c] : prof.states) {
            if (!c) continue;
            json v = cell("Risk profile", r, nV + 3);
            ASSERT_TRUE(is_num(v)) << v.dump();
            EXPECT_EQ(v.get<int>(), c->total()) << state.toStdString();
            ++r;
        }
    }

    // LOPA rows and impact events.
    {
        xlsx::Sheet& ws = b.sheet("LOPA worksheet");
        const int n = ws.max_column() - 8;
        std::map<QString, int> col = ledger_columns(ws);
        const int iel = col["IEL /yr"], tmel = col["TMEL /yr"], rrf = col["RRF"], req = col["Required PFD"],
                  result = col["Result"];
        ASSERT_TRUE(iel && tmel && rrf && req && result);
        // The engine's open factor gaps of a row: its factor gaps other than the IEF's own.
        auto factor_gaps = [](const LopaScenario& lp, const lopa::LopaResult& res) {
            return int(res.factor_gaps.size()) - (model::valid_frequency(lp.ief_per_yr) ? 0 : 1);
        };
        for (size_t i = 0; i < s->lopa.size(); ++i) {
            const LopaScenario& lp = *s->lopa[i];
            const int r = 4 + int(i);
            const lopa::LopaResult res = lopa::evaluate(lp, m);
            const QString where = "LOPA " + lp.ref;
            expect_number(cell("LOPA worksheet", r, iel), res.mitigated, where + " IEL");
            expect_number(cell("LOPA worksheet", r, tmel), res.target, where + " TMEL");
            expect_number(cell("LOPA worksheet", r, rrf), res.ratio, where + " RRF");
            if (res.ratio && lopa::at_most(*res.ratio, 1)) {
                EXPECT_EQ(str(cell("LOPA worksheet", r, req)), "none") << where.toStdString();
            } else {
                expect_number(cell("LOPA worksheet", r, req), res.ratio ? std::optional<double>(1 / *res.ratio) : std::nullopt,
                              where + " required PFD");
            }
            EXPECT_EQ(str(cell("LOPA worksheet", r, result)),
                      lopa::verdict(res.meets, res.ratio, res.bound(), false, res.mitigated))
                << where.toStdString();
            expect_number(cell("LOPA worksheet", r, n + 2), factor_gaps(lp, res), where + " open data gaps");
            expect_number(cell("LOPA worksheet", r, n + 3), res.mitigated ? (res.target ? 2 : 1) : 0, where + " check");
        }
        std::map<const LopaScenario*, int> row_of;
        for (size_t i = 0; i < s->lopa.size(); ++i) row_of[s->lopa[i].get()] = 4 + int(i);
        for (const lopa::GroupResult& g : lopa::groups(*s)) {
            int gaps = 0;
            for (const auto& lp : g.rows) gaps += factor_gaps(*lp, lopa::evaluate(*lp, m));
            if (g.iel) {
                EXPECT_EQ(gaps, int(g.data_gaps.size())) << g.key.toStdString();
            }
            for (const auto& lp : g.rows) {
                const int r = row_of[lp.get()];
                const QString where = "impact event " + g.key;
                expect_number(cell("LOPA worksheet", r, n + 4), g.iel, where + " IEL");
                expect_number(cell("LOPA worksheet", r, n + 5), g.gaps.isEmpty() ? g.target : std::nullopt, where + " TMEL");
                expect_number(cell("LOPA worksheet", r, n + 6), g.ratio, where + " RRF");
                expect_number(cell("LOPA worksheet", r, n + 7), gaps, where + " data gaps");
                EXPECT_EQ(str(cell("LOPA worksheet", r, n + 8)), lopa::verdict(g.meets, g.ratio, g.bound(), false, g.iel))
                    << where.toStdString();
            }
        }
        // The result texts this study is made to cover.
        QSet<QString> seen;
        for (size_t i = 0; i < s->lopa.size(); ++i) seen << str(cell("LOPA worksheet", 4 + int(i), result));
        for (const char* t : {"Target met (bound; data gaps)", "Target met", "Not assessable (no target)", "Incomplete",
                              "Beyond SIL 3"})
            EXPECT_TRUE(seen.contains(t)) << t;
    }
    }
}

// Frequencies equal to their limits but for the last binary digit, and ones
// above them by more: the workbook, recalculated or as stored, reads every
// result, required PFD and impact event as the program does.
TEST(XlsxRecalc, ResultsAtTheirLimitsReadAsTheProgramReadsThem) {
    if (QStandardPaths::findExecutable("soffice").isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed; install it to check the recalculated workbook";
    auto s = small_study();   // the example matrix: TMEL 1e-6 /yr for severity 5
    auto three_ipls = [&](const QString& ref, double ief) {
        auto lp = scenario(ref, ref, ief, 5);
        lp->ipls.push_back(qualified_ipl(0.1, "f_bpcs"));
        lp->ipls.push_back(qualified_ipl(0.01, "f_alarm"));
        lp->ipls.push_back(qualified_ipl(0.01, "f_sif"));
        s->lopa.push_back(lp);
    };
    three_ipls("E-1", 0.1);          // 1.0000000000000002e-6 against 1e-6: met
    three_ipls("E-2", 0.1000001);    // above by a part in ten million: not met
    auto banded = [&](const QString& ref, double target) {
        auto lp = scenario(ref, ref, 0.1, 5);
        lp->ipls.push_back(qualified_ipl(0.1, "f_bpcs"));
        lp->target_per_yr = target;
        s->lopa.push_back(lp);
    };
    banded("E-3", 1e-3);             // ratio 10 (10.000000000000002): RRF <= 10, required PFD 0.1
    banded("E-4", 1e-6);             // ratio 10000: SIL 3
    banded("E-5", 1e-6 / (1 + 1e-9));
    for (double ief : {0.1, 0.2}) {  // an impact event of 0.1 + 0.2 /yr against 0.3 /yr
        auto lp = scenario("S-" + num::repr(ief), "Sum", ief, 5);
        lp->target_per_yr = 0.3;
        s->lopa.push_back(lp);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("limits.xlsx");
    ASSERT_TRUE(write_file(path, exports::to_xlsx(*s)));
    Built b = build(*s);
    xlsx::Sheet& ws = b.sheet("LOPA worksheet");
    const int n = ws.max_column() - 8;
    std::map<QString, int> col = ledger_columns(ws);
    const int req = col["Required PFD"], result = col["Result"];
    ASSERT_TRUE(req && result);

    for (const char* mode : {"stored", "recalc"}) {
        SCOPED_TRACE(mode);
        auto [code, out] = run_check({mode, path, dir.path()}, 300000);
        if (code == 3) GTEST_SKIP() << out.toStdString();
        ASSERT_EQ(code, 0) << out.toStdString();
        const json book = json::parse(out.toStdString());
        auto cell = [&book](int r, int c) -> json {
            const json& sh = book.at("LOPA worksheet");
            auto it = sh.find(xlsx::coordinate(r, c).toStdString());
            return it == sh.end() ? json(nullptr) : *it;
        };
        for (size_t i = 0; i < s->lopa.size(); ++i) {
            const LopaScenario& lp = *s->lopa[i];
            const int r = 4 + int(i);
            const lopa::LopaResult res = lopa::evaluate(lp, *s->risk_matrix);
            ASSERT_TRUE(res.ratio) << lp.ref.toStdString();
            EXPECT_EQ(str(cell(r, result)), lopa::verdict(res.meets, res.ratio, res.bound())) << lp.ref.toStdString();
            if (*res.meets) {
                EXPECT_EQ(str(cell(r, req)), "none") << lp.ref.toStdString();
            } else {
                expect_number(cell(r, req), 1 / *res.ratio, lp.ref + " required PFD");
            }
        }
        for (const lopa::GroupResult& g : lopa::groups(*s)) {
            const int r = 4 + int(std::find(s->lopa.begin(), s->lopa.end(), g.rows.front()) - s->lopa.begin());
            EXPECT_EQ(str(cell(r, n + 8)), lopa::verdict(g.meets, g.ratio, g.bound(), false, g.iel)) << g.key.toStdString();
        }
        // The cases this study is made of.
        EXPECT_EQ(str(cell(4, result)), "Target met");
        EXPECT_EQ(str(cell(5, result)), QString::fromUtf8("RRF \u2264 10"));
        EXPECT_EQ(str(cell(6, result)), QString::fromUtf8("RRF \u2264 10"));
        EXPECT_EQ(str(cell(7, result)), "SIL 3");
        EXPECT_EQ(str(cell(8, result)), "Beyond SIL 3");
        EXPECT_EQ(str(cell(9, n + 8)), "Target met");
    }
}

}  // namespace hzn::xltest
