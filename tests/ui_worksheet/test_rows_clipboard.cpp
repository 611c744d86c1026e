// The row clipboard: copy, cut and paste of whole records with new
// identities, where pasted records go, and the spreadsheet text of the
// copied rows with its formula guard.
#include "rows_fixture.h"

#include "hzn/columns.h"

#include <QClipboard>
#include <QGuiApplication>
#include <functional>
#include <set>

using namespace wsrows;
namespace C = hzn::columns;

namespace {

// Every id held by a record of the worksheet (items, causes, consequences,
// safeguards).
std::set<QString> worksheet_ids(const Study& s) {
    std::set<QString> out;
    // Ids are gathered over all nodes and all methods, so a copy pasted on another node or another
    // sheet is still compared with the whole study.
    for (const auto& n : s.nodes)
        for (const auto& it : n->items) {
            out.insert(it->id);
            for (const auto& c : it->causes) {
                out.insert(c->id);
                for (const auto& q : c->consequences) {
                    out.insert(q->id);
                    for (const auto& sg : q->safeguards) out.insert(sg->id);
                }
            }
        }
    return out;
}

// Visits the consequences cause by cause, in stored order. The callback gets a const reference, so
// a caller that wants to plant values has to cast the const away.
void each_consequence(const Item& it, const std::function<void(const Consequence&)>& fn) {
    for (const auto& c : it.causes)
        for (const auto& q : c->consequences) fn(*q);
}

// The exact text of the system clipboard: header, tabs, line feeds, no final
// line feed, formula-like cells and headers guarded, tabs and line feeds in
// cells turned into blanks, a carriage return kept (not at the start).
TEST_F(Rows, ClipboardTextGolden) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A", "1");
    // The list gives the number of consequences for each cause: {2} is one cause with two
    // consequences, so this deviation covers two sheet rows.
    auto it = add_item(*n, "hazop", "=HYPERLINK(\"http://x\")", {2});
    it->causes[0]->text = "one\ttwo\nthree";
    it->causes[0]->consequences[0]->text = "=1+1";
    it->causes[0]->consequences[1]->text = "plain\rcr";
    it->causes[0]->consequences[1]->comments = "-5 bar";
    // A second deviation that is not selected: it must not turn up in the text, which shows that
    // only the selected rows are written.
    add_item(*n, "hazop", "Other", {1});
    // Only five columns stay visible, and the expected text holds just those, so hidden columns
    // are left out of the copy. The changes are made before open(), so the sheet is built with
    // them. The new label starts with "@" to bring the header under the guard too.
    for (auto& col : C::layout(*s, "hazop")) {
        static const QStringList KEEP = {"ref", "item", "cause", "consequence", "comments"};
        col->visible = KEEP.contains(col->key);
        if (col->key == "comments") col->label = "@Remarks";
    }
    open(s);
    at_cell(it->id, "item");   // the merged deviation cell: both of its rows
    page->copy_rows();
    // The merged deviation and cause are written out again on both rows. The tab and the line feed
    // in the cause each become one blank, giving "one two three". Row a ends in a tab because its
    // comments cell is empty but still takes its place.
    const QString expected =
        "No.\tDeviation\tCause\tConsequence\t'@Remarks\n"
        "1.1.1.a\t'=HYPERLINK(\"http://x\")\tone two three\t'=1+1\t\n"
        "1.1.1.b\t'=HYPERLINK(\"http://x\")\tone two three\tplain\rcr\t'-5 bar";
    EXPECT_EQ(page->_selection_text(), expected);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    // The message counts records of the copied kind, not sheet rows: one deviation here, although
    // two rows of text were written.
    EXPECT_EQ(last_status(), "Copied 1 item row(s), also copied as text for Excel.");
}

TEST_F(Rows, CopyTakesTheCurrentCellsKind) {
    open(small_study());
    row_commands();
    auto alpha = item(0);
    // The selection mixes kinds: two deviation cells with a consequence cell between them. The
    // result is two whole items; the consequence is found only inside Alpha's record and does not
    // become an entry of its own.
    at_cell(alpha->id, "item");
    also(alpha->causes[0]->consequences[0]->id, "consequence");
    also(item(2)->id, "item");
    const int calls = commands->calls;
    const auto before = json();
    page->copy_rows();
    const auto& cb = host->row_clipboard;
    EXPECT_EQ(cb["kind"], "item");
    EXPECT_EQ(cb["method"], "hazop");
    ASSERT_EQ(cb["data"].size(), 2u);
    // The clipboard keeps the ids of the source. New ones are given at paste time, so a single
    // copy can be pasted several times and still yield separate records.
    EXPECT_EQ(cb["data"][0]["id"], alpha->id.toStdString());
    EXPECT_EQ(cb["data"][0]["causes"][0]["consequences"][0]["text"], "Alpha c1 q1");
    EXPECT_EQ(cb["data"][1]["id"], item(2)->id.toStdString());
    EXPECT_EQ(last_status(), "Copied 2 item row(s), also copied as text for Excel.");
    // Copying refreshes the commands, but it is no edit: no structural change is reported and the
    // study's JSON stays the same.
    EXPECT_GT(commands->calls, calls);
    EXPECT_EQ(ctl->structurals, 0);
    EXPECT_TRUE(json() == before);
    // Rows hidden by the filter are neither copied nor written.
    page->set_filter("Gamma");
    at_cell(alpha->id, "item");
    also(item(2)->id, "item");
    page->copy_rows();
    ASSERT_EQ(host->row_clipboard["data"].size(), 1u);
    EXPECT_EQ(host->row_clipboard["data"][0]["text"], "Gamma");
    // The text has no final line feed, so one line feed means the header and a single row.
    EXPECT_EQ(page->_selection_text().count('\n'), 1);
    // No current cell: nothing copied, nothing said.
    page->set_filter("");
    // Qt keeps the current cell and the selection apart, so both are cleared to get a sheet with
    // no cell at all. The earlier copy of Gamma must then survive the call.
    sheet()->setCurrentIndex(QModelIndex());
    sheet()->clearSelection();
    const int n = int(ctl->statuses.size());
    page->copy_rows();
    EXPECT_EQ(int(ctl->statuses.size()), n);
    EXPECT_EQ(host->row_clipboard["data"][0]["text"], "Gamma");
}

TEST_F(Rows, CanPasteByClipboardKindAndCell) {
    struct Case {
        const char* clip;   // clipboard kind, "" for none
        const char* cell;   // "none", "item", "cause", "cons"
        bool can;
    };
    // Items need no cell, since they can go at the end of the node. Causes need a cell of some
    // record to find their item. Consequences need a cell that belongs to a cause, which a
    // deviation cell does not.
    const Case cases[] = {
        {"", "item", false},           {"item", "none", true},         {"item", "cons", true},
        {"cause", "none", false},      {"cause", "item", true},        {"cause", "cons", true},
        {"consequence", "item", false}, {"consequence", "cause", true}, {"consequence", "cons", true},
    };
    open(small_study());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " on " + c.cell);
        // An empty kind gives a null JSON value, the state before anything was copied. The data
        // array is empty in the other cases, so the answer depends on the kind and the place and
        // not on how many records wait.
        host->row_clipboard = *c.clip ? hzn::json{{"kind", c.clip}, {"data", hzn::json::array()}, {"method", "hazop"}}
                                      : hzn::json();
        const QString cell = c.cell;
        // Without this the cell of the previous case would stay current and the "none" cases would
        // test the wrong place.
        sheet()->setCurrentIndex(QModelIndex());
        if (cell == "item") at_cell(item(0)->id, "item");
        else if (cell == "cause") at_cell(item(0)->causes[0]->id, "cause");
        else if (cell == "cons") at_cell(item(0)->causes[0]->consequences[0]->id, "severity");
        EXPECT_EQ(page->can_paste(), c.can);
    }
    // No node shown.
    open(hzn::study::new_study("t"));
    // Items are the kind that can be pasted without a cell, so the refusal here comes from the
    // missing node alone.
    host->row_clipboard = {{"kind", "item"}, {"data", hzn::json::array()}, {"method", "hazop"}};
    EXPECT_FALSE(page->can_paste());
}

TEST_F(Rows, PasteGoesAfterTheAnchor) {
    struct Case {
        const char* name;
        const char* copy;    // what is copied: "q" (Alpha's consequence), "c" (Gamma's cause), "i" (Beta)
        const char* cell;    // where it is pasted: "none", "alpha", "c1", "q1", "beta"
        const char* order;   // "" when refused
    };
    // In the order strings a record under its own parent has a short name and a record from
    // elsewhere its full text: Gamma's cause pasted under Alpha reads "Gamma c1", while a copy of
    // q1 under c1 is just another q1.
    const Case cases[] = {
        {"consequences on a deviation cell are refused", "q", "alpha", ""},
        {"consequences on a cause cell go last", "q", "c1", "Alpha[c1(q1,q1)] Beta Gamma[c1]"},
        {"consequences on a consequence go after it", "q", "q1", "Alpha[c1(q1,q1)] Beta Gamma[c1]"},
        {"causes on a deviation cell go last", "c", "alpha", "Alpha[c1(q1),Gamma c1] Beta Gamma[c1]"},
        {"causes on a consequence go after its cause", "c", "q1", "Alpha[c1(q1),Gamma c1] Beta Gamma[c1]"},
        {"causes on an item without causes", "c", "beta", "Alpha[c1(q1)] Beta[Gamma c1] Gamma[c1]"},
        {"items without a cell go last", "i", "none", "Alpha[c1(q1)] Beta Gamma[c1] Beta"},
        {"items go after the current item", "i", "q1", "Alpha[c1(q1)] Beta Beta Gamma[c1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = small_study();
        // Beta is marked as having no credible cause, which a pasted cause contradicts. The paste
        // has to clear the mark, and as it is part of the snapshot taken below, undo has to bring
        // it back.
        s->nodes[0]->items[1]->no_credible_cause = true;
        open(s);
        // The session is set only after the study exists, so no source record carries S9 and a
        // record found with it was stamped by the paste.
        ctl->set_session_id("S9");
        const QString cp = c.copy;
        if (cp == "q") at_cell(item(0)->causes[0]->consequences[0]->id, "consequence");
        else if (cp == "c") at_cell(item(2)->causes[0]->id, "cause");
        else at_cell(item(1)->id, "item");
        page->copy_rows();
        const QString cell = c.cell;
        // Copying leaves the copied cell current. If it stayed so, the "none" case would paste
        // after Beta's own cell instead of at the end of the node.
        sheet()->setCurrentIndex(QModelIndex());
        sheet()->clearSelection();
        if (cell == "alpha") at_cell(item(0)->id, "item");
        else if (cell == "c1") at_cell(item(0)->causes[0]->id, "cause");
        else if (cell == "q1") at_cell(item(0)->causes[0]->consequences[0]->id, "severity");
        else if (cell == "beta") at_cell(item(1)->id, "item");
        // Both values are taken after the copy, so the comparisons below measure the paste alone.
        const auto before = json();
        const int structurals = ctl->structurals;
        page->paste_rows();
        if (!*c.order) {
            EXPECT_EQ(last_status(), "Nothing to paste here: select where the rows should go.");
            EXPECT_TRUE(json() == before);
            EXPECT_EQ(ctl->structurals, structurals);
            continue;
        }
        EXPECT_EQ(order(), c.order);
        const QString kind = cp == "q" ? "consequence" : cp == "c" ? "cause" : "item";
        EXPECT_EQ(last_status(), "Pasted 1 " + kind + " row(s).");
        EXPECT_EQ(ctl->structurals, structurals + 1);
        // The one record stamped with the session is the pasted one, and its
        // cell in the current column is current.
        QStringList stamped;
        // The pasted record has a new id that the test cannot know beforehand, so it is looked up
        // by its stamp at all three levels.
        for (const auto& it : node0()->items) {
            if (it->session_id == "S9") stamped << it->id;
            for (const auto& cs : it->causes) {
                if (cs->session_id == "S9") stamped << cs->id;
                for (const auto& q : cs->consequences)
                    if (q->session_id == "S9") stamped << q->id;
            }
        }
        ASSERT_EQ(stamped.size(), 1);
        EXPECT_EQ(sheet()->currentIndex(), page->cell_index(stamped[0], current_key()));
        if (cell == "beta") EXPECT_FALSE(item(1)->no_credible_cause);
        expect_undo_gives(before);
    }
}

// Pasted copies share nothing with their source but the recommendations of
// the register; links to LOPA and QRA and their problems stay behind.
TEST_F(Rows, PastedRecordsHaveFreshIdentities) {
    hzn::testkit::BuildSpec plan;
    plan.lopa = 4;
    auto s = hzn::testkit::build_study(plan);
    for (const auto& it : s->nodes[0]->items)
        each_consequence(*it, [](const Consequence& q) {
            // The records were created as ordinary, non-const objects, so writing through the cast
            // is well defined.
            const_cast<Consequence&>(q).qra_scenario_ref = "QRA-1";
            const_cast<Consequence&>(q).lopa_link_problem = "stale";
        });
    open(s);
    auto src = item(0);
    // Taken once, before the first paste, and not refreshed: the checks in the loop compare with
    // the original records, and the two pastes are compared with each other at the end.
    const auto ids_before = worksheet_ids(*ctl->study());
    at_cell(src->id, "item");
    page->copy_rows();
    // Paste twice on the other node, shown on the What-If sheet.
    auto other = ctl->study()->nodes[1];
    // The item takes the method of the sheet it is pasted on, not the one noted in the clipboard,
    // hence "whatif" below.
    page->show_node(other, "whatif");
    for (int round = 0; round < 2; ++round) {
        page->paste_rows();
        auto copy = other->items.back();
        EXPECT_EQ(copy->method, "whatif");
        // This has to stop the test on a mismatch, because the loops below use one index for both
        // lists and would read past the end of the shorter one.
        ASSERT_EQ(copy->causes.size(), src->causes.size());
        EXPECT_FALSE(ids_before.count(copy->id));
        for (size_t ci = 0; ci < copy->causes.size(); ++ci) {
            const auto& cc = copy->causes[ci];
            const auto& sc = src->causes[ci];
            EXPECT_FALSE(ids_before.count(cc->id));
            // These are pointers, so the comparison shows that the copy is another object and not
            // the source attached in a second place.
            EXPECT_NE(cc, sc);
            for (size_t qi = 0; qi < cc->consequences.size(); ++qi) {
                const auto& cq = cc->consequences[qi];
                const auto& sq = sc->consequences[qi];
                EXPECT_NE(cq, sq);
                EXPECT_FALSE(ids_before.count(cq->id));
                EXPECT_EQ(cq->text, sq->text);
                EXPECT_EQ(cq->recommendation_ids, sq->recommendation_ids);
                // A LOPA scenario names a single consequence in its consequence_id. A copy that
                // kept lopa_id would claim a scenario that still points to the source.
                EXPECT_EQ(cq->lopa_id, "");
                EXPECT_EQ(cq->lopa_link_problem, "");
                EXPECT_EQ(cq->qra_scenario_ref, "");
                ASSERT_EQ(cq->safeguards.size(), sq->safeguards.size());
                for (size_t k = 0; k < cq->safeguards.size(); ++k) {
                    EXPECT_NE(cq->safeguards[k], sq->safeguards[k]);
                    EXPECT_FALSE(ids_before.count(cq->safeguards[k]->id));
                    EXPECT_EQ(cq->safeguards[k]->text, sq->safeguards[k]->text);
                }
            }
        }
        // The source keeps its own links.
        each_consequence(*src, [](const Consequence& q) { EXPECT_EQ(q.qra_scenario_ref, "QRA-1"); });
    }
    // Two pastes, two independent copies.
    auto a = other->items[other->items.size() - 2], b = other->items.back();
    EXPECT_NE(a->id, b->id);
    EXPECT_NE(a->causes[0]->id, b->causes[0]->id);
}

TEST_F(Rows, PasteDropsRecommendationsTheRegisterLacks) {
    auto s = small_study();
    auto rec = std::make_shared<Recommendation>();
    rec->ref = "REC-001";
    s->recommendations.push_back(rec);
    open(s);
    // A consequence copied from another study open in the same window.
    Consequence foreign;
    foreign.text = "from elsewhere";
    // The unknown id stands before the known one, so {"not-here", rec->id} must shrink to
    // {rec->id}: each id is judged by itself, and one that is missing does not cost the others.
    foreign.recommendation_ids = {"not-here", rec->id};
    host->row_clipboard = {{"kind", "consequence"}, {"data", hzn::json::array({foreign.model_dump()})},
                           {"method", "hazop"}};
    at_cell(item(0)->causes[0]->id, "cause");
    page->paste_rows();
    auto pasted = item(0)->causes[0]->consequences.back();
    EXPECT_EQ(pasted->text, "from elsewhere");
    EXPECT_EQ(pasted->recommendation_ids, QStringList{rec->id});
}

TEST_F(Rows, EmptyClipboardDataPastesNothing) {
    open(small_study());
    // The cause cell is a valid place for consequences, so this is not the refusal seen for a
    // wrong cell: the paste runs, reports 0 records and makes no undo step.
    host->row_clipboard = {{"kind", "consequence"}, {"data", hzn::json::array()}, {"method", "hazop"}};
    at_cell(item(0)->causes[0]->id, "cause");
    const auto before = json();
    page->paste_rows();
    EXPECT_TRUE(json() == before);
    EXPECT_EQ(ctl->structurals, 0);
    EXPECT_EQ(last_status(), "Pasted 0 consequence row(s).");
    EXPECT_EQ(current_id(), item(0)->causes[0]->id);
}

TEST_F(Rows, CutAndPasteMovesContentWithNewIdentities) {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A", "1");
    add_item(*n, "hazop", "Alpha", {2, 1});
    open(s);
    auto c1 = item(0)->causes[0], c2 = item(0)->causes[1];
    auto made = hzn::study::send_to_lopa(*ctl->study(), {c1->consequences[0]->id, c1->consequences[1]->id});
    ASSERT_EQ(made.size(), 2u);
    // The links were made directly on the study, so the controller is told and the page rebuilt by
    // hand. This is structural change 1; the cut makes it 2 and the paste 3.
    ctl->structural();
    page->rebuild();
    const QStringList old_ids = {c1->consequences[0]->id, c1->consequences[1]->id};
    at_cell(old_ids[0], "consequence");
    also(old_ids[1], "consequence");
    const auto before = json();
    page->cut_rows();
    // Cutting two rows asks nothing, unlike deleting several. The emptied cause c1 stays in place.
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(last_status(), "Cut 2 consequence row(s), also copied as text for Excel.");
    EXPECT_EQ(order(), "Alpha[c1,c2(q1)]");
    EXPECT_EQ(ctl->structurals, 2);
    // The LOPA scenarios outlive the cut but lose their link, and the paste does not restore it.
    for (const auto& lp : ctl->study()->lopa) EXPECT_EQ(lp->consequence_id, "");
    at_cell(c2->consequences[0]->id, "consequence");
    page->paste_rows();
    EXPECT_EQ(order(), "Alpha[c1,c2(q1,Alpha c1 q1,Alpha c1 q2)]");
    // Index 0 is c2's own consequence; the pasted ones follow it at 1 and 2.
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_FALSE(old_ids.contains(c2->consequences[k]->id));
        EXPECT_EQ(c2->consequences[k]->lopa_id, "");
    }
    EXPECT_EQ(ctl->structurals, 3);
    // Cut and paste are two separate undo steps: this takes back the paste, and the check after it
    // takes back the cut.
    ctl->undo();
    expect_undo_gives(before);
}

}  // namespace
