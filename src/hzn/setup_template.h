#pragma once
// Study templates (".zirvt"): the set-up of a study without its content.  A
// template holds the risk matrix, the worksheet and LOPA column layouts (with
// the study's own columns), the sheet settings and the pick-lists (deviation
// and hazard libraries, simple lists); never nodes, rows, recommendations,
// LOPA scenarios, registers, team, sessions, drawings, the title or the file
// record.  A new study made from a template has fresh ids and no content.
#include "hzn/model.h"

#include <QString>
#include <string>

namespace hzn::setup_template {

// Format marker and version written into every template file.
inline constexpr char FORMAT_TAG[] = "zirv-study-template";
inline constexpr int FORMAT_VERSION = 1;
// File name extension and the file prompts' filter.
inline const QString EXTENSION = QStringLiteral(".zirvt");
inline const QString FILE_FILTER = QStringLiteral("Zirv study template (*.zirvt)");

// The study's set-up as a template document (format marker first).
json template_json(const model::Study& study);

// The complete file content of a template of the study (UTF-8, LF, ends
// with a newline).
std::string template_text(const model::Study& study);

// A new blank study (fresh ids, no content) carrying the template's set-up.
// Refuses with hzn::InvalidValue, and a message for the user, a document that
// is not a Zirv study template, one of a newer format version, and a damaged
// one (wrong types, a risk matrix that cannot be used).
model::Ptr<model::Study> study_from_template(const json& doc);

// The same from a template file's bytes: text that is not JSON, or nested
// deeper than the JSON reader's limit, is refused (InvalidValue) before
// anything is built.
model::Ptr<model::Study> study_from_text(const std::string& bytes);

// Reads a template file (hzn::FileError when it cannot be read, else as
// study_from_text).
model::Ptr<model::Study> read_template_file(const QString& path);

// Writes the study's template to path atomically (hzn::FileError when it
// cannot be written; the target is then left as it was).
void write_template_file(const QString& path, const model::Study& study);

}  // namespace hzn::setup_template
