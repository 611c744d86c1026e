#pragma once
// The action workflow rules: what a tracked action's stage allows, what each
// step records, and the figures the register and the summaries show.
//
// Every step checks everything first and refuses with hzn::WorkflowError
// before it changes anything, so a refused step leaves the action (or the
// study's approval state) exactly as it was.  Steps log who took them and
// from where: the trailing context names the source ("" for the program
// itself, "Power Automate" for the exchange) and the message that asked.
#include "core/errors.h"
#include "core/jsonio.h"
#include "hzn/model.h"
#include "hzn/study.h"

#include <QDate>
#include <QString>
#include <memory>
#include <optional>

namespace hzn::actions {

using model::ExtensionRequest;
using model::Ptr;
using model::Recommendation;
using model::RiskLevel;
using model::Study;
using hzn::WorkflowError;

// Who asked for a step, beyond the actor: the source of the step, the id
// of the exchange message that carried it and, for a step taken elsewhere
// (in a flow), when it was taken there: the time its history line records
// (ISO 8601; empty: now).
struct StepContext {
    QString source;
    QString message_id;
    QString at = QString();
};

// The stages of an action, in workflow order ("" = not issued yet).
extern const QString ISSUED, ACCEPTED, RESPONSE_SUBMITTED, CLOSURE_REQUESTED, CLOSED;
// The study approval states.
extern const QString IN_REVIEW, APPROVED, REJECTED;

// ------------------------------------------------------------------ the stage table

// A step whose effect on the stage the table fixes.
enum class Step { Issue, Accept, Respond, Evidence, RequestExtension, DecideExtension, RequestClosure,
                  ApproveClosure, RejectClosure };

// The stage a step leads to from `stage`: the same stage for steps that do
// not move it; none when the step is not allowed there.
std::optional<QString> next_stage(const QString& stage, Step step);
// Why a step is not allowed at a stage (the text after "<ref>: ").
QString refusal(const QString& stage, Step step);

// ------------------------------------------------------------------ queries

QString stage_label(const Recommendation& rec);            // "Not issued" before issue
bool is_closed(const Recommendation& rec);                 // stage "Closed" or status "Closed"
QString effective_due(const Recommendation& rec);          // revised date, else due date, else ""
std::optional<int> days_to_due(const Recommendation& rec, std::optional<QDate> today = std::nullopt);
bool is_overdue(const Recommendation& rec, std::optional<QDate> today = std::nullopt);
Ptr<ExtensionRequest> pending_extension(const Recommendation& rec);
QString approver_for(const Study& study, const Recommendation& rec);

// The worst linked level before safeguards ("unmitigated"), with them
// ("mitigated") and in the residual ranking ("residual"); null when that
// state ranks none of the action's rows.
struct RecRisk {
    Ptr<RiskLevel> unmitigated, mitigated, residual;
    Ptr<RiskLevel> get(const QString& which) const;   // by key; null for another key
};
RecRisk rec_risk(const Study& study, const Recommendation& rec);
RecRisk rec_risk(const Study& study, const Recommendation& rec, const study::RecIndex& index);

// rec_risk for many actions of one study that does not change meanwhile (a
// register filled, a summary written): each method's residual ranking set
// is read once, not once per row.  Study and index must outlive it.
class RecRiskReader {
public:
    RecRiskReader(const Study& study, const study::RecIndex& index);
    ~RecRiskReader();
    RecRisk operator()(const Recommendation& rec);

private:
    struct Placers;
    const Study& study_;
    const study::RecIndex& index_;
    std::unique_ptr<Placers> placers_;
};

// "actions", "actions_open", "actions_overdue", "closure_pct",
// "extensions_pending", "closures_pending": integers, over the actions that
// are not superseded.
json study_progress(const Study& study, std::optional<QDate> today = std::nullopt);

QString now_iso();

// ------------------------------------------------------------------ steps

// Stage "" -> "Issued".  Needs the owner's e-mail and a valid due date.
// `by` empty: the study owner of the workflow settings, else nobody.
void issue(Study& study, Recommendation& rec, const QString& by = QString(), const StepContext& ctx = {});
// "Issued" -> "Accepted".
void accept(Recommendation& rec, const QString& by, const StepContext& ctx = {});
// Records the owner's response and any evidence ({"name", "link"} maps);
// -> "Response submitted".  Needs a response or evidence.
void submit_response(Recommendation& rec, const QString& response, const json& evidence, const QString& by,
                     const StepContext& ctx = {});
// Appends one evidence item (needs a name or a link); not once closed.
void add_evidence(Recommendation& rec, const QString& name, const QString& link, const QString& by,
                  const StepContext& ctx = {});
// Appends one history line; never refused.
void log(Recommendation& rec, const QString& event, const QString& detail, const QString& by,
         const StepContext& ctx = {});
// A new due date (YYYY-MM-DD, not before today) with its reason; one pending request at a time.
void request_extension(Recommendation& rec, const QString& date, const QString& reason, const QString& by,
                       const StepContext& ctx = {});
// Decides the request `request_id`, or the pending one when empty.
void decide_extension(Recommendation& rec, bool approved, const QString& by, const QString& comment,
                      const QString& request_id = QString(), const StepContext& ctx = {});
// "Response submitted" -> "Closure requested".
void request_closure(Recommendation& rec, const QString& by, const QString& note, const StepContext& ctx = {});
// "Closure requested" -> "Closed" (approved) or back to "Accepted" (rejected).
void decide_closure(Recommendation& rec, bool approved, const QString& by, const QString& comment,
                    const StepContext& ctx = {});

// Submits the study for approval: state "In review".
void submit_study(Study& study, const QString& by, const StepContext& ctx = {});
// Decides a submitted study.  Stage "review": an approval keeps it "In
// review" for the approver, a rejection sets "Rejected".  Stage "approval":
// "Approved" or "Rejected".
void decide_study(Study& study, bool approved, const QString& by, const QString& comment,
                  const QString& stage = QStringLiteral("approval"), const StepContext& ctx = {});

// Records a verification with the checks of the safeguard register
// (InvalidValue, not WorkflowError) and logs who recorded it.
void verify_action(Recommendation& rec, const QString& state, const QString& by, const QString& on,
                   const QString& note = QString(), const QString& recorded_by = QString(),
                   const StepContext& ctx = {});

}  // namespace hzn::actions
