/*
 * Compiles in the version text and joins it into record stamps.
 */
#include "hzn/version.h"

#ifndef HZN_VERSION_TEXT
// The build's own definition wins; it must be a string literal.
#define HZN_VERSION_TEXT "0.0.0"
#endif

namespace hzn::version {

const char VERSION[] = HZN_VERSION_TEXT;

QString record_stamp(const QString& study_hash) {
    return QString::fromUtf8(APP_NAME) + QLatin1Char(' ') + QString::fromUtf8(VERSION) +
           QString::fromUtf8(" · record ") + study_hash.left(12);
}

}  // namespace hzn::version
