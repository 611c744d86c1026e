#pragma once
// QRA hand-off: the loss-of-containment rows of a study as QRA candidates
// (one flat record per row with its permanent "SCN-" reference, ranking,
// safeguards, the mitigated frequency of its LOPA scenario with a plain
// statement of how good that frequency is, and the data the QRA team still
// has to supply), written as CSV (with the spreadsheet formula guard) and as
// JSON.  Included at the end of exports.h.
//
// Building the candidates assigns QRA references in the study (the
// consequences' `qra_scenario_ref` and `counters.scn`), in memory; nothing
// here marks the study as changed or saves it.  The host should call
// export_qra(), which reports whether the study changed and puts the study
// back as it was when the export fails.
#include "core/jsonio.h"
#include "hzn/model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace hzn::lopa {
struct LopaResult;
}

namespace hzn::exports {

// The 19 candidate keys: the CSV column order and the key order of every
// scenario of the JSON file.
extern const QStringList QRA_COLUMNS;

// Frequency status of a candidate.
extern const QString FREQ_COMPLETE;   // "complete"
extern const QString FREQ_BOUND;      // "upper bound (LOPA data gaps)"
extern const QString FREQ_NONE;       // "not available"

// Data the study never holds, listed as gaps on every candidate, in order:
// "release size / hole diameter", "inventory", "operating P & T", "weather".
extern const QStringList QRA_STANDING_GAPS;

// The QRA candidates of the study, one per loss-of-containment row in
// worksheet order: ordered JSON objects with exactly the keys of QRA_COLUMNS.
// Assigns missing QRA references first (study::assign_qra_refs), so it
// changes the study; its InvalidValue ("QRA references are not unique; the
// hand-off was stopped.") passes through, the references already given stay.
// Missing or doubtful data never raises: it becomes data gaps.
std::vector<json> qra_candidates(model::Study& study);

// How good a scenario's frequency is: an ordered object of five texts,
// "frequency_status", "frequency_basis", "frequency_gaps", "target_status",
// "not_credited".  `lp` is the scenario linked to the row (null for none),
// `res` its result (null for none; given only together with `lp`).
json frequency_qualification(const model::LopaScenario* lp, const lopa::LopaResult* res);

// The CSV file: the header of QRA_COLUMNS, then one record per candidate;
// comma separated, CRLF after every record, minimal quoting, every text
// without the control characters the workbook leaves out (xlsx::xml_clean:
// tab, line feed and carriage return stay) and then through csv_safe, the
// frequency as its fmt_sci text.  No stamp, no BOM.
QString qra_csv(model::Study& study);

// The JSON document: "source", "study", "study_id", "record" (the whole
// study hash, taken after the references were assigned) and "scenarios"
// (each candidate plus "mitigated_frequency_text"); two-space indentation,
// pure ASCII, no newline at the end.
QString qra_json(model::Study& study);

// ---------------------------------------------------------------- for the host

// Result of one hand-off run for the host.
struct QraExport {
    QString text;          // the whole file
    bool changed = false;  // the study received references (or its counter moved)
};

// What the host's export("qra_csv" / "qra_json") and `zirv --export` call.
// `kind` is "qra_csv" or "qra_json" (anything else: InvalidValue).
//
// On success the new references are in the study and `changed` says so:
// the host then records one undoable change (ctl.touch()) so that the
// references handed to the QRA team are saved with the study.  (A command
// line run that does not save the study gives the same references on every
// run of an unchanged file: assignment is deterministic.)  On failure the study is put
// back exactly as it was before the call (references and counter) and the
// error is rethrown; no text is returned and no file should be written.
QraExport export_qra(model::Study& study, const QString& kind);

// The bytes to write for a hand-off text of either kind: its UTF-8 bytes as
// they are, with no byte-order mark (a reader takes the CSV header's first
// field as it stands).
QByteArray qra_file_bytes(const QString& kind, const QString& text);

}  // namespace hzn::exports
