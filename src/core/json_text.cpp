/*
 * Turns one JSON value into display text by testing its type in turn, with the options of the form
 * applied first.
 */
#include "core/json_text.h"

#include "core/numbers.h"

#include <charconv>

namespace hzn::jsonio {

QString value_text(const json& v, const TextForm& form) {
    if (form.falsy_empty && !truthy(v)) return QString();
    if (v.is_null()) return QString();
    if (v.is_string()) return QString::fromStdString(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("Yes") : QStringLiteral("No");
    // Tested before the signed case because is_number_integer also holds for unsigned values:
    // 18446744073709551615 read as long long would come out as -1.
    if (v.is_number_unsigned()) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.get<unsigned long long>());
        return QString::fromLatin1(buf, int(r.ptr - buf));
    }
    if (v.is_number_integer()) return num::fmt_int(v.get<long long>());
    if (v.is_number_float()) return form.general ? num::fmt_g(v.get<double>()) : num::repr(v.get<double>());
    return to_qstring(v);
}

}  // namespace hzn::jsonio
