#pragma once
// The drawing register without widgets: drawing files and the project
// folder, drawing import, node marks per drawing page, node colours and the
// order of the study's drawings, export file names and page signatures, and
// hit-testing of marks.
// Functions over the study notify nobody: the caller records the change with
// the study controller and refreshes its own view.
#include "hzn/model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::drawings {

using model::Drawing;
using model::MarkShape;
using model::Node;
using model::NodeMarkup;
using model::Point;
using model::Ptr;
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

// ======================================================== files and project folder

// Sub-folders of the project folder: imported drawing files, exported marked-up pages.
extern const QString DRAWINGS_DIR;   // "Drawings"
extern const QString MARKUPS_DIR;    // "Node markups"
// Drawing file extensions, lower case: ".pdf" first, then the six image extensions.
extern const QStringList DRAWING_EXTS;
// File signatures (leading bytes, kind): PDF, PNG, JPEG, TIFF (both byte orders), BMP.
extern const std::vector<std::pair<QByteArray, QString>> MAGIC;
// A revision suffix at the end of a file name's stem (case ignored); group 1 is the revision.
extern const QString REV;

// "pdf", "image" or the empty text, from the first 1024 bytes of the file
// ("%PDF-" anywhere in them; else the image signatures; else an image
// extension of a non-empty file).  Never fails: unreadable counts as neither.
// Only a regular file is ever read: a pipe, a device or a folder counts as
// neither, and a pipe swapped in meanwhile never blocks the read.
QString file_kind(const QString& path);

// Why the file at `path` is not read at all, as a reason clause ("the file is
// missing: PATH", a folder, a pipe or device, an error of the platform); the
// empty text for a regular file that can be opened for reading.
QString file_refusal(const QString& path);

// The study's project folder: the picked folder (a relative one read against
// the study file's folder, and counting as none while the study was never
// saved), else the study file's folder, else the empty text.
QString project_dir(const Study& study, const QString& study_path = QString());

// The project folder joined with `name`, created (with its parents) when
// `create` is set.  Refuses (InvalidValue) a study without a project folder;
// a folder that cannot be created throws FileError.
QString sub_dir(const Study& study, const QString& study_path, const QString& name, bool create = true);

// The usable path of the drawing's file: empty when it has none, an absolute
// path unchanged, a relative one joined to the project folder (unchanged
// without one).  Does not test existence.
QString resolve(const Study& study, const QString& study_path, const Drawing& d);

// The text to store in Drawing.path: relative to the project folder when the
// file lies inside it, else the path unchanged.
QString _relative(const Study& study, const QString& study_path, const QString& path);

// (number, revision) read from a file name: "100-PID-001 Rev B.pdf" gives
// ("100-PID-001", "B"); without a revision suffix (stem, "").
std::pair<QString, QString> parse_name(const QString& filename);

// ======================================================================= import

// A file ready to register: the path handed in and where the file now is.
struct Staged {
    QString src;
    QString target;
    bool operator==(const Staged&) const = default;
};

// Called before each file with (index from 0, number of paths, file name);
// false stops the import.
using Progress = std::function<bool(int index, int total, const QString& name)>;
// Asked between the chunks of a file being copied (or compared with one of
// the same name); true stops the import at once.  May be called on the
// import worker.
using Cancelled = std::function<bool()>;

// The file side of an import: checks each file by its content and copies it
// into `dest` (empty: no copying) under a name at which nothing exists, never
// over or through an existing entry.  Each copy is written under a temporary
// name in `dest` and takes its own name only once whole and flushed, so a
// kill leaves no part of a file under a drawing's name; the temporary copies
// that killed imports left there are removed first.  Returns the staged files
// in the order of `paths` and one message per file left out (plus a cancel
// line).  A file whose copy is cancelled part way is not staged and its
// partial copy is removed; the cancel line counts it among the files not
// imported.  Touches no study: may run on a worker thread.
std::pair<std::vector<Staged>, QStringList> stage_files(const QStringList& paths, const QString& dest = QString(),
                                                        const Progress& progress = {},
                                                        const Cancelled& cancelled = {});

// Removes from the project's "Drawings" folder the temporary copies that
// killed imports left (as stage_files does first); a study without a project
// folder or without that folder is left alone.  Never throws.
void remove_import_leftovers(const Study& study, const QString& study_path);

// The study side of an import: each staged file becomes a drawing (number
// and revision from its source name), or updates the drawing registered under
// the same number with no file or a file of the same name.
std::vector<Ptr<Drawing>> register_drawings(Study& study, const std::vector<Staged>& staged,
                                            const QString& study_path = QString(),
                                            const QString& kind = QStringLiteral("P&ID"));

// Both halves in one call, copying into the project's "Drawings" folder when
// `copy` is set (refused without a project folder, before any file is read).
std::pair<std::vector<Ptr<Drawing>>, QStringList> import_drawings(Study& study, const QStringList& paths,
                                                                  const QString& study_path = QString(),
                                                                  bool copy = true,
                                                                  const QString& kind = QStringLiteral("P&ID"));

// True when both files hold exactly the same bytes (false on any error, and
// once `cancelled` answers true between chunks).
bool _same_file(const QString& a, const QString& b, const Cancelled& cancelled = {});

// =================================================================== node marks

// The node's markup on that drawing page (an empty one counts), or null.
// With `create` a missing one is appended (and the drawing id added to the
// node's drawing_ids when missing there).
Ptr<NodeMarkup> markup(Study& study, const QString& node_id, const QString& drawing_id, int page = 0,
                       bool create = false);
Ptr<NodeMarkup> markup(const Study& study, const QString& node_id, const QString& drawing_id, int page = 0);

// The non-empty markups of a page in painting order (bottom first): unassigned
// ones first when asked for, then by node position; markups of nodes no longer
// in the study are left out.
std::vector<Ptr<NodeMarkup>> page_markups(const Study& study, const QString& drawing_id, int page,
                                          bool unassigned = false);

// (drawing, page) pairs where the node has marks: drawings in study order, pages ascending.
std::vector<std::pair<Ptr<Drawing>, int>> node_pages(const Study& study, const QString& node_id);

// (x0, y0, x1, y1) around every point, padded by the largest width and kept
// inside the page; none when there is no point.
std::optional<std::array<double, 4>> shapes_box(const std::vector<Ptr<MarkShape>>& shapes);

// The first shape with that id and its markup; (null, null) when none.
std::pair<Ptr<NodeMarkup>, Ptr<MarkShape>> find_shape(const Study& study, const QString& shape_id);

// Moves the shapes to the node's markup on their own page; prunes; returns how many moved.
int assign_shapes(Study& study, const QStringList& shape_ids, const QString& node_id);

// (drawing, page) pairs that carry marks given to a node.
std::vector<std::pair<Ptr<Drawing>, int>> marked_pages(const Study& study);

// Drops empty markups and those whose node or drawing is gone, in place; returns how many.
int prune(Study& study);

// ============================================================ names and signature

// The most characters of an image name's readable and tag parts together (".png" on top).
constexpr int FILE_NAME_MAX = 120;   // NAME_MAX is taken by <limits.h>
// The export format; the first element of every page signature.
constexpr int EXPORT_FORMAT = 2;

// A file-name-safe text of 1 to 120 characters ("untitled" for nothing).
QString safe_name(const QString& text);
// Readable part cut to fit, then " [tag]" never cut, then ".png".
QString _tagged(const QString& text, const QString& tag);
// Name of the image of a marked page.
QString page_file_name(const Drawing& d, int page, int page_count = 1);
// Name of one node's image of a page.
QString node_file_name(const Study& study, const Node& node, const Drawing& d, int page);
// SHA-256 (64 lowercase hex) of everything the page's images show.
QString page_signature(const Study& study, const Drawing& d, int page, int page_count, const QString& source);

// ================================================================= hit-testing

// Distance from p to the segment a-b.
double _seg_dist(Point p, Point a, Point b);
// Whether the shape lies under the point (page fractions).
bool hit(const MarkShape& shape, double x, double y, double tol = 0.01);
// The topmost shape under the point and its markup; (null, null) when none.
std::pair<Ptr<NodeMarkup>, Ptr<MarkShape>> shape_at(const std::vector<Ptr<NodeMarkup>>& markups, double x, double y,
                                                    double tol = 0.01);

}  // namespace hzn::drawings
