/*
 * Gives exchange tests a fresh temporary directory and a generated study whose workflow points at
 * a folder inside it. SetUp fills in the path and the study that the member helpers read. It only
 * names the folder: a test creates it through the exchange setup or by dropping a message, which
 * goes from message() through drop() into the inbox.
 */
#pragma once
// A temporary exchange folder and a study connected to it.
#include "core/files.h"
#include "core/jsonio.h"
#include "hzn/exchange.h"
#include "support/builder.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace xtest {

namespace X = hzn::exchange;
using hzn::json;

inline QString data_file(const QString& name) {
    return QDir(qEnvironmentVariable("HZN_TEST_DATA")).filePath("exchange/" + name);
}

// A file that cannot be opened gives the same empty result as an empty file, so a caller that
// cares must check first.
inline QByteArray bytes_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline QString in_days(int n) { return QDate::currentDate().addDays(n).toString(Qt::ISODate); }

inline QStringList names_in(const QString& dir) {
    // Hidden and System also list dot files and broken links.
    return QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

struct ExchangeFixture : ::testing::Test {
    QTemporaryDir tmp;
    QString folder;
    std::shared_ptr<hzn::model::Study> study;

    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        folder = tmp.filePath("exchange");
        study = hzn::testkit::build_study();
        study->info->title = "Unit 20 HAZOP";
        study->workflow->exchange_folder = folder;
        // The mixed case lets tests show that an approver's address matches whatever its letter
        // case.
        study->workflow->default_approver = "Boss@Site.example";
        for (const auto& r : study->recommendations) {
            r->owner_email = "owner@site.example";
            r->due_date = in_days(30);
        }
    }

    QString inbox(const QString& name = QString()) const {
        return name.isEmpty() ? folder + "/inbox" : folder + "/inbox/" + name;
    }

    // A message from the flows as a flow would write it.
    json message(const QString& type, const json& payload, const QString& id, const QString& sent_at) const {
        json m = json::object();
        m["schema"] = "zirv.exchange/1";
        m["id"] = id.toStdString();
        m["type"] = type.toStdString();
        m["study_id"] = study->id.toStdString();
        m["study"] = "Unit 20 HAZOP";
        m["sent_at"] = sent_at.toStdString();
        m["sender"] = "flow@site.example";
        m["payload"] = payload;
        return m;
    }

    void drop(const QString& name, const json& msg) const { drop_text(name, hzn::jsonio::dumps(msg)); }

    // Takes raw text so that a test can also drop broken or empty JSON.
    void drop_text(const QString& name, const std::string& text) const {
        QDir().mkpath(inbox());
        hzn::files::write_atomic(inbox(name), QByteArray::fromStdString(text));
    }

    hzn::model::Recommendation& rec(int i) const { return *study->recommendations.at(i); }
};

}  // namespace xtest
