// The workbook's "QA findings" sheet and the node colours of "Nodes" come from
// the study quality checks and the drawings' colour rule.
#include "exports/xlsx_fixture.h"

#include "hzn/drawings.h"
#include "hzn/qa.h"

namespace hzn::xltest {

TEST(XlsxQaFindings, OneRowPerFindingInTheOrderOfTheChecks) {
    auto s = small_study({{4, 3}, {2, 2}});
    // The first row stays on a severity the matrix no longer has.
    std::erase_if(s->risk_matrix->severities, [](const auto& l) { return l->rank == 4; });
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = "LOPA-001";
    lp->severity = 3;   // no initiating event frequency: a gap
    s->lopa.push_back(lp);
    auto rec = std::make_shared<Recommendation>();
    rec->ref = "=REC-001";   // typed text that looks like a formula stays text
    rec->verification = "Verified";
    rec->verified_by = "Ann";
    rec->verified_on = "not a date";
    rec->responsible = "Ann";   // an owner: no gap of its own
    s->recommendations.push_back(rec);

    const auto findings = qa::run(*s);
    ASSERT_EQ(findings.size(), 3u);
    Built b = build(*s);
    xlsx::Sheet& ws = b.sheet("QA findings");
    EXPECT_EQ(ws.max_row(), 4);
    for (int i = 0; i < 3; ++i) {
        const QString r = QString::number(i + 2);
        EXPECT_EQ(text_at(ws, "A" + r), findings[i].kind);
        EXPECT_EQ(text_at(ws, "B" + r), findings[i].area);
        EXPECT_EQ(text_at(ws, "C" + r), findings[i].ref);
        EXPECT_EQ(text_at(ws, "D" + r), findings[i].message);
    }
    EXPECT_EQ(text_at(ws, "A2"), "GAP");
    EXPECT_EQ(text_at(ws, "C2"), "LOPA-001");
    EXPECT_EQ(text_at(ws, "A3"), "CHECK");
    EXPECT_EQ(text_at(ws, "C3"), "1.1.1.a");
    EXPECT_EQ(text_at(ws, "C4"), "=REC-001");
    EXPECT_EQ(ws.cell("C4").kind(), xlsx::Kind::String);
    EXPECT_EQ(text_at(ws, "D4"), "Verification record: verification date 'not a date' is not a date (YYYY-MM-DD).");
}

TEST(XlsxQaFindings, NodeColoursFollowTheDrawingsRule) {
    auto s = small_study();
    for (const char* colour : {"", "#0D9488", ""}) {
        auto n = std::make_shared<Node>();
        n->color = colour;
        s->nodes.push_back(n);
    }
    Built b = build(*s);
    xlsx::Sheet& nodes = b.sheet("Nodes");
    EXPECT_EQ(text_at(nodes, "B1"), "Colour");
    for (std::size_t i = 0; i < s->nodes.size(); ++i) {
        const QString r = QString::number(int(i) + 2);
        const QString want = drawings::node_color(*s, *s->nodes[i]);
        EXPECT_EQ(text_at(nodes, "B" + r), want) << i;
        EXPECT_EQ(nodes.cell("B" + r).fill().color, want.mid(1).toUpper()) << i;
    }
    EXPECT_EQ(text_at(nodes, "B2"), "#e11d48");
    EXPECT_EQ(text_at(nodes, "B4"), "#0D9488");   // an own colour, as stored
    EXPECT_EQ(text_at(nodes, "B5"), "#f59e0b");
}

}  // namespace hzn::xltest
