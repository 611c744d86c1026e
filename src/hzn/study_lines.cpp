// The Recommendations cell: one recommendation per line, turned back into
// register entries and the row's links when the cell is committed.
#include "hzn/study.h"

#include "core/text.h"

#include <QHash>
#include <QSet>
#include <map>

namespace hzn::study {

namespace {

// Lower-cased, blanks squashed: the form in which wordings are compared.
QString norm(const QString& s) { return text::squash(s.toLower()); }

// Blanks squashed only: a change of case is a change of wording.
QString collapsed(const QString& s) { return text::squash(s); }

struct Parsed {
    Ptr<Recommendation> entry;   // null: the line names no entry
    QString line;                // as typed, trimmed
    QString wording;             // new wording given behind the entry's own reference
};

// True when no scenario other than the row `q` raises the entry and it was never issued.
bool only_here_and_unissued(const Study& study, const Consequence& q, const Recommendation& rec) {
    if (!rec.stage.isEmpty()) return false;
    for (const auto& other : _all_consequences(study))
        if (other.get() != &q && other->recommendation_ids.contains(rec.id)) return false;
    for (const auto& sc : study.lopa)
        if (sc && sc->recommendation_ids.contains(rec.id)) return false;
    return true;
}

bool will_reword(const Study& study, const Consequence& q, const Recommendation& rec, const QString& wording) {
    return !wording.isEmpty() && collapsed(wording) != collapsed(rec.text) && only_here_and_unissued(study, q, rec);
}

}  // namespace

QStringList _lines(const QString& text) {
    QString t = text;
    t.remove(QChar('\r'));
    QStringList out;
    for (const QString& piece : t.split(QChar('\n'))) {
        const QString s = text::strip(piece);
        if (!s.isEmpty()) out << s;
    }
    return out;
}

QStringList _lines(const QStringList& texts) { return _lines(texts.join(QChar('\n'))); }

std::vector<std::pair<QString, QStringList>> RecLineResult::items() const {
    return {{"added", added}, {"linked", linked}, {"removed", removed}, {"reworded", reworded},
            {"kept_wording", kept_wording}};
}

RecLineResult set_recommendation_lines(Study& study, Consequence& q, const QString& text, const QString& session_id) {
    // 1. Parse: the entry each line names, and a wording given behind its reference.
    std::vector<Parsed> parsed;
    for (const QString& line : _lines(text)) {
        const qsizetype colon = line.indexOf(':');
        const QString head = colon < 0 ? line : line.left(colon);
        auto entry = find_rec(study, line, q.recommendation_ids);
        // Only a line led by the entry's own reference re-words it; an entry
        // without a reference is named by its wording alone and takes none.
        QString wording;
        if (entry && colon >= 0 && !entry->ref.isEmpty() && text::strip(head).toUpper() == entry->ref.toUpper())
            wording = text::strip(line.mid(colon + 1));
        parsed.push_back({entry, line, wording});
    }

    // 2. One entry, one wording.
    std::map<const Recommendation*, QString> remembered;
    for (const auto& p : parsed) {
        if (!p.entry || p.wording.isEmpty()) continue;
        auto it = remembered.find(p.entry.get());
        if (it != remembered.end() && norm(it->second) != norm(p.wording))
            throw AmbiguousRecommendation(p.entry->ref + QStringLiteral(" is given two different wordings in this edit (\"") +
                                          text::left(it->second, 40) + QStringLiteral("\" and \"") +
                                          text::left(p.wording, 40) +
                                          QStringLiteral("\"). Keep one, or put the other action on its own line "
                                                         "without the reference."));
        remembered[p.entry.get()] = p.wording;
    }

    // 3. The re-wordings that will be applied, by the new wording's normal form.
    QHash<QString, QStringList> rewording;
    for (const auto& p : parsed) {
        if (!p.entry || !will_reword(study, q, *p.entry, p.wording)) continue;
        QStringList& ids = rewording[norm(p.wording)];
        if (!ids.contains(p.entry->id)) ids << p.entry->id;
    }

    // 4. Lines that named nothing: join an entry they re-word, or stay new (once).
    std::vector<Parsed> resolved;
    QSet<QString> new_lines;
    for (const auto& p : parsed) {
        if (p.entry) { resolved.push_back(p); continue; }
        const QString key = norm(p.line);
        const QStringList ids = rewording.value(key);
        if (ids.size() > 1)
            throw AmbiguousRecommendation(QStringLiteral("'") + text::left(p.line, 40) +
                                          QStringLiteral("' is the new wording of more than one recommendation in "
                                                         "this edit. Give each its own wording."));
        if (ids.size() == 1) {
            resolved.push_back({rec_by_id(study, ids.first()), p.line, QString()});
            continue;
        }
        if (new_lines.contains(key)) continue;
        new_lines.insert(key);
        resolved.push_back(p);
    }

    // 5.-6. Apply, building the row's new order.
    RecLineResult result;
    const QStringList before = q.recommendation_ids;
    QStringList order;
    for (auto& p : resolved) {
        Ptr<Recommendation> entry = p.entry;
        const bool created = !entry;
        if (created) {
            entry = add_recommendation(study, p.line, {nullptr, nullptr, session_id});
            result.added << entry->ref;
        } else if (!p.wording.isEmpty() && collapsed(p.wording) != collapsed(entry->text)) {
            if (only_here_and_unissued(study, q, *entry)) {
                entry->text = p.wording;
                result.reworded << entry->ref;
            } else {
                result.kept_wording << entry->ref;
            }
        }
        if (!created && !before.contains(entry->id)) result.linked << entry->ref;
        if (!order.contains(entry->id)) order << entry->id;
    }

    // 7. Entries no longer named.
    for (const QString& id : before) {
        if (order.contains(id)) continue;
        if (auto rec = rec_by_id(study, id)) result.removed << rec->ref;
    }

    // 8. The row's list keeps its identity; only its content is replaced.
    q.recommendation_ids = order;
    return result;
}

}  // namespace hzn::study
