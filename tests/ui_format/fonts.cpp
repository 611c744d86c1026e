/*
 * Registers the regular and bold DejaVu Sans files with Qt on the first call, keeps the resulting
 * family name in a function-local static, and builds each font from that name, which stays empty
 * when the regular file cannot be loaded.
 */
#include "ui_format/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace hzn::testing {

QString dejavu_family() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
        if (id < 0) return QString();
        const QStringList fams = QFontDatabase::applicationFontFamilies(id);
        return fams.isEmpty() ? QString() : fams.front();
    }();
    return family;
}

QFont dejavu(double points) {
    QFont f(dejavu_family());
    f.setPointSizeF(points);
    return f;
}

}  // namespace hzn::testing
