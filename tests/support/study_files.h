#pragma once
// Study files as fixtures: a test that needs a study on disk writes it here,
// with the program's own file text, without a save entry of its own (the
// program saves through store::save_study_file).
#include "hzn/store.h"

#include <QString>

namespace hzn::testkit {

// Writes study with record (none: an empty record) to path as a study file,
// atomically, and sets record.file_sha256.
void write_study_file(const QString& path, const model::Study& study, store::FileRecord& record);
void write_study_file(const QString& path, const model::Study& study);

}  // namespace hzn::testkit
