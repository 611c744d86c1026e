#include "exports_table.h"

#include "hzn/exports.h"
#include "hzn/ui/host.h"
#include "hzn/ui/markup.h"

namespace zirv {

namespace {

// What the export library gives, loaded when an export first needs it.
const hzn::exports::Entry& exports_entry() {
    return *hzn::ui::host::library_function<hzn::exports::EntryFn>(QStringLiteral("exports"), "hzn_exports_entry")();
}

}  // namespace

void register_exports() {
    using hzn::ui::host::Exporter;
    using hzn::ui::host::register_export;
    register_export("xlsx", Exporter{"Excel workbook", "Excel workbook (*.xlsx)", "xlsx",
                                     [](hzn::model::Study& study, const QString&) {
                                         return exports_entry().export_xlsx(study);
                                     },
                                     false});
    // The Word report finds the drawings of a study without a project folder
    // beside the study file; it works on a copy of the study.
    register_export("docx", Exporter{"Word report", "Word report (*.docx)", "docx",
                                     [](hzn::model::Study& study, const QString& study_path) {
                                         return exports_entry().export_docx(study, study_path);
                                     },
                                     false});
    // The QRA hand-off gives permanent scenario references: the window records
    // them as one undoable change, and the export itself puts the study back
    // when it fails.
    for (const auto& [kind, label, filter, suffix] :
         {std::tuple{"qra_csv", "QRA hand-off (CSV)", "CSV file (*.csv)", "csv"},
          std::tuple{"qra_json", "QRA hand-off (JSON)", "JSON file (*.json)", "json"}}) {
        const QString k = QString::fromLatin1(kind);
        register_export(k, Exporter{QString::fromUtf8(label), QString::fromUtf8(filter), QString::fromLatin1(suffix),
                                    [k](hzn::model::Study& study, const QString&) {
                                        const hzn::exports::Entry& ex = exports_entry();
                                        return ex.qra_file_bytes(k, ex.export_qra(study, k).text);
                                    },
                                    true});
    }
    // The combined PDF of the marked-up drawings, made in memory: the study's
    // own export folder ("Node markups") is written only from the window.
    register_export("markups_pdf", Exporter{"Marked-up P&IDs (PDF)", "PDF (*.pdf)", "pdf",
                                            [](hzn::model::Study& study, const QString& study_path) {
                                                using Entry = hzn::ui::markup::CombinedPdf (*)();
                                                auto pdf = hzn::ui::host::library_function<Entry>(
                                                    QStringLiteral("ui_markup"), "hzn_ui_markup_combined_pdf")();
                                                return pdf(study, study_path);
                                            },
                                            false});
}

}  // namespace zirv
