#pragma once
// Risk matrix logic: levels of cells, scores, problems, the example matrix,
// new matrices, renumbering of ranks and the matrix file (JSON).
// Every operation takes the matrix (or the study) first and changes nothing
// unless its comment says so.
#include "hzn/model.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace hzn::risk {

using model::LikelihoodLevel;
using model::Ptr;
using model::RiskLevel;
using model::RiskMatrix;
using model::SeverityLevel;
using model::Study;

// The key of a cell: severity rank, comma, likelihood rank ("3,2").
QString cell_key(int severity, int likelihood);

// The headings of the matrix grid as the matrix page shows them: a severity
// row by its rank, two blanks and its label ("4  Major"), a likelihood
// column by its rank above its label ("3\nPossible").
QString severity_heading(const SeverityLevel& level);
QString likelihood_heading(const LikelihoodLevel& level);

// A new matrix holding the shipped example (is_example true): 5 severities,
// 5 likelihoods, four levels L/M/H/E, every cell assigned, a LOPA target per
// severity.
Ptr<RiskMatrix> example_matrix();

// A complete new matrix with ns severities and nl likelihoods (each 2 to 12;
// other counts are brought into that range), method key `method`, four
// starting levels L/M/H/E spread over the score range and every cell filled.
Ptr<RiskMatrix> new_matrix(int ns, int nl, const QString& method);

// The level (one of matrix.levels) of a cell, or null when either rank is
// none or the cell resolves to no level.  "lookup": the level whose code
// cells["s,l"] holds; score methods: the level whose score band holds the
// cell's score (min_score <= score <= max_score, a missing end open; where
// bands overlap, the most serious of them).
Ptr<RiskLevel> level_for(const RiskMatrix& matrix, std::optional<int> severity, std::optional<int> likelihood);

// Position of level in matrix.levels (greater is more serious); -1 for null
// or a level the matrix does not hold.  A level that is not one of the
// matrix's own records is found by its code.
int level_index(const RiskMatrix& matrix, const RiskLevel* level);
int level_index(const RiskMatrix& matrix, const Ptr<RiskLevel>& level);

// The most serious of levels (nulls allowed); null when none can be ranked.
Ptr<RiskLevel> worst(const std::vector<Ptr<RiskLevel>>& levels, const RiskMatrix& matrix);

// Levels by rank or code; null when absent.
Ptr<SeverityLevel> severity(const RiskMatrix& matrix, std::optional<int> rank);
Ptr<LikelihoodLevel> likelihood(const RiskMatrix& matrix, std::optional<int> rank);
Ptr<RiskLevel> level_by_code(const RiskMatrix& matrix, const QString& code);

// LOPA target frequency per year of a severity rank (one per severity; the
// category does not change it).  None when the severity does not exist or
// has no target; the value is not checked.
std::optional<double> tmel(const RiskMatrix& matrix, std::optional<int> severity_rank,
                           const QString& category = QString());

// Score of a severity / likelihood: the level's score, or its rank when it
// has none (also when no level has that rank).
double sev_score(const RiskMatrix& matrix, int rank);
double lik_score(const RiskMatrix& matrix, int rank);

// Score of one position: "product" multiplies the two scores, the other
// score methods add them; a "lookup" matrix scores as the product.
double score(const RiskMatrix& matrix, int severity_rank, int likelihood_rank);
// The same under an explicit rule ("product" multiplies, anything else adds).
double score_by(const RiskMatrix& matrix, int severity_rank, int likelihood_rank, const QString& rule);
// Smallest and largest score over all positions (0, 0 for an empty matrix).
std::pair<double, double> score_range(const RiskMatrix& matrix);

// The level whose band holds a score (most serious where bands overlap).
Ptr<RiskLevel> level_for_score(const RiskMatrix& matrix, double score);

// Problems of the matrix, one text per problem; empty when every cell
// resolves to exactly one risk level.
QStringList matrix_problems(const RiskMatrix& matrix);

// Writes m.cells in place from the score bands with rule "product" (S x L)
// or "sum" (S + L); a cell whose score lies in no band loses its entry.
// Returns the number of cells written.
int fill_cells_from_scores(RiskMatrix& m, const QString& rule);

// Called before a level's rank changes: rewrites every worksheet ranking of
// that axis ("s" severities, anything else likelihoods) that uses old_rank to
// new_rank and returns how many it rewrote.  Rankings: the built-in pairs
// (severity, likelihood) and (severity_m, likelihood_m) of every consequence,
// the values of the study's own severity / likelihood columns held in the
// rows' custom maps, and (for severities) the severity of LOPA scenarios.
// The matrix's cells keyed with the old rank move to the new rank.
int remap(Study& study, const QString& which, int old_rank, int new_rank);

// How many worksheet rankings of that axis use the rank (as remap counts).
int uses(const Study& study, const QString& which, int rank);

// The matrix file: export_json gives the complete file content, import_json
// reads it back (a leading U+FEFF is skipped) or refuses with InvalidValue.
QString export_json(const RiskMatrix& m);
Ptr<RiskMatrix> import_json(const QString& text);

}  // namespace hzn::risk
