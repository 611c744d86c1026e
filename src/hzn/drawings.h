#pragma once
// Node colours and the order of the study's drawings: the fixed palette, the
// colour of marks not given to a node, a node's colour, the colour proposed
// for a new node, and moving or removing a drawing of the register.
// Plain functions over the study; they notify nobody: the caller records the
// change with the study controller and refreshes its own view.
#include "hzn/model.h"

#include <QString>
#include <QStringList>

namespace hzn::drawings {

using model::Node;
using model::Study;

// The node id of marks drawn while no node was chosen: the empty text.
extern const QString UNASSIGNED;

// The twelve node colours, in order; a node without a colour of its own takes
// the one of its position in the node list (modulo twelve).
extern const QStringList PALETTE;

// The colour of marks not given to a node ("#6b7280"); not a palette colour.
extern const QString UNASSIGNED_COLOR;

// The node's own colour exactly as stored, else the palette colour of its
// position in study.nodes (the first entry that is the node itself or equal
// to it field by field; position 0 when the study does not hold it).
QString node_color(const Study& study, const Node& node);

// The colour proposed for a new node: the first palette colour that no node
// shows (own colours compared case-insensitively); when all twelve are in use,
// the palette colour at (number of nodes) modulo twelve.
QString next_color(const Study& study);

// Puts the drawing with that id at position `to` of study.drawings (clamped
// to 0 .. length without it).  False, and nothing changes, when no drawing
// has the id; true otherwise, also when the order stays the same.
bool move_drawing(Study& study, const QString& drawing_id, int to);

// Takes the drawing with that id out of the study together with every markup
// on it (node, unassigned and empty ones) and its id out of the nodes'
// drawing_ids.  No file is touched.  False, and nothing changes, when no
// drawing has the id.
bool remove_drawing(Study& study, const QString& drawing_id);

}  // namespace hzn::drawings
