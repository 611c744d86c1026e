// The files of the markup page: safe writing and deletion inside an export
// folder, the folder's record, finding or making the study's export folder,
// the export run (page and node images, the combined PDF), saving from the
// page, and the bulk import of drawing files with its progress dialog.
#include "hzn/ui/markup.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/jsonio.h"
#include "hzn/drawing_render.h"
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
#include <QEventLoop>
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
#include <QThread>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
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
QString text_of(const json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return {};
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QString();
    if (v.is_number()) {
        if (v.get<double>() == 0.0) return {};
        return QString::fromStdString(v.dump());
    }
    if ((v.is_array() || v.is_object()) && v.empty()) return {};
    return QString::fromStdString(v.dump());
}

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
    if (f.fd < 0) return Held::NotOurs;
    struct stat fst{};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool ok = ::fstat(f.fd, &fst) == 0 && fst.st_dev == st.st_dev && fst.st_ino == st.st_ino;
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        hash.addData(QByteArrayView(buf, n));
    }
    ::close(f.fd);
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

QByteArray _png_bytes(const QImage& img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    buf.close();
    return bytes;
}

QByteArray _pdf_bytes(const std::vector<QImage>& images) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    _write_pdf(&buf, images);
    buf.close();
    return bytes;
}

namespace {
// The PDF bytes of pages made one at a time; none when a page is null (its index in *stopped).
std::optional<QByteArray> pdf_bytes_of(int count, const std::function<QImage(int)>& page_at, int* stopped) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    const int at = _write_pdf(&buf, count, page_at);
    buf.close();
    if (stopped) *stopped = at;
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
    return !(*entry)["retry"].empty();
}

// ======================================================================= export run

std::function<void(const QString& folder)> after_folder_check;

QStringList export_markups(Study& study, const QString& study_path, const ExportOptions& options) {
    dw::prune(study);
    const QString folder = study_dir(study, study_path, true);
    if (after_folder_check) after_folder_check(folder);
    auto validated = _entry(_read_generated(folder), study, folder);
    if (!validated)
        throw ExportRefused(QStringLiteral("The study's marked-up P&ID folder changed while Zirv was exporting; nothing "
                                           "more was written. Save again."));
    json entry = std::move(*validated);
    const auto marked = dw::marked_pages(study);
    FailedPages own_failed;
    FailedPages& failed = options.failed ? *options.failed : own_failed;
    QStringList result;
    std::map<QString, QByteArray> png_of_run;   // page key -> the page image written in this run
    std::map<QString, QString> hash_of_run;

    if (options.notes && !entry["legacy_note"].get<bool>()) {
        std::error_code ec;
        bool found = false;
        for (fs::directory_iterator it(to_fs(QFileInfo(folder).path()), ec), end; !ec && it != end; it.increment(ec))
            if (_looks_102(from_fs(it->path().filename()))) {
                found = true;
                break;
            }
        if (found && !ec) {
            options.notes->append(LEGACY_NOTE);
            entry["legacy_note"] = true;
        }
    }

    std::set<QString> mine;
    for (const auto& [key, page] : entry["pages"].items())
        for (const auto& f : page["files"]) mine.insert(str(f));
    for (const auto& f : entry["retry"]) mine.insert(str(f));
    if (!str(entry["pdf"]["file"]).isEmpty()) mine.insert(str(entry["pdf"]["file"]));
    std::set<QString> used;

    auto regular = [&](const QString& name) {
        const QString p = join(folder, name);
        return is_regular_file(p) || !has_entry(p);
    };
    // The content digests of the files this export wrote, by name.
    json& digests = entry["sha256"];
    auto digest_of = [&](const QString& name) {
        const auto it = digests.find(name.toStdString());
        return it == digests.end() ? QString() : str(*it);
    };
    // A listed file is written over only while it holds what the export wrote
    // there (a record of an earlier release keeps no digests: its files carry
    // the export's own names, so they are written over as before).
    auto replaceable = [&](const QString& name) {
        if (!regular(name)) return false;
        const QString digest = digest_of(name);
        return digest.isEmpty() || held(join(folder, name), digest) != Held::NotOurs;
    };
    auto target = [&](const QString& name, const std::set<QString>& own) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot < 0 ? name : name.left(dot);
        const QString ext = dot < 0 ? QString() : name.mid(dot);
        QString candidate = name;
        for (int counter = 2;; ++counter) {
            const bool is_own = own.count(candidate) > 0;
            const bool ok = !used.count(candidate.toLower()) &&
                            (is_own || (!mine.count(candidate) && !has_entry(join(folder, candidate)))) &&
                            (!is_own || replaceable(candidate));
            if (ok) {
                used.insert(candidate.toLower());
                return candidate;
            }
            candidate = stem + QStringLiteral(" (%1)").arg(counter) + ext;
        }
    };
    // Deletes a file of the export: only one that carries the export's own
    // name and still holds exactly what the export wrote (by its digest).
    // Anything else (a user's file named by a damaged or foreign record, a
    // file changed since, a file of a record without digests) is left where
    // it is and forgotten.  False when ours is still there (to retry).
    auto remove_ours = [&](const QString& name) {
        const QString path = join(folder, name);
        if (!export_name(name) || held(path, digest_of(name)) != Held::Ours) {
            digests.erase(name.toStdString());
            return true;
        }
        if (!_unlink(path)) return false;
        digests.erase(name.toStdString());
        return true;
    };
    auto drop = [&](const json& names) {
        for (const auto& n : names) {
            const QString name = str(n);
            if (!remove_ours(name)) {
                bool listed = false;
                for (const auto& r : entry["retry"]) listed = listed || str(r) == name;
                if (!listed) entry["retry"].push_back(name);
            }
        }
    };

    {
        json kept = json::array();
        for (const auto& n : entry["retry"])
            if (!remove_ours(str(n))) kept.push_back(n);
        entry["retry"] = std::move(kept);
    }

    // Names this run wrote that the record did not list: taken back when a write fails.
    QStringList written_unlisted;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        _write_file(folder, name, bytes);
        digests[name.toStdString()] = hash::sha256_hex(bytes);
        if (!mine.count(name)) written_unlisted << name;
    };

    // The record's pages by key (its object keeps insertion order and is searched from the start).
    std::unordered_map<std::string, json> recorded_pages;
    for (const auto& [key, page] : entry["pages"].items()) recorded_pages.emplace(key, page);

    try {
        for (const auto& [drawing, page] : marked) {
            const QString key = page_key(*drawing, page);
            const QString source = dw::resolve(study, study_path, *drawing);
            const int count = _count(source);
            const QString signature = dw::page_signature(study, *drawing, page, count, source);
            auto found = recorded_pages.find(key.toStdString());
            json recorded = found != recorded_pages.end() ? found->second
                                                          : json{{"hash", ""}, {"files", json::array()}};
            const json& rec_files = recorded["files"];
            if (!options.force && str(recorded["hash"]) == signature && !rec_files.empty() &&
                std::all_of(rec_files.begin(), rec_files.end(),
                            [&](const json& f) { return is_regular_file(join(folder, str(f))); })) {
                hash_of_run[key] = signature;
                continue;
            }
            const QImage image = dr::render_marked(study, study_path, *drawing, page);
            if (image.isNull()) {
                failed.emplace_back(drawing, page);
                continue;
            }
            std::set<QString> own;
            for (const auto& f : rec_files) own.insert(str(f));
            QStringList files;
            const QString name = target(dw::page_file_name(*drawing, page, count), own);
            QByteArray png = _png_bytes(image);
            write(name, png);
            png_of_run[key] = std::move(png);
            files << name;
            if (options.per_node) {
                for (const auto& m : dw::page_markups(study, drawing->id, page)) {
                    Ptr<Node> node;
                    for (const auto& n : study.nodes)
                        if (n->id == m->node_id) node = n;
                    if (!node) continue;
                    const QString nname = target(dw::node_file_name(study, *node, *drawing, page), own);
                    write(nname, _png_bytes(dr::render_marked(study, study_path, *drawing, page, node.get())));
                    files << nname;
                }
            }
            json stale = json::array();
            for (const auto& f : rec_files)
                if (!files.contains(str(f))) stale.push_back(f);
            drop(stale);
            json list = json::array();
            for (const QString& f : files) list.push_back(f);
            entry["pages"][key.toStdString()] = json{{"hash", signature}, {"files", list}};
            hash_of_run[key] = signature;
            for (const QString& f : files) result << join(folder, f);
        }

        std::set<QString> marked_keys;
        for (const auto& [drawing, page] : marked) marked_keys.insert(page_key(*drawing, page));
        std::vector<std::string> gone;
        for (const auto& [key, page] : entry["pages"].items())
            if (!marked_keys.count(QString::fromStdString(key))) gone.push_back(key);
        for (const std::string& key : gone) {
            const json files = entry["pages"][key]["files"];
            entry["pages"].erase(key);
            drop(files);
        }

        if (options.pdf) {
            json pairs = json::array();
            for (const auto& [drawing, page] : marked) {
                const QString key = page_key(*drawing, page);
                auto it = hash_of_run.find(key);
                pairs.push_back(json::array({key, it == hash_of_run.end() ? QString() : it->second}));
            }
            jsonio::WriteOptions o;
            o.indent = -1;
            o.ensure_ascii = true;
            o.item_separator = ", ";
            o.key_separator = ": ";
            const QString pdf_hash = hash::sha256_hex(jsonio::dumps(pairs, o));
            const QString old_name = str(entry["pdf"]["file"]);
            if (marked.empty()) {
                if (!old_name.isEmpty()) drop(json::array({old_name}));
                entry["pdf"] = json{{"hash", ""}, {"file", ""}};
            } else if (failed.empty()) {
                const bool rebuild = options.force || str(entry["pdf"]["hash"]) != pdf_hash || old_name.isEmpty() ||
                                     !regular(old_name) || !is_regular_file(join(folder, old_name));
                if (rebuild) {
                    // Each page is decoded (or rendered) just before it is drawn.
                    auto page_at = [&](int i) {
                        const auto& [drawing, page] = marked[size_t(i)];
                        auto it = png_of_run.find(page_key(*drawing, page));
                        if (it != png_of_run.end()) return QImage::fromData(it->second, "PNG");
                        return dr::render_marked(study, study_path, *drawing, page);
                    };
                    int stopped = -1;
                    auto bytes = pdf_bytes_of(int(marked.size()), page_at, &stopped);
                    if (!bytes) {
                        failed.emplace_back(marked[size_t(stopped)]);
                    } else {
                        std::set<QString> own;
                        if (!old_name.isEmpty()) own.insert(old_name);
                        const QString name = target(ALL_PDF, own);
                        write(name, *bytes);
                        if (!old_name.isEmpty() && old_name != name) drop(json::array({old_name}));
                        result << join(folder, name);
                        entry["pdf"] = json{{"hash", pdf_hash}, {"file", name}};
                    }
                }
            }
        }

        // Digests are kept for the names the record still lists.
        std::set<std::string> listed;
        for (const auto& [key, page] : entry["pages"].items())
            for (const auto& f : page["files"]) listed.insert(f.get<std::string>());
        for (const auto& f : entry["retry"]) listed.insert(f.get<std::string>());
        if (!str(entry["pdf"]["file"]).isEmpty()) listed.insert(entry["pdf"]["file"].get<std::string>());
        json kept_digests = json::object();
        for (auto it = digests.begin(); it != digests.end(); ++it)
            if (listed.count(it.key())) kept_digests[it.key()] = it.value();
        digests = std::move(kept_digests);
        entry["updated"] = _now();
        _write_generated(folder, entry);
    } catch (...) {
        // The previous record stays valid: files it does not list must not
        // stay behind to push later exports onto numbered names.
        for (const QString& name : written_unlisted) _unlink(join(folder, name));
        throw;
    }
    return result;
}

QByteArray combined_pdf(const Study& study, const QString& study_path) {
    const auto marked = dw::marked_pages(study);
    if (marked.empty()) throw InvalidValue(QStringLiteral("Nothing is marked up yet."));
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
    const QString path = dw::resolve(study, study_path, d);
    QString reason = dr::problem(path);
    if (!reason.isEmpty()) return reason;
    const int pages = dr::page_count(path);
    if (pages > 0 && page >= pages)
        return pages == 1 ? QStringLiteral("the drawing has only one page")
                          : QStringLiteral("the drawing has only %1 pages").arg(pages);
    return QStringLiteral("the page could not be drawn");
}

// ======================================================================= saving from the page

QStringList MarkupView::save_markups(bool quiet, bool force) {
    const QString title = QStringLiteral("Save marked-up P&IDs");
    Ptr<Study> s = ctl->study();
    if (s->markups.empty() && !has_generated(*s, ctl->path())) {
        if (!quiet) prompt::information(this, title, QStringLiteral("Nothing is marked up yet."));
        return {};
    }
    if (!quiet && !ensure_project_folder()) return {};
    FailedPages failed;
    QStringList notes;
    QStringList written;
    try {
        ExportOptions o;
        o.force = force;
        o.failed = &failed;
        o.notes = &notes;
        written = export_markups(*s, ctl->path(), o);
    } catch (const InvalidValue& e) {
        if (!quiet) prompt::warning(this, title, e.message());
        else emit ctl->status(QStringLiteral("Node markups not written: ") + e.message());
        return {};
    } catch (const FileError& e) {
        if (!quiet) prompt::warning(this, title, e.message());
        else emit ctl->status(QStringLiteral("Node markups not written: ") + e.message());
        return {};
    }
    dirty_pages.clear();
    const QString folder = study_dir(*s, ctl->path());
    if (!failed.empty()) {
        QStringList parts;
        bool missing = false, locked = false;
        for (const auto& [d, page] : failed) {
            const QString why = _page_problem(*s, ctl->path(), *d, page);
            missing = missing || why.startsWith(QLatin1String("the file is missing")) ||
                      why.startsWith(QLatin1String("no file is linked"));
            locked = locked || why.contains(QLatin1String("password"));
            parts << title_or_number(*d) + QStringLiteral(" page ") + QString::number(page + 1) + QStringLiteral(" (") +
                         why + QStringLiteral(")");
        }
        QStringList hints;
        if (missing) hints << QStringLiteral("Check that the drawing files are in the project folder (Drawings & documents)");
        if (locked) hints << QStringLiteral("Enter the password of a protected drawing on the P&ID node markup page");
        if (hints.isEmpty()) hints << QStringLiteral("Mend or replace the drawing files (Drawings & documents)");
        const QString msg =
            QStringLiteral("These pages could not be drawn, so their marked-up files were left as they were: ") +
            parts.join(QStringLiteral("; ")) + QStringLiteral(". ") + hints.join(QStringLiteral(". ")) +
            QStringLiteral(", then save again.");
        if (quiet) emit ctl->status(msg);
        else prompt::warning(this, title, msg);
    } else {
        emit ctl->status(QStringLiteral("Saved ") + QString::number(written.size()) +
                         QStringLiteral(" marked-up file(s) to ") + folder);
    }
    for (const QString& note : notes) prompt::information(this, QStringLiteral("Marked-up P&IDs"), note);
    return written;
}

QStringList MarkupView::save_changed() {
    Ptr<Study> s = ctl->study();
    if (dw::project_dir(*s, ctl->path()).isEmpty()) return {};
    if (s->markups.empty() && !has_generated(*s, ctl->path())) return {};
    return save_markups(true, false);
}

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
    // The last file index the dialog has shown; the worker copies a file only
    // once the dialog shows it (the wait is bounded in case the dialog never does).
    std::mutex lock;
    std::condition_variable cv;
    int shown = -1;
};

}  // namespace

std::pair<std::vector<dw::Staged>, QStringList> MarkupView::_stage_in_background(const QStringList& paths,
                                                                                const QString& dest) {
    auto* dlg = new QProgressDialog(QStringLiteral("Importing P&IDs…"), QStringLiteral("Cancel"), 0,
                                    std::max<int>(1, int(paths.size())), this);
    dlg->setWindowTitle(QStringLiteral("Import P&IDs"));
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setMinimumDuration(0);
    dlg->setAutoClose(false);
    dlg->setAutoReset(false);

    auto state = std::make_shared<ImportState>();
    std::shared_ptr<Signals> carrier = make_signals();
    QEventLoop loop;
    QObject::connect(carrier.get(), &Signals::progress, dlg, [this, dlg, state](int i, int n, const QString& name) {
        if (dlg->wasCanceled()) state->cancel = true;
        dlg->setValue(i);
        dlg->setLabelText(QStringLiteral("Copying ") + name + QStringLiteral("  (") + QString::number(i + 1) +
                          QStringLiteral(" of ") + QString::number(n) +
                          QStringLiteral(")\nFiles kept only online (OneDrive / iCloud) are downloaded first: this "
                                         "can take a moment."));
        if (on_import_progress) on_import_progress(dlg, i);
        if (dlg->wasCanceled()) state->cancel = true;
        {
            std::lock_guard<std::mutex> g(state->lock);
            state->shown = i;
        }
        state->cv.notify_all();
    });
    QObject::connect(carrier.get(), &Signals::finished, &loop, &QEventLoop::quit);
    QObject::connect(dlg, &QProgressDialog::canceled, dlg, [state] { state->cancel = true; });

    std::thread worker([state, carrier, paths, dest] {
        pthread_setname_np(pthread_self(), "import-drawings");
        auto step = [&](int i, int n, const QString& name) {
            // A cancel takes effect before the next file: the one shown as
            // being copied when Cancel was pressed is completed.
            const bool go = !state->cancel;
            emit carrier->progress(i, n, name);
            std::unique_lock<std::mutex> g(state->lock);
            state->cv.wait_for(g, std::chrono::seconds(30), [&] { return state->shown >= i; });
            return go;
        };
        try {
            state->result = dw::stage_files(paths, dest, step);
        } catch (const std::exception& e) {
            const QString what = dynamic_cast<const Error*>(&e) ? static_cast<const Error&>(e).message()
                                                                : QString::fromLocal8Bit(e.what());
            state->result = {{}, {QStringLiteral("Import failed: ") + what}};
        } catch (...) {
            state->result = {{}, {QStringLiteral("Import failed: unknown error")}};
        }
        state->done = true;
        emit carrier->finished();
    });
    worker.detach();
    if (!state->done) loop.exec();
    // The result was stored before done was set; finished may still be queued.
    while (!state->done) QThread::msleep(1);
    dlg->close();
    dlg->deleteLater();
    return state->result;
}

}  // namespace hzn::ui::markup
