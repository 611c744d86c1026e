#pragma once
// Daily working copies: how a study is continued from day to day.
#include "hzn/model.h"
#include "hzn/store.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace hzn::daily {

// The mode keys in menu order: "ask", "always", "never".
const QStringList& modes();

// The study's mode: the text the host's set_daily_mode stored under the
// sheet setting "daily_mode" when it is one of modes(); else "always" when the
// study's config.daily_mode flag is set, otherwise "ask".
QString mode(const model::Study& study);

// Today's local date on the program's clock (model::now()).
QDate today();

// The file "Save today's copy" writes for a study whose file is `path`: in
// the same folder, the file's name without its extension and without a date
// " YYYY-MM-DD" at its end, then " " and `day`, with the extension ".zirv".
QString today_copy_path(const QString& path, const QDate& day);

// The local day the study file at `path` was last saved: the time of the last
// entry of its save history `record`, which the save writes into the file
// itself; the file's modification time when the history has no entry or its
// time cannot be read.  None when neither is known.
std::optional<QDate> last_saved_day(const store::FileRecord& record, const QString& path);
// The local time of that last save, as last_saved_day finds it.
std::optional<QDateTime> last_saved(const store::FileRecord& record, const QString& path);
// A last save as a user reads it: "2026-12-28 17:05", local time.
QString saved_at_text(const QDateTime& at);

// What opening a study file calls for.
enum class Step {
    keep,    // go on in the file opened
    ask,     // ask whether to start today's copy
    start,   // go on in today's copy
};

// The step for the study just opened from `path` (its save history
// `record`) on `day`: keep for a study without a file, in the mode "never",
// for a file already named as today's copy, and for a file not last saved on
// an earlier day; otherwise start in the mode "always" and ask in "ask".
Step on_open(const model::Study& study, const store::FileRecord& record, const QString& path, const QDate& day);

}  // namespace hzn::daily
