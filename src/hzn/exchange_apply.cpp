// Applying one message of the flows to the study: the action it names,
// the decision flag, the step of the workflow rules its type calls (on
// behalf of the person who acted in the flow), and the history time of
// those steps.
#include "hzn/exchange_private.h"

#include <QDateTime>

namespace hzn::exchange {

namespace A = hzn::actions;
using namespace detail;

namespace detail {

const QString POWER_AUTOMATE = QStringLiteral("Power Automate");

// A text member of an object; empty when absent, null or not text.
QString text_of(const json& obj, const char* key) {
    if (!obj.is_object()) return QString();
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}

json payload_of(const json& msg) {
    if (!msg.is_object()) return json::object();
    auto it = msg.find("payload");
    if (it == msg.end() || !it->is_object()) return json::object();
    return *it;
}

}  // namespace detail

namespace {

json evidence_of(const json& payload) {
    auto it = payload.find("evidence");
    if (it == payload.end() || !it->is_array()) return json::array();
    return *it;
}

QString norm_person(const QString& s) { return s.trimmed().toCaseFolded(); }

bool same_person(const QString& actor, const QString& of_record) {
    const QString a = norm_person(actor), r = norm_person(of_record);
    return !r.isEmpty() && a == r;
}

}  // namespace

// ===================================================================== applying

bool _approved(const json& payload) {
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

// The history time of a step taken in a flow: when the message says it was
// sent, in UTC to the millisecond, as the flow gave it (a time ahead of this
// computer's clock included: the synchronisation orders replies by it and
// reports a time far ahead); empty (now) when the message gives no readable
// time.
QString flow_time(const json& msg) {
    const auto ms = millis_of(sent_at_of(msg));
    if (!ms) return QString();
    return QDateTime::fromMSecsSinceEpoch(*ms).toUTC().toString(Qt::ISODateWithMs);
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
    void restore(Recommendation& r) const {
        r.stage = stage;
        r.response = response;
        r.status = status;
        r.closed_date = closed_date;
        r.revised_due_date = revised_due_date;
        r.issued_on = issued_on;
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

QString apply(Study& study, const json& msg) {
    const QString type = text_of(msg, "type");
    const json payload = payload_of(msg);
    QString actor = text_of(payload, "by");
    if (actor.isEmpty()) actor = text_of(msg, "sender");
    const A::StepContext ctx{POWER_AUTOMATE, text_of(msg, "id"), flow_time(msg)};
    const QString comment = text_of(payload, "comment");

    const bool review = type == QStringLiteral("study.review_decided");
    if (review || type == QStringLiteral("study.approval_decided")) {
        const QString stage = review ? QStringLiteral("review") : QStringLiteral("approval");
        const model::ApprovalState& ap = *study.approval;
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
        QString named = text_of(payload, "ref");
        if (named.isEmpty()) named = text_of(payload, "rec_ref");
        if (named.isEmpty()) named = text_of(payload, "rec_id");
        throw NotFound(QStringLiteral("no action ") + named + QStringLiteral(" in this study"));
    }
    Recommendation& rec = *found;
    const QString ref = rec.ref;
    const bool flag = _approved(payload);
    const json evidence = evidence_of(payload);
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
    throw NotFound(QStringLiteral("unknown message type '") + type + '\'');
}

}  // namespace hzn::exchange
