// The inbox synchronisation: which messages are applied, skipped, set aside
// or judged stale, and the filing of inbox files under inbox/processed/ and
// inbox/rejected/, at once or once the study that records them is saved.
#include "hzn/exchange_private.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <set>

namespace hzn::exchange {

namespace A = hzn::actions;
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

// ===================================================================== synchronisation

QString _file_into(const QString& path, const QString& dir) {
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
        if (ec != std::errc::file_exists) return QString();
    }
    return QString();
}

bool _reject(const QString& folder, const QString& path) {
    const fs::path dir = to_path(folder) / "inbox" / "rejected";
    if (!filing_folder(dir, true)) return false;
    return !_file_into(path, from_path(dir)).isEmpty();
}

void _processed(const QString& f, const QString& path, bool archive) {
    if (!archive) return;
    const fs::path dir = to_path(f) / "inbox" / "processed";
    if (!filing_folder(dir, false)) return;
    _file_into(path, from_path(dir));
}

namespace {

// The replies handled by a sync that wait in the inbox until the study that
// records them is on disk, by study id and then by file path.  A reply is
// filed only then, so that a study closed without saving reads it again.
struct Waiting {
    QString folder;      // the exchange folder
    QString key;         // the id (or digest) the study must record; empty for a stale reply
    QString rec_id;      // a stale reply's action
    double when = 0.0;   // a stale reply's time
    qint64 size = 0;     // the file as it was read
    qint64 mtime_ns = 0;
};

std::map<QString, std::map<QString, Waiting>>& waiting() {
    static std::map<QString, std::map<QString, Waiting>> w;
    return w;
}

void wait_for_save(const Study& study, const QString& folder, const Entry& e, const QString& key,
                   const QString& rec_id = QString(), double when = 0.0) {
    waiting()[study.id][e.path] = Waiting{folder, key, rec_id, when, e.size, e.mtime_ns};
}

// The time of the last change the exchange applied to an action, as the
// flow sent it (seconds since the epoch; 0 when none).
double last_flow_change(const Recommendation& rec) {
    double t = 0.0;
    for (const auto& e : rec.log)
        if (e && e->source == POWER_AUTOMATE) t = std::max(t, _when(str(e->at)));
    return t;
}

const QString STALE = QStringLiteral("older than the action's last change");
const QString LINK_REFUSED = QStringLiteral("refused: the folder is a link, not a folder inside the exchange folder");

}  // namespace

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

    for (const auto& [path, reason] : unread)
        report.skipped << base_name(path) + QStringLiteral(": not read yet (") + reason + ')';
    for (const auto& [path, reason] : problems) {
        const bool moved = archive && _reject(f, path);
        report.errors << base_name(path) + QStringLiteral(": ") + reason +
                             (moved ? QStringLiteral("; moved to inbox/rejected") : QString());
    }

    // A message the study records already, or a stale one, is filed now when
    // the study on disk is the one in memory, else once it is saved.
    auto handled = [&](const Entry& e, const QString& key, const QString& rec_id = QString(), double when = 0.0) {
        if (!archive) return;
        if (saved) _processed(f, e.path, true);
        else wait_for_save(study, f, e, key, rec_id, when);
    };
    // The exchange's last change of each action as the run starts.
    std::map<const Recommendation*, double> last_change;

    struct Pending { const Entry* entry; QString key; QString error; };
    std::vector<Pending> pending;
    for (const Entry& e : inbox) {
        const json& msg = e.msg;
        const QString name = base_name(e.path);
        const QString id = text_of(msg, "id");
        // A message without an id is known by its bytes, so it is applied once however long it stays.
        const QString key = id.isEmpty() ? e.digest : id;
        const auto tag = msg.find("schema");
        if (tag == msg.end() || !tag->is_string() || QString::fromStdString(tag->get<std::string>()) != SCHEMA) {
            report.errors << name + QStringLiteral(": not a ") + SCHEMA + QStringLiteral(" message");
            continue;
        }
        if (auto reason = check_message(msg)) {
            const bool moved = archive && _reject(f, e.path);
            report.errors << name + QStringLiteral(": malformed message (") + *reason + ')' +
                                 (moved ? QStringLiteral("; moved to inbox/rejected") : QString());
            continue;
        }
        if (applied_ids.count(key)) {
            report.skipped << name + QStringLiteral(": already applied");
            handled(e, key);
            continue;
        }
        // A reply older than what the flows last changed on its action would
        // undo a newer one: it is not applied.
        const QString type = text_of(msg, "type");
        if (type.startsWith(QStringLiteral("action.")) && INCOMING.contains(type)) {
            const double when = _when(msg.contains("sent_at") ? msg["sent_at"] : json(""));
            const Ptr<Recommendation> rec = when > 0.0 ? _find_rec(study, payload_of(msg)) : nullptr;
            if (rec) {
                auto [it, fresh] = last_change.try_emplace(rec.get(), 0.0);
                if (fresh) it->second = last_flow_change(*rec);
                if (when < it->second) {
                    report.errors << name + QStringLiteral(": ") + rec->ref + QStringLiteral(": ") + STALE;
                    handled(e, QString(), rec->id, when);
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

namespace {
void file_waiting(const Study& study);
}  // namespace

void after_save(const Study& study) noexcept {
    try {
        file_waiting(study);
    } catch (...) {
        // The study is saved; a reply left in the inbox is filed by the next sync.
    }
}

namespace {

void file_waiting(const Study& study) {
    auto& all = waiting();
    const auto it = all.find(study.id);
    if (it == all.end()) return;
    const std::set<QString> recorded(study.workflow->applied.begin(), study.workflow->applied.end());
    std::map<QString, double> last_change;   // by action id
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
            auto [lc, fresh] = last_change.try_emplace(x.rec_id, 0.0);
            if (fresh)
                for (const auto& r : study.recommendations)
                    if (r && r->id == x.rec_id) lc->second = last_flow_change(*r);
            due = x.when < lc->second;
        }
        if (!due) {
            ++w;
            continue;
        }
        _processed(x.folder, path, true);
        w = files.erase(w);
    }
    if (files.empty()) all.erase(it);
}

}  // namespace

}  // namespace hzn::exchange
