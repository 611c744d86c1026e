// The file record: the save history as a hash chain, the issued revisions
// with their frozen copies and seals, and their checks.
#include "hzn/store.h"

#include "core/errors.h"
#include "core/hash.h"
#include "core/jsonio.h"
#include "core/text.h"
#include "core/waiting.h"
#include "hzn/store_detail.h"

namespace hzn::store {

using detail::find_member;
using hash::sha256_hex;

namespace {

// A missing key and a null value both give a null string, so a caller cannot tell them apart. Any
// other value that is not text throws, and the message names the record and the key: a number
// under "user" in a save gives: save entry: "user" is not text.
QString text_field(const json& j, const char* key, const char* what) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return QString();
    if (!it->is_string())
        throw InvalidValue(QStringLiteral("%1: \"%2\" is not text").arg(QString::fromLatin1(what), QString::fromLatin1(key)));
    return QString::fromStdString(it->get<std::string>());
}

// Hashes seven fields as one JSON array, which keeps their borders: "A" then "B1" hashes
// differently from "AB" then "1". The order is part of the seal, so moving or adding a field here
// makes stored seals fail. The frozen study is covered indirectly, through its sha256.
QString issue_seal(const IssuedRevision& r) {
    return sha256_hex(compact_json(
        json::array({r.revision, r.date, r.purpose, r.issued_by, r.issued_at, r.sha256, r.after})));
}

}  // namespace

// Because prev is hashed with the entry's own fields, each chain value depends on the saves before
// it. The stored chain is left out, since it is the value compared with this result. Changing the
// order of the array breaks the chains already in files.
QString SaveRecord::expected_chain() const {
    return sha256_hex(compact_json(json::array({prev, saved_at, user, note, sha256})));
}

json SaveRecord::to_json() const {
    json j = json::object();
    j["saved_at"] = saved_at;
    j["user"] = user;
    j["note"] = note;
    j["sha256"] = sha256;
    j["prev"] = prev;
    j["chain"] = chain;
    return j;
}

// Checks types only. Hashes and links are taken as read, and a mismatch comes to light in
// FileRecord::verify, so a file with an altered history still loads.
SaveRecord SaveRecord::from_json(const json& j) {
    if (!j.is_object()) throw InvalidValue(QStringLiteral("a save entry is not a record"));
    SaveRecord r;
    r.saved_at = text_field(j, "saved_at", "save entry");
    r.user = text_field(j, "user", "save entry");
    r.note = text_field(j, "note", "save entry");
    r.sha256 = text_field(j, "sha256", "save entry");
    r.prev = text_field(j, "prev", "save entry");
    r.chain = text_field(j, "chain", "save entry");
    return r;
}

// Looks a field up by the key to_json writes it under. An unknown key gives a null string instead
// of an exception.
QString SaveRecord::value(const QString& key) const {
    if (key == QLatin1String("saved_at")) return saved_at;
    if (key == QLatin1String("user")) return user;
    if (key == QLatin1String("note")) return note;
    if (key == QLatin1String("sha256")) return sha256;
    if (key == QLatin1String("prev")) return prev;
    if (key == QLatin1String("chain")) return chain;
    return QString();
}

QString IssuedRevision::expected_seal() const { return issue_seal(*this); }

// The recorded hash was taken over the text from study_json, while this one is taken over the
// parsed copy written out again. Both writers must therefore give the same bytes for the same
// study, or intact copies would be reported as changed. Anything but a JSON object, null included,
// counts as missing.
IssuedRevision::Copy IssuedRevision::copy_state() const {
    if (!study.is_object()) return Copy::Missing;
    return sha256_hex(compact_json(study)) == sha256 ? Copy::Intact : Copy::Changed;
}

json IssuedRevision::to_json() const {
    json j = json::object();
    j["revision"] = revision;
    j["date"] = date;
    j["purpose"] = purpose;
    j["issued_by"] = issued_by;
    j["issued_at"] = issued_at;
    j["sha256"] = sha256;
    j["after"] = after;
    j["seal"] = seal;
    j["study"] = study;
    return j;
}

// The study is taken over whatever its type. A missing one does not stop the load: copy_state
// reports it later.
IssuedRevision IssuedRevision::from_json(const json& j) {
    if (!j.is_object()) throw InvalidValue(QStringLiteral("an issued revision is not a record"));
    IssuedRevision r;
    r.revision = text_field(j, "revision", "issued revision");
    r.date = text_field(j, "date", "issued revision");
    r.purpose = text_field(j, "purpose", "issued revision");
    r.issued_by = text_field(j, "issued_by", "issued revision");
    r.issued_at = text_field(j, "issued_at", "issued revision");
    r.sha256 = text_field(j, "sha256", "issued revision");
    r.after = text_field(j, "after", "issued revision");
    r.seal = text_field(j, "seal", "issued revision");
    if (const json* s = find_member(j, "study")) r.study = *s;
    return r;
}

// The keys "after", "seal" and "study" are not answered here and give a null string, like unknown
// ones.
QString IssuedRevision::value(const QString& key) const {
    if (key == QLatin1String("revision")) return revision;
    if (key == QLatin1String("date")) return date;
    if (key == QLatin1String("purpose")) return purpose;
    if (key == QLatin1String("issued_by")) return issued_by;
    if (key == QLatin1String("issued_at")) return issued_at;
    if (key == QLatin1String("sha256")) return sha256;
    return QString();
}

// USERNAME is asked when USER is unset or empty. With neither set the result is empty, and the
// record is written without a name.
QString current_user() {
    QString u = qEnvironmentVariable("USER");
    if (u.isEmpty()) u = qEnvironmentVariable("USERNAME");
    return u;
}

QStringList FileRecord::verify() const {
    return verify([](const IssuedRevision& r) { return r.copy_state(); });
}

// Problems are collected, not thrown, and an empty list means none were found. The caller supplies
// the state of each frozen copy, so one that already knows it can spare hashing every study again.
QStringList FileRecord::verify(const std::function<IssuedRevision::Copy(const IssuedRevision&)>& copy) const {
    QStringList out;
    QString prev_chain;
    QStringList chains;
    for (size_t i = 0; i < history.size(); ++i) {
        const auto& e = history[i];
        const QString where = QStringLiteral("Save %1 (%2)").arg(i + 1).arg(e.saved_at.isEmpty() ? "no date" : e.saved_at);
        // The first save must have an empty prev. If the second of three saves is removed, the
        // third moves to place 2 with a prev that differs from the first one's chain, and is
        // reported as Save 2.
        if (e.prev != prev_chain)
            out << where + QStringLiteral(": its link to the save before is broken; the history was changed or cut.");
        if (e.chain != e.expected_chain())
            out << where + QStringLiteral(": its entry was changed after the save.");
        // The stored chain is carried on, not the recomputed one, so an edited note is reported at
        // its own save and not again at those after it.
        prev_chain = e.chain;
        chains << e.chain;
    }
    // Skipped when there is no save to compare with or the hash of the file's study is not known.
    if (!history.empty() && !file_sha256.isEmpty() && file_sha256 != history.back().sha256)
        out << QStringLiteral("The study in the file does not match its last save: it was changed outside Zirv, "
                              "or the file is damaged.");
    for (const auto& r : issues) {
        const QString where = QStringLiteral("Rev %1").arg(r.revision);
        if (r.seal != r.expected_seal()) out << where + QStringLiteral(": its entry was changed after it was issued.");
        // An empty value means the revision was issued before the first save, which is allowed.
        if (!r.after.isEmpty() && !chains.contains(r.after))
            out << where + QStringLiteral(": it refers to a save that is not in the history.");
        const IssuedRevision::Copy state = copy(r);
        if (state == IssuedRevision::Copy::Missing)
            out << where + QStringLiteral(": its frozen copy is missing.");
        else if (state == IssuedRevision::Copy::Changed)
            out << where + QStringLiteral(": its frozen copy does not match the hash recorded when it was issued.");
    }
    return out;
}

// Appends a save and returns a reference to the element inside history, not a copy. Empty user and
// time are filled in before hashing, so the chain covers the values actually stored.
const SaveRecord& FileRecord::record_save(const Study& study, const QString& note, const QString& user,
                                          const QString& at) {
    SaveRecord e;
    e.saved_at = at.isEmpty() ? model::now_utc() : at;
    e.user = user.isEmpty() ? current_user() : user;
    e.note = note;
    e.sha256 = study_hash(study);
    e.prev = history.empty() ? QString() : history.back().chain;
    // Must come last: expected_chain reads the other five fields.
    e.chain = e.expected_chain();
    history.push_back(std::move(e));
    return history.back();
}

// The checks throw before anything is appended, so a refused issue leaves the record as it was.
const IssuedRevision& FileRecord::issue(const Study& study, const QString& revision, const QString& purpose,
                                        const QString& issued_by, const QString& date) {
    const QString rev = text::strip(revision);
    if (rev.isEmpty()) throw InvalidValue(QStringLiteral("Give the revision a name (e.g. A, B, 0)."));
    // Names are compared without regard to case: once "A" is issued, "a" is refused.
    for (const auto& r : issues)
        if (r.revision.toCaseFolded() == rev.toCaseFolded())
            throw InvalidValue(QStringLiteral("Rev %1 has already been issued: give the new revision another name.")
                                   .arg(r.revision));
    IssuedRevision r;
    r.revision = rev;
    r.date = date.isEmpty() ? model::today() : date;
    r.purpose = text::strip(purpose);
    r.issued_by = issued_by.isEmpty() ? current_user() : issued_by;
    r.issued_at = model::now_utc();
    // This one text is measured, hashed and parsed into the frozen copy, so hash and copy come
    // from the same bytes. A depth of MAX_DEPTH - 4 still passes.
    const std::string text = study_json(study);
    // The frozen copy sits four levels down in the file (file, record,
    // issues, revision): the file must stay within the readers' limit.
    if (const int depth = jsonio::nesting_depth(text); depth + 4 > jsonio::MAX_DEPTH)
        throw InvalidValue(QStringLiteral("The study nests %1 levels deep: a frozen copy of it would make the study "
                                          "file too deep to read again (at most %2 levels), so it cannot be issued.")
                               .arg(depth)
                               .arg(jsonio::MAX_DEPTH));
    r.sha256 = sha256_hex(text);
    // Ties the revision to the latest save; verify looks this value up among the chains.
    r.after = history.empty() ? QString() : history.back().chain;
    r.study = parse_json(text);
    // Set after all the fields it covers, including sha256 and after.
    r.seal = r.expected_seal();
    issues.push_back(std::move(r));
    return issues.back();
}

// An exact name wins. Otherwise case and outer spaces are ignored, so " b " finds "B".
Ptr<Study> FileRecord::issued_study(const QString& revision) const {
    const IssuedRevision* found = nullptr;
    for (const auto& r : issues)
        if (r.revision == revision) {
            found = &r;
            break;
        }
    if (!found)
        for (const auto& r : issues)
            if (r.revision.toCaseFolded() == text::strip(revision).toCaseFolded()) {
                found = &r;
                break;
            }
    if (!found) throw NotFound(QStringLiteral("no revision \"%1\" has been issued.").arg(revision));
    // The copy is hashed again before it is read, so a study is built only from one that matches
    // its recorded hash.
    switch (found->copy_state()) {
    case IssuedRevision::Copy::Missing:
        throw InvalidValue(QStringLiteral("its frozen copy is missing from the file."));
    case IssuedRevision::Copy::Changed:
        throw InvalidValue(QStringLiteral("its frozen copy does not match the hash recorded when it was issued."));
    case IssuedRevision::Copy::Intact:
        break;
    }
    return Study::model_validate(found->study);
}

// Both lists are written even when empty, in their stored order, which the chain check depends on.
json FileRecord::to_json() const {
    json j = json::object();
    json h = json::array();
    for (const auto& e : history) h.push_back(e.to_json());
    json is = json::array();
    for (const auto& r : issues) is.push_back(r.to_json());
    j["history"] = std::move(h);
    j["issues"] = std::move(is);
    return j;
}

// Null gives an empty record, and a missing or null list stays empty. One malformed entry throws
// and the whole load fails, so no partial history is returned.
FileRecord FileRecord::from_json(const json& j) {
    FileRecord f;
    if (j.is_null()) return f;
    if (!j.is_object()) throw InvalidValue(QStringLiteral("the file record is not a record"));
    if (const json* h = find_member(j, "history"); h && !h->is_null()) {
        if (!h->is_array()) throw InvalidValue(QStringLiteral("the save history is not a list"));
        for (const auto& e : *h) {
            waiting::tick();   // a long history: the progress dialog keeps painting
            f.history.push_back(SaveRecord::from_json(e));
        }
    }
    if (const json* is = find_member(j, "issues"); is && !is->is_null()) {
        if (!is->is_array()) throw InvalidValue(QStringLiteral("the issued revisions are not a list"));
        for (const auto& e : *is) {
            waiting::tick();   // each revision holds a copy of the study
            f.issues.push_back(IssuedRevision::from_json(e));
        }
    }
    return f;
}

}  // namespace hzn::store
