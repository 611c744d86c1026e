// The Word report beside a raw writer of the same document: at 1,000 and
// 10,000 worksheet rows, export_docx (copy of the study, the whole report
// build and the file) beside a plain writer that walks the finished
// document (the same paragraphs, runs, tables, shading, merges and
// pictures) with string appends and hands the parts to libzip.  Prints the
// medians, the sizes of document.xml and the ratios (target: at most 3x).
// Reports only; always exits 0.
//
//     QT_QPA_PLATFORM=offscreen bench_docx_raw [repetitions]
#include "hzn/exports.h"
#include "hzn/exports_docx.h"
#include "size_pair.h"
#include "support/builder.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <zip.h>

using namespace hzn;

namespace {

// ------------------------------------------------------------------ the raw writer

void esc(std::string& o, const QString& s) {
    const QByteArray u = s.toUtf8();
    for (char c : u) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        default:
            // Control characters other than tab and newline are dropped, since XML 1.0 forbids
            // nearly all of them even when escaped. The cast matters where char is signed: the
            // bytes of a multi-byte UTF-8 character would be negative there and be dropped too.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') o += c;
        }
    }
}

// `pic` is the number of pictures written so far in the whole document. It is passed by reference
// through paragraphs and tables so that each drawing gets an id of its own.
void raw_run(std::string& o, const docx_doc::Run& r, int& pic) {
    o += "<w:r>";
    // The properties element is left out when nothing is set. Inside it the order is fixed by the
    // WordprocessingML schema (font, bold, italic, colour, size, underline), so a new property has
    // to go in its place, not at the end.
    if (r.bold || r.italic || r.underline || r.size || !r.color.isEmpty() || !r.font.isEmpty()) {
        o += "<w:rPr>";
        if (!r.font.isEmpty()) {
            o += "<w:rFonts w:ascii=\"";
            esc(o, r.font);
            o += "\"/>";
        }
        if (r.bold) o += "<w:b/>";
        if (r.italic) o += "<w:i/>";
        if (!r.color.isEmpty()) {
            o += "<w:color w:val=\"";
            esc(o, r.color);
            o += "\"/>";
        }
        if (r.size) {
            // Word counts font sizes in half-points, rounded here to the nearest: 11 points give
            // 22.5, cut to 22.
            const std::string hp = std::to_string(int(*r.size * 2 + 0.5));
            o += "<w:sz w:val=\"" + hp + "\"/><w:szCs w:val=\"" + hp + "\"/>";
        }
        if (r.underline) o += "<w:u w:val=\"single\"/>";
        o += "</w:rPr>";
    }
    // A negative index means the run has no picture. The index counts from 0 and the names from 1,
    // so picture 0 uses rIdImg1, the id raw_write gives the first media file. A picture shown
    // twice shares that id but gets two drawing numbers.
    if (r.picture >= 0) {
        const std::string n = std::to_string(++pic), cx = std::to_string(r.cx), cy = std::to_string(r.cy),
                          img = std::to_string(r.picture + 1);
        o += "<w:drawing><wp:inline><wp:extent cx=\"" + cx + "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + n +
             "\" name=\"Picture " + n +
             "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
             "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"image" + img + ".png\"/><pic:cNvPicPr/></pic:nvPicPr>"
             "<pic:blipFill><a:blip r:embed=\"rIdImg" + img + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
             "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy +
             "\"/></a:xfrm><a:prstGeom prst=\"rect\"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline>"
             "</w:drawing>";
    }
    if (!r.text.isEmpty()) {
        o += "<w:t xml:space=\"preserve\">";
        esc(o, r.text);
        o += "</w:t>";
    }
    if (r.page_break) o += "<w:br w:type=\"page\"/>";
    o += "</w:r>";
}

void raw_paragraph(std::string& o, const docx_doc::Paragraph& p, int& pic) {
    o += "<w:p>";
    if (!p.style.isEmpty() || !p.align.isEmpty()) {
        o += "<w:pPr>";
        if (!p.style.isEmpty()) {
            o += "<w:pStyle w:val=\"";
            esc(o, p.style);
            o += "\"/>";
        }
        if (!p.align.isEmpty()) {
            o += "<w:jc w:val=\"";
            esc(o, p.align);
            o += "\"/>";
        }
        o += "</w:pPr>";
    }
    for (const docx_doc::Run& r : p.runs) raw_run(o, r, pic);
    o += "</w:p>";
}

// Writes the page size and margins in twips, twentieths of a point. Landscape only adds the
// orientation mark: width and height are written as they stand, so the section must already hold
// them turned.
void raw_section(std::string& o, const docx_doc::Section& s) {
    o += "<w:sectPr><w:pgSz w:w=\"" + std::to_string(docx_doc::twips(s.width)) + "\" w:h=\"" +
         std::to_string(docx_doc::twips(s.height)) + (s.landscape ? "\" w:orient=\"landscape\"/>" : "\"/>") +
         "<w:pgMar w:top=\"" + std::to_string(docx_doc::twips(s.top)) + "\" w:right=\"" +
         std::to_string(docx_doc::twips(s.right)) + "\" w:bottom=\"" + std::to_string(docx_doc::twips(s.bottom)) +
         "\" w:left=\"" + std::to_string(docx_doc::twips(s.left)) + "\"/></w:sectPr>";
}

void raw_table(std::string& o, const docx_doc::Table& t, int& pic) {
    o += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr><w:tblGrid>";
    // The grid comes before the rows, so each column's width is searched for first: the first row
    // with a width on an unmerged cell decides. If row 0 merges columns 0 and 1, their widths come
    // from a later row, or stay at the default when no row gives one.
    for (int c = 0; c < t.columns; ++c) {
        double w = t.default_width;
        for (const docx_doc::Row& row : t.rows)
            if (size_t(c) < row.cells.size() && row.cells[size_t(c)].width && row.cells[size_t(c)].span == 1) {
                w = *row.cells[size_t(c)].width;
                break;
            }
        o += "<w:gridCol w:w=\"" + std::to_string(docx_doc::twips(w)) + "\"/>";
    }
    o += "</w:tblGrid>";
    for (const docx_doc::Row& row : t.rows) {
        o += "<w:tr>";
        for (const docx_doc::Cell& c : row.cells) {
            // A covered cell keeps the cell index equal to the column index, as the width search
            // above needs. The gridSpan of the cell that covers it already takes its place in the
            // file, so writing it too would give the row too many columns.
            if (c.covered) continue;
            o += "<w:tc>";
            if (c.span > 1 || c.vmerge != docx_doc::Cell::VMerge::None || !c.fill.isEmpty()) {
                o += "<w:tcPr>";
                if (c.span > 1) o += "<w:gridSpan w:val=\"" + std::to_string(c.span) + "\"/>";
                // Unlike covered cells, the lower cells of a vertical merge are written, each with
                // a bare vMerge that continues the one marked "restart".
                if (c.vmerge == docx_doc::Cell::VMerge::Restart) o += "<w:vMerge w:val=\"restart\"/>";
                else if (c.vmerge == docx_doc::Cell::VMerge::Continue) o += "<w:vMerge/>";
                if (!c.fill.isEmpty()) {
                    o += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"";
                    esc(o, c.fill);
                    o += "\"/>";
                }
                o += "</w:tcPr>";
            }
            // Word needs at least one paragraph in a table cell, even an empty one.
            if (c.paragraphs.empty()) o += "<w:p/>";
            for (const docx_doc::Paragraph& p : c.paragraphs) raw_paragraph(o, p, pic);
            o += "</w:tc>";
        }
        o += "</w:tr>";
    }
    o += "</w:tbl>";
}

const char* const CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
    "content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
    "wordprocessingml.document.main+xml\"/></Types>";
const char* const RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
    "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>";

// The document written by hand; returns the zip's size.
size_t raw_write(const docx_doc::Document& doc, size_t* xml_size) {
    std::string o;
    // One megabyte up front spares the many small reallocations at the start; a larger document
    // still grows the string.
    o.reserve(1 << 20);
    o += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";
    int pic = 0;
    for (const docx_doc::Block& b : doc.body()) {
        if (const auto* p = std::get_if<docx_doc::Paragraph>(&b)) raw_paragraph(o, *p, pic);
        else if (const auto* t = std::get_if<docx_doc::Table>(&b)) raw_table(o, *t, pic);
        else {
            // A section that ends inside the document keeps its settings in the properties of a
            // paragraph of its own; the last section's settings stand directly at the end of the
            // body.
            o += "<w:p><w:pPr>";
            raw_section(o, std::get<docx_doc::SectionEnd>(b).section);
            o += "</w:pPr></w:p>";
        }
    }
    raw_section(o, doc.last_section());
    o += "</w:body></w:document>";
    *xml_size = o.size();

    std::string doc_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
        "2006/relationships\">";
    for (size_t i = 0; i < doc.media().size(); ++i)
        doc_rels += "<Relationship Id=\"rIdImg" + std::to_string(i + 1) +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                    "Target=\"media/image" + std::to_string(i + 1) + ".png\"/>";
    doc_rels += "</Relationships>";

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
    // zip_close() gives up the archive's hold on the buffer. This extra reference keeps the buffer
    // alive so that the finished zip can be read back, and zip_source_free() below releases it.
    zip_source_keep(buf);
    auto add = [&](const std::string& name, const void* data, size_t n) {
        // The final 0 tells libzip not to free the data; it does not copy it either. It is read
        // only in zip_close(), so the strings and the pictures must stay alive and unchanged until
        // then.
        zip_source_t* s = zip_source_buffer(za, data, n, 0);
        zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    };
    add("[Content_Types].xml", CONTENT_TYPES, std::strlen(CONTENT_TYPES));
    add("_rels/.rels", RELS, std::strlen(RELS));
    add("word/document.xml", o.data(), o.size());
    add("word/_rels/document.xml.rels", doc_rels.data(), doc_rels.size());
    for (size_t i = 0; i < doc.media().size(); ++i)
        add("word/media/image" + std::to_string(i + 1) + ".png", doc.media()[i].constData(), size_t(doc.media()[i].size()));
    zip_close(za);
    zip_stat_t st;
    zip_stat_init(&st);
    zip_source_stat(buf, &st);
    // The zip is read back into one string, so that the time includes having the whole file in
    // memory, as export_docx returns it.
    std::string out(size_t(st.size), '\0');
    zip_source_open(buf);
    zip_source_read(buf, out.data(), st.size);
    zip_source_close(buf);
    zip_source_free(buf);
    zip_error_fini(&err);
    return out.size();
}

// Sorts its own copy and needs at least one value. With an even count it takes the upper of the
// middle two: 1, 2, 3, 4 give 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Taken from nanoseconds to keep the fraction of a millisecond, which short runs need for a useful
// ratio.
double ms_since(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

struct Figures {
    double export_ms = 0, raw_ms = 0;
    size_t xml = 0, raw_xml = 0, file = 0, raw_file = 0;
};

Figures measure(int rows, int reps) {
    auto study = testkit::build_study(bench::scale_plan(rows));
    docx_doc::Document doc;
    {
        // The document for the raw writer is built once, outside the timing, so the raw figure
        // holds only the writing. It is built from a clone, so that changes made by the build stay
        // out of the study being timed.
        auto copy = study->clone();
        exports::dx::build(doc, *copy, QString());
    }
    Figures f;
    f.xml = size_t(doc.part(QStringLiteral("word/document.xml")).size());
    std::vector<double> ex, raw;
    for (int i = 0; i < reps; ++i) {
        // Alternating, so that a change of the machine's load falls on both.
        QElapsedTimer t;
        t.start();
        const QByteArray bytes = exports::export_docx(*study);
        ex.push_back(ms_since(t));
        f.file = size_t(bytes.size());
        // The clock starts again only after the export's time and size are taken, so neither side
        // pays for the other.
        t.restart();
        f.raw_file = raw_write(doc, &f.raw_xml);
        raw.push_back(ms_since(t));
    }
    f.export_ms = median(ex);
    f.raw_ms = median(raw);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Text that is not a number gives 0, which is raised to 1; median() relies on there being at
    // least one run.
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The figures are thrown away: the run takes first-use costs, such as loading fonts, off the
    // first measured size.
    measure(200, 1);   // warm up
    std::printf("%-8s %12s %12s %8s %14s %14s %12s %12s\n", "rows", "export ms", "raw ms", "ratio", "document.xml",
                "raw doc.xml", "file", "raw file");
    for (int rows : {1000, 10000}) {
        const Figures f = measure(rows, reps);
        const double ratio = f.export_ms / f.raw_ms;
        // The verdict uses the exact ratio while the column shows two decimals, so 3.004 prints as
        // 3.00x and still says OVER.
        std::printf("%-8d %12.1f %12.1f %7.2fx %14zu %14zu %12zu %12zu  (target <= 3x) %s\n", rows, f.export_ms,
                    f.raw_ms, ratio, f.xml, f.raw_xml, f.file, f.raw_file, ratio <= 3 ? "ok" : "OVER");
        // Shows the line for 1,000 rows while the much longer run of 10,000 is still going, even
        // when the output is piped.
        std::fflush(stdout);
    }
    return 0;
}
