// What the program tells the flows of its actions and studies: the flat
// action record, the study summary under studies/ (and the dashboard's
// view of it), publishing a study's status, issuing actions and posting an
// approver's decisions.
#include "hzn/exchange_private.h"

#include <QDate>
#include <algorithm>

namespace hzn::exchange {

namespace A = hzn::actions;
using namespace detail;

// ===================================================================== records and summaries

namespace {

// A missing level becomes a JSON null, so the record keeps the same keys whether or not the action
// is rated.
json level_json(const Ptr<model::RiskLevel>& lv) {
    if (!lv) return nullptr;
    json o = json::object();
    o["code"] = str(lv->code);
    o["label"] = str(lv->label);
    o["color"] = str(lv->color);
    return o;
}

// The first site that is not empty wins: the workflow's, then the study info's, then the facility,
// which may itself be empty. The workflow may be null here, but study.info must not be.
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

// Builds the index for this one record. For many records of an unchanged study, build it once and
// call the overload that takes it.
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

// Reads the request only during the call and keeps no pointer to it; no pending request gives a
// JSON null.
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
    // The fields go straight into the object's storage, which skips the duplicate check of
    // r["..."]. Adding a key twice here would leave it in the record twice.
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
    // The pointer from get() stays valid because the temporary that owns the request lives until
    // the whole statement ends.
    o.emplace_back("extension_pending", pending_json(A::pending_extension(rec).get()));
    return r;
}

// Fills 33 fields, within the 40 reserved below. Going past 40 still works but copies the fields
// already there. The caller passes the index, risks and date, so that a summary can work them out
// once for all its actions.
json record_with(const Study& study, const Recommendation& rec, const study::RecIndex& index, const A::RecRisk& risk,
                 const QDate& today) {
    const auto pending = A::pending_extension(rec);
    const model::StudyInfo& info = *study.info;
    json r = json::object();
    // Room for every field at once: growing copies the fields (their keys are const).
    r.get_ref<json::object_t&>().reserve(40);
    // Joins the two ids, so study "S1" and action "R2" give "S1:R2". by_key matches actions
    // between summaries by this text, so changing its form makes every action look removed and
    // added again.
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
    r["overdue"] = A::is_overdue(rec, today);
    r["priority"] = str(study::rec_priority(study, index, rec));
    r["risk_unmitigated"] = level_json(risk.unmitigated);
    r["risk_mitigated"] = level_json(risk.mitigated);
    r["risk_residual"] = level_json(risk.residual);
    // Carries the same level as risk_residual under a second key; change both together.
    r["risk_after_action"] = level_json(risk.residual);
    r["verification"] = str(rec.verification);
    r["verified_by"] = str(rec.verified_by);
    r["verified_on"] = str(rec.verified_on);
    r["scenarios"] = strings(study::rec_scenarios(study, index, rec.id));
    r["response"] = str(rec.response);
    json ev = json::array();
    for (const auto& e : rec.evidence) {
        // Null entries are passed over, and an action without evidence still gets an empty array,
        // not null.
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
    const model::StudyInfo& info = *study.info;
    // Info, approval and workflow are all dereferenced in this function, so the study must have
    // all three.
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
    // Only the last part of the path goes out: "/data/plant/a.hzn" becomes "a.hzn". A study
    // without a path gives an empty text.
    s["file"] = str(study_path.isEmpty() ? QString() : from_path(to_path(study_path).filename()));
    // Differs from one summary to the next even when the study has not changed, which is why
    // alters_published removes it before comparing.
    s["published_at"] = str(A::now_iso());
    const study::RecIndex index = study::rec_index(study);
    A::RecRiskReader risk_of(study, index);
    // One date serves the whole loop, so a run that passes midnight cannot judge two actions by
    // different days.
    const QDate today = QDate::currentDate();
    json actions = json::array();
    // Superseded actions are left out, so an action that becomes superseded disappears from the
    // next summary and compares as removed.
    for (const auto& r : study.recommendations)
        if (r && r->status != QStringLiteral("Superseded"))
            actions.push_back(dashboard ? dashboard_record(*r, risk_of(*r))
                                        : record_with(study, *r, index, risk_of(*r), today));
    s["actions"] = std::move(actions);
    return s;
}

}  // namespace

// Must match dashboard_record in names and order. That function reads only the size of this list,
// so a field added in one place has to be added by hand in the other.
const std::vector<std::string> DASHBOARD_ACTION_FIELDS = {
    "ref",    "text",   "owner",          "owner_email",   "due_date",         "revised_due_date",
    "effective_due", "stage", "status", "risk_mitigated", "risk_residual", "extension_pending"};

json study_summary(const Study& study, const QString& study_path) { return summary_of(study, study_path, false); }

// These action records have no "key", so by_key would drop them all. Give alters_published full
// summaries if changes to actions are to count.
json dashboard_summary(const Study& study, const QString& study_path) { return summary_of(study, study_path, true); }

// Gives <folder>/studies/<id>.json without creating anything, or throws InvalidValue. The id is
// checked first because it becomes the file name.
QString summary_path(const QString& folder, const QString& study_id) {
    if (!model::safe_id(study_id))
        throw InvalidValue(QStringLiteral("The study id is not a valid identifier, so its status cannot be "
                                          "published. Save the study as a new file and try again."));
    const QString outside = QStringLiteral("The study summary would be written outside the exchange folder.");
    std::error_code ec;
    // The weak form also accepts a path whose last parts do not exist, so this works before
    // studies/ has been made.
    const fs::path studies = fs::weakly_canonical(fs::absolute(to_path(folder) / "studies", ec), ec);
    if (ec) throw InvalidValue(outside);
    const fs::path candidate = studies / to_path(study_id + QStringLiteral(".json"));
    const fs::path parent_real = fs::weakly_canonical(candidate.parent_path(), ec);
    if (ec) throw InvalidValue(outside);
    // Compares the paths part by part: reaching the end of studies means that it is a leading part
    // of the parent. "/x/studies2" fails against "/x/studies", though a plain text prefix would
    // match.
    auto [a, b] = std::mismatch(studies.begin(), studies.end(), parent_real.begin(), parent_real.end());
    if (a != studies.end()) throw InvalidValue(outside);
    // Stricter than the prefix test: a parent of "/x/studies/a" passes that one but is refused
    // here, as the file must lie directly in studies.
    if (candidate.parent_path() != studies) throw InvalidValue(outside);
    return from_path(candidate);
}

namespace {
// A summary's actions as one object keyed by each action's "key", so that
// an action added or removed before another does not shift the other.
json by_key(const json& actions) {
    json o = json::object();
    if (!actions.is_array()) return o;
    // Of two actions with the same key the later one stays. Entries without a text key are dropped
    // and cannot count as a change.
    for (const auto& a : actions)
        if (a.is_object() && a.contains("key") && a["key"].is_string()) o[a["key"].get<std::string>()] = a;
    return o;
}
// Returns a reference, so the shared null must be static. A missing member, a null member and a
// member of something that is no object all look the same to alters.
const json& member(const json& o, const std::string& key) {
    static const json none;
    if (!o.is_object()) return none;
    const auto it = o.find(key);
    return it == o.end() ? none : *it;
}
// True when going from now to next changes a value that held still shows as it is now. With a due
// date of 1 May in held and now, a next of 1 June counts; if held says 1 April, it does not,
// because the published value was already out of date.
bool alters(const json& held, const json& now, const json& next) {
    if (now == next) return false;
    // A record that one side lacks counts as one with no members.
    const bool records = (now.is_object() || now.is_null()) && (next.is_object() || next.is_null());
    if (records && (now.is_object() || next.is_object())) {
        if (now.is_object())
            for (const auto& [k, v] : now.items())
                if (alters(member(held, k), v, member(next, k))) return true;
        // Picks up members that now lacks, which the first loop cannot reach. For an action new in
        // next, each field that is not null compares null with null in held and now, and so
        // counts.
        if (next.is_object())
            for (const auto& [k, v] : next.items())
                if (member(now, k).is_null() && alters(member(held, k), json(), v)) return true;
        return false;
    }
    // Anything that is not a record is compared whole, arrays included: one more evidence entry
    // changes the entire list.
    return now == held;
}
}  // namespace

bool alters_published(const json& published, const json& now, const json& next) {
    auto view = [](const json& s) {
        // Published content that is no object, such as null, becomes an empty record. Then only
        // values that now lacks or holds as null can count as altered.
        json v = s.is_object() ? s : json::object();
        v.erase("published_at");
        if (v.contains("actions")) v["actions"] = by_key(v["actions"]);
        return v;
    };
    return alters(view(published), view(now), view(next));
}

// The path is checked before anything is written, and the file is written before the message is
// posted, both from the same summary. Returns the file's path first, then what post gave.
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
    // A trial run: the copy goes through dump and validation, and is issued into an empty study,
    // so neither the real action nor its study changes. A refusal leaves as the exception from
    // A::issue.
    auto copy = Recommendation::model_validate(r.model_dump());
    Study empty;
    A::issue(empty, *copy);
}

// Works in two passes, so that one refused action stops the whole batch before any is issued or
// posted. The pointers in recs must not be null.
QStringList issue_actions(Study& study, const std::vector<Ptr<Recommendation>>& recs, const QString& folder,
                          const QString& by, QStringList* written) {
    // A copy of its own, so the loops do not depend on the caller's vector staying unchanged while
    // actions are issued.
    const std::vector<Ptr<Recommendation>> list(recs.begin(), recs.end());
    QStringList problems;
    for (const auto& r : list) {
        try {
            _check_issuable(*r);
        } catch (const WorkflowError& e) {
            // Refusals are gathered and thrown together, one per line; an exception of another
            // type ends the check at once.
            problems << e.message();
        }
    }
    if (!problems.isEmpty()) throw WorkflowError(problems.join('\n'));
    const QString f = folder_of(study, folder);
    QStringList paths;
    for (const auto& r : list) {
        // Must come before the record is built, so that the message shows the action as issued.
        A::issue(study, *r, by);
        paths << post(study, QStringLiteral("action.issued"), action_record(study, *r), f, by);
        // Filled after each post, so if a later action throws, the caller still knows which
        // messages went out although no list is returned.
        if (written) *written << paths.back();
    }
    return paths;
}

std::optional<QString> post_decision(const Study& study, const Recommendation& rec, const QString& kind,
                                     const QString& folder, const QString& by) {
    // With no folder given and none set in the study, nothing is posted and the caller gets no
    // value, not an error.
    if (folder.isEmpty() && study.workflow->exchange_folder.isEmpty()) return std::nullopt;
    // The record is read at this moment, so the decision must already be on the action. A kind of
    // "closure" gives the type "closure.decided".
    return post(study, kind + QStringLiteral(".decided"), action_record(study, rec), folder, by);
}

}  // namespace hzn::exchange
