#pragma once
// The small interfaces by which the host, the command centre and the pages
// reach one another's pages: the caller finds the page under its key
// (main->page(key)) and dynamic_casts it to the interface.  No page library
// links another.  Header only: abstract classes, one per page.
#include "hzn/formatting.h"

#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QWidget;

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

// The action register page ("recs"): what the command centre and the
// workflow dialog call on it.
class RecsCommands {
public:
    virtual ~RecsCommands() = default;
    virtual void issue_dialog() = 0;              // "Issue actions…"
    virtual void sync(bool quiet = false) = 0;    // "Sync" with Power Automate
    virtual void settings() = 0;                  // "Workflow…"
};

}  // namespace hzn::ui
