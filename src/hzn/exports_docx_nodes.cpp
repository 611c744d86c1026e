// The report's nodes chapter and its LOPA worksheet appendix.
#include "hzn/columns.h"
#include "hzn/drawings.h"
#include "hzn/exports.h"
#include "hzn/exports_docx.h"
#include "hzn/formatting.h"
#include "hzn/lopa.h"
#include "hzn/lopa_ledger.h"
#include "hzn/study.h"

#include <QHash>
#include <numeric>

namespace hzn::exports {

const QStringList NODE_COLUMNS = {
    QStringLiteral("Node"),     QStringLiteral("Colour"),    QStringLiteral("Name"),
    QStringLiteral("Description"), QStringLiteral("Design intent"), QStringLiteral("Boundary"),
    QStringLiteral("Operating conditions"), QStringLiteral("Equipment"), QStringLiteral("Drawings"),
    QStringLiteral("Status")};

std::vector<json> node_rows(const model::Study& study) {
    // Drawing id to printed label, built once for all nodes; an id with no drawing behind it
    // prints as "?".
    QHash<QString, QString> label;
    for (const auto& d : study.drawings)
        label.insert(d->id, d->revision.isEmpty() ? d->number : d->number + QStringLiteral(" Rev ") + d->revision);
    std::vector<json> rows;
    rows.reserve(study.nodes.size());
    const NodeLabels node_labels(study);
    for (const auto& node : study.nodes) {
        QStringList drawings;
        for (const QString& id : node->drawing_ids) drawings << label.value(id, QStringLiteral("?"));
        json r = json::object();
        r["Node"] = node_labels.number(*node);
        r["Colour"] = "";
        // The colour travels under a key that is not in NODE_COLUMNS, so it is never printed as
        // text. The Colour cell itself stays blank and is shaded from this value.
        r["_c"] = node_labels.color(*node);
        r["Name"] = node->name;
        r["Description"] = node->description;
        r["Design intent"] = node->design_intent;
        r["Boundary"] = node->boundary;
        r["Operating conditions"] = node->operating_conditions;
        r["Equipment"] = node->equipment_tags;
        r["Drawings"] = drawings.join(QStringLiteral(", "));
        r["Status"] = node->status;
        rows.push_back(std::move(r));
    }
    return rows;
}

namespace dx {

void _docx_nodes(Document& doc, const model::Study& study, const TableWriter& table_fn, double usable) {
    // Relative widths in the order of NODE_COLUMNS, one for each of its ten columns; the table
    // writer throws when it gets more widths than columns. They add up to 27.8, so with 25 cm
    // usable the Description column gets 4.0 * 25 / 27.8, about 3.6 cm.
    static const std::vector<double> REL = {1.4, 1.2, 3.0, 4.0, 4.0, 3.2, 3.2, 3.0, 3.0, 1.8};
    doc.add_heading(QStringLiteral("9  Nodes"), 1);
    doc.add_paragraph(QStringLiteral("The nodes the study was divided into, with the colour each is marked in on the P&IDs."));
    const double total = std::accumulate(REL.begin(), REL.end(), 0.0);
    TableOptions o;
    for (double w : REL) o.widths.push_back(w * usable / total);
    o.size = 7;
    o.color_cols = {{QStringLiteral("Colour"), QStringLiteral("_c")}};
    table_fn(doc, NODE_COLUMNS, node_rows(study), o);
}

void _docx_lopa_appendix(Document& doc, model::Study& study, const TableWriter& table_fn, double usable) {
    // Columns that carry a figure of the whole group in its heading row. The impact event text
    // must not land in one of them, as it would overwrite that figure.
    static const QStringList GROUP_KEYS = {QStringLiteral("iel"), QStringLiteral("tmel"), QStringLiteral("rrf"),
                                           QStringLiteral("result")};
    std::vector<model::Ptr<model::ColumnDef>> cols;
    // A local list, so the column that may be inserted below never enters the study's own layout.
    for (const auto& c : columns::visible(study, QStringLiteral("lopa"))) cols.push_back(c);
    doc.add_heading(QStringLiteral("Appendix B  LOPA worksheet"), 1);
    if (cols.empty()) {
        doc.add_paragraph(QStringLiteral(
            "Every LOPA worksheet column is hidden in this study, so the worksheet is not reproduced here. Show at "
            "least one column (right-click a heading on the LOPA worksheet) to include it. The LOPA summary in "
            "section 7 lists every scenario."));
        return;
    }
    // The column that names the impact event in its rows.
    int ev = -1;
    // The "group" column is preferred; failing that, the second loop takes the first column that
    // holds no group figure. Visible columns iel, cause, result would give index 1.
    for (size_t i = 0; i < cols.size() && ev < 0; ++i)
        if (cols[i]->key == QLatin1String("group")) ev = int(i);
    for (size_t i = 0; i < cols.size() && ev < 0; ++i)
        if (!GROUP_KEYS.contains(cols[i]->key)) ev = int(i);
    // Only group figures are visible, so a column is made for the event text and put in front:
    // iel, result becomes group, iel, result.
    if (ev < 0) {
        auto made = std::make_shared<model::ColumnDef>();
        made->key = QStringLiteral("group");
        made->label = QStringLiteral("Impact event");
        made->builtin = true;
        made->width = 150;
        cols.insert(cols.begin(), made);
        ev = 0;
    }
    QStringList keys, headings;
    std::vector<double> weights;
    for (size_t i = 0; i < cols.size(); ++i) {
        // The position in front keeps record keys distinct even if two columns share a key, as in
        // "0:group". The keys are made after the insertion above, which shifts the positions.
        keys << QString::number(i) + QLatin1Char(':') + cols[i]->key;
        headings << (cols[i]->label.isEmpty() ? cols[i]->key : cols[i]->label);
        // A width that is missing, zero or negative counts as 100.
        weights.push_back(cols[i]->width.value_or(0) > 0 ? double(*cols[i]->width) : 100.0);
    }
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    const std::string ev_key = keys[ev].toStdString();

    const lopa_ledger::RecRefs rec_refs = lopa_ledger::rec_refs(study);
    std::vector<json> records;
    // Each group gives one heading record followed by one record per row of the group, so the
    // table reads as blocks.
    for (const lopa::GroupResult& g : lopa::groups(study)) {
        json rec = json::object();
        for (size_t i = 0; i < cols.size(); ++i) {
            const QString& k = cols[i]->key;
            const std::string rk = keys[int(i)].toStdString();
            if (k == QLatin1String("iel")) rec[rk] = lopa_ledger::fnum(g.iel);
            else if (k == QLatin1String("tmel")) rec[rk] = lopa_ledger::fnum(g.target);
            else if (k == QLatin1String("rrf")) rec[rk] = g.ratio && *g.ratio != 0 ? lopa_ledger::fnum(g.ratio) : QString();
            else if (k == QLatin1String("result")) rec[rk] = g.result;
        }
        // Columns that are neither a group figure nor the event column get no key in this record,
        // and the table writer leaves their cells empty.
        rec[ev_key] = QStringLiteral("Impact event: ") + g.key;
        // The table writer looks for a cell's format under "_f_" plus the column key, so the
        // prefix has to match exactly.
        rec["_f_" + ev_key] = json{{"bold", true}};
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i]->key == QLatin1String("result"))
                rec["_c_" + keys[int(i)].toStdString()] = lopa_ledger::result_fill(g.meets, g.bound());
        records.push_back(std::move(rec));
        for (const auto& lp : g.rows) {
            // Evaluated once per row and shared by the text and the colour of its cells, so both
            // rest on the same result.
            const lopa::LopaResult res = lopa::evaluate(*lp, *study.risk_matrix);
            json row = json::object();
            for (size_t i = 0; i < cols.size(); ++i) {
                const std::string rk = keys[int(i)].toStdString();
                row[rk] = lopa_ledger::text(study, *cols[i], *lp, &res, &rec_refs);
                if (cols[i]->key == QLatin1String("result"))
                    row["_c_" + rk] = lopa_ledger::color(study, *cols[i], *lp, &res);
                // The stored format is looked up by the study's plain column key but filed under
                // the numbered key the table knows.
                json fm = formatting::get(lp, cols[i]->key);
                if (fm.is_object() && !fm.empty()) row["_f_" + rk] = std::move(fm);
            }
            records.push_back(std::move(row));
        }
    }
    TableOptions o;
    o.size = 6.5;
    o.headings = headings;
    // Shares of the usable width: weights 100, 100 and 200 over 24 cm give 6, 6 and 12 cm.
    for (double w : weights) o.widths.push_back(usable * w / total);
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i]->key == QLatin1String("result")) o.color_cols.emplace_back(keys[int(i)], QStringLiteral("_c_") + keys[int(i)]);
    table_fn(doc, keys, records, o);
}

}  // namespace dx

}  // namespace hzn::exports
