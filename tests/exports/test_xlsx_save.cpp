// Saving a workbook when the file system refuses: the message names the
// system's reason and nothing reaches the standard error stream.
#include "core/errors.h"
#include "hzn/xlsx_book.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace hzn {
namespace {

// What is written on file descriptor 2 while `f` runs, and the message of
// the FileError it throws ("" when it throws none).
struct Outcome {
    std::string stderr_text;
    QString error;
};

Outcome run_capturing_stderr(const std::function<void()>& f) {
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

// A workbook of some size: many different texts, so the file is not small.
void fill_sizeable(xlsx::Book& wb) {
    xlsx::Sheet& ws = wb.add_sheet("Data");
    for (int r = 1; r <= 4000; ++r)
        for (int c = 1; c <= 5; ++c)
            ws.cell(r, c).set_string(QStringLiteral("row %1 column %2 text %3").arg(r).arg(c).arg(r * 7919 % 10007));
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

TEST(XlsxSave, AFileSystemThatRefusesNamesItsReasonQuietly) {
    xlsx::Book wb;
    fill_sizeable(wb);
    ASSERT_GT(wb.save().size(), 40000);   // the workbook needs more than the limit below
    qsizetype got = -1;
    Outcome o = run_capturing_stderr([&] {
        FileSizeLimit limit(16 * 1024);
        got = wb.save().size();
    });
    EXPECT_EQ(got, -1) << "a workbook cut short was handed out";
    EXPECT_TRUE(o.error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << o.error.toStdString();
    EXPECT_FALSE(o.error.contains("ZIP_ERRNO")) << o.error.toStdString();
    EXPECT_EQ(o.stderr_text, "");
    // Afterwards the same workbook saves again.
    EXPECT_GT(wb.save().size(), 40000);
}

TEST(XlsxSave, ATemporaryFolderThatIsAFileNamesItsReasonQuietly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("not-a-folder");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QByteArray old = qgetenv("TMPDIR");
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(file));
    xlsx::Book wb;
    fill_sizeable(wb);
    Outcome o = run_capturing_stderr([&] { wb.save(); });
    if (had) qputenv("TMPDIR", old);
    else qunsetenv("TMPDIR");
    EXPECT_TRUE(o.error.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR)))) << o.error.toStdString();
    EXPECT_EQ(o.stderr_text, "");
}

}  // namespace
}  // namespace hzn
