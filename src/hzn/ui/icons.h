#pragma once
// Icons by name, drawn by the program (no image files to ship or lose).
#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>

namespace hzn::ui::icons {

// The icon of a name; every name the commands, the format strip and the
// markup page use has an icon of its own, any other name a plain one.  Its
// pixmaps are drawn when it is first shown (or asked for a pixmap or its
// sizes), so that icons never shown cost nothing.
QIcon icon(const QString& name);

// The same icon with its pixmaps drawn at once: what icon() shows.
QIcon drawn_icon(const QString& name);

// An icon that is `make()` (called once, when the icon is first shown or
// asked for a pixmap, a size or its sizes) and shows what that icon shows.
QIcon made_when_shown(std::function<QIcon()> make);

// Icon of a colour button of kind "text" (a letter A over a bar) or "fill"
// (a bucket over a bar); the bar shows the colour.  An invalid colour text
// shows an empty bar.  Its pixmaps are drawn when first needed, as icon()'s.
QIcon color_icon(const QString& kind, const QString& colour);
// The same icon with its pixmaps drawn at once: what color_icon() shows.
QIcon drawn_color_icon(const QString& kind, const QString& colour);

// The names drawn with a glyph of their own.
const QStringList& known_names();

}  // namespace hzn::ui::icons
