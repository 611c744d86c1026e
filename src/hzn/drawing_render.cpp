// Drawing pages as images, the page cache, and the painting of node marks.
#include "hzn/drawing_render.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/files.h"
#include "core/waiting.h"
#include "core/hash.h"
#include "hzn/drawing_render_pdf.h"
#include "hzn/drawings.h"
#include "hzn/study.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QMetaEnum>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <set>
#include <atomic>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hzn::drawing_render {

namespace dw = hzn::drawings;

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QString os_error(int err) { return files::platform_reason(err); }

bool exists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0;
}

// The image in a regular file (never a pipe or a device); null when it cannot be had.
QImage decode(const QString& path) {
    try {
        return QImage::fromData(files::read_all(path));
    } catch (const std::exception&) {
        return QImage();
    }
}

int round_px(double v) { return int(num::round_half_even(v)); }

const QString EMPTY_FILE = QStringLiteral(
    "the file is empty: if it is in OneDrive / iCloud, make it available offline (right-click \u25B8 Always keep on "
    "this device)");

}  // namespace

// ====================================================== PDF opening and problems

std::optional<QString> PasswordMap::lookup(const QString& path) const {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = map_.find(path);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

void PasswordMap::store(const QString& path, const QString& password) {
    std::lock_guard<std::mutex> g(lock_);
    map_[path] = password;
}

PasswordMap PDF_PASSWORDS;

const std::vector<std::pair<QString, QString>> PDF_ERRORS = {
    {QStringLiteral("FileNotFound"), QStringLiteral("the file was not found")},
    {QStringLiteral("InvalidFileFormat"), QStringLiteral("the file is not a readable PDF (damaged, or not a PDF)")},
    {QStringLiteral("IncorrectPassword"), QStringLiteral("the PDF is password-protected")},
    {QStringLiteral("UnsupportedSecurityScheme"),
     QStringLiteral("the PDF uses a security scheme that cannot be opened: print it to a new PDF (File \u25B8 Print "
                    "\u25B8 Save as PDF) first")},
    {QStringLiteral("DataNotYetAvailable"), QStringLiteral("the file is not fully available yet (still syncing?)")},
    {QStringLiteral("Unknown"), QStringLiteral("the PDF could not be opened")},
};

QString _open_reason(const QString& name, int pages) {
    if (name == QLatin1String("None")) return pages > 0 ? QString() : QStringLiteral("the PDF has no pages");
    for (const auto& [error, reason] : PDF_ERRORS)
        if (error == name) return reason;
    return QStringLiteral("the PDF could not be opened (") + name + QStringLiteral(")");
}

// ------------------------------------------------------------ the PDF reader

namespace {

std::atomic<int> open_limit_ms{PDF_OPEN_SECONDS * 1000};
std::atomic<int> render_limit_ms{PDF_RENDER_SECONDS * 1000};

QString seconds_text(int ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'g', 3);
}

using Clock = std::chrono::steady_clock;

// One reader process and our end of its socket.
struct Reader {
    pid_t pid = -1;   // -1 once collected
    int fd = -1;
    QByteArray pending;   // read but not yet used
};

// A page of a file version that the reader did not draw in time: the
// version and the page drawn (after clamping).
using PageVersion = std::pair<CountKey, int>;

// Everything the readers share across threads; made once and never destroyed,
// so that no exit handler waits on a reader.
struct Readers {
    std::mutex lock;
    QString program;                                    // set_pdf_reader
    std::vector<Reader*> idle;                          // at most MAX_IDLE
    std::vector<pid_t> unreaped;                        // killed, not yet collected
    std::map<CountKey, QString> refused;                // file versions that did not open in time
    std::map<PageVersion, PdfAnswer> pages_refused;     // pages that were not drawn in time
    std::set<PageVersion> pages_drawn;                  // pages the reader drew (at any size)
    static constexpr std::size_t MAX_IDLE = 2;
    static constexpr std::size_t MAX_REMEMBERED = 256;
};

Readers& readers() {
    static Readers* r = new Readers;
    return *r;
}

// The reader installed beside the running program (or beside this library
// in the build tree), by absolute path only: nothing of the environment or
// the current folder chooses the program that is started.
QString find_reader() {
    {
        Readers& r = readers();
        std::lock_guard<std::mutex> g(r.lock);
        if (!r.program.isEmpty()) return r.program;
    }
    QStringList dirs;
    if (QCoreApplication::instance()) dirs << QCoreApplication::applicationDirPath();
    dirs << QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&find_reader), &info) && info.dli_fname) {
        const QString lib = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
        if (QDir::isAbsolutePath(lib))
            dirs << lib + QStringLiteral("/../libexec") << lib + QStringLiteral("/../bin")
                 << lib + QStringLiteral("/../../bin") << lib;
    }
    for (const QString& d : dirs) {
        if (d.isEmpty() || !QDir::isAbsolutePath(d)) continue;
        const QString candidate = QDir::cleanPath(d + QLatin1Char('/') + QLatin1String(pdf::READER_NAME));
        const QFileInfo fi(candidate);
        if (fi.isFile() && fi.isExecutable()) return candidate;
    }
    return QString();
}

void collect_unreaped(Readers& r) {
    // Caller holds r.lock.
    std::vector<pid_t> left;
    for (pid_t pid : r.unreaped)
        if (::waitpid(pid, nullptr, WNOHANG) == 0) left.push_back(pid);
    r.unreaped = std::move(left);
}

// Ends a reader for good: killed, its socket closed, collected when it can be
// without waiting (else at a later request).
void end_reader(Reader* rd) {
    if (!rd) return;
    if (rd->pid > 0) ::kill(rd->pid, SIGKILL);
    if (rd->fd >= 0) ::close(rd->fd);
    Readers& r = readers();
    std::lock_guard<std::mutex> g(r.lock);
    if (rd->pid > 0 && ::waitpid(rd->pid, nullptr, WNOHANG) == 0) {
        // Not gone yet: give it a moment, then leave it to a later request.
        for (int i = 0; i < 20; ++i) {
            ::usleep(1000);
            if (::waitpid(rd->pid, nullptr, WNOHANG) != 0) {
                rd->pid = -1;
                break;
            }
        }
        if (rd->pid > 0) r.unreaped.push_back(rd->pid);
    }
    delete rd;
}

QString missing_reader() {
    return QStringLiteral("the PDF reader of Zirv (") + QLatin1String(pdf::READER_NAME) +
           QStringLiteral(") is missing: install Zirv again");
}

Reader* start_reader(QString* why) {
    const QString program = find_reader();
    if (program.isEmpty() || !QDir::isAbsolutePath(program)) {
        *why = missing_reader();
        return nullptr;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *why = QStringLiteral("the PDF reader could not be started (") + files::platform_reason(errno) +
               QStringLiteral(")");
        return nullptr;
    }
    // Room for a good part of a page image in the socket: fewer turns between the processes.
    const int buffer = 4 << 20;
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray exe = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>("--serve"), nullptr};
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: the program is named by its absolute path, never looked up.
    const int err = ::posix_spawn(&pid, exe.constData(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (err != 0) {
        ::close(sv[0]);
        *why = QStringLiteral("the PDF reader of Zirv (") + program + QStringLiteral(") could not be started (") +
               files::platform_reason(err) + QStringLiteral(")");
        return nullptr;
    }
    auto* rd = new Reader;
    rd->pid = pid;
    rd->fd = sv[0];
    return rd;
}

Reader* take_reader(QString* why, bool* fresh) {
    Readers& r = readers();
    {
        std::lock_guard<std::mutex> g(r.lock);
        collect_unreaped(r);
        if (!r.idle.empty()) {
            Reader* rd = r.idle.back();
            r.idle.pop_back();
            *fresh = false;
            return rd;
        }
    }
    *fresh = true;
    return start_reader(why);
}

void give_back(Reader* rd) {
    Readers& r = readers();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (rd->pending.isEmpty() && r.idle.size() < Readers::MAX_IDLE) {
            r.idle.push_back(rd);
            return;
        }
    }
    end_reader(rd);
}

// Why a reader closed its socket without answering, once its exit status is
// known (it is collected here when it ends within half a second).  Only a
// crash of the reader itself (a fault signal) blames the file: a reader
// ended from outside, or one that could not start, is named as such.
QString ended_reason(Reader& rd) {
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 100 && done == 0 && rd.pid > 0; ++i) {
        done = ::waitpid(rd.pid, &status, WNOHANG);
        if (done == 0) ::usleep(5000);
    }
    if (done != rd.pid) return QStringLiteral("the PDF reader stopped answering before it had read the file");
    rd.pid = -1;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        switch (sig) {
        case SIGSEGV:
        case SIGBUS:
        case SIGABRT:
        case SIGFPE:
        case SIGILL:
        case SIGTRAP:
        case SIGSYS:
        case SIGXCPU:
        case SIGXFSZ:
            return QStringLiteral("the PDF reader stopped on this file: it may be damaged");
        default:
            return QStringLiteral("the PDF reader was ended from outside Zirv (signal ") + QString::number(sig) +
                   QStringLiteral(") before it answered: try again");
        }
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 126 || code == 127)
        return QStringLiteral("the PDF reader of Zirv could not start (exit code ") + QString::number(code) +
               QStringLiteral("): install Zirv again");
    return QStringLiteral("the PDF reader of Zirv ended without answering (exit code ") + QString::number(code) +
           QStringLiteral(")");
}

const QString CONFUSED = QStringLiteral("the PDF reader gave an answer Zirv does not understand");

enum class Io { Ok, Closed, Late };

// Raised by interrupt_pdf_requests: every wait that began before gives up.
std::atomic<unsigned> interrupts{0};
thread_local unsigned interrupts_seen = 0;

// Whether this thread's wait hook gave up the current request, and what it waits for.
thread_local bool hook_gave_up = false;
thread_local const QString* waiting_for = nullptr;

bool interrupted() { return hook_gave_up || interrupts.load() != interrupts_seen; }

// How long the next wait may last: what is left until the deadline, in
// slices short enough to notice an interrupt (and, with a wait hook, to let
// its thread answer the user); 0 once interrupted (the caller then treats the
// wait as late).
int ms_left(Clock::time_point deadline) {
    if (interrupted()) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, waiting::active() ? 40 : 100));
}

bool past(Clock::time_point deadline) { return interrupted() || Clock::now() >= deadline; }

// poll() on one descriptor until it is ready, the deadline passes or an
// interrupt comes; 1 ready, 0 late, -1 failed.
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        if (!hook_gave_up && waiting::poll(waiting_for ? *waiting_for : QString())) hook_gave_up = true;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms_left(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r > 0) return 1;
        if (past(deadline)) return 0;
    }
}

Io send_all(Reader& rd, const QByteArray& bytes, Clock::time_point deadline) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(rd.fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::Closed;
        const int r = wait_for(rd.fd, POLLOUT, deadline);
        if (r == 0) return Io::Late;
        if (r < 0) return Io::Closed;
    }
    return Io::Ok;
}

// Reads until `want` holds at least `size` bytes (moved from pending first).
Io fill(Reader& rd, char* out, qsizetype size, Clock::time_point deadline) {
    qsizetype got = std::min(size, rd.pending.size());
    std::memcpy(out, rd.pending.constData(), size_t(got));
    rd.pending.remove(0, got);
    while (got < size) {
        const int r = wait_for(rd.fd, POLLIN, deadline);
        if (r == 0) return Io::Late;
        if (r < 0) return Io::Closed;
        const ssize_t n = ::recv(rd.fd, out + got, size_t(size - got), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Io::Closed;
        got += n;
    }
    return Io::Ok;
}

Io read_line(Reader& rd, QByteArray& line, Clock::time_point deadline) {
    for (;;) {
        const qsizetype nl = rd.pending.indexOf('\n');
        if (nl >= 0) {
            line = rd.pending.left(nl);
            rd.pending.remove(0, nl + 1);
            return Io::Ok;
        }
        if (rd.pending.size() > 4096) return Io::Closed;   // not an answer of the reader
        const int r = wait_for(rd.fd, POLLIN, deadline);
        if (r == 0) return Io::Late;
        if (r < 0) return Io::Closed;
        char buf[4096];
        const ssize_t n = ::recv(rd.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Io::Closed;
        rd.pending.append(buf, n);
    }
}

// The version of a file: path, modification time, and (with the password's
// digest) its size, device and inode, so that a file rewritten within one
// tick of the clock or another file moved to the path is another version.
std::optional<CountKey> version_of(const QString& path, const QByteArray& password_digest) {
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) return std::nullopt;
    CountKey k;
    k.path = path;
    k.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + (long long)st.st_mtim.tv_nsec;
    k.password = password_digest + QByteArray::number((long long)st.st_size) + ':' +
                 QByteArray::number((unsigned long long)st.st_dev) + ':' +
                 QByteArray::number((unsigned long long)st.st_ino);
    return k;
}

const QString STOPPED = QStringLiteral("the PDF reader was stopped before it answered");

// One request to one reader, from sending it to the answer of its "open" line.
struct Conversation {
    QString path;
    std::optional<CountKey> version;
    QByteArray request;
    Reader* rd = nullptr;
    bool fresh = true;
    bool done = false;   // out is the whole answer; no reader is held
    PdfAnswer out;
};

void remember_refusal(const CountKey& version, const QString& reason) {
    Readers& r = readers();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.refused.size() > Readers::MAX_REMEMBERED) r.refused.clear();
    r.refused[version] = reason;
}

// Sets up the request for path (page < 0: count only); done at once when
// the file version was refused before.
Conversation prepare(const QString& path, int page, int long_side, bool clamp) {
    Conversation c;
    c.path = path;
    const std::optional<QString> password = PDF_PASSWORDS.lookup(path);
    const QByteArray digest = hash::sha256(password.value_or(QString()).toUtf8());
    c.version = version_of(path, digest);
    if (c.version) {
        Readers& r = readers();
        std::lock_guard<std::mutex> g(r.lock);
        const auto it = r.refused.find(*c.version);
        if (it != r.refused.end()) {
            c.out.reason = it->second;
            c.done = true;
            return c;
        }
        // Every entry of a version holds its page count, which clamps the page.
        const auto any = r.pages_refused.lower_bound(PageVersion{*c.version, std::numeric_limits<int>::min()});
        if (page >= 0 && any != r.pages_refused.end() && any->first.first == *c.version) {
            const int drawn = clamp ? std::clamp(page, 0, std::max(0, any->second.pages - 1)) : page;
            const auto p = r.pages_refused.find(PageVersion{*c.version, drawn});
            if (p != r.pages_refused.end()) {
                c.out = p->second;
                c.done = true;
                return c;
            }
        }
    }
    c.request = (page < 0 ? "count " : "render ") + pdf::to_hex(path) + ' ' +
                (password ? "p" + pdf::to_hex(*password) : QByteArray("-"));
    if (page >= 0)
        c.request += ' ' + QByteArray::number(page) + ' ' + QByteArray::number(long_side) + (clamp ? " 1" : " 0");
    c.request += '\n';
    return c;
}

void finish(Conversation& c, const QString& reason) {
    if (c.rd) end_reader(c.rd);
    c.rd = nullptr;
    c.out.reason = reason;
    c.done = true;
}

// Takes a reader and sends the request.  A kept reader that went away
// meanwhile is replaced once by a new one.
void send(Conversation& c, Clock::time_point deadline) {
    if (c.done) return;
    for (int attempt = 0; attempt < 2; ++attempt) {
        QString why;
        c.rd = take_reader(&why, &c.fresh);
        if (!c.rd) return finish(c, why);
        waiting_for = &c.path;
        const Io io = send_all(*c.rd, c.request, deadline);
        if (io == Io::Ok) return;
        if (io == Io::Closed && !c.fresh) {
            end_reader(c.rd);
            c.rd = nullptr;
            continue;
        }
        if (io == Io::Late)
            return finish(c, interrupted() ? STOPPED
                                           : QStringLiteral("the PDF reader did not take the request in time: try again"));
        return finish(c, ended_reason(*c.rd));
    }
    finish(c, CONFUSED);
}

// Reads the answer to the loading of the file; true when the file is open
// with pages and the reader is still held for a page image.
bool read_open(Conversation& c, Clock::time_point deadline, int open_ms, bool render) {
    if (c.done) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        QByteArray line;
        waiting_for = &c.path;
        const Io io = read_line(*c.rd, line, deadline);
        if (io == Io::Closed && !c.fresh && attempt == 0) {
            // A kept reader that went away meanwhile: ask a new one.
            end_reader(c.rd);
            c.rd = nullptr;
            send(c, deadline);
            if (c.done) return false;
            continue;
        }
        if (io == Io::Late) {
            if (interrupted()) {
                finish(c, STOPPED);
            } else {
                finish(c, QStringLiteral("the PDF did not open within ") + seconds_text(open_ms) +
                              QStringLiteral(" s: the file may be damaged"));
                if (c.version) remember_refusal(*c.version, c.out.reason);
            }
            return false;
        }
        if (io == Io::Closed) {
            finish(c, ended_reason(*c.rd));
            return false;
        }
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 3 || f[0] != "open") {
            finish(c, CONFUSED);
            return false;
        }
        const QString name = QString::fromLatin1(f[1]);
        c.out.pages = std::max(0, f[2].toInt());
        c.out.reason = name == QLatin1String("NotRegular") ? dw::file_refusal(c.path) : _open_reason(name, c.out.pages);
        if (name == QLatin1String("NotRegular") && c.out.reason.isEmpty())
            c.out.reason = QStringLiteral("the path is not a regular file (a pipe, a device or a socket), so it is not read");
        if (!c.out.reason.isEmpty()) c.out.pages = 0;
        if (!render) {
            give_back(c.rd);
            c.rd = nullptr;
            c.done = true;
            return false;
        }
        return true;
    }
    finish(c, CONFUSED);
    return false;
}

// Reads the page image that follows an open answer to "render".
void read_image(Conversation& c, Clock::time_point deadline, int render_ms, int page, bool clamp) {
    QByteArray line;
    waiting_for = &c.path;
    Io io = read_line(*c.rd, line, deadline);
    const QList<QByteArray> g = line.split(' ');
    const int w = g.value(1).toInt(), h = g.value(2).toInt();
    bool confused = false;
    if (io == Io::Ok && (g.size() != 3 || g[0] != "image" || w < 0 || h < 0 || w > 30000 || h > 30000)) {
        io = Io::Closed;
        confused = true;
    }
    if (io == Io::Ok && w > 0 && h > 0) {
        QImage img(w, h, QImage::Format_RGB32);
        if (img.isNull()) {
            io = Io::Closed;
            confused = true;
        } else {
            const qsizetype row = qsizetype(w) * 4;
            if (img.bytesPerLine() == row)
                io = fill(*c.rd, reinterpret_cast<char*>(img.bits()), row * h, deadline);
            else
                for (int y = 0; y < h && io == Io::Ok; ++y)
                    io = fill(*c.rd, reinterpret_cast<char*>(img.scanLine(y)), row, deadline);
            if (io == Io::Ok) c.out.image = std::move(img);
        }
    }
    if (io == Io::Ok) {
        give_back(c.rd);
        c.rd = nullptr;
        c.done = true;
        if (c.version && !c.out.image.isNull()) {
            Readers& r = readers();
            std::lock_guard<std::mutex> lk(r.lock);
            if (r.pages_drawn.size() > 4 * Readers::MAX_REMEMBERED) r.pages_drawn.clear();
            r.pages_drawn.insert(PageVersion{*c.version, clamp ? std::clamp(page, 0, std::max(0, c.out.pages - 1)) : page});
        }
        return;
    }
    c.out.image = QImage();
    if (io == Io::Late && interrupted()) {
        c.out.page_reason = STOPPED;
    } else if (io == Io::Late) {
        c.out.page_reason = QStringLiteral("the page could not be drawn within ") + seconds_text(render_ms) +
                            QStringLiteral(" s: the file may be damaged");
        if (c.version) {
            Readers& r = readers();
            std::lock_guard<std::mutex> lk(r.lock);
            if (r.pages_refused.size() > Readers::MAX_REMEMBERED) r.pages_refused.clear();
            const int drawn = clamp ? std::clamp(page, 0, std::max(0, c.out.pages - 1)) : page;
            r.pages_refused[PageVersion{*c.version, drawn}] = c.out;
        }
    } else {
        c.out.page_reason = confused ? CONFUSED : ended_reason(*c.rd);
    }
    end_reader(c.rd);
    c.rd = nullptr;
    c.done = true;
}

// Marks the start of a request on this thread: interrupts raised before do
// not count.  What it changes is put back at its end, for a request made
// while the wait hook of another one runs.
struct RequestStart {
    const QString* waiting_before = waiting_for;
    unsigned seen_before = interrupts_seen;
    bool gave_up_before = hook_gave_up;
    RequestStart() {
        interrupts_seen = interrupts.load();
        hook_gave_up = false;
    }
    ~RequestStart() {
        waiting_for = waiting_before;
        interrupts_seen = seen_before;
        hook_gave_up = gave_up_before;
    }
};

}  // namespace

void interrupt_pdf_requests() { ++interrupts; }

void set_pdf_time_limits(int open_ms, int render_ms) {
    open_limit_ms = std::max(1, open_ms);
    render_limit_ms = std::max(1, render_ms);
}

std::pair<int, int> pdf_time_limits() { return {open_limit_ms.load(), render_limit_ms.load()}; }

void _set_pdf_reader(const QString& program) {
    Readers& r = readers();
    std::vector<Reader*> old;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Only an absolute path: a bare name would be looked up in the current folder.
        r.program = program.isEmpty() || QDir::isAbsolutePath(program) ? program : QStringLiteral("/nonexistent/") +
                                                                                   program;
        old.swap(r.idle);
    }
    for (Reader* rd : old) end_reader(rd);
}

QString pdf_reader() { return find_reader(); }

void _forget_refusals() {
    Readers& r = readers();
    std::lock_guard<std::mutex> g(r.lock);
    r.refused.clear();
    r.pages_refused.clear();
}

PdfAnswer _ask_pdf(const QString& path, int page, int long_side, bool clamp) {
    RequestStart start;
    Conversation c = prepare(path, page, long_side, clamp);
    const int open_ms = open_limit_ms.load(), render_ms = render_limit_ms.load();
    const auto open_deadline = Clock::now() + std::chrono::milliseconds(open_ms);
    send(c, open_deadline);
    // A file that did not open is answered with "image 0 0", read to keep the reader.
    if (read_open(c, open_deadline, open_ms, page >= 0))
        read_image(c, Clock::now() + std::chrono::milliseconds(render_ms), render_ms, page, clamp);
    return c.out;
}

std::vector<PdfAnswer> check_pdfs(const QStringList& paths) {
    RequestStart start;
    const int open_ms = open_limit_ms.load();
    std::vector<Conversation> talks;
    talks.reserve(std::size_t(paths.size()));
    std::map<QString, std::size_t> first;   // a path named twice is asked once
    // Every request goes out before any answer is awaited, so that the readers
    // work side by side and all waits end at the one deadline.
    const auto deadline = Clock::now() + std::chrono::milliseconds(open_ms);
    for (const QString& path : paths) {
        talks.push_back(Conversation{});
        if (first.count(path)) continue;
        first[path] = talks.size() - 1;
        const bool pdf = exists(path) && dw::file_refusal(path).isEmpty() && dw::file_kind(path) == QLatin1String("pdf");
        if (!pdf) {
            talks.back().done = true;   // not looked at
            continue;
        }
        talks.back() = prepare(path, -1, RENDER_LONG_SIDE, false);
        send(talks.back(), deadline);
    }
    for (Conversation& c : talks)
        if (!c.done && c.rd) read_open(c, deadline, open_ms, false);
    std::vector<PdfAnswer> out;
    out.reserve(talks.size());
    for (qsizetype i = 0; i < paths.size(); ++i) out.push_back(talks[first[paths[i]]].out);
    return out;
}

QString problem(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("no file is linked to this drawing");
    if (!exists(path)) return QStringLiteral("the file is missing: ") + path;
    const QString refused = dw::file_refusal(path);
    if (!refused.isEmpty()) return refused;
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) return os_error(errno);
    if (st.st_size == 0) return EMPTY_FILE;
    const QString kind = dw::file_kind(path);
    if (kind == QLatin1String("pdf")) return _ask_pdf(path).reason;
    if (kind == QLatin1String("image"))
        return decode(path).isNull() ? QStringLiteral("the image could not be read") : QString();
    return QStringLiteral("the file is not a PDF or an image");
}

int page_count(const QString& path) {
    if (!exists(path) || !dw::file_refusal(path).isEmpty()) return 0;
    if (dw::file_kind(path) != QLatin1String("pdf")) return 1;
    const PdfAnswer a = _ask_pdf(path);
    return a.reason.isEmpty() ? a.pages : 0;
}

// ============================================================ rendering and cache

CountKey count_key(const CacheKey& key) { return CountKey{key.path, key.mtime_ns, key.password}; }

const QImage* PageCache::find(const CacheKey& key) const {
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

void PageCache::insert(const CacheKey& key, const QImage& image) {
    if (image.isNull()) return;
    for (auto& e : entries_) {
        if (e.first == key) {
            e.second = image;
            return;
        }
    }
    if (int(entries_.size()) > MAX_BEFORE_INSERT) entries_.erase(entries_.begin());
    entries_.emplace_back(key, image);
}

PageCache CACHE;
std::map<CountKey, int> COUNTS;


QImage _load(const QString& path, int page, int long_side) {
    if (!dw::file_refusal(path).isEmpty()) return QImage();
    if (dw::file_kind(path) == QLatin1String("pdf")) {
        if (page < 0) return QImage();
        PdfAnswer a = _ask_pdf(path, page, long_side, false);
        return a.reason.isEmpty() ? std::move(a.image) : QImage();
    }
    QImage img = decode(path);
    if (img.isNull()) return img;
    if (std::max(img.width(), img.height()) > long_side * 1.5)
        img = img.scaled(long_side, long_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return img;
}

CacheKey _cache_key(const QString& path, int page, int long_side) {
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) throw FileError(path + QStringLiteral(": ") + os_error(errno));
    CacheKey key;
    key.path = path;
    key.page = page;
    key.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + (long long)st.st_mtim.tv_nsec;
    key.long_side = long_side;
    key.password = hash::sha256(PDF_PASSWORDS.lookup(path).value_or(QString()).toUtf8());
    return key;
}

QString page_problem(const QString& path, int page) {
    const QString reason = problem(path);
    if (!reason.isEmpty()) return reason;
    if (dw::file_kind(path) == QLatin1String("pdf")) {
        const PdfAnswer a = _ask_pdf(path, page, RENDER_LONG_SIDE, false);
        if (!a.reason.isEmpty()) return a.reason;
        if (a.pages > 0 && page >= a.pages)
            return a.pages == 1 ? QStringLiteral("the drawing has only one page")
                                : QStringLiteral("the drawing has only %1 pages").arg(a.pages);
        if (!a.page_reason.isEmpty()) return a.page_reason;
        if (!a.image.isNull()) return QString();
    } else if (page > 0) {
        return QStringLiteral("the drawing has only one page");
    } else if (!_load(path, page, RENDER_LONG_SIDE).isNull()) {
        return QString();
    }
    return QStringLiteral("the page could not be drawn");
}

RenderResult render_job(const QString& path, int page, int long_side) {
    try {
        if (!exists(path)) return {QImage(), 0, problem(path)};
        const QString refused = dw::file_refusal(path);
        if (!refused.isEmpty()) return {QImage(), 0, refused};
        if (dw::file_kind(path) == QLatin1String("pdf")) {
            PdfAnswer a = _ask_pdf(path, std::max(page, 0), long_side, true);
            if (!a.reason.isEmpty()) return {QImage(), 0, a.reason};
            QString why;
            if (a.image.isNull())
                why = a.page_reason.isEmpty() ? QStringLiteral("the page could not be drawn") : a.page_reason;
            return {std::move(a.image), a.pages, why};
        }
        QImage img = _load(path, 0, long_side);
        if (!img.isNull()) return {std::move(img), 1, QString()};
        QString why = problem(path);
        if (why.isEmpty()) why = QStringLiteral("the image could not be read");
        return {std::move(img), 1, why};
    } catch (const Error& e) {
        return {QImage(), 0, QStringLiteral("the page could not be drawn (") + e.message() + QStringLiteral(")")};
    } catch (const std::exception& e) {
        return {QImage(), 0,
                QStringLiteral("the page could not be drawn (") + QString::fromUtf8(e.what()) + QStringLiteral(")")};
    } catch (...) {
        return {QImage(), 0, QStringLiteral("the page could not be drawn (unknown error)")};
    }
}

QImage load_page(const QString& path, int page, int long_side) {
    if (!exists(path)) return QImage();
    const CacheKey key = _cache_key(path, page, long_side);
    if (const QImage* hit = CACHE.find(key)) return *hit;
    QImage img = _load(path, page, long_side);
    if (!img.isNull()) CACHE.insert(key, img);
    return img;
}

// =========================================================== painting marks

void paint_marks(QPainter& p, const Study& study, const std::vector<Ptr<NodeMarkup>>& markups, double w, double h) {
    std::map<QString, const Node*> by_id;
    for (const auto& n : study.nodes)
        if (n) by_id.emplace(n->id, n.get());
    for (const auto& m : markups) {
        if (!m) continue;
        const auto it = by_id.find(m->node_id);
        if (it == by_id.end() && m->node_id != dw::UNASSIGNED) continue;
        const QColor col(it == by_id.end() ? dw::UNASSIGNED_COLOR : dw::node_color(study, *it->second));
        for (const auto& sh : m->shapes)
            if (sh) paint_shape(p, *sh, col, w, h);
    }
}

void paint_shape(QPainter& p, const MarkShape& sh, const QColor& col, double w, double h) {
    std::vector<QPointF> pts;
    pts.reserve(sh.points.size());
    for (const auto& [x, y] : sh.points) pts.emplace_back(x * w, y * h);
    if (pts.empty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    auto stroke_path = [&](bool dot) {
        QPainterPath path(pts[0]);
        for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
        if (dot && pts.size() == 1) path.lineTo(pts[0] + QPointF(0.1, 0));
        return path;
    };
    if (sh.kind == QLatin1String("polyline")) {
        QColor c(col);
        c.setAlpha(200);
        p.setPen(QPen(c, std::max(sh.width * w * 0.45, 1.5), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (pts.size() > 1) p.drawPath(stroke_path(false));
    } else if (sh.kind == QLatin1String("highlight")) {
        QColor c(col);
        c.setAlpha(120);
        p.setPen(QPen(c, std::max(sh.width * w, 1.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(stroke_path(true));
    } else if (sh.kind == QLatin1String("rect")) {
        if (pts.size() >= 2) {
            QColor fill(col);
            fill.setAlpha(38);
            QPen pen(col, std::max(0.0025 * w, 2.0));
            pen.setStyle(Qt::DashLine);
            p.setPen(pen);
            p.setBrush(fill);
            p.drawRect(QRectF(pts[0], pts[1]).normalized());
        }
    } else if (sh.kind == QLatin1String("tag")) {
        QFont font;
        font.setBold(true);
        font.setPixelSize(std::max(round_px(0.011 * w), 10));
        p.setFont(font);
        const QString text = sh.text.isEmpty() ? QStringLiteral("Node") : sh.text;
        const QFontMetricsF fm(font);
        const double tw = fm.horizontalAdvance(text), th = fm.height();
        const QPointF a = pts[0];
        const QRectF box(a.x() - tw / 2 - 0.4 * th, a.y() - 0.75 * th, tw + 0.8 * th, 1.5 * th);
        p.setPen(QPen(QColor(QStringLiteral("#ffffff")), std::max(0.08 * th, 1.0)));
        p.setBrush(col);
        p.drawRoundedRect(box, 0.35 * th, 0.35 * th, Qt::AbsoluteSize);
        p.setPen(QColor(QStringLiteral("#ffffff")));
        p.drawText(box, Qt::AlignCenter, text);
    }
    p.restore();
}

void paint_legend(QPainter& p, const Study& study, const Drawing& drawing, const std::vector<Ptr<NodeMarkup>>& markups,
                  double w, const Node* only_node) {
    std::vector<const Node*> shown;
    if (only_node) {
        shown.push_back(only_node);
    } else {
        for (const auto& n : study.nodes) {
            if (!n) continue;
            const bool marked =
                std::any_of(markups.begin(), markups.end(), [&](const auto& m) { return m && m->node_id == n->id; });
            if (marked) shown.push_back(n.get());
        }
    }
    if (shown.empty()) return;

    // Node numbers first: a node that cannot be numbered fails before anything is painted.
    QStringList lines;
    lines << QStringLiteral("Node markup: ") + drawing.number +
                 (drawing.revision.isEmpty() ? QString() : QStringLiteral(" Rev ") + drawing.revision);
    for (const Node* n : shown) lines << QStringLiteral("Node ") + study::node_number(study, *n) + QStringLiteral("  ") + n->name;

    QFont font;
    font.setPixelSize(std::max(round_px(0.0095 * w), 11));
    const double L = QFontMetricsF(font).height() * 1.35;
    QFont bold(font);
    bold.setBold(true);
    double T = QFontMetricsF(bold).horizontalAdvance(lines[0]);
    const QFontMetricsF fm(font);
    for (qsizetype i = 1; i < lines.size(); ++i) T = std::max(T, fm.horizontalAdvance(lines[i]) + 1.2 * L);
    const double W = T + 0.8 * L;
    const QRectF box(w - W - L, 0.6 * L, W, L * double(lines.size()) + 0.4 * L);

    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(QStringLiteral("#5b616b")), 1.5));
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRect(box);
    p.setFont(font);
    double y = box.top() + 0.2 * L;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        double x = box.left() + 0.3 * L;
        if (i == 0) {
            p.setFont(bold);
        } else {
            p.setFont(font);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(dw::node_color(study, *shown[std::size_t(i - 1)])));
            p.drawRect(QRectF(x, y + 0.2 * L, 0.9 * L, 0.6 * L));
            x += 1.2 * L;
        }
        p.setPen(QColor(QStringLiteral("#1f2328")));
        p.drawText(QRectF(x, y, W, L), Qt::AlignVCenter | Qt::AlignLeft, lines[i]);
        y += L;
    }
    p.restore();
}

QImage render_marked(const Study& study, const QString& study_path, const Drawing& drawing, int page,
                     const Node* only_node, int long_side) {
    const QString path = dw::resolve(study, study_path, drawing);
    const QImage cached = load_page(path, page, long_side);
    if (cached.isNull()) return cached;
    QImage img = cached.convertToFormat(QImage::Format_RGB32);
    if (img.constBits() == cached.constBits()) img.detach();   // never paint on the cached image
    std::vector<Ptr<NodeMarkup>> marks = dw::page_markups(study, drawing.id, page);
    if (only_node)
        marks.erase(std::remove_if(marks.begin(), marks.end(), [&](const auto& m) { return m->node_id != only_node->id; }),
                    marks.end());
    QPainter p(&img);
    paint_marks(p, study, marks, img.width(), img.height());
    paint_legend(p, study, drawing, marks, img.width(), only_node);
    p.end();
    return img;
}

namespace {

// The long side at which pages are drawn only to see that they can be.
constexpr int PROBE_SIDE = 16;

// Draws each page (PDF path, page) small, side by side, under one open and
// one drawing time limit, unless the reader drew that page of that file
// version before or refused it; a page not drawn in time is remembered.
void check_pages(const std::vector<std::pair<QString, int>>& pages) {
    RequestStart start;
    const int open_ms = open_limit_ms.load(), render_ms = render_limit_ms.load();
    std::vector<Conversation> talks;
    std::vector<int> asked;
    talks.reserve(pages.size());
    const auto open_deadline = Clock::now() + std::chrono::milliseconds(open_ms);
    for (const auto& [path, page] : pages) {
        Conversation c = prepare(path, page, PROBE_SIDE, false);
        if (c.done || !c.version) continue;
        {
            Readers& r = readers();
            std::lock_guard<std::mutex> g(r.lock);
            if (r.pages_drawn.count(PageVersion{*c.version, page})) continue;
        }
        talks.push_back(std::move(c));
        asked.push_back(page);
        send(talks.back(), open_deadline);
    }
    std::vector<bool> open(talks.size(), false);
    for (std::size_t i = 0; i < talks.size(); ++i)
        if (!talks[i].done && talks[i].rd) open[i] = read_open(talks[i], open_deadline, open_ms, true);
    const auto render_deadline = Clock::now() + std::chrono::milliseconds(render_ms);
    for (std::size_t i = 0; i < talks.size(); ++i)
        if (open[i]) read_image(talks[i], render_deadline, render_ms, asked[i], false);
}

}  // namespace

void check_drawings(const Study& study, const QString& study_path) {
    QStringList paths;
    std::vector<std::pair<QString, int>> pages;
    for (const auto& [drawing, page] : dw::marked_pages(study)) {
        const QString path = dw::resolve(study, study_path, *drawing);
        if (path.isEmpty()) continue;
        if (!paths.contains(path)) paths << path;
        pages.emplace_back(path, page);
    }
    constexpr qsizetype AT_ONCE = 16;
    std::set<QString> pdfs;
    for (qsizetype i = 0; i < paths.size(); i += AT_ONCE) {
        const QStringList some = paths.mid(i, AT_ONCE);
        const std::vector<PdfAnswer> answers = check_pdfs(some);
        for (qsizetype k = 0; k < some.size(); ++k)
            if (answers[std::size_t(k)].reason.isEmpty() && answers[std::size_t(k)].pages > 0) pdfs.insert(some[k]);
    }
    // Then the marked pages of the PDFs that opened: a page that never finishes drawing costs one limit for all.
    std::vector<std::pair<QString, int>> due;
    for (const auto& p : pages)
        if (pdfs.count(p.first)) due.push_back(p);
    for (std::size_t i = 0; i < due.size(); i += AT_ONCE)
        check_pages(std::vector<std::pair<QString, int>>(due.begin() + std::ptrdiff_t(i),
                                                         due.begin() + std::ptrdiff_t(std::min(due.size(), i + std::size_t(AT_ONCE)))));
}

}  // namespace hzn::drawing_render
