// The safeguard register: identity of a unique safeguard, its use in the
// worksheet, keeping the register in step, listing and verification.
#include "hzn/safeguards.h"

#include "core/numbers.h"
#include "core/text.h"
#include "core/waiting.h"

#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <optional>

#include <QRegularExpression>
#include <QSet>

namespace hzn::safeguards {

namespace {

QString strip(const QString& s) { return hzn::text::strip(s); }

// normalize() of the study module reaches the register through this hook.
[[maybe_unused]] const bool sync_installed = [] {
    study::set_register_sync([](Study& s) { return sync(s); });
    return true;
}();

}  // namespace

// ======================================================================= identity and use

QString norm(const QString& text) { return hzn::text::squash(hzn::text::fold(text)); }

namespace {

#if defined(__SSE2__)
// One bit a character of a comparison of eight 16-bit characters.
inline int lanes(__m128i m) { return _mm_movemask_epi8(_mm_packs_epi16(m, _mm_setzero_si128())); }
#endif

// key_of into `key`, whose room is kept from one safeguard to the next:
// norm(tag) + "|" + norm(text) in one string.  Squashing and case folding
// commute (folding changes no blank, and no blank folds), and folding goes
// code point by code point, so the joined text is folded once, in place.
// Returns false for a safeguard without wording.
// norm(s) appended to key in one pass when s is all ASCII, as most tags and
// wordings are; false, with key as it was, for any other text.  The blanks
// are those of ASCII that text::strip takes (U+0009..U+000D, U+001C..U+0020)
// and folding an ASCII text is making its capitals small.
bool ascii_norm_into(QString& key, QStringView s) {
    const qsizetype start = key.size();
    key.resize(start + s.size());   // room for the longest outcome, cut to size below
    char16_t* const begin = reinterpret_cast<char16_t*>(key.data()) + start;
    char16_t* out = begin;
    bool blank = false;
    const char16_t* in = s.utf16();
    const char16_t* const end = in + s.size();
    while (in != end) {
#if defined(__SSE2__)
        // Eight characters at once while they are printable ASCII with
        // single spaces between words, the first not a space, as in most
        // wordings.  Every character written stands for one read (a space
        // held back stands for the blank read before it), so the eight go
        // into the room the text leaves.
        if (end - in >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            const __m128i space = _mm_set1_epi16(0x20);
            // Signed comparisons: a character from U+8000 up is below the space.
            const int wide = lanes(_mm_cmpgt_epi16(v, _mm_set1_epi16(0x7f)));
            const int below = lanes(_mm_cmplt_epi16(v, space));
            const int sp = lanes(_mm_cmpeq_epi16(v, space));
            if (!wide && !below && !(sp & 1) && !(sp & (sp >> 1))) {
                const __m128i caps = _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(u'A' - 1)),
                                                   _mm_cmplt_epi16(v, _mm_set1_epi16(u'Z' + 1)));
                const __m128i low = _mm_add_epi16(v, _mm_and_si128(caps, space));
                if (blank) *out++ = u' ';
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
                // a space at the end is held back until a word follows it
                const bool trailing = sp & 0x80;
                out += trailing ? 7 : 8;
                blank = trailing;
                in += 8;
                continue;
            }
        }
#endif
        const char16_t c = *in++;
        if (c >= 0x80) {
            key.truncate(start);
            return false;
        }
        if ((c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20)) {
            blank = out != begin;
            continue;
        }
        if (blank) *out++ = u' ';
        blank = false;
        *out++ = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
    }
    key.truncate(start + (out - begin));
    return true;
}

bool key_into(QString& key, const Safeguard& sg) {
    key.resize(0);
    if (ascii_norm_into(key, sg.tag)) {
        key += QLatin1Char('|');
        const qsizetype wording = key.size();
        if (ascii_norm_into(key, sg.text)) return key.size() > wording;
        key.resize(0);
    }
    hzn::text::squash_into(key, sg.tag);
    key += QLatin1Char('|');
    const qsizetype wording = key.size();
    hzn::text::squash_into(key, sg.text);
    key = std::move(key).toCaseFolded();
    return key.size() > wording;
}

}  // namespace

QString key_of(const Safeguard& sg) {
    QString key;
    key_into(key, sg);
    return key;
}

const Use* Usage::find(const QString& key) const {
    auto it = index_.constFind(key);
    return it == index_.constEnd() ? nullptr : &uses_[it.value()];
}

Use* Usage::find(const QString& key) {
    auto it = index_.constFind(key);
    return it == index_.constEnd() ? nullptr : &uses_[it.value()];
}

QStringList Usage::keys() const {
    QStringList out;
    for (const Use& u : uses_) out.push_back(u.key);
    return out;
}

Use& Usage::found_or_added(const QString& key, const Safeguard& sg) {
    // One look-up of the key, whether it is met again or for the first time.
    const qsizetype before = index_.size();
    std::size_t& slot = index_[key];
    if (index_.size() == before) return uses_[slot];
    slot = uses_.size();
    uses_.emplace_back(key, strip(sg.text), strip(sg.tag), sg.type);
    return uses_.back();
}

Usage usage(const Study& study) {
    Usage out;
    // About one unique safeguard per register entry.
    out.uses_.reserve(study.safeguards.size());
    out.index_.reserve(qsizetype(study.safeguards.size()));
    // The key of each occurrence is made in one buffer, and its wording and
    // tag are taken only for the first occurrence of a safeguard.
    QString key;
    for (const Row& row : study::rows(study)) {
        for (const auto& sg : row.consequence->safeguards) {
            if (!sg) continue;
            if (!key_into(key, *sg)) continue;   // no wording
            Use& u = out.found_or_added(key, *sg);
            // rows come in worksheet order, so a row already counted is the last one
            if (u.rows.empty() || u.rows.back().consequence != row.consequence) u.rows.push_back(row);
            u.ids.push_back(sg->id);
            if (sg->claimed_ipl) {
                u.ipl = true;
                if (sg->pfd && std::find(u.pfds.begin(), u.pfds.end(), *sg->pfd) == u.pfds.end())
                    u.pfds.push_back(*sg->pfd);
            }
            if (u.type.isEmpty() && !sg->type.isEmpty()) u.type = sg->type;
        }
    }
    return out;
}

bool has_record(const SafeguardEntry& e) {
    return !e.verification.isEmpty() || !e.verified_by.isEmpty() || !e.verified_on.isEmpty() ||
           !e.verification_note.isEmpty();
}

namespace {

// The entry follows its safeguard records to another device: its record no
// longer speaks for what it names now, so it is set back to not verified and
// kept, in words, in the note.
void retire_record(SafeguardEntry& e) {
    QStringList parts;
    if (!e.verification.isEmpty()) parts << model::label_of(model::VERIFICATION_LABEL, e.verification, e.verification);
    if (!e.verified_by.isEmpty()) parts << QStringLiteral("by ") + e.verified_by;
    if (!e.verified_on.isEmpty()) parts << QStringLiteral("on ") + e.verified_on;
    if (!e.verification_note.isEmpty()) parts << e.verification_note;
    QString what = strip(e.tag).isEmpty() ? QStringLiteral("the untagged safeguard") : strip(e.tag);
    e.verification.clear();
    e.verified_by.clear();
    e.verified_on.clear();
    e.verification_note = QStringLiteral("Earlier verification of ") + what + QStringLiteral(": ") +
                          parts.join(QStringLiteral("; "));
}

}  // namespace

namespace {

// A unique safeguard of the worksheet as the sync needs it: the entry of its
// key (when the register has one), else its own key; the first occurrence
// (for wording and tag), the first type met and where its ids start among
// the occurrences grouped by safeguard.
struct Unique {
    std::ptrdiff_t entry = -1;
    QString key;   // only when no entry has it
    const Safeguard* first = nullptr;
    const QString* type = nullptr;
    std::size_t count = 0, start = 0;
};

bool same_ids(const QStringList& members, const std::vector<const QString*>& ids, std::size_t start, std::size_t n) {
    if (std::size_t(members.size()) != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (members[qsizetype(i)] != *ids[start + i]) return false;
    return true;
}

// How many records ahead of the current one the walks ask for memory.
constexpr std::size_t AHEAD = 6;

template <class R> void prefetch_record(const R* r) {
    const char* p = reinterpret_cast<const char*>(r);
    for (std::size_t off = 0; off < sizeof(R); off += 64) __builtin_prefetch(p + off);
}

void prefetch_text(const QString& s) {
    __builtin_prefetch(s.constData());
}

// field = value, touching the field only when it differs (`touch` first).
template <class T, class Touch> void set_if_changed(T& field, const T& value, Touch& touch) {
    if (field == value) return;
    touch();
    field = value;
}

// field = strip(text), touching the field only when it differs (`touch` first).
template <class Touch> void set_stripped(QString& field, const QString& text, Touch& touch) {
    const QStringView v = hzn::text::strip_view(text);
    if (field == v) return;
    touch();
    field = v.size() == text.size() ? text : v.toString();
}

}  // namespace

namespace detail {

// One sync of the register with the worksheet (see sync), step by step.
class RegisterSync {
public:
    RegisterSync(Study& study, const std::function<void()>& before_change, Usage* use)
        : study_(study), entries_(study.safeguards), known_(entries_.size()), before_change_(before_change),
          use_(use) {}

    int run() {
        // A large study being opened: the progress dialog keeps painting
        // while the worksheet is only read, never once the study is changing
        // (a register in step is matched without a change).
        index_entries();
        waiting::tick();
        gather_safeguards();
        waiting::tick();
        find_uniques();
        waiting::tick();
        if (use_) *use_ = make_usage();
        waiting::tick();
        group_ids();
        taken_.assign(known_, 0);
        for (std::size_t x = 0; x < uniques_.size(); ++x) {
            if (!changed_ && (x & 1023) == 0) waiting::tick();
            prefetch_unique(x);
            match_entry(uniques_[x]);
        }
        compact_register();
        return added_;
    }

private:
    // Called before the first change to the study, and only then.
    void touch() {
        if (changed_) return;
        changed_ = true;
        if (before_change_) before_change_();
    }

    // The register's entries by key (the last of a repeated key).
    void index_entries() {
        by_key_.reserve(qsizetype(known_));
        for (std::size_t i = 0; i < known_; ++i) {
            if (i + 2 * AHEAD < known_ && entries_[i + 2 * AHEAD]) prefetch_record(entries_[i + 2 * AHEAD].get());
            if (i + AHEAD < known_ && entries_[i + AHEAD]) prefetch_text(entries_[i + AHEAD]->key);
            if (entries_[i]) by_key_.insert(entries_[i]->key, i);
        }
    }

    // The worksheet's safeguards in worksheet order: the safeguards first,
    // then their keys, so that on a study larger than the processor's caches
    // the records and texts a few steps ahead are asked for while the
    // current key is made.  With the use wanted, the rows too (the same
    // consequences in the same order), and the row of each safeguard.
    void gather_safeguards() {
        std::vector<const model::Consequence*> consequences;
        if (use_) {
            for (const Row& r : study::rows(study_)) {
                consequences.push_back(r.consequence.get());
                walked_.push_back(r);
            }
        } else {
            for (const auto& q : study::_all_consequences(study_)) consequences.push_back(q.get());
        }
        all_.reserve(2 * consequences.size());
        if (use_) row_of_.reserve(2 * consequences.size());
        for (std::size_t x = 0; x < consequences.size(); ++x) {
            if (x + 2 * AHEAD < consequences.size()) __builtin_prefetch(&consequences[x + 2 * AHEAD]->safeguards);
            if (x + AHEAD < consequences.size()) __builtin_prefetch(consequences[x + AHEAD]->safeguards.data());
            for (const auto& sg : consequences[x]->safeguards)
                if (sg) {
                    all_.push_back(sg.get());
                    if (use_) row_of_.push_back(std::uint32_t(x));
                }
        }
    }

    // The worksheet's unique safeguards in worksheet order, each found by
    // the entry of its key or, without one, by its own key.  The key of each
    // occurrence is built in one buffer, so a safeguard the register already
    // knows costs no string of its own.
    void find_uniques() {
        unique_of_entry_.assign(known_, -1);
        // At most one unique safeguard per occurrence: no list grows on the way.
        uniques_.reserve(all_.size());
        occurrences_.reserve(all_.size());
        if (use_) met_.reserve(all_.size());
        QString key;
        for (std::size_t x = 0; x < all_.size(); ++x) {
            if (x + 2 * AHEAD < all_.size()) prefetch_record(all_[x + 2 * AHEAD]);
            if (x + AHEAD < all_.size()) {
                prefetch_text(all_[x + AHEAD]->tag);
                prefetch_text(all_[x + AHEAD]->text);
            }
            if ((x & 1023) == 0) waiting::tick();
            const Safeguard* sg = all_[x];
            if (!key_into(key, *sg)) continue;   // no wording
            std::size_t u;
            auto hit = by_key_.constFind(key);
            if (hit != by_key_.constEnd()) {
                std::ptrdiff_t& slot = unique_of_entry_[hit.value()];
                if (slot < 0) {
                    slot = std::ptrdiff_t(uniques_.size());
                    uniques_.push_back({std::ptrdiff_t(hit.value()), QString(), sg, nullptr, 0, 0});
                }
                u = std::size_t(slot);
            } else {
                auto own = unmatched_.constFind(key);
                if (own == unmatched_.constEnd()) {
                    own = unmatched_.insert(key, uniques_.size());
                    uniques_.push_back({-1, key, sg, nullptr, 0, 0});
                }
                u = own.value();
            }
            Unique& un = uniques_[u];
            if (!un.type && !sg->type.isEmpty()) un.type = &sg->type;
            ++un.count;
            occurrences_.emplace_back(u, &sg->id);
            if (use_) met_.emplace_back(u, x);
        }
    }

    // What `usage` gives, from the same walk: the unique safeguards are
    // those of `usage` in the same order (one key each), found by key.
    Usage make_usage() const {
        Usage out;
        out.uses_.reserve(uniques_.size());
        out.index_.reserve(qsizetype(uniques_.size()));
        for (std::size_t x = 0; x < uniques_.size(); ++x) {
            const Unique& un = uniques_[x];
            const QString& k = un.entry >= 0 ? entries_[std::size_t(un.entry)]->key : un.key;
            out.index_.insert(k, x);
            Use& w = out.uses_.emplace_back(k, strip(un.first->text), strip(un.first->tag),
                                            un.type ? *un.type : un.first->type);
            w.rows.reserve(un.count);
            w.ids.reserve(qsizetype(un.count));
        }
        std::size_t n = 0;
        for (const auto& [u, x] : met_) {
            if ((++n & 1023) == 0) waiting::tick();
            Use& w = out.uses_[u];
            const Safeguard* sg = all_[x];
            const Row& row = walked_[row_of_[x]];
            // rows come in worksheet order, so a row already counted is the last one
            if (w.rows.empty() || w.rows.back().consequence != row.consequence) w.rows.push_back(row);
            w.ids.push_back(sg->id);
            if (sg->claimed_ipl) {
                w.ipl = true;
                if (sg->pfd && std::find(w.pfds.begin(), w.pfds.end(), *sg->pfd) == w.pfds.end())
                    w.pfds.push_back(*sg->pfd);
            }
        }
        return out;
    }

    // The ids of each unique safeguard side by side, in worksheet order.
    void group_ids() {
        std::size_t at = 0;
        for (Unique& un : uniques_) {
            un.start = at;
            at += un.count;
        }
        ids_.resize(occurrences_.size());
        std::vector<std::size_t> fill(uniques_.size(), 0);
        for (const auto& [u, id] : occurrences_) ids_[uniques_[u].start + fill[u]++] = id;
    }

    // True when some unique safeguard has this key.
    bool in_use(const QString& k) const {
        auto it = by_key_.constFind(k);
        if (it != by_key_.constEnd() && unique_of_entry_[it.value()] >= 0) return true;
        return unmatched_.contains(k);
    }

    // Entries by member id (the last entry naming it), built at the first
    // safeguard whose key no entry has.
    const QHash<QString, std::size_t>& member_index() {
        if (!by_member_) {
            by_member_.emplace();
            for (std::size_t i = 0; i < known_; ++i)
                if (entries_[i])
                    for (const QString& m : entries_[i]->members) by_member_->insert(m, i);
        }
        return *by_member_;
    }

    // The records and texts the match of the unique safeguard a few steps
    // ahead of x reads.
    void prefetch_unique(std::size_t x) const {
        if (x + 2 * AHEAD < uniques_.size() && uniques_[x + 2 * AHEAD].entry >= 0)
            prefetch_record(entries_[std::size_t(uniques_[x + 2 * AHEAD].entry)].get());
        if (x + AHEAD < uniques_.size() && uniques_[x + AHEAD].entry >= 0) {
            const SafeguardEntry& ahead = *entries_[std::size_t(uniques_[x + AHEAD].entry)];
            prefetch_text(ahead.text);
            prefetch_text(ahead.tag);
            prefetch_text(ahead.type);
            if (!ahead.members.isEmpty()) {
                __builtin_prefetch(ahead.members.constData());
                prefetch_text(ahead.members.front());
            }
        }
        if (x + AHEAD < uniques_.size()) {
            const Unique& ahead = uniques_[x + AHEAD];
            prefetch_text(ahead.first->text);
            prefetch_text(ahead.first->tag);
            prefetch_text(*ids_[ahead.start]);
        }
    }

    // The entry whose key no safeguard has and which names one of the
    // unique safeguard's ids first (it follows its safeguard records to
    // their new wording); nullptr when the first entry naming one is taken
    // or in use, or when none does.
    SafeguardEntry* taken_over_entry(const Unique& un) {
        const auto& members = member_index();
        for (std::size_t i = 0; i < un.count; ++i) {
            auto it = members.constFind(*ids_[un.start + i]);
            if (it == members.constEnd()) continue;
            const std::size_t cand = it.value();
            if (!taken_[cand] && !in_use(entries_[cand]->key)) {
                taken_[cand] = 1;
                return entries_[cand].get();
            }
            break;
        }
        return nullptr;
    }

    // A new entry with the register's next reference, added at the end.
    SafeguardEntry* new_entry() {
        touch();   // the issuer brings the register's counter up to date
        auto fresh = std::make_shared<SafeguardEntry>();
        if (!issuer_) issuer_.emplace(study_, QStringLiteral("sg"));   // read the register once
        fresh->ref = issuer_->next();
        fresh_entries_.push_back(fresh);
        ++added_;
        return fresh.get();
    }

    // Finds, takes over or adds the entry of a unique safeguard and brings
    // it up to date.
    void match_entry(const Unique& un) {
        SafeguardEntry* e = nullptr;
        bool took_over = false;
        const QStringView tag = hzn::text::strip_view(un.first->tag);
        if (un.entry >= 0) {
            // An entry of this key is never taken before its safeguard: a
            // take-over needs an entry whose key no safeguard has.
            e = entries_[std::size_t(un.entry)].get();
            taken_[std::size_t(un.entry)] = 1;
        } else {
            e = taken_over_entry(un);
            took_over = e != nullptr;
        }
        if (!e) {
            e = new_entry();
        } else if (took_over && has_record(*e) && norm(e->tag) != norm(tag.toString())) {
            touch();
            retire_record(*e);
        }
        update_entry(*e, un);
    }

    // The entry's key, members, wording, tag and type as its safeguard has them.
    void update_entry(SafeguardEntry& e, const Unique& un) {
        auto t = [this] { touch(); };
        if (un.entry < 0) set_if_changed(e.key, un.key, t);
        if (!same_ids(e.members, ids_, un.start, un.count)) {
            touch();
            QStringList members;
            members.reserve(qsizetype(un.count));
            for (std::size_t i = 0; i < un.count; ++i) members.push_back(*ids_[un.start + i]);
            e.members = std::move(members);
        }
        set_stripped(e.text, un.first->text, t);
        set_stripped(e.tag, un.first->tag, t);
        set_if_changed(e.type, un.type ? *un.type : QString(), t);
    }

    // Kept: the entries in use and those holding a verification record, in
    // register order, then the new ones in worksheet order.  Compacted in
    // place: the kept records move down, none is shared anew.
    void compact_register() {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < known_; ++i) {
            auto& e = entries_[i];
            if (!e) continue;
            if (!taken_[i] && !e->members.isEmpty()) {
                touch();
                e->members = QStringList();
            }
            if (taken_[i] || has_record(*e)) {
                if (kept != i) {
                    touch();
                    entries_[kept] = std::move(e);
                }
                ++kept;
            }
        }
        if (kept != known_) touch();
        entries_.resize(kept);
        entries_.insert(entries_.end(), std::make_move_iterator(fresh_entries_.begin()),
                        std::make_move_iterator(fresh_entries_.end()));
    }

    Study& study_;
    model::List<SafeguardEntry>& entries_;
    const std::size_t known_;
    const std::function<void()>& before_change_;
    Usage* use_;
    bool changed_ = false;

    QHash<QString, std::size_t> by_key_;
    std::vector<Row> walked_;                        // with the use wanted: the rows
    std::vector<const Safeguard*> all_;
    std::vector<std::uint32_t> row_of_;              // with the use wanted: the row of each of all_
    std::vector<Unique> uniques_;
    std::vector<std::ptrdiff_t> unique_of_entry_;
    QHash<QString, std::size_t> unmatched_;
    std::vector<std::pair<std::size_t, const QString*>> occurrences_;   // (unique, id)
    std::vector<std::pair<std::size_t, std::size_t>> met_;   // with the use wanted: (unique, safeguard)
    std::vector<const QString*> ids_;
    std::optional<QHash<QString, std::size_t>> by_member_;
    std::vector<char> taken_;                        // entries matched to a unique safeguard
    std::optional<study::RefIssuer> issuer_;
    std::vector<Ptr<SafeguardEntry>> fresh_entries_;
    int added_ = 0;
};

}  // namespace detail

int sync(Study& study, const std::function<void()>& before_change, Usage* use) {
    return detail::RegisterSync(study, before_change, use).run();
}

// ======================================================================= listing

std::vector<RegisterItem> register_(const Study& study) {
    const Usage use = usage(study);
    std::vector<RegisterItem> out;
    for (const auto& e : study.safeguards) {
        if (!e) continue;
        RegisterItem item{e, std::nullopt};
        if (const Use* u = use.find(e->key)) item.use = *u;
        out.push_back(std::move(item));
    }
    return out;
}

Ptr<SafeguardEntry> entry_for(const Study& study, const Safeguard& sg) {
    const QString k = key_of(sg);
    for (const auto& e : study.safeguards)
        if (e && e->key == k) return e;
    return nullptr;
}

// ======================================================================= verification

namespace {

std::optional<QDate> week_date(int year, int week, int day) {
    if (year < 1 || week < 1 || day < 1 || day > 7) return std::nullopt;
    if (week == 53) {
        int wy = 0;
        if (QDate(year, 12, 28).weekNumber(&wy) != 53) return std::nullopt;
    } else if (week > 53) {
        return std::nullopt;
    }
    QDate jan4(year, 1, 4);
    QDate monday = jan4.addDays(1 - jan4.dayOfWeek());
    QDate d = monday.addDays(qint64(week - 1) * 7 + (day - 1));
    if (!d.isValid() || d.year() > 9999) return std::nullopt;
    return d;
}

std::optional<QDate> calendar_date(int year, int month, int day) {
    if (year < 1) return std::nullopt;
    QDate d(year, month, day);
    if (!d.isValid()) return std::nullopt;
    return d;
}

void check_and_store(QString& verification, QString& verified_by, QString& verified_on, QString& note,
                     const QString& state, const QString& by, const QString& on, const QString& new_note) {
    if (!model::VERIFICATION.contains(state)) {
        QStringList labels;
        for (const auto& [key, label] : model::VERIFICATION_LABEL) labels << label;
        throw hzn::InvalidValue(QStringLiteral("'") + state + QStringLiteral("' is not a verification state (") +
                                labels.join(QStringLiteral(", ")) + QStringLiteral(")."));
    }
    QString date;
    if (!state.isEmpty()) {
        if (strip(by).isEmpty()) throw hzn::InvalidValue(QStringLiteral("Say who verified it."));
        auto d = parse_date(on);
        if (!d) throw hzn::InvalidValue(QStringLiteral("Give the verification date as YYYY-MM-DD."));
        if (*d > QDate::currentDate()) throw hzn::InvalidValue(QStringLiteral("The verification date is in the future."));
        // the accepted date in its one stored form
        date = d->toString(Qt::ISODate);
    }
    verification = state;
    verified_by = state.isEmpty() ? QString() : strip(by);
    verified_on = date;
    note = state.isEmpty() ? QString() : strip(new_note);
}

QStringList problems(const QString& verification, const QString& verified_by, const QString& verified_on) {
    QStringList out;
    if (!strip(verification).isEmpty()) {
        if (strip(verified_by).isEmpty()) out << QStringLiteral("verified, but not by whom");
        if (strip(verified_on).isEmpty()) {
            out << QStringLiteral("verified, but the date is missing");
        } else if (auto d = parse_date(verified_on); !d) {
            out << QStringLiteral("verification date '") + verified_on + QStringLiteral("' is not a date (YYYY-MM-DD)");
        } else if (*d > QDate::currentDate()) {
            out << QStringLiteral("verification date ") + verified_on + QStringLiteral(" is in the future");
        }
    } else if (!strip(verified_by).isEmpty() || !strip(verified_on).isEmpty()) {
        out << QStringLiteral("verifier or date recorded, but not marked Verified or Failed");
    }
    return out;
}

}  // namespace

std::optional<QDate> parse_date(const QString& s) {
    const QString t = strip(s);
    static const QRegularExpression ymd_dash(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    static const QRegularExpression ymd(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    static const QRegularExpression week_dash(QStringLiteral("^(\\d{4})-W(\\d{2})(?:-(\\d))?$"));
    static const QRegularExpression week(QStringLiteral("^(\\d{4})W(\\d{2})(\\d)?$"));
    // plain \d matches ASCII digits only without the Unicode option
    if (auto m = ymd_dash.match(t); m.hasMatch())
        return calendar_date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (auto m = ymd.match(t); m.hasMatch())
        return calendar_date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    for (const auto* re : {&week_dash, &week}) {
        if (auto m = re->match(t); m.hasMatch()) {
            int day = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
            return week_date(m.captured(1).toInt(), m.captured(2).toInt(), day);
        }
    }
    return std::nullopt;
}

bool valid_date(const QString& s) { return parse_date(s).has_value(); }

void verify(SafeguardEntry& obj, const QString& state, const QString& by, const QString& on, const QString& note) {
    check_and_store(obj.verification, obj.verified_by, obj.verified_on, obj.verification_note, state, by, on, note);
}

void verify(Recommendation& obj, const QString& state, const QString& by, const QString& on, const QString& note) {
    check_and_store(obj.verification, obj.verified_by, obj.verified_on, obj.verification_note, state, by, on, note);
}

QStringList verification_problems(const SafeguardEntry& obj) {
    return problems(obj.verification, obj.verified_by, obj.verified_on);
}

QStringList verification_problems(const Recommendation& obj) {
    return problems(obj.verification, obj.verified_by, obj.verified_on);
}

// ======================================================================= register table

const QStringList REGISTER_COLUMNS = {
    "SG No.",      "Safeguard",    "Tag",         "Type",        "IPL claimed",       "PFD",
    "Credited on", "Scenarios",    "Verification", "Verified by", "Verification date", "Method / remarks",
};
const qsizetype REGISTER_CREDITED = REGISTER_COLUMNS.indexOf(QStringLiteral("Credited on"));

namespace {

// What the register table shows of the worksheet's use of one unique
// safeguard: `usage` gives the same, but the table needs neither the rows
// themselves nor the occurrence ids, only their count and scenario texts.
struct Listing {
    QString key;
    QString text;                // wording of the first occurrence, trimmed
    QString tag;                 // tag of the first occurrence, trimmed
    QString type;                // first non-empty type met
    bool ipl = false;            // claimed as an IPL on at least one occurrence
    std::vector<double> pfds;    // distinct PFDs of the claimed occurrences, first-seen order
    std::size_t rows = 0;        // rows crediting it, each once
    QString scenarios;           // scenario_ref of each of those rows, one a line
    const model::Consequence* last = nullptr;   // the last row counted
};

// The listing of a use made by `usage`.
Listing listing_of(const Study& study, const Use& u) {
    Listing l;
    l.key = u.key;
    l.text = u.text;
    l.tag = u.tag;
    l.type = u.type;
    l.ipl = u.ipl;
    l.pfds = u.pfds;
    l.rows = u.rows.size();
    QStringList scenarios;
    for (const Row& row : u.rows) scenarios << study::scenario_ref(study, row);
    l.scenarios = scenarios.join(QLatin1Char('\n'));
    return l;
}

// Every unique safeguard's listing in worksheet order, found by key: the
// same as `usage` followed by listing_of for each use, in one walk.  A
// row's scenario reference is made once, however many safeguards it
// credits, from the text its node and method share with the rows around it.
class Listings {
public:
    explicit Listings(const Study& study) {
        // Room for as many unique safeguards as there are occurrences at
        // most: the key index then never grows on the way.
        std::size_t occurrences = 0;
        for (const auto& q : study::Consequences(study))
            if (q) occurrences += q->safeguards.size();
        all_.reserve(occurrences);
        index_.reserve(qsizetype(occurrences));
        QString key;
        QString ref_head;   // "Node <n> · <method> " of the rows of head_node / head_method
        const model::Node* head_node = nullptr;
        const QString* head_method = nullptr;
        for (const Row& row : study::rows(study)) {
            QString ref;   // made at the row's first safeguard with wording
            for (const auto& sg : row.consequence->safeguards) {
                if (!sg) continue;
                if (!key_into(key, *sg)) continue;   // no wording
                const qsizetype before = index_.size();
                std::size_t& slot = index_[key];
                if (index_.size() != before) {
                    slot = all_.size();
                    Listing& l = all_.emplace_back();
                    l.key = key;
                    l.text = strip(sg->text);
                    l.tag = strip(sg->tag);
                    l.type = sg->type;
                }
                Listing& l = all_[slot];
                // rows come in worksheet order, so a row already counted is the last one
                if (l.last != row.consequence.get()) {
                    if (ref.isEmpty()) {
                        if (row.node.get() != head_node || !head_method || *head_method != row.item->method) {
                            ref_head = QStringLiteral("Node ") + study::node_number(study, *row.node) +
                                       QStringLiteral(" \u00b7 ") +
                                       model::label_of(model::METHOD_LABEL, row.item->method, QString()) +
                                       QLatin1Char(' ');
                            head_node = row.node.get();
                            head_method = &row.item->method;
                        }
                        ref = ref_head + row.number;
                    }
                    if (l.rows) l.scenarios += QLatin1Char('\n');
                    l.scenarios += ref;
                    ++l.rows;
                    l.last = row.consequence.get();
                }
                if (sg->claimed_ipl) {
                    l.ipl = true;
                    if (sg->pfd && std::find(l.pfds.begin(), l.pfds.end(), *sg->pfd) == l.pfds.end())
                        l.pfds.push_back(*sg->pfd);
                }
                if (l.type.isEmpty() && !sg->type.isEmpty()) l.type = sg->type;
            }
        }
    }

    // The place of the key's listing, or -1.
    qsizetype find(const QString& key) const {
        auto it = index_.constFind(key);
        return it == index_.constEnd() ? -1 : qsizetype(it.value());
    }
    const Listing& operator[](qsizetype i) const { return all_[std::size_t(i)]; }
    qsizetype size() const { return qsizetype(all_.size()); }

private:
    std::vector<Listing> all_;
    QHash<QString, std::size_t> index_;
};

// One entry's line, or (without an entry) one unique safeguard's.
RegisterLine line_of(const QString& ref, const SafeguardEntry* e, const Listing* u) {
    RegisterLine line;
    QStringList& cells = line.cells;
    cells.reserve(REGISTER_COLUMNS.size());
    cells << ref;
    cells << (u ? u->text : (e ? e->text : QString()));
    cells << (u ? u->tag : (e ? e->tag : QString()));
    cells << (u ? u->type : (e ? e->type : QString()));
    cells << ((u && u->ipl) ? QStringLiteral("Yes") : QString());
    QString pfds;
    if (u)
        for (double p : u->pfds) {
            if (!pfds.isEmpty()) pfds += QStringLiteral(", ");
            pfds += hzn::num::fmt_g(p);
        }
    cells << pfds;
    if (u) {
        line.credited = u->rows;
        cells << QString();
    } else {
        cells << QStringLiteral("not used in the worksheet");
    }
    cells << (u ? u->scenarios : QString());
    const QString state = e ? e->verification : QString();
    cells << model::label_of(model::VERIFICATION_LABEL, state, state);
    cells << (e ? e->verified_by : QString());
    cells << (e ? e->verified_on : QString());
    cells << (e ? e->verification_note : QString());
    if (e && e->verification == "Verified") line.fill = QStringLiteral("#c7ecc7");
    else if (e && e->verification == "Failed") line.fill = QStringLiteral("#f6c2bf");
    return line;
}

// The map form of a line: each name once, in column order, placed without
// the map's search for an equal name.
json row_of(const RegisterLine& line) {
    json r = json::object();
    auto& members = r.get_ref<json::object_t&>();
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const QString& c : REGISTER_COLUMNS) out.push_back(c.toStdString());
        return out;
    }();
    members.reserve(names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (i == std::size_t(REGISTER_CREDITED) && line.credited)
            members.json::object_t::Container::emplace_back(name, *line.credited);
        else
            members.json::object_t::Container::emplace_back(name, line.cells[qsizetype(i)]);
    }
    members.json::object_t::Container::emplace_back("_ver", line.fill);
    return r;
}

// Each register entry (SG order), then each unique safeguard not yet numbered.
template <class Put> void each_line(const Study& study, Put&& put) {
    const Listings use(study);
    std::vector<char> listed(std::size_t(use.size()), 0);
    for (const auto& e : study.safeguards) {
        if (!e) continue;
        const qsizetype at = use.find(e->key);
        if (at >= 0) listed[std::size_t(at)] = 1;
        put(line_of(e->ref, e.get(), at >= 0 ? &use[at] : nullptr));
    }
    for (qsizetype i = 0; i < use.size(); ++i)
        if (!listed[std::size_t(i)]) put(line_of(QString(), nullptr, &use[i]));
}

}  // namespace

json _row(const Study& study, const QString& ref, const SafeguardEntry* e, const Use* u) {
    if (!u) return row_of(line_of(ref, e, nullptr));
    const Listing l = listing_of(study, *u);
    return row_of(line_of(ref, e, &l));
}

std::vector<json> register_rows(const Study& study) {
    std::vector<json> out;
    each_line(study, [&out](RegisterLine&& line) { out.push_back(row_of(line)); });
    return out;
}

std::vector<RegisterLine> register_lines(const Study& study) {
    std::vector<RegisterLine> out;
    each_line(study, [&out](RegisterLine&& line) { out.push_back(std::move(line)); });
    return out;
}

}  // namespace hzn::safeguards
