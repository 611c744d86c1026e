// What the program writes, and what the flows may write, passes the
// published schemas as a flow's JSON schema validator reads them.
#include "fixture.h"

#include <QProcess>

using namespace xtest;
namespace A = hzn::actions;

namespace {

// Arguments are the exchange folder, then pairs of kind and path. An action message has one action
// as its payload, whereas a snapshot holds a list, so its actions are checked one by one. A kind
// other than outbox or summary is read as an inbox message. The first failed validation raises,
// which ends the script with a non-zero code.
const char* VALIDATE = R"PY(
import json, sys
import jsonschema
folder = sys.argv[1]
def load(p):
    with open(p, encoding="utf-8") as f:
        return json.load(f)
env = load(folder + "/schemas/envelope.schema.json")
act = load(folder + "/schemas/action.schema.json")
inb = load(folder + "/schemas/inbox-payload.schema.json")
for kind, path in zip(sys.argv[2::2], sys.argv[3::2]):
    doc = load(path)
    if kind == "outbox":
        jsonschema.validate(doc, env)
        if doc["type"] == "study.snapshot":
            for a in doc["payload"]["actions"]:
                jsonschema.validate(a, act)
        else:
            jsonschema.validate(doc["payload"], act)
    elif kind == "summary":
        for a in doc["actions"]:
            jsonschema.validate(a, act)
    else:
        jsonschema.validate(doc, env)
        jsonschema.validate(doc["payload"], inb)
    print("ok", kind, path)
)PY";

// A missing interpreter makes waitForFinished return false. The exit status is looked at before
// the exit code, since the code means nothing after a crash.
bool have_jsonschema() {
    QProcess p;
    p.start("/usr/bin/python3", {"-c", "import jsonschema"});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

using Schemas = ExchangeFixture;

TEST_F(Schemas, MessagesAndSummariesPassThePublishedSchemas) {
    if (!have_jsonschema()) GTEST_SKIP() << "python3-jsonschema is not installed (scripts/deps.sh --tests)";
    // The script loads its schemas from this folder, so the folder has to be set up before it
    // runs.
    X::setup(folder);
    QStringList args = {"-c", VALIDATE, folder};
    auto& r = rec(0);
    r.approver_email = "own@site.example";
    for (const QString& p : X::issue_actions(*study, {study->recommendations[0], study->recommendations[1]}, {}, "ann"))
        args << "outbox" << p;
    // These steps depend on each other: closure is requested after a response and decided after
    // the request, by the address set above as approver. The check mark in the response takes text
    // outside ASCII through writing and validating.
    A::request_extension(rec(1), in_days(45), "parts late", "owner");
    A::submit_response(r, "done \u2713", json::array({{{"name", "photo"}, {"link", "https://p"}}}), "owner");
    A::request_closure(r, "owner", "");
    A::decide_closure(r, true, "own@site.example", "");
    // post_decision returns an optional; taking its value relies on the study having an exchange
    // folder.
    args << "outbox" << *X::post_decision(*study, r, "closure", {}, "ann");
    args << "outbox" << *X::post_decision(*study, rec(1), "extension", {}, "ann");
    const QStringList published = X::publish(*study, {}, "/x/u.zirv", "ann");
    args << "summary" << published[0] << "outbox" << published[1];
    // One sample for each of six message types the flows may send. The first has seven digits of
    // fractional seconds, which the envelope schema must let through.
    const json samples[] = {
        message("action.accepted", {{"ref", "REC-001"}, {"by", "o@x"}}, "a1", "2026-01-01T10:00:00.1234567Z"),
        message("action.response",
                {{"rec_id", "x"}, {"response", "r"}, {"evidence", json::array({{{"name", "n"}, {"link", "l"}}})}},
                "a2", "2026-01-01T10:00:00Z"),
        message("action.extension_requested", {{"ref", "REC-001"}, {"requested_date", "2027-01-01"}, {"reason", "x"}},
                "a3", "2026-01-01T10:00:00Z"),
        message("action.extension_decided", {{"ref", "REC-001"}, {"request_id", "q"}, {"approved", true}, {"comment", ""}},
                "a4", "2026-01-01T10:00:00Z"),
        message("action.closure_requested", {{"ref", "REC-001"}, {"note", "n"}}, "a5", "2026-01-01T10:00:00Z"),
        message("study.approval_decided", {{"by", "c@x"}, {"approved", false}, {"comment", "c"}}, "a6",
                "2026-01-01T10:00:00Z"),
    };
    int i = 0;
    for (const json& m : samples) {
        const QString name = QStringLiteral("sample%1.json").arg(i++);
        drop(name, m);
        args << "inbox" << inbox(name);
    }
    QProcess p;
    p.start("/usr/bin/python3", args);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    // Guards against a script that ends well without having read everything. Three arguments are
    // fixed and the rest are pairs: two issued, two decisions, summary, snapshot and six samples
    // make 12 pairs, so 27 arguments give (27 - 3) / 2 = 12 "ok" lines.
    EXPECT_EQ(out.count("ok "), (args.size() - 3) / 2) << out.toStdString();
}
