// Node colours and drawing order.
#include "hzn/drawings.h"

#include <algorithm>

namespace hzn::drawings {

const QString UNASSIGNED = QString();

const QStringList PALETTE = {
    QStringLiteral("#e11d48"), QStringLiteral("#2563eb"), QStringLiteral("#16a34a"), QStringLiteral("#f59e0b"),
    QStringLiteral("#9333ea"), QStringLiteral("#0891b2"), QStringLiteral("#ea580c"), QStringLiteral("#65a30d"),
    QStringLiteral("#db2777"), QStringLiteral("#4f46e5"), QStringLiteral("#0d9488"), QStringLiteral("#b45309"),
};

const QString UNASSIGNED_COLOR = QStringLiteral("#6b7280");

QString node_color(const Study& study, const Node& node) {
    if (!node.color.isEmpty()) return node.color;
    qsizetype pos = 0;
    for (std::size_t i = 0; i < study.nodes.size(); ++i) {
        const auto& n = study.nodes[i];
        if (n && (n.get() == &node || *n == node)) {
            pos = qsizetype(i);
            break;
        }
    }
    return PALETTE[pos % PALETTE.size()];
}

QString next_color(const Study& study) {
    QStringList used;
    for (const auto& n : study.nodes)
        if (n) used << node_color(study, *n).toLower();
    for (const QString& c : PALETTE)
        if (!used.contains(c)) return c;
    return PALETTE[qsizetype(study.nodes.size()) % PALETTE.size()];
}

bool move_drawing(Study& study, const QString& drawing_id, int to) {
    auto& list = study.drawings;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d && d->id == drawing_id; });
    if (it == list.end()) return false;
    auto drawing = *it;
    list.erase(it);
    const long long n = (long long)list.size();
    const long long at = std::clamp((long long)to, 0LL, n);
    list.insert(list.begin() + at, std::move(drawing));
    return true;
}

bool remove_drawing(Study& study, const QString& drawing_id) {
    auto& list = study.drawings;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d && d->id == drawing_id; });
    if (it == list.end()) return false;
    list.erase(it);
    auto& marks = study.markups;
    marks.erase(std::remove_if(marks.begin(), marks.end(),
                               [&](const auto& m) { return m && m->drawing_id == drawing_id; }),
                marks.end());
    for (const auto& n : study.nodes) {
        if (!n) continue;
        const qsizetype k = n->drawing_ids.indexOf(drawing_id);
        if (k >= 0) n->drawing_ids.removeAt(k);
    }
    return true;
}

}  // namespace hzn::drawings
