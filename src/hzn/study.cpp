// The study module's frame: rows and their numbers, look-ups by id, team
// member names, a new study and its set-up defaults.
#include "hzn/study.h"

#include "core/waiting.h"
#include "hzn/columns.h"
#include "hzn/lists.h"
#include "hzn/risk.h"

namespace hzn::study {

namespace {

// Position of a record in its parent list: the record itself, or failing
// that the first record equal to it; -1 when neither is there.
template <class T>
long long position_of(const List<T>& list, const T& record) {
    // Identity is tried over the whole list before equality, so that records with the same content
    // keep their own positions: of two equal causes at 0 and 1, the second gives 1, where equality
    // alone would give 0.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == &record) return (long long)i;
    // Reached when the caller holds a copy instead of the list's own record. Empty entries are
    // passed over here because the comparison dereferences them.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] && *list[i] == record) return (long long)i;
    return -1;
}

// Two null pointers count as the same record and one null never equals a record; the contents are
// compared only when the pointers differ.
template <class T>
bool same_record(const Ptr<T>& a, const Ptr<T>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

QString position_text(long long i) { return QString::number(i + 1); }

// The hook is built on the first call, so a library that installs its sync during static
// initialisation finds it ready whatever the order of the source files.
RegisterSync& sync_hook() {
    static RegisterSync hook;
    return hook;
}

}  // namespace

// ======================================================================= frame

bool Row::operator==(const Row& other) const {
    // The numbers are compared first, so rows with different numbers never reach the comparison of
    // records.
    return number == other.number && same_record(consequence, other.consequence) && same_record(cause, other.cause) &&
           same_record(item, other.item) && same_record(node, other.node);
}

const model::LabelTable ROW_KINDS = {
    {"deviation", "Deviations / items (same guide word)"},
    {"cause", "Causes (under the deviation)"},
    {"consequence", "Consequences (under the cause)"},
    {"full", "Full rows (cause + consequence)"},
};

QString member_name(const Study& study, const QString& member_id) {
    // An empty result can also mean a member whose name is blank.
    for (const auto& m : study.team)
        if (m && m->id == member_id) return m->name;
    return QString();
}

// ======================================================================= numbers

QString _letter(long long i) {
    QString out;
    // Counts from 1 because the letters have no zero digit; a negative position becomes 0 and
    // skips the loop. Position 27 gives n = 28: 27 % 26 = 1 puts "b", n becomes 1, then 0 puts "a"
    // in front, giving "ab".
    unsigned long long n = i < 0 ? 0 : (unsigned long long)i + 1;
    while (n != 0) {
        unsigned long long r = (n - 1) % 26;
        n = (n - 1) / 26;
        out.prepend(QChar(char16_t(u'a' + r)));
    }
    return out;
}

QString node_number(const Study& study, const Node& node) {
    // A number set on the node is returned before the study is searched, so such a node need not
    // be in its list.
    if (!node.number.isEmpty()) return node.number;
    long long i = position_of(study.nodes, node);
    if (i < 0) throw hzn::InvalidValue(QStringLiteral("node is not in the study's node list"));
    return position_text(i);
}

QString item_number(const Study& study, const Node& node, const Item& item) {
    QString base = node_number(study, node);
    // The position counts empty entries and items of other methods, which keeps this number in
    // step with the one the row walk builds.
    long long i = position_of(node.items, item);
    if (i < 0) throw hzn::InvalidValue(QStringLiteral("item is not in the node's item list"));
    return base + '.' + position_text(i);
}

QString cause_number(const Study& study, const Node& node, const Item& item, const Cause& cause) {
    QString base = item_number(study, node, item);
    long long j = position_of(item.causes, cause);
    if (j < 0) throw hzn::InvalidValue(QStringLiteral("cause is not in the item's cause list"));
    return base + '.' + position_text(j);
}

// ======================================================================= row walk

Rows::iterator::iterator(const Study* study, QString method) : study_(study), method_(std::move(method)) { settle(); }

// Only the innermost position moves here; settle carries over to the next cause, item or node. At
// the end of the walk this does nothing.
Rows::iterator& Rows::iterator::operator++() {
    if (current_) {
        ++k_;
        settle();
    }
    return *this;
}

// Works like an odometer: when a level is used up or empty, the level above moves on and those
// below restart at 0. It loops until the four positions name a consequence or the nodes run out.
void Rows::iterator::settle() {
    if (!study_) {
        current_.reset();
        return;
    }
    const auto& nodes = study_->nodes;
    while (n_ < nodes.size()) {
        const auto& node = nodes[n_];
        // An empty node still uses up a position, so the nodes after it keep the numbers that
        // node_number gives them.
        if (!node) { ++n_; i_ = j_ = k_ = 0; node_entered_ = false; continue; }
        if (!node_entered_) {
            // Made once per node from the position already known, which spares the list search in
            // node_number. The flag must be cleared wherever n_ moves on, or the next node would
            // keep this number.
            node_number_ = node->number.isEmpty() ? position_text((long long)n_) : node->number;
            node_entered_ = true;
        }
        if (i_ >= node->items.size()) { ++n_; i_ = j_ = k_ = 0; node_entered_ = false; continue; }
        const auto& item = node->items[i_];
        if (!item || (!method_.isEmpty() && item->method != method_) || j_ >= item->causes.size()) {
            ++i_; j_ = k_ = 0;
            continue;
        }
        const auto& cause = item->causes[j_];
        if (!cause || k_ >= cause->consequences.size()) { ++j_; k_ = 0; continue; }
        const auto& q = cause->consequences[k_];
        // An empty consequence still uses up its letter: if the second of three is empty, the rows
        // are "a" and "c".
        if (!q) { ++k_; continue; }
        // The number up to the cause is made once a cause; the row is
        // changed in place, its records taken only where they change.
        if (prefix_.isEmpty() || prefix_at_ != std::array<std::size_t, 3>{n_, i_, j_}) {
            // Positions 0, 1, 2 under an unnumbered node give "1.2.3.", and k_ = 0 completes it to
            // "1.2.3.a". The place alone could not tell that no prefix exists yet, since it starts
            // as 0, 0, 0, the same as the first cause.
            prefix_ = node_number_ + '.' + position_text((long long)i_) + '.' + position_text((long long)j_) + '.';
            prefix_at_ = {n_, i_, j_};
        }
        if (!current_) {
            current_.emplace(node, item, cause, q, prefix_ + _letter((long long)k_));
        } else {
            // The iterator reuses one Row, so a reference taken from it shows the next row after
            // an increment; code that keeps rows must copy them, as to_vector does.
            Row& r = *current_;
            if (r.node != node) r.node = node;
            if (r.item != item) r.item = item;
            if (r.cause != cause) r.cause = cause;
            r.consequence = q;
            r.number.resize(0);   // a copy of the row keeps its own text
            r.number += prefix_;
            r.number += _letter((long long)k_);
        }
        return;
    }
    // With no current row the iterator equals end().
    current_.reset();
}

std::vector<Row> Rows::to_vector() const {
    std::vector<Row> out;
    for (const Row& r : *this) out.push_back(r);
    return out;
}

std::size_t Rows::size() const {
    std::size_t n = 0;
    // Each step builds a full row with its number, so callers that need both the count and the
    // rows do better to collect them once.
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}

Rows rows(const Study& study, const QString& method) { return Rows(study, method); }

Consequences::iterator::iterator(const Study* study) : study_(study) { settle(); }

Consequences::iterator& Consequences::iterator::operator++() {
    if (current_) {
        ++k_;
        settle();
    }
    return *this;
}

// Takes the same path as the row walk, but without a method filter or numbers.
void Consequences::iterator::settle() {
    current_ = nullptr;
    if (!study_) return;
    const auto& nodes = study_->nodes;
    while (n_ < nodes.size()) {
        const auto& node = nodes[n_];
        if (!node || i_ >= node->items.size()) { ++n_; i_ = j_ = k_ = 0; continue; }
        const auto& item = node->items[i_];
        if (!item || j_ >= item->causes.size()) { ++i_; j_ = k_ = 0; continue; }
        const auto& cause = item->causes[j_];
        if (!cause || k_ >= cause->consequences.size()) { ++j_; k_ = 0; continue; }
        if (!cause->consequences[k_]) { ++k_; continue; }
        // Points into the cause's own list, so consequences must not be added to or removed from
        // it during the walk.
        current_ = &cause->consequences[k_];
        return;
    }
}

Consequences _all_consequences(const Study& study) { return Consequences(study); }

// ======================================================================= look-ups

std::optional<Row> find_row(const Study& study, const QString& consequence_id) {
    // No null check is needed, as the walk yields only rows whose four records exist.
    for (const Row& r : rows(study))
        if (r.consequence->id == consequence_id) return r;
    return std::nullopt;
}

std::optional<CausePath> find_cause(const Study& study, const QString& cause_id) {
    // Walks the lists directly instead of using rows(), because a cause without consequences has
    // no row and would not be found.
    for (const auto& node : study.nodes) {
        if (!node) continue;
        for (const auto& item : node->items) {
            if (!item) continue;
            for (const auto& cause : item->causes)
                if (cause && cause->id == cause_id) return CausePath{node, item, cause};
        }
    }
    return std::nullopt;
}

Ptr<Recommendation> rec_by_id(const Study& study, const QString& rec_id) {
    for (const auto& r : study.recommendations)
        if (r && r->id == rec_id) return r;
    return nullptr;
}

Ptr<LopaScenario> lopa_by_id(const Study& study, const QString& lopa_id) {
    for (const auto& sc : study.lopa)
        if (sc && sc->id == lopa_id) return sc;
    return nullptr;
}

// ======================================================================= new study

void set_register_sync(RegisterSync sync) { sync_hook() = std::move(sync); }

const RegisterSync& register_sync() { return sync_hook(); }

Ptr<Study> new_study(const QString& title) {
    auto study = std::make_shared<Study>();
    study->info->title = title;
    // The matrix is in place before normalize runs, so the register sync receives a study that
    // already has it.
    study->risk_matrix = hzn::risk::example_matrix();
    normalize(*study);
    return study;
}

Study& normalize(Study& study) {
    // A large study being opened: the progress dialog keeps painting.
    for (const char* key : {"hazop", "whatif", "hazid", "lopa"}) hzn::columns::layout(study, QString::fromLatin1(key));
    hzn::lists::deviations(study);
    waiting::tick();
    hzn::lists::hazards(study);
    waiting::tick();
    // Calling an empty std::function would throw, hence the test. The sync comes last, after the
    // layouts and both libraries have been seen to, and its count of added entries is dropped.
    if (const auto& sync = sync_hook()) sync(study);
    return study;
}

}  // namespace hzn::study
