/*
 * Supplies the shared basics of the data model: fresh ids, label tables, the current time, and
 * checks on frequencies, ids and record fields. The time functions all go through now(), so one
 * stored offset shifts the date and the UTC stamp together. The remaining functions keep no state
 * of their own and depend only on their arguments, apart from the random source behind new ids.
 */
#include "hzn/model.h"

#include <QDate>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <atomic>
#include <cmath>

namespace hzn::model {

QString new_id() {
    // UUID version 4 as 32 hexadecimal digits.
    quint64 hi = QRandomGenerator::global()->generate64();
    quint64 lo = QRandomGenerator::global()->generate64();
    // Replaces the four bits that become the thirteenth digit, which is therefore always 4.
    hi = (hi & ~quint64(0xF000)) | quint64(0x4000);            // version 4
    // Clears the top two bits and sets them to 10, so the seventeenth digit is 8, 9, a or b.
    lo = (lo & ~(quint64(0xC) << 60)) | (quint64(0x8) << 60);  // variant 10xx
    static const char* hex = "0123456789abcdef";
    char buf[32];
    for (int i = 0; i < 16; ++i) buf[i] = hex[(hi >> (60 - 4 * i)) & 0xF];
    for (int i = 0; i < 16; ++i) buf[16 + i] = hex[(lo >> (60 - 4 * i)) & 0xF];
    // The length is passed because the buffer has no terminating zero.
    return QString::fromLatin1(buf, 32);
}

namespace detail {
void wrong_type(const char* record, std::string_view field, const char* expected) {
    // The field name is a string view that need not end in a zero, so its size is passed along.
    // Filling all three places in one arg call keeps a percent sign in a name from being taken as
    // a placeholder.
    throw hzn::InvalidValue(QString("%1.%2: expected %3")
                                .arg(QString::fromLatin1(record), QString::fromUtf8(field.data(), qsizetype(field.size())),
                                     QString::fromLatin1(expected)));
}
}  // namespace detail

// Searches in table order, so the first of a repeated key wins. A missing key gives the fallback,
// not an error.
QString label_of(const LabelTable& table, const QString& key, const QString& fallback) {
    for (const auto& [k, v] : table)
        if (k == key) return v;
    return fallback;
}

const LabelTable METHOD_LABEL = {{"hazop", "HAZOP"}, {"whatif", "What-If"}, {"hazid", "HAZID"}};
const QStringList VERIFICATION = {"", "Verified", "Failed"};
const LabelTable VERIFICATION_LABEL = {{"", "Not verified"}, {"Verified", "Verified"}, {"Failed", "Failed"}};
// Each name here needs a branch in ipl_answer, which throws for a name it does not know.
const QStringList IPL_QUALIFICATION = {"independent", "specific", "auditable"};
const QStringList REC_STATUSES = {"Open", "In progress", "Completed", "Closed", "Rejected", "Superseded"};
const QStringList SAFEGUARD_TYPES = {"BPCS control",
                                     "Alarm + operator response",
                                     "SIF / SIS",
                                     "Mechanical / inherent design",
                                     "Relief device",
                                     "Passive (dike, fireproofing, blast wall)",
                                     "Detection & mitigation (F&G, deluge)",
                                     "Procedure / administrative",
                                     "Other"};
const QStringList MATRIX_METHODS = {"lookup", "product", "sum"};
const LabelTable MATRIX_METHOD_LABEL = {
    {"lookup", "Cell lookup"}, {"product", "Score product (S × L)"}, {"sum", "Score sum (S + L)"}};
const QStringList COLUMN_TYPES = {"text", "number", "choice", "date", "yesno", "severity", "likelihood", "risk", "factor"};
const QStringList COLUMN_LEVELS = {"item", "cause", "consequence"};

namespace {
// Milliseconds the clock runs ahead of the system's (behind when negative).
std::atomic<qint64> clock_offset{0};
}  // namespace

QDateTime now() {
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + clock_offset.load());
}

void set_now(const QDateTime& at) {
    // Stores a difference, not a fixed moment, so the clock keeps running from the given time. One
    // hour ahead is stored as 3600000; an invalid time resets the offset to 0.
    clock_offset.store(at.isValid() ? at.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch() : 0);
}

// Uses the local date, while now_utc converts to UTC, so the two can fall on different days near
// midnight.
QString today() { return now().date().toString(Qt::ISODate); }

QString now_utc() { return now().toUTC().toString(Qt::ISODate); }

// Sixteen characters reach to the minutes of an ISO stamp. The text is only cut, with no
// conversion between time zones.
QString to_minute(const QString& stamp) { return stamp.left(16).replace(QLatin1Char('T'), QLatin1Char(' ')); }

// None, NaN, infinities, zero and negative numbers all fail.
bool valid_frequency(std::optional<double> v) { return v && std::isfinite(*v) && *v > 0; }

bool valid_frequency(const json& v) {
    if (v.is_boolean() || !v.is_number()) return false;
    // The explicit optional selects the overload above; a bare double could convert to either
    // parameter type.
    return valid_frequency(std::optional<double>(v.get<double>()));
}

// The first character must be a letter or digit, so an empty id or one starting with a dash or
// underscore fails. Device names match in any letter case but only as a whole: "con" is refused,
// "con1" is not.
bool safe_id(const QString& text) {
    static const QRegularExpression re("^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$");
    // Windows device names open the device whatever the extension: never a file name.
    static const QRegularExpression device("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$",
                                           QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch() && !device.match(text).hasMatch();
}

// Returns a reference into the given record, so callers can set the answer as well as read it, and
// it is valid only as long as that record.
std::optional<bool>& ipl_answer(IPL& ipl, const QString& name) {
    if (name == "independent") return ipl.independent;
    if (name == "specific") return ipl.specific;
    if (name == "auditable") return ipl.auditable;
    throw hzn::KeyError("Unknown qualification question: " + name);
}

}  // namespace hzn::model
