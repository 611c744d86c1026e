// Reading and checking inbox messages, and applying one message.
#include "fixture.h"

#include <QDateTime>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

using namespace xtest;
namespace A = hzn::actions;

namespace {
// Sets access and modification time alike, in whole seconds since 1970, so that a test can decide
// which of two files counts as older.
void set_mtime(const QString& path, long t) {
    struct utimbuf u{t, t};
    ::utime(path.toLocal8Bit().constData(), &u);
}
}  // namespace

// _when turns a time stamp into seconds since 1970 in UTC and returns 0.0 for whatever it cannot
// read, including values that are not text. The epoch row is one second in, so its 1.0 differs
// from a failure.
TEST(InboxWhen, Table) {
    const double base = 1772600767.0;   // 2026-03-04T05:06:07Z
    struct Case { json stamp; double want; };
    // Some rows worked out: a missing seconds part counts as 0, hence base - 7. A date alone means
    // midnight, 5 h 6 min 7 s or 18,367 seconds before base. A seventh decimal is cut and not
    // rounded, so .1234567 gives .123456. Second 60 runs on into the next minute, here the first
    // second of 2017, while 61 is refused.
    const Case cases[] = {
        {"2026-03-04T05:06:07Z", base},
        {"  2026-03-04T05:06:07Z  ", base},
        {"2026-03-04T05:06:07.1234567Z", base + 0.123456},
        {"2026-03-04T05:06:07.123456+00:00", base + 0.123456},
        {"2026-03-04T07:06:07+02:00", base},
        {"2026-03-04T05:06:07.5+0000", base + 0.5},
        {"2026-03-04T05:06Z", base - 7},
        // RFC 3339 in small letters, and with a blank for the "T".
        {"2026-03-04t05:06:07z", base},
        {"2026-03-04t05:06:07.25z", base + 0.25},
        {"2026-03-04 02:06:07-03:00", base + 0.0},
        // Without a zone, and a date alone: UTC.
        {"2026-03-04T05:06:07", base},
        {"2026-03-04", base - (5 * 3600 + 6 * 60 + 7)},
        {"1970-01-01T00:00:01Z", 1.0},
        {"2016-12-31T23:59:60Z", 1483228800.0},   // a leap second
        {"2026-03-04T05:06:61Z", 0.0},
        {"2026-02-30T00:00:00Z", 0.0},
        {"2026-03-04T05:06:07Zjunk", 0.0},
        {"2026-03-04T05:06:07ZZ", 0.0},
        {"tomorrow", 0.0},
        {"", 0.0},
        {12345, 0.0},
        {nullptr, 0.0},
        {"2026-03-04T25:00:00Z", 0.0},
    };
    // Doubles of this size lie about 2.4e-7 apart, so a tolerance of 1e-7 in effect asks for the
    // very same value. It also tells .123456 from .1234567.
    for (const Case& c : cases) EXPECT_NEAR(X::_when(c.stamp), c.want, 1e-7) << c.stamp.dump();
    // Microseconds are kept.
    EXPECT_NE(X::_when("2026-03-04T05:06:07.000001Z"), X::_when("2026-03-04T05:06:07Z"));
}

// The machine's time zone never changes when a time was sent.
TEST(InboxWhen, ATimeWithoutAZoneIsUtcWhereverItIsRead) {
    // The zone belongs to the whole process and in_days uses the local date, so the old value must
    // be put back for the tests that run later.
    const QByteArray saved = qgetenv("TZ");
    for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kolkata"}) {
        SCOPED_TRACE(zone);
        // tzset must follow each change of TZ, or the C library may go on using the previous zone.
        qputenv("TZ", zone);
        ::tzset();
        // Read as local time, the stamp would come out 28,800 seconds later in Los Angeles and
        // 19,800 seconds earlier in Kolkata.
        EXPECT_DOUBLE_EQ(X::_when("2026-03-04T05:06:07"), 1772600767.0);
        EXPECT_DOUBLE_EQ(X::_when("2026-03-04"), 1772582400.0);
    }
    // A null result means that TZ was not set at all, which differs from set but empty, so the
    // variable is then removed instead of written back.
    if (saved.isNull()) qunsetenv("TZ");
    else qputenv("TZ", saved);
    ::tzset();
}

// check_message returns nothing for an acceptable message and otherwise the text of one problem.
// The base message has neither "schema" nor "payload" and passes, so the check does not ask for
// them.
TEST(InboxCheck, Table) {
    const json ok = {{"id", "1"}, {"type", "action.accepted"}, {"study_id", "s"}, {"sent_at", "2026-03-04T05:06:07Z"}};
    // Each call changes a fresh copy of the good message, so a row differs from it in one member
    // only.
    auto with = [&](const char* key, const json& v) { json m = ok; m[key] = v; return m; };
    auto payload = [&](const json& p) { return with("payload", p); };
    struct Case { json msg; std::optional<QString> want; };
    // Null counts as absent for optional members such as "sender", "payload" and "note", but not
    // for the required ones. When both "type" and "sent_at" are missing, the type is the one
    // reported. A number is refused for "approved", though any text passes here, since its meaning
    // is left to _approved.
    const std::vector<Case> cases = {
        {json::array(), QString("the message is not a JSON object")},
        {ok, std::nullopt},
        {with("id", 7), QString("'id' must be text")},
        {json{{"id", "1"}, {"study_id", "s"}}, QString("'type' must be text")},
        {with("study_id", nullptr), QString("'study_id' must be text")},
        {with("sent_at", 5), QString("'sent_at' must be text")},
        // The envelope schema requires a time, and one that can be read.
        {json{{"id", "1"}, {"type", "t"}, {"study_id", "s"}}, QString("'sent_at' must be text")},
        {with("sent_at", nullptr), QString("'sent_at' must be text")},
        {with("sent_at", "tomorrow"), QString("'sent_at' is not an RFC 3339 time")},
        {with("sent_at", ""), QString("'sent_at' is not an RFC 3339 time")},
        {with("sent_at", "2026-03-04t05:06:07.1234567z"), std::nullopt},
        {with("sent_at", "2026-03-04T05:06:07-07:00"), std::nullopt},
        {with("sender", nullptr), std::nullopt},
        {with("study", true), QString("'study' must be text")},
        {payload(nullptr), std::nullopt},
        {payload(json::array()), QString("'payload' must be an object")},
        {payload({{"rec_ref", 3}}), QString("payload 'rec_ref' must be text")},
        {payload({{"note", nullptr}}), std::nullopt},
        {payload({{"approved", "yes"}}), std::nullopt},
        {payload({{"approved", true}}), std::nullopt},
        {payload({{"approved", 1}}), QString("payload 'approved' must be true / false or text")},
        {payload({{"outcome", json::array()}}), QString("payload 'outcome' must be true / false or text")},
        {payload({{"evidence", json::object()}}), QString("payload 'evidence' must be a list of objects")},
        {payload({{"evidence", json::array({"x"})}}), QString("payload 'evidence' must be a list of objects")},
        {payload({{"evidence", json::array()}}), std::nullopt},
        {payload({{"evidence", json::array({{{"name", "a"}, {"link", nullptr}}})}}), std::nullopt},
        {payload({{"evidence", json::array({{{"name", 1}}})}}), QString("evidence 'name' and 'link' must be text")},
    };
    for (const Case& c : cases) EXPECT_EQ(X::check_message(c.msg), c.want) << c.msg.dump();
}

TEST(InboxApproved, Table) {
    // Text is compared without regard to case or outer blanks, and "1" does not count as a yes.
    // "outcome" is looked at only when "approved" is absent: a null "approved" hides an approving
    // outcome and gives false.
    const std::pair<json, bool> cases[] = {
        {{{"approved", true}}, true},     {{{"approved", " YES "}}, true},   {{{"approved", "Approve"}}, true},
        {{{"approved", "approved"}}, true}, {{{"approved", "TRUE"}}, true},  {{{"approved", false}}, false},
        {{{"approved", nullptr}, {"outcome", "approve"}}, false},           {{{"approved", 1}}, false},
        {{{"approved", "1"}}, false},     {{{"approved", "rejected"}}, false}, {{{"approved", "no"}}, false},
        {{{"outcome", "approved"}}, true}, {json::object(), false},
    };
    for (const auto& [p, want] : cases) EXPECT_EQ(X::_approved(p), want) << p.dump();
}

using Inbox = ExchangeFixture;

// The inbox is read by the synchronisation: its report shows which files
// were read, in which order, and which were set aside or left.
TEST_F(Inbox, ReadsThisStudyOldestFirst) {
    // Must come first: drop creates only the inbox itself, and one message below goes into
    // inbox/processed.
    X::setup(folder);
    // The actor's name doubles as the evidence name, so the texts in the report show which file
    // each step came from.
    auto evidence = [&](const char* by) {
        return json{{"ref", rec(0).ref.toStdString()}, {"by", by}, {"evidence", json::array({{{"name", by}}})}};
    };
    // Files b and c carry the same sent time, so their modification times decide, and c (1000)
    // goes before b (2000) against the order of names. File a was sent at 04:06:07 UTC, an hour
    // before both, although its clock digits look later.
    drop("b.json", message("action.evidence", evidence("b"), "2", "2026-03-04T05:06:07Z"));
    drop("a.json", message("action.evidence", evidence("a"), "1", "2026-03-04T06:06:07+02:00"));   // earlier
    drop("c.json", message("action.evidence", evidence("c"), "3", "2026-03-04T05:06:07Z"));
    // A message for another study is neither applied nor reported, and stays in the inbox for that
    // study's own sync.
    json other = message("action.evidence", evidence("e"), "5", "2026-03-04T05:06:07Z");
    other["study_id"] = "another";
    drop("e.json", other);
    // Valid JSON of the wrong shape is moved to rejected. The two files after it, cut short and
    // empty, may still be arriving, so they are only reported as skipped.
    drop("f.json", json::array());
    drop_text("g.json", "{\"schema\": ");
    drop_text("h.json", "");
    drop_text("i.txt", "{}");
    drop(".hidden.json", message("action.evidence", evidence("hidden"), "6", "2026-03-04T05:06:07Z"));
    // The times are set after the files are written, since writing gives a file a new modification
    // time.
    set_mtime(inbox("b.json"), 2000);
    set_mtime(inbox("c.json"), 1000);
    drop("processed/p.json", message("action.evidence", evidence("p"), "7", "2026-03-04T05:06:07Z"));

    const X::SyncReport r = X::sync(*study);
    const QString ref = rec(0).ref;
    EXPECT_EQ(r.applied, QStringList({ref + ": evidence added by a", ref + ": evidence added by c",
                                      ref + ": evidence added by b"}));
    EXPECT_EQ(r.errors,
              QStringList({"f.json: not a message envelope (a JSON object with a study_id); moved to inbox/rejected"}));
    EXPECT_EQ(r.skipped, QStringList({"g.json: not read yet (not valid JSON)", "h.json: not read yet (empty)"}));
    EXPECT_EQ(names_in(inbox("rejected")), QStringList({"f.json"}));
    // Only the file that was there beforehand: the messages just applied are not in processed when
    // sync returns, and the old one has not been read again.
    EXPECT_EQ(names_in(inbox("processed")), QStringList({"p.json"}));
    EXPECT_TRUE(names_in(inbox()).contains("e.json"));
}

TEST_F(Inbox, LinksAndLargeFilesAreNeverRead) {
    const QString target = tmp.filePath("secret.json");
    // A well-formed message for this study, so that following the link would show up in the report
    // instead of failing for some other reason.
    const json secret = message("action.accepted", {{"ref", rec(0).ref.toStdString()}}, "1", "2026-03-04T05:06:07Z");
    hzn::files::write_atomic(target, QByteArray::fromStdString(hzn::jsonio::dumps(secret)));
    QDir().mkpath(inbox());
    std::filesystem::create_symlink(target.toStdString(), inbox("link.json").toStdString());
    // A folder with a message-like name must be reported, not opened.
    QDir().mkpath(inbox("dir.json"));
    // The response alone is 2 MiB, twice the limit, in an otherwise ordinary message.
    json big = message("action.response", {{"response", std::string(2 * 1024 * 1024, 'x')}}, "2",
                       "2026-03-04T05:06:07Z");
    drop("big.json", big);
    const X::SyncReport r = X::sync(*study, QString(), /*archive=*/false);
    EXPECT_TRUE(r.applied.isEmpty());
    // The errors come in order of file name, not in the order in which the entries were made.
    EXPECT_EQ(r.errors, QStringList({"big.json: larger than 1 MiB", "dir.json: not a regular file",
                                     "link.json: not a regular file"}));
    // The file behind the link must be left as it was, neither moved nor rewritten.
    EXPECT_EQ(bytes_of(target), QByteArray::fromStdString(hzn::jsonio::dumps(secret)));
    EXPECT_TRUE(study->workflow->applied.isEmpty());
}

using Apply = ExchangeFixture;

// Takes one action from issue to closure and a second through an extension. The steps build on
// each other, since each message is applied to the stage that the one before it left.
TEST_F(Apply, StepsAndTexts) {
    auto& r = rec(0);
    A::issue(*study, r, "lead");
    const json by = {{"ref", r.ref.toStdString()}, {"by", "owner"}};
    EXPECT_EQ(X::apply(*study, message("action.accepted", by, "m1", "")), r.ref + ": accepted by owner");
    EXPECT_EQ(r.stage, "Accepted");
    EXPECT_EQ(r.log.back()->source, "Power Automate");
    json p = by;
    p["evidence"] = json::array({{{"name", "photo"}, {"link", "https://x"}}});
    EXPECT_EQ(X::apply(*study, message("action.evidence", p, "m2", "")), r.ref + ": evidence added by owner");
    EXPECT_EQ(r.evidence.size(), 1u);
    // An evidence message without an evidence list is still accepted and reported in the same
    // words.
    p.erase("evidence");
    EXPECT_EQ(X::apply(*study, message("action.evidence", p, "m3", "")), r.ref + ": evidence added by owner");
    p["response"] = "done";
    // An explicit null in an optional member must not stop the step.
    p["note"] = nullptr;
    EXPECT_EQ(X::apply(*study, message("action.closure_requested", p, "m4", "")), r.ref + ": closure requested by owner");
    EXPECT_EQ(r.stage, "Closure requested");
    EXPECT_EQ(r.response, "done");
    // Finds the action by its id instead of its reference. The address matches the default
    // approver despite its blanks and letter case, yet the report repeats it as received, hence
    // the double blank in the expected text.
    json d = {{"rec_id", r.id.toStdString()}, {"by", " boss@site.EXAMPLE "}, {"outcome", "approved"}};
    EXPECT_EQ(X::apply(*study, message("action.closure_decided", d, "m5", "")),
              r.ref + ": closure approved by  boss@site.EXAMPLE ");
    EXPECT_EQ(r.stage, "Closed");

    auto& s = rec(1);
    A::issue(*study, s, "lead");
    // Without a "by", the message's sender is named as the actor. This payload also uses
    // "rec_ref", which is accepted like "ref".
    json e = {{"rec_ref", s.ref.toStdString()}, {"requested_date", in_days(60).toStdString()}, {"reason", "parts"}};
    EXPECT_EQ(X::apply(*study, message("action.extension_requested", e, "m6", "")),
              s.ref + ": new due date " + in_days(60) + " requested by flow@site.example");
    // The decision carries no date of its own; the 60 days come from the request applied just
    // before, so the order of the two messages matters.
    json de = {{"ref", s.ref.toStdString()}, {"by", "boss@site.example"}, {"approved", "yes"}};
    EXPECT_EQ(X::apply(*study, message("action.extension_decided", de, "m7", "")),
              s.ref + ": due-date extension approved by boss@site.example");
    EXPECT_EQ(s.revised_due_date, in_days(60));
}

TEST_F(Apply, NotFoundAndUnknownTypes) {
    auto not_found = [&](const json& msg) {
        try {
            X::apply(*study, msg);
        } catch (const hzn::NotFound& e) {
            return e.message();
        }
        // Reached only when apply throws nothing, and equal to none of the expected texts. An
        // exception of another type passes through and fails the test.
        return QString("no error");
    };
    EXPECT_EQ(not_found(message("action.accepted", {{"ref", "REC-999"}}, "1", "")), "no action REC-999 in this study");
    EXPECT_EQ(not_found(message("action.accepted", {{"rec_ref", "X-1"}}, "1", "")), "no action X-1 in this study");
    // With no reference at all, the name in the text is empty, which leaves two blanks in a row.
    EXPECT_EQ(not_found(message("action.accepted", json::object(), "1", "")), "no action  in this study");
    EXPECT_EQ(not_found(message("action.renamed", {{"ref", rec(0).ref.toStdString()}}, "1", "")),
              "unknown message type 'action.renamed'");
    // The action is looked up before the type is judged, so a message wrong in both ways reports
    // the missing action.
    EXPECT_EQ(not_found(message("action.renamed", {{"ref", "nope"}}, "1", "")), "no action nope in this study");
}

TEST_F(Apply, FindRecTakesTheEarlierMatch) {
    // The id names the third action and the reference the first. The position in the study's list
    // decides, not which key was used, so the first one is found.
    const json p = {{"rec_id", rec(2).id.toStdString()}, {"ref", rec(0).ref.toStdString()}};
    EXPECT_EQ(X::_find_rec(*study, p), study->recommendations[0]);
    // References, unlike addresses, are compared with their letter case.
    EXPECT_EQ(X::_find_rec(*study, {{"ref", rec(0).ref.toLower().toStdString()}}), nullptr);
    EXPECT_EQ(X::_find_rec(*study, json::object()), nullptr);
}

TEST_F(Apply, StudyDecisionsNeedTheApproverOfRecord) {
    auto& ap = *study->approval;
    ap.approver = "Chief@Site.example";
    // The reviewers are one text split at commas. The second is matched below with other letter
    // case and a leading blank.
    ap.reviewers = "rev1@site.example, Rev2@site.example";
    A::submit_study(*study, "lead");
    // Returns the refusal text, or "applied" when nothing was thrown, and checks on the way that a
    // refused decision left the whole study unchanged.
    auto refused = [&](const char* type, const char* actor) {
        const auto before = study->model_dump();
        try {
            X::apply(*study, message(type, {{"by", actor}, {"approved", true}}, "1", ""));
        } catch (const hzn::UnauthorisedDecision& e) {
            EXPECT_EQ(study->model_dump(), before);
            return e.message();
        }
        return QString("applied");
    };
    // A reviewer may decide the review but not the approval, so the two roles are checked apart.
    EXPECT_EQ(refused("study.approval_decided", "rev1@site.example"),
              "Study approval: decision by rev1@site.example is not from the approver of record");
    EXPECT_EQ(refused("study.review_decided", "someone"),
              "Study review: decision by someone is not from the approver of record");
    EXPECT_EQ(X::apply(*study, message("study.review_decided", {{"by", " rev2@SITE.example"}, {"approved", "no"}}, "2", "")),
              "Study review: returned by  rev2@SITE.example");
    EXPECT_EQ(ap.state, "Rejected");
    // The review returned the study, so it is submitted again before the approver decides.
    A::submit_study(*study, "lead");
    EXPECT_EQ(X::apply(*study, message("study.approval_decided", {{"by", "chief@site.example"}, {"approved", true}}, "3", "")),
              "Study approval: approved by chief@site.example");
    EXPECT_EQ(ap.state, "Approved");
    // With no approver named, even the address that has just approved is refused. The state is set
    // by hand because the study was already approved.
    ap.approver = "";
    ap.state = "In review";
    EXPECT_EQ(refused("study.approval_decided", "chief@site.example"),
              "Study approval: decision by chief@site.example is not from the approver of record");
    // Reviewers are of record for the review even before an approver is named.
    EXPECT_EQ(X::apply(*study, message("study.review_decided", {{"by", "rev1@site.example"}, {"approved", true}}, "4", "")),
              "Study review: approved by rev1@site.example");
}

TEST_F(Apply, ForgedActionDecisionChangesNothing) {
    auto& r = rec(0);
    A::issue(*study, r, "lead");
    A::submit_response(r, "done", json::array(), "owner");
    A::request_closure(r, "owner", "");
    const auto before = r.model_dump();
    try {
        X::apply(*study, message("action.closure_decided", {{"ref", r.ref.toStdString()}, {"approved", true}}, "1", ""));
        ADD_FAILURE();
    } catch (const hzn::UnauthorisedDecision& e) {
        EXPECT_EQ(e.message(), r.ref + ": decision by flow@site.example is not from the approver of record");
    }
    EXPECT_EQ(r.model_dump(), before);
    // An approver set on the action itself replaces the default one, so the default approver is
    // now refused.
    r.approver_email = "own@site.example";
    EXPECT_THROW(X::apply(*study, message("action.closure_decided",
                                          {{"ref", r.ref.toStdString()}, {"by", "boss@site.example"}}, "1", "")),
                 hzn::UnauthorisedDecision);
}

TEST_F(Apply, FailedSecondStepLeavesNothingBehind) {
    auto& r = rec(0);
    A::issue(*study, r, "lead");
    // The response is recorded, then closure is refused: "Issued" -> "Response submitted" is
    // allowed, so make closure fail with evidence that cannot be added after the response.
    json p = {{"ref", r.ref.toStdString()}, {"evidence", json::array({{{"name", "a"}}, {{"name", ""}, {"link", ""}}})}};
    const auto before = r.model_dump();
    EXPECT_THROW(X::apply(*study, message("action.evidence", p, "1", "")), hzn::WorkflowError);
    EXPECT_EQ(r.model_dump(), before);   // the first item was not kept
    // Setting the stage directly makes a further closure request fail, and the response sent with
    // it must not remain on the action.
    r.stage = "Closure requested";
    json c = {{"ref", r.ref.toStdString()}, {"response", "again"}};
    EXPECT_THROW(X::apply(*study, message("action.closure_requested", c, "2", "")), hzn::WorkflowError);
    EXPECT_EQ(r.response, "");
}

TEST_F(Apply, OnlyTheTwoStudyDecisionTypesDecideTheStudy) {
    auto& ap = *study->approval;
    ap.approver = "chief@site.example";
    A::submit_study(*study, "lead");
    const auto before = study->model_dump();
    // Near misses of the two real types: a bare prefix, a trailing blank, an added suffix. The
    // actor is the real approver and says yes, so only the type can cause the refusal.
    for (const char* type : {"study.deleted", "study.", "study.review_decided ", "study.approval_decided.x"}) {
        try {
            X::apply(*study, message(type, {{"by", "chief@site.example"}, {"approved", true}}, "1", ""));
            ADD_FAILURE() << type << " was applied";
        } catch (const hzn::NotFound& e) {
            EXPECT_EQ(e.message(), QString("unknown message type '") + type + "'");
        }
        EXPECT_EQ(study->model_dump(), before) << type;
    }
    EXPECT_EQ(ap.state, "In review");
}

// The history keeps the flow's own time of each step, in UTC: the
// synchronisation orders later replies by it.
TEST_F(Apply, HistoryRecordsWhenTheFlowSentTheMessage) {
    auto& r = rec(0);
    A::issue(*study, r, "lead");
    X::apply(*study, message("action.accepted", {{"ref", r.ref.toStdString()}, {"by", "o"}}, "1",
                             "2026-03-01T12:00:00.1234567+02:00"));
    // 12:00 at +02:00 is 10:00 in UTC, and the fraction is cut to milliseconds, .1234567 to .123.
    EXPECT_EQ(r.log.back()->at, "2026-03-01T10:00:00.123Z");
    EXPECT_EQ(r.log.back()->source, "Power Automate");
    auto evidence = [&](const char* name) {
        return json{{"ref", r.ref.toStdString()}, {"by", "o"}, {"evidence", json::array({{{"name", name}}})}};
    };
    // A time ahead of this computer's clock is kept as the flow gave it.
    X::apply(*study, message("action.evidence", evidence("p"), "2", "2099-01-01t00:00:00z"));
    // The small "t" and "z" become capitals and a missing fraction becomes .000, so entries share
    // one form.
    EXPECT_EQ(r.log.back()->at, "2099-01-01T00:00:00.000Z");
    // No readable time (the synchronisation never applies such a message): now.
    const QString before = hzn::actions::now_iso();
    X::apply(*study, message("action.evidence", evidence("q"), "3", "no time"));
    // The first 19 characters run to the whole second and have a fixed width, so comparing them as
    // text compares the times. The entry must lie between the clock readings before and after the
    // call.
    EXPECT_GE(r.log.back()->at.left(19), before.left(19));
    EXPECT_LE(r.log.back()->at.left(19), hzn::actions::now_iso().left(19));
}
