/*
 * Decides, when a study file is opened, whether work goes on in that file or in a copy named after
 * the day. on_open weighs the study's mode, the path today's copy would have and the local day of
 * the last save, and falls back to keep whenever one of them gives no ground for a copy. Nothing
 * here writes a file; the caller acts on the returned step.
 */
#include "hzn/daily.h"

#include "core/files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace hzn::daily {

const QStringList& modes() {
    static const QStringList m = {QStringLiteral("ask"), QStringLiteral("always"), QStringLiteral("never")};
    return m;
}

QString mode(const model::Study& study) {
    if (study.config) {
        const json& sheet = study.config->sheet;
        if (sheet.is_object()) {
            auto it = sheet.find("daily_mode");
            if (it != sheet.end() && it->is_string()) {
                const QString m = QString::fromStdString(it->get<std::string>());
                // An unknown text is not an error: it falls through to the daily_mode flag, so
                // "Always" with a capital counts as unset.
                if (modes().contains(m)) return m;
            }
        }
        if (study.config->daily_mode) return QStringLiteral("always");
    }
    return QStringLiteral("ask");
}

QDate today() { return model::now().date(); }

QString today_copy_path(const QString& path, const QDate& day) {
    const QFileInfo fi(path);
    QString stem = fi.completeBaseName();
    // Anchored at the end so that dates do not pile up: "Plant 2026-12-27.zirv" on 2026-12-28
    // gives "Plant 2026-12-28.zirv".
    static const QRegularExpression dated(QStringLiteral(" \\d{4}-\\d{2}-\\d{2}$"));
    stem.remove(dated);
    return fi.absoluteDir().filePath(stem + QStringLiteral(" ") + day.toString(Qt::ISODate) +
                                     QStringLiteral(".zirv"));
}

std::optional<QDateTime> last_saved(const store::FileRecord& record, const QString& path) {
    if (!record.history.empty()) {
        const QDateTime at = QDateTime::fromString(record.history.back().saved_at, Qt::ISODate);
        // Converted before last_saved_day takes the date, since a time stored in UTC can fall on
        // another day locally.
        if (at.isValid()) return at.toLocalTime();
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    if (modified.isValid()) return modified.toLocalTime();
    return std::nullopt;
}

std::optional<QDate> last_saved_day(const store::FileRecord& record, const QString& path) {
    const auto at = last_saved(record, path);
    if (!at) return std::nullopt;
    return at->date();
}

QString saved_at_text(const QDateTime& at) { return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")); }

Step on_open(const model::Study& study, const store::FileRecord& record, const QString& path, const QDate& day) {
    if (path.isEmpty()) return Step::keep;
    const QString m = mode(study);
    if (m == QLatin1String("never")) return Step::keep;
    if (hzn::files::same_file(today_copy_path(path, day), path)) return Step::keep;
    const std::optional<QDate> saved = last_saved_day(record, path);
    // A last save dated after `day`, as when the clock was set back, also keeps the file.
    if (!saved || *saved >= day) return Step::keep;
    return m == QLatin1String("always") ? Step::start : Step::ask;
}

}  // namespace hzn::daily
