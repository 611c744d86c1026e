// The widths of the report's tables: columns the report gives no width share
// the text width by their contents, never narrower than a heading word or a
// date, number or reference in the faces a reader lays them out in (checked
// by measure and in LibreOffice's PDF); the widths the report gives stay as
// given.
#include "docx_fixture.h"

#include "support/builder.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QStandardPaths>
#include <map>

namespace hzn::dxtest {
namespace {

using docx_doc::Document;
using docx_doc::Table;

// The faces a reader lays the report out in: the report font (Calibri, or
// Carlito, its metric twin, which LibreOffice puts in its place) and the
// face LibreOffice falls back to where neither is installed (DejaVu Sans).
// scripts/deps.sh --tests installs both; a missing one fails the tests that
// measure with it, since without it they would check nothing.
QStringList reader_faces() {
    QStringList out;
    const QStringList installed = QFontDatabase::families();
    for (const QString& f : {QStringLiteral("Calibri"), QStringLiteral("Carlito")})
        if (installed.contains(f)) {
            out << f;
            break;
        }
    if (installed.contains(QStringLiteral("DejaVu Sans"))) out << QStringLiteral("DejaVu Sans");
    return out;
}

constexpr const char* FONTS_MISSING =
    "the report font (Calibri or Carlito) and DejaVu Sans must both be installed: run scripts/deps.sh --tests";

// Width in centimetres of a text in a face at `pt` points, as the renderer
// measures it.
double text_cm(const QString& family, const QString& text, double pt, bool bold) {
    QFont f(family);
    f.setPixelSize(1000);
    f.setBold(bold);
    const double em = QFontMetricsF(f).horizontalAdvance(text) / 1000.0;
    return em * pt / 72.0 * 2.54;
}

// The cell margins left and right, as the table style sets them, and the
// two half-point borders.
constexpr double CELL_MARGINS_CM = 2 * 70 * 2.54 / 1440.0 + 2 * 0.5 / 72.0 * 2.54;

// A study that fills every table of the report: the risk matrix, team and
// attendance, reference documents, the summary, recommendations with
// references, dates and every status, the safeguard register, the LOPA
// summary, assumptions and open gaps.
model::Ptr<Study> full_study() {
    testkit::BuildSpec plan;
    plan.nodes = 2;
    plan.items = 3;
    plan.recs = 12;
    plan.lopa = 4;
    plan.team = 5;
    auto s = testkit::build_study(plan);
    const QStringList statuses = REC_STATUSES;
    for (size_t i = 0; i < s->recommendations.size(); ++i) {
        Recommendation& r = *s->recommendations[i];
        r.due_date = "2027-03-31";
        r.status = statuses[int(i) % int(statuses.size())];
        r.responsible = i % 2 ? "Operations" : "Process engineering";
        if (i % 3 == 0) {
            r.verification = "Verified";
            r.verified_by = "J. Smith";
            r.verified_on = "2027-04-15";
        }
    }
    for (int i = 0; i < 3; ++i) {
        auto d = std::make_shared<Drawing>();
        d->number = QString("100-PID-00%1").arg(i + 1);
        d->title = "Feed preheat train and reactor inlet";
        d->revision = "C";
        d->kind = "P&ID";
        s->drawings.push_back(d);
    }
    for (int i = 0; i < 3; ++i) {
        auto a = std::make_shared<Assumption>();
        a->ref = QString("A-%1").arg(i + 1);
        a->text = "Relief valves are sized for the fire case";
        a->basis = "Vendor datasheets";
        a->status = i ? "Open" : "Confirmed";
        s->assumptions.push_back(a);
    }
    return s;
}

// The words of the fitted columns of the report's own tables (those of its
// table writer, which carry header rows) that must not break: every word of
// the header rows and every word of up to 16 characters elsewhere.
struct Word {
    QString text;
    double pt;
    bool bold;
    double column_cm;
    int table;       // its table's place among them
    bool short_cell; // its cell holds at most two words
};

struct Words {
    std::vector<Word> words;
    std::vector<QString> names;     // per table: its first heading, for messages
    std::vector<bool> fallback;     // per table: the words fit in the fallback face too
};

double need_cm(const QString& face, const Word& w) { return text_cm(face, w.text, w.pt, w.bold) + CELL_MARGINS_CM; }

Words whole_words(const Document& doc) {
    Words out;
    for (const auto& block : doc.body()) {
        const auto* t = std::get_if<Table>(&block);
        if (!t || t->header_rows == 0) continue;
        const int index = int(out.names.size());
        out.names.push_back(t->rows[0].cells[0].text());
        const std::vector<double> grid = t->grid(doc.normal_size);
        // Columns with a width the report gives keep it.
        std::vector<bool> given(grid.size(), false);
        for (const auto& row : t->rows)
            for (size_t c = 0; c < row.cells.size() && c < given.size(); ++c) given[c] = given[c] || row.cells[c].width;
        std::vector<double> fallback_need(grid.size(), 0.0);
        for (size_t r = 0; r < t->rows.size(); ++r) {
            const bool header = int(r) < t->header_rows;
            for (size_t c = 0; c < t->rows[r].cells.size() && c < grid.size(); ++c) {
                const docx_doc::Cell& cell = t->rows[r].cells[c];
                if (cell.covered || cell.span != 1 || given[c]) continue;
                const bool short_cell = cell.text().simplified().count(' ') <= 1;
                for (const auto& p : cell.paragraphs)
                    for (const auto& run : p.runs)
                        for (const QString& w : run.text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                            if (header || w.size() <= 16) {
                                out.words.push_back(
                                    {w, run.size.value_or(doc.normal_size), run.bold, grid[c], index, short_cell});
                                fallback_need[c] =
                                    std::max(fallback_need[c], need_cm(QStringLiteral("DejaVu Sans"), out.words.back()));
                            }
            }
        }
        double need = 0, have = 0;
        for (size_t c = 0; c < grid.size(); ++c)
            if (!given[c]) {
                need += fallback_need[c];
                have += grid[c];
            }
        out.fallback.push_back(need <= have);
    }
    return out;
}

TEST(DocxWidths, NoHeadingWordNorDateIsNarrowerThanItsColumn) {
    const QStringList faces = reader_faces();
    ASSERT_EQ(faces.size(), 2) << FONTS_MISSING;
    auto s = full_study();
    docx_doc::Document doc;
    dx::build(doc, *s, QString());

    const Words all = whole_words(doc);
    bool recommendations = false, bold_heading = false, date = false;
    for (const Word& w : all.words) {
        // The report font always; the fallback face wherever its words fit.
        for (const QString& face : faces) {
            if (face == "DejaVu Sans" && !all.fallback[size_t(w.table)]) continue;
            EXPECT_GE(w.column_cm, need_cm(face, w))
                << "\"" << w.text.toStdString() << "\" in " << face.toStdString() << (w.bold ? " bold" : "")
                << " in a column of " << all.names[size_t(w.table)].toStdString();
        }
        recommendations = recommendations || w.text == "Recommendation";
        bold_heading = bold_heading || (w.bold && w.text == "Responsible");
        date = date || w.text == "2027-03-31";
    }
    EXPECT_GT(all.names.size(), 10u);
    EXPECT_GT(all.words.size(), 300u);
    EXPECT_TRUE(recommendations);
    EXPECT_TRUE(bold_heading);
    EXPECT_TRUE(date);
    // The fallback face is wider by a third: in the portrait section only
    // the nine columns of the recommendations do not leave room for it.
    int tight = 0;
    for (bool fits : all.fallback) tight += fits ? 0 : 1;
    EXPECT_LE(tight, 1);
}

// The report laid out by LibreOffice, in the report font and in the face a
// reader without it gets: every word that must not break comes out whole in
// the PDF's text as often as the tables hold it (a word broken across two
// lines, "Mitigate" over "d" or "REC-" over "001", counts once less).  In running text a renderer may end
// a line after a hyphen or a slash inside a word ("short-" over "term"):
// such words count only in cells of one or two words.
TEST(DocxWidths, LibreOfficeBreaksNoHeadingWordNorReference) {
    ASSERT_EQ(reader_faces().size(), 2) << FONTS_MISSING;
    ASSERT_FALSE(QStandardPaths::findExecutable("soffice").isEmpty())
        << "LibreOffice (soffice) is missing: run scripts/deps.sh --tests";
    auto s = full_study();
    docx_doc::Document doc;
    dx::build(doc, *s, QString());
    const Words all = whole_words(doc);
    const QRegularExpression breakable(QString::fromUtf8("[-/\u2013\u2014]"));

    QTemporaryDir tmp;
    const QString keep = qEnvironmentVariable("HZN_DOCX_KEEP");
    for (const QString& face : {QStringLiteral("Calibri"), QStringLiteral("DejaVu Sans")}) {
        SCOPED_TRACE(face.toStdString());
        const bool fallback = face == "DejaVu Sans";
        std::map<QString, int> want;
        for (const Word& w : all.words)
            if ((w.short_cell || !w.text.contains(breakable)) && (!fallback || all.fallback[size_t(w.table)]))
                ++want[w.text];
        ASSERT_GT(want.size(), 100u);
        doc.normal_font = face;
        const QString dir = (keep.isEmpty() ? tmp.path() : keep) + "/" + QString(face).remove(' ');
        QDir().mkpath(dir);
        const QString path = dir + "/report.docx";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(doc.save());
        f.close();
        QProcess p;
        p.start("/usr/bin/python3", {HZN_DOCX_CHECK_SCRIPT, "pdf", path, dir});
        ASSERT_TRUE(p.waitForFinished(300000));
        ASSERT_EQ(p.exitCode(), 0) << "LibreOffice could not convert the report: "
                                   << p.readAllStandardError().toStdString();
        const json out = jsonio::loads(p.readAllStandardOutput().toStdString());
        // The words as laid out, one per line piece: the text tool's word
        // boxes, not its running text, which joins a line that ends in a
        // hyphen to whatever text it puts next.
        QProcess text;
        text.start("pdftotext", {"-bbox", qstr(out["pdf"]), "-"});
        ASSERT_TRUE(text.waitForFinished(60000));
        ASSERT_EQ(text.exitCode(), 0);
        std::map<QString, int> got;
        const QString boxes = QString::fromUtf8(text.readAllStandardOutput());
        for (const auto& m : QRegularExpression("<word [^>]*>([^<]*)</word>").globalMatch(boxes)) {
            QString w = m.captured(1);
            w.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'").replace("&amp;", "&");
            ++got[w];
        }
        ASSERT_GT(got.size(), 300u) << "the PDF holds too little text";
        for (const auto& [w, n] : want) EXPECT_GE(got[w], n) << "\"" << w.toStdString() << "\" is broken in the PDF";
    }
}

TEST(DocxWidths, FittedColumnsShareWhatTheGivenOnesLeave) {
    Document doc;
    const double text_width = doc.last_section().text_width();
    // No widths: the table fills the text width, the long column widest.
    {
        std::vector<json> rows;
        for (int i = 0; i < 20; ++i) {
            json r = json::object();
            r["Ref"] = "R-" + std::to_string(i);
            r["Text"] = "A long description of what happens in the plant when the valve fails closed";
            r["Due"] = "2027-03-31";
            rows.push_back(r);
        }
        Table& t = dx::table(doc, {"Ref", "Text", "Due"}, rows);
        const std::vector<double> g = t.grid(doc.normal_size);
        EXPECT_NEAR(g[0] + g[1] + g[2], text_width, 1e-9);
        EXPECT_GT(g[1], g[0]);
        EXPECT_GT(g[1], g[2]);
        EXPECT_GE(g[2], 1.5);   // ten digits and dashes at 8 pt, with the cell margins
    }
    // Widths given for the first two columns: kept; the third takes the rest.
    {
        dx::TableOptions o;
        o.widths = {2.0, 3.0};
        Table& t = dx::table(doc, {"a", "b", "Verification"}, {json{{"a", "x"}}}, o);
        const std::vector<double> g = t.grid(doc.normal_size);
        EXPECT_DOUBLE_EQ(g[0], 2.0);
        EXPECT_DOUBLE_EQ(g[1], 3.0);
        EXPECT_NEAR(g[2], text_width - 5.0, 1e-9);
        const QString xml = document_xml(doc);
        EXPECT_TRUE(xml.contains(QString(R"(<w:gridCol w:w="%1"/><w:gridCol w:w="%2"/><w:gridCol w:w="%3"/>)")
                                     .arg(docx_doc::twips(2.0))
                                     .arg(docx_doc::twips(3.0))
                                     .arg(docx_doc::twips(text_width - 5.0))))
            << xml.toStdString();
    }
    // A table the document writer makes directly keeps equal columns.
    {
        Table& t = doc.add_table(1, 4);
        t.cell(0, 0).set_text("a much longer text than the others");
        for (double w : t.grid(doc.normal_size)) EXPECT_DOUBLE_EQ(w, text_width / 4);
    }
}

}  // namespace
}  // namespace hzn::dxtest
