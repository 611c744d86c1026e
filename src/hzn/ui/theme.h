#pragma once
// The colour theme and the application's look.
#include <QString>

class QApplication;
class QWidget;

namespace hzn::ui::theme {

inline constexpr char ACCENT[] = "#1f6f5c";   // band tier, editor border, tile values
inline constexpr char BORDER[] = "#c9d1d9";   // box borders, drawer edge, tile frames
inline constexpr char HEADER[] = "#eef2f5";   // label tier fill
inline constexpr char MUTED[] = "#6b7280";    // secondary text
inline constexpr char TEXT[] = "#1f2933";     // body text
inline constexpr char PANEL[] = "#f7f9fa";    // drawer and tile background
inline constexpr char WINDOW[] = "#ffffff";   // page background
inline constexpr char GAP[] = "#b42318";      // QA gaps, "Not applied"
inline constexpr char CHECK[] = "#b54708";    // QA checks, bound results
inline constexpr char NOTE[] = "#175cd3";     // QA notes, "Not credited"

// Installs the program's look on the application: a style over the
// platform's own that draws and sizes the labels named "title" and "muted",
// the buttons named "primary", the ribbon ("ribbon", "ribbonGroupTitle",
// "ribbonSeparator", "ribbonBig", "ribbonSmall", "ribbonQuick",
// "ribbonFile"), the project tree ("projectTree") and the header sections of
// every table.  The application gets no style sheet of its own.  A widget is
// styled by the name it has when first polished (shown, or asked for its
// size).  Calling it again changes nothing.
void apply(QApplication& app);

// Every new widget is styled from the event loop, shown or not.  A widget
// kept out of the window until it is needed (a drawer not opened yet, a
// ribbon page not made yet) is styled when it first shows instead: this
// drops the pending style requests of `root` and of everything in it.
void style_when_shown(QWidget* root);

}  // namespace hzn::ui::theme
