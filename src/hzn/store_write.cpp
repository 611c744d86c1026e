// Writing: the study's compact text and hash, the study file's text, and
// the atomic save of a study file.
#include "hzn/store.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/waiting.h"
#include "hzn/store_detail.h"
#include "hzn/version.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>

namespace hzn::store {

using detail::Writer;

std::string study_json(const Study& study) {
    std::string out;
    out.reserve(1 << 14);
    Writer<false>(out, 0).record(study);
    return out;
}

std::string compact_json(const json& value) {
    std::string out;
    Writer<false>(out, 0).value(value);
    return out;
}

QString study_hash(const Study& study) { return hash::sha256_hex(study_json(study)); }

std::string file_text(const Study& study, const FileRecord& record) {
    std::string out;
    out.reserve(1 << 16);
    Writer<true> w(out, 1);
    w.begin_object();
    w.member("format");
    w.value(json(FORMAT_TAG));
    w.member("format_version");
    w.value(json(FORMAT_VERSION));
    w.member("written_by");
    w.value(QString::fromUtf8(version::APP_NAME) + QLatin1Char(' ') + QString::fromUtf8(version::VERSION));
    w.member("study");
    w.record(study);
    w.member("file");
    w.value(record.to_json());
    w.end_object();
    out.push_back('\n');
    return out;
}

namespace {

// Writes the file and takes hash as the hash of the study it holds.
void write_file(const QString& path, const Study& study, FileRecord& record, const QString& hash) {
    const std::filesystem::path target(path.toStdString());
    std::error_code ec;
    if (!files::is_link(target) && std::filesystem::is_regular_file(target, ec)) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray head = f.read(4096);
            const long long v = detail::declared_version(std::string_view(head.constData(), size_t(head.size())));
            if (v > FORMAT_VERSION)
                throw InvalidValue(QStringLiteral("%1 was written by a newer version of Zirv (format %2): it is not "
                                                  "overwritten. Save the study under another name.")
                                       .arg(QFileInfo(path).fileName())
                                       .arg(v));
        }
    }
    const std::string text = file_text(study, record);
    // A large study takes a while to reach the disk: the progress dialog
    // keeps painting meanwhile (the write touches only the text and the file).
    // The temporary files that killed saves of this file left go first.
    files::AtomicOptions options;
    options.remove_leftovers = true;
    waiting::run([&] {
        files::write_atomic(target, QByteArray::fromRawData(text.data(), qsizetype(text.size())), options);
    });
    record.file_sha256 = hash;
}

}  // namespace

SaveRecord save_study_file(const QString& path, const Study& study, FileRecord& record, const QString& note,
                           const QString& user) {
    const SaveRecord entry = record.record_save(study, note, user);
    try {
        write_file(path, study, record, entry.sha256);
    } catch (...) {
        record.history.pop_back();
        throw;
    }
    return entry;
}

}  // namespace hzn::store
