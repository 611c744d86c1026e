#pragma once
// Icons by name, drawn by the program (no image files to ship or lose).
#include <QIcon>
#include <QString>
#include <QStringList>

namespace hzn::ui::icons {

// The icon of a name; every name the commands, the format strip and the
// markup page use has an icon of its own, any other name a plain one.
QIcon icon(const QString& name);

// Icon of a colour button of kind "text" (a letter A over a bar) or "fill"
// (a bucket over a bar); the bar shows the colour.  An invalid colour text
// shows an empty bar.
QIcon color_icon(const QString& kind, const QString& colour);

// The names drawn with a glyph of their own.
const QStringList& known_names();

}  // namespace hzn::ui::icons
