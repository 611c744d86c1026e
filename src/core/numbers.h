#pragma once
// Locale-independent number texts and number parsing.
// Never use printf or iostream formatting for numbers: they follow the
// user's locale once Qt runs.  Everything here is built on std::to_chars.
#include <QString>
#include <optional>
#include <vector>

namespace hzn::num {

// Shortest text that reads back to the same double, as Python's repr:
// 0.1 -> "0.1", 1e-05 -> "1e-05", 1e16 -> "1e+16", 2.0 -> "2.0",
// inf -> "inf", -inf -> "-inf", nan -> "nan".
QString repr(double v);

// printf-style conversions, exactly as "%g", "%.Ng", "%.Ne", "%.Nf".
QString fmt_g(double v, int precision = 6);   // "%.{precision}g"; fmt_g(0.0001) -> "0.0001"
QString fmt_e(double v, int precision);       // "%.{precision}e"; fmt_e(0.1, 0) -> "1e-01"
QString fmt_f(double v, int precision);       // "%.{precision}f"

// Python's str(int) / "%d".
QString fmt_int(long long v);

// A time limit in milliseconds as seconds for the user: "30", "1.5".
QString seconds_text(int ms);

// Round half to even to a number of decimals, as Python's round(v, nd).
double round_half_even(double v, int ndigits = 0);

// Parses a typed number: surrounding Unicode blanks allowed, sign,
// decimal point, exponent; "inf"/"nan" accepted only when allow_nonfinite.
// Returns none for anything else (empty text included).
std::optional<double> parse_double(const QString& text, bool allow_nonfinite = false);

// Parses a whole number (optional sign, digits, surrounding blanks);
// none when it is not one or does not fit.
std::optional<long long> parse_int(const QString& text);

// Exact sum of doubles (Python's math.fsum).
double fsum(const std::vector<double>& values);

// True for a finite number greater than zero.
bool is_positive_finite(std::optional<double> v);

}  // namespace hzn::num
