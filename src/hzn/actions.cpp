/*
 * Moves a tracked action through its stages and a study through its approval, and works out the
 * due dates, risk levels and counts shown for them. The steps that depend on an action's stage ask
 * the RULES table through next_stage(), in most cases by way of advance(), which throws when no
 * rule fits. They then check their own input, write the fields and end with a history line from
 * add_log(). Study approval has its own state in study.approval, tested directly without the
 * table. An action's stage and status are separate fields, and either one can mark it closed.
 */
#include "hzn/actions.h"

#include "hzn/risk.h"
#include "hzn/risk_tally.h"
#include "hzn/safeguards.h"

#include <QRegularExpression>
#include <array>
#include <cmath>

namespace hzn::actions {

// These texts are what the fields hold and what the code compares, so changing one changes the
// meaning of data already stored. RULES repeats the stage names as literals, which must stay equal
// to the constants. CLOSED serves as both stage and status, and APPROVED and REJECTED serve both
// study approvals and due date requests.
const QString ISSUED = QStringLiteral("Issued");
const QString ACCEPTED = QStringLiteral("Accepted");
const QString RESPONSE_SUBMITTED = QStringLiteral("Response submitted");
const QString CLOSURE_REQUESTED = QStringLiteral("Closure requested");
const QString CLOSED = QStringLiteral("Closed");
const QString IN_REVIEW = QStringLiteral("In review");
const QString APPROVED = QStringLiteral("Approved");
const QString REJECTED = QStringLiteral("Rejected");

namespace {

// ------------------------------------------------------------------ the stage table

struct Rule {
    // A step allowed from several stages needs one rule for each of them, as Respond has three.
    Step step;
    const char* from;   // the stage the step starts from
    const char* to;     // the stage it leads to; nullptr: unchanged
};

// Every allowed (stage, step); anything else is refused.
const std::array RULES = {
    Rule{Step::Issue, "", "Issued"},
    Rule{Step::Accept, "Issued", "Accepted"},
    Rule{Step::Respond, "Issued", "Response submitted"},
    Rule{Step::Respond, "Accepted", "Response submitted"},
    Rule{Step::Respond, "Response submitted", "Response submitted"},
    Rule{Step::RequestClosure, "Response submitted", "Closure requested"},
    Rule{Step::ApproveClosure, "Closure requested", "Closed"},
    Rule{Step::RejectClosure, "Closure requested", "Accepted"},
    Rule{Step::Evidence, "", nullptr},
    Rule{Step::Evidence, "Issued", nullptr},
    Rule{Step::Evidence, "Accepted", nullptr},
    Rule{Step::Evidence, "Response submitted", nullptr},
    Rule{Step::Evidence, "Closure requested", nullptr},
    Rule{Step::RequestExtension, "Issued", nullptr},
    Rule{Step::RequestExtension, "Accepted", nullptr},
    Rule{Step::RequestExtension, "Response submitted", nullptr},
    Rule{Step::RequestExtension, "Closure requested", nullptr},
    Rule{Step::DecideExtension, "Issued", nullptr},
    Rule{Step::DecideExtension, "Accepted", nullptr},
    Rule{Step::DecideExtension, "Response submitted", nullptr},
    Rule{Step::DecideExtension, "Closure requested", nullptr},
};

QString stage_label_of(const QString& stage) { return stage.isEmpty() ? QStringLiteral("Not issued") : stage; }

// Since this never returns, code after a call may rely on the tested condition: advance() reads
// *next, and request_extension() reads *day, without a further check.
[[noreturn]] void refuse(const Recommendation& rec, const QString& what) {
    throw WorkflowError(rec.ref + QStringLiteral(": ") + what);
}

// The stage a step of this action leads to; refuses when the table has no rule.
QString advance(const Recommendation& rec, Step step) {
    // The table knows only stages, so this catches an action closed by its status alone: with
    // stage "Accepted" and status "Closed", the table would still allow a response.
    if (is_closed(rec) && step != Step::Issue) refuse(rec, QStringLiteral("the action is closed"));
    auto next = next_stage(rec.stage, step);
    if (!next) refuse(rec, refusal(rec.stage, step));
    return *next;
}

void add_log(model::List<model::LogEntry>& log, const QString& event, const QString& detail, const QString& by,
             const StepContext& ctx) {
    auto e = std::make_shared<model::LogEntry>();
    // Only the history line takes the time from ctx.at; the dates the steps write into the action
    // itself come from now_iso() and model::today().
    e->at = ctx.at.isEmpty() ? now_iso() : ctx.at;
    e->by = by.trimmed();
    e->event = event;
    e->detail = detail;
    e->source = ctx.source;
    log.push_back(std::move(e));
}

// A day written YYYY-MM-DD in ASCII digits, blanks around it allowed, that
// the calendar has (no year 0).  Read by hand: every register row asks for
// its due date, and a pattern match with two date parses cost more than
// the rest of the row.
std::optional<QDate> parse_iso(const QString& s) {
    const QString t = s.trimmed();
    // The length test has to come first, as it makes the fixed positions below valid to read.
    if (t.size() != 10 || t[4] != u'-' || t[7] != u'-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const int starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < lengths[k]; ++i) {
            // Comparing with '0' to '9' turns away digits of other scripts, which a general digit
            // test would let through. The digits build up from the left: "08" gives 0, then 0 * 10
            // + 8 = 8.
            const char16_t c = t[starts[k] + i].unicode();
            if (c < u'0' || c > u'9') return std::nullopt;
            parts[k] = parts[k] * 10 + int(c - u'0');
        }
    // Digits alone do not make a day: "2023-02-29" arrives here as 2023, 2, 29 and is refused
    // because that year has no such day.
    const QDate day(parts[0], parts[1], parts[2]);
    if (!day.isValid()) return std::nullopt;
    return day;
}

bool iso_date(const QString& s) { return parse_iso(s).has_value(); }

// A check of form only: one @ with something on both sides and no blanks within. "a@b" passes,
// while "a@b@c" and "a b@c" do not. The pattern is static, so it is built once.
bool looks_like_email(const QString& s) {
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return re.match(s.trimmed()).hasMatch();
}

// Every stage other than "review" gets the approval prefix, also an unknown one, because
// decide_study() needs a prefix for the message that refuses it.
QString study_prefix(const QString& stage) {
    return stage == QStringLiteral("review") ? QStringLiteral("Study review") : QStringLiteral("Study approval");
}

}  // namespace

// An empty result means refused, while a result equal to `stage` means allowed without a move;
// callers must test the optional, not compare stages. A stage text that is not in the table
// matches no rule, so every step is refused there.
std::optional<QString> next_stage(const QString& stage, Step step) {
    for (const Rule& r : RULES)
        if (r.step == step && stage == QLatin1String(r.from)) return r.to ? QString::fromLatin1(r.to) : stage;
    return std::nullopt;
}

// Chooses the text from the step and stage alone and does not ask the table, so it makes sense
// only after next_stage() has given none. A changed rule may need its text changed here too.
QString refusal(const QString& stage, Step step) {
    switch (step) {
    case Step::Issue: return QStringLiteral("already issued (stage %1)").arg(stage);
    case Step::Accept: return QStringLiteral("only an issued action can be accepted (stage %1)").arg(stage_label_of(stage));
    case Step::Respond:
        // Respond has no rule at "", "Closure requested" and "Closed". advance() has refused
        // closed actions before asking for this text, which leaves closure requested as the only
        // other known case.
        return stage.isEmpty() ? QStringLiteral("issue the action before recording a response")
                               : QStringLiteral("a response cannot be recorded while closure is requested");
    case Step::RequestClosure:
        return QStringLiteral("record the owner's response before asking for closure (stage %1)")
            .arg(stage_label_of(stage));
    case Step::ApproveClosure:
    case Step::RejectClosure: return QStringLiteral("no closure request is waiting for a decision");
    case Step::Evidence: return QStringLiteral("evidence cannot be added at stage %1").arg(stage_label_of(stage));
    case Step::RequestExtension:
    case Step::DecideExtension: return QStringLiteral("the action has not been issued yet");
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return QString();
}

// ------------------------------------------------------------------ queries

QString stage_label(const Recommendation& rec) {
    // An action closed by status without ever being issued would otherwise read "Not issued". Once
    // a stage is set, the stage is shown whatever the status says.
    if (rec.stage.isEmpty() && rec.status == CLOSED) return CLOSED;
    return stage_label_of(rec.stage);
}

bool is_closed(const Recommendation& rec) { return rec.stage == CLOSED || rec.status == CLOSED; }

// A revised date of blanks counts as none. The text is not checked to be a date here;
// days_to_due() does that.
QString effective_due(const Recommendation& rec) {
    if (!rec.revised_due_date.trimmed().isEmpty()) return rec.revised_due_date.trimmed();
    return rec.due_date.trimmed();
}

// Counts from today to the due date: 0 on the day itself, negative once it has passed. Due
// 2024-03-01 seen from 2024-02-28 gives 2, as that February has 29 days. A missing or unreadable
// date gives none.
std::optional<int> days_to_due(const Recommendation& rec, std::optional<QDate> today) {
    auto due = parse_iso(effective_due(rec));
    if (!due) return std::nullopt;
    const QDate from = today ? *today : QDate::currentDate();
    return static_cast<int>(from.daysTo(*due));
}

// An action due today has 0 days left and is not overdue; it becomes so at -1. Without a readable
// due date it is never overdue.
bool is_overdue(const Recommendation& rec, std::optional<QDate> today) {
    if (is_closed(rec) || rec.status == QStringLiteral("Superseded")) return false;
    auto d = days_to_due(rec, today);
    return d && *d < 0;
}

// Searches from the end, so the request added last wins should more than one be pending. Null
// entries are passed over.
Ptr<ExtensionRequest> pending_extension(const Recommendation& rec) {
    for (auto it = rec.extensions.rbegin(); it != rec.extensions.rend(); ++it)
        if (*it && (*it)->status == QStringLiteral("Pending")) return *it;
    return nullptr;
}

// The action's own approver goes before the study's default; the result is empty when neither is
// set or the study has no workflow settings.
QString approver_for(const Study& study, const Recommendation& rec) {
    const QString own = rec.approver_email.trimmed();
    if (!own.isEmpty()) return own;
    return study.workflow ? study.workflow->default_approver.trimmed() : QString();
}

Ptr<RiskLevel> RecRisk::get(const QString& which) const {
    if (which == QStringLiteral("unmitigated")) return unmitigated;
    if (which == QStringLiteral("mitigated")) return mitigated;
    if (which == QStringLiteral("residual")) return residual;
    return nullptr;
}

// One placer for each risk state, built with the reader and used again for every action it is
// asked about.
struct RecRiskReader::Placers {
    Placers(const Study& study)
        : inherent(study, QStringLiteral("inherent")), current(study, QStringLiteral("current")),
          residual(study, QStringLiteral("residual")) {}
    risk_tally::RowPlacer inherent, current, residual;
};

RecRiskReader::RecRiskReader(const Study& study, const study::RecIndex& index)
    : study_(study), index_(index), placers_(std::make_unique<Placers>(study)) {}

// Defined here because destroying the unique_ptr needs the full Placers type, which the header
// only declares.
RecRiskReader::~RecRiskReader() = default;

RecRisk RecRiskReader::operator()(const Recommendation& rec) {
    const model::RiskMatrix& matrix = *study_.risk_matrix;
    const auto& rows = index_.rows_of(rec.id);
    // Places each linked row in one risk state and keeps the levels found. Rows without a level
    // are left out, so one unranked row does not hide the others, and risk::worst() is never given
    // an empty list.
    auto worst_in = [&](risk_tally::RowPlacer& place) {
        model::List<RiskLevel> levels;
        for (const auto& row : rows) {
            const auto [sev, lik] = place(row);
            if (auto lv = risk::level_for(matrix, sev, lik)) levels.push_back(lv);
        }
        return levels.empty() ? nullptr : risk::worst(levels, matrix);
    };
    RecRisk out;
    // The names change here: the "inherent" state becomes unmitigated and "current" becomes
    // mitigated.
    out.unmitigated = worst_in(placers_->inherent);
    out.mitigated = worst_in(placers_->current);
    out.residual = worst_in(placers_->residual);
    return out;
}

// Builds the placers for a single action; a loop over many should keep one RecRiskReader instead.
RecRisk rec_risk(const Study& study, const Recommendation& rec, const study::RecIndex& index) {
    return RecRiskReader(study, index)(rec);
}

// Also builds the index at each call. That temporary lives until the whole expression ends, so the
// reference the reader holds to it stays valid.
RecRisk rec_risk(const Study& study, const Recommendation& rec) {
    return rec_risk(study, rec, study::rec_index(study));
}

json study_progress(const Study& study, std::optional<QDate> today) {
    // The day is settled once, so every action is measured against the same date even if midnight
    // passes during the loop.
    const QDate day = today ? *today : QDate::currentDate();
    int actions = 0, open = 0, overdue = 0, closed = 0, ext = 0, closures = 0;
    for (const auto& r : study.recommendations) {
        if (!r || r->status == QStringLiteral("Superseded")) continue;
        ++actions;
        if (is_closed(*r)) ++closed; else ++open;
        // Overdue actions are a part of the open ones, because is_overdue() is false for a closed
        // action.
        if (is_overdue(*r, day)) ++overdue;
        if (pending_extension(*r)) ++ext;
        if (r->stage == CLOSURE_REQUESTED) ++closures;
    }
    // Without actions the figure is 0, which avoids dividing by zero. In the default rounding mode
    // nearbyint takes halves to the even number: 1 closed of 8 is 12.5 and gives 12, while 3 of 8
    // is 37.5 and gives 38.
    const int pct = actions ? static_cast<int>(std::nearbyint(100.0 * closed / actions)) : 0;
    json out = json::object();
    out["actions"] = actions;
    out["actions_open"] = open;
    out["actions_overdue"] = overdue;
    out["closure_pct"] = pct;
    out["extensions_pending"] = ext;
    out["closures_pending"] = closures;
    return out;
}

QString now_iso() { return model::now_utc(); }

// ------------------------------------------------------------------ steps

void issue(Study& study, Recommendation& rec, const QString& by, const StepContext& ctx) {
    // Tested before the table, because an action closed by status may still have the empty stage
    // from which issuing is allowed.
    if (is_closed(rec)) refuse(rec, QStringLiteral("the action is closed"));
    if (!next_stage(rec.stage, Step::Issue)) refuse(rec, refusal(rec.stage, Step::Issue));
    // Problems are gathered so that one refusal names them all, such as "no owner e-mail, no due
    // date".
    QStringList missing;
    if (rec.owner_email.trimmed().isEmpty()) missing << QStringLiteral("no owner e-mail");
    else if (!looks_like_email(rec.owner_email)) missing << QStringLiteral("the owner e-mail is not an e-mail address");
    if (rec.due_date.trimmed().isEmpty()) missing << QStringLiteral("no due date");
    else if (!iso_date(rec.due_date)) missing << QStringLiteral("the due date is not a date (YYYY-MM-DD)");
    if (!missing.isEmpty()) refuse(rec, missing.join(QStringLiteral(", ")));
    QString issuer = by.trimmed();
    if (issuer.isEmpty() && study.workflow) issuer = study.workflow->study_owner.trimmed();
    rec.stage = ISSUED;
    rec.issued_on = model::today();
    // Only "Open" moves on; an action with another status keeps it when issued.
    if (rec.status == QStringLiteral("Open")) rec.status = QStringLiteral("In progress");
    add_log(rec.log, QStringLiteral("issued"), QStringLiteral("to ") + rec.owner_email.trimmed(), issuer, ctx);
}

void accept(Recommendation& rec, const QString& by, const StepContext& ctx) {
    // advance() throws before the assignment happens, so a refused step leaves the stage as it
    // was.
    rec.stage = advance(rec, Step::Accept);
    add_log(rec.log, QStringLiteral("accepted"), QString(), by, ctx);
}

void submit_response(Recommendation& rec, const QString& response, const json& evidence, const QString& by,
                     const StepContext& ctx) {
    // The new stage is held back and written only at the end, as the checks on evidence and
    // response can still refuse.
    const QString next = advance(rec, Step::Respond);
    // Evidence is read into this list first. If the third entry is malformed, the refusal comes
    // before the first two have reached the action.
    std::vector<std::pair<QString, QString>> items;
    if (evidence.is_array()) {
        for (const auto& e : evidence) {
            if (!e.is_object()) refuse(rec, QStringLiteral("evidence must be a list of name and link pairs"));
            // A key that is missing or does not hold a string reads as empty text instead of being
            // refused.
            auto text = [&](const char* key) {
                auto it = e.find(key);
                return it != e.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
            };
            const QString name = text("name"), link = text("link");
            // Entries with neither name nor link are dropped silently. If nothing else is left and
            // the response is blank too, the step is refused below as empty.
            if (name.trimmed().isEmpty() && link.trimmed().isEmpty()) continue;
            items.emplace_back(name.trimmed(), link.trimmed());
        }
    } else if (!evidence.is_null()) {
        // Null stands for no evidence; any other value that is not an array is refused.
        refuse(rec, QStringLiteral("evidence must be a list of name and link pairs"));
    }
    if (response.trimmed().isEmpty() && items.empty()) refuse(rec, QStringLiteral("the response is empty"));
    // Sending evidence alone keeps the response recorded earlier. Blanks count only for the test;
    // the text itself is stored untrimmed.
    if (!response.trimmed().isEmpty()) rec.response = response;
    for (const auto& [name, link] : items) {
        auto item = std::make_shared<model::EvidenceItem>();
        item->name = name.isEmpty() ? link : name;
        item->link = link;
        item->added_by = by.trimmed();
        item->added_on = now_iso();
        rec.evidence.push_back(std::move(item));
    }
    rec.stage = next;
    add_log(rec.log, QStringLiteral("response submitted"),
            items.empty() ? QString() : QStringLiteral("%1 evidence item(s)").arg(items.size()), by, ctx);
}

void add_evidence(Recommendation& rec, const QString& name, const QString& link, const QString& by,
                  const StepContext& ctx) {
    // Called only for its refusal: the rules for evidence leave the stage unchanged, so the result
    // is not needed. They include the empty stage, so evidence can be added before the action is
    // issued.
    advance(rec, Step::Evidence);
    if (name.trimmed().isEmpty() && link.trimmed().isEmpty()) refuse(rec, QStringLiteral("the evidence has no name and no link"));
    auto item = std::make_shared<model::EvidenceItem>();
    item->name = name.trimmed().isEmpty() ? link.trimmed() : name.trimmed();
    item->link = link.trimmed();
    item->added_by = by.trimmed();
    item->added_on = now_iso();
    // Copied now because the item is moved into the list before the history line is written.
    const QString shown = item->name;
    rec.evidence.push_back(std::move(item));
    add_log(rec.log, QStringLiteral("evidence added"), shown, by, ctx);
}

void log(Recommendation& rec, const QString& event, const QString& detail, const QString& by, const StepContext& ctx) {
    add_log(rec.log, event, detail, by, ctx);
}

void request_extension(Recommendation& rec, const QString& date, const QString& reason, const QString& by,
                       const StepContext& ctx) {
    advance(rec, Step::RequestExtension);
    auto day = parse_iso(date);
    if (!day) refuse(rec, QStringLiteral("give the new due date as YYYY-MM-DD"));
    // Today itself is accepted; only earlier days are refused.
    if (*day < QDate::currentDate()) refuse(rec, QStringLiteral("the new due date is in the past"));
    if (reason.trimmed().isEmpty()) refuse(rec, QStringLiteral("give a reason for the new due date"));
    // Keeping to one pending request lets decide_extension() find it without an id.
    if (pending_extension(rec)) refuse(rec, QStringLiteral("a request for a new due date is already waiting for a decision"));
    auto req = std::make_shared<ExtensionRequest>();
    req->requested_date = date.trimmed();
    req->reason = reason.trimmed();
    req->requested_by = by.trimmed();
    req->requested_on = now_iso();
    // The list gets a second reference, not a move, because req is still read for the history
    // line.
    rec.extensions.push_back(req);
    add_log(rec.log, QStringLiteral("new due date requested"), req->requested_date, by, ctx);
}

void decide_extension(Recommendation& rec, bool approved, const QString& by, const QString& comment,
                      const QString& request_id, const StepContext& ctx) {
    advance(rec, Step::DecideExtension);
    Ptr<ExtensionRequest> req;
    if (request_id.isEmpty()) {
        req = pending_extension(rec);
        if (!req) refuse(rec, QStringLiteral("no request for a new due date is waiting for a decision"));
    } else {
        // Looks among decided requests as well, so that the refusals can tell an unknown id from a
        // request already decided.
        for (const auto& e : rec.extensions)
            if (e && e->id == request_id) req = e;
        if (!req) refuse(rec, QStringLiteral("no request for a new due date with the id ") + request_id);
        if (req->status != QStringLiteral("Pending")) refuse(rec, QStringLiteral("that request for a new due date was decided already"));
    }
    req->status = approved ? APPROVED : REJECTED;
    req->decided_by = by.trimmed();
    req->comment = comment;
    // The original due_date stays as it was; effective_due() prefers the revised one from now on.
    // A rejection changes neither date.
    if (approved) rec.revised_due_date = req->requested_date;
    add_log(rec.log, approved ? QStringLiteral("new due date approved") : QStringLiteral("new due date rejected"),
            comment.isEmpty() ? req->requested_date : req->requested_date + QStringLiteral(" · ") + comment, by, ctx);
}

void request_closure(Recommendation& rec, const QString& by, const QString& note, const StepContext& ctx) {
    // The table allows this only from "Response submitted", so a response must be on record first.
    rec.stage = advance(rec, Step::RequestClosure);
    add_log(rec.log, QStringLiteral("closure requested"), note, by, ctx);
}

void decide_closure(Recommendation& rec, bool approved, const QString& by, const QString& comment,
                    const StepContext& ctx) {
    // A rejection leads back to "Accepted", from which closure cannot be requested directly: the
    // owner has to submit a response again first.
    const QString next = advance(rec, approved ? Step::ApproveClosure : Step::RejectClosure);
    rec.stage = next;
    if (approved) {
        // Stage and status are set together, so the queries that read either one agree that the
        // action is closed. A rejection leaves the status alone.
        rec.closed_date = model::today();
        rec.status = CLOSED;
    }
    add_log(rec.log, approved ? QStringLiteral("closure approved") : QStringLiteral("closure rejected"), comment, by, ctx);
}

void submit_study(Study& study, const QString& by, const StepContext& ctx) {
    // The approval record must exist, as it is dereferenced without a test; decide_study() needs
    // it in the same way.
    auto& a = *study.approval;
    if (a.state == IN_REVIEW) throw WorkflowError(QStringLiteral("Study approval: the study is already in review"));
    a.state = IN_REVIEW;
    a.submitted_on = model::today();
    // An approved or rejected study may be submitted again, and the date of an earlier approval
    // must not remain while the new review runs.
    a.approved_on.clear();
    add_log(a.log, QStringLiteral("submitted for approval"), QString(), by, ctx);
}

void decide_study(Study& study, bool approved, const QString& by, const QString& comment, const QString& stage,
                  const StepContext& ctx) {
    const QString prefix = study_prefix(stage);
    if (stage != QStringLiteral("review") && stage != QStringLiteral("approval"))
        throw WorkflowError(prefix + QStringLiteral(": unknown decision stage '") + stage + '\'');
    auto& a = *study.approval;
    if (a.state != IN_REVIEW) throw WorkflowError(prefix + QStringLiteral(": the study has not been submitted for approval"));
    if (stage == QStringLiteral("review")) {
        // A passed review leaves the state "In review", which the later decision at stage
        // "approval" needs to get past the test above. Only a return ends the round here.
        if (!approved) a.state = REJECTED;
        add_log(a.log, approved ? QStringLiteral("review passed") : QStringLiteral("review returned"), comment, by, ctx);
        return;
    }
    a.state = approved ? APPROVED : REJECTED;
    // Any decision other than approval empties the date, so it is set only together with
    // "Approved".
    a.approved_on = approved ? model::today() : QString();
    add_log(a.log, approved ? QStringLiteral("approved") : QStringLiteral("rejected"), comment, by, ctx);
}

void verify_action(Recommendation& rec, const QString& state, const QString& by, const QString& on, const QString& note,
                   const QString& recorded_by, const StepContext& ctx) {
    // Goes first because it may throw, and then no history line is written. The stage table is not
    // asked, so this function sets no limit on the stage.
    safeguards::verify(rec, state, by, on, note);
    // The person who verified and the one who recorded it may differ; without a recorder, the
    // verifier is logged.
    const QString who = recorded_by.trimmed().isEmpty() ? by : recorded_by;
    add_log(rec.log, QStringLiteral("verification recorded"),
            model::label_of(model::VERIFICATION_LABEL, state, state), who, ctx);
}

}  // namespace hzn::actions
