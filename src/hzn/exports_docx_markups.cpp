// The report's appendix of marked-up drawing pages.
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/exports_docx.h"
#include "hzn/figures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <exception>

namespace hzn::exports::dx {

namespace {

constexpr int MAX_SIDE = 2000;          // pixels, longer side of a page picture
constexpr double MAX_HEIGHT = 17.0;     // centimetres

// A reason as the report gives it: a drawing's file is named by its path
// inside the project, or by its file name where it lies outside, never by
// a path of the computer that wrote the report.
QString reason_in_report(const model::Study& study, const QString& study_path, const QString& path, QString reason) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !reason.contains(path)) return reason;
    QString shown = drawings::_relative(study, study_path, path);
    if (QDir::isAbsolutePath(shown)) shown = QFileInfo(path).fileName();
    return reason.replace(path, QDir::fromNativeSeparators(shown));
}

}  // namespace

QString page_name(const model::Drawing& d, int page) {
    QString label = d.revision.isEmpty() ? d.number : d.number + QStringLiteral(" Rev ") + d.revision;
    if (label.isEmpty()) label = d.title;
    if (label.isEmpty()) label = QStringLiteral("?");
    return label + QStringLiteral(", page ") + QString::number(page + 1);
}

void _docx_markups(Document& doc, const model::Study& study, const QString& study_path, Figures& figs, double usable) {
    const auto pages = drawings::marked_pages(study);
    if (pages.empty()) return;
    doc.add_heading(QStringLiteral("Appendix D  Marked-up P&IDs"), 1);
    doc.add_paragraph(QStringLiteral("Each node is marked in its colour; the legend on each page lists the nodes shown."));
    const bool ready = figures::qt_ready();
    // Damaged drawing files cost one time limit together, not one each, and
    // a page lost to a reader ended from outside is listed with its reason.
    const drawing_render::ReaderRound round;
    if (ready) drawing_render::check_drawings(study, study_path);
    std::vector<std::pair<QString, QString>> missing;
    for (const auto& [drawing, page] : pages) {
        const QString name = page_name(*drawing, page);
        if (!ready) {
            missing.emplace_back(name, QStringLiteral("pages cannot be drawn on this computer (Qt)"));
            continue;
        }
        QString reason, path;
        QImage image;
        try {
            path = drawings::resolve(study, study_path, *drawing);
            reason = path.isEmpty() ? QStringLiteral("no file is linked to this drawing") : drawing_render::problem(path);
            if (reason.isEmpty()) image = drawing_render::render_marked(study, study_path, *drawing, page);
            if (reason.isEmpty() && image.isNull()) reason = drawing_render::page_problem(path, page);
            if (reason.isEmpty() && image.isNull()) reason = QStringLiteral("the page could not be drawn");
            if (!image.isNull() && std::max(image.width(), image.height()) > MAX_SIDE)
                image = image.scaled(MAX_SIDE, MAX_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        } catch (const std::exception& e) {
            reason = QStringLiteral("the page could not be drawn (") + QString::fromUtf8(e.what()) + QStringLiteral(")");
            image = QImage();
        }
        if (image.isNull()) {
            missing.emplace_back(name, reason_in_report(study, study_path, path, reason));
            continue;
        }
        const double ratio = double(image.height()) / std::max(image.width(), 1);
        const double width = ratio > 0 ? std::min(usable, MAX_HEIGHT / ratio) : usable;
        QString caption = QStringLiteral("Node markup: ") + name;
        if (!drawing->title.isEmpty()) caption += QStringLiteral(" (") + drawing->title + QStringLiteral(")");
        figs.add(figures::to_png(image), caption, width);
    }
    if (!missing.empty()) {
        doc.add_paragraph().add_run(QStringLiteral("Marked-up pages not available in this report:")).bold = true;
        for (const auto& [name, reason] : missing)
            doc.add_paragraph(name + QStringLiteral(": ") + reason, QStringLiteral("ListBullet"));
    }
}

}  // namespace hzn::exports::dx
