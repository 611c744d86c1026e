// Flat action records, study summaries, publishing, issuing and decisions.
#include "fixture.h"

using namespace xtest;
namespace A = hzn::actions;

using Records = ExchangeFixture;

namespace {
// Keys come back in the object's own iteration order, so a caller that compares without sorting
// checks the order of the members as well as their names.
QStringList keys_of(const json& o) {
    QStringList k;
    for (auto it = o.begin(); it != o.end(); ++it) k << QString::fromStdString(it.key());
    return k;
}
}  // namespace

TEST_F(Records, ActionRecordKeysAndValues) {
    auto& r = rec(0);
    // With its own approver blank the action still gets one in the record; the expected address
    // keeps its capitals, so it is not folded to lower case on the way.
    r.approver_email = "";
    r.revised_due_date = in_days(40);
    auto ev = std::make_shared<hzn::model::EvidenceItem>();
    ev->name = "photo";
    ev->link = "https://x/p.jpg";
    // Set so that the evidence check below shows it being left out: the record carries just name
    // and link.
    ev->added_by = "ann";
    r.evidence.push_back(ev);
    const json a = X::action_record(*study, r);
    EXPECT_EQ(keys_of(a).join(' '),
              "key rec_id ref study_id study site unit text rationale owner owner_email approver_email due_date "
              "revised_due_date effective_due stage status overdue priority risk_unmitigated risk_mitigated "
              "risk_residual risk_after_action verification verified_by verified_on scenarios response evidence "
              "extension_pending issued_on closed_date moc_ref");
    // The order of the schema's properties does not matter here, hence the sorting. A field added
    // to the record or to the schema alone fails this comparison.
    QStringList schema_keys = keys_of(X::SCHEMAS.at("action").at("properties")), record_keys = keys_of(a);
    schema_keys.sort();
    record_keys.sort();
    EXPECT_EQ(record_keys, schema_keys);
    EXPECT_EQ(a["key"], (study->id + ":" + r.id).toStdString());
    EXPECT_EQ(a["approver_email"], "Boss@Site.example");
    EXPECT_EQ(a["effective_due"], in_days(40).toStdString());
    EXPECT_EQ(a["stage"], "Not issued");
    EXPECT_EQ(a["overdue"], false);
    EXPECT_EQ(a["evidence"].dump(), R"([{"name":"photo","link":"https://x/p.jpg"}])");
    EXPECT_TRUE(a["extension_pending"].is_null());
    EXPECT_EQ(a["risk_after_action"], a["risk_residual"]);
    EXPECT_TRUE(a["risk_unmitigated"].is_object());
    EXPECT_EQ(keys_of(a["risk_unmitigated"]), QStringList({"code", "label", "color"}));
    EXPECT_EQ(a["scenarios"].size(), size_t(hzn::study::rec_scenarios(*study, r.id).size()));

    // An action that belongs to no study has no risks to report. The record is const, so reading a
    // key needs it to be there: the four risks must be present as null, not left out.
    hzn::model::Recommendation lonely;
    const json b = X::action_record(*study, lonely);
    for (const char* k : {"risk_unmitigated", "risk_mitigated", "risk_residual", "risk_after_action"})
        EXPECT_TRUE(b[k].is_null()) << k;
    EXPECT_EQ(b["evidence"], json::array());
}

// The first text that is not empty wins, in the order workflow site, study site, facility. With
// "", "S", "F" the result is "S"; with three blanks it is an empty text, not null. Record and
// summary must agree.
TEST_F(Records, SiteRule) {
    auto& w = *study->workflow;
    auto& info = *study->info;
    struct Case { const char* ws; const char* site; const char* facility; const char* want; };
    const Case cases[] = {{"W", "S", "F", "W"}, {"", "S", "F", "S"}, {"", "", "F", "F"}, {"", "", "", ""}};
    for (const Case& c : cases) {
        w.site = c.ws;
        info.site = c.site;
        info.facility = c.facility;
        EXPECT_EQ(X::action_record(*study, rec(0))["site"], c.want);
        EXPECT_EQ(X::study_summary(*study)["site"], c.want);
    }
}

TEST_F(Records, SummaryLeavesSupersededOutAndPublishWritesBoth) {
    rec(1).status = "Superseded";
    // The folders of the path are dropped: the status names the file but not where it lies on the
    // user's computer.
    const json s = X::study_summary(*study, "/home/ann/studies/unit20.zirv");
    EXPECT_EQ(keys_of(s), QStringList({"schema", "study_id", "title", "study_type", "site", "facility", "unit",
                                       "client", "document_number", "phase", "owner", "approval", "progress", "file",
                                       "published_at", "actions"}));
    EXPECT_EQ(s["file"], "unit20.zirv");
    EXPECT_EQ(X::study_summary(*study)["file"], "");
    EXPECT_EQ(s["actions"].size(), study->recommendations.size() - 1);
    for (const auto& a : s["actions"]) EXPECT_NE(a["rec_id"], rec(1).id.toStdString());
    EXPECT_EQ(s["progress"]["actions"], int(study->recommendations.size() - 1));
    // The summary does the leaving out. Asked directly, action_record still describes a superseded
    // action.
    EXPECT_EQ(X::action_record(*study, rec(1))["status"], "Superseded");

    const QStringList paths = X::publish(*study, QString(), "/x/unit20.zirv", "ann");
    ASSERT_EQ(paths.size(), 2);
    EXPECT_EQ(QFileInfo(paths[0]).fileName(), study->id + ".json");
    EXPECT_TRUE(paths[1].contains("_study.snapshot_"));
    const json file = hzn::jsonio::loads(bytes_of(paths[0]).toStdString());
    const json msg = hzn::jsonio::loads(bytes_of(paths[1]).toStdString());
    // Both files must carry the same summary, its time of publishing included, so a reader of the
    // message and a reader of the status file see the same state.
    EXPECT_EQ(msg["payload"], file);
    EXPECT_EQ(msg["sender"], "ann");

    auto other = hzn::testkit::build_study();
    // The study id becomes the file name of the status, so an id with path parts must raise
    // InvalidValue.
    other->id = "../evil";
    other->workflow->exchange_folder = folder;
    EXPECT_THROW(X::publish(*other), hzn::InvalidValue);
}

TEST_F(Records, IssueAllOrNothing) {
    rec(0).owner_email = "";
    rec(2).due_date = "";
    const auto before = study->model_dump();
    try {
        // The middle action could be issued, the two around it could not. The whole list is
        // checked before the first change, and the reasons are joined one to a line in list order,
        // so the user can mend them in one go.
        X::issue_actions(*study, {study->recommendations[0], study->recommendations[1], study->recommendations[2]});
        ADD_FAILURE();
    } catch (const hzn::WorkflowError& e) {
        EXPECT_EQ(e.message(), rec(0).ref + ": no owner e-mail\n" + rec(2).ref + ": no due date");
    }
    EXPECT_EQ(study->model_dump(), before);
    // Not even the outbox folder may appear when the call is refused.
    EXPECT_FALSE(QFileInfo::exists(folder + "/outbox"));

    // The paths follow the order of the list given, so the first belongs to action 1 and the
    // second to action 3.
    const QStringList paths = X::issue_actions(*study, {study->recommendations[1], study->recommendations[3]}, {}, "ann");
    ASSERT_EQ(paths.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const json m = hzn::jsonio::loads(bytes_of(paths[i]).toStdString());
        EXPECT_EQ(m["type"], "action.issued");
        EXPECT_EQ(m["sender"], "ann");
        EXPECT_EQ(m["payload"]["stage"], "Issued");
        EXPECT_EQ(m["payload"]["ref"], rec(i == 0 ? 1 : 3).ref.toStdString());
    }
    EXPECT_EQ(rec(1).stage, "Issued");

    // An empty list separates the two checks: without an exchange folder the call throws even with
    // nothing to issue, with one it returns no paths.
    study->workflow->exchange_folder = "";
    EXPECT_THROW(X::issue_actions(*study, {}), hzn::InvalidValue);
    study->workflow->exchange_folder = folder;
    EXPECT_TRUE(X::issue_actions(*study, {}).isEmpty());
}

TEST_F(Records, CheckIssuableChangesNothing) {
    const auto before = rec(0).model_dump();
    X::_check_issuable(rec(0));
    EXPECT_EQ(rec(0).model_dump(), before);
    rec(0).owner_email = "";
    EXPECT_THROW(X::_check_issuable(rec(0)), hzn::WorkflowError);
}

TEST_F(Records, PostDecision) {
    auto p = X::post_decision(*study, rec(0), "closure");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->contains("_closure.decided_"));
    // Without a folder this returns an empty optional, where issue_actions throws: a decision can
    // be taken in a study that has no exchange.
    study->workflow->exchange_folder = "";
    EXPECT_FALSE(X::post_decision(*study, rec(0), "extension"));
    // A folder passed in is used even though the study names none.
    const QString other = tmp.filePath("other");
    auto q = X::post_decision(*study, rec(0), "extension", other);
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->startsWith(other + "/outbox/"));
}
