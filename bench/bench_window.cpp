// The real main window, with every page registered as the program registers
// them, over studies of 1,000 and 10,000 worksheet rows: opening to the
// first painted worksheet beside the controller's open of the same file,
// Undo and Redo beside the controller's, one cell commit, the Word and Excel
// exports, every page switch after an edit and after an Undo, start-up to the first painted
// window beside a one-window Qt program, and the peak memory with the study
// open beside the empty window (both in child processes).  Each figure is
// printed with its ratio against its target; a benchmark reports, it does
// not fail.
//
//   bench_window [ROWS...]            the figures (default 1000 10000)
//   bench_window --commit-only [ROWS...]  the cell commit figures alone
//                                     (HZN_BENCH_COMMITS=N: N commits a size, for a profiler)
//   bench_window --switch-only [ROWS] [ROUNDS]
//                                     only the page switches after Undo (default
//                                     10000 rows, 5 rounds), page by page
//   bench_window --pages-undo [ROWS]  the window made beside every page built,
//                                     and Undo with every page built (default
//                                     10000 rows) beside reloading them all
//   bench_window --startup-only [N]   start-up beside the one-window program
//                                     alone, the median of N runs (default 9)
//   bench_window --child startup      shows the window, exits at its first paint
//   bench_window --child rss [STUDY]  prints the peak resident memory (kB)
// Built with HZN_BENCH_PLAIN it is the one-window program (a QMainWindow
// with one QLabel) that exits at its first paint.  Built with
// HZN_BENCH_STARTUP it is bench_window_startup, which runs only the
// start-up child and links only what the program links: the start-up
// figure is taken of it, so that it loads what the program loads at start
// (bench_window itself links the worksheet and the study builder).
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Runs the event loop until `w` (or a widget inside it) has been painted once.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(o, e);
    }
};

void wait_for_first_paint(QWidget* w) {
    FirstPaint probe;
    qApp->installEventFilter(&probe);
    w->show();
    QElapsedTimer t;
    t.start();
    while (!probe.painted && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    qApp->removeEventFilter(&probe);
}

void offscreen_without_display() {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

}  // namespace

#ifdef HZN_BENCH_PLAIN

int main(int argc, char** argv) {
    offscreen_without_display();
    QApplication app(argc, argv);
    QMainWindow w;
    w.setCentralWidget(new QLabel(QStringLiteral("One label")));
    w.resize(1400, 900);   // the size the window benchmark gives Zirv's window
    wait_for_first_paint(&w);
    std::fflush(stdout);
    std::_Exit(0);
}

#else

#include "exports_table.h"
#include "pages_table.h"
#include "hzn/store.h"
#include "hzn/ui/action_board.h"
#include "hzn/ui/commands.h"
#include "hzn/ui/config_panes.h"
#include "hzn/ui/controller.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/markup.h"
#include "hzn/ui/matrix_editor.h"
#include "hzn/ui/nodes.h"
#include "hzn/ui/review_panes.h"
#include "hzn/ui/risk_charts.h"
#include "hzn/ui/safeguard_panel.h"
#include "hzn/ui/setup_panes.h"
#include "hzn/ui/theme.h"
#include "hzn/ui/worksheet.h"
#include "size_pair.h"
#include "support/builder.h"
#include "hzn/ui/prompt.h"
#include "support/study_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using hzn::ui::main_window::MainWindow;
namespace prompt = hzn::ui::prompt;

// Answers every dialog at once (the message on the standard error): the
// benchmark never waits for a user.
class Unattended : public prompt::Prompter {
public:
    void information(QWidget*, const QString& title, const QString& text) override { say(title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { say(title, text); }
    void critical(QWidget*, const QString& title, const QString& text) override { say(title, text); }
    prompt::Button question(QWidget*, const QString& title, const QString& text, prompt::Buttons,
                            prompt::Button) override {
        say(title, text);
        return QMessageBox::Cancel;
    }
    int exec(QDialog*) override { return 0; }

private:
    static void say(const QString& title, const QString& text) {
        QTextStream(stderr) << "bench_window: dialog \"" << title << "\": " << text << "\n";
    }
};

void register_all(QApplication& app) {
    zirv::register_exports();
    zirv::register_pages();
    hzn::ui::theme::apply(app);
    hzn::ui::commands::register_commands();
}

// Delivers what is posted and paints what is shown: the window is idle after it.
void settle(QWidget* shown) {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (shown) shown->repaint();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

#ifndef HZN_BENCH_STARTUP
// One cell commit until the window is idle (a function of its own, for the
// profilers to find).
[[gnu::noinline]] void commit_and_settle(hzn::ui::worksheet::WorksheetView& ws,
                                         const hzn::model::Ptr<hzn::model::ColumnDef>& col,
                                         hzn::columns::Ctx& ctx, const QString& text, QWidget& w) {
    ws.commit_cell(col, ctx, hzn::json(text.toStdString()));
    settle(&w);
}

double elapsed_ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

template <class Fn> double time_ms(Fn&& fn) {
    QElapsedTimer t;
    t.start();
    fn();
    return elapsed_ms(t);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
#endif

long peak_rss_kb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

#ifndef HZN_BENCH_STARTUP
QString make_study_file(int rows, const QString& dir) {
    hzn::testkit::BuildSpec plan = hzn::bench::page_plan(rows);
    plan.recs = std::max(4, rows / 5);
    plan.lopa = std::max(2, rows / 50);
    auto s = hzn::testkit::build_study(plan);
    const QString path = dir + QStringLiteral("/study-%1.zirv").arg(rows);
    hzn::store::FileRecord rec;
    hzn::testkit::write_study_file(path, *s, rec);
    return path;
}
#endif

// ---------------------------------------------------------------- children

int child(const QStringList& args) {
    Unattended quiet;
    prompt::Scoped answered(&quiet);
    auto* app = static_cast<QApplication*>(QCoreApplication::instance());
    register_all(*app);
    MainWindow w;
    w.resize(1400, 900);
    if (args.value(0) == QLatin1String("startup")) {
        wait_for_first_paint(&w);
        std::fflush(stdout);
        std::_Exit(0);
    }
    // rss [STUDY [pages]]
    wait_for_first_paint(&w);
    if (args.size() > 1) {
        w.open_path(args[1], false);
        w.go(QStringLiteral("worksheet"));
        settle(&w);
    }
    settle(&w);
    long peak = peak_rss_kb();
    if (args.value(2) == QLatin1String("pages")) {
        // The worksheet, LOPA, profile, registers and QA pages shown, one
        // edit and its Undo: the peak after the pages, and after the Undo.
        for (const char* key : {"lopa", "profile", "safeguards", "recs", "qa", "worksheet"}) {
            w.go(QString::fromLatin1(key));
            settle(&w);
        }
        const long pages = peak_rss_kb();
        w.ctl()->study()->info->title = QStringLiteral("Edited");
        w.ctl()->touch();
        settle(&w);
        w.ctl()->undo();
        settle(&w);
        std::printf("%ld %ld %ld\n", peak, pages, peak_rss_kb());
        std::fflush(stdout);
        std::_Exit(0);
    }
    std::printf("%ld\n", peak);
    std::fflush(stdout);
    std::_Exit(0);
}

#ifndef HZN_BENCH_STARTUP
// Wall time of a child run of `program` to its exit, and what it printed.
double run_child(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());   // the platform's notes at start-up
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    const double ms = elapsed_ms(t);
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? ms : -1;
}

// ---------------------------------------------------------------- the figures

QTextStream& out() {
    static QTextStream s(stdout);
    return s;
}

void ratio_line(const char* what, double value, double against, double target) {
    const double r = against > 0 ? value / against : 0;
    out() << "  " << what << ": ratio " << QString::number(r, 'f', 2) << " (target at most " << target
          << "): " << (r <= target ? "met" : "NOT MET") << "\n";
}

void limit_line(const char* what, double ms, double limit_ms) {
    out() << "  " << what << ": " << QString::number(ms, 'f', 1) << " ms (target under " << limit_ms
          << " ms): " << (ms < limit_ms ? "met" : "NOT MET") << "\n";
}

struct Figures {
    int rows = 0;
    qint64 bytes = 0;
    double open_window = 0, open_ctl = 0;
    double open_path = 0;   // the window's open_path() alone (to the overview shown)
    double undo_window = 0, redo_window = 0, undo_ctl = 0, redo_ctl = 0;
    double commit = 0;
    double study_json = 0;   // one serialisation of the study (a commit takes two)
    double docx = 0, xlsx = 0;
    std::vector<std::pair<QString, double>> switches;
    std::vector<std::pair<QString, double>> undo_switches;   // every page reloading when shown
    std::vector<std::pair<QString, double>> reloads;   // each page's own reload()
};

Figures measure(int rows, const QString& dir, bool commit_only = false) {
    Figures f;
    f.rows = rows;
    const QString path = make_study_file(rows, dir);
    f.bytes = QFileInfo(path).size();

    Unattended quiet;
    prompt::Scoped answered(&quiet);
    MainWindow w;
    w.resize(1400, 900);
    wait_for_first_paint(&w);
    settle(&w);
    // The controller alone (open, one edit, undo, redo) and the window's open,
    // in turns, five times each, so that a change of the machine's load falls
    // on both; the medians.  Each window open replaces the study the one
    // before opened; its open alone is timed too, before the worksheet is
    // shown.
    {
        std::vector<double> open, undo, redo, open_window, open_path;
        const int turns = commit_only ? 1 : 5;
        for (int i = 0; i < turns; ++i) {
            if (!commit_only) {
                hzn::ui::controller::StudyController ctl;
                open.push_back(time_ms([&] { ctl.open(path); }));
                auto q = ctl.study()->nodes[0]->items[0]->causes[0]->consequences[0];
                q->text = QStringLiteral("Edited %1").arg(i);
                ctl.touch();
                undo.push_back(time_ms([&] { ctl.undo(); }));
                redo.push_back(time_ms([&] { ctl.redo(); }));
            }
            w.go(QStringLiteral("overview"));
            settle(&w);
            QElapsedTimer t;
            t.start();
            w.open_path(path, false);
            open_path.push_back(elapsed_ms(t));
            w.go(QStringLiteral("worksheet"));
            settle(&w);
            open_window.push_back(elapsed_ms(t));
        }
        f.open_ctl = median(open);
        f.undo_ctl = median(undo);
        f.redo_ctl = median(redo);
        f.open_window = median(open_window);
        f.open_path = median(open_path);
    }

    auto* ws = dynamic_cast<hzn::ui::worksheet::WorksheetView*>(w.page(QStringLiteral("worksheet")));
    auto commit_once = [&](int i) -> double {
        if (!ws) return -1;
        const int col = ws->col_of(QStringLiteral("consequence")).value_or(-1);
        const QModelIndex at = ws->sheet->model()->index(0, col);
        ws->sheet->setCurrentIndex(at);
        auto cell = ws->_cell(at);
        if (!cell) return -1;
        auto ctx = *cell.ctx;
        return time_ms([&] { commit_and_settle(*ws, cell.col, ctx, QStringLiteral("Overpressure, edit %1").arg(i), w); });
    };
    {
        std::vector<double> commits;
        for (int i = 0, n = qEnvironmentVariableIntValue("HZN_BENCH_COMMITS"); i < std::max(5, n); ++i) commits.push_back(commit_once(i));
        f.commit = median(commits);
        std::vector<double> texts;
        for (int i = 0; i < 3; ++i) texts.push_back(time_ms([&] { (void)hzn::store::study_json(*w.ctl()->study()); }));
        f.study_json = median(texts);
    }
    if (commit_only) {
        w.controller()->set_document(nullptr, QString(), {});
        settle(&w);
        return f;
    }
    {
        std::vector<double> undo, redo;
        for (int i = 0; i < 3; ++i) {
            undo.push_back(time_ms([&] {
                w.ctl()->undo();
                settle(&w);
            }));
            redo.push_back(time_ms([&] {
                w.ctl()->redo();
                settle(&w);
            }));
        }
        f.undo_window = median(undo);
        f.redo_window = median(redo);
    }

    // Every page, after an edit.
    commit_once(99);
    std::vector<QString> keys;
    for (const auto& [key, entry] : w.pages()) keys.push_back(key);
    for (const QString& key : keys) {
        f.switches.emplace_back(key, time_ms([&] {
                                    w.go(key);
                                    settle(&w);
                                }));
    }
    w.go(QStringLiteral("worksheet"));
    settle(&w);
    // What each page's reload costs (all of them run after Undo and Redo).
    for (const QString& key : keys) {
        auto* page = dynamic_cast<hzn::ui::host::Page*>(w.page(key));
        if (!page) continue;
        f.reloads.emplace_back(key, time_ms([&] { page->reload(); }));
    }
    settle(&w);

    for (const char* kind : {"docx", "xlsx"}) {
        const auto* ex = hzn::ui::host::find_export(QString::fromLatin1(kind));
        double ms = -1;
        if (ex && ex->run) {
            try {
                ms = time_ms([&] { ex->run(*w.ctl()->study(), path); });
            } catch (const std::exception& e) {
                out() << "  " << kind << " export refused: " << e.what() << "\n";
            }
        }
        (std::strcmp(kind, "docx") == 0 ? f.docx : f.xlsx) = ms;
    }

    // Every page, after an Undo on the worksheet: each one shows the study put
    // back, so each reloads when it is shown.
    w.go(QStringLiteral("worksheet"));
    settle(&w);
    w.ctl()->undo();
    settle(&w);
    for (const QString& key : keys) {
        f.undo_switches.emplace_back(key, time_ms([&] {
                                         w.go(key);
                                         settle(&w);
                                     }));
    }
    w.controller()->set_document(nullptr, QString(), {});
    settle(&w);
    return f;
}

// The slowest of the switches, and every one over 100 ms.
std::pair<QString, double> slowest(const std::vector<std::pair<QString, double>>& switches, QStringList* over = nullptr) {
    std::pair<QString, double> worst{QString(), 0};
    for (const auto& [key, ms] : switches) {
        if (ms > worst.second) worst = {key, ms};
        if (over && ms > 100) *over << key + QStringLiteral(" ") + QString::number(ms, 'f', 0) + QStringLiteral(" ms");
    }
    return worst;
}

void print(const Figures& f) {
    out() << "window, " << f.rows << " rows (file " << QString::number(double(f.bytes) / 1e6, 'f', 1) << " MB):\n";
    out() << "  open to the first painted worksheet: " << f.open_window << " ms (the window's open alone: "
          << f.open_path << " ms); controller's open: " << f.open_ctl << " ms\n";
    out() << "  Undo: " << f.undo_window << " ms; Redo: " << f.redo_window << " ms; controller's undo: " << f.undo_ctl
          << " ms, redo: " << f.redo_ctl << " ms\n";
    out() << "  cell commit: " << f.commit << " ms (one study_json: " << f.study_json << " ms)\n";
    out() << "  DOCX export: " << f.docx << " ms; XLSX export: " << f.xlsx << " ms\n";
    double worst = 0;
    QString worst_key;
    QStringList over;
    for (const auto& [key, ms] : f.switches) {
        if (ms > worst) worst = ms, worst_key = key;
        if (ms > 100) over << key + QStringLiteral(" ") + QString::number(ms, 'f', 0) + QStringLiteral(" ms");
    }
    auto reloads = f.reloads;
    std::sort(reloads.begin(), reloads.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    double all_reloads = 0;
    QStringList top;
    for (const auto& [key, ms] : reloads) {
        all_reloads += ms;
        if (top.size() < 5) top << key + QStringLiteral(" ") + QString::number(ms, 'f', 0) + QStringLiteral(" ms");
    }
    out() << "  page reloads: " << QString::number(all_reloads, 'f', 0) << " ms in all; the slowest: " << top.join(QStringLiteral(", "))
          << "\n";
    out() << "  page switches (" << f.switches.size() << " pages): slowest " << worst_key << " " << worst << " ms"
          << (over.isEmpty() ? QString() : QStringLiteral("; over 100 ms: ") + over.join(QStringLiteral(", "))) << "\n";
    QStringList over_undo;
    const auto [undo_key, undo_worst] = slowest(f.undo_switches, &over_undo);
    out() << "  page switches after Undo (" << f.undo_switches.size() << " pages): slowest " << undo_key << " "
          << undo_worst << " ms"
          << (over_undo.isEmpty() ? QString() : QStringLiteral("; over 100 ms: ") + over_undo.join(QStringLiteral(", ")))
          << "\n";
    out().flush();
}

// Only the page switches after an Undo, over `rounds` rounds: each round
// makes one edit on the worksheet, shows every page, goes back to the
// worksheet and undoes the edit, then times each page's switch, split into
// the window's go() (the page's reload) and the settling (layout and paint).
struct SwitchRound {
    std::vector<std::pair<QString, double>> total, go, cpu;   // cpu: the thread's processor time
};

// One switch, with the time of go() alone; not inlined, so that a profiler
// can be told to look at it alone (callgrind --toggle-collect=*switch_after_undo*).
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

[[gnu::noinline]] double switch_after_undo(MainWindow& w, const QString& key, double& go_ms, double& cpu_ms) {
    const double cpu0 = thread_cpu_ms();
    QElapsedTimer t;
    t.start();
    w.go(key);
    go_ms = elapsed_ms(t);
    settle(&w);
    cpu_ms = thread_cpu_ms() - cpu0;
    return elapsed_ms(t);
}

std::vector<SwitchRound> measure_switches(int rows, int rounds, const QString& dir) {
    const QString path = make_study_file(rows, dir);
    Unattended quiet;
    prompt::Scoped answered(&quiet);
    MainWindow w;
    w.resize(1400, 900);
    wait_for_first_paint(&w);
    settle(&w);
    w.open_path(path, false);
    w.go(QStringLiteral("worksheet"));
    settle(&w);
    auto* ws = dynamic_cast<hzn::ui::worksheet::WorksheetView*>(w.page(QStringLiteral("worksheet")));
    std::vector<QString> keys;
    for (const auto& [key, entry] : w.pages()) keys.push_back(key);
    std::vector<SwitchRound> out;
    for (int r = 0; r < rounds; ++r) {
        w.go(QStringLiteral("worksheet"));
        settle(&w);
        if (ws) {
            const int col = ws->col_of(QStringLiteral("consequence")).value_or(-1);
            const QModelIndex at = ws->sheet->model()->index(0, col);
            ws->sheet->setCurrentIndex(at);
            if (auto cell = ws->_cell(at)) {
                auto ctx = *cell.ctx;
                ws->commit_cell(cell.col, ctx, hzn::json(QStringLiteral("Overpressure, round %1").arg(r).toStdString()));
                settle(&w);
            }
        }
        for (const QString& key : keys) {
            w.go(key);
            settle(&w);
        }
        w.go(QStringLiteral("worksheet"));
        settle(&w);
        w.ctl()->undo();
        settle(&w);
        SwitchRound round;
        for (const QString& key : keys) {
            double go_ms = 0, cpu_ms = 0;
            round.total.emplace_back(key, switch_after_undo(w, key, go_ms, cpu_ms));
            round.go.emplace_back(key, go_ms);
            round.cpu.emplace_back(key, cpu_ms);
        }
        out.push_back(std::move(round));
    }
    w.controller()->set_document(nullptr, QString(), {});
    settle(&w);
    return out;
}

// The window made (no page built yet) and every page built after it; then
// an Undo on the worksheet of a `rows`-row study with every page built and
// seen once, beside what reloading every other page at once (as each Undo
// did before hidden pages waited until shown) would add.
int pages_undo(const QStringList& args) {
    const int rows = args.value(0).toInt() > 0 ? args.value(0).toInt() : 10000;
    { MainWindow warm; }   // libraries and fonts loaded once
    double start_ms = 0, build_ms = 0;
    {
        QElapsedTimer t;
        t.start();
        MainWindow w;
        start_ms = elapsed_ms(t);
        build_ms = time_ms([&] { (void)w.pages(); });
    }
    MainWindow w;
    auto* ctl = w.controller();
    ctl->set_document(hzn::testkit::build_study(hzn::bench::page_plan(rows)), QString(), {});
    QStringList keys;
    for (const auto& [key, title] : hzn::ui::host::page_keys()) keys << key;
    for (const QString& key : keys) w.go(key);   // every page seen once
    w.go(QStringLiteral("worksheet"));
    settle(&w);
    ctl->study()->info->title = QStringLiteral("Edited");
    ctl->touch();
    const double undo_ms = time_ms([&] { ctl->undo(); });
    const double others_ms = time_ms([&] {
        for (const QString& key : keys)
            if (key != QLatin1String("worksheet"))
                if (auto* p = dynamic_cast<hzn::ui::host::Page*>(w.built_page(key))) p->reload();
    });
    out() << "start-up: the window made in " << QString::number(start_ms, 'f', 1)
          << " ms; building every page too would add " << QString::number(build_ms, 'f', 1) << " ms\n";
    out() << "Undo at " << hzn::testkit::row_count(hzn::bench::page_plan(rows))
          << " rows, every page built, on the worksheet: " << QString::number(undo_ms, 'f', 1)
          << " ms; reloading the other pages too would add " << QString::number(others_ms, 'f', 1) << " ms\n";
    limit_line("Undo with every page built", undo_ms, 1000);
    out().flush();
    hzn::ui::markup::wait_for_workers(3000);
    return 0;   // a benchmark reports; it does not fail
}

int switch_only(const QStringList& args) {
    const int rows = args.value(0).toInt() > 0 ? args.value(0).toInt() : 10000;
    const int rounds = args.value(1).toInt() > 0 ? args.value(1).toInt() : 5;
    QTemporaryDir dir;
    const auto all = measure_switches(rows, rounds, dir.path());
    if (all.empty()) return 0;
    out() << "page switches after Undo, " << rows << " rows, " << rounds
          << " rounds (median / slowest; go() median; processor time median):\n";
    struct Line { QString key; double med, worst, go, cpu; };
    std::vector<Line> lines;
    for (size_t i = 0; i < all.front().total.size(); ++i) {
        std::vector<double> t, g, c;
        for (const auto& r : all) {
            t.push_back(r.total[i].second);
            g.push_back(r.go[i].second);
            c.push_back(r.cpu[i].second);
        }
        lines.push_back({all.front().total[i].first, median(t), *std::max_element(t.begin(), t.end()), median(g),
                         median(c)});
    }
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.worst > b.worst; });
    for (const Line& l : lines)
        out() << "  " << l.key << ": " << QString::number(l.med, 'f', 1) << " / " << QString::number(l.worst, 'f', 1)
              << " ms; go() " << QString::number(l.go, 'f', 1) << " ms; processor " << QString::number(l.cpu, 'f', 1)
              << " ms\n";
    double worst = 0;
    for (const auto& r : all) worst = std::max(worst, slowest(r.total).second);
    limit_line("slowest page switch after Undo", worst, 100);
    out().flush();
    hzn::ui::markup::wait_for_workers(3000);
    return 0;   // a benchmark reports; it does not fail
}

// Start-up to the first paint of the window and of the one-window program,
// each the median of `runs` child runs taken in turns.
// The program of the window's children: bench_window_startup, linked as the
// program is (this program itself when that one is missing).
QString window_program() {
    const QString self = QCoreApplication::applicationFilePath();
    const QString window = QFileInfo(self).dir().filePath(QStringLiteral("bench_window_startup"));
    return QFileInfo(window).isExecutable() ? window : self;
}

std::pair<double, double> startup_figures(int runs) {
    const QString self = QCoreApplication::applicationFilePath();
    const QString plain = QFileInfo(self).dir().filePath(QStringLiteral("bench_window_plain"));
    const QString window = window_program();
    std::vector<double> up_window, up_plain;
    for (int i = 0; i < runs; ++i) {
        up_window.push_back(run_child(window, {QStringLiteral("--child"), QStringLiteral("startup")}));
        up_plain.push_back(run_child(plain, {}));
    }
    return {median(up_window), median(up_plain)};
}

void startup_line(double start_window, double start_plain) {
    out() << "start-up to the first painted window: " << start_window << " ms; one-window Qt program: " << start_plain
          << " ms" << (start_plain < 0 ? " (bench_window_plain did not run)" : "") << "\n";
}
#endif

}  // namespace

#ifdef HZN_BENCH_STARTUP

int main(int argc, char** argv) {
    offscreen_without_display();
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("--child")) return child(args.mid(1));
    std::fprintf(stderr, "usage: bench_window_startup --child startup | --child rss\n");
    return 2;
}

#else

int main(int argc, char** argv) {
    offscreen_without_display();
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("--child")) return child(args.mid(1));
    const bool commit_only = args.removeAll(QStringLiteral("--commit-only")) > 0;
    if (args.value(0) == QLatin1String("--switch-only")) {
        register_all(app);
        return switch_only(args.mid(1));
    }
    if (args.value(0) == QLatin1String("--pages-undo")) {
        register_all(app);
        return pages_undo(args.mid(1));
    }
    if (args.value(0) == QLatin1String("--startup-only")) {
        const int runs = std::max(1, args.value(1).toInt() > 0 ? args.value(1).toInt() : 9);
        const auto [start_window, start_plain] = startup_figures(runs);
        startup_line(start_window, start_plain);
        ratio_line("start-up beside the one-window program", start_window, start_plain, 2.0);
        out().flush();
        return 0;   // a benchmark reports; it does not fail
    }

    std::vector<int> sizes;
    for (const QString& a : args)
        if (a.toInt() > 0) sizes.push_back(a.toInt());
    if (sizes.empty()) sizes = {1000, 10000};

    QTemporaryDir dir;
    register_all(app);
    std::vector<Figures> all;
    for (int rows : sizes) {
        all.push_back(measure(rows, dir.path(), commit_only));
        if (commit_only)
            out() << "window, " << rows << " rows: cell commit: " << all.back().commit
                  << " ms (one study_json: " << all.back().study_json << " ms)\n";
        else
            print(all.back());
    }
    const Figures& small = all.front();
    const Figures& large = all.back();
    if (commit_only) {
        if (all.size() > 1) ratio_line("cell commit beside the smaller study's", large.commit, small.commit, 2.0);
        out().flush();
        hzn::ui::markup::wait_for_workers(3000);
        return 0;
    }

    // Start-up and memory, each in a child process.  The one-window
    // program's own start-up swings by half between runs: the medians of
    // eleven runs of each, taken in turns.
    const QString window = window_program();
    const auto [start_window, start_plain] = startup_figures(11);
    QByteArray empty_out, study_out;
    run_child(window, {QStringLiteral("--child"), QStringLiteral("rss")}, &empty_out);
    const QString large_path = dir.filePath(QStringLiteral("study-%1.zirv").arg(large.rows));
    run_child(window, {QStringLiteral("--child"), QStringLiteral("rss"), large_path}, &study_out);
    const long rss_empty = empty_out.trimmed().toLong(), rss_study = study_out.trimmed().toLong();
    QByteArray pages_out;
    run_child(window, {QStringLiteral("--child"), QStringLiteral("rss"), large_path, QStringLiteral("pages")}, &pages_out);
    const QList<QByteArray> pages_kb = pages_out.trimmed().split(' ');
    const long rss_pages = pages_kb.value(1).toLong(), rss_undo = pages_kb.value(2).toLong();

    startup_line(start_window, start_plain);
    out() << "peak memory: empty window " << rss_empty / 1024 << " MB; with the " << large.rows << "-row study open "
          << rss_study / 1024 << " MB; file " << QString::number(double(large.bytes) / 1e6, 'f', 1) << " MB\n";
    out() << "peak memory after the worksheet, LOPA, profile, registers and QA pages " << rss_pages / 1024
          << " MB; after an Undo too " << rss_undo / 1024 << " MB\n";

    out() << "targets at " << large.rows << " rows:\n";
    ratio_line("open beside the controller's open", large.open_window, large.open_ctl, 1.5);
    ratio_line("the window's open alone beside the controller's open", large.open_path, large.open_ctl, 1.1);
    limit_line("open", large.open_window, 1000);
    ratio_line("Undo beside the controller's undo", large.undo_window, large.undo_ctl, 1.5);
    ratio_line("Redo beside the controller's redo", large.redo_window, large.redo_ctl, 1.5);
    limit_line("Undo", large.undo_window, 1000);
    limit_line("Redo", large.redo_window, 1000);
    if (all.size() > 1) ratio_line("cell commit beside the smaller study's", large.commit, small.commit, 2.0);
    ratio_line("start-up beside the one-window program", start_window, start_plain, 2.0);
    if (rss_empty > 0 && rss_study > 0)
        ratio_line("study memory over the empty window beside the file size", double(rss_study - rss_empty) * 1024.0,
                   double(large.bytes), 8.0);
    // The same measure after more pages and after an Undo: figures beside
    // the line above, with no target of their own.
    const auto more = [&](const char* what, long kb) {
        if (rss_empty > 0 && kb > 0)
            out() << "  " << what << ": ratio " << QString::number(double(kb - rss_empty) * 1024.0 / double(large.bytes), 'f', 2)
                  << " (a figure)\n";
    };
    more("memory over the empty window after the worksheet, LOPA, profile, registers and QA pages beside the file size",
         rss_pages);
    more("the same after an Undo", rss_undo);
    double worst = 0;
    for (const auto& [key, ms] : large.switches) worst = std::max(worst, ms);
    limit_line("slowest page switch after an edit", worst, 100);
    limit_line("slowest page switch after Undo", slowest(large.undo_switches).second, 100);
    out().flush();
    hzn::ui::markup::wait_for_workers(3000);
    return 0;   // a benchmark reports; it does not fail
}

#endif  // HZN_BENCH_STARTUP

#endif
