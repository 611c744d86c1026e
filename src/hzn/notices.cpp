/*
 * Finds the open-source notices file and returns its text. text() asks path() for the first usable
 * entry of candidates(), which tries the unpacked package folder, then places around the
 * executable, then the build folder beside this library. When none has the file, text() returns a
 * message instead of failing.
 */
#include "hzn/notices.h"

#include "hzn/brand.h"
#include "hzn/legal_texts.h"

#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>
#include <filesystem>

namespace hzn::notices {

const QString FILE = "THIRD_PARTY_NOTICES.txt";

namespace {

// The parent of the folder that holds this library.
QString root() {
    static const QString value = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&root), &info) && info.dli_fname) {
            QDir dir = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir();
            // Taking absolutePath() of a folder gives its parent: for a library at
            // /opt/app/lib/x.so, dir is /opt/app/lib and the result is /opt/app.
            return QFileInfo(dir.absolutePath()).absolutePath();
        }
        return QDir::currentPath();
    }();
    return value;
}

QString executable_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A link that cannot be read falls back to the working folder, so the later candidates still
    // have a base.
    if (ec) return QDir::currentPath();
    return QString::fromStdString(exe.parent_path().string());
}

QString join(const QStringList& parts) { return parts.join(QDir::separator()); }

}  // namespace

QStringList candidates() {
    QStringList out;
    // A self-unpacking package (an AppImage) names the folder it unpacked into.
    const QString unpacked = qEnvironmentVariable("APPDIR");
    if (!unpacked.isEmpty()) out << join({unpacked, FILE});
    const QString exe = executable_folder();
    out << join({exe, FILE});
    out << join({exe, "..", "Resources", FILE});
    out << join({root(), "build", FILE});
    return out;
}

QString path() {
    for (const QString& c : candidates()) {
        QFileInfo info(c);
        if (info.exists() && info.isFile()) return c;
    }
    return QString();
}

QString text() {
    const QString p = path();
    if (!p.isEmpty()) return legal_texts::read_text_file(p);
    return "The list of open-source licences is missing from this copy of Zirv. Write to " +
           QString(hzn::brand::SUPPORT_EMAIL) + " for a copy.";
}

}  // namespace hzn::notices
