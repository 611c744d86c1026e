/*
 * Turns plain text into Unicode sub- and superscripts and back by looking up single code points,
 * and finds chemical formulas, units and powers of ten with regular expressions. The two lookup
 * tables come from parallel strings, and NORMAL() is their inverse; map_into() works with a target
 * table and that inverse. formulas() runs four passes, each on the result of the one before.
 * Tables and patterns are function-local statics, built at first use and constant afterwards.
 */
#include "hzn/text_effects.h"

#include <QChar>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

namespace hzn::text_effects {

namespace {

using Table = QHash<char32_t, char32_t>;

// Entry i of one string is paired with entry i of the other, counted in code points, so both must
// list their characters in the same order. A surplus at the end of the longer string is dropped
// silently, and one character left out in the middle shifts the pairs after it.
Table pair_up(const QString& plain, const QString& forms) {
    const auto p = plain.toUcs4(), f = forms.toUcs4();
    Table t;
    for (qsizetype i = 0; i < p.size() && i < f.size(); ++i) t.insert(p[i], f[i]);
    return t;
}

const Table& SUB() {
    static const Table t = pair_up(QStringLiteral("0123456789+-=()aehijklmnoprstuvx"),
                                   QStringLiteral(u"₀₁₂₃₄₅₆₇₈₉₊₋₌₍₎ₐₑₕᵢⱼₖₗₘₙₒₚᵣₛₜᵤᵥₓ"));
    return t;
}

const QString& SUP_PLAIN() {
    // Lower case lacks q, and of the capitals C, F, Q, S, X, Y and Z have no entry. The order must
    // match SUP_FORMS().
    static const QString s = QStringLiteral("0123456789+-=()abcdefghijklmnoprstuvwxyzABDEGHIJKLMNOPRTUVW");
    return s;
}
const QString& SUP_FORMS() {
    static const QString s = QStringLiteral(u"⁰¹²³⁴⁵⁶⁷⁸⁹⁺⁻⁼⁽⁾ᵃᵇᶜᵈᵉᶠᵍʰⁱʲᵏˡᵐⁿᵒᵖʳˢᵗᵘᵛʷˣʸᶻᴬᴮᴰᴱᴳᴴᴵᴶᴷᴸᴹᴺᴼᴾᴿᵀᵁⱽᵂ");
    return s;
}

const Table& SUP() {
    static const Table t = [] {
        Table t = pair_up(SUP_PLAIN(), SUP_FORMS());
        t.insert(U'\u2212', U'\u207B');   // the minus sign, too
        return t;
    }();
    return t;
}

// Sub- or superscript form -> plain character (the minus sign entry left out,
// so the superscript minus goes back to the hyphen-minus).
const Table& NORMAL() {
    static const Table t = [] {
        Table t;
        for (auto it = SUB().begin(); it != SUB().end(); ++it) t.insert(it.value(), it.key());
        // Built from the strings and not from SUP(), where the hyphen-minus and U+2212 both lead
        // to the superscript minus: inverting that would leave the winner to the hash's
        // unspecified order.
        const Table sup = pair_up(SUP_PLAIN(), SUP_FORMS());
        for (auto it = sup.begin(); it != sup.end(); ++it) t.insert(it.value(), it.key());
        return t;
    }();
    return t;
}

QSet<char32_t> values_of(const Table& t) {
    QSet<char32_t> s;
    for (auto v : t) s.insert(v);
    return s;
}

bool is_space(char32_t c) { return QChar::isSpace(c); }

QString from_ucs4(const QList<char32_t>& cps) {
    return QString::fromUcs4(cps.constData(), cps.size());
}

// Tries three cases per code point: a direct entry, then a sub- or superscript form taken back to
// plain and looked up again, then the character as it is. Into SUB(), "x²b" gives "ₓ₂b" with 1
// missed: x maps directly, ² goes by way of 2, and b has no form.
Result map_into(const QString& text, const Table& table) {
    QList<char32_t> out;
    int missed = 0;
    const auto& normal = NORMAL();
    for (char32_t c : text.toUcs4()) {
        if (auto it = table.find(c); it != table.end()) {
            out << it.value();
            continue;
        }
        if (auto n = normal.find(c); n != normal.end()) {
            if (auto it = table.find(n.value()); it != table.end()) {
                out << it.value();
                continue;
            }
            out << c;   // a form with no counterpart in the table: left, not counted
            continue;
        }
        out << c;
        if (!is_space(c)) ++missed;
    }
    return {from_ucs4(out), missed};
}

// The flag makes empty or all-blank text answer false, so subscript() and superscript() send such
// text through map_into(), which leaves it as it is, instead of toggling it back.
bool all_in(const QString& text, const QSet<char32_t>& forms) {
    bool any = false;
    for (char32_t c : text.toUcs4()) {
        if (is_space(c)) continue;
        any = true;
        if (!forms.contains(c)) return false;
    }
    return any;
}

// Digits are the ASCII digits 0 to 9: a digit of another script is a word
// character for the look-arounds but never a count or an exponent.
const QRegularExpression& ELEM() {
    static const QRegularExpression r(QStringLiteral("[A-Z][a-z]?"));
    return r;
}
const QRegularExpression& FORMULA() {
    // Symbols with counts, or groups of them in parentheses that are not nested. With Unicode
    // properties on, \w also covers the subscript digits, so "H₂S" is not matched a second time.
    static const QRegularExpression r(
        QStringLiteral(R"((?<![\w-])((?:[A-Z][a-z]?[0-9]*|\((?:[A-Z][a-z]?[0-9]*)+\)[0-9]*)+)(?![\w]))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return r;
}
const QRegularExpression& UNIT() {
    static const QRegularExpression r(
        QString::fromUtf8(R"((?<![\w])((?:[kcmdµu]?m|ft|in|N?m|s|h|yr)[23])(?![\w\d]))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return r;
}
const QRegularExpression& MANTISSA() {
    static const QRegularExpression r(
        QStringLiteral(R"((?<![\w.-])([0-9]+(?:\.[0-9]+)?)[Ee]([-+]?[0-9]+)(?![\w\d]))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return r;
}
const QRegularExpression& POWER() {
    static const QRegularExpression r(
        QString::fromUtf8(R"((?<![\w.])(10|[Ee])\^?([-−+]?[0-9]+)(?![\w\d]))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return r;
}

const QSet<QString>& ELEMENTS() {
    static const QSet<QString> s = [] {
        const QStringList l = QStringLiteral(
            "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se Br Kr "
            "Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb "
            "Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu")
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return QSet<QString>(l.begin(), l.end());
    }();
    return s;
}

// Molecules of one element, some with more than two atoms. formula_token() looks up the whole
// token, count included.
const QSet<QString>& DIATOMIC() {
    static const QSet<QString> s{"H2", "N2", "O2", "O3", "F2", "Cl2", "Br2", "I2", "S8", "P4"};
    return s;
}

bool ascii_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

QString sub_digits(const QString& s) {
    QString out;
    for (QChar c : s) out += ascii_digit(c) ? QChar(char16_t(0x2080 + (c.unicode() - '0'))) : c;
    return out;
}

// Each character of an exponent by its superscript form.
QString sup_all(const QString& s) {
    QString out;
    for (QChar c : s) {
        auto it = SUP().find(c.unicode());
        out += it != SUP().end() ? QString(QChar(char16_t(it.value()))) : QString(c);
    }
    return out;
}

// Subscripts the digits when every symbol in the token is an element and there are at least two
// symbols or the token is a listed molecule. "CO2" splits into C and O and becomes "CO₂"; "Co2" is
// the single symbol Co and stays, as do "T1", where T is no element, and "CO", which has no digit.
QString formula_token(const QString& tok) {
    if (!std::any_of(tok.begin(), tok.end(), ascii_digit)) return tok;
    int symbols = 0;
    for (auto it = ELEM().globalMatch(tok); it.hasNext();) {
        const QString sym = it.next().captured(0);
        if (!ELEMENTS().contains(sym)) return tok;
        ++symbols;
    }
    if (symbols == 1 && !DIATOMIC().contains(tok)) return tok;
    return sub_digits(tok);
}

// Replaces every match of `r` in `text` by what `fn` makes of it.
template <class F>
QString replace_all(const QString& text, const QRegularExpression& r, F fn) {
    QString out;
    qsizetype last = 0;
    for (auto it = r.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart(0) - last);
        out += fn(m);
        last = m.capturedEnd(0);
    }
    out += text.mid(last);
    return out;
}

}  // namespace

QString normal(const QString& text) {
    QList<char32_t> out;
    const auto& n = NORMAL();
    for (char32_t c : text.toUcs4()) out << n.value(c, c);
    return from_ucs4(out);
}

bool is_sub(const QString& text) {
    static const QSet<char32_t> forms = values_of(SUB());
    return all_in(text, forms);
}

bool is_sup(const QString& text) {
    static const QSet<char32_t> forms = values_of(SUP());
    return all_in(text, forms);
}

Result subscript(const QString& text) {
    // Only a text that is wholly subscript toggles: "₁₂" goes back to "12", while "₁2" is mapped
    // to "₁₂".
    if (is_sub(text)) return {normal(text), 0};
    return map_into(text, SUB());
}

Result superscript(const QString& text) {
    if (is_sup(text)) return {normal(text), 0};
    return map_into(text, SUP());
}

QString formulas(const QString& text) {
    // "Nm3" matches in this pass as a symbol with a count, is no element and so comes through
    // unchanged for the unit pass to make "Nm³".
    QString t = replace_all(text, FORMULA(), [](const QRegularExpressionMatch& m) { return formula_token(m.captured(1)); });
    t = replace_all(t, UNIT(), [](const QRegularExpressionMatch& m) {
        const QString u = m.captured(1);
        return u.left(u.size() - 1) + (u.back() == QLatin1Char('2') ? QStringLiteral(u"²") : QStringLiteral(u"³"));
    });
    t = replace_all(t, MANTISSA(), [](const QRegularExpressionMatch& m) {
        QString e = m.captured(2);
        // "1E+3" and "1E3" both become "1×10³".
        if (e.startsWith(QLatin1Char('+'))) e.remove(0, 1);
        return m.captured(1) + QStringLiteral(u"×10") + sup_all(e);
    });
    t = replace_all(t, POWER(), [](const QRegularExpressionMatch& m) {
        // The caret is required because "100" matches too, as 10 followed by 0, and so does
        // "10-12"; both stay as typed. "10^-4" becomes "10⁻⁴".
        if (m.captured(1) != QLatin1String("10") || !m.captured(0).contains(QLatin1Char('^'))) return m.captured(0);
        QString e = m.captured(2);
        e.replace(QChar(0x2212), QLatin1Char('-'));
        return QStringLiteral("10") + sup_all(e);
    });
    return t;
}

Result apply(const QString& kind, const QString& text) {
    if (kind == QLatin1String("formulas")) return {formulas(text), 0};
    if (kind == QLatin1String("sub")) return subscript(text);
    if (kind == QLatin1String("sup")) return superscript(text);
    throw std::out_of_range("unknown text effect: " + kind.toStdString());
}

}  // namespace hzn::text_effects
