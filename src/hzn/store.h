#pragma once
// The study file (".zirv"): the study's JSON text and hash, reading and
// writing study files, and the file record kept inside them (the save
// history as a hash chain and the issued revisions).
#include "hzn/model.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hzn::store {

using model::Ptr;
using model::Study;

// Format tag and version written into every study file.
inline constexpr char FORMAT_TAG[] = "zirv-study";
inline constexpr int FORMAT_VERSION = 1;

// ---------------------------------------------------------------- study text

// The study as compact JSON text (the map form of model_dump(), written
// straight from the records).  Equal study content gives equal text; any
// change gives a different text.  Used as the snapshot before every edit.
std::string study_json(const Study& study);

// The study's text (exactly study_json's) kept up to date from one update
// to the next: an update writes afresh only the records it cannot prove
// unchanged since the last one and keeps the text of every other record.  A
// record counts as unchanged when each of its fields is: a text or list of
// texts that is the same shared value as before (the cache holds a copy, so
// any write to it detaches it) or equal to it, a number of the same bits, a
// map-form member equal in type and value, child records that are the same
// objects in the same order and themselves unchanged.  A record with a field
// of another kind (a map, points) is written afresh at every update and
// compared with its last text.
class StudyText {
public:
    StudyText();
    ~StudyText();
    StudyText(const StudyText&) = delete;
    StudyText& operator=(const StudyText&) = delete;

    // What an update changed: the text before it was
    // text()[0, prefix) + before + text()[size - suffix, size).
    struct Change {
        bool changed = false;
        size_t prefix = 0;
        size_t suffix = 0;
        std::string before;
    };

    // Makes text() study_json(study) and says what changed.
    Change update(const Study& study);
    // The same where only the records of `chain` can have changed: each a
    // child record of the one before it, the first one of the study's
    // (a worksheet row's node, item, cause and consequence).  Their own
    // fields are read, and every record under the last one; every other
    // record counts as unchanged since the last update, at no cost (a
    // record moved into another parent is seen by the next full update).  A
    // record of the chain that its parent no longer holds has the parent
    // read in full.
    Change update(const Study& study, const std::vector<const void*>& chain);
    const std::string& text() const;
    // Takes text as the current text and forgets every record: the next
    // update writes the study in full and compares it with text.
    void adopt(std::string text);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Builds a study from study_json text (a snapshot); InvalidValue when the
// text is not a study.
Ptr<Study> study_from_json(const std::string& text);

// SHA-256 of study_json(study), as 64 lower-case hexadecimal digits (see
// core/hash.h for the digest of other bytes).
QString study_hash(const Study& study);

// The same compact text for a map form (what study_json writes for the record
// whose model_dump() this is).  Non-finite numbers are written NaN / Infinity.
std::string compact_json(const json& value);

// Reads JSON text as written by this module (NaN and Infinity accepted).
// Throws nlohmann's parse_error or hzn::InvalidValue on bad text.
json parse_json(const std::string& text);

// ---------------------------------------------------------------- file record

// One save of the study file.  `prev` is the chain hash of the save before
// (empty for the first), `chain` the hash over this entry and `prev`.
struct SaveRecord {
    QString saved_at;   // ISO 8601 UTC
    QString user;
    QString note;
    QString sha256;     // study_hash of the study as saved
    QString prev;
    QString chain;

    // The chain hash this entry should carry.
    QString expected_chain() const;
    json to_json() const;
    static SaveRecord from_json(const json& j);   // InvalidValue on wrong types
    // Field by name ("saved_at", "user", "note", "sha256", "prev", "chain"); "" when unknown.
    QString value(const QString& key) const;
};

// One issued revision: a frozen copy of the study inside the file.
struct IssuedRevision {
    QString revision;
    QString date;        // "YYYY-MM-DD"
    QString purpose;
    QString issued_by;
    QString issued_at;   // ISO 8601 UTC
    QString sha256;      // study_hash of the frozen copy
    QString after;       // chain hash of the last save before the issue ("" when none)
    QString seal;        // hash over the fields above
    json study;          // the frozen copy (map form)

    // The seal this entry should carry.
    QString expected_seal() const;

    // Whether the frozen copy is there and matches sha256.  Writes the copy's
    // text afresh and hashes it: the cost of writing the study.
    enum class Copy { Intact, Missing, Changed };
    Copy copy_state() const;

    json to_json() const;
    static IssuedRevision from_json(const json& j);
    // Field by name ("revision", "date", "purpose", "issued_by", "issued_at", "sha256"); "" when unknown.
    QString value(const QString& key) const;
};

class FileRecord {
public:
    std::vector<SaveRecord> history;      // save order
    std::vector<IssuedRevision> issues;   // issue order
    // Hash of the study as it stands in the file last read or written (over
    // the study's map as the file holds it); empty while the study has no file.
    QString file_sha256;

    // Problems of the save history chain and of the issued copies; empty when
    // intact.
    QStringList verify() const;
    // The same, with each issued copy's state taken from `copy` (a caller
    // that knows the state of a copy it checked before need not write it
    // again).
    QStringList verify(const std::function<IssuedRevision::Copy(const IssuedRevision&)>& copy) const;

    // Appends a save entry for study (linked to the last one) and returns it.
    const SaveRecord& record_save(const Study& study, const QString& note, const QString& user = QString(),
                                  const QString& at = QString());

    // Records an issued revision of study.  Refuses (InvalidValue) an empty
    // revision or one already issued, and a study nested so deeply that the
    // file holding its frozen copy could not be read again.  The revision and
    // purpose are trimmed.
    const IssuedRevision& issue(const Study& study, const QString& revision, const QString& purpose,
                                const QString& issued_by = QString(), const QString& date = QString());

    // The study as issued; NotFound for an unknown revision, InvalidValue when
    // the copy cannot be read or no longer matches its hash.
    Ptr<Study> issued_study(const QString& revision) const;

    json to_json() const;
    static FileRecord from_json(const json& j);   // InvalidValue on wrong types
};

// The user name recorded with saves and issues when the caller gives none.
QString current_user();

// ---------------------------------------------------------------- study files

struct StudyFile {
    Ptr<Study> study;
    FileRecord file;
};

// The complete file content for study and its record.
std::string file_text(const Study& study, const FileRecord& record);

// Reads the content of a study file; `name` names the file in messages.
// Refuses with InvalidValue: text that is not a Zirv study file, a file of a
// newer or unknown format version, a damaged file.
StudyFile parse_study_file(const std::string& bytes, const QString& name);

// Reads a study file (FileError when it cannot be read; see parse_study_file).
StudyFile read_study_file(const QString& path);

// Appends a save entry with note to record, then writes study and record
// atomically to path and sets record.file_sha256.  A target that is a study
// file of a newer format is refused (InvalidValue) and left as it is; so is
// a symbolic link or a non-regular file (FileError).  On failure the entry
// is taken back and the error rethrown.  Returns the new entry.
SaveRecord save_study_file(const QString& path, const Study& study, FileRecord& record, const QString& note,
                           const QString& user = QString());

}  // namespace hzn::store
