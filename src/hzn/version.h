#pragma once
// The application's name and version, and the record stamp built from them.
#include <QString>

namespace hzn::version {

// The application's name: begins the record stamp and signs workbook comments.
inline constexpr char APP_NAME[] = "Zirv";

// The application's version text (the project version of the build).
extern const char VERSION[];

// APP_NAME, a blank, VERSION, " · record " and the first 12 characters of
// the study hash (all of it when shorter).
QString record_stamp(const QString& study_hash);

}  // namespace hzn::version
