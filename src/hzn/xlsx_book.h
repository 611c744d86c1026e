#pragma once
// A small in-memory workbook: sheets of cells with values and styles,
// merged ranges, list validations, conditional fills, notes, column widths,
// row heights, frozen panes and bar charts.  Builders write and read it back
// freely (a cell's font, whether it holds a formula, the sheet order); save()
// writes it once with libxlsxwriter and returns the file's bytes.
//
// Styles are interned: every distinct style is stored once and cells hold
// its index, so a large workbook stays far below the format limits.
//
// Rows and columns are counted from 1, as in A1 references.
#include "core/jsonio.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// libxlsxwriter's workbook and worksheet (xlsxwriter.h), for write_chart.
struct lxw_workbook;
struct lxw_worksheet;

namespace hzn::xlsx {

// ---------------------------------------------------------------- styles

// Colours are six hexadecimal digits in capitals without "#"; an empty
// colour means automatic (font) or none (fill, border).
struct Font {
    QString name = QStringLiteral("Calibri");
    double size = 11;
    bool bold = false;
    bool italic = false;
    bool underline = false;   // single underline
    QString color;
    bool operator==(const Font&) const = default;
};

struct Fill {
    QString color;            // solid fill; empty: no fill
    bool operator==(const Fill&) const = default;
};

struct Alignment {
    QString horizontal;       // "", "left", "center", "right", "justify", ...
    QString vertical;         // "", "top", "center", "bottom", ...
    bool wrap = false;
    bool operator==(const Alignment&) const = default;
};

struct Border {
    QString color;            // thin line on all four sides in this colour; empty: no border
    bool operator==(const Border&) const = default;
};

struct Style {
    Font font;
    Fill fill;
    Alignment alignment;
    Border border;
    QString number_format;    // "" is the general format
    bool operator==(const Style&) const = default;
};

size_t qHash(const Style& s, size_t seed = 0);

// ---------------------------------------------------------------- cells

enum class Kind { Empty, Number, Bool, String, Formula };

// What a formula cell stores as its result, for a program that shows the
// stored results without recalculating.
enum class Result : unsigned char { None, Number, Text };

struct CellData {
    Kind kind = Kind::Empty;
    Result result = Result::None;   // formula cells: the kind of the stored result
    double number = 0;        // number; a formula's numeric result
    QString text;             // string or formula text (with its "=")
    QString result_text;      // a formula's text result
    int style = 0;            // index into the book's styles; 0 is the default style
};

struct Range {
    int first_row = 1, first_col = 1, last_row = 1, last_col = 1;
    bool operator==(const Range&) const = default;
};

struct Comment {
    QString text;
    QString author;
};

struct Validation {
    QString source;           // list source: "=Sheet!$A$1:$A$5" or "\"Yes,No\""
    bool allow_blank = true;
    QString error;
    QString error_title;
    std::vector<Range> ranges;
};

struct CondFormat {
    enum class Type { CellEqual, Formula };
    Range range;
    Type type = Type::CellEqual;
    QString formula;          // the value compared with (CellEqual) or the rule formula
    QString fill;             // fill colour of the rule's format
    bool stop_if_true = false;
};

struct ChartSeries {
    QString sheet;
    int name_row = 0, name_col = 0;   // the cell holding the series name
    Range values;
    QString fill;
    QString line;
};

struct Chart {
    // A stacked bar chart (horizontal bars).
    int overlap = 100;
    int gap = 60;
    QString title;
    QString value_axis_title;
    QString categories_sheet;
    Range categories;
    bool categories_reversed = false;   // orientation "maxMin"
    std::vector<ChartSeries> series;
    double width_cm = 15;
    double height_cm = 7.5;
    int anchor_row = 1, anchor_col = 1;
};

class Book;
class Sheet;

// A handle on one cell of a sheet.
class Cell {
public:
    Cell(Sheet* sheet, int row, int col) : sheet_(sheet), row_(row), col_(col) {}

    Sheet& sheet() const { return *sheet_; }
    int row() const { return row_; }
    int column() const { return col_; }
    QString coordinate() const;

    // Values.  A text that begins with "=" (and has more) becomes a formula
    // cell, as it would when typed; set_string always keeps a plain string.
    Cell& set_value(const json& v);
    Cell& set_value(const QString& v);
    Cell& set_value(const char* v) { return set_value(QString::fromUtf8(v)); }
    Cell& set_number(double v);
    Cell& set_string(const QString& v);
    // A formula with the result it stores: a finite number, a text, or none
    // (null: the file then stores 0, as a spreadsheet program would before
    // its first calculation).
    Cell& set_formula(const QString& text, const json& result = nullptr);
    Cell& clear();

    Kind kind() const;
    bool is_formula() const { return kind() == Kind::Formula; }
    bool empty() const { return kind() == Kind::Empty; }
    double number() const;
    QString text() const;      // string or formula text; the number's repr for numbers; "" when empty
    json value() const;        // number, flag, text (formula text included) or null
    // The value a reader sees: a formula's stored result (number, text or
    // null), any other cell's value.
    json shown() const;

    // Styles: each is read from and replaced in the cell's style as a whole.
    Style style() const;
    Cell& set_style(const Style& s);
    // The cell's style as an index into the book's styles (0: the default);
    // set_style_index takes an index the book handed out (Book::intern).
    int style_index() const;
    Cell& set_style_index(int index);
    Font font() const { return style().font; }
    Fill fill() const { return style().fill; }
    Alignment alignment() const { return style().alignment; }
    Border border() const { return style().border; }
    QString number_format() const { return style().number_format; }
    Cell& set_font(const Font& f);
    Cell& set_fill(const Fill& f);
    Cell& set_alignment(const Alignment& a);
    Cell& set_border(const Border& b);
    Cell& set_number_format(const QString& f);

    // The note on the cell, if any.
    std::optional<Comment> comment() const;
    Cell& set_comment(const QString& text, const QString& author);

private:
    CellData& data() const;
    const CellData* peek() const;
    Sheet* sheet_;
    int row_, col_;
};

class Sheet {
public:
    Sheet(Book* book, QString title) : book_(book), title_(std::move(title)) {}

    Book& book() const { return *book_; }
    const QString& title() const { return title_; }

    Cell cell(int row, int col) { return Cell(this, row, col); }
    Cell cell(const QString& coordinate);
    // Whether the cell exists (was ever touched); does not create it.
    const CellData* find(int row, int col) const;
    // The next row after the last used one (1 for an empty sheet).
    int next_row() const { return int(rows_.size()) + 1; }
    // Appends a row of values from column 1 at next_row(); returns its row number.
    int append(const std::vector<json>& values);

    int max_row() const { return int(rows_.size()); }
    int max_column() const;

    // Layout.
    void merge(int first_row, int first_col, int last_row, int last_col);
    const std::vector<Range>& merges() const { return merges_; }
    void set_column_width(int col, double width) { widths_[col] = width; }
    std::optional<double> column_width(int col) const;
    const std::map<int, double>& column_widths() const { return widths_; }
    void set_row_height(int row, double height) { heights_[row] = height; }
    std::optional<double> row_height(int row) const;
    const std::map<int, double>& row_heights() const { return heights_; }
    void freeze_panes(const QString& coordinate);
    const QString& frozen() const { return freeze_; }

    // Validations, conditional fills, notes and charts.
    Validation& add_validation(Validation v);
    std::vector<Validation>& validations() { return validations_; }
    const std::vector<Validation>& validations() const { return validations_; }
    void add_conditional_format(CondFormat f) { cond_.push_back(std::move(f)); }
    const std::vector<CondFormat>& conditional_formats() const { return cond_; }
    void add_chart(Chart c) { charts_.push_back(std::move(c)); }
    const std::vector<Chart>& charts() const { return charts_; }
    const std::map<std::pair<int, int>, Comment>& comments() const { return comments_; }

    // The register of cells written as formulas by the export (A1, no "$");
    // absent until the first formula is registered.
    std::optional<QSet<QString>>& formula_register() { return register_; }
    const std::optional<QSet<QString>>& formula_register() const { return register_; }

    // Every row of cells (row r at index r - 1, column c at index c - 1).
    std::vector<std::vector<CellData>>& rows() { return rows_; }
    const std::vector<std::vector<CellData>>& rows() const { return rows_; }

private:
    friend class Cell;
    CellData& at(int row, int col);

    Book* book_;
    QString title_;
    std::vector<std::vector<CellData>> rows_;
    std::vector<Range> merges_;
    std::map<int, double> widths_;
    std::map<int, double> heights_;
    QString freeze_;
    std::vector<Validation> validations_;
    std::vector<CondFormat> cond_;
    std::vector<Chart> charts_;
    std::map<std::pair<int, int>, Comment> comments_;
    std::optional<QSet<QString>> register_;
    size_t widest_ = 0;   // cells in the longest row
};

class Book {
public:
    Book();
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    // Adds a sheet at the end.
    Sheet& add_sheet(const QString& title);
    // Moves a sheet by a signed number of places.
    void move_sheet(const QString& title, int offset);
    QStringList sheet_names() const;
    Sheet* sheet(const QString& title) const;
    int index_of(const QString& title) const;
    std::vector<std::unique_ptr<Sheet>>& sheets() { return sheets_; }
    const std::vector<std::unique_ptr<Sheet>>& sheets() const { return sheets_; }

    bool full_calc_on_load = false;

    // Interned styles.
    int intern(const Style& s);
    const Style& style(int index) const { return styles_[size_t(index)]; }
    int style_count() const { return int(styles_.size()); }

    // Writes the workbook with libxlsxwriter into a private temporary folder
    // (FOLDER_PREFIX, the process id, a dash and six random characters) and
    // returns the file's bytes; the folder is removed whatever happens.  The
    // folder is made in TMPDIR when that is an absolute path, else in
    // "/tmp"; the first save of a process removes the folders left
    // there by killed ones first (remove_left_folders).  Throws
    // hzn::FileError when the writer fails, or when no folder can be made
    // (the message names the folder tried and TMPDIR).
    QByteArray save() const;

private:
    std::vector<std::unique_ptr<Sheet>> sheets_;
    std::vector<Style> styles_;
    QHash<Style, int> index_;
};

// Restyles many cells the same way: the change is worked out and its style
// interned once per starting style, so each cell costs one lookup.  The same
// as `Style s = cell.style(); change(s); cell.set_style(s);` on every cell.
class Restyle {
public:
    explicit Restyle(std::function<void(Style&)> change) : change_(std::move(change)) {}
    void operator()(Cell cell);

private:
    std::function<void(Style&)> change_;
    const Book* book_ = nullptr;
    std::vector<int> memo_;   // starting style index -> resulting index, -1 not yet known
};

// The name every temporary workbook folder starts with.
inline constexpr char FOLDER_PREFIX[] = "zirv-xlsx-";

// Removes from the folder `temp` the workbook folders (FOLDER_PREFIX) a
// process that no longer runs left there, as one killed while it exported
// does: only folders of the user by name and owner whose process has ended
// (the six-character names of earlier versions, which carry none, once a day
// has passed since they changed), never a link, never a folder of a process
// alive or of this one.  Each folder is looked at and emptied through one
// descriptor opened without following a link, and its name removed only
// while it still stands for that folder, so a folder swapped for a link
// meanwhile has nothing outside it removed.  An empty `temp` is no folder:
// nothing goes.  Returns how many went.
int remove_left_folders(const QString& temp);

// True when every XML part (".xml", ".rels") of the zip archive is whole: it
// ends, but for blanks, with the closing tag of its root element (or is
// that element alone, closed in itself).  The writer does not check every
// write of its temporary parts, so a file system that refuses part of them
// can leave it reporting success over a file cut short; save() refuses
// such a file.  False too when the archive or a part cannot be read.
bool parts_whole(const QByteArray& file);

// Adds chart ch to worksheet ws of workbook wb, as save() writes each chart
// of a sheet (the workbook benchmark's direct writer calls it too, so that
// both write the same charts).
void write_chart(lxw_workbook* wb, lxw_worksheet* ws, const Chart& ch);

// ---------------------------------------------------------------- row heights

// The default row height and column width of a sheet (Calibri 11 points).
inline constexpr double DEFAULT_ROW_HEIGHT = 15;
inline constexpr double DEFAULT_COLUMN_WIDTH = 8.43;
// The tallest row a spreadsheet takes, in points.
inline constexpr double MAX_ROW_HEIGHT = 409;

// The height in points that a wrapped cell's text needs in a column `width`
// characters wide (the sheet's width unit, the digits of the default font):
// its lines (each explicit line break starts one, each paragraph wraps at
// word breaks within the width as it holds in the cell's font) times the
// font's line height; capped at MAX_ROW_HEIGHT.  An estimate from character
// counts, on the generous side so that text is not cut.
double text_height(const QString& text, double width, const Font& font);

// Gives each row of the sheet that holds wrapped text and has no height of
// its own the height its tallest wrapped cell needs, when that is more than
// the default.  A cell merged over several columns wraps in their joint
// width; one merged over several rows shares their heights, the last row
// taking what is missing.  Heights already set stay as they are.
void fit_row_heights(Sheet& sheet);

// ---------------------------------------------------------------- references

// Column letters of a 1-based column number (1 "A", 27 "AA").
QString column_letter(int col);
// 1-based column number of letters ("AB" 28); 0 for no letters.
int column_index(const QString& letters);
// "B7" for (7, 2).
QString coordinate(int row, int col);
// Row and column of an A1 coordinate ("$" signs allowed); (0, 0) when it is none.
std::pair<int, int> parse_coordinate(const QString& coordinate);
// A range from A1 text ("B2:D9" or a single cell).
Range parse_range(const QString& text);
QString range_text(const Range& r);

// ---------------------------------------------------------------- text safety

// The text without the characters XML 1.0 forbids (control characters other
// than tab, line feed and carriage return, U+FFFE, U+FFFF, lone surrogates).
QString xml_clean(const QString& text);
// The text cut to `limit` UTF-16 units without splitting a surrogate pair.
QString cut(const QString& text, int limit);
// Items joined by `sep` after `head`, cut to `limit` so that the text ends
// with "… (+N more)" when items had to be left out.
QString fit_list(const QString& head, const QStringList& items, const QString& sep, int limit);

// A text fit for one cell: unchanged up to `limit`; a longer list of lines
// or of ", "-separated items keeps its first items and ends with
// "… (+N more)"; any other long text is cut.
QString fit_text(const QString& text, int limit = 32767);

// A colour text as the writer takes it: every leading "#" removed, upper
// case; empty when it is not six hexadecimal digits.
QString hex_colour(const QString& text);

}  // namespace hzn::xlsx
