// Study edits: the Safeguards cell, row structure edits, the repair of
// opened studies, the parking lot and assumptions, and study statistics.
#include "hzn/study.h"

#include "core/numbers.h"
#include "core/text.h"
#include "core/waiting.h"
#include "hzn/risk.h"
#include "hzn/tables.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <set>

namespace hzn::study {

using model::ParkingLotItem;
using model::Safeguard;

namespace {

// ----------------------------------------------------------------------- list helpers

// Index of a record in a list: the record itself, else the first equal one; -1 when absent.
template <class T>
long long index_in(const List<T>& list, const T* record) {
    // Without this test a null argument would match a null entry in the identity pass below and
    // come back as a valid index.
    if (!record) return -1;
    // Identity goes first so that the record the caller holds wins over an equal twin. With list
    // [A, B], where A == B, a search for B gives 1; the equality pass alone would give 0.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == record) return (long long)i;
    // Reached when the caller holds a copy rather than the listed object. Null entries are passed
    // over before the comparison dereferences them.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] && *list[i] == *record) return (long long)i;
    return -1;
}

// The throwing form of index_in() for the delete functions: whatever it returns is a valid index,
// so callers use it for access and erase without a further test.
template <class T>
long long require_in(const List<T>& list, const T& record) {
    long long i = index_in(list, &record);
    if (i < 0) throw hzn::InvalidValue(QStringLiteral("list.remove(x): x not in list"));
    return i;
}

// ----------------------------------------------------------------------- similarity

double similarity(const QString& a, const QString& b) { return hzn::text::similarity(a, b, true); }

QString low(const QString& s) { return s.toLower(); }
QString fold(const QString& s) { return hzn::text::fold(s); }
QString strip(const QString& s) { return hzn::text::strip(s); }

// Removes leading characters of `chars` (as str.lstrip(chars)).
QString lstrip_chars(const QString& s, const QString& chars) {
    // `chars` works as a set, so order and repeats do not matter: with " :" the text ": : relief
    // valve" becomes "relief valve". A string made up wholly of such characters ends up empty.
    qsizetype i = 0;
    while (i < s.size() && chars.contains(s.at(i))) ++i;
    return s.mid(i);
}

// Drops the first n code points of s.
QString drop_code_points(const QString& s, qsizetype n) {
    // QString counts UTF-16 units, and one code point may take two of them. The size of the prefix
    // of n code points is therefore the place to cut; a plain mid(n) could split a surrogate pair.
    return s.mid(hzn::text::left(s, n).size());
}

}  // namespace

// ======================================================================= Safeguards cell

std::pair<QString, QString> _split_tag(const QString& line) {
    // A tag starts with a plain letter, has a digit and ends at a colon or at a long dash with
    // blanks on both sides. "PSV-101: relief valve" splits into "PSV-101" and "relief valve".
    // "Operator: closes valve 2" does not split, as no digit comes before the colon, and a plain
    // hyphen is part of a tag, not a separator.
    static const QRegularExpression re(
        QStringLiteral("^\\s*([A-Za-z][\\w/.-]*?\\d[\\w/.-]*?)\\s*(?::|\\s[\\x{2014}\\x{2013}]\\s)\\s*(.+)$"),
        QRegularExpression::UseUnicodePropertiesOption);
    auto m = re.match(line);
    if (m.hasMatch()) {
        // The last group can match a lone blank, as in "PSV-101:" followed by spaces. Such a line
        // has no wording, so it falls through and is treated as untagged.
        QString rest = strip(m.captured(2));
        if (!rest.isEmpty()) return {m.captured(1), rest};
    }
    // An empty first half is how callers recognise "no tag". The line comes back whole, with its
    // blanks.
    return {QString(), line};
}

// Takes off one mark at the very end, with the blanks around it: "Relief valve [IPL 2]" becomes
// "Relief valve". A mark in the middle of the line, or one written in lower case, stays.
QString _strip_ipl_mark(const QString& line) {
    static const QRegularExpression re(QStringLiteral("\\s*\\[IPL[^\\]]*\\]\\s*$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    QString out = line;
    auto m = re.match(out);
    if (m.hasMatch()) out.remove(m.capturedStart(), m.capturedLength());
    return out;
}

// Lists the distinct safeguards of the study in row order. The entries are the rows' own records,
// not copies, so changing one through this list changes the row it belongs to.
List<Safeguard> safeguard_library(const Study& study) {
    List<Safeguard> out;
    std::set<std::pair<QString, QString>> seen;
    for (const Row& row : rows(study)) {
        for (const auto& g : row.consequence->safeguards) {
            if (!g) continue;
            QString text = strip(g->text);
            if (text.isEmpty()) continue;
            // Wording and tag together form the key, so one wording under two tags gives two
            // entries, while differences that fold() removes do not.
            auto key = std::make_pair(fold(text), fold(strip(g->tag)));
            if (seen.insert(key).second) out.push_back(g);
        }
    }
    return out;
}

// Turns the edited cell text back into records, one per line and in line order. Existing records
// are reused where a line matches exactly or closely, so that an edit of the wording keeps the id,
// type, PFD and IPL claim; the lines left over become new records.
SafeguardLineResult set_safeguard_lines(Study& study, Consequence& q, const QString& text) {
    // 1. the former safeguards
    const List<Safeguard> former = q.safeguards;

    // 2. library look-up: display form and wording, the first safeguard wins a key
    QHash<QString, Ptr<Safeguard>> library;
    // Each safeguard is entered under two keys, so a line can find it by its display form or by
    // its wording alone.
    for (const auto& g : safeguard_library(study)) {
        QString shown = fold(hzn::tables::safeguard_text(*g));
        if (!library.contains(shown)) library.insert(shown, g);
        QString wording = fold(g->text);
        if (!library.contains(wording)) library.insert(wording, g);
    }

    // 3. the lines, without their IPL marks
    QStringList lines;
    // Blank lines, and lines holding just an IPL mark, vanish here. An empty cell therefore yields
    // no lines, and the row ends up without safeguards.
    for (const QString& raw : _lines(text)) {
        QString line = strip(_strip_ipl_mark(raw));
        if (!line.isEmpty()) lines.push_back(line);
    }
    // Runs parallel to `lines`: placed[i] is the record for lines[i] and stays null until a step
    // finds one. Step 7 fills the remaining gaps, so no null reaches the row's list.
    List<Safeguard> placed(lines.size());

    // 4. exact matches against the row
    std::vector<bool> taken(former.size(), false);
    // The exact pass covers all the lines before the close pass starts. Otherwise an early line
    // that is merely similar could claim a record that a later line states word for word.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = fold(lines[i]);
        for (std::size_t j = 0; j < former.size(); ++j) {
            if (taken[j] || !former[j]) continue;
            const Safeguard& g = *former[j];
            // the display form without its IPL mark, or the wording exactly as
            // stored: a wording with stray blanks is matched (and trimmed) in step 6
            QString shown = fold(_strip_ipl_mark(hzn::tables::safeguard_text(g)));
            if (shown == line || fold(g.text) == line) {
                // One record serves one line. A second identical line has to find another record,
                // or goes on to the later steps.
                taken[j] = true;
                placed[i] = former[j];
                break;
            }
        }
    }

    // 5. the spare former safeguards, in row order
    List<Safeguard> spare;
    for (std::size_t j = 0; j < former.size(); ++j)
        if (!taken[j] && former[j]) spare.push_back(former[j]);

    // 6. close matches against the row
    for (qsizetype i = 0; i < lines.size() && !spare.empty(); ++i) {
        if (placed[i]) continue;
        const QString& line = lines[i];
        auto [tag, wording] = _split_tag(line);
        long long pick = -1;
        if (!tag.isEmpty()) {
            // An equal tag decides at once, however different the wording is. This lets a user
            // rewrite the whole text behind "PSV-101:" and still keep the record.
            QString t = fold(tag);
            for (std::size_t j = 0; j < spare.size(); ++j)
                if (fold(spare[j]->tag) == t) { pick = (long long)j; break; }
        }
        if (pick < 0) {
            // The tag is stored apart from the text, so a split-off tag is left out of the
            // comparison; its letters would only lower the score against the stored wording.
            QString words = low(tag.isEmpty() ? line : wording);
            double best = -1;
            for (std::size_t j = 0; j < spare.size(); ++j) {
                // The strict comparison below lets the earlier spare record win a tie, so the
                // outcome follows row order.
                double r = similarity(low(spare[j]->text), words);
                if (r > best) { best = r; pick = (long long)j; }
            }
            // A score of exactly 0.75 is still accepted. Below it the line counts as a different
            // safeguard and is left for step 7.
            if (best < 0.75) pick = -1;
        }
        if (pick < 0) continue;
        Ptr<Safeguard> g = spare[std::size_t(pick)];
        // Taken out of the spares so that no later line can claim the same record.
        spare.erase(spare.begin() + pick);
        placed[i] = g;
        if (!tag.isEmpty()) {
            // The record is changed in place, and only in tag and text; its type, PFD and IPL
            // claim survive the edit.
            g->tag = tag;
            g->text = wording;
        } else if (!g->tag.isEmpty() && low(line).startsWith(low(g->tag))) {
            // Covers a stored tag that _split_tag() does not recognise. With the tag "PSV" and the
            // line "PSV relief valve", three code points are dropped and the blank is stripped, so
            // the text becomes "relief valve" and the tag stays out of it.
            QString rest = strip(lstrip_chars(drop_code_points(line, hzn::text::length(g->tag)), QStringLiteral(" :")));
            // A line that holds nothing beyond the tag leaves the stored wording as it was.
            if (!rest.isEmpty()) g->text = rest;
        } else {
            // The whole line becomes the wording. A tag the record already has is kept, since the
            // line gives no other.
            g->text = line;
        }
    }

    // 7. new safeguards
    SafeguardLineResult result;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (placed[i]) continue;
        const QString& line = lines[i];
        auto sg = std::make_shared<Safeguard>();
        auto hit = library.constFind(fold(line));
        if (hit != library.constEnd()) {
            // The library entry belongs to a row, so its fields are copied into a new record
            // instead of sharing the pointer; an edit in one row must not show up in the other.
            // The id is not among the copied fields.
            const Safeguard& e = *hit.value();
            sg->text = e.text;
            sg->type = e.type;
            sg->tag = e.tag;
            sg->claimed_ipl = e.claimed_ipl;
            sg->pfd = e.pfd;
        } else {
            auto [tag, wording] = _split_tag(line);
            if (!tag.isEmpty()) {
                sg->tag = tag;
                sg->text = wording;
            } else {
                sg->text = line;
            }
        }
        placed[i] = sg;
        // Counts library copies as well as safeguards typed in for the first time.
        ++result.added;
    }

    // 8. the former safeguards left out
    for (const auto& g : former)
        if (std::find(placed.begin(), placed.end(), g) == placed.end()) ++result.removed;

    // 9. the row's list, in place
    q.safeguards.assign(placed.begin(), placed.end());
    // A reworded safeguard counts as neither added nor removed, because its record is in both the
    // former and the new list.
    return result;
}

// ======================================================================= row structure edits

namespace {

// Runs before any list is touched, so a refused request leaves the node as it was. Counts of 1 and
// 500 pass; 0 and 501 throw.
void check_kind_and_count(const QString& kind, long long count) {
    bool known = false;
    for (const auto& [key, label] : ROW_KINDS)
        if (key == kind) known = true;
    if (!known) throw hzn::InvalidValue(QStringLiteral("Unknown row kind '") + kind + QStringLiteral("'."));
    if (count < 1 || count > 500) throw hzn::InvalidValue(QStringLiteral("Insert between 1 and 500 rows at a time."));
}

Ptr<Consequence> blank_consequence(const QString& session_id) {
    auto q = std::make_shared<Consequence>();
    q->session_id = session_id;
    return q;
}

}  // namespace

InsertedRows insert_rows(Node& node, const QString& kind, const QString& count, const InsertOptions& options) {
    // Text that is not a whole number is checked as 0, which throws. The dereference of `n` below
    // is therefore reached only when it holds a value.
    auto n = hzn::num::parse_int(count);
    check_kind_and_count(kind, n ? *n : 0);
    return insert_rows(node, kind, *n, options);
}

// Inserts `count` new records directly after the selected one, or at the end of the list when
// nothing is selected or the selection is not in that list. The result holds the new records in
// the order they stand in the study.
InsertedRows insert_rows(Node& node, const QString& kind, long long count, const InsertOptions& o) {
    check_kind_and_count(kind, count);
    InsertedRows out;

    if (kind == "deviation") {
        long long at = (long long)node.items.size();
        if (o.item) {
            long long i = index_in(node.items, static_cast<const Item*>(o.item));
            if (i >= 0) at = i + 1;
        }
        for (long long k = 0; k < count; ++k) {
            auto it = std::make_shared<Item>();
            // A new deviation takes its method, guideword and parameter from the selected one
            // whether or not `carry` is set; `carry` adds the text. Its causes are not copied.
            it->method = o.item ? o.item->method : o.method;
            it->session_id = o.session_id;
            if (o.item) {
                it->guideword = o.item->guideword;
                it->parameter = o.item->parameter;
                if (o.carry) it->text = o.item->text;
            }
            // Adding k keeps the new rows in order and together: with `at` 3 and a count of 2 they
            // land at indexes 3 and 4, and the former index 3 moves to 5.
            node.items.insert(node.items.begin() + (at + k), it);
            out.items.push_back(it);
        }
        return out;
    }

    // Both kinds add causes; "full" also gives each new cause one consequence, so that it shows as
    // a complete row.
    if (kind == "cause" || kind == "full") {
        if (!o.item) throw hzn::InvalidValue(QStringLiteral("Select a deviation (or a row under it) first."));
        Item& item = *o.item;
        long long at = (long long)item.causes.size();
        if (o.cause) {
            long long j = index_in(item.causes, static_cast<const Cause*>(o.cause));
            if (j >= 0) at = j + 1;
        }
        for (long long k = 0; k < count; ++k) {
            auto c = std::make_shared<Cause>();
            c->session_id = o.session_id;
            if (o.carry && o.cause) {
                c->text = o.cause->text;
                c->cause_type = o.cause->cause_type;
                c->custom = o.cause->custom;
            }
            if (kind == "full") {
                // The selected consequence is the first choice to copy from; when carrying without
                // one, the first consequence of the selected cause stands in. With no source, or
                // without `carry`, the new cause gets a blank consequence.
                const Consequence* source = o.consequence;
                if (!source && o.carry && o.cause && !o.cause->consequences.empty())
                    source = o.cause->consequences.front().get();
                if (o.carry && source) c->consequences.push_back(copy_consequence(*source, o.session_id));
                else c->consequences.push_back(blank_consequence(o.session_id));
            }
            item.causes.insert(item.causes.begin() + (at + k), c);
            out.causes.push_back(c);
        }
        // The flag would contradict the causes just added, so it is cleared even when they are
        // still blank.
        item.no_credible_cause = false;
        return out;
    }

    // consequence
    if (!o.cause) throw hzn::InvalidValue(QStringLiteral("Select a cause (or one of its consequences) first."));
    Cause& cause = *o.cause;
    long long at = (long long)cause.consequences.size();
    if (o.consequence) {
        long long k = index_in(cause.consequences, o.consequence);
        if (k >= 0) at = k + 1;
    }
    for (long long k = 0; k < count; ++k) {
        // The copy is made anew in each round, so every inserted row has its own record and its
        // own ids.
        auto q = (o.carry && o.consequence) ? copy_consequence(*o.consequence, o.session_id)
                                            : blank_consequence(o.session_id);
        cause.consequences.insert(cause.consequences.begin() + (at + k), q);
        out.consequences.push_back(q);
    }
    return out;
}

// Copies a row for insertion elsewhere. Links between a row and a LOPA scenario are one to one:
// two rows naming the same scenario would have both links cut by repair().
Ptr<Consequence> copy_consequence(const Consequence& q, const QString& session_id) {
    // Dumping and rebuilding gives a separate record, so later edits of the copy do not reach the
    // source.
    auto c = Consequence::model_validate(q.model_dump());
    c->id = model::new_id();
    // The LOPA link and its problem, and the QRA reference, stay with the source row.
    c->lopa_id.clear();
    c->lopa_link_problem.clear();
    // Left in place, the reference would stand in two rows, and clear_repeated_qra_refs() would
    // take it from the later one.
    c->qra_scenario_ref.clear();
    // Unlike the LOPA link, recommendations may be shared: source and copy refer to the same ones.
    c->recommendation_ids = q.recommendation_ids;
    List<Safeguard> sgs;
    for (const auto& g : q.safeguards) {
        if (!g) continue;
        auto copy = Safeguard::model_validate(g->model_dump());
        // Safeguards need ids of their own too; a repeated one would be replaced and reported by
        // fresh_safeguard_ids().
        copy->id = model::new_id();
        sgs.push_back(copy);
    }
    c->safeguards = std::move(sgs);
    // An empty session id means the copy stays with the session of its source.
    if (!session_id.isEmpty()) c->session_id = session_id;
    return c;
}

// Clears the scenario's side of the link and keeps the scenario itself. The row's own side is not
// touched, as the callers here go on to erase the row.
void _drop_consequence_links(Study& study, const Consequence& q) {
    if (q.lopa_id.isEmpty()) return;
    if (auto s = lopa_by_id(study, q.lopa_id)) s->consequence_id.clear();
}

void delete_consequence(Study& study, Cause& cause, const Consequence& q) {
    // The position is looked up before anything changes, so a consequence that is not under this
    // cause throws with its link still intact.
    long long k = require_in(cause.consequences, q);
    // `q` may refer to the very object the list owns. This pointer keeps it alive past the erase.
    Ptr<Consequence> keep = cause.consequences[std::size_t(k)];
    _drop_consequence_links(study, *keep);
    cause.consequences.erase(cause.consequences.begin() + k);
}

void delete_cause(Study& study, Item& item, const Cause& cause) {
    long long j = require_in(item.causes, cause);
    Ptr<Cause> keep = item.causes[std::size_t(j)];
    // Erasing the cause takes its consequences along, so they are not erased one by one; only
    // their links to scenarios need undoing first.
    const List<Consequence> qs = keep->consequences;
    for (const auto& q : qs)
        if (q) _drop_consequence_links(study, *q);
    item.causes.erase(item.causes.begin() + j);
}

void delete_item(Study& study, Node& node, const Item& item) {
    require_in(node.items, item);
    // The line above has thrown if the item is absent, so this index cannot be -1.
    Ptr<Item> keep = node.items[std::size_t(index_in(node.items, &item))];
    // delete_cause() erases from keep->causes, which would upset a loop running over that same
    // list; hence the copy.
    const List<Cause> causes = keep->causes;
    for (const auto& c : causes)
        if (c) delete_cause(study, *keep, *c);
    // Looked up through `keep`, not `item`: if the caller passed an equal copy, it no longer
    // equals the listed record once the causes are gone, while the identity pass still finds
    // `keep`.
    node.items.erase(node.items.begin() + require_in(node.items, *keep));
}

void delete_node(Study& study, const Node& node) {
    long long at = require_in(study.nodes, node);
    Ptr<Node> keep = study.nodes[std::size_t(at)];
    // Copied for the same reason as the causes in delete_item(): the loop below empties the
    // original list.
    const List<Item> items = keep->items;
    for (const auto& it : items)
        if (it) delete_item(study, *keep, *it);
    study.nodes.erase(study.nodes.begin() + require_in(study.nodes, *keep));
    // Markups and sessions refer to the node by id and not by pointer, so erasing the node does
    // not clean them up. Its markups are dropped and the sessions stop listing it.
    const QString id = keep->id;
    List<model::NodeMarkup> marks;
    for (const auto& m : study.markups)
        if (!m || m->node_id != id) marks.push_back(m);
    study.markups.assign(marks.begin(), marks.end());
    for (const auto& s : study.sessions)
        if (s) s->node_ids.removeOne(id);
}

int delete_rows(Study& study, Node& node, const QStringList& ids) {
    return delete_rows(study, node, QSet<QString>(ids.begin(), ids.end()));
}

// Deletes the named rows at whatever level their ids belong to; ids not found in this node are
// ignored. The result counts deletions asked for, not children that go along: naming a cause and
// its two consequences gives 1.
int delete_rows(Study& study, Node& node, const QSet<QString>& ids) {
    int count = 0;
    // The loops at all three levels run over copies, because the delete functions erase from the
    // original lists.
    const List<Item> items = node.items;
    for (const auto& item : items) {
        if (!item) continue;
        if (ids.contains(item->id)) {
            delete_item(study, node, *item);
            ++count;
            // Everything below the item went with it, so looking for further ids there would be
            // pointless.
            continue;
        }
        const List<Cause> causes = item->causes;
        for (const auto& cause : causes) {
            if (!cause) continue;
            if (ids.contains(cause->id)) {
                delete_cause(study, *item, *cause);
                ++count;
                continue;
            }
            const List<Consequence> qs = cause->consequences;
            for (const auto& q : qs) {
                if (q && ids.contains(q->id)) {
                    delete_consequence(study, *cause, *q);
                    ++count;
                }
            }
        }
    }
    return count;
}

// ======================================================================= repair

namespace {

QString layout_name(const QString& key) { return key == "whatif" ? QStringLiteral("What-If") : key.toUpper(); }

QString ref_or_none(const QString& ref) { return ref.isEmpty() ? QStringLiteral("(no ref)") : ref; }

QString old_or_blank(const QString& id) { return id.isEmpty() ? QStringLiteral("blank") : id; }

// Gives every record whose id is empty or repeats an earlier one a fresh id;
// `describe` gives the message for a record and its old id.
template <class T, class Describe>
void fresh_ids(const std::vector<T*>& records, QStringList& messages, Describe describe) {
    // The first bearer keeps its id, so the order of `records` decides who changes: with ids a, b,
    // a only the third gets a new one. An empty id is replaced each time it occurs.
    QSet<QString> seen;
    for (T* r : records) {
        if (r->id.isEmpty() || seen.contains(r->id)) {
            QString old = r->id;
            // Drawn again until it differs from all ids seen so far. Should a later record already
            // bear the drawn id, that record is changed when its turn comes.
            do r->id = model::new_id();
            while (seen.contains(r->id));
            messages.push_back(describe(*r, old_or_blank(old)));
        }
        seen.insert(r->id);
    }
}

// Each key once in every column layout, visible when any of its entries was.
void drop_repeated_layout_columns(Study& study, QStringList& messages) {
    for (auto& [method, layout] : study.config->layouts) {
        QHash<QString, Ptr<model::ColumnDef>> kept_by_key;
        List<model::ColumnDef> kept;
        bool dropped = false;
        for (const auto& c : layout) {
            if (!c) continue;
            auto it = kept_by_key.constFind(c->key);
            if (it == kept_by_key.constEnd()) {
                kept_by_key.insert(c->key, c);
                kept.push_back(c);
                continue;
            }
            Ptr<model::ColumnDef> first = it.value();
            // The surviving entry takes over visibility, so a column that was hidden in the first
            // entry and shown in the second does not disappear from the layout.
            first->visible = first->visible || c->visible;
            dropped = true;
            messages.push_back(QStringLiteral("The ") + layout_name(method) + QStringLiteral(" layout listed the column '") +
                               (c->label.isEmpty() ? c->key : c->label) + QStringLiteral("' (") + c->key +
                               QStringLiteral(") more than once; the extra entry was removed."));
        }
        // A layout without repeats is not rewritten.
        if (dropped) layout.assign(kept.begin(), kept.end());
    }
}

// The ids of rows and scenarios that cannot be trusted to link: empty or
// repeated, or named by more than one record of the other side.  Found
// complete before any link is cut.
struct SuspectIds {
    QSet<QString> rows, scenarios;
};

// Counts how often each id occurs on its own side and how often the other side names it; more than
// one on either count makes it suspect. If rows r1 and r2 both name scenario s1, then s1 counts 2
// in `named_by_rows` and ends up in `scenarios`.
SuspectIds suspect_ids(const std::vector<Row>& all, const List<LopaScenario>& scenarios) {
    QHash<QString, int> row_ids, scen_ids, named_by_scen, named_by_rows;
    for (const Row& r : all) {
        row_ids[r.consequence->id] += 1;
        if (!r.consequence->lopa_id.isEmpty()) named_by_rows[r.consequence->lopa_id] += 1;
    }
    for (const auto& s : scenarios) {
        scen_ids[s->id] += 1;
        if (!s->consequence_id.isEmpty()) named_by_scen[s->consequence_id] += 1;
    }
    SuspectIds out;
    for (auto it = row_ids.constBegin(); it != row_ids.constEnd(); ++it)
        if (it.key().isEmpty() || it.value() > 1) out.rows.insert(it.key());
    for (auto it = named_by_scen.constBegin(); it != named_by_scen.constEnd(); ++it)
        if (it.value() > 1) out.rows.insert(it.key());
    for (auto it = scen_ids.constBegin(); it != scen_ids.constEnd(); ++it)
        if (it.key().isEmpty() || it.value() > 1) out.scenarios.insert(it.key());
    for (auto it = named_by_rows.constBegin(); it != named_by_rows.constEnd(); ++it)
        if (it.value() > 1) out.scenarios.insert(it.key());
    return out;
}

// Cuts the links of groups with repeated ids, on both sides.
void cut_links_of_repeated_ids(const std::vector<Row>& all, const List<LopaScenario>& scenarios,
                               QStringList& messages) {
    // Fixed before the first cut because cutting while counting would lower the counts: of two
    // rows naming one scenario, the second would then look like a sole, valid partner.
    const SuspectIds suspect = suspect_ids(all, scenarios);
    for (const Row& r : all) {
        Consequence& q = *r.consequence;
        if (q.lopa_id.isEmpty()) continue;
        if (suspect.rows.contains(q.id) || suspect.scenarios.contains(q.lopa_id)) {
            q.lopa_id.clear();
            q.lopa_link_problem = DUPLICATE_LINK_REASON;
            messages.push_back(QStringLiteral("Worksheet row ") + r.number + QStringLiteral(": ") + DUPLICATE_LINK_REASON +
                               QStringLiteral("; link it again (Send to LOPA)."));
        }
    }
    // The second pass relies on the same sets, not on the rows, whose links may have been cleared
    // just above.
    for (const auto& s : scenarios) {
        if (s->consequence_id.isEmpty()) continue;
        if (suspect.scenarios.contains(s->id) || suspect.rows.contains(s->consequence_id)) {
            s->consequence_id.clear();
            s->lopa_link_problem = DUPLICATE_LINK_REASON;
            messages.push_back(QStringLiteral("LOPA scenario ") + ref_or_none(s->ref) + QStringLiteral(": ") +
                               DUPLICATE_LINK_REASON + QStringLiteral("."));
        }
    }
}

void fresh_row_ids(const std::vector<Row>& all, QStringList& messages) {
    // Keyed by pointer, since ids are the very thing that may repeat here.
    QHash<const Consequence*, QString> number_of;
    for (const Row& r : all) number_of.insert(r.consequence.get(), r.number);
    std::vector<Consequence*> qs;
    for (const Row& r : all) qs.push_back(r.consequence.get());
    fresh_ids(qs, messages, [&](const Consequence& q, const QString& old) {
        return QStringLiteral("Worksheet row ") + number_of.value(&q) +
               QStringLiteral(" had the same internal id as another row (") + old +
               QStringLiteral("); it was given a new one.");
    });
}

void fresh_scenario_ids(const List<LopaScenario>& scenarios, QStringList& messages) {
    std::vector<LopaScenario*> ss;
    for (const auto& s : scenarios) ss.push_back(s.get());
    fresh_ids(ss, messages, [&](const LopaScenario& s, const QString& old) {
        return QStringLiteral("LOPA scenario ") + ref_or_none(s.ref) +
               QStringLiteral(" had the same internal id as another scenario (") + old +
               QStringLiteral("); it was given a new one.");
    });
}

// Fresh ids of the nodes, items and causes, so that no two records of a
// kind share an id; each is named by its number in messages.
void fresh_node_item_cause_ids(Study& study, QStringList& messages) {
    std::vector<Node*> nodes;
    std::vector<Item*> items;
    std::vector<Cause*> causes;
    QHash<const Node*, QString> node_no;
    QHash<const Item*, QString> item_no;
    QHash<const Cause*, QString> cause_no;
    for (std::size_t n = 0; n < study.nodes.size(); ++n) {
        const auto& node = study.nodes[n];
        if (!node) continue;
        // A node without a number of its own goes by its position in the study, counted from 1.
        QString nn = node->number.isEmpty() ? QString::number(n + 1) : node->number;
        nodes.push_back(node.get());
        node_no.insert(node.get(), nn);
        for (std::size_t i = 0; i < node->items.size(); ++i) {
            const auto& item = node->items[i];
            if (!item) continue;
            // The second item of node "3" is "3.2" and its first cause "3.2.1". The index counts
            // null entries as well, so the numbers follow the positions in the list.
            QString in = nn + '.' + QString::number(i + 1);
            items.push_back(item.get());
            item_no.insert(item.get(), in);
            for (std::size_t j = 0; j < item->causes.size(); ++j) {
                const auto& cause = item->causes[j];
                if (!cause) continue;
                causes.push_back(cause.get());
                cause_no.insert(cause.get(), in + '.' + QString::number(j + 1));
            }
        }
    }
    // Each kind is checked on its own: a node and an item that share an id are both left alone.
    fresh_ids(nodes, messages, [&](const Node& n, const QString& old) {
        return QStringLiteral("Node ") + node_no.value(&n) + QStringLiteral(" had the same internal id as another node (") +
               old + QStringLiteral("); it was given a new one.");
    });
    fresh_ids(items, messages, [&](const Item& it, const QString& old) {
        return QStringLiteral("Worksheet item ") + item_no.value(&it) +
               QStringLiteral(" had the same internal id as another item (") + old +
               QStringLiteral("); it was given a new one.");
    });
    fresh_ids(causes, messages, [&](const Cause& c, const QString& old) {
        return QStringLiteral("Worksheet cause ") + cause_no.value(&c) +
               QStringLiteral(" had the same internal id as another cause (") + old +
               QStringLiteral("); it was given a new one.");
    });
}

void fresh_safeguard_ids(const std::vector<Row>& all, QStringList& messages) {
    std::vector<Safeguard*> sgs;
    QHash<const Safeguard*, QString> sg_row;
    for (const Row& r : all)
        for (const auto& g : r.consequence->safeguards)
            if (g) { sgs.push_back(g.get()); sg_row.insert(g.get(), r.number); }
    fresh_ids(sgs, messages, [&](const Safeguard& g, const QString& old) {
        return QStringLiteral("Safeguard '") + hzn::text::left(g.text, 40) + QStringLiteral("' on worksheet row ") +
               sg_row.value(&g) + QStringLiteral(" had the same internal id as another safeguard (") + old +
               QStringLiteral("); it was given a new one.");
    });
}

void fresh_recommendation_ids(Study& study, QStringList& messages) {
    std::vector<Recommendation*> recs;
    for (const auto& r : study.recommendations)
        if (r) recs.push_back(r.get());
    // The recommendation ids held by rows are not rewritten. As the first bearer keeps a repeated
    // id, those rows lead to that one.
    fresh_ids(recs, messages, [&](const Recommendation& r, const QString& old) {
        return QStringLiteral("Recommendation ") + ref_or_none(r.ref) +
               QStringLiteral(" had the same internal id as another recommendation (") + old +
               QStringLiteral("); it was given a new one.");
    });
}

// Removes the links that rows name and their scenario does not name back.
void cut_links_rows_alone_name(const std::vector<Row>& all, const List<LopaScenario>& scenarios,
                               QStringList& messages) {
    // A look-up by id gives a clear answer only once the ids are unique, so this has to run after
    // fresh_scenario_ids().
    QHash<QString, LopaScenario*> scen_by_id;
    for (const auto& s : scenarios) scen_by_id.insert(s->id, s.get());
    for (const Row& r : all) {
        Consequence& q = *r.consequence;
        if (q.lopa_id.isEmpty()) continue;
        LopaScenario* s = scen_by_id.value(q.lopa_id, nullptr);
        // A link counts only when both sides name each other; a scenario that does not exist fails
        // the test as well.
        if (s && s->consequence_id == q.id) continue;
        // With no scenario there is no ref to show, so the message gives the bare id.
        QString which = s ? s->ref : q.lopa_id;
        messages.push_back(QStringLiteral("Worksheet row ") + r.number + QStringLiteral(" named LOPA scenario ") + which +
                           QStringLiteral(" which does not name it back; the link was removed (no frequency is handed "
                                          "on for that row until it is linked again)."));
        q.lopa_id.clear();
        q.lopa_link_problem = ONE_SIDED_LINK_REASON;
    }
}

// Detaches the scenarios that name a row which does not name them back.
void cut_links_scenarios_alone_name(const std::vector<Row>& all, const List<LopaScenario>& scenarios,
                                    QStringList& messages) {
    QHash<QString, const Row*> row_by_id;
    for (const Row& r : all) row_by_id.insert(r.consequence->id, &r);
    // Say row r1 names s2, s1 names r1, and s2 names nothing. The pass over the rows clears the
    // link of r1, and this one then detaches s1, as r1 does not name it.
    for (const auto& s : scenarios) {
        if (s->consequence_id.isEmpty()) continue;
        const Row* r = row_by_id.value(s->consequence_id, nullptr);
        if (!r || r->consequence->lopa_id == s->id) continue;
        QString reason = QStringLiteral("Detached from worksheet row ") + r->number +
                         QStringLiteral(" when the file was repaired: the row did not name this scenario");
        s->consequence_id.clear();
        s->lopa_link_problem = reason;
        messages.push_back(QStringLiteral("LOPA scenario ") + ref_or_none(s->ref) + QStringLiteral(": ") + reason +
                           QStringLiteral(" (its content is kept)."));
    }
}

// A QRA reference repeated by a later row is cleared there: the first row keeps it.
void clear_repeated_qra_refs(const std::vector<Row>& all, QStringList& messages) {
    QSet<QString> qra_seen;
    for (const Row& r : all) {
        Consequence& q = *r.consequence;
        if (q.qra_scenario_ref.isEmpty()) continue;
        if (qra_seen.contains(q.qra_scenario_ref)) {
            messages.push_back(QStringLiteral("Worksheet row ") + r.number + QStringLiteral(" repeated the QRA reference ") +
                               q.qra_scenario_ref + QStringLiteral("; it gets a new one at the next QRA hand-off."));
            q.qra_scenario_ref.clear();
            continue;
        }
        qra_seen.insert(q.qra_scenario_ref);
    }
}

}  // namespace

QStringList repair(Study& study) {
    // Each step walks every row of a study being opened: the progress dialog
    // keeps painting between them.
    QStringList messages;
    drop_repeated_layout_columns(study, messages);
    // The rows, numbered by record (ids may repeat), and the scenarios.
    const std::vector<Row> all = rows(study).to_vector();
    waiting::tick();
    // Null entries are left out here, since the steps below dereference each scenario without a
    // test.
    List<LopaScenario> scenarios;
    for (const auto& s : study.lopa)
        if (s) scenarios.push_back(s);
    // Has to come before the fresh ids. A link to a repeated id cannot tell which record is meant,
    // and once one of them has a new id the repeat is no longer visible. With these links cut
    // first, no remaining link points at an id that changes.
    cut_links_of_repeated_ids(all, scenarios, messages);
    waiting::tick();
    fresh_row_ids(all, messages);
    waiting::tick();
    fresh_scenario_ids(scenarios, messages);
    fresh_node_item_cause_ids(study, messages);
    waiting::tick();
    fresh_safeguard_ids(all, messages);
    waiting::tick();
    fresh_recommendation_ids(study, messages);
    // The one-sided links are sought after the ids have become unique, because both passes find
    // their partners through maps keyed by id.
    cut_links_rows_alone_name(all, scenarios, messages);
    waiting::tick();
    cut_links_scenarios_alone_name(all, scenarios, messages);
    messages += repair_refs(study);
    waiting::tick();
    clear_repeated_qra_refs(all, messages);
    return messages;
}

// ======================================================================= parking lot and assumptions

Ptr<ParkingLotItem> park_cell(Study& study, const QString& target_id, const QString& column, const QString& text,
                              const ParkOptions& o) {
    QString ref = next_ref(study, QStringLiteral("pl"));
    auto item = std::make_shared<ParkingLotItem>();
    item->ref = ref;
    item->text = strip(text);
    item->target_id = target_id;
    item->column = column;
    item->location = o.location;
    item->snapshot = o.snapshot;
    item->node_id = o.node_id;
    item->raised_by = o.raised_by;
    item->session_id = o.session_id;
    // Study and caller share this record, so changes made through the returned pointer show in the
    // parking lot.
    study.parking_lot.push_back(item);
    return item;
}

// Gives the open entries for one target. Without a column, entries of every column match; an empty
// string is not the same as none and matches only entries whose column is empty.
List<ParkingLotItem> parked(const Study& study, const QString& target_id, const std::optional<QString>& column) {
    List<ParkingLotItem> out;
    for (const auto& p : study.parking_lot) {
        if (!p || p->closed) continue;
        if (p->target_id != target_id) continue;
        if (column && p->column != *column) continue;
        out.push_back(p);
    }
    return out;
}

Ptr<model::Assumption> add_assumption(Study& study, const QString& text) {
    QString ref = next_ref(study, QStringLiteral("asm"));
    auto a = std::make_shared<model::Assumption>();
    a->ref = ref;
    a->text = text;
    study.assumptions.push_back(a);
    return a;
}

// ======================================================================= statistics

namespace {

// A label that is not in the list is ignored, not added, so the set of levels stays as
// statistics() laid it out.
void count_level(std::vector<std::pair<QString, int>>& map, const QString& label) {
    for (auto& [l, n] : map)
        if (l == label) { ++n; return; }
}

}  // namespace

json StudyStatistics::to_json() const {
    json out = json::object();
    out["nodes"] = nodes;
    out["items"] = items;
    out["causes"] = causes;
    out["consequences"] = consequences;
    out["safeguards"] = safeguards;
    out["recommendations"] = recommendations;
    out["recs_open"] = recs_open;
    out["lopa"] = lopa;
    out["loc_rows"] = loc_rows;
    json un = json::object(), mit = json::object();
    // Levels without rows are written too, with 0, so a reader finds each level of the matrix in
    // both objects.
    for (const auto& [l, n] : risk_unmitigated) un[l.toStdString()] = n;
    for (const auto& [l, n] : risk_mitigated) mit[l.toStdString()] = n;
    out["risk_unmitigated"] = un;
    out["risk_mitigated"] = mit;
    return out;
}

StudyStatistics statistics(const Study& study) {
    StudyStatistics st;
    // Stands in when the study has no matrix; it is static so that the reference below stays
    // valid. Without levels both risk lists stay empty and no row is counted in them.
    static const model::RiskMatrix no_matrix;
    const model::RiskMatrix& matrix = study.risk_matrix ? *study.risk_matrix : no_matrix;
    for (const auto& level : matrix.levels) {
        if (!level) continue;
        // Two levels with the same label share one entry. A second entry would stay at 0, because
        // count_level() stops at the first match.
        bool have = false;
        for (const auto& [l, n] : st.risk_unmitigated)
            if (l == level->label) have = true;
        if (have) continue;
        // Both lists are filled together, so they hold the same labels in the same order, lowest
        // count 0.
        st.risk_unmitigated.emplace_back(level->label, 0);
        st.risk_mitigated.emplace_back(level->label, 0);
    }
    for (const Row& row : rows(study)) {
        const Consequence& q = *row.consequence;
        ++st.consequences;
        st.safeguards += int(q.safeguards.size());
        if (q.loss_of_containment) ++st.loc_rows;
        // A row whose severity and likelihood give no level is left out, so the counts may add up
        // to less than `consequences`. The ratings before and after mitigation are counted
        // separately, and a row may appear in one list only.
        if (auto lv = hzn::risk::level_for(matrix, q.severity, q.likelihood)) count_level(st.risk_unmitigated, lv->label);
        if (auto lv = hzn::risk::level_for(matrix, q.severity_m, q.likelihood_m))
            count_level(st.risk_mitigated, lv->label);
    }
    st.nodes = int(study.nodes.size());
    for (const auto& node : study.nodes) {
        if (!node) continue;
        st.items += int(node->items.size());
        for (const auto& item : node->items)
            if (item) st.causes += int(item->causes.size());
    }
    st.recommendations = int(study.recommendations.size());
    // Work in progress still counts as open. The status is compared exactly, including case.
    for (const auto& r : study.recommendations)
        if (r && (r->status == "Open" || r->status == "In progress")) ++st.recs_open;
    st.lopa = int(study.lopa.size());
    return st;
}

}  // namespace hzn::study
