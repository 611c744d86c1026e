#pragma once
// The safeguard register: every unique safeguard of the study listed once
// (SG-###) with the rows it is credited on, kept in step with the worksheet,
// and the verification records of register entries and recommendations.
//
// Nothing here holds widgets or state; `sync` and `verify` are the only
// operations that change the study.
#include "core/errors.h"
#include "hzn/model.h"
#include "hzn/study.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace hzn::safeguards {

using model::Ptr;
using model::Recommendation;
using model::Safeguard;
using model::SafeguardEntry;
using model::Study;
using study::Row;

// ======================================================================= identity and use

// Folded for matching: lower case, runs of white space to one blank, trimmed.
QString norm(const QString& text);

// Register key of a row safeguard: norm(tag) + "|" + norm(wording).
QString key_of(const Safeguard& sg);

// How a unique safeguard is used in the worksheet.
struct Use {
    QString key;
    QString text;               // wording of the first occurrence, trimmed
    QString tag;                // tag of the first occurrence, trimmed
    QString type;               // first non-empty type met
    std::vector<Row> rows;      // rows crediting it, worksheet order, each once
    QStringList ids;            // Safeguard ids, one per occurrence
    bool ipl = false;           // claimed as an IPL on at least one occurrence
    std::vector<double> pfds;   // distinct PFDs of the claimed occurrences, first-seen order

    Use(QString key, QString text, QString tag, QString type)
        : key(std::move(key)), text(std::move(text)), tag(std::move(tag)), type(std::move(type)) {}
};

namespace detail {
class RegisterSync;   // sync's steps (safeguards.cpp)
}

// Unique safeguards in worksheet order, found by key.
class Usage {
public:
    const Use* find(const QString& key) const;
    Use* find(const QString& key);
    bool contains(const QString& key) const { return index_.contains(key); }
    std::size_t size() const { return uses_.size(); }
    bool empty() const { return uses_.empty(); }
    auto begin() const { return uses_.begin(); }
    auto end() const { return uses_.end(); }
    const Use& at(std::size_t i) const { return uses_.at(i); }
    QStringList keys() const;

private:
    friend Usage usage(const Study& study);
    friend class detail::RegisterSync;
    // The use of the key, added for the safeguard when it is new.
    Use& found_or_added(const QString& key, const Safeguard& sg);

    std::vector<Use> uses_;
    QHash<QString, std::size_t> index_;
};

// The worksheet's use of every unique safeguard; reads only.
Usage usage(const Study& study);

// True when any of the four verification fields of the entry is non-empty.
bool has_record(const SafeguardEntry& e);

// Brings the register up to date with the worksheet; returns the number of
// entries added.  An entry that follows its safeguard records to another
// tag keeps its number but loses its verification, which is kept in its
// note ("Earlier verification of <old tag>: ...").
// `before_change`, when given, is called once, just before the sync first
// changes the study (its register or the register's counter), and never when
// the register is already in step: a caller can keep the register as it was
// only when it changes.
// `use`, when given, receives usage(study) (the same uses in the same order),
// made in the sync's own walk of the worksheet; the sync changes only the
// register, so the use is the same before and after it.
int sync(Study& study, const std::function<void()>& before_change = {}, Usage* use = nullptr);

// ======================================================================= listing

struct RegisterItem {
    Ptr<SafeguardEntry> entry;
    std::optional<Use> use;   // none: no longer used in the worksheet
};

// Each register entry, in SG order, with its current use.
std::vector<RegisterItem> register_(const Study& study);

// The first entry whose key is the key of the row safeguard, or null.
Ptr<SafeguardEntry> entry_for(const Study& study, const Safeguard& sg);

// ======================================================================= verification

// The date of an ISO 8601 date text (YYYY-MM-DD, YYYYMMDD, YYYY-Www,
// YYYYWww, YYYY-Www-D, YYYYWwwD), surrounding blanks allowed; none when the
// text is not such a date or the day does not exist.
std::optional<QDate> parse_date(const QString& s);
bool valid_date(const QString& s);

// Records a verification; the state must be one of VERIFICATION.  The
// not-verified state (empty) clears the record.  InvalidValue, record
// unchanged: "'<state>' is not a verification state (...).", "Say who
// verified it.", "Give the verification date as YYYY-MM-DD.", "The
// verification date is in the future."  The date is stored as YYYY-MM-DD.
void verify(SafeguardEntry& obj, const QString& state, const QString& by = QString(),
            const QString& on = QString(), const QString& note = QString());
void verify(Recommendation& obj, const QString& state, const QString& by = QString(),
            const QString& on = QString(), const QString& note = QString());

// What is missing or wrong in a stored verification record.
QStringList verification_problems(const SafeguardEntry& obj);
QStringList verification_problems(const Recommendation& obj);

// ======================================================================= register table

// "SG No.", "Safeguard", "Tag", "Type", "IPL claimed", "PFD", "Credited on",
// "Scenarios", "Verification", "Verified by", "Verification date", "Method / remarks".
extern const QStringList REGISTER_COLUMNS;
extern const qsizetype REGISTER_CREDITED;   // the place of "Credited on" in it

// One map per register entry (SG order), then one per unique safeguard not
// yet numbered; keys REGISTER_COLUMNS then "_ver" (fill colour of the
// Verification cell).  "Credited on" is a number, or "not used in the worksheet".
std::vector<json> register_rows(const Study& study);

// The same rows as texts, for writers that need no map form: `cells` in
// REGISTER_COLUMNS order, where "Credited on" is empty when `credited`
// holds the number of rows; `fill` is the "_ver" colour.
struct RegisterLine {
    QStringList cells;
    std::optional<std::size_t> credited;
    QString fill;
};
std::vector<RegisterLine> register_lines(const Study& study);

json _row(const Study& study, const QString& ref, const SafeguardEntry* e, const Use* u);

}  // namespace hzn::safeguards
