// Drawing pages as images, the page cache, and the painting of node marks.
#include "hzn/drawing_render.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/files.h"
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

QString os_error(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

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
    pid_t pid = -1;
    int fd = -1;
    QByteArray pending;   // read but not yet used
};

// Everything the readers share across threads; made once and never destroyed,
// so that no exit handler waits on a reader.
struct Readers {
    std::mutex lock;
    QString program;                      // set_pdf_reader
    std::vector<Reader*> idle;            // at most MAX_IDLE
    std::vector<pid_t> unreaped;          // killed, not yet collected
    std::map<CountKey, QString> refused;  // file versions that timed out
    static constexpr std::size_t MAX_IDLE = 2;
};

Readers& readers() {
    static Readers* r = new Readers;
    return *r;
}

QString find_reader() {
    {
        Readers& r = readers();
        std::lock_guard<std::mutex> g(r.lock);
        if (!r.program.isEmpty()) return r.program;
    }
    const QByteArray env = qgetenv("ZIRV_RENDER_DRAWING");
    if (!env.isEmpty()) return QFile::decodeName(env);
    QStringList dirs;
    if (QCoreApplication::instance()) dirs << QCoreApplication::applicationDirPath();
    dirs << QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&find_reader), &info) && info.dli_fname) {
        const QString lib = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
        dirs << lib + QStringLiteral("/../bin") << lib + QStringLiteral("/../../bin") << lib;
    }
    for (const QString& d : dirs) {
        const QString candidate = d + QLatin1Char('/') + QLatin1String(pdf::READER_NAME);
        if (!d.isEmpty() && QFileInfo(candidate).isExecutable()) return QDir::cleanPath(candidate);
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

Reader* start_reader(QString* why) {
    const QString program = find_reader();
    if (program.isEmpty()) {
        *why = QStringLiteral("the PDF reader of Zirv (") + QLatin1String(pdf::READER_NAME) +
               QStringLiteral(") is missing: install Zirv again");
        return nullptr;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *why = QStringLiteral("the PDF reader could not be started (") + os_error(errno) + QStringLiteral(")");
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
    const int err = ::posix_spawn(&pid, exe.constData(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (err != 0) {
        ::close(sv[0]);
        *why = QStringLiteral("the PDF reader of Zirv (") + program + QStringLiteral(") could not be started (") +
               os_error(err) + QStringLiteral(")");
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

enum class Io { Ok, Closed, Late };

// Raised by interrupt_pdf_requests: every wait that began before gives up.
std::atomic<unsigned> interrupts{0};
thread_local unsigned interrupts_seen = 0;

// How long the next wait may last: what is left until the deadline, in
// slices short enough to notice an interrupt; -1 once interrupted (the
// caller then treats the wait as late).
int ms_left(Clock::time_point deadline) {
    if (interrupts.load() != interrupts_seen) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 100));
}

bool past(Clock::time_point deadline) { return interrupts.load() != interrupts_seen || Clock::now() >= deadline; }

// poll() on one descriptor until it is ready, the deadline passes or an
// interrupt comes; 1 ready, 0 late, -1 failed.
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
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

std::optional<CountKey> version_of(const QString& path, const QByteArray& password_digest) {
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) return std::nullopt;
    CountKey k;
    k.path = path;
    k.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + (long long)st.st_mtim.tv_nsec;
    // The size goes with the password digest: a file rewritten within one
    // tick of the clock is another version too.
    k.password = password_digest + QByteArray::number((long long)st.st_size);
    return k;
}

}  // namespace

void interrupt_pdf_requests() { ++interrupts; }

void set_pdf_time_limits(int open_ms, int render_ms) {
    open_limit_ms = std::max(1, open_ms);
    render_limit_ms = std::max(1, render_ms);
}

std::pair<int, int> pdf_time_limits() { return {open_limit_ms.load(), render_limit_ms.load()}; }

void set_pdf_reader(const QString& program) {
    Readers& r = readers();
    std::vector<Reader*> old;
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.program = program;
        old.swap(r.idle);
    }
    for (Reader* rd : old) end_reader(rd);
}

QString pdf_reader() { return find_reader(); }

void _forget_refusals() {
    Readers& r = readers();
    std::lock_guard<std::mutex> g(r.lock);
    r.refused.clear();
}

PdfAnswer _ask_pdf(const QString& path, int page, int long_side, bool clamp) {
    PdfAnswer out;
    interrupts_seen = interrupts.load();
    const QString stopped = QStringLiteral("the PDF reader was stopped before it answered");
    const std::optional<QString> password = PDF_PASSWORDS.lookup(path);
    const QByteArray digest = hash::sha256(password.value_or(QString()).toUtf8());
    const std::optional<CountKey> version = version_of(path, digest);
    Readers& shared = readers();
    if (version) {
        std::lock_guard<std::mutex> g(shared.lock);
        const auto it = shared.refused.find(*version);
        if (it != shared.refused.end()) {
            out.reason = it->second;
            return out;
        }
    }
    QByteArray request = (page < 0 ? "count " : "render ") + pdf::to_hex(path) + ' ' +
                         (password ? "p" + pdf::to_hex(*password) : QByteArray("-"));
    if (page >= 0)
        request += ' ' + QByteArray::number(page) + ' ' + QByteArray::number(long_side) + (clamp ? " 1" : " 0");
    request += '\n';
    const int open_ms = open_limit_ms.load(), render_ms = render_limit_ms.load();
    const QString damaged = QStringLiteral("the PDF reader stopped on this file: it may be damaged");

    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = true;
        QString why;
        Reader* rd = take_reader(&why, &fresh);
        if (!rd) {
            out.reason = why;
            return out;
        }
        const auto open_deadline = Clock::now() + std::chrono::milliseconds(open_ms);
        QByteArray line;
        Io io = send_all(*rd, request, open_deadline);
        if (io == Io::Ok) io = read_line(*rd, line, open_deadline);
        if (io == Io::Closed && !fresh) {
            end_reader(rd);   // a kept reader that went away meanwhile: try a new one
            continue;
        }
        if (io != Io::Ok) {
            end_reader(rd);
            if (io == Io::Late && interrupts.load() != interrupts_seen) {
                out.reason = stopped;
            } else if (io == Io::Late) {
                out.reason = QStringLiteral("the PDF did not open within ") + seconds_text(open_ms) +
                             QStringLiteral(" s: the file may be damaged");
                if (version) {
                    std::lock_guard<std::mutex> g(shared.lock);
                    if (shared.refused.size() > 256) shared.refused.clear();
                    shared.refused[*version] = out.reason;
                }
            } else {
                out.reason = damaged;
            }
            return out;
        }
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 3 || f[0] != "open") {
            end_reader(rd);
            out.reason = damaged;
            return out;
        }
        const QString name = QString::fromLatin1(f[1]);
        out.pages = std::max(0, f[2].toInt());
        out.reason = name == QLatin1String("NotRegular") ? dw::file_refusal(path) : _open_reason(name, out.pages);
        if (name == QLatin1String("NotRegular") && out.reason.isEmpty())
            out.reason = QStringLiteral("the path is not a regular file (a pipe, a device or a socket), so it is not read");
        if (!out.reason.isEmpty()) out.pages = 0;
        if (page < 0) {
            give_back(rd);
            return out;
        }
        const auto render_deadline = Clock::now() + std::chrono::milliseconds(render_ms);
        io = read_line(*rd, line, render_deadline);
        const QList<QByteArray> g = line.split(' ');
        const int w = g.value(1).toInt(), h = g.value(2).toInt();
        if (io == Io::Ok && (g.size() != 3 || g[0] != "image" || w < 0 || h < 0 || w > 30000 || h > 30000))
            io = Io::Closed;
        if (io == Io::Ok && w > 0 && h > 0) {
            QImage img(w, h, QImage::Format_RGB32);
            if (img.isNull()) {
                io = Io::Closed;
            } else {
                const qsizetype row = qsizetype(w) * 4;
                if (img.bytesPerLine() == row)
                    io = fill(*rd, reinterpret_cast<char*>(img.bits()), row * h, render_deadline);
                else
                    for (int y = 0; y < h && io == Io::Ok; ++y)
                        io = fill(*rd, reinterpret_cast<char*>(img.scanLine(y)), row, render_deadline);
                if (io == Io::Ok) out.image = std::move(img);
            }
        }
        if (io != Io::Ok) {
            end_reader(rd);
            out.image = QImage();
            out.page_reason = io == Io::Late && interrupts.load() != interrupts_seen ? stopped
                              : io == Io::Late ? QStringLiteral("the page could not be drawn within ") +
                                                   seconds_text(render_ms) +
                                                   QStringLiteral(" s: the file may be damaged")
                                             : damaged;
            return out;
        }
        give_back(rd);
        return out;
    }
    out.reason = damaged;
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
                     const Node* only_node) {
    const QString path = dw::resolve(study, study_path, drawing);
    const QImage cached = load_page(path, page);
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

}  // namespace hzn::drawing_render
