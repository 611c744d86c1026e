/*
 * Appends time-stamped lines to a text log in the user's local data folder. Each call to log()
 * works out the path anew and opens and closes the file itself, so no handle stays open between
 * entries.
 */
#include "hzn/diagnostics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace hzn::diagnostics {

QString log_dir() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("logs"));
}

QString log_path() { return QDir(log_dir()).filePath(QStringLiteral("zirv.log")); }

void log(const QString& text) {
    // One mutex for all callers, so that entries from several threads do not mix.
    static QMutex mutex;
    try {
        QMutexLocker lock(&mutex);
        const QString dir = log_dir();
        if (!QDir().mkpath(dir)) return;
        QFile f(log_path());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return;
        QString line = text;
        // The pair goes first; otherwise a single "\r\n" would turn into two separators.
        line.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
        line.replace(QLatin1Char('\n'), QStringLiteral(" | "));
        line.replace(QLatin1Char('\r'), QStringLiteral(" | "));
        const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        f.write((stamp + QStringLiteral("  ") + line + QLatin1Char('\n')).toUtf8());
    } catch (...) {
        // The log is a help, never a reason for a failure of its own.
    }
}

}  // namespace hzn::diagnostics
