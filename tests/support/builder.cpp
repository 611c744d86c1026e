/*
 * Generates a synthetic study from a BuildSpec, with random choices that repeat for the same seed
 * and sizes. The header, team and worksheet are built first, while flat lists collect the
 * consequences and their causes; recommendations, LOPA scenarios and sessions are then attached to
 * those rows by id. One generator serves every draw, so adding, removing or moving a draw changes
 * the values drawn after it, ids included. Tests that compare exact values depend on that order.
 */
#include "support/builder.h"

#include "hzn/risk.h"

#include <QString>
#include <algorithm>

namespace hzn::testkit {

using namespace hzn::model;

namespace {

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    // The state only moves on by a fixed odd step, so it passes through all 2^64 values before it
    // repeats. The shifts and multiplications scramble the returned copy and leave the state
    // alone.
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n of zero or less it returns 0 without using a draw, so the numbers
    // that follow are not shifted.
    int below(int n) { return n <= 0 ? 0 : int(next() % std::uint64_t(n)); }
    // Both ends are included: between(2, 30) is 2 + below(29). If hi is less than lo, the result
    // is lo.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    // The length comes from the array type, so a table read only through this can grow without any
    // change here.
    template <class T, size_t N> const T& pick(const T (&a)[N]) { return a[below(int(N))]; }
    QString id() {
        static const char* hex = "0123456789abcdef";
        // Declarators in one declaration are evaluated in order, so a is always the earlier draw.
        // Each value supplies 16 hex digits, highest four bits first.
        std::uint64_t a = next(), b = next();
        QString out(32, QLatin1Char('0'));
        for (int i = 0; i < 16; ++i) out[i] = QLatin1Char(hex[(a >> (60 - 4 * i)) & 0xF]);
        for (int i = 0; i < 16; ++i) out[16 + i] = QLatin1Char(hex[(b >> (60 - 4 * i)) & 0xF]);
        // Position 12 is the version digit of a UUID written without hyphens, so the id reads as
        // version 4.
        out[12] = QLatin1Char('4');
        return out;
    }

private:
    std::uint64_t s_;
};

// Pads to three digits and never cuts: 7 gives REC-007 and 1000 gives REC-1000.
QString ref(const char* prefix, int n) {
    return QString::fromLatin1(prefix) + QLatin1Char('-') + QString::number(n).rightJustified(3, QLatin1Char('0'));
}

// Read by index modulo 12, so its length and that modulus must change together. The same holds for
// DEVIATIONS with 11, NAMES with 12, ROLES with 7 and REC_TEXTS with 5.
const char* const EQUIPMENT[] = {"Feed drum",        "Reactor",           "Flash separator", "Stripper column",
                                 "Reflux drum",      "Product cooler",    "Compressor",      "Storage tank",
                                 "Fired heater",     "Transfer pump",     "Scrubber",        "Knock-out drum"};
const char* const FLUIDS[] = {"Naphtha", "Hydrogen", "Propane", "Crude oil", "Caustic", "Steam", "Ammonia"};
const char* const DEVIATIONS[][2] = {{"No", "Flow"},        {"More", "Flow"},        {"Less", "Flow"},
                                     {"Reverse", "Flow"},   {"More", "Pressure"},    {"Less", "Pressure"},
                                     {"More", "Temperature"}, {"Less", "Temperature"}, {"More", "Level"},
                                     {"Less", "Level"},     {"Other than", "Composition"}};
// Each text needs its %1, which is replaced by a valve-style tag such as FV-101.
const char* const CAUSES[] = {"Control valve %1 fails open",     "Control valve %1 fails closed",
                              "Pump %1 trips",                   "Operator opens drain valve %1 in error",
                              "Level transmitter %1 reads low",  "Cooling water to %1 lost",
                              "Blocked outlet downstream of %1", "Check valve %1 passes"};
const char* const CAUSE_TYPES[] = {"Equipment failure", "Human error", "Control failure", "External"};
const char* const CONSEQUENCES[] = {"Overpressure of %1 and loss of containment; fire if ignited",
                                    "Liquid carry-over to the flare from %1",
                                    "Pump damage at %1; release at the seal",
                                    "Runaway reaction in %1",
                                    "Off-grade product from %1",
                                    "Toxic release at %1; exposure of operators"};
// The second column is the tag prefix: with PSV and number 102, the text becomes "Relief valve
// PSV-102".
const char* const SAFEGUARDS[][2] = {{"High pressure alarm %1", "PAH"},     {"Relief valve %1", "PSV"},
                                     {"High-high level trip %1", "LSHH"},   {"Low flow alarm %1", "FAL"},
                                     {"Check valve %1", "NRV"},             {"Operator rounds and procedure %1", "SOP"},
                                     {"Gas detection at %1", "GD"},         {"Bunded area around %1", "BUND"}};
const char* const NAMES[] = {"A. Berg",   "L. Okafor", "M. Santos", "J. Novak",  "P. Lindqvist", "R. Haddad",
                             "S. Tanaka", "K. Mensah", "D. Ferreira", "E. Kowalski", "H. Nakamura", "T. Dubois"};
const char* const ROLES[] = {"Facilitator", "Scribe", "Process engineer", "Operations", "Instrument engineer",
                             "Safety engineer", "Mechanical engineer"};
const char* const REC_TEXTS[] = {"Add an independent high-pressure trip on %1",
                                 "Review the relief valve sizing for %1",
                                 "Add a check valve on the discharge of %1",
                                 "Update the operating procedure of %1 for start-up",
                                 "Provide gas detection at %1"};

}  // namespace

int row_count(const BuildSpec& s) {
    // Negative sizes count as 0. Without that, two negative sizes would multiply to a positive
    // count, and a single one would turn into a huge reserve once cast to size_t.
    return std::max(0, s.nodes) * std::max(0, s.items) * std::max(0, s.causes) * std::max(0, s.consequences);
}

Ptr<Study> build_study(const BuildSpec& plan) {
    Rng rng(plan.seed);
    auto study = std::make_shared<Study>();
    study->id = rng.id();
    study->risk_matrix = hzn::risk::example_matrix();
    // Refers to the matrix owned by the study, so risk_matrix must not be replaced while m is in
    // use.
    const auto& m = *study->risk_matrix;

    auto& info = *study->info;
    info.title = QStringLiteral("Test study %1").arg(plan.seed);
    info.study_type = QStringLiteral("HAZOP");
    info.client = QStringLiteral("Northfield Refining");
    info.unit = QStringLiteral("Unit %1").arg(100 + rng.below(900));
    info.facility = QStringLiteral("Northfield refinery");
    info.site = QStringLiteral("Northfield");
    info.document_number = QStringLiteral("NF-HAZ-%1").arg(rng.between(1000, 9999));
    info.scope = QStringLiteral("Hydrotreater feed and reaction sections");

    for (int i = 0; i < plan.team; ++i) {
        auto t = std::make_shared<TeamMember>();
        t->id = rng.id();
        // Names repeat after 12, so the thirteenth member becomes "A. Berg 2". Recommendations
        // store the name and not the id, so it has to tell members apart.
        t->name = QString::fromUtf8(NAMES[i % 12]) + (i >= 12 ? QStringLiteral(" %1").arg(i / 12 + 1) : QString());
        t->role = ROLES[i % 7];
        t->company = i % 3 == 0 ? QStringLiteral("Vandrell Global") : QStringLiteral("Northfield Refining");
        // The shift by two keeps the discipline different from the member's own role.
        t->discipline = ROLES[(i + 2) % 7];
        t->experience_years = double(rng.between(2, 30));
        t->email = QStringLiteral("member%1@example.com").arg(i + 1);
        study->team.push_back(t);
    }

    // Worksheet.
    std::vector<Ptr<Consequence>> rows;
    // Runs parallel to rows: the entry at an index is the cause of the consequence at that index,
    // so a cause with three consequences appears three times. The LOPA step relies on this to find
    // the cause.
    std::vector<Ptr<Cause>> row_causes;
    rows.reserve(size_t(row_count(plan)));
    // Shared by causes and safeguards and raised before use, so the first tag is 101 and no number
    // is used twice.
    int tag_no = 100;
    for (int n = 0; n < plan.nodes; ++n) {
        auto node = std::make_shared<Node>();
        node->id = rng.id();
        node->number = QString::number(n + 1);
        node->name = QString::fromUtf8(EQUIPMENT[n % 12]) + QStringLiteral(" V-%1").arg(100 + n);
        // Three draws in one expression keep their order because chained calls are evaluated left
        // to right since C++17.
        node->design_intent = QStringLiteral("Hold %1 at %2 barg and %3 °C")
                                  .arg(QString::fromUtf8(rng.pick(FLUIDS)))
                                  .arg(rng.between(2, 40))
                                  .arg(rng.between(20, 350));
        node->status = n % 3 == 0 ? QStringLiteral("Complete") : n % 3 == 1 ? QStringLiteral("In progress")
                                                                           : QStringLiteral("Not started");
        for (int i = 0; i < plan.items; ++i) {
            auto item = std::make_shared<Item>();
            item->id = rng.id();
            // Adding the node index starts each node one deviation later than the node before.
            const auto& dev = DEVIATIONS[(n + i) % 11];
            item->guideword = dev[0];
            item->parameter = dev[1];
            item->text = QString::fromUtf8(dev[0]) + QLatin1Char(' ') + QString::fromUtf8(dev[1]).toLower();
            for (int c = 0; c < plan.causes; ++c) {
                auto cause = std::make_shared<Cause>();
                cause->id = rng.id();
                cause->text = QString::fromUtf8(rng.pick(CAUSES)).arg(QStringLiteral("FV-%1").arg(++tag_no));
                cause->cause_type = rng.pick(CAUSE_TYPES);
                for (int q = 0; q < plan.consequences; ++q) {
                    auto cq = std::make_shared<Consequence>();
                    cq->id = rng.id();
                    cq->text = QString::fromUtf8(rng.pick(CONSEQUENCES)).arg(node->name);
                    // The matrix must have at least one category, since below(0) would still give
                    // index 0.
                    cq->category = m.categories[rng.below(int(m.categories.size()))];
                    const int sev = rng.between(1, 5), lik = rng.between(1, 5);
                    cq->severity = sev;
                    cq->likelihood = lik;
                    // The two _m values are the unmitigated ones lowered a little, severity by 0
                    // or 1 and likelihood by 1 or 2, but never below 1. A likelihood of 2 lowered
                    // by 2 is brought back to 1.
                    cq->severity_m = std::max(1, sev - rng.below(2));
                    cq->likelihood_m = std::max(1, lik - rng.between(1, 2));
                    cq->fluid = rng.pick(FLUIDS);
                    cq->equipment_tag = QStringLiteral("V-%1").arg(100 + n);
                    cq->loss_of_containment = rng.below(3) == 0;
                    for (int g = 0; g < plan.safeguards; ++g) {
                        auto sg = std::make_shared<Safeguard>();
                        sg->id = rng.id();
                        const auto& kind = rng.pick(SAFEGUARDS);
                        const QString tag = QStringLiteral("%1-%2").arg(QString::fromLatin1(kind[1])).arg(++tag_no);
                        sg->text = QString::fromUtf8(kind[0]).arg(tag);
                        sg->tag = tag;
                        sg->type = SAFEGUARD_TYPES[rng.below(int(SAFEGUARD_TYPES.size()))];
                        sg->claimed_ipl = rng.below(2) == 0;
                        // Only a claimed safeguard gets a pfd. The second draw happens only in
                        // that case, so the number of draws varies between safeguards.
                        sg->pfd = sg->claimed_ipl ? std::optional<double>(rng.below(2) ? 0.1 : 0.01) : std::nullopt;
                        cq->safeguards.push_back(sg);
                    }
                    // The lists share the records with the study, so later changes made through
                    // rows reach the worksheet.
                    rows.push_back(cq);
                    row_causes.push_back(cause);
                    cause->consequences.push_back(cq);
                }
                item->causes.push_back(cause);
            }
            node->items.push_back(item);
        }
        study->nodes.push_back(node);
    }

    // Recommendations, spread over the rows.
    for (int r = 0; r < plan.recs; ++r) {
        auto rec = std::make_shared<Recommendation>();
        rec->id = rng.id();
        rec->ref = ref("REC", r + 1);
        // Wraps over the nodes so that the tag names equipment in the study; the lower bound of 1
        // avoids a modulo by zero when there are no nodes.
        rec->text = QString::fromUtf8(REC_TEXTS[r % 5]).arg(QStringLiteral("V-%1").arg(100 + r % std::max(1, plan.nodes)));
        rec->priority = r % 3 == 0 ? QStringLiteral("High") : r % 3 == 1 ? QStringLiteral("Medium") : QStringLiteral("Low");
        rec->status = REC_STATUSES[r % 3];
        if (!study->team.empty()) rec->responsible = study->team[size_t(r) % study->team.size()]->name;
        // The month is padded to two digits and wraps after December, so the thirteenth
        // recommendation is due in month 01 again.
        rec->due_date = QStringLiteral("2025-%1-15").arg(r % 12 + 1, 2, 10, QLatin1Char('0'));
        if (!rows.empty()) {
            // 7919 is prime, so no row repeats until each has had one, unless the row count is a
            // multiple of it. With 100 rows, the first picks are 0, 19, 38 and 57.
            auto& row = rows[(size_t(r) * 7919u) % rows.size()];
            row->recommendation_ids.push_back(rec->id);
        }
        study->recommendations.push_back(rec);
    }
    // Matches the last number used, so the next recommendation issued does not collide with these.
    study->counters->rec = plan.recs;

    // LOPA scenarios on distinct rows, linked both ways.
    const int nl = std::min<int>(plan.lopa, int(rows.size()));
    for (int k = 0; k < nl; ++k) {
        // Spreads the scenarios evenly: 5 over 48 rows gives 0, 9, 19, 28 and 38. Multiplying
        // before dividing keeps the spread, and since there are never more scenarios than rows, no
        // index repeats.
        const size_t at = rows.size() * size_t(k) / size_t(std::max(1, nl));
        auto& cq = rows[at];
        auto& cause = row_causes[at];
        // Lifts a low severity to 4 or 5. This must come before the severity is copied to the
        // scenario and used for its target, or row and scenario would disagree.
        if (*cq->severity < 4) cq->severity = 4 + rng.below(2);
        auto s = std::make_shared<LopaScenario>();
        s->id = rng.id();
        s->ref = ref("LOPA", k + 1);
        s->consequence_id = cq->id;
        s->cause_id = cause->id;
        // Only the first letter of the consequence is lowered, so tags later in the text keep
        // their capitals.
        s->description = cause->text + QStringLiteral(" leads to ") + cq->text.left(1).toLower() + cq->text.mid(1);
        s->consequence_text = cq->text;
        s->initiating_event = cause->text;
        s->category = cq->category;
        s->severity = cq->severity;
        s->ief_per_yr = rng.below(2) ? 0.1 : 0.01;
        s->ief_basis = QStringLiteral("Generic failure rate");
        s->target_per_yr = hzn::risk::tmel(m, cq->severity);
        auto occ = std::make_shared<Probability>();
        occ->text = QStringLiteral("Occupancy");
        occ->value = 0.5;
        s->modifiers.push_back(occ);
        for (const auto& sg : cq->safeguards) {
            // Only claimed safeguards become protection layers, and those are the ones with a pfd.
            // A scenario may end up with no layers.
            if (!sg->claimed_ipl) continue;
            auto ipl = std::make_shared<IPL>();
            ipl->id = rng.id();
            ipl->text = sg->text;
            ipl->type = sg->type;
            ipl->tag = sg->tag;
            ipl->pfd = sg->pfd;
            ipl->safeguard_id = sg->id;
            s->ipls.push_back(ipl);
        }
        // A copy of the row's list, so the recommendations must be attached to the rows before
        // this loop runs.
        s->recommendation_ids = cq->recommendation_ids;
        // Completes the two-way link: the scenario holds the consequence's id and the row holds
        // the scenario's.
        cq->lopa_id = s->id;
        study->lopa.push_back(s);
    }
    // Uses the number built and not plan.lopa, which may be higher than the number of rows.
    study->counters->lopa = nl;

    // Sessions: consecutive days, a few nodes each.
    for (int i = 0; i < plan.sessions; ++i) {
        auto se = std::make_shared<Session>();
        se->id = rng.id();
        se->number = i + 1;
        // Wraps after 28, so the date stays valid however many sessions there are.
        se->date = QStringLiteral("2024-03-%1").arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        se->start = QStringLiteral("09:00");
        se->end = QStringLiteral("16:30");
        se->location = QStringLiteral("Control building, room 2");
        // One member in four is absent, and who it is shifts with the session: indexes 3 and 7
        // miss the first, 2 and 6 the second.
        for (size_t t = 0; t < study->team.size(); ++t)
            if ((t + size_t(i)) % 4 != 3) se->attendee_ids << study->team[t]->id;
        // Nodes are dealt out in turn: with 3 sessions and 7 nodes, the first session gets nodes
        // 1, 4 and 7.
        for (size_t n = 0; n < study->nodes.size(); ++n)
            if (n % size_t(std::max(1, plan.sessions)) == size_t(i)) se->node_ids << study->nodes[n]->id;
        study->sessions.push_back(se);
    }
    // Guards the modulo below against zero sessions. Rows are dealt out by their own index,
    // independently of the node lists above.
    if (!study->sessions.empty())
        for (size_t r = 0; r < rows.size(); ++r)
            rows[r]->session_id = study->sessions[r % study->sessions.size()]->id;
    return study;
}

}  // namespace hzn::testkit
