// The widths of the report's tables: columns the report gives no width share
// the text width by their contents, never narrower than a heading word or a
// date, number or reference in the faces a reader lays them out in (checked
// by measure and in LibreOffice's PDF); the widths the report gives stay as
// given.
#include "docx_fixture.h"

#include "hzn/columns.h"
#include "hzn/lopa_ledger.h"
#include "hzn/tables.h"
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

// The cell margins left and right (in twips), and the two half-point borders.
constexpr double margins_cm(int twips) { return 2 * twips * 2.54 / 1440.0 + 2 * 0.5 / 72.0 * 2.54; }
// ... as the table style sets them.
constexpr double CELL_MARGINS_CM = margins_cm(Table::MARGIN);

// A study that fills every table of the report: the risk matrix, team and
// attendance, reference documents, the summary, recommendations with
// references, dates and every status, the safeguard register, the LOPA
// summary, assumptions and open gaps, and a LOPA appendix that shows every
// column of its layout, each layer column holding a value with its basis.
// One scenario is the catastrophic one a reader checks first: IEF 0.1 /yr
// behind an alarm (0.1), the existing SIF (0.01) and an additional IPL
// (0.01), against the target 1e-6 /yr, with a recommendation.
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

    for (auto& c : columns::layout(*s, "lopa")) c->visible = true;
    LopaScenario& lp = *s->lopa[0];
    lp.severity = 5;
    lp.target_per_yr.reset();   // the matrix's TMEL of severity 5: 1e-6 /yr
    lp.ief_per_yr = 0.1;
    lp.enabling.clear();
    lp.modifiers.clear();
    lp.ipls.clear();
    lp.recommendation_ids = {s->recommendations[0]->id, s->recommendations[1]->id, s->recommendations[2]->id};
    const std::map<QString, std::pair<QString, QString>> layers = {
        {"f_alarm", {"0.1", "High level alarm LAH-101 with operator response"}},
        {"f_sif", {"0.01", "SIF-001 high level trip closes XV-101"}},
        {"f_addl", {"0.01", "Independent overfill protection SIF-002"}},
    };
    for (const auto& col : columns::layout(*s, "lopa"))
        if (col->type == "factor") {
            auto it = layers.find(col->key);
            for (auto& other : s->lopa) {
                if (it != layers.end() && other.get() != &lp) continue;
                const bool own = it != layers.end();
                lopa_ledger::set_part(*col, *other, "value", own ? it->second.first : QString("0.5"));
                lopa_ledger::set_part(*col, *other, "basis", own ? it->second.second : QString("Estimated by the team"));
            }
        }
    for (auto& other : s->lopa) {
        other->non_ipl_safeguards = "Operator rounds; level gauge LG-101";
        other->comments = "Checked against the SRS revision 3 on 2027-02-01";
    }
    return s;
}

// The words of the report's fitted tables that must not break: every word
// of the header rows and every word of up to docx_doc::WHOLE_WORD_CHARS
// characters elsewhere.
struct Word {
    QString text;
    double pt;
    bool bold;
    double column_cm;
    int table;       // its table's place among them
    bool short_cell; // its cell holds at most two words
    bool running;    // running text: a data cell of more than two words
    double margins_cm;
    bool firm;       // a heading word, a value of one or two words, or a word holding a digit
};

struct Words {
    std::vector<Word> words;
    std::vector<QString> names;     // per table: its first heading, for messages
    std::vector<bool> fallback;     // per table: the words fit in the fallback face too
    std::vector<bool> landscape;    // per table: in the landscape section
    std::vector<bool> whole;        // per table: every word fits at its size (else only the firm ones)
};

double need_cm(const QString& face, const Word& w) { return text_cm(face, w.text, w.pt, w.bold) + w.margins_cm; }

Words whole_words(const Document& doc) {
    Words out;
    bool landscape = false;
    for (const auto& block : doc.body()) {
        if (std::holds_alternative<docx_doc::SectionEnd>(block)) landscape = true;
        const auto* t = std::get_if<Table>(&block);
        if (!t || !t->fit) continue;
        const int index = int(out.names.size());
        out.names.push_back(t->rows[0].cells[0].text());
        out.landscape.push_back(landscape);
        out.whole.push_back(t->words_fit(doc.normal_size));
        const std::vector<double> grid = t->grid(doc.normal_size);
        std::vector<double> fallback_need(grid.size(), 0.0);
        for (size_t r = 0; r < t->rows.size(); ++r) {
            const bool header = int(r) < t->header_rows;
            for (size_t c = 0; c < t->rows[r].cells.size() && c < grid.size(); ++c) {
                const docx_doc::Cell& cell = t->rows[r].cells[c];
                if (cell.covered || cell.span != 1) continue;
                const bool short_cell = cell.text().simplified().count(' ') <= 1;
                for (const auto& p : cell.paragraphs)
                    for (const auto& run : p.runs)
                        for (const QString& w : run.text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                            if (header || w.size() <= docx_doc::WHOLE_WORD_CHARS) {
                                out.words.push_back(
                                    {w, run.size.value_or(doc.normal_size), run.bold, grid[c], index, short_cell,
                                     !header && !short_cell, margins_cm(t->margin),
                                     header || short_cell || w.contains(QRegularExpression("[0-9]"))});
                                fallback_need[c] =
                                    std::max(fallback_need[c], need_cm(QStringLiteral("DejaVu Sans"), out.words.back()));
                            }
            }
        }
        double need = 0, have = 0;
        for (size_t c = 0; c < grid.size(); ++c) {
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
            if (!w.firm && !all.whole[size_t(w.table)]) continue;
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
    for (size_t t = 0; t < all.fallback.size(); ++t) tight += all.fallback[t] || all.landscape[t] ? 0 : 1;
    EXPECT_LE(tight, 1);
    // The landscape tables are checked too: the nodes, the worksheets and
    // the LOPA appendix with every column of its layout.
    for (const char* first : {"Node", "Ref"})
        EXPECT_NE(std::find(all.names.begin(), all.names.end(), first), all.names.end()) << first;
    EXPECT_GT(std::count(all.landscape.begin(), all.landscape.end(), true), 3);
}

// About fifty words of an impact event as a team writes it; its first and
// last words stand nowhere else in the report.
const QString LONG_IMPACT = QStringLiteral(
    "Abrupt overpressure ruptures the reactor feed drum following loss of level control, with release of flammable "
    "hydrocarbon liquid and vapour, formation of a vapour cloud across the process area, delayed ignition and "
    "explosion, potential multiple fatalities among operators and contractors, extensive damage to adjacent "
    "equipment, prolonged shutdown and significant contamination of the nearby creek");

// The report laid out by LibreOffice, in the report font and in the face a
// reader without it gets: every word of every table that must not break
// comes out whole in the PDF's text as often as the tables hold it (a word
// broken across two lines, "Mitigate" over "d" or "REC-" over "001",
// counts once less): headings, numbers, references, dates, units and the
// words of running text, in portrait and in landscape.  Running text may
// end a line after a hyphen ("LG-" over "101"), as any word processor
// does; a value, a reference alone in its cell or a heading word never.
// No table row that fits on a page is split over two.
TEST(DocxWidths, LibreOfficeBreaksNoHeadingWordNorReference) {
    ASSERT_EQ(reader_faces().size(), 2) << FONTS_MISSING;
    ASSERT_FALSE(QStandardPaths::findExecutable("soffice").isEmpty())
        << "LibreOffice (soffice) is missing: run scripts/deps.sh --tests";
    QTemporaryDir tmp;
    const QString keep = qEnvironmentVariable("HZN_DOCX_KEEP");
    struct Variant {
        const char* name;
        int columns;        // worksheet columns shown (0: all)
        bool long_impact;   // one LOPA scenario with an impact event of fifty words
        double width;       // the landscape page
    } variants[] = {
        // The study's wide worksheet puts the landscape section on A3.
        {"A3", 0, false, 42.0},
        // Ten worksheet columns and short texts: the LOPA appendix's first
        // 16 columns have 27.3 cm of the turned A4 page.
        {"A4", 10, false, 29.7},
        // Twelve worksheet columns would leave A4, but the impact event's
        // words do not fit it even at the least size.
        {"long", 12, true, 42.0},
    };
    for (const Variant& v : variants) {
    auto s = full_study();
    if (v.columns)
        for (const QString& m : tables::methods_present(*s)) {
            int shown = 0;
            for (auto& c : columns::layout(*s, m)) c->visible = c->visible && ++shown <= v.columns;
        }
    if (v.long_impact) {
        s->lopa.resize(1);
        s->lopa[0]->group.clear();
        s->lopa[0]->consequence_text = LONG_IMPACT;
    } else if (v.columns) {
        int shown = 0;
        for (auto& c : columns::layout(*s, "lopa")) c->visible = ++shown <= 16;
    }
    docx_doc::Document doc;
    dx::build(doc, *s, QString());
    ASSERT_NEAR(doc.last_section().width, v.width, 1e-9) << v.name;
    const Words all = whole_words(doc);
    if (v.long_impact) {
        for (size_t t = 0; t < all.whole.size(); ++t) EXPECT_TRUE(all.whole[t]) << "every word fits: " << all.names[t].toStdString();
    }
    for (const QString& face : {QStringLiteral("Calibri"), QStringLiteral("DejaVu Sans")}) {
        SCOPED_TRACE(face.toStdString() + " on " + v.name);
        const bool fallback = face == "DejaVu Sans";
        // The words that must come out whole, and those of running text
        // that may end a line at a hyphen.
        std::map<QString, int> whole, running;
        for (const Word& w : all.words)
            if (fallback ? all.fallback[size_t(w.table)] : w.firm || all.whole[size_t(w.table)])
                ++(w.running && w.text.contains('-') ? running : whole)[w.text];
        ASSERT_GT(whole.size(), 100u);
        doc.normal_font = face;
        const QString dir = (keep.isEmpty() ? tmp.path() : keep) + "/" + QString(face).remove(' ') + "-" + v.name;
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
        // hyphen to whatever text it puts next.  A piece ending in a hyphen
        // and the first piece of its cell's next line make a word of
        // running text broken at its hyphen.
        QProcess text;
        text.start("pdftotext", {"-bbox", qstr(out["pdf"]), "-"});
        ASSERT_TRUE(text.waitForFinished(60000));
        ASSERT_EQ(text.exitCode(), 0);
        std::map<QString, int> got, joined;
        // Per page, the first and last words of the long impact event.
        std::vector<std::pair<int, int>> ends;
        struct Box {
            QString text;
            double x, y, h;
        };
        std::vector<Box> page;
        // A piece that ends in a hyphen and the first piece of the next line
        // of its cell: below it, starting to its left.
        auto join_page = [&] {
            for (size_t i = 0; i < page.size(); ++i) {
                const Box& a = page[i];
                if (!a.text.endsWith('-') || a.text.size() < 2) continue;
                for (size_t j = i + 1; j < page.size() && j < i + 40; ++j) {
                    const Box& b = page[j];
                    if (b.y > a.y + 0.5 * a.h && b.y < a.y + 1.6 * a.h && b.x < a.x) {
                        ++joined[a.text + b.text];
                        break;
                    }
                }
            }
            page.clear();
        };
        const QString boxes = QString::fromUtf8(text.readAllStandardOutput());
        static const QRegularExpression box_rx(
            R"rx(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">([^<]*)</word>)rx");
        for (const auto& m : box_rx.globalMatch(boxes)) {
            if (m.captured(0) == "<page ") {
                join_page();
                ends.emplace_back(0, 0);
                continue;
            }
            QString w = m.captured(4);
            w.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'").replace("&amp;", "&");
            ++got[w];
            const double y = m.captured(2).toDouble();
            page.push_back({w, m.captured(1).toDouble(), y, m.captured(3).toDouble() - y});
            if (!ends.empty() && w == "Abrupt") ++ends.back().first;
            if (!ends.empty() && w.startsWith("creek")) ++ends.back().second;
        }
        join_page();
        ASSERT_GT(got.size(), 300u) << "the PDF holds too little text";
        QStringList broken;
        for (const auto& [w, n] : whole)
            for (int k = got[w]; k < n; ++k) broken << w;
        for (const auto& [w, n] : running)
            for (int k = got[w] - whole[w] + joined[w]; k < n; ++k) broken << w;
        EXPECT_EQ(broken.size(), 0) << "broken in the PDF: " << broken.join(", ").toStdString();
        if (v.long_impact) {
            // The impact event's row and its scenario's row in Appendix B, the
            // LOPA summary's row: each begins and ends on one page.
            int rows = 0;
            for (size_t page = 0; page < ends.size(); ++page) {
                EXPECT_EQ(ends[page].first, ends[page].second) << "a row split after page " << page + 1;
                rows += ends[page].first;
            }
            EXPECT_GE(rows, 2);
        }
    }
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

namespace hzn::dxtest {
namespace {

// The font size of a table's data runs and its column widths.
double table_size(const Table& t) { return *t.rows.back().cells.front().paragraphs.front().runs.front().size; }

// Widths given to the table writer are shares: a column too narrow for its
// words gets what they need, the others give it up in their proportions,
// the table keeps its width, and the file's grid holds the result.
TEST(DocxWidths, GivenWidthsGiveWayToWholeWords) {
    ASSERT_EQ(reader_faces().size(), 2) << FONTS_MISSING;
    Document doc;
    dx::TableOptions o;
    o.widths = {0.6, 7.0, 8.4};
    const std::vector<json> rows = {
        json{{"sev", "Catastrophic"}, {"a", "Fire on the feed heater"}, {"b", "Loss of level control"}},
        json{{"sev", "LOPA-001"}, {"a", "x"}, {"b", "y"}}};
    Table& t = dx::table(doc, {"sev", "a", "b"}, rows, o);
    const std::vector<double> g = t.grid(doc.normal_size);
    EXPECT_NEAR(g[0] + g[1] + g[2], 16.0, 1e-9);
    for (const QString& face : reader_faces())
        for (const char* word : {"Catastrophic", "LOPA-001"})
            EXPECT_GE(g[0], text_cm(face, word, 8, false) + CELL_MARGINS_CM) << word << " in " << face.toStdString();
    EXPECT_NEAR(g[1] / g[2], 7.0 / 8.4, 1e-9);
    EXPECT_DOUBLE_EQ(*t.rows[1].cells[0].width, 0.6);   // the share as given
    const QString xml = document_xml(doc);
    EXPECT_TRUE(xml.contains(QString(R"(<w:gridCol w:w="%1"/>)").arg(docx_doc::twips(g[0])))) << xml.toStdString();
    EXPECT_FALSE(xml.contains("<w:tcW")) << "a cell width would contradict the grid";
    EXPECT_EQ(table_size(t), 8.0);

    // Shares that hold their words stay exactly as given.
    o.widths = {4.0, 6.0, 6.0};
    const std::vector<double> kept = dx::table(doc, {"sev", "a", "b"}, rows, o).grid(doc.normal_size);
    EXPECT_EQ(kept, (std::vector<double>{4.0, 6.0, 6.0}));
}

// A table whose words do not fit the text width at its size steps down in
// half points: to the first size at which they fit, and no further than
// 5.5 pt.  There the heading words, values and references keep their
// widths first and running text shares the rest; when even those do not
// fit, the table grows past the text width rather than break them.
TEST(DocxWidths, TooManyColumnsStepTheSizeDown) {
    ASSERT_EQ(reader_faces().size(), 2) << FONTS_MISSING;
    const QString report_face = reader_faces().front();
    struct Case {
        const char* what;
        int columns;
        const char* heading;
        const char* first;   // the first column's data
        const char* other;   // the other columns' data
        double size;
        int margin;   // twips
        bool whole;   // every word fits
        bool grows;
    } cases[] = {
        {"room at the given size", 6, "Recommendation", "LOPA-001", "Off-grade by far", 8.0, Table::MARGIN, true, false},
        {"narrow margins at 6.5 pt", 8, "Recommendation", "LOPA-001", "Off-grade by far", 6.5, Table::NARROW, true, false},
        {"fits at 5.5 pt", 9, "Recommendation", "LOPA-001", "Off-grade by far", 5.5, Table::NARROW, true, false},
        {"running text yields at 5.5 pt", 12, "Ref", "LOPA-001", "the off-grade recommendations", 5.5,
         Table::NARROW, false, false},
        {"headings too wide even at 5.5 pt", 12, "Recommendation", "LOPA-001", "x", 5.5, Table::NARROW, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document doc;
        QStringList cols, headings;
        json rec = json::object();
        for (int i = 0; i < c.columns; ++i) {
            cols << QString("c%1").arg(i);
            headings << c.heading;
            rec[cols.back().toStdString()] = i ? c.other : c.first;
        }
        json refs = rec;
        refs["c0"] = "LOPA-001 to LOPA-003";
        dx::TableOptions o;
        o.headings = headings;
        o.widths.assign(size_t(c.columns), 16.0 / c.columns);
        Table& t = dx::table(doc, cols, {rec, refs}, o);
        EXPECT_EQ(table_size(t), c.size);
        EXPECT_EQ(*t.rows[0].cells[0].paragraphs[0].runs[0].size, c.size);   // headings too
        EXPECT_EQ(t.margin, c.margin);
        EXPECT_EQ(document_xml(doc).contains(QString(R"(<w:tblCellMar><w:left w:w="%1" w:type="dxa"/>)").arg(Table::NARROW)),
                  c.margin == Table::NARROW);
        EXPECT_EQ(t.words_fit(doc.normal_size), c.whole);
        const double pad = margins_cm(t.margin);
        // Hyphens stay as the text holds them, in values and running text:
        // the widths keep the words whole.
        const QString xml = document_xml(doc);
        EXPECT_TRUE(xml.contains("<w:t>LOPA-001 to LOPA-003</w:t>")) << xml.toStdString();
        EXPECT_TRUE(xml.contains("<w:t>LOPA-001</w:t>")) << xml.toStdString();
        EXPECT_FALSE(xml.contains("noBreakHyphen")) << xml.toStdString();
        const std::vector<double> g = t.grid(doc.normal_size);
        double sum = 0;
        for (double w : g) sum += w;
        if (c.grows) EXPECT_GT(sum, 16.0);
        else EXPECT_NEAR(sum, 16.0, 1e-9);
        for (size_t i = 0; i < g.size(); ++i)
            EXPECT_GE(g[i], text_cm(report_face, c.heading, c.size, true) + pad) << "heading of column " << i;
        EXPECT_GE(g[0], text_cm(report_face, c.first, c.size, false) + pad);
    }
}

}  // namespace
}  // namespace hzn::dxtest
