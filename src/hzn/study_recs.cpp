// The recommendations register: creating entries, where they are raised,
// citing scenarios, priority, pasting and deleting, and finding the entry
// that typed text names.
#include "hzn/study.h"

#include "core/text.h"
#include "hzn/risk.h"
#include "hzn/tables.h"

#include <algorithm>

namespace hzn::study {

namespace {

// Comparison key for wordings: "Fit  ALARM" and "fit alarm" give the same key. find_rec must pass
// both the typed text and the stored text through it.
QString lower_squashed(const QString& s) { return text::squash(s.toLower()); }

// Text compared code point by code point (UTF-16 order differs above U+D7FF).
bool codepoints_less(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// toUcs4 joins surrogate pairs, so one element is one whole character and codepoints_less can
// compare element by element.
std::vector<char32_t> codepoints(const QString& s) {
    const auto v = s.toUcs4();
    return std::vector<char32_t>(v.begin(), v.end());
}

}  // namespace

// ======================================================================= register operations

Ptr<Recommendation> add_recommendation(Study& study, const QString& text, const RecLinks& links) {
    // The text is stored as given and no search for an equal entry is made; use_recommendation
    // looks first and comes here only when nothing matched. The optional links are appended
    // without a duplicate check, which is enough because the entry is new.
    const QString ref = next_ref(study, QStringLiteral("rec"));
    auto rec = std::make_shared<Recommendation>();
    rec->ref = ref;
    rec->text = text;
    rec->session_id = links.session_id;
    study.recommendations.push_back(rec);
    if (links.link_consequence) links.link_consequence->recommendation_ids.push_back(rec->id);
    if (links.link_lopa) links.link_lopa->recommendation_ids.push_back(rec->id);
    return rec;
}

// Row numbers come first, then LOPA references. A row or scenario that repeats the id in its list
// still appears once, since only membership is tested.
QStringList rec_links(const Study& study, const QString& rec_id) {
    QStringList out;
    for (const Row& r : rows(study))
        if (r.consequence->recommendation_ids.contains(rec_id)) out << r.number;
    for (const auto& sc : study.lopa)
        if (sc && sc->recommendation_ids.contains(rec_id)) out << sc->ref;
    return out;
}

QString scenario_ref(const Study& study, const Row& row) { return scenario_ref(node_number(study, *row.node), row); }

// With node number "3", a method labelled "X" and row number "2.1" the result is "Node 3 · X 2.1".
// Taking the number ready-made spares a caller that already has it the look-up done by the other
// overload.
QString scenario_ref(const QString& node_number, const Row& row) {
    return QStringLiteral("Node ") + node_number + QStringLiteral(" \u00b7 ") +
           model::label_of(model::METHOD_LABEL, row.item->method, QString()) + ' ' + row.number;
}

// Empty parts are dropped before joining, so a row without cause text reads "No flow /
// Overpressure" with no doubled separator.
QString scenario_text(const Row& row) {
    QStringList parts;
    for (const QString& p : {hzn::tables::item_label(*row.item), row.cause->text, row.consequence->text})
        if (!p.isEmpty()) parts << p;
    return parts.join(QStringLiteral(" / "));
}

QStringList rec_scenarios(const Study& study, const QString& rec_id) {
    QStringList out;
    for (const Row& r : rows(study))
        if (r.consequence->recommendation_ids.contains(rec_id)) out << scenario_ref(study, r);
    for (const auto& sc : study.lopa)
        if (sc && sc->recommendation_ids.contains(rec_id)) out << sc->ref;
    return out;
}

std::vector<Row> rec_rows(const Study& study, const QString& rec_id) {
    std::vector<Row> out;
    for (const Row& r : rows(study))
        if (r.consequence->recommendation_ids.contains(rec_id)) out.push_back(r);
    return out;
}

// Returns the number of links really added. Ids appended earlier in the loop are seen by the
// membership test, so pasting the same id twice counts 1.
int paste_recommendations(const Study& study, Consequence& q, const QStringList& rec_ids) {
    int count = 0;
    for (const QString& id : rec_ids) {
        // Copied ids of an entry since deleted (or of another study) would
        // leave the row naming no entry: only register entries are linked.
        if (q.recommendation_ids.contains(id) || !rec_by_id(study, id)) continue;
        q.recommendation_ids.push_back(id);
        ++count;
    }
    return count;
}

// A priority set on the entry wins. Otherwise it is the label of the worst risk level among the
// worksheet rows that raise the entry; LOPA scenarios have no say. The study needs a risk matrix
// for this path, and the result is empty when no level can be determined.
QString rec_priority(const Study& study, const Recommendation& rec) {
    if (!rec.priority.isEmpty()) return rec.priority;
    const model::RiskMatrix& matrix = *study.risk_matrix;
    List<model::RiskLevel> levels;
    for (const Row& r : rec_rows(study, rec.id))
        levels.push_back(hzn::risk::level_for(matrix, r.consequence->severity, r.consequence->likelihood));
    auto level = hzn::risk::worst(levels, matrix);
    return level ? level->label : QString();
}

// The reference points into the index, or to one shared empty list for an unknown id, so it must
// not be used after the index is gone. Using find keeps a look-up from adding entries.
const std::vector<Row>& RecIndex::rows_of(const QString& rec_id) const {
    static const std::vector<Row> none;
    auto it = rows.find(rec_id);
    return it == rows.end() ? none : it->second;
}

const QStringList& RecIndex::lopa_of(const QString& rec_id) const {
    static const QStringList none;
    auto it = lopa.find(rec_id);
    return it == lopa.end() ? none : it->second;
}

// Walks the worksheet once so that callers handling many entries need not walk it for each. The
// index is a snapshot: after links, rows or scenarios change it must be built again.
RecIndex rec_index(const Study& study) {
    RecIndex index;
    for (const Row& r : rows(study)) {
        const QStringList& ids = r.consequence->recommendation_ids;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (ids.indexOf(ids[i]) != i) continue;   // a row counts once per entry
            index.rows[ids[i]].push_back(r);
        }
    }
    for (const auto& sc : study.lopa) {
        if (!sc) continue;
        const QStringList& ids = sc->recommendation_ids;
        // For ids A, B, A the last one has position 2 but first index 0, so it is skipped. This
        // keeps the result equal to the unindexed rec_scenarios, which lists a scenario once.
        for (qsizetype i = 0; i < ids.size(); ++i)
            if (ids.indexOf(ids[i]) == i) index.lopa[ids[i]] << sc->ref;
    }
    return index;
}

QStringList rec_scenarios(const Study& study, const RecIndex& index, const QString& rec_id) {
    QStringList out;
    for (const Row& r : index.rows_of(rec_id)) out << scenario_ref(study, r);
    out << index.lopa_of(rec_id);
    return out;
}

// Same rule as the overload without an index; a change to one must be made in the other, or the
// two will show different priorities for one entry.
QString rec_priority(const Study& study, const RecIndex& index, const Recommendation& rec) {
    if (!rec.priority.isEmpty()) return rec.priority;
    const model::RiskMatrix& matrix = *study.risk_matrix;
    List<model::RiskLevel> levels;
    for (const Row& r : index.rows_of(rec.id))
        levels.push_back(hzn::risk::level_for(matrix, r.consequence->severity, r.consequence->likelihood));
    auto level = hzn::risk::worst(levels, matrix);
    return level ? level->label : QString();
}

void delete_recommendation(Study& study, const Recommendation& rec) {
    auto& list = study.recommendations;
    // Identity is tried before equality, so an equal twin earlier in the list is not deleted in
    // place of the entry meant. Equality then serves callers that hold a copy. The throw comes
    // before any change.
    auto it = std::find_if(list.begin(), list.end(), [&](const Ptr<Recommendation>& r) { return r.get() == &rec; });
    if (it == list.end())
        it = std::find_if(list.begin(), list.end(), [&](const Ptr<Recommendation>& r) { return r && *r == rec; });
    if (it == list.end()) throw hzn::InvalidValue(QStringLiteral("recommendation is not in the register"));
    const Ptr<Recommendation> keep = *it;   // `rec` may be this very entry: keep it alive
    const QString id = keep->id;
    list.erase(it);
    // removeAll also clears an id that a row lists twice, so no row keeps naming the deleted
    // entry.
    for (const auto& q : _all_consequences(study)) q->recommendation_ids.removeAll(id);
    for (const auto& sc : study.lopa)
        if (sc) sc->recommendation_ids.removeAll(id);
}

// ======================================================================= look-up

Ptr<Recommendation> find_rec(const Study& study, const QString& text, const QStringList& prefer) {
    const QString trimmed = text::strip(text);
    if (trimmed.isEmpty()) return nullptr;
    const qsizetype colon = trimmed.indexOf(':');
    // Only the first word before the colon counts as a reference: "R-12: Fit alarm" and "R-12 fit
    // alarm" both give "R-12". A reference containing a blank is found through `whole`, when it is
    // typed alone.
    const QStringList head_words = text::split_ws(colon < 0 ? trimmed : trimmed.left(colon));
    const QString number = head_words.isEmpty() ? QString() : head_words.first().toUpper();
    const QString whole = trimmed.toUpper();
    const QString wording = lower_squashed(trimmed);

    List<Recommendation> by_ref, by_wording;
    for (const auto& r : study.recommendations) {
        if (!r) continue;
        // An entry without a reference is never named by one.
        if (!r->ref.isEmpty()) {
            const QString ref = r->ref.toUpper();
            if (ref == number || ref == whole) by_ref.push_back(r);
        }
        if (lower_squashed(r->text) == wording) by_wording.push_back(r);
    }
    // A reference match outranks wording: once one entry matches by reference, entries matching by
    // wording are ignored.
    const List<Recommendation>& group = by_ref.empty() ? by_wording : by_ref;
    if (group.empty()) return nullptr;

    List<Recommendation> preferred;
    for (const auto& r : group)
        if (prefer.contains(r->id)) preferred.push_back(r);
    // If two entries share a reference and just one is already in `prefer`, that one is taken.
    // With none or both preferred the text stays ambiguous and the call throws.
    if (preferred.size() == 1) return preferred.front();
    if (group.size() == 1) return group.front();

    QStringList refs;
    for (const auto& r : group) refs << r->ref;
    throw AmbiguousRecommendation(QStringLiteral("'") + text::left(trimmed, 40) +
                                  QStringLiteral("' matches more than one recommendation (") +
                                  refs.join(QStringLiteral(", ")) +
                                  QStringLiteral("). Pick it in the Recommendations register or type its full wording."));
}

List<Recommendation> suggest_recs(const Study& study, const QString& text, int limit) {
    // A negative limit becomes 0; converted directly it would wrap to a huge count and lift the
    // cap.
    const std::size_t cap = limit < 0 ? 0 : std::size_t(limit);
    const QStringList words = text::split_ws(text.toLower());
    List<Recommendation> out;
    if (words.isEmpty()) {
        for (const auto& r : study.recommendations) {
            if (out.size() >= cap) break;
            if (r) out.push_back(r);
        }
        return out;
    }
    struct Match {
        int rank;
        std::vector<char32_t> ref;
        Ptr<Recommendation> rec;
    };
    std::vector<Match> matches;
    for (const auto& r : study.recommendations) {
        if (!r) continue;
        // Each typed word must occur somewhere in reference or text, in any order and also inside
        // longer words.
        const QString hay = (r->ref + ' ' + r->text).toLower();
        bool all = true;
        for (const QString& w : words)
            if (!hay.contains(w)) { all = false; break; }
        if (!all) continue;
        // Rank 0 is for a reference starting with the first typed word. For entry "R-1", typing
        // "r-1 alarm" ranks it 0, "alarm r-1" ranks it 1.
        matches.push_back({r->ref.toLower().startsWith(words.first()) ? 0 : 1, codepoints(r->ref), r});
    }
    // References sort as text, so "R-10" comes before "R-2"; equal ones keep register order. The
    // cap is applied only after sorting, so the best matches survive it.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return codepoints_less(a.ref, b.ref);
    });
    for (const auto& m : matches) {
        if (out.size() >= cap) break;
        out.push_back(m.rec);
    }
    return out;
}

// A match is linked once and its wording is left alone, even if other text follows the reference.
// An ambiguous text throws from find_rec before anything has changed.
Ptr<Recommendation> use_recommendation(Study& study, Consequence& q, const QString& text, const QString& session_id) {
    auto found = find_rec(study, text, q.recommendation_ids);
    if (!found) return add_recommendation(study, text::strip(text), {&q, nullptr, session_id});
    if (!q.recommendation_ids.contains(found->id)) q.recommendation_ids.push_back(found->id);
    return found;
}

}  // namespace hzn::study
