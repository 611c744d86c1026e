#include "hzn/docx_doc.h"

#include "core/errors.h"
#include "hzn/brand.h"
#include "hzn/xlsx_book.h"

#include <QBuffer>
#include <QXmlStreamWriter>
#include <cmath>
#include <zip.h>

namespace hzn::docx_doc {

namespace {

const QString W_NS = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString R_NS = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString WP_NS = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing");
const QString A_NS = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/main");
const QString PIC_NS = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/picture");
const QString REL_NS = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");
const QString CT_NS = QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types");
const QString OFFICE_REL = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

// Half-points of a size in points, to the nearest half point.
QString half_points(double pt) {
    return QString::number(static_cast<long long>(std::nearbyint(pt * 2)));
}

class Xml {
public:
    Xml() : w(&bytes) { w.writeStartDocument(QStringLiteral("1.0"), true); }
    QByteArray finish() {
        w.writeEndDocument();
        return bytes;
    }
    // Attributes in the order they are written.
    using Attrs = std::initializer_list<std::pair<const char*, QString>>;

    void start(const char* name) { w.writeStartElement(QLatin1String(name)); }
    void start(const char* name, Attrs attrs) {
        start(name);
        for (const auto& [a, v] : attrs) attr(a, v);
    }
    void end() { w.writeEndElement(); }
    void attr(const char* name, const QString& v) { w.writeAttribute(QLatin1String(name), v); }
    void empty(const char* name) { w.writeEmptyElement(QLatin1String(name)); }
    void empty(const char* name, Attrs attrs) {
        empty(name);
        for (const auto& [a, v] : attrs) attr(a, v);
    }
    void empty(const char* name, const char* a, const QString& v) {
        w.writeEmptyElement(QLatin1String(name));
        w.writeAttribute(QLatin1String(a), v);
    }
    void val(const char* name, const QString& v) { empty(name, "w:val", v); }
    void text(const QString& t) { w.writeCharacters(t); }

    QByteArray bytes;
    QXmlStreamWriter w;
};

void write_text(Xml& x, const QString& raw) {
    const QString text = xlsx::xml_clean(raw);
    QString chunk;
    auto flush = [&] {
        if (chunk.isEmpty()) return;
        x.start("w:t");
        x.attr("xml:space", QStringLiteral("preserve"));
        x.text(chunk);
        x.end();
        chunk.clear();
    };
    for (QChar c : text) {
        if (c == QLatin1Char('\n')) {
            flush();
            x.empty("w:br");
        } else if (c == QLatin1Char('\t')) {
            flush();
            x.empty("w:tab");
        } else if (c == QLatin1Char('\r')) {
            // a carriage return before a line feed adds nothing
        } else {
            chunk += c;
        }
    }
    flush();
}

void write_picture(Xml& x, const Run& r, int id) {
    const QString n = QString::number(id);
    x.start("w:drawing");
    x.start("wp:inline");
    for (const char* d : {"distT", "distB", "distL", "distR"}) x.attr(d, QStringLiteral("0"));
    const QString cx = QString::number(r.cx), cy = QString::number(r.cy);
    x.empty("wp:extent", {{"cx", cx}, {"cy", cy}});
    x.empty("wp:docPr", {{"id", n}, {"name", QStringLiteral("Picture ") + n}});
    x.start("wp:cNvGraphicFramePr");
    x.empty("a:graphicFrameLocks", {{"noChangeAspect", QStringLiteral("1")}});
    x.end();
    x.start("a:graphic");
    x.start("a:graphicData", {{"uri", PIC_NS}});
    x.start("pic:pic");
    x.start("pic:nvPicPr");
    x.empty("pic:cNvPr", {{"id", QStringLiteral("0")}, {"name", QStringLiteral("image%1.png").arg(r.picture + 1)}});
    x.empty("pic:cNvPicPr");
    x.end();
    x.start("pic:blipFill");
    x.empty("a:blip", {{"r:embed", QStringLiteral("rIdImg%1").arg(r.picture + 1)}});
    x.start("a:stretch");
    x.empty("a:fillRect");
    x.end();
    x.end();
    x.start("pic:spPr");
    x.start("a:xfrm");
    x.empty("a:off", {{"x", QStringLiteral("0")}, {"y", QStringLiteral("0")}});
    x.empty("a:ext", {{"cx", cx}, {"cy", cy}});
    x.end();
    x.start("a:prstGeom", {{"prst", QStringLiteral("rect")}});
    x.empty("a:avLst");
    x.end();
    x.end();
    x.end();   // pic:pic
    x.end();   // a:graphicData
    x.end();   // a:graphic
    x.end();   // wp:inline
    x.end();   // w:drawing
}

void write_run(Xml& x, const Run& r, int& picture_id) {
    x.start("w:r");
    const bool props = !r.font.isEmpty() || r.bold || r.italic || !r.color.isEmpty() || r.size || r.underline;
    if (props) {
        x.start("w:rPr");
        if (!r.font.isEmpty()) {
            const QString f = xlsx::xml_clean(r.font);
            x.empty("w:rFonts", {{"w:ascii", f}, {"w:hAnsi", f}, {"w:cs", f}});
        }
        if (r.bold) x.empty("w:b");
        if (r.italic) x.empty("w:i");
        if (!r.color.isEmpty()) x.val("w:color", r.color);
        if (r.size) {
            x.val("w:sz", half_points(*r.size));
            x.val("w:szCs", half_points(*r.size));
        }
        if (r.underline) x.val("w:u", QStringLiteral("single"));
        x.end();
    }
    if (r.picture >= 0) write_picture(x, r, ++picture_id);
    write_text(x, r.text);
    if (r.page_break) x.empty("w:br", {{"w:type", QStringLiteral("page")}});
    x.end();
}

void write_section(Xml& x, const Section& s) {
    x.start("w:sectPr");
    if (s.new_page) x.val("w:type", QStringLiteral("nextPage"));
    x.empty("w:pgSz");
    x.attr("w:w", QString::number(twips(s.width)));
    x.attr("w:h", QString::number(twips(s.height)));
    if (s.landscape) x.attr("w:orient", QStringLiteral("landscape"));
    auto tw = [](double cm) { return QString::number(twips(cm)); };
    x.empty("w:pgMar", {{"w:top", tw(s.top)},
                        {"w:right", tw(s.right)},
                        {"w:bottom", tw(s.bottom)},
                        {"w:left", tw(s.left)},
                        {"w:header", tw(s.header)},
                        {"w:footer", tw(s.footer)},
                        {"w:gutter", QStringLiteral("0")}});
    x.empty("w:cols", {{"w:space", QStringLiteral("720")}});
    x.empty("w:docGrid", {{"w:linePitch", QStringLiteral("360")}});
    x.end();
}

void write_paragraph(Xml& x, const Paragraph& p, int& picture_id, const Section* ends = nullptr) {
    x.start("w:p");
    const bool styled = !p.style.isEmpty() && p.style != QLatin1String("Normal");
    if (styled || !p.align.isEmpty() || ends) {
        x.start("w:pPr");
        if (styled) x.val("w:pStyle", p.style);
        if (!p.align.isEmpty()) x.val("w:jc", p.align);
        if (ends) write_section(x, *ends);
        x.end();
    }
    for (const Run& r : p.runs) write_run(x, r, picture_id);
    x.end();
}

void write_table(Xml& x, const Table& t, int& picture_id) {
    // Column widths of the grid: the first cell of a column that covers it
    // alone and carries a width, else the table's default.
    std::vector<double> grid(size_t(std::max(t.columns, 0)), t.default_width);
    std::vector<bool> known(grid.size(), false);
    for (const Row& row : t.rows)
        for (size_t c = 0; c < row.cells.size() && c < grid.size(); ++c) {
            const Cell& cell = row.cells[c];
            if (!known[c] && !cell.covered && cell.span == 1 && cell.width) {
                grid[c] = *cell.width;
                known[c] = true;
            }
        }
    x.start("w:tbl");
    x.start("w:tblPr");
    x.val("w:tblStyle", t.style);
    x.empty("w:tblW", {{"w:w", QStringLiteral("0")}, {"w:type", QStringLiteral("auto")}});
    x.empty("w:tblLook", {{"w:val", QStringLiteral("04A0")},
                          {"w:firstRow", QStringLiteral("1")},
                          {"w:lastRow", QStringLiteral("0")},
                          {"w:firstColumn", QStringLiteral("1")},
                          {"w:lastColumn", QStringLiteral("0")},
                          {"w:noHBand", QStringLiteral("0")},
                          {"w:noVBand", QStringLiteral("1")}});
    x.end();
    x.start("w:tblGrid");
    for (double g : grid) x.empty("w:gridCol", "w:w", QString::number(twips(g)));
    x.end();
    for (const Row& row : t.rows) {
        x.start("w:tr");
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const Cell& cell = row.cells[c];
            if (cell.covered) continue;
            x.start("w:tc");
            // The cell's properties in the order the schema gives them.
            x.start("w:tcPr");
            double width = 0;
            if (cell.span == 1 && cell.width) width = *cell.width;
            else
                for (size_t k = c; k < c + size_t(cell.span) && k < grid.size(); ++k) width += grid[k];
            x.empty("w:tcW", {{"w:w", QString::number(twips(width))}, {"w:type", QStringLiteral("dxa")}});
            if (cell.span > 1) x.val("w:gridSpan", QString::number(cell.span));
            if (cell.vmerge == Cell::VMerge::Restart) x.val("w:vMerge", QStringLiteral("restart"));
            else if (cell.vmerge == Cell::VMerge::Continue) x.empty("w:vMerge");
            if (!cell.fill.isEmpty()) {
                x.empty("w:shd", {{"w:val", QStringLiteral("clear")},
                                  {"w:color", QStringLiteral("auto")},
                                  {"w:fill", xlsx::xml_clean(cell.fill)}});
            }
            x.end();
            if (cell.paragraphs.empty()) {
                x.empty("w:p");
            } else {
                for (const Paragraph& p : cell.paragraphs) write_paragraph(x, p, picture_id);
            }
            x.end();
        }
        x.end();
    }
    x.end();
}

QByteArray rels_xml(const std::vector<std::pair<QString, QString>>& rels) {
    Xml x;
    x.start("Relationships");
    x.attr("xmlns", REL_NS);
    for (const auto& [id, target] : rels) {
        x.empty("Relationship");
        x.attr("Id", id);
        const bool image = target.startsWith(QLatin1String("media/"));
        const QString kind = target == QLatin1String("word/document.xml") ? QStringLiteral("officeDocument")
                             : image                                      ? QStringLiteral("image")
                                                                          : target.section(QLatin1Char('.'), 0, 0);
        x.attr("Type", OFFICE_REL + kind);
        x.attr("Target", target);
    }
    x.end();
    return x.finish();
}

QByteArray content_types_xml() {
    Xml x;
    x.start("Types", {{"xmlns", CT_NS}});
    for (const auto& [ext, type] : {std::pair{"rels", "application/vnd.openxmlformats-package.relationships+xml"},
                                    std::pair{"xml", "application/xml"}, std::pair{"png", "image/png"}})
        x.empty("Default", {{"Extension", QLatin1String(ext)}, {"ContentType", QLatin1String(type)}});
    const QString base = QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.");
    for (const auto& [part, type] : {std::pair{"/word/document.xml", "document.main+xml"},
                                     std::pair{"/word/styles.xml", "styles+xml"},
                                     std::pair{"/word/numbering.xml", "numbering+xml"}})
        x.empty("Override", {{"PartName", QLatin1String(part)}, {"ContentType", base + QLatin1String(type)}});
    x.end();
    return x.finish();
}

QByteArray numbering_xml() {
    Xml x;
    x.start("w:numbering", {{"xmlns:w", W_NS}});
    x.start("w:abstractNum", {{"w:abstractNumId", QStringLiteral("0")}});
    x.val("w:multiLevelType", QStringLiteral("singleLevel"));
    x.start("w:lvl", {{"w:ilvl", QStringLiteral("0")}});
    for (const auto& [name, value] : {std::pair{"w:start", QStringLiteral("1")}, std::pair{"w:numFmt", QStringLiteral("bullet")},
                                      std::pair{"w:pStyle", QStringLiteral("ListBullet")},
                                      std::pair{"w:lvlText", QString(QChar(0x2022))},
                                      std::pair{"w:lvlJc", QStringLiteral("left")}})
        x.val(name, value);
    x.start("w:pPr");
    x.empty("w:ind", {{"w:left", QStringLiteral("360")}, {"w:hanging", QStringLiteral("360")}});
    x.end();
    x.end();
    x.end();
    x.start("w:num", {{"w:numId", QStringLiteral("1")}});
    x.val("w:abstractNumId", QStringLiteral("0"));
    x.end();
    x.end();
    return x.finish();
}

}  // namespace

long long emu(double cm) { return static_cast<long long>(std::nearbyint(cm * double(EMU_PER_CM))); }

int twips(double cm) { return static_cast<int>(std::nearbyint(cm * 1440.0 / 2.54)); }

Run& Paragraph::add_run(const QString& text) {
    runs.emplace_back();
    runs.back().text = text;
    return runs.back();
}

QString Paragraph::text() const {
    QString t;
    for (const Run& r : runs) t += r.text;
    return t;
}

void Cell::set_text(const QString& text) {
    paragraphs.assign(1, Paragraph{});
    if (!text.isEmpty()) paragraphs.front().add_run(text);
}

QString Cell::text() const {
    QStringList parts;
    for (const Paragraph& p : paragraphs) parts << p.text();
    return parts.join(QLatin1Char('\n'));
}

Row& Table::add_row() {
    rows.emplace_back();
    rows.back().cells.resize(size_t(columns));
    return rows.back();
}

Cell& Table::cell(int row, int col) { return rows.at(size_t(row)).cells.at(size_t(col)); }
const Cell& Table::cell(int row, int col) const { return rows.at(size_t(row)).cells.at(size_t(col)); }

void Table::merge_across(int row, int first, int last) {
    if (last <= first) return;
    Cell& head = cell(row, first);
    for (int c = first + 1; c <= last; ++c) {
        Cell& other = cell(row, c);
        other.covered = true;
        other.paragraphs.clear();
    }
    head.span = last - first + 1;
}

void Table::merge_down(int col, int first, int last) {
    if (last <= first) return;
    cell(first, col);
    cell(last, col);   // both ends must exist
    Cell& top = cell(first, col);
    if (top.vmerge == Cell::VMerge::None) top.vmerge = Cell::VMerge::Restart;
    for (int r = first + 1; r <= last; ++r) {
        Cell& below = cell(r, col);
        below.vmerge = Cell::VMerge::Continue;
        below.paragraphs.assign(1, Paragraph{});
    }
}

Document::Document()
    : styles_({QStringLiteral("Normal"), QStringLiteral("Heading1"), QStringLiteral("Heading2"),
               QStringLiteral("Caption"), QStringLiteral("ListBullet")}) {
    section_.new_page = false;
}

Paragraph& Document::add_paragraph(const QString& text, const QString& style) {
    Paragraph p;
    p.style = style;
    if (!text.isEmpty()) p.add_run(text);
    body_.emplace_back(std::move(p));
    return std::get<Paragraph>(body_.back());
}

Paragraph& Document::add_heading(const QString& text, int level) {
    if (level != 1 && level != 2) throw InvalidValue(QStringLiteral("Heading level must be 1 or 2."));
    return add_paragraph(text, QStringLiteral("Heading%1").arg(level));
}

Paragraph& Document::add_page_break() {
    Paragraph& p = add_paragraph();
    p.add_run().page_break = true;
    return p;
}

Table& Document::add_table(int rows, int cols, const QString& style) {
    Table t;
    t.style = style;
    t.columns = cols;
    t.default_width = cols > 0 ? section_.text_width() / cols : 0;
    for (int r = 0; r < rows; ++r) t.add_row();
    body_.emplace_back(std::move(t));
    return std::get<Table>(body_.back());
}

Paragraph& Document::add_picture(const QByteArray& png, double width_cm) {
    auto size = png_size(png);
    if (!size) throw InvalidValue(QStringLiteral("The picture is not a PNG image."));
    media_.push_back(png);
    Paragraph& p = add_paragraph();
    Run& r = p.add_run();
    r.picture = int(media_.size()) - 1;
    r.cx = emu(width_cm);
    r.cy = static_cast<long long>(std::nearbyint(double(r.cx) * size->second / std::max(size->first, 1)));
    return p;
}

Section& Document::add_section() {
    body_.emplace_back(SectionEnd{section_});
    section_.new_page = true;
    return section_;
}

QByteArray Document::styles_xml() const {
    Xml x;
    x.start("w:styles", {{"xmlns:w", W_NS}});
    const QString font = xlsx::xml_clean(normal_font);
    auto fonts = [&] { x.empty("w:rFonts", {{"w:ascii", font}, {"w:eastAsia", font}, {"w:hAnsi", font}, {"w:cs", font}}); };
    auto sizes = [&](const QString& half_pt) {
        x.val("w:sz", half_pt);
        x.val("w:szCs", half_pt);
    };
    x.start("w:docDefaults");
    x.start("w:rPrDefault");
    x.start("w:rPr");
    fonts();
    sizes(half_points(normal_size));
    x.empty("w:lang", {{"w:val", QStringLiteral("en-GB")}});
    x.end();
    x.end();
    x.start("w:pPrDefault");
    x.start("w:pPr");
    x.empty("w:spacing",
            {{"w:after", QStringLiteral("120")}, {"w:line", QStringLiteral("259")}, {"w:lineRule", QStringLiteral("auto")}});
    x.end();
    x.end();
    x.end();

    auto style = [&](const char* type, const QString& id, const QString& name, bool dflt) {
        x.start("w:style");
        x.attr("w:type", QLatin1String(type));
        if (dflt) x.attr("w:default", QStringLiteral("1"));
        x.attr("w:styleId", id);
        x.val("w:name", name);
    };
    // A paragraph style shown in the style gallery, on Normal and followed by it.
    auto quick_style = [&](const QString& id, const QString& name, const char* priority) {
        style("paragraph", id, name, false);
        x.val("w:basedOn", QStringLiteral("Normal"));
        x.val("w:next", QStringLiteral("Normal"));
        x.val("w:uiPriority", QLatin1String(priority));
        x.empty("w:qFormat");
    };
    // The run properties of such a style: bold or italic, colour and size.
    auto quick_run = [&](const char* emphasis, const QString& color, const QString& half_pt) {
        x.start("w:rPr");
        x.empty(emphasis);
        x.val("w:color", color);
        sizes(half_pt);
        x.end();
    };
    const QString green = QString::fromLatin1(brand::GREEN).mid(1).toUpper();
    for (const QString& id : styles_) {
        if (id == QLatin1String("Normal")) {
            style("paragraph", id, QStringLiteral("Normal"), true);
            x.empty("w:qFormat");
            x.start("w:rPr");
            fonts();
            sizes(half_points(normal_size));
            x.end();
            x.end();
        } else if (id == QLatin1String("Heading1") || id == QLatin1String("Heading2")) {
            const bool one = id == QLatin1String("Heading1");
            quick_style(id, one ? QStringLiteral("heading 1") : QStringLiteral("heading 2"), "9");
            x.start("w:pPr");
            x.empty("w:keepNext");
            x.empty("w:keepLines");
            x.empty("w:spacing", {{"w:before", one ? QStringLiteral("360") : QStringLiteral("200")},
                                  {"w:after", QStringLiteral("120")}});
            x.val("w:outlineLvl", one ? QStringLiteral("0") : QStringLiteral("1"));
            x.end();
            quick_run("w:b", green, one ? QStringLiteral("32") : QStringLiteral("26"));
            x.end();
        } else if (id == QLatin1String("Caption")) {
            quick_style(id, QStringLiteral("caption"), "35");
            x.start("w:pPr");
            x.empty("w:spacing", {{"w:after", QStringLiteral("200")}});
            x.end();
            quick_run("w:i", QStringLiteral("44546A"), QStringLiteral("18"));
            x.end();
        } else if (id == QLatin1String("ListBullet")) {
            style("paragraph", id, QStringLiteral("List Bullet"), false);
            x.val("w:basedOn", QStringLiteral("Normal"));
            x.start("w:pPr");
            x.start("w:numPr");
            x.val("w:ilvl", QStringLiteral("0"));
            x.val("w:numId", QStringLiteral("1"));
            x.end();
            x.empty("w:spacing", {{"w:after", QStringLiteral("40")}});
            x.empty("w:ind", {{"w:left", QStringLiteral("360")}, {"w:hanging", QStringLiteral("360")}});
            x.end();
            x.end();
        }
    }
    // Tables: the plain default and the bordered grid.
    style("table", QStringLiteral("TableNormal"), QStringLiteral("Normal Table"), true);
    x.val("w:uiPriority", QStringLiteral("99"));
    x.empty("w:semiHidden");
    x.start("w:tblPr");
    x.empty("w:tblInd", {{"w:w", QStringLiteral("0")}, {"w:type", QStringLiteral("dxa")}});
    x.start("w:tblCellMar");
    for (const char* side : {"w:top", "w:left", "w:bottom", "w:right"}) {
        const bool lr = QLatin1String(side) == QLatin1String("w:left") || QLatin1String(side) == QLatin1String("w:right");
        x.empty(side, {{"w:w", lr ? QStringLiteral("70") : QStringLiteral("0")}, {"w:type", QStringLiteral("dxa")}});
    }
    x.end();
    x.end();
    x.end();
    style("table", QStringLiteral("TableGrid"), QStringLiteral("Table Grid"), false);
    x.val("w:basedOn", QStringLiteral("TableNormal"));
    x.val("w:uiPriority", QStringLiteral("39"));
    x.start("w:pPr");
    x.empty("w:spacing",
            {{"w:after", QStringLiteral("0")}, {"w:line", QStringLiteral("240")}, {"w:lineRule", QStringLiteral("auto")}});
    x.end();
    x.start("w:tblPr");
    x.start("w:tblBorders");
    for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"})
        x.empty(side, {{"w:val", QStringLiteral("single")},
                       {"w:sz", QStringLiteral("4")},
                       {"w:space", QStringLiteral("0")},
                       {"w:color", QStringLiteral("auto")}});
    x.end();
    x.end();
    x.end();
    x.end();
    return x.finish();
}

QByteArray Document::document_xml() const {
    Xml x;
    x.start("w:document");
    x.attr("xmlns:w", W_NS);
    x.attr("xmlns:r", R_NS);
    x.attr("xmlns:wp", WP_NS);
    x.attr("xmlns:a", A_NS);
    x.attr("xmlns:pic", PIC_NS);
    x.start("w:body");
    int picture_id = 0;
    for (const Block& b : body_) {
        if (const auto* p = std::get_if<Paragraph>(&b)) write_paragraph(x, *p, picture_id);
        else if (const auto* t = std::get_if<Table>(&b)) write_table(x, *t, picture_id);
        else write_paragraph(x, Paragraph{}, picture_id, &std::get<SectionEnd>(b).section);
    }
    write_section(x, section_);
    x.end();
    x.end();
    return x.finish();
}

QByteArray Document::part(const QString& name) const {
    if (name == QLatin1String("word/document.xml")) return document_xml();
    if (name == QLatin1String("word/styles.xml")) return styles_xml();
    if (name == QLatin1String("word/numbering.xml")) return numbering_xml();
    if (name == QLatin1String("[Content_Types].xml")) return content_types_xml();
    if (name == QLatin1String("_rels/.rels")) return rels_xml({{QStringLiteral("rId1"), QStringLiteral("word/document.xml")}});
    if (name == QLatin1String("word/_rels/document.xml.rels")) {
        std::vector<std::pair<QString, QString>> rels = {{QStringLiteral("rIdStyles"), QStringLiteral("styles.xml")},
                                                         {QStringLiteral("rIdNumbering"), QStringLiteral("numbering.xml")}};
        for (size_t i = 0; i < media_.size(); ++i)
            rels.emplace_back(QStringLiteral("rIdImg%1").arg(i + 1), QStringLiteral("media/image%1.png").arg(i + 1));
        return rels_xml(rels);
    }
    return {};
}

namespace {

[[noreturn]] void zip_failed(const QString& what, zip_error_t* err) {
    const QString msg = QStringLiteral("The report file could not be made (%1: %2).")
                            .arg(what, QString::fromUtf8(zip_error_strerror(err)));
    zip_error_fini(err);
    throw FileError(msg);
}

}  // namespace

QByteArray Document::save() const {
    // The parts stay alive until the archive is closed.
    std::vector<std::pair<QString, QByteArray>> parts;
    for (const char* name : {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml",
                             "word/numbering.xml", "word/_rels/document.xml.rels"})
        parts.emplace_back(QString::fromLatin1(name), part(QString::fromLatin1(name)));
    for (size_t i = 0; i < media_.size(); ++i) parts.emplace_back(QStringLiteral("word/media/image%1.png").arg(i + 1), media_[i]);

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!buffer) zip_failed(QStringLiteral("buffer"), &err);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
    if (!za) {
        zip_source_free(buffer);
        zip_failed(QStringLiteral("open"), &err);
    }
    zip_source_keep(buffer);   // read back after zip_close
    auto discard = [&](const QString& what) {
        zip_error_set(&err, zip_error_code_zip(zip_get_error(za)), zip_error_code_system(zip_get_error(za)));
        zip_discard(za);
        zip_source_free(buffer);
        zip_failed(what, &err);
    };
    for (const auto& [name, bytes] : parts) {
        zip_source_t* src = zip_source_buffer(za, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!src) discard(name);
        if (zip_file_add(za, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            discard(name);
        }
    }
    if (zip_close(za) < 0) discard(QStringLiteral("close"));

    QByteArray out;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) < 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(buffer) < 0) {
        zip_error_set(&err, ZIP_ER_READ, 0);
        zip_source_free(buffer);
        zip_failed(QStringLiteral("read"), &err);
    }
    out.resize(qsizetype(st.size));
    zip_int64_t got = zip_source_read(buffer, out.data(), st.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&err);
    if (got < 0 || zip_uint64_t(got) != st.size) throw FileError(QStringLiteral("The report file could not be read back."));
    return out;
}

std::optional<std::pair<int, int>> png_size(const QByteArray& png) {
    static const QByteArray SIG("\x89PNG\r\n\x1a\n", 8);
    if (png.size() < 24 || !png.startsWith(SIG) || png.mid(12, 4) != "IHDR") return std::nullopt;
    auto be = [&](int at) {
        return (quint32(uchar(png[at])) << 24) | (quint32(uchar(png[at + 1])) << 16) |
               (quint32(uchar(png[at + 2])) << 8) | quint32(uchar(png[at + 3]));
    };
    const quint32 w = be(16), h = be(20);
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return std::pair{int(w), int(h)};
}

}  // namespace hzn::docx_doc
