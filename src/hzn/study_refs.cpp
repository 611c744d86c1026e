// Register references (REC-001, LOPA-002, ...): reading their numbers back,
// keeping the per-kind counters in step, issuing new references, repairing
// repeated ones and the permanent QRA scenario references of LOC rows.
#include "hzn/study.h"

#include "core/text.h"

#include <QSet>
#include <climits>

namespace hzn::study {

// repair_refs walks this table from top to bottom, so its messages come out in this order of
// kinds. The scenario kind "scn" is not listed: counter_of knows it, but kind_of refuses it, and
// assign_qra_refs does its numbering separately.
const std::vector<RefKind> REF_KINDS = {
    {"rec", "REC", "Recommendation"},
    {"lopa", "LOPA", "LOPA scenario"},
    {"asm", "ASM", "Assumption"},
    {"pl", "PL", "Parking-lot item"},
    {"sg", "SG", "Safeguard"},
};

namespace {

// One record of a register as the reference operations see it.
struct RefHolder {
    // Points at the string inside the record, so assigning through it changes the study. A holder
    // must not outlive the record.
    QString* ref;
    QString text;   // empty for records without a wording (LOPA scenarios)
};

const RefKind& kind_of(const QString& kind) {
    for (const auto& k : REF_KINDS)
        if (k.key == kind) return k;
    throw hzn::KeyError(kind);
}

// Gives a reference into the study's counters, so whatever the caller adds or resets is stored at
// once.
int& counter_of(Study& study, const QString& kind) {
    auto& c = *study.counters;
    if (kind == "rec") return c.rec;
    if (kind == "lopa") return c.lopa;
    if (kind == "asm") return c.asm_;
    if (kind == "pl") return c.pl;
    if (kind == "sg") return c.sg;
    if (kind == "scn") return c.scn;
    throw hzn::KeyError(kind);
}

template <class T>
void collect(std::vector<RefHolder>& out, List<T>& list, bool with_text) {
    for (auto& r : list) {
        if (!r) continue;
        // Decided at compile time for each record type, so a type without a text member can go
        // through the same template.
        if constexpr (requires { r->text; })
            out.push_back({&r->ref, with_text ? r->text : QString()});
        else
            out.push_back({&r->ref, QString()});
    }
}

// Holders come in the order of the list, and null records are left out. That order decides in
// repair_refs which of two equal references counts as the first.
std::vector<RefHolder> register_of(Study& study, const QString& kind) {
    std::vector<RefHolder> out;
    if (kind == "rec") collect(out, study.recommendations, true);
    else if (kind == "lopa") collect(out, study.lopa, false);
    else if (kind == "asm") collect(out, study.assumptions, true);
    else if (kind == "pl") collect(out, study.parking_lot, true);
    else if (kind == "sg") collect(out, study.safeguards, true);
    else throw hzn::KeyError(kind);
    return out;
}

// Used for comparing and parsing only; the stored reference keeps its spelling. "rec-001" and
// "REC-001" count as the same reference.
QString normalised(const QString& ref) { return text::strip(ref).toUpper(); }

// The value of a run of decimal digits, or none when there are none, a
// character is not a digit, or the value is above MAX_REF_NUMBER (numbers
// that long, or too long for any integer, are not reference numbers).
std::optional<int> digits_value(const QString& digits) {
    if (digits.isEmpty()) return std::nullopt;
    long long v = 0;
    const auto ucs = digits.toUcs4();
    for (char32_t c : ucs) {
        int d = QChar::digitValue(c);
        // The category test limits the run to decimal digits, which may come from any script.
        if (d < 0 || QChar::category(c) != QChar::Number_DecimalDigit) return std::nullopt;
        v = v * 10 + d;
        // Tested after each digit, so a very long run stops early instead of overflowing v.
        // Leading zeros do no harm: "004" gives 4.
        if (v > MAX_REF_NUMBER) return std::nullopt;
    }
    return int(v);
}

// Counter plus one; a counter that cannot grow is refused rather than wrapped.
int advance(int& counter, const QString& prefix) {
    if (counter >= INT_MAX)
        throw hzn::InvalidValue(QStringLiteral("No further %1 reference can be issued: the counter is at its limit.")
                                    .arg(prefix));
    // The counter holds the last number issued, not the next free one: at 4 it becomes 5, and 5 is
    // returned.
    return ++counter;
}

QString form_ref(const QString& prefix, int number) {
    // Three digits are the least width, not a limit: 7 gives "REC-007" and 1234 gives "REC-1234".
    return prefix + '-' + QString::number(number).rightJustified(3, QChar('0'));
}

// The text as a quoted literal: single quotes, or double quotes when it
// holds a single quote and no double quote; backslashes, the quote and
// control characters escaped; printable characters kept as they are.
QString quoted(const QString& s) {
    // The wording it's goes into double quotes. A text holding both kinds of quote stays in single
    // quotes, and its single quotes are escaped.
    const bool dq = s.contains('\'') && !s.contains('"');
    const QChar q = dq ? QChar('"') : QChar('\'');
    QString out(q);
    auto hex = [](char32_t c, int width) { return QString::number(uint(c), 16).rightJustified(width, QChar('0')); };
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s[i].unicode();
        // A surrogate pair is joined so that it is judged as one character. A surrogate without
        // its partner stays as it is and is escaped further down.
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        }
        if (c == '\\') out += QStringLiteral("\\\\");
        else if (c == q.unicode()) { out += '\\'; out += q; }
        else if (c == '\n') out += QStringLiteral("\\n");
        else if (c == '\r') out += QStringLiteral("\\r");
        else if (c == '\t') out += QStringLiteral("\\t");
        else {
            bool printable = true;
            // The plain space belongs to Separator_Space too and would be escaped without this
            // exception; a no-break space is written as \xa0.
            if (c != ' ') {
                switch (QChar::category(c)) {
                case QChar::Other_Control: case QChar::Other_Format: case QChar::Other_Surrogate:
                case QChar::Other_PrivateUse: case QChar::Other_NotAssigned: case QChar::Separator_Space:
                case QChar::Separator_Line: case QChar::Separator_Paragraph:
                    printable = false;
                    break;
                default:
                    break;
                }
            }
            if (printable) out += QString::fromUcs4(&c, 1);
            else if (c < 0x100) out += QStringLiteral("\\x") + hex(c, 2);
            else if (c < 0x10000) out += QStringLiteral("\\u") + hex(c, 4);
            else out += QStringLiteral("\\U") + hex(c, 8);
        }
    }
    out += q;
    return out;
}

// Matches the stored text exactly, unlike _ref_number: "SCN-012" gives 12, while "scn-012" gives
// none.
std::optional<int> scn_number(const QString& ref) {
    static const QString prefix = QStringLiteral("SCN-");
    if (!ref.startsWith(prefix)) return std::nullopt;
    return digits_value(ref.mid(prefix.size()));
}

}  // namespace

std::optional<int> _ref_number(const QString& prefix, const QString& ref) {
    const QString s = normalised(ref);
    // The length test comes first because it makes the index in the last test valid and asks for
    // at least one character after the hyphen. With prefix REC, "rec-12" gives 12 and "REC-" gives
    // none.
    if (s.size() <= prefix.size() + 1 || !s.startsWith(prefix) || s[prefix.size()] != '-') return std::nullopt;
    return digits_value(s.mid(prefix.size() + 1));
}

// Raises the counter to the highest number in the register and does not lower it to match. With
// REC-007 present, a counter at 3 becomes 7 and one at 9 stays at 9, so numbers of deleted records
// are not given out again.
int sync_counter(Study& study, const QString& kind) {
    const RefKind& k = kind_of(kind);
    int& counter = counter_of(study, kind);
    if (counter < 0) counter = 0;   // a counter below zero would issue "REC--04"
    for (const auto& r : register_of(study, kind))
        if (auto n = _ref_number(k.prefix, *r.ref); n && *n > counter) counter = *n;
    return counter;
}

// Reads the whole register on each call; to issue several references in a row, keep one RefIssuer.
QString next_ref(Study& study, const QString& kind) { return RefIssuer(study, kind).next(); }

// Takes the references in use once, at construction. References put into the study later by other
// code are not in the set, so an issuer should be short-lived.
RefIssuer::RefIssuer(Study& study, const QString& kind) : study_(study), kind_(kind), prefix_(kind_of(kind).prefix) {
    for (const auto& r : register_of(study, kind)) in_use_.insert(normalised(*r.ref));
    sync_counter(study, kind);
}

QString RefIssuer::next() {
    int& counter = counter_of(study_, kind_);
    for (;;) {
        QString candidate = form_ref(prefix_, advance(counter, prefix_));
        const QString key = candidate.toUpper();
        // Needed besides the counter, because sync_counter passes over numbers above
        // MAX_REF_NUMBER. A skipped number stays used up, and the issued one is entered so that
        // the next call cannot repeat it.
        if (!in_use_.contains(key)) {
            in_use_.insert(key);
            return candidate;
        }
    }
}

// The first holder of a reference keeps it and later ones get a new number; empty references are
// left alone. REC-001, rec-001, REC-002 becomes REC-001, REC-003, REC-002.
QStringList repair_refs(Study& study) {
    QStringList messages;
    for (const auto& k : REF_KINDS) {
        sync_counter(study, k.key);
        std::optional<RefIssuer> issuer;
        QSet<QString> seen;
        for (const auto& r : register_of(study, k.key)) {
            const QString norm = normalised(*r.ref);
            if (!norm.isEmpty() && seen.contains(norm)) {
                const QString old = *r.ref;
                // Built at the first repeat from the whole register, so a new number cannot
                // collide with a record further down that the loop has not reached.
                if (!issuer) issuer.emplace(study, k.key);
                *r.ref = issuer->next();
                messages << k.label + ' ' + old + QStringLiteral(" was used twice; the later one (") +
                                quoted(text::left(r.text, 50)) + QStringLiteral(") is now ") + *r.ref + '.';
            }
            // The reference is read again because it may just have been replaced.
            seen.insert(normalised(*r.ref));
        }
    }
    return messages;
}

std::vector<Row> assign_qra_refs(Study& study) {
    const std::vector<Row> all = rows(study).to_vector();
    QSet<QString> in_use;
    in_use.reserve(qsizetype(all.size()));
    // Rows without loss of containment count here too, so that a reference they still hold is not
    // given to another row.
    for (const Row& r : all)
        if (!r.consequence->qra_scenario_ref.isEmpty()) in_use.insert(r.consequence->qra_scenario_ref);
    int& counter = study.counters->scn;
    if (counter < 0) counter = 0;
    for (const QString& ref : in_use)
        if (auto n = scn_number(ref); n && *n > counter) counter = *n;

    std::vector<Row> result;
    result.reserve(all.size());
    QSet<QString> taken;
    taken.reserve(qsizetype(all.size()));
    for (const Row& r : all) {
        Consequence& q = *r.consequence;
        if (!q.loss_of_containment) continue;
        // The first row with a reference keeps it; a later one is cleared here and numbered anew
        // by the loop below. Other references stay as they are, which makes them permanent.
        if (taken.contains(q.qra_scenario_ref)) q.qra_scenario_ref.clear();
        while (q.qra_scenario_ref.isEmpty()) {
            QString candidate = form_ref(QStringLiteral("SCN"), advance(counter, QStringLiteral("SCN")));
            if (!in_use.contains(candidate) && !taken.contains(candidate)) q.qra_scenario_ref = candidate;
        }
        taken.insert(q.qra_scenario_ref);
        result.push_back(r);
    }
    QSet<QString> distinct;
    distinct.reserve(qsizetype(result.size()));
    for (const Row& r : result) distinct.insert(r.consequence->qra_scenario_ref);
    // Catches a consequence that stands in two rows: its second visit would renumber it and leave
    // both rows with the same reference. The new references are already in the study when this
    // throws.
    if (distinct.size() != qsizetype(result.size()))
        throw hzn::InvalidValue(QStringLiteral("QRA references are not unique; the hand-off was stopped."));
    return result;
}

}  // namespace hzn::study
