// Reading the flows' messages: the time a message was sent, the inbox
// files as read (never through a link, never larger than a message may be,
// half-written files left for the next time), this study's messages oldest
// first, and the check of a message's shape.
#include "hzn/exchange_private.h"

#include "core/files.h"
#include "core/hash.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <unistd.h>
#include <algorithm>
#include <system_error>
#include <tuple>

namespace hzn::exchange {

using namespace detail;

const QStringList _TEXT_FIELDS = {"rec_id", "ref", "rec_ref", "by", "response", "requested_date", "reason",
                                  "request_id", "comment", "note"};

// ===================================================================== reading

namespace detail {

std::optional<qint64> micros_of(const json& stamp) {
    if (!stamp.is_string()) return std::nullopt;
    QString s = QString::fromStdString(stamp.get<std::string>()).trimmed();
    // RFC 3339 lets "T" and "Z" be written in small letters.
    if (s.endsWith('Z') || s.endsWith('z')) s = s.chopped(1) + QStringLiteral("+00:00");
    static const QRegularExpression long_fraction(QStringLiteral("(\\.\\d{6})\\d+"));
    s.replace(long_fraction, QStringLiteral("\\1"));
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[Tt ](\\d{2})(?::(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,6}))?)?)?"
        "(?:([+-])(\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:\\.(\\d{1,6}))?)?)?)?)?$"));
    const auto m = iso.match(s);
    if (!m.hasMatch()) return std::nullopt;
    auto num = [&](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toInt(); };
    // "5" of a fraction is 500000 microseconds.
    auto micros = [&](int i) {
        const QString f = m.captured(i);
        return f.isEmpty() ? 0 : (f + QString(6 - f.size(), '0')).toInt();
    };
    const QDate date(num(1), num(2), num(3));
    if (!date.isValid()) return std::nullopt;
    const int h = num(4), mi = num(5), se = num(6);
    // RFC 3339 allows a leap second: read as the first instant after it.
    if (h > 23 || mi > 59 || se > 60) return std::nullopt;
    const int leap = se == 60 ? 1 : 0;
    qint64 offset = 0;   // microseconds east of UTC
    if (!m.captured(8).isEmpty()) {
        const int oh = num(9), om = num(10), os = num(11);
        if (oh > 23 || om > 59 || os > 59) return std::nullopt;
        offset = (qint64(oh) * 3600 + om * 60 + os) * 1000000 + micros(12);
        if (m.captured(8) == QStringLiteral("-")) offset = -offset;
    }
    // A time without an offset is UTC: the machine's own zone would make the
    // same reply older or newer depending on where it is read.
    const qint64 utc = QDateTime(date, QTime(h, mi, se - leap), QTimeZone::utc()).toSecsSinceEpoch() + leap;
    return utc * 1000000 + micros(7) - offset;
}

std::optional<qint64> millis_of(const json& stamp) {
    const auto us = micros_of(stamp);
    if (!us) return std::nullopt;
    // Rounded down, before 1970 too.
    return *us / 1000 - (*us % 1000 < 0 ? 1 : 0);
}

json sent_at_of(const json& msg) {
    if (!msg.is_object()) return json();
    auto it = msg.find("sent_at");
    return it == msg.end() ? json() : *it;
}

}  // namespace detail

double _when(const json& stamp) {
    const auto us = micros_of(stamp);
    return us ? double(*us) / 1e6 : 0.0;
}

namespace {

// "sha256:<hex>": the key under which a message without an id is recorded
// as applied.
QString digest_of(const QByteArray& bytes) { return QStringLiteral("sha256:") + hash::sha256_hex(bytes); }

// A message in one form whatever its file's layout: members sorted, no
// blanks, text as UTF-8.  Blanks, a final line break, a byte-order mark,
// the order of members and escapes leave it as it is.
QByteArray canonical(const json& msg) {
    return QByteArray::fromStdString(jsonio::dumps(msg, jsonio::one_line(false, true, ",", ":")));
}

// The reason a file of the inbox was not read, for the report.
QString platform_reason(int error) { return QString::fromStdString(std::generic_category().message(error)); }

}  // namespace

namespace detail {

bool inbox_is_link(const QString& folder) { return files::is_link(to_path(folder) / "inbox"); }

bool unchanged(const QString& path, qint64 size, qint64 mtime_ns) {
    const files::RegularFile f = files::open_regular(path, /*follow_links=*/false);
    if (!f.fd.valid()) return false;
    return f.size == size && f.mtime_ns == mtime_ns;
}

std::vector<Entry> read_entries(const QString& folder, const QString& study_id, FileNotes* problems,
                                FileNotes* unread) {
    const fs::path inbox = to_path(folder) / "inbox";
    std::error_code ec;
    if (inbox_is_link(folder) || !fs::is_directory(fs::symlink_status(inbox, ec))) return {};
    std::vector<QString> names;
    for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
        const QString name = QString::fromStdString(it->path().filename().string());
        if (name.startsWith('.') || !name.endsWith(QStringLiteral(".json"))) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    struct Kept { double when; Entry entry; QString name; };
    std::vector<Kept> kept;
    for (const QString& name : names) {
        const QString path = from_path(inbox / to_path(name));
        files::ReadOptions how;
        how.follow_links = false;
        how.max_bytes = MAX_MESSAGE_BYTES;
        const files::FileRead file = files::read_regular(path, how);
        using R = files::RegularFile::Refused;
        if (file.refused == R::Link || file.refused == R::Folder || file.refused == R::Special || file.too_large) {
            if (problems)
                problems->emplace_back(path, file.too_large ? QStringLiteral("larger than 1 MiB")
                                                            : QStringLiteral("not a regular file"));
            continue;
        }
        if (!file.read()) {
            if (unread) unread->emplace_back(path, platform_reason(file.error));
            continue;
        }
        QByteArray bytes = file.bytes;
        if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);   // a byte-order mark some writers add
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(bytes);
        if (decode.hasError()) {
            if (unread) unread->emplace_back(path, QStringLiteral("not UTF-8 text"));
            continue;
        }
        json msg;
        try {
            msg = jsonio::loads(text.toStdString());
        } catch (const std::exception&) {
            if (unread) unread->emplace_back(path, bytes.trimmed().isEmpty() ? QStringLiteral("empty")
                                                                              : QStringLiteral("not valid JSON"));
            continue;
        }
        if (!msg.is_object() || !msg.contains("study_id") || !msg["study_id"].is_string()) {
            if (problems)
                problems->emplace_back(path, QStringLiteral("not a message envelope (a JSON object with a study_id)"));
            continue;
        }
        if (QString::fromStdString(msg["study_id"].get<std::string>()) != study_id) continue;
        const double when = _when(sent_at_of(msg));
        const QString digest = digest_of(canonical(msg));
        Entry e{path, std::move(msg), digest, digest_of(file.bytes), file.size, file.mtime_ns};
        kept.push_back({when, std::move(e), name});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return std::tie(a.when, a.entry.mtime_ns, a.name) < std::tie(b.when, b.entry.mtime_ns, b.name);
    });
    std::vector<Entry> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(k.entry));
    return out;
}

}  // namespace detail

std::optional<QString> check_message(const json& msg) {
    if (!msg.is_object()) return QStringLiteral("the message is not a JSON object");
    // The envelope schema the flows are given requires "sent_at": a reply
    // whose time cannot be read cannot be ordered against the action's changes.
    for (const char* k : {"id", "type", "study_id", "sent_at"}) {
        auto it = msg.find(k);
        if (it == msg.end() || !it->is_string()) return QStringLiteral("'%1' must be text").arg(k);
    }
    if (!micros_of(msg["sent_at"])) return QStringLiteral("'sent_at' is not an RFC 3339 time");
    for (const char* k : {"sender", "study"}) {
        auto it = msg.find(k);
        if (it != msg.end() && !it->is_null() && !it->is_string()) return QStringLiteral("'%1' must be text").arg(k);
    }
    auto pit = msg.find("payload");
    if (pit == msg.end() || pit->is_null()) return std::nullopt;
    if (!pit->is_object()) return QStringLiteral("'payload' must be an object");
    const json& p = *pit;
    for (const QString& k : _TEXT_FIELDS) {
        auto it = p.find(k.toStdString());
        if (it != p.end() && !it->is_null() && !it->is_string()) return QStringLiteral("payload '%1' must be text").arg(k);
    }
    for (const char* k : {"approved", "outcome"}) {
        auto it = p.find(k);
        if (it != p.end() && !it->is_null() && !it->is_boolean() && !it->is_string())
            return QStringLiteral("payload '%1' must be true / false or text").arg(k);
    }
    auto eit = p.find("evidence");
    if (eit != p.end() && !eit->is_null()) {
        if (!eit->is_array()) return QStringLiteral("payload 'evidence' must be a list of objects");
        for (const auto& e : *eit)
            if (!e.is_object()) return QStringLiteral("payload 'evidence' must be a list of objects");
        for (const auto& e : *eit)
            for (const char* k : {"name", "link"}) {
                auto it = e.find(k);
                if (it != e.end() && !it->is_null() && !it->is_string())
                    return QStringLiteral("evidence 'name' and 'link' must be text");
            }
    }
    return std::nullopt;
}

}  // namespace hzn::exchange
