/*
 * Tries the environment first and the account database after it, so a name set in the environment
 * wins.
 */
#include "core/user.h"

#include <QByteArray>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <pwd.h>
#include <unistd.h>
#endif

namespace hzn {

QString me() noexcept {
    try {
        for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
            const QString v = qEnvironmentVariable(name);
            if (!v.isEmpty()) return v;
        }
#if defined(Q_OS_UNIX)
        // getpwuid_r: the reentrant form, with a buffer of our own.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when the system names no limit, which cannot size a buffer.
        if (size <= 0) size = 16384;
        QByteArray buf(int(size), '\0');
        struct passwd pw {};
        struct passwd* found = nullptr;
        // A missing entry also returns 0, with found left null.
        if (getpwuid_r(geteuid(), &pw, buf.data(), size_t(buf.size()), &found) == 0 && found && found->pw_name)
            return QString::fromLocal8Bit(found->pw_name);
#endif
    } catch (...) {
    }
    return QString();
}

}  // namespace hzn
