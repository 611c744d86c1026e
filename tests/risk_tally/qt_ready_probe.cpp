// Runs qt_ready in a fresh process and reports what it did, one "key=value"
// line each: the result, whether an application exists afterwards, and
// QT_QPA_PLATFORM before and after ("<unset>" when not set).
// With the argument "thread" the first call is made from a worker thread; with
// "empty" the figures are first asked for a matrix without severities or
// likelihoods, which must not start Qt.
#include "hzn/figures.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
const char* platform() {
    const char* v = std::getenv("QT_QPA_PLATFORM");
    return v ? v : "<unset>";
}
}  // namespace

int main(int argc, char** argv) {
    std::string before = platform();
    if (argc > 1 && std::strcmp(argv[1], "thread") == 0) {
        bool worker = true;
        std::thread t([&] { worker = hzn::figures::qt_ready(); });
        t.join();
        std::printf("worker=%d\nworker_app=%d\nworker_platform=%s\n", int(worker),
                    int(QCoreApplication::instance() != nullptr), platform());
    }
    if (argc > 1 && std::strcmp(argv[1], "empty") == 0) {
        hzn::model::RiskMatrix no_likelihoods;
        no_likelihoods.severities.push_back(std::make_shared<hzn::model::SeverityLevel>());
        const bool any = hzn::figures::matrix_figure(hzn::model::RiskMatrix()) ||
                         hzn::figures::matrix_figure(no_likelihoods) ||
                         hzn::figures::profile_figure(hzn::model::Study());
        std::printf("empty_figure=%d\nempty_app=%d\nempty_platform=%s\n", int(any),
                    int(QCoreApplication::instance() != nullptr), platform());
    }
    const bool ready = hzn::figures::qt_ready();
    auto* first = QCoreApplication::instance();
    const bool again = hzn::figures::qt_ready();
    std::printf("before=%s\nready=%d\napp=%d\nagain=%d\nsame_app=%d\nafter=%s\n", before.c_str(), int(ready),
                int(first != nullptr), int(again), int(QCoreApplication::instance() == first), platform());
    // Drawing works once ready.
    auto png = hzn::figures::to_png(QImage(4, 4, QImage::Format_RGB32));
    std::printf("png=%d\n", int(png.has_value()));
    return 0;
}
