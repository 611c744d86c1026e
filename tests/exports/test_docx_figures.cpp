// The report's figure register and its risk profile section.
#include "docx_fixture.h"

#include "hzn/columns.h"
#include "hzn/exports.h"

namespace hzn::dxtest {
namespace {

using docx_doc::Document;
using docx_doc::Paragraph;
using docx_doc::Table;

// Figures and risk profiles are written into an empty Document, then checked on the object itself
// or, in one test, after saving and reading back through python-docx. A figure that can be placed
// gives a picture paragraph and a caption paragraph and takes the next number; one that cannot
// gives a single note and takes none. The risk profile also accepts a null register and then
// writes its tables without figures. The paragraph and table lists hold pointers into the
// Document, so they are collected after writing.
std::vector<const Paragraph*> paragraphs(const Document& doc) {
    std::vector<const Paragraph*> out;
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<Paragraph>(&b)) out.push_back(p);
    return out;
}

std::vector<const Table*> tables(const Document& doc) {
    std::vector<const Table*> out;
    for (const auto& b : doc.body())
        if (const auto* t = std::get_if<Table>(&b)) out.push_back(t);
    return out;
}

TEST(DocxFigures, NumbersOnlyPlacedFiguresAndNotesTheRest) {
    Document doc;
    dx::Figures figs(doc);
    // No picture and an empty one are treated alike: add returns false and leaves a note, and the
    // number stays free for the next figure.
    EXPECT_FALSE(figs.add(std::nullopt, "First"));
    EXPECT_FALSE(figs.add(QByteArray(), "Empty"));
    EXPECT_TRUE(figs.add(png_of(400, 200), "Second", 10.0));
    EXPECT_TRUE(figs.add(png_of(100, 100), "Third"));
    EXPECT_EQ(figs.n(), 2);
    const auto ps = paragraphs(doc);
    // Two notes, then a picture and a caption for each of the two placed figures.
    ASSERT_EQ(ps.size(), 6u);
    EXPECT_EQ(ps[0]->text(), "Figure not available: First.");
    EXPECT_TRUE(ps[0]->runs[0].italic);
    EXPECT_EQ(ps[1]->text(), "Figure not available: Empty.");
    // The picture in a paragraph of its own, the width given, the height in proportion.
    ASSERT_EQ(ps[2]->runs.size(), 1u);
    // 10 cm at 360000 EMU per cm; the height is 200/400 of that, 1800000.
    EXPECT_EQ(ps[2]->runs[0].cx, 3600000);
    EXPECT_EQ(ps[2]->runs[0].cy, 1800000);
    EXPECT_EQ(ps[3]->text(), "Figure 1. Second");
    EXPECT_EQ(ps[3]->style, "Caption");
    EXPECT_EQ(ps[4]->runs[0].cx, 16 * 360000);   // the default 16 cm
    EXPECT_EQ(ps[5]->text(), "Figure 2. Third");
}

TEST(DocxFigures, WithoutCaptionStyleThePlainItalicCaption) {
    Document doc;
    // Without the style the caption must still be written, as an italic run in a paragraph with no
    // style name.
    doc.remove_style("Caption");
    dx::Figures figs(doc);
    figs.add(png_of(10, 10), "Plain");
    const auto ps = paragraphs(doc);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[1]->style, "");
    EXPECT_TRUE(ps[1]->runs[0].italic);
    EXPECT_EQ(ps[1]->text(), "Figure 1. Plain");
    EXPECT_ANY_THROW(doc.add_picture("not a picture", 5));
}

TEST(DocxFigures, PicturesReadBackInline) {
    Document doc;
    dx::Figures figs(doc);
    figs.add(png_of(2000, 1500), "Page", 22.67);
    const json d = read_back(doc.save());
    ASSERT_EQ(d["pictures"].size(), 1u);
    EXPECT_EQ(d["pictures"][0][0], 8161200);   // 22.67 cm
    // 1500/2000 of the width: 0.75 × 8161200.
    EXPECT_EQ(d["pictures"][0][1], 6120900);
    EXPECT_EQ(paragraphs_of(d).back(), "Figure 1. Page");
    EXPECT_EQ(qstr(d["body"].back()["style"]), "Caption");
}

TEST(DocxRiskProfile, OneTablePerStateWithCountsReferencesAndColours) {
    // All four consequences share one cause, so they are referenced 1.1.1.a to 1.1.1.d in list
    // order. The last has no severity and can be placed in no cell.
    auto s = small_study({{5, 5}, {5, 5}, {1, 1}, {std::nullopt, 2}});
    Document doc;
    dx::_docx_risk_profile(doc, *s, dx::shade, nullptr);
    const auto ps = paragraphs(doc);
    ASSERT_GE(ps.size(), 6u);
    EXPECT_EQ(ps[0]->text(), "5.1  Risk profile");
    EXPECT_EQ(ps[0]->style, "Heading2");
    EXPECT_EQ(ps[2]->text(), "Inherent risk: unmitigated: before safeguards");
    EXPECT_TRUE(ps[2]->runs[0].bold);
    EXPECT_EQ(ps[3]->text(), "Current risk: with the existing safeguards");
    EXPECT_EQ(ps[4]->text(), "Residual risk: after the recommended actions");
    EXPECT_EQ(ps[5]->text(), "No residual ranking set in the study.");
    const auto ts = tables(doc);
    // Only the inherent and current states give a table; the residual one has the sentence checked
    // above in its place.
    ASSERT_EQ(ts.size(), 2u);
    const Table& t = *ts[0];
    const auto& m = *s->risk_matrix;
    const int S = int(m.severities.size()), L = int(m.likelihoods.size());
    // One extra row at the bottom for the likelihood labels and one extra column on the left for
    // the severity labels.
    ASSERT_EQ(int(t.rows.size()), S + 1);
    ASSERT_EQ(t.columns, L + 1);
    EXPECT_EQ(t.cell(S, 0).text(), QString::fromUtf8("S ↓ / L →"));
    EXPECT_TRUE(t.cell(S, 1).text().startsWith("1 "));
    EXPECT_TRUE(t.cell(0, 0).text().startsWith(QString::number(S) + " "));   // the highest severity on top
    EXPECT_EQ(t.cell(0, L).text(), "2: 1.1.1.a, 1.1.1.b");
    // Severity s is in row S - s and likelihood l in column l, so (1, 1) is found in row S - 1,
    // column 1. The cell text is the count followed by the references.
    EXPECT_EQ(t.cell(S - 1, 1).text(), "1: 1.1.1.c");
    const auto full = risk::level_for(m, 5, 5);
    ASSERT_TRUE(full);
    // A cell with consequences has its level's full colour; an empty one, as checked below, has
    // the pale form of it.
    EXPECT_EQ(t.cell(0, L).fill, full->color.mid(1));
    const auto empty_level = risk::level_for(m, 5, 1);
    ASSERT_TRUE(empty_level);
    EXPECT_EQ(t.cell(0, 1).text(), "");
    EXPECT_EQ("#" + t.cell(0, 1).fill, exports::pale_hex(empty_level->color));
    EXPECT_EQ(t.cell(0, 0).fill, "");   // label cells are never shaded
    for (const auto& row : t.rows)
        for (const auto& c : row.cells)
            for (const auto& p : c.paragraphs)
                for (const auto& r : p.runs) EXPECT_EQ(r.size, 8.0);
}

TEST(DocxRiskProfile, ResidualSetGivesThreeTablesAndBadColoursStayUnshaded) {
    auto s = small_study({{3, 3}});
    // The ranking set alone brings the third table, even though no consequence has a residual
    // ranking.
    columns::add_ranking_set(*s, "hazop", "Residual");
    // A colour that cannot be read must leave the cell without a fill and not stop the section.
    for (auto& lv : s->risk_matrix->levels) lv->color = "not a colour";
    Document doc;
    dx::Figures figs(doc);
    dx::_docx_risk_profile(doc, *s, dx::shade, &figs);
    const auto ts = tables(doc);
    ASSERT_EQ(ts.size(), 3u);
    for (const Table* t : ts)
        for (const auto& row : t->rows)
            for (const auto& c : row.cells) EXPECT_EQ(c.fill, "");
    // Two figures were asked for, numbered or noted.
    int captions = 0;
    // "Figure 1. ..." and "Figure not available: ..." both start this way, so the count is 2
    // whether or not the pictures could be drawn.
    for (const Paragraph* p : paragraphs(doc))
        if (p->text().startsWith("Figure ")) ++captions;
    EXPECT_EQ(captions, 2);
}

TEST(DocxRiskProfile, EmptyMatrixWritesNothing) {
    auto s = small_study();
    // With one axis empty there is no grid to draw, so the heading is left out too.
    s->risk_matrix->likelihoods.clear();
    Document doc;
    dx::_docx_risk_profile(doc, *s, dx::shade, nullptr);
    EXPECT_TRUE(doc.body().empty());
}

}  // namespace
}  // namespace hzn::dxtest
