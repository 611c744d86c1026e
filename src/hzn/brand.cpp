/*
 * Drops the leading "#" and reads the remaining digits as hexadecimal.
 */
#include "hzn/brand.h"

namespace hzn::brand {

unsigned green_rgb() {
    return QString::fromLatin1(GREEN).mid(1).toUInt(nullptr, 16);
}

}  // namespace hzn::brand
