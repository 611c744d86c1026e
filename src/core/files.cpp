/*
 * Replaces files whole and reads regular files without blocking on pipes, using POSIX calls
 * directly. A write goes through StagedWrite: its constructor puts the bytes in a locked TempFile
 * beside the target, and commit() renames that over it, so a failure on the way leaves the old
 * content in place. The temporary file's name carries the writer's process id and its lock marks a
 * write in progress; remove_leftovers relies on both to tell abandoned files from live ones.
 * Reading goes from read_all through read_regular to open_regular, which passes on a descriptor
 * only for a regular file. The lower layers report error numbers or refusal kinds, while
 * StagedWrite and read_all turn them into FileError.
 */
#include "core/files.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <signal.h>
#include <string_view>
#include <sys/file.h>
#include <vector>
#include <dlfcn.h>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

namespace hzn::files {

namespace fs = std::filesystem;

QString platform_reason(int err) {
    return QString::fromStdString(std::system_category().message(err));
}

namespace {

QString qpath(const fs::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
}

// The error number is a parameter, so the string work here cannot overwrite errno before the
// message is built.
[[noreturn]] void fail(const QString& what, const fs::path& p, int err) {
    throw hzn::FileError(QStringLiteral("%1 %2: %3").arg(what, qpath(p), platform_reason(err)));
}

// Eight random lower-case hexadecimal digits (the start of a new UUID 4).
std::string random_part() {
    // Id128 gives 32 digits without braces or dashes, and random_shape accepts exactly this form.
    // Another format here would make remove_leftovers overlook the files.
    return QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString();
}

// The digits of a process id, or -1 when text is not one (no sign, no
// leading zero, within range).
pid_t pid_of(std::string_view text) {
    // Nine digits at most keep the value at or below 999999999, so the sum below cannot overflow a
    // 32-bit pid_t.
    if (text.empty() || text.size() > 9 || text[0] == '0') return -1;
    pid_t pid = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

bool random_shape(std::string_view text) {
    return text.size() == 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What a name in the folder is to a sweep for the prefix: not a temporary
// file of it (0), one of the earlier shape without a process (-1), or the
// id of the process that made it.
pid_t leftover_shape(std::string_view name, std::string_view prefix) {
    constexpr std::string_view TAIL = ".tmp";
    // The length test comes first so that prefix and tail cannot overlap and at least one
    // character is left between them.
    if (name.size() <= prefix.size() + TAIL.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - TAIL.size()) != TAIL)
        return 0;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - TAIL.size());
    if (random_shape(middle)) return -1;
    // With the prefix "a.json.", the name "a.json.4711-0a1b2c3d.tmp" has the middle
    // "4711-0a1b2c3d" and yields 4711, while "a.json.0a1b2c3d.tmp" has already returned -1 above.
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos || !random_shape(middle.substr(dash + 1))) return 0;
    const pid_t pid = pid_of(middle.substr(0, dash));
    return pid > 0 ? pid : 0;
}

// Signal 0 delivers nothing and only asks whether the process exists. Just ESRCH means gone: EPERM
// comes from a living process of another user, so that one counts as alive. An id since reused by
// another process also keeps the file.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    // path_ is set only after a successful exclusive create and cleared by release(), so this
    // removes no file that the object did not make or that has already been renamed.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (lock_fd_ >= 0) ::close(lock_fd_);   // only once the file is gone
}

int TempFile::create(const fs::path& folder, const std::string& prefix, mode_t mode) {
    const std::string pid = std::to_string(::getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
        const std::string name = (folder / (prefix + pid + random_part() + ".tmp")).native();
        // O_EXCL makes the name this object's own: an existing file or link there gives EEXIST
        // instead of being opened.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            fd_ = fd;
            path_ = name;
            break;
        }
        // Only a name collision is worth another try. Attempts run from 0 to 100, so after 101
        // taken names the caller gets EEXIST.
        if (errno != EEXIST || attempt >= 100) return errno;
    }
    // The lock lives on a second descriptor of the same open file, so that
    // closing the one written through (and hearing its errors) keeps it.  A
    // file system without locks leaves the file named by a living process,
    // which a sweep never removes either.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    return 0;
}

int TempFile::close_now() {
    // The member is cleared before closing, even if close() fails, so neither a second call nor
    // the destructor closes a number that may by then belong to another file.
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 ? ::close(fd) : 0;
}

void TempFile::release() {
    // Forgetting the path first keeps the destructor from unlinking the old name, which no longer
    // belongs to this object after the rename.
    path_.clear();
    close_now();
    if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

int remove_leftovers(const fs::path& folder, const std::string& prefix) {
    // The parent of a bare file name is an empty path, which stands for the current folder here.
    const Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return 0;
    // The names first, then each one looked at through the folder's descriptor.
    std::vector<std::pair<std::string, pid_t>> found;
    {
        // fdopendir takes over the descriptor it is given and closedir closes it, so the listing
        // gets a duplicate and dir stays usable for the *at calls below.
        const int listing = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
        DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!d) {
            if (listing >= 0) ::close(listing);
            return 0;
        }
        while (const dirent* e = ::readdir(d)) {
            const pid_t shape = leftover_shape(e->d_name, prefix);
            if (shape != 0) found.emplace_back(e->d_name, shape);
        }
        ::closedir(d);
    }
    const uid_t me = ::geteuid();
    const time_t now = ::time(nullptr);
    int removed = 0;
    for (const auto& [name, pid] : found) {
        // This also passes over files of the calling process itself, whose id is alive by
        // definition.
        if (pid > 0 && !process_gone(pid)) continue;
        struct stat st {};
        // Looking before opening keeps devices and pipes from being opened at all; the lock and
        // the later checks need a descriptor.
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat fst {};
        // The opened file must be the entry just looked at, by device and inode, in case the name
        // was swapped in between. A second hard link means the content is also known under another
        // name, so such a file stays.
        if (!file.valid() || ::fstat(file.get(), &fst) != 0 || !S_ISREG(fst.st_mode) || fst.st_dev != st.st_dev ||
            fst.st_ino != st.st_ino || fst.st_uid != me || fst.st_nlink != 1)
            continue;
        // The earlier shape names no process: only a file not written for an
        // hour counts as left.
        if (pid < 0 && now - fst.st_mtim.tv_sec < 3600) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;   // a live write holds it
        // Still the entry that was checked, and removed while the lock is held.
        struct stat again {};
        // The lock belongs to the opened file, not to its name, so the name is checked once more
        // before it is removed.
        if (::fstatat(dir.get(), name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != fst.st_dev ||
            again.st_ino != fst.st_ino)
            continue;
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

int rename_new(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    // These three errors say that the kernel or the file system lacks the no-replace rename. Any
    // other, EEXIST included, is a real answer and goes back to the caller.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    // link() also fails with EEXIST when the target name is taken, so it keeps the no-replace
    // rule; for a moment the file has both names.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    err = errno;
    // Only errors that point to hard links being unavailable for this file lead on to the last
    // method.
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) return err;
    // No hard links here: an empty file claims the name, and the rename
    // replaces only that.
    const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) return errno;
    struct stat claimed {};
    // The claim's device and inode are noted so that a failed rename can recognise its own empty
    // file later.
    const bool known = ::fstat(claim, &claimed) == 0;
    ::close(claim);
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    // Saved at once, because the cleanup calls below may change errno.
    err = errno;
    // The claim goes only while the name is still the claim.
    struct stat now {};
    if (known && ::fstatat(AT_FDCWD, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == claimed.st_dev &&
        now.st_ino == claimed.st_ino)
        ::unlink(to.c_str());
    return err;
}

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);   // best effort: the rename itself has already happened
        ::close(fd);
    }
}

void write_atomic(const fs::path& path, const QByteArray& bytes) {
    write_atomic(path, bytes, AtomicOptions{});
}

void write_atomic(const QString& path, const QByteArray& bytes) {
    write_atomic(fs::path(QFile::encodeName(path).toStdString()), bytes, AtomicOptions{});
}

void write_atomic(const fs::path& path, const QByteArray& bytes, const AtomicOptions& options) {
    // The temporary object lives until the end of this statement, so when commit() throws, its
    // destructor still removes the temporary file.
    StagedWrite(path, bytes, options).commit();
}

// A type of its own lets the header get by with a forward declaration of Temp, although TempFile
// is declared further down there.
struct StagedWrite::Temp : TempFile {};

StagedWrite::StagedWrite(const QString& path, const QByteArray& bytes, const AtomicOptions& options)
    : StagedWrite(fs::path(QFile::encodeName(path).toStdString()), bytes, options) {}

// guard_ is built before the body runs. A throw from the body skips ~StagedWrite but still
// destroys the members, and that is what removes a half-written temporary file.
StagedWrite::StagedWrite(const fs::path& path, const QByteArray& bytes, const AtomicOptions& options)
    : path_(path), sync_(options.sync), guard_(std::make_unique<Temp>()) {
    const std::string name = path.filename().native();
    // A path ending in a slash has an empty file name and is refused here, before anything is
    // created.
    if (name.empty() || name == "." || name == "..")
        throw hzn::FileError(QStringLiteral("%1 is not a regular file: not written").arg(qpath(path)));
    const fs::path folder = path.parent_path();

    // Look at the target itself, never at what a link points to.
    struct stat st {};
    mode_t mode = 0;
    bool keep_mode = false;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            throw hzn::FileError(
                QStringLiteral("%1 is not a regular file: not written").arg(QFile::decodeName(name.c_str())));
        mode = st.st_mode & 07777;
        keep_mode = true;
    } else if (errno != ENOENT) {
        // Only ENOENT means a new file. Any other failure to look at the target stops the write,
        // since its kind and permissions are unknown.
        fail(QStringLiteral("Cannot write"), path, errno);
    } else if (options.create_parents && !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            fail(QStringLiteral("Cannot create the folder"), folder, ec.value());
    }
    // This overrides the mode taken from an existing target, so a 0644 file becomes 0600 after the
    // rename.
    if (options.owner_only) {
        mode = S_IRUSR | S_IWUSR;
        keep_mode = true;
    }

    const std::string prefix = options.temp_prefix.empty() ? name + "." : options.temp_prefix;
    if (options.remove_leftovers)
        remove_leftovers(folder, prefix);
    TempFile& guard = *guard_;
    // With owner_only the file is created as 0600 at once, so there is no moment when others could
    // open it.
    if (const int err = guard.create(folder, prefix, options.owner_only ? (S_IRUSR | S_IWUSR) : 0666))
        fail(QStringLiteral("Cannot write"), path, err);
    temp_ = guard.path();
    // The umask applies to open() but not to fchmod(). For a 0664 target under umask 022 the file
    // starts as 0644 and is set to 0664 here, before any bytes go in.
    if (keep_mode && ::fchmod(guard.fd(), mode) != 0)
        fail(QStringLiteral("Cannot write"), path, errno);

    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take fewer bytes than offered, so the loop moves on by what was taken; an
    // interrupted call is simply repeated.
    while (left > 0) {
        const ssize_t n = ::write(guard.fd(), data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot write"), path, errno);
        }
        data += n;
        left -= n;
    }
    // The content must reach the disk before the rename does, or a crash could leave the target's
    // name on an incomplete file.
    if (options.sync && ::fsync(guard.fd()) != 0)
        fail(QStringLiteral("Cannot write"), path, errno);
    // Some file systems report a failed write only at close, so the result is checked while the
    // target is still untouched. The lock outlives this close.
    if (guard.close_now() != 0)
        fail(QStringLiteral("Cannot write"), path, errno);
}

// Defined here because unique_ptr needs the complete Temp to delete it, and the header only
// declares that type.
StagedWrite::~StagedWrite() = default;

void StagedWrite::commit() {
    if (committed_)
        return;
    // rename() replaces the directory entry itself: an entry swapped in for
    // the target since the check above is replaced, never written through.
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        fail(QStringLiteral("Cannot write"), path_, errno);
    // Reached only after a successful rename. When the rename fails, guard_ still owns the
    // temporary file and committed_ stays false.
    guard_->release();
    committed_ = true;
    if (sync_)
        sync_folder(path_.parent_path());
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // A path that does not exist or cannot be looked at gives false instead of an exception.
    return fs::equivalent(a, b, ec) && !ec;
}

bool same_file(const QString& a, const QString& b) {
    return same_file(fs::path(QFile::encodeName(a).toStdString()), fs::path(QFile::encodeName(b).toStdString()));
}

void Fd::reset(int fd) {
    // Resetting to the number already held must not close it, or the object would keep a dead
    // descriptor.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

RegularFile open_regular(const QString& path, bool follow_links) {
    using R = RegularFile::Refused;
    RegularFile out;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const int looked = path.isEmpty() ? -1
                       : follow_links ? ::stat(native.constData(), &st)
                                      : ::lstat(native.constData(), &st);
    if (looked != 0) {
        // No system call was made for an empty path, so errno says nothing about it and ENOENT is
        // filled in.
        out.error = path.isEmpty() ? ENOENT : errno;
        out.refused = out.error == ENOENT || out.error == ENOTDIR ? R::Missing : R::Error;
        return out;
    }
    auto kind_of = [](const struct stat& s) {
        // Called only for what is not a regular file. Link can come out only after lstat, since
        // stat has already followed the link.
        return S_ISDIR(s.st_mode) ? R::Folder : S_ISLNK(s.st_mode) ? R::Link : R::Special;
    };
    if (!S_ISREG(st.st_mode)) {
        out.refused = kind_of(st);
        return out;
    }
    // Opened without waiting (a pipe would block here until a writer came),
    // then looked at again: only a regular file is read.
    Fd opened(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW)));
    const int fd = opened.get();
    if (fd < 0) {
        out.error = errno;
        // With O_NOFOLLOW, ELOOP means that the last element became a link after the first look,
        // so it is refused like one seen there, with error 0.
        out.refused = out.error == ENOENT || out.error == ENOTDIR ? R::Missing
                      : !follow_links && out.error == ELOOP       ? R::Link
                                                                  : R::Error;
        if (out.refused == R::Link) out.error = 0;
        return out;
    }
    if (::fstat(fd, &st) != 0) {
        out.error = errno;
        out.refused = R::Error;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.refused = kind_of(st);
        return out;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out.fd = std::move(opened);
    out.size = qint64(st.st_size);
    // The seconds are widened to 64 bits before multiplying: 1700000000 s becomes 1.7e18 ns,
    // within the limit of about 9.2e18.
    out.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    return out;
}

std::optional<FileVersion> file_version(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    FileVersion v;
    v.size = qint64(st.st_size);
    v.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    v.device = quint64(st.st_dev);
    v.inode = quint64(st.st_ino);
    return v;
}

FileRead read_regular(const QString& path, const ReadOptions& options) {
    FileRead out;
    const RegularFile file = open_regular(path, options.follow_links);
    out.refused = file.refused;
    out.error = file.error;
    if (!file.fd.valid())
        return out;
    out.size = file.size;
    out.mtime_ns = file.mtime_ns;
    const int fd = file.fd.get();
    const bool capped = options.max_bytes >= 0;
    // A limit of 0 still admits an empty file; only a negative one switches the check off.
    if (capped && file.size > options.max_bytes) {
        out.too_large = true;
        return out;
    }
    QByteArray bytes;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.error = errno;
            out.refused = RegularFile::Refused::Error;
            return out;
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<qsizetype>(n));
        // The test follows the append, so up to one buffer beyond the limit may be held for a
        // moment. It also catches files that report size 0 yet have content, such as those in
        // /proc.
        if (capped && bytes.size() > options.max_bytes) {   // grew while being read
            out.too_large = true;
            return out;
        }
    }
    // Set only after a complete read, so bytes stays empty on every refusal or error.
    out.bytes = std::move(bytes);
    return out;
}

QByteArray read_all(const QString& path) {
    using R = RegularFile::Refused;
    // The default options follow links and set no limit, so Link and too_large do not occur. After
    // the two kinds handled next, only Missing and Error remain, and both carry an error number.
    FileRead file = read_regular(path);
    if (file.refused == R::Folder || file.refused == R::Special) {
        // A path ending in a slash has no file name, so the message then shows the whole path.
        const QString name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
        throw hzn::FileError(file.refused == R::Folder
                                 ? QStringLiteral("%1 is a folder, not a file: it is not read").arg(name)
                                 : QStringLiteral("%1 is not a regular file (a pipe, a device or a socket): it is not read")
                                       .arg(name));
    }
    if (!file.read())
        fail(QStringLiteral("Cannot read"), fs::path(QFile::encodeName(path).toStdString()), file.error);
    return std::move(file.bytes);
}

bool is_link(const fs::path& path) {
    std::error_code ec;
    // A path that cannot be looked at counts as not a link.
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool is_inside(const fs::path& child, const fs::path& folder) {
    std::error_code ec;
    fs::path c = fs::absolute(child, ec);
    if (ec)
        return false;
    fs::path f = fs::absolute(folder, ec);
    if (ec)
        return false;
    // Folds "." and ".." by text alone: "/data/a/../b" becomes "/data/b" and so is not inside
    // "/data/a".
    c = c.lexically_normal();
    f = f.lexically_normal();
    // "a/b/" normalises with an empty last element; compare without it.
    auto strip_trailing = [](const fs::path& p) {
        // The root has no relative part and stays as it is.
        return (!p.has_filename() && p.has_relative_path()) ? p.parent_path() : p;
    };
    c = strip_trailing(c);
    f = strip_trailing(f);
    auto ci = c.begin();
    // Whole elements are compared, not characters: "/data/ab" is not inside "/data/a", although
    // the text begins the same. A child that runs out of elements first lies above the folder and
    // is outside.
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++ci) {
        if (ci == c.end() || *ci != *fi)
            return false;
    }
    return true;
}

QString library_folder() {
    // Worked out once, on the first call, and kept for the life of the process.
    static const QString dir = [] {
        Dl_info info{};
        // dladdr names the loaded object that contains this very function, which is how the
        // library finds its own file.
        if (dladdr(reinterpret_cast<void*>(&library_folder), &info) && info.dli_fname && *info.dli_fname) {
            const QFileInfo fi(QFile::decodeName(info.dli_fname));
            const QString canonical = fi.canonicalPath();
            return canonical.isEmpty() ? fi.absolutePath() : canonical;
        }
        return QString();
    }();
    return dir;
}

}  // namespace hzn::files
