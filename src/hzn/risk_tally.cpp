/*
 * Places worksheet rows, or recommendations through the rows that cite them, on the study's risk
 * matrix in one of three states, and tallies the result. A Placer turns a row into a
 * severity/likelihood pair for one state, Levels turns the pair into a matrix level, and the
 * resulting points feed the grid, the level counts, the profile and the table. Placer and Levels
 * remember what they looked up and hold references to the study and its matrix, so they serve one
 * pass over an unchanged study. The closing functions turn counts into fill and ink colours.
 */
#include "hzn/risk_tally.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "hzn/columns.h"
#include "hzn/risk.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <type_traits>

namespace hzn::risk_tally {

using model::ColumnDef;
using model::List;

// The order in which profile() and heat_top() go through the states. The same three strings are
// compared in Placer and in TableRow::state, so a renamed state has to change in those places too.
const QStringList STATES = {"inherent", "current", "residual"};
const model::LabelTable STATE_LABEL = {
    {"inherent", "Inherent risk"}, {"current", "Current risk"}, {"residual", "Residual risk"}};
const model::LabelTable STATE_HINT = {{"inherent", "unmitigated: before safeguards"},
                                      {"current", "with the existing safeguards"},
                                      {"residual", "after the recommended actions"}};

// Light to dark. heat_color() takes its number of steps from the size of this array, so the two
// ends stand for a count of 1 and for the top count.
const std::array<QString, 7> HEAT = {"#cde2fb", "#9ec5f4", "#6da7ec", "#3987e5",
                                     "#256abf", "#184f95", "#0d366b"};
// The fill for a count of zero or less; it lies outside HEAT so that an empty cell differs from a
// cell holding one point.
const QString EMPTY = "#f0efec";
const QString SURFACE = "#fcfcfb";
const QString INK_LIGHT = "#ffffff";
const QString INK_DARK = "#0b0b0b";

namespace {

// The methods has_residual() asks; a residual pair in the layout of another method does not switch
// the residual state on.
const QStringList RESIDUAL_METHODS = {"hazop", "whatif", "hazid"};


Ptr<RiskLevel> level_of(const RiskMatrix& m, std::optional<int> sev, std::optional<int> lik) {
    return risk::level_for(m, sev, lik);
}

// The study's matrix; a study without one reads as an empty matrix.
const RiskMatrix& matrix_of(const Study& study) {
    // Static, so that the reference handed out stays valid after the call. With no levels in it,
    // lookups find nothing and the counts come down to the blank entry.
    static const RiskMatrix none;
    return study.risk_matrix ? *study.risk_matrix : none;
}

// The method's columns as the layout module would give them, read without
// storing a default layout in the study: the tally never writes.
List<ColumnDef> layout_of(const Study& study, const QString& method) {
    // A stored layout wins even when it is an empty list; the default is used when the study has
    // no entry for the method.
    if (study.config) {
        auto it = study.config->layouts.find(method);
        if (it != study.config->layouts.end()) return it->second;
    }
    return columns::default_layout(method);
}

}  // namespace

// ======================================================================= positions

std::optional<std::pair<QString, QString>> residual_set(const Study& study, const QString& method) {
    // Finds the severity and likelihood column keys behind the method's residual ranking: the
    // source pair of the last risk column that is not built in and whose two sources are both in
    // the layout. None when no column qualifies.
    const List<ColumnDef> cols = layout_of(study, method);
    QSet<QString> keys;
    for (const auto& c : cols)
        if (c) keys.insert(c->key);
    // From the end, so that the last qualifying column wins: of two custom risk columns the later
    // one in the layout is taken.
    for (auto it = cols.rbegin(); it != cols.rend(); ++it) {
        const auto& c = *it;
        if (!c || c->type != "risk" || c->builtin) continue;
        if (c->source.size() != 2) continue;
        // A risk column can name a source column that is no longer in the layout; it is passed
        // over and the search goes on towards the front.
        if (!keys.contains(c->source[0]) || !keys.contains(c->source[1])) continue;
        return std::make_pair(c->source[0], c->source[1]);
    }
    return std::nullopt;
}

// Looks at the layouts and not at the rows: true as soon as one of the methods has a residual
// pair, even if no row holds a value for it. Callers use it to tell "not ranked" from "no such
// state".
bool has_residual(const Study& study) {
    for (const QString& method : RESIDUAL_METHODS)
        if (residual_set(study, method)) return true;
    return false;
}

std::optional<int> _int(const json& v) {
    constexpr double lo = double(std::numeric_limits<int>::min());
    constexpr double hi = double(std::numeric_limits<int>::max());
    if (v.is_null()) return std::nullopt;
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) {
        // Unsigned values are read in their own type, because a very large one would turn negative
        // as a signed number and could then pass the lower limit.
        if (v.is_number_unsigned()) {
            auto x = v.get<unsigned long long>();
            if (x > (unsigned long long)std::numeric_limits<int>::max()) return std::nullopt;
            return int(x);
        }
        auto x = v.get<long long>();
        if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return std::nullopt;
        return int(x);
    }
    if (v.is_number_float()) {
        // Cut before the range test, so 2147483647.5 still counts as 2147483647. The test has to
        // come before the cast: converting a NaN, an infinity or an out-of-range double to int is
        // undefined.
        double d = std::trunc(v.get<double>());
        if (!std::isfinite(d) || d < lo || d > hi) return std::nullopt;
        return int(d);
    }
    if (v.is_string()) {
        const QString text = QString::fromStdString(v.get<std::string>());
        if (text.isEmpty()) return std::nullopt;
        auto n = num::parse_int(text);
        if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(*n);
    }
    return std::nullopt;
}

namespace detail {

using ResidualSet = std::optional<std::pair<QString, QString>>;

// Places rows in one state, reading each method's residual ranking set once.
class Placer {
public:
    // Keeps a reference to the study, which has to outlive the Placer. The state name is compared
    // once here and not per row; a name other than "inherent" or "current" is treated as residual.
    Placer(const Study& study, const QString& state) : study_(study), state_(state) {
        kind_ = state == "inherent" ? 0 : state == "current" ? 1 : 2;
    }

    Position operator()(const Row& row) { return (*this)(*row.consequence, row.item->method); }

    // Inherent and current come straight from the built-in ranking pairs; residual comes from the
    // row's custom values under the keys of the method's residual set. Either half of the result
    // can be none.
    Position operator()(const model::Consequence& c, const QString& method) {
        if (kind_ == 0) return {c.severity, c.likelihood};
        if (kind_ == 1) return {c.severity_m, c.likelihood_m};
        const Residual& r = residual_of(method);
        // A method without a residual pair has no residual position, even for a row that has a
        // current one.
        if (!r.set) return {std::nullopt, std::nullopt};
        auto read = [&](const std::string& key) -> std::optional<int> {
            // find() is meant for objects; a custom value of another kind counts as holding no
            // ranks.
            if (!c.custom.is_object()) return std::nullopt;
            auto it = c.custom.find(key);
            if (it == c.custom.end()) return std::nullopt;
            return _int(*it);
        };
        const auto s = read(r.keys.first);
        const auto l = read(r.keys.second);
        // With neither residual rank filled in and no recommendation on the row, nothing is set to
        // change its risk, so the current position carries over: current (3, 2) gives residual (3,
        // 2). With a recommendation the same row stays unranked, which shows that its residual
        // ranking is still to be done. One filled rank also stops the carry-over, leaving a half
        // position.
        if (!s && !l && c.recommendation_ids.isEmpty()) return {c.severity_m, c.likelihood_m};
        return {s, l};
    }

private:
    // A method's residual ranking set and its two keys as the custom values hold them.
    struct Residual {
        ResidualSet set;
        // Converted to std::string once per method, since the JSON lookup in each row needs them
        // in that form.
        std::pair<std::string, std::string> keys;
    };

    // Rows come method by method, so the last method's set is asked again most.
    const Residual& residual_of(const QString& method) {
        // Answers a repeated method without a map search. last_ may point into sets_ because a
        // std::map does not move its entries when others are added.
        if (last_ && last_method_ == method) return *last_;
        auto it = sets_.find(method);
        if (it == sets_.end()) {
            // Stored even when the method has no set, so that its layout is not searched again for
            // the next row.
            Residual r{residual_set(study_, method), {}};
            if (r.set) r.keys = {r.set->first.toStdString(), r.set->second.toStdString()};
            it = sets_.emplace(method, std::move(r)).first;
        }
        last_method_ = method;
        last_ = &it->second;
        return it->second;
    }

    const Study& study_;
    QString state_;
    int kind_ = 0;
    std::map<QString, Residual> sets_;
    QString last_method_;
    const Residual* last_ = nullptr;
};

}  // namespace detail

using detail::Placer;

namespace {

// The matrix's level of each (severity, likelihood), looked up once per cell.
class Levels {
public:
    // Keeps a reference to the matrix and remembers its answers, so the matrix must outlive this
    // object and must not be edited while it is in use.
    explicit Levels(const RiskMatrix& m) : m_(m) {}
    Ptr<RiskLevel> operator()(std::optional<int> s, std::optional<int> l) {
        // A half-filled position has no level; leaving here also keeps the memo keys to complete
        // pairs.
        if (!s || !l) return nullptr;
        auto key = std::make_pair(*s, *l);
        auto it = memo_.find(key);
        // A null answer is stored as well, so a cell without a level is looked up once like the
        // others.
        if (it == memo_.end()) it = memo_.emplace(key, risk::level_for(m_, s, l)).first;
        return it->second;
    }
    // Remembered by the level's address. Null is a valid argument and gives -1, below the index of
    // a real level; actions_of() relies on that.
    int index(const Ptr<RiskLevel>& lv) {
        auto it = index_.find(lv.get());
        if (it == index_.end()) it = index_.emplace(lv.get(), risk::level_index(m_, lv)).first;
        return it->second;
    }

private:
    const RiskMatrix& m_;
    std::map<std::pair<int, int>, Ptr<RiskLevel>> memo_;
    std::map<const RiskLevel*, int> index_;
};

// Calls fn(item, consequence) for every worksheet row that passes the
// filters, in worksheet order, as _rows() lists them, without building the
// rows (their numbers are not needed here).
template <class Fn>
void each_row(const Study& study, const Filters& filters, Fn&& fn) {
    // An empty filter lets everything pass, and null entries are skipped at each depth.
    // linked_rows() and profile() depend on this order and on a consequence being visited once.
    for (const auto& node : study.nodes) {
        if (!node) continue;
        if (!filters.node_id.isEmpty() && node->id != filters.node_id) continue;
        for (const auto& item : node->items) {
            if (!item || (!filters.method.isEmpty() && item->method != filters.method)) continue;
            for (const auto& cause : item->causes) {
                if (!cause) continue;
                for (const auto& q : cause->consequences) {
                    if (!q) continue;
                    if (!filters.category.isEmpty() && q->category != filters.category) continue;
                    fn(*item, *q);
                }
            }
        }
    }
}

}  // namespace

// Builds a Placer for a single row, so in the residual state the method's layout is searched on
// each call. For a run of rows a RowPlacer keeps what it found.
Position row_position(const Study& study, const Row& row, const QString& state) { return Placer(study, state)(row); }

RowPlacer::RowPlacer(const Study& study, const QString& state) : placer_(std::make_unique<Placer>(study, state)) {}
// Defaulted here, where Placer is a complete type: the unique_ptr needs the full definition to
// delete it.
RowPlacer::~RowPlacer() = default;
RowPlacer::RowPlacer(RowPlacer&&) noexcept = default;
// Not to be called on a RowPlacer that has been moved from, as its pointer is then null.
Position RowPlacer::operator()(const Row& row) { return (*placer_)(row); }

// The method filter goes to study::rows(); node and category are tested here. The same three tests
// are repeated in scenarios_of() and in bare_points() for several states, so a change to a filter
// belongs in all of them and in each_row().
std::vector<Row> _rows(const Study& study, const Filters& filters) {
    std::vector<Row> out;
    for (const Row& row : study::rows(study, filters.method)) {
        if (!filters.node_id.isEmpty() && row.node->id != filters.node_id) continue;
        if (!filters.category.isEmpty() && row.consequence->category != filters.category) continue;
        out.push_back(row);
    }
    return out;
}

namespace {

// A worksheet row's point on the matrix, without its extra.
Point scenario_point(const Row& row, Placer& place, Levels& levels) {
    // A row without a full position still becomes a point, with a null level. Dropping it here
    // would make the lists of the states differ in length, and table() matches them by place.
    auto [sev, lik] = place(row);
    Point p;
    static const QString SCENARIO = QStringLiteral("scenario");
    p.kind = SCENARIO;
    // The row's own number: a node numbered "Area 1" keeps it in the reference.
    p.ref = row.number;
    p.text = row.consequence->text;
    p.obj_id = row.consequence->id;
    p.sev = sev;
    p.lik = lik;
    p.level = levels(sev, lik);
    return p;
}

// One point per passing row, in worksheet order. The extra flag decides whether node, method and
// location are worked out, which bare_points() leaves out.
std::vector<Point> scenarios_of(const Study& study, const QString& state, const Filters& filters, bool extra) {
    const RiskMatrix& m = matrix_of(study);
    Placer place(study, state);
    Levels levels(m);
    std::vector<Point> out;
    // The node number of the rows' node, worked out once per node (the rows
    // come node by node).
    const model::Node* numbered = nullptr;
    QString node_no;
    // The rows as _rows() lists them, read in place: no copy of each row.
    for (const Row& row : study::rows(study, filters.method)) {
        if (!filters.node_id.isEmpty() && row.node->id != filters.node_id) continue;
        if (!filters.category.isEmpty() && row.consequence->category != filters.category) continue;
        Point p = scenario_point(row, place, levels);
        if (extra) {   // a point's extra starts as an empty object
            // Compared by address; should a node come back later, its number is merely worked out
            // again.
            if (row.node.get() != numbered) {
                numbered = row.node.get();
                node_no = study::node_number(study, *row.node);
            }
            // Room for the three keys set below. get_ref throws if extra is not an object.
            p.extra.get_ref<json::object_t&>().reserve(3);
            p.extra["node"] = node_no;
            p.extra["method"] = row.item->method;
            p.extra["location"] = study::scenario_ref(node_no, row);
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

std::vector<Point> scenarios(const Study& study, const QString& state, const Filters& filters) {
    return scenarios_of(study, state, filters, true);
}

namespace {

// The passing rows of each recommendation id, in worksheet order, each row
// once: gathered in one walk for all the states a caller asks for.
struct Linked {
    // Both pointers lead into the study, so a LinkedRows is valid only while the study's items and
    // consequences stay where they are.
    const model::Consequence* consequence;
    const QString* method;
};
using LinkedRows = QHash<QString, std::vector<Linked>>;

LinkedRows linked_rows(const Study& study, const Filters& filters) {
    LinkedRows rows_of;
    each_row(study, filters, [&](const model::Item& item, const model::Consequence& q) {
        for (const QString& id : q.recommendation_ids) {
            std::vector<Linked>& list = rows_of[id];
            // Comparing with the last entry is enough, because the ids of one consequence are
            // handled together. Ids R1, R2, R1 on one row add it once to R1: at the second R1 the
            // row is still the last one in that list.
            if (list.empty() || list.back().consequence != &q) list.push_back({&q, &item.method});
        }
    });
    return rows_of;
}

// Gives a recommendation the position of its most serious linked row in this state. Superseded
// recommendations and those without a passing row get no point; neither test depends on the state,
// so the lists for different states match place by place.
std::vector<Point> actions_of(const Study& study, const QString& state, const LinkedRows& rows_of) {
    const RiskMatrix& m = matrix_of(study);
    Placer place(study, state);
    Levels levels(m);
    std::vector<Point> out;
    for (const auto& rec : study.recommendations) {
        if (!rec || rec->status == "Superseded") continue;
        std::optional<int> best_s, best_l;
        Ptr<RiskLevel> best_lv;
        // Below the lowest key a row can have, {-1, -1}, so the first linked row is taken even
        // when it has no level.
        std::pair<long long, long long> best_key{-2, -1};
        int linked = 0;
        auto found = rows_of.constFind(rec->id);
        if (found == rows_of.constEnd()) continue;
        for (const Linked& row : found.value()) {
            ++linked;
            auto [s, l] = place(*row.consequence, *row.method);
            auto lv = levels(s, l);
            // Level first, then severity, with a missing or zero severity as -1. With levels L, M,
            // H, E at 0 to 3, a row at H with severity 4 gives {2, 4} and beats H with severity 3
            // {2, 3} and M with severity 5 {1, 5}. On equal keys the earlier row stays.
            std::pair<long long, long long> key{(long long)levels.index(lv), (s && *s != 0) ? *s : -1};
            if (key > best_key) {
                best_s = s;
                best_l = l;
                best_lv = lv;
                best_key = key;
            }
        }
        if (linked == 0) continue;
        Point p;
        static const QString ACTION = QStringLiteral("action");
        p.kind = ACTION;
        p.ref = rec->ref;
        p.text = rec->text;
        p.obj_id = rec->id;
        // Severity, likelihood and level come from the same row; they are not the worst of each
        // taken separately.
        p.sev = best_s;
        p.lik = best_l;
        p.level = best_lv;
        p.extra.get_ref<json::object_t&>().reserve(3);   // an empty object to start with
        p.extra["stage"] = rec->stage.isEmpty() ? QString("Not issued") : rec->stage;
        p.extra["owner"] = rec->responsible;
        // Counts the distinct passing rows, those without a position included.
        p.extra["rows"] = linked;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

std::vector<Point> actions(const Study& study, const QString& state, const Filters& filters) {
    return actions_of(study, state, linked_rows(study, filters));
}

// Any value of what other than "actions" means scenarios; bare_points(), profile() and table()
// choose the same way.
std::vector<Point> points(const Study& study, const QString& state, const QString& what, const Filters& filters) {
    if (what == "actions") return actions(study, state, filters);
    return scenarios(study, state, filters);
}

// For scenarios the extra is left empty; points of actions come with theirs.
std::vector<Point> bare_points(const Study& study, const QString& state, const QString& what, const Filters& filters) {
    if (what == "actions") return actions(study, state, filters);
    return scenarios_of(study, state, filters, false);
}

std::vector<std::vector<Point>> bare_points(const Study& study, const QStringList& states, const QString& what,
                                            const Filters& filters) {
    // Sized first, so that out[i] belongs to states[i] in both branches; no states give an empty
    // result without a walk.
    std::vector<std::vector<Point>> out(size_t(states.size()));
    if (states.isEmpty()) return out;
    if (what == "actions") {
        const LinkedRows linked = linked_rows(study, filters);   // read once for every state
        for (qsizetype i = 0; i < states.size(); ++i) out[size_t(i)] = actions_of(study, states[i], linked);
        return out;
    }
    // scenarios_of(…, false) for every state in one walk of the rows.
    const RiskMatrix& m = matrix_of(study);
    std::vector<Placer> places;
    std::vector<Levels> levels;
    // Room for all states up front, so that no Placer is moved or copied as the vector grows:
    // last_ points into a Placer's own map, and a copy would still point into the map of its
    // source.
    places.reserve(size_t(states.size()));
    levels.reserve(size_t(states.size()));
    for (const QString& state : states) {
        places.emplace_back(study, state);
        levels.emplace_back(m);
    }
    for (const Row& row : study::rows(study, filters.method)) {
        if (!filters.node_id.isEmpty() && row.node->id != filters.node_id) continue;
        if (!filters.category.isEmpty() && row.consequence->category != filters.category) continue;
        // Each row adds one point to each list, which keeps the lists equal in length and order.
        for (size_t i = 0; i < out.size(); ++i) out[i].push_back(scenario_point(row, places[i], levels[i]));
    }
    return out;
}

// ======================================================================= tallies

const std::vector<Point>* Grid::find(const Cell& cell) const {
    // Null for a cell without points. The pointer leads into this Grid and lasts until its cells
    // change.
    for (const auto& [key, list] : cells)
        if (key == cell) return &list;
    return nullptr;
}

// Gathers points by cell, the cells in order of first appearance: points at (3,2), (4,1), (3,2)
// give (3,2) with two points, then (4,1) with one. Points lacking a rank are left out, so the grid
// can hold fewer points than it was given. This form moves the points it places out of the
// caller's vector.
Grid grid(std::vector<Point>&& points_) {
    Grid g;
    std::map<Cell, std::size_t> index;
    for (Point& p : points_) {
        if (!p.sev || !p.lik) continue;
        const Cell key{*p.sev, *p.lik};
        auto it = index.find(key);
        if (it == index.end()) {
            // Taken before the push, when the size is still the place the new cell is about to
            // get.
            index.emplace(key, g.cells.size());
            g.cells.push_back({key, {}});
            g.cells.back().second.push_back(std::move(p));
        } else {
            g.cells[it->second].second.push_back(std::move(p));
        }
    }
    return g;
}

// The same grouping for a vector the caller keeps: the points are copied. Both forms have to agree
// on order and on what they leave out.
Grid grid(const std::vector<Point>& points_) {
    Grid g;
    std::map<Cell, std::size_t> index;
    for (const Point& p : points_) {
        if (!p.sev || !p.lik) continue;
        const Cell key{*p.sev, *p.lik};
        auto it = index.find(key);
        if (it == index.end()) {
            index.emplace(key, g.cells.size());
            g.cells.push_back({key, {p}});
        } else {
            g.cells[it->second].second.push_back(p);
        }
    }
    return g;
}

// An unknown code throws instead of reading as 0; a level without points has an entry of 0 and
// does not throw.
int Counts::at(const QString& code) const {
    for (const auto& [k, n] : items)
        if (k == code) return n;
    throw KeyError(QString("No count for the level code '%1'.").arg(code));
}

int& Counts::at(const QString& code) {
    for (auto& [k, n] : items)
        if (k == code) return n;
    throw KeyError(QString("No count for the level code '%1'.").arg(code));
}

// Includes the blank entry, so points without a level are part of the total.
int Counts::total() const {
    int t = 0;
    for (const auto& item : items) t += item.second;
    return t;
}

// Two different answers: a state that is listed but does not apply returns none, a name that is
// not listed throws KeyError.
const std::optional<Counts>& Profile::at(const QString& state) const {
    for (const auto& [k, v] : states)
        if (k == state) return v;
    throw KeyError(QString("No risk state '%1'.").arg(state));
}

std::optional<int> HighCounts::at(const QString& state) const {
    for (const auto& [k, v] : states)
        if (k == state) return v;
    throw KeyError(QString("No risk state '%1'.").arg(state));
}

// Returns a reference to the row's own member, valid as long as the row. The residual point is
// none when the study has no residual columns.
const std::optional<Point>& TableRow::state(const QString& key) const {
    if (key == "inherent") return inherent;
    if (key == "current") return current;
    if (key == "residual") return residual;
    throw KeyError(QString("No risk state '%1'.").arg(key));
}

// Starts an entry of 0 per level code in matrix order, then a blank one for points without a
// level, then counts. With levels L, M, H, E and points at H, H and none the result is L 0, M 0, H
// 2, E 0, blank 1.
Counts level_counts(const RiskMatrix& m, const std::vector<Point>& pts) {
    Counts counts;
    for (const auto& lv : m.levels) {
        if (!lv) continue;
        bool seen = false;
        // Levels that share a code share one entry, since at() would find the first of them in any
        // case.
        for (const auto& item : counts.items) seen = seen || item.first == lv->code;
        if (!seen) counts.items.push_back({lv->code, 0});
    }
    bool blank_seen = false;
    for (const auto& item : counts.items) blank_seen = blank_seen || item.first.isEmpty();
    // Left out when a level has an empty code itself; points without a level are then counted in
    // that level's entry.
    if (!blank_seen) counts.items.push_back({QString(), 0});
    // The points have to come from the same matrix: a level code it lacks makes at() throw.
    for (const Point& p : pts) counts.at(p.level ? p.level->code : QString()) += 1;
    return counts;
}

namespace {

// The scenarios of one state counted straight from the rows: level_counts
// of scenarios() without building the points.
class StateCounts {
public:
    // level_counts() with no points lays out the zero entries, so the order and the blank entry
    // match the counts made from points. slot_ then leads from a code to its entry.
    StateCounts(const Study& study, const RiskMatrix& m, const QString& state)
        : place_(study, state), levels_(m), counts_(level_counts(m, {})) {
        for (std::size_t i = 0; i < counts_.items.size(); ++i) slot_.insert(counts_.items[i].first, i);
    }
    void add(const model::Item& item, const model::Consequence& q) {
        auto [sev, lik] = place_(q, item.method);
        const Ptr<RiskLevel> lv = levels_(sev, lik);
        auto known = slot_of_.find(lv.get());
        // The code is looked up the first time a level is met; later rows go by the level's
        // address, with null standing for the blank entry.
        if (known == slot_of_.end()) {
            auto it = slot_.constFind(lv ? lv->code : QString());
            // lv is not null here: the blank code has an entry in any matrix, so a null level is
            // found above.
            if (it == slot_.constEnd()) throw KeyError(QString("No count for the level code '%1'.").arg(lv->code));
            known = slot_of_.emplace(lv.get(), it.value()).first;
        }
        counts_.items[known->second].second += 1;
    }
    // Moves the counts out, so it comes last: a later add() would index into a list that has been
    // emptied.
    Counts take() { return std::move(counts_); }

private:
    Placer place_;
    Levels levels_;
    Counts counts_;
    QHash<QString, std::size_t> slot_;
    std::map<const RiskLevel*, std::size_t> slot_of_;   // the slot of each level met
};

}  // namespace

// Level counts per state, in the order of STATES. Without residual columns the residual state is
// listed with none, so that it is not mistaken for counts of zero.
Profile profile(const Study& study, const QString& what, const Filters& filters) {
    const RiskMatrix& m = matrix_of(study);
    const bool res = has_residual(study);
    Profile prof;
    if (what == "actions") {
        const LinkedRows linked = linked_rows(study, filters);   // the rows of each, read once for the three states
        for (const QString& state : STATES) {
            if (state == "residual" && !res)
                prof.states.push_back({state, std::nullopt});
            else
                prof.states.push_back({state, level_counts(m, actions_of(study, state, linked))});
        }
        return prof;
    }
    // The scenarios of every state counted in one walk of the rows.
    std::vector<StateCounts> counted;
    // Reserved so that the elements stay put while being added; each holds a Placer, which points
    // into itself.
    counted.reserve(STATES.size());
    for (const QString& state : STATES)
        if (state != "residual" || res) counted.emplace_back(study, m, state);
    each_row(study, filters, [&](const model::Item& item, const model::Consequence& q) {
        for (StateCounts& c : counted) c.add(item, q);
    });
    // Steps through counted, which has no element for a residual state that does not apply. The
    // condition below has to be the same as the one used to fill it, or the counts would end up
    // under the wrong state.
    std::size_t k = 0;
    for (const QString& state : STATES) {
        if (state == "residual" && !res)
            prof.states.push_back({state, std::nullopt});
        else
            prof.states.push_back({state, counted[k++].take()});
    }
    return prof;
}

// The codes of levels that require a recommendation. When no level does, the last one stands in,
// as levels rise in seriousness; an empty matrix gives an empty list.
QStringList high_levels(const Study& study) {
    const RiskMatrix& m = matrix_of(study);
    QStringList out;
    for (const auto& lv : m.levels)
        if (lv && lv->requires_recommendation) out << lv->code;
    if (out.isEmpty() && !m.levels.empty() && m.levels.back()) out << m.levels.back()->code;
    return out;
}

HighCounts high_counts(const Study& study, const QString& what, const Filters& filters) {
    return high_counts(study, profile(study, what, filters));
}

HighCounts high_counts(const Study& study, const Profile& prof) {
    const QStringList hl = high_levels(study);
    // A set, because two levels can share a code; their common count is then added once.
    const QSet<QString> hi(hl.begin(), hl.end());
    HighCounts out;
    for (const auto& [state, counts] : prof.states) {
        // A state that does not apply stays none and does not turn into 0.
        if (!counts) {
            out.states.push_back({state, std::nullopt});
            continue;
        }
        int sum = 0;
        for (const auto& [code, n] : counts->items)
            if (!code.isEmpty() && hi.contains(code)) sum += n;
        out.states.push_back({state, sum});
    }
    return out;
}

// Joins the points of the three states into one row per item, in the order of the inherent list.
// Rows without a position are kept. Text, reference and extra come from the item's own inherent
// point, the state points from the last item with the same id.
std::vector<TableRow> table(const Study& study, const QString& what, const Filters& filters) {
    const bool res = has_residual(study);
    // Every state lists the same items in the same order (the rows, or the
    // recommendations with linked rows), so an item's point in each state
    // stands at the same place.  Of items that share an id, each takes the
    // points of the last one.
    std::optional<LinkedRows> linked;
    if (what == "actions") linked = linked_rows(study, filters);
    auto points_in = [&](const QString& state) {
        return linked ? actions_of(study, state, *linked) : scenarios(study, state, filters);
    };
    std::vector<Point> inherent = points_in(QStringLiteral("inherent"));
    std::vector<Point> current = points_in(QStringLiteral("current"));
    std::vector<Point> residual;
    if (res) residual = points_in(QStringLiteral("residual"));

    QHash<QString, std::size_t> last;
    last.reserve(qsizetype(inherent.size()));
    // insert() replaces an earlier entry, so the last place of an id remains.
    for (std::size_t i = 0; i < inherent.size(); ++i) last.insert(inherent[i].obj_id, i);

    std::vector<TableRow> out;
    out.reserve(inherent.size());
    for (std::size_t i = 0; i < inherent.size(); ++i) {
        const Point& p = inherent[i];
        const std::size_t k = last.value(p.obj_id);
        TableRow r;
        r.kind = p.kind;
        r.ref = p.ref;
        r.text = p.text;
        r.obj_id = p.obj_id;
        r.extra = p.extra;
        // the item at k is the last to take the points at k
        auto take = [&](std::vector<Point>& pts) -> Point { return k == i ? std::move(pts[k]) : pts[k]; };
        r.current = take(current);
        if (res) r.residual = take(residual);
        // Has to follow the reads of p above: when k equals i this empties the very point p refers
        // to.
        r.inherent = take(inherent);
        out.push_back(std::move(r));
    }
    return out;
}

// ======================================================================= colours

QString heat_color(long long n, long long top) {
    // Spreads the counts 1 to top evenly over HEAT. With top 5, a count of 3 gives 2 / 4 * 6 = 3,
    // the middle colour; 2 gives 1.5 and rounds to the even step 2, while 4 gives 4.5 and rounds
    // to 4.
    if (n <= 0) return EMPTY;
    if (top <= 1) return HEAT[0];
    const int hi = int(HEAT.size()) - 1;
    const double step = double(n - 1) / double(std::max<long long>(top - 1, 1)) * hi;
    // Holds a count above top at the darkest colour instead of reading past the array.
    const double idx = std::min(num::round_half_even(step), double(hi));
    return HEAT[std::size_t(idx)];
}

// Sample counts for the heat scale: zero, one, a middle value and the top, rising and without
// repeats. A top of 5 gives 0, 1, 3, 5; a top of 2 gives 0, 1, 2; a top of 1 or less gives 0, 1.
std::vector<long long> heat_steps(long long top) {
    const long long t = std::max<long long>(top, 1);
    std::vector<long long> v{0, 1, t};
    if (t > 2) v.push_back((t + 1) / 2);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Splits a hex colour into red, green and blue. Empty text counts as black, leading # signs are
// skipped and characters after the sixth digit are ignored. The short form "#abc" is refused with
// InvalidValue, as nothing is left for the third channel.
std::array<int, 3> _rgb(const QString& color) {
    if (color.isEmpty()) return {0, 0, 0};
    qsizetype start = 0;
    while (start < color.size() && color[start] == QLatin1Char('#')) ++start;
    const QString rest = color.mid(start);
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i) {
        const QString pair = rest.mid(i * 2, 2);
        bool ok = !pair.isEmpty();
        // The limit of 128 comes first because isxdigit() is undefined for values beyond the
        // unsigned char range.
        for (QChar ch : pair) ok = ok && ch.unicode() < 128 && std::isxdigit(ch.unicode());
        if (!ok) throw InvalidValue(QString("Not a colour: \"%1\"").arg(color));
        out[i] = pair.toInt(nullptr, 16);
    }
    return out;
}

// Chooses the ink by the brightness of the fill, weighting green most and using a power of 2.2 in
// place of the exact sRGB curve. "#3987e5" comes to about 0.24 and gets light ink; the next
// lighter heat colour, "#6da7ec", lies above 0.25 and gets dark ink.
QString ink_for(const QString& fill) {
    const auto rgb = _rgb(fill);
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double lum = 0.2126 * std::pow(r, 2.2) + 0.7152 * std::pow(g, 2.2) + 0.0722 * std::pow(b, 2.2);
    return lum < 0.25 ? INK_LIGHT : INK_DARK;
}

// Blends a colour towards SURFACE: amount 0 keeps the colour, 1 gives SURFACE. Amounts are
// expected within 0 to 1, which keeps each channel in 0 to 255 and so at two hex digits.
QString pale(const QString& color, double amount) {
    const auto s = _rgb(SURFACE);
    const auto c = _rgb(color);
    QString out = "#";
    for (int i = 0; i < 3; ++i) {
        // For a red of 57 and an amount of 0.5 this is 57 + (252 - 57) * 0.5 = 154.5, rounded to
        // the even 154 and written as 9a.
        const double v = c[i] + (s[i] - c[i]) * amount;
        const long long n = (long long)num::round_half_even(v);
        QString hex = QString::number(std::llabs(n), 16);
        // Without the zero a channel of 13 would be written as "d" and shift the digits after it.
        if (hex.size() < 2) hex.prepend(QLatin1Char('0'));
        out += (n < 0 ? "-" : "") + hex;
    }
    return out;
}

// The largest number of points in one cell over the states that apply, without filters, so that
// one heat scale can serve them all. It is 0 when no point has both ranks.
int heat_top(const Study& study, const QString& what) {
    const bool res = has_residual(study);
    std::size_t top = 0;
    for (const QString& state : STATES) {
        if (state == "residual" && !res) continue;
        // The loop keeps the temporary Grid alive, because cells is a direct member of it;
        // reaching the list through a function that returns a reference would not.
        for (const auto& cell : grid(points(study, state, what)).cells) top = std::max(top, cell.second.size());
    }
    return int(top);
}

}  // namespace hzn::risk_tally
