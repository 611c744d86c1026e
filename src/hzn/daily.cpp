#include "hzn/daily.h"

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
                if (modes().contains(m)) return m;
            }
        }
        if (study.config->daily_mode) return QStringLiteral("always");
    }
    return QStringLiteral("ask");
}

}  // namespace hzn::daily
