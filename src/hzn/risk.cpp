/*
 * Turns a severity rank and a likelihood rank into a risk level, and builds, checks, renumbers,
 * writes and reads the matrices that decide it. A lookup matrix reads the level code from its cell
 * table; other methods compute a score from the two axis levels and find the band that holds it.
 * The cell table is keyed by the text of the two ranks, so lookup, filling, renumbering and import
 * must agree on one spelling of that key. New matrices get axes first, then bands from the range
 * of scores, then cells from the bands. Study rankings hold rank numbers, not links to levels, so
 * renumbering a level has to rewrite the rankings and the cells as well.
 */
#include "hzn/risk.h"

#include "core/errors.h"
#include "core/jsonio.h"
#include "core/numbers.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace hzn::risk {

using model::json;

namespace {

// Written by export_json and required by import_json whenever a file has the outer wrapper, so
// changing it makes earlier exports unreadable.
constexpr char MATRIX_FORMAT[] = "zirv-risk-matrix";
// Import accepts versions from 1 up to this number and refuses higher ones.
constexpr int MATRIX_FORMAT_VERSION = 1;

// Any text other than "lookup" counts as a score method, so an unknown method name is also rated
// through the bands.
bool is_score_method(const QString& method) { return method != QLatin1String("lookup"); }

// Both limits are inclusive and a missing limit leaves that side open. The negated comparisons
// make NaN fail against a limit that is set. A level with neither limit would accept everything,
// so callers first require at least one.
bool in_band(const RiskLevel& level, double s) {
    if (level.min_score && !(s >= *level.min_score)) return false;
    if (level.max_score && !(s <= *level.max_score)) return false;
    return true;
}

QString g(double v) { return num::fmt_g(v); }

// Ranks of an axis sorted ascending, duplicates kept once.
template <class L> std::vector<int> ranks_of(const model::List<L>& levels) {
    std::set<int> r;
    for (const auto& l : levels)
        if (l) r.insert(l->rank);
    return {r.begin(), r.end()};
}

// Lists at most `limit` items joined by ", " and an ellipsis when cut.
QString listing(const QStringList& items, int limit = 8) {
    // With 10 items and the default limit, 8 are shown followed by the ellipsis. The messages that
    // need the full number state it separately.
    if (items.size() <= limit) return items.join(", ");
    return QStringList(items.mid(0, limit)).join(", ") + ", …";
}

// Score limits are not part of the spec because they depend on the matrix: the example has fixed
// bands, while new_matrix derives them from its size and method.
struct LevelSpec {
    const char* code;
    const char* label;
    const char* color;
    bool requires_recommendation;
    const char* action;
};

// The four starting levels shared by the example and every new matrix.
const LevelSpec FOUR_LEVELS[4] = {
    {"L", "Low", "#4caf50", false, "Acceptable: manage through routine procedures and safeguards."},
    {"M", "Medium", "#ffd54f", false,
     "Tolerable: reduce the risk where reasonably practicable and review it at the next revalidation."},
    {"H", "High", "#ff9800", true, "Reduce the risk: a recommendation is required."},
    {"E", "Extreme", "#d32f2f", true,
     "Not tolerable: reduce the risk before operation continues; escalate to management."},
};

// An empty limit leaves that side of the band open.
Ptr<RiskLevel> make_level(const LevelSpec& s, std::optional<double> lo, std::optional<double> hi) {
    auto l = std::make_shared<RiskLevel>();
    l->code = s.code;
    l->label = s.label;
    l->color = s.color;
    l->requires_recommendation = s.requires_recommendation;
    l->action = QString::fromUtf8(s.action);
    l->min_score = lo;
    l->max_score = hi;
    return l;
}

// Ranks of custom worksheet columns of one axis type ("severity" or
// "likelihood"): keys of the study's own columns in every layout.
QStringList custom_rank_keys(const Study& study, const QString& type) {
    QStringList keys;
    if (!study.config) return keys;
    // A key that occurs in several layouts is kept once; listed twice, the same stored value would
    // be visited twice and uses() would count it double.
    for (const auto& [layout, cols] : study.config->layouts)
        for (const auto& c : cols)
            if (c && !c->builtin && c->type == type && !keys.contains(c->key)) keys << c->key;
    return keys;
}

// True when a loosely typed ranking value is the rank.
bool value_is_rank(const json& v, int rank) {
    // Custom values may be stored as a number or as text, so 3, 3.0 and "3" all match rank 3,
    // while 3.5 does not. Null, booleans and other types match no rank.
    if (v.is_number_integer()) return v.get<long long>() == rank;
    if (v.is_number_float()) return v.get<double>() == double(rank);
    if (v.is_string()) {
        auto n = num::parse_int(QString::fromStdString(v.get<std::string>()));
        return n && *n == rank;
    }
    return false;
}

json rank_value_like(const json& old, int rank) {
    if (old.is_string()) return QString::number(rank).toStdString();
    if (old.is_number_float()) return double(rank);
    return rank;
}

// Visits every ranking of one axis; f(optional<int>&) for built-in fields,
// c(json& custom, key) for custom values.  Returns the number of matches
// counted by the callbacks.
template <class StudyT, class F, class C>
void each_ranking(StudyT& study, bool sev, const QStringList& custom_keys, F&& f, C&& c) {
    // The same keys are tried on the item, the cause and the consequence, because a key does not
    // say which of these records carries its value. Records without a value under the key are
    // passed over, and none is added.
    auto custom = [&](auto& map) {
        if (!map.is_object() || custom_keys.isEmpty()) return;
        for (const auto& k : custom_keys) {
            auto it = map.find(k.toStdString());
            if (it != map.end()) c(*it);
        }
    };
    for (const auto& node : study.nodes) {
        if (!node) continue;
        for (const auto& item : node->items) {
            if (!item) continue;
            custom(item->custom);
            for (const auto& cause : item->causes) {
                if (!cause) continue;
                custom(cause->custom);
                for (const auto& cq : cause->consequences) {
                    if (!cq) continue;
                    // Each consequence has two built-in rankings per axis, and both are visited,
                    // so a single consequence can add 2 to a count.
                    if (sev) {
                        f(cq->severity);
                        f(cq->severity_m);
                    } else {
                        f(cq->likelihood);
                        f(cq->likelihood_m);
                    }
                    custom(cq->custom);
                }
            }
        }
    }
    // LOPA scenarios take part through their severity only; a likelihood pass leaves them alone.
    if (sev)
        for (const auto& s : study.lopa)
            if (s) f(s->severity);
}

QString kind_name(bool sev) { return sev ? QStringLiteral("Severity") : QStringLiteral("Likelihood"); }

}  // namespace

// Severity comes first: severity 3 with likelihood 2 gives "3,2". remap and import_json compare
// the parts as text, so the plain form of the numbers must stay as it is.
QString cell_key(int severity, int likelihood) {
    return QString::number(severity) + QLatin1Char(',') + QString::number(likelihood);
}

QString severity_heading(const SeverityLevel& level) {
    return num::fmt_int(level.rank) + QStringLiteral("  ") + level.label;
}

// The line break puts the label below the rank, whereas severity_heading keeps both on one line.
QString likelihood_heading(const LikelihoodLevel& level) {
    return num::fmt_int(level.rank) + QLatin1Char('\n') + level.label;
}

// ---------------------------------------------------------------- levels

Ptr<SeverityLevel> severity(const RiskMatrix& matrix, std::optional<int> rank) {
    // A blank rank and a rank that no level has both give null. If two levels share a rank, the
    // first in the list wins and the other cannot be reached; matrix_problems reports such
    // duplicates.
    if (!rank) return nullptr;
    for (const auto& s : matrix.severities)
        if (s && s->rank == *rank) return s;
    return nullptr;
}

Ptr<LikelihoodLevel> likelihood(const RiskMatrix& matrix, std::optional<int> rank) {
    if (!rank) return nullptr;
    for (const auto& l : matrix.likelihoods)
        if (l && l->rank == *rank) return l;
    return nullptr;
}

Ptr<RiskLevel> level_by_code(const RiskMatrix& matrix, const QString& code) {
    // An empty code means "unassigned". Without this test a cell with an empty code could match a
    // level whose own code is still blank.
    if (code.isEmpty()) return nullptr;
    for (const auto& l : matrix.levels)
        if (l && l->code == code) return l;
    return nullptr;
}

// A level without a score of its own counts as its rank, and so does a rank the matrix does not
// have: rank 3 then gives 3.0. The result is therefore a number even for a stale ranking.
double sev_score(const RiskMatrix& matrix, int rank) {
    auto s = severity(matrix, rank);
    return s && s->score ? *s->score : double(rank);
}

double lik_score(const RiskMatrix& matrix, int rank) {
    auto l = likelihood(matrix, rank);
    return l && l->score ? *l->score : double(rank);
}

// Anything other than "product" adds the two scores. The rule is an argument so that cells can be
// filled by a rule independent of the matrix's method.
double score_by(const RiskMatrix& matrix, int severity_rank, int likelihood_rank, const QString& rule) {
    const double s = sev_score(matrix, severity_rank);
    const double l = lik_score(matrix, likelihood_rank);
    return rule == QLatin1String("product") ? s * l : s + l;
}

// A lookup matrix is scored by product although its levels come from the cells. With plain ranks,
// severity 4 and likelihood 3 score 12 under "product" or "lookup" and 7 under another method.
double score(const RiskMatrix& matrix, int severity_rank, int likelihood_rank) {
    const bool product = matrix.method == QLatin1String("product") || matrix.method == QLatin1String("lookup");
    return score_by(matrix, severity_rank, likelihood_rank, product ? QStringLiteral("product") : QStringLiteral("sum"));
}

// Walks the whole grid instead of just its corners, because levels may carry scores that do not
// rise with their rank. If either axis is empty the result is {0, 0}.
std::pair<double, double> score_range(const RiskMatrix& matrix) {
    bool any = false;
    double lo = 0, hi = 0;
    for (const auto& s : matrix.severities) {
        if (!s) continue;
        for (const auto& l : matrix.likelihoods) {
            if (!l) continue;
            const double v = score(matrix, s->rank, l->rank);
            // The first score sets both ends; starting from 0 would leave the lower end at 0 for a
            // grid that runs from 1 to 25.
            if (!any) {
                lo = hi = v;
                any = true;
            }
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return {lo, hi};
}

Ptr<RiskLevel> level_for_score(const RiskMatrix& matrix, double s) {
    if (std::isnan(s)) return nullptr;
    Ptr<RiskLevel> found;
    // The search goes on after a match, so where bands overlap the level later in the list is
    // returned. Levels without any limit take no part, and a score outside the bands gives null.
    for (const auto& l : matrix.levels)
        if (l && (l->min_score || l->max_score) && in_band(*l, s)) found = l;
    return found;
}

Ptr<RiskLevel> level_for(const RiskMatrix& matrix, std::optional<int> sev, std::optional<int> lik) {
    if (!sev || !lik) return nullptr;
    // In lookup mode the cell alone decides: a missing entry, an empty code or a code no level has
    // gives null, with no fall-back to the bands. In the example matrix, severity 5 with
    // likelihood 1 reads "M"; by score, 5 × 1 = 5 falls in the band 5 to 9, which is the same
    // level.
    if (!is_score_method(matrix.method)) {
        auto it = matrix.cells.find(cell_key(*sev, *lik));
        if (it == matrix.cells.end()) return nullptr;
        return level_by_code(matrix, it->second);
    }
    return level_for_score(matrix, score(matrix, *sev, *lik));
}

int level_index(const RiskMatrix& matrix, const RiskLevel* level) {
    if (!level) return -1;
    // The object itself is looked for first, so that a level sharing its code with another still
    // gets its own position. The code is the second try and finds the counterpart of a level
    // object that is not in this matrix's list.
    for (size_t i = 0; i < matrix.levels.size(); ++i)
        if (matrix.levels[i].get() == level) return int(i);
    if (level->code.isEmpty()) return -1;
    for (size_t i = 0; i < matrix.levels.size(); ++i)
        if (matrix.levels[i] && matrix.levels[i]->code == level->code) return int(i);
    return -1;
}

int level_index(const RiskMatrix& matrix, const Ptr<RiskLevel>& level) { return level_index(matrix, level.get()); }

// The position in the matrix's list is the measure of seriousness, so the levels must run from the
// mildest to the worst. Null and unknown levels have index -1 and never win; if nothing else is
// given the result is null. On a tie the first one stays.
Ptr<RiskLevel> worst(const std::vector<Ptr<RiskLevel>>& levels, const RiskMatrix& matrix) {
    Ptr<RiskLevel> best;
    int best_i = -1;
    for (const auto& l : levels) {
        const int i = level_index(matrix, l);
        if (i > best_i) {
            best_i = i;
            best = l;
        }
    }
    return best;
}

std::optional<double> tmel(const RiskMatrix& matrix, std::optional<int> severity_rank, const QString&) {
    // No value comes back when the rank is blank, when no level has it, or when the level has no
    // target; the caller cannot tell these cases apart.
    auto s = severity(matrix, severity_rank);
    if (!s) return std::nullopt;
    return s->tmel_per_yr;
}

// ---------------------------------------------------------------- problems

QStringList matrix_problems(const RiskMatrix& m) {
    // Problems are collected, not thrown, so a half-edited matrix can be examined at any time. The
    // checks shared by all methods come first, then those for either the cells or the bands.
    QStringList out;
    if (m.severities.empty()) out << QStringLiteral("The matrix has no severity levels.");
    if (m.likelihoods.empty()) out << QStringLiteral("The matrix has no likelihood levels.");
    if (m.levels.empty()) out << QStringLiteral("The matrix has no risk levels.");

    auto dup_ranks = [&](const auto& list, bool sev) {
        std::map<int, int> seen;
        for (const auto& l : list)
            if (l) ++seen[l->rank];
        for (const auto& [rank, n] : seen)
            if (n > 1)
                out << QStringLiteral("%1 rank %2 is used by %3 levels: ranks must be unique.")
                           .arg(kind_name(sev)).arg(rank).arg(n);
    };
    dup_ranks(m.severities, true);
    dup_ranks(m.likelihoods, false);

    // Blank codes are counted apart from duplicates: two levels without a code are reported as
    // missing codes, not as sharing one.
    std::map<QString, int> codes;
    int blank_codes = 0;
    for (const auto& l : m.levels) {
        if (!l) continue;
        if (l->code.isEmpty())
            ++blank_codes;
        else
            ++codes[l->code];
    }
    if (blank_codes) out << QStringLiteral("%1 risk level(s) have no code.").arg(blank_codes);
    for (const auto& [code, n] : codes)
        if (n > 1) out << QStringLiteral("The risk level code %1 is used by %2 levels: codes must be unique.").arg(code).arg(n);

    // Working on distinct ranks keeps a duplicated rank, already reported above, from listing the
    // same cells again.
    const auto sranks = ranks_of(m.severities);
    const auto lranks = ranks_of(m.likelihoods);
    if (!is_score_method(m.method)) {
        QStringList unassigned, unknown;
        // Severity runs from the highest rank down and likelihood upwards, so a 5 × 5 matrix lists
        // "5,1" first.
        for (auto it = sranks.rbegin(); it != sranks.rend(); ++it)
            for (int l : lranks) {
                const QString key = cell_key(*it, l);
                auto c = m.cells.find(key);
                if (c == m.cells.end() || c->second.isEmpty())
                    unassigned << key;
                else if (!level_by_code(m, c->second))
                    unknown << key + " (" + c->second + ")";
            }
        if (!unassigned.isEmpty())
            out << QStringLiteral("%1 cell(s) have no risk level: %2.").arg(unassigned.size()).arg(listing(unassigned));
        if (!unknown.isEmpty())
            out << QStringLiteral("%1 cell(s) hold a code that no risk level has: %2.")
                       .arg(unknown.size()).arg(listing(unknown));
        // The bands of a lookup matrix are not examined, since level_for does not read them in
        // that mode.
        return out;
    }

    // A band from 9 down to 5 can hold no score, so the scores meant for it may also be reported
    // below as falling in no band.
    for (const auto& l : m.levels)
        if (l && l->min_score && l->max_score && *l->min_score > *l->max_score)
            out << QStringLiteral("The band of risk level %1 runs from %2 down to %3.")
                       .arg(l->code, g(*l->min_score), g(*l->max_score));

    // Every distinct score of the grid, with the cells that have it.
    std::map<double, QStringList> scores;
    // Cells with the same score are grouped so that each score is reported once. In a 2 × 2
    // product matrix, "2,1" and "1,2" share score 2.
    for (auto it = sranks.rbegin(); it != sranks.rend(); ++it)
        for (int l : lranks) scores[score(m, *it, l)] << cell_key(*it, l);
    // Bands are tested against scores that occur, not against each other. Bands 1 to 4 and 5 to 9
    // leave a space between 4 and 5, which matters only if some cell scores, say, 4.5.
    for (const auto& [s, keys] : scores) {
        QStringList hits;
        // Collects every matching band, unlike level_for_score, which returns just one and so
        // would hide an overlap.
        for (const auto& l : m.levels)
            if (l && (l->min_score || l->max_score) && in_band(*l, s)) hits << (l->code.isEmpty() ? "?" : l->code);
        if (hits.isEmpty())
            out << QStringLiteral("Score %1 (cell %2) falls in no risk level's band.").arg(g(s), listing(keys));
        else if (hits.size() > 1)
            out << QStringLiteral("Score %1 (cell %2) falls in the bands of more than one risk level (%3).")
                       .arg(g(s), listing(keys), hits.join(", "));
    }
    return out;
}

// Overwrites the cells of the ranks now on the axes, including codes set by hand; entries for
// other ranks are left untouched. The result is the number of cells given a code.
int fill_cells_from_scores(RiskMatrix& m, const QString& rule) {
    int written = 0;
    for (const auto& s : m.severities) {
        if (!s) continue;
        for (const auto& l : m.likelihoods) {
            if (!l) continue;
            const QString key = cell_key(s->rank, l->rank);
            auto level = level_for_score(m, score_by(m, s->rank, l->rank, rule));
            if (level && !level->code.isEmpty()) {
                m.cells[key] = level->code;
                ++written;
            } else {
                // A cell whose score finds no band, or a level without a code, loses its entry, so
                // that an outdated code does not survive the refill.
                m.cells.erase(key);
            }
        }
    }
    return written;
}

// ---------------------------------------------------------------- matrices

Ptr<RiskMatrix> example_matrix() {
    auto m = std::make_shared<RiskMatrix>();
    m->name = QStringLiteral("Example 5 × 5 matrix");
    m->source = QString();
    m->is_example = true;
    m->method = QStringLiteral("lookup");
    m->categories = {"People", "Environment", "Assets", "Reputation"};

    struct Sev {
        const char* label;
        const char* people;
        const char* env;
        const char* assets;
        const char* rep;
        double tmel;
    };
    // Listed from the mildest up, since the rank is the position plus one. The target drops by a
    // factor of ten per rank, from 1e-2 at rank 1 to 1e-6 at rank 5.
    const Sev sevs[5] = {
        {"Negligible", "First aid case", "Release contained on site, no lasting effect", "Damage below 10 000",
         "Local complaint", 1e-2},
        {"Minor", "Medical treatment or restricted work case", "Release on site, cleaned up within days",
         "Damage 10 000 to 100 000", "Local media attention", 1e-3},
        {"Moderate", "Lost-time injury", "Release off site with short-term effect", "Damage 100 000 to 1 million",
         "Regional media attention", 1e-4},
        {"Major", "Permanent disability or one fatality", "Off-site damage taking months to recover",
         "Damage 1 to 10 million", "National media attention", 1e-5},
        {"Catastrophic", "Several fatalities", "Lasting, widespread environmental damage",
         "Damage above 10 million", "International attention; licence to operate at risk", 1e-6},
    };
    for (int i = 0; i < 5; ++i) {
        auto s = std::make_shared<SeverityLevel>();
        s->rank = i + 1;
        s->label = sevs[i].label;
        s->descriptions = {{"People", sevs[i].people},
                           {"Environment", sevs[i].env},
                           {"Assets", sevs[i].assets},
                           {"Reputation", sevs[i].rep}};
        s->tmel_per_yr = sevs[i].tmel;
        m->severities.push_back(s);
    }

    struct Lik {
        const char* label;
        std::optional<double> lo, hi;
        const char* description;
    };
    // The outer bands are open on their far side, and neighbours share a limit: 1e-4 ends "Rare"
    // and begins "Unlikely".
    const Lik liks[5] = {
        {"Rare", std::nullopt, 1e-4, "Not expected in the life of the facility (1 in 10 000 years or less)"},
        {"Unlikely", 1e-4, 1e-3, "Has happened in the industry (1 in 1 000 to 10 000 years)"},
        {"Possible", 1e-3, 1e-2, "Could happen in the life of the facility (1 in 100 to 1 000 years)"},
        {"Likely", 1e-2, 1e-1, "Expected in the life of the facility (1 in 10 to 100 years)"},
        {"Frequent", 1e-1, std::nullopt, "Expected several times in the life of the facility (more than 1 in 10 years)"},
    };
    for (int i = 0; i < 5; ++i) {
        auto l = std::make_shared<LikelihoodLevel>();
        l->rank = i + 1;
        l->label = liks[i].label;
        l->freq_min_per_yr = liks[i].lo;
        l->freq_max_per_yr = liks[i].hi;
        l->description = liks[i].description;
        m->likelihoods.push_back(l);
    }

    // Score bands agree with the cell table under the product rule.
    m->levels = {make_level(FOUR_LEVELS[0], 1, 4), make_level(FOUR_LEVELS[1], 5, 9),
                 make_level(FOUR_LEVELS[2], 10, 16), make_level(FOUR_LEVELS[3], 17, 25)};

    // Rows: severity 5 (top) down to 1; columns: likelihood 1 to 5.
    const char* table[5] = {
        "MHHEE",   // 5 Catastrophic
        "LMHHE",   // 4 Major
        "LMMHH",   // 3 Moderate
        "LLMMH",   // 2 Minor
        "LLLLM",   // 1 Negligible
    };
    // The first text row is severity 5, hence 5 - r. Row 1, column 2 is the "H" of "LMHHE" and
    // lands in cell "4,3", whose product 12 lies in the band 10 to 16. Editing the table or the
    // bands alone breaks this agreement.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) m->cells[cell_key(5 - r, c + 1)] = QString(QLatin1Char(table[r][c]));
    m->lopa_severity_threshold = 4;
    return m;
}

Ptr<RiskMatrix> new_matrix(int ns, int nl, const QString& method) {
    // Sizes outside 2 to 12 are adjusted silently: a request for 1 × 20 gives 2 × 12, and the name
    // shows the adjusted size.
    ns = std::clamp(ns, 2, 12);
    nl = std::clamp(nl, 2, 12);
    auto m = std::make_shared<RiskMatrix>();
    m->name = QStringLiteral("New %1 × %2 matrix").arg(ns).arg(nl);
    m->is_example = true;
    m->method = method.isEmpty() ? QStringLiteral("lookup") : method;
    for (int i = 1; i <= ns; ++i) {
        auto s = std::make_shared<SeverityLevel>();
        s->rank = i;
        s->label = QStringLiteral("Severity %1").arg(i);
        m->severities.push_back(s);
    }
    for (int i = 1; i <= nl; ++i) {
        auto l = std::make_shared<LikelihoodLevel>();
        l->rank = i;
        l->label = QStringLiteral("Likelihood %1").arg(i);
        m->likelihoods.push_back(l);
    }

    // The scores are whole numbers (ranks): four bands of whole scores of
    // about equal width over [lo, hi], inclusive and without gaps.
    const auto [lo_d, hi_d] = score_range(*m);
    // The axes and the method must be set by now, because score_range reads them. The levels have
    // no scores of their own here, so the scores are sums or products of ranks and rounding loses
    // nothing.
    const long long lo = llround(lo_d), hi = llround(hi_d);
    const long long n = hi - lo + 1;
    if (n >= 4) {
        for (int k = 0; k < 4; ++k) {
            // Each band starts right after the previous one ends, as both use the same integer
            // division. A 5 × 5 product matrix has scores 1 to 25, so n = 25 and the bands are 1
            // to 6, 7 to 12, 13 to 18 and 19 to 25.
            const long long a = lo + (k * n) / 4;
            const long long b = lo + ((k + 1) * n) / 4 - 1;
            m->levels.push_back(make_level(FOUR_LEVELS[k], double(a), double(b)));
        }
    } else {
        // Fewer whole scores than bands: the top bands take one score each,
        // the lower ones hold the scores below the range.
        const long long empty = 4 - n;
        // Reached by a 2 × 2 matrix that adds its ranks: scores 2 to 4 give n = 3 and empty = 1.
        // The lowest band becomes "up to 1" and the others hold exactly 2, 3 and 4.
        for (int k = 0; k < 4; ++k) {
            const double at = double(lo - empty + k);
            m->levels.push_back(make_level(FOUR_LEVELS[k], k == 0 ? std::nullopt : std::optional<double>(at), at));
        }
    }
    // The rule must match the one score() applied when the bands were derived, or the cells would
    // disagree with them. The table is filled for score methods too, although level_for ignores it
    // there.
    fill_cells_from_scores(*m, m->method == QLatin1String("lookup") || m->method == QLatin1String("product")
                                   ? QStringLiteral("product")
                                   : QStringLiteral("sum"));
    return m;
}

// ---------------------------------------------------------------- renumbering

int uses(const Study& study, const QString& which, int rank) {
    // "s" selects severity; any other text selects likelihood. The count covers built-in rankings,
    // custom columns and, for severity, LOPA scenarios, but not the cells of the matrix.
    const bool sev = which == QLatin1String("s");
    const auto keys = custom_rank_keys(study, sev ? QStringLiteral("severity") : QStringLiteral("likelihood"));
    int n = 0;
    each_ranking(
        study, sev, keys, [&](const std::optional<int>& v) { n += v && *v == rank; },
        [&](const json& v) { n += value_is_rank(v, rank); });
    return n;
}

// Rewrites references to a rank; the rank stored in the axis level itself is not changed here. If
// new_rank is already in use, the two groups merge and cannot be told apart afterwards. Swapping 2
// and 3 therefore takes a free rank in between: 2 to 99, 3 to 2, then 99 to 3. The result counts
// rankings, not cells.
int remap(Study& study, const QString& which, int old_rank, int new_rank) {
    if (old_rank == new_rank) return 0;
    const bool sev = which == QLatin1String("s");
    const auto keys = custom_rank_keys(study, sev ? QStringLiteral("severity") : QStringLiteral("likelihood"));
    int n = 0;
    each_ranking(
        study, sev, keys,
        [&](std::optional<int>& v) {
            if (v && *v == old_rank) {
                v = new_rank;
                ++n;
            }
        },
        [&](json& v) {
            if (value_is_rank(v, old_rank)) {
                v = rank_value_like(v, new_rank);
                ++n;
            }
        });

    // The cells of the renumbered level follow it.
    if (study.risk_matrix) {
        auto& cells = study.risk_matrix->cells;
        // Matching entries are taken out during the walk and put back after it, so the table gains
        // no keys while it is being iterated.
        std::vector<std::pair<QString, QString>> moved;
        for (auto it = cells.begin(); it != cells.end();) {
            const auto parts = it->first.split(QLatin1Char(','));
            const int axis = sev ? 0 : 1;
            // The rank is compared as text, which relies on keys in the form cell_key writes;
            // import_json refuses keys such as "03,2".
            if (parts.size() == 2 && parts[axis] == QString::number(old_rank)) {
                const QString key = sev ? cell_key(new_rank, parts[1].toInt()) : cell_key(parts[0].toInt(), new_rank);
                moved.emplace_back(key, it->second);
                it = cells.erase(it);
            } else {
                ++it;
            }
        }
        // A moved cell replaces whatever the target key held: renumbering severity 3 to 4 puts the
        // code of "3,2" into "4,2".
        for (auto& [k, v] : moved) cells[k] = v;
    }
    return n;
}

// ---------------------------------------------------------------- matrix file

QString export_json(const RiskMatrix& m) {
    // The matrix is wrapped with a format name and version, which lets import_json tell a foreign
    // or newer file from a damaged one.
    json doc = json::object();
    doc["format"] = MATRIX_FORMAT;
    doc["format_version"] = MATRIX_FORMAT_VERSION;
    doc["matrix"] = m.model_dump();
    jsonio::WriteOptions o;
    o.indent = 2;
    o.ensure_ascii = false;
    return QString::fromStdString(jsonio::dumps(doc, o)) + QLatin1Char('\n');
}

Ptr<RiskMatrix> import_json(const QString& text) {
    QString t = text;
    // A leading byte order mark is dropped so that it reaches neither the blank test nor the
    // parser.
    if (t.startsWith(QChar(0xFEFF))) t.remove(0, 1);
    if (text::is_blank(t)) throw InvalidValue(QStringLiteral("The file is empty: it holds no risk matrix."));
    json doc;
    // Excessive nesting is caught first to keep its own message; other parser errors are reported
    // as invalid JSON. Callers thus see InvalidValue in both cases.
    try {
        doc = jsonio::loads(t.toStdString());
    } catch (const jsonio::NestingTooDeep& e) {
        throw InvalidValue(QStringLiteral("The file is not a risk matrix: %1.").arg(e.message()));
    } catch (const std::exception& e) {
        throw InvalidValue(QStringLiteral("The file is not a risk matrix: it is not valid JSON (%1).")
                               .arg(QString::fromUtf8(e.what())));
    }
    if (!doc.is_object()) throw InvalidValue(QStringLiteral("The file is not a risk matrix."));
    // A bare matrix object without the wrapper is accepted too, if it has "severities" or
    // "levels". Either wrapper key makes the full wrapper checks apply, so "matrix" without
    // "format" is refused.
    json body = doc;
    if (doc.contains("format") || doc.contains("matrix")) {
        if (doc.value("format", json()) != json(MATRIX_FORMAT))
            throw InvalidValue(QStringLiteral("The file is not a Zirv risk matrix file."));
        // A missing version reads as null, which fails the integer test and is refused like a
        // version below 1.
        const json v = doc.value("format_version", json());
        if (!v.is_number_integer() || v.get<long long>() < 1)
            throw InvalidValue(QStringLiteral("The risk matrix file has an unknown format version."));
        if (v.get<long long>() > MATRIX_FORMAT_VERSION)
            throw InvalidValue(QStringLiteral("The risk matrix file was written by a newer version of Zirv (format %1); "
                                              "this version reads format %2.")
                                   .arg(v.get<long long>()).arg(MATRIX_FORMAT_VERSION));
        body = doc.value("matrix", json());
        if (!body.is_object()) throw InvalidValue(QStringLiteral("The risk matrix file holds no matrix."));
    } else if (!doc.contains("severities") && !doc.contains("levels")) {
        throw InvalidValue(QStringLiteral("The file is not a risk matrix."));
    }

    Ptr<RiskMatrix> m;
    try {
        m = RiskMatrix::model_validate(body);
    } catch (const InvalidValue& e) {
        throw InvalidValue(QStringLiteral("The risk matrix file is damaged: %1.").arg(e.message()));
    }
    // Throws on every call, so the checks below need no return after it and the first problem ends
    // the import.
    auto refuse = [](const QString& why) { throw InvalidValue(QStringLiteral("The risk matrix cannot be used: ") + why); };

    if (!model::MATRIX_METHODS.contains(m->method)) refuse(QStringLiteral("unknown method \"%1\".").arg(m->method));
    // Names are compared and stored without surrounding blanks, so "People" and "People " count as
    // the same category.
    QStringList cats;
    for (const auto& c : m->categories) {
        const QString n = text::strip(c);
        if (n.isEmpty()) refuse(QStringLiteral("a consequence category has no name."));
        if (cats.contains(n)) refuse(QStringLiteral("the consequence category \"%1\" appears twice.").arg(n));
        cats << n;
    }
    m->categories = cats;
    for (bool sev : {true, false}) {
        // The set starts empty for each axis, since severity 3 and likelihood 3 may well exist
        // side by side.
        std::set<int> seen;
        auto check = [&](int rank) {
            if (!seen.insert(rank).second)
                refuse(QStringLiteral("%1 rank %2 appears twice.").arg(kind_name(sev)).arg(rank));
        };
        if (sev)
            for (const auto& s : m->severities) check(s->rank);
        else
            for (const auto& l : m->likelihoods) check(l->rank);
    }
    for (const auto& s : m->severities)
        if (s->tmel_per_yr && !model::valid_frequency(s->tmel_per_yr))
            refuse(QStringLiteral("the LOPA target of severity %1 must be a finite number greater than 0.").arg(s->rank));
    // The file reader takes NaN and Infinity; no score, band or frequency may be one.
    auto finite = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
    for (const auto& s : m->severities)
        if (!finite(s->score)) refuse(QStringLiteral("the score of severity %1 must be a finite number.").arg(s->rank));
    for (const auto& l : m->likelihoods) {
        if (!finite(l->score)) refuse(QStringLiteral("the score of likelihood %1 must be a finite number.").arg(l->rank));
        if (!finite(l->freq_min_per_yr) || !finite(l->freq_max_per_yr))
            refuse(QStringLiteral("the frequency band of likelihood %1 must be finite numbers.").arg(l->rank));
    }
    for (const auto& l : m->levels)
        if (!finite(l->min_score) || !finite(l->max_score))
            refuse(QStringLiteral("the score band of risk level %1 must be finite numbers.").arg(l->code));
    // Codes must be present and unique because cells refer to levels by code, and level_by_code
    // would return only the first of two equal ones.
    std::set<QString> codes;
    for (const auto& l : m->levels) {
        if (l->code.isEmpty()) refuse(QStringLiteral("a risk level has no code."));
        if (!codes.insert(l->code).second) refuse(QStringLiteral("the risk level code %1 appears twice.").arg(l->code));
        if (!l->color.isEmpty() && !text::is_hex_colour(l->color))
            refuse(QStringLiteral("risk level %1 has the colour \"%2\"; colours are written # and six hexadecimal digits.")
                       .arg(l->code, l->color));
    }
    // Each part must read back exactly as written: "03" parses to 3, which prints as "3", so
    // "03,2" is refused. level_for searches for the exact text from cell_key and would never find
    // such an entry. Whether the ranks exist on the axes is not tested here.
    for (auto it = m->cells.begin(); it != m->cells.end();) {
        const auto parts = it->first.split(QLatin1Char(','));
        if (parts.size() != 2 || !num::parse_int(parts[0]) || !num::parse_int(parts[1]) ||
            parts[0] != QString::number(*num::parse_int(parts[0])) || parts[1] != QString::number(*num::parse_int(parts[1])))
            refuse(QStringLiteral("the cell key \"%1\" is not a severity rank and a likelihood rank (e.g. 3,2).").arg(it->first));
        if (it->second.isEmpty())
            it = m->cells.erase(it);   // an unassigned cell has no entry
        else
            ++it;
    }
    return m;
}

}  // namespace hzn::risk
