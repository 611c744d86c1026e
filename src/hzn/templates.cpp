/*
 * Keeps a library of risk matrices as JSON files in one folder. The file name without its suffix
 * is the key, and the name shown to users is stored inside the document. Listing opens the
 * candidate files to read their names, and saving goes through that list to find out whether a
 * name already has a key. The folder is worked out anew on each call, so set_folder takes effect
 * from the next operation.
 */
#include "hzn/templates.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/jsonio.h"
#include "core/text.h"
#include "hzn/risk.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <algorithm>

namespace hzn::templates {

namespace {

QString& folder_override() {
    static QString f;
    return f;
}

constexpr char SUFFIX[] = ".json";

// The name stored in an entry's file, or none when the file is not an entry.
std::optional<QString> entry_name(const QString& path) {
    // A std::exception while reading or parsing means "not an entry", so one damaged file does not
    // stop the whole list.
    try {
        const json doc = jsonio::loads(read_matrix_file(path).toStdString());
        if (!doc.is_object() || !doc.contains("name") || !doc["name"].is_string()) return std::nullopt;
        const QString name = QString::fromStdString(doc["name"].get<std::string>());
        if (text::is_blank(name)) return std::nullopt;
        return name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString path_of(const QString& key) { return QDir(folder()).filePath(key + QLatin1String(SUFFIX)); }

}  // namespace

QString read_matrix_file(const QString& path) {
    const QByteArray bytes = files::read_all(path);
    // With this flag a leading byte order mark is kept as U+FEFF instead of being dropped.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // The decoder works lazily: the conversion to QString does the decoding, so hasError means
    // something only after this line.
    QString text = decode(bytes);
    if (decode.hasError())
        throw InvalidValue(QStringLiteral("The file is not UTF-8 text: %1 cannot be read as a risk matrix.")
                               .arg(QFileInfo(path).fileName()));
    // Pairs must go first; otherwise each "\r\n" would turn into two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString folder() {
    if (!folder_override().isEmpty()) return folder_override();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("matrices"));
}

void set_folder(const QString& path) { folder_override() = path; }

std::vector<std::pair<QString, QString>> list_matrices() {
    std::vector<std::pair<QString, QString>> out;
    QDir dir(folder());
    if (!dir.exists()) return out;
    const auto infos = dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : infos) {
        // load_matrix refuses links and unsafe keys, so entries that could not be opened are not
        // offered.
        if (fi.isSymLink()) continue;
        const QString key = fi.completeBaseName();
        if (!model::safe_id(key)) continue;
        if (auto name = entry_name(fi.filePath())) out.emplace_back(*name, key);
    }
    // Sorts without regard to case first, then by exact name. Entries with equal names keep their
    // file name order, so find_matrix picks the same one each time.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const QString fa = text::fold(a.first), fb = text::fold(b.first);
        if (fa != fb) return fa < fb;
        return a.first < b.first;
    });
    return out;
}

std::optional<QString> find_matrix(const QString& name) {
    for (const auto& [n, key] : list_matrices())
        if (n == name) return key;
    return std::nullopt;
}

model::Ptr<model::RiskMatrix> load_matrix(const QString& key) {
    const QString path = path_of(key);
    // The key becomes part of a path, so it is checked before the file system is asked.
    if (!model::safe_id(key) || !QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
        throw InvalidValue(QStringLiteral("The library holds no matrix under that key."));
    return risk::import_json(read_matrix_file(path));
}

QString save_matrix(const model::RiskMatrix& m, const QString& name) {
    if (text::is_blank(name)) throw InvalidValue(QStringLiteral("A library matrix needs a name."));
    const json body = jsonio::loads(risk::export_json(m).toStdString());
    json doc = json::object();
    doc["name"] = name.toStdString();
    for (auto it = body.begin(); it != body.end(); ++it) doc[it.key()] = it.value();
    jsonio::WriteOptions o;
    o.indent = 2;
    o.ensure_ascii = false;
    // Saving under an existing name, matched exactly, reuses its key and replaces that file; a new
    // name gets a new id.
    const QString key = find_matrix(name).value_or(model::new_id());
    files::AtomicOptions ao;
    // The folder may not exist before the first save.
    ao.create_parents = true;
    files::write_atomic(path_of(key).toStdString(), QByteArray::fromStdString(jsonio::dumps(doc, o) + "\n"), ao);
    return name;
}

}  // namespace hzn::templates
