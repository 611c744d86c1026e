#pragma once
// The speller: the built-in process-safety vocabulary, British spellings,
// the personal dictionary, the study's own words, an English word list with
// frequencies, and the places of editable worksheet text.  Qt Core only.
//
// Offsets and lengths of words count Unicode code points, not the UTF-16
// units of QString; cp_to_utf16 / utf16_to_cp convert at the boundary.
#include "hzn/model.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace hzn::spell {

// ---------------------------------------------------------------- word data

extern const QRegularExpression WORD;    // one word
extern const QRegularExpression _MASK;   // text never judged
extern const QSet<QString> HZN_WORDS;    // the built-in vocabulary
extern const std::vector<std::pair<QString, QString>> _UK;   // British -> American
struct UkRule {
    QRegularExpression pattern;
    QString replacement;   // "\1" stands for the first group (empty when it did not take part)
};
extern const std::vector<UkRule> _UK_RULES;

// The name of the package the English word list comes from.
extern const QString WORD_LIST_PACKAGE;   // "scowl"

// The American spellings of a British word, without the word, at most 40.
QStringList _us(const QString& word);

// Code-point offset <-> UTF-16 index of a text.
int cp_to_utf16(const QString& text, int cp);
int utf16_to_cp(const QString& text, int index);
int cp_length(const QString& text);

// ---------------------------------------------------------------- dictionaries

// ZIRV_HOME (when set and not empty) or ~/.zirv, joined with "dictionary.txt".
QString personal_path();
// The words of the file, trimmed, in file order; a missing, unreadable or
// undecodable file gives an empty list.
QStringList load_personal(const QString& path = QString());
// Writes the distinct words, sorted by their lower-case form, one a line,
// ending with a line end, together with the words the file already holds
// (another running copy may have added some).  Written atomically: a link or
// a non-regular file is refused, and a file that is not valid UTF-8 is never
// overwritten.  Throws hzn::FileError.
void save_personal(const QStringList& words, const QString& path = QString());
void save_personal(const QSet<QString>& words, const QString& path = QString());

// The words the study uses as names (study dictionary, guide words,
// parameters, deviations, hazards, node names, team, drawing titles, study
// title and facility), in order, repeats included.
QStringList study_words(model::Study& study);

// ---------------------------------------------------------------- word list

// An English word list with word frequencies, read from "<language>.tsv"
// (word, tab, frequency) in the folder "spell" beside this library.
class WordList {
public:
    explicit WordList(QHash<QString, int> freq);
    // nullptr when the file is missing, unreadable or holds no word.  The
    // file is read at once; its words are taken in at the first question
    // asked of the list, so that a list nobody consults costs no time.
    static std::unique_ptr<WordList> open(const QString& language, const QString& folder = QString());
    // The folder "spell" beside this library.
    static QString folder();

    bool holds(const QString& word) const { return table().contains(word); }
    // The words of the list that it holds.
    QStringList known(const QStringList& words) const;
    // The words of the list within two edits of the word (not the word).
    QStringList candidates(const QString& word) const;
    // The word's frequency; 0 for a word the list does not hold.
    int word_frequency(const QString& word) const { return table().value(word, 0); }
    qsizetype size() const { return table().size(); }
    // Whether the words of the file are taken in yet.
    bool taken_in() const { return unread_.isEmpty(); }

private:
    explicit WordList(QByteArray unread);
    const QHash<QString, int>& table() const {
        if (!unread_.isEmpty()) take_in();
        return freq_;
    }
    void take_in() const;
    void index();
    mutable QByteArray unread_;   // the file's text until its words are taken in
    mutable QHash<QString, int> freq_;
    mutable std::vector<std::vector<std::u32string>> by_length_;   // the words by their length in code points
};

// ---------------------------------------------------------------- speller

// (start, end, word): start and end count code points, end excluded.
struct WordSpan {
    int start = 0;
    int end = 0;
    QString word;
    bool operator==(const WordSpan& o) const { return start == o.start && end == o.end && word == o.word; }
};

class Speller {
public:
    // language: the word list's language; folder: where its file lies
    // (default WordList::folder()).  A word list given directly is used as it is.
    explicit Speller(const QStringList& extra = {}, const QStringList& personal = {},
                     const QString& language = QStringLiteral("en"), const QString& folder = QString());
    Speller(std::unique_ptr<WordList> list, const QStringList& extra = {}, const QStringList& personal = {});

    bool available() const { return _sc != nullptr; }
    static QString _norm(const QString& word);
    void set_extra(const QStringList& words);
    void add(const QString& word);
    void ignore(const QString& word);
    static bool _skip(const QString& tok);
    bool known(const QString& word);
    std::vector<WordSpan> errors(const QString& text);
    QStringList suggest(const QString& word, int n = 6) const;
    // Goes up whenever the words it accepts change (set_extra, add, ignore),
    // so callers may keep what they worked out while it stays the same.
    unsigned generation() const { return _generation; }

    QSet<QString> words;
    QSet<QString> extra;
    QSet<QString> personal;
    QSet<QString> ignored;

private:
    bool list_holds_any(const QString& w) const;
    std::unique_ptr<WordList> _sc;
    QHash<QString, bool> _cache;
    unsigned _generation = 0;
};

// Longest word for which suggestions are computed.
inline constexpr int MAX_SUGGEST_LENGTH = 64;

int _dist(const QString& a, const QString& b);
QString _case_like(const QString& word, const QString& like);
QString replace_word(const QString& text, int start, int end, const QString& new_);
QString replace_all(const QString& text, const QString& old, const QString& new_);

// ---------------------------------------------------------------- places

// One piece of worksheet text: a cell, a safeguard or a recommendation.
struct Place {
    QString where;
    QString record_id;
    QString column;
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

std::vector<Place> places(const model::Ptr<model::Study>& study,
                          const QStringList& methods = {QStringLiteral("hazop"), QStringLiteral("whatif"),
                                                        QStringLiteral("hazid")});

}  // namespace hzn::spell
