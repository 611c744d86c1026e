// The speller, its vocabulary, British forms, personal dictionary, study words
// and the English word list.
#include "hzn/spell.h"

#include "core/errors.h"
#include "hzn/lists.h"
#include "support/builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace hzn;
using namespace hzn::spell;

namespace {

// A word list of a few words with frequencies.
std::unique_ptr<WordList> small_list(std::initializer_list<std::pair<const char*, int>> words) {
    // Inserting replaces an earlier entry, so when a word is given twice the last frequency holds.
    QHash<QString, int> h;
    for (const auto& [w, f] : words) h.insert(QString::fromUtf8(w), f);
    return std::make_unique<WordList>(std::move(h));
}

// The American forms color, vaporized and maneuver stand here without their British ones, so a
// British word is found known through the conversion and not by a direct hit. The frequencies
// matter too: plump at 40 has to come before pimp at 30 among the suggestions.
std::unique_ptr<WordList> basic_list() {
    return small_list({{"the", 90}, {"pump", 60}, {"plump", 40}, {"pimp", 30}, {"seal", 60}, {"here", 90},
                       {"color", 80}, {"vaporized", 40}, {"maneuver", 50}, {"a", 90}, {"is", 90},
                       {"ten", 80}, {"tea", 80}, {"leak", 60}, {"valve", 60}});
}

QStringList words_of(const std::vector<WordSpan>& errs) {
    QStringList out;
    for (const auto& e : errs) out << e.word;
    return out;
}

// Sets an environment variable for the life of the object and puts the former state back at the
// end of the scope, also when an ASSERT leaves the test early.
struct EnvGuard {
    QByteArray name, old;
    bool had;
    // The old value is read in the initialisers, which run before the body overwrites it.
    EnvGuard(const char* n, const QByteArray& v) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        qputenv(n, v);
    }
    // A variable that was not set is removed again. Writing back the empty old value would leave
    // it set but empty, which is a different state.
    ~EnvGuard() { had ? qputenv(name.constData(), old) : qunsetenv(name.constData()); }
};

}  // namespace

TEST(SpellDist, Table) {
    // A swap of two neighbours costs one edit, so teh to the is 1. A swapped pair is not edited
    // again, so ca to abc is 3 and not swap plus insertion. Case counts, and letters are counted
    // rather than bytes: été to ete is 2.
    struct C { const char* a; const char* b; int d; };
    for (const C& c : std::initializer_list<C>{{"teh", "the", 1}, {"ca", "abc", 3}, {"", "abc", 3}, {"abc", "", 3},
                                               {"pump", "pump", 0}, {"pmup", "pump", 1}, {"Pump", "pump", 1},
                                               {"kitten", "sitting", 3}, {"été", "ete", 2}})
        EXPECT_EQ(_dist(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.d) << c.a << " / " << c.b;
}

TEST(SpellUs, Table) {
    // The lists are compared in order. In vapourised two places can change, our to or and s to z,
    // each alone or both together, which gives three forms. A form need not be a real word, as
    // centerd shows, and a word with nothing to change gives an empty list.
    struct C { const char* w; QStringList us; };
    for (const C& c : std::initializer_list<C>{
             {"colour", {"color"}},
             {"grey", {"gray"}},
             {"programmes", {"programs"}},
             {"centred", {"centerd", "centered"}},
             {"colourising", {"colourizing", "colorising", "colorizing"}},
             {"manoeuvres", {"maneuvres"}},
             {"vapourised", {"vapourized", "vaporised", "vaporized"}},
             {"pump", {}},
         }) {
        EXPECT_EQ(_us(c.w), c.us) << c.w;
    }
    // For these words the exact forms are left open and just the rules are checked: the word
    // itself is not among its forms, none is repeated, and there are 40 at most, however many
    // changes combine.
    for (const char* w : {"colourisations", "anaemiae", "organisers", "travelled"}) {
        const QStringList us = _us(w);
        EXPECT_FALSE(us.contains(w));
        EXPECT_EQ(QSet<QString>(us.begin(), us.end()).size(), us.size());
        EXPECT_LE(us.size(), 40);
    }
}

TEST(SpellSkip, Table) {
    // Skipped are single letters, words in capitals with or without a plural s, and words with a
    // capital after a small letter, such as iPhone. One capital at the start is ordinary writing,
    // so Pump and Ok are still checked.
    struct C { const char* tok; bool skip; };
    for (const C& c : std::initializer_list<C>{{"a", true}, {"I", true}, {"PSV", true}, {"PSVs", true},
                                               {"ESDVs", true}, {"O'NEILL", true}, {"iPhone", true},
                                               {"McAdam", true}, {"Pump", false}, {"pump", false},
                                               {"s", true}, {"ss", false}, {"Ok", false}})
        EXPECT_EQ(Speller::_skip(QString::fromUtf8(c.tok)), c.skip) << c.tok;
}

TEST(SpellKnown, Table) {
    // Zorbex is an extra word, and these follow a stricter rule than the word list. The possessive
    // zorbex's is known, but the plural zorbexs is not, while pumps is accepted from pump.
    Speller sp(basic_list(), {"Zorbex"}, {});
    struct C { const char* w; bool known; };
    for (const C& c : std::initializer_list<C>{
             {"pump", true}, {"Pump", true}, {"pumps", true}, {"pump's", true}, {"colour", true},
             {"vapourised", true}, {"manoeuvres", true}, {"lopas", true}, {"hazop", true},
             {"zorbex", true}, {"zorbex's", true}, {"zorbexs", false}, {"pmup", false},
             {"O\u2019Brien\u2019s", false}})
        EXPECT_EQ(sp.known(QString::fromUtf8(c.w)), c.known) << c.w;
    // Normalizing lowers the case and turns the curly apostrophe into the plain one, but keeps the
    // ending. The possessive is dealt with in a separate step of the lookup.
    EXPECT_EQ(Speller::_norm(QString::fromUtf8("O\u2019Brien\u2019s")), "o'brien's");
}

TEST(SpellErrors, PositionsMaskAndTokens) {
    Speller sp(basic_list());
    EXPECT_TRUE(sp.errors("").empty());
    // Tags, numbers, e-mail addresses and links are never reported.
    const QString text = "a I PSV PSVs iPhone LZHH-102 P-101A 3rd me@x.org, https://x.io/q?a=b. www.pmup.com; pmup";
    // The misspelt pmup occurs twice, once inside the link and once at the end. The offsets below
    // prove that the last one is reported: it fills the final four characters.
    const auto errs = sp.errors(text);
    ASSERT_EQ(words_of(errs), QStringList({"pmup"}));
    EXPECT_EQ(errs[0].start, text.size() - 4);
    EXPECT_EQ(errs[0].end, text.size());
    // The apostrophe after a plural is no part of the word.
    const auto e2 = sp.errors("the pumps' seel");
    ASSERT_EQ(e2.size(), 1u);
    EXPECT_EQ(e2[0].word, "seel");
}

TEST(SpellErrors, OffsetsCountCodePoints) {
    Speller sp(basic_list());
    const QString text = QString::fromUtf8("\U0001F525 the pmup");   // one code point, two UTF-16 units
    const auto errs = sp.errors(text);
    ASSERT_EQ(errs.size(), 1u);
    // The emoji is at 0, a space at 1, "the" at 2 to 4 and a space at 5, so pmup runs from 6 up to
    // but not including 10. In UTF-16 units it would start at 7.
    EXPECT_EQ(errs[0].start, 6);
    EXPECT_EQ(errs[0].end, 10);
    // replace_word takes the offsets as errors gives them, in code points. Passing UTF-16
    // positions would cut one place too late after the emoji.
    EXPECT_EQ(replace_word(text, errs[0].start, errs[0].end, "pump"), QString::fromUtf8("\U0001F525 the pump"));
    EXPECT_EQ(cp_to_utf16(text, 6), 7);
    EXPECT_EQ(utf16_to_cp(text, 7), 6);
}

TEST(SpellErrors, AddAndIgnoreTakeEffectAtOnce) {
    Speller sp(basic_list());
    // The same text is asked again after each change, so an answer remembered from before the
    // change would show up as a failure.
    EXPECT_EQ(words_of(sp.errors("pmup flurb")), QStringList({"pmup", "flurb"}));
    sp.add("Flurb");
    EXPECT_EQ(words_of(sp.errors("pmup flurb")), QStringList({"pmup"}));
    sp.ignore("pmup");
    EXPECT_TRUE(sp.errors("pmup flurb").empty());
    // The word was added as Flurb but is stored in small letters, the form in which lookups find
    // it.
    EXPECT_TRUE(sp.personal.contains("flurb"));
    sp.set_extra({"Wibble"});
    EXPECT_TRUE(sp.errors("wibble").empty());
}

TEST(SpellErrors, NoWordListFlagsNothing) {
    QTemporaryDir dir;
    // The folder is empty, so there is no word list to open. Without one a speller must treat each
    // word as known, or it would mark the whole text as wrong.
    Speller sp({}, {}, "en", dir.path());
    EXPECT_FALSE(sp.available());
    EXPECT_TRUE(sp.errors("pmup xqzt flurb").empty());
    EXPECT_TRUE(sp.suggest("pmup").isEmpty());
    EXPECT_TRUE(sp.known("xqzt"));
}

TEST(SpellSuggest, Table) {
    Speller sp(basic_list());
    // want holds just the head of the expected list, as further suggestions may follow it; n is
    // the upper limit passed to suggest.
    struct C { const char* w; int n; QStringList want; };
    for (const C& c : std::initializer_list<C>{
             {"pmup", 6, {"pump", "plump", "pimp"}},   // transposition first; then plump by frequency
             {"Pmup", 2, {"Pump", "Plump"}},
             {"PMUP", 1, {"PUMP"}},
             {"pmup", 0, {}},
         }) {
        const QStringList got = sp.suggest(c.w, c.n);
        // pump is one swap away from pmup, while plump and pimp are two edits away, so distance
        // decides first. Between those two the frequency decides, 40 against 30. The case of the
        // typed word is then put on the suggestions.
        EXPECT_EQ(got.mid(0, c.want.size()), c.want) << c.w;
        EXPECT_LE(got.size(), c.n);
    }
    // Never the word itself; every suggestion for "Teh" capitalised; none repeated.
    const QStringList teh = sp.suggest("Teh");
    // An assertion, because first() below must not be called on an empty list.
    ASSERT_FALSE(teh.isEmpty());
    EXPECT_EQ(teh.first(), "The");
    for (const QString& s : teh) EXPECT_TRUE(s[0].isUpper()) << s.toStdString();
    EXPECT_EQ(QSet<QString>(teh.begin(), teh.end()).size(), teh.size());
    // A word that is in the list is not offered as its own correction.
    EXPECT_FALSE(sp.suggest("pump").contains("pump"));
    // Own words are offered too.
    EXPECT_TRUE(sp.suggest("hazpo").contains("hazop"));
    // A long run of letters gives nothing (and does not take long).
    EXPECT_TRUE(sp.suggest(QString(41, 'q')).isEmpty());
}

TEST(SpellCaseLike, Table) {
    struct C { const char* w; const char* like; const char* out; };
    for (const C& c : std::initializer_list<C>{{"pump", "PMUP", "PUMP"}, {"pump", "Pmup", "Pump"},
                                               {"pump", "pmup", "pump"}, {"pump", "I", "PUMP"},
                                               {"pump", "", "pump"}, {"élan", "Elan", "Élan"}})
        EXPECT_EQ(_case_like(QString::fromUtf8(c.w), QString::fromUtf8(c.like)), QString::fromUtf8(c.out));
}

TEST(SpellReplace, Table) {
    // Matching respects case and takes whole words: pump's, pumps and Pump stay, and so does
    // pump_x, as the underscore belongs to the word. Both strings are plain text, so the dot in
    // a.b does not match axb, and \1 and $0 are inserted as they stand.
    struct C { const char* text; const char* old; const char* nw; const char* out; };
    for (const C& c : std::initializer_list<C>{
             {"the pump's pump pumps Pump", "pump", "valve", "the pump's valve pumps Pump"},
             {"pump pump", "pump", "a\\1$0", "a\\1$0 a\\1$0"},
             {"nothing here", "pump", "valve", "nothing here"},
             {"été pump_x pump", "pump", "valve", "été pump_x valve"},
             {"a.b a.b axb", "a.b", "c", "c c axb"},
         })
        EXPECT_EQ(replace_all(QString::fromUtf8(c.text), c.old, QString::fromUtf8(c.nw)), QString::fromUtf8(c.out));
    // The end offset is exclusive: pmup takes up places 4 to 7.
    EXPECT_EQ(replace_word("the pmup here", 4, 8, "pump"), "the pump here");
}

TEST(SpellVocabulary, Constants) {
    // The sizes of the vocabulary and of the two British tables are fixed in this test, so adding
    // or removing an entry means changing the number here too.
    EXPECT_EQ(HZN_WORDS.size(), 440);
    for (const char* w : {"hazop", "p&id", "knock-out", "h2s", "nozzles", "sif", "pfd"}) EXPECT_TRUE(HZN_WORDS.contains(w)) << w;
    // The first and last words of the list, and no word holding white space or empty.
    for (const char* w : {"hazop", "nozzles", "hazid", "bowtie", "orifices"}) EXPECT_TRUE(HZN_WORDS.contains(w)) << w;
    for (const QString& w : HZN_WORDS) {
        EXPECT_FALSE(w.isEmpty());
        EXPECT_FALSE(w.contains(QRegularExpression(QStringLiteral("\\s")))) << w.toStdString();
    }
    EXPECT_EQ(_UK.size(), 25u);
    EXPECT_EQ(_UK_RULES.size(), 15u);
}

// ---------------------------------------------------------------- personal dictionary

TEST(SpellPersonal, PathFollowsZirvHome) {
    {
        // Each guard has its own block, so the first is undone before the second notes the old
        // value.
        EnvGuard g("ZIRV_HOME", "/some/where");
        EXPECT_EQ(personal_path(), "/some/where/dictionary.txt");
    }
    {
        // An empty value counts as not set, so the path falls back to the home folder instead of
        // becoming one at the root.
        EnvGuard g("ZIRV_HOME", "");
        EXPECT_EQ(personal_path(), QDir(QDir::homePath()).filePath(".zirv/dictionary.txt"));
    }
}

TEST(SpellPersonal, LoadSaveRoundTrip) {
    QTemporaryDir dir;
    // Neither sub nor home exists yet, so saving has to create both levels. The guard is declared
    // after the folder and is therefore undone first, before the folder is removed.
    EnvGuard g("ZIRV_HOME", (dir.path() + "/sub/home").toUtf8());
    EXPECT_TRUE(load_personal().isEmpty());   // no file
    save_personal(QStringList{"zeta", "Alpha", "beta", "zeta"});   // folder created, repeats once
    QFile f(personal_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are compared, not the loaded words, since this also fixes the order, the single
    // line feeds and the one at the end.
    EXPECT_EQ(f.readAll(), QByteArray("Alpha\nbeta\nzeta\n"));
    f.close();
    EXPECT_EQ(load_personal(), QStringList({"Alpha", "beta", "zeta"}));

    // Blank lines and spaces around words are dropped; case stays.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("  One \r\n\n   \nTWO\r\n");
    // Closing writes out what is still buffered. Without it load_personal could read an empty or
    // partial file.
    f.close();
    EXPECT_EQ(load_personal(), QStringList({"One", "TWO"}));

    // Words another copy wrote are kept on saving.
    save_personal(QStringList{"three"});
    // The order ignores case: three stands between One and TWO, where an order by character code
    // would put it last.
    EXPECT_EQ(load_personal(), QStringList({"One", "three", "TWO"}));

    // An empty set on an empty file gives one line end.
    const QString other = dir.path() + "/other.txt";
    // A path given as the second argument is used in place of the one from ZIRV_HOME, so the
    // dictionary saved above plays no part.
    save_personal(QStringList{}, other);
    QFile o(other);
    ASSERT_TRUE(o.open(QIODevice::ReadOnly));
    EXPECT_EQ(o.readAll(), QByteArray("\n"));
}

TEST(SpellPersonal, LinkAndInvalidUtf8AreNotWritten) {
    QTemporaryDir dir;
    const QString target = dir.path() + "/real.txt";
    {
        // The inner block closes the file at its end, so the text is on disk before the link is
        // made and read through.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep\n");
    }
    const QString link = dir.path() + "/dictionary.txt";
    ASSERT_TRUE(QFile::link(target, link));
    // Saving must refuse a link rather than write through it or replace it. The target is read
    // back below to show that its text stayed.
    EXPECT_THROW(save_personal(QStringList{"new"}, link), hzn::FileError);
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("keep\n"));
    t.close();

    const QString bad = dir.path() + "/bad.txt";
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes FF and FE do not occur in valid UTF-8. The space after \xfe matters: it ends
        // the escape, which would otherwise swallow the b of broken as one more hex digit.
        f.write("ok\n\xff\xfe broken\n");
    }
    // The whole file is rejected, including its readable first line. Because loading gives
    // nothing, saving must not go on as if the file were empty: that would wipe out the word ok.
    EXPECT_TRUE(load_personal(bad).isEmpty());
    try {
        save_personal(QStringList{"new"}, bad);
        FAIL() << "expected a file error";
    } catch (const hzn::FileError& e) {
        // Caught by hand instead of with EXPECT_THROW, because the message has to name the
        // encoding as the cause.
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf("UTF-8"), -1);
    }
    QFile b(bad);
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("ok\n\xff\xfe broken\n"));
    // A folder counts as no dictionary.
    EXPECT_TRUE(load_personal(dir.path()).isEmpty());
}

// ---------------------------------------------------------------- study words

TEST(SpellStudyWords, NamesOfTheStudy) {
    auto st = testkit::build_study({});
    // A name is split into words of letters: the tag V-101 gives V, and its number is dropped.
    st->nodes[0]->name = "Feed Drum V-101";
    st->info->title = "Zorbex unit";
    st->info->facility = "Quuxton";
    // This is one entry of two words. It has to come out as flare and knockout, because the
    // speller looks words up one at a time.
    lists::editable_list(*st, "spelling") << "flare knockout";
    const QStringList w = study_words(*st);
    for (const char* x : {"Feed", "Drum", "V", "Zorbex", "Quuxton", "flare", "knockout"}) EXPECT_TRUE(w.contains(x)) << x;
    EXPECT_FALSE(w.contains("101"));
    // The words of the spelling list come before those from names.
    EXPECT_EQ(w.indexOf("flare"), 0);
    // The study words go in as extra words, which are compared without regard to case, so Quuxton
    // is also known as quuxton.
    Speller sp(basic_list(), w);
    EXPECT_TRUE(sp.known("quuxton"));
}

// ---------------------------------------------------------------- word list

TEST(SpellWordList, CandidatesAndMissingFile) {
    auto wl = basic_list();
    const QStringList c = wl->candidates("pmup");
    EXPECT_TRUE(c.contains("pump"));
    EXPECT_TRUE(c.contains("plump"));
    EXPECT_FALSE(c.contains("pmup"));
    // The answer keeps the order of the question and leaves out what the list does not hold.
    EXPECT_EQ(wl->known({"pump", "xyz", "seal"}), QStringList({"pump", "seal"}));
    EXPECT_EQ(wl->word_frequency("pump"), 60);
    // The trade vocabulary is separate from the word list: hazop is a known word to a speller, yet
    // has no frequency here.
    EXPECT_EQ(wl->word_frequency("hazop"), 0);

    QTemporaryDir dir;
    EXPECT_EQ(WordList::open("en", dir.path()), nullptr);
    QFile f(dir.path() + "/en.tsv");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("pump\t60\nvalve\t70\nbroken line\n");
    f.close();
    auto opened = WordList::open("en", dir.path());
    ASSERT_NE(opened, nullptr);
    // The line without a tab is passed over and does not make the file unusable.
    EXPECT_EQ(opened->size(), 2);
    EXPECT_EQ(opened->word_frequency("valve"), 70);
}

// A list opened from its file takes its words in at the first question, and
// answers as the list built from the same words at once: the lines that do
// not read as word and frequency are left out, the last of two lines of one
// word holds, a line may end in CR LF, and a file of no such line is no list.
TEST(SpellWordList, OpenedListAnswersAsTheListOfItsWords) {
    QTemporaryDir dir;
    // Each call replaces the whole file. The file object ends with the lambda, which closes it, so
    // the text is complete when the list is opened.
    auto write = [&](const QByteArray& text) {
        QFile f(dir.path() + "/en.tsv");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    // Four lines that fail in different ways: no tab, no word, a negative frequency and one that
    // is not a number. Opening must notice that no line is usable, even though it leaves taking
    // the words in for later.
    write("broken line\n\tnoword\nneg\t-3\nnodigits\tx\n");
    EXPECT_EQ(WordList::open("en", dir.path()), nullptr);

    // Five words remain of these eight lines. The second pump line wins with 65, the spaces around
    // 12 are ignored, and the last line counts although it has no line end.
    write("pump\t60\r\nvalve\t70\nplump\t40\nbroken line\npump\t65\n\u00e9t\u00e9\t 12 \nneg\t-1\nseal\t60");
    auto opened = WordList::open("en", dir.path());
    ASSERT_NE(opened, nullptr);
    // This has to be checked before the first question, since candidates below makes the list take
    // its words in.
    EXPECT_FALSE(opened->taken_in());   // opening reads no word in
    const WordList built(QHash<QString, int>{
        {"pump", 65}, {"valve", 70}, {"plump", 40}, {QStringLiteral("\u00e9t\u00e9"), 12}, {"seal", 60}});
    EXPECT_EQ(opened->candidates("pmup"), built.candidates("pmup"));
    EXPECT_TRUE(opened->taken_in());
    EXPECT_EQ(opened->size(), built.size());
    // neg and broken line are asked as well: both lists must deny them and give the same
    // frequency.
    for (const QString& w : {QStringLiteral("pump"), QStringLiteral("valve"), QStringLiteral("\u00e9t\u00e9"),
                             QStringLiteral("seal"), QStringLiteral("neg"), QStringLiteral("broken line")}) {
        EXPECT_EQ(opened->holds(w), built.holds(w)) << w.toStdString();
        EXPECT_EQ(opened->word_frequency(w), built.word_frequency(w)) << w.toStdString();
    }

    // A speller over an opened list judges and suggests from the file's words.
    write("pump\t60\nvalve\t70\nthe\t90\nis\t90\n");
    Speller sp(WordList::open("en", dir.path()));
    ASSERT_TRUE(sp.available());
    EXPECT_TRUE(sp.errors(QString()).empty());
    EXPECT_EQ(words_of(sp.errors("The pmup is wronk")), QStringList({"pmup", "wronk"}));
    // value(0) gives an empty string when there are no suggestions, so a failure is reported
    // instead of reading past the end.
    EXPECT_EQ(sp.suggest("pmup").value(0), "pump");
}

// Every word within two edits (deletion, insertion, replacement, swap of two
// neighbours), found by trying every string two such edits away: the
// reference the length-bucketed search must agree with.
QStringList two_edits_of(const WordList& wl, const QStringList& list, const QString& word) {
    // A letter that occurs in no listed word cannot be part of a hit, so trying just the letters
    // of the list loses nothing and keeps the number of strings down.
    QSet<char32_t> seen;
    for (const QString& w : list)
        for (char32_t c : w.toUcs4()) seen.insert(c);
    const std::vector<char32_t> letters(seen.begin(), seen.end());
    // Gives the strings one edit away, repeats included. For four letters and an alphabet of L
    // these are 4 deletions, 3 swaps, 4L replacements and 5L insertions.
    auto one = [&](const std::u32string& s) {
        std::vector<std::u32string> out;
        for (size_t i = 0; i < s.size(); ++i) out.push_back(s.substr(0, i) + s.substr(i + 1));
        // Written as i + 1 < size because size() - 1 would wrap round to a huge number for an
        // empty string.
        for (size_t i = 0; i + 1 < s.size(); ++i) {
            std::u32string t = s;
            std::swap(t[i], t[i + 1]);
            out.push_back(t);
        }
        // Runs one place past the last letter so that a letter can also be added at the end; the
        // replacement inside is limited to places that exist.
        for (size_t i = 0; i <= s.size(); ++i)
            for (char32_t c : letters) {
                if (i < s.size()) {
                    std::u32string t = s;
                    t[i] = c;
                    out.push_back(t);
                }
                std::u32string t = s;
                t.insert(t.begin() + std::ptrdiff_t(i), c);
                out.push_back(t);
            }
        return out;
    };
    std::u32string w;
    for (char32_t c : word.toUcs4()) w.push_back(c);
    QSet<QString> found;
    auto keep = [&](const std::u32string& e) {
        const QString q = QString::fromUcs4(e.data(), qsizetype(e.size()));
        if (wl.holds(q)) found.insert(q);
    };
    // The second edit works on the result of the first, so it may fall inside a swapped pair: ca
    // becomes ac and then abc. This is wider than _dist, which puts that pair at 3.
    for (const auto& e1 : one(w)) {
        keep(e1);
        for (const auto& e2 : one(e1)) keep(e2);
    }
    // Two edits can cancel each other and lead back to the word, which candidates leaves out too.
    found.remove(word);
    QStringList out(found.begin(), found.end());
    // The set has no fixed order. Sorting makes the comparison possible and also means that
    // candidates must return its words in this order.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SpellWordList, CandidatesAreEveryWordWithinTwoEdits) {
    const QStringList list = {"abc", "ab", "b", "pump", "plump", "pumps", "pimp", "umpire", "sump", "caf\u00e9",
                              "cafe", "na\u00efve", "naive", "seal", "seals", "steal", "sale", "tea", "eat", "ate"};
    QHash<QString, int> h;
    for (const QString& w : list) h.insert(w, 1);
    const WordList wl(h);
    // "ca" -> "abc" takes a swap and an insertion between the swapped letters.
    EXPECT_TRUE(wl.candidates("ca").contains("abc"));
    // The edges are in here: the empty word reaches b and ab by insertions alone, cafe is itself
    // listed and must give just its neighbours, and xyzxyz reaches nothing, as none of its letters
    // occurs in the list.
    for (const char* w : {"", "a", "ca", "pmup", "pupm", "umpier", "cafe", "caef", "niave", "tae", "slae", "staels",
                          "q", "xyzxyz"}) {
        const QString word = QString::fromUtf8(w);
        EXPECT_EQ(wl.candidates(word), two_edits_of(wl, list, word)) << w;
    }
}

// The suggestions menu waits for suggest: long words must not take longer
// the way the strings two edits away grow (with the square of the length).
TEST(SpellSuggest, LongWordsAnswerQuickly) {
    QHash<QString, int> h;
    // The name has 45 letters, so it is doubled and cut to exactly 64, the longest word that still
    // gets suggestions.
    const QString long_word = QString("pneumonoultramicroscopicsilicovolcanoconiosis").repeated(2).left(64);
    h.insert(long_word, 5);
    h.insert("pump", 60);
    Speller sp(std::make_unique<WordList>(h));
    QString typo = long_word;
    // The letters at these places are t and r. Two equal letters would leave the word unchanged,
    // and suggest does not offer a word for itself.
    std::swap(typo[10], typo[11]);
    EXPECT_EQ(sp.suggest(typo), QStringList({long_word}));   // a 64-letter word still gets suggestions
    // With the added x the word is still two edits from the listed one, so the empty answer comes
    // from the length limit and not from the distance.
    EXPECT_TRUE(sp.suggest(typo + "x").isEmpty());            // beyond 64 letters: none
}

#ifdef HZN_HAVE_SPELL_DATA
TEST(SpellWordList, BuiltDataFile) {
    // Built without arguments, the speller looks in the default folder, which the assertion prints
    // when no list is found there.
    Speller sp;
    ASSERT_TRUE(sp.available()) << WordList::folder().toStdString();
    EXPECT_EQ(sp.suggest("pmup").value(0), "pump");
    // Covers British spellings, a possessive and a contraction in one sentence that must pass
    // without a report.
    EXPECT_TRUE(sp.errors("The colour of the pump's seal is grey; it doesn't leak.").empty());
    EXPECT_EQ(words_of(sp.errors("The pmup is here")), QStringList({"pmup"}));
}

TEST(SpellSuggest, LongWordsAnswerQuicklyWithTheBuiltList) {
    Speller sp;
    ASSERT_TRUE(sp.available());
    // The words are taken in at the first question asked of the list: ask
    // one before the clock starts, so that only the suggestions are timed.
    ASSERT_EQ(sp.suggest("pmup").value(0), "pump");
    // These are 60 letters, which is why the text is doubled below before the word of 64 is cut
    // from it.
    const QString letters = QStringLiteral("internationalisationcounterrevolutionariesoverpressurisation");
    for (int len : {4, 20, 40, 64}) {
        QString word = letters.repeated(2).left(len);
        // Swaps n and t near the start, so each length is asked as a misspelling. The shortest
        // length, 4, still has both places.
        std::swap(word[1], word[2]);
        QElapsedTimer t;
        t.start();
        const QStringList got = sp.suggest(word);
        // Nanoseconds divided by a million give milliseconds with their fraction, which whole
        // milliseconds would lose for short answers.
        const double ms = double(t.nsecsElapsed()) / 1e6;
        std::printf("suggest for %d letters: %.1f ms (%d suggestions)\n", len, ms, int(got.size()));
        // Under 100 ms in a plain build; the bound leaves room for the sanitizers.
        EXPECT_LT(ms, 1000.0) << len;
    }
    // A long word with i and o swapped near its end: the right one must come first, not merely be
    // found quickly.
    EXPECT_EQ(sp.suggest("overpressurisatoin").value(0), "overpressurisation");
}
#endif
