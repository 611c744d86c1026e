#pragma once
// Subscripts and superscripts in worksheet text, written with the Unicode
// sub- and superscript characters (never rich text), so search, exports and
// comparison see the same characters.  A character is one code point.
// Every operation is a pure function over constant tables.
#include <QString>
#include <utility>

namespace hzn::text_effects {

// (new text, count of characters left unchanged for want of a form)
using Result = std::pair<QString, int>;

// The text with every sub- and superscript character turned back into its
// plain character (the superscript minus into the hyphen-minus).
QString normal(const QString& text);
// True when the text holds a character that is not white space and every
// such character is a subscript (is_sub) or superscript (is_sup) form.
bool is_sub(const QString& text);
bool is_sup(const QString& text);

// Toggling transforms: an all-subscript text goes back to plain characters;
// anything else is mapped into subscript, counting the characters that have
// no subscript form (white space and sub-/superscript characters never count).
Result subscript(const QString& text);
Result superscript(const QString& text);

// Chemical formulas, m2/m3-style units and powers of ten rewritten with sub-
// and superscripts: "H2S, 50 m3/h, 1E-4" -> "H₂S, 50 m³/h, 1×10⁻⁴".  Running
// it on its own output changes nothing.
QString formulas(const QString& text);

// The one entry point of the format strip: kind "sub", "sup" or "formulas";
// throws std::out_of_range for any other kind.
Result apply(const QString& kind, const QString& text);

}  // namespace hzn::text_effects
