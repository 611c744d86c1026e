#pragma once
// Layer of protection analysis: the arithmetic of one scenario, the rule
// that credits a factor, the qualification record of an IPL, the factor
// columns a scenario's entries are shown in, and impact-event groups.
// Plain functions over model records; nothing here is stored in a study.
#include "hzn/model.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::lopa {

using model::IPL;
using model::LopaScenario;
using model::Probability;
using model::RiskMatrix;
using model::Study;

// ---------------------------------------------------------------- factor kinds and columns

// Ordered (key, text) pairs; looked up with model::label_of.
using Table = model::LabelTable;

// Factor kind -> label: enabling, modifier, ipl, mitigation (in this order).
extern const Table KIND_LABEL;
// Factor kind -> heading of its band.
extern const Table FACTOR_BAND;

// One default factor column of the LOPA layout.
struct FactorDef {
    QString key;
    QString label;
    QString kind;
    bool visible = true;
};
// The eleven default factor columns, f_ptr .. f_mitig, in layout order.
extern const std::vector<FactorDef> DEFAULT_FACTORS;

// IPL / safeguard type text -> default factor column key (seven entries, exact match).
extern const Table TYPE_TO_SLOT;
// The column TYPE_TO_SLOT gives a type, or `fallback` when the type is not a key.
QString slot_for_type(const QString& type, const QString& fallback = QString());
// The factor column an IPL of that type takes in a scenario: the column
// TYPE_TO_SLOT gives, "f_addl" for any other type, and "" (no column) when
// another IPL of the scenario already holds that column.  Sets `ipl.slot` and
// returns it; `ipl` itself may or may not be in `lp.ipls` yet.
QString place_ipl(const model::LopaScenario& lp, model::IPL& ipl);

// True when `kind` is a key of KIND_LABEL.
bool is_kind(const QString& kind);

// ---------------------------------------------------------------- limits

// Frequencies, ratios and PFDs computed from decimal inputs are rarely exact
// in binary floating point: 0.1 x 0.1 x 0.01 x 0.01 is 1.0000000000000002e-6.
// Every comparison of such a value with its limit (the target, the SIL band
// limits, the ratio of 1 that needs no further protection) therefore counts
// values that agree to about twelve significant digits as equal, with this
// relative margin.  The workbook's live formulas carry the same limits.
extern const double LIMIT_MARGIN;   // 1e-12
// The largest value that still counts as at most `limit`: the limit raised by
// the margin.  Written into formulas as num::repr of it.
double limit_with_margin(double limit);
// True when `value` is at most `limit`, a value above it by no more than the
// margin counting as equal.  False for not-a-number.
bool at_most(double value, double limit);

// ---------------------------------------------------------------- results

// Follows "Target met" for a result that is only an upper bound.
extern const QString BOUND;        // " (bound; data gaps)"
extern const QString NO_TARGET;    // "Not assessable (no target)"

// The computed result of one scenario; never stored.
struct LopaResult {
    std::optional<double> ief;
    double enabling = 1.0;
    double modifiers = 1.0;
    double ipl_product = 1.0;
    QStringList credited;
    QStringList not_credited;
    std::optional<double> mitigated;
    std::optional<double> target;
    QString target_source;
    std::optional<double> ratio;
    std::optional<bool> meets;
    QString sil_needed;
    QStringList warnings;
    QStringList missing;
    QStringList factor_gaps;
    QStringList target_gaps;

    bool complete() const { return missing.isEmpty(); }
    bool bound() const { return mitigated.has_value() && !factor_gaps.isEmpty(); }
    bool assessable() const { return ratio.has_value(); }
};

// Evaluates one scenario against the study's risk matrix; never refuses.
LopaResult evaluate(const LopaScenario& lp, const RiskMatrix& matrix);

// The one result text of a scenario or impact-event group.
QString verdict(std::optional<bool> meets, std::optional<double> ratio, bool bound = false,
                bool long_form = false, std::optional<double> frequency = std::nullopt);

// SIL band of a required risk reduction factor: short form, and with advice.
QString short_sil(double rrf);
QString sil_for_rrf(double rrf);

// A usable probability: finite, > 0 and <= 1.  The loose form also reads a
// number held as text and refuses flags.
bool valid_prob(std::optional<double> v);
bool valid_prob(const json& v);

// ---------------------------------------------------------------- factor entries

// One factor entry of a scenario: an enabling condition or conditional
// modifier (Probability) or an IPL.  Holds the record itself; two entries are
// equal only when they hold the very same record.
class Entry {
public:
    Entry() = default;
    Entry(model::Ptr<Probability> p) : prob_(std::move(p)) {}
    Entry(model::Ptr<IPL> i) : ipl_(std::move(i)) {}

    explicit operator bool() const { return prob_ || ipl_; }
    bool is_ipl() const { return bool(ipl_); }
    const model::Ptr<Probability>& probability() const { return prob_; }
    const model::Ptr<IPL>& ipl() const { return ipl_; }

    QString slot() const;
    void set_slot(const QString& key) const;
    QString text() const;
    void set_text(const QString& text) const;
    // The PFD of an IPL, the value of a probability entry.
    std::optional<double> value() const;
    void set_value(std::optional<double> v) const;

    bool operator==(const Entry& o) const { return prob_ == o.prob_ && ipl_ == o.ipl_; }
    bool operator!=(const Entry& o) const { return !(*this == o); }

private:
    model::Ptr<Probability> prob_;
    model::Ptr<IPL> ipl_;
};

// A column set: column key -> factor kind, in column order; a kind of none
// accepts any entry.
using Kinds = std::vector<std::pair<QString, std::optional<QString>>>;
// A plain collection of keys as a column set (every kind none).
Kinds kinds_of(const QStringList& keys);

// Where a scenario's entries are shown for a column set.
struct Placement {
    std::vector<std::pair<QString, Entry>> shown;   // column key -> entry (only columns that show one)
    std::vector<Entry> other;                       // "Other factors"
    Entry in(const QString& key) const;             // entry shown in a column, or none
};

// Every factor entry: enabling conditions, then modifiers, then IPLs.
std::vector<Entry> entries(const LopaScenario& lp);
bool compatible(const Entry& e, const std::optional<QString>& kind);
Entry slot_entry(const LopaScenario& lp, const QString& key,
                 const std::optional<QString>& kind = std::nullopt);
Placement placement(const LopaScenario& lp, const Kinds& cols);
std::vector<Entry> unslotted(const LopaScenario& lp, const Kinds& cols);
// One text per entry recorded under a given column but not shown there.
// `labels`: column key -> label (a key missing there is named by itself).
QStringList slot_problems(const LopaScenario& lp, const Kinds& cols, const Table& labels = {});
std::optional<double> entry_value(const Entry& e);
// Writes one factor cell; refuses a number outside (0, 1] before any change.
void set_slot(LopaScenario& lp, const QString& key, const std::optional<QString>& kind,
              std::optional<double> value, const QString& text = QString(), const QString& label = QString());
// Splits a typed factor cell into its leading number and the description.
std::pair<std::optional<double>, QString> parse_factor(const std::optional<QString>& text);

// ---------------------------------------------------------------- IPL qualification

QStringList qualification_reasons(const IPL& ipl);
bool qualified(const IPL& ipl);
QString qualification_text(const IPL& ipl);
// Why a factor is not multiplied in; empty means it is.
QStringList credit_reasons(const IPL& ipl);
QStringList credit_reasons(const Probability& p);
QStringList credit_reasons(const Entry& e);

// Records a qualification decision (answers: yes/no/none = not confirmed).
// basis none keeps the recorded basis; `on` empty means today.
void qualify_ipl(IPL& ipl, std::optional<bool> independent, std::optional<bool> specific,
                 std::optional<bool> auditable, const std::optional<QString>& basis = std::nullopt,
                 const QString& by = QString(), const QString& on = QString());
// The same for loosely typed answers (null, true or false; anything else is
// refused with "'<name>' must be yes, no or not confirmed.").
void qualify_ipl_json(IPL& ipl, const json& independent, const json& specific, const json& auditable,
                 const std::optional<QString>& basis = std::nullopt, const QString& by = QString(),
                 const QString& on = QString());
// Changes the basis alone; true when a qualified IPL lost its credit.
bool set_basis(IPL& ipl, const QString& basis, const QString& by = QString(), const QString& on = QString());

// ---------------------------------------------------------------- impact-event groups

// The computed result of one impact event; never stored.
struct GroupResult {
    QString key;
    model::List<LopaScenario> rows;
    std::optional<double> iel;
    std::optional<double> target;
    std::optional<double> ratio;
    std::optional<bool> meets;
    std::optional<double> required_pfd;
    QString result;
    QStringList gaps;
    QStringList data_gaps;

    bool bound() const { return meets.has_value() && !data_gaps.isEmpty(); }
};

QString group_key(const LopaScenario& lp);
GroupResult group_result(const QString& key, const model::List<LopaScenario>& rows,
                         const std::vector<LopaResult>& results);
std::vector<GroupResult> groups(const Study& study);

}  // namespace hzn::lopa
