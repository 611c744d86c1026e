#pragma once
// The drawing markup page: one page of one study drawing at a time, rendered
// off the user-interface thread, on which node marks are drawn (highlighter,
// polyline, box, node tag), erased, selected, reshaped, given to a node or
// turned into a new node; the study's drawings are listed, reordered, renamed
// and removed beside it, and a node's trail of pages is followed from the
// worksheet.
//
// Marks are vectors in page fractions held by the study (hzn::drawings);
// every edit is one ctl->structural() call, so each is one undo step.
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/model.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"
#include "core/jsonio.h"

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class QButtonGroup;
class QIODevice;
class QProgressDialog;
class QComboBox;
class QGraphicsPixmapItem;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QShortcut;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

namespace hzn::ui::flow {
class FlowLayout;
}

namespace hzn::ui::markup {

using hzn::json;
using model::Drawing;
using model::MarkShape;
using model::Node;
using model::NodeMarkup;
using model::Point;
using model::Ptr;
using model::Study;

// The drawing renderer's page functions, offered under this module's name too.
using drawing_render::load_page;
using drawing_render::page_count;
using drawing_render::render_marked;

// ======================================================================= constants

// Name filters of the file dialog in which drawing files are chosen for import.
extern const QString DIALOG_FILTER;
// Stroke widths offered for marking, as fractions of the page width, in order.
extern const std::vector<std::pair<QString, double>> WIDTHS;
double width_of(const QString& name);   // the WIDTHS value; Medium for an unknown name
// File name of the combined PDF in a study's export folder.
extern const QString ALL_PDF;
// File name of an export folder's record.
extern const QString GENERATED;
// The combined PDF name of the previous release's export (recognised only).
extern const QString OLD_PDF;
// The note added once per export folder when older exported images lie in "Node markups".
extern const QString LEGACY_NOTE;

// One marking tool: key, label, icon name, tooltip.
struct Tool {
    QString key, label, icon, tooltip;
};
// The seven tools in button order: select, highlight, polyline, rect, tag, eraser, pan.
extern const std::vector<Tool> TOOLS;
// Tool key to label, in the order of TOOLS.
extern const std::vector<std::pair<QString, QString>> TOOL_NAMES;

// The page's command buttons: (command key, primary), in order.
extern const std::vector<std::pair<QString, bool>> COMMAND_BUTTONS;

// The page heading.
extern const QString HEADING_TITLE;
extern const QString HEADING_TEXT;

// Registers the page under "markup" with the host.
void register_pages();

// Waits at most `ms` for the render workers of every markup page to end;
// true when none runs any more.  A page the PDF reader is still opening is
// given up at once.  The program calls it before it tears down
// its application object.
bool wait_for_workers(int ms);


// ======================================================================= export files

// Pages that could not be drawn: (drawing, page from 0).
using FailedPages = std::vector<std::pair<Ptr<Drawing>, int>>;

// ---- safe writing and deletion (every file of an export folder goes through these)

// Writes bytes as folder/name through an exclusively created ".zirv-*.tmp" in
// the folder, renamed onto the name; refuses (FileError "NAME is not a regular
// file: not written") a name held by a link or anything but a regular file.
// `replace` states that the caller means to replace (the record); both write alike.
void _write_file(const QString& folder, const QString& name, const QByteArray& data, bool replace = false);
// Deletes a regular file (never through or in place of a link or folder).
// True when nothing of ours is left at the path; never throws.
bool _unlink(const QString& path);
QSizeF QSizeF_(double w, double h);
// One page per image, each the image's own size at 150 dpi, without margins.
void _write_pdf(QIODevice* device, const std::vector<QImage>& images);
void _write_pdf(const QString& path, const std::vector<QImage>& images);
// The same with pages made one at a time, just before each is drawn: page_at(i)
// for i in 0 .. count - 1.  A null page stops the document; the result is then
// that page's index (the output is incomplete and must be thrown away), else -1.
int _write_pdf(QIODevice* device, int count, const std::function<QImage(int)>& page_at);

// ---- the export folder record

// The record of the folder exactly as stored; an empty object for a link, a
// missing or unreadable file, a byte-order mark, invalid UTF-8 or JSON, or a
// top level that is not an object.
json _read_generated(const QString& folder);
void _write_generated(const QString& folder, const json& data);
// A name from a record that may be used: a plain file name, not the record's own.
bool _plain(const json& name);
// Absolute, links resolved, "." and ".." removed.
QString _canonical(const QString& folder);
// path lies inside parent (itself included), both made canonical first.
bool _inside(const QString& path, const QString& parent);
// The record of a real folder (not a link, inside its own parent) whose record
// names the study and the folder itself; none otherwise.
std::optional<json> _verified(const QString& path, const Study& study);

// ---- the study's export folder

// The study's export folder under "Node markups", found by its record; with
// `create`, made (with its record) when there is none.  "" when none.
QString study_dir(const Study& study, const QString& study_path, bool create = false);
QByteArray _png_bytes(const QImage& img);
QByteArray _pdf_bytes(const std::vector<QImage>& images);
// The validated copy of a record of the study and folder; none when it is another's.
std::optional<json> _entry(const json& record, const Study& study, const QString& folder);
json _new_entry(const Study& study, const QString& folder);
// UTC time as "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00".
QString _now();
// The name of an image (or the combined PDF) of the earlier release's export.
bool _looks_102(const QString& name);
// Page counts by (path, size, modification time in nanoseconds); emptied whole above 256.
using CountCacheKey = std::tuple<QString, qint64, qint64>;
extern std::map<CountCacheKey, int> COUNT_CACHE;
// The page count of a drawing file, remembered while the file is unchanged
// (a count of 0 is not remembered: the file may open later).
int _count(const QString& path);
// The study has an export folder whose record lists files, deletions to retry
// or files a run stopped part way was writing.
bool has_generated(const Study& study, const QString& study_path);

// ---- the export run

struct ExportOptions {
    bool per_node = true;            // one image per node on each re-rendered page
    bool pdf = true;                 // keep the combined PDF up to date
    bool force = true;               // render every marked page again
    FailedPages* failed = nullptr;   // pages that could not be drawn are appended
    QStringList* notes = nullptr;    // texts for the user (the earlier-release note)
    // Called before each marked page is looked at (index from 0 of total)
    // and once more before the combined PDF (drawing none, index total);
    // false stops the run: no further page is drawn and the combined PDF is
    // left as it was; the record is written for what was done, then
    // InvalidValue(SKIPPED) is thrown.  The run stops so, too, once the
    // thread's wait hook answers that the work is to stop (core/waiting.h:
    // Skip pressed), also while a page is drawn or encoded: nothing of that
    // page is written then, its files stay as they were.
    std::function<bool(const Drawing* drawing, int page, int index, int total)> step;
    // The longer side of rendered PDF pages (tests draw small pages).
    int long_side = drawing_render::RENDER_LONG_SIDE;
};
// The reason given when a run is stopped by its step.
extern const QString SKIPPED;
// Brings the study's export folder up to date; returns the full paths written,
// in the order written.  Prunes the study's markups.  Throws ExportRefused when
// the folder cannot be used safely, FileError when a file cannot be written.
QStringList export_markups(Study& study, const QString& study_path, const ExportOptions& options = {});
// Called by the run between finding the export folder and reading its record
// again; empty in the program (tests change the folder there, as another
// program could).
extern std::function<void(const QString& folder)> after_folder_check;
// Called by the run before each file it writes or deletes in the export
// folder (the record by its own name); empty in the program (tests stop the
// run there, as a kill could).
extern std::function<void(const QString& name)> before_export_change;

// The combined PDF of every marked page, made in memory (nothing is written).
// Throws InvalidValue when nothing is marked or a marked page cannot be drawn.
QByteArray combined_pdf(const Study& study, const QString& study_path);
// Its address, for the program that loads this library when first needed
// (the function with C linkage "hzn_ui_markup_combined_pdf" gives it).
using CombinedPdf = QByteArray (*)(const Study& study, const QString& study_path);

// ---- writing the export folder from the window

// How write_markups runs.
struct WriteMarkups {
    bool quiet = false;   // problems go to the status line, not to a dialog
    bool force = true;    // render every marked page again (else only those that changed)
    int long_side = drawing_render::RENDER_LONG_SIDE;
    // Asked once something is to be written; false stops before anything is.
    std::function<bool()> folder_ready;
};
// Brings the study's export folder up to date under the window's progress
// (or one of its own), telling the user of pages that could not be drawn;
// the files written, none when nothing is marked or the run was refused.
std::optional<QStringList> write_markups(Controller& ctl, QWidget* parent, const WriteMarkups& how);
// Whether a save of the study brings its export folder up to date: it has a
// project folder, and marks or an export folder of earlier marks.
bool follows_saves(const Study& study, const QString& study_path);
// After a save of the study: what changed since the folder was last written
// (marks, the nodes' names and colours, the drawings) is written again,
// whether or not the markup page was ever built; the files written.
QStringList save_changed(Controller& ctl, QWidget* parent);
// Its address, for the window that loads this library when first needed
// (the function with C linkage "hzn_ui_markup_save_changed" gives it).
using SaveChanged = QStringList (*)(Controller& ctl, QWidget* parent);

// Why a marked page of the drawing cannot be drawn, as a reason clause: the
// file's problem (missing, not a regular file, password-protected, damaged,
// timed out ...), else a page beyond the last, else "the page could not be drawn".
QString _page_problem(const Study& study, const QString& study_path, const Drawing& d, int page);

// ======================================================================= carrier

// What the page's workers report back with.  Made on the user-interface
// thread without a parent; the page and each worker hold it shared, so a
// worker that outlives its page still emits on a live object (and the
// emission then reaches nobody).
class Signals : public QObject {
    Q_OBJECT
public:
    explicit Signals(QObject* parent = nullptr) : QObject(parent) {}
    // The latest render request of the page; a worker whose token differs skips its render.
    std::atomic<int> latest{0};

signals:
    // (token, page image, page count, reason, path, page index from 0)
    void page_done(int token, const QImage& image, int pages, const QString& reason, const QString& path, int page);
};

// A carrier owned by whoever holds it last; deleted on its own thread.
std::shared_ptr<Signals> make_signals();

// ======================================================================= canvas

class Canvas;
class MarkupView;

// Where a draft was begun: the study object, drawing id ("" for none), page
// from 0 and node id (UNASSIGNED for none).
struct DraftContext {
    std::weak_ptr<Study> study;
    QString drawing;
    int page = 0;
    QString node;
};

// What the canvas calls on the page that owns it.
class CanvasPage {
public:
    virtual ~CanvasPage() = default;
    virtual Ptr<Study> study() const = 0;
    virtual Ptr<Drawing> current_drawing() const = 0;
    virtual Ptr<Node> current_node() const = 0;
    virtual int page() const = 0;
    // The selected mark ids, in selection order.
    virtual const QStringList& selection() const = 0;
    // A finished mark with the context where it was begun (none: the page shown).
    virtual void add_shape(const Ptr<MarkShape>& sh, const std::optional<DraftContext>& ctx) = 0;
    virtual void add_tag(Point pt, const std::optional<QString>& text) = 0;
    virtual void erase_at(double x, double y) = 0;
    virtual void select_at(double x, double y, bool add) = 0;
    virtual bool delete_point(const QString& shape_id, int index) = 0;
    virtual void select_shapes(const QStringList& shape_ids) = 0;
    virtual int delete_selection() = 0;
    virtual void points_moved(const NodeMarkup& m) = 0;
    virtual void next_drawing() = 0;
    virtual void prev_drawing() = 0;
    virtual void canvas_focused() = 0;
};

// The draft being drawn, painted over the committed marks; repainted alone
// while the mouse moves.
class DraftItem : public QGraphicsItem {
public:
    explicit DraftItem(Canvas* view, QGraphicsItem* parent);
    QRectF boundingRect() const override;
    void paint(QPainter* p, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    void geometry_changing() { prepareGeometryChange(); }

private:
    Canvas* view_;
};

// The marks layer over the page image: every node's marks of the page shown
// and the selection (dashed frames, handles on selected polylines).  Its
// picture is cached in device coordinates and drawn again only when update()
// is called (marks or selection changed) or the view zooms; the draft is its
// child item `draft`.
class MarksItem : public QGraphicsItem {
public:
    explicit MarksItem(Canvas* view);
    QRectF boundingRect() const override;
    void paint(QPainter* p, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Sets the size of the page image shown (QSize(1, 1) for none).
    void set_size(QSize s);

    QSize size{1, 1};
    DraftItem* draft = nullptr;   // owned as a child item

private:
    Canvas* view_;
};

class Canvas : public QGraphicsView, public host::MarkupCanvas {
    Q_OBJECT
public:
    static constexpr double ZOOM_MIN = 0.02;
    static constexpr double ZOOM_MAX = 8.0;

    explicit Canvas(CanvasPage* page_view, QWidget* parent = nullptr);
    ~Canvas() override;

    // ---- what it reads through its page
    Ptr<Study> study() const;
    Ptr<Node> node() const;
    std::vector<Ptr<NodeMarkup>> markups() const;

    // ---- page image and zoom
    void set_image(const QImage& img);
    double zoom_level() const { return transform().m11(); }
    void zoom(double k);
    void zoom_in() { zoom(1.25); }
    void zoom_out() { zoom(0.8); }
    void fit();
    void actual_size();
    void pinch(double delta);
    bool focus_box(const std::optional<std::array<double, 4>>& box);
    Point _snap(Point pt, bool shift) const;

    // ---- tools and drafts
    void set_tool(const QString& key);
    DraftContext context() const;
    std::optional<Point> _frac(QPoint pos) const;
    void _poly_preview(std::optional<Point> cursor = std::nullopt);
    void finish_polyline();
    void cancel_polyline();
    void _end_stroke();
    bool draft_valid() const override;
    bool has_draft() const;
    void cancel_draft() override;
    void settle();
    void _draft_event() { emit draft_changed(); }
    QMetaObject::Connection on_draft_changed(QObject* receiver, std::function<void()> fn) override;

    // ---- handles and menus
    // The handle of a selected polyline, stroke or box under the viewport point.
    std::optional<std::pair<Ptr<MarkShape>, int>> _handle_at(QPoint pos) const;
    void _pan_to(QPoint pos);
    // The context menu for a viewport point; null where the view's own menu serves.
    QMenu* build_context_menu(QPoint pos);

    // Repaint of the committed marks and the selection; of the draft alone.
    void marks_changed();
    void draft_update();

    CanvasPage* pv;
    QGraphicsPixmapItem* bg = nullptr;
    MarksItem* marks = nullptr;
    Ptr<MarkShape> preview;          // the draft shown, or null
    QString tool = QStringLiteral("highlight");
    double width_frac = 0.008;
    QSize _img_size{0, 0};
    std::optional<QPoint> _pan_from;
    bool _space = false;
    Ptr<MarkShape> poly;             // the polyline in progress, or null
    std::optional<DraftContext> draft_ctx;
    // The point being dragged: shape id, point index, and the study it lies in.
    struct Drag {
        QString shape_id;
        int index = 0;
        std::weak_ptr<Study> study;
    };
    std::optional<Drag> _drag;

signals:
    void draft_changed();

protected:
    bool event(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    // The mark of a point drag, in the study it was begun in (null when gone).
    std::pair<Ptr<NodeMarkup>, Ptr<MarkShape>> drag_target() const;
    void end_drag();
};

// ======================================================================= page

// A (drawing id, page) pair.
using PageRef = std::pair<QString, int>;

class MarkupView : public QWidget,
                   public host::Page,
                   public host::MarkupPage,
                   public MarkupCommands,
                   public CanvasPage {
    Q_OBJECT
public:
    MarkupView(Controller* ctl, Host* main);
    ~MarkupView() override;

    // Key text to what it does, for a keyboard summary.
    static const std::vector<std::pair<QString, QString>> KEYS;

    // ---- host::Page
    void reload() override;
    void reset_study_state() override;
    void open_node(const Ptr<Node>& node) override { show_node_trail(node); }

    // ---- the host's and command centre's interface
    Canvas* canvas() const override { return canvas_; }
    bool has_draft() const override;
    void settle_drafts() override;
    QToolButton* pin_btn() const override { return pin_btn_; }
    void attach_commands(const QHash<QString, QAction*>& acts) override;
    QStringList save_markups(bool quiet = false, bool force = true) override;
    void import_files(const QStringList& paths = {}) override;
    QComboBox* dwg() const override { return dwg_; }
    QComboBox* node_cb() const override { return node_cb_; }
    bool focus_node(const Ptr<Node>& node = nullptr) override;
    void show_node_trail(const Ptr<Node>& node) override;
    void clear_trail() override;
    void enter_node(const Ptr<Node>& node, bool trail = false) override;
    void open_folder() override;
    QStringList save_changed() override;
    QComboBox* drawing_picker() const override { return dwg_; }
    // The drawings added or updated; none asks in a file dialog.
    std::vector<Ptr<Drawing>> import_paths(const std::optional<QStringList>& paths);
    // Copies the files on an "import-drawings" worker while this thread waits
    // under the progress dialog of long work (prompt::Busy), Cancel in it.
    std::pair<std::vector<drawings::Staged>, QStringList> _stage_in_background(const QStringList& paths,
                                                                              const QString& dest);
    // Shows a folder in the desktop's file manager (tests put their own).
    std::function<void(const QString& folder)> folder_opener;
    // Called on the user-interface thread after the progress dialog showed file `index`.
    std::function<void(QProgressDialog* dialog, int index)> on_import_progress;
    // The longer side of the PDF pages the page's saves draw (tests draw small pages).
    int export_long_side = drawing_render::RENDER_LONG_SIDE;

    // ---- page context (read afresh at every call)
    Ptr<Study> study() const override;
    Ptr<Drawing> current_drawing() const override;
    Ptr<Node> current_node() const override;
    int page() const override;
    const QStringList& selection() const override { return selected; }

    void select_shapes(const QStringList& shape_ids) override;
    void _context_changed();
    void _node_changed();
    QStringList _visible_selection() const;
    void _pick_tool(const QString& key);
    void canvas_focused() override;

    // ---- node focus, stepping and trail
    void show_drawing(const QString& drawing_id, int page = 0);
    void next_drawing() override { _step_drawing(1); }
    void prev_drawing() override { _step_drawing(-1); }
    void _step_drawing(int k);
    void _go_trail();

    // ---- drawings list
    void _pid_row_changed(int row);
    void _pid_moved();
    void _pid_renamed(QListWidgetItem* item);
    // The menu of a row of the drawings list (viewport point); null over no row.
    QMenu* build_pid_menu(QPoint pos);
    void _pid_menu(QPoint pos);
    void move_drawing(const QString& drawing_id, int to);
    void rename_drawing(const QString& drawing_id, const QString& number);
    bool remove_drawing(const QString& drawing_id, bool confirm = true);

    // ---- loading and rendering
    void _drawing_changed();
    void _page_changed();
    void show_page();
    void _apply_focus();
    void _page_ready(int tok, const QImage& img, int n, const QString& why, const QString& path = QString(),
                     int page = 0);

    // ---- legend
    void _legend();
    void _legend_clicked(QListWidgetItem* it);

    // ---- marks
    void _changed(const Drawing& d, int page);
    void add_shape(const Ptr<MarkShape>& sh, const std::optional<DraftContext>& ctx = std::nullopt) override;
    void add_tag(Point pt, const std::optional<QString>& text = std::nullopt) override;
    void erase_at(double x, double y) override;
    void undo_last();
    void select_at(double x, double y, bool add = false) override;
    double hit_tolerance() const;

    int delete_selection() override;
    bool delete_point(const QString& shape_id, int index) override;
    void points_moved(const NodeMarkup& m) override;
    Ptr<Node> create_node_from_selection(const std::optional<QString>& name = std::nullopt);
    int assign_selection(const std::optional<QString>& node_id = std::nullopt);

    // ---- PDF password and the project folder
    void enter_password(const std::optional<QString>& password = std::nullopt);
    bool ensure_project_folder();

    // ---- state
    Controller* ctl;
    Host* main;
    QStringList selected;
    std::set<PageRef> dirty_pages;
    std::optional<QString> _pending_focus;
    std::vector<PageRef> trail;
    int trail_i = 0;
    std::optional<QString> _trail_node;
    bool _trail_step = false;
    int _token = 0;
    bool _rendering = false;
    QImage _img;
    bool _new_drawing = false;
    bool _busy = false;
    std::shared_ptr<Signals> _sig;

    // ---- widgets
    QSpinBox* pg = nullptr;
    QListWidget* pid_list = nullptr;
    QButtonGroup* tools = nullptr;
    QComboBox* width_cb = nullptr;
    QToolButton* create_btn = nullptr;
    QToolButton* assign_btn = nullptr;
    QToolButton* show_ribbon_btn = nullptr;
    std::vector<std::pair<QString, QToolButton*>> command_buttons;
    QListWidget* legend = nullptr;
    QLabel* trail_label = nullptr;
    QPushButton* back_btn = nullptr;
    QWidget* trail_bar = nullptr;
    QLabel* info = nullptr;
    QPushButton* pw_btn = nullptr;
    std::vector<std::pair<QString, QShortcut*>> shortcuts;

protected:
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    // Construction, section by section in the order the page is made.
    void _build_pickers(flow::FlowLayout* nav);
    void _build_tools(flow::FlowLayout* flow);
    void _build_view_buttons(flow::FlowLayout* flow);
    void _build_node_buttons(flow::FlowLayout* flow);
    void _build_ribbon_buttons(flow::FlowLayout* nav);
    void _build_legend(flow::FlowLayout* flow);
    void _build_canvas(QVBoxLayout* lay);
    void _build_trail_bar(QVBoxLayout* lay);
    void _build_info(QVBoxLayout* lay);
    void _install_shortcuts();
    // A drawing change that is no trail step ends the trail shown: its stops
    // are dropped and the label keeps the node and drawing it named.
    void _leave_trail();
    QString title_of(const Drawing& d) const;   // number, else title, else "Drawing"
    QString label_of(const Drawing& d, bool present) const;
    Canvas* canvas_ = nullptr;
    QComboBox* dwg_ = nullptr;
    QComboBox* node_cb_ = nullptr;
    QToolButton* pin_btn_ = nullptr;
    // The cache key of the latest background request, made when it started.
    std::optional<drawing_render::CacheKey> req_key_;
};

// ======================================================================= helpers

// A 14 × 14 px icon filled with the colour.
QIcon _swatch(const QString& color);
// Gives the widget an accessible name and description.
void _accessible(QWidget* w, const QString& name, const QString& description);
// The text of a trail stop for the label (rich text; study texts escaped).
QString trail_text(const QString& node_number, const QString& drawing_number, int page, int index, int count);

}  // namespace hzn::ui::markup
