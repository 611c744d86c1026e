#pragma once
// A small in-memory word-processing document: paragraphs of runs, headings,
// tables with merged and shaded cells, inline PNG pictures and page
// sections.  save() writes it as a DOCX file (WordprocessingML in a zip
// archive) and returns the file's bytes.
//
// The blank document is an A4 portrait page with 2.5 cm margins and offers
// the paragraph styles "Normal", "heading 1", "heading 2", "caption" and
// "List Bullet" (with its bullet numbering) and the table style
// "Table Grid".  Styles are named by their ids ("Normal", "Heading1",
// "Heading2", "Caption", "ListBullet", "TableGrid").
//
// Every text written is cleaned of the characters XML 1.0 forbids; a line
// feed in a run's text becomes a line break, a tab a tab stop.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

namespace hzn::docx_doc {

// Lengths: the document keeps centimetres and points; the file holds twips
// (1/1440 inch), half-points and EMU (360000 per centimetre).
inline constexpr long long EMU_PER_CM = 360000;
long long emu(double cm);
int twips(double cm);

// Words of up to this many characters outside the header rows are kept
// whole by a fitted table; longer ones (paths, addresses) may break.
inline constexpr int WHOLE_WORD_CHARS = 16;

struct Run {
    QString text;
    std::optional<double> size;   // points; none: the style's
    bool bold = false;
    bool italic = false;
    bool underline = false;       // single
    QString font;                 // empty: the style's
    QString color;                // six hexadecimal digits (RRGGBB); empty: automatic
    bool page_break = false;      // a run holding a page break (after its text)
    int picture = -1;             // index into Document::media; -1: none
    long long cx = 0, cy = 0;     // picture size in EMU
};

struct Paragraph {
    QString style;                // style id; empty: "Normal"
    QString align;                // "", "left", "center", "right", "both"
    std::vector<Run> runs;

    Run& add_run(const QString& text = QString());
    QString text() const;         // the runs' texts joined
};

struct Cell {
    enum class VMerge { None, Restart, Continue };

    std::vector<Paragraph> paragraphs = std::vector<Paragraph>(1);
    std::optional<double> width;  // centimetres
    QString fill;                 // shading fill, hexadecimal digits; empty: none
    int span = 1;                 // grid columns this cell covers
    bool covered = false;         // covered by the span of a cell to its left: not written
    VMerge vmerge = VMerge::None;

    // One paragraph holding one run of the text (none for an empty text).
    void set_text(const QString& text);
    QString text() const;         // paragraphs joined by "\n"
};

// A row that surely fits on its page is written as one that may not break
// across pages.
struct Row {
    std::vector<Cell> cells;
};

struct Table {
    QString style = QStringLiteral("TableGrid");
    int columns = 0;
    double default_width = 0;     // centimetres per column where no cell sets a width
    // Columns no cell sets a width for share what the set ones leave of
    // `columns` x `default_width` in proportion to their texts, each at
    // least as wide as the longest word of its header rows (the first
    // `header_rows`) and its longest word of up to WHOLE_WORD_CHARS
    // characters elsewhere (a date, a number, a reference, a status),
    // measured at each run's size and weight in the wider of the report font
    // (Calibri or its metric twin Carlito) and the face a reader without it
    // gets (DejaVu Sans), with the cell margins and borders; off: each is
    // `default_width` wide.  When even the words do not fit, the heading
    // words, the values of one or two words and the words holding a digit
    // come first, and the other words share what they leave; when even those
    // do not fit, each column takes its least width and the table is wider
    // than the text.  Beside a column of running text, a column of values
    // (no cell of more than two words) takes just what its values and its
    // heading's words need, and the running text shares the rest.
    bool fit = false;
    // With `fit`: the widths cells set are their columns' shares, not fixed
    // widths: a column whose words need more than its share gets what they
    // need, and the others give it up in proportion to their shares.
    // Hyphens are written as the text holds them: a word is kept whole by
    // its column's width, and running text may end a line after a hyphen.
    bool keep_words = false;
    // The cell margins left and right in twips: the table style's MARGIN,
    // or NARROW for a table that needs the room.
    static constexpr int MARGIN = 70, NARROW = 30;
    int margin = MARGIN;
    int header_rows = 0;
    std::vector<Row> rows;

    Row& add_row();
    Cell& cell(int row, int col);
    const Cell& cell(int row, int col) const;
    // Merges the cells of one row from column `first` to `last` into the first.
    void merge_across(int row, int first, int last);
    // Merges the cells of one column from row `first` to `last` into the top one.
    void merge_down(int col, int first, int last);
    // The widths of the grid columns in centimetres, as written: the first
    // cell of a column that covers it alone and carries a width, else the
    // fitted or the default width.  `normal_size`: the points of a run
    // that sets no size.
    std::vector<double> grid(double normal_size = 11) const;
    // Whether every word the widths keep whole fits its column in the
    // report font at `grid`'s widths.
    bool words_fit(double normal_size = 11) const;

private:
    std::vector<double> layout(double normal_size, bool* words_fit) const;
};

struct Section {
    double width = 21.0, height = 29.7;   // page, centimetres
    bool landscape = false;
    double left = 2.5, right = 2.5, top = 2.5, bottom = 2.5;
    double header = 1.25, footer = 1.25;
    bool new_page = true;                  // starts on a new page (all but the first)
    // The text width in centimetres, from the lengths as set.
    double text_width() const { return width - left - right; }
    double text_height() const { return height - top - bottom; }
};

// A section break: the properties of the section that ends here.
struct SectionEnd {
    Section section;
};

using Block = std::variant<Paragraph, Table, SectionEnd>;

class Document {
public:
    Document();

    // The "Normal" style's font.
    QString normal_font = QStringLiteral("Calibri");
    double normal_size = 11;

    // Paragraph styles the document offers, by id.
    bool has_style(const QString& id) const { return styles_.contains(id); }
    void remove_style(const QString& id) { styles_.removeAll(id); }

    Paragraph& add_paragraph(const QString& text = QString(), const QString& style = QString());
    // A heading of level 1 or 2 (style "Heading1" / "Heading2").
    Paragraph& add_heading(const QString& text, int level);
    // A paragraph holding a page break.
    Paragraph& add_page_break();
    // A table of `rows` rows and `cols` columns in the given table style.
    Table& add_table(int rows, int cols, const QString& style = QStringLiteral("TableGrid"));
    // The picture (PNG bytes) in a paragraph of its own, `width_cm` wide, its
    // height following the picture's proportions.  A text that is not a PNG
    // picture is refused (hzn::InvalidValue).
    Paragraph& add_picture(const QByteArray& png, double width_cm);
    // Ends the current section and starts a new one (on a new page) with the
    // same settings; returns the new one, which is the last section.
    Section& add_section();
    Section& last_section() { return section_; }
    const Section& last_section() const { return section_; }

    std::deque<Block>& body() { return body_; }
    const std::deque<Block>& body() const { return body_; }
    const std::vector<QByteArray>& media() const { return media_; }

    // The parts of the file, for tests: "word/document.xml", "word/styles.xml", ...
    QByteArray part(const QString& name) const;
    // The DOCX file.  Throws hzn::FileError when the archive cannot be made.
    QByteArray save() const;

private:
    QByteArray document_xml() const;
    QByteArray styles_xml() const;

    std::deque<Block> body_;
    Section section_;
    std::vector<QByteArray> media_;
    QStringList styles_;
};

// Pixel size of a PNG picture from its header; none when it is not one.
std::optional<std::pair<int, int>> png_size(const QByteArray& png);

}  // namespace hzn::docx_doc
