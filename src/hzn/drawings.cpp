// The drawing register: files and project folder, import, node marks,
// colours and drawing order, export names and signatures, hit-testing.
#include "hzn/drawings.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/jsonio.h"
#include "hzn/study.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace hzn::drawings {

// The node id carried by marks that belong to no node. prune keeps markups with this id although
// no node has it, and marked_pages leaves them out.
const QString UNASSIGNED = QString();

// The order matters: a node without a colour of its own is coloured by its position in the study,
// so moving or inserting an entry recolours such nodes. The entries must stay in lower case,
// because next_color compares them with lower-cased colours.
const QStringList PALETTE = {
    QStringLiteral("#e11d48"), QStringLiteral("#2563eb"), QStringLiteral("#16a34a"), QStringLiteral("#f59e0b"),
    QStringLiteral("#9333ea"), QStringLiteral("#0891b2"), QStringLiteral("#ea580c"), QStringLiteral("#65a30d"),
    QStringLiteral("#db2777"), QStringLiteral("#4f46e5"), QStringLiteral("#0d9488"), QStringLiteral("#b45309"),
};

const QString UNASSIGNED_COLOR = QStringLiteral("#6b7280");

// A node's own colour wins; otherwise its position in the study picks one from PALETTE. Reordering
// or deleting nodes therefore changes the colour of those without their own. A node that is not
// found in the study is treated as the first.
QString node_color(const Study& study, const Node& node) {
    if (!node.color.isEmpty()) return node.color;
    qsizetype pos = 0;
    for (std::size_t i = 0; i < study.nodes.size(); ++i) {
        const auto& n = study.nodes[i];
        // Identity is tried first, then equality, so that a copy of a node still finds its place.
        // Null entries are passed over but keep their position number.
        if (n && (n.get() == &node || *n == node)) {
            pos = qsizetype(i);
            break;
        }
    }
    // The palette repeats after its twelve colours: the node at position 12 gets 12 % 12 = 0, the
    // first colour again.
    return PALETTE[pos % PALETTE.size()];
}

// Gives the first palette colour that no node shows at present. The colours nodes get merely from
// their position count as used too, since node_color is asked for each of them.
QString next_color(const Study& study) {
    QStringList used;
    for (const auto& n : study.nodes)
        if (n) used << node_color(study, *n).toLower();
    for (const QString& c : PALETTE)
        if (!used.contains(c)) return c;
    // With the whole palette in use, the node count decides: 14 nodes give 14 % 12 = 2, the third
    // colour.
    return PALETTE[qsizetype(study.nodes.size()) % PALETTE.size()];
}

// The target index counts in the list after the drawing has been taken out. Moving A in A B C D to
// 2 leaves B C D first and then gives B C A D. False means that no drawing has the id, and the
// list is unchanged.
bool move_drawing(Study& study, const QString& drawing_id, int to) {
    auto& list = study.drawings;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d && d->id == drawing_id; });
    if (it == list.end()) return false;
    // This copy of the shared pointer keeps the drawing alive while it is out of the list.
    auto drawing = *it;
    list.erase(it);
    const long long n = (long long)list.size();
    // A negative target becomes the front and one past the end becomes the end, so the insert
    // position is valid even when the list is now empty.
    const long long at = std::clamp((long long)to, 0LL, n);
    list.insert(list.begin() + at, std::move(drawing));
    return true;
}

// Takes the drawing out of the register together with what refers to it: its markups on every
// page, whatever their node, and its id in the nodes' drawing lists. The file on disk is not
// touched.
bool remove_drawing(Study& study, const QString& drawing_id) {
    auto& list = study.drawings;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d && d->id == drawing_id; });
    if (it == list.end()) return false;
    list.erase(it);
    auto& marks = study.markups;
    marks.erase(std::remove_if(marks.begin(), marks.end(),
                               [&](const auto& m) { return m && m->drawing_id == drawing_id; }),
                marks.end());
    for (const auto& n : study.nodes) {
        if (!n) continue;
        const qsizetype k = n->drawing_ids.indexOf(drawing_id);
        if (k >= 0) n->drawing_ids.removeAt(k);
    }
    return true;
}


// ======================================================== files and project folder

const QString DRAWINGS_DIR = QStringLiteral("Drawings");
const QString MARKUPS_DIR = QStringLiteral("Node markups");
// ".pdf" must stay the first entry: file_kind accepts an extension as an image only when its index
// is above 0, which rules out both a PDF name (0) and an unknown one (-1).
const QStringList DRAWING_EXTS = {".pdf", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp"};
// The PDF entry must stay first, because file_kind looks for PDFs in its own way and starts its
// loop at the second entry. Lengths are given where a signature contains a zero byte, at which a
// plain C string would end.
const std::vector<std::pair<QByteArray, QString>> MAGIC = {
    {QByteArray("%PDF"), QStringLiteral("pdf")},
    {QByteArray("\x89PNG", 4), QStringLiteral("image")},
    {QByteArray("\xFF\xD8\xFF", 3), QStringLiteral("image")},
    {QByteArray("II\x2A\x00", 4), QStringLiteral("image")},
    {QByteArray("MM\x00\x2A", 4), QStringLiteral("image")},
    {QByteArray("BM"), QStringLiteral("image")},
};
const QString REV = QStringLiteral(R"([\s_-]*\(?(?:rev(?:ision)?)[\s._-]*([A-Za-z0-9]{1,3})\)?\s*$)");

namespace {

// System calls take the path as bytes in the platform's file name encoding, so each path goes
// through here before stat, lstat or a std::filesystem path.
QByteArray native(const QString& path) { return QFile::encodeName(path); }

// The platform's text for an error number (stage_files runs on the import worker).
QString os_error(int err) { return files::platform_reason(err); }

// The last path component.
QString base_name(const QString& path) {
    const qsizetype k = path.lastIndexOf(QLatin1Char('/'));
    return k < 0 ? path : path.mid(k + 1);
}

// (stem, extension) of a path, split at the last dot of its last component;
// leading dots of the component are no extension.
std::pair<QString, QString> split_ext(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // This covers a path without a dot, a dot that belongs to a folder name as in "v1.2/plan", and
    // a name whose only dot comes first, as in ".png".
    if (dot <= slash + 1) return {path, QString()};
    // At least one character before the last dot must be something other than a dot. "plan.v2.pdf"
    // splits into "plan.v2" and ".pdf", while "..pdf" has no extension.
    for (qsizetype i = slash + 1; i < dot; ++i)
        if (path[i] != QLatin1Char('.')) return {path.left(dot), path.mid(dot)};
    return {path, QString()};
}

// Joins a folder and a name as the platform does.
QString join(const QString& folder, const QString& name) {
    // An absolute name replaces the folder altogether, and an empty folder leaves the name
    // relative as it was.
    if (folder.isEmpty() || QDir::isAbsolutePath(name)) return name;
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

// The absolute, normalised form of a path (links not followed).
QString absolute(const QString& path) { return QDir::cleanPath(QDir::current().absoluteFilePath(path)); }

}  // namespace

// Tries the file with the same open_regular that the readers here use, so the reason matches what
// they would meet. An empty answer holds only for this moment: the file can still vanish or change
// before it is read.
QString file_refusal(const QString& path) {
    using R = files::RegularFile::Refused;
    const files::RegularFile f = files::open_regular(path);
    if (f.fd.valid()) return QString();
    switch (f.refused) {
    case R::Missing: return QStringLiteral("the file is missing: ") + path;
    case R::Folder: return QStringLiteral("the path is a folder, not a drawing file");
    case R::Special:
        return QStringLiteral("the path is not a regular file (a pipe, a device or a socket), so it is not read");
    default: return QStringLiteral("the file cannot be read (") + os_error(f.error) + QStringLiteral(")");
    }
}

// Judges a file by its first 1024 bytes and falls back on its extension only for images. The
// result is "pdf", "image" or empty; empty also stands for a file that cannot be opened or read,
// so callers who need the cause have to ask separately.
QString file_kind(const QString& path) {
    QByteArray head;
    {
        // Only a regular file is read: a pipe or a device would block here.
        const files::RegularFile file = files::open_regular(path);
        const int fd = file.fd.get();
        if (fd < 0) return QString();
        char buf[1024];
        qsizetype got = 0;
        // One read may return fewer bytes than asked for, so reading goes on until the buffer is
        // full or the file ends. Otherwise a short first read could cut off the signature.
        while (got < 1024) {
            const ssize_t n = ::read(fd, buf + got, size_t(1024 - got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return QString();
            }
            if (n == 0) break;
            got += n;
        }
        head = QByteArray(buf, got);
    }
    // The PDF header may stand behind other leading bytes, so it is searched for in the whole head
    // and not just at its start.
    if (head.contains("%PDF-")) return QStringLiteral("pdf");
    for (std::size_t i = 1; i < MAGIC.size(); ++i)
        if (head.startsWith(MAGIC[i].first)) return MAGIC[i].second;
    const QString ext = split_ext(base_name(path)).second.toLower();
    // An image with an unknown header passes on its name: "scan.TIF" is lower-cased to ".tif",
    // index 4, and counts as an image. A ".pdf" without a PDF header does not pass, nor does an
    // empty file of any name.
    if (!head.isEmpty() && DRAWING_EXTS.indexOf(ext) > 0) return QStringLiteral("image");
    return QString();
}

// The chosen project folder comes first, then the folder of the study file. An empty result means
// there is no place for project files yet, and each caller has to deal with that.
QString project_dir(const Study& study, const QString& study_path) {
    const QString& picked = study.project_folder;
    if (!picked.isEmpty()) {
        if (QDir::isAbsolutePath(picked)) return picked;
        // A relative folder belongs to the study file, never to where the
        // program was started; a study never saved has none.
        if (study_path.isEmpty()) return QString();
        // For a study at /p/a/s and the folder "../x" this gives /p/x. The study path is made
        // absolute first, so that the result no longer depends on the current folder.
        return QDir::cleanPath(join(QFileInfo(absolute(study_path)).path(), picked));
    }
    if (study_path.isEmpty()) return QString();
    return QFileInfo(absolute(study_path)).path();
}

// Gives a folder inside the project folder and, on request, makes it with any missing parents.
// InvalidValue tells the user to choose a place; FileError means the folder could not be made.
QString sub_dir(const Study& study, const QString& study_path, const QString& name, bool create) {
    const QString folder = project_dir(study, study_path);
    if (folder.isEmpty())
        throw InvalidValue(QStringLiteral("Choose a project folder first (or save the study), so the drawings and "
                                          "node markups have somewhere to go."));
    const QString path = join(folder, name);
    if (create) {
        std::error_code ec;
        const std::filesystem::path p(native(path).toStdString());
        std::filesystem::create_directories(p, ec);
        // The second test catches something other than a folder standing at the path without an
        // error code being set; ENOTDIR then supplies the text.
        if (ec || !std::filesystem::is_directory(p, ec))
            throw FileError(path + QStringLiteral(": ") +
                            (ec ? QString::fromLocal8Bit(ec.message().c_str()) : os_error(ENOTDIR)));
    }
    return path;
}

// Turns a stored drawing path back into one that can be opened, the counterpart of _relative.
// Without a project folder a relative path is returned unchanged, and the system would then look
// for it from the current folder.
QString resolve(const Study& study, const QString& study_path, const Drawing& d) {
    if (d.path.isEmpty()) return QString();
    if (QDir::isAbsolutePath(d.path)) return d.path;
    const QString folder = project_dir(study, study_path);
    return folder.isEmpty() ? d.path : join(folder, d.path);
}

// A file inside the project folder is stored relative to it, so that the project can be moved as a
// whole: with the folder /p, /p/Drawings/a.pdf becomes Drawings/a.pdf.
QString _relative(const Study& study, const QString& study_path, const QString& path) {
    const QString folder = project_dir(study, study_path);
    if (folder.isEmpty() || path.isEmpty()) return path;
    const QString rel = QDir(absolute(folder)).relativeFilePath(absolute(path));
    // A path that leads out of the folder is kept as it was given, since a relative one would
    // break once the project moves.
    if (rel.isEmpty() || rel.startsWith(QLatin1String(".."))) return path;
    return QDir::toNativeSeparators(rel);
}

// Splits a file name into drawing number and revision. "P-101_rev b.pdf" loses its extension, the
// match begins at the underscore, and the result is "P-101" and "B". A name without a revision
// gives its whole stem and an empty revision.
std::pair<QString, QString> parse_name(const QString& filename) {
    // "rev" counts only at the start of the stem or after a non-letter, so
    // "Preview" and "Crevice" carry no revision.
    static const QRegularExpression rx(
        QStringLiteral(R"([\s_-]*\(?(?<!\p{L})(?:rev(?:ision)?)[\s._-]*([A-Za-z0-9]{1,3})\)?\s*$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QString stem = split_ext(base_name(filename)).first.trimmed();
    const auto m = rx.match(stem);
    if (!m.hasMatch()) return {stem, QString()};
    QString number = stem.left(m.capturedStart(0));
    auto strip = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('_') || c == QLatin1Char('-'); };
    // Spaces, underscores and hyphens are taken off both ends of the number, so that differently
    // separated names give the same number and register_drawings can match them.
    qsizetype a = 0, b = number.size();
    while (a < b && strip(number[a])) ++a;
    while (b > a && strip(number[b - 1])) --b;
    number = number.mid(a, b - a);
    // A file named only "Rev 3.pdf" leaves nothing in front of the match; its stem "Rev 3" then
    // serves as the number, so the drawing still has one.
    if (number.isEmpty()) number = stem;
    return {number, m.captured(1).toUpper()};
}

// ======================================================================= import

namespace {

// Reads up to `size` bytes from fd into buf; the number read, -1 on an error.
qsizetype read_full(int fd, char* buf, qsizetype size) {
    // A count below the size asked for means the end of the file, not just a short read.
    // _same_file relies on this when it compares two files chunk by chunk.
    qsizetype got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size_t(size - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace

// Compares two files byte by byte. False does not prove a difference: an unreadable file and a
// cancelled comparison give false as well, which is why stage_files asks about cancelling again
// afterwards.
bool _same_file(const QString& a, const QString& b, const Cancelled& cancelled) {
    struct stat sa {}, sb {};
    if (::stat(native(a).constData(), &sa) != 0 || ::stat(native(b).constData(), &sb) != 0) return false;
    // Files of different sizes are told apart without reading either of them.
    if (sa.st_size != sb.st_size) return false;
    const files::RegularFile file_a = files::open_regular(a);
    const int fa = file_a.fd.get();
    if (fa < 0) return false;
    const files::RegularFile file_b = files::open_regular(b);
    const int fb = file_b.fd.get();
    if (fb < 0) return false;
    constexpr qsizetype CHUNK = 1048576;
    std::vector<char> x(CHUNK), y(CHUNK);
    bool same = true;
    for (;;) {
        if (cancelled && cancelled()) return false;
        const qsizetype nx = read_full(fa, x.data(), CHUNK), ny = read_full(fb, y.data(), CHUNK);
        // The error tests must come before memcmp, because a count of -1 would turn into a huge
        // size. Unequal counts mean that one file ended sooner, for instance because it changed
        // after its size was read.
        if (nx < 0 || ny < 0 || nx != ny || std::memcmp(x.data(), y.data(), size_t(nx)) != 0) {
            same = false;
            break;
        }
        if (nx == 0) break;
    }
    return same;
}

namespace {

// True when anything at all (a dangling link included) is at the path.
bool entry_exists(const QString& path) {
    // Any error but "no such entry" counts as something being there. The import then takes another
    // name, and if the folder itself is the trouble, the copy fails with the system's reason.
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 || errno != ENOENT;
}

// Links are not followed, so a link to an identical file is not reused as the project's copy.
bool plain_file(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Failed concerns one file and the import goes on with the next; Cancelled ends the whole import.
enum class Copied { Done, Failed, Cancelled };

// How the import names its copies while they are written.
const std::string IMPORT_TEMP = ".zirv-";

std::filesystem::path fs_path(const QString& path) { return std::filesystem::path(native(path).toStdString()); }

// Copies src into dst's folder under a temporary name (files::TempFile),
// keeping the source's modification time and its read/write/execute bits,
// flushes it to disk and only then gives it the name dst, never over an
// entry there (a dangling link included): a name taken meanwhile makes
// `next_name` choose the next one, and dst becomes it.  `cancelled` is asked
// before every chunk: true removes what was copied (Cancelled).  A kill at
// any moment leaves nothing under dst but a whole copy.
Copied copy_new(const QString& src, QString& dst, const std::function<QString()>& next_name, QString* error,
                const Cancelled& cancelled) {
    const files::RegularFile file = files::open_regular(src);
    const int in = file.fd.get();
    if (in < 0) {
        *error = file.error ? os_error(file.error) : QStringLiteral("not a regular file");
        return Copied::Failed;
    }
    struct stat st {};
    // The details are taken from the open descriptor, so the mode and times belong to the very
    // file being copied even if its path is replaced meanwhile.
    if (::fstat(in, &st) != 0) {
        *error = os_error(errno);
        return Copied::Failed;
    }
    const std::filesystem::path folder = fs_path(dst).parent_path();
    files::TempFile temp;
    // The temporary file is made in the target's own folder because the final rename works only
    // within one file system. Until the copy is complete, only the owner may read or write it.
    if (const int e = temp.create(folder, IMPORT_TEMP, 0600)) {
        *error = os_error(e);
        return Copied::Failed;
    }
    const int out = temp.fd();
    int failed = 0;
    char buf[65536];
    for (;;) {
        if (cancelled && cancelled()) return Copied::Cancelled;   // the temporary file goes with `temp`
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = errno;
            break;
        }
        if (n == 0) break;
        ssize_t done = 0;
        // A write may take only part of the buffer, so the rest is written again from where it
        // stopped.
        while (done < n) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                failed = errno;
                break;
            }
            done += w;
        }
        if (failed) break;
    }
    // Mode and times are set after the last write, since writing would renew the modification
    // time. From the first failure on, the remaining steps are skipped and its error number is
    // kept.
    if (!failed && ::fchmod(out, st.st_mode & 0777) != 0) failed = errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!failed && ::futimens(out, times) != 0) failed = errno;
    // The data must reach the disk before the file gets its final name; otherwise a power cut
    // could leave a complete name on an incomplete copy.
    if (!failed && ::fsync(out) != 0) failed = errno;
    // Closing can report a write error that came late, so it counts as a failure of the copy, but
    // it does not hide an earlier one.
    if (temp.close_now() != 0 && !failed) failed = errno;
    // After any failure the loop is not entered and nothing gets the name dst. Otherwise it ends
    // with a successful rename, an error other than a taken name, or after 10000 further names.
    for (int attempt = 0; !failed; ++attempt) {
        const int e = files::rename_new(temp.path(), fs_path(dst));
        if (e == 0) {
            // The temporary name no longer exists after the rename, so the guard must give it up.
            // The folder is then synced so that the new name itself lasts.
            temp.release();
            files::sync_folder(folder);
            return Copied::Done;
        }
        if (e != EEXIST || attempt >= 10000) failed = e;
        else dst = next_name();   // something appeared there after the name was chosen
    }
    *error = os_error(failed);
    return Copied::Failed;
}

}  // namespace

// Checks and copies the files without touching a study; register_drawings enters the result
// afterwards. A bad file adds a message and is passed over, while a cancel stops the loop. Files
// staged before that are returned and their copies stay.
std::pair<std::vector<Staged>, QStringList> stage_files(const QStringList& paths, const QString& dest,
                                                        const Progress& progress, const Cancelled& cancelled) {
    std::vector<Staged> staged;
    QStringList messages;
    const int total = int(paths.size());
    // What killed imports left half copied goes first.
    if (!dest.isEmpty()) files::remove_leftovers(fs_path(dest), IMPORT_TEMP);
    for (int i = 0; i < total; ++i) {
        const QString& path = paths[i];
        const QString name = base_name(path);
        // The current file counts as not imported: a cancel at the third of five files has i = 2
        // and reports 3.
        const QString cancel_line = QStringLiteral("Cancelled: %1 file(s) not imported.").arg(total - i);
        if (progress && !progress(i, total, name)) {
            messages << cancel_line;
            break;
        }
        // Only a regular file is imported; one swapped in meanwhile is refused
        // by the reads below without waiting.
        struct stat st {};
        if (::stat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            messages << path + QStringLiteral(": not found");
            continue;
        }
        if (file_kind(path).isEmpty()) {
            // The size is looked up only to choose the wording: an empty file is often a cloud
            // placeholder whose content has not been downloaded, and the user can do something
            // about that.
            struct stat again {};
            const long long size = ::stat(native(path).constData(), &again) == 0 ? (long long)again.st_size : -1;
            const QString why = size == 0
                                    ? QStringLiteral("empty: if it is in OneDrive / iCloud, make it available offline "
                                                     "(right-click \u25B8 Always keep on this device) and import again")
                                    : QStringLiteral("not a PDF or an image");
            messages << name + QStringLiteral(": ") + why + QStringLiteral(". Skipped.");
            continue;
        }
        // Without a destination folder the drawing is used where it lies.
        QString target = path;
        if (!dest.isEmpty()) {
            target = join(dest, name);
            // A file that is already in the destination folder is registered as it stands.
            // Otherwise it would meet itself there as a taken name.
            if (absolute(target) != absolute(path)) {
                const auto [stem, ext] = split_ext(target);
                // The counter lives outside the function that uses it, so that each call goes on
                // from the last number. "plan.pdf" is followed by "plan (2).pdf", and if that gets
                // taken before the rename, by "plan (3).pdf".
                int n = 2;
                // The next name nothing stands at.  A name the system cannot
                // even look at (the folder is a file, not searchable, the
                // name too long) is taken as it is: the copy then fails and
                // says why, where looking further would never end.
                auto next_free = [&, stem = stem, ext = ext]() {
                    for (;; ++n) {
                        const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + ext;
                        struct stat st {};
                        if (::lstat(native(candidate).constData(), &st) != 0) {
                            // The counter moves on before the name is returned; otherwise copy_new
                            // would be offered the same taken name again on its next attempt.
                            ++n;
                            return candidate;
                        }
                    }
                };
                bool reuse = false;
                if (entry_exists(target)) {
                    // Only an identical plain file of the same name is used as it is.
                    if (plain_file(target) && _same_file(path, target, cancelled))
                        reuse = true;
                    else if (cancelled && cancelled()) {
                        // The comparison was broken off, so its false says nothing about the files
                        // and no second copy may be started because of it.
                        messages << cancel_line;
                        break;
                    } else
                        target = next_free();
                }
                if (!reuse) {
                    QString error;
                    // copy_new may change target when the name is taken at the last moment, so
                    // only its value after this call is the file's real place.
                    const Copied r = copy_new(path, target, next_free, &error, cancelled);
                    if (r == Copied::Cancelled) {
                        messages << cancel_line;
                        break;
                    }
                    if (r != Copied::Done) {
                        messages << name + QStringLiteral(": could not be copied (") + error + QStringLiteral(")");
                        continue;
                    }
                }
            }
        }
        // Both paths are kept: the source name supplies number and revision, the target is what
        // the study stores.
        staged.push_back(Staged{path, target});
    }
    return {staged, messages};
}

// Clears away the temporary files of interrupted imports without starting a new import. A study
// that has no project folder yet has nothing to clear.
void remove_import_leftovers(const Study& study, const QString& study_path) {
    const QString folder = project_dir(study, study_path);
    if (!folder.isEmpty()) files::remove_leftovers(fs_path(join(folder, DRAWINGS_DIR)), IMPORT_TEMP);
}

// Enters staged files in the register, updating a drawing that already stands for the file and
// adding one otherwise. The result follows the order of staged, and the same drawing can occur in
// it twice when two files match it.
std::vector<Ptr<Drawing>> register_drawings(Study& study, const std::vector<Staged>& staged,
                                            const QString& study_path, const QString& kind) {
    std::vector<Ptr<Drawing>> out;
    for (const Staged& s : staged) {
        // The source name is parsed and not the target's, because a suffix added while copying
        // would hide the revision: "P-101 Rev B (2)" no longer ends in one.
        const auto [number, revision] = parse_name(s.src);
        const QString stored = _relative(study, study_path, s.target);
        const QString stored_name = base_name(QDir::fromNativeSeparators(stored));
        Ptr<Drawing> found;
        for (const auto& d : study.drawings) {
            // The number alone is not enough, since "P-101 Rev A.pdf" and "P-101 Rev B.pdf" share
            // it. The drawing must also have no file yet or one of the same name, so these two
            // become separate entries.
            if (!d || d->number != number) continue;
            if (d->path.isEmpty() || base_name(QDir::fromNativeSeparators(d->path)) == stored_name) {
                found = d;
                break;
            }
        }
        if (!found) {
            found = std::make_shared<Drawing>();
            found->number = number;
            found->revision = revision;
            found->kind = kind;
            found->path = stored;
            // A new drawing is entered at once, so that later files of the same import can match
            // it.
            study.drawings.push_back(found);
        } else {
            // A known drawing gets the new path but keeps its kind, and a revision it already has
            // is not overwritten by the one in the file name.
            found->path = stored;
            if (!revision.isEmpty() && found->revision.isEmpty()) found->revision = revision;
        }
        out.push_back(found);
    }
    return out;
}

// Does staging and registering in one blocking call, with neither progress nor cancelling. When
// copying is asked for and there is no project folder, sub_dir throws before the study or any file
// is changed.
std::pair<std::vector<Ptr<Drawing>>, QStringList> import_drawings(Study& study, const QStringList& paths,
                                                                  const QString& study_path, bool copy,
                                                                  const QString& kind) {
    const QString dest = copy ? sub_dir(study, study_path, DRAWINGS_DIR) : QString();
    auto [staged, messages] = stage_files(paths, dest);
    return {register_drawings(study, staged, study_path, kind), messages};
}

// =================================================================== node marks

namespace {

template <class S>
Ptr<NodeMarkup> find_markup(S& study, const QString& node_id, const QString& drawing_id, int page) {
    for (const auto& m : study.markups)
        if (m && m->node_id == node_id && m->drawing_id == drawing_id && m->page == page) return m;
    return nullptr;
}

}  // namespace

// Finds the markup of one node on one page and, with create, makes it when it is missing. A new
// markup is empty: page_markups leaves it out and the next prune removes it unless a shape is
// added.
Ptr<NodeMarkup> markup(Study& study, const QString& node_id, const QString& drawing_id, int page, bool create) {
    if (auto m = find_markup(study, node_id, drawing_id, page)) return m;
    if (!create) return nullptr;
    auto m = std::make_shared<NodeMarkup>();
    m->node_id = node_id;
    m->drawing_id = drawing_id;
    m->page = page;
    study.markups.push_back(m);
    // Marking a drawing also links it to the node, once only. An id that no node has leaves all
    // the nodes' lists as they are.
    for (const auto& n : study.nodes) {
        if (n && n->id == node_id) {
            if (!n->drawing_ids.contains(drawing_id)) n->drawing_ids.push_back(drawing_id);
            break;
        }
    }
    return m;
}

// For a read-only study; a missing markup gives null and is not created.
Ptr<NodeMarkup> markup(const Study& study, const QString& node_id, const QString& drawing_id, int page) {
    return find_markup(study, node_id, drawing_id, page);
}

// Gives the markups of one page in the order of their nodes in the study, which is also the
// painting order. Markups without shapes and those whose node is gone are left out.
std::vector<Ptr<NodeMarkup>> page_markups(const Study& study, const QString& drawing_id, int page, bool unassigned) {
    std::map<QString, int> rank;
    for (std::size_t i = 0; i < study.nodes.size(); ++i)
        if (study.nodes[i]) rank.emplace(study.nodes[i]->id, int(i));   // the first node of an id
    // Rank -1 puts marks of no node ahead of the first node's, so that they are painted beneath
    // all others. Without this entry they have no rank and are dropped below.
    if (unassigned) rank[UNASSIGNED] = -1;
    std::vector<std::pair<int, Ptr<NodeMarkup>>> kept;
    for (const auto& m : study.markups) {
        if (!m || m->drawing_id != drawing_id || m->page != page || m->shapes.empty()) continue;
        const auto it = rank.find(m->node_id);
        if (it != rank.end()) kept.emplace_back(it->second, m);
    }
    // The sort must be stable so that markups of equal rank keep their order in the study.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Ptr<NodeMarkup>> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(k.second));
    return out;
}

namespace {

template <class Keep>
std::vector<std::pair<Ptr<Drawing>, int>> pages_where(const Study& study, Keep keep) {
    std::vector<std::pair<Ptr<Drawing>, int>> out;
    for (const auto& d : study.drawings) {
        if (!d) continue;
        // The set gives each page once and in ascending order, however many nodes have marks on
        // it.
        std::set<int> pages;
        for (const auto& m : study.markups)
            if (m && m->drawing_id == d->id && !m->shapes.empty() && keep(*m)) pages.insert(m->page);
        for (int p : pages) out.emplace_back(d, p);
    }
    return out;
}

}  // namespace

// Drawings come in register order with their pages ascending; a page on which the node's markup
// has no shapes is left out.
std::vector<std::pair<Ptr<Drawing>, int>> node_pages(const Study& study, const QString& node_id) {
    return pages_where(study, [&](const NodeMarkup& m) { return m.node_id == node_id; });
}

// A page that bears only marks of no node does not count as marked.
std::vector<std::pair<Ptr<Drawing>, int>> marked_pages(const Study& study) {
    return pages_where(study, [](const NodeMarkup& m) { return m.node_id != UNASSIGNED; });
}

// The box around all points, widened by the largest line width and cut to the page, whose sides
// run from 0 to 1. Points (0.01, 0.5) and (0.4, 0.6) with width 0.02 give 0, 0.48, 0.42, 0.62.
// Without any point there is no box.
std::optional<std::array<double, 4>> shapes_box(const std::vector<Ptr<MarkShape>>& shapes) {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, pad = 0;
    bool first_width = true;
    for (const auto& s : shapes) {
        if (!s) continue;
        // The first shape sets the padding and later ones can only raise it. This happens before
        // the points are looked at, so a shape without points still counts.
        pad = first_width ? s->width : std::max(pad, s->width);
        first_width = false;
        for (const auto& [x, y] : s->points) {
            if (!any) {
                x0 = x1 = x;
                y0 = y1 = y;
                any = true;
            } else {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    if (!any) return std::nullopt;
    return std::array<double, 4>{std::max(0.0, x0 - pad), std::max(0.0, y0 - pad), std::min(1.0, x1 + pad),
                                 std::min(1.0, y1 + pad)};
}

// Returns the shape with the markup that holds it, because a caller who moves or deletes it needs
// that list. Both are null when no shape has the id.
std::pair<Ptr<NodeMarkup>, Ptr<MarkShape>> find_shape(const Study& study, const QString& shape_id) {
    for (const auto& m : study.markups) {
        if (!m) continue;
        for (const auto& s : m->shapes)
            if (s && s->id == shape_id) return {m, s};
    }
    return {nullptr, nullptr};
}

// Moves shapes to another node on the same drawing and page, and returns how many moved. node_id
// must be a node of the study or UNASSIGNED: the closing prune drops markups of any other id
// together with their shapes.
int assign_shapes(Study& study, const QStringList& shape_ids, const QString& node_id) {
    // Works on a copy, so the loop is unaffected if the caller's list changes along with the
    // study.
    const QStringList ids = shape_ids;
    int count = 0;
    for (const QString& id : ids) {
        auto [source, shape] = find_shape(study, id);
        // Unknown ids and shapes that the node already has are passed over and not counted.
        if (!shape || source->node_id == node_id) continue;
        auto& list = source->shapes;
        // The shape leaves its old list before it joins the new one, so that it is in one markup
        // at a time. The shared pointer held here keeps it alive in between.
        list.erase(std::find(list.begin(), list.end(), shape));
        markup(study, node_id, source->drawing_id, source->page, true)->shapes.push_back(shape);
        ++count;
    }
    // Pruning waits until all shapes have moved, and then removes the markups that were left
    // empty.
    prune(study);
    return count;
}

// Removes markups that are null or empty, or whose node or drawing is gone, and returns their
// number. The nodes' own drawing lists are not changed.
int prune(Study& study) {
    // Marks of no node are valid, so their id is put in beside the ids of the real nodes.
    std::set<QString> nodes{UNASSIGNED}, drawings;
    for (const auto& n : study.nodes)
        if (n) nodes.insert(n->id);
    for (const auto& d : study.drawings)
        if (d) drawings.insert(d->id);
    auto& list = study.markups;
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Ptr<NodeMarkup>& m) {
                                  return !m || !nodes.count(m->node_id) || !drawings.count(m->drawing_id) ||
                                         m->shapes.empty();
                              }),
               list.end());
    return int(before - list.size());
}

// ============================================================ names and signature

namespace {

bool forbidden(char32_t c) {
    // Characters no file system takes in a name, and every control character.
    return c < 0x20 || c == 0x7F || c == U'\\' || c == U'/' || c == U':' || c == U'*' || c == U'?' || c == U'"' ||
           c == U'<' || c == U'>' || c == U'|';
}

// Names are measured and cut in whole code points; cutting the QString itself could split a
// character that takes two UTF-16 units.
std::u32string code_points(const QString& text) {
    const auto ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

QString from_code_points(const std::u32string& s) { return QString::fromUcs4(s.data(), qsizetype(s.size())); }

std::u32string rstrip_space(std::u32string s) {
    while (!s.empty() && QChar::isSpace(s.back())) s.pop_back();
    return s;
}

QString drawing_label(const Drawing& d) {
    if (!d.number.isEmpty()) return d.number;
    if (!d.title.isEmpty()) return d.title;
    return QStringLiteral("Drawing");
}

QString rev_part(const Drawing& d) { return d.revision.isEmpty() ? QString() : QStringLiteral(" Rev ") + d.revision; }

}  // namespace

// Makes text fit for a file name by replacing forbidden characters, trimming the ends, and joining
// runs of white space. For example, A/B: "x" becomes A B x.
QString safe_name(const QString& text) {
    std::u32string a;
    bool run = false;
    for (char32_t c : code_points(text)) {
        if (forbidden(c)) {
            if (!run) a.push_back(U' ');
            run = true;
        } else {
            a.push_back(c);
            run = false;
        }
    }
    std::size_t b = 0, e = a.size();
    while (b < e && QChar::isSpace(a[b])) ++b;
    while (e > b && QChar::isSpace(a[e - 1])) --e;
    std::u32string c;
    // This pass is still needed after the first one: a replaced colon followed by a space has left
    // two spaces, which become one here.
    bool space = false;
    for (std::size_t i = b; i < e; ++i) {
        if (QChar::isSpace(a[i])) {
            if (!space) c.push_back(U' ');
            space = true;
        } else {
            c.push_back(a[i]);
            space = false;
        }
    }
    // The cut can leave a space at the end; _tagged strips it from the readable part.
    if (c.size() > 120) c.resize(120);
    // Text made only of forbidden characters or white space would leave no name at all.
    return c.empty() ? QStringLiteral("untitled") : from_code_points(c);
}

// Joins a readable text and an identifying tag into a file name. When space is short the readable
// text gives way and the tag stays, because the tag keeps apart names whose readable parts are
// equal.
QString _tagged(const QString& text, const QString& tag) {
    const QString tag_part = QStringLiteral(" [") + safe_name(tag) + QStringLiteral("]");
    // The limit covers the readable text and the tag with its brackets and leading space; ".png"
    // comes on top of it.
    const long long room = FILE_NAME_MAX - (long long)code_points(tag_part).size();
    std::u32string readable;
    if (room > 0) {
        readable = code_points(safe_name(text));
        if ((long long)readable.size() > room) readable.resize(std::size_t(room));
        // The tag part brings its own leading space, so one left by the cut would be doubled.
        readable = rstrip_space(readable);
    }
    return from_code_points(readable) + tag_part + QStringLiteral(".png");
}

// Page numbers count from 0 inside and from 1 in names. The readable part leaves out the number
// for a single-page drawing, the tag has it regardless: drawing d7 with number P-101 gives "P-101
// node markup [d7 p1].png".
QString page_file_name(const Drawing& d, int page, int page_count) {
    const QString page_part = (page_count > 1 || page != 0) ? QStringLiteral(" p%1").arg(page + 1) : QString();
    return _tagged(drawing_label(d) + rev_part(d) + page_part + QStringLiteral(" node markup"),
                   d.id + QStringLiteral(" p%1").arg(page + 1));
}

// The tag holds the node's id besides drawing and page, so two nodes of the same name marked on
// one page get different files.
QString node_file_name(const Study& study, const Node& node, const Drawing& d, int page) {
    return _tagged(QStringLiteral("Node ") + study::node_number(study, node) + QLatin1Char(' ') + node.name +
                       QStringLiteral(", ") + drawing_label(d) + rev_part(d) + QStringLiteral(" p%1").arg(page + 1),
                   d.id + QStringLiteral(" p%1 ").arg(page + 1) + node.id);
}

// A digest of what an exported page depends on: the source file's version, the drawing's texts,
// and its marks with their nodes. Equal signatures mean that an earlier export still fits;
// anything new that shows in the picture must be added to the record.
QString page_signature(const Study& study, const Drawing& d, int page, int page_count, const QString& source) {
    // Both stay 0 when no source is given or it cannot be looked at, so the signature changes once
    // the file is there.
    long long size = 0, mtime_ns = 0;
    if (!source.isEmpty()) {
        struct stat st {};
        if (::stat(native(source).constData(), &st) == 0) {
            size = (long long)st.st_size;
            mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + (long long)st.st_mtim.tv_nsec;
        }
    }
    json marks = json::array();
    for (const auto& m : page_markups(study, d.id, page)) {
        // Stays null when no node has the markup's id.
        json node_entry = nullptr;
        for (const auto& n : study.nodes) {
            if (n && n->id == m->node_id) {
                // The colour is the one actually shown, not the stored field, so a change of
                // position that recolours the node changes the signature too.
                node_entry = json::array({study::node_number(study, *n).toStdString(), n->name.toStdString(),
                                          node_color(study, *n).toStdString()});
                break;
            }
        }
        json shapes = json::array();
        for (const auto& s : m->shapes)
            if (s) shapes.push_back(s->model_dump());
        marks.push_back(json::array({m->node_id.toStdString(), node_entry, shapes}));
    }
    // The position of each value is part of the signature, so reordering the record makes earlier
    // signatures differ, as does a new EXPORT_FORMAT.
    const json record = json::array({EXPORT_FORMAT, d.id.toStdString(), d.number.toStdString(),
                                     d.title.toStdString(), d.revision.toStdString(), page, page_count,
                                     json::array({source.toStdString(), size, mtime_ns}), marks});
    return hash::sha256_hex(jsonio::dumps(record, jsonio::one_line(false, true)));
}

// ================================================================= hit-testing

double _seg_dist(Point p, Point a, Point b) {
    // Distance from p to the nearest point of the segment a to b, not to the endless line through
    // them.
    const double dx = b.first - a.first, dy = b.second - a.second;
    // A segment of no length would make the division below 0 by 0; the distance to its single
    // point is returned instead.
    if (dx == 0 && dy == 0) return std::hypot(p.first - a.first, p.second - a.second);
    double t = ((p.first - a.first) * dx + (p.second - a.second) * dy) / (dx * dx + dy * dy);
    // Beyond an end the end itself is nearest. For p (2, 1) and the segment (0, 0) to (1, 0), t is
    // 2 and becomes 1, which gives a distance of about 1.41.
    if (t > 1) t = 1;
    if (t < 0) t = 0;
    const double cx = a.first + t * dx, cy = a.second + t * dy;
    return std::sqrt((p.first - cx) * (p.first - cx) + (p.second - cy) * (p.second - cy));
}

// Tells whether a point touches a shape; x, y and tol are in the units of the shape's points. A
// rectangle is hit anywhere inside, other shapes only near their line or anchor.
bool hit(const MarkShape& shape, double x, double y, double tol) {
    const auto& pts = shape.points;
    if (pts.empty()) return false;
    if (shape.kind == QLatin1String("rect") && pts.size() >= 2) {
        // The two corners may have been drawn in any direction, so they are sorted before the
        // test.
        const double lx = std::min(pts[0].first, pts[1].first), hx = std::max(pts[0].first, pts[1].first);
        const double ly = std::min(pts[0].second, pts[1].second), hy = std::max(pts[0].second, pts[1].second);
        return x >= lx - tol && x <= hx + tol && y >= ly - tol && y <= hy + tol;
    }
    // A tag has only its anchor to go by, so it gets a least reach: with tol 0.005 it is hit up to
    // 0.03 sideways and 0.012 up or down.
    if (shape.kind == QLatin1String("tag"))
        return std::abs(x - pts[0].first) <= std::max(tol, 0.03) && std::abs(y - pts[0].second) <= std::max(tol, 0.012);
    // Half the line width reaches out from the centre line. With width 0.01 and tol 0.005, a point
    // up to 0.01 away is a hit.
    const double reach = tol + shape.width / 2;
    if (pts.size() == 1) return _seg_dist({x, y}, pts[0], pts[0]) <= reach;
    // The line is open: no segment joins the last point to the first.
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
        if (_seg_dist({x, y}, pts[i], pts[i + 1]) <= reach) return true;
    return false;
}

// Searches from the last markup and its last shape backwards, so that where shapes overlap the one
// painted on top is found. The markups must therefore come in painting order, as page_markups
// gives them.
std::pair<Ptr<NodeMarkup>, Ptr<MarkShape>> shape_at(const std::vector<Ptr<NodeMarkup>>& markups, double x, double y,
                                                    double tol) {
    for (auto m = markups.rbegin(); m != markups.rend(); ++m) {
        if (!*m) continue;
        const auto& shapes = (*m)->shapes;
        for (auto s = shapes.rbegin(); s != shapes.rend(); ++s)
            if (*s && hit(**s, x, y, tol)) return {*m, *s};
    }
    return {nullptr, nullptr};
}

}  // namespace hzn::drawings
