#pragma once
// The small interfaces by which the host, the command centre and the pages
// reach one another's pages: the caller finds the page under its key
// (main->page(key)) and dynamic_casts it to the interface.  No page library
// links another.  Header only: abstract classes, one per page.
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

}  // namespace hzn::ui
