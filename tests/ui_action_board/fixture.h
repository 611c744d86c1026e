/*
 * Sets up one study and wires it to a fake controller, a fake host and the register page, so each
 * test starts from a filled page without real dialogs or a browser. SetUp completes the study
 * before the first reload, because the page shows what the study held at its last reload. Tests
 * then change recommendations through rec() and reload again.
 */
#pragma once
// A study with four issuable recommendations, the register page in a fake
// host, scripted prompts and a recording evidence opener.
#include "core/files.h"
#include "core/jsonio.h"
#include "hzn/actions.h"
#include "hzn/exchange.h"
#include "hzn/model.h"
#include "hzn/ui/action_board.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QDate>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace abtest {

namespace A = hzn::actions;
namespace X = hzn::exchange;
namespace AB = hzn::ui::action_board;
using hzn::json;
using hzn::model::Ptr;
using hzn::model::Recommendation;
using hzn::model::Study;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;

inline QString in_days(int n) { return QDate::currentDate().addDays(n).toString(Qt::ISODate); }

inline QStringList files_in(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

struct BoardFixture : ::testing::Test {
    QTemporaryDir tmp;
    // Declaration order matters: the controller is built from the study and the host from the
    // controller's address.
    Ptr<Study> study = hzn::testkit::build_study();
    FakeController ctl{study};
    FakeHost host{&ctl};
    ScriptedPrompter prompts;
    AB::RecommendationsView* view = nullptr;
    QList<QUrl> opened;

    void SetUp() override {
        qputenv("LOGNAME", "tester");
        for (const auto& r : study->recommendations) {
            r->owner_email = "owner@site.example";
            r->due_date = in_days(30);
        }
        view = new AB::RecommendationsView(&ctl, &host);
        host.add_page("recs", view);
        view->reload();
        // The lambda holds this fixture's address, so TearDown must replace it before the fixture
        // dies.
        AB::set_url_opener([this](const QUrl& u) { opened << u; return true; });
    }
    void TearDown() override { AB::set_url_opener({}); }

    // Creates the folder first, then points the study at it; the page sees it at its next reload.
    QString connect_exchange() {
        const QString folder = tmp.filePath("exchange");
        X::setup(folder);
        study->workflow->exchange_folder = folder;
        return folder;
    }
    Recommendation& rec(int i) const { return *study->recommendations.at(size_t(i)); }
    Ptr<Recommendation> ptr(int i) const { return study->recommendations.at(size_t(i)); }
};

}  // namespace abtest
