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
#include <QThread>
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
#include <memory>
#include <set>
#include <tuple>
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

using Clock = std::chrono::steady_clock;

// One reader process and our end of its socket, both owned by the object:
// when it goes (an exception passing included) the socket is closed and the
// process killed and collected, or left to be collected by a later request.
// Never destroyed while the readers' lock is held.
class Reader {
public:
    Reader(pid_t pid, files::Fd fd) : pid(pid), fd(std::move(fd)) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    pid_t pid = -1;   // -1 once collected
    files::Fd fd;
    QByteArray pending;   // read but not yet used
    bool collected = false;   // collected while looked at (status holds how it ended)
    int status = 0;
    bool paused = false;      // seen stopped (or continued after a stop) from outside
};
using ReaderPtr = std::unique_ptr<Reader>;

// A page of a file version: the version and the page drawn (after clamping).
using PageVersion = std::pair<CountKey, int>;

// Everything the readers share across threads; made once and never destroyed,
// so that no exit handler waits on a reader.
struct Readers {
    std::mutex lock;
    QString program;                                    // set_pdf_reader
    std::vector<ReaderPtr> idle;                        // at most MAX_IDLE
    std::vector<pid_t> unreaped;                        // killed, not yet collected
    std::map<CountKey, QString> refused;                // file versions that did not open in time
    std::map<PageVersion, PdfAnswer> pages_refused;     // pages that were not drawn in time
    std::map<PageVersion, int> pages_drawn;             // pages the reader drew, by the largest long side
    static constexpr std::size_t MAX_IDLE = 2;
    static constexpr std::size_t MAX_REMEMBERED = 256;
};

Readers& readers() {
    static Readers* r = new Readers;
    return *r;
}

Reader::~Reader() {
    fd.reset();
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 5; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
        ::usleep(1000);
    }
    Readers& r = readers();
    std::lock_guard<std::mutex> g(r.lock);
    r.unreaped.push_back(pid);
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

QString missing_reader() {
    return QStringLiteral("the PDF reader of Zirv (") + QLatin1String(pdf::READER_NAME) +
           QStringLiteral(") is missing: install Zirv again");
}

ReaderPtr start_reader(QString* why) {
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
    auto rd = std::make_unique<Reader>(-1, files::Fd(sv[0]));
    const files::Fd theirs(sv[1]);   // closed here once the reader has its copy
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
    if (err != 0) {
        *why = QStringLiteral("the PDF reader of Zirv (") + program + QStringLiteral(") could not be started (") +
               files::platform_reason(err) + QStringLiteral(")");
        return nullptr;
    }
    rd->pid = pid;
    return rd;
}

ReaderPtr take_reader(QString* why, bool* fresh) {
    Readers& r = readers();
    ReaderPtr rd;
    {
        std::lock_guard<std::mutex> g(r.lock);
        collect_unreaped(r);
        if (!r.idle.empty()) {
            rd = std::move(r.idle.back());
            r.idle.pop_back();
        }
    }
    *fresh = !rd;
    return rd ? std::move(rd) : start_reader(why);
}

// Keeps a reader that answered in full for the next request, or ends it.
void give_back(ReaderPtr rd) {
    if (!rd) return;
    rd->paused = false;   // it answered in full all the same
    Readers& r = readers();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (rd->pending.isEmpty() && r.idle.size() < Readers::MAX_IDLE) {
            r.idle.push_back(std::move(rd));
            return;
        }
    }
    // rd ends here, outside the lock.
}

// Why a reader closed its socket without answering, once its exit status is
// known (it is collected here when it ends within half a second).  Only a
// crash of the reader itself (a fault signal) blames the file: a reader
// ended from outside, or one that could not start, is named as such, and
// `outside` tells the first apart (such a request is worth asking again).
QString ended_reason(Reader& rd, bool* outside) {
    *outside = false;
    int status = rd.status;
    pid_t done = 0;
    for (int i = 0; i < 100 && done == 0 && rd.pid > 0 && !rd.collected; ++i) {
        done = ::waitpid(rd.pid, &status, WNOHANG);
        if (done == 0) ::usleep(5000);
    }
    if (!rd.collected && (done != rd.pid || rd.pid <= 0))
        return QStringLiteral("the PDF reader stopped answering before it had read the file");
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
            *outside = true;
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
const QString STOPPED = QStringLiteral("the PDF reader was stopped before it answered");
// The user gave the wait up (Skip): nothing is known of the file.
const QString SKIPPED = QStringLiteral("skipped before it was drawn");
// A reader suspended by a signal from outside (SIGSTOP, SIGTSTP ...): the
// reader's fault, never the file's.
const QString PAUSED = QStringLiteral("the PDF reader was stopped from outside Zirv before it answered: try again");

// Whether the reader is, or was while it worked, suspended from outside.
// A reader found to have ended meanwhile is collected here, and ended_reason
// then tells why from the status kept.
bool paused_from_outside(Reader& rd) {
    if (rd.paused) return true;
    if (rd.pid <= 0 || rd.collected) return false;
    int status = 0;
    const pid_t r = ::waitpid(rd.pid, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (r != rd.pid) return false;
    if (WIFSTOPPED(status) || WIFCONTINUED(status)) {
        rd.paused = true;
        return true;
    }
    rd.collected = true;
    rd.status = status;
    rd.pid = -1;   // gone: never signalled again
    return false;
}
const QString NOT_ASKED = QStringLiteral(
    "the PDF was not looked at: too many drawing files kept the PDF reader waiting at once; save again");

enum class Io { Ok, Closed, Late };

// Raised by interrupt_pdf_requests: every wait that began before gives up.
std::atomic<unsigned> interrupts{0};
thread_local unsigned interrupts_seen = 0;

// Whether this thread's wait hook gave up the current request, and what it waits for.
thread_local bool hook_gave_up = false;
thread_local waiting::ReaderWait waiting_for;

bool interrupted() { return hook_gave_up || interrupts.load() != interrupts_seen; }

// Why an interrupted request was not answered: the program stopped it, or
// the user skipped it.
const QString& given_up() { return interrupts.load() != interrupts_seen ? STOPPED : SKIPPED; }

int ms_between(Clock::time_point from, Clock::time_point to) {
    return int(std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count(), 0,
                                     std::numeric_limits<int>::max()));
}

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

void ask_hook() {
    if (!hook_gave_up && waiting::poll(waiting_for)) hook_gave_up = true;
}

// poll() on one descriptor until it is ready, the deadline passes or an
// interrupt comes; 1 ready, 0 late, -1 failed.
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        ask_hook();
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
        const ssize_t n = ::send(rd.fd.get(), bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::Closed;
        const int r = wait_for(rd.fd.get(), POLLOUT, deadline);
        if (r == 0) return Io::Late;
        if (r < 0) return Io::Closed;
    }
    return Io::Ok;
}

// The version of a file as the page cache and the reader know it: path,
// size, device, inode and modification time, so that a file rewritten within
// one tick of the clock or another file moved to the path is another
// version; nullopt (errno set) when the path cannot be looked at.
std::optional<CountKey> stat_version(const QString& path) {
    const std::optional<files::FileVersion> v = files::file_version(path);
    if (!v) return std::nullopt;
    CountKey k;
    k.path = path;
    k.mtime_ns = v->mtime_ns;
    k.size = v->size;
    k.device = v->device;
    k.inode = v->inode;
    return k;
}

// One save's or export's memory (ReaderRound): the answers of readers that
// were ended from outside even when asked again, by file version and by page.
struct RoundMemory {
    std::map<CountKey, QString> files;
    std::map<PageVersion, PdfAnswer> pages;
    // Pages check_drawings drew at their size for the round, by version,
    // page and long side, until load_page takes them; their bytes (those of
    // pages still being read included) stay within KEPT_BYTES.
    std::map<std::tuple<CountKey, int, int>, QImage> kept;
    qsizetype kept_bytes = 0;
};
thread_local RoundMemory* round_now = nullptr;

// The most bytes of page images a round keeps for its drawing: about
// sixteen A1 pages at the long side of the program; a page beyond it is
// drawn again when it is used.
constexpr qsizetype KEPT_BYTES = qsizetype(256) << 20;

// The entry for a page in a map by page version; with clamp, the page is
// first clamped by the page count that every entry of the version holds.
const PdfAnswer* page_entry(const std::map<PageVersion, PdfAnswer>& map, const CountKey& version, int page,
                            bool clamp) {
    const auto any = map.lower_bound(PageVersion{version, std::numeric_limits<int>::min()});
    if (page < 0 || any == map.end() || any->first.first != version) return nullptr;
    const int drawn = clamp ? std::clamp(page, 0, std::max(0, any->second.pages - 1)) : page;
    const auto p = map.find(PageVersion{version, drawn});
    return p == map.end() ? nullptr : &p->second;
}

// One request to one reader, from sending it to the whole answer.  The
// answer is read in stages: the "open" line (by open_by), then for a page
// its "image" line and pixels (by draw_by, set when the file opened).
struct Conversation {
    enum class Stage { Open, Header, Pixels };
    QString path;
    std::optional<CountKey> version;
    QByteArray request;
    int page = -1;   // the page asked for; -1 to count only
    bool clamp = false;
    int long_side = 0;
    bool discard = false;     // the pixels are read and let go: only whether the page draws is wanted
    bool keep = false;        // the page is kept for the round when it fits (else let go)
    qsizetype reserved = 0;   // bytes of the round's KEPT_BYTES held for this page
    bool from_send = false;   // its time limits run from when it is sent, not from when it was set up
    ReaderPtr rd;
    bool fresh = true;   // rd was started for this request
    bool sent = false;
    bool done = false;   // out is the whole answer; no reader is held
    Stage stage = Stage::Open;
    int open_ms = 0, render_ms = 0;   // the limits in force when it was set up
    Clock::time_point open_by{}, draw_by{};
    Clock::time_point stage_from{};   // when the present stage began (sent, or opened)
    Clock::time_point latest = Clock::time_point::max();   // no page is awaited beyond it
    bool retried = false;   // asked once more after its reader was ended from outside
    QString ended;          // why that reader ended
    QImage image;           // being filled
    int width = 0, height = 0;   // of the page being read
    qsizetype got = 0;      // bytes of it read
    PdfAnswer out;

    Clock::time_point due() const { return stage == Stage::Open ? open_by : draw_by; }
    int drawn_page() const { return clamp ? std::clamp(page, 0, std::max(0, out.pages - 1)) : page; }
};

void remember_refusal(const CountKey& version, const QString& reason) {
    Readers& r = readers();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.refused.size() > Readers::MAX_REMEMBERED) r.refused.clear();
    r.refused[version] = reason;
}

// Sets up the request for path (page < 0: count only) with the limits in
// force from `start`; done at once when the file version, or the page, was
// refused before (or, in this round, lost to readers ended from outside).
Conversation prepare(const QString& path, int page, int long_side, bool clamp, Clock::time_point start) {
    Conversation c;
    c.path = path;
    c.page = page;
    c.clamp = clamp;
    c.long_side = long_side;
    c.open_ms = open_limit_ms.load();
    c.render_ms = render_limit_ms.load();
    c.open_by = start + std::chrono::milliseconds(c.open_ms);
    const std::optional<QString> password = PDF_PASSWORDS.lookup(path);
    c.version = stat_version(path);
    if (c.version) {
        c.version->password = hash::sha256(password.value_or(QString()).toUtf8());
        bool known = false;
        QString refused;
        auto look_up = [&](const std::map<CountKey, QString>& files, const std::map<PageVersion, PdfAnswer>& pages) {
            const auto it = files.find(*c.version);
            if (it != files.end()) {
                refused = it->second;
            } else if (const PdfAnswer* p = page_entry(pages, *c.version, page, clamp)) {
                c.out = *p;
                known = true;
            }
        };
        {
            Readers& r = readers();
            std::lock_guard<std::mutex> g(r.lock);
            look_up(r.refused, r.pages_refused);
        }
        if (refused.isEmpty() && !known && round_now) look_up(round_now->files, round_now->pages);
        if (!refused.isEmpty()) c.out.reason = refused;
        if (!refused.isEmpty() || known) {
            c.done = true;
            return c;
        }
    }
    c.request = (page < 0 ? "count " : "render ") + pdf::to_hex(path) + ' ' +
                (password ? "p" + pdf::to_hex(*password) : QByteArray("-"));
    if (page >= 0)
        c.request += ' ' + QByteArray::number(page) + ' ' + QByteArray::number(long_side) + (clamp ? " 1" : " 0");
    c.request += '\n';
    return c;
}

// Gives back the room held for keeping the page (it is not kept).
void release(Conversation& c) {
    if (c.reserved > 0 && round_now) round_now->kept_bytes -= c.reserved;
    c.reserved = 0;
    if (c.keep) c.discard = true;   // read again, it is kept only with room held anew
}

// The conversation ends with `reason`: the file's when the file was not yet
// open, else the page's.  A reason that comes of readers ended from outside
// is kept for the round, so that the round does not wait for it again.
void close_with(Conversation& c, const QString& reason, bool keep_for_round) {
    c.rd.reset();
    release(c);
    c.done = true;
    if (c.stage == Conversation::Stage::Open) {
        c.out.reason = reason;
        c.out.pages = 0;
    } else {
        c.out.image = QImage();
        c.out.page_reason = reason;
    }
    if (!keep_for_round || !round_now || !c.version) return;
    if (c.stage == Conversation::Stage::Open) round_now->files[*c.version] = reason;
    else round_now->pages[PageVersion{*c.version, c.drawn_page()}] = c.out;
}

void send(Conversation& c);

// Asks once more with a new reader, due by the same time, after the reader
// was ended or suspended from outside (`why`); false when it was asked
// again already or no time is left.
bool ask_again(Conversation& c, const QString& why) {
    if (c.retried || past(c.due())) return false;
    const Clock::time_point by = c.due();
    c.retried = true;
    c.ended = why;
    c.rd.reset();
    c.open_by = by;
    c.latest = std::min(c.latest, by);
    c.out = PdfAnswer{};
    send(c);
    return true;
}

// The reader's answer did not come by its time (or the wait was given up).
void late(Conversation& c) {
    if (interrupted()) return close_with(c, given_up(), false);
    // A reader held up from outside did not have its time: not the file's fault.
    if (c.rd && paused_from_outside(*c.rd)) return close_with(c, PAUSED, true);
    // Asked again after its reader was ended from outside, the request did
    // not have its whole time: that ending, not the file, is the reason.
    if (c.retried) return close_with(c, c.ended, true);
    if (c.stage == Conversation::Stage::Open) {
        close_with(c, QStringLiteral("the PDF did not open within ") + num::seconds_text(c.open_ms) +
                          QStringLiteral(" s: the file may be damaged"),
                   false);
        if (c.version) remember_refusal(*c.version, c.out.reason);
        return;
    }
    close_with(c, QStringLiteral("the page could not be drawn within ") + num::seconds_text(c.render_ms) +
                      QStringLiteral(" s: the file may be damaged"),
               false);
    if (c.version) {
        Readers& r = readers();
        std::lock_guard<std::mutex> lk(r.lock);
        if (r.pages_refused.size() > Readers::MAX_REMEMBERED) r.pages_refused.clear();
        r.pages_refused[PageVersion{*c.version, c.drawn_page()}] = c.out;
    }
}

// The reader closed its socket before the whole answer.  A kept reader that
// went away meanwhile is replaced by a new one; a reader ended from outside
// is replaced once, and the request asked again by the same time.
void went(Conversation& c) {
    bool outside = false;
    const QString why = ended_reason(*c.rd, &outside);
    // A kept reader that went away by itself is replaced at once; one ended
    // from outside may have been at work on the request, and is taken as
    // such: the request is asked once more by the same time.
    if (c.stage == Conversation::Stage::Open && !c.fresh && !outside) {
        c.rd.reset();
        return send(c);
    }
    if (outside && ask_again(c, why)) return;
    close_with(c, why, outside);
}

// A reader suspended from outside is ended and replaced once, like one
// ended from outside; asked again by the same time.
void paused(Conversation& c) {
    if (!ask_again(c, PAUSED)) close_with(c, PAUSED, true);
}

// Takes a reader and sends the request.
void send(Conversation& c) {
    c.stage = Conversation::Stage::Open;
    c.image = QImage();
    c.width = c.height = 0;
    c.got = 0;
    release(c);
    QString why;
    c.rd = take_reader(&why, &c.fresh);
    if (!c.rd) return close_with(c, why, false);
    c.sent = true;
    c.stage_from = Clock::now();
    waiting_for.path = c.path;
    waiting_for.page = c.page < 0 ? -1 : c.clamp ? std::max(c.page, 0) : c.page;
    waiting_for.used_ms = 0;
    waiting_for.limit_ms = ms_between(c.stage_from, c.open_by);
    const Io io = send_all(*c.rd, c.request, c.open_by);
    if (io == Io::Late) return late(c);
    if (io == Io::Closed) return went(c);
}

// The page is read in full (or the reader drew none): the reader is kept.
void finish_page(Conversation& c) {
    c.done = true;
    give_back(std::move(c.rd));
    if (c.version && c.width > 0 && c.height > 0) {
        Readers& r = readers();
        std::lock_guard<std::mutex> lk(r.lock);
        if (r.pages_drawn.size() > 4 * Readers::MAX_REMEMBERED) r.pages_drawn.clear();
        int& side = r.pages_drawn[PageVersion{*c.version, c.drawn_page()}];
        side = std::max(side, c.long_side);
    }
}

// Uses what the reader has sent so far; false when it makes no sense.
bool advance(Conversation& c) {
    using S = Conversation::Stage;
    while (!c.done) {
        QByteArray& pending = c.rd->pending;
        if (c.stage == S::Pixels) {
            const qsizetype row = qsizetype(c.width) * 4, total = row * c.height;
            qsizetype used = 0;
            while (used < pending.size() && c.got < total) {
                const qsizetype x = c.got % row;
                const qsizetype n = c.discard ? std::min(total - c.got, pending.size() - used)
                                              : std::min(row - x, pending.size() - used);
                if (!c.discard)
                    std::memcpy(c.image.scanLine(int(c.got / row)) + x, pending.constData() + used, size_t(n));
                used += n;
                c.got += n;
            }
            pending.remove(0, used);
            if (c.got < total) return true;
            c.out.image = std::move(c.image);
            finish_page(c);
            return true;
        }
        const qsizetype nl = pending.indexOf('\n');
        if (nl < 0) return pending.size() <= 4096;   // no answer line is that long
        const QList<QByteArray> f = pending.left(nl).split(' ');
        pending.remove(0, nl + 1);
        if (c.stage == S::Open) {
            if (f.size() != 3 || f[0] != "open") return false;
            const QString name = QString::fromLatin1(f[1]);
            c.out.pages = std::max(0, f[2].toInt());
            c.out.reason =
                name == QLatin1String("NotRegular") ? dw::file_refusal(c.path) : _open_reason(name, c.out.pages);
            if (name == QLatin1String("NotRegular") && c.out.reason.isEmpty())
                c.out.reason =
                    QStringLiteral("the path is not a regular file (a pipe, a device or a socket), so it is not read");
            if (!c.out.reason.isEmpty()) c.out.pages = 0;
            if (c.page < 0) {
                c.done = true;
                give_back(std::move(c.rd));
                return true;
            }
            // A file that did not open is answered with "image 0 0", read to keep the reader.
            c.stage = S::Header;
            c.stage_from = Clock::now();
            c.draw_by = std::min(c.stage_from + std::chrono::milliseconds(c.render_ms), c.latest);
            continue;
        }
        const int w = f.value(1).toInt(), h = f.value(2).toInt();
        if (f.size() != 3 || f[0] != "image" || w < 0 || h < 0 || w > 30000 || h > 30000) return false;
        if (w == 0 || h == 0) {
            finish_page(c);
            return true;
        }
        c.width = w;
        c.height = h;
        // A page to keep is read whole when the round has room for it.
        const qsizetype bytes = qsizetype(w) * h * 4;
        if (c.keep && round_now && round_now->kept_bytes + bytes <= KEPT_BYTES) {
            round_now->kept_bytes += bytes;
            c.reserved = bytes;
            c.discard = false;
        }
        if (!c.discard) {
            c.image = QImage(w, h, QImage::Format_RGB32);
            if (c.image.isNull()) return false;
        }
        c.got = 0;
        c.stage = S::Pixels;
    }
    return true;
}

// Reads what the reader sent without waiting, and uses it.
void receive(Conversation& c) {
    char buf[65536];
    while (!c.done) {
        const ssize_t n = ::recv(c.rd->fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.rd->pending.append(buf, n);
            if (!advance(c)) return close_with(c, CONFUSED, false);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return went(c);
    }
}

// What the wait is about, for the thread's hook: of the requests under way,
// the one that has used the most of the time its present stage may take.
void tell_wait(const std::vector<Conversation>& talks, const std::vector<Conversation*>& who) {
    const Clock::time_point now = Clock::now();
    const Conversation* most = nullptr;
    double share = -1;
    for (const Conversation* c : who) {
        const double used = ms_between(c->stage_from, now) / double(std::max(1, ms_between(c->stage_from, c->due())));
        if (used > share) {
            share = used;
            most = c;
        }
    }
    if (!most) return;
    int awaited = 0;
    for (const Conversation& c : talks) awaited += !c.done;
    waiting_for.path = most->path;
    waiting_for.page = most->page < 0 ? -1
                       : most->stage != Conversation::Stage::Open ? most->drawn_page()
                       : most->clamp ? std::max(most->page, 0)
                                     : most->page;
    waiting_for.awaited = std::max(1, awaited);
    waiting_for.used_ms = ms_between(most->stage_from, now);
    waiting_for.limit_ms = ms_between(most->stage_from, most->due());
}

// Carries the conversations through to their answers, at most `at_once`
// readers at a time, the others waiting their turn (each by its own time:
// one not sent when its answer is due is not asked).
void run(std::vector<Conversation>& talks, std::size_t at_once) {
    std::size_t next = 0;
    std::vector<pollfd> fds;
    std::vector<Conversation*> who;
    for (;;) {
        std::size_t busy = 0;
        for (const Conversation& c : talks) busy += c.sent && !c.done;
        while (next < talks.size() && busy < at_once) {
            Conversation& c = talks[next++];
            if (c.done) continue;
            if (c.from_send) c.open_by = Clock::now() + std::chrono::milliseconds(c.open_ms);
            if (interrupted()) close_with(c, given_up(), false);
            else if (past(c.open_by)) close_with(c, NOT_ASKED, true);
            else send(c);
            busy += !c.done;
        }
        fds.clear();
        who.clear();
        Clock::time_point soonest = Clock::now() + std::chrono::milliseconds(100);
        for (Conversation& c : talks) {
            if (!c.sent || c.done) continue;
            who.push_back(&c);
            fds.push_back(pollfd{c.rd->fd.get(), POLLIN, 0});
            soonest = std::min(soonest, c.due());
        }
        if (who.empty()) {
            if (next >= talks.size()) return;
            continue;
        }
        tell_wait(talks, who);
        ask_hook();
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), ms_left(soonest));
        if (ready < 0 && errno != EINTR) {
            for (Conversation* c : who) close_with(*c, CONFUSED, false);
            continue;
        }
        for (std::size_t i = 0; ready > 0 && i < who.size(); ++i)
            if (fds[i].revents && !who[i]->done) receive(*who[i]);
        for (Conversation* c : who)
            if (!c->done && c->rd && paused_from_outside(*c->rd)) paused(*c);
        for (Conversation* c : who)
            if (!c->done && past(c->due())) late(*c);
    }
}

// Marks the start of a request on this thread: interrupts raised before do
// not count.  What it changes is put back at its end, for a request made
// while the wait hook of another one runs.
struct RequestStart {
    waiting::ReaderWait waiting_before = waiting_for;
    unsigned seen_before = interrupts_seen;
    bool gave_up_before = hook_gave_up;
    RequestStart() {
        interrupts_seen = interrupts.load();
        hook_gave_up = false;
        waiting_for = waiting::ReaderWait{};
    }
    ~RequestStart() {
        waiting_for = waiting_before;
        interrupts_seen = seen_before;
        hook_gave_up = gave_up_before;
    }
};

// Readers asked side by side at most by check_pdfs: a damaged file holds one
// until the time limit; a good one gives it back at once to the next file.
constexpr std::size_t AT_ONCE = 64;

std::atomic<int> at_once_set{0};   // tests: the readers check_drawings asks at once

}  // namespace

struct ReaderRound::Memory : RoundMemory {};

ReaderRound::ReaderRound() {
    if (round_now) return;   // an outer round is in force: this one joins it
    memory_ = std::make_unique<Memory>();
    round_now = memory_.get();
}

ReaderRound::~ReaderRound() {
    if (memory_ && round_now == memory_.get()) round_now = nullptr;
}

void interrupt_pdf_requests() { ++interrupts; }

int readers_at_once() {
    const int set = at_once_set.load();
    return set > 0 ? set : std::clamp(QThread::idealThreadCount(), 4, 8);
}

void _set_readers_at_once(int n) { at_once_set = std::max(0, n); }

void set_pdf_time_limits(int open_ms, int render_ms) {
    open_limit_ms = std::max(1, open_ms);
    render_limit_ms = std::max(1, render_ms);
}

std::pair<int, int> pdf_time_limits() { return {open_limit_ms.load(), render_limit_ms.load()}; }

void _set_pdf_reader(const QString& program) {
    Readers& r = readers();
    std::vector<ReaderPtr> old;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Only an absolute path: a bare name would be looked up in the current folder.
        r.program = program.isEmpty() || QDir::isAbsolutePath(program) ? program : QStringLiteral("/nonexistent/") +
                                                                                   program;
        old.swap(r.idle);
    }
    old.clear();   // ended outside the lock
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
    std::vector<Conversation> talks;
    talks.push_back(prepare(path, page, long_side, clamp, Clock::now()));
    run(talks, 1);
    return std::move(talks.back().out);
}

namespace {

bool looks_like_pdf(const QString& path) {
    return exists(path) && dw::file_refusal(path).isEmpty() && dw::file_kind(path) == QLatin1String("pdf");
}

}  // namespace

std::vector<PdfAnswer> check_pdfs(const QStringList& paths) {
    RequestStart start;
    std::vector<Conversation> talks;
    talks.reserve(std::size_t(paths.size()));
    std::map<QString, std::size_t> first;   // a path named twice is asked once
    // Every answer is due by the one time: the readers work side by side.
    const Clock::time_point now = Clock::now();
    for (const QString& path : paths) {
        if (first.count(path)) continue;
        first[path] = talks.size();
        talks.push_back(Conversation{});
        if (!looks_like_pdf(path)) talks.back().done = true;   // not looked at
        else talks.back() = prepare(path, -1, RENDER_LONG_SIDE, false, now);
    }
    run(talks, AT_ONCE);
    std::vector<PdfAnswer> out;
    out.reserve(std::size_t(paths.size()));
    for (const QString& path : paths) out.push_back(talks[first[path]].out);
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

CountKey count_key(const CacheKey& key) {
    return CountKey{key.path, key.mtime_ns, key.password, key.size, key.device, key.inode};
}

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
    const std::optional<CountKey> version = stat_version(path);
    if (!version) throw FileError(path + QStringLiteral(": ") + os_error(errno));
    CacheKey key;
    key.path = path;
    key.page = page;
    key.mtime_ns = version->mtime_ns;
    key.long_side = long_side;
    key.password = hash::sha256(PDF_PASSWORDS.lookup(path).value_or(QString()).toUtf8());
    key.size = version->size;
    key.device = version->device;
    key.inode = version->inode;
    return key;
}

bool readers_fault(const QString& why) {
    if (why.contains(SKIPPED) || why == NOT_ASKED) return true;
    return why.startsWith(QLatin1String("the PDF reader")) && !why.contains(QLatin1String("damaged"));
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
    QImage img;
    // A page drawn for this round by check_drawings is used once, from here on from the cache.
    if (round_now && !round_now->kept.empty()) {
        const auto it = round_now->kept.find({count_key(key), page, long_side});
        if (it != round_now->kept.end()) {
            img = std::move(it->second);
            round_now->kept_bytes -= img.sizeInBytes();
            round_now->kept.erase(it);
        }
    }
    if (img.isNull()) {
        if (const QImage* hit = CACHE.find(key)) return *hit;
        img = _load(path, page, long_side);
    }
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

void check_drawings(const Study& study, const QString& study_path, int long_side,
                    const std::function<bool(const Drawing& drawing, int page)>& will_draw) {
    // The long side at which pages are drawn only to see that they can be.
    constexpr int PROBE_SIDE = 16;
    RequestStart start;
    std::vector<QString> paths;
    std::map<QString, std::vector<int>> marked;   // path -> its marked pages, in order
    // path -> its marked pages with their drawings, in order (a file may serve several drawings)
    std::map<QString, std::vector<std::pair<const Drawing*, int>>> pages_of;
    for (const auto& [drawing, page] : dw::marked_pages(study)) {
        const QString path = dw::resolve(study, study_path, *drawing);
        if (path.isEmpty()) continue;
        auto [it, added] = marked.try_emplace(path);
        if (added) paths.push_back(path);
        if (std::find(it->second.begin(), it->second.end(), page) == it->second.end()) it->second.push_back(page);
        pages_of[path].emplace_back(drawing.get(), page);
    }
    auto drawn_at = [](const CountKey& version, int page) {
        Readers& r = readers();
        std::lock_guard<std::mutex> g(r.lock);
        const auto it = r.pages_drawn.find(PageVersion{version, page});
        return it == r.pages_drawn.end() ? 0 : it->second;
    };
    // Each marked page of every PDF is drawn small, unless the reader drew
    // that page of that file version before (a file with none left is only
    // counted), all side by side and due by one time: files that never open
    // and pages that never finish drawing cost one time limit together.
    const Clock::time_point now = Clock::now();
    std::vector<Conversation> talks;
    std::vector<QString> pdfs;
    for (const QString& path : paths) {
        if (!looks_like_pdf(path)) continue;
        pdfs.push_back(path);
        bool asked = false;
        for (int page : marked[path]) {
            Conversation c = prepare(path, page, PROBE_SIDE, false, now);
            if (c.done) continue;
            if (c.version && drawn_at(*c.version, page) > 0) continue;
            c.latest = now + std::chrono::milliseconds(c.open_ms + c.render_ms);
            talks.push_back(std::move(c));
            asked = true;
        }
        if (!asked) talks.push_back(prepare(path, -1, RENDER_LONG_SIDE, false, now));
    }
    run(talks, std::size_t(readers_at_once()));
    // A page may draw small and never finish at its full size.  The pages
    // that are to be drawn, and were not drawn that large before, are drawn
    // at their size a few at a time, each with the whole drawing time limit
    // of its own from when it is sent: pages that never finish wait out
    // their limits side by side, instead of one after another as the pages
    // are drawn in turn, and are remembered.  What is drawn is kept for the
    // round (as far as KEPT_BYTES goes), so that load_page does not draw it
    // again.  Which pages will be drawn is asked only now: the answer may
    // count a file's pages, which the files refused above give at once.
    talks.clear();
    for (const QString& path : pdfs) {
        std::set<int> due;
        for (const auto& [drawing, page] : pages_of[path])
            if (!will_draw || will_draw(*drawing, page)) due.insert(page);
        for (int page : due) {
            Conversation c = prepare(path, page, long_side, false, Clock::now());
            if (c.done || (c.version && drawn_at(*c.version, page) >= long_side)) continue;
            c.discard = true;
            c.keep = round_now != nullptr;
            c.from_send = true;
            talks.push_back(std::move(c));
        }
    }
    run(talks, std::size_t(readers_at_once()));
    for (Conversation& c : talks) {
        if (!c.reserved) continue;
        if (c.out.image.isNull() || !c.version) {
            release(c);
            continue;
        }
        // The room held is the image's own.
        round_now->kept_bytes += c.out.image.sizeInBytes() - c.reserved;
        c.reserved = 0;
        QImage& kept = round_now->kept[{*c.version, c.page, c.long_side}];
        if (!kept.isNull()) round_now->kept_bytes -= kept.sizeInBytes();
        kept = std::move(c.out.image);
    }
}

}  // namespace hzn::drawing_render
