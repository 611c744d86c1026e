// The inbox synchronisation: which messages are applied, skipped, set aside
// or judged stale, and the filing of inbox files under inbox/processed/ and
// inbox/rejected/, at once or once the study that records them is saved.
#include "hzn/exchange_private.h"

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <map>
#include <set>

namespace hzn::exchange {

using namespace detail;

namespace {

// Python's repr of a text, as the error lines quote not-found texts.
QString quoted(const QString& s) {
    const bool dq = s.contains('\'') && !s.contains('"');
    const QChar q = dq ? QChar('"') : QChar('\'');
    QString out(q);
    for (QChar c : s) {
        if (c == '\\') out += QStringLiteral("\\\\");
        else if (c == q) out += QStringLiteral("\\") + c;
        else if (c == '\n') out += QStringLiteral("\\n");
        else if (c == '\r') out += QStringLiteral("\\r");
        else if (c == '\t') out += QStringLiteral("\\t");
        else out += c;
    }
    return out + q;
}

// Moves src to dst unless dst exists; false with errno EEXIST when it does.
bool rename_noreplace(const fs::path& src, const fs::path& dst, std::error_code& ec) {
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    // A file system without the exclusive rename.
    std::error_code e2;
    if (fs::exists(fs::symlink_status(dst, e2))) {
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    fs::rename(src, dst, ec);
    return !ec;
}

// A folder to file into: made when missing; never a link.
bool filing_folder(const fs::path& dir, bool create) {
    std::error_code ec;
    auto st = fs::symlink_status(dir, ec);
    if (fs::is_symlink(st)) return false;
    if (fs::is_directory(st)) return true;
    if (!create || fs::exists(st)) return false;
    fs::create_directories(dir, ec);
    if (ec) return false;
    return fs::is_directory(fs::symlink_status(dir, ec)) && !ec;
}

QString step_text(const std::exception& e) {
    if (auto* h = dynamic_cast<const hzn::Error*>(&e)) return h->message();
    return QString::fromLocal8Bit(e.what());
}

}  // namespace

// ===================================================================== filing

namespace {

// Moves a file into `dir` under its own name or the first free numbered
// one; the new path, or empty with the system's reason in `why`.
QString file_into(const QString& path, const QString& dir, QString* why) {
    const fs::path src = to_path(path);
    const QString name = base_name(path);
    QString stem = name, ext;
    const qsizetype dot = name.lastIndexOf('.');
    if (dot > 0) {
        stem = name.left(dot);
        ext = name.mid(dot);
    }
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = n == 1 ? name : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        const fs::path dst = to_path(dir) / to_path(candidate);
        std::error_code ec;
        if (rename_noreplace(src, dst, ec)) return from_path(dst);
        if (ec != std::errc::file_exists) {
            if (why) *why = QString::fromStdString(ec.message());
            return QString();
        }
    }
    if (why) *why = QStringLiteral("no free name");
    return QString();
}

// Files `path` into inbox/<sub>/ (made when `create`); empty, or why not.
QString file_under(const QString& folder, const QString& path, const char* sub, bool create) {
    const fs::path dir = to_path(folder) / "inbox" / sub;
    if (!filing_folder(dir, create))
        return create ? QStringLiteral("inbox/%1 cannot be made").arg(QLatin1String(sub))
                      : QStringLiteral("inbox/%1 is missing or not a folder").arg(QLatin1String(sub));
    QString why;
    return file_into(path, from_path(dir), &why).isEmpty() ? why : QString();
}

}  // namespace

QString _file_into(const QString& path, const QString& dir) { return file_into(path, dir, nullptr); }

bool _reject(const QString& folder, const QString& path) {
    return file_under(folder, path, "rejected", true).isEmpty();
}

void _processed(const QString& f, const QString& path, bool archive) {
    if (archive) file_under(f, path, "processed", false);
}

// ===================================================================== stale replies

namespace {

constexpr qint64 DAY_MS = 24LL * 3600 * 1000;
constexpr qint64 NEVER = std::numeric_limits<qint64>::min();

// What a reply changes on its action, or what a step of the program changed,
// named by field: a local step counts against a reply only when it changed
// what the reply would change.
const QString ACCEPTANCE = QStringLiteral("acceptance"), RESPONSE = QStringLiteral("response"),
              EVIDENCE = QStringLiteral("evidence"), EXTENSION_REQUEST = QStringLiteral("extension request"),
              EXTENSION_DECISION = QStringLiteral("extension decision"),
              CLOSURE_REQUEST = QStringLiteral("closure request"), CLOSURE_DECISION = QStringLiteral("closure decision");

// By the history event the workflow rules write for the step.
QStringList fields_of_event(const QString& event) {
    static const std::map<QString, QStringList> table = {
        {QStringLiteral("accepted"), {ACCEPTANCE}},
        {QStringLiteral("response submitted"), {RESPONSE}},
        {QStringLiteral("evidence added"), {EVIDENCE}},
        {QStringLiteral("evidence removed"), {EVIDENCE}},
        {QStringLiteral("new due date requested"), {EXTENSION_REQUEST}},
        {QStringLiteral("new due date approved"), {EXTENSION_DECISION}},
        {QStringLiteral("new due date rejected"), {EXTENSION_DECISION}},
        {QStringLiteral("closure requested"), {CLOSURE_REQUEST}},
        {QStringLiteral("closure approved"), {CLOSURE_DECISION}},
        {QStringLiteral("closure rejected"), {CLOSURE_DECISION}},
    };
    const auto it = table.find(event);
    return it == table.end() ? QStringList() : it->second;
}

// By the message's type and payload (as apply reads them).
QStringList fields_of_message(const QString& type, const json& payload) {
    const auto ev = payload.find("evidence");
    const bool evidence = ev != payload.end() && ev->is_array() && !ev->empty();
    const bool response = !text_of(payload, "response").isEmpty();
    QStringList out;
    if (type == QStringLiteral("action.accepted")) out << ACCEPTANCE;
    else if (type == QStringLiteral("action.response")) out << RESPONSE << (evidence ? EVIDENCE : QString());
    else if (type == QStringLiteral("action.evidence")) out << EVIDENCE;
    else if (type == QStringLiteral("action.extension_requested")) out << EXTENSION_REQUEST;
    else if (type == QStringLiteral("action.extension_decided")) out << EXTENSION_DECISION;
    else if (type == QStringLiteral("action.closure_requested"))
        out << CLOSURE_REQUEST << (response ? RESPONSE : QString()) << (response && evidence ? EVIDENCE : QString());
    else if (type == QStringLiteral("action.closure_decided")) out << CLOSURE_DECISION;
    out.removeAll(QString());
    return out;
}

// The times of an action's last changes (milliseconds since the epoch): of
// any step a flow sent, as the flow dated it, and of the program's own steps
// by field.  A time more than a day ahead of `now` is no one's last change.
struct Clock {
    qint64 flow = NEVER;
    std::map<QString, qint64> local;
    Clock(const Recommendation& rec, qint64 now) {
        for (const auto& e : rec.log) {
            if (!e) continue;
            const auto at = millis_of(str(e->at));
            if (!at || *at > now + DAY_MS) continue;
            if (e->source == POWER_AUTOMATE) {
                flow = std::max(flow, *at);
                continue;
            }
            for (const QString& f : fields_of_event(e->event)) {
                auto [it, fresh] = local.try_emplace(f, *at);
                if (!fresh) it->second = std::max(it->second, *at);
            }
        }
    }
    // The last change a reply that changes `fields` must not be older than.
    qint64 against(const QStringList& fields) const {
        qint64 t = flow;
        for (const QString& f : fields) {
            const auto it = local.find(f);
            if (it != local.end()) t = std::max(t, it->second);
        }
        return t;
    }
};

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

// The replies handled by a sync that wait in the inbox until the study that
// records them is on disk, by study id and then by file path.  A reply is
// filed only then, so that a study closed without saving reads it again.
struct Waiting {
    QString folder;      // the exchange folder
    QString key;         // the id (or digest) the study must record; empty for a stale reply
    QString rec_id;      // a stale reply's action
    QStringList fields;  // what it would change
    qint64 sent = 0;     // when it was sent (ms)
    qint64 size = 0;     // the file as it was read
    qint64 mtime_ns = 0;
};

std::map<QString, std::map<QString, Waiting>>& waiting() {
    static std::map<QString, std::map<QString, Waiting>> w;
    return w;
}

void wait_for_save(const Study& study, const QString& folder, const Entry& e, const QString& key,
                   const QString& rec_id = QString(), const QStringList& fields = {}, qint64 sent = 0) {
    waiting()[study.id][e.path] = Waiting{folder, key, rec_id, fields, sent, e.size, e.mtime_ns};
}

const QString STALE = QStringLiteral("older than the action's last change");
const QString LINK_REFUSED = QStringLiteral("refused: the folder is a link, not a folder inside the exchange folder");
const QString MOVED_TO_REJECTED = QStringLiteral("; moved to inbox/rejected");

}  // namespace

// ===================================================================== synchronisation

SyncReport sync(Study& study, const QString& folder, bool archive, bool saved) {
    const QString f = folder_of(study, folder);
    SyncReport report;
    // Messages are read and filed only inside the exchange folder.
    if (inbox_is_link(f)) {
        report.errors << QStringLiteral("inbox: ") + LINK_REFUSED;
        return report;
    }
    std::set<QString> applied_ids(study.workflow->applied.begin(), study.workflow->applied.end());
    FileNotes problems, unread;
    const std::vector<Entry> inbox = read_entries(f, study.id, &problems, &unread);
    const qint64 now = now_ms();

    for (const auto& [path, reason] : unread)
        report.skipped << base_name(path) + QStringLiteral(": not read yet (") + reason + ')';
    for (const auto& [path, reason] : problems) {
        const bool moved = archive && _reject(f, path);
        report.errors << base_name(path) + QStringLiteral(": ") + reason + (moved ? MOVED_TO_REJECTED : QString());
    }

    // A message the study records already is filed now when the study on
    // disk is the one in memory, else once it is saved.
    auto handled = [&](const Entry& e, const QString& key) {
        if (!archive) return;
        if (saved) _processed(f, e.path, true);
        else wait_for_save(study, f, e, key);
    };
    // The last changes of each action as the run starts.
    std::map<const Recommendation*, Clock> clocks;

    struct Pending { const Entry* entry; QString key; QString error; };
    std::vector<Pending> pending;
    for (const Entry& e : inbox) {
        const json& msg = e.msg;
        const QString name = base_name(e.path);
        const QString id = text_of(msg, "id");
        // A message without an id is known by its content, so it is applied
        // once however long it stays and however it is laid out; one
        // recorded by its bytes before is known by them too.
        QString key = id.isEmpty() ? e.digest : id;
        if (id.isEmpty() && !applied_ids.count(key) && applied_ids.count(e.byte_digest)) key = e.byte_digest;
        const auto tag = msg.find("schema");
        if (tag == msg.end() || !tag->is_string() || QString::fromStdString(tag->get<std::string>()) != SCHEMA) {
            report.errors << name + QStringLiteral(": not a ") + SCHEMA + QStringLiteral(" message");
            continue;
        }
        if (auto reason = check_message(msg)) {
            const bool moved = archive && _reject(f, e.path);
            report.errors << name + QStringLiteral(": malformed message (") + *reason + ')' +
                                 (moved ? MOVED_TO_REJECTED : QString());
            continue;
        }
        if (applied_ids.count(key)) {
            report.skipped << name + QStringLiteral(": already applied");
            handled(e, key);
            continue;
        }
        // A reply older than the last change of what it would change on its
        // action would undo a newer one: it is not applied, and it is set
        // aside where the user sees it.
        const QString type = text_of(msg, "type");
        if (type.startsWith(QStringLiteral("action.")) && INCOMING.contains(type)) {
            const qint64 sent = *millis_of(sent_at_of(msg));   // checked above
            const json payload = payload_of(msg);
            if (const Ptr<Recommendation> rec = _find_rec(study, payload)) {
                const Clock& clock = clocks.try_emplace(rec.get(), *rec, now).first->second;
                const QStringList fields = fields_of_message(type, payload);
                if (sent < clock.against(fields)) {
                    QString line = name + QStringLiteral(": ") + rec->ref + QStringLiteral(": ") + STALE;
                    if (archive && saved) {
                        if (_reject(f, e.path)) line += MOVED_TO_REJECTED;
                    } else if (archive) {
                        wait_for_save(study, f, e, QString(), rec->id, fields, sent);
                        line += QStringLiteral("; moved to inbox/rejected when the study is saved");
                    }
                    report.errors << line;
                    continue;
                }
            }
        }
        pending.push_back({&e, key, {}});
    }

    while (!pending.empty()) {
        std::vector<Pending> retry;
        bool progressed = false;
        for (auto& p : pending) {
            const Entry& e = *p.entry;
            const QString name = base_name(e.path);
            if (applied_ids.count(p.key)) {   // a copy of a message applied in this run
                report.skipped << name + QStringLiteral(": already applied");
                if (archive) wait_for_save(study, f, e, p.key);
                continue;
            }
            try {
                const QString line = exchange::apply(study, e.msg);
                report.applied << line;
                progressed = true;
                study.workflow->applied << p.key;
                applied_ids.insert(p.key);
                // Filed once the study that records it is saved (after_save).
                if (archive) wait_for_save(study, f, e, p.key);
                const auto sent = millis_of(sent_at_of(e.msg));
                if (sent && *sent > now + DAY_MS)
                    report.errors << name + QStringLiteral(": sent_at ") + text_of(e.msg, "sent_at") +
                                         QStringLiteral(" is more than a day ahead of this computer's clock: "
                                                        "applied, but later replies are not judged against it");
            } catch (const WorkflowError& err) {
                retry.push_back({p.entry, p.key, err.message()});
            } catch (const NotFound& err) {
                report.errors << name + QStringLiteral(": ") + quoted(err.message());
            } catch (const std::exception& err) {
                report.errors << name + QStringLiteral(": ") + step_text(err);
            }
        }
        if (!progressed) {
            for (const auto& p : retry) report.errors << base_name(p.entry->path) + QStringLiteral(": ") + p.error;
            break;
        }
        pending = std::move(retry);
    }
    return report;
}

// ===================================================================== after a save

namespace {

QStringList file_waiting(const Study& study) {
    QStringList failures;
    auto& all = waiting();
    const auto it = all.find(study.id);
    if (it == all.end()) return failures;
    const std::set<QString> recorded(study.workflow->applied.begin(), study.workflow->applied.end());
    const qint64 now = now_ms();
    auto& files = it->second;
    for (auto w = files.begin(); w != files.end();) {
        const QString& path = w->first;
        const Waiting& x = w->second;
        // A file gone, replaced or changed since it was read is for the next sync to judge.
        if (inbox_is_link(x.folder) || !unchanged(path, x.size, x.mtime_ns)) {
            w = files.erase(w);
            continue;
        }
        bool due = false;
        if (!x.key.isEmpty()) {
            due = recorded.count(x.key) > 0;   // an undone sync leaves it for the next one
        } else {
            for (const auto& r : study.recommendations)
                if (r && r->id == x.rec_id) due = x.sent < Clock(*r, now).against(x.fields);
        }
        if (!due) {
            ++w;
            continue;
        }
        const bool stale = x.key.isEmpty();
        const QString why = file_under(x.folder, path, stale ? "rejected" : "processed", stale);
        if (!why.isEmpty())
            failures << base_name(path) + QStringLiteral(": not moved to inbox/") +
                            (stale ? QStringLiteral("rejected") : QStringLiteral("processed")) +
                            QStringLiteral(" (") + why + ')';
        w = files.erase(w);
    }
    if (files.empty()) all.erase(it);
    return failures;
}

}  // namespace

QStringList after_save(const Study& study) noexcept {
    try {
        return file_waiting(study);
    } catch (const std::exception& e) {
        return {QStringLiteral("Replies not filed: ") + step_text(e)};
    } catch (...) {
        return {QStringLiteral("Replies not filed.")};
    }
}

}  // namespace hzn::exchange
