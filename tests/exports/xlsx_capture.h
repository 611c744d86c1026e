#pragma once
// Workbook tests that look at the standard error stream, at a file system
// that refuses and at the folders killed exports leave: what file
// descriptor 2 received while a call ran, a limit on the size of the files
// the process may write, a workbook larger than that limit, and a folder as
// a killed export leaves it.
#include "core/errors.h"
#include "hzn/xlsx_book.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hzn {

// What is written on file descriptor 2 while `f` runs, and the message of
// the FileError it throws ("" when it throws none).
struct Outcome {
    std::string stderr_text;
    QString error;
};

inline Outcome run_capturing_stderr(const std::function<void()>& f) {
    Outcome out;
    std::fflush(stderr);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    try {
        f();
    } catch (const FileError& e) {
        out.error = e.message();
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.stderr_text.append(buf, size_t(n));
    ::close(fds[0]);
    return out;
}

// The process may write files of at most `bytes` while it lives; a write
// beyond fails with EFBIG (the signal it would raise is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// A workbook of some size: many different texts, so the file is not small.
inline void fill_sizeable(xlsx::Book& wb) {
    xlsx::Sheet& ws = wb.add_sheet("Data");
    for (int r = 1; r <= 4000; ++r)
        for (int c = 1; c <= 5; ++c)
            ws.cell(r, c).set_string(QStringLiteral("row %1 column %2 text %3").arg(r).arg(c).arg(r * 7919 % 10007));
}

// A process that has ended: its id, no longer in use.
inline long ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return long(pid);
}

// A folder as a killed export of process `pid` leaves it in `in`, with
// `files` in it.
inline QString left_folder(const QDir& in, long pid, const QStringList& files = {"book.xlsx"}) {
    const QString name = "zirv-xlsx-" + QString::number(pid) + "-a1B2c3";
    EXPECT_TRUE(in.mkpath(name));
    for (const QString& f : files) {
        QFile file(in.filePath(name + "/" + f));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half written");
    }
    return in.filePath(name);
}

}  // namespace hzn
