#pragma once
// Study-level operations on the data model: worksheet rows and their
// numbers, look-ups by id, register references, the recommendations
// register and the Recommendations cell, and the creation of a new study.
//
// Every operation works on the study (or record) it is given, changes it in
// place and returns the study's own records, never copies.  Nothing here
// keeps state between calls, holds widgets or starts threads.
#include "core/errors.h"
#include "hzn/model.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <array>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::study {

using model::Cause;
using model::Consequence;
using model::Item;
using model::List;
using model::LopaScenario;
using model::Node;
using model::Ptr;
using model::Recommendation;
using model::Study;

// Typed text names more than one recommendation (an invalid value).
using hzn::AmbiguousRecommendation;

// ======================================================================= frame

// One worksheet row: a consequence with everything above it.  The records
// are the study's own; `number` is the row's display number ("1.2.3.a").
struct Row {
    Ptr<Node> node;
    Ptr<Item> item;
    Ptr<Cause> cause;
    Ptr<Consequence> consequence;
    QString number;

    Row(Ptr<Node> node, Ptr<Item> item, Ptr<Cause> cause, Ptr<Consequence> consequence, QString number)
        : node(std::move(node)), item(std::move(item)), cause(std::move(cause)),
          consequence(std::move(consequence)), number(std::move(number)) {}

    // Equal when all five fields are equal (records field by field).
    bool operator==(const Row& other) const;
    bool operator!=(const Row& other) const { return !(*this == other); }
};

// Kinds of rows that can be inserted, with their labels, in offer order:
// deviation, cause, consequence, full.
extern const model::LabelTable ROW_KINDS;

// Name of the team member with that id; empty when there is none.
QString member_name(const Study& study, const QString& member_id);

// ======================================================================= rows

// Letters of a consequence under its cause from its 0-based position:
// 0 -> "a", 25 -> "z", 26 -> "aa", 701 -> "zz", 702 -> "aaa"; -1 -> "".
QString _letter(long long i);

// The node's own number when set, else its 1-based position in the study.
// Refuses (InvalidValue) an unnumbered node that is not among the study's nodes.
QString node_number(const Study& study, const Node& node);
QString item_number(const Study& study, const Node& node, const Item& item);
QString cause_number(const Study& study, const Node& node, const Item& item, const Cause& cause);

// The worksheet rows of a study in walk order (nodes, items, causes,
// consequences), produced one at a time.  With a method given, items of
// other methods are passed over but still count in the positions.
//
//     for (const Row& row : rows(study)) ...
//     std::vector<Row> all = rows(study, "hazop");
//
// The range reads the study as it walks: the study must outlive it.
class Rows {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = const Row*;
        using reference = const Row&;

        iterator() = default;
        reference operator*() const { return *current_; }
        pointer operator->() const { return &*current_; }
        iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(const iterator& o) const { return done() == o.done() && (done() || same_place(o)); }
        bool operator!=(const iterator& o) const { return !(*this == o); }

    private:
        friend class Rows;
        iterator(const Study* study, QString method);
        bool done() const { return !current_.has_value(); }
        bool same_place(const iterator& o) const {
            return n_ == o.n_ && i_ == o.i_ && j_ == o.j_ && k_ == o.k_;
        }
        void settle();   // moves to the first row at or after the position

        const Study* study_ = nullptr;
        QString method_;
        std::size_t n_ = 0, i_ = 0, j_ = 0, k_ = 0;
        QString node_number_;
        bool node_entered_ = false;
        QString prefix_;   // the row number up to its cause's, with the last dot
        std::array<std::size_t, 3> prefix_at_{};   // the place it was made for
        std::optional<Row> current_;
    };

    Rows(const Study& study, QString method) : study_(&study), method_(std::move(method)) {}
    iterator begin() const { return iterator(study_, method_); }
    iterator end() const { return iterator(); }

    std::vector<Row> to_vector() const;
    operator std::vector<Row>() const { return to_vector(); }
    std::size_t size() const;   // walks the study
    bool empty() const { return begin() == end(); }

private:
    const Study* study_;
    QString method_;
};

Rows rows(const Study& study, const QString& method = QString());

// Every consequence of the worksheet in walk order, one at a time (no
// numbers; used where only the records matter).
class Consequences {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Ptr<Consequence>;
        using difference_type = std::ptrdiff_t;
        using pointer = const Ptr<Consequence>*;
        using reference = const Ptr<Consequence>&;

        iterator() = default;
        reference operator*() const { return *current_; }
        pointer operator->() const { return current_; }
        iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(const iterator& o) const { return current_ == o.current_ && (!current_ || same_place(o)); }
        bool operator!=(const iterator& o) const { return !(*this == o); }

    private:
        friend class Consequences;
        explicit iterator(const Study* study);
        bool same_place(const iterator& o) const {
            return n_ == o.n_ && i_ == o.i_ && j_ == o.j_ && k_ == o.k_;
        }
        void settle();

        const Study* study_ = nullptr;
        std::size_t n_ = 0, i_ = 0, j_ = 0, k_ = 0;
        // The element of its cause's list: a walk takes no share of the record.
        const Ptr<Consequence>* current_ = nullptr;
    };

    explicit Consequences(const Study& study) : study_(&study) {}
    iterator begin() const { return iterator(study_); }
    iterator end() const { return iterator(); }

private:
    const Study* study_;
};

Consequences _all_consequences(const Study& study);

// A cause with the node and item above it (structured binding: auto [n, i, c]).
struct CausePath {
    Ptr<Node> node;
    Ptr<Item> item;
    Ptr<Cause> cause;
};

// Look-ups by id: the first match in walk order, none (nullopt / null) when
// nothing has the id.
std::optional<Row> find_row(const Study& study, const QString& consequence_id);
std::optional<CausePath> find_cause(const Study& study, const QString& cause_id);
Ptr<Recommendation> rec_by_id(const Study& study, const QString& rec_id);
Ptr<LopaScenario> lopa_by_id(const Study& study, const QString& lopa_id);

// ======================================================================= register references

// The register reference kinds, in order: rec, lopa, asm, pl, sg.  The
// counter of a kind is the field of Study::counters named by its key.
struct RefKind {
    QString key;
    QString prefix;   // "REC", "LOPA", "ASM", "PL", "SG"
    QString label;    // kind as named in repair messages
};
extern const std::vector<RefKind> REF_KINDS;

// Largest reference number ever read back or issued; digits beyond it
// (or beyond a 64-bit integer) are read as no number.
inline constexpr int MAX_REF_NUMBER = 1000000000;

// The number of a reference of that prefix ("rec-7 " -> 7 for "REC"), or none.
std::optional<int> _ref_number(const QString& prefix, const QString& ref);

// Raises the kind's counter to the highest number in use; returns it.
// An unknown kind raises hzn::KeyError.
int sync_counter(Study& study, const QString& kind);

// A new reference of the kind that no record of its register uses
// ("REC-001"); the counter holds its number afterwards.  Unknown kind:
// hzn::KeyError.  A counter that cannot grow any further: InvalidValue.
QString next_ref(Study& study, const QString& kind);

// Issues new references of one kind as next_ref does, reading the register
// once: for many new records in a row (the register sync, repairs).  The
// references it issues count as in use; records added or renamed in the
// register meanwhile by other means are not seen.
class RefIssuer {
public:
    RefIssuer(Study& study, const QString& kind);
    QString next();

private:
    Study& study_;
    QString kind_;
    QString prefix_;
    QSet<QString> in_use_;   // upper case, trimmed
};

// Gives every later record that repeats a register reference a fresh one;
// one message per replacement.  Syncs every counter.
QStringList repair_refs(Study& study);

// Gives every loss-of-containment row its permanent SCN reference and
// returns those rows in worksheet order.
std::vector<Row> assign_qra_refs(Study& study);

// ======================================================================= recommendations register

struct RecLinks {
    Consequence* link_consequence = nullptr;   // link the new entry to this row
    LopaScenario* link_lopa = nullptr;         // and/or to this LOPA scenario
    QString session_id{};                      // stamped on the new entry
};

// Creates a register entry with the next REC reference at the end of the
// register, linked where asked; returns it.
Ptr<Recommendation> add_recommendation(Study& study, const QString& text = QString(), const RecLinks& links = {});

// Where an entry is raised: row numbers, then LOPA references.
QStringList rec_links(const Study& study, const QString& rec_id);

// "Node 1 · HAZOP 1.2.3.a"
QString scenario_ref(const Study& study, const Row& row);
// The same for a caller that knows the row's node number (node_number of row.node).
QString scenario_ref(const QString& node_number, const Row& row);

// Item label, cause and consequence wording, the empty ones left out, joined by " / ".
QString scenario_text(const Row& row);

// Every scenario an entry is raised against: row citations, then LOPA references.
QStringList rec_scenarios(const Study& study, const QString& rec_id);

// The worksheet rows that raise an entry, in worksheet order.
std::vector<Row> rec_rows(const Study& study, const QString& rec_id);

// Links copied recommendation ids to a row; only ids that the study's
// register holds are linked.  Returns how many were newly linked.
int paste_recommendations(const Study& study, Consequence& q, const QStringList& rec_ids);

// The entry's priority: its own when set, else the label of the worst
// unmitigated risk level of its rows; empty when nothing can be ranked.
QString rec_priority(const Study& study, const Recommendation& rec);

// Where every entry is raised, gathered in one walk of the study: its rows
// in worksheet order and the references of its LOPA scenarios in register
// order.  Valid until the worksheet or the LOPA links change.
struct RecIndex {
    std::map<QString, std::vector<Row>> rows;
    std::map<QString, QStringList> lopa;
    const std::vector<Row>& rows_of(const QString& rec_id) const;
    const QStringList& lopa_of(const QString& rec_id) const;
};
RecIndex rec_index(const Study& study);
QStringList rec_scenarios(const Study& study, const RecIndex& index, const QString& rec_id);
QString rec_priority(const Study& study, const RecIndex& index, const Recommendation& rec);

// Deletes the entry and every link to it.  InvalidValue when it is not in the register.
void delete_recommendation(Study& study, const Recommendation& rec);

// ======================================================================= recommendation look-up

// The one entry that typed text names, by reference or by wording; ids in
// `prefer` win a tie.  Null when it names none; AmbiguousRecommendation
// when it names several.
Ptr<Recommendation> find_rec(const Study& study, const QString& text, const QStringList& prefer = QStringList());

// Entries matching typed words, best first, at most `limit`.
List<Recommendation> suggest_recs(const Study& study, const QString& text, int limit = 12);

// Links the entry that the text names to the row, or creates a new one linked to it.
Ptr<Recommendation> use_recommendation(Study& study, Consequence& q, const QString& text,
                                       const QString& session_id = QString());

// ======================================================================= Recommendations cell

// The non-blank lines of a cell, trimmed (carriage returns dropped; only the
// line feed separates lines).  A list of texts is joined with line feeds first.
QStringList _lines(const QString& text);
QStringList _lines(const QStringList& texts);

// What one commit of a Recommendations cell did: references per outcome.
struct RecLineResult {
    QStringList added;         // entries created by this edit, in line order
    QStringList linked;        // existing entries newly put on the row
    QStringList removed;       // entries taken off the row
    QStringList reworded;      // entries whose wording changed
    QStringList kept_wording;  // entries given a wording that was not applied

    // The five outcomes as (key, references) in their fixed order:
    // "added", "linked", "removed", "reworded", "kept_wording".
    std::vector<std::pair<QString, QStringList>> items() const;
    bool operator==(const RecLineResult& o) const = default;
};

// Turns the committed cell text, one recommendation per line, into the
// row's links; AmbiguousRecommendation (study unchanged) when the lines
// cannot be resolved.
RecLineResult set_recommendation_lines(Study& study, Consequence& q, const QString& text,
                                       const QString& session_id = QString());

// ======================================================================= new study

// A blank study with the example risk matrix and its set-up defaults.
Ptr<Study> new_study(const QString& title = QString());

// Fills in what the study lacks of its layouts ("hazop", "whatif", "hazid",
// "lopa"), deviation and hazard libraries, and brings the safeguard
// register up to date; returns the same study.
Study& normalize(Study& study);

// The safeguard register's sync (returns the number of entries added).  The
// register's library installs it when it loads; normalize calls it when set.
using RegisterSync = std::function<int(Study&)>;
void set_register_sync(RegisterSync sync);
const RegisterSync& register_sync();

}  // namespace hzn::study

// Further study operations live beside this file and are part of the same module.
#if __has_include("hzn/study_edit.h")
#include "hzn/study_edit.h"
#endif
#if __has_include("hzn/study_lopa.h")
#include "hzn/study_lopa.h"
#endif
