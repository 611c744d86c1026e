// The kept study text: after every kind of edit its text is study_json's,
// and what it reports as changed turns the new text back into the old one.
#include "hzn/store.h"

#include "support/builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace hzn;
using namespace hzn::model;
namespace store = hzn::store;

namespace {

// The sizes set the index ranges for the tests below: nodes, items and causes 0 to 1, consequences
// 0 to 2. The markup, safeguard entry and column are added by hand so that edits reaching into
// those lists always find something to change.
Ptr<Study> built() {
    testkit::BuildSpec plan;
    plan.nodes = 2;
    plan.items = 2;
    plan.causes = 2;
    plan.consequences = 3;
    plan.seed = 11;
    auto s = testkit::build_study(plan);
    auto markup = std::make_shared<NodeMarkup>();
    markup->node_id = s->nodes[0]->id;
    auto shape = std::make_shared<MarkShape>();
    shape->kind = "line";
    shape->points = {{0.1, 0.2}, {0.3, 0.4}};
    markup->shapes.push_back(shape);
    s->markups.push_back(markup);
    auto entry = std::make_shared<SafeguardEntry>();
    // Pushed last, so edits that go through safeguards.back() reach this entry. They write to
    // members 0 and 1, so it needs at least two.
    entry->ref = "SG-001";
    entry->members = {"a", "b"};
    s->safeguards.push_back(entry);
    auto col = std::make_shared<ColumnDef>();
    col->key = "consequence";
    col->label = "Consequence";
    col->band = QStringLiteral("Worksheet");
    // Assignment replaces any list already under this key. Edits take the front column of the
    // first layout, so that list must not be empty.
    s->config->layouts[QStringLiteral("hazop")] = {col};
    return s;
}

// The item is always the first: row(s, 1, 1, 2) is node 1, item 0, cause 1, consequence 2. The
// place is looked up on each call, so after an insert, a removal or a move the same arguments can
// name another record.
Consequence& row(Study& s, int node = 0, int cause = 0, int q = 0) {
    return *s.nodes[node]->items[0]->causes[cause]->consequences[q];
}

// A row no other edit of the table below moves or empties.
Consequence& guarded(Study& s) { return *s.nodes[1]->items[1]->causes[1]->consequences[0]; }

// The text before the change, put together from what the change reports.
std::string before_of(const store::StudyText& t, const store::StudyText::Change& c) {
    const std::string& now = t.text();
    // Prefix and suffix are lengths within the new text. If "abQcd" became "abXYcd" with prefix 2,
    // before "Q" and suffix 2, the pieces are "ab", "Q" and "cd". A suffix longer than the text
    // would wrap the subtraction and make substr throw.
    return now.substr(0, c.prefix) + c.before + now.substr(now.size() - c.suffix);
}

// Updates t from s and checks the text and the change against study_json.
void expect_follows(store::StudyText& t, const Study& s, const char* what) {
    SCOPED_TRACE(what);
    // Copied before the update, which replaces the text t holds; the comparisons below need the
    // old one intact.
    const std::string old = t.text();
    const auto c = t.update(s);
    const std::string want = store::study_json(s);
    // study_json writes the study from scratch as the yardstick. A failed ASSERT leaves only this
    // helper, so the calling test goes on to its next step.
    ASSERT_EQ(t.text(), want);
    // Checked in both directions: a missed change fails, and so does reporting one when the text
    // came out the same.
    EXPECT_EQ(c.changed, old != want);
    if (c.changed) {
        EXPECT_EQ(before_of(t, c), old);
    }
}

// One table entry. apply edits the study in place and tells StudyText nothing, so the following
// update has to discover the edit by itself.
struct Edit {
    const char* name;
    std::function<void(Study&)> apply;
};

// Built once and shared by two tests: one applies each entry to a fresh study, the other applies
// all of them in order to a single study. An entry must therefore work both alone and on what the
// earlier ones leave behind; a new entry that removes records can shift the places later ones
// name.
const std::vector<Edit>& edits() {
    static const std::vector<Edit> list = {
        {"a text changed in place", [](Study& s) { row(s).text[0] = QChar('Z'); }},
        {"a text appended to", [](Study& s) { row(s).text.append(QStringLiteral(" more")); }},
        {"a text assigned", [](Study& s) { row(s, 1, 1, 2).comments = QStringLiteral("new \"quoted\"\n"); }},
        {"a text assigned its own value", [](Study& s) { row(s).text = QString(row(s).text.constData()); }},
        {"a text emptied", [](Study& s) { row(s).text.clear(); }},
        {"a text set from static data", [](Study& s) { row(s).fluid = QStringLiteral("Propane"); }},
        {"a record inserted", [](Study& s) {
             auto& list = s.nodes[0]->items[0]->causes[0]->consequences;
             // Inserted at index 1, so one sibling stays ahead of the new record while the ones
             // behind it move along in the text.
             list.insert(list.begin() + 1, std::make_shared<Consequence>());
         }},
        {"a record removed", [](Study& s) {
             auto& list = s.nodes[1]->items[1]->causes[0]->consequences;
             list.erase(list.begin());
         }},
        {"a record moved between parents", [](Study& s) {
             auto& from = s.nodes[0]->items[0]->causes[0]->consequences;
             auto& to = s.nodes[1]->items[0]->causes[1]->consequences;
             // The same object goes to the new parent, not a copy. The push comes before the erase
             // because afterwards front() would name the next record.
             to.push_back(from.front());
             from.erase(from.begin());
         }},
        {"two records swapped", [](Study& s) {
             auto& list = s.nodes[0]->items[1]->causes;
             std::swap(list[0], list[1]);
         }},
        {"a record replaced by a copy of itself", [](Study& s) {
             auto& list = s.nodes[0]->items[0]->causes[1]->consequences;
             // The place now holds another object with cloned values. Whether that counts as a
             // change is decided by the text alone, through the comparison in expect_follows.
             list[1] = list[1]->clone();
         }},
        {"a child record replaced", [](Study& s) { s.info = s.info->clone(); }},
        {"a child record dropped", [](Study& s) { s.workflow = nullptr; }},
        {"a list member changed", [](Study& s) {
             auto& ids = s.nodes[0]->drawing_ids;
             ids.append(QStringLiteral("D-1"));
         }},
        {"a list member changed in place", [](Study& s) {
             auto& e = *s.safeguards.back();
             e.members[0] = QStringLiteral("changed");
         }},
        {"a list member's text changed in place", [](Study& s) { s.safeguards.back()->members[1][0] = QChar('Q'); }},
        {"a number changed to -0.0", [](Study& s) { guarded(s).safeguards[0]->pfd = -0.0; }},
        {"a number changed to NaN", [](Study& s) { guarded(s).safeguards[0]->pfd = std::nan(""); }},
        {"a number changed to infinity", [](Study& s) { guarded(s).safeguards[1]->pfd = -std::numeric_limits<double>::infinity(); }},
        {"a counter moved on", [](Study& s) { s.counters->rec += 1; }},
        {"a flag set", [](Study& s) { row(s).loss_of_containment = !row(s).loss_of_containment; }},
        {"an optional set", [](Study& s) { row(s, 0, 1, 1).severity_m = 0; }},
        {"an optional cleared", [](Study& s) { row(s).severity.reset(); }},
        {"an optional text set to empty", [](Study& s) {
             auto& cols = s.config->layouts.begin()->second;
             cols.front()->band = QString();
         }},
        {"a map-form member changed", [](Study& s) { row(s).custom["extra"] = "value"; }},
        {"a map-form number changed to a float", [](Study& s) { row(s).custom["n"] = 1; }},
        {"a map-form member emptied", [](Study& s) { s.nodes[0]->items[0]->formats = json::object(); }},
        {"a map changed", [](Study& s) { s.risk_matrix->cells[QStringLiteral("1,1")] = QStringLiteral("H"); }},
        {"a column changed inside a map", [](Study& s) {
             // The map keeps its key and its column pointer; only the ColumnDef behind the pointer
             // changes, so looking at the map's own entries would not show the edit.
             s.config->layouts.begin()->second.front()->label += QStringLiteral("!");
         }},
        {"points of a mark moved", [](Study& s) { s.markups[0]->shapes[0]->points[0].first = -0.0; }},
        {"edits far apart", [](Study& s) {
             // A Change has one prefix and one suffix, so separate edits must come back as a
             // single span, from the first difference to the last, with the unchanged text between
             // them included in before.
             row(s).text = QStringLiteral("first");
             s.approval->state = QStringLiteral("last");
             s.recommendations.front()->text += QStringLiteral(" and the middle");
         }},
        {"nothing", [](Study&) {}},
    };
    return list;
}

TEST(StudyText, FollowsEveryKindOfEdit) {
    for (const auto& e : edits()) {
        auto s = built();
        store::StudyText t;
        expect_follows(t, *s, "first write");
        e.apply(*s);
        expect_follows(t, *s, e.name);
        // A second update finds nothing new, and every record is still known.
        const auto again = t.update(*s);
        EXPECT_FALSE(again.changed) << e.name;
        // Node 1 lies behind the edits made in node 0, so this later edit lands correctly only if
        // the kept positions moved with any change in length.
        row(*s, 1, 1, 1).text += QStringLiteral("+");
        expect_follows(t, *s, e.name);
    }
}

TEST(StudyText, FollowsEditsOneAfterAnother) {
    auto s = built();
    store::StudyText t;
    expect_follows(t, *s, "first write");
    for (const auto& e : edits()) {
        e.apply(*s);
        expect_follows(t, *s, e.name);
    }
    // The same values again, numbers told apart by their bits.
    guarded(*s).safeguards[0]->pfd = 0.0;
    // The table left NaN in this field, so this step goes from NaN to zero and sets up the
    // comparison of the two zeros.
    expect_follows(t, *s, "0.0");
    guarded(*s).safeguards[0]->pfd = -0.0;
    // 0.0 == -0.0 is true, so comparing the doubles by value would see no edit here.
    expect_follows(t, *s, "-0.0 again");
    row(*s).custom["n"] = 1.0;
    // The table stored the integer 1 under "n". The value is equal as a number but of another
    // kind, and the kept text must match study_json for that kind.
    expect_follows(t, *s, "1.0 where 1 was");
    row(*s).custom["n"] = 1u;
    expect_follows(t, *s, "unsigned 1");
}

TEST(StudyText, TextOnDataItDoesNotOwnStaysRight) {
    auto s = built();
    QChar buffer[] = {QChar('a'), QChar('b'), QChar('c')};
    // setRawData makes the QString point at the buffer without copying it, so later writes to the
    // buffer alter the record's text while its pointer and length stay the same.
    row(*s).text.setRawData(buffer, 3);
    store::StudyText t;
    expect_follows(t, *s, "raw text");
    buffer[1] = QChar('X');   // the buffer changes with no write to the record
    // The text went from "abc" to "aXc" at the same address and length, so only reading the
    // characters again can find it.
    expect_follows(t, *s, "raw text changed under it");
    row(*s).comments.setRawData(buffer, 2);
    expect_follows(t, *s, "raw text set after the first write");
    // Both fields share this buffer: text goes from "aXc" to "YXc" and comments from "aX" to "YX"
    // with one write.
    buffer[0] = QChar('Y');
    expect_follows(t, *s, "raw text changed again");
}

TEST(StudyText, AnEditOfOneRecordChangesOnlyItsText) {
    auto s = built();
    store::StudyText t;
    t.update(*s);
    // Dumped before the edit, since afterwards the old record text can no longer be produced from
    // the study.
    const std::string was = store::compact_json(row(*s, 1, 1, 2).model_dump());
    row(*s, 1, 1, 2).text = QStringLiteral("Edited");
    const auto c = t.update(*s);
    ASSERT_TRUE(c.changed);
    const std::string one = store::compact_json(row(*s, 1, 1, 2).model_dump());
    // The reported span is the whole consequence record, although only one field differs. A
    // narrower span would still rebuild the old text but would fail here.
    EXPECT_EQ(c.before, was);
    EXPECT_EQ(t.text().substr(c.prefix, t.text().size() - c.prefix - c.suffix), one);
}

TEST(StudyText, TheWholeStudyReplacedOrAdoptedIsWrittenAfresh) {
    auto s = built();
    store::StudyText t;
    t.update(*s);
    auto copy = s->clone();
    // The clone consists of other objects with equal values, so everything may be read again, yet
    // no change may be reported.
    const auto same = t.update(*copy);
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(t.text(), store::study_json(*copy));

    auto other = built();
    other->info->title = QStringLiteral("Another study");
    expect_follows(t, *other, "another study");

    // An adopted text is compared with the study in full at the next update.
    t.adopt("{}");
    const auto c = t.update(*other);
    EXPECT_TRUE(c.changed);
    // The adopted text shares nothing with a real study beyond its braces, but the change must
    // still lead back to exactly those two characters.
    EXPECT_EQ(before_of(t, c), "{}");
    EXPECT_EQ(t.text(), store::study_json(*other));
    t.adopt(store::study_json(*other));
    // Adopting the right text must yield no change, and this update also precedes the single edit
    // that the last step expects to be followed.
    EXPECT_FALSE(t.update(*other).changed);
    row(*other).text = QStringLiteral("after adopt");
    expect_follows(t, *other, "an edit after adopt");
}

// ---------------------------------------------------------------- one row's records

// The consequence of a row by every index.
Consequence& at(Study& s, int node, int item, int cause, int q) {
    // Unlike row, this takes the item as well. The indices are not checked, and a negative one
    // would turn into a huge size_t, so the -1 of a shortened chain must not be passed here.
    return *s.nodes[size_t(node)]->items[size_t(item)]->causes[size_t(cause)]->consequences[size_t(q)];
}

// The records of one worksheet row, outermost first, as a cell commit names them.
std::vector<const void*> chain_of(Study& s, int node, int item, int cause, int q) {
    // Plain addresses that keep no record alive. The first negative index ends the chain and later
    // ones are ignored: (0, 1, -1, -1) gives node 0 and its item 1, and a full chain has four
    // entries.
    std::vector<const void*> out;
    auto& n = s.nodes[size_t(node)];
    out.push_back(n.get());
    if (item < 0) return out;
    auto& i = n->items[size_t(item)];
    out.push_back(i.get());
    if (cause < 0) return out;
    auto& c = i->causes[size_t(cause)];
    out.push_back(c.get());
    if (q < 0) return out;
    out.push_back(c->consequences[size_t(q)].get());
    return out;
}

// An update of the chain's records alone gives study_json's text whenever
// the edit stayed inside them, and leaves the kept records right for every
// update after it, in full or of another chain.
TEST(StudyText, AnUpdateOfOneRowsRecordsGivesTheSameTextAsAFullOne) {
    // The four indices select the chain as it stands before apply runs. The edit must stay within
    // those records or what hangs below them, or the chain update is not bound to match
    // study_json.
    struct Case {
        const char* name;
        int node, item, cause, q;   // the chain (-1: ends before)
        std::function<void(Study&)> apply;
    };
    const std::vector<Case> cases = {
        {"a consequence's text, same length", 0, 0, 0, 0, [](Study& s) { at(s, 0, 0, 0, 0).text[0] = QChar('Z'); }},
        {"a consequence's text grows", 0, 0, 0, 0, [](Study& s) { at(s, 0, 0, 0, 0).text += QStringLiteral(" and more"); }},
        {"a consequence's text shrinks", 1, 1, 1, 2, [](Study& s) { at(s, 1, 1, 1, 2).text.truncate(2); }},
        {"the last row of the study", 1, 1, 1, 2, [](Study& s) { at(s, 1, 1, 1, 2).comments = QStringLiteral("last"); }},
        {"a rank and a map-form member", 0, 1, 0, 1, [](Study& s) {
             auto& q = at(s, 0, 1, 0, 1);
             q.severity = 4;
             q.custom["extra"] = "value";
         }},
        {"a safeguard under the consequence", 0, 0, 1, 0, [](Study& s) {
             // The safeguard is not itself in the chain but hangs below its last record, so the
             // update has to read beneath the end of the chain too.
             at(s, 0, 0, 1, 0).safeguards[0]->text = QStringLiteral("Relief valve, resized");
         }},
        {"a cause's own text", 1, 0, 1, 0, [](Study& s) {
             s.nodes[1]->items[0]->causes[1]->text = QStringLiteral("Control valve fails open");
         }},
        {"an item's text and flag", 0, 1, -1, -1, [](Study& s) {
             s.nodes[0]->items[1]->text = QStringLiteral("More flow, edited");
             s.nodes[0]->items[1]->no_credible_cause = true;
         }},
        {"a cause made under an item, the node in progress", 0, 1, -1, -1, [](Study& s) {
             // The new cause has no address when the chain is taken, so the chain stops at the
             // item that receives it. The node's status is covered because the node is the chain's
             // first entry.
             auto c = std::make_shared<Cause>();
             c->consequences.push_back(std::make_shared<Consequence>());
             s.nodes[0]->items[1]->causes.push_back(c);
             s.nodes[0]->status = QStringLiteral("In progress");
         }},
        {"a consequence made under a cause", 1, 1, 0, -1, [](Study& s) {
             s.nodes[1]->items[1]->causes[0]->consequences.push_back(std::make_shared<Consequence>());
         }},
        {"the row removed from its cause", 0, 0, 0, 0, [](Study& s) {
             auto& list = s.nodes[0]->items[0]->causes[0]->consequences;
             // The chain still ends with the removed record's address, so the removal has to be
             // noticed through the cause that held it.
             list.erase(list.begin());
         }},
        {"the row swapped with the one after it", 0, 0, 0, 0, [](Study& s) {
             auto& list = s.nodes[0]->items[0]->causes[0]->consequences;
             std::swap(list[0], list[1]);
             // After the swap, list[1] is the record the chain names, now one place further on, so
             // it is both moved and edited in one update.
             list[1]->text = QStringLiteral("moved and edited");
         }},
        {"the row's item swapped with the one before it", 1, 1, 0, 0, [](Study& s) {
             auto& items = s.nodes[1]->items;
             std::swap(items[0], items[1]);
         }},
        {"the row's cause removed", 0, 0, 1, 0, [](Study& s) {
             auto& causes = s.nodes[0]->items[0]->causes;
             causes.erase(causes.begin() + 1);
         }},
        {"the node alone", 1, -1, -1, -1, [](Study& s) { s.nodes[1]->name = QStringLiteral("Renamed node"); }},
        {"nothing", 0, 0, 0, 0, [](Study&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = built();
        store::StudyText t;
        t.update(*s);
        // Taken before the edit, so in the cases that move or remove records the addresses
        // describe the old arrangement.
        const auto chain = chain_of(*s, c.node, c.item, c.cause, c.q);
        const std::string old = t.text();
        c.apply(*s);
        const auto ch = t.update(*s, chain);
        const std::string want = store::study_json(*s);
        // Compared inside ASSERT_TRUE rather than ASSERT_EQ, which keeps two whole study texts out
        // of a failure message.
        ASSERT_TRUE(t.text() == want);
        EXPECT_EQ(ch.changed, old != want);
        if (ch.changed) EXPECT_TRUE(before_of(t, ch) == old);
        // Every record is still where the kept text says: nothing new for a
        // full update, and later edits elsewhere are followed.
        EXPECT_FALSE(t.update(*s).changed);
        // A second chain through node 1 uses positions that the first chain update may have
        // shifted, for instance when a text in node 0 grew.
        at(*s, 1, 0, 1, 1).text += QStringLiteral("+");
        const auto other = t.update(*s, chain_of(*s, 1, 0, 1, 1));
        EXPECT_TRUE(other.changed);
        EXPECT_TRUE(t.text() == store::study_json(*s));
        s->nodes[0]->items[0]->text += QStringLiteral("!");
        expect_follows(t, *s, "a full update after");
    }
}

// The chain's update reads nothing else: an edit of another record waits
// for the next full update, which finds it.
TEST(StudyText, AnUpdateOfOneRowsRecordsLeavesOtherEditsToTheNextFullOne) {
    auto s = built();
    store::StudyText t;
    t.update(*s);
    at(*s, 0, 0, 0, 0).text = QStringLiteral("in the chain");
    at(*s, 1, 1, 1, 1).text = QStringLiteral("outside it, longer than it was");
    const auto ch = t.update(*s, chain_of(*s, 0, 0, 0, 0));
    EXPECT_TRUE(ch.changed);
    // The texts must differ here: equality would mean the chain update had also picked up the edit
    // in node 1.
    EXPECT_FALSE(t.text() == store::study_json(*s));
    EXPECT_NE(t.text().find("in the chain"), std::string::npos);
    EXPECT_EQ(t.text().find("outside it"), std::string::npos);
    expect_follows(t, *s, "the full update");
    // An empty chain is the whole study.
    at(*s, 1, 0, 0, 0).text = QStringLiteral("any record");
    t.update(*s, {});
    EXPECT_TRUE(t.text() == store::study_json(*s));
}

// Many edits of one row after another, each of another length, each updated
// by the chain alone: the text stays study_json's all along.
TEST(StudyText, RepeatedUpdatesOfRowsKeepTheText) {
    auto s = built();
    store::StudyText t;
    t.update(*s);
    for (int i = 0; i < 40; ++i) {
        // The indices run through all 24 consequences before repeating, so 40 rounds visit the
        // first 16 twice. Round 13 takes node 1, item 0, cause 1, consequence 1 and writes seven
        // times "n"; a second visit, 24 rounds later, writes another length.
        const int node = i % 2, item = (i / 2) % 2, cause = (i / 4) % 2, q = i % 3;
        at(*s, node, item, cause, q).text = QString(i % 7 + 1, QChar('a' + i % 26));
        t.update(*s, chain_of(*s, node, item, cause, q));
        ASSERT_TRUE(t.text() == store::study_json(*s)) << i;
    }
}

}  // namespace
