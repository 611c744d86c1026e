// Reading the flows' messages: the time a message was sent, the inbox
// files as read (never through a link, never larger than a message may be,
// half-written files left for the next time), this study's messages oldest
// first, and the check of a message's shape.
#include "hzn/exchange_private.h"

#include "core/files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <unistd.h>
#include <algorithm>
#include <system_error>
#include <tuple>

namespace hzn::exchange {

namespace A = hzn::actions;
using namespace detail;

const QStringList _TEXT_FIELDS = {"rec_id", "ref", "rec_ref", "by", "response", "requested_date", "reason",
                                  "request_id", "comment", "note"};

// ===================================================================== reading

double _when(const json& stamp) {
    if (!stamp.is_string()) return 0.0;
    QString s = QString::fromStdString(stamp.get<std::string>()).trimmed();
    s.replace('Z', QStringLiteral("+00:00"));
    static const QRegularExpression long_fraction(QStringLiteral("(\\.\\d{6})\\d+"));
    s.replace(long_fraction, QStringLiteral("\\1"));
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2})(?::(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,6}))?)?)?"
        "(?:([+-])(\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:\\.(\\d{1,6}))?)?)?)?)?$"));
    const auto m = iso.match(s);
    if (!m.hasMatch()) return 0.0;
    auto num = [&](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toInt(); };
    const QDate date(num(1), num(2), num(3));
    if (!date.isValid()) return 0.0;
    const int h = num(4), mi = num(5), se = num(6);
    if (h > 23 || mi > 59 || se > 59) return 0.0;
    double micro = 0.0;
    if (!m.captured(7).isEmpty()) micro = (m.captured(7) + QString(6 - m.captured(7).size(), '0')).toInt() / 1e6;
    const QTime time(h, mi, se);
    if (!m.captured(8).isEmpty()) {
        const int oh = num(9), om = num(10), os = num(11);
        if (oh > 23 || om > 59 || os > 59) return 0.0;
        double offset = oh * 3600 + om * 60 + os;
        if (!m.captured(12).isEmpty())
            offset += (m.captured(12) + QString(6 - m.captured(12).size(), '0')).toInt() / 1e6;
        if (m.captured(8) == QStringLiteral("-")) offset = -offset;
        const qint64 utc = QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
        return double(utc) - offset + micro;
    }
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid()) return 0.0;
    return double(local.toSecsSinceEpoch()) + micro;
}

namespace {

// "sha256:<hex>": the key under which a message without an id is recorded as applied.
QString digest_of(const QByteArray& bytes) {
    return QStringLiteral("sha256:") +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The reason a file of the inbox was not read, for the report.
QString platform_reason(int error) { return QString::fromStdString(std::generic_category().message(error)); }

}  // namespace

namespace detail {

bool inbox_is_link(const QString& folder) { return files::is_link(to_path(folder) / "inbox"); }

bool unchanged(const QString& path, qint64 size, qint64 mtime_ns) {
    const files::RegularFile f = files::open_regular(path, /*follow_links=*/false);
    if (f.fd < 0) return false;
    ::close(f.fd);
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
        const double when = _when(msg.contains("sent_at") ? msg["sent_at"] : json(""));
        Entry e{path, std::move(msg), digest_of(file.bytes), file.size, file.mtime_ns};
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
    for (const char* k : {"id", "type", "study_id"}) {
        auto it = msg.find(k);
        if (it == msg.end() || !it->is_string()) return QStringLiteral("'%1' must be text").arg(k);
    }
    for (const char* k : {"sent_at", "sender", "study"}) {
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
