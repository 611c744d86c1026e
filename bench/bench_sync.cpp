// Benchmark (not run in CI): a Power Automate sync of 1,000 and of 10,000
// inbox messages for one action (evidence, with a response every tenth
// message), and the filing of the applied replies once the study is saved.
// Target: ten times the messages cost at most ten times as much.
//
//     bench_sync [REPEATS]
#include "core/files.h"
#include "core/jsonio.h"
#include "hzn/actions.h"
#include "hzn/exchange.h"
#include "size_pair.h"
#include "support/builder.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>

namespace {

namespace X = hzn::exchange;
using hzn::json;

struct Figures {
    double sync_ms = 1e300;
    double filing_ms = 0;
    int applied = 0;
};

hzn::model::Ptr<hzn::model::Study> issued_study(const QString& folder) {
    hzn::testkit::BuildSpec plan;
    plan.recs = 1;
    auto study = hzn::testkit::build_study(plan);
    study->workflow->exchange_folder = folder;
    auto& rec = *study->recommendations[0];
    rec.owner_email = "owner@site.example";
    rec.due_date = QDate::currentDate().addDays(30).toString(Qt::ISODate);
    hzn::actions::issue(*study, rec, "lead");
    return study;
}

void write_inbox(const QString& folder, const hzn::model::Study& study, int messages) {
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const std::string ref = study.recommendations[0]->ref.toStdString();
    for (int i = 0; i < messages; ++i) {
        json m = json::object();
        m["schema"] = "zirv.exchange/1";
        m["id"] = QString("m-%1").arg(i).toStdString();
        m["study_id"] = study.id.toStdString();
        m["sent_at"] = start.addSecs(i).toString(Qt::ISODate).toStdString();
        m["sender"] = "flow@site.example";
        json p = {{"ref", ref}, {"by", "owner@site.example"}};
        const json evidence = json::array({{{"name", QString("photo %1").arg(i).toStdString()},
                                            {"link", QString("https://sp/p%1.jpg").arg(i).toStdString()}}});
        if (i % 10 == 9) {
            m["type"] = "action.response";
            p["response"] = QString("Progress report %1").arg(i).toStdString();
        } else {
            m["type"] = "action.evidence";
        }
        p["evidence"] = evidence;
        m["payload"] = p;
        hzn::files::write_atomic(QDir(folder).filePath(QString("inbox/%1.json").arg(i, 6, 10, QChar('0'))),
                                 QByteArray::fromStdString(hzn::jsonio::dumps(m)));
    }
}

// The best of `repeats` syncs of the whole inbox into a fresh study each
// time (the messages stay in the inbox until a save), then one filing.
Figures measure(int messages, int repeats) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("exchange");
    X::setup(folder);
    write_inbox(folder, *issued_study(folder), messages);
    Figures f;
    hzn::model::Ptr<hzn::model::Study> study;
    for (int i = 0; i < repeats; ++i) {
        study = issued_study(folder);
        X::SyncReport report;
        f.sync_ms = std::min(f.sync_ms, hzn::bench::best_ms([&] { report = X::sync(*study, QString(), true, false); }, 1));
        f.applied = int(report.applied.size());
    }
    f.filing_ms = hzn::bench::best_ms([&] { X::after_save(*study); }, 1);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, QString(argv[1]).toInt()) : 3;
    const Figures small = measure(1000, repeats);
    const Figures large = measure(10000, repeats);
    QTextStream out(stdout);
    out << "sync, 1,000 messages for one action (" << small.applied << " applied):   " << small.sync_ms << " ms\n"
        << "sync, 10,000 messages for one action (" << large.applied << " applied): " << large.sync_ms << " ms\n"
        << "ratio " << large.sync_ms / small.sync_ms << " (target at most 10)\n"
        << "filing after the save: " << small.filing_ms << " ms and " << large.filing_ms << " ms, ratio "
        << large.filing_ms / std::max(small.filing_ms, 1e-3) << "\n";
    return 0;   // a benchmark reports; it does not fail
}
