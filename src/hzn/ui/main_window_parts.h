#pragma once
// What the main window builds from its other files: its own overview page
// and the Undo and Redo keys of its fields.
#include "hzn/ui/controller.h"

class QWidget;

namespace hzn::ui::main_window {

class MainWindow;

namespace detail {

// The "overview" page over ctl's study.
QWidget* make_overview_page(Controller* ctl, QWidget* parent);
// Set while the controller opens a file on the overview (any other page: no
// effect): the open brings the register in step, so the overview shown on
// it does not sync the whole study again.
void set_register_in_step(QWidget* overview, bool in_step);

// Ctrl+Z and Ctrl+Shift+Z reach the study's Undo and Redo from every field of
// win and of its non-modal pop-ups, unless the field has typing of its own.
void install_undo_keys(MainWindow* win);
// The field's typing so far is committed: Undo and Redo are the study's again.
void mark_committed(QWidget* w);

}  // namespace detail
}  // namespace hzn::ui::main_window
