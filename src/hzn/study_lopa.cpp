#include "hzn/study_lopa.h"

#include "core/errors.h"
#include "core/text.h"
#include "hzn/lopa.h"

#include <QSet>
#include <algorithm>

namespace hzn::study {

namespace {

// Every consequence of the worksheet: all nodes, items and causes, every method.
template <class F> void each_consequence(const Study& study, F&& f) {
    for (const auto& node : study.nodes)
        for (const auto& item : node->items)
            for (const auto& cause : item->causes)
                for (const auto& q : cause->consequences) f(q);
}

}  // namespace

Ptr<LopaScenario> linked_lopa(const Study& study, const Consequence& q) {
    if (q.lopa_id.isEmpty() || q.id.isEmpty()) return nullptr;

    Ptr<LopaScenario> found;
    int named = 0, claiming = 0;
    for (const auto& lp : study.lopa) {
        if (lp->id == q.lopa_id) {
            ++named;
            found = lp;
        }
        if (lp->consequence_id == q.id) ++claiming;
    }
    if (named != 1 || found->consequence_id != q.id) return nullptr;

    int same_id = 0, same_link = 0;
    each_consequence(study, [&](const Ptr<Consequence>& c) {
        if (c->id == q.id) ++same_id;
        if (c->lopa_id == q.lopa_id) ++same_link;
    });
    if (same_id != 1 || same_link != 1 || claiming != 1) return nullptr;
    return found;
}

Ptr<LopaScenario> lopa_from_row(Study& study, const Row& row) {
    Consequence& q = *row.consequence;
    if (auto lp = linked_lopa(study, q)) return lp;

    q.lopa_link_problem.clear();
    const QString ref = next_ref(study, QStringLiteral("lopa"));

    // Scenarios that still claim this row lose it.  A row without an id
    // claims nothing: scenarios made on the LOPA page have an empty link too.
    if (!q.id.isEmpty()) {
        for (const auto& other : study.lopa) {
            if (other->consequence_id != q.id) continue;
            other->consequence_id.clear();
            other->lopa_link_problem =
                "Detached from worksheet row " + row.number + " when " + ref + " was created for it";
        }
    }

    auto lp = std::make_shared<LopaScenario>();
    lp->ref = ref;
    lp->consequence_id = q.id;
    lp->cause_id = row.cause->id;
    lp->description = text::strip(row.number + " " + row.item->text);
    lp->consequence_text = q.text;
    lp->severity = q.severity;
    lp->initiating_event = row.cause->text;
    lp->category = q.category;
    lp->group = q.text;

    QStringList others;
    for (const auto& g : q.safeguards) {
        if (!g->claimed_ipl) {
            if (!g->text.isEmpty()) others << g->text;
            continue;
        }
        auto ipl = std::make_shared<model::IPL>();
        ipl->text = text::strip(g->tag.isEmpty() ? g->text : g->tag + " " + g->text);
        ipl->type = g->type;
        ipl->pfd = g->pfd;
        ipl->safeguard_id = g->id;
        // One IPL per factor column: a later one of a taken column gets none.
        lopa::place_ipl(*lp, *ipl);
        lp->ipls.push_back(ipl);
    }
    lp->non_ipl_safeguards = others.join("; ");

    study.lopa.push_back(lp);
    q.lopa_id = lp->id;
    return lp;
}

List<LopaScenario> send_to_lopa(Study& study, const QStringList& consequence_ids) {
    List<LopaScenario> out;
    for (const QString& id : consequence_ids) {
        if (id.isEmpty()) continue;   // an empty id names no row, even one whose id is empty
        std::optional<Row> row = find_row(study, id);
        if (!row) continue;
        out.push_back(lopa_from_row(study, *row));
    }
    return out;
}

void delete_lopa(Study& study, const LopaScenario& lp) {
    auto it = std::find_if(study.lopa.begin(), study.lopa.end(),
                           [&](const Ptr<LopaScenario>& s) { return s.get() == &lp; });
    if (it == study.lopa.end())
        it = std::find_if(study.lopa.begin(), study.lopa.end(), [&](const Ptr<LopaScenario>& s) { return *s == lp; });
    if (it == study.lopa.end()) throw InvalidValue(QStringLiteral("LOPA scenario not in list"));
    const Ptr<LopaScenario> held = *it;   // keeps the record alive while `lp` may refer to it
    const QString id = held->id;
    study.lopa.erase(it);
    each_consequence(study, [&](const Ptr<Consequence>& c) {
        if (c->lopa_id == id) c->lopa_id.clear();
    });
}

}  // namespace hzn::study
