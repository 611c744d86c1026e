// The exchange folder as the program lays it out and writes it: the
// folders, the JSON schemas the flows parse and README.txt; the message
// envelope and its posting into outbox/; the atomic write every file of the
// exchange goes through.
#include "hzn/exchange_private.h"

#include "core/files.h"

#include <QDir>
#include <QHash>
#include <QUuid>

namespace hzn::exchange {

namespace A = hzn::actions;
using namespace detail;

namespace {


// Leaf schema shared by the builders below. It allows text only, so a member that may be null
// needs a type list instead, as level_schema has.
json string_schema() { return json{{"type", "string"}}; }

json level_schema() {
    json s = json::object();
    // A list of two types lets the whole level be null; with "object" alone, a null level would
    // fail a flow's Parse JSON step.
    s["type"] = json::array({"object", "null"});
    json p = json::object();
    for (const char* k : {"code", "label", "color"}) p[k] = string_schema();
    s["properties"] = p;
    return s;
}

// Describes what envelope() writes. "study" and "sender" are listed as text but not required, so a
// message without them still fits.
json envelope_schema() {
    json s = json::object();
    s["type"] = "object";
    s["required"] = json::array({"schema", "id", "type", "study_id", "sent_at", "payload"});
    json p = json::object();
    for (const char* k : {"schema", "id", "type", "study_id", "study", "sent_at", "sender"}) p[k] = string_schema();
    // Only the kind is fixed here, since the content depends on the message type; the fields of
    // replies are described by inbox_payload_schema().
    p["payload"] = json{{"type", "object"}};
    s["properties"] = p;
    return s;
}

// Names no required members, so an action lacking some of them still fits; a member that is
// present must have the type given here.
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
    p["extension_pending"] = json{{"type", json::array({"object", "null"})}};
    s["properties"] = p;
    return s;
}

// One schema for the payloads of all incoming types: the union of their fields, none required,
// because each type uses only some. For instance, action.extension_requested reads requested_date
// and reason, while action.closure_decided reads approved and comment.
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
    // Flows are asked for a real boolean; _approved() is more lenient and also takes text such as
    // "yes" or "approved".
    p["approved"] = json{{"type", "boolean"}};
    for (const char* k : {"comment", "note"}) p[k] = string_schema();
    s["properties"] = p;
    return s;
}

// Each key becomes a file name in setup(): "inbox-payload" is written as
// schemas/inbox-payload.schema.json. Renaming a key therefore leaves the file of the old name
// behind in existing folders.
json build_schemas() {
    json s = json::object();
    s["envelope"] = envelope_schema();
    s["action"] = action_schema();
    s["inbox-payload"] = inbox_payload_schema();
    return s;
}

QString build_readme(const QStringList& outgoing, const QStringList& incoming) {
    const QString head = QStringLiteral("Zirv \u21c4 Power Automate exchange folder");
    QStringList lines;
    // The underline takes its length from the heading, so it still fits when the heading changes.
    // The 16 blanks further down match the width of "Flows write to  ", which puts the
    // continuation under "inbox/".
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


}  // namespace

namespace detail {

jsonio::WriteOptions outbox_form() {
    jsonio::WriteOptions o;
    o.indent = 1;
    o.ensure_ascii = false;
    return o;
}

}  // namespace detail

// ===================================================================== constants

const QStringList DIRS = {QStringLiteral("outbox"), QStringLiteral("inbox"),
                          QDir::toNativeSeparators(QStringLiteral("inbox/processed")), QStringLiteral("studies"),
                          QStringLiteral("schemas")};
// post() does not check its type against this list, which feeds the README; a new outgoing type
// has to be added here to be documented.
const QStringList OUTGOING = {"study.snapshot", "study.submitted", "study.decided", "action.issued",
                              "action.updated", "extension.decided", "closure.decided"};
// These are the types apply() has a branch for. One added here alone would be advertised in the
// README and yet be refused by apply() with NotFound.
const QStringList INCOMING = {"action.accepted", "action.response", "action.evidence",
                              "action.extension_requested", "action.extension_decided",
                              "action.closure_requested", "action.closure_decided", "study.review_decided",
                              "study.approval_decided"};
const json SCHEMAS = build_schemas();
// Has to stay below OUTGOING and INCOMING: constants of one source file are initialised from top
// to bottom, and the text is built from both lists.
const QString README = build_readme(OUTGOING, INCOMING);
const QString SCHEMA = QStringLiteral("zirv.exchange/1");

// ===================================================================== folder and layout

QString folder_of(const Study& study, const QString& folder) {
    // A folder passed by the caller wins over the one in the study's workflow settings, which are
    // consulted only when the argument is empty and the study has a workflow.
    QString f = folder;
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

// Can be run again on an existing folder: folders already there are kept, and the schemas and
// README are written anew. A folder that cannot be made stops it before any file is written,
// though folders made earlier in the loop remain.
QStringList setup(const QString& folder) {
    for (const QString& d : DIRS) {
        // DIRS holds "inbox/processed" with the platform's own separators, so they are turned back
        // into slashes before the path is built.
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
    // Every call draws a new id and time, so wrapping the same payload twice gives two distinct
    // messages. The payload goes in as given, without a check against the schemas.
    json m = json::object();
    m["schema"] = str(SCHEMA);
    m["id"] = str(QUuid::createUuid().toString(QUuid::WithoutBraces));
    m["type"] = str(type_);
    m["study_id"] = str(study.id);
    m["study"] = str(study.info ? study.info->title : QString());
    m["sent_at"] = str(A::now_iso());
    m["sender"] = str(sender);
    m["payload"] = payload;
    return m;
}

// Turns "2024-05-06T07:08:09Z" into "20240506T070809": removing the colons and hyphens leaves 8
// digits, the "T" and 6 digits, and the cut at 15 drops any fraction or offset. File names then
// sort by time to the second and hold no colon, which Windows does not allow.
QString outbox_stamp(const QString& sent_at) {
    QString s = sent_at;
    s.remove(':');
    s.remove('-');
    return s.left(15);
}

QString message_label(const QString& type_) {
    static const QHash<QString, QString> LABELS = {
        {QStringLiteral("action.issued"), QStringLiteral("the issued action")},
        {QStringLiteral("extension.decided"), QStringLiteral("the extension decision")},
        {QStringLiteral("closure.decided"), QStringLiteral("the closure decision")},
        {QStringLiteral("study.submitted"), QStringLiteral("the study's submission for approval")},
        {QStringLiteral("study.decided"), QStringLiteral("the study's approval decision")},
        {QStringLiteral("study.snapshot"), QStringLiteral("the study's status")},
    };
    // A type without a label, such as "action.updated", comes back as its own name.
    return LABELS.value(type_, type_);
}

QString post(const Study& study, const QString& type_, const json& payload, const QString& folder,
             const QString& sender) {
    // Resolved first, so that a missing or relative folder throws before a message is made.
    const QString f = folder_of(study, folder);
    const json msg = envelope(study, type_, payload, sender);
    const QString id = QString::fromStdString(msg["id"].get<std::string>());
    // Gives names like 20240506T070809_action.issued_1a2b3c4d.json. The stamp is read from the
    // message itself, so name and content agree, and the start of the id keeps apart messages of
    // one type sent within the same second.
    const QString name = outbox_stamp(QString::fromStdString(msg["sent_at"].get<std::string>())) + '_' + type_ +
                         '_' + id.left(8) + QStringLiteral(".json");
    const std::string text = jsonio::dumps(msg, outbox_form());
    return _write(join(join(f, QStringLiteral("outbox")), name), QString::fromStdString(text));
}

QString _write(const QString& path, const QString& text) {
    files::AtomicOptions o;
    // Lets post() write into outbox/ even where setup() has not yet made it.
    o.create_parents = true;
    files::write_atomic(to_path(path), text.toUtf8(), o);
    return path;
}

}  // namespace hzn::exchange
