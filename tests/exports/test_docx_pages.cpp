// The report's pages: the landscape section is A3 where a table's whole
// words do not fit the turned first page even at the least size, and a
// table row that fits on a page is never split over two.
#include "docx_fixture.h"

#include "hzn/columns.h"
#include "hzn/lopa_ledger.h"
#include "hzn/tables.h"
#include "support/builder.h"

namespace hzn::dxtest {
namespace {

using docx_doc::Document;
using docx_doc::Table;

// About fifty words of an impact event as a team writes it.
const QString LONG_CONSEQUENCE = QStringLiteral(
    "Catastrophic rupture of the reactor feed drum following overpressure, with release of flammable hydrocarbon "
    "liquid and vapour, formation of a vapour cloud across the process area, delayed ignition and explosion, "
    "potential multiple fatalities among operators and contractors, extensive damage to adjacent equipment, "
    "prolonged shutdown and significant environmental contamination of the surrounding drainage system");

// A study of one LOPA scenario with every LOPA column shown and its
// worksheets cut to `columns` columns; `full`: every layer holds a value
// and its basis, and the safeguards and notes are filled in.
model::Ptr<Study> lopa_study(const QString& consequence, int columns, bool full) {
    testkit::BuildSpec plan;
    plan.nodes = 1;
    plan.lopa = 1;
    auto s = testkit::build_study(plan);
    s->lopa[0]->group.clear();
    LopaScenario& lp = *s->lopa[0];
    lp.consequence_text = consequence;
    if (full) lp.non_ipl_safeguards = "Operator rounds; level gauge LG-101";
    if (full) lp.comments = "Checked against the SRS revision 3 on 2027-02-01";
    for (auto& c : columns::layout(*s, "lopa")) {
        c->visible = true;
        if (full && c->type == "factor") {
            lopa_ledger::set_part(*c, lp, "value", "0.1");
            lopa_ledger::set_part(*c, lp, "basis", "High level alarm LAH-101 with operator response");
        }
    }
    for (const QString& m : tables::methods_present(*s)) {
        int shown = 0;
        for (auto& c : columns::layout(*s, m)) c->visible = shown++ < columns;
    }
    return s;
}

// Whether every table of the landscape section holds its words whole.
bool landscape_words_fit(const Document& doc) {
    bool landscape = false;
    for (const auto& b : doc.body()) {
        if (std::holds_alternative<docx_doc::SectionEnd>(b)) landscape = true;
        if (const auto* t = std::get_if<Table>(&b); t && landscape && !t->words_fit(doc.normal_size)) return false;
    }
    return true;
}

TEST(DocxPages, LandscapeSectionIsA3WhereATablesWordsDoNotFitA4) {
    const QString words50 = LONG_CONSEQUENCE;
    ASSERT_GE(words50.split(' ').size(), 45);
    struct Case {
        const char* what;
        QString consequence;
        int columns;
        bool full;
        double width;
    } cases[] = {
        {"short texts, 12 worksheet columns: A4", "Overpressure of the feed drum", 12, false, 29.7},
        {"a long impact event beside every layer, 12 worksheet columns: A3", words50, 12, true, 42.0},
        {"13 worksheet columns: A3", "Overpressure of the feed drum", 13, false, 42.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = lopa_study(c.consequence, c.columns, c.full);
        ASSERT_EQ(dx::widest_worksheet(*s), c.columns);
        Document doc;
        dx::build(doc, *s, QString());
        const auto& sec = doc.last_section();
        EXPECT_TRUE(sec.landscape);
        EXPECT_DOUBLE_EQ(sec.width, c.width);
        EXPECT_DOUBLE_EQ(sec.height, c.width > 30 ? 29.7 : 21.0);
        EXPECT_TRUE(landscape_words_fit(doc));
        // Written once: one heading of each landscape chapter, the widths
        // of the page it is on.
        int appendix_b = 0;
        const Table* lopa = nullptr;
        bool after = false;
        for (const auto& b : doc.body()) {
            if (const auto* p = std::get_if<docx_doc::Paragraph>(&b); p && p->text() == "Appendix B  LOPA worksheet") {
                ++appendix_b;
                after = true;
            }
            if (const auto* t = std::get_if<Table>(&b); t && after && !lopa) lopa = t;
        }
        EXPECT_EQ(appendix_b, 1);
        ASSERT_TRUE(lopa);
        double sum = 0;
        for (double w : lopa->grid(doc.normal_size)) sum += w;
        EXPECT_NEAR(sum, sec.text_width(), 1e-6);
    }
    // On A4 the long impact event's words do not fit even at the least size:
    // that is what turns the page.
    {
        auto s = lopa_study(words50, 12, true);
        Document doc;
        dx::build(doc, *s, QString());
        Document a4;
        docx_doc::Section& sec = a4.add_section();
        sec.landscape = true;
        std::swap(sec.width, sec.height);
        sec.left = sec.right = 1.2;
        const dx::TableWriter writer = [](Document& d, const QStringList& c, const std::vector<json>& r,
                                          const dx::TableOptions& o) -> Table& { return dx::table(d, c, r, o); };
        dx::_docx_lopa_appendix(a4, *s, writer, sec.text_width());
        EXPECT_FALSE(landscape_words_fit(a4));
    }
}

int count(const QString& xml, const QString& what) { return int(xml.count(what)); }

// Every row that fits on a page is kept on one page; a row taller than a
// page may break (a reader would cut it off at the page's foot).
TEST(DocxPages, RowsThatFitOnAPageAreNotSplit) {
    Document doc;
    std::vector<json> rows;
    for (int i = 0; i < 30; ++i) {
        json r = json::object();
        r["Ref"] = "R-" + std::to_string(i);
        r["Text"] = LONG_CONSEQUENCE.toStdString();
        rows.push_back(r);
    }
    QString huge;
    for (int i = 0; i < 40; ++i) huge += LONG_CONSEQUENCE + '\n';
    rows.push_back(json{{"Ref", "R-huge"}, {"Text", huge.toStdString()}});
    dx::table(doc, {"Ref", "Text"}, rows);
    const QString xml = document_xml(doc);
    EXPECT_EQ(count(xml, "<w:tr><w:tc>"), 1);   // the huge row alone
    EXPECT_EQ(count(xml, "<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc>"), 31);   // the header and 30 rows
    EXPECT_GT(xml.indexOf("R-huge"), xml.lastIndexOf("<w:tr><w:tc>"));

    // python-docx reads the rows' property as Word's "Allow row to break
    // across pages" switched off.
    const json dumped = read_back(doc.save());
    ASSERT_EQ(tables_of(dumped).size(), 1u);
    std::vector<bool> kept(32, true);
    kept.back() = false;
    EXPECT_EQ(tables_of(dumped)[0]["cant_split"].get<std::vector<bool>>(), kept);
}

}  // namespace
}  // namespace hzn::dxtest
