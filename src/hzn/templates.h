#pragma once
// The user's library of risk matrices: one file per entry in the folder
// "matrices" under the per-user data folder, each holding the entry's name
// and the matrix in the form of the matrix file (risk::export_json).  Files
// are named by fresh ids, never after the typed name; names are unique.
#include "hzn/model.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::templates {

// The text of a matrix file: its bytes decoded strictly as UTF-8, a leading
// byte-order mark kept as the first character (risk::import_json skips it),
// CR LF and lone CR turned into LF.  hzn::FileError when the file cannot be
// read, hzn::InvalidValue when its bytes are not UTF-8.
QString read_matrix_file(const QString& path);

// The library folder: the one set for tests, else "matrices" under the
// per-user data folder (QStandardPaths::AppDataLocation).
QString folder();
// Uses another folder (tests); "" goes back to the per-user one.
void set_folder(const QString& path);

// (display name, key) of every readable entry, by name (case folded, then
// exactly); empty when nothing is saved.  Unreadable files are left out.
std::vector<std::pair<QString, QString>> list_matrices();

// The key of the entry saved under exactly that name, or none.
std::optional<QString> find_matrix(const QString& name);

// A new matrix read from the entry of that key, checked as risk::import_json
// checks a matrix file; hzn::InvalidValue for an unknown key or a damaged
// entry, hzn::FileError when the file cannot be read.
model::Ptr<model::RiskMatrix> load_matrix(const QString& key);

// Saves m under name (trimmed by the caller) and returns the name.  An entry
// of the same name is replaced; otherwise a new entry is made.  hzn::InvalidValue
// for an empty name; hzn::FileError when the file cannot be written.
QString save_matrix(const model::RiskMatrix& m, const QString& name);

}  // namespace hzn::templates
