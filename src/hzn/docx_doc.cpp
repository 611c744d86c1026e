#include "hzn/docx_doc.h"

#include "core/errors.h"
#include "core/waiting.h"
#include "hzn/brand.h"
#include "hzn/lopa.h"
#include "hzn/xlsx_book.h"

#include <QBuffer>
#include <QXmlStreamWriter>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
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

// The body of the document is written straight into one growing buffer:
// no stream writer, no indentation, nothing a reader would take as given.
class Out {
public:
    Out() { b_.resize(1 << 16); }
    QByteArray finish() {
        b_.truncate(n_);
        return std::move(b_);
    }
    void raw(std::string_view s) {
        ensure(s.size());
        std::memcpy(b_.data() + n_, s.data(), s.size());
        n_ += qsizetype(s.size());
    }
    void num(long long v) {
        ensure(24);
        char* p = b_.data() + n_;
        n_ += std::to_chars(p, p + 24, v).ptr - p;
    }
    // An element of one value: <name w:val="v"/>.
    void val(std::string_view name, std::string_view v) {
        raw("<");
        raw(name);
        raw(" w:val=\"");
        raw(v);
        raw("\"/>");
    }
    void val(std::string_view name, long long v) {
        raw("<");
        raw(name);
        raw(" w:val=\"");
        num(v);
        raw("\"/>");
    }
    // UTF-16 text as escaped UTF-8, from `from` up to `to`.
    void text(const char16_t* p, qsizetype count) {
        ensure(size_t(count) * 6);
        char* o = b_.data() + n_;
        for (qsizetype i = 0; i < count; ++i) {
            const char32_t u = p[i];
            if (u < 0x80) {
                switch (u) {
                case '&': std::memcpy(o, "&amp;", 5), o += 5; break;
                case '<': std::memcpy(o, "&lt;", 4), o += 4; break;
                case '>': std::memcpy(o, "&gt;", 4), o += 4; break;
                case '"': std::memcpy(o, "&quot;", 6), o += 6; break;
                default: *o++ = char(u);
                }
            } else if (u < 0x800) {
                *o++ = char(0xC0 | (u >> 6));
                *o++ = char(0x80 | (u & 0x3F));
            } else if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000) {
                const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (char32_t(p[++i]) - 0xDC00);
                *o++ = char(0xF0 | (c >> 18));
                *o++ = char(0x80 | ((c >> 12) & 0x3F));
                *o++ = char(0x80 | ((c >> 6) & 0x3F));
                *o++ = char(0x80 | (c & 0x3F));
            } else if (u >= 0xD800 && u < 0xE000) {
                // a lone surrogate: cleaned away before, never written
            } else {
                *o++ = char(0xE0 | (u >> 12));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
            }
        }
        n_ = o - b_.data();
    }
    void text(const QString& s) { text(reinterpret_cast<const char16_t*>(s.constData()), s.size()); }

private:
    void ensure(size_t extra) {
        if (size_t(n_) + extra <= size_t(b_.size())) return;
        b_.resize(std::max<qsizetype>(b_.size() * 2, n_ + qsizetype(extra)));
    }
    QByteArray b_;
    qsizetype n_ = 0;
};

// A run's text: a line feed, a lone carriage return and a carriage return
// followed by a line feed each become one line break, a tab a tab stop.
void write_text(Out& x, const QString& raw) {
    const QString text = xlsx::xml_clean(raw);
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    auto plain = [&](qsizetype from, qsizetype to) {
        if (from >= to) return;
        // Spaces at either end or side by side are kept only when the
        // text says so; elsewhere the default serves.
        bool keep = p[from] == u' ' || p[to - 1] == u' ';
        for (qsizetype i = from + 1; i < to && !keep; ++i) keep = p[i] == u' ' && p[i - 1] == u' ';
        x.raw(keep ? "<w:t xml:space=\"preserve\">" : "<w:t>");
        x.text(p + from, to - from);
        x.raw("</w:t>");
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c != u'\n' && c != u'\t' && c != u'\r') continue;
        plain(start, i);
        start = i + 1;
        if (c == u'\t') {
            x.raw("<w:tab/>");
        } else if (c == u'\r' && i + 1 < n && p[i + 1] == u'\n') {
            // the line feed that follows makes the break
        } else {
            x.raw("<w:br/>");
        }
    }
    plain(start, n);
}

void write_picture(Out& x, const Run& r, int id) {
    std::string cx = std::to_string(r.cx), cy = std::to_string(r.cy);
    x.raw("<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"");
    x.raw(cx);
    x.raw("\" cy=\"");
    x.raw(cy);
    x.raw("\"/><wp:docPr id=\"");
    x.num(id);
    x.raw("\" name=\"Picture ");
    x.num(id);
    x.raw("\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
          "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
          "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"image");
    x.num(r.picture + 1);
    x.raw(".png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdImg");
    x.num(r.picture + 1);
    x.raw("\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
          "<a:ext cx=\"");
    x.raw(cx);
    x.raw("\" cy=\"");
    x.raw(cy);
    x.raw("\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
          "</a:graphic></wp:inline></w:drawing>");
}

void write_run(Out& x, const Run& r, int& picture_id) {
    x.raw("<w:r>");
    const bool props = !r.font.isEmpty() || r.bold || r.italic || !r.color.isEmpty() || r.size || r.underline;
    if (props) {
        x.raw("<w:rPr>");
        if (!r.font.isEmpty()) {
            const QString f = xlsx::xml_clean(r.font);
            x.raw("<w:rFonts w:ascii=\"");
            x.text(f);
            x.raw("\" w:hAnsi=\"");
            x.text(f);
            x.raw("\" w:cs=\"");
            x.text(f);
            x.raw("\"/>");
        }
        if (r.bold) x.raw("<w:b/>");
        if (r.italic) x.raw("<w:i/>");
        if (!r.color.isEmpty()) {
            x.raw("<w:color w:val=\"");
            x.text(r.color);
            x.raw("\"/>");
        }
        if (r.size) {
            const long long hp = static_cast<long long>(std::nearbyint(*r.size * 2));
            x.val("w:sz", hp);
            x.val("w:szCs", hp);
        }
        if (r.underline) x.raw("<w:u w:val=\"single\"/>");
        x.raw("</w:rPr>");
    }
    if (r.picture >= 0) write_picture(x, r, ++picture_id);
    write_text(x, r.text);
    if (r.page_break) x.raw("<w:br w:type=\"page\"/>");
    x.raw("</w:r>");
}

void write_section(Out& x, const Section& s) {
    x.raw("<w:sectPr>");
    if (s.new_page) x.raw("<w:type w:val=\"nextPage\"/>");
    x.raw("<w:pgSz w:w=\"");
    x.num(twips(s.width));
    x.raw("\" w:h=\"");
    x.num(twips(s.height));
    x.raw(s.landscape ? "\" w:orient=\"landscape\"/>" : "\"/>");
    const std::pair<const char*, double> margins[] = {{"<w:pgMar w:top=\"", s.top},       {"\" w:right=\"", s.right},
                                                      {"\" w:bottom=\"", s.bottom},       {"\" w:left=\"", s.left},
                                                      {"\" w:header=\"", s.header},       {"\" w:footer=\"", s.footer}};
    for (const auto& [name, cm] : margins) {
        x.raw(name);
        x.num(twips(cm));
    }
    x.raw("\" w:gutter=\"0\"/><w:cols w:space=\"720\"/><w:docGrid w:linePitch=\"360\"/></w:sectPr>");
}

void write_paragraph(Out& x, const Paragraph& p, int& picture_id, const Section* ends = nullptr) {
    const bool styled = !p.style.isEmpty() && p.style != QLatin1String("Normal");
    if (!styled && p.align.isEmpty() && !ends && p.runs.empty()) {
        x.raw("<w:p/>");
        return;
    }
    x.raw("<w:p>");
    if (styled || !p.align.isEmpty() || ends) {
        x.raw("<w:pPr>");
        if (styled) {
            x.raw("<w:pStyle w:val=\"");
            x.text(p.style);
            x.raw("\"/>");
        }
        if (!p.align.isEmpty()) {
            x.raw("<w:jc w:val=\"");
            x.text(p.align);
            x.raw("\"/>");
        }
        if (ends) write_section(x, *ends);
        x.raw("</w:pPr>");
    }
    for (const Run& r : p.runs) write_run(x, r, picture_id);
    x.raw("</w:p>");
}

// Whether a row laid out at `grid` is surely no taller than `room_cm`.
bool row_fits(const Row& row, const std::vector<double>& grid, int margin, double normal_size, double room_cm);

// `page_cm`: the text height of the table's page.  A row that fits on a
// page is kept on one; a taller one may break, since a reader would cut it
// off at the page's foot.
void write_table(Out& x, const Table& t, int& picture_id, double normal_size, double page_cm) {
    const std::vector<double> grid = t.grid(normal_size);
    x.raw("<w:tbl><w:tblPr><w:tblStyle w:val=\"");
    x.text(t.style);
    x.raw("\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>");
    if (t.margin != Table::MARGIN) {
        x.raw("<w:tblCellMar><w:left w:w=\"");
        x.num(t.margin);
        x.raw("\" w:type=\"dxa\"/><w:right w:w=\"");
        x.num(t.margin);
        x.raw("\" w:type=\"dxa\"/></w:tblCellMar>");
    }
    x.raw("<w:tblLook w:val=\"04A0\" w:firstRow=\"1\" w:lastRow=\"0\" "
          "w:firstColumn=\"1\" w:lastColumn=\"0\" w:noHBand=\"0\" w:noVBand=\"1\"/></w:tblPr><w:tblGrid>");
    std::vector<int> grid_twips;
    grid_twips.reserve(grid.size());
    for (double g : grid) {
        grid_twips.push_back(twips(g));
        x.raw("<w:gridCol w:w=\"");
        x.num(grid_twips.back());
        x.raw("\"/>");
    }
    x.raw("</w:tblGrid>");
    for (const Row& row : t.rows) {
        waiting::tick();   // a long table: the progress dialog keeps painting
        x.raw(row_fits(row, grid, t.margin, normal_size, page_cm) ? "<w:tr><w:trPr><w:cantSplit/></w:trPr>" : "<w:tr>");
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const Cell& cell = row.cells[c];
            if (cell.covered) continue;
            x.raw("<w:tc>");
            // The cell's properties in the order the schema gives them.  A
            // cell as wide as its grid column takes the grid's width, and so
            // does every cell of a table whose widths are shares.
            int width = -1;
            if (cell.span == 1 && cell.width && !t.keep_words) {
                const int w = twips(*cell.width);
                if (c >= grid_twips.size() || w != grid_twips[c]) width = w;
            } else if (cell.span > 1) {
                double cm = 0;
                for (size_t k = c; k < c + size_t(cell.span) && k < grid.size(); ++k) cm += grid[k];
                width = twips(cm);
            }
            const bool props = width >= 0 || cell.span > 1 || cell.vmerge != Cell::VMerge::None || !cell.fill.isEmpty();
            if (props) {
                x.raw("<w:tcPr>");
                if (width >= 0) {
                    x.raw("<w:tcW w:w=\"");
                    x.num(width);
                    x.raw("\" w:type=\"dxa\"/>");
                }
                if (cell.span > 1) x.val("w:gridSpan", cell.span);
                if (cell.vmerge == Cell::VMerge::Restart) x.raw("<w:vMerge w:val=\"restart\"/>");
                else if (cell.vmerge == Cell::VMerge::Continue) x.raw("<w:vMerge/>");
                if (!cell.fill.isEmpty()) {
                    x.raw("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"");
                    x.text(xlsx::xml_clean(cell.fill));
                    x.raw("\"/>");
                }
                x.raw("</w:tcPr>");
            }
            if (cell.paragraphs.empty()) {
                x.raw("<w:p/>");
            } else {
                for (const Paragraph& p : cell.paragraphs) write_paragraph(x, p, picture_id);
            }
            x.raw("</w:tc>");
        }
        x.raw("</w:tr>");
    }
    x.raw("</w:tbl>");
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

namespace {

// Advance widths of the printable ASCII characters, in thousandths of an em
// rounded up, in the faces a reader lays the report out in: the report font
// Calibri, or Carlito, its metric twin, which LibreOffice puts in its place
// (regular and bold), and DejaVu Sans, the face fontconfig falls back to
// where neither is installed (regular and bold, some 36 per cent wider;
// Liberation Sans lies between).  Any other character counts a full em.
enum Face { REPORT_REGULAR, REPORT_BOLD, FALLBACK_REGULAR, FALLBACK_BOLD };
constexpr short ADVANCE[4][95] = {
    {   // Carlito (Calibri)
         227,  326,  401,  498,  507,  715,  683,  221,  304,  304,  498,  498,  250,  307,  253,  387,  //  !"#$%&'()*+,-./
         507,  507,  507,  507,  507,  507,  507,  507,  507,  507,  268,  268,  498,  498,  498,  464,  // 0-9 :;<=>?
         894,  579,  544,  534,  616,  489,  460,  631,  623,  252,  319,  520,  421,  855,  646,  663,  // @A-O
         517,  673,  543,  460,  488,  642,  568,  890,  519,  488,  469,  307,  387,  307,  498,  498,  // P-Z [ \ ] ^ _
         291,  479,  526,  423,  526,  498,  306,  471,  526,  230,  240,  455,  230,  799,  526,  528,  // `a-o
         526,  526,  349,  392,  335,  526,  452,  715,  434,  453,  395,  315,  461,  315,  498},  // p-z {|}~
    {   // Carlito Bold
         227,  326,  439,  498,  507,  729,  705,  234,  312,  312,  498,  498,  258,  307,  268,  430,  //  !"#$%&'()*+,-./
         507,  507,  507,  507,  507,  507,  507,  507,  507,  507,  276,  276,  498,  498,  498,  464,  // 0-9 :;<=>?
         899,  606,  561,  530,  631,  488,  459,  638,  631,  267,  332,  547,  423,  874,  659,  677,  // @A-O
         533,  686,  563,  473,  496,  653,  592,  907,  551,  520,  478,  325,  430,  325,  498,  498,  // P-Z [ \ ] ^ _
         301,  494,  537,  419,  537,  504,  317,  475,  537,  246,  256,  480,  246,  814,  537,  538,  // `a-o
         537,  537,  356,  399,  347,  537,  474,  746,  460,  474,  398,  344,  476,  344,  498},  // p-z {|}~
    {   // DejaVu Sans
         318,  401,  460,  838,  637,  951,  780,  275,  391,  391,  500,  838,  318,  361,  318,  337,  //  !"#$%&'()*+,-./
         637,  637,  637,  637,  637,  637,  637,  637,  637,  637,  337,  337,  838,  838,  838,  531,  // 0-9 :;<=>?
        1000,  685,  686,  699,  770,  632,  576,  775,  752,  295,  295,  656,  558,  863,  748,  788,  // @A-O
         603,  788,  695,  635,  611,  732,  685,  989,  686,  611,  686,  391,  337,  391,  838,  500,  // P-Z [ \ ] ^ _
         500,  613,  635,  550,  635,  616,  353,  635,  634,  278,  278,  580,  278,  975,  634,  612,  // `a-o
         635,  635,  412,  521,  393,  634,  592,  818,  592,  592,  525,  637,  337,  637,  838},  // p-z {|}~
    {   // DejaVu Sans Bold
         349,  457,  521,  838,  696, 1002,  873,  307,  457,  457,  523,  838,  380,  415,  380,  366,  //  !"#$%&'()*+,-./
         696,  696,  696,  696,  696,  696,  696,  696,  696,  696,  400,  400,  838,  838,  838,  581,  // 0-9 :;<=>?
        1000,  774,  763,  734,  831,  684,  684,  821,  837,  373,  373,  775,  638,  996,  837,  851,  // @A-O
         733,  851,  770,  721,  683,  812,  774, 1103,  771,  725,  726,  457,  366,  457,  838,  500,  // P-Z [ \ ] ^ _
         500,  675,  716,  593,  716,  679,  436,  716,  712,  343,  343,  665,  343, 1042,  712,  687,  // `a-o
         716,  716,  494,  596,  478,  712,  652,  924,  645,  652,  582,  712,  366,  712,  838},  // p-z {|}~
};

// Centimetres per thousandth of an em at one point, with a margin of 4 per
// cent for the rounding of the renderers.
constexpr double CM_PER_UNIT_PT = 1.04 * 2.54 / 72.0 / 1000.0;
// A cell's room beside its text: the cell margins left and right, the
// borders (half a point each) and a little air.
inline double cell_pad_cm(int margin_twips) { return 2 * margin_twips * 2.54 / 1440.0 + 0.06; }

inline int advance(char16_t c, Face face) { return c >= 32 && c < 127 ? ADVANCE[face][c - 32] : 1000; }

// A place inside a word where a renderer may end a line: after a hyphen, a
// slash or a dash that something follows.
inline bool breaks_after(char16_t c) { return c == u'-' || c == u'/' || c == u'\u2013' || c == u'\u2014'; }

// Demand of one column's texts in thousandths of an em times points: the
// widest line in the report font, and in each face the widest text that
// must not break: every word of the header rows and every word of up to
// WHOLE_WORD_CHARS characters elsewhere (dates, numbers, references,
// ordinary words).  In a text of two words, one a renderer could break
// inside ("Target /yr", "Verified 2027-04-15") counts with the word before
// it, so that the line ends at the blank, not inside the word; running text
// may break there.  `firm` holds the words that come first when the table
// is too narrow for all of them: heading words, the words of a cell of one
// or two words (a value, a reference, a date, a status) and every word
// holding a digit (a number, a reference or a date within running text).
//
// A column none of whose data cells holds running text (more than two
// words in a paragraph) is a column of values: its heading may take two
// lines, so there a heading's words count alone (`alone`, `firm_alone`),
// except where a width would let a renderer end the heading's first line
// inside its second word ("Target /" over "yr"): each such pair leaves a
// band of widths to avoid (`bands`).
struct Demand {
    // One heading of two words, the second breakable: the widths in each
    // face from which its first line could end inside the second word (`lo`)
    // up to the whole heading (`hi`).
    struct Band {
        double lo[2] = {0, 0}, hi[2] = {0, 0};
    };
    double line = 0;
    double token[2] = {0, 0};   // report font, fallback face
    double firm = 0;            // report font
    double alone[2] = {0, 0};   // as `token`, a heading's words alone
    double firm_alone = 0;
    bool text = false;          // a data cell holds running text
    std::vector<Band> bands;
};

// The number of words of a paragraph, up to three.
int words_of(const Paragraph& p) {
    int n = 0;
    bool in_word = false;
    for (const Run& r : p.runs)
        for (const QChar c : r.text) {
            const bool blank = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
            if (!blank && !in_word && ++n > 2) return n;
            in_word = !blank;
        }
    return n;
}

void measure(const Paragraph& p, double normal_size, bool header, Demand& d) {
    const int words = words_of(p);
    const bool pairs = words <= 2;
    if (!header && !pairs) d.text = true;
    double line = 0;
    // Per face: the current word, the word before it on the line (0 when
    // it does not count), the blank between them and the current word up
    // to its first place of a break.
    double word[2] = {0, 0}, before[2] = {0, 0}, blank[2] = {0, 0}, prefix[2] = {0, 0};
    qsizetype word_chars = 0;
    bool breakable = false, digit = false;
    char16_t prev = 0;
    auto end_word = [&] {
        const bool counts = word_chars > 0 && (header || word_chars <= WHOLE_WORD_CHARS);
        const bool firm = counts && (header || pairs || digit);
        const bool joined = counts && pairs && breakable && before[0] > 0;
        if (joined && header) d.bands.emplace_back();
        for (int f = 0; f < 2; ++f) {
            if (counts) {
                const double w = joined ? std::max(word[f], before[f] + blank[f] + word[f]) : word[f];
                const double a = header ? word[f] : w;
                d.token[f] = std::max(d.token[f], w);
                d.alone[f] = std::max(d.alone[f], a);
                if (f == 0 && firm) {
                    d.firm = std::max(d.firm, w);
                    d.firm_alone = std::max(d.firm_alone, a);
                }
                if (joined && header) {
                    d.bands.back().lo[f] = before[f] + blank[f] + prefix[f];
                    d.bands.back().hi[f] = w;
                }
            }
            if (word_chars > 0) before[f] = counts ? word[f] : 0;
            word[f] = 0;
        }
        word_chars = 0;
        breakable = digit = false;
    };
    for (const Run& r : p.runs) {
        const double pt = r.size.value_or(normal_size);
        const Face faces[2] = {r.bold ? REPORT_BOLD : REPORT_REGULAR, r.bold ? FALLBACK_BOLD : FALLBACK_REGULAR};
        const char16_t* s = reinterpret_cast<const char16_t*>(r.text.constData());
        const qsizetype n = r.text.size();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = s[i];
            if (c == u'\n' || c == u'\r') {
                end_word();
                before[0] = before[1] = 0;
                d.line = std::max(d.line, line);
                line = 0;
                continue;
            }
            line += advance(c, faces[0]) * pt;
            if (c == u' ' || c == u'\t') {
                end_word();
                for (int f = 0; f < 2; ++f) blank[f] = advance(u' ', faces[f]) * pt;
            } else {
                if (word_chars > 0 && breaks_after(prev) && !breakable) {
                    breakable = true;
                    for (int f = 0; f < 2; ++f) prefix[f] = word[f];
                }
                if (c >= u'0' && c <= u'9') digit = true;
                for (int f = 0; f < 2; ++f) word[f] += advance(c, faces[f]) * pt;
                ++word_chars;
            }
            prev = c;
        }
    }
    end_word();
    d.line = std::max(d.line, line);
}

// Whether a column of values that is as wide as its words alone need is
// clear of the bands of its two-word headings in both faces: there the
// renderer either ends the first line at the blank or holds the heading
// whole.  A few per cent either side allow for the renderers' rounding.
bool clear_of_bands(const Demand& d) {
    // The text room of such a column, in the units of the demand: the
    // widths' margin of 4 per cent and the air beside the borders.
    const double room = std::max(d.alone[0], d.alone[1]) * 1.04 + 0.025 / (CM_PER_UNIT_PT / 1.04);
    for (const Demand::Band& b : d.bands)
        for (int f = 0; f < 2; ++f)
            if (room >= b.lo[f] * 0.97 && room < b.hi[f] * 1.03) return false;
    return true;
}

// The height of a line per point of its text, in the faces of the report
// (Calibri 1.22 em, DejaVu Sans 1.16 em) with some room to spare.
constexpr double LINE_PER_PT = 1.25;

// The points of height of a paragraph's lines wrapped at `room` (in the
// units of the demand), each character at the wider of the two faces.
double paragraph_height(const Paragraph& p, double room, double normal_size) {
    double tallest_pt = 0, line = 0, word = 0, blank = 0;
    int lines = 1;
    auto end_word = [&] {
        if (word <= 0) return;
        if (line > 0 && line + blank + word > room) {
            ++lines;
            line = 0;
        }
        if (line > 0) line += blank;
        // A word wider than the line breaks inside, on as many lines as it needs.
        while (line + word > room && word > room) {
            ++lines;
            word -= room;
        }
        line += word;
        word = 0;
    };
    for (const Run& r : p.runs) {
        const double pt = r.size.value_or(normal_size);
        tallest_pt = std::max(tallest_pt, pt);
        const Face a = r.bold ? REPORT_BOLD : REPORT_REGULAR, b = r.bold ? FALLBACK_BOLD : FALLBACK_REGULAR;
        for (const QChar qc : r.text) {
            const char16_t c = qc.unicode();
            if (c == u'\n' || c == u'\r') {
                end_word();
                ++lines;
                line = 0;
            } else if (c == u' ' || c == u'\t') {
                end_word();
                blank = std::max(advance(u' ', a), advance(u' ', b)) * pt;
            } else {
                word += std::max(advance(c, a), advance(c, b)) * pt;
            }
        }
    }
    end_word();
    if (tallest_pt <= 0) tallest_pt = normal_size;
    return lines * tallest_pt * LINE_PER_PT;
}

bool row_fits(const Row& row, const std::vector<double>& grid, int margin, double normal_size, double room_cm) {
    const double pad = cell_pad_cm(margin);
    const double room_pt = (room_cm * 0.95 - 0.1) * 72.0 / 2.54;
    double tallest_pt = 0;
    for (size_t c = 0; c < row.cells.size(); ++c) {
        const Cell& cell = row.cells[c];
        if (cell.covered) continue;
        // A cell of short texts fits whatever its width: no line holds less
        // than one character.
        double most_pt = 0;
        for (const Paragraph& p : cell.paragraphs) {
            double pt = normal_size;
            qsizetype chars = 0;
            for (const Run& r : p.runs) {
                if (r.size) pt = std::max(pt, *r.size);
                chars += r.text.size();
            }
            most_pt += double(chars + 1) * pt * LINE_PER_PT;
        }
        if (most_pt <= room_pt) continue;
        double width = 0;
        for (size_t k = c; k < c + size_t(std::max(cell.span, 1)) && k < grid.size(); ++k) width += grid[k];
        const double room = std::max(width - pad, 0.1) / CM_PER_UNIT_PT;
        double pt = 0;
        for (const Paragraph& p : cell.paragraphs) pt += paragraph_height(p, room, normal_size);
        tallest_pt = std::max(tallest_pt, pt);
    }
    // The borders and a little air.
    return lopa::at_most(tallest_pt * 2.54 / 72.0 + 0.1, room_cm * 0.95);
}

// The least widths of some columns that share `room` centimetres, tier by
// tier: the firm words of each, then all its words in the report font,
// then in the fallback face too.  In a tier that does not fit, what the
// tier below leaves goes to the columns that need the least more first;
// when even the firm words do not fit, each column keeps them and the
// table is wider than `room`.
// Returns the number of tiers that fit (3: all of them).
int least_widths(const std::vector<size_t>& cols, double room, const std::vector<double>& firm,
                  const std::vector<double>& must, const std::vector<double>& want, std::vector<double>& out) {
    const std::vector<double>* tiers[3] = {&firm, &must, &want};
    double sums[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
        for (size_t c : cols) sums[k] += (*tiers[k])[c];
    for (int k = 0; k < 3; ++k) {
        if (lopa::at_most(sums[k], room)) continue;
        if (k == 0) {
            for (size_t c : cols) out[c] = firm[c];
            return 0;
        }
        // The columns that need the least to reach the tier reach it first,
        // so that as many columns as can hold their words whole.
        const std::vector<double>& lo = *tiers[k - 1];
        const std::vector<double>& hi = *tiers[k];
        std::vector<size_t> order(cols);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return hi[a] - lo[a] < hi[b] - lo[b]; });
        double left = room - sums[k - 1];
        for (size_t c : order) {
            const double add = std::min(hi[c] - lo[c], std::max(0.0, left));
            out[c] = lo[c] + add;
            left -= add;
        }
        return k;
    }
    for (size_t c : cols) out[c] = want[c];
    return 3;
}

}  // namespace

std::vector<double> Table::grid(double normal_size) const { return layout(normal_size, nullptr); }

bool Table::words_fit(double normal_size) const {
    bool fits = true;
    layout(normal_size, &fits);
    return fits;
}

std::vector<double> Table::layout(double normal_size, bool* words_fit) const {
    std::vector<double> g(size_t(std::max(columns, 0)), default_width);
    std::vector<bool> known(g.size(), false);
    for (const Row& row : rows)
        for (size_t c = 0; c < row.cells.size() && c < g.size(); ++c) {
            const Cell& cell = row.cells[c];
            if (!known[c] && !cell.covered && cell.span == 1 && cell.width) {
                g[c] = *cell.width;
                known[c] = true;
            }
        }
    if (!fit) return g;
    const double total = default_width * double(g.size());
    std::vector<size_t> open, all;
    double left = total;
    for (size_t c = 0; c < g.size(); ++c) {
        all.push_back(c);
        if (known[c]) left -= g[c];
        else open.push_back(c);
    }
    const std::vector<size_t>& measured = keep_words ? all : open;
    if (measured.empty()) return g;
    std::vector<Demand> demand(g.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        waiting::tick();
        const bool header = int(r) < header_rows;
        for (size_t c : measured) {
            if (c >= rows[r].cells.size()) continue;
            const Cell& cell = rows[r].cells[c];
            if (cell.covered || cell.span != 1) continue;
            for (const Paragraph& p : cell.paragraphs) measure(p, normal_size, header, demand[c]);
        }
    }
    // Least widths: `firm` holds the firm words in the report font, `must`
    // every word, `want` the words in the fallback face too; `hi` is the
    // width of the widest line.  `values`: the open columns of values whose
    // headings' words count alone, where beside them a column of running
    // text takes what they leave.
    std::vector<double> firm(g.size()), must(g.size()), want(g.size()), hi(g.size());
    std::vector<bool> values(g.size(), false);
    const double pad = cell_pad_cm(margin);
    auto tiers = [&] {
        for (size_t c : measured) {
            const Demand& d = demand[c];
            const bool alone = values[c];
            firm[c] = (alone ? d.firm_alone : d.firm) * CM_PER_UNIT_PT + pad;
            must[c] = std::max(firm[c], (alone ? d.alone[0] : d.token[0]) * CM_PER_UNIT_PT + pad);
            want[c] = std::max(must[c], (alone ? d.alone[1] : d.token[1]) * CM_PER_UNIT_PT + pad);
            hi[c] = std::max(want[c], d.line * CM_PER_UNIT_PT + pad);
        }
    };
    bool running = false;
    for (size_t c : open) running = running || demand[c].text;
    if (running)
        for (size_t c : open) values[c] = !demand[c].text && clear_of_bands(demand[c]);
    tiers();
    // The open columns share what the given ones leave: their words first,
    // then the rest in proportion to their texts; beside running text the
    // columns of values keep just what their words need.
    bool fits = true;
    std::vector<double> g0 = g;
    int open_tiers = open.empty() ? 3 : least_widths(open, left, firm, must, want, g);
    if (open_tiers < 3 && running) {
        // Too narrow for every word: every heading keeps its words together.
        std::fill(values.begin(), values.end(), false);
        tiers();
        g = g0;
        open_tiers = least_widths(open, left, firm, must, want, g);
    }
    if (!keep_words) fits = open_tiers >= 2;
    if (open_tiers == 3) {
        double room = left, sum_want = 0, sum_hi = 0;
        for (size_t c : open) {
            if (values[c]) {
                g[c] = want[c];
                room -= want[c];
                continue;
            }
            sum_want += want[c];
            sum_hi += hi[c];
        }
        for (size_t c : open) {
            if (values[c]) continue;
            if (lopa::at_most(sum_hi, room)) g[c] = hi[c] * room / sum_hi;
            else g[c] = want[c] + (room - sum_want) * (hi[c] - want[c]) / (sum_hi - sum_want);
        }
    }
    if (keep_words) {
        // Every column keeps its share (the given width or the fitted one)
        // unless its words need more; those columns get their least width
        // and the others give it up in proportion to their shares, so that
        // the table keeps its width.
        double width = 0;
        for (size_t c : all) width += g[c];
        std::vector<double> least(g.size());
        fits = least_widths(all, width, firm, must, want, least) >= 2;
        double sum_least = 0;
        bool short_of = false;
        for (size_t c : all) {
            sum_least += least[c];
            short_of = short_of || g[c] < least[c];
        }
        if (short_of && lopa::at_most(width, sum_least)) {
            g = least;
        } else if (short_of) {
            std::vector<bool> held(g.size(), false);
            for (bool again = true; again;) {
                again = false;
                double free_share = 0, free_room = width;
                for (size_t c : all) {
                    if (held[c]) free_room -= least[c];
                    else free_share += g[c];
                }
                const double scale = free_share > 0 ? free_room / free_share : 0;
                for (size_t c : all)
                    if (!held[c] && g[c] * scale < least[c]) held[c] = again = true;
                if (!again) {
                    for (size_t c : all) g[c] = held[c] ? least[c] : g[c] * scale;
                }
            }
        }
    }
    if (words_fit) *words_fit = fits;
    return g;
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
        x.empty(side, {{"w:w", lr ? QString::number(Table::MARGIN) : QStringLiteral("0")}, {"w:type", QStringLiteral("dxa")}});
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
    Out x;
    x.raw("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
          "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
          "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
          "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>");
    int picture_id = 0;
    // Each block lies in the section that the next section end closes, the
    // last ones in the last section.
    std::vector<const Section*> section_of(body_.size(), &section_);
    for (size_t i = body_.size(); i-- > 0;) {
        if (const auto* end = std::get_if<SectionEnd>(&body_[i])) section_of[i] = &end->section;
        else if (i + 1 < body_.size()) section_of[i] = section_of[i + 1];
    }
    for (size_t i = 0; i < body_.size(); ++i) {
        const Block& b = body_[i];
        waiting::tick();
        if (const auto* p = std::get_if<Paragraph>(&b)) write_paragraph(x, *p, picture_id);
        else if (const auto* t = std::get_if<Table>(&b)) write_table(x, *t, picture_id, normal_size, section_of[i]->text_height());
        else write_paragraph(x, Paragraph{}, picture_id, &std::get<SectionEnd>(b).section);
    }
    write_section(x, section_);
    x.raw("</w:body></w:document>");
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
        const zip_int64_t index = zip_file_add(za, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            discard(name);
        }
        // Pictures are compressed already; the text parts take the fast
        // level of deflate (the body of a large report is tens of megabytes).
        const bool picture = name.endsWith(QLatin1String(".png"));
        if (zip_set_file_compression(za, zip_uint64_t(index), picture ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     picture ? 0 : 1) < 0)
            discard(name);
    }
    // Packing is one long call: the progress dialog keeps painting meanwhile
    // (the call touches only this archive and the parts' bytes).
    int closed = 0;
    waiting::run([&] { closed = zip_close(za); });
    if (closed < 0) discard(QStringLiteral("close"));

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
