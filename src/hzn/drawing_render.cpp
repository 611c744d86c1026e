// Drawing pages as images, the page cache, and the painting of node marks.
#include "hzn/drawing_render.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "hzn/drawings.h"
#include "hzn/study.h"

#include <QColor>
#include <QCryptographicHash>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QMetaEnum>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPen>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/stat.h>

namespace hzn::drawing_render {

namespace dw = hzn::drawings;

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QString os_error(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool exists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0;
}

QImage decode(const QString& path) {
    QImage img;
    img.load(path);
    return img;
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

std::pair<std::unique_ptr<QPdfDocument>, QString> _open_pdf(const QString& path) {
    auto doc = std::make_unique<QPdfDocument>(nullptr);
    if (const auto password = PDF_PASSWORDS.lookup(path)) doc->setPassword(*password);
    const QPdfDocument::Error err = doc->load(path);
    const char* key = QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(int(err));
    const QString name = key ? QString::fromLatin1(key) : QString::number(int(err));
    if (name == QLatin1String("None") || name == QLatin1String("NoError")) {
        QString reason = doc->pageCount() > 0 ? QString() : QStringLiteral("the PDF has no pages");
        return {std::move(doc), reason};
    }
    for (const auto& [error, reason] : PDF_ERRORS)
        if (error == name) return {std::move(doc), reason};
    return {std::move(doc), QStringLiteral("the PDF could not be opened (") + name + QStringLiteral(")")};
}

QString problem(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("no file is linked to this drawing");
    if (!exists(path)) return QStringLiteral("the file is missing: ") + path;
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) return os_error(errno);
    if (st.st_size == 0) return EMPTY_FILE;
    const QString kind = dw::file_kind(path);
    if (kind == QLatin1String("pdf")) return _open_pdf(path).second;
    if (kind == QLatin1String("image"))
        return decode(path).isNull() ? QStringLiteral("the image could not be read") : QString();
    return QStringLiteral("the file is not a PDF or an image");
}

int page_count(const QString& path) {
    if (!exists(path)) return 0;
    if (dw::file_kind(path) != QLatin1String("pdf")) return 1;
    auto [doc, reason] = _open_pdf(path);
    if (!reason.isEmpty()) return 0;
    return std::max(0, doc->pageCount());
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

QImage _render_doc(QPdfDocument& doc, int page, int long_side) {
    const QSizeF pt = doc.pagePointSize(page);
    const double scale = double(long_side) / std::max({pt.width(), pt.height(), 1.0});
    const int pw = std::max(1, round_px(pt.width() * scale));
    const int ph = std::max(1, round_px(pt.height() * scale));
    const QImage raw = doc.render(page, QSize(pw, ph));
    if (raw.isNull()) return raw;
    QImage out(raw.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, raw);
    p.end();
    return out;
}

QImage _load(const QString& path, int page, int long_side) {
    if (dw::file_kind(path) == QLatin1String("pdf")) {
        auto [doc, reason] = _open_pdf(path);
        if (!reason.isEmpty() || page < 0 || page >= doc->pageCount()) return QImage();
        return _render_doc(*doc, page, long_side);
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
    key.password = QCryptographicHash::hash(PDF_PASSWORDS.lookup(path).value_or(QString()).toUtf8(),
                                            QCryptographicHash::Sha256);
    return key;
}

RenderResult render_job(const QString& path, int page, int long_side) {
    try {
        if (!exists(path)) return {QImage(), 0, problem(path)};
        if (dw::file_kind(path) == QLatin1String("pdf")) {
            auto [doc, reason] = _open_pdf(path);
            if (!reason.isEmpty()) return {QImage(), 0, reason};
            const int n = doc->pageCount();
            const int clamped = std::clamp(page, 0, n - 1);
            QImage img = _render_doc(*doc, clamped, long_side);
            const QString why = img.isNull() ? QStringLiteral("the page could not be drawn") : QString();
            return {std::move(img), n, why};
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
