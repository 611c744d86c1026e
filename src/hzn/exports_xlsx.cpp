// The workbook export: assembly of the sheets, the table-sheet builders and
// shared styles, the formula writer with its per-sheet register, the final
// text-safety pass, and the helpers the other exports share.
#include "hzn/exports.h"
#include "hzn/exports_xlsx.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/waiting.h"
#include "hzn/brand.h"
#include "hzn/drawings.h"
#include "hzn/qa.h"
#include "hzn/safeguards.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/tables.h"
#include "hzn/version.h"
#include "hzn/xlsx_book.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace hzn::exports {

const QString MATRIX_SHEET = QStringLiteral("Risk matrix");
const QString LOPA_LEDGER = QStringLiteral("LOPA worksheet");
// _formula attaches this as a cell comment when it writes the fallback value, so a reader can tell
// why that cell does not recalculate.
const QString TOO_LONG = QStringLiteral(
    "Calculated by Zirv at export: the formula would be longer than Excel allows (8,192 characters), so the value is "
    "written instead.");
const QString QUAL_NOTE = QStringLiteral(
    "Qualified: Yes only when the team has confirmed the IPL independent, specific and auditable, with a basis. A PFD "
    "is multiplied into the IEL only when the IPL is qualified and the PFD is in (0, 1], the same rule as Zirv.");
const QString GROUP_NOTE = QStringLiteral(
    "Rows that share an impact event are summed. The impact event target is the strictest (lowest) target of its "
    "rows. Any row without a frequency or a valid target leaves the impact event Incomplete. Rows are grouped as they "
    "were when the workbook was exported.");
const QString GAPS_NOTE = QStringLiteral(
    "Factor data missing on this row (an enabling condition or modifier with a description but no probability in "
    "(0, 1]). A missing factor is taken as 1, so 'Target met' is then only an upper bound: '(bound; data gaps)'.");
const QString TOO_MANY_ROWS_NOTE = QStringLiteral("Calculated by Zirv at export: too many rows for a formula.");
const QStringList CSV_DANGEROUS = hzn::text::CSV_DANGEROUS;

// ======================================================================= shared helpers

QString csv_safe(const QString& v) { return hzn::text::csv_safe(v); }

// Guards text only; other values pass through as they are. An equal length is taken to mean that
// the guard added nothing, and the original value is then returned without converting it back.
json csv_safe(const json& v) {
    if (!v.is_string()) return v;
    QString s = QString::fromStdString(v.get_ref<const std::string&>());
    QString t = csv_safe(s);
    if (t.size() == s.size()) return v;
    return t.toStdString();
}

// Mixes a colour towards the near-white surface: amount 0 keeps it, 1 gives the surface itself,
// and the amount must lie between the two. For example, #FF0000 at 0.5 mixes to 253.5, 126 and
// 125.5, which round to 254, 126 and 126, so the result is #fe7e7e.
QString pale_hex(const QString& color, double amount) {
    QString t = color;
    while (t.startsWith('#')) t.remove(0, 1);
    if (xlsx::hex_colour(t).isEmpty())
        throw InvalidValue(QStringLiteral("Not a colour of six hexadecimal digits: %1").arg(color));
    static const int surface[3] = {252, 252, 251};
    QString out = QStringLiteral("#");
    for (int i = 0; i < 3; ++i) {
        int c = t.mid(i * 2, 2).toInt(nullptr, 16);
        double mixed = c + (surface[i] - c) * amount;
        int v = int(std::nearbyint(mixed));
        // Two digits with a leading zero, so that 5 is written as "05" and the result keeps its
        // six digits.
        out += QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0'));
    }
    return out.toLower();
}

QString record_stamp(const model::Study& study) { return version::record_stamp(store::study_hash(study)); }

// Notes the positions of the nodes once, so number() and color() need not search the list for each
// label. The positions are those of this moment: build it after the node list is settled and drop
// it when the list changes.
NodeLabels::NodeLabels(const model::Study& study) : study_(study) {
    const auto& nodes = study.nodes;
    place_.reserve(qsizetype(nodes.size()));
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i]) continue;
        if (!place_.contains(nodes[i].get())) place_.insert(nodes[i].get(), qsizetype(i));
        // Positions are added in rising order, which lets color() stop at its first match. Null
        // entries are left out, so color() can dereference what it finds.
        places_of_id_[nodes[i]->id].push_back(qsizetype(i));
    }
}

// The node's own number wins. Without one the label is its place counted from 1, so the third node
// in the list is "3".
QString NodeLabels::number(const model::Node& node) const {
    if (!node.number.isEmpty()) return node.number;
    const auto at = place_.constFind(&node);
    // A record not in the list is matched by its fields, as node_number does.
    return at == place_.constEnd() ? study::node_number(study_, node) : QString::number(*at + 1);
}

// A node without a colour takes one by its place, starting over when the palette runs out: with 8
// palette colours, the node at index 9 would get the one at index 1. A node found nowhere counts
// as index 0.
QString NodeLabels::color(const model::Node& node) const {
    if (!node.color.isEmpty()) return node.color;
    // The first place holding this record or one equal to it (equal records
    // share their id), as node_color finds it.
    qsizetype pos = 0;
    if (const auto at = places_of_id_.constFind(node.id); at != places_of_id_.constEnd())
        for (qsizetype i : *at) {
            const auto& n = study_.nodes[size_t(i)];
            if (n.get() == &node || *n == node) {
                pos = i;
                break;
            }
        }
    return drawings::PALETTE[pos % drawings::PALETTE.size()];
}

namespace xl {

// ======================================================================= styles

const QString THIN = QStringLiteral("A0A7B0");
// Reads THIN while the program's constants are being initialised, which happens from top to bottom
// within a file, so THIN must stay above it.
const xlsx::Border BORDER{THIN};
const xlsx::Fill HEAD_FILL{xlsx::hex_colour(QString::fromUtf8(brand::GREEN))};
const xlsx::Font HEAD_FONT = [] {
    xlsx::Font f;
    f.bold = true;
    f.color = QStringLiteral("FFFFFF");
    return f;
}();
const xlsx::Alignment WRAP{QString(), QStringLiteral("top"), true};
const xlsx::Font BOLD = [] {
    xlsx::Font f;
    f.bold = true;
    return f;
}();

// Headings must match exactly, including case and dots. "Safeguards" gives 38, while a heading
// that is not listed, such as "Owner", gives 16.
double width_for(const QString& heading) {
    static const QHash<QString, double> widths = {
        {"Ref", 9},
        {"Node", 18},
        {"Item", 22},
        {"Cause", 30},
        {"Consequence", 36},
        {"Category", 12},
        {"S", 5},
        {"L", 5},
        {"Risk", 7},
        {"Safeguards", 38},
        {"S (mit.)", 7},
        {"L (mit.)", 7},
        {"Risk (mit.)", 8},
        {"Recommendations", 36},
        {"LOC", 6},
        {"QRA ref", 9},
        {"LOPA", 10},
        {"Comments", 24},
        {"Recommendation", 50},
        {"Raised at", 16},
        {"Response", 30},
        {"Close-out evidence", 30},
        {"Scenario", 30},
        {"Scenario references", 26},
        {"Scenarios", 44},
        {"Rec. No.", 10},
        {"Initiating event", 28},
        {"IPLs credited", 32},
        {"Enabling", 22},
        {"Modifiers", 22},
        {"Result", 22},
    };
    return widths.value(heading, 16);
}

// Gives none for an empty or unusable colour, so the cell just stays unpainted. This differs from
// pale_hex, which throws: a bad colour in a record must not stop the whole workbook.
std::optional<xlsx::Fill> _fill(const QString& hex_color) {
    if (hex_color.isEmpty()) return std::nullopt;
    QString c = xlsx::hex_colour(hex_color);
    if (c.isEmpty()) return std::nullopt;   // not a colour the writer can take
    return xlsx::Fill{c};
}

void head_style(Cell cell) {
    // Starts from the style the cell already has and replaces four parts of it, so anything else
    // set on the cell stays.
    xlsx::Style s = cell.style();
    s.fill = HEAD_FILL;
    s.font = HEAD_FONT;
    s.border = BORDER;
    s.alignment = xlsx::Alignment{QString(), QStringLiteral("center"), true};
    cell.set_style(s);
}

namespace {

// The record's value under the key; "" for a missing or null value.
const json& value_of(const json& record, const std::string& key) {
    // Static because the function returns a reference: a local value would be gone before the
    // caller reads it. The other return points into the record, which must outlive its use.
    static const json none = "";
    if (!record.is_object()) throw InvalidValue(QStringLiteral("A table record is not a map."));
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return none;
    return *it;
}

json qs(const QString& s) { return s.toStdString(); }

}  // namespace

namespace {

// A table sheet: the heading row, then `count` records, each filled by
// `put(index, sheet, row, body)` (body gives a cell the table's look), the
// column widths and the frozen heading.
template <class Put>
Sheet& table_sheet(Book& wb, const QString& title, const QStringList& columns, std::size_t count, Put&& put) {
    // Excel allows at most 31 characters in a sheet name, so a longer title is cut.
    Sheet& ws = wb.add_sheet(text::left(title, 31));
    for (int i = 0; i < columns.size(); ++i) {
        Cell c = ws.cell(1, i + 1);
        c.set_value(columns[i]);
        head_style(c);
    }
    // Touches alignment and border only. Colour fills are added by the callers after this look has
    // been applied to the cell.
    xlsx::Restyle body([](xlsx::Style& s) {
        s.alignment = WRAP;
        s.border = BORDER;
    });
    for (std::size_t k = 0; k < count; ++k) {
        waiting::tick();   // a large register: the progress dialog keeps painting
        // Row 1 holds the headings, so record 0 goes to row 2 and record k to row k + 2.
        put(k, ws, int(k) + 2, body);
    }
    for (int i = 0; i < columns.size(); ++i) ws.set_column_width(i + 1, width_for(columns[i]));
    // Freezing at B2 keeps the heading row and the first column in view while the rest scrolls.
    ws.freeze_panes(QStringLiteral("B2"));
    return ws;
}

}  // namespace

// The headings double as the record keys, so a record must use exactly the same texts; a missing
// key gives an empty cell. A colour column pairs a heading with a second key, such as "_c", whose
// value paints the cell and is not written as a column of its own.
Sheet& _sheet(Book& wb, const QString& title, const QStringList& columns, const std::vector<json>& records,
              const ColorCols& color_cols) {
    // Keys and colour columns are worked out once for all records.
    std::vector<std::string> keys;
    keys.reserve(size_t(columns.size()));
    for (const QString& c : columns) keys.push_back(c.toStdString());
    struct ColourCol {
        std::string key;
        int idx;
    };
    std::vector<ColourCol> colours;
    // indexOf gives -1 for a heading that is not among the columns; the loop over the colours
    // skips such an entry.
    for (const auto& [heading, key] : color_cols) colours.push_back({key.toStdString(), int(columns.indexOf(heading))});
    return table_sheet(wb, title, columns, records.size(), [&](std::size_t k, Sheet& ws, int r, xlsx::Restyle& body) {
        const json& rec = records[k];
        for (int i = 0; i < columns.size(); ++i) {
            Cell c = ws.cell(r, i + 1);
            c.set_value(value_of(rec, keys[size_t(i)]));
            body(c);
        }
        for (const ColourCol& cc : colours) {
            const json& v = value_of(rec, cc.key);
            if (cc.idx < 0 || !v.is_string() || v.get_ref<const std::string&>().empty()) continue;
            std::optional<xlsx::Fill> f = _fill(QString::fromStdString(v.get_ref<const std::string&>()));
            if (f) ws.cell(r, cc.idx + 1).set_fill(*f);
        }
    });
}

// Uses the same table frame as _sheet but fills it straight from the register lines, whose cells
// must follow the order of REGISTER_COLUMNS because they are read by index.
Sheet& _register_sheet(Book& wb, const model::Study& study) {
    const std::vector<safeguards::RegisterLine> lines = safeguards::register_lines(study);
    const QStringList& columns = safeguards::REGISTER_COLUMNS;
    const int verification = int(columns.indexOf(QStringLiteral("Verification")));
    return table_sheet(wb, QStringLiteral("Safeguard register"), columns, lines.size(),
                       [&](std::size_t k, Sheet& ws, int r, xlsx::Restyle& body) {
                           const safeguards::RegisterLine& line = lines[k];
                           for (int i = 0; i < columns.size(); ++i) {
                               Cell c = ws.cell(r, i + 1);
                               // Written as a number when there is one, so Excel can sort and add
                               // the column; otherwise the line's text for that column is used.
                               if (i == safeguards::REGISTER_CREDITED && line.credited)
                                   c.set_number(double(*line.credited));
                               else
                                   c.set_value(line.cells[i]);
                               body(c);
                           }
                           if (verification >= 0 && !line.fill.isEmpty())
                               if (std::optional<xlsx::Fill> f = _fill(line.fill)) ws.cell(r, verification + 1).set_fill(*f);
                       });
}

// Two columns without a heading row: bold labels on the left, wrapped values on the right, in the
// order of the pairs. The title is not shortened here, so it must already fit Excel's 31
// characters.
Sheet& _kv_sheet(Book& wb, const QString& title, const std::vector<std::pair<QString, json>>& pairs) {
    Sheet& ws = wb.add_sheet(title);
    int r = 1;
    for (const auto& [label, value] : pairs) {
        ws.cell(r, 1).set_value(label).set_font(BOLD);
        ws.cell(r, 2).set_value(value).set_alignment(WRAP);
        ++r;
    }
    ws.set_column_width(1, 26);
    ws.set_column_width(2, 100);
    return ws;
}

void _head(Sheet& ws, int row, const std::vector<json>& values, int col) {
    for (size_t i = 0; i < values.size(); ++i) {
        Cell c = ws.cell(row, col + int(i));
        // A null leaves the cell without a value but still gives it the heading look, so a heading
        // band has no holes.
        if (!values[i].is_null()) c.set_value(values[i]);
        head_style(c);
    }
}

void _head(Sheet& ws, int row, const QStringList& values, int col) {
    std::vector<json> v;
    v.reserve(size_t(values.size()));
    for (const QString& s : values) v.push_back(qs(s));
    _head(ws, row, v, col);
}

QString _record_stamp(const model::Study& study) { return exports::record_stamp(study); }

// ======================================================================= formulas and text safety

Cell _formula(Sheet& ws, const QString& coord, const QString& text, const json& result,
              const std::optional<json>& fallback) {
    Cell cell = ws.cell(coord);
    // Too long a formula is replaced by the fallback value with a comment. Without a fallback the
    // export stops, since the cell would otherwise stay blank without notice. The fallback branch
    // does not register the cell, because it holds no formula.
    if (text::length(text) > XL_MAX_LEN) {
        if (!fallback) throw InvalidValue(QStringLiteral("Formula for %1 is longer than Excel allows.").arg(coord));
        if (fallback->is_string()) cell.set_string(QString::fromStdString(fallback->get<std::string>()));
        else cell.set_value(*fallback);
        cell.set_comment(TOO_LONG, QString::fromUtf8(version::APP_NAME));
        return cell;
    }
    cell.set_formula(text, result);
    auto& reg = ws.formula_register();
    if (!reg) reg.emplace();
    // Registration is what keeps the formula: literal_text later turns every formula cell that is
    // not in its sheet's register into text. A formula written with set_formula alone would show
    // up as text in the finished workbook.
    reg->insert(coord);
    return cell;
}

// For callers that already hold the cell. The quick test counts UTF-16 units, so it can only be
// too strict: with a limit of 8,192, a formula of 8,190 characters of which 5 take two units
// measures 8,195 here, goes to _formula and is still accepted there.
Cell _formula_cell(Cell cell, const QString& text, const json& result, const std::optional<json>& fallback) {
    // A formula within the limit (a code point is at least one UTF-16 unit)
    // on a cell of the sheet: written and registered without re-reading its
    // reference; everything else takes the full road.
    if (text.size() <= XL_MAX_LEN && cell.row() >= 1 && cell.column() >= 1) {
        cell.set_formula(text, result);
        auto& reg = cell.sheet().formula_register();
        if (!reg) reg.emplace();
        reg->insert(cell.coordinate());
        return cell;
    }
    return _formula(cell.sheet(), cell.coordinate(), text, result, fallback);
}

namespace {

// Row and column of a coordinate written as xlsx::coordinate writes it
// ("B7": capitals, then the row without leading zeros); (0, 0) for any
// other text, so that a cell matches exactly the texts it would be found by.
std::pair<int, int> exact_coordinate(const QString& text) {
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    qsizetype i = 0;
    long long col = 0, row = 0;
    for (; i < n && p[i] >= u'A' && p[i] <= u'Z'; ++i) {
        // Column letters count in base 26 with A as 1 and no zero: for "AB7", A gives 1 and B
        // gives 1 × 26 + 2 = 28, so the result is row 7, column 28.
        col = col * 26 + (p[i] - u'A' + 1);
        // Excel's last column is 16384 and its last row 1048576. Testing inside the loops also
        // ends a very long text before the numbers can overflow.
        if (col > 16384) return {0, 0};
    }
    // Refuses a text without capitals in front ("7", "b7"), one without a row ("B") and a row that
    // starts with zero ("B07").
    if (i == 0 || i == n || p[i] == u'0') return {0, 0};
    for (; i < n; ++i) {
        if (p[i] < u'0' || p[i] > u'9') return {0, 0};
        row = row * 10 + (p[i] - u'0');
        if (row > 1048576) return {0, 0};
    }
    return {int(row), int(col)};
}

}  // namespace

// The last word on what is a formula: a cell keeps that kind only if _formula or _formula_cell
// registered it, and anything else marked as a formula becomes plain text. It must therefore run
// after the last sheet has been filled.
void literal_text(Book& wb) {
    std::vector<std::pair<int, int>> registered;   // (row, column), in the order the cells are walked
    for (auto& sp : wb.sheets()) {
        Sheet& ws = *sp;
        auto& rows = ws.rows();
        // The list is reused from sheet to sheet; without clearing it, one sheet's coordinates
        // would keep formulas alive at the same places on the next.
        registered.clear();
        if (const auto& reg = ws.formula_register()) {
            registered.reserve(size_t(reg->size()));
            for (const QString& coord : *reg)
                if (const auto rc = exact_coordinate(coord); rc.first > 0) registered.push_back(rc);
            // Sorted by row and then column, the order in which the cells are walked, so one pass
            // over both lists is enough.
            std::sort(registered.begin(), registered.end());
        }
        auto next = registered.cbegin();
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c) {
                xlsx::CellData& d = rows[r][c];
                if (d.kind != xlsx::Kind::Formula) continue;
                const std::pair<int, int> here{int(r) + 1, int(c) + 1};
                while (next != registered.cend() && *next < here) ++next;
                // For example, with (2, 3) and (5, 1) registered, a formula at (3, 1) moves `next`
                // past the first entry to (5, 1). That is not this cell, so it becomes text.
                if (next == registered.cend() || *next != here) d.kind = xlsx::Kind::String;
            }
    }
}

// Quotes a sheet name for use in a formula. An apostrophe inside is doubled, as Excel requires:
// Unit's data becomes 'Unit''s data'.
QString _q(const QString& sheet) {
    QString s = sheet;
    s.replace(QStringLiteral("'"), QStringLiteral("''"));
    return QStringLiteral("'") + s + QStringLiteral("'");
}

// The column comes first here, while the cell calls take the row first: (3, 7) gives $C$7.
QString _abs(int col, int row) { return QStringLiteral("$") + xlsx::column_letter(col) + QStringLiteral("$") + QString::number(row); }

// Splits a long argument list into nested calls of the same function. With Excel's limit of 255,
// 600 arguments become three inner calls of 255, 255 and 90 inside one outer call. This suits only
// functions for which a result of partial results is the same, such as SUM or MAX, and not COUNT
// or AVERAGE.
QString _xl_fn(const QString& name, const QStringList& args) {
    if (args.size() <= XL_MAX_ARGS) return name + '(' + args.join(',') + ')';
    QStringList calls;
    for (qsizetype i = 0; i < args.size(); i += XL_MAX_ARGS) calls << _xl_fn(name, args.mid(i, XL_MAX_ARGS));
    return _xl_fn(name, calls);
}

// ======================================================================= assembly

namespace {

// An unset number becomes null, which value_of turns into an empty cell, so it cannot be mistaken
// for 0.
json opt_num(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

void qa_sheet(Book& wb, const model::Study& study) {
    std::vector<json> records;
    for (const auto& f : qa::run(study)) {
        json r = json::object();
        r["Type"] = qs(f.kind);
        r["Area"] = qs(f.area);
        r["Ref"] = qs(f.ref);
        r["Finding"] = qs(f.message);
        records.push_back(std::move(r));
    }
    _sheet(wb, QStringLiteral("QA findings"), {"Type", "Area", "Ref", "Finding"}, records);
}

}  // namespace

// Fills the workbook sheet by sheet and then finishes it as a whole. The middle part has a fixed
// order: the matrix sheet gives the references the worksheets need, and the worksheets give the
// ranges the summary needs. Both the study information and the risk matrix must be present, as
// they are read without a check.
void build(Book& wb, model::Study& study) {
    const model::StudyInfo& i = *study.info;
    const model::RiskMatrix& m = *study.risk_matrix;

    // Study
    std::vector<std::pair<QString, json>> pairs = {
        {"Title", qs(i.title)},
        {"Client", qs(i.client)},
        {"Facility", qs(i.facility)},
        {"Site", qs(i.site)},
        {"Unit", qs(i.unit)},
        {"Project no.", qs(i.project_number)},
        {"Document no.", qs(i.document_number)},
        {"Study type", qs(i.study_type)},
        {"Phase", qs(i.study_phase)},
        {"Scope", qs(i.scope)},
        {"Objectives", qs(i.objectives)},
        {"Boundaries", qs(i.boundaries)},
        {"Exclusions", qs(i.exclusions)},
        {"Methodology notes", qs(i.methodology_notes)},
        {"Risk matrix", qs(m.name + QStringLiteral(": ") + m.source)},
        {"Exported from", qs(_record_stamp(study))},
    };
    _kv_sheet(wb, QStringLiteral("Study"), pairs);

    // Team
    {
        std::vector<json> recs;
        for (const auto& t : study.team) {
            json r = json::object();
            r["Name"] = qs(t->name);
            r["Role"] = qs(t->role);
            r["Company"] = qs(t->company);
            r["Discipline"] = qs(t->discipline);
            r["Experience (yr)"] = opt_num(t->experience_years);
            r["Email"] = qs(t->email);
            recs.push_back(std::move(r));
        }
        _sheet(wb, QStringLiteral("Team"), {"Name", "Role", "Company", "Discipline", "Experience (yr)", "Email"}, recs);
    }

    // Attendance
    {
        std::vector<json> recs = tables::attendance_rows(study);
        if (!recs.empty()) {
            // The headings are the keys of the first record, so the columns follow the attendance
            // data. A key that only a later record has would not be shown. Without records no
            // sheet is made.
            QStringList heads;
            if (recs.front().is_object())
                for (auto it = recs.front().begin(); it != recs.front().end(); ++it)
                    heads << QString::fromStdString(it.key());
            _sheet(wb, QStringLiteral("Attendance"), heads, recs);
        }
    }

    // Sessions
    {
        std::vector<json> recs;
        const NodeLabels node_labels(study);
        for (const auto& s : study.sessions) {
            // The study's nodes are walked against this set, so the numbers appear in node order
            // whatever order the session holds, and an id without a node drops out.
            QSet<QString> ids(s->node_ids.begin(), s->node_ids.end());
            QStringList numbers;
            for (const auto& n : study.nodes)
                if (ids.contains(n->id)) numbers << node_labels.number(*n);
            json r = json::object();
            r["Session"] = s->number;
            r["Date"] = qs(s->date);
            r["Start"] = qs(s->start);
            r["End"] = qs(s->end);
            r["Location"] = qs(s->location);
            r["Nodes reviewed"] = qs(xlsx::fit_list(QString(), numbers, QStringLiteral(", "), XL_MAX_TEXT));
            r["Notes"] = qs(s->notes);
            recs.push_back(std::move(r));
        }
        _sheet(wb, QStringLiteral("Sessions"), {"Session", "Date", "Start", "End", "Location", "Nodes reviewed", "Notes"},
               recs);
    }

    // Drawings
    {
        std::vector<json> recs;
        for (const auto& d : study.drawings) {
            json r = json::object();
            r["Number"] = qs(d->number);
            r["Title"] = qs(d->title);
            r["Revision"] = qs(d->revision);
            r["Type"] = qs(d->kind);
            recs.push_back(std::move(r));
        }
        _sheet(wb, QStringLiteral("Drawings"), {"Number", "Title", "Revision", "Type"}, recs);
    }

    // Nodes
    {
        QHash<QString, QString> dmap;
        for (const auto& d : study.drawings) dmap.insert(d->id, d->number);
        std::vector<json> recs;
        const NodeLabels node_labels(study);
        for (const auto& n : study.nodes) {
            QStringList drawings;
            // A drawing id that is not in the study shows as "?", so the broken reference stays
            // visible in the list.
            for (const QString& id : n->drawing_ids) drawings << dmap.value(id, QStringLiteral("?"));
            QString colour = node_labels.color(*n);
            json r = json::object();
            r["Node"] = qs(node_labels.number(*n));
            r["Colour"] = qs(colour);
            // Not among the headings below, so it is not written; it only paints the Colour cell,
            // which shows the same value as text.
            r["_c"] = qs(colour);
            r["Name"] = qs(n->name);
            r["Description"] = qs(n->description);
            r["Design intent"] = qs(n->design_intent);
            r["Boundary"] = qs(n->boundary);
            r["Operating conditions"] = qs(n->operating_conditions);
            r["Equipment"] = qs(n->equipment_tags);
            r["Drawings"] = qs(xlsx::fit_list(QString(), drawings, QStringLiteral(", "), XL_MAX_TEXT));
            r["Status"] = qs(n->status);
            recs.push_back(std::move(r));
        }
        _sheet(wb, QStringLiteral("Nodes"),
               {"Node", "Colour", "Name", "Description", "Design intent", "Boundary", "Operating conditions", "Equipment",
                "Drawings", "Status"},
               recs, {{"Colour", "_c"}});
    }

    // Risk matrix, worksheets, summary, profile, heat map, LOPA
    MatrixRefs mref = _matrix_sheet(wb, m);
    // Gathers the risk ranges of every method's worksheet. The summary comes after the loop
    // because it needs all of them.
    std::vector<RiskRange> risk_ranges;
    for (const QString& method : tables::methods_present(study)) {
        std::vector<RiskRange> part = _worksheet_sheet(wb, study, method, mref);
        risk_ranges.insert(risk_ranges.end(), part.begin(), part.end());
    }
    _summary_sheet(wb, study, risk_ranges);
    {
        // One tally serves both the profile and the heat map, so the two sheets work from the same
        // figures.
        Tally tally(study);
        _risk_profile_sheet(wb, study, tally);
        _risk_heat_sheet(wb, study, tally);
    }
    if (!study.lopa.empty()) _lopa_ledger(wb, study);

    // Registers
    _sheet(wb, QStringLiteral("Recommendations"), tables::ACTION_COLUMNS, tables::recommendation_rows(study),
           {{"Mitigated risk", "_mit"}, {"Residual risk", "_res"}, {"Verification", "_ver"}});
    _register_sheet(wb, study);
    {
        std::vector<json> recs;
        for (const auto& a : study.assumptions) {
            json r = json::object();
            r["Ref"] = qs(a->ref);
            r["Assumption"] = qs(a->text);
            r["Basis"] = qs(a->basis);
            r["Owner"] = qs(a->owner);
            r["Date"] = qs(a->date);
            r["Status"] = qs(a->status);
            recs.push_back(std::move(r));
        }
        _sheet(wb, QStringLiteral("Assumptions"), {"Ref", "Assumption", "Basis", "Owner", "Date", "Status"}, recs);
    }
    {
        std::vector<json> recs;
        for (const auto& p : study.parking_lot) {
            json r = json::object();
            r["Ref"] = qs(p->ref);
            r["Item"] = qs(p->text);
            r["Parked on"] = qs(p->location);
            r["Cell said"] = qs(p->snapshot);
            r["Raised by"] = qs(p->raised_by);
            r["Date"] = qs(p->date);
            r["Resolution"] = qs(p->resolution);
            // An open item leaves the cell empty instead of saying "No", so the closed ones stand
            // out.
            r["Closed"] = p->closed ? "Yes" : "";
            recs.push_back(std::move(r));
        }
        _sheet(wb, QStringLiteral("Parking lot"),
               {"Ref", "Item", "Parked on", "Cell said", "Raised by", "Date", "Resolution", "Closed"}, recs);
    }
    qa_sheet(wb, study);

    // The three sheets a reader starts from go first.
    for (const QString& name : {QStringLiteral("Risk matrix"), QStringLiteral("Summary"), QStringLiteral("Study")}) {
        // Each name goes to the very front in turn, so the last one moved ends up first: the
        // workbook opens with Study, then Summary, then Risk matrix. The position is looked up
        // again every time because the earlier moves shift the sheets.
        int at = wb.index_of(name);
        if (at >= 0) wb.move_sheet(name, -at);
    }
    literal_text(wb);
    // Rows holding wrapped text show it whole (heights set above stay).
    for (auto& sp : wb.sheets()) xlsx::fit_row_heights(*sp);
    // Asks Excel to calculate everything when it opens the file, so the results stored beside the
    // formulas serve only readers that do not calculate.
    wb.full_calc_on_load = true;
}

}  // namespace xl

QByteArray to_xlsx(model::Study& study) {
    xlsx::Book wb;
    xl::build(wb, study);
    return wb.save();
}

QByteArray export_xlsx(const model::Study& study) {
    // build takes a study it may change, so the export works on a copy and the caller's study
    // stays as it was. to_xlsx, by contrast, hands its own argument straight to build.
    model::Ptr<model::Study> copy = study.clone();
    return to_xlsx(*copy);
}

// What the program's exports call (see Entry).
extern "C" const Entry* hzn_exports_entry() {
    static const Entry entry{&export_xlsx,
#if __has_include("hzn/exports_docx.h")
                             &export_docx,
#endif
#if __has_include("hzn/exports_qra.h")
                             &export_qra, &qra_file_bytes
#endif
    };
    // The entry is static, so the pointer stays valid after the call and every call gives the same
    // one.
    return &entry;
}

}  // namespace hzn::exports
