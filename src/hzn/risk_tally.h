#pragma once
// Where the scenarios and the recommended actions of a study sit in its risk
// matrix in the three risk states (inherent, current, residual), the tallies
// built on those positions (cells, counts per level, high counts, the item
// table) and the colour rules of the risk profile (heat scale, pale level
// colours, legible inks).
//
// Nothing here holds widgets or state: every call reads the study it is
// given afresh and returns plain values.
#include "core/jsonio.h"
#include "hzn/model.h"
#include "hzn/study.h"

#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::risk_tally {

using model::Ptr;
using model::RiskLevel;
using model::RiskMatrix;
using model::Study;
using study::Row;

// ======================================================================= states

// "inherent", "current", "residual": every loop over states follows this order.
extern const QStringList STATES;
// State key -> title ("Inherent risk", ...) and sub-title ("unmitigated: before safeguards", ...).
extern const model::LabelTable STATE_LABEL;
extern const model::LabelTable STATE_HINT;

// ======================================================================= positions

// One scenario or recommended action placed in the matrix in one state.
struct Point {
    QString kind;                 // "scenario" or "action"
    QString ref;                  // row number (1.2.3.a) or recommendation reference (REC-001)
    QString text;                 // consequence or recommendation text
    QString obj_id;               // consequence or recommendation id
    std::optional<int> sev;       // none = not ranked
    std::optional<int> lik;
    Ptr<RiskLevel> level;         // the matrix's own level of (sev, lik), or null
    // scenario: "node", "method", "location"; action: "stage", "owner", "rows" (integer)
    json extra = json::object();
};

using Position = std::pair<std::optional<int>, std::optional<int>>;

// Row filters; an empty text does not restrict.
struct Filters {
    QString method;
    QString node_id;
    QString category;
};

// The method's residual ranking set: (severity key, likelihood key) of the last
// custom risk column of its layout whose two source columns still exist.
std::optional<std::pair<QString, QString>> residual_set(const Study& study, const QString& method);

// True when "hazop", "whatif" or "hazid" has a residual ranking set.
bool has_residual(const Study& study);

// A stored rank read loosely: none, "" and anything that is no whole number
// give none; a floating-point value is truncated toward zero; a text must
// spell a whole number in decimal digits (surrounding blanks allowed).
std::optional<int> _int(const json& v);

// The row's (severity, likelihood) in a state; any state other than
// "inherent" and "current" is the residual state.
Position row_position(const Study& study, const Row& row, const QString& state);

namespace detail {
class Placer;
}
// row_position for many rows of one study that does not change meanwhile:
// each method's residual ranking set is read once.
class RowPlacer {
public:
    RowPlacer(const Study& study, const QString& state);
    ~RowPlacer();
    RowPlacer(RowPlacer&&) noexcept;
    Position operator()(const Row& row);

private:
    std::unique_ptr<detail::Placer> placer_;
};

// The study's rows that pass the filters, in worksheet order.
std::vector<Row> _rows(const Study& study, const Filters& filters = {});

// One point per row that passes the filters, ranked or not.
std::vector<Point> scenarios(const Study& study, const QString& state, const Filters& filters = {});

// One point per recommendation (not "Superseded") raised on at least one
// passing row, placed at the worst of those rows.
std::vector<Point> actions(const Study& study, const QString& state, const Filters& filters = {});

// actions() when `what` is "actions", otherwise scenarios().
std::vector<Point> points(const Study& study, const QString& state, const QString& what = "scenarios",
                          const Filters& filters = {});

// points() without the `extra` of each scenario (node, method, location),
// for callers that need only the places, references and levels.
std::vector<Point> bare_points(const Study& study, const QString& state, const QString& what = "scenarios",
                               const Filters& filters = {});
// bare_points() of each of `states`, in their order, from one walk of the rows.
std::vector<std::vector<Point>> bare_points(const Study& study, const QStringList& states,
                                            const QString& what = "scenarios", const Filters& filters = {});

// ======================================================================= tallies

using Cell = std::pair<int, int>;   // (severity rank, likelihood rank)

// Points per matrix cell; cells in the order they are first met, each list in
// the order of the points given.  Points without both ranks are left out.
struct Grid {
    std::vector<std::pair<Cell, std::vector<Point>>> cells;

    // The points of the cell, or null when the cell holds none.
    const std::vector<Point>* find(const Cell& cell) const;
    std::size_t size() const { return cells.size(); }
    bool empty() const { return cells.empty(); }
};

Grid grid(const std::vector<Point>& points_);
// The same, taking the points over.
Grid grid(std::vector<Point>&& points_);

// Counts of one state: one entry per level code of the matrix in its order,
// then the not-ranked key, the empty text.
struct Counts {
    std::vector<std::pair<QString, int>> items;

    // The count under the code; hzn::KeyError for a code that is not a key.
    int at(const QString& code) const;
    int& at(const QString& code);
    int total() const;
    bool operator==(const Counts& o) const = default;
};

// The points per level code: every level of the matrix once, in matrix order,
// then "" for points without a level.
Counts level_counts(const RiskMatrix& m, const std::vector<Point>& pts);

// State key -> counts, in the order of STATES; "residual" is none when the
// study has no residual ranking set.
struct Profile {
    std::vector<std::pair<QString, std::optional<Counts>>> states;
    const std::optional<Counts>& at(const QString& state) const;   // KeyError for an unknown state
};

Profile profile(const Study& study, const QString& what = "scenarios", const Filters& filters = {});

// Codes of the levels that require a recommendation; when none does, the
// top (last) level's code; empty for a matrix without levels.
QStringList high_levels(const Study& study);

// State key -> the sum of the counts under the high levels, none where the
// profile has none; in the order of STATES.
struct HighCounts {
    std::vector<std::pair<QString, std::optional<int>>> states;
    std::optional<int> at(const QString& state) const;   // KeyError for an unknown state
};

HighCounts high_counts(const Study& study, const QString& what = "scenarios", const Filters& filters = {});
// The same, from the study's profile already counted (no second walk).
HighCounts high_counts(const Study& study, const Profile& prof);

// One item with its points in the three states.
struct TableRow {
    QString kind, ref, text, obj_id;
    json extra = json::object();          // the inherent point's extra
    std::optional<Point> inherent, current, residual;
    const std::optional<Point>& state(const QString& key) const;   // KeyError for an unknown state
};

// One row per inherent point, in their order.
std::vector<TableRow> table(const Study& study, const QString& what = "scenarios", const Filters& filters = {});

// ======================================================================= colours

// The heat scale, lightest first (seven steps).
extern const std::array<QString, 7> HEAT;
extern const QString EMPTY;     // "#f0efec": heat-map cell that holds nothing, cell without a level
extern const QString SURFACE;   // "#fcfcfb": background of plots and figures
extern const QString INK_LIGHT; // "#ffffff"
extern const QString INK_DARK;  // "#0b0b0b"

// Fill of a cell holding n items when the fullest cell holds top.
QString heat_color(long long n, long long top);

// The counts a heat-map legend shows, distinct and ascending.
std::vector<long long> heat_steps(long long top);

// "#ffffff" or "#0b0b0b", whichever is legible on the fill.  InvalidValue for
// a colour that _rgb refuses.
QString ink_for(const QString& fill);

// The colour mixed toward SURFACE by `amount`, in lower case.  InvalidValue
// for a colour that _rgb refuses.
QString pale(const QString& color, double amount = 0.55);

// The count of the fullest matrix cell over the states that count.
int heat_top(const Study& study, const QString& what = "scenarios");

// Red, green, blue of a colour text: leading "#"s dropped, the first six
// characters read as three base-16 pairs, the rest ignored; empty reads as
// black.  InvalidValue when a pair is missing or is not hexadecimal.
std::array<int, 3> _rgb(const QString& color);

}  // namespace hzn::risk_tally
