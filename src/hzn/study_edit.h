#pragma once
// Study operations that change the shape of the worksheet or mend it: the
// Safeguards cell and the safeguard library, row insertion, copying and
// deletion, the repair of opened studies, the parking lot and assumptions,
// and the study statistics.  Part of module hzn.study (included at the end
// of hzn/study.h); every operation works on the records it is given.
#include "core/errors.h"
#include "hzn/model.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::study {

// ======================================================================= Safeguards cell

// Splits "PSV-101: Relief to flare" (or the older "PSV-101 — Relief to flare")
// into (tag, wording); ("", line) when the line carries no tag.
std::pair<QString, QString> _split_tag(const QString& line);

// The line with one trailing IPL mark (" [IPL ...]") removed, not trimmed.
QString _strip_ipl_mark(const QString& line);

// What one commit of a Safeguards cell did.
struct SafeguardLineResult {
    int added = 0;     // safeguards created (library copies and typed ones)
    int removed = 0;   // former safeguards no longer on the row

    // ("added", n), ("removed", n), in that order.
    std::vector<std::pair<QString, int>> items() const { return {{"added", added}, {"removed", removed}}; }
    bool operator==(const SafeguardLineResult& o) const = default;
};

// Rebuilds the row's safeguards from the committed cell text, one safeguard
// per line, keeping the row's own safeguards where a line matches them.
// Refuses nothing.
SafeguardLineResult set_safeguard_lines(Study& study, Consequence& q, const QString& text);

// Every distinct safeguard of the worksheet (wording and tag, case ignored),
// first occurrence in worksheet order; the records themselves.
List<model::Safeguard> safeguard_library(const Study& study);

// ======================================================================= row structure edits

// Where and how new rows go (anchors are records of the node being edited).
struct InsertOptions {
    QString method = "hazop";                  // for deviation rows without an anchor item
    Item* item = nullptr;                      // anchor item
    Cause* cause = nullptr;                    // anchor cause (under item)
    const Consequence* consequence = nullptr;  // anchor consequence (under cause)
    bool carry = false;                        // fill down the anchor row's content
    QString session_id;                        // stamped on every new record
};

// The new top-level records of one insertion, in order: items for
// "deviation", causes for "cause" and "full", consequences for "consequence".
struct InsertedRows {
    List<Item> items;
    List<Cause> causes;
    List<Consequence> consequences;
    std::size_t size() const { return items.size() + causes.size() + consequences.size(); }
};

// Inserts `count` rows (1 to 500) of a ROW_KINDS kind after the anchor.
// InvalidValue: "Unknown row kind '<kind>'.", "Insert between 1 and 500 rows
// at a time.", "Select a deviation (or a row under it) first.", "Select a
// cause (or one of its consequences) first." (nothing changed).
InsertedRows insert_rows(Node& node, const QString& kind, long long count, const InsertOptions& options = {});
// The same with the count as typed text; a text that is no whole number is
// refused like a count out of range.
InsertedRows insert_rows(Node& node, const QString& kind, const QString& count, const InsertOptions& options = {});

// A fresh copy of a row's content: new ids (its own and its safeguards'),
// the same recommendations, no LOPA link (nor its link problem) and no QRA
// reference.  Not placed anywhere.
Ptr<Consequence> copy_consequence(const Consequence& q, const QString& session_id = QString());

// Deletes every row of the node whose id is in `ids` (items, causes,
// consequences); returns the number of deletions (rows inside a deleted row
// are not counted).
int delete_rows(Study& study, Node& node, const QSet<QString>& ids);
int delete_rows(Study& study, Node& node, const QStringList& ids);

// Deletions that unlink the LOPA scenarios of the rows they remove.  A parent
// that does not hold the record: InvalidValue (not-found text), nothing changed.
void delete_consequence(Study& study, Cause& cause, const Consequence& q);
void delete_cause(Study& study, Item& item, const Cause& cause);
void delete_item(Study& study, Node& node, const Item& item);
// Also drops the node's markups and its id from every session.
void delete_node(Study& study, const Node& node);

// Unlinks the LOPA scenario that the row names (its consequence_id emptied).
void _drop_consequence_links(Study& study, const Consequence& q);

// ======================================================================= repair

inline const QString DUPLICATE_LINK_REASON = "LOPA link not confirmed (duplicate ids in the imported file)";
inline const QString ONE_SIDED_LINK_REASON = "LOPA link not confirmed (the scenario does not name this row)";

// Mends what an imported or hand-edited file can get wrong (repeated layout
// columns, repeated or empty ids, unconfirmed LOPA links, repeated register
// and QRA references) and returns one message per change; empty when
// nothing needed mending.  A second run returns nothing.
QStringList repair(Study& study);

// ======================================================================= parking lot and assumptions

struct ParkOptions {
    QString location;    // where the cell is, in words
    QString snapshot;    // the cell's displayed content
    QString node_id;     // node of the parked row (empty for a LOPA cell)
    QString raised_by;
    QString session_id;
};

// Puts a question about one cell into the parking lot (next PL reference,
// text trimmed); returns the new open item.
Ptr<model::ParkingLotItem> park_cell(Study& study, const QString& target_id, const QString& column,
                                     const QString& text, const ParkOptions& options = {});

// Open items on a record, on one column of it when `column` is given.
List<model::ParkingLotItem> parked(const Study& study, const QString& target_id,
                                   const std::optional<QString>& column = std::nullopt);

// Appends an assumption with the next ASM reference; the text is stored as given.
Ptr<model::Assumption> add_assumption(Study& study, const QString& text = QString());

// ======================================================================= statistics

// What a study holds, for the overview and the report.
struct StudyStatistics {
    int nodes = 0;
    int items = 0;
    int causes = 0;
    int consequences = 0;     // worksheet rows
    int safeguards = 0;       // safeguards on the rows, summed over the rows
    int recommendations = 0;
    int recs_open = 0;        // status exactly "Open" or "In progress"
    int lopa = 0;
    int loc_rows = 0;         // loss-of-containment rows
    // rows per risk level label, in the matrix's level order (shared labels share one entry)
    std::vector<std::pair<QString, int>> risk_unmitigated;
    std::vector<std::pair<QString, int>> risk_mitigated;

    // The map form: nodes, items, causes, consequences, safeguards,
    // recommendations, recs_open, lopa, loc_rows, risk_unmitigated, risk_mitigated.
    json to_json() const;
};

StudyStatistics statistics(const Study& study);

}  // namespace hzn::study
