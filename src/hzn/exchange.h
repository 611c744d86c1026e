#pragma once
// The workflow exchange with Power Automate flows: a folder (synced from a
// SharePoint library) where the program writes one JSON message per file
// into outbox/ and study summaries into studies/, and the flows write their
// answers into inbox/, which a synchronisation reads, checks, applies through
// the action workflow rules and files under inbox/processed/ or
// inbox/rejected/.
//
// The folder is written by others: every inbox file is checked before it is
// read (regular file, size) and every message before it is applied; file
// names and paths are made by this module only, never taken from a message;
// every file is written atomically.  Nothing here holds widgets or threads;
// the one state kept is the list of replies that wait for their study to be
// saved before they are filed (sync, after_save), used on the GUI thread only.
#include "core/errors.h"
#include "core/jsonio.h"
#include "hzn/actions.h"
#include "hzn/model.h"
#include "hzn/study.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hzn::exchange {

using model::Ptr;
using model::Recommendation;
using model::Study;

// A decision from the inbox by someone who is not its approver of record.
using hzn::UnauthorisedDecision;

// ------------------------------------------------------------------ folder, schemas, README

extern const QStringList DIRS;        // outbox, inbox, inbox/processed, studies, schemas
extern const QStringList OUTGOING;    // message types the program sends
extern const QStringList INCOMING;    // message types accepted from the flows
extern const json SCHEMAS;            // "envelope", "action", "inbox-payload"
extern const QString README;          // the text of README.txt
extern const QString SCHEMA;          // envelope tag "zirv.exchange/1"

// The exchange folder: `folder` when given, else the study's setting.
// InvalidValue when neither names one, or when it is not a full path.
QString folder_of(const Study& study, const QString& folder = QString());

// Creates the folders of DIRS, writes the three schemas and README.txt;
// returns the four file paths written.  FileError on a file-system failure.
QStringList setup(const QString& folder);

// ------------------------------------------------------------------ messages

json envelope(const Study& study, const QString& type_, const json& payload, const QString& sender = QString());
// "<YYYYMMDDTHHMMSS>" of a "sent_at" text.
QString outbox_stamp(const QString& sent_at);
// What a message of that type tells the flows, as the user reads it in a
// sentence ("the extension decision"); the type itself for another type.
QString message_label(const QString& type_);
// Writes a new message into outbox/; returns its path.
QString post(const Study& study, const QString& type_, const json& payload, const QString& folder = QString(),
             const QString& sender = QString());
// Atomic UTF-8 write (parents created; links and non-regular targets refused); returns path.
QString _write(const QString& path, const QString& text);

// ------------------------------------------------------------------ records and summaries

json action_record(const Study& study, const Recommendation& rec);
json action_record(const Study& study, const Recommendation& rec, const study::RecIndex& index);
json study_summary(const Study& study, const QString& study_path = QString());
// The action fields of a summary that the site dashboard reads (its tables,
// figures, filters, search and workbook), in their record order.
extern const std::vector<std::string> DASHBOARD_ACTION_FIELDS;
// study_summary with each action record cut to DASHBOARD_ACTION_FIELDS, for
// the dashboard's view of the open study: every other member as
// study_summary has it.  Never written to the exchange folder.
json dashboard_summary(const Study& study, const QString& study_path = QString());
// "<folder>/studies/<study id>.json"; InvalidValue for an id that is no plain
// identifier or a path that would leave the studies folder.
QString summary_path(const QString& folder, const QString& study_id);
// Whether a change of the study whose summary goes from `now` to `next`
// changes a value that `published` (a summary as it was written) holds: a
// member that differs between `now` and `next` and that `now` has as it was
// published.  Actions are matched by their "key"; the time of publishing is
// no value of the study.
bool alters_published(const json& published, const json& now, const json& next);
// Writes the summary and posts it as "study.snapshot"; returns both paths.
QStringList publish(const Study& study, const QString& folder = QString(), const QString& study_path = QString(),
                    const QString& sender = QString());

// ------------------------------------------------------------------ issuing and decisions

// Would issuing succeed?  Raises the rules' WorkflowError; changes nothing.
void _check_issuable(const Recommendation& r);
// All or nothing: checks every action, then issues each and posts "action.issued".
// With `written`, the path of each message goes there as soon as it is written,
// so that a caller knows what was sent also when a later one fails.
QStringList issue_actions(Study& study, const std::vector<Ptr<Recommendation>>& recs,
                          const QString& folder = QString(), const QString& by = QString(),
                          QStringList* written = nullptr);
// Posts "<kind>.decided"; none when the study has no exchange folder.
std::optional<QString> post_decision(const Study& study, const Recommendation& rec, const QString& kind,
                                     const QString& folder = QString(), const QString& by = QString());

// ------------------------------------------------------------------ reading the inbox

// Files never read: links and other non-regular files, and larger ones.
constexpr qint64 MAX_MESSAGE_BYTES = 1024 * 1024;

using FileNotes = std::vector<std::pair<QString, QString>>;   // (path, reason)

extern const QStringList _TEXT_FIELDS;

// Seconds since the epoch of an RFC 3339 / ISO 8601 time (any offset, "Z" or
// "z", any number of fraction digits, microseconds kept; a time without an
// offset is UTC); 0.0 for anything else.
double _when(const json& stamp);

// The first shape problem of a message, none when it has the expected shape.
// "sent_at" is required and must be a readable time.
std::optional<QString> check_message(const json& msg);

// ------------------------------------------------------------------ applying

// Applies one message through the workflow rules; returns its one-line
// description.  WorkflowError when a rule refuses, NotFound for no such
// action or an unknown type (every "study." type but the review and the
// approval decision), UnauthorisedDecision for a decision that is not from
// the approver of record.  The steps change the action in place; a message of
// several steps puts back the earlier steps' changes when a later one refuses.
// History lines record when the flow sent the message, in UTC.
QString apply(Study& study, const json& msg);
Ptr<Recommendation> _find_rec(const Study& study, const json& payload);
bool _approved(const json& payload);

// ------------------------------------------------------------------ synchronisation

struct SyncReport {
    QStringList applied;
    QStringList skipped;
    QStringList errors;
    bool changed() const { return !applied.isEmpty(); }
};

// Reads, checks and applies this study's inbox messages.  A message is known
// by its id, or when it has none by the digest of its content in one
// canonical form ("sha256:<hex>"; a digest of its bytes that an older study
// recorded is known too), and the study records the key of every message
// applied.  A message applied now stays in inbox/ until the study that
// records it is saved (after_save); one recorded before the run is filed
// under inbox/processed/ at once when `saved` says the study on disk is the
// one in memory, else at the next save.  A reply sent before the last change
// of what it would change on its action (any step a flow sent, as the flow
// dated it; a step taken in the program on the same field) is stale: it is
// not applied, and goes to inbox/rejected/ with that reason, at once or at
// the next save.  A time more than a day ahead of this computer's clock is
// reported and orders nothing.  An inbox that is a link is refused: nothing
// is read.
SyncReport sync(Study& study, const QString& folder = QString(), bool archive = true, bool saved = true);

// The study was written to its file: files under inbox/processed/ every
// reply a sync of this session handled that the saved study records, and
// under inbox/rejected/ every reply it still finds stale; replies of an
// undone sync stay for the next one.  Returns one line per reply that could
// not be moved (and why), for the caller to report; never throws.
QStringList after_save(const Study& study) noexcept;

// Moves a file (a link itself, never its target) into inbox/rejected/ under
// the first free name; false when the system refuses.
bool _reject(const QString& folder, const QString& path);
// Moves a file into inbox/processed/ under the first free name when archive is set.
void _processed(const QString& f, const QString& path, bool archive);

// Moves `path` into `dir` under its own name, or the first free "<stem> (N)<ext>";
// never replaces a file.  Returns the new path, empty when refused.
QString _file_into(const QString& path, const QString& dir);

}  // namespace hzn::exchange
