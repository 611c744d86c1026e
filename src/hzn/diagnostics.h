#pragma once
// The log Zirv keeps of hangs and errors: one text file under the user's
// local application data, a time-stamped line per entry.
#include <QString>

namespace hzn::diagnostics {

// "logs" under the application's local data folder; may not exist yet.
QString log_dir();
// "zirv.log" in log_dir().
QString log_path();
// Appends one line "<UTC time stamp>  <text>" (line breaks of the text become
// " | "), creating the folder when missing.  Never throws; a log that cannot
// be written is skipped.
void log(const QString& text);

}  // namespace hzn::diagnostics
