/*
 * Turns the set-up of a study (its risk matrix and five parts of its configuration) into a JSON
 * template and builds a new study from such a template. Writing goes from study to JSON document
 * to text to file, and reading runs the same path backwards, so the format checks sit in one
 * place, at the JSON document. Refusals of the content are thrown as InvalidValue, and no study is
 * returned unless the whole template was accepted.
 */
#include "hzn/setup_template.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/jsonio.h"
#include "hzn/risk.h"
#include "hzn/store.h"
#include "hzn/study.h"

#include <QByteArray>

namespace hzn::setup_template {

namespace {

using model::Ptr;
using model::Study;

// The set-up parts of the study's configuration, as they stand in a template
// (and as StudyConfig reads them back).
constexpr const char* CONFIG_KEYS[] = {"layouts", "sheet", "deviations", "hazards", "lists"};

[[noreturn]] void damaged(const QString& why) {
    throw InvalidValue(QStringLiteral("The study template is damaged: ") + why);
}

}  // namespace

// A study without a configuration gives the values of a default StudyConfig. A missing matrix is
// written as null, which study_from_template refuses.
json template_json(const Study& study) {
    json doc = json::object();
    doc["format"] = FORMAT_TAG;
    doc["format_version"] = FORMAT_VERSION;
    doc["risk_matrix"] = study.risk_matrix ? study.risk_matrix->model_dump() : json(nullptr);
    const json config = study.config ? study.config->model_dump() : model::StudyConfig().model_dump();
    for (const char* key : CONFIG_KEYS) doc[key] = config.at(key);
    return doc;
}

std::string template_text(const Study& study) {
    jsonio::WriteOptions o;
    o.indent = 2;
    o.ensure_ascii = false;
    return jsonio::dumps(template_json(study), o) + "\n";
}

Ptr<Study> study_from_template(const json& doc) {
    // The object test must come first, because value() throws a type error on anything but an
    // object.
    if (!doc.is_object() || doc.value("format", json()) != json(FORMAT_TAG))
        throw InvalidValue(QStringLiteral("The file is not a Zirv study template."));
    const json v = doc.value("format_version", json());
    if (!v.is_number_integer() || v.get<long long>() < 1)
        throw InvalidValue(QStringLiteral("The study template has an unknown format version."));
    // Versions from 1 up to FORMAT_VERSION are read alike, with no conversion step.
    if (v.get<long long>() > FORMAT_VERSION)
        throw InvalidValue(QStringLiteral("The study template was written by a newer version of Zirv (format %1); "
                                          "this version reads format %2.")
                               .arg(v.get<long long>())
                               .arg(FORMAT_VERSION));

    // The risk matrix is checked as a matrix file is.
    const json m = doc.value("risk_matrix", json());
    if (!m.is_object()) damaged(QStringLiteral("it holds no risk matrix."));
    Ptr<model::RiskMatrix> matrix;
    try {
        // The export and import round trip puts the embedded matrix through the checks of
        // risk::import_json; a refusal is reported as a damaged template.
        matrix = risk::import_json(risk::export_json(*model::RiskMatrix::model_validate(m)));
    } catch (const InvalidValue& e) {
        damaged(e.message());
    }

    json config = json::object();
    // Only the listed keys are copied, so other entries in the document are ignored and an absent
    // key stays absent for model_validate.
    for (const char* key : CONFIG_KEYS)
        if (auto it = doc.find(key); it != doc.end()) config[key] = *it;
    Ptr<model::StudyConfig> setup;
    try {
        setup = model::StudyConfig::model_validate(config);
    } catch (const InvalidValue& e) {
        damaged(e.message());
    }
    if (!setup->sheet.is_object()) damaged(QStringLiteral("its sheet settings are not a map."));

    Ptr<Study> study = study::new_study();
    study->risk_matrix = matrix;
    setup->daily_mode = false;   // a working mode of one study, not set-up
    study->config = setup;
    // What the template lacks is filled in with the defaults, and repeated
    // columns are mended as on opening a file.
    study::repair(*study);
    study::normalize(*study);
    return study;
}

Ptr<Study> study_from_text(const std::string& bytes) {
    std::string text = bytes;
    // Drops a leading UTF-8 byte order mark; rfind with position 0 tests the start of the text
    // only.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    json doc;
    try {
        // Handlers are tried in order, so the nesting one stands first to keep its own message.
        doc = store::parse_json(text);
    } catch (const jsonio::NestingTooDeep& e) {
        throw InvalidValue(QStringLiteral("The file is not a Zirv study template: ") + e.message() + ".");
    } catch (const std::exception&) {
        throw InvalidValue(QStringLiteral("The file is not a Zirv study template: it is not valid JSON."));
    }
    return study_from_template(doc);
}

Ptr<Study> read_template_file(const QString& path) {
    const QByteArray bytes = files::read_all(path);
    return study_from_text(std::string(bytes.constData(), size_t(bytes.size())));
}

void write_template_file(const QString& path, const Study& study) {
    // The text is complete before write_atomic is called, so a failure in building it leaves the
    // file at path untouched.
    files::write_atomic(path, QByteArray::fromStdString(template_text(study)));
}

}  // namespace hzn::setup_template
