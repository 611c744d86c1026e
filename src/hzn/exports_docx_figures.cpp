// The report's numbered figures and its risk profile section.
#include "hzn/exports.h"
#include "hzn/exports_docx.h"
#include "hzn/figures.h"
#include "hzn/risk.h"
#include "hzn/risk_tally.h"
#include "hzn/xlsx_book.h"

#include <algorithm>

namespace hzn::exports::dx {

// The number goes up only once a picture is known to exist, so a missing one leaves no gap: if the
// first of two pictures is absent, the second still becomes Figure 1. The return value tells the
// caller which of the two was written.
bool Figures::add(const std::optional<QByteArray>& png, const QString& caption, double width_cm) {
    if (!png || png->isEmpty()) {
        doc_.add_paragraph().add_run(QStringLiteral("Figure not available: ") + caption + QStringLiteral(".")).italic = true;
        return false;
    }
    ++n_;
    doc_.add_picture(*png, width_cm);
    const QString text = QStringLiteral("Figure %1. ").arg(n_) + caption;
    // Without a Caption style in the document, the caption falls back to a plain paragraph in
    // italics.
    if (doc_.has_style(QStringLiteral("Caption"))) {
        doc_.add_paragraph(text, QStringLiteral("Caption"));
    } else {
        doc_.add_paragraph().add_run(text).italic = true;
    }
    return true;
}

void _docx_risk_profile(Document& doc, const model::Study& study, const Shade& shade_fn, Figures* figs) {
    const model::RiskMatrix& m = *study.risk_matrix;
    // With either scale empty there is no grid to draw, so the section is left out before its
    // heading is written.
    if (m.severities.empty() || m.likelihoods.empty()) return;
    doc.add_heading(QStringLiteral("5.1  Risk profile"), 2);
    doc.add_paragraph(QStringLiteral(
        "Number of scenarios (and their references) in each cell of the risk matrix: inherent (before safeguards), "
        "current (with the existing safeguards) and residual (after the recommended actions)."));
    // One tally of the three states serves both figures and the tables.
    const figures::StateGrids tally = figures::state_grids(study);
    // A null figs skips the pictures only; the tables below are still written.
    if (figs) {
        figs->add(figures::profile_figure(m, tally, QStringLiteral("matrix")),
                  QStringLiteral("Risk profile: scenarios in the risk matrix (inherent, current, residual)"));
        figs->add(figures::profile_figure(m, tally, QStringLiteral("heat")),
                  QStringLiteral("Risk profile as a heat map: scenarios per cell, one scale for the three states "
                                 "(inherent, current, residual)"));
    }
    // The sorts work on copied pointer lists, so the order of the levels in the study's matrix
    // stays as it was.
    std::vector<model::Ptr<model::SeverityLevel>> sevs(m.severities.begin(), m.severities.end());
    std::vector<model::Ptr<model::LikelihoodLevel>> liks(m.likelihoods.begin(), m.likelihoods.end());
    // Severity falls from the top row down and likelihood rises from left to right, which puts the
    // highest ranks in the top right corner. Levels of equal rank keep their order in the study.
    std::stable_sort(sevs.begin(), sevs.end(), [](const auto& a, const auto& b) { return a->rank > b->rank; });
    std::stable_sort(liks.begin(), liks.end(), [](const auto& a, const auto& b) { return a->rank < b->rank; });
    const int S = int(sevs.size()), L = int(liks.size());

    for (int si = 0; si < int(risk_tally::STATES.size()); ++si) {
        const QString& state = risk_tally::STATES[si];
        doc.add_paragraph()
            .add_run(model::label_of(risk_tally::STATE_LABEL, state) + QStringLiteral(": ") +
                     model::label_of(risk_tally::STATE_HINT, state))
            .bold = true;
        // The tally may hold fewer grids than there are states, or an empty entry; both are caught
        // here, before the grid is dereferenced.
        if (size_t(si) >= tally.grids.size() || !tally.grids[size_t(si)]) {
            doc.add_paragraph(QStringLiteral("No residual ranking set in the study."));
            continue;
        }
        const risk_tally::Grid& g = *tally.grids[size_t(si)];
        // The extra row is the last one, for the likelihood headings, and the extra column is the
        // first, for the severities. Five severities and four likelihoods give 6 by 5 cells, with
        // the headings in row 5.
        Table& t = doc.add_table(S + 1, L + 1);
        for (int j = 0; j < L; ++j)
            t.cell(S, j + 1).set_text(QString::number(liks[size_t(j)]->rank) + QLatin1Char(' ') + liks[size_t(j)]->label);
        t.cell(S, 0).set_text(QStringLiteral("S \u2193 / L \u2192"));
        for (int i = 0; i < S; ++i) {
            const model::SeverityLevel& sv = *sevs[size_t(i)];
            t.cell(i, 0).set_text(QString::number(sv.rank) + QLatin1Char(' ') + sv.label);
            for (int j = 0; j < L; ++j) {
                const int lk = liks[size_t(j)]->rank;
                Cell& c = t.cell(i, j + 1);
                // The lookup goes by rank, not by table position, because the sorted rows need not
                // follow the study's order.
                const std::vector<risk_tally::Point>* pts = g.find({sv.rank, lk});
                const bool any = pts && !pts->empty();
                if (any) {
                    QStringList refs;
                    for (const risk_tally::Point& p : *pts) refs << p.ref;
                    c.set_text(QString::number(pts->size()) + QStringLiteral(": ") + refs.join(QStringLiteral(", ")));
                }
                // Empty cells are coloured too, in a paler tint, so the risk zones show while
                // occupied cells stand out.
                if (model::Ptr<model::RiskLevel> lv = risk::level_for(m, sv.rank, lk)) {
                    // A level without a valid colour leaves the cell unshaded.
                    if (!xlsx::hex_colour(lv->color).isEmpty()) shade_fn(c, any ? lv->color : pale_hex(lv->color));
                }
            }
        }
        // Equal columns, each widened where its words need more.
        t.fit = true;
        t.keep_words = true;
        // The font size is set on runs, so this pass has to come after the texts are in place.
        for (docx_doc::Row& row : t.rows)
            for (Cell& c : row.cells) {
                c.width = t.default_width;
                for (docx_doc::Paragraph& p : c.paragraphs)
                    for (docx_doc::Run& r : p.runs) r.size = 8;
            }
    }
}

}  // namespace hzn::exports::dx
