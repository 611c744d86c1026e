// The drawing markup module: its constants, the small helpers its page
// files share, and the registration of the page with the host.  The page
// itself is in markup_page.cpp (construction and context), markup_render.cpp
// (loading and background rendering), markup_marks.cpp (mark edits and the
// legend), markup_navigation.cpp (node focus, stepping, the node trail and
// the way in from a node) and markup_drawing_list.cpp (the drawings list);
// its canvas in markup_canvas.cpp and its files in markup_export.cpp.
#include "hzn/ui/markup.h"

#include <QColor>
#include <QPixmap>

namespace hzn::ui::markup {

// ======================================================================= constants

const QString DIALOG_FILTER = QStringLiteral(
    "PDF or image drawings (*.pdf *.PDF *.png *.PNG *.jpg *.JPG *.jpeg *.tif *.tiff *.bmp);;PDF (*.pdf *.PDF);;"
    "All files (*)");
const std::vector<std::pair<QString, double>> WIDTHS = {
    {QStringLiteral("Fine"), 0.004}, {QStringLiteral("Medium"), 0.008}, {QStringLiteral("Broad"), 0.014}};
const QString ALL_PDF = QStringLiteral("Marked-up P&IDs (all nodes) [all pages].pdf");
const QString GENERATED = QStringLiteral(".zirv-generated.json");
const QString OLD_PDF = QStringLiteral("Marked-up P&IDs (all nodes).pdf");
const QString LEGACY_NOTE = QStringLiteral(
    "Images exported by an earlier Zirv version are kept in the Node markups folder. Zirv 1.0.3 saves this "
    "study's marked-up P&IDs in its own subfolder there, with names ending in [drawing id · page]. You can delete "
    "the older images if you no longer need them.");

const std::vector<Tool> TOOLS = {
    {"select", "Select marks", "edit",
     "Select marks (V): click, Shift-click for more; then Create node from markup or Assign to node"},
    {"highlight", "Highlighter", "highlight", "Highlighter: trace the node's lines"},
    {"polyline", "Polyline", "polyline",
     "Polyline (L): click, click … for straight segments; double-click or Enter ends, Esc cancels, Shift for "
     "0/45/90°"},
    {"rect", "Box", "rect", "Box: mark an area"},
    {"tag", "Node tag", "tag", "Node tag: place the node number"},
    {"eraser", "Eraser", "eraser", "Eraser: click a mark to remove it"},
    {"pan", "Pan", "pan", "Pan: drag the drawing"},
};

const std::vector<std::pair<QString, QString>> TOOL_NAMES = [] {
    std::vector<std::pair<QString, QString>> out;
    for (const Tool& t : TOOLS) out.emplace_back(t.key, t.label);
    return out;
}();

double width_of(const QString& name) {
    for (const auto& [k, v] : WIDTHS)
        if (k == name) return v;
    return 0.008;
}

const std::vector<std::pair<QString, bool>> COMMAND_BUTTONS = {
    {QStringLiteral("import_drawings"), false}, {QStringLiteral("open_project"), false},
    {QStringLiteral("save_markups"), true}};

const QString HEADING_TITLE = QStringLiteral("P&ID node markup");
const QString HEADING_TEXT = QStringLiteral(
    "Draw first: with Node set to Unassigned, mark a node's extent on the drawing, then select the marks and choose "
    "Create node from markup or Assign to node. Or pick a node first and mark it in its colour. Marked-up P&IDs are "
    "saved to the project's 'Node markups' folder.");

const std::vector<std::pair<QString, QString>> MarkupView::KEYS = {
    {"+", "zoom in"},
    {"=", "zoom in"},
    {"-", "zoom out"},
    {"0", "fit the page"},
    {"1", "100 %"},
    {"F", "focus the selected node's marks"},
    {"V", "select marks"},
    {"PgUp / PgDown, ← / →", "previous / next P&ID"},
    {"L", "polyline"},
};

QIcon _swatch(const QString& color) {
    QPixmap pm(14, 14);
    pm.fill(QColor(color));
    return QIcon(pm);
}

void _accessible(QWidget* w, const QString& name, const QString& description) {
    w->setAccessibleName(name);
    w->setAccessibleDescription(description);
}

void register_pages() {
    host::register_page(QStringLiteral("markup"), QStringLiteral("P&ID markup"),
                        [](Controller* ctl, Host* main) -> QWidget* { return new MarkupView(ctl, main); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_markup_register_pages() { register_pages(); }

}  // namespace hzn::ui::markup
