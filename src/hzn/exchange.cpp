/*
 * Carries a study's messages to and from automated flows as JSON files in a shared folder.
 * Outgoing, folder_of picks the folder, envelope wraps the payload and post writes the file;
 * publish also refreshes the study's summary. Incoming, sync reads the inbox in order of sending
 * time, checks the form, drops repeats and stale replies, and hands the rest to apply, which runs
 * the action rules on the study in memory. Applied keys go into study.workflow->applied, and the
 * files wait in a process-wide map. The caller saves the study and then calls after_save, which
 * moves those files to inbox/processed.
 */
#include "hzn/exchange.h"

#include "core/files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace hzn::exchange {

namespace A = hzn::actions;

namespace {

fs::path to_path(const QString& s) { return fs::path(s.toStdString()); }
QString from_path(const fs::path& p) { return QString::fromStdString(p.string()); }
QString base_name(const QString& path) { return QFileInfo(path).fileName(); }
// With the path operator an absolute b would replace a altogether, so b has to be a relative name:
// "/x" and "outbox" give "/x/outbox".
QString join(const QString& a, const QString& b) { return from_path(to_path(a) / to_path(b)); }

json str(const QString& s) { return json(s.toStdString()); }

json string_schema() { return json{{"type", "string"}}; }

json level_schema() {
    json s = json::object();
    // Null is admitted because level_json writes null for a level that is not set.
    s["type"] = json::array({"object", "null"});
    json p = json::object();
    for (const char* k : {"code", "label", "color"}) p[k] = string_schema();
    s["properties"] = p;
    return s;
}

json envelope_schema() {
    json s = json::object();
    s["type"] = "object";
    // This list is stricter than the reader: check_message lets sent_at and payload be absent, and
    // sync tests the schema text itself.
    s["required"] = json::array({"schema", "id", "type", "study_id", "sent_at", "payload"});
    json p = json::object();
    for (const char* k : {"schema", "id", "type", "study_id", "study", "sent_at", "sender"}) p[k] = string_schema();
    p["payload"] = json{{"type", "object"}};
    s["properties"] = p;
    return s;
}

// Describes the object record_with builds, field for field. The two are kept in step by hand, so a
// field added there needs an entry here. Nothing is listed as required, so a record lacking a
// field still validates.
json action_schema() {
    json s = json::object();
    s["type"] = "object";
    json p = json::object();
    for (const char* k : {"key", "rec_id", "ref", "study_id", "study", "site", "unit", "text", "rationale", "owner",
                          "owner_email", "approver_email", "due_date", "revised_due_date", "effective_due", "stage",
                          "status", "priority", "response", "issued_on", "closed_date", "moc_ref"})
        p[k] = string_schema();
    p["overdue"] = json{{"type", "boolean"}};
    for (const char* k : {"risk_unmitigated", "risk_mitigated", "risk_residual", "risk_after_action"})
        p[k] = level_schema();
    for (const char* k : {"verification", "verified_by", "verified_on"}) p[k] = string_schema();
    json arr = json::object();
    arr["type"] = "array";
    arr["items"] = string_schema();
    p["scenarios"] = arr;
    json ev = json::object();
    ev["type"] = "array";
    ev["items"] = json{{"type", "object"}};
    p["evidence"] = ev;
    // Null when the action has no open request, as pending_json writes it.
    p["extension_pending"] = json{{"type", json::array({"object", "null"})}};
    s["properties"] = p;
    return s;
}

// One schema serves the payloads of all incoming types, which is why no field is required. The
// reader takes more than is listed here: _find_rec also looks at rec_ref, and _approved accepts
// outcome and decisions given as words.
json inbox_payload_schema() {
    json s = json::object();
    s["type"] = "object";
    json p = json::object();
    for (const char* k : {"rec_id", "ref", "by", "response"}) p[k] = string_schema();
    json item = json::object();
    item["type"] = "object";
    json ip = json::object();
    ip["name"] = string_schema();
    ip["link"] = string_schema();
    item["properties"] = ip;
    json ev = json::object();
    ev["type"] = "array";
    ev["items"] = item;
    p["evidence"] = ev;
    for (const char* k : {"requested_date", "reason", "request_id"}) p[k] = string_schema();
    p["approved"] = json{{"type", "boolean"}};
    for (const char* k : {"comment", "note"}) p[k] = string_schema();
    s["properties"] = p;
    return s;
}

// The keys double as file names: setup writes "envelope" to schemas/envelope.schema.json.
json build_schemas() {
    json s = json::object();
    s["envelope"] = envelope_schema();
    s["action"] = action_schema();
    s["inbox-payload"] = inbox_payload_schema();
    return s;
}

// The type lists are passed in rather than written out, so the text follows OUTGOING and INCOMING
// when they change.
QString build_readme(const QStringList& outgoing, const QStringList& incoming) {
    const QString head = QStringLiteral("Zirv \u21c4 Power Automate exchange folder");
    QStringList lines;
    lines << head << QString(head.size(), '=') << QString()
          << QStringLiteral("Zirv writes to  outbox/   (one JSON message per file)")
          << QStringLiteral("Flows write to  inbox/    (one JSON message per file; Zirv moves applied ones to inbox/processed/)")
          << QString(16, ' ') + QStringLiteral("malformed files are moved to inbox/rejected/ and reported")
          << QStringLiteral("studies/        one summary per study: read by the Zirv site dashboard")
          << QStringLiteral("schemas/        paste into the flows' \"Parse JSON\" steps") << QString()
          << QStringLiteral("Only react to files whose name ends with .json (temporary files end with .tmp).")
          << QStringLiteral("Message types Zirv sends: ") + outgoing.join(QStringLiteral(", "))
          << QStringLiteral("Message types Zirv accepts: ") + incoming.join(QStringLiteral(", "));
    return lines.join('\n') + '\n';
}

// Shared by outbox messages and study summaries; the schema files of setup use the default options
// instead.
jsonio::WriteOptions outbox_form() {
    jsonio::WriteOptions o;
    o.indent = 1;
    o.ensure_ascii = false;
    return o;
}

// ------------------------------------------------------------------ message values

// A text member of an object; empty when absent, null or not text.
QString text_of(const json& obj, const char* key) {
    if (!obj.is_object()) return QString();
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}

// A payload that is absent, null or of another kind becomes an empty object, so apply can look up
// fields without testing for it first.
json payload_of(const json& msg) {
    if (!msg.is_object()) return json::object();
    auto it = msg.find("payload");
    if (it == msg.end() || !it->is_object()) return json::object();
    return *it;
}

// Expects an object, as payload_of returns. Without a list the result is an empty array, so a loop
// over it simply does nothing.
json evidence_of(const json& payload) {
    auto it = payload.find("evidence");
    if (it == payload.end() || !it->is_array()) return json::array();
    return *it;
}

// Python's repr of a text, as the error lines quote not-found texts.
QString quoted(const QString& s) {
    // Single quotes are the rule; double quotes are used when the text holds an apostrophe but no
    // double quote. So it's becomes "it's", while a text with both kinds stays in single quotes
    // and its apostrophes are escaped.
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

QString norm_person(const QString& s) { return s.trimmed().toCaseFolded(); }

bool same_person(const QString& actor, const QString& of_record) {
    const QString a = norm_person(actor), r = norm_person(of_record);
    // An empty name of record matches nobody. Without this test a message with no sender would
    // pass as the approver of a study that has none set.
    return !r.isEmpty() && a == r;
}

// ------------------------------------------------------------------ files

// Reads one inbox file without following a link; the outcome says whether it
// was read, set aside (problem) or left for the next time (unread).
enum class ReadOutcome { Read, Problem, Unread };

// The outcome starts as Unread, so a path that fails on a system error only fills in the reason.
// The bytes are meant to be used with the outcome Read alone.
struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Unread;
    QString reason;
    QByteArray bytes;
    double mtime = 0.0;
};

// Sorts failures by whether waiting can help. A system error gives Unread, and the file is tried
// again at the next sync; a wrong kind of file or one over the size limit gives Problem, which
// sync may move to the rejected folder. The path is examined first and, outside Windows, the
// opened file once more, because the entry can change between the two steps.
ReadResult read_file(const QString& path) {
    ReadResult r;
    const fs::path p = to_path(path);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) {
        r.reason = QString::fromStdString(ec.message());
        return r;
    }
    // symlink_status does not follow links, so a link is seen as a link here even when it points
    // to a regular file.
    if (fs::is_symlink(st) || !fs::is_regular_file(st)) {
        r.outcome = ReadOutcome::Problem;
        r.reason = QStringLiteral("not a regular file");
        return r;
    }
#ifndef _WIN32
    // O_NOFOLLOW makes the open fail when the path has become a link since the check above.
    // O_NONBLOCK keeps the call from hanging on a pipe that has no writer, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP is how O_NOFOLLOW reports a link, so it gets the same verdict as the check above;
        // other errors may pass and leave the file unread.
        if (errno == ELOOP) {
            r.outcome = ReadOutcome::Problem;
            r.reason = QStringLiteral("not a regular file");
        } else {
            r.reason = QString::fromLocal8Bit(std::strerror(errno));
        }
        return r;
    }
    struct stat sb{};
    // Asks about the open descriptor, not the name, so type, time and size belong to the very file
    // whose bytes are read below.
    if (::fstat(fd, &sb) != 0) {
        r.reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return r;
    }
    if (!S_ISREG(sb.st_mode)) {
        ::close(fd);
        r.outcome = ReadOutcome::Problem;
        r.reason = QStringLiteral("not a regular file");
        return r;
    }
    // The function unchanged computes the time with the same expression and compares with ==, so
    // the two must stay identical; another rounding in one of them would make untouched files look
    // changed.
    r.mtime = double(sb.st_mtim.tv_sec) + double(sb.st_mtim.tv_nsec) / 1e9;
    // A file of exactly MAX_MESSAGE_BYTES still passes. Testing the size here spares reading a
    // large file at all.
    if (sb.st_size > MAX_MESSAGE_BYTES) {
        ::close(fd);
        r.outcome = ReadOutcome::Problem;
        r.reason = QStringLiteral("larger than 1 MiB");
        return r;
    }
    QByteArray data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the call before any data arrived; the read is repeated rather
            // than reported as a failure.
            if (errno == EINTR) continue;
            r.reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        data.append(buf, n);
        if (data.size() > MAX_MESSAGE_BYTES) {   // grew while being read
            ::close(fd);
            r.outcome = ReadOutcome::Problem;
            r.reason = QStringLiteral("larger than 1 MiB");
            return r;
        }
    }
    ::close(fd);
    r.bytes = data;
#else
    QFile f(path);
    if (f.size() > MAX_MESSAGE_BYTES) {
        r.outcome = ReadOutcome::Problem;
        r.reason = QStringLiteral("larger than 1 MiB");
        return r;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        r.reason = f.errorString();
        return r;
    }
    // Asks for one byte more than allowed: if the file grew after the size test, the extra byte
    // shows it, and the check below turns the file away instead of passing on a cut message.
    r.bytes = f.read(MAX_MESSAGE_BYTES + 1);
    r.mtime = QFileInfo(path).lastModified().toMSecsSinceEpoch() / 1000.0;
    if (r.bytes.size() > MAX_MESSAGE_BYTES) {
        r.outcome = ReadOutcome::Problem;
        r.reason = QStringLiteral("larger than 1 MiB");
        return r;
    }
#endif
    r.outcome = ReadOutcome::Read;
    return r;
}

// Moves src to dst unless dst exists; false with errno EEXIST when it does.
bool rename_noreplace(const fs::path& src, const fs::path& dst, std::error_code& ec) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    // The kernel tests for the target and renames in one step, so no file can appear at dst in
    // between.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL and ENOSYS mean that the file system or the kernel lacks this flag, so the portable
    // way below is tried. Any other error, an existing target included, goes to the caller.
    if (errno != EINVAL && errno != ENOSYS) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
#endif
    std::error_code e2;
    // Looks at the entry itself, so a link at dst counts as taken even when its target is gone.
    if (fs::exists(fs::symlink_status(dst, e2))) {
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    // A plain rename may replace an existing file, which is why dst is tested first.
    fs::rename(src, dst, ec);
    return !ec;
}

// A folder to file into: made when missing; never a link.
bool filing_folder(const fs::path& dir, bool create) {
    std::error_code ec;
    auto st = fs::symlink_status(dir, ec);
    // The status describes the entry, not what a link leads to, so a link is refused here even
    // when it points to a folder.
    if (fs::is_symlink(st)) return false;
    if (fs::is_directory(st)) return true;
    // Either the folder is absent and the caller does not want it made, or something that is not a
    // folder stands in its place.
    if (!create || fs::exists(st)) return false;
    fs::create_directories(dir, ec);
    if (ec) return false;
    // Looks once more after creating, so files are moved only into what is now a real folder at
    // this path.
    return fs::is_directory(fs::symlink_status(dir, ec)) && !ec;
}

// The program's own errors carry their text as a QString; the text of other exceptions is decoded
// from the local 8-bit encoding.
QString step_text(const std::exception& e) {
    if (auto* h = dynamic_cast<const hzn::Error*>(&e)) return h->message();
    return QString::fromLocal8Bit(e.what());
}

}  // namespace

// ===================================================================== constants

const QStringList DIRS = {QStringLiteral("outbox"), QStringLiteral("inbox"),
                          QDir::toNativeSeparators(QStringLiteral("inbox/processed")), QStringLiteral("studies"),
                          QStringLiteral("schemas")};
// Feeds the README text. The function post does not test its type against this list, so a new
// outgoing type has to be added here by hand. Types such as closure.decided are put together in
// post_decision from a kind and ".decided".
const QStringList OUTGOING = {"study.snapshot", "study.submitted", "study.decided", "action.issued",
                              "action.updated", "extension.decided", "closure.decided"};
// A new type needs an entry here and a branch in apply. The entry names it in the README and, for
// an action type, lets sync test it for staleness; without the branch apply ends in NotFound.
const QStringList INCOMING = {"action.accepted", "action.response", "action.evidence",
                              "action.extension_requested", "action.extension_decided",
                              "action.closure_requested", "action.closure_decided", "study.review_decided",
                              "study.approval_decided"};
const json SCHEMAS = build_schemas();
// OUTGOING and INCOMING must stay above this line: objects at namespace scope in one source file
// are initialised in the order they are written, and the text is built from both.
const QString README = build_readme(OUTGOING, INCOMING);
// Stamped on messages and summaries. On the way in, sync demands exactly this text and leaves a
// file with another value in the inbox.
const QString SCHEMA = QStringLiteral("zirv.exchange/1");
// Payload fields that check_message lets be absent, null or text. A field that apply reads with
// text_of belongs here: text_of returns empty for a number or an object, so a wrong value would
// otherwise vanish without a word.
const QStringList _TEXT_FIELDS = {"rec_id", "ref", "rec_ref", "by", "response", "requested_date", "reason",
                                  "request_id", "comment", "note"};

// ===================================================================== folder and layout

QString folder_of(const Study& study, const QString& folder) {
    QString f = folder;
    // A folder given by the caller wins over the one set in the study. The workflow may be null
    // here, which then counts as no folder set.
    if (f.isEmpty() && study.workflow) f = study.workflow->exchange_folder;
    if (f.isEmpty())
        throw InvalidValue(QStringLiteral("Set the Power Automate exchange folder first (Review \u25b8 Workflow "
                                          "settings): a SharePoint folder synced to this computer."));
    // A relative folder would move with the program's current folder.
    if (!to_path(f).is_absolute())
        throw InvalidValue(QStringLiteral(
            "The exchange folder must be a full path: set it again in Review \u25b8 Workflow settings."));
    return f;
}

// Makes the folders first and the files after, and may be run again: existing folders are kept,
// while the schemas and README are overwritten with the current text. The first folder that cannot
// be made stops it. The folder inbox/rejected is not among DIRS because _reject makes it when
// needed; inbox/processed has to come from here, since _processed does not create it.
QStringList setup(const QString& folder) {
    for (const QString& d : DIRS) {
        // DIRS holds the native separators of the platform, so they are turned back to forward
        // slashes before the path is built.
        const fs::path p = to_path(folder) / to_path(QDir::fromNativeSeparators(d));
        std::error_code ec;
        fs::create_directories(p, ec);
        if (ec || !fs::is_directory(p))
            throw FileError(QStringLiteral("Cannot create the folder %1: %2")
                                .arg(from_path(p), ec ? QString::fromStdString(ec.message())
                                                      : QStringLiteral("a file stands in its place")));
    }
    QStringList written;
    for (auto it = SCHEMAS.begin(); it != SCHEMAS.end(); ++it) {
        const QString path = join(join(folder, QStringLiteral("schemas")),
                                  QString::fromStdString(it.key()) + QStringLiteral(".schema.json"));
        written << _write(path, QString::fromStdString(jsonio::dumps(it.value())));
    }
    written << _write(join(folder, QStringLiteral("README.txt")), README);
    return written;
}

// ===================================================================== messages

json envelope(const Study& study, const QString& type_, const json& payload, const QString& sender) {
    json m = json::object();
    m["schema"] = str(SCHEMA);
    // A fresh random id for each call: sending the same payload twice makes two separate messages,
    // not one repeated.
    m["id"] = str(QUuid::createUuid().toString(QUuid::WithoutBraces));
    m["type"] = str(type_);
    m["study_id"] = str(study.id);
    // Null info is tolerated here and gives an empty title, whereas site_of, record_with and
    // summary_of need it to be set.
    m["study"] = str(study.info ? study.info->title : QString());
    m["sent_at"] = str(A::now_iso());
    m["sender"] = str(sender);
    m["payload"] = payload;
    return m;
}

// Cuts an ISO time down to a form fit for file names: "2024-05-06T07:08:09Z" loses its colons and
// dashes, and the first 15 characters leave "20240506T070809". Fractions and the zone fall away.
QString outbox_stamp(const QString& sent_at) {
    QString s = sent_at;
    s.remove(':');
    s.remove('-');
    return s.left(15);
}

QString post(const Study& study, const QString& type_, const json& payload, const QString& folder,
             const QString& sender) {
    // Resolved first, so a study without a usable folder throws before a message is made.
    const QString f = folder_of(study, folder);
    const json msg = envelope(study, type_, payload, sender);
    const QString id = QString::fromStdString(msg["id"].get<std::string>());
    // Gives names such as 20240506T070809_action.issued_1b4e28ba.json. The leading time makes a
    // listing by name follow the order of sending, and the piece of the id keeps apart messages of
    // one type sent within the same second.
    const QString name = outbox_stamp(QString::fromStdString(msg["sent_at"].get<std::string>())) + '_' + type_ +
                         '_' + id.left(8) + QStringLiteral(".json");
    const std::string text = jsonio::dumps(msg, outbox_form());
    return _write(join(join(f, QStringLiteral("outbox")), name), QString::fromStdString(text));
}

// The one way files are written to the exchange folder. The atomic write matters because a flow
// may be watching and should not pick up half a message. The path is handed back so that callers
// can report what they wrote.
QString _write(const QString& path, const QString& text) {
    files::AtomicOptions o;
    o.create_parents = true;
    files::write_atomic(to_path(path), text.toUtf8(), o);
    return path;
}

// ===================================================================== records and summaries

namespace {

// A level that is not set becomes JSON null rather than an object with empty texts, so readers can
// tell the two apart.
json level_json(const Ptr<model::RiskLevel>& lv) {
    if (!lv) return nullptr;
    json o = json::object();
    o["code"] = str(lv->code);
    o["label"] = str(lv->label);
    o["color"] = str(lv->color);
    return o;
}

// The first filled one of workflow site, study site and facility is used. The workflow may be
// null, but study.info must be set.
QString site_of(const Study& study) {
    if (study.workflow && !study.workflow->site.isEmpty()) return study.workflow->site;
    if (!study.info->site.isEmpty()) return study.info->site;
    return study.info->facility;
}

json strings(const QStringList& l) {
    json a = json::array();
    for (const QString& s : l) a.push_back(str(s));
    return a;
}

}  // namespace

// Builds the index of the whole study for a single action. A loop over many actions should build
// it once and use the overload that takes it.
json action_record(const Study& study, const Recommendation& rec) {
    return action_record(study, rec, study::rec_index(study));
}

namespace {

// The record with the action's risk levels already worked out, overdue as of today.
json record_with(const Study& study, const Recommendation& rec, const study::RecIndex& index, const A::RecRisk& risk,
                 const QDate& today);

}  // namespace

json action_record(const Study& study, const Recommendation& rec, const study::RecIndex& index) {
    return record_with(study, rec, index, A::rec_risk(study, rec, index), QDate::currentDate());
}

namespace {

json pending_json(const model::ExtensionRequest* pending) {
    if (!pending) return nullptr;
    json o = json::object();
    o["id"] = str(pending->id);
    o["requested_date"] = str(pending->requested_date);
    o["reason"] = str(pending->reason);
    o["requested_by"] = str(pending->requested_by);
    return o;
}

// The fields of the dashboard's records, each as record_with makes it and
// in its order (the keys are distinct: each is added without a search).
json dashboard_record(const Recommendation& rec, const A::RecRisk& risk) {
    json r = json::object();
    // Works on the object's own list of pairs, so a repeated key would not be noticed.
    // DASHBOARD_ACTION_FIELDS gives just the size here, not the content: the list and these twelve
    // lines have to be changed together.
    auto& o = r.get_ref<json::object_t&>();
    o.reserve(DASHBOARD_ACTION_FIELDS.size());
    o.emplace_back("ref", str(rec.ref));
    o.emplace_back("text", str(rec.text));
    o.emplace_back("owner", str(rec.responsible));
    o.emplace_back("owner_email", str(rec.owner_email));
    o.emplace_back("due_date", str(rec.due_date));
    o.emplace_back("revised_due_date", str(rec.revised_due_date));
    o.emplace_back("effective_due", str(A::effective_due(rec)));
    o.emplace_back("stage", str(A::stage_label(rec)));
    o.emplace_back("status", str(rec.status));
    o.emplace_back("risk_mitigated", level_json(risk.mitigated));
    o.emplace_back("risk_residual", level_json(risk.residual));
    o.emplace_back("extension_pending", pending_json(A::pending_extension(rec).get()));
    return r;
}

json record_with(const Study& study, const Recommendation& rec, const study::RecIndex& index, const A::RecRisk& risk,
                 const QDate& today) {
    // Held in a local so that the request stays alive while pending_json reads it through a plain
    // pointer further down.
    const auto pending = A::pending_extension(rec);
    const model::StudyInfo& info = *study.info;
    json r = json::object();
    // Room for every field at once: growing copies the fields (their keys are const).
    r.get_ref<json::object_t&>().reserve(40);
    // Study id and action id joined, as in "S1:R3", so records of several studies can stand in one
    // list without mixing up equal action ids.
    r["key"] = str(study.id + ':' + rec.id);
    r["rec_id"] = str(rec.id);
    r["ref"] = str(rec.ref);
    r["study_id"] = str(study.id);
    r["study"] = str(info.title);
    r["site"] = str(site_of(study));
    r["unit"] = str(info.unit);
    r["text"] = str(rec.text);
    r["rationale"] = str(rec.rationale);
    r["owner"] = str(rec.responsible);
    r["owner_email"] = str(rec.owner_email);
    r["approver_email"] = str(A::approver_for(study, rec));
    r["due_date"] = str(rec.due_date);
    r["revised_due_date"] = str(rec.revised_due_date);
    r["effective_due"] = str(A::effective_due(rec));
    r["stage"] = str(A::stage_label(rec));
    r["status"] = str(rec.status);
    // The date comes from the caller, so all records of one summary are judged by the same day
    // even if midnight passes while it is built.
    r["overdue"] = A::is_overdue(rec, today);
    r["priority"] = str(study::rec_priority(study, index, rec));
    r["risk_unmitigated"] = level_json(risk.unmitigated);
    r["risk_mitigated"] = level_json(risk.mitigated);
    r["risk_residual"] = level_json(risk.residual);
    // Carries the same level as risk_residual under a second key, which action_schema lists as
    // well.
    r["risk_after_action"] = level_json(risk.residual);
    r["verification"] = str(rec.verification);
    r["verified_by"] = str(rec.verified_by);
    r["verified_on"] = str(rec.verified_on);
    r["scenarios"] = strings(study::rec_scenarios(study, index, rec.id));
    r["response"] = str(rec.response);
    json ev = json::array();
    for (const auto& e : rec.evidence) {
        // Empty entries in the list are passed over, so the array can be shorter than
        // rec.evidence.
        if (!e) continue;
        json o = json::object();
        o["name"] = str(e->name);
        o["link"] = str(e->link);
        ev.push_back(o);
    }
    r["evidence"] = ev;
    r["extension_pending"] = pending_json(pending.get());
    r["issued_on"] = str(rec.issued_on);
    r["closed_date"] = str(rec.closed_date);
    r["moc_ref"] = str(rec.moc_ref);
    return r;
}

// The summary, each action whole or (for the dashboard) cut to its fields.
json summary_of(const Study& study, const QString& study_path, bool dashboard) {
    // Info, approval and workflow are all used without a test in this function, so the study must
    // have the three of them.
    const model::StudyInfo& info = *study.info;
    const model::ApprovalState& ap = *study.approval;
    json s = json::object();
    s["schema"] = str(SCHEMA);
    s["study_id"] = str(study.id);
    s["title"] = str(info.title);
    s["study_type"] = str(info.study_type);
    s["site"] = str(site_of(study));
    s["facility"] = str(info.facility);
    s["unit"] = str(info.unit);
    s["client"] = str(info.client);
    s["document_number"] = str(info.document_number);
    s["phase"] = str(info.study_phase);
    s["owner"] = str(study.workflow->study_owner);
    json a = json::object();
    a["state"] = str(ap.state);
    a["approver"] = str(ap.approver);
    a["reviewers"] = str(ap.reviewers);
    a["submitted_on"] = str(ap.submitted_on);
    a["approved_on"] = str(ap.approved_on);
    s["approval"] = a;
    s["progress"] = A::study_progress(study);
    // Publishes just the file name, not the folders of this computer: "/home/x/plant.json" becomes
    // "plant.json". An unsaved study gives an empty text.
    s["file"] = str(study_path.isEmpty() ? QString() : from_path(to_path(study_path).filename()));
    s["published_at"] = str(A::now_iso());
    // Built once and shared by the actions below, since building it for every action would go
    // through the study again each time.
    const study::RecIndex index = study::rec_index(study);
    A::RecRiskReader risk_of(study, index);
    const QDate today = QDate::currentDate();
    json actions = json::array();
    // Superseded actions and null entries are left out, so the summary can hold fewer actions than
    // the study.
    for (const auto& r : study.recommendations)
        if (r && r->status != QStringLiteral("Superseded"))
            actions.push_back(dashboard ? dashboard_record(*r, risk_of(*r))
                                        : record_with(study, *r, index, risk_of(*r), today));
    s["actions"] = std::move(actions);
    return s;
}

}  // namespace

const std::vector<std::string> DASHBOARD_ACTION_FIELDS = {
    "ref",    "text",   "owner",          "owner_email",   "due_date",         "revised_due_date",
    "effective_due", "stage", "status", "risk_mitigated", "risk_residual", "extension_pending"};

json study_summary(const Study& study, const QString& study_path) { return summary_of(study, study_path, false); }

// Differs from study_summary only in its actions, which are cut to the fields of dashboard_record.
// publish writes the full form.
json dashboard_summary(const Study& study, const QString& study_path) { return summary_of(study, study_path, true); }

// Two barriers keep the file in the studies folder. The id must be a valid identifier, and the
// finished path must then sit directly in that folder after links are resolved. Either failure
// throws before anything is written.
QString summary_path(const QString& folder, const QString& study_id) {
    if (!model::safe_id(study_id))
        throw InvalidValue(QStringLiteral("The study id is not a valid identifier, so its status cannot be "
                                          "published. Save the study as a new file and try again."));
    const QString outside = QStringLiteral("The study summary would be written outside the exchange folder.");
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and accepts a tail that
    // does not, so this also works before setup has made the studies folder.
    const fs::path studies = fs::weakly_canonical(fs::absolute(to_path(folder) / "studies", ec), ec);
    if (ec) throw InvalidValue(outside);
    const fs::path candidate = studies / to_path(study_id + QStringLiteral(".json"));
    const fs::path parent_real = fs::weakly_canonical(candidate.parent_path(), ec);
    if (ec) throw InvalidValue(outside);
    // Compares whole path components, not characters, so "/x/studies2" does not pass for something
    // inside "/x/studies". The first iterator reaches the end only when all components of the
    // studies folder have matched.
    auto [a, b] = std::mismatch(studies.begin(), studies.end(), parent_real.begin(), parent_real.end());
    if (a != studies.end()) throw InvalidValue(outside);
    // Being somewhere below is not enough: an id such as "a/b" would give the parent studies/a,
    // which is refused.
    if (candidate.parent_path() != studies) throw InvalidValue(outside);
    return from_path(candidate);
}

// One summary goes out twice: to studies/<id>.json, which is overwritten each time and shows the
// present state, and as a new study.snapshot message. The file is written first, so a flow started
// by the message finds the matching summary. The result holds the summary path and then the
// message path.
QStringList publish(const Study& study, const QString& folder, const QString& study_path, const QString& sender) {
    const QString f = folder_of(study, folder);
    const QString path = summary_path(f, study.id);
    const json summary = study_summary(study, study_path);
    const QString written = _write(path, QString::fromStdString(jsonio::dumps(summary, outbox_form())));
    const QString message = post(study, QStringLiteral("study.snapshot"), summary, f, sender);
    return {written, message};
}

// ===================================================================== issuing

void _check_issuable(const Recommendation& r) {
    // Tries the issue on a throwaway copy and an empty study, so the real rules give the verdict
    // while the action and its study stay untouched. A refusal comes out as WorkflowError.
    auto copy = Recommendation::model_validate(r.model_dump());
    Study empty;
    A::issue(empty, *copy);
}

QStringList issue_actions(Study& study, const std::vector<Ptr<Recommendation>>& recs, const QString& folder,
                          const QString& by) {
    const std::vector<Ptr<Recommendation>> list(recs.begin(), recs.end());
    QStringList problems;
    // Tries all the actions before the first is changed: if one of three is refused, none is
    // issued, and the error lists every refusal on its own line. Entries must not be null.
    for (const auto& r : list) {
        try {
            _check_issuable(*r);
        } catch (const WorkflowError& e) {
            problems << e.message();
        }
    }
    if (!problems.isEmpty()) throw WorkflowError(problems.join('\n'));
    // Looked up before the loop, so an unset folder throws while the actions are still as they
    // were.
    const QString f = folder_of(study, folder);
    QStringList paths;
    for (const auto& r : list) {
        // The issue comes before the message because action_record reads the action as it stands;
        // the other way round the flow would be sent the state from before issuing.
        A::issue(study, *r, by);
        paths << post(study, QStringLiteral("action.issued"), action_record(study, *r), f, by);
    }
    return paths;
}

std::optional<QString> post_decision(const Study& study, const Recommendation& rec, const QString& kind,
                                     const QString& folder, const QString& by) {
    // A decision in a study without an exchange folder is normal, so nothing is sent and no error
    // raised, whereas post would throw. A folder that is set but not a full path still throws
    // there.
    if (folder.isEmpty() && study.workflow->exchange_folder.isEmpty()) return std::nullopt;
    return post(study, kind + QStringLiteral(".decided"), action_record(study, rec), folder, by);
}

// ===================================================================== reading

double _when(const json& stamp) {
    // Gives seconds since the epoch, with 0.0 for whatever cannot be read as a time. Callers treat
    // 0.0 as no time: such a message sorts first and is not tested for staleness.
    if (!stamp.is_string()) return 0.0;
    QString s = QString::fromStdString(stamp.get<std::string>()).trimmed();
    // Turned into a numeric offset so that UTC needs no branch of its own below.
    s.replace('Z', QStringLiteral("+00:00"));
    static const QRegularExpression long_fraction(QStringLiteral("(\\.\\d{6})\\d+"));
    // Digits past the sixth are cut, not rounded: ".1234567" becomes ".123456". The pattern below
    // takes six at most and would refuse the longer form.
    s.replace(long_fraction, QStringLiteral("\\1"));
    // Takes a date alone or one followed by a time, of which minutes, seconds and fraction may be
    // left off from the end. An offset can follow a time but not a bare date.
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2})(?::(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,6}))?)?)?"
        "(?:([+-])(\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:\\.(\\d{1,6}))?)?)?)?)?$"));
    const auto m = iso.match(s);
    if (!m.hasMatch()) return 0.0;
    // A part that is not there counts as zero, so "2024-05-06" means midnight.
    auto num = [&](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toInt(); };
    const QDate date(num(1), num(2), num(3));
    // The pattern checks digits only; this turns away days that do not exist, such as 2023-02-30.
    if (!date.isValid()) return 0.0;
    const int h = num(4), mi = num(5), se = num(6);
    if (h > 23 || mi > 59 || se > 59) return 0.0;
    double micro = 0.0;
    // Padded on the right to six digits so that the place value is kept: "5" becomes 500000
    // millionths, or 0.5 s, and "05" becomes 050000, or 0.05 s.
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
        // The clock time is first read as if it were UTC and the offset then taken off. For
        // "2024-01-02T03:04:05.5+02:00" that is 1704164645 - 7200 + 0.5 = 1704157445.5, which is
        // 01:04:05.5 UTC.
        return double(utc) - offset + micro;
    }
    // A time without an offset is taken as local time of this computer, so the same text can give
    // another instant on another machine.
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid()) return 0.0;
    return double(local.toSecsSinceEpoch()) + micro;
}

namespace {

// One message of the inbox as read: its file, the parsed envelope, the
// digest of the file's bytes (the key of a message without an id) and the
// file's size and time, by which a later filing knows it is still the file
// that was read.
struct Entry {
    QString path;
    json msg;
    QString digest;
    qint64 size = 0;
    double mtime = 0.0;
};

// "sha256:<hex>": the key under which a message without an id is recorded as applied.
QString digest_of(const QByteArray& bytes) {
    return QStringLiteral("sha256:") +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The inbox folder, when it is a real folder: a link (to anywhere) is never followed.
bool inbox_is_link(const QString& folder) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(to_path(folder) / "inbox", ec));
}

// Lists the names, then reads, decodes and parses each file, and keeps this study's messages in
// order of sending. What will not improve by waiting goes to problems; what may be a file still
// arriving goes to unread. Either list may be null when the caller does not want it. No file is
// moved or changed here.
std::vector<Entry> read_entries(const QString& folder, const QString& study_id, FileNotes* problems,
                                FileNotes* unread) {
    const fs::path inbox = to_path(folder) / "inbox";
    std::error_code ec;
    // No inbox yet means no messages, not an error; the caller gets an empty list.
    if (inbox_is_link(folder) || !fs::is_directory(fs::symlink_status(inbox, ec))) return {};
    std::vector<QString> names;
    for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
        const QString name = QString::fromStdString(it->path().filename().string());
        // Leaves out hidden files and unfinished .tmp files. The ending is compared with case, so
        // "a.JSON" is not picked up.
        if (name.startsWith('.') || !name.endsWith(QStringLiteral(".json"))) continue;
        names.push_back(name);
    }
    // A directory is listed in no particular order; sorting makes the notes in problems and unread
    // come out the same way each time.
    std::sort(names.begin(), names.end());
    struct Kept { double when; Entry entry; QString name; };
    std::vector<Kept> kept;
    for (const QString& name : names) {
        const QString path = from_path(inbox / to_path(name));
        ReadResult rr = read_file(path);
        if (rr.outcome == ReadOutcome::Problem) {
            if (problems) problems->emplace_back(path, rr.reason);
            continue;
        }
        if (rr.outcome == ReadOutcome::Unread) {
            if (unread) unread->emplace_back(path, rr.reason);
            continue;
        }
        QByteArray bytes = rr.bytes;
        if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);   // a byte-order mark some writers add
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(bytes);
        // Counts as unread, not as a problem: a file still being synced may hold part of its
        // bytes, so it stays for the next run. Empty files and broken JSON below are treated
        // alike.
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
        // A message for another study is passed over without a note and stays where it is for that
        // study's own sync.
        if (QString::fromStdString(msg["study_id"].get<std::string>()) != study_id) continue;
        const double when = _when(msg.contains("sent_at") ? msg["sent_at"] : json(""));
        // The digest covers the bytes as they are on disk, a byte-order mark included; the mark
        // was removed from a copy.
        Entry e{path, std::move(msg), digest_of(rr.bytes), qint64(rr.bytes.size()), rr.mtime};
        kept.push_back({when, std::move(e), name});
    }
    // Sorted by sending time, then file time, then name, so a request comes before the decision on
    // it whatever their file names are. Messages without a readable time have 0.0 and come first.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return std::tie(a.when, a.entry.mtime, a.name) < std::tie(b.when, b.entry.mtime, b.name);
    });
    std::vector<Entry> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(k.entry));
    return out;
}

}  // namespace

Inbox read_inbox(const QString& folder, const QString& study_id, FileNotes* problems, FileNotes* unread) {
    Inbox out;
    for (auto& e : read_entries(folder, study_id, problems, unread)) out.emplace_back(e.path, std::move(e.msg));
    return out;
}

// Returns the first thing wrong with the form, or nothing when the form is right. Whether the type
// is known, the action exists or the step is permitted is left to apply.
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
    // A message without a payload is well formed; apply then works with an empty object.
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

// ===================================================================== applying

bool _approved(const json& payload) {
    // When approved is present it decides alone, even if it is null and outcome says otherwise.
    // Whatever is not plainly a yes counts as a refusal: " Approved " gives true, while "ok", a
    // number or no value gives false.
    json v = "";
    if (payload.is_object()) {
        if (payload.contains("approved")) v = payload["approved"];
        else if (payload.contains("outcome")) v = payload["outcome"];
    }
    if (v.is_boolean()) return v.get<bool>();
    if (!v.is_string()) return false;
    const QString t = QString::fromStdString(v.get<std::string>()).trimmed().toLower();
    return t == QStringLiteral("true") || t == QStringLiteral("yes") || t == QStringLiteral("approve") ||
           t == QStringLiteral("approved");
}

Ptr<Recommendation> _find_rec(const Study& study, const json& payload) {
    // Returns the first action in list order that matches the id or the reference, exactly and
    // with case. rec_ref is looked at just when ref is empty. Empty texts take no part in the
    // match, so a message naming nothing does not hit an action with a blank reference.
    const QString id = text_of(payload, "rec_id");
    QString ref = text_of(payload, "ref");
    if (ref.isEmpty()) ref = text_of(payload, "rec_ref");
    if (id.isEmpty() && ref.isEmpty()) return nullptr;
    for (const auto& r : study.recommendations) {
        if (!r) continue;
        if ((!id.isEmpty() && r->id == id) || (!ref.isEmpty() && r->ref == ref)) return r;
    }
    return nullptr;
}

namespace {

// Names the flows as the source of a step. last_flow_change recognises log entries by this exact
// text, so with another wording the entries already logged would no longer count.
const QString POWER_AUTOMATE = QStringLiteral("Power Automate");

// The history time of a step taken in a flow: when the message says it was
// sent, never later than now (a clock ahead, or a message dated in the
// future, must not hold back the replies that follow it); empty (now) when
// the message gives no readable time.
QString flow_time(const json& msg) {
    const double when = _when(msg.is_object() && msg.contains("sent_at") ? msg["sent_at"] : json(""));
    if (when <= 0.0) return QString();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Rounded down to the millisecond, so the recorded time is not later than the one sent.
    // Rounding up could make another reply of the same instant look older than the change and be
    // dropped as stale. 1704157445.5 gives 2024-01-02T01:04:05.500Z.
    const qint64 ms = std::min(now, qint64(std::floor(when * 1000.0)));
    return QDateTime::fromMSecsSinceEpoch(ms).toUTC().toString(Qt::ISODateWithMs);
}

// The fields of an action that a step changes, and the lengths of its lists,
// which steps only append to: what a message of several steps puts back when
// a later step refuses, so that a message is applied whole or not at all.
struct Mark {
    QString stage, response, status, closed_date, revised_due_date, issued_on;
    size_t evidence, log, extensions;
    explicit Mark(const Recommendation& r)
        : stage(r.stage), response(r.response), status(r.status), closed_date(r.closed_date),
          revised_due_date(r.revised_due_date), issued_on(r.issued_on), evidence(r.evidence.size()),
          log(r.log.size()), extensions(r.extensions.size()) {}
    // Puts the texts back and cuts the lists to their former length. This works because steps
    // append and do not edit earlier entries; a step that changes a further field of the action
    // needs that field added to the mark.
    void restore(Recommendation& r) const {
        r.stage = stage;
        r.response = response;
        r.status = status;
        r.closed_date = closed_date;
        r.revised_due_date = revised_due_date;
        r.issued_on = issued_on;
        // Guarded because resizing to a greater length would add empty entries.
        if (r.evidence.size() > evidence) r.evidence.resize(evidence);
        if (r.log.size() > log) r.log.resize(log);
        if (r.extensions.size() > extensions) r.extensions.resize(extensions);
    }
};

// Runs the steps of one message on the action in place; a refusal of any
// step puts back what the earlier steps of the message changed.  A single
// step needs no mark: the rules refuse before they change anything.
template <class Fn> void all_or_nothing(Recommendation& rec, Fn&& steps) {
    const Mark mark(rec);
    try {
        steps();
    } catch (...) {
        mark.restore(rec);
        throw;
    }
}

}  // namespace

// Changes the study in memory and returns the line for the report, or throws. Study decisions are
// dealt with first because they name no action; for the rest the action is looked up and the
// branch for the type runs the matching rule. It does not look at or record applied keys: sync
// does both, so calling this twice with one message runs the step twice.
QString apply(Study& study, const json& msg) {
    const QString type = text_of(msg, "type");
    const json payload = payload_of(msg);
    QString actor = text_of(payload, "by");
    // The person named in the payload goes before the sender, which may just be the account a flow
    // runs under.
    if (actor.isEmpty()) actor = text_of(msg, "sender");
    const A::StepContext ctx{POWER_AUTOMATE, text_of(msg, "id"), flow_time(msg)};
    const QString comment = text_of(payload, "comment");

    const bool review = type == QStringLiteral("study.review_decided");
    if (review || type == QStringLiteral("study.approval_decided")) {
        const QString stage = review ? QStringLiteral("review") : QStringLiteral("approval");
        const model::ApprovalState& ap = *study.approval;
        // The approver may decide both stages. Reviewers, listed with commas between them, may
        // decide the review alone; same_person trims the spaces around each name.
        bool allowed = same_person(actor, ap.approver);
        if (review && !allowed)
            for (const QString& r : ap.reviewers.split(','))
                if (same_person(actor, r)) allowed = true;
        if (!allowed)
            throw UnauthorisedDecision((review ? QStringLiteral("Study review") : QStringLiteral("Study approval")) +
                                       QStringLiteral(": decision by ") + actor +
                                       QStringLiteral(" is not from the approver of record"));
        const bool flag = _approved(payload);
        // One step: the rules refuse before they change the approval state.
        A::decide_study(study, flag, actor, comment, stage, ctx);
        return QStringLiteral("Study ") + stage + QStringLiteral(": ") +
               (flag ? QStringLiteral("approved") : QStringLiteral("returned")) + QStringLiteral(" by ") + actor;
    }
    // No other study type decides anything: it is unknown, as an unknown action type is.
    if (type.startsWith(QStringLiteral("study.")))
        throw NotFound(QStringLiteral("unknown message type '") + type + '\'');

    const Ptr<Recommendation> found = _find_rec(study, payload);
    if (!found) {
        // Names the action in the error the way the message did, with the reference first because
        // people know actions by it.
        QString named = text_of(payload, "ref");
        if (named.isEmpty()) named = text_of(payload, "rec_ref");
        if (named.isEmpty()) named = text_of(payload, "rec_id");
        throw NotFound(QStringLiteral("no action ") + named + QStringLiteral(" in this study"));
    }
    Recommendation& rec = *found;
    const QString ref = rec.ref;
    const bool flag = _approved(payload);
    const json evidence = evidence_of(payload);
    // Used by the two decision branches and called before the rule runs, so a decision from
    // somebody else leaves the action unchanged. Requests and responses are open to other actors.
    auto check_approver = [&] {
        if (!same_person(actor, A::approver_for(study, rec)))
            throw UnauthorisedDecision(ref + QStringLiteral(": decision by ") + actor +
                                       QStringLiteral(" is not from the approver of record"));
    };
    // The steps change the action in place: copying it for every message
    // would make a long inbox cost the square of its length.
    if (type == QStringLiteral("action.accepted")) {
        A::accept(rec, actor, ctx);
        return ref + QStringLiteral(": accepted by ") + actor;
    }
    if (type == QStringLiteral("action.response")) {
        A::submit_response(rec, text_of(payload, "response"), evidence, actor, ctx);
        return ref + QStringLiteral(": response submitted by ") + actor;
    }
    if (type == QStringLiteral("action.evidence")) {
        // One step per item, so it needs the mark: if the third item is refused, the first two are
        // taken off again and the message can be tried anew without doubling them.
        all_or_nothing(rec, [&] {
            for (const auto& e : evidence) A::add_evidence(rec, text_of(e, "name"), text_of(e, "link"), actor, ctx);
        });
        return ref + QStringLiteral(": evidence added by ") + actor;
    }
    if (type == QStringLiteral("action.extension_requested")) {
        A::request_extension(rec, text_of(payload, "requested_date"), text_of(payload, "reason"), actor, ctx);
        return ref + QStringLiteral(": new due date ") + text_of(payload, "requested_date") +
               QStringLiteral(" requested by ") + actor;
    }
    if (type == QStringLiteral("action.extension_decided")) {
        check_approver();
        A::decide_extension(rec, flag, actor, comment, text_of(payload, "request_id"), ctx);
        return ref + QStringLiteral(": due-date extension ") +
               (flag ? QStringLiteral("approved") : QStringLiteral("rejected")) + QStringLiteral(" by ") + actor;
    }
    if (type == QStringLiteral("action.closure_requested")) {
        const QString response = text_of(payload, "response");
        // Up to two steps: a response, if the message brings one, and then the request. If the
        // request is refused, the response is undone as well, so a retry starts from the same
        // state.
        all_or_nothing(rec, [&] {
            if (!response.isEmpty()) A::submit_response(rec, response, evidence, actor, ctx);
            A::request_closure(rec, actor, text_of(payload, "note"), ctx);
        });
        return ref + QStringLiteral(": closure requested by ") + actor;
    }
    if (type == QStringLiteral("action.closure_decided")) {
        check_approver();
        A::decide_closure(rec, flag, actor, comment, ctx);
        return ref + QStringLiteral(": closure ") + (flag ? QStringLiteral("approved") : QStringLiteral("rejected")) +
               QStringLiteral(" by ") + actor;
    }
    // Reached when the action was found but no branch knows the type.
    throw NotFound(QStringLiteral("unknown message type '") + type + '\'');
}

// ===================================================================== synchronisation

QString _file_into(const QString& path, const QString& dir) {
    const fs::path src = to_path(path);
    const QString name = base_name(path);
    QString stem = name, ext;
    const qsizetype dot = name.lastIndexOf('.');
    // The last dot splits name and ending. A dot in first place does not count, so such a name is
    // taken as having no ending.
    if (dot > 0) {
        stem = name.left(dot);
        ext = name.mid(dot);
    }
    // The first try keeps the name; later ones number it, so a second a.json becomes "a (2).json"
    // and a third "a (3).json". Files already filed are not overwritten.
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = n == 1 ? name : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        const fs::path dst = to_path(dir) / to_path(candidate);
        std::error_code ec;
        if (rename_noreplace(src, dst, ec)) return from_path(dst);
        // Only a taken name is worth another try. Any other failure ends the search with an empty
        // text, and the file stays where it was.
        if (ec != std::errc::file_exists) return QString();
    }
    return QString();
}

// Returns false when the folder is a link or the move fails. The file then stays in the inbox, and
// the report leaves out that it was moved.
bool _reject(const QString& folder, const QString& path) {
    const fs::path dir = to_path(folder) / "inbox" / "rejected";
    if (!filing_folder(dir, true)) return false;
    return !_file_into(path, from_path(dir)).isEmpty();
}

void _processed(const QString& f, const QString& path, bool archive) {
    if (!archive) return;
    const fs::path dir = to_path(f) / "inbox" / "processed";
    // Not created here: setup makes this folder. Without it the reply stays in the inbox, and
    // later syncs skip it as already applied.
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
    double mtime = 0.0;
};

// One map for the whole process, filled by sync and emptied by after_save. It has no lock, so the
// two must not run at the same time on different threads. It is lost when the program ends, which
// does no harm: the files are still in the inbox, and the next sync recognises their keys in the
// saved study.
std::map<QString, std::map<QString, Waiting>>& waiting() {
    static std::map<QString, std::map<QString, Waiting>> w;
    return w;
}

void wait_for_save(const Study& study, const QString& folder, const Entry& e, const QString& key,
                   const QString& rec_id = QString(), double when = 0.0) {
    // Stored by path, so noting a file again replaces the earlier note, along with its size and
    // time.
    waiting()[study.id][e.path] = Waiting{folder, key, rec_id, when, e.size, e.mtime};
}

// Still the file that was read: a regular file of the same size and time.
bool unchanged(const QString& path, qint64 size, double mtime) {
#ifndef _WIN32
    struct stat sb{};
    // lstat describes the entry itself, so a link put in place of the file counts as a change.
    if (::lstat(to_path(path).c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
    return qint64(sb.st_size) == size && double(sb.st_mtim.tv_sec) + double(sb.st_mtim.tv_nsec) / 1e9 == mtime;
#else
    const QFileInfo fi(path);
    return fi.isFile() && !fi.isSymLink() && fi.size() == size &&
           fi.lastModified().toMSecsSinceEpoch() / 1000.0 == mtime;
#endif
}

// The time of the last change the exchange applied to an action, as the
// flow sent it (seconds since the epoch; 0 when none).
double last_flow_change(const Recommendation& rec) {
    double t = 0.0;
    // Takes the latest time rather than the last entry, since replies need not be logged in the
    // order they were sent. Steps taken in the program itself have another source and do not
    // count.
    for (const auto& e : rec.log)
        if (e && e->source == POWER_AUTOMATE) t = std::max(t, _when(str(e->at)));
    return t;
}

const QString STALE = QStringLiteral("older than the action's last change");
const QString LINK_REFUSED = QStringLiteral("refused: the folder is a link, not a folder inside the exchange folder");

}  // namespace

// Works in two passes: the first weeds out unreadable, malformed, repeated and stale messages, the
// second applies the rest. With archive off, no file is moved. The flag saved says that the study
// on disk equals the one in memory, so handled files may be filed at once. The study is changed in
// memory only; the caller has to save it and then call after_save.
SyncReport sync(Study& study, const QString& folder, bool archive, bool saved) {
    const QString f = folder_of(study, folder);
    SyncReport report;
    // Messages are read and filed only inside the exchange folder.
    if (inbox_is_link(f)) {
        report.errors << QStringLiteral("inbox: ") + LINK_REFUSED;
        return report;
    }
    // A set for quick lookup, kept beside study.workflow->applied: every key added to one below is
    // added to the other.
    std::set<QString> applied_ids(study.workflow->applied.begin(), study.workflow->applied.end());
    FileNotes problems, unread;
    // The pending list points into this vector, so it must live and keep its size until the end of
    // the run.
    const std::vector<Entry> inbox = read_entries(f, study.id, &problems, &unread);

    for (const auto& [path, reason] : unread)
        report.skipped << base_name(path) + QStringLiteral(": not read yet (") + reason + ')';
    for (const auto& [path, reason] : problems) {
        // With archive off the move is not even tried, and the file is reported again at each
        // sync.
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
        // Tested before the form, so a JSON file that is not of this format is reported but left
        // in place rather than moved to the rejected folder.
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
        // An unknown type skips this test and reaches apply, which reports it as unknown.
        if (type.startsWith(QStringLiteral("action.")) && INCOMING.contains(type)) {
            const double when = _when(msg.contains("sent_at") ? msg["sent_at"] : json(""));
            // Without a readable time there is nothing to compare, so the reply goes on to be
            // applied.
            const Ptr<Recommendation> rec = when > 0.0 ? _find_rec(study, payload_of(msg)) : nullptr;
            if (rec) {
                // The log is searched once per action. This loop ends before the first message is
                // applied, so replies of one run do not make each other stale.
                auto [it, fresh] = last_change.try_emplace(rec.get(), 0.0);
                if (fresh) it->second = last_flow_change(*rec);
                // Strictly older: with a last change at 100, a reply of 90 is dropped, while one
                // of exactly 100 goes on.
                if (when < it->second) {
                    report.errors << name + QStringLiteral(": ") + rec->ref + QStringLiteral(": ") + STALE;
                    handled(e, QString(), rec->id, when);
                    continue;
                }
            }
        }
        pending.push_back({&e, key, {}});
    }

    // Goes round as long as something succeeds, because a step refused now may be allowed after
    // another: a closure decision read before its request fails at first and passes in the next
    // round. Every further round needs at least one applied message, and applied messages leave
    // the list, so the loop ends.
    while (!pending.empty()) {
        std::vector<Pending> retry;
        bool progressed = false;
        for (auto& p : pending) {
            const Entry& e = *p.entry;
            const QString name = base_name(e.path);
            if (applied_ids.count(p.key)) {   // a copy of a message applied in this run
                report.skipped << name + QStringLiteral(": already applied");
                // Waits even when saved is set, because the key was recorded during this run and
                // the study on disk does not have it yet.
                if (archive) wait_for_save(study, f, e, p.key);
                continue;
            }
            try {
                const QString line = exchange::apply(study, e.msg);
                report.applied << line;
                progressed = true;
                // Recorded only after apply has returned. A message that throws is not recorded,
                // so it can be tried again in a later sync.
                study.workflow->applied << p.key;
                applied_ids.insert(p.key);
                // Filed once the study that records it is saved (after_save).
                if (archive) wait_for_save(study, f, e, p.key);
            } catch (const WorkflowError& err) {
                // Refusals by the rules are kept for another round; the errors caught below are
                // reported at once, and their messages are not tried again in this run.
                retry.push_back({p.entry, p.key, err.message()});
            } catch (const NotFound& err) {
                report.errors << name + QStringLiteral(": ") + quoted(err.message());
            } catch (const std::exception& err) {
                report.errors << name + QStringLiteral(": ") + step_text(err);
            }
        }
        // A whole round changed nothing, so another would end the same way. The last refusal of
        // each message is reported, and the files stay in the inbox for a later sync.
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

// Call this once the study has been written. It must not throw, since a failure to move a reply
// would then look like a failed save.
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
    // Taken from the study as it is now, not from what sync noted, so a key that was undone before
    // saving is not found here.
    const std::set<QString> recorded(study.workflow->applied.begin(), study.workflow->applied.end());
    std::map<QString, double> last_change;   // by action id
    auto& files = it->second;
    // The loop header does not advance: erase returns the next entry, and the one branch that
    // keeps an entry steps on by itself. The references path and x point into the entry and are
    // dead after the erase.
    for (auto w = files.begin(); w != files.end();) {
        const QString& path = w->first;
        const Waiting& x = w->second;
        // A file gone, replaced or changed since it was read is for the next sync to judge.
        if (inbox_is_link(x.folder) || !unchanged(path, x.size, x.mtime)) {
            w = files.erase(w);
            continue;
        }
        bool due = false;
        if (!x.key.isEmpty()) {
            due = recorded.count(x.key) > 0;   // an undone sync leaves it for the next one
        } else {
            auto [lc, fresh] = last_change.try_emplace(x.rec_id, 0.0);
            // Looked up once per action, by id, because the action objects may have been replaced
            // since the sync. An action that is gone leaves 0, so its stale replies are not due.
            if (fresh)
                for (const auto& r : study.recommendations)
                    if (r && r->id == x.rec_id) lc->second = last_flow_change(*r);
            // The test of sync is repeated on the saved study: if the newer change was undone, the
            // reply is no longer stale and stays in the inbox.
            due = x.when < lc->second;
        }
        if (!due) {
            // Kept for a later save, by which time the study may record the key after all.
            ++w;
            continue;
        }
        _processed(x.folder, path, true);
        // Dropped whether or not the move worked; a file still in the inbox is met again by the
        // next sync.
        w = files.erase(w);
    }
    if (files.empty()) all.erase(it);
}

}  // namespace

}  // namespace hzn::exchange
