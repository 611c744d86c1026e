// The Word report: set-up, title page, chapters 1 to 8, the landscape
// section with chapter 9 and Appendices A to D, and the file's bytes.
#include "hzn/exports_docx.h"

#include "core/waiting.h"

#include "hzn/columns.h"
#include "hzn/exports.h"
#include "hzn/figures.h"
#include "hzn/formatting.h"
#include "hzn/qa.h"
#include "hzn/safeguards.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"

#include <QHash>
#include <algorithm>
#include <set>

namespace hzn::exports {

namespace dx {

namespace {

// Makes one table record from column name and text pairs. The names must equal the column names
// given to table(), letter for letter, because cells are looked up by them; a name given twice
// keeps its last value.
json row_of(std::initializer_list<std::pair<const char*, QString>> pairs) {
    json r = json::object();
    for (const auto& [k, v] : pairs) r[k] = v;
    return r;
}

// Rank 3 with label "Major" and prefix "S" gives "S3 Major". For likelihoods the result is both a
// column name and a record key, so both places must build it through this function.
QString rank_label(int rank, const QString& label, const char* prefix) {
    return QLatin1String(prefix) + QString::number(rank) + QLatin1Char(' ') + label;
}

// The study type and title have fallback texts, while an empty field of the list below gets no
// line at all. The closing page break makes chapter 1 start on its own page.
void title_page(Document& doc, const model::Study& study) {
    const model::StudyInfo& info = *study.info;
    // Each call appends a new paragraph, so one call makes one line of the title page. The
    // returned reference is used at once, before the next paragraph is added.
    auto centred = [&]() -> docx_doc::Paragraph& {
        docx_doc::Paragraph& p = doc.add_paragraph();
        p.align = QStringLiteral("center");
        return p;
    };
    docx_doc::Run& title = centred().add_run((info.study_type.isEmpty() ? QStringLiteral("HZN") : info.study_type) +
                                             QStringLiteral(" Report"));
    title.size = 24;
    title.bold = true;
    centred().add_run(info.title.isEmpty() ? QStringLiteral("(untitled study)") : info.title).size = 16;
    const std::pair<const char*, const QString*> fields[] = {
        {"Client", &info.client},           {"Facility", &info.facility},
        {"Site", &info.site},               {"Unit", &info.unit},
        {"Project no.", &info.project_number}, {"Document no.", &info.document_number},
        {"Phase", &info.study_phase}};
    for (const auto& [label, value] : fields)
        if (!value->isEmpty()) centred().add_run(QLatin1String(label) + QStringLiteral(": ") + *value);
    centred().add_run(record_stamp(study));
    doc.add_page_break();
}

// Writes chapter 2.1 as the rating grid, the levels, the severities with their consequence texts,
// the likelihoods and the picture. Record keys that start with an underscore are not columns: they
// carry a cell's colour, and color_cols ties each one to its column.
void risk_matrix_section(Document& doc, const model::Study& study, Figures& figs) {
    const model::RiskMatrix& rm = *study.risk_matrix;
    doc.add_heading(QStringLiteral("2.1  Risk matrix"), 2);
    doc.add_paragraph(rm.name + QStringLiteral(". Source: ") + (rm.source.isEmpty() ? QStringLiteral("not stated") : rm.source) +
                      QStringLiteral("."));
    if (rm.is_example)
        doc.add_paragraph()
            .add_run(QStringLiteral("NOTE: this is the software's example matrix, not a company standard. Rankings in "
                                    "this report are indicative only."))
            .bold = true;
    // The first level with the code wins. An empty or unknown code gives an empty colour, so a
    // grid cell without a rating still gets a record entry.
    auto level_colour = [&](const QString& code) -> QString {
        if (code.isEmpty()) return QString();
        for (const auto& lv : rm.levels)
            if (lv->code == code) return lv->color;
        return QString();
    };
    // The grid, highest severity on top.
    {
        QStringList cols = {QStringLiteral("Severity")};
        TableOptions o;
        for (const auto& lk : rm.likelihoods) {
            const QString key = rank_label(lk->rank, lk->label, "L");
            cols << key;
            // The column of likelihood rank 3 takes its cell colours from the key "_c3", which the
            // row loop below fills for every severity.
            o.color_cols.emplace_back(key, QStringLiteral("_c") + QString::number(lk->rank));
        }
        // Sorts a copy of the pointer list, so the study keeps its own severity order; the
        // severity table further down still uses that stored order. The sort is stable, so equal
        // ranks stay as stored.
        std::vector<model::Ptr<model::SeverityLevel>> sevs(rm.severities.begin(), rm.severities.end());
        std::stable_sort(sevs.begin(), sevs.end(), [](const auto& a, const auto& b) { return a->rank > b->rank; });
        std::vector<json> rows;
        for (const auto& sv : sevs) {
            json r = json::object();
            r["Severity"] = rank_label(sv->rank, sv->label, "S");
            for (const auto& lk : rm.likelihoods) {
                // Cells are stored under "severity,likelihood": severity 4 with likelihood 2 is
                // looked up as "4,2". A pair without an entry becomes an empty cell.
                auto it = rm.cells.find(QString::number(sv->rank) + QLatin1Char(',') + QString::number(lk->rank));
                const QString code = it == rm.cells.end() ? QString() : it->second;
                r[rank_label(lk->rank, lk->label, "L").toStdString()] = code;
                r["_c" + std::to_string(lk->rank)] = level_colour(code);
            }
            rows.push_back(std::move(r));
        }
        table(doc, cols, rows, o);
    }
    // Levels.
    doc.add_paragraph();
    {
        std::vector<json> rows;
        for (const auto& lv : rm.levels) {
            json r = row_of({{"Level", lv->code}, {"Meaning", lv->label}, {"Required action", lv->action}});
            r["_c"] = lv->color;
            rows.push_back(std::move(r));
        }
        TableOptions o;
        o.color_cols = {{QStringLiteral("Level"), QStringLiteral("_c")}};
        table(doc, {QStringLiteral("Level"), QStringLiteral("Meaning"), QStringLiteral("Required action")}, rows, o);
    }
    // Consequence categories, in character-code order.
    doc.add_paragraph();
    {
        // Gathers the categories of all severities, since one severity may describe a category
        // that another lacks. The set drops repeats and makes the column order independent of the
        // order in which the categories are met.
        std::set<QString> cats;   // QString orders by UTF-16 code units
        for (const auto& sv : rm.severities)
            for (const auto& [cat, text] : sv->descriptions) cats.insert(cat);
        QStringList cols = {QStringLiteral("Severity")};
        for (const QString& c : cats) cols << c;
        cols << QStringLiteral("TMEL /yr");
        std::vector<json> rows;
        for (const auto& sv : rm.severities) {
            json r = json::object();
            r["Severity"] = rank_label(sv->rank, sv->label, "S");
            // A severity without a text for some category gets no key for it, so its record can
            // hold fewer entries than there are columns.
            for (const auto& [cat, text] : sv->descriptions) r[cat.toStdString()] = text;
            r["TMEL /yr"] = tables::fmt_freq(sv->tmel_per_yr);
            rows.push_back(std::move(r));
        }
        table(doc, cols, rows);
    }
    doc.add_paragraph();
    {
        std::vector<json> rows;
        for (const auto& lk : rm.likelihoods)
            rows.push_back(row_of({{"Likelihood", rank_label(lk->rank, lk->label, "L")}, {"Description", lk->description}}));
        table(doc, {QStringLiteral("Likelihood"), QStringLiteral("Description")}, rows);
    }
    // The picture needs at least one rank on both axes; without them the tables above are still
    // written.
    if (!rm.severities.empty() && !rm.likelihoods.empty()) {
        doc.add_paragraph();
        figs.add(figures::matrix_figure(rm),
                 QStringLiteral("Risk matrix: ") + (rm.name.isEmpty() ? QStringLiteral("study matrix") : rm.name) +
                     (rm.is_example ? QStringLiteral(" (EXAMPLE matrix)") : QStringLiteral(" (company colours)")),
                 13.0);
    }
}

// Writes the counts as one paragraph, then the scenarios per risk level before and after
// safeguards, then the risk profile. All the numbers in the text and the table come from one
// statistics call, so they agree with each other.
void summary(Document& doc, const model::Study& study, Figures& figs) {
    doc.add_heading(QStringLiteral("5  Summary of results"), 1);
    const study::StudyStatistics st = study::statistics(study);
    const std::pair<int, const char*> parts[] = {
        {st.nodes, " nodes, "},
        {st.items, " deviations / questions / hazards, "},
        {st.causes, " causes and "},
        {st.consequences, " consequence scenarios were recorded, with "},
        {st.safeguards, " safeguards. "},
        {st.recommendations, " recommendations were raised ("},
        {st.recs_open, " open) and "},
        {st.lopa, " scenarios were taken to LOPA. "},
        {st.loc_rows, " scenarios are loss-of-containment events flagged for consequence modelling / QRA."}};
    QString text;
    // Each count is followed by its own tail: 3 nodes and 12 items start the text as "3 nodes, 12
    // deviations / questions / hazards, ". The order of the pairs is therefore the order of the
    // sentence, and the blanks and full stops live in the tails.
    for (const auto& [n, tail] : parts) text += QString::number(n) + QString::fromUtf8(tail);
    doc.add_paragraph(text);
    std::vector<json> rows;
    for (const auto& [label, n] : st.risk_unmitigated) {
        // Rows and their order come from the unmitigated list. The mitigated count is matched by
        // label, not by position, and stays 0 when no label matches.
        int mitigated = 0;
        for (const auto& [l2, m] : st.risk_mitigated)
            if (l2 == label) {
                mitigated = m;
                break;
            }
        json r = json::object();
        r["Risk level"] = label;
        r["Unmitigated"] = n;
        r["Mitigated"] = mitigated;
        rows.push_back(std::move(r));
    }
    table(doc, {QStringLiteral("Risk level"), QStringLiteral("Unmitigated"), QStringLiteral("Mitigated")}, rows);
    _docx_risk_profile(doc, study, shade, &figs);
}

// The worksheet table of every method present, made once for the page size
// and the appendix.
using MethodTables = std::vector<std::pair<QString, tables::WorksheetTable>>;

// Keeps the order of methods_present, which becomes the order of the methods in Appendix A. With
// no method present the list is empty and the widest column count in build() stays 0.
MethodTables method_tables(model::Study& study) {
    MethodTables out;
    for (const QString& m : tables::methods_present(study)) out.emplace_back(m, tables::worksheet_table(study, m));
    return out;
}

// Writes one table for each method and node that has rows. Columns, widths and keys are worked out
// once per method, so the tables of all its nodes line up with each other.
void worksheets(Document& doc, model::Study& study, const MethodTables& tables_of, double usable) {
    doc.add_heading(QStringLiteral("Appendix A  Worksheets"), 1);
    for (const auto& [m, wt] : tables_of) {
        // Besides skipping an empty table, this guarantees at least one width below, so the
        // division by the total is never by zero.
        if (wt.columns.empty()) continue;
        QStringList keys, headings, bands;
        std::vector<double> w;
        bool banded = false;
        for (size_t i = 0; i < wt.columns.size(); ++i) {
            const model::ColumnDef& c = *wt.columns[i];
            // The index in front keeps keys unique when two columns share a name: "cause" at
            // places 2 and 5 gives "2:cause" and "5:cause". Readers see the headings list instead,
            // which has the same order.
            keys << QString::number(i) + QLatin1Char(':') + c.key;
            headings << (c.label.isEmpty() ? c.key : c.label);
            const QString band = columns::band_of(c, m).value_or(QString());
            banded = banded || !band.isEmpty();
            // An unbanded column still adds an empty entry, so the bands, keys, headings and
            // widths all match by index.
            bands << band;
            // A missing, zero or negative width counts as 90, which keeps every share of the page
            // above zero.
            w.push_back(c.width.value_or(0) > 0 ? double(*c.width) : 90.0);
        }
        double total = 0;
        for (double x : w) total += x;
        std::vector<double> widths;
        // Stored widths are only proportions. With widths 90, 180 and 90 and 24 cm usable, the
        // columns get 6, 12 and 6 cm, so the table fills the text width exactly.
        for (double x : w) widths.push_back(usable * x / total);
        // The record keys, made once per method.
        std::vector<std::string> text_keys, colour_keys, format_keys;
        // A column key "2:cause" has its text under "2:cause", its colour under "_c_2:cause" and
        // its format under "_f_2:cause". The colour form must match the one put in color_cols
        // below.
        for (const QString& k : keys) {
            text_keys.push_back(k.toStdString());
            colour_keys.push_back("_c_" + text_keys.back());
            format_keys.push_back("_f_" + text_keys.back());
        }
        ColorCols color_cols;
        for (size_t i = 0; i < wt.columns.size(); ++i)
            if (wt.columns[i]->type == QLatin1String("risk")) color_cols.emplace_back(keys[int(i)], QStringLiteral("_c_") + keys[int(i)]);

        // Each node's rows, in table order, gathered in one walk of the table.
        QHash<const model::Node*, std::vector<size_t>> rows_of;
        // Groups row indexes by the address of the node record, so two nodes with the same id or
        // number stay apart. Pushing in table order keeps each node's rows in that order.
        for (size_t i = 0; i < wt.rows.size(); ++i) rows_of[wt.rows[i].ctx.node.get()].push_back(i);
        // Walks the study's node list rather than the hash, whose order is not defined, so the
        // tables follow the node order of the study.
        for (const auto& node : study.nodes) {
            std::vector<tables::WorksheetRow> rows;
            if (auto at = rows_of.constFind(node.get()); at != rows_of.constEnd()) {
                rows.reserve(at->size());
                for (size_t i : *at) rows.push_back(wt.rows[i]);
            }
            // A node without rows for this method gets neither a heading nor a design intent.
            if (rows.empty()) continue;
            // Trimming removes the joining blank when the number or the name is empty.
            const QString label = (study::node_number(study, *node) + QLatin1Char(' ') + node->name).trimmed();
            doc.add_heading(model::label_of(model::METHOD_LABEL, m, m) + QStringLiteral(": Node ") + label, 2);
            if (!node->design_intent.isEmpty()) doc.add_paragraph(QStringLiteral("Design intent: ") + node->design_intent);
            std::vector<json> records;
            records.reserve(rows.size());
            for (const tables::WorksheetRow& r : rows) {
                waiting::tick();   // a large worksheet: the progress dialog keeps painting
                json rec = json::object();
                // A row may hold fewer texts or colours than there are columns; the limit stops
                // the loop from reading past its end, and the remaining cells get no key.
                const int nt = std::min<int>(int(keys.size()), int(r.text.size()));
                for (int i = 0; i < nt; ++i) rec[text_keys[size_t(i)]] = r.text[i];
                const int nc = std::min<int>(int(keys.size()), int(r.color.size()));
                for (int i = 0; i < nc; ++i) rec[colour_keys[size_t(i)]] = r.color[i];
                for (size_t i = 0; i < wt.columns.size(); ++i) {
                    json fm = formatting::owner_format(r.ctx, *wt.columns[i]);
                    // Stores a format only when it is an object with content, so cells without
                    // formatting add nothing to the record.
                    if (fm.is_object() && !fm.empty()) rec[format_keys[i]] = std::move(fm);
                }
                records.push_back(std::move(rec));
            }
            TableOptions o;
            o.size = 7;
            o.widths = widths;
            o.color_cols = color_cols;
            // Works on this node's rows alone, so the spans count from the first row of this table
            // and no merged cell can reach into another node's table.
            o.merges = tables::merge_spans(wt.columns, rows);
            o.headings = headings;
            // With no banded column at all the bands stay unset, rather than being passed as a
            // list of empty names.
            if (banded) o.bands = bands;
            table(doc, keys, records, o);
        }
    }
}

// Whether every table from block `from` on holds its words whole.  Only a
// table that narrowed its margins can have stepped down to its least size.
bool words_fit_from(const Document& doc, size_t from) {
    // Blocks that are not tables are passed over, and one table whose words do not fit is enough
    // to fail the whole range.
    for (size_t i = from; i < doc.body().size(); ++i)
        if (const auto* t = std::get_if<Table>(&doc.body()[i]))
            if (t->fit && t->margin == Table::NARROW && !t->words_fit(doc.normal_size)) return false;
    return true;
}

}  // namespace

// Builds the full worksheet table of each method just to count its columns, so it costs real work
// on a large study. Gives 0 when no method is present. build() does not call it, because it counts
// from the tables it already holds.
int widest_worksheet(model::Study& study) {
    int widest = 0;
    for (const QString& m : tables::methods_present(study))
        widest = std::max(widest, int(tables::worksheet_table(study, m).columns.size()));
    return widest;
}

// Appends the report from front to back, so the order of the calls is the order of the chapters.
// The study is not const because making the worksheet tables needs a changeable one.
void build(Document& doc, model::Study& study, const QString& study_path) {
    // 1. Set-up.
    Figures figs(doc);
    // Font and size are set before any content; the size is also what words_fit_from measures the
    // tables with later.
    doc.normal_font = QStringLiteral("Calibri");
    doc.normal_size = 10;
    const model::StudyInfo& info = *study.info;

    // 2. Title page.
    title_page(doc, study);

    // 3. Introduction.
    doc.add_heading(QStringLiteral("1  Introduction"), 1);
    const std::pair<const char*, const QString*> intro[] = {{"Scope", &info.scope},
                                                          {"Objectives", &info.objectives},
                                                          {"Study boundaries", &info.boundaries},
                                                          {"Exclusions", &info.exclusions}};
    // These four headings are written even without a text, unlike the optional chapters further
    // down, so the reader sees that nothing was recorded.
    for (const auto& [label, value] : intro) {
        doc.add_heading(QLatin1String(label), 2);
        doc.add_paragraph(value->isEmpty() ? QStringLiteral("Not recorded.") : *value);
    }

    // 4. Methodology.
    doc.add_heading(QStringLiteral("2  Methodology"), 1);
    const QStringList methods = tables::methods_present(study);
    QStringList names;
    for (const QString& m : methods) names << model::label_of(model::METHOD_LABEL, m, m);
    // With no worksheet method present, the study type takes the place of the method names in the
    // sentence below.
    if (names.isEmpty()) names << info.study_type;
    doc.add_paragraph(
        QStringLiteral("The study applied ") + names.join(QStringLiteral(", ")) +
        QStringLiteral(". Each node was reviewed by the team; for every credible cause the consequences were recorded, "
                       "ranked with the study risk matrix before safeguards (unmitigated) and with safeguards "
                       "(mitigated), and recommendations were raised where the residual risk required further "
                       "reduction. Scenarios at or above the LOPA severity threshold were analysed by Layer of "
                       "Protection Analysis."));
    if (!info.methodology_notes.isEmpty()) doc.add_paragraph(info.methodology_notes);

    // 5. Risk matrix.
    risk_matrix_section(doc, study, figs);

    // 6. Team and sessions.
    doc.add_heading(QStringLiteral("3  Team and sessions"), 1);
    {
        std::vector<json> rows;
        for (const auto& t : study.team)
            rows.push_back(row_of({{"Name", t->name}, {"Role", t->role}, {"Company", t->company}, {"Discipline", t->discipline}}));
        table(doc, {QStringLiteral("Name"), QStringLiteral("Role"), QStringLiteral("Company"), QStringLiteral("Discipline")}, rows);
        const std::vector<json> att = tables::attendance_rows(study);
        // Attendance needs both rows and sessions. The check for rows also protects front() below,
        // which must not be called on an empty list.
        if (!att.empty() && !study.sessions.empty()) {
            doc.add_heading(QStringLiteral("3.1  Attendance"), 2);
            QStringList cols;
            // The columns are the keys of the first row, so the other rows are expected to use the
            // same keys.
            for (const auto& [k, v] : att.front().items()) cols << QString::fromStdString(k);
            table(doc, cols, att);
        }
    }

    // 7. Reference documents.
    doc.add_heading(QStringLiteral("4  Reference documents"), 1);
    {
        std::vector<json> rows;
        for (const auto& d : study.drawings)
            rows.push_back(row_of({{"Number", d->number}, {"Title", d->title}, {"Revision", d->revision}, {"Type", d->kind}}));
        table(doc, {QStringLiteral("Number"), QStringLiteral("Title"), QStringLiteral("Revision"), QStringLiteral("Type")}, rows);
    }

    // 8. Summary and risk profile.
    summary(doc, study, figs);

    // 9. Recommendations and the safeguard register.
    doc.add_heading(QStringLiteral("6  Recommendations"), 1);
    {
        TableOptions o;
        // The keys "_mit" and "_res" come with the rows from recommendation_rows and colour the
        // two risk columns; they are not printed as columns themselves.
        o.color_cols = {{QStringLiteral("Mitigated risk"), QStringLiteral("_mit")},
                        {QStringLiteral("Residual risk"), QStringLiteral("_res")}};
        table(doc,
              {QStringLiteral("Rec. No."), QStringLiteral("Recommendation"), QStringLiteral("Scenario references"),
               QStringLiteral("Mitigated risk"), QStringLiteral("Residual risk"), QStringLiteral("Responsible"),
               QStringLiteral("Due"), QStringLiteral("Status"), QStringLiteral("Verified")},
              tables::recommendation_rows(study), o);
        const std::vector<json> sg = safeguards::register_rows(study);
        // An empty register leaves out the heading and the introducing sentence together with the
        // table.
        if (!sg.empty()) {
            doc.add_heading(QStringLiteral("6.1  Safeguard register"), 2);
            doc.add_paragraph(QStringLiteral("Every unique safeguard credited in the worksheet, with its verification."));
            TableOptions so;
            so.color_cols = {{QStringLiteral("Verification"), QStringLiteral("_ver")}};
            table(doc,
                  {QStringLiteral("SG No."), QStringLiteral("Safeguard"), QStringLiteral("Tag"), QStringLiteral("IPL claimed"),
                   QStringLiteral("Credited on"), QStringLiteral("Verification"), QStringLiteral("Verified by"),
                   QStringLiteral("Verification date")},
                  sg, so);
        }
    }

    // 10. LOPA summary.
    if (!study.lopa.empty()) {
        // Chapter numbers are fixed texts. A study without LOPA has no chapter 7, and its
        // assumptions still appear as chapter 8.
        doc.add_heading(QStringLiteral("7  LOPA summary"), 1);
        table(doc,
              {QStringLiteral("Ref"), QStringLiteral("Scenario"), QStringLiteral("Severity"), QStringLiteral("IEF /yr"),
               QStringLiteral("IPLs credited"), QStringLiteral("Mitigated /yr"), QStringLiteral("Target /yr"),
               QStringLiteral("Gap (RRF)"), QStringLiteral("Result")},
              tables::lopa_rows(study));
    }

    // 11. Assumptions.
    if (!study.assumptions.empty()) {
        doc.add_heading(QStringLiteral("8  Assumptions"), 1);
        std::vector<json> rows;
        for (const auto& a : study.assumptions)
            rows.push_back(row_of({{"Ref", a->ref}, {"Assumption", a->text}, {"Basis", a->basis}, {"Status", a->status}}));
        table(doc, {QStringLiteral("Ref"), QStringLiteral("Assumption"), QStringLiteral("Basis"), QStringLiteral("Status")}, rows);
    }

    // 12. The landscape section: A3 for a worksheet of more than 12
    // columns, else the first section's page turned, unless a table's words
    // do not fit that page even at the least size.
    const MethodTables sheets = method_tables(study);
    // Counted over all methods, because they share one landscape section: a single wide worksheet
    // decides the paper for every table in it.
    int widest = 0;
    for (const auto& [m, wt] : sheets) widest = std::max(widest, int(wt.columns.size()));
    // Everything written so far belongs to the first section, so this call must come after the
    // last upright chapter.
    docx_doc::Section& s2 = doc.add_section();
    s2.landscape = true;
    auto a3 = [&] {
        s2.width = 42.0;
        s2.height = 29.7;
    };
    // Exactly 12 columns still start on the turned page; 13 go to A3 at once. The swap exchanges
    // width and height, since setting the landscape flag alone leaves the two sizes as they are.
    if (widest > 12) a3();
    else std::swap(s2.width, s2.height);
    // Both side margins must be set before text_width() is read, as the column widths are shared
    // out from it.
    s2.left = 1.2;
    s2.right = 1.2;
    // Hands this module's table() to the node and LOPA writers as a callback, so their tables look
    // and fit like the others in the report.
    const TableWriter table_fn = [](Document& d, const QStringList& c, const std::vector<json>& r,
                                    const TableOptions& o) -> Table& { return table(d, c, r, o); };
    // Taken after the section is added, so cutting the body back to this length removes only what
    // landscape() wrote and keeps the chapters before it.
    const size_t landscape_from = doc.body().size();
    // Holds everything whose layout depends on the usable width, and may run twice. It must only
    // append to the document body, because the body is all that is cut back before the second run;
    // this is why the drawings, which also use figs, come after it.
    auto landscape = [&](double usable) {
        // 13. Nodes.
        if (!study.nodes.empty()) _docx_nodes(doc, study, table_fn, usable);
        // 14. Worksheets.
        worksheets(doc, study, sheets, usable);
        // 15. LOPA worksheet.
        if (!study.lopa.empty()) _docx_lopa_appendix(doc, study, table_fn, usable);
        // 16. Open gaps.
        doc.add_heading(QStringLiteral("Appendix C  Open gaps at time of export"), 1);
        std::vector<json> rows;
        for (const qa::Finding& f : qa::run(study))
            rows.push_back(row_of({{"Type", f.kind}, {"Area", f.area}, {"Ref", f.ref}, {"Finding", f.message}}));
        table(doc, {QStringLiteral("Type"), QStringLiteral("Area"), QStringLiteral("Ref"), QStringLiteral("Finding")}, rows);
    };
    landscape(s2.text_width());
    // A page that is already A3 has no larger size to fall back on, so only the smaller one is
    // tested. The check needs the finished tables, hence writing first and measuring afterwards.
    if (widest <= 12 && !words_fit_from(doc, landscape_from)) {
        doc.body().erase(doc.body().begin() + std::ptrdiff_t(landscape_from), doc.body().end());
        a3();
        // The width is read again because a3() has just changed the page; the first value would
        // leave the tables too narrow. This second result is not tested again.
        landscape(s2.text_width());
    }
    // Read after the possible change to A3, so the drawings get the width of the page finally
    // chosen.
    const double usable = s2.text_width();
    // 17. Marked-up drawings.
    _docx_markups(doc, study, study_path, figs, usable);
}

}  // namespace dx

// Works on the given study directly, which may change while the worksheet tables are made. The
// whole document is held in memory until save() turns it into bytes.
QByteArray to_docx(model::Study& study, const QString& study_path) {
    docx_doc::Document doc;
    dx::build(doc, study, study_path);
    return doc.save();
}

// Clones the study first, so anything the build changes stays in the copy and the caller's study
// is left as it was. The copy lives until the bytes are made and is released on return.
QByteArray export_docx(const model::Study& study, const QString& study_path) {
    model::Ptr<model::Study> copy = study.clone();
    return to_docx(*copy, study_path);
}

}  // namespace hzn::exports
