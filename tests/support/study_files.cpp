/*
 * Writes a study to disk as a fixture and notes its hash in the record.
 */
#include "support/study_files.h"

#include "core/files.h"

namespace hzn::testkit {

void write_study_file(const QString& path, const model::Study& study, store::FileRecord& record) {
    const std::string text = store::file_text(study, record);
    files::write_atomic(path, QByteArray::fromStdString(text));
    // Taken from the study, not the written bytes, after the text was made.
    record.file_sha256 = store::study_hash(study);
}

void write_study_file(const QString& path, const model::Study& study) {
    store::FileRecord record;
    write_study_file(path, study, record);
}

}  // namespace hzn::testkit
