// One save of a marked study as the window makes it, in a process of its own
// that the kill tests stop at any moment: the study file is saved, then its
// marked-up P&IDs are brought up to date.
//
//   markup_export_child BASE STUDY NODE_NAME MARK_SECOND_PAGE [STOP_AT]
//
// BASE: the study's text (study_json) as the test made it; STUDY: the study
// file to save, beside the project's Drawings; NODE_NAME: the first node's
// name for this save; MARK_SECOND_PAGE: "1" keeps the marks of the PDF's
// second page, "0" erases them; STOP_AT: when given, the process kills
// itself: "wN" just before the run's N-th write or deletion in the export
// folder (from 1), "pN" at the run's step before its marked page N (from 0;
// the number of marked pages: before the combined PDF).  Prints "go" once the save starts and "done N" (the number of
// writes and deletions) when it ended; exits 2 on an error.
#include "hzn/drawings.h"
#include "hzn/store.h"
#include "hzn/ui/markup.h"

#include <QFile>
#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's own warnings (no runtime folder, say) would fill the test's output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QGuiApplication app(argc, argv);
    namespace mk = hzn::ui::markup;
    try {
        QFile base(QString::fromLocal8Bit(argv[1]));
        if (!base.open(QIODevice::ReadOnly)) return 2;
        auto study = hzn::store::study_from_json(base.readAll().toStdString());
        const QString path = QString::fromLocal8Bit(argv[2]);
        study->nodes[0]->name = QString::fromLocal8Bit(argv[3]);
        if (std::string(argv[4]) == "0")
            for (const auto& m : study->markups)
                if (m->page == 1) m->shapes.clear();
        const std::string stop = argc > 5 ? argv[5] : "";
        const long stop_at = stop.size() > 1 ? std::strtol(stop.c_str() + 1, nullptr, 10) : -1;
        long changes = 0;
        mk::before_export_change = [&](const QString&) {
            if (++changes == stop_at && stop[0] == 'w') std::raise(SIGKILL);
        };
        std::printf("go\n");
        std::fflush(stdout);
        hzn::store::FileRecord record;
        hzn::store::save_study_file(path, *study, record, QStringLiteral("save"));
        mk::ExportOptions o;
        o.force = false;
        o.long_side = 400;
        o.step = [&](const hzn::model::Drawing*, int, int index, int) {
            if (index == stop_at && stop[0] == 'p') std::raise(SIGKILL);
            return true;
        };
        mk::export_markups(*study, path, o);
        std::printf("done %ld\n", changes);
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
