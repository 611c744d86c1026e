#pragma once
// Atomic file writing and safe path checks.
#include <QByteArray>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace hzn::files {

// Writes bytes to path through a temporary file in the same folder that is
// flushed, synced and renamed over the target.  Refuses (hzn::FileError) a target
// that is a symbolic link or exists and is not a regular file; the target is then
// left untouched.  The temporary file is removed on any failure.
void write_atomic(const std::filesystem::path& path, const QByteArray& bytes);
void write_atomic(const QString& path, const QByteArray& bytes);

// Choices for the variants of the atomic write some callers need.
struct AtomicOptions {
    // Name of the temporary file: this prefix, then as TempFile names it (the
    // process's id, "-", 8 random hexadecimal digits and ".tmp").  Empty: the
    // target's file name followed by ".".
    std::string temp_prefix;
    // Flush the file (and the folder after the rename) to disk.
    bool sync = true;
    // Permissions read and write for the owner only, kept after the rename.
    // Otherwise an existing target's permissions are kept, and a new file gets
    // the usual ones (0666 less the umask).
    bool owner_only = false;
    // Create the target's missing parent folders first.
    bool create_parents = false;
    // First remove the temporary files that earlier writes of this name
    // shape in the target's folder left when they were killed
    // (remove_leftovers).
    bool remove_leftovers = false;
};
// The refusal's text is the target's file name followed by
// " is not a regular file: not written".
void write_atomic(const std::filesystem::path& path, const QByteArray& bytes, const AtomicOptions& options);

// The atomic write in two steps, for a caller that must know the target can
// be written before it changes anything else: the constructor refuses the
// target as write_atomic does and writes the bytes to the temporary file in
// the target's folder (flushed and synced); commit() renames it over the
// target.  Destroyed without commit(), it removes the temporary file and the
// target stays as it was.
class StagedWrite {
public:
    StagedWrite(const std::filesystem::path& path, const QByteArray& bytes, const AtomicOptions& options = {});
    StagedWrite(const QString& path, const QByteArray& bytes, const AtomicOptions& options = {});
    StagedWrite(const StagedWrite&) = delete;
    StagedWrite& operator=(const StagedWrite&) = delete;
    ~StagedWrite();
    void commit();

private:
    struct Temp;
    std::filesystem::path path_;
    std::string temp_;
    bool sync_ = true;
    bool committed_ = false;
    std::unique_ptr<Temp> guard_;
};

// A new temporary file in a folder, for a write that gives the file its
// final name only once it is whole.  Its name is the prefix, the writing
// process's id, "-", eight random hexadecimal digits and ".tmp"; it is
// created exclusively and held under an advisory lock (flock) from its
// creation until it is renamed or removed, so that remove_leftovers knows it
// from what a killed write left.  Destroyed without release(), it removes the
// file.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    // Creates the file with the permissions mode (less the umask); 0, or the
    // platform's error number.  Another name is tried on a collision.
    int create(const std::filesystem::path& folder, const std::string& prefix, mode_t mode);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes the descriptor written through (its result is close()'s); the
    // lock stays until release() or the end.
    int close_now();
    // The file has been renamed: nothing is removed, and the lock goes.
    void release();

private:
    int fd_ = -1;
    int lock_fd_ = -1;
    std::string path_;
};

// Removes from folder the temporary files that writes of the shape prefix
// (TempFile) left when they were killed: only regular files of this user
// with one link, each opened without following links and removed only once
// its lock is taken and the process named in its name is gone.  A name of
// the earlier shape without the process (prefix, eight hexadecimal digits,
// ".tmp") is removed under the same checks once it was left untouched for an
// hour.  Anything else, and whatever cannot be looked at, stays.  The number
// removed; never throws.
int remove_leftovers(const std::filesystem::path& folder, const std::string& prefix);

// Gives the file from the name to (in the same folder) only when nothing is
// there: 0, EEXIST when something is, or the platform's error number.  Where
// the file system renames without replacing, that is one step; else a hard
// link and the removal of from; else (a file system without hard links) an
// empty file created exclusively at to that the rename then replaces.
int rename_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries to disk, best effort.
void sync_folder(const std::filesystem::path& folder);

// True when both paths name one existing file (through links or other
// names included).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
bool same_file(const QString& a, const QString& b);

// A file descriptor owned by the object: closed when it goes, also when an
// exception passes.  Moved, never copied; release() hands it over.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The descriptor, no longer owned: the caller closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the one held (if any) and holds fd instead.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens a file for reading only when it is a regular file, without ever
// waiting: the path is looked at first (links followed unless asked not to),
// then opened with O_NONBLOCK (a pipe swapped in meanwhile opens at once
// instead of waiting for a writer) and looked at again through the
// descriptor.  The descriptor is in blocking mode, close-on-exec, and closed
// with the RegularFile (fd.release() keeps it open).
struct RegularFile {
    enum class Refused { None, Missing, Folder, Special, Link, Error };
    Fd fd;                             // valid when opened
    Refused refused = Refused::None;   // why not, when fd < 0
    int error = 0;                     // the platform's error number for Missing and Error
    qint64 size = 0;                   // of the opened file
    qint64 mtime_ns = 0;               // its last modification, nanoseconds since the epoch
};
// With follow_links false a symbolic link is refused (Link), never followed,
// even when one is swapped in between the look and the open.
RegularFile open_regular(const QString& path, bool follow_links = true);

// Choices of read_regular.
struct ReadOptions {
    bool follow_links = true;   // false: a link itself is refused, as by open_regular
    qint64 max_bytes = -1;      // >= 0: a larger file is refused without reading past the limit
};
// What read_regular found: the bytes, or why there are none.
struct FileRead {
    RegularFile::Refused refused = RegularFile::Refused::None;   // Error also when reading failed
    int error = 0;             // the platform's error number for Missing and Error
    bool too_large = false;    // larger than max_bytes (also when it grew while being read)
    QByteArray bytes;
    qint64 size = 0;           // as the file was opened
    qint64 mtime_ns = 0;
    bool read() const { return refused == RegularFile::Refused::None && !too_large; }
};
// Reads a whole regular file as read_all does, for a caller that tells the
// refusals apart: never throws.
FileRead read_regular(const QString& path, const ReadOptions& options = {});

// Reads a whole regular file; throws hzn::FileError with the platform's
// reason.  A folder, a pipe, a device or a socket is refused before anything
// is read (a pipe without a writer does not block).
QByteArray read_all(const QString& path);

// The platform's text for an error number (thread-safe: no static buffer).
QString platform_reason(int err);

// The folder Zirv's libraries are in (the one holding this library), absolute
// and canonical; empty when the system cannot say.  Data shipped beside the
// libraries (legal texts, word lists) and the libraries loaded when first
// needed are found there.
QString library_folder();

// True when path is a symbolic link (not followed).
bool is_link(const std::filesystem::path& path);

// A file's version as a cache knows it: size, modification time, device and
// inode, so that a file rewritten within one tick of the clock, or another
// file moved to the path, is another version.
struct FileVersion {
    qint64 size = 0, mtime_ns = 0;
    quint64 device = 0, inode = 0;
    auto operator<=>(const FileVersion&) const = default;
};
// None (errno set) when the path cannot be looked at; links are followed.
std::optional<FileVersion> file_version(const QString& path);

// True when child, once made absolute and normalised, lies inside folder
// (symbolic links are not followed by this test; callers check links).
// The folder itself counts as inside.
bool is_inside(const std::filesystem::path& child, const std::filesystem::path& folder);

}  // namespace hzn::files
