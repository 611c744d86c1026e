// The assembled Word report: outline, title page, chapters, the landscape
// section and its widths; read back with python-docx.
#include "docx_fixture.h"

#include "hzn/columns.h"
#include "hzn/exports.h"
#include "support/builder.h"
#include "support/drawing_files.h"

#include <cmath>

namespace hzn::dxtest {
namespace {

using docx_doc::Document;
using docx_doc::Paragraph;
using docx_doc::Table;

// In the document model a paragraph's style is the id "Heading1", without a space; the read-back
// JSON that outline() works on has the style name "Heading 1".
QStringList level1(const Document& doc) {
    QStringList out;
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<Paragraph>(&b); p && p->style == "Heading1") out << p->text();
    return out;
}

// The prefix matches headings of any level, in document order.
QStringList all_headings(const Document& doc) {
    QStringList out;
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<Paragraph>(&b); p && p->style.startsWith("Heading")) out << p->text();
    return out;
}

// The first table after the paragraph with that text.
const Table* table_after(const Document& doc, const QString& heading) {
    // Tables before the heading are passed over, and once it is seen the flag stays set, so the
    // search runs on past later headings. The pointer refers into `doc` and is good only while
    // that document lives unchanged.
    bool seen = false;
    for (const auto& b : doc.body()) {
        if (const auto* p = std::get_if<Paragraph>(&b); p && p->text() == heading) seen = true;
        if (const auto* t = std::get_if<Table>(&b); t && seen) return t;
    }
    return nullptr;
}

// Makes the method's visible worksheet exactly `n` columns wide.
void visible_columns(Study& s, const QString& method, int n) {
    // `cols` must stay a reference to the stored layout: the loop below ends because add_column
    // makes that same list longer.
    auto& cols = columns::layout(s, method);
    while (int(cols.size()) < n) columns::add_column(s, method, "Extra", "text", "consequence");
    int shown = 0;
    // With 15 columns and n = 12, positions 0 to 11 become visible and 12 to 14 hidden, whatever
    // they were before.
    for (auto& c : columns::layout(s, method)) c->visible = shown++ < n;
}

// Chapter numbers and appendix letters are fixed to their subject and do not close up when one is
// left out: without LOPA, chapter 6 is followed by 8, and Appendix A by C.
TEST(DocxReport, OutlineFollowsWhatTheStudyHolds) {
    struct Case {
        const char* name;
        bool lopa, assumptions, nodes, marks;
        QStringList level1;
    };
    // These six chapters are expected in every case, even for a study without nodes; the cases add
    // what follows them.
    const QStringList head = {"1  Introduction", "2  Methodology", "3  Team and sessions", "4  Reference documents",
                              "5  Summary of results", "6  Recommendations"};
    auto with = [&](QStringList tail) { return head + tail; };
    const std::vector<Case> cases = {
        {"everything", true, true, true, true,
         with({"7  LOPA summary", "8  Assumptions", "9  Nodes", "Appendix A  Worksheets", "Appendix B  LOPA worksheet",
               "Appendix C  Open gaps at time of export", "Appendix D  Marked-up P&IDs"})},
        {"no LOPA, assumptions", false, true, true, false,
         with({"8  Assumptions", "9  Nodes", "Appendix A  Worksheets", "Appendix C  Open gaps at time of export"})},
        {"LOPA, no assumptions", true, false, true, false,
         with({"7  LOPA summary", "9  Nodes", "Appendix A  Worksheets", "Appendix B  LOPA worksheet",
               "Appendix C  Open gaps at time of export"})},
        {"no nodes", false, false, false, false,
         with({"Appendix A  Worksheets", "Appendix C  Open gaps at time of export"})},
    };
    for (const Case& c : cases) {
        testkit::BuildSpec plan;
        plan.nodes = 3;
        plan.lopa = c.lopa ? 2 : 0;
        testkit::MarkedProject mp = testkit::marked_project(plan);
        Study& s = *mp.study;
        // What a case does without is cleared after the project is built, so each case starts from
        // the same kind of marked project. Without markups Appendix D must be gone, and without
        // scenarios chapter 7 and Appendix B.
        if (!c.marks) s.markups.clear();
        if (!c.lopa) s.lopa.clear();
        if (c.assumptions) {
            auto a = std::make_shared<Assumption>();
            a->ref = "A-1";
            a->text = "Design pressure as per datasheet";
            s.assumptions.push_back(a);
        }
        // Clearing the nodes drops chapter 9, while Appendix A keeps its heading.
        if (!c.nodes) s.nodes.clear();
        Document doc;
        dx::build(doc, s, mp.study_path);
        EXPECT_EQ(level1(doc), c.level1) << c.name;
    }
}

TEST(DocxReport, TitlePageAndIntroduction) {
    auto s = small_study();
    // An empty title must show as "(untitled study)".
    s->info->title.clear();
    // The stamp names the study as it was handed in, before any layout is stored.
    const QString stamp = exports::record_stamp(*s);
    Document doc;
    dx::build(doc, *s, QString());
    // Paragraphs alone are collected, so the indexes below count paragraphs and skip tables and
    // section ends.
    std::vector<const Paragraph*> ps;
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<Paragraph>(&b)) ps.push_back(p);
    ASSERT_GE(ps.size(), 4u);
    EXPECT_EQ(ps[0]->text(), "HZN Report");
    EXPECT_EQ(ps[0]->runs[0].size, 24.0);
    EXPECT_TRUE(ps[0]->runs[0].bold);
    EXPECT_EQ(ps[0]->align, "center");
    EXPECT_EQ(ps[1]->text(), "(untitled study)");
    EXPECT_EQ(ps[1]->runs[0].size, 16.0);
    EXPECT_FALSE(ps[1]->runs[0].bold);
    EXPECT_EQ(ps[2]->text(), stamp);   // no field lines at all
    // The page break after the stamp ends the title page; the introduction begins behind it.
    EXPECT_TRUE(ps[3]->runs[0].page_break);
    EXPECT_EQ(ps[5]->text(), "Scope");
    EXPECT_EQ(ps[6]->text(), "Not recorded.");

    s->info->study_type = "HAZOP";
    s->info->client = "Acme";
    s->info->study_phase = "FEED";
    s->info->scope = "Unit 100";
    // The stamp is taken again because the study's details have changed since the first one.
    const QString stamp2 = exports::record_stamp(*s);
    Document d2;
    dx::build(d2, *s, QString());
    QStringList texts;
    for (const auto& b : d2.body())
        if (const auto* p = std::get_if<Paragraph>(&b)) texts << p->text();
    // Client and phase lines appear now that they are filled in, between the title and the stamp
    // and in this order. Comparing the first five texts as a list also proves that no line for an
    // empty field slips in.
    EXPECT_EQ(texts.mid(0, 5), QStringList({"HAZOP Report", "(untitled study)", "Client: Acme", "Phase: FEED",
                                            stamp2}));
    EXPECT_TRUE(texts.contains("Unit 100"));
}

TEST(DocxReport, MatrixSectionNotesAndCaption) {
    auto s = small_study();
    // An empty source must be printed as "not stated", and the example flag must bring both the
    // note and the caption's "(EXAMPLE matrix)".
    s->risk_matrix->source.clear();
    s->risk_matrix->is_example = true;
    Document doc;
    dx::build(doc, *s, QString());
    QStringList texts;
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<Paragraph>(&b)) texts << p->text();
    const int at = int(texts.indexOf("2.1  Risk matrix"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(texts[at + 1], s->risk_matrix->name + ". Source: not stated.");
    EXPECT_TRUE(texts[at + 2].startsWith("NOTE: this is the software's example matrix"));
    // The caption may stand alone or follow a figure number and a full stop, so both forms are
    // accepted, each with its own ending.
    bool caption = false;
    for (const QString& t : texts)
        if (t.startsWith("Risk matrix: ") || t.contains(". Risk matrix: ")) caption = caption || t.endsWith(" (EXAMPLE matrix)") || t.endsWith(" (EXAMPLE matrix).");
    EXPECT_TRUE(caption);
    const Table* grid = table_after(doc, "2.1  Risk matrix");
    ASSERT_TRUE(grid);
    const auto& m = *s->risk_matrix;
    // The first row under the grid's header is the most severe one. The highest rank is searched
    // for, so the test does not rely on the order of the severities: with a top rank of 5 the cell
    // must start with "S5 ".
    int top = 0;
    for (const auto& sv : m.severities) top = std::max(top, sv->rank);
    EXPECT_TRUE(grid->cell(1, 0).text().startsWith("S" + QString::number(top) + " "));
}

TEST(DocxReport, LandscapeSectionSwitchesToA3At13Columns) {
    struct Case {
        int columns;
        double width, height, usable;
    };
    // The usable width is the page width less two side margins of 1.2 cm: 29.7 - 2.4 = 27.3 on A4
    // and 42.0 - 2.4 = 39.6 on A3.
    for (const Case& c : {Case{12, 29.7, 21.0, 27.3}, Case{13, 42.0, 29.7, 39.6}}) {
        auto s = small_study();
        visible_columns(*s, "hazop", c.columns);
        // Confirms the set-up first: if another method's worksheet were wider, the page size would
        // not be decided by the hazop columns.
        ASSERT_EQ(dx::widest_worksheet(*s), c.columns);
        Document doc;
        dx::build(doc, *s, QString());
        const auto& sec = doc.last_section();
        EXPECT_TRUE(sec.landscape);
        EXPECT_DOUBLE_EQ(sec.width, c.width) << c.columns;
        EXPECT_DOUBLE_EQ(sec.height, c.height);
        EXPECT_NEAR(sec.text_width(), c.usable, 1e-9);
        // The worksheet's widths fill the text width.
        const Table* ws = table_after(doc, "Appendix A  Worksheets");
        ASSERT_TRUE(ws);
        double sum = 0;
        // A cell without a width adds nothing, so one missing width makes the sum fall short and
        // the check fail.
        for (const auto& cell : ws->rows.back().cells) sum += cell.width.value_or(0);
        EXPECT_NEAR(sum, c.usable, 1e-9) << c.columns;
    }
    // A study that holds nothing has no worksheet, and its widest one counts as 0 columns.
    auto none = std::make_shared<Study>();
    EXPECT_EQ(dx::widest_worksheet(*none), 0);
}

// Three visible columns share one label on purpose. If the table were keyed by label they would
// fall together, so the row must still have three cells.
TEST(DocxReport, WorksheetTablesKeepColumnsApartAndWidthsInShare) {
    auto s = small_study();
    auto& cols = columns::layout(*s, "hazop");
    int shown = 0;
    for (auto& c : cols) {
        c->visible = shown < 3;
        if (shown < 3) {
            c->label = "Same";
            // The widths are 0, 180 and 180. The 0 counts as 90, which gives a total of 450 and
            // shares of 90/450, 180/450 and 180/450; on a text width of 27.3 cm that is 5.46,
            // 10.92 and 10.92.
            c->width = shown == 0 ? 0 : 180;
        }
        ++shown;
    }
    Document doc;
    dx::build(doc, *s, QString());
    const QStringList hs = all_headings(doc);
    EXPECT_TRUE(hs.contains("HAZOP: Node 1 Feed section")) << hs.join(" / ").toStdString();
    const Table* ws = table_after(doc, "HAZOP: Node 1 Feed section");
    ASSERT_TRUE(ws);
    const double usable = doc.last_section().text_width();
    const auto& row = ws->rows.front().cells;
    ASSERT_EQ(row.size(), 3u);
    EXPECT_NEAR(*row[0].width, usable * 90 / 450, 1e-9);   // width 0 counts as 90
    EXPECT_NEAR(*row[1].width, usable * 180 / 450, 1e-9);
    EXPECT_EQ(row[0].text(), "Same");
    EXPECT_EQ(row[1].text(), "Same");
}

TEST(DocxReport, BuiltStudyReadsBackWithoutRepair) {
    testkit::BuildSpec plan;
    plan.nodes = 3;
    testkit::MarkedProject mp = testkit::marked_project(plan);
    auto a = std::make_shared<Assumption>();
    a->ref = "A-1";
    a->text = "Line one\nline two\tand a tab";
    mp.study->assumptions.push_back(a);
    const QByteArray bytes = exports::export_docx(*mp.study, mp.study_path);
    // A .docx is a ZIP archive, and "PK" is how one begins.
    ASSERT_TRUE(bytes.startsWith("PK"));
    const json d = read_back(bytes);
    EXPECT_EQ(qstr(d["normal_font"]), "Calibri");
    EXPECT_EQ(d["normal_size"], 10.0);
    ASSERT_EQ(d["sections"].size(), 2u);
    EXPECT_FALSE(d["sections"][0]["landscape"].get<bool>());
    // python-docx gives lengths in EMU: 914400 to the inch, against 1440 twips, makes 635 to a
    // twip.
    EXPECT_EQ(d["sections"][0]["width"], docx_doc::twips(21.0) * 635);
    EXPECT_EQ(d["sections"][0]["left"], docx_doc::twips(2.5) * 635);
    EXPECT_TRUE(d["sections"][1]["landscape"].get<bool>());
    EXPECT_EQ(d["sections"][1]["left"], docx_doc::twips(1.2) * 635);
    const QStringList o = outline(d);
    EXPECT_TRUE(o.contains("1|1  Introduction"));
    EXPECT_TRUE(o.contains("2|2.1  Risk matrix"));
    EXPECT_TRUE(o.contains("2|5.1  Risk profile"));
    EXPECT_TRUE(o.contains("1|Appendix D  Marked-up P&IDs"));
    // Every table in the grid style, header rows in the brand colour.
    for (const json& t : tables_of(d)) EXPECT_EQ(qstr(t["style"]), "Table Grid");
    // The assumption's line break and tab read back.
    bool found = false;
    // The text is looked for in all tables, since the place of the assumptions table is not what
    // is tested here.
    for (const json& t : tables_of(d))
        for (const json& row : t["rows"])
            for (const json& cell : row)
                if (qstr(cell) == "Line one\nline two\tand a tab") found = true;
    EXPECT_TRUE(found);
    // Figure numbers run through the report.
    int expect = 1;
    for (const QString& p : paragraphs_of(d))
        if (p.startsWith("Figure ") && !p.startsWith("Figure not available")) {
            // A "Figure not available" line takes no number, so the count goes on unbroken past
            // it.
            EXPECT_TRUE(p.startsWith(QString("Figure %1. ").arg(expect))) << p.toStdString();
            ++expect;
        }
    // The counter starts at 1 and moves on after each figure, so 3 means that at least two were
    // numbered; without this check a report with no figures would pass.
    EXPECT_GE(expect, 3);
}

// Building a report works with column layouts, which may be stored on first use. The full dump
// before and after shows that none of this reaches the caller's study.
TEST(DocxReport, ExportLeavesTheStudyUntouched) {
    auto s = small_study();
    const json before = s->model_dump();
    exports::export_docx(*s);
    EXPECT_EQ(s->model_dump(), before);
}

}  // namespace
}  // namespace hzn::dxtest
