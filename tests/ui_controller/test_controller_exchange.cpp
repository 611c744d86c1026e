// The study controller and the Power Automate exchange: a reply that a sync
// applied leaves the inbox when the study that records it is saved, and only
// then; the action register page need not be built for it.
#include "core/files.h"
#include "core/jsonio.h"
#include "hzn/actions.h"
#include "hzn/diagnostics.h"
#include "hzn/exchange.h"
#include "hzn/ui/action_board.h"
#include "hzn/ui/controller.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QStandardPaths>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

namespace A = hzn::actions;
namespace X = hzn::exchange;
using hzn::json;

QStringList names_in(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }

struct ControllerExchange : ::testing::Test {
    QTemporaryDir tmp;
    QString folder, file;
    hzn::ui::controller::StudyController ctl;

    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        folder = tmp.filePath("exchange");
        file = tmp.filePath("plant.zirv");
        X::setup(folder);
        auto study = hzn::testkit::build_study();
        study->workflow->exchange_folder = folder;
        for (const auto& r : study->recommendations) {
            r->owner_email = "owner@site.example";
            r->due_date = QDate::currentDate().addDays(30).toString(Qt::ISODate);
        }
        ctl.set_document(study, QString(), {});
        ctl.save_as(file);
        // Issued to the exchange folder, as the issue dialog does.
        X::issue_actions(*ctl.study(), {ctl.study()->recommendations[0]}, QString(), "lead");
        ctl.structural();
        ctl.save();
    }
    hzn::model::Recommendation& rec() const { return *ctl.study()->recommendations[0]; }
    void reply(const QString& name, const QString& id, const QString& type = "action.accepted") const {
        json m = json::object();
        m["schema"] = "zirv.exchange/1";
        m["id"] = id.toStdString();
        m["type"] = type.toStdString();
        m["study_id"] = ctl.study()->id.toStdString();
        m["sent_at"] = "2026-01-01T10:00:00Z";
        m["sender"] = "flow@site.example";
        m["payload"] = json{{"ref", rec().ref.toStdString()}, {"by", "owner"}};
        if (type == "action.evidence") m["payload"]["evidence"] = json::array({{{"name", "photo"}}});
        hzn::files::write_atomic(folder + "/inbox/" + name, QByteArray::fromStdString(hzn::jsonio::dumps(m)));
    }
    // A sync as the register's command takes it: one undo step when anything was applied.
    X::SyncReport sync() {
        auto r = X::sync(*ctl.study(), QString(), true, !ctl.modified());
        if (r.changed()) ctl.structural();
        return r;
    }
    QStringList inbox() const { return names_in(folder + "/inbox"); }
    QStringList processed() const { return names_in(folder + "/inbox/processed"); }
};

TEST_F(ControllerExchange, SavingFilesTheRepliesTheStudyRecords) {
    reply("accepted.json", "m1");
    reply("noid.json", "", "action.evidence");
    const auto r = sync();
    EXPECT_EQ(r.applied.size(), 2);
    EXPECT_EQ(rec().stage, "Accepted");
    EXPECT_EQ(inbox(), QStringList({"accepted.json", "noid.json"}));   // not on disk yet
    ctl.save();
    EXPECT_TRUE(inbox().isEmpty());
    EXPECT_EQ(processed(), QStringList({"accepted.json", "noid.json"}));
    // The study on disk records both.
    hzn::ui::controller::StudyController again;
    again.open(file);
    EXPECT_EQ(again.study()->workflow->applied.size(), 2);
    EXPECT_EQ(again.study()->recommendations[0]->stage, "Accepted");
    EXPECT_EQ(again.study()->recommendations[0]->evidence.size(), 1u);
    const auto second = sync();
    EXPECT_TRUE(second.applied.isEmpty() && second.skipped.isEmpty() && second.errors.isEmpty());
}

TEST_F(ControllerExchange, AFailedSaveFilesNothing) {
    reply("accepted.json", "m1");
    ASSERT_TRUE(sync().changed());
    EXPECT_ANY_THROW(ctl.save_as(tmp.filePath("missing/folder/plant.zirv")));
    EXPECT_EQ(inbox(), QStringList({"accepted.json"}));
    EXPECT_TRUE(processed().isEmpty());
    // Synced again before a save: skipped, never applied twice.
    const auto r = sync();
    EXPECT_EQ(r.skipped, QStringList({"accepted.json: already applied"}));
    EXPECT_EQ(rec().log.size(), 2u);   // issued, accepted
    ctl.save();
    EXPECT_EQ(processed(), QStringList({"accepted.json"}));
}

TEST_F(ControllerExchange, AnUndoneSyncLeavesItsRepliesForTheNextOne) {
    reply("accepted.json", "m1");
    ASSERT_TRUE(sync().changed());
    ctl.undo();
    EXPECT_EQ(rec().stage, "Issued");
    ctl.save();
    EXPECT_EQ(inbox(), QStringList({"accepted.json"}));
    const auto r = sync();
    EXPECT_EQ(r.applied.size(), 1);
    ctl.save();
    EXPECT_EQ(processed(), QStringList({"accepted.json"}));
}

TEST_F(ControllerExchange, TheRegisterPagesSyncAndTheControllersSave) {
    hzn::testing::FakeHost host(&ctl);
    hzn::testing::ScriptedPrompter prompts;
    auto* view = new hzn::ui::action_board::RecommendationsView(&ctl, &host);
    host.add_page("recs", view);
    view->reload();
    reply("accepted.json", "m1");
    view->sync(true);
    EXPECT_EQ(rec().stage, "Accepted");
    EXPECT_TRUE(ctl.modified());
    ctl.save();
    EXPECT_TRUE(inbox().isEmpty());
    EXPECT_EQ(processed(), QStringList({"accepted.json"}));
    view->sync(true);
    EXPECT_EQ(rec().stage, "Accepted");
    EXPECT_FALSE(ctl.modified());
}

// A reply the save could not file is said on the status line while the
// save runs (the window puts it after its own line), and in the log.
TEST_F(ControllerExchange, AReplyTheSaveCannotFileIsReported) {
    QStandardPaths::setTestModeEnabled(true);
    QFile::remove(hzn::diagnostics::log_path());
    QStringList statuses;
    QObject::connect(&ctl, &hzn::ui::host::Controller::status, [&](const QString& t) { statuses << t; });
    reply("accepted.json", "m1");
    ASSERT_TRUE(sync().changed());
    QDir(folder + "/inbox/processed").removeRecursively();
    ctl.save();
    const QString line = "Power Automate replies not filed: accepted.json: not moved to inbox/processed "
                         "(inbox/processed is missing or not a folder)";
    EXPECT_EQ(statuses, QStringList({line}));
    // Nothing comes later to replace what the window shows after the save.
    statuses.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(statuses.isEmpty());
    QFile log(hzn::diagnostics::log_path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(line));
    EXPECT_EQ(inbox(), QStringList({"accepted.json"}));
    // A save with nothing to file says nothing.
    statuses.clear();
    ctl.save();
    QCoreApplication::processEvents();
    EXPECT_TRUE(statuses.isEmpty());
}

}  // namespace
