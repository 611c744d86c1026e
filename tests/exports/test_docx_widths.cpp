// The widths of the report's tables: columns the report gives no width share
// the text width by their contents, never narrower than a heading word or a
// date, number or reference; the widths the report gives stay as given.
#include "docx_fixture.h"

#include "support/builder.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRegularExpression>

namespace hzn::dxtest {
namespace {

using docx_doc::Document;
using docx_doc::Table;

// Width in centimetres of a text in the report font (Calibri, or Carlito,
// its metric twin) at `pt` points, as the renderer measures it.
double text_cm(const QString& family, const QString& text, double pt, bool bold) {
    QFont f(family);
    f.setPixelSize(1000);
    f.setBold(bold);
    const double em = QFontMetricsF(f).horizontalAdvance(text) / 1000.0;
    return em * pt / 72.0 * 2.54;
}

// The cell margins left and right.
constexpr double CELL_MARGINS_CM = 2 * 70 * 2.54 / 1440.0;

QString report_family() {
    for (const QString& f : {QStringLiteral("Calibri"), QStringLiteral("Carlito")})
        if (QFontDatabase::families().contains(f)) return f;
    return QString();
}

TEST(DocxWidths, NoHeadingWordNorDateIsNarrowerThanItsColumn) {
    const QString family = report_family();
    if (family.isEmpty()) GTEST_SKIP() << "neither Calibri nor Carlito is installed";
    testkit::BuildSpec plan;
    plan.nodes = 2;
    plan.items = 3;
    plan.recs = 12;
    plan.lopa = 4;
    plan.team = 5;
    auto s = testkit::build_study(plan);
    s->recommendations.front()->due_date = "2027-03-31";
    docx_doc::Document doc;
    dx::build(doc, *s, QString());

    int fitted = 0, checked = 0;
    bool recommendations = false;
    for (const auto& block : doc.body()) {
        const auto* t = std::get_if<Table>(&block);
        if (!t || t->header_rows == 0) continue;   // the tables of the report's table writer
        ++fitted;
        const std::vector<double> grid = t->grid(doc.normal_size);
        ASSERT_EQ(int(grid.size()), t->columns);
        // Columns with a width the report gives keep it.
        std::vector<bool> given(grid.size(), false);
        for (const auto& row : t->rows)
            for (size_t c = 0; c < row.cells.size() && c < given.size(); ++c) given[c] = given[c] || row.cells[c].width;
        for (size_t r = 0; r < t->rows.size(); ++r) {
            const bool header = int(r) < t->header_rows;
            for (size_t c = 0; c < t->rows[r].cells.size(); ++c) {
                const docx_doc::Cell& cell = t->rows[r].cells[c];
                if (cell.covered || cell.span != 1 || given[c]) continue;
                for (const auto& p : cell.paragraphs)
                    for (const auto& run : p.runs) {
                        const double pt = run.size.value_or(doc.normal_size);
                        for (const QString& word : run.text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
                            if (!header && word.size() > 16) continue;
                            const double need = text_cm(family, word, pt, run.bold) + CELL_MARGINS_CM;
                            EXPECT_GE(grid[c], need) << "\"" << word.toStdString() << "\" in column " << c << " of "
                                                     << t->rows[0].cells[0].text().toStdString();
                            ++checked;
                            recommendations = recommendations || word == "Recommendation";
                        }
                    }
            }
        }
    }
    EXPECT_GT(fitted, 5);
    EXPECT_GT(checked, 100);
    EXPECT_TRUE(recommendations);
}

TEST(DocxWidths, FittedColumnsShareWhatTheGivenOnesLeave) {
    Document doc;
    const double text_width = doc.last_section().text_width();
    // No widths: the table fills the text width, the long column widest.
    {
        std::vector<json> rows;
        for (int i = 0; i < 20; ++i) {
            json r = json::object();
            r["Ref"] = "R-" + std::to_string(i);
            r["Text"] = "A long description of what happens in the plant when the valve fails closed";
            r["Due"] = "2027-03-31";
            rows.push_back(r);
        }
        Table& t = dx::table(doc, {"Ref", "Text", "Due"}, rows);
        const std::vector<double> g = t.grid(doc.normal_size);
        EXPECT_NEAR(g[0] + g[1] + g[2], text_width, 1e-9);
        EXPECT_GT(g[1], g[0]);
        EXPECT_GT(g[1], g[2]);
        EXPECT_GE(g[2], 1.5);   // ten digits and dashes at 8 pt, with the cell margins
    }
    // Widths given for the first two columns: kept; the third takes the rest.
    {
        dx::TableOptions o;
        o.widths = {2.0, 3.0};
        Table& t = dx::table(doc, {"a", "b", "Verification"}, {json{{"a", "x"}}}, o);
        const std::vector<double> g = t.grid(doc.normal_size);
        EXPECT_DOUBLE_EQ(g[0], 2.0);
        EXPECT_DOUBLE_EQ(g[1], 3.0);
        EXPECT_NEAR(g[2], text_width - 5.0, 1e-9);
        const QString xml = document_xml(doc);
        EXPECT_TRUE(xml.contains(QString(R"(<w:gridCol w:w="%1"/><w:gridCol w:w="%2"/><w:gridCol w:w="%3"/>)")
                                     .arg(docx_doc::twips(2.0))
                                     .arg(docx_doc::twips(3.0))
                                     .arg(docx_doc::twips(text_width - 5.0))))
            << xml.toStdString();
    }
    // A table the document writer makes directly keeps equal columns.
    {
        Table& t = doc.add_table(1, 4);
        t.cell(0, 0).set_text("a much longer text than the others");
        for (double w : t.grid(doc.normal_size)) EXPECT_DOUBLE_EQ(w, text_width / 4);
    }
}

}  // namespace
}  // namespace hzn::dxtest
