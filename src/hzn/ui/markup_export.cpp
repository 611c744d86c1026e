// The files of the markup page: safe writing and deletion inside an export
// folder, the folder's record, finding or making the study's export folder,
// the export run (page and node images, the combined PDF), saving from the
// page, and the bulk import of drawing files with its progress dialog.
#include "hzn/ui/markup.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/hash.h"
#include "core/jsonio.h"
#include "core/waiting.h"
#include "hzn/drawing_render.h"
#include "hzn/diagnostics.h"
#include "hzn/drawings.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"

#include <QBuffer>
#include <QByteArray>
#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <list>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unistd.h>

Q_LOGGING_CATEGORY(lc_markup, "hzn.ui.markup")

namespace hzn::ui::markup {

namespace dw = hzn::drawings;
namespace dr = hzn::drawing_render;
namespace fs = std::filesystem;

namespace {

fs::path to_fs(const QString& p) { return fs::path(QFile::encodeName(p).toStdString()); }
QString from_fs(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

QString join(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// Any directory entry at the path, a dangling link included.
bool has_entry(const QString& path) {
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A regular file that is not a link.
bool is_regular_file(const QString& path) {
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A record value read as text: text is kept; null, false, zero and empty
// values give ""; anything else its JSON text (which matches no signature).
QString text_of(const json& v) { return jsonio::value_text(v, {.falsy_empty = true}); }

json member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? json(nullptr) : *it;
}

json plain_names(const json& v) {
    json out = json::array();
    if (!v.is_array()) return out;
    for (const auto& n : v)
        if (_plain(n)) out.push_back(n);
    return out;
}

QString str(const json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

bool is_digest(const json& v) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return v.is_string() && hex.match(str(v)).hasMatch();
}

// The digests of a record: plain names to SHA-256 texts; anything else is left out.
json digests_of(const json& v) {
    json out = json::object();
    if (!v.is_object()) return out;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (_plain(json(it.key())) && is_digest(it.value())) out[it.key()] = it.value();
    return out;
}

// A name the export gives its files: the identity tag in square brackets,
// perhaps a number after it, then ".png" (the images) or ".pdf" (the
// combined PDF).
bool export_name(const QString& name) {
    static const QRegularExpression rx(QStringLiteral(R"(\[[^\[\]]+\]( \(\d+\))?\.(png|pdf)$)"));
    return rx.match(name).hasMatch();
}

// What is at a path of the export folder, as far as deleting or replacing it goes.
enum class Held { Nothing, Ours, NotOurs };

// Ours: a regular file (not a link) whose content has the digest `digest`.
// Read through one descriptor that is checked to be the entry at the path.
Held held(const QString& path, const QString& digest) {
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT ? Held::Nothing : Held::NotOurs;
    if (!S_ISREG(st.st_mode) || digest.isEmpty()) return Held::NotOurs;
    const files::RegularFile f = files::open_regular(path);
    if (!f.fd.valid()) return Held::NotOurs;
    struct stat fst{};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool ok = ::fstat(f.fd.get(), &fst) == 0 && fst.st_dev == st.st_dev && fst.st_ino == st.st_ino;
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(f.fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        hash.addData(QByteArrayView(buf, n));
    }
    return ok && QString::fromLatin1(hash.result().toHex()) == digest ? Held::Ours : Held::NotOurs;
}

QString page_key(const Drawing& d, int page) { return d.id + QLatin1Char('|') + QString::number(page); }

QString title_or_number(const Drawing& d) {
    if (!d.number.isEmpty()) return d.number;
    if (!d.title.isEmpty()) return d.title;
    return QStringLiteral("Drawing");
}

}  // namespace

// ======================================================================= safe writing

void _write_file(const QString& folder, const QString& name, const QByteArray& data, bool replace) {
    (void)replace;   // the record and the export's own files are written alike
    files::AtomicOptions o;
    o.temp_prefix = ".zirv-";
    o.sync = false;
    o.owner_only = true;
    // The record's write also clears what killed writes into the folder left.
    o.remove_leftovers = name == GENERATED;
    files::write_atomic(to_fs(folder) / to_fs(name), data, o);
}

bool _unlink(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st{};
    if (::lstat(p.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return true;
    if (::unlink(p.constData()) != 0 && errno != ENOENT) return false;
    return ::lstat(p.constData(), &st) != 0 && errno == ENOENT;
}

QSizeF QSizeF_(double w, double h) { return QSizeF(w, h); }

namespace {

int write_pdf_pages(QPdfWriter& writer, int count, const std::function<QImage(int)>& page_at) {
    writer.setResolution(150);
    QPainter painter;
    int stopped = -1;
    for (int i = 0; i < count; ++i) {
        waiting::tick();
        const QImage image = page_at(i);
        if (image.isNull()) {
            stopped = i;
            break;
        }
        const QSizeF size = QSizeF_(image.width() / 150.0 * 25.4, image.height() / 150.0 * 25.4);
        QPageLayout layout(QPageSize(size, QPageSize::Millimeter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
        writer.setPageLayout(layout);
        if (i == 0) {
            if (!painter.begin(&writer)) break;
        } else if (!writer.newPage()) {
            break;
        }
        // The painter keeps the first page's viewport after newPage(): the
        // page's own size in device pixels is the writer's.
        const QRect page_rect(0, 0, writer.width(), writer.height());
        painter.setViewport(page_rect);
        painter.setWindow(page_rect);
        painter.drawImage(QRectF(page_rect), image);
    }
    if (painter.isActive()) painter.end();
    return stopped;
}

}  // namespace

int _write_pdf(QIODevice* device, int count, const std::function<QImage(int)>& page_at) {
    QPdfWriter writer(device);
    return write_pdf_pages(writer, count, page_at);
}

void _write_pdf(QIODevice* device, const std::vector<QImage>& images) {
    _write_pdf(device, int(images.size()), [&](int i) { return images[size_t(i)]; });
}

void _write_pdf(const QString& path, const std::vector<QImage>& images) {
    QPdfWriter writer(path);
    write_pdf_pages(writer, int(images.size()), [&](int i) { return images[size_t(i)]; });
}

// ======================================================================= record

json _read_generated(const QString& folder) {
    const QString path = join(folder, GENERATED);
    if (files::is_link(to_fs(path))) return json::object();
    QByteArray bytes;
    try {
        bytes = files::read_all(path);
    } catch (const std::exception&) {
        return json::object();
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) return json::object();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    (void)QString(utf8.decode(bytes));
    if (utf8.hasError()) return json::object();
    try {
        json v = jsonio::loads(bytes.toStdString());
        return v.is_object() ? v : json::object();
    } catch (const std::exception&) {
        return json::object();
    }
}

void _write_generated(const QString& folder, const json& data) {
    jsonio::WriteOptions o;
    o.indent = 1;
    o.ensure_ascii = false;
    const std::string text = jsonio::dumps(data, o);
    _write_file(folder, GENERATED, QByteArray::fromStdString(text), true);
}

bool _plain(const json& name) {
    if (!name.is_string()) return false;
    const QString s = QString::fromStdString(name.get<std::string>());
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") || s == GENERATED) return false;
    if (s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('\\'))) return false;
    return from_fs(to_fs(s).filename()) == s;
}

QString _canonical(const QString& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(to_fs(folder), ec), ec);
    if (ec) p = fs::absolute(to_fs(folder), ec).lexically_normal();
    QString out = from_fs(p);
    while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

bool _inside(const QString& path, const QString& parent) {
    return files::is_inside(to_fs(_canonical(path)), to_fs(_canonical(parent)));
}

std::optional<json> _verified(const QString& path, const Study& study) {
    std::error_code ec;
    const auto st = fs::symlink_status(to_fs(path), ec);
    if (ec || st.type() != fs::file_type::directory) return std::nullopt;
    if (!_inside(path, QFileInfo(path).path())) return std::nullopt;
    json record = _read_generated(path);
    if (str(member(record, "study")) != study.id || !member(record, "study").is_string()) return std::nullopt;
    if (!member(record, "folder").is_string() || str(member(record, "folder")) != _canonical(path))
        return std::nullopt;
    return record;
}

// ======================================================================= study folder

QString study_dir(const Study& study, const QString& study_path, bool create) {
    const QString markups = dw::sub_dir(study, study_path, dw::MARKUPS_DIR, create);
    if (markups.isEmpty() || !QFileInfo(markups).isDir()) return {};
    std::vector<QString> names;
    {
        std::error_code ec;
        for (fs::directory_iterator it(to_fs(markups), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(from_fs(it->path().filename()));
    }
    const QString tag = QLatin1Char('[') + dw::safe_name(study.id) + QLatin1Char(']');
    std::vector<std::pair<QString, QString>> found;   // (updated, name)
    for (const QString& name : names) {
        if (!name.contains(tag)) continue;
        if (auto rec = _verified(join(markups, name), study)) found.emplace_back(text_of(member(*rec, "updated")), name);
    }
    if (!found.empty()) {
        std::sort(found.begin(), found.end());
        const QString chosen = found.back().second;
        if (found.size() > 1) {
            QStringList others;
            for (size_t i = 0; i + 1 < found.size(); ++i) others << found[i].second;
            others.sort();
            qCWarning(lc_markup, "Several export folders are recorded for study %s: using %s, leaving %s",
                      qUtf8Printable(study.id), qUtf8Printable(chosen), qUtf8Printable(others.join(QStringLiteral(", "))));
        }
        return join(markups, chosen);
    }
    if (!create) return {};
    const QString title = study.info ? study.info->title : QString();
    QString base = dw::safe_name(title.trimmed().isEmpty() ? QStringLiteral("Study") : title);
    base = base.left(std::max<qsizetype>(0, 114 - tag.size()));
    while (!base.isEmpty() && base.back().isSpace()) base.chop(1);
    base += QLatin1Char(' ') + tag;
    QString name = base;
    for (int n = 2; has_entry(join(markups, name)); ++n) name = base + QStringLiteral(" (%1)").arg(n);
    const QString folder = join(markups, name);
    std::error_code ec;
    if (!fs::create_directory(to_fs(folder), ec) || ec)
        throw FileError(QStringLiteral("Could not create the folder ") + folder + QStringLiteral(": ") +
                        (ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("it exists already")));
    if (!_inside(folder, markups))
        throw ExportRefused(QStringLiteral("The study's marked-up P&ID folder (") + name +
                            QStringLiteral(") leads outside ") + markups +
                            QStringLiteral(", so Zirv did not export into it."));
    _write_generated(folder, _new_entry(study, folder));
    return folder;
}

namespace {

// A buffer that lets the thread's progress dialog paint while an encoder
// writes into it piece by piece: a large page takes a while to encode.
// One made to give up refuses every write once the thread's wait hook
// answers that the work is to stop (the user pressed Skip), so that the
// encoder ends at its next write; its bytes are then of no use.
class TickingBuffer final : public QBuffer {
public:
    explicit TickingBuffer(QByteArray* bytes, bool gives_up = false) : QBuffer(bytes), gives_up_(gives_up) {}
    bool gave_up() const { return gave_up_; }

protected:
    qint64 writeData(const char* data, qint64 len) override {
        if (waiting::tick() && gives_up_) gave_up_ = true;
        if (gave_up_) return -1;
        return QBuffer::writeData(data, len);
    }

private:
    bool gives_up_ = false;
    bool gave_up_ = false;
};

// The work of a run is to stop: the thread's wait hook said so (Skip).
bool giving_up() { return waiting::tick(); }

// The image as PNG bytes; with `gives_up`, none once the work is to stop,
// while or before it is encoded.
std::optional<QByteArray> png_bytes(const QImage& img, bool gives_up) {
    QByteArray bytes;
    TickingBuffer buf(&bytes, gives_up);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    buf.close();
    if (gives_up && (buf.gave_up() || giving_up())) return std::nullopt;
    return bytes;
}

std::optional<QByteArray> png_unless_stopped(const QImage& img) { return png_bytes(img, true); }

}  // namespace

QByteArray _png_bytes(const QImage& img) { return *png_bytes(img, false); }

QByteArray _pdf_bytes(const std::vector<QImage>& images) {
    QByteArray bytes;
    TickingBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    _write_pdf(&buf, images);
    buf.close();
    return bytes;
}

namespace {
// The PDF bytes of pages made one at a time; none when a page is null (its
// index in *stopped), or with `gives_up` once the work is to stop (Skip;
// *stopped is then -1).
std::optional<QByteArray> pdf_bytes_of(int count, const std::function<QImage(int)>& page_at, int* stopped,
                                       bool gives_up = false) {
    QByteArray bytes;
    TickingBuffer buf(&bytes, gives_up);
    buf.open(QIODevice::WriteOnly);
    const int at = _write_pdf(&buf, count, page_at);
    buf.close();
    if (stopped) *stopped = at;
    if (gives_up && (buf.gave_up() || giving_up())) {
        if (stopped) *stopped = -1;
        return std::nullopt;
    }
    if (at >= 0) return std::nullopt;
    return bytes;
}
}  // namespace

std::optional<json> _entry(const json& record, const Study& study, const QString& folder) {
    const QString canon = _canonical(folder);
    if (!member(record, "study").is_string() || str(member(record, "study")) != study.id) return std::nullopt;
    if (!member(record, "folder").is_string() || str(member(record, "folder")) != canon) return std::nullopt;
    json out = json::object();
    out["v"] = 4;
    out["study"] = study.id;
    out["folder"] = canon;
    json pages = json::object();
    const json stored = member(record, "pages");
    if (stored.is_object())
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            if (!it.value().is_object()) continue;
            json page = json::object();
            page["hash"] = text_of(member(it.value(), "hash"));
            page["files"] = plain_names(member(it.value(), "files"));
            pages[it.key()] = std::move(page);
        }
    out["pages"] = std::move(pages);
    const json pdf = member(record, "pdf");
    json p = json::object();
    const json file = member(pdf, "file");
    const bool kept = _plain(file);
    p["hash"] = kept ? text_of(member(pdf, "hash")) : QString();
    p["file"] = kept ? str(file) : QString();
    out["pdf"] = std::move(p);
    out["retry"] = plain_names(member(record, "retry"));
    out["sha256"] = digests_of(member(record, "sha256"));
    // Only a run that was stopped part way (killed) leaves the files it was
    // writing named here; a finished record has no such member.
    json writing = digests_of(member(record, "writing"));
    if (!writing.empty()) out["writing"] = std::move(writing);
    const json legacy = member(record, "legacy_note");
    out["legacy_note"] = legacy.is_boolean() && legacy.get<bool>();
    out["updated"] = text_of(member(record, "updated"));
    return out;
}

json _new_entry(const Study& study, const QString& folder) {
    json out = json::object();
    out["v"] = 4;
    out["study"] = study.id;
    out["folder"] = _canonical(folder);
    out["pages"] = json::object();
    out["pdf"] = json{{"hash", ""}, {"file", ""}};
    out["retry"] = json::array();
    out["sha256"] = json::object();
    out["legacy_note"] = false;
    out["updated"] = _now();
    return out;
}

QString _now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto us = duration_cast<microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = std::time_t(us / 1000000 - (us % 1000000 < 0 ? 1 : 0));
    const long frac = long(((us % 1000000) + 1000000) % 1000000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    QString out = QString::fromLatin1(buf);
    if (frac) out += QStringLiteral(".%1").arg(frac, 6, 10, QLatin1Char('0'));
    return out + QStringLiteral("+00:00");
}

bool _looks_102(const QString& name) {
    if (name == OLD_PDF) return true;
    return name.endsWith(QLatin1String(".png")) && !name.endsWith(QLatin1String("].png")) &&
           (name.endsWith(QLatin1String(" node markup.png")) || name.startsWith(QLatin1String("Node ")));
}

std::map<CountCacheKey, int> COUNT_CACHE;

int _count(const QString& path) {
    struct stat st{};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return dr::page_count(path);
    const CountCacheKey key{path, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    auto it = COUNT_CACHE.find(key);
    if (it != COUNT_CACHE.end()) return it->second;
    const int n = dr::page_count(path);
    if (n == 0) return 0;   // not opened yet (a password to come, a file still syncing): count again next time
    if (COUNT_CACHE.size() > 256) COUNT_CACHE.clear();
    COUNT_CACHE[key] = n;
    return n;
}

bool has_generated(const Study& study, const QString& study_path) {
    if (dw::project_dir(study, study_path).isEmpty()) return false;
    const QString folder = study_dir(study, study_path);
    if (folder.isEmpty()) return false;
    auto entry = _entry(_read_generated(folder), study, folder);
    if (!entry) return false;
    for (const auto& [key, page] : (*entry)["pages"].items())
        if (!page["files"].empty()) return true;
    if (!(*entry)["pdf"]["file"].get<std::string>().empty()) return true;
    // A run stopped part way may have left files it was writing.
    return !(*entry)["retry"].empty() || entry->contains("writing");
}

// ======================================================================= export run

std::function<void(const QString& folder)> after_folder_check;
std::function<void(const QString& name)> before_export_change;

const QString SKIPPED = QStringLiteral(
    "skipped before every marked-up P&ID was brought up to date; save again to finish them");

namespace {

// The study's export folder and its record, read again after the folder was
// found so that a record changed in between stops the run.
std::pair<QString, json> open_folder_record(Study& study, const QString& study_path) {
    const QString folder = study_dir(study, study_path, true);
    if (after_folder_check) after_folder_check(folder);
    auto validated = _entry(_read_generated(folder), study, folder);
    if (!validated)
        throw ExportRefused(QStringLiteral("The study's marked-up P&ID folder changed while Zirv was exporting; nothing "
                                           "more was written. Save again."));
    return {folder, std::move(*validated)};
}

void changing(const QString& name) {
    if (before_export_change) before_export_change(name);
}

// Adds LEGACY_NOTE once per export folder when the Node markups folder holds
// images of the earlier release.
void note_earlier_images(const QString& folder, json& entry, QStringList* notes) {
    if (!notes || entry["legacy_note"].get<bool>()) return;
    std::error_code ec;
    bool found = false;
    for (fs::directory_iterator it(to_fs(QFileInfo(folder).path()), ec), end; !ec && it != end; it.increment(ec))
        if (_looks_102(from_fs(it->path().filename()))) {
            found = true;
            break;
        }
    if (found && !ec) {
        notes->append(LEGACY_NOTE);
        entry["legacy_note"] = true;
    }
}

// One export run over the study's export folder: the record being brought
// up to date, the names it hands out, and what it wrote.
//
// The folder and its record agree at every moment, so that a run killed at
// any point leaves nothing the next run does not know as its own: before a
// batch of files is written the record names them under "writing" with the
// digests of their bytes; a page's entry lists its new files only once they
// are on disk; files that are no longer wanted move to "retry" and are
// deleted only after the record that no longer lists them is written.  The
// next run first settles what a stopped run was writing (start()).
class ExportRun {
public:
    ExportRun(const Study& study, const QString& study_path, QString folder, json entry, const ExportOptions& options,
              FailedPages& failed)
        : study_(study), study_path_(study_path), folder_(std::move(folder)), entry_(std::move(entry)),
          options_(options), failed_(failed) {}

    // Settles what a stopped run was writing, retries earlier deletions and
    // takes the names the record then holds as the export's own.
    void start() {
        settle_writing();
        retry_deletions();
        for (const auto& [key, page] : entry_["pages"].items())
            for (const auto& f : page["files"]) mine_.insert(str(f));
        for (const auto& f : entry_["retry"]) mine_.insert(str(f));
        if (!str(entry_["pdf"]["file"]).isEmpty()) mine_.insert(str(entry_["pdf"]["file"]));
        // The record's pages by key (its object keeps insertion order and is searched from the start).
        for (const auto& [key, page] : entry_["pages"].items()) recorded_pages_.emplace(key, page);
        start_entry_ = entry_;
    }

    // Both false when the work is to stop (Skip): nothing more of the page,
    // or of the combined PDF, was written.
    bool export_page(const Ptr<Drawing>& drawing, int page);
    // Whether the page's recorded files are current, so that the run leaves it as it is.
    bool current(const Drawing& drawing, int page) const;
    void flush();
    void drop_unmarked_pages(const std::vector<std::pair<Ptr<Drawing>, int>>& marked);
    bool update_combined_pdf(const std::vector<std::pair<Ptr<Drawing>, int>>& marked);
    // The record of what was done, then the deletions it leaves to do.
    // Once that record is written the run is done: a later failure leaves it.
    void finish() {
        write_record();
        written_ = json::object();
        if (retry_deletions()) write_record();
    }
    void abandon() noexcept;

    QStringList result;

private:
    void write_record();
    json& digests() { return entry_["sha256"]; }
    // Deletes the names of "retry" that can go; true when any went.
    bool retry_deletions() {
        json kept = json::array();
        for (const auto& n : entry_["retry"])
            if (!remove_ours(str(n))) kept.push_back(n);
        const bool changed = kept.size() != entry_["retry"].size();
        entry_["retry"] = std::move(kept);
        return changed;
    }
    void settle_writing();
    // Names files to be deleted once the record no longer lists them.
    void drop_later(const json& names) {
        std::set<std::string> listed;
        for (const auto& r : entry_["retry"]) listed.insert(r.get<std::string>());
        for (const auto& n : names)
            if (listed.insert(n.get<std::string>()).second) entry_["retry"].push_back(n);
    }
    void write_batch(const std::vector<std::pair<QString, const QByteArray*>>& batch);
    QImage render(const Drawing& drawing, int page, const Node* only = nullptr) const {
        return dr::render_marked(study_, study_path_, drawing, page, only, options_.long_side);
    }
    // A regular file that is not a link, or nothing, at the name.
    bool regular(const QString& name) const {
        const QString p = join(folder_, name);
        return is_regular_file(p) || !has_entry(p);
    }
    // The content digest this export recorded for a name.
    QString digest_of(const QString& name) const {
        const json& d = entry_["sha256"];
        const auto it = d.find(name.toStdString());
        return it == d.end() ? QString() : str(*it);
    }
    // A listed file is written over only while it holds what the export wrote
    // there (a record of an earlier release keeps no digests: its files carry
    // the export's own names, so they are written over as before).
    bool replaceable(const QString& name) const {
        if (!regular(name)) return false;
        const QString digest = digest_of(name);
        return digest.isEmpty() || held(join(folder_, name), digest) != Held::NotOurs;
    }
    QString target(const QString& name, const std::set<QString>& own);
    bool remove_ours(const QString& name);

    const Study& study_;
    const QString& study_path_;
    const QString folder_;
    json entry_;                         // its "sha256": the content digests of the files the export wrote
    json start_entry_;                   // entry_ once start() settled it: what a failed run goes back to
    const ExportOptions& options_;
    FailedPages& failed_;
    std::set<QString> mine_;             // every name the record listed when the run began
    std::set<QString> used_;             // lower-case names handed out in this run
    json written_ = json::object();      // every name this run began to write, to the digest of its bytes
    std::unordered_map<std::string, json> recorded_pages_;
    std::map<QString, QByteArray> png_of_run_;   // page key -> the page image written in this run
    // Pages drawn and encoded, written together once there are enough of them
    // (each batch costs one more record).
    struct Pending {
        QString key, signature;
        QStringList files;                     // the page image, then the node images
        json stale;                            // the page's recorded files it no longer has
        std::vector<const QByteArray*> bytes;  // of each file
    };
    static constexpr size_t PENDING_PAGES = 16;
    static constexpr qsizetype PENDING_BYTES = 16 << 20;
    std::vector<Pending> pending_;
    std::list<QByteArray> node_pngs_;   // the node images of pending_
    qsizetype pending_bytes_ = 0;
    std::map<QString, QString> hash_of_run_;     // page key -> its signature
};

// The name to write under: the wanted one unless it is taken (by another
// output of this run, a file the record does not list for this output, or
// one of ours that was changed since), else the first free numbered name.
QString ExportRun::target(const QString& name, const std::set<QString>& own) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    QString candidate = name;
    for (int counter = 2;; ++counter) {
        const bool is_own = own.count(candidate) > 0;
        const bool ok = !used_.count(candidate.toLower()) &&
                        (is_own || (!mine_.count(candidate) && !has_entry(join(folder_, candidate)))) &&
                        (!is_own || replaceable(candidate));
        if (ok) {
            used_.insert(candidate.toLower());
            return candidate;
        }
        candidate = stem + QStringLiteral(" (%1)").arg(counter) + ext;
    }
}

// Deletes a file of the export: only one that carries the export's own
// name and still holds exactly what the export wrote (by its digest).
// Anything else (a user's file named by a damaged or foreign record, a
// file changed since, a file of a record without digests) is left where
// it is and forgotten.  False when ours is still there (to retry).
bool ExportRun::remove_ours(const QString& name) {
    const QString path = join(folder_, name);
    if (!export_name(name) || held(path, digest_of(name)) != Held::Ours) {
        digests().erase(name.toStdString());
        return true;
    }
    changing(name);
    if (!_unlink(path)) return false;
    digests().erase(name.toStdString());
    return true;
}

// What a run stopped part way was writing ("writing": names to the digests
// of their bytes).  A file that holds those bytes was written: one the
// record lists (written over in place) keeps its new digest and its page
// (or the combined PDF) is made again; one it does not list is deleted, or
// left to retry.  A name whose file does not hold them was never written
// (or is no longer the export's) and is forgotten.
void ExportRun::settle_writing() {
    const json writing = member(entry_, "writing");
    entry_.erase("writing");
    if (!writing.is_object() || writing.empty()) return;
    // The page listing each name (a name is listed once).
    std::unordered_map<std::string, json*> page_of;
    json& pages = entry_["pages"];
    for (auto page = pages.begin(); page != pages.end(); ++page)
        for (const auto& f : (*page)["files"]) page_of.emplace(f.get<std::string>(), &*page);
    for (auto it = writing.begin(); it != writing.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        if (held(join(folder_, name), str(it.value())) != Held::Ours) continue;
        digests()[it.key()] = it.value();
        if (const auto page = page_of.find(it.key()); page != page_of.end())
            (*page->second)["hash"] = "";
        else if (str(entry_["pdf"]["file"]) == name)
            entry_["pdf"]["hash"] = "";
        else if (!remove_ours(name))
            drop_later(json::array({it.key()}));
    }
}

// Writes a batch of files under their names, the record naming them (with
// the digests of their bytes) before the first is written.
void ExportRun::write_batch(const std::vector<std::pair<QString, const QByteArray*>>& batch) {
    json writing = json::object();
    for (const auto& [name, bytes] : batch) writing[name.toStdString()] = hash::sha256_hex(*bytes);
    for (auto it = writing.begin(); it != writing.end(); ++it) written_[it.key()] = it.value();
    entry_["writing"] = writing;
    changing(GENERATED);
    _write_generated(folder_, entry_);
    for (const auto& [name, bytes] : batch) {
        changing(name);
        _write_file(folder_, name, *bytes);
        waiting::tick();   // the dialog paints between files; the batch is written whole
    }
    for (auto it = writing.begin(); it != writing.end(); ++it) digests()[it.key()] = it.value();
    entry_.erase("writing");
}

// A write failed: the folder goes back to the record the run began with.
// Files the run wrote that record does not list are deleted (they must not
// push later exports onto numbered names); files it wrote over in place keep
// their new digests and their pages are made again at the next run.  The
// record first names everything the run wrote, so that the folder and it
// agree throughout; when that record cannot be written, the last one stands
// (it names what was being written).
void ExportRun::abandon() noexcept {
    if (written_.empty()) return;
    try {
        entry_ = start_entry_;
        entry_["writing"] = written_;
        changing(GENERATED);
        _write_generated(folder_, entry_);
        settle_writing();
        write_record();
    } catch (...) {
    }
}

// Writes the page's image and its node images unless its recorded files are
// current; a page that cannot be drawn keeps its files and goes to failed.
bool ExportRun::current(const Drawing& drawing, int page) const {
    if (options_.force) return false;
    const QString source = dw::resolve(study_, study_path_, drawing);
    const QString signature = dw::page_signature(study_, drawing, page, _count(source), source);
    const auto found = recorded_pages_.find(page_key(drawing, page).toStdString());
    if (found == recorded_pages_.end() || str(member(found->second, "hash")) != signature) return false;
    const json files = member(found->second, "files");
    return files.is_array() && !files.empty() &&
           std::all_of(files.begin(), files.end(), [&](const json& f) { return is_regular_file(join(folder_, str(f))); });
}

bool ExportRun::export_page(const Ptr<Drawing>& drawing, int page) {
    const QString key = page_key(*drawing, page);
    const QString source = dw::resolve(study_, study_path_, *drawing);
    const int count = _count(source);
    const QString signature = dw::page_signature(study_, *drawing, page, count, source);
    auto found = recorded_pages_.find(key.toStdString());
    json recorded = found != recorded_pages_.end() ? found->second : json{{"hash", ""}, {"files", json::array()}};
    const json& rec_files = recorded["files"];
    if (current(*drawing, page)) {
        hash_of_run_[key] = signature;
        return true;
    }
    // Every image of the page is drawn and encoded before any is written, and
    // the work stops between (and inside) these steps once Skip is pressed:
    // the page's files then stay as they were, as for a page not reached.
    const QImage image = render(*drawing, page);
    if (giving_up()) return false;
    if (image.isNull()) {
        failed_.emplace_back(drawing, page);
        return true;
    }
    std::optional<QByteArray> png = png_unless_stopped(image);
    if (!png) return false;
    std::vector<std::pair<Ptr<Node>, QByteArray>> node_pngs;
    if (options_.per_node) {
        for (const auto& m : dw::page_markups(study_, drawing->id, page)) {
            Ptr<Node> node;
            for (const auto& n : study_.nodes)
                if (n->id == m->node_id) node = n;
            if (!node) continue;
            const QImage node_image = render(*drawing, page, node.get());
            if (giving_up()) return false;
            std::optional<QByteArray> node_png = png_unless_stopped(node_image);
            if (!node_png) return false;
            node_pngs.emplace_back(node, std::move(*node_png));
        }
    }
    std::set<QString> own;
    for (const auto& f : rec_files) own.insert(str(f));
    Pending p{key, signature, {}, json::array(), {}};
    const QByteArray& page_png = png_of_run_[key] = std::move(*png);
    p.files << target(dw::page_file_name(*drawing, page, count), own);
    p.bytes.push_back(&page_png);
    for (auto& [node, bytes] : node_pngs) {
        p.files << target(dw::node_file_name(study_, *node, *drawing, page), own);
        pending_bytes_ += bytes.size();
        node_pngs_.push_back(std::move(bytes));
        p.bytes.push_back(&node_pngs_.back());
    }
    for (const auto& f : rec_files)
        if (!p.files.contains(str(f))) p.stale.push_back(f);
    hash_of_run_[key] = signature;
    pending_bytes_ += page_png.size();
    pending_.push_back(std::move(p));
    if (pending_.size() >= PENDING_PAGES || pending_bytes_ >= PENDING_BYTES) flush();
    return true;
}

// Writes the pages drawn since the last flush, as one batch, and records them.
void ExportRun::flush() {
    std::vector<std::pair<QString, const QByteArray*>> batch;
    for (const Pending& p : pending_)
        for (int i = 0; i < p.files.size(); ++i) batch.emplace_back(p.files[i], p.bytes[size_t(i)]);
    if (!batch.empty()) write_batch(batch);
    for (const Pending& p : pending_) {
        drop_later(p.stale);
        json list = json::array();
        for (const QString& f : p.files) list.push_back(f);
        entry_["pages"][p.key.toStdString()] = json{{"hash", p.signature}, {"files", list}};
        for (const QString& f : p.files) result << join(folder_, f);
    }
    pending_.clear();
    node_pngs_.clear();
    pending_bytes_ = 0;
}

// Forgets the pages that are no longer marked; their files go after the record.
void ExportRun::drop_unmarked_pages(const std::vector<std::pair<Ptr<Drawing>, int>>& marked) {
    std::set<QString> marked_keys;
    for (const auto& [drawing, page] : marked) marked_keys.insert(page_key(*drawing, page));
    std::vector<std::string> gone;
    for (const auto& [key, page] : entry_["pages"].items())
        if (!marked_keys.count(QString::fromStdString(key))) gone.push_back(key);
    for (const std::string& key : gone) {
        const json files = entry_["pages"][key]["files"];
        entry_["pages"].erase(key);
        drop_later(files);
    }
}

// Rebuilds the combined PDF when its pages' hashes changed (or it is gone),
// deletes it when nothing is marked, and leaves it when a page failed.
bool ExportRun::update_combined_pdf(const std::vector<std::pair<Ptr<Drawing>, int>>& marked) {
    if (!options_.pdf) return true;
    json pairs = json::array();
    for (const auto& [drawing, page] : marked) {
        const QString key = page_key(*drawing, page);
        auto it = hash_of_run_.find(key);
        pairs.push_back(json::array({key, it == hash_of_run_.end() ? QString() : it->second}));
    }
    const QString pdf_hash = hash::sha256_hex(jsonio::dumps(pairs, jsonio::one_line(true, false)));
    const QString old_name = str(entry_["pdf"]["file"]);
    if (marked.empty()) {
        if (!old_name.isEmpty()) drop_later(json::array({old_name}));
        entry_["pdf"] = json{{"hash", ""}, {"file", ""}};
        return true;
    }
    if (!failed_.empty()) return true;
    const bool rebuild = options_.force || str(entry_["pdf"]["hash"]) != pdf_hash || old_name.isEmpty() ||
                         !regular(old_name) || !is_regular_file(join(folder_, old_name));
    if (!rebuild) return true;
    // Each page is decoded (or rendered) just before it is drawn.
    auto page_at = [&](int i) {
        const auto& [drawing, page] = marked[size_t(i)];
        auto it = png_of_run_.find(page_key(*drawing, page));
        if (it != png_of_run_.end()) return QImage::fromData(it->second, "PNG");
        return render(*drawing, page);
    };
    int stopped = -1;
    auto bytes = pdf_bytes_of(int(marked.size()), page_at, &stopped, true);
    if (!bytes && stopped < 0) return false;
    if (!bytes) {
        failed_.emplace_back(marked[size_t(stopped)]);
        return true;
    }
    std::set<QString> own;
    if (!old_name.isEmpty()) own.insert(old_name);
    const QString name = target(ALL_PDF, own);
    write_batch({{name, &*bytes}});
    if (!old_name.isEmpty() && old_name != name) drop_later(json::array({old_name}));
    result << join(folder_, name);
    entry_["pdf"] = json{{"hash", pdf_hash}, {"file", name}};
    return true;
}

// Keeps the digests of the names the record still lists and writes the
// record: the run's own, so it names nothing as being written.
void ExportRun::write_record() {
    std::set<std::string> listed;
    for (const auto& [key, page] : entry_["pages"].items())
        for (const auto& f : page["files"]) listed.insert(f.get<std::string>());
    for (const auto& f : entry_["retry"]) listed.insert(f.get<std::string>());
    if (!str(entry_["pdf"]["file"]).isEmpty()) listed.insert(entry_["pdf"]["file"].get<std::string>());
    json kept_digests = json::object();
    for (auto it = digests().begin(); it != digests().end(); ++it)
        if (listed.count(it.key())) kept_digests[it.key()] = it.value();
    digests() = std::move(kept_digests);
    entry_.erase("writing");
    entry_["updated"] = _now();
    changing(GENERATED);
    _write_generated(folder_, entry_);
}

}  // namespace

QStringList export_markups(Study& study, const QString& study_path, const ExportOptions& options) {
    // The run's damaged drawing files cost one time limit together, not one each.
    const dr::ReaderRound round;
    dw::prune(study);
    auto [folder, entry] = open_folder_record(study, study_path);
    const auto marked = dw::marked_pages(study);
    FailedPages own_failed;
    FailedPages& failed = options.failed ? *options.failed : own_failed;
    note_earlier_images(folder, entry, options.notes);
    ExportRun run(study, study_path, folder, std::move(entry), options, failed);
    run.start();
    // The pages to be drawn are tried first, all together (see check_drawings).
    dr::check_drawings(study, study_path, options.long_side,
                       [&run](const Drawing& d, int page) { return !run.current(d, page); });
    try {
        // A stopped run records the pages it wrote, so that the folder and
        // its record agree; the pages not reached and the PDF wait for the next run.
        const int total = int(marked.size());
        bool stopped = false;
        for (int i = 0; i < total && !stopped; ++i) {
            const auto& [drawing, page] = marked[std::size_t(i)];
            stopped = options.step && !options.step(drawing.get(), page, i, total);
            if (!stopped) stopped = !run.export_page(drawing, page);
        }
        run.flush();
        stopped = stopped || (options.step && !options.step(nullptr, -1, total, total));
        run.drop_unmarked_pages(marked);
        if (!stopped) stopped = !run.update_combined_pdf(marked);
        run.finish();
        if (stopped) throw InvalidValue(SKIPPED);
    } catch (const InvalidValue& e) {
        if (e.message() != SKIPPED) run.abandon();
        throw;
    } catch (...) {
        run.abandon();
        throw;
    }
    return run.result;
}

QByteArray combined_pdf(const Study& study, const QString& study_path) {
    const auto marked = dw::marked_pages(study);
    if (marked.empty()) throw InvalidValue(QStringLiteral("Nothing is marked up yet."));
    const dr::ReaderRound round;
    dr::check_drawings(study, study_path);
    int stopped = -1;
    auto bytes = pdf_bytes_of(
        int(marked.size()),
        [&](int i) { return dr::render_marked(study, study_path, *marked[size_t(i)].first, marked[size_t(i)].second); },
        &stopped);
    if (!bytes) {
        const auto& [d, page] = marked[size_t(stopped)];
        throw InvalidValue(QStringLiteral("%1 page %2 could not be drawn: %3.")
                               .arg(title_or_number(*d))
                               .arg(page + 1)
                               .arg(_page_problem(study, study_path, *d, page)));
    }
    return *bytes;
}

// The program's export of the combined PDF, which loads this library when
// it first runs, finds combined_pdf through this.
extern "C" CombinedPdf hzn_ui_markup_combined_pdf() { return &combined_pdf; }

QString _page_problem(const Study& study, const QString& study_path, const Drawing& d, int page) {
    const QString reason = dr::page_problem(dw::resolve(study, study_path, d), page);
    return reason.isEmpty() ? QStringLiteral("the page could not be drawn") : reason;
}

// ======================================================================= saving from the page

namespace {

// The pages that could not be drawn, each with its reason, and what to do
// about them: the hint follows the reasons.
QString pages_not_drawn(const Study& study, const QString& study_path, const FailedPages& failed) {
    QStringList parts;
    bool missing = false, locked = false, damaged = false;
    for (const auto& [d, page] : failed) {
        const QString why = _page_problem(study, study_path, *d, page);
        if (why.startsWith(QLatin1String("the file is missing")) || why.startsWith(QLatin1String("no file is linked")))
            missing = true;
        else if (why.contains(QLatin1String("password")))
            locked = true;
        else if (!dr::readers_fault(why))
            damaged = true;
        parts << title_or_number(*d) + QStringLiteral(" page ") + QString::number(page + 1) + QStringLiteral(" (") +
                     why + QStringLiteral(")");
    }
    QStringList hints;
    if (missing) hints << QStringLiteral("Check that the drawing files are in the project folder (Drawings & documents)");
    if (locked) hints << QStringLiteral("Enter the password of a protected drawing on the P&ID node markup page");
    if (hints.isEmpty() && damaged) hints << QStringLiteral("Mend or replace the drawing files (Drawings & documents)");
    return QStringLiteral("These pages could not be drawn, so their marked-up files were left as they were: ") +
           parts.join(QStringLiteral("; ")) + QStringLiteral(". ") +
           (hints.isEmpty() ? QStringLiteral("Save again.") : hints.join(QStringLiteral(". ")) +
                                                                 QStringLiteral(", then save again."));
}

// What an export left unwritten, logged and told where it stays: by the
// command in a warning box (`text`); after a save on the status line
// (`line`) and, when `warn`, in a warning once the save's progress has closed.
void tell_unwritten(Controller& ctl, QWidget* parent, const QString& title, bool quiet, const QString& line,
                    const QString& text, bool warn) {
    diagnostics::log(title + QStringLiteral(": ") + line);
    if (!quiet) {
        prompt::warning(parent, title, text);
        return;
    }
    emit ctl.status(line);
    if (warn) prompt::warning_when_done(parent, title, line);
}

// An export that wrote nothing, and why; a Skip, which the user pressed, is
// not warned of.
void not_written(Controller& ctl, QWidget* parent, const QString& title, bool quiet, const QString& why) {
    tell_unwritten(ctl, parent, title, quiet, QStringLiteral("Node markups not written: ") + why, why, why != SKIPPED);
}

}  // namespace

std::optional<QStringList> write_markups(Controller& c, QWidget* parent, const WriteMarkups& how) {
    Controller* ctl = &c;
    const bool quiet = how.quiet, force = how.force;
    const QString title = QStringLiteral("Save marked-up P&IDs");
    Ptr<Study> s = ctl->study();
    if (s->markups.empty() && !has_generated(*s, ctl->path())) {
        if (!quiet) prompt::information(parent, title, QStringLiteral("Nothing is marked up yet."));
        return std::nullopt;
    }
    if (how.folder_ready && !how.folder_ready()) return std::nullopt;
    // The pages that fail are explained with what the export's readers said.
    const dr::ReaderRound round;
    FailedPages failed;
    QStringList notes;
    QStringList written;
    // The window's save shows its own progress; the page's command shows one here.
    std::optional<prompt::Busy> own_progress;
    if (!prompt::Busy::current()) own_progress.emplace(parent, title, QStringLiteral("Skip"));
    try {
        ExportOptions o;
        o.force = force;
        o.failed = &failed;
        o.notes = &notes;
        o.long_side = how.long_side;
        o.step = [](const Drawing* d, int page, int index, int total) {
            prompt::Busy* busy = prompt::Busy::current();
            if (!busy) return true;
            busy->step(d ? QStringLiteral("Marked-up P&IDs: ") + title_or_number(*d) + QStringLiteral(" page ") +
                               QString::number(page + 1) + QStringLiteral("  (") + QString::number(index + 1) +
                               QStringLiteral(" of ") + QString::number(total) + QStringLiteral(")")
                         : QStringLiteral("Marked-up P&IDs: the combined PDF"));
            return !busy->skipped();
        };
        {
            // Skip stops the export before its next page: it is offered while the export runs.
            prompt::Busy::Offer skip(prompt::Busy::current());
            if (prompt::Busy* busy = prompt::Busy::current()) busy->step(QStringLiteral("Marked-up P&IDs…"));
            written = export_markups(*s, ctl->path(), o);
        }
        own_progress.reset();
    } catch (const InvalidValue& e) {
        own_progress.reset();
        not_written(*ctl, parent, title, quiet, e.message());
        return std::nullopt;
    } catch (const FileError& e) {
        own_progress.reset();
        not_written(*ctl, parent, title, quiet, e.message());
        return std::nullopt;
    }
    const QString folder = study_dir(*s, ctl->path());
    if (!failed.empty()) {
        const QString msg = pages_not_drawn(*s, ctl->path(), failed);
        tell_unwritten(*ctl, parent, title, quiet, msg, msg, true);
    } else if (!quiet || !written.isEmpty()) {
        // After a save that wrote none of them, nothing is said of them.
        emit ctl->status(QStringLiteral("Saved ") + QString::number(written.size()) +
                         QStringLiteral(" marked-up file(s) to ") + folder);
    }
    for (const QString& note : notes) prompt::information(parent, QStringLiteral("Marked-up P&IDs"), note);
    return written;
}

QStringList MarkupView::save_markups(bool quiet, bool force) {
    WriteMarkups how;
    how.quiet = quiet;
    how.force = force;
    how.long_side = export_long_side;
    if (!quiet) how.folder_ready = [this] { return ensure_project_folder(); };
    std::optional<QStringList> written = write_markups(*ctl, this, how);
    if (!written) return {};
    dirty_pages.clear();
    return *written;
}

bool follows_saves(const Study& study, const QString& study_path) {
    if (dw::project_dir(study, study_path).isEmpty()) return false;
    return !study.markups.empty() || has_generated(study, study_path);
}

QStringList MarkupView::save_changed() {
    if (!follows_saves(*ctl->study(), ctl->path())) return {};
    return save_markups(true, false);
}

QStringList save_changed(Controller& ctl, QWidget* parent) {
    if (!follows_saves(*ctl.study(), ctl.path())) return {};
    WriteMarkups how;
    how.quiet = true;
    how.force = false;
    return write_markups(ctl, parent, how).value_or(QStringList());
}

// The window's save, while this page was never built, finds save_changed
// through this.
extern "C" SaveChanged hzn_ui_markup_save_changed() { return &save_changed; }

void MarkupView::open_folder() {
    if (!ensure_project_folder()) return;
    QString folder = dw::sub_dir(*ctl->study(), ctl->path(), dw::MARKUPS_DIR);
    const QString own = study_dir(*ctl->study(), ctl->path());
    if (!own.isEmpty()) folder = own;
    if (folder_opener) folder_opener(folder);
    else QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// ======================================================================= import

void MarkupView::import_files(const QStringList& paths) {
    import_paths(paths.isEmpty() ? std::nullopt : std::optional<QStringList>(paths));
}

std::vector<Ptr<Drawing>> MarkupView::import_paths(const std::optional<QStringList>& given) {
    const QString title = QStringLiteral("Import P&IDs");
    _context_changed();
    if (!ensure_project_folder()) return {};
    QStringList paths;
    if (given) {
        paths = *given;
    } else {
        paths = prompt::open_file_names(this, QStringLiteral("Import P&IDs (select many)"), QString(), DIALOG_FILTER);
        if (paths.isEmpty()) return {};
    }
    QString dest;
    try {
        dest = dw::sub_dir(*ctl->study(), ctl->path(), dw::DRAWINGS_DIR);
    } catch (const InvalidValue& e) {
        prompt::warning(this, title, e.message());
        return {};
    } catch (const FileError& e) {
        prompt::warning(this, title, e.message());
        return {};
    }
    auto [staged, errors] = _stage_in_background(QStringList(paths), dest);
    std::vector<Ptr<Drawing>> added = dw::register_drawings(*ctl->study(), staged, ctl->path());
    ctl->structural();
    reload();
    if (!added.empty()) {
        const int i = dwg_->findData(added.front()->id);
        if (i >= 0) dwg_->setCurrentIndex(i);
    }
    QString msg = QStringLiteral("Imported ") + QString::number(added.size()) +
                  QStringLiteral(" drawing(s) into the project's Drawings folder.");
    const QString first = msg;
    if (!errors.isEmpty()) msg += QStringLiteral("\n\n") + errors.join(QLatin1Char('\n'));
    emit ctl->status(first);
    if (!errors.isEmpty()) prompt::information(this, title, msg);
    return added;
}

namespace {

// What the import worker and the user-interface thread share; held by both.
struct ImportState {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::pair<std::vector<dw::Staged>, QStringList> result;
    // Under `lock`: the file the worker is about to copy (index, count,
    // name) and the last index the dialog has shown; the worker copies a
    // file only once the dialog shows it (the wait is bounded in case the
    // dialog never does).
    std::mutex lock;
    std::condition_variable cv;
    int at = -1, count = 0;
    QString name;
    int shown = -1;
};

}  // namespace

std::pair<std::vector<dw::Staged>, QStringList> MarkupView::_stage_in_background(const QStringList& paths,
                                                                                const QString& dest) {
    const int total = std::max<int>(1, int(paths.size()));
    // The one progress dialog of long work, shown at once; Cancel is read
    // before every file.
    prompt::Busy busy(this, QStringLiteral("Import P&IDs"), QStringLiteral("Cancel"), 0);
    prompt::Busy::Offer cancel(&busy);
    busy.step(QStringLiteral("Importing P&IDs…"), 0, total);

    auto state = std::make_shared<ImportState>();
    std::thread worker([state, paths, dest] {
        pthread_setname_np(pthread_self(), "import-drawings");
        auto step = [&](int i, int n, const QString& name) {
            // A cancel pressed before a file is shown stops the import before
            // it; one pressed while it is copied stops the copy (below).
            const bool go = !state->cancel;
            std::unique_lock<std::mutex> g(state->lock);
            state->at = i;
            state->count = n;
            state->name = name;
            state->cv.notify_all();
            state->cv.wait_for(g, std::chrono::seconds(30), [&] { return state->shown >= i; });
            return go;
        };
        std::pair<std::vector<dw::Staged>, QStringList> result;
        try {
            // Cancel stops the file being copied, too: its partial copy is removed.
            result = dw::stage_files(paths, dest, step, [&state] { return state->cancel.load(); });
        } catch (const std::exception& e) {
            const QString what = dynamic_cast<const Error*>(&e) ? static_cast<const Error&>(e).message()
                                                                : QString::fromLocal8Bit(e.what());
            result = {{}, {QStringLiteral("Import failed: ") + what}};
        } catch (...) {
            result = {{}, {QStringLiteral("Import failed: unknown error")}};
        }
        {
            std::lock_guard<std::mutex> g(state->lock);
            state->result = std::move(result);
            state->done = true;
        }
        state->cv.notify_all();
    });
    worker.detach();

    // The user-interface thread waits in slices, the dialog painting and
    // answering between them, until the worker has stored its result.
    int shown = -1;
    for (;;) {
        int at = -1, count = 0;
        QString name;
        bool done = false;
        {
            std::unique_lock<std::mutex> g(state->lock);
            state->cv.wait_for(g, std::chrono::milliseconds(20), [&] { return state->done || state->at > shown; });
            at = state->at;
            count = state->count;
            name = state->name;
            done = state->done;
        }
        if (at > shown) {
            busy.step(QStringLiteral("Copying ") + name + QStringLiteral("  (") + QString::number(at + 1) +
                          QStringLiteral(" of ") + QString::number(count) +
                          QStringLiteral(")\nFiles kept only online (OneDrive / iCloud) are downloaded first: "
                                         "this can take a moment."),
                      at, total);
            if (on_import_progress) on_import_progress(busy.dialog(), at);
            if (busy.skipped()) state->cancel = true;
            {
                std::lock_guard<std::mutex> g(state->lock);
                state->shown = at;
            }
            state->cv.notify_all();
            shown = at;
        } else if (!done) {
            waiting::tick();
        }
        if (busy.skipped()) state->cancel = true;
        if (done) break;
    }
    std::lock_guard<std::mutex> g(state->lock);
    return std::move(state->result);
}

}  // namespace hzn::ui::markup
