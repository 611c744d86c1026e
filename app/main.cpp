// Zirv: process hazard analysis studies.
//
//   zirv [STUDY]                 the main window, with a new study or STUDY
//   zirv --export KIND STUDY OUT writes one export of STUDY to OUT, no window
#include "exports_table.h"
#include "pages_table.h"

#include "core/errors.h"
#include "core/files.h"
#include "hzn/diagnostics.h"
#include "hzn/safeguards.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/commands.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/host.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/theme.h"
#include "hzn/version.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>
#include <cstdlib>
#include <cstring>

namespace {

// The last safety net: an exception that escaped a handler is reported on
// the standard error and the event goes on, instead of ending the program.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            const QString text = hzn::ui::guard::message_of(e);
            hzn::diagnostics::log(QStringLiteral("Stopped: ") + text);
            QTextStream(stderr) << "Zirv: " << text << "\n";
        } catch (...) {
            hzn::diagnostics::log(QStringLiteral("Stopped: an unexpected error"));
            QTextStream(stderr) << "Zirv: an unexpected error was stopped\n";
        }
        return false;
    }
};

void say(const QString& text) { QTextStream(stderr) << text << "\n"; }

// Export kinds offered on the command line: those the export libraries
// registered with the host (see hzn::ui::host::register_export).
int run_export(const QString& kind, const QString& study_path, const QString& out) {
    const hzn::ui::host::Exporter* ex = hzn::ui::host::find_export(kind);
    if (!ex || !ex->run) {
        QStringList kinds = hzn::ui::host::export_kinds();
        say(QStringLiteral("zirv: unknown export kind '") + kind + QStringLiteral("'") +
            (kinds.isEmpty() ? QStringLiteral(" (no exports in this build)")
                             : QStringLiteral("; one of: ") + kinds.join(QStringLiteral(", "))));
        return 2;
    }
    // The export never replaces the study it is made from.
    if (hzn::files::same_file(out, study_path)) {
        say(QStringLiteral("zirv: ") + out + QStringLiteral(" is the study file itself: name another file for the export"));
        return 2;
    }
    try {
        hzn::store::StudyFile f = hzn::store::read_study_file(study_path);
        for (const QString& m : hzn::study::repair(*f.study)) say(QStringLiteral("repaired: ") + m);
        hzn::study::normalize(*f.study);
        // The register as reopening the file gives it, whatever the file holds.
        hzn::safeguards::sync(*f.study);
        const std::string before = ex->touches_study ? hzn::store::study_json(*f.study) : std::string();
        QByteArray bytes = ex->run(*f.study, QFileInfo(study_path).absoluteFilePath());
        // OUT is prepared first (refused at once when it cannot be written),
        // so that a failure leaves the study file as it was.  References
        // handed out (QRA scenarios) are permanent: they are saved with the
        // study before the file that carries them is put in place.
        hzn::files::StagedWrite staged(out, bytes);
        if (ex->touches_study && hzn::store::study_json(*f.study) != before) {
            hzn::store::save_study_file(study_path, *f.study, f.file,
                                        QStringLiteral("References assigned for the ") + ex->label);
            say(QStringLiteral("zirv: the new references were saved in ") + study_path);
        }
        staged.commit();
    } catch (const std::exception& e) {
        say(QStringLiteral("zirv: ") + hzn::ui::guard::message_of(e));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool export_mode = argc > 1 && std::strcmp(argv[1], "--export") == 0;
#ifdef Q_OS_LINUX
    if (export_mode && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    Application app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(hzn::version::APP_NAME));
    QApplication::setOrganizationName(QString::fromUtf8(hzn::version::APP_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(hzn::version::VERSION));
    zirv::register_exports();
    zirv::register_pages();
    QStringList args = QApplication::arguments();
    if (export_mode) {
        if (args.size() != 5) {
            say(QStringLiteral("usage: zirv --export KIND STUDY OUT"));
            return 2;
        }
        return run_export(args[2], args[3], args[4]);
    }

    hzn::ui::theme::apply(app);
    hzn::ui::commands::register_commands();
    hzn::ui::main_window::MainWindow window;
    window.show();
    if (args.size() > 1) window.open_path(args[1], false);
    const int rc = app.exec();
    // Drawing pages still rendering in the background end before the application goes.
    zirv::wait_for_drawing_workers(3000);
    return rc;
}
