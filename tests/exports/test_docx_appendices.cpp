// The report's nodes chapter, LOPA worksheet appendix and marked-up
// drawings appendix.
#include "docx_fixture.h"

#include "hzn/columns.h"
#include "hzn/drawings.h"
#include "hzn/formatting.h"
#include "hzn/lopa.h"
#include "hzn/lopa_ledger.h"
#include "support/builder.h"
#include "support/drawing_files.h"

#include <QDir>
#include <numeric>

namespace hzn::dxtest {
namespace {

using docx_doc::Document;
using docx_doc::Paragraph;
using docx_doc::Table;

// Each section test builds a study, has one part of the report written into an empty Document and
// reads cells, paragraphs and pictures straight from that object, without saving it. The nodes and
// LOPA tests hand over TABLE, so their cells come from dx::table; the drawing tests hand over a
// Figures register instead. Column order and visibility belong to the study, so they must be set
// before the section is written. Much of what the LOPA tests expect is computed from the same
// study by lopa and lopa_ledger, which ties the report to the worksheet and not to fixed numbers.
const dx::TableWriter TABLE = [](Document& d, const QStringList& c, const std::vector<json>& r,
                                 const dx::TableOptions& o) -> Table& { return dx::table(d, c, r, o); };

// The pointers refer to blocks held by doc: write the section first, collect afterwards, and keep
// doc alive while they are used.
std::vector<const Table*> tables(const Document& doc) {
    std::vector<const Table*> out;
    for (const auto& b : doc.body())
        if (const auto* t = std::get_if<Table>(&b)) out.push_back(t);
    return out;
}

// Tables are skipped, so an index into this list counts paragraphs and is not a position in the
// body.
QStringList texts(const Document& doc) {
    QStringList out;
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<Paragraph>(&b)) out << p->text();
    return out;
}

// ---------------------------------------------------------------- nodes

TEST(DocxNodes, RowsNumberColourAndDrawings) {
    auto s = std::make_shared<Study>();
    for (int i = 0; i < 3; ++i) {
        auto n = std::make_shared<Node>();
        // Only the first node has a number of its own; the others must fall back to their
        // position, which is why the third row reads "3".
        n->number = i == 0 ? "N-1" : "";
        n->name = QString("Node %1").arg(i + 1);
        s->nodes.push_back(n);
    }
    s->nodes[0]->color = "#123456";
    auto d1 = std::make_shared<Drawing>();
    d1->number = "100-PID-001";
    d1->revision = "B";
    auto d2 = std::make_shared<Drawing>();
    d2->number = "100-PID-002";
    s->drawings = {d1, d2};
    // The second id belongs to no drawing. It is not dropped but shown as "?", giving "100-PID-001
    // Rev B, ?".
    s->nodes[0]->drawing_ids = {d1->id, "unknown"};
    s->nodes[1]->drawing_ids = {d2->id};
    const auto rows = exports::node_rows(*s);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["Node"], "N-1");
    EXPECT_EQ(rows[2]["Node"], "3");
    EXPECT_EQ(rows[0]["Drawings"], "100-PID-001 Rev B, ?");
    EXPECT_EQ(rows[1]["Drawings"], "100-PID-002");
    EXPECT_EQ(rows[2]["Drawings"], "");
    // The Colour text stays empty because the colour is shown as the cell's fill; its value
    // travels beside it under "_c".
    EXPECT_EQ(rows[0]["Colour"], "");
    EXPECT_EQ(rows[0]["_c"], "#123456");
    // The third node has no colour set, so the row must carry the one that drawings::node_color
    // gives it.
    EXPECT_EQ(qstr(rows[2]["_c"]), drawings::node_color(*s, *s->nodes[2]));
    std::vector<std::string> keys;
    for (const auto& [k, v] : rows[0].items()) keys.push_back(k);
    // The order counts as well as the names, and it is not alphabetical: this holds only while
    // json keeps its keys in insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"Node", "Colour", "_c", "Name", "Description", "Design intent", "Boundary",
                                              "Operating conditions", "Equipment", "Drawings", "Status"}));
    EXPECT_TRUE(exports::node_rows(Study{}).empty());

    Document doc;
    // 39.6 is the total width the columns share; the header cells' widths are added up below to
    // show that none of it is lost.
    dx::_docx_nodes(doc, *s, TABLE, 39.6);
    EXPECT_EQ(texts(doc).mid(0, 2),
              QStringList({"9  Nodes", "The nodes the study was divided into, with the colour each is marked in on the P&IDs."}));
    const Table& t = *tables(doc).at(0);
    QStringList head;
    double sum = 0;
    for (const auto& c : t.rows[0].cells) {
        head << c.text();
        sum += *c.width;
    }
    EXPECT_EQ(head, exports::NODE_COLUMNS);
    EXPECT_NEAR(sum, 39.6, 1e-9);
    EXPECT_NEAR(*t.rows[0].cells[0].width, 1.99, 0.005);
    EXPECT_EQ(t.cell(1, 1).text(), "");
    // Fills are stored without the leading "#" that the study's colours have.
    EXPECT_EQ(t.cell(1, 1).fill, "123456");
    EXPECT_EQ(*t.cell(1, 0).paragraphs[0].runs[0].size, 7.0);
}

// ---------------------------------------------------------------- LOPA appendix

void show_only(Study& s, const QStringList& keys) {
    // This changes the study's own layout, so a key left out stays hidden for whatever reads the
    // study later.
    for (auto& c : columns::layout(s, "lopa")) c->visible = keys.contains(c->key);
    // The wanted order, as given.
    auto& cols = columns::layout(s, "lopa");
    // indexOf gives -1 for a key that is not wanted, which would sort first; 1000 sends it to the
    // back. For {"ref", "result"} the ranks are 0 and 1, and the hidden columns follow in their
    // old order because the sort is stable.
    std::stable_sort(cols.begin(), cols.end(), [&](const auto& a, const auto& b) {
        const auto ia = keys.indexOf(a->key), ib = keys.indexOf(b->key);
        return (ia < 0 ? 1000 : ia) < (ib < 0 ? 1000 : ib);
    });
}

TEST(DocxLopa, EveryColumnHiddenGivesTheNote) {
    auto s = testkit::build_study();
    // With no key wanted, no column is left to build a table from, so the appendix has its heading
    // and one explaining paragraph.
    show_only(*s, {});
    Document doc;
    dx::_docx_lopa_appendix(doc, *s, TABLE, 39.6);
    EXPECT_TRUE(tables(doc).empty());
    ASSERT_EQ(texts(doc).size(), 2u);
    EXPECT_EQ(texts(doc)[0], "Appendix B  LOPA worksheet");
    EXPECT_TRUE(texts(doc)[1].startsWith("Every LOPA worksheet column is hidden in this study"));
}

TEST(DocxLopa, ImpactEventColumnIsChosenOrMade) {
    struct Case {
        QStringList shown;
        QStringList keys;      // record keys of the table
        int event_col;
    };
    // The three ways to place the impact event: without a group column the leading ref column
    // takes it; with neither ref nor group a column is added in front; a visible group column
    // takes it wherever it stands, here at index 3.
    const std::vector<Case> cases = {
        {{"ref", "iel", "result"}, {"0:ref", "1:iel", "2:result"}, 0},
        {{"iel", "result"}, {"0:group", "1:iel", "2:result"}, 0},
        {{"ref", "iel", "tmel", "group", "result"}, {"0:ref", "1:iel", "2:tmel", "3:group", "4:result"}, 3},
    };
    for (const Case& c : cases) {
        auto s = testkit::build_study();
        show_only(*s, c.shown);
        Document doc;
        dx::_docx_lopa_appendix(doc, *s, TABLE, 39.6);
        const Table& t = *tables(doc).at(0);
        const auto groups = lopa::groups(*s);
        ASSERT_FALSE(groups.empty());
        // Only the number of keys is compared. Two shown columns give three in the second case,
        // because of the added one.
        ASSERT_EQ(t.columns, int(c.keys.size()));
        // Two shown columns mark the case with the added column, the one whose header must be made
        // up as well.
        if (c.shown.size() == 2) {
            EXPECT_EQ(t.cell(0, 0).text(), "Impact event");
        }
        // The first impact-event row: the bold label, the group values, empty others.
        const auto& ev = t.cell(1, c.event_col);
        EXPECT_EQ(ev.text(), "Impact event: " + groups[0].key);
        EXPECT_TRUE(ev.paragraphs[0].runs[0].bold);
        const int res = int(c.keys.size()) - 1;
        EXPECT_EQ(t.cell(1, res).text(), groups[0].result);
        // mid(1) drops the "#", which the cell's fill does not have.
        EXPECT_EQ(t.cell(1, res).fill, lopa_ledger::result_fill(groups[0].meets, groups[0].bound()).mid(1));
        // The added column moves the shown ones right by one: in the second case iel has index 0
        // among the shown keys and 1 in the table.
        const int iel = int(c.shown.indexOf("iel")) + (c.shown.size() == 2 ? 1 : 0);
        EXPECT_EQ(t.cell(1, iel).text(), lopa_ledger::fnum(groups[0].iel));
        // A ref column that does not hold the event label stays blank in the event row, since a
        // reference belongs to a single scenario.
        if (c.shown.contains("ref") && c.event_col != 0) {
            EXPECT_EQ(t.cell(1, 0).text(), "");
        }
        // The scenario rows under it carry the worksheet's texts.
        const auto& lp = *groups[0].rows[0];
        const auto r = lopa::evaluate(lp, *s->risk_matrix);
        auto cols = columns::visible(*s, "lopa");
        const int off = c.shown.size() == 2 ? 1 : 0;
        // Row 2 is the first scenario under the event. Visible column i is found at i + off, so
        // the added column itself is not compared.
        for (size_t i = 0; i < cols.size(); ++i)
            EXPECT_EQ(t.cell(2, int(i) + off).text(), lopa_ledger::text(*s, *cols[i], lp, &r));
        for (const auto& run : t.cell(2, c.event_col).paragraphs[0].runs) EXPECT_FALSE(run.bold);
        double sum = 0;
        for (const auto& cell : t.rows[0].cells) sum += *cell.width;
        EXPECT_NEAR(sum, 39.6, 1e-9);
        EXPECT_EQ(*ev.paragraphs[0].runs[0].size, 6.5);
    }
}

// IEF 0.1 /yr behind PFDs 0.1, 0.01 and 0.01 is 1.0000000000000002e-6 /yr in
// binary: the target of severity 5, met in the report as on the screen.
TEST(DocxLopa, AFrequencyEqualToItsTargetButForRoundingIsMet) {
    auto s = testkit::build_study({.nodes = 1, .items = 1, .causes = 1, .consequences = 1, .lopa = 1});
    auto& lp = *s->lopa[0];
    lp.severity = 5;
    lp.target_per_yr.reset();   // the example matrix's TMEL: 1e-6 /yr
    lp.ief_per_yr = 0.1;
    // Modifiers and the built study's own IPLs would change the product, so that only the three
    // PFDs below may act on the initiating frequency.
    lp.modifiers.clear();
    lp.ipls.clear();
    for (double pfd : {0.1, 0.01, 0.01}) {
        auto ipl = std::make_shared<IPL>();
        ipl->text = "IPL";
        ipl->pfd = pfd;
        // An IPL counts only when it qualifies, so all three answers are set to yes; otherwise its
        // PFD would not lower the frequency.
        ipl->independent = ipl->specific = ipl->auditable = true;
        ipl->basis = "SRS";
        lp.ipls.push_back(ipl);
    }
    // The columns come out as ref 0, rrf 1, required_pfd 2 and result 3. Without a group column,
    // row 1 is the event and row 2 the scenario.
    show_only(*s, {"ref", "rrf", "required_pfd", "result"});
    Document doc;
    dx::_docx_lopa_appendix(doc, *s, TABLE, 39.6);
    const Table& t = *tables(doc).at(0);
    EXPECT_EQ(t.cell(1, 3).text(), "Target met");   // the impact event
    EXPECT_EQ(t.cell(1, 3).fill, "c7ecc7");
    EXPECT_EQ(t.cell(2, 1).text(), "1");              // the scenario
    EXPECT_EQ(t.cell(2, 2).text(), "none");
    EXPECT_EQ(t.cell(2, 3).text(), "Target met");
    EXPECT_EQ(t.cell(2, 3).fill, "c7ecc7");
}

TEST(DocxLopa, WidthsFollowTheScreenAndFormatsAreKept) {
    auto s = testkit::build_study();
    show_only(*s, {"ref", "result"});
    // Screen widths act as shares: 150 and 50 of a total of 40 give 30 and 10.
    columns::find(*s, "lopa", "ref")->width = 150;
    columns::find(*s, "lopa", "result")->width = 50;
    formatting::apply(s->lopa[0], "ref", json{{"italic", true}});
    Document doc;
    dx::_docx_lopa_appendix(doc, *s, TABLE, 40.0);
    const Table& t = *tables(doc).at(0);
    EXPECT_NEAR(*t.rows[0].cells[0].width, 30.0, 1e-9);
    EXPECT_NEAR(*t.rows[0].cells[1].width, 10.0, 1e-9);
    bool italic = false;
    // The scenario's row is found by its reference, as the event rows use the same first column
    // and the row's position is not fixed here.
    for (size_t r = 1; r < t.rows.size(); ++r)
        if (t.cell(int(r), 0).text() == s->lopa[0]->ref) italic = t.cell(int(r), 0).paragraphs[0].runs[0].italic;
    EXPECT_TRUE(italic);
    columns::find(*s, "lopa", "ref")->width = 0;   // counts as 100
    Document d2;
    dx::_docx_lopa_appendix(d2, *s, TABLE, 30.0);
    // 100 against 50 gives two thirds of 30, so 20.
    EXPECT_NEAR(*tables(d2).at(0)->rows[0].cells[0].width, 20.0, 1e-9);
}

// ---------------------------------------------------------------- drawings appendix

TEST(DocxMarkups, PageNames) {
    struct Case {
        QString number, revision, title;
        int page;
        QString name;
    };
    // Pages count from 0 in the code and from 1 in the name, so 2 becomes "page 3". The number
    // wins over the title, the title stands in when there is no number, and "?" when there is
    // neither.
    for (const Case& c : {Case{"100-PID-001", "B", "", 0, "100-PID-001 Rev B, page 1"},
                          Case{"100-PID-002", "", "Feed", 2, "100-PID-002, page 3"},
                          Case{"", "", "Layout", 0, "Layout, page 1"},
                          Case{"", "", "", 0, "?, page 1"}}) {
        Drawing d;
        d.number = c.number;
        d.revision = c.revision;
        d.title = c.title;
        EXPECT_EQ(dx::page_name(d, c.page), c.name);
    }
}

TEST(DocxMarkups, PicturesScaledAndMissingPagesListed) {
    testkit::MarkedProject mp = testkit::marked_project();
    Study& s = *mp.study;
    // A large landscape page: 4000 × 3000 pixels.
    const QString big = testkit::write_png(mp.folder + "/Drawings/big.png", 4000, 3000);
    auto bd = std::make_shared<Drawing>();
    bd->number = "BIG";
    bd->title = "Large";
    bd->path = "Drawings/big.png";
    auto gone = std::make_shared<Drawing>();
    gone->number = "GONE";
    // A path to a file that was never written, while the next drawing has no path at all: the two
    // must give different reasons in the list.
    gone->path = "Drawings/deleted.png";
    auto nofile = std::make_shared<Drawing>();
    nofile->title = "Layout";
    s.drawings.push_back(bd);
    s.drawings.push_back(gone);
    s.drawings.push_back(nofile);
    for (const auto& d : {bd, gone, nofile}) {
        auto m = std::make_shared<NodeMarkup>();
        // The mark needs a node, since marks without one do not bring a page into the appendix.
        m->node_id = s.nodes[0]->id;
        m->drawing_id = d->id;
        auto sh = std::make_shared<MarkShape>();
        sh->kind = "rect";
        sh->points = {{0.1, 0.1}, {0.3, 0.3}};
        m->shapes.push_back(sh);
        s.markups.push_back(m);
    }
    Document doc;
    dx::Figures figs(doc);
    // Takes figure number 1 and media index 0 beforehand, so the appendix has to go on from the
    // register and start at Figure 2.
    figs.add(png_of(10, 10), "Earlier");
    dx::_docx_markups(doc, s, mp.study_path, figs, 39.6);
    const QStringList t = texts(doc);
    const int at = int(t.indexOf("Appendix D  Marked-up P&IDs"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(t[at + 1], "Each node is marked in its colour; the legend on each page lists the nodes shown.");
    QStringList captions;
    for (const QString& x : t)
        if (x.startsWith("Figure ")) captions << x;
    const QString t1 = " (" + mp.pdf->title + ")", t2 = " (" + mp.png->title + ")";
    // The pages that could not be shown use up no figure number, so BIG follows directly as Figure
    // 5.
    EXPECT_EQ(captions, QStringList({"Figure 1. Earlier", "Figure 2. Node markup: 100-PID-001 Rev B, page 1" + t1,
                                     "Figure 3. Node markup: 100-PID-001 Rev B, page 2" + t1,
                                     "Figure 4. Node markup: 100-PID-002, page 1" + t2,
                                     "Figure 5. Node markup: BIG, page 1 (Large)"}));
    // The large page: 2000 × 1500 pixels, 17.0 / 0.75 cm wide, 17.0 cm tall.
    const auto& media = doc.media();
    ASSERT_EQ(media.size(), 5u);
    // Both sides are halved, from 4000 × 3000, so the proportion of 0.75 is kept. At the full
    // width of 39.6 cm the picture would be 29.7 cm tall; the height of 17 cm is what limits it.
    EXPECT_EQ(docx_doc::png_size(media[4]), std::make_pair(2000, 1500));
    const Paragraph* pic = nullptr;
    // A run's picture is an index into media, so 4 is the last one added, the BIG page.
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<Paragraph>(&b); p && !p->runs.empty() && p->runs[0].picture == 4) pic = p;
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->runs[0].cx, docx_doc::emu(17.0 / 0.75));
    EXPECT_NEAR(double(pic->runs[0].cy) / docx_doc::EMU_PER_CM, 17.0, 1e-3);
    // The pages not shown, in page order, after the pictures.
    const int head = int(t.indexOf("Marked-up pages not available in this report:"));
    ASSERT_GE(head, 0);
    // The heading and exactly two lines end the document; a page listed twice or any later
    // paragraph would fail here.
    ASSERT_EQ(t.size(), head + 3);
    EXPECT_TRUE(t[head + 1].startsWith("GONE, page 1: the file is missing: ")) << t[head + 1].toStdString();
    EXPECT_EQ(t[head + 2], "Layout, page 1: no file is linked to this drawing");
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<Paragraph>(&b); p && p->text().startsWith("Layout, page 1")) {
            EXPECT_EQ(p->style, "ListBullet");
        }
}

TEST(DocxMarkups, NoAssignedMarksNoAppendix) {
    testkit::MarkedProject mp = testkit::marked_project();
    // The shapes stay but belong to no node, so not even the appendix heading may be written.
    for (auto& m : mp.study->markups) m->node_id.clear();
    Document doc;
    dx::Figures figs(doc);
    dx::_docx_markups(doc, *mp.study, mp.study_path, figs, 39.6);
    EXPECT_TRUE(doc.body().empty());
}

}  // namespace
}  // namespace hzn::dxtest
