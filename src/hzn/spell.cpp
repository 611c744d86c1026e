#include "hzn/spell.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/json_text.h"
#include "hzn/columns.h"
#include "hzn/lists.h"
#include "hzn/study.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <map>

namespace hzn::spell {

// ---------------------------------------------------------------- word data

const QRegularExpression WORD(QStringLiteral(
    "[A-Za-z\\x{C0}-\\x{D6}\\x{D8}-\\x{F6}\\x{F8}-\\x{FF}]+(?:['\\x{2019}][A-Za-z]+)*"));

const QRegularExpression _MASK(QStringLiteral("\\S+@\\S+|https?://\\S+|www\\.\\S+|\\S*\\d\\S*"),
                               QRegularExpression::UseUnicodePropertiesOption);

const QString WORD_LIST_PACKAGE = QStringLiteral("scowl");

namespace {

const char* const VOCABULARY = R"(
hazop hazid lopa hira fmea fmeca swift bowtie qra cpqra alarp rrf rrfs ipl ipls sif sifs sis
bpcs esd esdv esdvs sdv sdvs psv psvs prv prvs tsv rupture bdv bdvs xv mov fcv pcv lcv tcv
cv ssv scssv kov lah lal lahh lall pah pal pahh pall tah tal tahh tall fah fal fahh fall
lzhh lzll pzhh pzll tzhh tzll lsh lsl lshh lsll psh psl pshh psll tsh tsl tshh tsll
ief iel tmel pfd pfdavg sil sils mttr mtbf hft sff ipf safeguarding mawp mawt mdmt
barg bara psig psia kpa mpa degc degf mmwc nm sm scm kg kgs kmol te tpd tph bbl bpd
mmscfd mmscmd mscf lel uel lfl ufl idlh erpg aegl stel twa pel lc lcs ld flammability
overpressure overpressures overpressurisation overpressurization underpressure
depressurisation depressurization depressuring depressurise depressurize repressurise
blowdown blowdowns deinventory deinventorying inventorying deluge deluges firewater
knockout knock-out flare flares flaring vent venting vented flashback backflow backflows
overfill overfilling overfilled overflow boilover boil-over slopover bleve bleves vce vces
uvce jetfire jet-fire poolfire fireball fireballs dispersion toxicity asphyxiation
asphyxiant cryogenic cryogenics embrittlement hydrate hydrates wax waxing sloshing slug
slugging surge surging cavitation cavitate deadhead deadheaded deadheading runaway
exotherm exotherms exothermic endothermic polymerisation polymerization decomposition
pyrophoric peroxide peroxides hydrocarbon hydrocarbons condensate condensates naphtha
mercaptan mercaptans amine amines glycol teg meg lpg lng cng ngl h2s so2 nox sox voc vocs
nitrogen purge purging purged inerting inerted blanketing blanketed
p&id p&ids pfds ufd ufds c&e datasheet datasheets isometric isometrics plot plan
mechanical integrity moc mocs pssr hzn hzns psm rbps ccps osha epa oisd pesb cpcb iec isa
api nfpa asme ansi iso atex hac ex zone zones proof-test proof-tested bypass bypassed
bypassing interlock interlocks interlocked trip trips tripped tripping reset override
overrides overridden setpoint setpoints alarm alarms annunciation annunciator operator
operators operability maintainability deviation deviations guideword guidewords
guide-word node nodes subnode worksheet worksheets scenario scenarios safeguard safeguards
recommendation recommendations mitigated unmitigated residual inherent likelihood
severity severities consequence consequences initiating enabler enablers conditional
modifier modifiers ignition occupancy vulnerability revalidation revalidated
downstream upstream inlet outlet outlets inlets suction discharge reboiler reboilers
condenser condensers accumulator accumulators drum drums separator separators scrubber
scrubbers stripper strippers absorber absorbers debutaniser debutanizer deethaniser
deethanizer depropaniser depropanizer stabiliser stabilizer desalter desalters
heater heaters furnace furnaces exchanger exchangers compressor compressors pump pumps
turbine turbines expander expanders blower blowers agitator agitators reactor reactors
column columns tray trays packing demister demisters mesh strainer strainers filter
filters coalescer coalescers hydrocyclone hydrocyclones pig pigging pigged launcher
receiver receivers manifold manifolds header headers spool spools flange flanges gasket
gaskets valve valves actuator actuators positioner positioners transmitter transmitters
thermowell thermowells orifice orifices rotameter nozzle nozzles
)";

// The words of `text` between runs of white space.  Built as the library
// loads, before main: a plain scan, where a regular expression would first
// have to be compiled.
QSet<QString> split_words(const char* text) {
    const QString all = QString::fromUtf8(text);
    QSet<QString> out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= all.size(); ++i) {
        const bool space = i == all.size() || all[i].isSpace();
        if (space && start >= 0) {
            out.insert(all.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return out;
}

}  // namespace

const QSet<QString> HZN_WORDS = split_words(VOCABULARY);

const std::vector<std::pair<QString, QString>> _UK = {
    {"aluminium", "aluminum"}, {"grey", "gray"},         {"tonne", "ton"},         {"tonnes", "tons"},
    {"whilst", "while"},       {"amongst", "among"},     {"sulphur", "sulfur"},    {"sulphide", "sulfide"},
    {"sulphuric", "sulfuric"}, {"programme", "program"}, {"programmes", "programs"}, {"kerb", "curb"},
    {"tyre", "tire"},          {"tyres", "tires"},       {"storey", "story"},      {"manoeuvre", "maneuver"},
    {"cheque", "check"},       {"gauge", "gage"},        {"draught", "draft"},     {"mould", "mold"},
    {"plough", "plow"},        {"annexe", "annex"},      {"enquiry", "inquiry"},   {"learnt", "learned"},
    {"spilt", "spilled"},
};

const std::vector<UkRule> _UK_RULES = {
    {QRegularExpression("isation(s?)$"), "ization\\1"},
    {QRegularExpression("ise(d|s|r|rs)?$"), "ize\\1"},
    {QRegularExpression("ising$"), "izing"},
    {QRegularExpression("yse(d|s)?$"), "yze\\1"},
    {QRegularExpression("ysing$"), "yzing"},
    {QRegularExpression("our(s|ed|ing|able|ite|ites)?$"), "or\\1"},
    {QRegularExpression("tre(s|d)?$"), "ter\\1"},
    {QRegularExpression("bre(s)?$"), "ber\\1"},
    {QRegularExpression("tred$"), "tered"},
    {QRegularExpression("our(?=is|iz)"), "or"},
    {QRegularExpression("ogue(s)?$"), "og\\1"},
    {QRegularExpression("ence(s)?$"), "ense\\1"},
    {QRegularExpression("ll(ed|ing|er|ers)$"), "l\\1"},
    {QRegularExpression("ae"), "e"},
    {QRegularExpression("oe"), "e"},
};

namespace {

// Every match of the rule replaced; "\1" is the first group's text, or
// nothing when that optional group did not take part.
QString apply_rule(const UkRule& rule, const QString& s) {
    QString out;
    qsizetype last = 0;
    auto it = rule.pattern.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        out += s.mid(last, m.capturedStart() - last);
        QString rep = rule.replacement;
        rep.replace(QStringLiteral("\\1"), m.lastCapturedIndex() >= 1 ? m.captured(1) : QString());
        out += rep;
        last = m.capturedEnd();
    }
    out += s.mid(last);
    return out;
}

}  // namespace

QStringList _us(const QString& word) {
    QStringList out;
    for (const auto& [uk, us] : _UK)
        if (uk == word) out << us;
    QStringList frontier{word};
    for (int pass = 0; pass < 3; ++pass) {
        QStringList next;
        for (const QString& f : frontier)
            for (const UkRule& rule : _UK_RULES) {
                const QString v = apply_rule(rule, f);
                if (v != f && !out.contains(v) && v != word) {
                    out << v;
                    next << v;
                }
            }
        frontier = next;
    }
    return out.mid(0, 40);
}

int cp_to_utf16(const QString& text, int cp) {
    int i = 0;
    const int n = int(text.size());
    while (cp > 0 && i < n) {
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) ++i;
        ++i;
        --cp;
    }
    return i;
}

int utf16_to_cp(const QString& text, int index) {
    int cp = 0;
    index = std::min(index, int(text.size()));
    for (int i = 0; i < index; ++i) {
        if (text[i].isHighSurrogate() && i + 1 < int(text.size()) && text[i + 1].isLowSurrogate()) ++i;
        ++cp;
    }
    return cp;
}

int cp_length(const QString& text) { return utf16_to_cp(text, int(text.size())); }

// ---------------------------------------------------------------- dictionaries

QString personal_path() {
    const QString home = qEnvironmentVariable("ZIRV_HOME");
    const QString folder = home.isEmpty() ? QDir(QDir::homePath()).filePath(".zirv") : home;
    return QDir(folder).filePath("dictionary.txt");
}

namespace {

// The file's words; nullopt when it exists but is not valid UTF-8 (it must
// then not be overwritten).  A missing or unreadable file gives no words.
std::optional<QStringList> read_personal(const QString& path) {
    QByteArray bytes;
    try {
        bytes = files::read_all(path);
    } catch (const hzn::Error&) {
        return QStringList();
    }
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError()) return std::nullopt;
    QStringList out;
    for (const QString& line : text.split(QRegularExpression("\\r\\n|\\n|\\r"))) {
        const QString w = line.trimmed();
        if (!w.isEmpty()) out << w;
    }
    return out;
}

}  // namespace

QStringList load_personal(const QString& path) {
    return read_personal(path.isEmpty() ? personal_path() : path).value_or(QStringList());
}

void save_personal(const QSet<QString>& words, const QString& path_) {
    const QString path = path_.isEmpty() ? personal_path() : path_;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw FileError(QFileInfo(path).absolutePath() + ": the folder could not be created");
    const auto on_disk = read_personal(path);
    if (!on_disk) throw FileError(path + ": the file is not UTF-8 text; it was left unchanged");
    QSet<QString> all = words;
    for (const QString& w : *on_disk) all.insert(w);
    QStringList sorted(all.begin(), all.end());
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        const QString la = a.toLower(), lb = b.toLower();
        return la != lb ? la < lb : a < b;
    });
#ifdef Q_OS_WIN
    const QString eol = QStringLiteral("\r\n");
#else
    const QString eol = QStringLiteral("\n");
#endif
    const QString body = sorted.join(eol) + eol;
    files::write_atomic(path, body.toUtf8());
}

void save_personal(const QStringList& words, const QString& path) {
    save_personal(QSet<QString>(words.begin(), words.end()), path);
}

QStringList study_words(model::Study& study) {
    QStringList texts = lists::get_list(study, "spelling");
    try {
        const QStringList g = lists::guidewords(study);
        const QStringList p = lists::parameters(study);
        texts << g << p;
        QStringList d;
        for (const auto& dev : lists::deviations(study))
            if (dev) d << dev->name;
        texts << d;
        QStringList h;
        for (const auto& hz : lists::hazards(study))
            if (hz) h << hz->hazard;
        const QStringList cats = lists::hazard_categories(study);
        texts << h << cats;
    } catch (const std::exception&) {
        // The pick lists are a bonus: the names below are collected anyway.
    }
    for (const auto& node : study.nodes)
        if (node) texts << node->name;
    for (const auto& m : study.team)
        if (m) texts << m->name;
    for (const auto& d : study.drawings)
        if (d) texts << d->title;
    if (study.info) texts << study.info->title << study.info->facility;
    QStringList out;
    for (const QString& t : texts) {
        auto it = WORD.globalMatch(t);
        while (it.hasNext()) out << it.next().captured(0);
    }
    return out;
}

// ---------------------------------------------------------------- word list

namespace {

std::u32string to_u32(const QString& s) {
    std::u32string out;
    out.reserve(size_t(s.size()));
    for (char32_t c : s.toUcs4()) out.push_back(c);
    return out;
}

QString from_u32(const std::u32string& s) { return QString::fromUcs4(s.data(), qsizetype(s.size())); }

}  // namespace

namespace {

// Each line of the list that reads as "word<tab>frequency" (a frequency of
// no digits, or below 0, does not count), in file order; `take` returns
// false to stop.
template <class Take> void list_lines(const QByteArray& bytes, Take&& take) {
    const char* const data = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype at = 0;
    while (at < n) {
        qsizetype end = bytes.indexOf('\n', at);
        if (end < 0) end = n;
        const QByteArrayView line(data + at, end - at);
        at = end + 1;
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0) continue;
        bool ok = false;
        const int f = line.sliced(tab + 1).trimmed().toInt(&ok);
        if (!ok || f < 0) continue;
        if (!take(line.first(tab), f)) return;
    }
}

}  // namespace

WordList::WordList(QHash<QString, int> freq) : freq_(std::move(freq)) { index(); }

WordList::WordList(QByteArray unread) : unread_(std::move(unread)) {}

void WordList::index() {
    for (auto it = freq_.cbegin(); it != freq_.cend(); ++it) {
        std::u32string w = to_u32(it.key());
        if (by_length_.size() <= w.size()) by_length_.resize(w.size() + 1);
        by_length_[w.size()].push_back(std::move(w));
    }
}

void WordList::take_in() const {
    const QByteArray bytes = std::exchange(unread_, QByteArray());
    QHash<QString, int> freq;
    freq.reserve(bytes.count('\n') + 1);
    list_lines(bytes, [&](QByteArrayView word, int f) {
        freq.insert(QString::fromUtf8(word), f);
        return true;
    });
    freq_ = std::move(freq);
    const_cast<WordList*>(this)->index();
}

QString WordList::folder() { return QDir(files::library_folder()).absoluteFilePath("spell"); }

std::unique_ptr<WordList> WordList::open(const QString& language, const QString& folder_) {
    const QString dir = folder_.isEmpty() ? folder() : folder_;
    QByteArray bytes;
    try {
        bytes = files::read_all(QDir(dir).filePath(language + ".tsv"));
    } catch (const hzn::Error&) {
        return nullptr;
    }
    bool any = false;
    list_lines(bytes, [&](QByteArrayView, int) {
        any = true;
        return false;
    });
    if (!any) return nullptr;
    return std::unique_ptr<WordList>(new WordList(std::move(bytes)));
}

QStringList WordList::known(const QStringList& words) const {
    QStringList out;
    const QHash<QString, int>& freq = table();
    for (const QString& w : words)
        if (freq.contains(w)) out << w;
    return out;
}

namespace {

// A lower bound of the edit distance: every insertion or deletion changes the
// letter counts by one, a replacement by two, a swap not at all.  Letters are
// counted by their low byte; sharing a count can only lower the bound.
struct LetterCounts {
    std::array<int, 256> base{};
    std::array<int, 256> work{};
    int length = 0;

    explicit LetterCounts(const std::u32string& w) : length(int(w.size())) {
        for (char32_t c : w) ++base[c & 0xFF];
        work = base;
    }
    // Whether the letter counts of s differ from the word's by at most limit.
    bool within(const std::u32string& s, int limit) {
        int matched = 0, extra = 0;
        bool ok = true;
        for (char32_t c : s) {
            int& k = work[c & 0xFF];
            if (k > 0) {
                --k;
                ++matched;
            } else if (++extra > limit) {
                ok = false;
                break;
            }
        }
        for (char32_t c : s) work[c & 0xFF] = base[c & 0xFF];
        return ok && (length - matched) + extra <= limit;
    }
};

// The least number of insertions, deletions, replacements and swaps of two
// neighbouring letters that turn a into b, edits allowed to meet (so "ca" is
// two edits from "abc": swapped, then one letter inserted between).
int edit_count(const std::u32string& a, const std::u32string& b) {
    const int la = int(a.size()), lb = int(b.size());
    const int far = la + lb;
    const int w = lb + 2;
    std::vector<int> d(std::size_t((la + 2) * w), 0);
    auto at = [&](int i, int j) -> int& { return d[std::size_t(i * w + j)]; };
    at(0, 0) = far;
    for (int i = 0; i <= la; ++i) {
        at(i + 1, 0) = far;
        at(i + 1, 1) = i;
    }
    for (int j = 0; j <= lb; ++j) {
        at(0, j + 1) = far;
        at(1, j + 1) = j;
    }
    std::vector<std::pair<char32_t, int>> last_row;   // letter -> last row of a holding it
    auto row_of = [&](char32_t c) {
        for (const auto& [l, r] : last_row)
            if (l == c) return r;
        return 0;
    };
    for (int i = 1; i <= la; ++i) {
        int last_col = 0;
        for (int j = 1; j <= lb; ++j) {
            const int k = row_of(b[std::size_t(j - 1)]);
            const int l = last_col;
            int cost = 1;
            if (a[std::size_t(i - 1)] == b[std::size_t(j - 1)]) {
                cost = 0;
                last_col = j;
            }
            at(i + 1, j + 1) = std::min({at(i, j) + cost, at(i + 1, j) + 1, at(i, j + 1) + 1,
                                         at(k, l) + (i - k - 1) + 1 + (j - l - 1)});
        }
        const char32_t c = a[std::size_t(i - 1)];
        bool found = false;
        for (auto& [l, r] : last_row)
            if (l == c) {
                r = i;
                found = true;
            }
        if (!found) last_row.emplace_back(c, i);
    }
    return at(la + 1, lb + 1);
}

}  // namespace

// The words within two edits are found among the words at most two letters
// longer or shorter, so the work grows with the number of such words and not
// with the number of strings two edits away (which grows with the square of
// the word's length).
QStringList WordList::candidates(const QString& word) const {
    (void)table();
    const std::u32string w = to_u32(word);
    const int n = int(w.size());
    LetterCounts counts(w);
    QStringList out;
    for (int len = std::max(0, n - 2); len <= n + 2 && len < int(by_length_.size()); ++len)
        for (const std::u32string& c : by_length_[std::size_t(len)]) {
            if (c == w || !counts.within(c, 4)) continue;
            if (edit_count(w, c) <= 2) out << from_u32(c);
        }
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------- speller

namespace {

bool cased(char32_t c) { return QChar::isUpper(c) || QChar::isLower(c) || QChar::isTitleCase(c); }

bool all_upper(const QString& s) {
    bool any = false;
    for (char32_t c : s.toUcs4()) {
        if (!cased(c)) continue;
        any = true;
        if (QChar::isLower(c)) return false;
    }
    return any;
}

}  // namespace

Speller::Speller(const QStringList& extra_, const QStringList& personal_, const QString& language, const QString& folder)
    : Speller(WordList::open(language, folder), extra_, personal_) {}

Speller::Speller(std::unique_ptr<WordList> list, const QStringList& extra_, const QStringList& personal_)
    : words(HZN_WORDS), _sc(std::move(list)) {
    for (const QString& w : personal_) personal.insert(_norm(w));
    set_extra(extra_);
    _cache.clear();
}

QString Speller::_norm(const QString& word) {
    QString w = word.toLower();
    w.replace(QChar(0x2019), QChar('\''));
    return w;
}

void Speller::set_extra(const QStringList& list) {
    extra.clear();
    for (const QString& w : list) extra.insert(_norm(w));
    _cache = {};
    ++_generation;
}

void Speller::add(const QString& word) {
    personal.insert(_norm(word));
    _cache = {};
    ++_generation;
}

void Speller::ignore(const QString& word) {
    ignored.insert(_norm(word));
    _cache = {};
    ++_generation;
}

bool Speller::_skip(const QString& tok) {
    const QList<uint> cps = tok.toUcs4();
    if (cps.size() <= 1) return true;
    if (all_upper(tok)) return true;
    QString stripped = tok;
    while (stripped.endsWith('s')) stripped.chop(1);
    if (all_upper(stripped)) return true;
    for (qsizetype i = 1; i < cps.size(); ++i)
        if (QChar::isUpper(cps[i])) return true;
    return false;
}

bool Speller::list_holds_any(const QString& w) const {
    if (_sc->holds(w)) return true;
    for (const QString& u : _us(w))
        if (_sc->holds(u)) return true;
    return false;
}

bool Speller::known(const QString& word) {
    const QString w = _norm(word);
    if (auto it = _cache.constFind(w); it != _cache.constEnd()) return *it;
    QString base = w;
    if (base.endsWith(QStringLiteral("'s"))) base.chop(2);
    auto in_sets = [this](const QString& x) {
        return words.contains(x) || extra.contains(x) || personal.contains(x) || ignored.contains(x);
    };
    bool ok = in_sets(w) || in_sets(base);
    if (!ok && _sc) {
        ok = list_holds_any(base);
        if (!ok && base.endsWith('s')) {
            const QString stem = base.left(base.size() - 1);
            ok = list_holds_any(stem) || words.contains(stem);
        }
    } else if (!ok) {
        ok = true;
    }
    _cache.insert(w, ok);
    return ok;
}

std::vector<WordSpan> Speller::errors(const QString& text) {
    std::vector<WordSpan> out;
    if (text.isEmpty()) return out;
    QString masked = text;
    auto mi = _MASK.globalMatch(text);
    while (mi.hasNext()) {
        const auto m = mi.next();
        for (qsizetype i = m.capturedStart(); i < m.capturedEnd(); ++i) masked[i] = QChar(' ');
    }
    auto wi = WORD.globalMatch(masked);
    while (wi.hasNext()) {
        const auto m = wi.next();
        const QString tok = m.captured(0);
        if (_skip(tok) || known(tok)) continue;
        out.push_back({utf16_to_cp(text, int(m.capturedStart())), utf16_to_cp(text, int(m.capturedEnd())), tok});
    }
    return out;
}

QStringList Speller::suggest(const QString& word, int n) const {
    if (!_sc || n <= 0) return {};
    if (cp_length(word) > MAX_SUGGEST_LENGTH) return {};
    const QString lw = word.toLower();
    QStringList cands_list = _sc->candidates(lw);
    QSet<QString> cands(cands_list.begin(), cands_list.end());
    cands.remove(lw);
    const int len = cp_length(lw);
    for (const QSet<QString>* set : {&words, &extra, &personal})
        for (const QString& c : *set) {
            if (c == lw || cands.contains(c)) continue;
            if (std::abs(cp_length(c) - len) > 2) continue;
            if (_dist(c, lw) <= 2) cands.insert(c);
        }
    struct Key { int dist; int freq; QString word; };
    std::vector<Key> keys;
    keys.reserve(size_t(cands.size()));
    for (const QString& c : cands) keys.push_back({_dist(c, lw), _sc->word_frequency(c), c});
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.dist != b.dist) return a.dist < b.dist;
        if (a.freq != b.freq) return a.freq > b.freq;
        return a.word.toUcs4() < b.word.toUcs4();
    });
    QStringList out;
    for (const Key& k : keys) {
        const QString c2 = _case_like(k.word, word);
        if (!out.contains(c2)) out << c2;
        if (out.size() >= n) break;
    }
    return out;
}

int _dist(const QString& a_, const QString& b_) {
    const QList<uint> a = a_.toUcs4(), b = b_.toUcs4();
    const size_t la = size_t(a.size()), lb = size_t(b.size());
    std::vector<std::vector<int>> d(la + 1, std::vector<int>(lb + 1, 0));
    for (size_t i = 0; i <= la; ++i) d[i][0] = int(i);
    for (size_t j = 0; j <= lb; ++j) d[0][j] = int(j);
    for (size_t i = 1; i <= la; ++i)
        for (size_t j = 1; j <= lb; ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[la][lb];
}

QString _case_like(const QString& word, const QString& like) {
    if (all_upper(like)) return word.toUpper();
    const QList<uint> lc = like.toUcs4();
    if (!lc.isEmpty() && QChar::isUpper(lc[0])) {
        QList<uint> wc = word.toUcs4();
        if (wc.isEmpty()) return word;
        const QString first = QString::fromUcs4(reinterpret_cast<const char32_t*>(wc.constData()), 1).toUpper();
        return first + QString::fromUcs4(reinterpret_cast<const char32_t*>(wc.constData()) + 1, wc.size() - 1);
    }
    return word;
}

QString replace_word(const QString& text, int start, int end, const QString& new_) {
    const int s = cp_to_utf16(text, start), e = cp_to_utf16(text, std::max(start, end));
    return text.left(s) + new_ + text.mid(e);
}

QString replace_all(const QString& text, const QString& old, const QString& new_) {
    // Most texts do not hold the word at all: no pattern is built for them.
    if (old.isEmpty() || !text.contains(old)) return text;
    const QRegularExpression re("(?<![\\w'])" + QRegularExpression::escape(old) + "(?![\\w'])",
                                QRegularExpression::UseUnicodePropertiesOption);
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += new_;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

// ---------------------------------------------------------------- places

namespace {

// A value that is none, empty, zero or false reads as the empty text.
QString value_text(const json& v) { return jsonio::value_text(v, {.falsy_empty = true}); }

QString cut_number(const QString& number, int parts) {
    QStringList p = number.split('.');
    if (p.size() <= parts) return number;
    p.erase(p.end() - parts, p.end());
    return p.join('.');
}

}  // namespace

std::vector<Place> places(const model::Ptr<model::Study>& study, const QStringList& methods) {
    std::vector<Place> out;
    if (!study) return out;
    QSet<QString> seen_cells, seen_sg, seen_rec;
    for (const QString& method : methods) {
        std::vector<model::Ptr<model::ColumnDef>> kept;
        for (const auto& col : columns::visible(*study, method)) {
            if (!col) continue;
            const bool list_col = col->builtin && (col->key == "safeguards" || col->key == "recommendations");
            const bool text_col = (col->type == "text" || col->type == "choice") &&
                                  (!col->builtin || columns::EDITABLE_BUILTIN.contains(col->key));
            if (list_col || text_col) kept.push_back(col);
        }
        if (kept.empty()) continue;
        const QString mlabel = model::label_of(model::METHOD_LABEL, method, method);
        for (const columns::Ctx& c : columns::contexts(*study, method)) {
            const QString nnum = c.node ? columns::node_number(*study, *c.node) : QString();
            for (const auto& col : kept) {
                const QString level = columns::cell_level(*col);
                QString rid, number;
                if (level == "item" && c.item) {
                    rid = c.item->id;
                    number = c.cause ? cut_number(c.number, 2) : c.number;
                } else if (level == "cause" && c.cause) {
                    rid = c.cause->id;
                    number = c.consequence ? cut_number(c.number, 1) : c.number;
                } else if (level == "consequence" && c.consequence) {
                    rid = c.consequence->id;
                    number = c.number;
                } else {
                    continue;
                }
                const QString where = "Node " + nnum + " · " + mlabel + " " + number + " · " +
                                      columns::full_label(*col, method);
                if (col->builtin && col->key == "safeguards") {
                    if (level != "consequence") continue;
                    for (const auto& sg : c.consequence->safeguards) {
                        if (!sg || seen_sg.contains(sg->id)) continue;
                        seen_sg.insert(sg->id);
                        out.push_back({where, rid, col->key, [sg] { return sg->text; },
                                       [sg](const QString& t) { sg->text = t; }});
                    }
                } else if (col->builtin && col->key == "recommendations") {
                    if (level != "consequence") continue;
                    for (const QString& id : c.consequence->recommendation_ids) {
                        auto rec = study::rec_by_id(*study, id);
                        if (!rec || seen_rec.contains(rec->id)) continue;
                        seen_rec.insert(rec->id);
                        out.push_back({where + " · " + rec->ref, rid, col->key, [rec] { return rec->text; },
                                       [rec](const QString& t) { rec->text = t; }});
                    }
                } else {
                    const QString key = rid + QChar(0x1f) + col->key;
                    if (seen_cells.contains(key)) continue;
                    seen_cells.insert(key);
                    auto ctx = std::make_shared<columns::Ctx>(c.node, c.item, c.cause, c.consequence, c.number);
                    out.push_back({where, rid, col->key,
                                   [study, col, ctx] { return value_text(columns::edit_value(*study, *col, *ctx)); },
                                   [study, col, ctx](const QString& t) {
                                       columns::set_value(*study, *col, *ctx, json(t.toStdString()));
                                   }});
                }
            }
        }
    }
    return out;
}

}  // namespace hzn::spell
