/*
 * Multiplies an initiating event frequency by the probabilities of its conditions and of the
 * layers that earn credit, then compares the product with a target set on the scenario or read
 * from the risk matrix. A condition without a usable probability is left out and noted as a gap,
 * which makes the product an upper bound. Impact-event groups evaluate each of their rows this way
 * and sum the frequencies. An IPL earns credit by its three answers, its basis and its PFD;
 * changes of answers or basis are logged on the record. Factor columns find entries by slot key,
 * the first fitting entry winning.
 */
#include "hzn/lopa.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/risk.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <map>

namespace hzn::lopa {

namespace {

// evaluate counts BPCS layers by comparing these texts, so they must stay equal, letter for
// letter, to the type key in TYPE_TO_SLOT and the column key in DEFAULT_FACTORS.
const QString BPCS_TYPE = QStringLiteral("BPCS control");
const QString BPCS_SLOT = QStringLiteral("f_bpcs");

// Splits the factor kinds by record type: these two are held as IPL records, the others as
// Probability records.
bool is_ipl_kind(const QString& kind) {
    return kind == QLatin1String("ipl") || kind == QLatin1String("mitigation");
}

QString or_unnamed(const QString& text, const char* unnamed) {
    return text.isEmpty() ? QString::fromLatin1(unnamed) : text;
}

// Rank of a severity in decimal digits, as it stands in target texts.
QString rank_text(std::optional<int> severity) {
    return severity ? QString::number(*severity) : QStringLiteral("None");
}

// Whatever the risk module returns for a TMEL, as an optional number.
inline std::optional<double> as_number(std::optional<double> v) { return v; }
inline std::optional<double> as_number(double v) { return v; }

// Without a severity there is no lookup, and evaluate then reports the same gap as for a matrix
// that has no TMEL.
std::optional<double> matrix_tmel(const RiskMatrix& matrix, const LopaScenario& lp) {
    if (!lp.severity) return std::nullopt;
    return as_number(risk::tmel(matrix, *lp.severity, lp.category));
}

QString answer_word(std::optional<bool> v) {
    if (!v) return QStringLiteral("not confirmed");
    return *v ? QStringLiteral("yes") : QStringLiteral("no");
}

QString today_or(const QString& on) { return on.isEmpty() ? model::today() : on; }

// A line reads "<date> by <who>: <what>"; the "by" part drops out when the name is blank. Lines
// are appended, so earlier decisions stay in the log.
void append_log(IPL& ipl, const QString& by, const QString& on, const QString& what) {
    QString line = today_or(on);
    if (!text::is_blank(by)) line += " by " + by;
    line += ": " + what;
    ipl.qualification_log.append(line);
}

// Basis text as it stands in a log line: one line, its line breaks as spaces.
QString one_line(const QString& s) { return text::split_lines(s).join(QLatin1Char(' ')); }

// model::ipl_answer gives write access and so needs a non-const IPL; the answers are only read
// here, hence the const_cast.
QString answers_text(const IPL& ipl) {
    QStringList parts;
    for (const QString& name : model::IPL_QUALIFICATION)
        parts << name + " " + answer_word(model::ipl_answer(const_cast<IPL&>(ipl), name));
    return parts.join(", ");
}

// Removes one record (by identity) from a list; true when it was there.
template <class T> bool remove_from(model::List<T>& list, const model::Ptr<T>& rec) {
    auto it = std::find(list.begin(), list.end(), rec);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- constants

const Table KIND_LABEL = {
    {"enabling", "Enabling condition"},
    {"modifier", "Conditional modifier"},
    {"ipl", "Independent protection layer (IPL)"},
    {"mitigation", "Additional mitigation"},
};

// The first two kinds carry the same heading text on both rows; change them together, or enabling
// conditions and modifiers no longer share one band.
const Table FACTOR_BAND = {
    {"enabling", "Enabling conditions & conditional modifiers"},
    {"modifier", "Enabling conditions & conditional modifiers"},
    {"ipl", "Independent protection layers"},
    {"mitigation", "Additional mitigation"},
};

// These keys are repeated in TYPE_TO_SLOT, BPCS_SLOT and place_ipl, and entries carry them in
// their slot. After a rename, entries holding the old key match no column and move to Other
// factors.
const std::vector<FactorDef> DEFAULT_FACTORS = {
    {"f_ptr", "Time at risk (Ptr)", "enabling", true},
    {"f_pp", "Occupancy (Pp)", "modifier", true},
    {"f_pi", "Ignition (Pi)", "modifier", true},
    {"f_pvf", "Vulnerability (Pvf)", "modifier", true},
    {"f_pw", "Other modifier (Pw)", "modifier", true},
    {"f_design", "General process design", "ipl", true},
    {"f_bpcs", "BPCS", "ipl", true},
    {"f_alarm", "Alarm & operator response", "ipl", true},
    {"f_sif", "Existing SIF", "ipl", true},
    {"f_addl", "Additional IPL", "ipl", true},
    {"f_mitig", "Additional mitigation", "mitigation", true},
};

// Two types lead to "f_mitig", so when a scenario has one IPL of each, place_ipl gives the column
// to the first one placed and no column to the second.
const Table TYPE_TO_SLOT = {
    {"BPCS control", "f_bpcs"},
    {"Alarm + operator response", "f_alarm"},
    {"SIF / SIS", "f_sif"},
    {"Mechanical / inherent design", "f_design"},
    {"Relief device", "f_addl"},
    {"Passive (dike, fireproofing, blast wall)", "f_mitig"},
    {"Detection & mitigation (F&G, deluge)", "f_mitig"},
};

QString slot_for_type(const QString& type, const QString& fallback) {
    return model::label_of(TYPE_TO_SLOT, type, fallback);
}

// The IPL is told apart from the others by address, so one already in the list can be placed again
// without being blocked by its own slot. Example: of two "Relief device" layers the first gets
// "f_addl" and the second an empty slot, which placement lists under other. Only slots of IPLs are
// compared, not those of probability entries.
QString place_ipl(const model::LopaScenario& lp, model::IPL& ipl) {
    QString slot = slot_for_type(ipl.type, QStringLiteral("f_addl"));
    for (const auto& other : lp.ipls)
        if (other && other.get() != &ipl && other->slot == slot) {
            slot.clear();
            break;
        }
    ipl.slot = slot;
    return slot;
}

bool is_kind(const QString& kind) {
    for (const auto& [k, label] : KIND_LABEL)
        if (k == kind) return true;
    return false;
}

const QString BOUND = QStringLiteral(" (bound; data gaps)");
const QString NO_TARGET = QStringLiteral("Not assessable (no target)");

// ---------------------------------------------------------------- probabilities

bool valid_prob(std::optional<double> v) { return v && std::isfinite(*v) && *v > 0 && *v <= 1; }

// Numbers and numeric text end in the same range test, so 1 passes and 0 fails. Null, arrays and
// objects are refused.
bool valid_prob(const json& v) {
    if (v.is_null() || v.is_boolean()) return false;
    if (v.is_number()) return valid_prob(std::optional<double>(v.get<double>()));
    if (v.is_string()) return valid_prob(num::parse_double(QString::fromStdString(v.get<std::string>()), true));
    return false;
}

// ---------------------------------------------------------------- limits

const double LIMIT_MARGIN = 1e-12;

// The absolute value makes the margin raise a negative limit too; a limit of 0 gets no margin. A
// limit of 10 becomes 10.00000000001.
double limit_with_margin(double limit) { return limit + std::fabs(limit) * LIMIT_MARGIN; }

bool at_most(double value, double limit) { return value <= limit_with_margin(limit); }

// ---------------------------------------------------------------- evaluation

QString short_sil(double rrf) {
    if (at_most(rrf, 1)) return QStringLiteral("Target met");
    static const std::vector<std::pair<double, QString>> limits = {
        {10, QStringLiteral("RRF \u2264 10")}, {100, "SIL 1"}, {1000, "SIL 2"}, {10000, "SIL 3"}};
    // The limits must stay in ascending order because the first one not exceeded gives the label:
    // 100 is "SIL 1", 101 is "SIL 2".
    for (const auto& [limit, label] : limits)
        if (at_most(rrf, limit)) return label;
    return QStringLiteral("Beyond SIL 3");
}

// Uses the same band limits as short_sil. Change both together, or the short and long result of
// one ratio would name different bands.
QString sil_for_rrf(double rrf) {
    if (at_most(rrf, 1)) return QStringLiteral("None: target met");
    if (at_most(rrf, 10)) return QStringLiteral("RRF \u2264 10: a further non-SIL IPL (PFD 0.1) or SIL 1 SIF closes the gap");
    if (at_most(rrf, 100)) return QStringLiteral("SIL 1");
    if (at_most(rrf, 1000)) return QStringLiteral("SIL 2");
    if (at_most(rrf, 10000)) return QStringLiteral("SIL 3");
    return QStringLiteral("Beyond SIL 3: reconsider the design (inherent safety / additional IPLs)");
}

// With no ratio, a known frequency means the target side is lacking, so the text says so instead
// of "Incomplete". A bound that meets the target still proves it met, since the missing factors
// could only lower the frequency; the suffix just marks it. A failed target gets its SIL band
// without the suffix.
QString verdict(std::optional<bool> meets, std::optional<double> ratio, bool bound, bool long_form,
                std::optional<double> frequency) {
    if (!meets || !ratio) return frequency ? NO_TARGET : QStringLiteral("Incomplete");
    if (*meets) return bound ? QStringLiteral("Target met") + BOUND : QStringLiteral("Target met");
    return long_form ? sil_for_rrf(*ratio) : short_sil(*ratio);
}

LopaResult evaluate(const LopaScenario& lp, const RiskMatrix& matrix) {
    LopaResult r;
    r.ief = lp.ief_per_yr;
    const bool ief_ok = model::valid_frequency(lp.ief_per_yr);

    // A missing frequency and an unusable one give different gap texts, and both leave the
    // scenario without a mitigated frequency. A value above 10 only warns and is still used.
    if (!lp.ief_per_yr)
        r.factor_gaps << QStringLiteral("Initiating event frequency");
    else if (!ief_ok)
        r.factor_gaps << QStringLiteral("Initiating event frequency must be a finite number greater than 0");
    else if (*lp.ief_per_yr > 10)
        r.warnings << QStringLiteral("IEF above 10 /yr: confirm this is a demand frequency, not a count per operation");

    // A condition without a usable probability counts as 1, so the result can come out too high
    // but not too low. The gap noted here is what makes LopaResult::bound() true.
    for (const auto& e : lp.enabling) {
        if (valid_prob(e->value))
            r.enabling *= *e->value;
        else
            r.factor_gaps << "Enabling condition '" + or_unnamed(e->text, "(unnamed)") + "' has no probability in (0, 1]";
    }
    for (const auto& m : lp.modifiers) {
        if (valid_prob(m->value))
            r.modifiers *= *m->value;
        else
            r.factor_gaps << "Conditional modifier '" + or_unnamed(m->text, "(unnamed)") + "' has no probability in (0, 1]";
    }

    int bpcs = 0;
    for (const auto& ipl : lp.ipls) {
        const QString name = or_unnamed(ipl->text, "(unnamed IPL)");
        const QStringList reasons = credit_reasons(*ipl);
        // An uncredited IPL goes to not_credited and not to factor_gaps, so it raises the
        // frequency without marking the result as a bound.
        if (!reasons.isEmpty()) {
            r.not_credited << name + ": " + reasons.join(", ");
            continue;
        }
        // Reading the PFD without a test relies on credit_reasons, which gives a reason whenever
        // valid_prob fails.
        const double pfd = *ipl->pfd;
        if (pfd < 1e-5)
            r.warnings << name + ": PFD " + num::fmt_e(pfd, 0) +
                              " is below 1e-5, beyond what a single IPL can normally claim";
        // A BPCS loop is known by its type or by the column it is recorded under.
        if (ipl->type == BPCS_TYPE || ipl->slot == BPCS_SLOT) ++bpcs;
        // Warnings do not withhold credit: a PFD below 1e-5 and a second BPCS loop are both
        // multiplied in.
        r.ipl_product *= pfd;
        r.credited << name;
    }
    if (bpcs > 1)
        r.warnings << QStringLiteral(
            "More than one BPCS IPL credited: CCPS guidance allows this only where the loops are fully independent");

    // Example: an IEF of 0.1, an occupancy of 0.5 and credited PFDs of 0.1 and 0.01 give 5e-5 per
    // year. Against a target of 1e-5 the ratio is 5, so the target is not met and the result falls
    // in the band up to RRF 10.
    if (ief_ok) r.mitigated = *lp.ief_per_yr * r.enabling * r.modifiers * r.ipl_product;

    // A target entered on the scenario takes precedence even when it is unusable: it then becomes
    // a gap, and the matrix value is not used in its place.
    if (lp.target_per_yr) {
        if (model::valid_frequency(lp.target_per_yr)) {
            r.target = *lp.target_per_yr;
            r.target_source = QStringLiteral("set on this scenario");
        } else {
            r.target_gaps << QStringLiteral(
                "Target frequency set on this scenario must be a finite number greater than 0");
        }
    } else {
        const std::optional<double> t = matrix_tmel(matrix, lp);
        QString which = rank_text(lp.severity);
        if (!lp.category.isEmpty()) which += " (" + lp.category + ")";
        if (!t) {
            r.target_gaps << QStringLiteral("Target frequency (no TMEL for this severity in the matrix)");
        } else if (model::valid_frequency(t)) {
            r.target = *t;
            r.target_source = "matrix TMEL for severity " + which;
            if (matrix.is_example) r.target_source += QStringLiteral(" (EXAMPLE matrix)");
        } else {
            r.target_gaps << "Matrix TMEL for severity " + which + " must be a finite number greater than 0";
        }
    }

    r.missing = r.factor_gaps + r.target_gaps;
    // The ratio is the risk reduction still required. It is set together with meets and
    // sil_needed, so the three are either all present or all absent.
    if (r.mitigated && r.target) {
        r.ratio = *r.mitigated / *r.target;
        r.meets = at_most(*r.ratio, 1);
        r.sil_needed = sil_for_rrf(*r.ratio);
    }
    return r;
}

// ---------------------------------------------------------------- qualification

QStringList qualification_reasons(const IPL& ipl) {
    // Unanswered questions are joined into one reason placed first, while each "no" gets a reason
    // of its own. A blank basis is reported only when every answer is yes, so it does not show up
    // beside an open or negative answer.
    QStringList unconfirmed, reasons;
    for (const QString& name : model::IPL_QUALIFICATION) {
        const std::optional<bool> a = model::ipl_answer(const_cast<IPL&>(ipl), name);
        if (!a)
            unconfirmed << name;
        else if (!*a)
            reasons << "not " + name;
    }
    if (!unconfirmed.isEmpty()) reasons.prepend("not confirmed as " + unconfirmed.join(", "));
    if (reasons.isEmpty() && text::is_blank(ipl.basis))
        reasons << QStringLiteral("no basis recorded for the qualification");
    return reasons;
}

bool qualified(const IPL& ipl) { return qualification_reasons(ipl).isEmpty(); }

QString qualification_text(const IPL& ipl) {
    const QStringList reasons = qualification_reasons(ipl);
    return reasons.isEmpty() ? QStringLiteral("Yes") : "No: " + reasons.join(", ");
}

// Qualification and credit differ by the PFD: an IPL can be qualified and still be left out of the
// product because its PFD is missing or out of range.
QStringList credit_reasons(const IPL& ipl) {
    QStringList reasons = qualification_reasons(ipl);
    if (!valid_prob(ipl.pfd)) reasons << QStringLiteral("no PFD in (0, 1]");
    return reasons;
}

QStringList credit_reasons(const Probability& p) {
    if (valid_prob(p.value)) return {};
    return {QStringLiteral("no probability in (0, 1]")};
}

// An empty Entry gets the same reason as a probability entry without a usable value.
QStringList credit_reasons(const Entry& e) {
    if (e.is_ipl()) return credit_reasons(*e.ipl());
    if (e.probability()) return credit_reasons(*e.probability());
    return {QStringLiteral("no probability in (0, 1]")};
}

// Every check comes before the first write, so a refused call leaves the IPL as it was. The call
// replaces all three answers: a null sets that answer back to not confirmed, even if it was yes
// before.
void qualify_ipl_json(IPL& ipl, const json& independent, const json& specific, const json& auditable,
                      const std::optional<QString>& basis, const QString& by, const QString& on) {
    // A basis that is given but empty differs from none: it clears the recorded text, which is
    // accepted only when no answer is yes.
    const QString basis_text = text::strip(basis ? *basis : ipl.basis);
    const json* given[3] = {&independent, &specific, &auditable};
    std::optional<bool> answers[3];
    for (int i = 0; i < 3; ++i) {
        const json& v = *given[i];
        if (v.is_null()) continue;
        if (!v.is_boolean())
            throw InvalidValue("'" + model::IPL_QUALIFICATION[i] + "' must be yes, no or not confirmed.");
        answers[i] = v.get<bool>();
    }
    const bool any_yes = std::any_of(std::begin(answers), std::end(answers), [](auto a) { return a && *a; });
    if (any_yes && basis_text.isEmpty())
        throw InvalidValue(QStringLiteral(
            "Give the basis for the qualification (for example the SRS, the proof-test record or the review "
            "that confirmed it) before confirming the IPL."));
    for (int i = 0; i < 3; ++i) model::ipl_answer(ipl, model::IPL_QUALIFICATION[i]) = answers[i];
    ipl.basis = basis_text;
    ipl.qualified_by = text::strip(by);
    ipl.qualified_on = today_or(on);
    // answers_text reads the record, so it must run after the new answers are stored.
    QString what = answers_text(ipl);
    what += basis_text.isEmpty() ? QStringLiteral("; no basis") : "; basis '" + one_line(basis_text) + "'";
    append_log(ipl, ipl.qualified_by, ipl.qualified_on, what);
}

void qualify_ipl(IPL& ipl, std::optional<bool> independent, std::optional<bool> specific,
                 std::optional<bool> auditable, const std::optional<QString>& basis, const QString& by,
                 const QString& on) {
    // Null stands for "not confirmed" and must stay distinct from false, which records a "no".
    auto j = [](std::optional<bool> v) { return v ? json(*v) : json(nullptr); };
    qualify_ipl_json(ipl, j(independent), j(specific), j(auditable), basis, by, on);
}

// Texts are compared after trimming, so a change of outer blanks alone is neither stored nor
// logged. Clearing the basis leaves the three answers untouched; the blank basis is what makes
// qualification_reasons refuse the IPL.
bool set_basis(IPL& ipl, const QString& basis, const QString& by, const QString& on) {
    const QString now = text::strip(basis);
    const QString old = text::strip(ipl.basis);
    if (now == old) return false;
    // Must be read before the basis is overwritten, because qualified() depends on it.
    const bool was_qualified = qualified(ipl);
    ipl.basis = now;
    if (now.isEmpty() && was_qualified) {
        QString what = "basis '" + one_line(old) + "' cleared; credit withdrawn. Previous decision: " + answers_text(ipl) +
                       " (decided";
        if (!ipl.qualified_by.isEmpty()) what += " by " + ipl.qualified_by;
        if (!ipl.qualified_on.isEmpty()) what += " on " + ipl.qualified_on;
        what += ")";
        append_log(ipl, by, on, what);
        return true;
    }
    // Clearing the basis of an IPL that was not qualified also ends here, logged as a change to
    // ''.
    if (!old.isEmpty())
        append_log(ipl, by, on, "basis changed from '" + one_line(old) + "' to '" + one_line(now) + "'");
    else
        append_log(ipl, by, on, "basis set to '" + one_line(now) + "'");
    return false;
}

// ---------------------------------------------------------------- factor entries

QString Entry::slot() const { return ipl_ ? ipl_->slot : prob_ ? prob_->slot : QString(); }
// Const because the Entry itself does not change: the write goes to the shared record, so every
// holder of it sees the new slot. An empty Entry ignores the call.
void Entry::set_slot(const QString& key) const {
    if (ipl_) ipl_->slot = key;
    else if (prob_) prob_->slot = key;
}
QString Entry::text() const { return ipl_ ? ipl_->text : prob_ ? prob_->text : QString(); }
void Entry::set_text(const QString& t) const {
    if (ipl_) ipl_->text = t;
    else if (prob_) prob_->text = t;
}
// The number as stored, which may lie outside (0, 1].
std::optional<double> Entry::value() const {
    if (ipl_) return ipl_->pfd;
    if (prob_) return prob_->value;
    return std::nullopt;
}
void Entry::set_value(std::optional<double> v) const {
    if (ipl_) ipl_->pfd = v;
    else if (prob_) prob_->value = v;
}

Kinds kinds_of(const QStringList& keys) {
    Kinds out;
    for (const QString& k : keys) out.emplace_back(k, std::nullopt);
    return out;
}

Entry Placement::in(const QString& key) const {
    for (const auto& [k, e] : shown)
        if (k == key) return e;
    return {};
}

// This order settles which entry wins a column claimed twice: enabling conditions, then modifiers,
// then IPLs, each in list order.
std::vector<Entry> entries(const LopaScenario& lp) {
    std::vector<Entry> out;
    out.reserve(lp.enabling.size() + lp.modifiers.size() + lp.ipls.size());
    for (const auto& e : lp.enabling) out.emplace_back(e);
    for (const auto& m : lp.modifiers) out.emplace_back(m);
    for (const auto& i : lp.ipls) out.emplace_back(i);
    return out;
}

// Only the record type is compared, so an enabling condition also fits a "modifier" column and any
// IPL fits a "mitigation" one. A kind that is not an IPL kind, even an unknown one, accepts
// probability entries.
bool compatible(const Entry& e, const std::optional<QString>& kind) {
    if (!kind) return true;
    return is_ipl_kind(*kind) == e.is_ipl();
}

// An entry of the wrong type is passed over and does not keep a later fitting one from the column.
Entry slot_entry(const LopaScenario& lp, const QString& key, const std::optional<QString>& kind) {
    for (const Entry& e : entries(lp))
        if (e.slot() == key && compatible(e, kind)) return e;
    return {};
}

// Columns take their entries first; what no column shows then goes to other, compared by record
// identity, so no entry is lost. That covers entries without a slot, with a key outside cols, of
// the wrong type, or second for a column. Example: of two IPLs under "f_sif" the first is shown
// and the second goes to other.
Placement placement(const LopaScenario& lp, const Kinds& cols) {
    Placement p;
    for (const auto& [key, kind] : cols)
        if (Entry e = slot_entry(lp, key, kind)) p.shown.emplace_back(key, e);
    for (const Entry& e : entries(lp)) {
        const bool is_shown = std::any_of(p.shown.begin(), p.shown.end(), [&](const auto& s) { return s.second == e; });
        if (!is_shown) p.other.push_back(e);
    }
    return p;
}

std::vector<Entry> unslotted(const LopaScenario& lp, const Kinds& cols) { return placement(lp, cols).other; }

QStringList slot_problems(const LopaScenario& lp, const Kinds& cols, const Table& labels) {
    const Placement p = placement(lp, cols);
    QStringList out;
    for (const Entry& e : entries(lp)) {
        const QString slot = e.slot();
        // An entry without a slot, or with a key outside cols, belongs under Other factors anyway
        // and is no conflict to report.
        if (slot.isEmpty()) continue;
        auto col = std::find_if(cols.begin(), cols.end(), [&](const auto& c) { return c.first == slot; });
        if (col == cols.end()) continue;
        if (p.in(slot) == e) continue;
        const QString name = or_unnamed(e.text(), e.is_ipl() ? "(unnamed IPL)" : "(unnamed factor)");
        const QString column = model::label_of(labels, slot, slot);
        // A fitting entry that is not shown lost its column to an earlier one; an entry that does
        // not fit could not have taken it.
        if (compatible(e, col->second))
            out << "'" + name + "' is a second entry for the column '" + column + "'; it is shown under Other factors.";
        else
            out << "'" + name + "' is recorded under the column '" + column + "' but is " +
                       (e.is_ipl() ? "an IPL" : "a probability, not an IPL") + "; it is shown under Other factors.";
    }
    return out;
}

std::optional<double> entry_value(const Entry& e) { return e.value(); }

// Edits the entry slot_entry finds, the one placement shows for the same key and kind, so the cell
// on view is the one changed.
void set_slot(LopaScenario& lp, const QString& key, const std::optional<QString>& kind,
              std::optional<double> value, const QString& text_in, const QString& label) {
    Entry e = slot_entry(lp, key, kind);
    const QString desc = text::strip(text_in);
    // Emptying both number and text deletes the entry, or does nothing when there is none. A
    // Probability may sit in either list, so modifiers is tried when enabling does not hold it.
    if (!value && desc.isEmpty()) {
        if (e.is_ipl()) remove_from(lp.ipls, e.ipl());
        else if (e.probability() && !remove_from(lp.enabling, e.probability())) remove_from(lp.modifiers, e.probability());
        return;
    }
    // Comes before a record is created, so a refused number leaves no empty entry behind.
    if (value && !valid_prob(value))
        throw InvalidValue(QStringLiteral("A probability / PFD must be greater than 0 and at most 1."));
    // The kind picks the list for a new entry; with no kind it becomes a modifier. The label is
    // used only here, as the type of a new IPL, so an existing IPL keeps its type.
    if (!e) {
        if (kind && is_ipl_kind(*kind)) {
            auto ipl = std::make_shared<IPL>();
            ipl->slot = key;
            ipl->type = label;
            lp.ipls.push_back(ipl);
            e = Entry(ipl);
        } else {
            auto p = std::make_shared<Probability>();
            p->slot = key;
            (kind && *kind == QLatin1String("enabling") ? lp.enabling : lp.modifiers).push_back(p);
            e = Entry(p);
        }
    }
    // Both fields are overwritten: a number passed without text clears the old description, and
    // text without a number clears the value.
    e.set_value(value);
    e.set_text(desc);
}

// A number counts only when a separator, white space or the end follows it. "0.1; operator
// present" gives 0.1 and "operator present", while "2oo3 voting" has a letter right after the 2
// and stays whole as description.
std::pair<std::optional<double>, QString> parse_factor(const std::optional<QString>& text_in) {
    // Digits are ASCII (they must read as a number); blanks are any Unicode white space.
    static const QRegularExpression re(
        QStringLiteral("^\\s*([+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)"
                       "(?:\\s*[;,:\u2014\u2013-]\\s*|\\s+|$)(.*)$"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::UseUnicodePropertiesOption);
    // The range is not checked here. Signs are read as part of the number, so "-0.1" reaches
    // set_slot as a value and is refused there instead of being kept as text.
    const QString t = text::strip(text_in.value_or(QString()));
    if (t.isEmpty()) return {std::nullopt, QString()};
    const QRegularExpressionMatch m = re.match(t);
    if (!m.hasMatch()) return {std::nullopt, t};
    // A number too large for a double reads as infinity, so that set_slot
    // refuses it rather than the cell losing its number.
    return {num::parse_double(m.captured(1), true), text::strip(m.captured(2))};
}

// ---------------------------------------------------------------- impact-event groups

QString group_key(const LopaScenario& lp) {
    // Falls back from group to consequence text to ref, so rows without a group still come
    // together when their trimmed consequence texts are identical. Rows with none of the three
    // share the empty key.
    const QString& t = !lp.group.isEmpty() ? lp.group : !lp.consequence_text.isEmpty() ? lp.consequence_text : lp.ref;
    return text::strip(t);
}

GroupResult group_result(const QString& key, const model::List<LopaScenario>& rows,
                         const std::vector<LopaResult>& results) {
    GroupResult g;
    g.key = key;
    g.rows = rows;
    // Rows and results are paired by index, and a surplus on either side is ignored. With no pairs
    // there is no summed frequency and the result reads "Incomplete".
    const size_t n = std::min(rows.size(), results.size());
    std::vector<double> freqs;
    bool all_freq = n > 0;
    for (size_t i = 0; i < n; ++i) {
        const LopaScenario& lp = *rows[i];
        const LopaResult& r = results[i];
        const QString name = !lp.ref.isEmpty() ? lp.ref : !lp.initiating_event.isEmpty() ? lp.initiating_event : "(row)";
        if (!r.mitigated) g.gaps << name + ": no mitigated frequency";
        if (!r.target) g.gaps << name + ": no valid target";
        // Factor gaps of a row that still has a frequency make the group's sum a bound. A row
        // without a frequency prevents the sum altogether, since a partial sum would understate
        // the event.
        if (r.mitigated) {
            freqs.push_back(*r.mitigated);
            for (const QString& gap : r.factor_gaps) g.data_gaps << name + ": " + gap;
        } else {
            all_freq = false;
        }
        // The lowest target among the rows applies to the whole event.
        if (r.target && model::valid_frequency(r.target) && (!g.target || *r.target < *g.target)) g.target = r.target;
    }
    if (all_freq) g.iel = num::fsum(freqs);
    // Example: rows of 3e-5 and 2e-5 with targets 1e-5 and 1e-4 sum to 5e-5 against 1e-5. The
    // ratio is 5, and one further layer would need a PFD of 0.2 at most.
    if (g.gaps.isEmpty() && g.iel && g.target) {
        g.ratio = *g.iel / *g.target;
        g.meets = at_most(*g.ratio, 1);
        if (!*g.meets) g.required_pfd = *g.target / *g.iel;
    }
    // Data gaps qualify a sum, so they are dropped when there is none; gaps already names the rows
    // that lack a frequency.
    if (!g.iel) g.data_gaps.clear();
    g.result = verdict(g.meets, g.ratio, !g.data_gaps.isEmpty(), true, g.iel);
    return g;
}

std::vector<GroupResult> groups(const Study& study) {
    // The map sorts by key, so this list keeps the groups in the order in which they first appear
    // in the study.
    std::vector<QString> order;
    std::map<QString, model::List<LopaScenario>> members;
    for (const auto& lp : study.lopa) {
        const QString key = group_key(*lp);
        auto it = members.find(key);
        if (it == members.end()) {
            order.push_back(key);
            it = members.emplace(key, model::List<LopaScenario>{}).first;
        }
        it->second.push_back(lp);
    }
    std::vector<GroupResult> out;
    out.reserve(order.size());
    for (const QString& key : order) {
        const auto& rows = members[key];
        std::vector<LopaResult> results;
        results.reserve(rows.size());
        // Results must follow the order of rows, because group_result pairs them by index. The
        // study must hold a risk matrix, which is dereferenced here untested.
        for (const auto& lp : rows) results.push_back(evaluate(*lp, *study.risk_matrix));
        out.push_back(group_result(key, rows, results));
    }
    return out;
}

}  // namespace hzn::lopa
