#pragma once
// What the parts of the exchange share among themselves and show no one
// else: path and message helpers, the inbox as read (one entry per file),
// and the time a flow's step is recorded at.  Included only by the
// exchange_*.cpp files of this library.
#include "hzn/exchange.h"

#include <QByteArray>
#include <QFileInfo>
#include <filesystem>
#include <optional>
#include <vector>

namespace hzn::exchange::detail {

namespace fs = std::filesystem;

inline fs::path to_path(const QString& s) { return fs::path(s.toStdString()); }
inline QString from_path(const fs::path& p) { return QString::fromStdString(p.string()); }
inline QString base_name(const QString& path) { return QFileInfo(path).fileName(); }
inline QString join(const QString& a, const QString& b) { return from_path(to_path(a) / to_path(b)); }
inline json str(const QString& s) { return json(s.toStdString()); }

// The source of every workflow step a flow's message takes.
extern const QString POWER_AUTOMATE;

// The layout of the JSON the program writes for the flows (outbox messages,
// summaries): one member or element per line, indent 1, UTF-8 kept.
jsonio::WriteOptions outbox_form();

// A text member of an object; empty when absent, null or not text.
QString text_of(const json& obj, const char* key);
// The payload of a message; an empty object when absent or not an object.
json payload_of(const json& msg);

// Microseconds since the epoch of an RFC 3339 / ISO 8601 time (any offset,
// "Z" or "z", "T", "t" or a blank, any number of fraction digits, a date
// alone at midnight; no offset means UTC); none for anything else.
std::optional<qint64> micros_of(const json& stamp);
// The same in whole milliseconds, rounded down.
std::optional<qint64> millis_of(const json& stamp);
// A message's "sent_at"; null when it has none.
json sent_at_of(const json& msg);

// One message of the inbox as read: its file, the parsed envelope, the
// digest of its content in one canonical form (the key of a message without
// an id), the digest of the file's bytes (the key such messages were
// recorded under before) and the file's size and time, by which a later
// filing knows it is still the file that was read.
struct Entry {
    QString path;
    json msg;
    QString digest;
    QString byte_digest;
    qint64 size = 0;
    qint64 mtime_ns = 0;
};

// True when inbox/ is a link (to anywhere): it is never followed.
bool inbox_is_link(const QString& folder);

// This study's messages in inbox/, oldest first (by the time in the
// message, then the file's time, then its name).  `problems` gets the files
// set aside (not an envelope, not a regular file, too large); `unread` the
// files that cannot be read yet (half-written, locked, not UTF-8, not
// JSON), which stay for the next time.
std::vector<Entry> read_entries(const QString& folder, const QString& study_id, FileNotes* problems,
                                FileNotes* unread);

// Still the file that was read: a regular file (not a link) of the same size and time.
bool unchanged(const QString& path, qint64 size, qint64 mtime_ns);

}  // namespace hzn::exchange::detail
