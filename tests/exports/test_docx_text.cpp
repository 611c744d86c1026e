// The report's text is the text the study holds: every hyphen of a value,
// a reference or a date reads back from the file as it was typed, and the
// widths alone keep them whole; columns of values beside running text are
// as wide as their words need and no wider.
#include "docx_fixture.h"

#include "hzn/columns.h"
#include "hzn/drawings.h"
#include "support/builder.h"
#include "support/drawing_files.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRegularExpression>

namespace hzn::dxtest {
namespace {

using docx_doc::Document;
using docx_doc::Table;

const QString RUNNING = QStringLiteral(
    "Overpressure of V-305 as drawn on RT-300-PID-001 Rev B, seen in 2014-2024 at 1.0e-01 per year");

// A study whose running text and values hold hyphens in every part of the
// report that carries typed text.
model::Ptr<Study> hyphen_study() {
    testkit::BuildSpec plan;
    plan.nodes = 1;
    plan.lopa = 2;
    auto s = testkit::build_study(plan);
    s->nodes[0]->items[0]->causes[0]->consequences[0]->text = RUNNING;
    s->nodes[0]->description = RUNNING;
    s->lopa[0]->description = RUNNING;
    s->lopa[0]->ief_per_yr = 0.1;
    s->recommendations[0]->text = RUNNING;
    auto d = std::make_shared<Drawing>();
    d->number = "RT-300-PID-001";
    d->revision = "B";
    d->title = "Flare knock-out drum V-305, 2014-2024";
    s->drawings.push_back(d);
    auto a = std::make_shared<Assumption>();
    a->ref = "A-1";
    a->text = RUNNING;
    a->basis = "Survey 2014-2024";
    s->assumptions.push_back(a);
    for (auto& c : columns::layout(*s, "lopa")) c->visible = true;
    return s;
}

// Every written cell's text of every table, as the document holds it.
std::vector<QStringList> model_cells(const Document& doc) {
    std::vector<QStringList> out;
    for (const auto& b : doc.body())
        if (const auto* t = std::get_if<Table>(&b)) {
            QStringList cells;
            for (const auto& row : t->rows)
                for (const auto& c : row.cells)
                    if (!c.covered) cells << c.text();
            out.push_back(cells);
        }
    return out;
}

// A reader that takes the text of the file's runs (python-docx, as Debian
// ships it) reads every hyphen back: every cell of every table and every
// paragraph holds the study's text, character for character.
TEST(DocxText, EveryHyphenReadsBackAsTheStudyHoldsIt) {
    auto s = hyphen_study();
    Document doc;
    dx::build(doc, *s, QString());
    const QString xml = document_xml(doc);
    EXPECT_FALSE(xml.contains("noBreakHyphen"));

    const json dumped = read_back(doc.save());
    const std::vector<json> tables = tables_of(dumped);
    const std::vector<QStringList> want = model_cells(doc);
    ASSERT_EQ(tables.size(), want.size());
    int with_hyphens = 0;
    for (size_t t = 0; t < tables.size(); ++t) {
        QStringList got;
        for (const json& row : tables[t]["cells"])
            for (const json& c : row) got << qstr(c["text"]);
        EXPECT_EQ(got, want[t]) << "table " << t;
        for (const QString& c : got) with_hyphens += c.contains('-') ? 1 : 0;
    }
    EXPECT_GT(with_hyphens, 20);

    // The texts a search or a tool taking values looks for, where each stands.
    const QString all = paragraphs_of(dumped).join('\n') + '\n' + [&] {
        QStringList cells;
        for (const json& t : tables)
            for (const json& row : t["cells"])
                for (const json& c : row) cells << qstr(c["text"]);
        return cells.join('\n');
    }();
    for (const char* value : {"1.0e-01", "V-305", "RT-300-PID-001 Rev B", "2014-2024", "LOPA-001", "REC-001"})
        EXPECT_TRUE(all.contains(value)) << value;
    // The running text in the worksheet, the LOPA summary and appendix, the
    // recommendations, the nodes and the assumptions.
    EXPECT_GE(all.count(RUNNING), 6);
}

// Widths in centimetres of a text in a face at `pt` points.
double text_cm(const QString& family, const QString& text, double pt, bool bold) {
    QFont f(family);
    f.setPixelSize(1000);
    f.setBold(bold);
    return QFontMetricsF(f).horizontalAdvance(text) / 1000.0 * pt / 72.0 * 2.54;
}

QStringList faces() {
    QStringList out;
    const QStringList installed = QFontDatabase::families();
    for (const char* f : {"Carlito", "Calibri", "DejaVu Sans"})
        if (installed.contains(f)) out << f;
    return out;
}

// Beside a column of running text, the columns of values (the LOPA
// summary's numbers) are as wide as their longest value and heading word
// need, and the running text takes what they leave; where a heading's
// second word could break at its slash ("Target /" over "yr") the column
// holds the heading whole or ends its first line at the blank.
TEST(DocxText, ValueColumnsBesideRunningTextTakeWhatTheirWordsNeed) {
    const QStringList fs = faces();
    ASSERT_GE(fs.size(), 2) << "the report font (Carlito or Calibri) and DejaVu Sans must be installed";
    Document doc;
    const QStringList cols = {"Ref", "Scenario", "IEF /yr", "Mitigated /yr", "Target /yr", "Gap (RRF)", "Result"};
    json rec = json::object();
    rec["Ref"] = "LOPA-001";
    rec["Scenario"] = "Control valve FV-101 fails open and the liquid carries over to the flare from the feed drum V-100";
    rec["IEF /yr"] = "0.01";
    rec["Mitigated /yr"] = "0.005";
    rec["Target /yr"] = "1e-06";
    rec["Gap (RRF)"] = "5e+03";
    rec["Result"] = "SIL 3";
    Table& t = dx::table(doc, cols, {rec});
    const std::vector<double> g = t.grid(doc.normal_size);
    double sum = 0;
    for (double w : g) sum += w;
    EXPECT_NEAR(sum, doc.last_section().text_width(), 1e-9);
    const double pad = 2 * Table::MARGIN * 2.54 / 1440.0 + 0.06;
    for (int i = 0; i < cols.size(); ++i) {
        if (cols[i] == "Scenario") continue;
        SCOPED_TRACE(cols[i].toStdString());
        // What the words alone need, in the wider face.
        double need = 0;
        for (const QString& f : fs) {
            for (const QString& w : cols[i].split(' ')) need = std::max(need, text_cm(f, w, 8, true));
            need = std::max(need, text_cm(f, QString::fromStdString(rec[cols[i].toStdString()].get<std::string>()), 8, false));
        }
        const QStringList words = cols[i].split(' ');
        const bool slash = words.size() == 2 && words[1].startsWith('/');
        double whole = 0;
        for (const QString& f : fs) whole = std::max(whole, text_cm(f, cols[i], 8, true));
        // No wider than the words need, with the widths' few per cent.
        EXPECT_LE(g[size_t(i)], std::max(need, slash ? whole : 0.0) * 1.08 + pad);
        EXPECT_GE(g[size_t(i)], need + pad - 0.06);
        if (slash) {
            // Either the whole heading fits its first line or not even its
            // first word with the slash does, in every face.
            const double room = g[size_t(i)] - (pad - 0.06);
            for (const QString& f : fs) {
                const double first = text_cm(f, words[0] + " /", 8, true);
                const double all = text_cm(f, cols[i], 8, true);
                EXPECT_TRUE(room < first * 0.99 || room >= all) << f.toStdString() << " room " << room;
            }
        }
    }
    // The running text takes the rest: more than any column of values.
    for (size_t i = 0; i < g.size(); ++i) {
        if (i == 1) continue;
        EXPECT_GT(g[1], g[i] * 1.3) << i;
    }
}

// A marked drawing whose file is missing is listed in Appendix D by its
// number and its path inside the project (or, outside it, its file name),
// never by a path of the computer the report was written on.
TEST(DocxText, AMissingDrawingIsNamedByItsPathInTheProject) {
    testkit::MarkedProject mp = testkit::marked_project();
    Study& s = *mp.study;
    struct Case {
        const char* number;
        QString path;
        QString listed;
    } cases[] = {
        {"GONE-1", "Drawings/deleted.png", "GONE-1, page 1: the file is missing: Drawings/deleted.png"},
        {"GONE-2", mp.folder + "/Drawings/old/P-101.pdf", "GONE-2, page 1: the file is missing: Drawings/old/P-101.pdf"},
        {"GONE-3", "/nowhere-" + QString::number(qint64(QCoreApplication::applicationPid())) + "/x/P-102.pdf",
         "GONE-3, page 1: the file is missing: P-102.pdf"},
    };
    for (const Case& c : cases) {
        auto d = std::make_shared<Drawing>();
        d->number = c.number;
        d->path = c.path;
        s.drawings.push_back(d);
        auto sh = std::make_shared<MarkShape>();
        sh->kind = "rect";
        sh->points = {{0.1, 0.1}, {0.3, 0.3}};
        drawings::markup(s, s.nodes[0]->id, d->id, 0, true)->shapes.push_back(sh);
    }
    Document doc;
    dx::Figures figs(doc);
    dx::_docx_markups(doc, s, mp.study_path, figs, 39.6);
    QStringList listed;
    for (const auto& b : doc.body())
        if (const auto* p = std::get_if<docx_doc::Paragraph>(&b); p && p->style == "ListBullet") listed << p->text();
    QStringList want;
    for (const Case& c : cases) want << c.listed;
    EXPECT_EQ(listed, want);
    for (const QString& line : listed) EXPECT_FALSE(line.contains(mp.folder)) << line.toStdString();
}

}  // namespace
}  // namespace hzn::dxtest
