#include "core/numbers.h"

#include "core/errors.h"

#include <QChar>
#include <QList>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace hzn::num {

namespace {

// Shortest round-trip digits of a finite, non-zero-or-zero double, split into
// the digit string (no leading zeros, at least one digit) and the position of
// the decimal point relative to the first digit (Python's "decpt").
struct ShortDigits {
    bool negative = false;
    std::string digits;
    int decpt = 0;
};

ShortDigits shortest_digits(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    ShortDigits out;
    size_t pos = 0;
    if (!s.empty() && s[0] == '-') {
        out.negative = true;
        pos = 1;
    }
    const size_t e = s.find('e', pos);
    for (size_t i = pos; i < e; ++i)
        if (s[i] != '.')
            out.digits.push_back(s[i]);
    int exponent = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
    out.decpt = exponent + 1;
    return out;
}

std::string format_precision(double v, std::chars_format fmt, int precision) {
    // Large enough for any double in fixed notation with the given precision.
    std::string buf(static_cast<size_t>(precision) + 400, '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, precision);
    buf.resize(static_cast<size_t>(res.ptr - buf.data()));
    return buf;
}

// Text of a non-finite value as Python writes it in %-formatting.
std::optional<QString> nonfinite_text(double v) {
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    return std::nullopt;
}

// White space around a number, as Python's float()/int() accept it: the
// information separators U+001C..U+001F are not blanks there.
bool is_ws(char32_t c) {
    return QChar::isSpace(c);
}

// The text with surrounding white space removed, as UTF-32, with decimal
// digits of any script turned into ASCII digits (as Python's float()/int()).
// Returns false when a character that can never be part of a number appears
// outside ASCII.
bool normalise_number_text(const QString& text, std::string& out) {
    const QList<uint> cps = text.toUcs4();
    qsizetype b = 0, e = cps.size();
    while (b < e && is_ws(cps[b]))
        ++b;
    while (e > b && is_ws(cps[e - 1]))
        --e;
    out.clear();
    out.reserve(static_cast<size_t>(e - b));
    for (qsizetype i = b; i < e; ++i) {
        const char32_t c = cps[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (QChar::category(c) == QChar::Number_DecimalDigit && QChar::digitValue(c) >= 0) {
            out.push_back(static_cast<char>('0' + QChar::digitValue(c)));
        } else {
            return false;
        }
    }
    return true;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Removes single underscores that stand between two digits; false when an
// underscore stands anywhere else.
bool drop_underscores(std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (i == 0 || i + 1 >= s.size() || !is_ascii_digit(s[i - 1]) || !is_ascii_digit(s[i + 1]))
                return false;
            continue;
        }
        out.push_back(s[i]);
    }
    s.swap(out);
    return true;
}

bool iequals(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

QString repr(double v) {
    if (auto t = nonfinite_text(v))
        return *t;
    const ShortDigits d = shortest_digits(v);
    const int n = static_cast<int>(d.digits.size());
    std::string out;
    if (d.negative)
        out.push_back('-');
    if (d.decpt <= -4 || d.decpt > 16) {
        out.push_back(d.digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(d.digits, 1, std::string::npos);
        }
        const int exponent = d.decpt - 1;
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int mag = exponent < 0 ? -exponent : exponent;
        if (mag < 10)
            out.push_back('0');
        out.append(std::to_string(mag));
    } else if (d.decpt <= 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-d.decpt), '0');
        out.append(d.digits);
    } else if (d.decpt >= n) {
        out.append(d.digits);
        out.append(static_cast<size_t>(d.decpt - n), '0');
        out.append(".0");
    } else {
        out.append(d.digits, 0, static_cast<size_t>(d.decpt));
        out.push_back('.');
        out.append(d.digits, static_cast<size_t>(d.decpt), std::string::npos);
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString fmt_g(double v, int precision) {
    if (auto t = nonfinite_text(v))
        return *t;
    if (precision < 0)
        precision = 6;
    return QString::fromStdString(format_precision(v, std::chars_format::general, precision));
}

QString fmt_e(double v, int precision) {
    if (auto t = nonfinite_text(v))
        return *t;
    if (precision < 0)
        precision = 6;
    return QString::fromStdString(format_precision(v, std::chars_format::scientific, precision));
}

QString fmt_f(double v, int precision) {
    if (auto t = nonfinite_text(v))
        return *t;
    if (precision < 0)
        precision = 6;
    return QString::fromStdString(format_precision(v, std::chars_format::fixed, precision));
}

QString seconds_text(int ms) { return ms % 1000 == 0 ? fmt_int(ms / 1000) : fmt_g(ms / 1000.0, 3); }

QString fmt_int(long long v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, static_cast<qsizetype>(res.ptr - buf));
}

double round_half_even(double v, int ndigits) {
    // Python's limits: beyond them the value is already exact, or rounds to zero.
    constexpr int NDIGITS_MAX = 323;
    constexpr int NDIGITS_MIN = -308;
    if (!std::isfinite(v) || v == 0.0)
        return v;
    if (ndigits > NDIGITS_MAX)
        return v;
    if (ndigits < NDIGITS_MIN)
        return 0.0 * v;
    if (ndigits == 0)
        return std::nearbyint(v);

    std::string digits;
    if (ndigits > 0) {
        // Correctly rounded (ties to even on the exact binary value).
        digits = format_precision(v, std::chars_format::fixed, ndigits);
    } else {
        // Round the exact decimal expansion at the 10^-ndigits place.
        if (std::fabs(v) < 1.0)
            return 0.0 * v;
        // A double of magnitude >= 1 has at most 52 fractional binary digits,
        // so 60 decimals give its exact value.
        std::string exact = format_precision(v, std::chars_format::fixed, 60);
        const bool negative = exact[0] == '-';
        if (negative)
            exact.erase(0, 1);
        const size_t point = exact.find('.');
        std::string ipart = exact.substr(0, point);
        const std::string fpart = exact.substr(point + 1);
        const size_t k = static_cast<size_t>(-ndigits);
        if (k > ipart.size()) {
            // |v| < 10^(k-1) <= 0.5 * 10^k: always rounds to zero.
            return 0.0 * v;
        }
        const size_t keep = ipart.size() - k;
        std::string head = ipart.substr(0, keep);
        const std::string tail = ipart.substr(keep);
        const bool fraction_nonzero = fpart.find_first_not_of('0') != std::string::npos;
        bool up;
        if (tail[0] > '5') {
            up = true;
        } else if (tail[0] < '5') {
            up = false;
        } else {
            const bool rest_nonzero =
                tail.find_first_not_of('0', 1) != std::string::npos || fraction_nonzero;
            if (rest_nonzero) {
                up = true;
            } else {
                const int last = head.empty() ? 0 : head.back() - '0';
                up = (last % 2) == 1;
            }
        }
        if (head.empty())
            head = "0";
        if (up) {
            int i = static_cast<int>(head.size()) - 1;
            while (i >= 0 && head[static_cast<size_t>(i)] == '9') {
                head[static_cast<size_t>(i)] = '0';
                --i;
            }
            if (i < 0)
                head.insert(head.begin(), '1');
            else
                ++head[static_cast<size_t>(i)];
        }
        digits = (negative ? "-" : "") + head + "e" + std::to_string(k);
    }
    double out = 0.0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (res.ec == std::errc::result_out_of_range)
        throw hzn::Error(QStringLiteral("rounded value too large to represent"));
    if (out == 0.0 && std::signbit(v))
        out = -0.0;
    return out;
}

std::optional<double> parse_double(const QString& text, bool allow_nonfinite) {
    std::string s;
    if (!normalise_number_text(text, s) || s.empty())
        return std::nullopt;

    size_t pos = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        pos = 1;
    }
    const std::string body = s.substr(pos);
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        if (!allow_nonfinite)
            return std::nullopt;
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (iequals(body, "nan")) {
        if (!allow_nonfinite)
            return std::nullopt;
        return std::numeric_limits<double>::quiet_NaN();
    }

    std::string num = body;
    if (!drop_underscores(num))
        return std::nullopt;
    // Grammar: digits [ "." [digits] ] | "." digits, then [ (e|E) [sign] digits ].
    size_t i = 0;
    size_t mantissa_digits = 0;
    while (i < num.size() && is_ascii_digit(num[i])) {
        ++i;
        ++mantissa_digits;
    }
    if (i < num.size() && num[i] == '.') {
        ++i;
        while (i < num.size() && is_ascii_digit(num[i])) {
            ++i;
            ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0)
        return std::nullopt;
    if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
        ++i;
        if (i < num.size() && (num[i] == '+' || num[i] == '-'))
            ++i;
        size_t exp_digits = 0;
        while (i < num.size() && is_ascii_digit(num[i])) {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0)
            return std::nullopt;
    }
    if (i != num.size())
        return std::nullopt;

    double value = 0.0;
    auto res = std::from_chars(num.data(), num.data() + num.size(), value, std::chars_format::general);
    if (res.ptr != num.data() + num.size())
        return std::nullopt;
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: tell which from the decimal exponent of the
        // first significant digit.
        long long first = 0;   // exponent of the first non-zero digit
        bool found = false;
        long long position = 0;
        size_t j = 0;
        size_t int_len = 0;
        while (j < num.size() && is_ascii_digit(num[j]))
            ++j;
        int_len = j;
        for (size_t q = 0; q < num.size() && !found; ++q) {
            const char c = num[q];
            if (c == 'e' || c == 'E')
                break;
            if (c == '.')
                continue;
            if (c != '0') {
                found = true;
                position = q < int_len ? static_cast<long long>(int_len - q - 1)
                                       : -static_cast<long long>(q - int_len);
            }
        }
        long long exp_value = 0;
        const size_t epos = num.find_first_of("eE");
        if (epos != std::string::npos) {
            // Clamp: the sign of the total is all that matters here.
            std::string ex = num.substr(epos + 1);
            bool eneg = false;
            size_t z = 0;
            if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
                eneg = ex[0] == '-';
                z = 1;
            }
            for (; z < ex.size(); ++z) {
                exp_value = exp_value * 10 + (ex[z] - '0');
                if (exp_value > 100000)
                    exp_value = 100000;
            }
            if (eneg)
                exp_value = -exp_value;
        }
        first = position + exp_value;
        value = (found && first > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc()) {
        return std::nullopt;
    }
    if (negative)
        value = -value;
    if (!allow_nonfinite && !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> parse_int(const QString& text) {
    std::string s;
    if (!normalise_number_text(text, s) || s.empty())
        return std::nullopt;
    size_t pos = 0;
    if (s[0] == '+' || s[0] == '-')
        pos = 1;
    if (pos < s.size() && s[pos] == '_')
        return std::nullopt;
    std::string digits = s.substr(pos);
    if (digits.empty() || !drop_underscores(digits))
        return std::nullopt;
    for (char c : digits)
        if (!is_ascii_digit(c))
            return std::nullopt;
    if (s[0] == '-')
        digits.insert(digits.begin(), '-');
    long long value = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

namespace {

// Shewchuk's exact summation over finite values (Python's msum).  Returns
// false on an intermediate overflow.
bool exact_sum(const std::vector<double>& values, double scale, double& result) {
    std::vector<double> partials;
    for (double value : values) {
        double x = scale == 1.0 ? value : value * scale;
        size_t i = 0;
        for (double y : partials) {
            if (std::fabs(x) < std::fabs(y))
                std::swap(x, y);
            const double hi = x + y;
            const double lo = y - (hi - x);
            if (lo != 0.0)
                partials[i++] = lo;
            x = hi;
        }
        partials.resize(i);
        if (x != 0.0) {   // zeros (of either sign) never become partials
            if (!std::isfinite(x))
                return false;
            partials.push_back(x);
        }
    }
    double hi = 0.0;
    size_t n = partials.size();
    if (n > 0) {
        hi = partials[--n];
        double lo = 0.0;
        while (n > 0) {
            const double x = hi;
            const double y = partials[--n];
            hi = x + y;
            const double yr = hi - x;
            lo = y - yr;
            if (lo != 0.0)
                break;
        }
        // Half-way case: make the rounding follow the sign of what remains.
        if (n > 0 && ((lo < 0.0 && partials[n - 1] < 0.0) || (lo > 0.0 && partials[n - 1] > 0.0))) {
            const double y = lo * 2.0;
            const double x = hi + y;
            const double yr = x - hi;
            if (y == yr)
                hi = x;
        }
    }
    result = hi;
    return true;
}

}  // namespace

double fsum(const std::vector<double>& values) {
    double special_sum = 0.0;
    double inf_sum = 0.0;
    bool special = false;
    std::vector<double> finite;
    finite.reserve(values.size());
    for (double v : values) {
        if (!std::isfinite(v)) {
            special = true;
            if (std::isinf(v))
                inf_sum += v;
            special_sum += v;
        } else {
            finite.push_back(v);
        }
    }
    if (special) {
        // NaN for NaN in the values and for +inf and -inf together.
        return std::isnan(inf_sum) ? std::numeric_limits<double>::quiet_NaN() : special_sum;
    }
    double result = 0.0;
    if (exact_sum(finite, 1.0, result))
        return result;
    // An intermediate sum overflowed although the values are finite: sum them
    // scaled down by a power of two and scale the exact result back (an
    // infinite result when it is truly beyond the range of a double).
    int k = 2;
    for (size_t n = finite.size(); n > 1; n >>= 1)
        ++k;
    exact_sum(finite, std::ldexp(1.0, -k), result);
    return std::ldexp(result, k);
}

bool is_positive_finite(std::optional<double> v) {
    return v.has_value() && std::isfinite(*v) && *v > 0.0;
}

}  // namespace hzn::num
