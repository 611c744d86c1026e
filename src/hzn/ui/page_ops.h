#pragma once
// The small interfaces by which the host, the command centre and the pages
// reach one another's pages: the caller finds the page under its key
// (main->page(key)) and dynamic_casts it to the interface.  No page library
// links another.  Header only: abstract classes, one per page.
#include "hzn/formatting.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QObject;
class QWidget;
class QComboBox;

namespace hzn::ui {

// The risk matrix page ("matrix"): what its buttons of the same names do.
class MatrixCommands {
public:
    virtual ~MatrixCommands() = default;
    virtual void _new() = 0;        // "New matrix…"
    virtual void _load_lib() = 0;   // "Load from library…"
    virtual void _save_lib() = 0;   // "Save to library…"
    virtual void _export() = 0;     // "Export JSON…"
};

// A cell that can carry a format: its record and the column key under which
// hzn::formatting keeps the format.
using FormatCell = std::pair<formatting::Record, QString>;

// A page that can be the active sheet of the format strip (the worksheet
// page, the LOPA worksheet page).
class FormatSheet {
public:
    virtual ~FormatSheet() = default;
    // The selected cells that can carry a format (the current cell when
    // nothing is selected); empty when there are none.  Changes nothing.
    virtual std::vector<FormatCell> format_cells() const = 0;
    // The stored format of the current cell; an empty map when none.
    virtual json current_format() const = 0;
    // Shows every cell again with its stored format and lays the rows out
    // again with the study's row spacing.  Changes nothing in the study.
    virtual void refresh_formats() = 0;
    // The grid view whose font gives the size a cell without a size of its
    // own shows (nullptr when none).
    virtual QWidget* format_view() const = 0;
};

// Rewrites whole cell texts (offered by the worksheet page only).
class TextTransformSheet {
public:
    virtual ~TextTransformSheet() = default;
    // fn maps a text to (new text, characters left as they were).  Rewrites
    // the text of every selected editable text or choice cell; touches once
    // when a cell changed.  Returns (cells changed, total count).
    virtual std::pair<int, int> transform_cells(const std::function<std::pair<QString, int>(const QString&)>& fn) = 0;
};

// The ribbon's format strip (main->format_strip), as the grids call it.
class FormatStripOps {
public:
    virtual ~FormatStripOps() = default;
    // After the user clicked a cell: pastes an armed format painter, else
    // shows the cell's format.
    virtual void cell_clicked() = 0;
    // Shows the current cell's format in the strip's controls.
    virtual void sync() = 0;
};

// The worksheet page ("worksheet"): rebuilds its grid of the current node and
// method from the study (rows, cell texts, parked-cell marks); with no
// arguments the current cell stays selected.
class WorksheetCommands {
public:
    virtual ~WorksheetCommands() = default;
    virtual void rebuild(const QString& select_id = QString(), const QString& column = QString()) = 0;

    // What the window's commands run on the page (each shows its own refusals).
    // A page that does not offer one yet does nothing for it.
    virtual void cut_rows() {}
    virtual void copy_rows(bool cut = false) { (void)cut; }   // "copy" (and "cut")
    virtual void paste_rows() {}
    // "duplicate": the new record's id, empty when nothing was duplicated.
    virtual QString duplicate() { return {}; }
    virtual void delete_() {}                  // `delete`: the selected rows
    virtual void insert_rows() {}              // "Split into rows…", with its dialog
    virtual void move(int d) { (void)d; }      // -1 up, 1 down
    virtual void add_items() {}
    virtual void add_cause() {}
    virtual void add_consequence() {}
    virtual void _add_sg() {}
    virtual void _add_rec() {}
    virtual void _typical_ipl() {}             // the consequence editor's "Typical IPL…"
    virtual void copy_recs() {}
    virtual void paste_recs() {}
    virtual void copy_safeguards() {}
    virtual void paste_safeguards() {}
    virtual void mark_no_cause() {}
    virtual void toggle_loc() {}
    virtual void lopa_for_row() {}
    // The LOPA scenarios linked to the selected scenarios; empty after the
    // page told the user that nothing was selected.
    virtual std::vector<model::Ptr<model::LopaScenario>> send_selected_to_lopa() { return {}; }
    virtual void park_cell() {}

    // View switches of the page.
    virtual void set_wrap(bool) {}
    virtual void set_panel(bool) {}
    virtual void set_grid(bool) {}
    virtual bool show_grid() const { return true; }          // the sheet's showGrid()
    virtual void zoom(int) {}
    virtual void set_filter(const QString&) {}

    // What the enablement pass asks.
    virtual std::optional<QString> selection_kind() const { return std::nullopt; }   // "item", "cause", "consequence"
    virtual std::vector<model::Ptr<model::Consequence>> _selected_consequences() const { return {}; }
    virtual bool can_paste() const { return false; }
    virtual QString current_method() const { return QStringLiteral("hazop"); }  // "hazop", "whatif", "hazid"
    // The method tab bar: 0 HAZOP, 1 What-If, 2 HAZID.
    virtual int method_tab() const { return 0; }
    virtual void set_method_tab(int) {}
    // The scroll area of the row-details record editors (nullptr when none).
    virtual QWidget* editor_area() const { return nullptr; }
    // The node whose rows the page shows (nullptr when none).
    virtual model::Ptr<model::Node> shown_node() const { return nullptr; }
};

// The LOPA worksheet page ("lopa"): its grid's deletion of a column of the
// LOPA layout, with the grid's own questions; true when something was deleted.
class LopaCommands {
public:
    virtual ~LopaCommands() = default;
    virtual bool delete_column(const QString& key) = 0;
    // What the window's commands run on the page (nothing where the page does
    // not offer it yet).
    // "New LOPA row": a blank scenario with the next reference, selected.
    virtual void new_row() {}
    // Rebuilds the grid with the scenario selected and shows its details.
    virtual void select(const model::Ptr<model::LopaScenario>&) {}
    // Parks the grid's current cell (asks for the question; refuses without one).
    virtual void park_cell() {}
    // Repaints the grid (its painter reads the study's sheet setting "grid").
    virtual void repaint_grid() {}
};

// The history page ("history"): the "Issue revision" dialog flow.
class HistoryCommands {
public:
    virtual ~HistoryCommands() = default;
    virtual void _issue() = 0;
};

// A page with editable register tables (the node register "nodes", "team",
// "docs", "registers"): starts adding a row to the named table as the table's
// own add button does.  Names: "table" (nodes, docs), "team", "sessions",
// "asm", "pl".
class RegisterTables {
public:
    virtual ~RegisterTables() = default;
    virtual void add_row(const QString& table) = 0;
};

// The team page ("team"): what its tables' add buttons do.
class TeamCommands {
public:
    virtual ~TeamCommands() = default;
    virtual void add_member() = 0;    // "Add member"
    virtual void add_session() = 0;   // "Add session"
};

// The drawings and documents page ("docs"): what "Add document" does.
class DocumentsCommands {
public:
    virtual ~DocumentsCommands() = default;
    virtual void add_drawing() = 0;
};

// The assumptions and parking lot page ("registers"): what its tables' add buttons do.
class RegistersCommands {
public:
    virtual ~RegistersCommands() = default;
    virtual void add_assumption() = 0;     // "Add assumption"
    virtual void add_parking_item() = 0;   // "Add item"
};

// The worksheet columns page ("columns").
class ColumnsCommands {
public:
    virtual ~ColumnsCommands() = default;
    virtual void add_column() = 0;                        // "Add column…"
    virtual void _add_ranking() = 0;                      // "Add ranking set (S/L/R)…"
    virtual void _all(bool show) = 0;                     // "Show all" / "Hide all but core"
    // The layout the next commands change ("hazop", "whatif", "hazid",
    // "lopa"), without moving the page's tab bar.
    virtual void set_method(const QString& method) = 0;
    // Shows the layout of tab i (3: the LOPA layout).
    virtual void show_tab(int i) = 0;
    // Shows the tab of a layout by its method key ("lopa").
    virtual void show_method(const QString& method) { (void)method; }
};

// The window's spelling service (main->spell): pages attach their text
// editors to it without linking the spelling library.
class SpellAttach {
public:
    virtual ~SpellAttach() = default;
    // Underlines the unrecognised words of one QTextEdit / QPlainTextEdit and
    // gives it the suggestions menu; returns its highlighter (the same one on
    // a second call), or nullptr for another widget or without a word list.
    virtual QObject* attach(QWidget* editor) = 0;
    // The same for every editable text editor inside the widget.
    virtual void attach_all(QWidget* widget) = 0;
};

// The window's zoom control (main->zoom_widget): shows the active sheet's
// zoom again after the sheet changed it.
class ZoomControl {
public:
    virtual ~ZoomControl() = default;
    virtual void sync() = 0;
};

// What the spelling check needs of the worksheet page ("worksheet").
class SpellSheet {
public:
    virtual ~SpellSheet() = default;
    // The method key ("hazop", "whatif", "hazid") of the node view shown.
    virtual QString current_method() const = 0;
    // Shows the record's node in the record's method and selects its cell
    // (of that column when it is one of the grid's); false when no item,
    // cause or consequence has that id.
    virtual bool focus_cell(const QString& obj_id, const QString& column = QString()) = 0;
    // Rebuilds the grid from the study as it is now, keeping the current
    // cell's position (or selecting that record's cell when given).
    virtual void rebuild(const QString& select_id = QString(), const QString& column = QString()) = 0;
    // The area holding the row-details record editors, whose text boxes the
    // spelling service attaches (nullptr when there is none).
    virtual QWidget* spell_editor_area() const { return nullptr; }
};

// The drawing markup page ("markup"): what the host calls around saving and
// closing the study.
class MarkupCommands {
public:
    virtual ~MarkupCommands() = default;
    // Finishes the drawing in progress where it was begun (before a save or close).
    virtual void settle_drafts() = 0;
    // After every save of the study: writes the marked-up drawings that changed;
    // returns the files written.
    virtual QStringList save_changed() = 0;
    // Its drawing picker, one entry per drawing with the drawing's id as item
    // data; making an entry current shows that drawing from its first page.
    virtual QComboBox* drawing_picker() const = 0;
    // The way to the page from a node (the node register's "Mark up on P&IDs",
    // the worksheet's "Show on P&ID"), after the page was made current: the
    // study's node of that id becomes the node picker's entry, so the next
    // mark is the node's, and the first of the node's drawings becomes the
    // drawing shown when the drawing picker offers it enabled (else the
    // drawing shown stays).  Without `trail` a trail shown before ends; with
    // it the page follows the node's trail of marked pages from its first
    // stop instead (a node marked nowhere stays on that first drawing, the
    // trail bar saying so).  A node no longer in the study changes nothing.
    virtual void enter_node(const model::Ptr<model::Node>& node, bool trail = false) {
        (void)node;
        (void)trail;
    }
};

// The action register page ("recs"): what the command centre and the
// workflow dialog call on it.
class RecsCommands {
public:
    virtual ~RecsCommands() = default;
    virtual void issue_dialog() = 0;              // "Issue actions…"
    virtual void sync(bool quiet = false) = 0;    // "Sync" with Power Automate
    virtual void settings() = 0;                  // "Workflow…"
};

// The running spelling check (the host's `_spell_dialog`): changes it holds
// back go into the study before the window closes.
class SpellPending {
public:
    virtual ~SpellPending() = default;
    virtual bool pending_changes() const = 0;
    virtual void apply_pending() = 0;
};

}  // namespace hzn::ui
