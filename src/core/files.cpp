#include "core/files.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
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

[[noreturn]] void fail(const QString& what, const fs::path& p, int err) {
    throw hzn::FileError(QStringLiteral("%1 %2: %3").arg(what, qpath(p), platform_reason(err)));
}

// Eight random lower-case hexadecimal digits (the start of a new UUID 4).
std::string random_part() {
    return QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString();
}

// Removes the temporary file unless the write was completed.
class TempGuard {
public:
    TempGuard() = default;
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    ~TempGuard() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    void set(int fd, std::string path) {
        fd_ = fd;
        path_ = std::move(path);
    }
    int fd() const { return fd_; }
    int close_now() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }
    void release() { path_.clear(); }

private:
    int fd_ = -1;
    std::string path_;
};

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);   // best effort: the rename itself has already happened
        ::close(fd);
    }
}

}  // namespace

void write_atomic(const fs::path& path, const QByteArray& bytes) {
    write_atomic(path, bytes, AtomicOptions{});
}

void write_atomic(const QString& path, const QByteArray& bytes) {
    write_atomic(fs::path(QFile::encodeName(path).toStdString()), bytes, AtomicOptions{});
}

void write_atomic(const fs::path& path, const QByteArray& bytes, const AtomicOptions& options) {
    StagedWrite(path, bytes, options).commit();
}

struct StagedWrite::Temp : TempGuard {};

StagedWrite::StagedWrite(const QString& path, const QByteArray& bytes, const AtomicOptions& options)
    : StagedWrite(fs::path(QFile::encodeName(path).toStdString()), bytes, options) {}

StagedWrite::StagedWrite(const fs::path& path, const QByteArray& bytes, const AtomicOptions& options)
    : path_(path), sync_(options.sync), guard_(std::make_unique<Temp>()) {
    const std::string name = path.filename().native();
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
        fail(QStringLiteral("Cannot write"), path, errno);
    } else if (options.create_parents && !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            fail(QStringLiteral("Cannot create the folder"), folder, ec.value());
    }
    if (options.owner_only) {
        mode = S_IRUSR | S_IWUSR;
        keep_mode = true;
    }

    // Create the temporary file exclusively, trying another name on a collision.
    TempGuard& guard = *guard_;
    for (int attempt = 0;; ++attempt) {
        const std::string temp_name =
            (options.temp_prefix.empty() ? name + "." : options.temp_prefix) + random_part() + ".tmp";
        temp_ = (folder / temp_name).native();
        const mode_t create_mode = options.owner_only ? (S_IRUSR | S_IWUSR) : 0666;
        const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (fd >= 0) {
            guard.set(fd, temp_);
            break;
        }
        if (errno != EEXIST || attempt >= 100)
            fail(QStringLiteral("Cannot write"), path, errno);
    }
    if (keep_mode && ::fchmod(guard.fd(), mode) != 0)
        fail(QStringLiteral("Cannot write"), path, errno);

    const char* data = bytes.constData();
    qsizetype left = bytes.size();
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
    if (options.sync && ::fsync(guard.fd()) != 0)
        fail(QStringLiteral("Cannot write"), path, errno);
    if (guard.close_now() != 0)
        fail(QStringLiteral("Cannot write"), path, errno);
}

StagedWrite::~StagedWrite() = default;

void StagedWrite::commit() {
    if (committed_)
        return;
    // rename() replaces the directory entry itself: an entry swapped in for
    // the target since the check above is replaced, never written through.
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        fail(QStringLiteral("Cannot write"), path_, errno);
    guard_->release();
    committed_ = true;
    if (sync_)
        sync_folder(path_.parent_path());
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool same_file(const QString& a, const QString& b) {
    return same_file(fs::path(QFile::encodeName(a).toStdString()), fs::path(QFile::encodeName(b).toStdString()));
}

void Fd::reset(int fd) {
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
        out.error = path.isEmpty() ? ENOENT : errno;
        out.refused = out.error == ENOENT || out.error == ENOTDIR ? R::Missing : R::Error;
        return out;
    }
    auto kind_of = [](const struct stat& s) {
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
    out.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    return out;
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
        if (capped && bytes.size() > options.max_bytes) {   // grew while being read
            out.too_large = true;
            return out;
        }
    }
    out.bytes = std::move(bytes);
    return out;
}

QByteArray read_all(const QString& path) {
    using R = RegularFile::Refused;
    FileRead file = read_regular(path);
    if (file.refused == R::Folder || file.refused == R::Special) {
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
    c = c.lexically_normal();
    f = f.lexically_normal();
    // "a/b/" normalises with an empty last element; compare without it.
    auto strip_trailing = [](const fs::path& p) {
        return (!p.has_filename() && p.has_relative_path()) ? p.parent_path() : p;
    };
    c = strip_trailing(c);
    f = strip_trailing(f);
    auto ci = c.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++ci) {
        if (ci == c.end() || *ci != *fi)
            return false;
    }
    return true;
}

QString library_folder() {
    static const QString dir = [] {
        Dl_info info{};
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
