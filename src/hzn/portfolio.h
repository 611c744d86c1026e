#pragma once
// Site dashboard data: the study summaries of a site gathered from an
// exchange folder (the summaries each study publishes there), from a folder
// of study files and from the open study; merged, condensed into headline
// figures, flattened into action rows and written as a workbook.
//
// Both folders are shared with others: only regular files (never a link) of
// a bounded size are read, a file that cannot be read or parsed is skipped,
// and every value read from a summary is checked for its type before use.
// Nothing here holds widgets or threads, and nothing is kept between calls
// except in a cache object the caller owns.
#include "core/jsonio.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hzn::portfolio {

using Summaries = std::vector<json>;

// Files larger than these are skipped like unreadable ones.
inline constexpr std::int64_t MAX_SUMMARY_BYTES = 16LL * 1024 * 1024;
inline constexpr std::int64_t MAX_STUDY_FILE_BYTES = 64LL * 1024 * 1024;

// The summaries published in an exchange folder: every "studies/*.json" file
// that parses as an object with a text "study_id", in file name order.
Summaries load_summaries(const QString& folder);

// One study file's summary, kept while the file's size and modification
// time stay the same.
struct CachedSummary {
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;
    json summary;
};
// Absolute file path -> its last summary.  The caller keeps it between loads.
using FileCache = std::map<QString, CachedSummary>;

// Summaries of the ".zirv" files directly in a folder (file name order),
// each read with the study file reader and summarised as the exchange
// publishes it.  With a cache, an unchanged file is not read again, and the
// cache afterwards holds the files of this folder only.
Summaries load_study_files(const QString& folder, FileCache* cache = nullptr);

// One summary per study id, in order of first appearance; a later summary of
// the same study (a later group: the open study last) replaces the earlier.
// A summary without a text id is kept as it stands.
Summaries merge(std::vector<Summaries> groups);

// The action rows of every summary, in summary and register order: each
// action's record with "site" and "study_title" from its summary, and
// "closed", "overdue", "days_to_due" (none without a due date) worked out
// for today from its stage, status and "effective_due"; "extension_pending"
// as a truth value.
std::vector<json> actions(const Summaries& summaries);
// The same rows with only the named fields of each record besides those
// added: for a caller that reads no others (the records are large).
std::vector<json> actions(const Summaries& summaries, const std::vector<std::string>& fields);

// The headline figures: "studies", "approval" (state -> studies),
// "review_pct_avg", "open", "in_progress", "overdue", "due_30",
// "extensions_pending", "closures_pending", "closed",
// "open_by_mitigated_risk" (level label -> open actions).
json kpis(const Summaries& summaries);

// (mitigated, residual) of an action row: each an object with the level's
// "label" and, when it is a "#rrggbb" colour, its "color".
std::pair<json, json> risks(const json& action);

// The dashboard workbook ("Studies" and "Actions" sheets) as file bytes.
QByteArray to_xlsx(const Summaries& summaries);

// A value as a truth value: null, false, 0, "" and empty containers are false.
bool truthy(const json& v);

}  // namespace hzn::portfolio
