// Sub- and superscript text, formulas, units and powers of ten.
#include "hzn/text_effects.h"
#include "ui_format/fonts.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace hzn::text_effects;

namespace {

// Decodes the UTF-8 bytes of a literal, so texts are compared by character and not by byte.
QString u(const char* s) { return QString::fromUtf8(s); }

// One call of apply: the kind, the input, the expected text, and the number of characters that
// have no form in that kind and stay as they were. "H2O" as "sub" gives "H₂O" with 2 missed, the H
// and the O.
struct FxCase {
    const char* kind;
    const char* in;
    const char* out;
    int missed;
};

TEST(TextEffects, SubAndSuperscriptTable) {
    // The kinds act as toggles. Text wholly in the form goes back to plain ("₂ ₃" to "2 3"), while
    // mixed text is completed ("₂3" to "₂₃"). Blanks and line or paragraph breaks pass through
    // uncounted. A superscript is moved to its subscript where one exists ("²" to "₂"); "ᵇ" has
    // none, so it stays and is not counted, although a plain "b" is. The emoji counts as one miss,
    // though it takes two UTF-16 units in a QString.
    const std::vector<FxCase> cases = {
        {"sub", "", "", 0}, {"sup", "", "", 0},
        {"sub", " ", " ", 0}, {"sup", "\t", "\t", 0},
        {"sub", "2", "₂", 0}, {"sup", "2", "²", 0}, {"sub", "₂", "2", 0},
        {"sub", "₂ ₃", "2 3", 0},
        {"sub", "H2O", "H₂O", 2}, {"sup", "H2O", "ᴴ²ᴼ", 0},
        {"sub", "abc", "ₐbc", 2}, {"sup", "abc", "ᵃᵇᶜ", 0}, {"sup", "ᵃᵇᶜ", "abc", 0},
        {"sub", "ₐbc", "ₐbc", 2},
        {"sub", "₂3", "₂₃", 0}, {"sub", "²", "₂", 0}, {"sub", "ᵇ", "ᵇ", 0},
        {"sub", "-", "₋", 0}, {"sup", "-", "⁻", 0},
        {"sup", "−5", "⁻⁵", 0}, {"sub", "−", "−", 1},
        {"sup", "10⁻⁴", "¹⁰⁻⁴", 0},
        {"sub", "q", "q", 1}, {"sup", "q", "q", 1}, {"sub", "Q", "Q", 1}, {"sup", "Q", "Q", 1},
        {"sub", "😀", "😀", 1},
        {"sup", "a\u2029b\nc", "ᵃ\u2029ᵇ\nᶜ", 0},
        {"sub", "x\u2029", "ₓ\u2029", 0},
        {"sub", "٣", "٣", 1},   // an Arabic-Indic digit has no form here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.in);
        const auto [text, missed] = apply(c.kind, u(c.in));
        EXPECT_EQ(text, u(c.out));
        EXPECT_EQ(missed, c.missed);
        // The transforms are the same as apply with their kind.
        EXPECT_EQ(std::string(c.kind) == "sub" ? subscript(u(c.in)) : superscript(u(c.in)),
                  std::make_pair(text, missed));
    }
}

TEST(TextEffects, NormalAndTests) {
    EXPECT_EQ(normal(u("H₂O ⁻⁴")), "H2O -4");
    EXPECT_EQ(normal(""), "");
    EXPECT_FALSE(is_sub(""));
    // Blank text is in neither form: at least one raised or lowered character is needed. Between
    // such characters blanks are ignored, as the next check shows.
    EXPECT_FALSE(is_sup("  "));
    EXPECT_TRUE(is_sub(u("₂ ₃")));
    EXPECT_FALSE(is_sub(u("₂3")));
    EXPECT_TRUE(is_sup(u("ᵃᵇᶜ")));
    EXPECT_FALSE(is_sup(u("²₂")));
    // Every form goes back to its plain character.
    const QString plain_sub = "0123456789+-=()aehijklmnoprstuvx";
    // A character without a form would stay plain and still survive this round trip. The zero
    // counts at the end of the test rule that out.
    EXPECT_EQ(normal(subscript(plain_sub).first), plain_sub);
    // Letters without a superscript are left out: q in lower case, and C, F, Q, S, X, Y and Z
    // among the capitals.
    const QString plain_sup = "0123456789+-=()abcdefghijklmnoprstuvwxyzABDEGHIJKLMNOPRTUVW";
    EXPECT_EQ(normal(superscript(plain_sup).first), plain_sup);
    EXPECT_EQ(subscript(plain_sub).second, 0);
    EXPECT_EQ(superscript(plain_sup).second, 0);
}

TEST(TextEffects, FormulasTable) {
    // The rows pair each change with near misses. A formula must stand alone: "CO2-rich" changes,
    // but "xCO2", "CO2_" and "pre-CO2" do not. Its letters must read as element symbols, which is
    // why the tag "FIC101" is changed and "PT101" is not. "C2" and "B2" stay as they are, while
    // "H2" and "O2" change. A power of ten needs a caret or an E with a signed exponent: "103" and
    // "10-4" are left alone. The E form drops a plus sign but keeps a leading zero, so "1E+04"
    // ends in "⁰⁴", while "10^+4" keeps its plus.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", ""},
        {"H2S", "H₂S"}, {"CO2-rich", "CO₂-rich"}, {"(CO2)", "(CO₂)"}, {"CO2.", "CO₂."},
        {"xCO2", "xCO2"}, {"CO2_", "CO2_"}, {"CO2é", "CO2é"}, {"pre-CO2", "pre-CO2"},
        {"C2", "C2"}, {"B2", "B2"}, {"H2", "H₂"}, {"O2", "O₂"}, {"O3", "O₃"}, {"Cl2", "Cl₂"}, {"S8", "S₈"},
        {"P4", "P₄"}, {"Co2", "Co2"}, {"CC2", "CC₂"}, {"CO22", "CO₂₂"},
        {"Ca(OH)2", "Ca(OH)₂"}, {"(NH4)2SO4", "(NH₄)₂SO₄"}, {"C12H22O11", "C₁₂H₂₂O₁₁"}, {"H2(SO4", "H₂(SO₄"},
        {"NaCl", "NaCl"}, {"NOx", "NOx"},
        {"FIC101", "FIC₁₀₁"}, {"PSV1", "PSV₁"}, {"PT101", "PT101"}, {"V-101", "V-101"}, {"2H2", "2H2"},
        {"Mg2+", "Mg2+"},
        {"m2", "m²"}, {"km2", "km²"}, {"ft3", "ft³"}, {"100 m2", "100 m²"}, {"m/s2", "m/s²"}, {"Nm3/h", "Nm³/h"},
        {"in2", "in²"}, {"h2", "h²"}, {"yr2", "yr²"}, {"µm2", "µm²"},
        {"50m3", "50m3"}, {"μm2", "μm2"}, {"nm3", "nm3"}, {"Sm3", "Sm3"},
        {"1E-4", "1×10⁻⁴"}, {"1e-4", "1×10⁻⁴"}, {"1.5E-3", "1.5×10⁻³"}, {"1E+4", "1×10⁴"}, {"1E+04", "1×10⁰⁴"},
        {"3.0e+10", "3.0×10¹⁰"}, {"10E-4", "10×10⁻⁴"}, {"1E-4.", "1×10⁻⁴."},
        {"-1E-4", "-1E-4"}, {"V-1E5", "V-1E5"}, {"1E-4x", "1E-4x"},
        {"10^3", "10³"}, {"103", "103"}, {"10-4", "10-4"}, {"10^-4", "10⁻⁴"}, {"10^−4", "10⁻⁴"}, {"10^+4", "10⁺⁴"},
        {"10^34", "10³⁴"}, {"5×10^3", "5×10³"}, {"5·10^3", "5·10³"}, {"5*10^3", "5*10³"}, {"10^3/yr", "10³/yr"},
        {"5x10^3", "5x10^3"}, {"x10^3", "x10^3"}, {"2.10^3", "2.10^3"}, {"10^3m", "10^3m"}, {"E-4", "E-4"},
        {"e5", "e5"},
        {"H2S, CO2 and NH3 at 50 m3/h, 1E-4 /yr", "H₂S, CO₂ and NH₃ at 50 m³/h, 1×10⁻⁴ /yr"},
        // Digits of other scripts are no counts or exponents, and never fail.
        {"H٢O", "H٢O"}, {"1E-٤", "1E-٤"}, {"10^٣", "10^٣"}, {"m٢", "m٢"}, {"ＣＯ２", "ＣＯ２"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        const QString got = formulas(u(in));
        EXPECT_EQ(got, u(out));
        // Every result, run again, comes back unchanged.
        EXPECT_EQ(formulas(got), got);
        // Through apply, this kind reports 0 missed even where the text comes back untouched,
        // unlike "sub" and "sup".
        EXPECT_EQ(apply("formulas", u(in)), std::make_pair(u(out), 0));
    }
}

TEST(TextEffects, ApplyRefusesUnknownKinds) {
    EXPECT_EQ(apply("formulas", "CO2"), std::make_pair(u("CO₂"), 0));
    EXPECT_EQ(apply("sub", "2"), std::make_pair(u("₂"), 0));
    EXPECT_EQ(apply("sup", "-4"), std::make_pair(u("⁻⁴"), 0));
    // An unknown kind must throw; handing the text back unchanged would look like a valid result
    // with nothing missed.
    EXPECT_THROW(apply("bold", "x"), std::out_of_range);
}

}  // namespace
