// Moving a worksheet column on the Worksheet columns page, in the assembled
// window: the grid, the workbook's header row and the report's worksheet
// table follow the new order, and Undo takes each move back.
#include "app_window/walk_fixture.h"
#include "hzn/ui/tier_header.h"

#include <QStatusBar>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <set>

namespace hzn::walk {
namespace {

// The rows of cell texts of every worksheet of an XLSX workbook, in order.
std::vector<QStringList> workbook_rows(const QString& file) {
    QStringList shared;
    {
        QXmlStreamReader x(zip_entry(file, "xl/sharedStrings.xml"));
        QString cur;
        bool in_si = false;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"si") {
                in_si = true;
                cur.clear();
            } else if (x.isStartElement() && x.name() == u"t" && in_si) {
                cur += x.readElementText();
            } else if (x.isEndElement() && x.name() == u"si") {
                in_si = false;
                shared << cur;
            }
        }
    }
    std::vector<QStringList> rows;
    for (int n = 1; n <= 64; ++n) {
        const QByteArray part = zip_entry(file, QStringLiteral("xl/worksheets/sheet%1.xml").arg(n));
        if (part.isEmpty()) break;
        QXmlStreamReader x(part);
        QStringList row;
        QString type;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"row") row.clear();
            else if (x.isEndElement() && x.name() == u"row") rows.push_back(row);
            else if (x.isStartElement() && x.name() == u"c") type = x.attributes().value("t").toString();
            else if (x.isStartElement() && x.name() == u"v") {
                const QString v = x.readElementText();
                row << (type == "s" ? shared.value(v.toInt()) : v);
            } else if (x.isStartElement() && x.name() == u"t" && type == "inlineStr") {
                row << x.readElementText();
            }
        }
    }
    return rows;
}

// The rows of cell texts of every table of a DOCX document, in order.
std::vector<QStringList> document_rows(const QString& file) {
    QXmlStreamReader x(zip_entry(file, "word/document.xml"));
    std::vector<QStringList> rows;
    QStringList row;
    QString cell;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == u"tr") row.clear();
        else if (x.isEndElement() && x.name() == u"tr") rows.push_back(row);
        else if (x.isStartElement() && x.name() == u"tc") cell.clear();
        else if (x.isEndElement() && x.name() == u"tc") row << cell;
        else if (x.isStartElement() && x.name() == u"t") cell += x.readElementText();
    }
    return rows;
}

// The first row holding every one of the headings.
QStringList heading_row(const std::vector<QStringList>& rows, const QStringList& headings) {
    for (const auto& r : rows) {
        bool all = true;
        for (const QString& h : headings) all = all && r.contains(h);
        if (all) return r;
    }
    return {};
}

class ColumnMove : public Window {
protected:
    // The worksheet grid's headings, in order.
    QStringList grid_headings() {
        EXPECT_TRUE(trigger(*w, "worksheet"));
        QStringList out;
        for (int c = 0; c < sheet()->columnCount(); ++c)
            if (auto* h = sheet()->horizontalHeaderItem(c)) out << h->text();
        return out;
    }
    QTableWidget* columns_table() const {
        for (auto* t : page("columns")->findChildren<QTableWidget*>())
            if (t->isVisible()) return t;
        return nullptr;
    }
    // The row of the columns page whose "Heading" cell shows `heading`.
    int row_of(QTableWidget* t, const QString& heading) const {
        const int col = heading_col(t, "Heading");
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, col) && t->item(r, col)->text() == heading) return r;
        return -1;
    }
    // A click on the "Kind" cell (read only) of the row headed `heading`,
    // scrolled into view first; the row is then current.
    void click_row(QTableWidget* t, const QString& heading) {
        const int r = row_of(t, heading);
        ASSERT_GE(r, 0) << heading.toStdString();
        const QModelIndex idx = t->model()->index(r, heading_col(t, "Kind"));
        t->scrollTo(idx);
        settle();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, t->visualRect(idx).center());
        settle();
        ASSERT_EQ(t->currentRow(), r);
    }
};

// The fault it catches: the page says built-in columns can be moved, yet
// nothing on it (no button, no key) moves one.
TEST_F(ColumnMove, AMovedColumnMovesInTheGridTheWorkbookAndTheReport) {
    ASSERT_TRUE(trigger(*w, "demo"));
    const QStringList before = grid_headings();
    ASSERT_LT(before.indexOf("Parameter"), before.indexOf("Deviation"));
    ASSERT_LT(before.indexOf("Deviation"), before.indexOf("Cause"));

    // The worksheet's "Columns…" leads to the page.
    ASSERT_TRUE(click_text(page("worksheet"), "Columns…"));
    ASSERT_EQ(w->current_key(), "columns");
    QTableWidget* t = columns_table();
    ASSERT_TRUE(t);
    const int r = row_of(t, "Cause");
    ASSERT_GT(r, 0);
    // A click on the row's "Kind" cell (read only), then Move up.
    ASSERT_NO_FATAL_FAILURE(click_row(t, "Cause"));
    ASSERT_TRUE(click_text(page("columns"), "Move up")) << shown().join(" | ").toStdString();
    EXPECT_EQ(row_of(t, "Cause"), r - 1);
    EXPECT_EQ(t->currentRow(), r - 1) << "the moved row stays current";
    EXPECT_EQ(focus(), t) << "and keeps the keyboard";
    // Alt+Up once more: Cause now stands before Parameter.
    key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(row_of(t, "Cause"), r - 2);
    EXPECT_EQ(t->currentRow(), r - 2);

    QStringList want = before;
    want.move(want.indexOf("Cause"), want.indexOf("Parameter"));
    EXPECT_EQ(grid_headings(), want);

    // The workbook's header row and the report's worksheet table follow.
    const QStringList order = {"Cause", "Parameter", "Deviation"};
    const QString book = path("moved.xlsx");
    ASSERT_NO_FATAL_FAILURE(export_to("xlsx", book));
    const QStringList xrow = heading_row(workbook_rows(book), order + QStringList{"Consequence"});
    ASSERT_FALSE(xrow.isEmpty());
    for (int i = 1; i < order.size(); ++i)
        EXPECT_LT(xrow.indexOf(order[i - 1]), xrow.indexOf(order[i])) << xrow.join(" | ").toStdString();
    const QString doc = path("moved.docx");
    ASSERT_NO_FATAL_FAILURE(export_to("docx", doc));
    const QStringList drow = heading_row(document_rows(doc), {"Cause", "Deviation", "Consequence"});
    ASSERT_FALSE(drow.isEmpty());
    EXPECT_LT(drow.indexOf("Cause"), drow.indexOf("Deviation")) << drow.join(" | ").toStdString();

    // One Undo for each move.
    ASSERT_TRUE(trigger(*w, "undo"));
    QStringList once = before;
    once.move(once.indexOf("Cause"), once.indexOf("Deviation"));
    EXPECT_EQ(grid_headings(), once);
    ASSERT_TRUE(trigger(*w, "undo"));
    EXPECT_EQ(grid_headings(), before);
}

// The column number (1 for A) of a cell reference such as "AB12".
int column_number(const QString& ref) {
    int n = 0;
    for (QChar ch : ref) {
        if (!ch.isLetter()) break;
        n = n * 26 + (ch.toUpper().unicode() - 'A' + 1);
    }
    return n;
}

// For each worksheet of the workbook whose cells hold `text`: whether those
// cells are one run of adjacent columns in one row, merged into one cell.
std::vector<bool> one_merged_run(const QString& file, const QString& text) {
    QStringList shared;
    {
        QXmlStreamReader x(zip_entry(file, "xl/sharedStrings.xml"));
        QString cur;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"si") cur.clear();
            else if (x.isStartElement() && x.name() == u"t") cur += x.readElementText();
            else if (x.isEndElement() && x.name() == u"si") shared << cur;
        }
    }
    std::vector<bool> out;
    for (int n = 1; n <= 64; ++n) {
        const QByteArray part = zip_entry(file, QStringLiteral("xl/worksheets/sheet%1.xml").arg(n));
        if (part.isEmpty()) break;
        QXmlStreamReader x(part);
        QString ref, type;
        std::set<std::pair<QString, int>> cells;   // (row digits, column)
        QStringList merges;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"c") {
                ref = x.attributes().value("r").toString();
                type = x.attributes().value("t").toString();
            } else if (x.isStartElement() && x.name() == u"v") {
                const QString v = x.readElementText();
                if ((type == "s" ? shared.value(v.toInt()) : v) == text)
                    cells.insert({QString(ref).remove(QRegularExpression("[A-Z]")), column_number(ref)});
            } else if (x.isStartElement() && x.name() == u"mergeCell") {
                merges << x.attributes().value("ref").toString();
            }
        }
        if (cells.empty()) continue;
        const QString row = cells.begin()->first;
        int lo = cells.begin()->second, hi = lo;
        bool ok = true;
        for (const auto& [r, c] : cells) {
            ok = ok && r == row;
            lo = std::min(lo, c);
            hi = std::max(hi, c);
        }
        ok = ok && hi - lo + 1 == int(cells.size());
        bool merged = lo == hi;
        for (const QString& m : merges) {
            const QStringList ends = m.split(':');
            if (ends.size() == 2 && column_number(ends[0]) == lo && column_number(ends[1]) == hi &&
                QString(ends[0]).remove(QRegularExpression("[A-Z]")) == row)
                merged = true;
        }
        out.push_back(ok && merged);
    }
    return out;
}

// The rows that hold `text`, each with the number of its cells that hold it.
std::vector<int> counts_in_rows(const std::vector<QStringList>& rows, const QString& text) {
    std::vector<int> out;
    for (const auto& r : rows)
        if (const int n = int(r.count(text)); n > 0) out.push_back(n);
    return out;
}

// The fault it catches: Safeguards moved up past Risk splits the
// "Unmitigated risk" band in two, in the grid and in both exports, and a
// move that cannot be made says nothing.
TEST_F(ColumnMove, AMoveNeverSplitsAHeadingBand) {
    ASSERT_TRUE(trigger(*w, "demo"));
    const QStringList before = grid_headings();
    ASSERT_TRUE(trigger(*w, "columns"));
    QTableWidget* t = columns_table();
    ASSERT_TRUE(t);
    auto select_row = [&](const QString& heading) { click_row(t, heading); };
    const int severity = row_of(t, "Severity");   // the first one: the unmitigated band's
    ASSERT_EQ(row_of(t, "Safeguards"), severity + 3) << "Severity, Likelihood, Risk, Safeguards";

    // Safeguards passes the whole band in one step.
    ASSERT_NO_FATAL_FAILURE(select_row("Safeguards"));
    key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(row_of(t, "Safeguards"), severity);
    EXPECT_EQ(t->currentRow(), severity) << "the moved row stays current";
    QStringList want = before;
    want.move(want.indexOf("Safeguards"), want.indexOf("Severity"));
    EXPECT_EQ(grid_headings(), want);
    // The grid's band tier shows the band once, over its three columns.
    std::vector<int> band_cols;
    const auto& cells = sheet_page()->tier_header->cells();
    for (int c = 0; c < int(cells.size()); ++c)
        if (cells[size_t(c)].band == "Unmitigated risk") band_cols.push_back(c);
    ASSERT_EQ(band_cols.size(), 3u);
    EXPECT_EQ(band_cols.back() - band_cols.front(), 2) << "one run of columns";

    // Severity, first in its band, stays, and the status line says why.
    ASSERT_TRUE(trigger(*w, "columns"));
    ASSERT_NO_FATAL_FAILURE(select_row("Severity"));
    const int sev = t->currentRow();
    const std::string why =
        "'Severity' is the first column of the band 'Unmitigated risk': a column in a band moves within it.";
    key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(row_of(t, "Severity"), sev);
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), why);
    w->statusBar()->clearMessage();
    ASSERT_TRUE(click_text(page("columns"), "Move up"));
    EXPECT_EQ(row_of(t, "Severity"), sev);
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), why);
    // Inside its band a column moves as before.
    ASSERT_NO_FATAL_FAILURE(select_row("Likelihood"));
    key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(row_of(t, "Likelihood"), sev);
    ASSERT_TRUE(trigger(*w, "undo"));

    // The workbook and the report show the band once, Safeguards before it.
    const QString book = path("bands.xlsx");
    ASSERT_NO_FATAL_FAILURE(export_to("xlsx", book));
    const auto xrows = workbook_rows(book);
    const std::vector<bool> xbands = one_merged_run(book, "Unmitigated risk");
    ASSERT_FALSE(xbands.empty());
    for (bool one : xbands) EXPECT_TRUE(one) << "the band is split in the workbook";
    const QStringList xhead = heading_row(xrows, {"Safeguards", "Severity", "Consequence"});
    EXPECT_LT(xhead.indexOf("Safeguards"), xhead.indexOf("Severity")) << xhead.join(" | ").toStdString();
    const QString doc = path("bands.docx");
    ASSERT_NO_FATAL_FAILURE(export_to("docx", doc));
    const auto drows = document_rows(doc);
    const std::vector<int> dbands = counts_in_rows(drows, "Unmitigated risk");
    ASSERT_FALSE(dbands.empty());
    for (int n : dbands) EXPECT_EQ(n, 1) << "the band is split in the report";
    const QStringList dhead = heading_row(drows, {"Safeguards", "Severity", "Consequence"});
    EXPECT_LT(dhead.indexOf("Safeguards"), dhead.indexOf("Severity")) << dhead.join(" | ").toStdString();
}

}  // namespace
}  // namespace hzn::walk
