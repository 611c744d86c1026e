// Inbox synchronisation over a temporary exchange folder.
#include "fixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>
#include <time.h>
#include <filesystem>

using namespace xtest;
namespace A = hzn::actions;

// Starts each test with a folder that is set up and actions 0 to 2 issued. Action 3 is left
// unissued for the test that issues it itself. Some tests call SetUp again to get a fresh study
// within one test body.
struct Sync : ExchangeFixture {
    void SetUp() override {
        ExchangeFixture::SetUp();
        X::setup(folder);
        for (int i = 0; i < 3; ++i) A::issue(*study, rec(i), "lead");
    }
    // The reference is written last, so it replaces a "ref" already in the extra members.
    json ref(int i, json extra = json::object()) const {
        extra["ref"] = rec(i).ref.toStdString();
        return extra;
    }
    // A message file is in one of three places: waiting in the inbox, filed in processed once
    // handled, or set aside in rejected. The tests read these lists to see which way a file went.
    QStringList inbox_files() const { return names_in(inbox()); }
    QStringList processed() const { return names_in(inbox("processed")); }
    QStringList rejected() const { return names_in(inbox("rejected")); }
    // The key of a message without an id: its content, members sorted, no blanks.
    static QString digest(const json& msg) {
        // Parsing into plain nlohmann::json sorts the members by key and dump() without an indent
        // writes no blanks, so {"b": 1, "a": 2} becomes {"a":2,"b":1} before hashing. Order and
        // layout of the file drop out of the key.
        const std::string canonical = nlohmann::json::parse(msg.dump()).dump();
        return "sha256:" + QString::fromLatin1(
                               QCryptographicHash::hash(QByteArray::fromStdString(canonical), QCryptographicHash::Sha256)
                                   .toHex());
    }
    // The key such messages were recorded under before: their file's bytes.
    static QString byte_digest(const QString& path) {
        // Depends on the exact file: one more blank at its end gives another key.
        return "sha256:" + QString::fromLatin1(QCryptographicHash::hash(bytes_of(path), QCryptographicHash::Sha256).toHex());
    }
};

// An inbox without messages and an exchange folder that was never set up both give a quiet, empty
// report, not an error.
TEST_F(Sync, EmptyOrMissingInbox) {
    auto r = X::sync(*study);
    EXPECT_TRUE(r.applied.isEmpty() && r.skipped.isEmpty() && r.errors.isEmpty());
    EXPECT_FALSE(r.changed());
    study->workflow->exchange_folder = tmp.filePath("bare");
    EXPECT_FALSE(X::sync(*study).changed());
}

TEST_F(Sync, AppliedMessageIsFiledOnlyOnceTheStudyIsSaved) {
    drop("a.json", message("action.accepted", ref(0, {{"by", "owner"}}), "id-a", "2026-01-01T10:00:00Z"));
    const json n = message("action.accepted", ref(1, {{"by", "owner"}}), "", "2026-01-01T10:00:01Z");
    drop("n.json", n);
    auto r = X::sync(*study, QString(), true, /*saved=*/false);
    EXPECT_EQ(r.applied, QStringList({rec(0).ref + ": accepted by owner", rec(1).ref + ": accepted by owner"}));
    EXPECT_TRUE(r.changed());
    // The one without an id is recorded by the digest of its content.
    EXPECT_EQ(study->workflow->applied, QStringList({"id-a", digest(n)}));
    // The files must stay while the study is unsaved. Its list of applied keys exists only in
    // memory so far; were the files moved now and the study closed without saving, the messages
    // would be lost to it.
    EXPECT_EQ(inbox_files(), QStringList({"a.json", "n.json"}));
    EXPECT_TRUE(processed().isEmpty());

    // Still unsaved: skipped, not filed.
    r = X::sync(*study, QString(), true, false);
    EXPECT_EQ(r.skipped, QStringList({"a.json: already applied", "n.json: already applied"}));
    EXPECT_EQ(inbox_files(), QStringList({"a.json", "n.json"}));
    // Saved now: filed.
    r = X::sync(*study);
    EXPECT_EQ(r.skipped, QStringList({"a.json: already applied", "n.json: already applied"}));
    EXPECT_FALSE(r.changed());
    EXPECT_EQ(processed(), QStringList({"a.json", "n.json"}));
    EXPECT_TRUE(inbox_files().isEmpty());
}

TEST_F(Sync, UnsavedSyncUndoneReadsTheMessageAgain) {
    drop("a.json", message("action.accepted", ref(0, {{"by", "owner"}}), "id-a", "2026-01-01T10:00:00Z"));
    // The dump taken before is the state an undo returns to. The applied keys are part of the
    // study, so going back removes the key together with the change it stands for, and the message
    // is new again.
    const auto saved = study->model_dump();
    EXPECT_TRUE(X::sync(*study, QString(), true, false).changed());
    auto undone = hzn::model::Study::model_validate(saved);   // the sync undone
    auto r = X::sync(*undone, QString(), true, false);
    EXPECT_EQ(r.applied, QStringList({rec(0).ref + ": accepted by owner"}));
    EXPECT_EQ(undone->recommendations[0]->stage, "Accepted");
}

TEST_F(Sync, RefusedThenRetriedInALaterPass) {
    // Sent first but refused at first, because no response has been given yet. Once 2.json is
    // applied, a later pass of the same run tries it again and it succeeds. 3.json has no closure
    // request to decide in any pass, so its error is reported once, after the passes.
    drop("1.json", message("action.closure_requested", ref(0, {{"by", "owner"}}), "c", "2026-01-01T10:00:00Z"));
    drop("2.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "done"}}), "r",
                           "2026-01-01T11:00:00Z"));
    drop("3.json", message("action.closure_decided", ref(1, {{"by", "boss@site.example"}}), "x",
                           "2026-01-01T12:00:00Z"));
    auto r = X::sync(*study);
    EXPECT_EQ(r.applied, QStringList({rec(0).ref + ": response submitted by owner",
                                      rec(0).ref + ": closure requested by owner"}));
    EXPECT_EQ(r.errors, QStringList({"3.json: " + rec(1).ref + ": no closure request is waiting for a decision"}));
    EXPECT_EQ(rec(0).stage, "Closure requested");
    // Messages applied in this very run stay too: their changes came after the last save. They
    // leave at after_save or at a later sync of the saved study.
    EXPECT_EQ(inbox_files(), QStringList({"1.json", "2.json", "3.json"}));
    // Keys are recorded in the order of applying, not of sending: "r" was sent an hour after "c".
    EXPECT_EQ(study->workflow->applied, QStringList({"r", "c"}));
    // The refused one is tried again at the next run; the applied ones are filed.
    r = X::sync(*study);
    EXPECT_EQ(r.skipped, QStringList({"1.json: already applied", "2.json: already applied"}));
    EXPECT_EQ(r.errors.size(), 1);
    EXPECT_EQ(inbox_files(), QStringList({"3.json"}));
}

TEST_F(Sync, BadFilesAreSetAsideOrLeftWithAReason) {
    json foreign = message("action.accepted", ref(0), "f", "2026-01-01T10:00:00Z");
    foreign["schema"] = "zirv.exchange/2";
    drop("foreign.json", foreign);
    json bad = message("action.accepted", ref(0), "m", "2026-01-01T10:00:01Z");
    bad["payload"]["by"] = 42;
    drop("malformed.json", bad);
    drop("list.json", json::array());
    // A file cut off in the middle may still be arriving, so it is reported as skipped and stays
    // where it is, to be read when it is whole.
    drop_text("half.json", "{\"schema\": \"zirv.ex");
    const QString target = tmp.filePath("target.json");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(hzn::jsonio::dumps(message("action.accepted", ref(0), "t", ""))));
    }
    // The link leads to a well-formed message outside the inbox. It must be turned away for being
    // a link, before its content counts; the same goes for the size of big.json, so the empty time
    // in these two is not what gets reported.
    std::filesystem::create_symlink(target.toStdString(), inbox("link.json").toStdString());
    // 2 << 20 is 2,097,152 characters, twice the limit of 1 MiB, in the response alone.
    drop("big.json", message("action.response", ref(0, {{"response", std::string(2 << 20, 'x')}}), "b", ""));
    drop("ghost.json", message("action.accepted", {{"ref", "REC-999"}}, "g", "2026-01-01T10:00:02Z"));
    drop("odd.json", message("action.renamed", ref(0), "o", "2026-01-01T10:00:03Z"));
    // Well formed, but the decider is not the action's approver and no extension was requested.
    // The reason expected below is the one about the approver.
    drop("forged.json", message("action.extension_decided", ref(0, {{"by", "mallory@x"}}), "z", "2026-01-01T10:00:04Z"));

    auto r = X::sync(*study);
    EXPECT_TRUE(r.applied.isEmpty());
    EXPECT_EQ(r.skipped, QStringList({"half.json: not read yet (not valid JSON)"}));
    // The order has two parts. Files turned away while reading come first, by name: big, link,
    // list. Messages that could be read follow by their sent_at, from foreign at 10:00:00 to
    // forged at 10:00:04.
    EXPECT_EQ(r.errors, QStringList({
                            "big.json: larger than 1 MiB; moved to inbox/rejected",
                            "link.json: not a regular file; moved to inbox/rejected",
                            "list.json: not a message envelope (a JSON object with a study_id); moved to inbox/rejected",
                            "foreign.json: not a zirv.exchange/1 message",
                            "malformed.json: malformed message (payload 'by' must be text); moved to inbox/rejected",
                            "ghost.json: 'no action REC-999 in this study'",
                            "odd.json: \"unknown message type 'action.renamed'\"",
                            "forged.json: " + rec(0).ref + ": decision by mallory@x is not from the approver of record",
                        }));
    // What stays could still be handled by a later run, for example once the missing action
    // exists. What went to rejected can't become a usable message by waiting.
    EXPECT_EQ(inbox_files(), QStringList({"foreign.json", "forged.json", "ghost.json", "half.json", "odd.json"}));
    EXPECT_EQ(rejected(), QStringList({"big.json", "link.json", "list.json", "malformed.json"}));
    // The link itself was moved; its target is untouched where it was.
    EXPECT_TRUE(std::filesystem::is_symlink(inbox("rejected/link.json").toStdString()));
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(rec(0).stage, "Issued");
    // A refused message leaves no key behind; with one it would be skipped as already applied at
    // the next run.
    EXPECT_TRUE(study->workflow->applied.isEmpty());
}

TEST_F(Sync, WithoutArchiveNothingMoves) {
    json bad = message("action.accepted", ref(0), "m", "");
    bad["id"] = 5;
    drop("malformed.json", bad);
    drop("n.json", message("action.accepted", ref(0, {{"by", "o"}}), "", "2026-01-01T10:00:00Z"));
    auto r = X::sync(*study, QString(), false);
    // The reason lacks the "moved to inbox/rejected" ending, since with archive off the file
    // stays. The other message is applied all the same: the flag governs files, not changes.
    EXPECT_EQ(r.errors, QStringList({"malformed.json: malformed message ('id' must be text)"}));
    EXPECT_EQ(r.applied.size(), 1);
    EXPECT_EQ(inbox_files(), QStringList({"malformed.json", "n.json"}));
}

// The id alone decides, although the two times differ. Adding evidence twice would leave two
// items, so the count shows whether the key of the first file was already known when the second
// was reached, within the same run.
TEST_F(Sync, DuplicateIdInOneRunIsAppliedOnce) {
    const json p = ref(0, {{"by", "owner"}, {"evidence", json::array({{{"name", "photo"}, {"link", "https://p"}}})}});
    drop("1.json", message("action.evidence", p, "same", "2026-01-01T10:00:00Z"));
    drop("2.json", message("action.evidence", p, "same", "2026-01-01T10:00:01Z"));
    auto r = X::sync(*study);
    EXPECT_EQ(r.applied.size(), 1);
    EXPECT_EQ(r.skipped, QStringList({"2.json: already applied"}));
    EXPECT_EQ(rec(0).evidence.size(), 1u);
    EXPECT_EQ(study->workflow->applied, QStringList({"same"}));
}

TEST_F(Sync, FilingNeverReplaces) {
    drop("processed/a.json", json{{"old", 1}});
    // Both names are taken, so the search for a free one has to go on to "a (3).json".
    drop("processed/a (2).json", json{{"old", 2}});
    drop("a.json", message("action.accepted", ref(0, {{"by", "o"}}), "", "2026-01-01T10:00:00Z"));
    EXPECT_TRUE(X::sync(*study).changed());
    // The sync applied the message but left its file in the inbox; this call does the filing.
    X::after_save(*study);
    EXPECT_EQ(processed(), QStringList({"a (2).json", "a (3).json", "a.json"}));
    EXPECT_EQ(bytes_of(inbox("processed/a.json")), QByteArray::fromStdString(hzn::jsonio::dumps(json{{"old", 1}})));
    QDir().mkpath(inbox("rejected"));
    drop("rejected/b.json", json{{"old", 3}});
    // Setting aside follows the same naming rule as filing: "b.json" is taken in rejected, so this
    // one becomes "b (2).json".
    drop("b.json", json::array());
    X::sync(*study);
    EXPECT_EQ(rejected(), QStringList({"b (2).json", "b.json"}));
}

TEST_F(Sync, ForgedDecisionThenTheRealOne) {
    A::request_extension(rec(2), in_days(50), "parts", "owner");
    // The payload names no decider. The expected error shows that another address is judged in its
    // place, and that it is not the approver's.
    drop("f.json", message("action.extension_decided", ref(2, {{"approved", true}}), "f", "2026-01-01T10:00:00Z"));
    drop("g.json", message("action.extension_decided", ref(2, {{"approved", true}, {"by", "boss@site.example"}}), "g",
                           "2026-01-01T10:00:01Z"));
    auto r = X::sync(*study);
    EXPECT_EQ(r.errors, QStringList({"f.json: " + rec(2).ref +
                                     ": decision by flow@site.example is not from the approver of record"}));
    // The refusal must leave the extension request open, so that the approver's decision, sent one
    // second later, still finds it in the same run.
    EXPECT_EQ(r.applied, QStringList({rec(2).ref + ": due-date extension approved by boss@site.example"}));
    EXPECT_EQ(rec(2).revised_due_date, in_days(50));
}

TEST_F(Sync, TheRoadOfOneAction) {
    auto& r = rec(3);
    r.approver_email = "approver@site.example";
    // This action was not issued by SetUp, so it goes through the full course here: issued with a
    // message, accepted and answered by the owner, decided in the program, and told back to the
    // flows.
    const QStringList issued = X::issue_actions(*study, {study->recommendations[3]}, {}, "lead");
    ASSERT_EQ(issued.size(), 1);
    EXPECT_EQ(hzn::jsonio::loads(bytes_of(issued[0]).toStdString())["payload"]["stage"], "Issued");
    drop("1.json", message("action.accepted", ref(3, {{"by", "owner"}}), "m1", "2026-01-01T09:00:00Z"));
    // The request brings its own response and evidence, which must be taken in before closure is
    // judged; a bare request on an action without a response is refused.
    drop("2.json", message("action.closure_requested",
                           ref(3, {{"by", "owner"}, {"response", "Relief valve resized"},
                                   {"evidence", json::array({{{"name", "calc"}, {"link", "https://sp/calc.pdf"}}})}}),
                           "m2", "2026-01-01T10:00:00Z"));
    auto report = X::sync(*study, QString(), true, false);
    EXPECT_EQ(report.applied, QStringList({r.ref + ": accepted by owner", r.ref + ": closure requested by owner"}));
    EXPECT_EQ(r.stage, "Closure requested");
    // The approver decides in the program; the flows hear of it.
    A::decide_closure(r, true, "approver@site.example", "ok");
    const auto told = X::post_decision(*study, r, "closure", {}, "approver");
    ASSERT_TRUE(told);
    const json m = hzn::jsonio::loads(bytes_of(*told).toStdString());
    EXPECT_EQ(m["type"], "closure.decided");
    EXPECT_EQ(m["payload"]["stage"], "Closed");
    // The evidence that came in with the owner's message goes out again with the decision.
    EXPECT_EQ(m["payload"]["evidence"].size(), 1u);
    // Saved, the next sync files both messages.
    report = X::sync(*study);
    EXPECT_EQ(report.skipped, QStringList({"1.json: already applied", "2.json: already applied"}));
    EXPECT_EQ(processed(), QStringList({"1.json", "2.json"}));
    EXPECT_TRUE(inbox_files().isEmpty());
    EXPECT_EQ(study->workflow->applied, QStringList({"m1", "m2"}));
}

TEST_F(Sync, AReplyOlderThanTheActionsLastChangeIsSetAside) {
    // Its time, 10:00 on 1 June 2026, becomes the mark against which later replies to this action
    // are judged.
    drop("new.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "newer"}}), "n",
                             "2026-06-01T10:00:00Z"));
    ASSERT_TRUE(X::sync(*study).changed());
    drop("old.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "from 2020"}}), "o",
                             "2020-03-01T10:00:00Z"));
    // Unsaved: reported, and set aside once the study is saved.
    auto r = X::sync(*study, QString(), true, /*saved=*/false);
    EXPECT_TRUE(r.applied.isEmpty());
    EXPECT_EQ(r.errors, QStringList({"old.json: " + rec(0).ref +
                                     ": older than the action's last change; moved to inbox/rejected when the "
                                     "study is saved"}));
    EXPECT_EQ(rec(0).response, "newer");
    // The stale reply is not recorded as applied: nothing of it reached the study.
    EXPECT_EQ(study->workflow->applied, QStringList({"n"}));
    EXPECT_TRUE(inbox_files().contains("old.json"));
    // after_save returns what it could not move, so an empty list means success. It also carries
    // out the setting aside that the unsaved sync had put off.
    EXPECT_TRUE(X::after_save(*study).isEmpty());
    EXPECT_FALSE(inbox_files().contains("old.json"));
    EXPECT_TRUE(rejected().contains("old.json"));
    EXPECT_FALSE(processed().contains("old.json"));
    // Saved: set aside at once, never filed as handled.
    drop("old2.json", message("action.evidence",
                              ref(0, {{"by", "owner"}, {"evidence", json::array({{{"name", "old photo"}}})}}), "o2",
                              "2026-06-01T09:59:59.999Z"));
    r = X::sync(*study);
    EXPECT_EQ(r.errors, QStringList({"old2.json: " + rec(0).ref +
                                     ": older than the action's last change; moved to inbox/rejected"}));
    EXPECT_EQ(rejected(), QStringList({"old.json", "old2.json"}));
    EXPECT_FALSE(processed().contains("old2.json"));
    EXPECT_TRUE(rec(0).evidence.empty());
    // Without archive: reported, left where it is.
    drop("old3.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "x"}}), "o3",
                              "2026-05-01T10:00:00Z"));
    r = X::sync(*study, QString(), false);
    EXPECT_EQ(r.errors, QStringList({"old3.json: " + rec(0).ref + ": older than the action's last change"}));
    EXPECT_TRUE(inbox_files().contains("old3.json"));
    // Taken away by hand, as the next sync runs with archive on and would report it once more.
    QFile::remove(inbox("old3.json"));
    // The same time as the last change, a later one, and the other actions are applied.
    drop("same.json", message("action.evidence",
                              ref(0, {{"by", "owner"}, {"evidence", json::array({{{"name", "photo"}}})}}), "s",
                              "2026-06-01T12:00:00+02:00"));
    drop("later.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "latest"}}), "l",
                               "2026-06-02T10:00:00Z"));
    // Applied in spite of its 2019 time: no reply to action 1 has come before, and issuing it in
    // SetUp does not count as a change that makes an acceptance stale.
    drop("other.json", message("action.accepted", ref(1, {{"by", "owner"}}), "x", "2019-01-01T00:00:00Z"));
    drop("odd.json", message("action.renamed", ref(0), "y", "2019-01-01T00:00:00Z"));   // unknown before stale
    r = X::sync(*study);
    EXPECT_EQ(r.errors, QStringList({"odd.json: \"unknown message type 'action.renamed'\""}));
    EXPECT_EQ(r.applied.size(), 3);
    EXPECT_EQ(rec(0).response, "latest");
    EXPECT_EQ(rec(0).evidence.size(), 1u);
    EXPECT_EQ(rec(1).stage, "Accepted");
}

// The flow's own time of its last step orders its replies, never the time
// of the sync that applied it; a time more than a day ahead is reported and
// orders nothing.
TEST_F(Sync, AReplyDatedAheadIsOrderedByItsOwnTime) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* what;
        QDateTime ahead;
        bool later_applied;   // the true reply sent a minute before the first sync
    };
    // An hour ahead is within the one day allowed, so the first reply's time stands as the mark
    // and the second, 61 minutes earlier, is refused. The time in 2099 is beyond it: the reply is
    // applied but sets no mark, and the second one gets through.
    const Case cases[] = {
        {"an hour ahead", now.addSecs(3600), false},
        {"in 2099", QDateTime(QDate(2099, 1, 1), QTime(0, 0), QTimeZone::utc()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The same text goes into the message and into the expected error, so the report must
        // quote the time as it was sent.
        const QString stamp = c.ahead.toString(Qt::ISODate);
        drop("f.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "first"}}), "f", stamp));
        auto r = X::sync(*study);
        ASSERT_TRUE(r.changed());
        if (c.later_applied) {
            EXPECT_EQ(r.errors, QStringList({"f.json: sent_at " + stamp +
                                             " is more than a day ahead of this computer's clock: applied, but "
                                             "later replies are not judged against it"}));
        } else {
            EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
        }
        drop("g.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "second"}}), "g",
                               now.addSecs(-60).toString(Qt::ISODateWithMs)));
        r = X::sync(*study);
        EXPECT_EQ(rec(0).response, c.later_applied ? "second" : "first");
        // Refused: set aside where the user sees it, never filed as handled.
        EXPECT_EQ(rejected().contains("g.json"), !c.later_applied);
        EXPECT_FALSE(processed().contains("g.json"));
        // In the 2099 case f.json is skipped in this run as already applied, and the warning about
        // its time must not come up again.
        EXPECT_EQ(r.errors.isEmpty(), c.later_applied) << r.errors.join('\n').toStdString();
        // The rejected folder lies inside the inbox, so this clears both before the next case;
        // leftovers would spoil its checks.
        QDir(inbox()).removeRecursively();
    }
}

// A change the program made to the field a reply would change counts as the
// action's last change too; one of another field does not.
TEST_F(Sync, ALocalChangeOfTheSameFieldCounts) {
    // A change made in the program carries today's time. For action 0 it touches the response, for
    // action 1 the evidence, which lets the messages from 2020 below meet both a matching and a
    // different field.
    A::submit_response(rec(0), "typed in Zirv", json::array(), "lead");
    A::add_evidence(rec(1), "photo", "", "lead");
    drop("r0.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "from 2020"}}), "r0",
                            "2020-03-01T10:00:00Z"));
    drop("r1.json", message("action.response", ref(1, {{"by", "owner"}, {"response", "from 2020"}}), "r1",
                            "2020-03-01T10:00:01Z"));
    // One second later than r1.json, which is applied first, so the order among replies does not
    // stop it. What refuses it is the evidence added in the program.
    drop("e1.json", message("action.evidence",
                            ref(1, {{"by", "owner"}, {"evidence", json::array({{{"name", "old"}}})}}), "e1",
                            "2020-03-01T10:00:02Z"));
    const auto r = X::sync(*study);
    EXPECT_EQ(rec(0).response, "typed in Zirv");
    EXPECT_EQ(rec(1).response, "from 2020");   // only its evidence was changed here
    EXPECT_EQ(rec(1).evidence.size(), 1u);
    EXPECT_EQ(r.applied, QStringList({rec(1).ref + ": response submitted by owner"}));
    // Errors come in the order of sending, r0 before e1; the folder listing below is by name, e1
    // before r0.
    EXPECT_EQ(r.errors, QStringList({"r0.json: " + rec(0).ref +
                                         ": older than the action's last change; moved to inbox/rejected",
                                     "e1.json: " + rec(1).ref +
                                         ": older than the action's last change; moved to inbox/rejected"}));
    EXPECT_EQ(rejected(), QStringList({"e1.json", "r0.json"}));
}

// A time in small letters is read; a message without a readable time is
// malformed: it cannot be ordered against the action's changes.
TEST_F(Sync, AMessageWithoutAReadableTimeIsRejected) {
    A::submit_response(rec(0), "typed in Zirv", json::array(), "lead");
    json none = message("action.response", ref(0, {{"by", "owner"}, {"response", "x"}}), "a", "");
    // An empty time would still be text. Removing the member gives the other case, and each has
    // its own reason in the report.
    none.erase("sent_at");
    drop("none.json", none);
    drop("bad.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "y"}}), "b", "soon"));
    drop("small.json", message("action.accepted", ref(1, {{"by", "owner"}}), "c", "2026-01-01t10:00:00z"));
    const auto r = X::sync(*study);
    EXPECT_EQ(r.applied, QStringList({rec(1).ref + ": accepted by owner"}));
    EXPECT_EQ(r.errors,
              QStringList({"none.json: malformed message ('sent_at' must be text); moved to inbox/rejected",
                           "bad.json: malformed message ('sent_at' is not an RFC 3339 time); moved to inbox/rejected"}));
    EXPECT_EQ(rec(0).response, "typed in Zirv");
    EXPECT_EQ(rejected(), QStringList({"bad.json", "none.json"}));
}

// A reply without a zone is read as UTC: the same reply is judged the same
// way wherever the computer is.
TEST_F(Sync, ATimeWithoutAZoneIsJudgedTheSameInEveryTimeZone) {
    // qgetenv gives a null array when the variable is not set and an empty one when it is set to
    // nothing. The restore at the end tells the two apart.
    const QByteArray saved = qgetenv("TZ");
    for (const char* zone : {"UTC", "America/Los_Angeles"}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        ::tzset();
        SetUp();
        drop("new.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "newer"}}), "n",
                                 "2026-06-01T10:00:00Z"));
        ASSERT_TRUE(X::sync(*study).changed());
        // An hour earlier in UTC, six hours later in Los Angeles.
        drop("old.json", message("action.response", ref(0, {{"by", "owner"}, {"response", "older"}}), "o",
                                 "2026-06-01T09:00:00"));
        const auto r = X::sync(*study);
        // Read as local time in Los Angeles, seven hours behind UTC in June, 09:00 would be 16:00
        // UTC and the older reply would win over the one from 10:00.
        EXPECT_TRUE(r.applied.isEmpty());
        EXPECT_EQ(rec(0).response, "newer");
        EXPECT_EQ(rejected(), QStringList({"old.json"}));
        // The second zone uses the same file names, so the files of the first must be gone.
        QDir(inbox()).removeRecursively();
    }
    if (saved.isNull()) qunsetenv("TZ");
    else qputenv("TZ", saved);
    ::tzset();
}

// A message without an id is known by its content: another layout of the
// same message is applied once; a study that recorded one by its bytes
// still knows it.
TEST_F(Sync, AMessageWithoutAnIdIsKnownByItsContent) {
    const json m = message("action.evidence",
                           ref(0, {{"by", "owner"}, {"evidence", json::array({{{"name", "photo \u00e9"}}})}}), "",
                           "2026-01-01T10:00:00Z");
    const std::string text = hzn::jsonio::dumps(m);
    // The json type here keeps members in the order of insertion, so copying from the back really
    // writes another order. This turns round the outer members only.
    json reordered = json::object();
    for (auto it = m.rbegin(); it != m.rend(); ++it) reordered[it.key()] = it.value();
    // Writes the accented letter as an escape. The bytes differ but the parsed text is the same,
    // so the key must be too.
    hzn::jsonio::WriteOptions escaped;
    escaped.ensure_ascii = true;
    drop_text("1.json", text);
    drop_text("2.json", text + " ");
    drop_text("3.json", text + "\n");
    drop_text("4.json", "\xEF\xBB\xBF" + text);
    drop("5.json", reordered);
    drop_text("6.json", hzn::jsonio::dumps(m, escaped));
    auto r = X::sync(*study, QString(), true, false);
    EXPECT_EQ(r.applied, QStringList({rec(0).ref + ": evidence added by owner"}));
    // Six files hold one message: the first is applied and the other five are known by then. In
    // the next run the first is known as well, which makes six.
    EXPECT_EQ(r.skipped.size(), 5);
    EXPECT_EQ(rec(0).evidence.size(), 1u);
    EXPECT_EQ(study->workflow->applied, QStringList({digest(m)}));
    // Another run: every copy already applied.
    r = X::sync(*study, QString(), true, false);
    EXPECT_TRUE(r.applied.isEmpty());
    EXPECT_EQ(r.skipped.size(), 6);

    // An older study recorded the message by the digest of its file's bytes.
    QDir(inbox()).removeRecursively();
    SetUp();
    json old = m;
    // The message was built for the earlier study; it must name the one SetUp has just made, or it
    // would not be meant for this study.
    old["study_id"] = study->id.toStdString();
    drop("old.json", old);
    // Taken from the file after it is written, because this key covers the bytes as they lie in
    // the folder.
    study->workflow->applied = {byte_digest(inbox("old.json"))};
    r = X::sync(*study);
    EXPECT_TRUE(r.applied.isEmpty());
    EXPECT_EQ(r.skipped, QStringList({"old.json: already applied"}));
    // Skipping must come from recognising the old key: had the message been applied, there would
    // be one item here.
    EXPECT_TRUE(rec(0).evidence.empty());
    EXPECT_EQ(processed(), QStringList({"old.json"}));
}

// What a save could not file is said, not swallowed.
TEST_F(Sync, AfterSaveReportsWhatItCouldNotFile) {
    drop("a.json", message("action.accepted", ref(0, {{"by", "owner"}}), "a", "2026-01-01T10:00:00Z"));
    ASSERT_TRUE(X::sync(*study, QString(), true, false).changed());
    // Takes away the target between sync and save, so that the filing fails after the change
    // itself has been made.
    QDir(inbox("processed")).removeRecursively();
    EXPECT_EQ(X::after_save(*study),
              QStringList({"a.json: not moved to inbox/processed (inbox/processed is missing or not a folder)"}));
    EXPECT_EQ(inbox_files(), QStringList({"a.json"}));
    // Nothing waits any more: the next sync files it.
    EXPECT_TRUE(X::after_save(*study).isEmpty());
    QDir().mkpath(inbox("processed"));
    X::sync(*study);
    EXPECT_EQ(processed(), QStringList({"a.json"}));
}

// A message without an id stays in the inbox when it cannot be filed; it is
// still applied once only.
TEST_F(Sync, AMessageWithoutAnIdIsAppliedOnceWhereverItsFilingFails) {
    enum Filing { NoProcessedFolder, ProcessedIsALink, ProcessedIsAFile, NoArchive };
    // Each round builds its own study and inbox, as the key recorded in one round must not help
    // the next.
    for (Filing how : {NoProcessedFolder, ProcessedIsALink, ProcessedIsAFile, NoArchive}) {
        SCOPED_TRACE(int(how));
        auto s = hzn::testkit::build_study();
        s->workflow->exchange_folder = folder;
        s->recommendations[0]->owner_email = "owner@site.example";
        s->recommendations[0]->due_date = in_days(30);
        A::issue(*s, *s->recommendations[0], "lead");
        // Rebuilds the inbox without its subfolders. That alone is the NoProcessedFolder case; the
        // others add a link or a file named processed, or switch archive off.
        QDir(inbox()).removeRecursively();
        QDir().mkpath(inbox());
        const QString outside = tmp.filePath("elsewhere");
        QDir().mkpath(outside);
        if (how == ProcessedIsALink)
            std::filesystem::create_symlink(outside.toStdString(), inbox("processed").toStdString());
        if (how == ProcessedIsAFile) drop_text("processed", "not a folder");
        json m = message("action.evidence",
                         {{"ref", s->recommendations[0]->ref.toStdString()}, {"by", "owner"},
                          {"evidence", json::array({{{"name", "photo"}, {"link", "https://p"}}})}},
                         "", "2026-01-01T10:00:00Z");
        m["study_id"] = s->id.toStdString();
        drop("e.json", m);
        const bool archive = how != NoArchive;
        // The first run applies the message, the other two must skip it. Calling after_save each
        // time gives the filing a fresh chance to go wrong in between.
        for (int run = 0; run < 3; ++run) {
            const auto r = X::sync(*s, QString(), archive);
            EXPECT_EQ(r.applied.size(), run == 0 ? 1 : 0) << run;
            if (run > 0) {
                EXPECT_EQ(r.skipped, QStringList({"e.json: already applied"}));
            }
            X::after_save(*s);
        }
        EXPECT_EQ(s->recommendations[0]->evidence.size(), 1u);
        EXPECT_EQ(s->workflow->applied, QStringList({digest(m)}));
        // Checked with contains, since in the ProcessedIsAFile case the inbox also holds the file
        // named processed.
        EXPECT_TRUE(inbox_files().contains("e.json"));
        // A link named processed must not be followed, so nothing may arrive in the folder it
        // leads to.
        EXPECT_TRUE(names_in(outside).isEmpty());
    }
}

TEST_F(Sync, AStudyTypeOtherThanTheDecisionsIsUnknownAndLeft) {
    study->approval->approver = "chief@site.example";
    A::submit_study(*study, "lead");
    // Sent by the approver and marked approved, so it has what a study decision needs except the
    // type. If the type were judged by its "study." beginning, the study would leave "In review".
    drop("d.json", message("study.deleted", {{"by", "chief@site.example"}, {"approved", true}}, "d",
                           "2026-01-01T10:00:00Z"));
    const auto r = X::sync(*study);
    EXPECT_TRUE(r.applied.isEmpty());
    EXPECT_EQ(r.errors, QStringList({"d.json: \"unknown message type 'study.deleted'\""}));
    EXPECT_EQ(study->approval->state, "In review");
    EXPECT_TRUE(study->workflow->applied.isEmpty());
    EXPECT_EQ(inbox_files(), QStringList({"d.json"}));
}

TEST_F(Sync, AnInboxThatIsALinkIsRefused) {
    const QString outside = tmp.filePath("outside");
    // The folder behind the link has a processed folder and a good message, so reading and filing
    // would both work if the link were followed. Only the check of the inbox itself can stop this.
    QDir().mkpath(outside + "/processed");
    hzn::files::write_atomic(outside + "/m.json",
                             QByteArray::fromStdString(hzn::jsonio::dumps(message(
                                 "action.accepted", ref(0, {{"by", "owner"}}), "m", "2026-01-01T10:00:00Z"))));
    QDir(inbox()).removeRecursively();
    std::filesystem::create_symlink(outside.toStdString(), inbox().toStdString());
    const auto r = X::sync(*study);
    EXPECT_TRUE(r.applied.isEmpty());
    EXPECT_EQ(r.errors, QStringList({"inbox: refused: the folder is a link, not a folder inside the exchange folder"}));
    EXPECT_EQ(rec(0).stage, "Issued");
    EXPECT_EQ(names_in(outside), QStringList({"m.json"}));
    EXPECT_TRUE(names_in(outside + "/processed").isEmpty());
    // Turning archive off does not lift the refusal: it concerns reading the folder, not just
    // moving files in it.
    EXPECT_TRUE(X::sync(*study, QString(), false).applied.isEmpty());   // still refused
}
