// The markup page itself: its construction section by section, the page
// context (study, drawing, node and page shown), the selection and the
// drafts around context changes, its shortcuts and command buttons, the PDF
// password, the project folder, the study state it forgets and dropped files.
#include "hzn/ui/markup.h"

#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/ui/flow.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/icons.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/widgets.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace hzn::ui::markup {

namespace dw = hzn::drawings;
namespace dr = hzn::drawing_render;

// ======================================================================= construction

MarkupView::MarkupView(Controller* c, Host* m) : ctl(c), main(m), _sig(make_signals()) {
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(widgets::heading(HEADING_TITLE, HEADING_TEXT));
    auto* nav = widgets::flow_row(lay);
    // The pickers and tools are built before _build_canvas creates the canvas. Handlers may name
    // canvas_, but nothing may call them until construction has got that far; several builders
    // therefore set initial values before they connect.
    _build_pickers(nav);
    // The tools strip joins the page once filled, after the navigation row
    // has its ribbon and command buttons: its widgets follow the row's in
    // the focus order.
    auto* strip = new QWidget;
    auto* flow = new flow::FlowLayout(strip);
    _build_tools(flow);
    _build_view_buttons(flow);
    _build_node_buttons(flow);
    _build_ribbon_buttons(nav);
    _build_legend(flow);
    lay->addWidget(strip);
    _build_canvas(lay);
    _build_trail_bar(lay);
    _build_info(lay);
    setAcceptDrops(true);
    // With the view as receiver, a signal emitted from a worker thread is delivered in the view's
    // own thread, and the connection ends with the view.
    connect(_sig.get(), &Signals::page_done, this, &MarkupView::_page_ready);
    _install_shortcuts();
}

// The drawing, page and node pickers of the navigation row, with the
// previous / next buttons.
void MarkupView::_build_pickers(flow::FlowLayout* nav) {
    // Makes one step button. Only the sign of k counts. The lambda takes any arguments because
    // clicked passes a checked state that is not needed, and it copies k because it outlives this
    // call.
    auto step_button = [&](const QString& glyph, const QString& name, const QString& tip, int k) {
        auto* b = new QToolButton;
        b->setText(glyph);
        b->setToolTip(tip);
        _accessible(b, name, tip);
        connect(b, &QToolButton::clicked, this, guard::wrap(name, [this, k](auto&&...) {
            if (k > 0) next_drawing();
            else prev_drawing();
        }, ctl, this));
        nav->addWidget(b);
    };
    nav->addWidget(new QLabel(QStringLiteral("Drawing")));
    step_button(QStringLiteral("◀"), QStringLiteral("Previous P&ID"),
                QStringLiteral("Previous P&ID (Page Up, ←, or swipe right)"), -1);
    dwg_ = new QComboBox;
    dwg_->setMinimumWidth(180);
    // Emitted for changes made in code as well as by the user, so show_drawing and _step_drawing
    // reach _drawing_changed simply by setting the index.
    connect(dwg_, &QComboBox::currentIndexChanged, this,
            guard::wrap(QStringLiteral("Show P&ID"), [this](auto&&...) { _drawing_changed(); }, ctl, this));
    nav->addWidget(dwg_);
    step_button(QStringLiteral("▶"), QStringLiteral("Next P&ID"), QStringLiteral("Next P&ID (Page Down, →, or swipe left)"),
                1);
    pg = new QSpinBox;
    pg->setPrefix(QStringLiteral("Page "));
    // A new spin box starts at 0, so this raises its value to 1 and emits valueChanged. Connecting
    // afterwards keeps _page_changed from running during construction.
    pg->setMinimum(1);
    connect(pg, &QSpinBox::valueChanged, this,
            guard::wrap(QStringLiteral("Show page"), [this](auto&&...) { _page_changed(); }, ctl, this));
    nav->addWidget(pg);
    nav->addWidget(new QLabel(QStringLiteral("Node")));
    node_cb_ = new QComboBox;
    node_cb_->setMinimumWidth(160);
    node_cb_->setToolTip(QStringLiteral(
        "The node the marks are for — or Unassigned: draw first, and create or choose the node afterwards"));
    // Choices made by _legend_clicked, show_node_trail and create_node_from_selection also arrive
    // through this signal.
    connect(node_cb_, &QComboBox::currentIndexChanged, this,
            guard::wrap(QStringLiteral("Node"), [this](auto&&...) { _node_changed(); }, ctl, this));
    nav->addWidget(node_cb_);
}

// The seven marking tools and the stroke width.
void MarkupView::_build_tools(flow::FlowLayout* flow) {
    tools = new QButtonGroup(this);
    tools->setExclusive(true);
    for (const Tool& t : TOOLS) {
        auto* b = new QToolButton;
        b->setIcon(icons::icon(t.icon));
        b->setIconSize(QSize(20, 20));
        b->setCheckable(true);
        b->setToolTip(t.tooltip);
        _accessible(b, t.label, t.tooltip);
        // The key is kept on the button itself: the click handler reads it to set the canvas tool,
        // and _pick_tool uses it to find the button.
        b->setProperty("tool", t.key);
        // Checks the button without telling the canvas, which does not exist yet.
        if (t.key == "highlight") b->setChecked(true);
        tools->addButton(b);
        flow->addWidget(b);
    }
    // buttonClicked answers to clicks and not to setChecked, which is why _pick_tool calls
    // set_tool itself.
    connect(tools, &QButtonGroup::buttonClicked, this, guard::wrap(QStringLiteral("Tool"), [this](QAbstractButton* b) {
        canvas_->set_tool(b->property("tool").toString());
    }, ctl, this));
    width_cb = new QComboBox;
    // Only the names go into the list; the handler below turns the chosen name back into a width
    // through width_of.
    for (const auto& [name, w] : WIDTHS) width_cb->addItem(name);
    // Set before the connection, because the handler writes to canvas_, which is still to be
    // created.
    width_cb->setCurrentText(QStringLiteral("Medium"));
    width_cb->setToolTip(QStringLiteral("Highlighter width"));
    connect(width_cb, &QComboBox::currentTextChanged, this, guard::wrap(QStringLiteral("Width"), [this](const QString& t) {
        canvas_->width_frac = width_of(t);
    }, ctl, this));
    flow->addWidget(width_cb);
}

// "Remove last mark" and the zoom and focus buttons.
void MarkupView::_build_view_buttons(flow::FlowLayout* flow) {
    // One row per button. The text doubles as the accessible name and as the label given to the
    // guard, so it is needed even where an icon is shown.
    struct ViewButton {
        QString text, icon, tip;
        std::function<void()> fn;
    };
    const std::vector<ViewButton> view_buttons = {
        {"Remove last mark", "undo", "Remove the node's last mark on this page", [this] { undo_last(); }},
        {"Zoom in", "zoom_in", "Zoom in (+, Ctrl + wheel, or pinch)", [this] { canvas_->zoom_in(); }},
        {"Zoom out", "zoom_out", "Zoom out (\u2212)", [this] { canvas_->zoom_out(); }},
        {"Fit page", "fit", "Fit the page to the window (0)", [this] { canvas_->fit(); }},
        {"100 %", "", "Zoom to 100 % (1)", [this] { canvas_->actual_size(); }},
        {"Focus node", "", "Zoom to the selected node's marks (F)", [this] { focus_node(); }},
    };
    for (const auto& vb : view_buttons) {
        auto* b = new QToolButton;
        // A row without an icon name shows its text instead, as "100 %" and "Focus node" do.
        if (!vb.icon.isEmpty()) {
            b->setIcon(icons::icon(vb.icon));
            b->setIconSize(QSize(18, 18));
        } else {
            b->setText(vb.text);
        }
        b->setToolTip(vb.tip);
        _accessible(b, vb.text, vb.tip);
        // Copied because the table ends with this method while the handler lives as long as the
        // button.
        auto fn = vb.fn;
        connect(b, &QToolButton::clicked, this, guard::wrap(vb.text, [fn](auto&&...) { fn(); }, ctl, this));
        flow->addWidget(b);
    }
}

// "Create node from markup" and "Assign to node…".
void MarkupView::_build_node_buttons(flow::FlowLayout* flow) {
    create_btn = new QToolButton;
    create_btn->setText(QStringLiteral("Create node from markup"));
    create_btn->setToolTip(QStringLiteral("Make a new node from the selected marks"));
    // A click passes no name, so create_node_from_selection asks for one.
    connect(create_btn, &QToolButton::clicked, this, guard::wrap(QStringLiteral("Create node from markup"),
                                                                 [this](auto&&...) { create_node_from_selection(); },
                                                                 ctl, this));
    flow->addWidget(create_btn);
    assign_btn = new QToolButton;
    assign_btn->setText(QStringLiteral("Assign to node…"));
    assign_btn->setToolTip(QStringLiteral("Give the selected marks to a node"));
    // Likewise passes no node, so assign_selection offers the list of nodes.
    connect(assign_btn, &QToolButton::clicked, this,
            guard::wrap(QStringLiteral("Assign to node"), [this](auto&&...) { assign_selection(); }, ctl, this));
    flow->addWidget(assign_btn);
}

// The ribbon's buttons and the page's command buttons, in the navigation row.
void MarkupView::_build_ribbon_buttons(flow::FlowLayout* nav) {
    show_ribbon_btn = new QToolButton;
    show_ribbon_btn->setText(QStringLiteral("Show ribbon"));
    show_ribbon_btn->setToolTip(QStringLiteral(
        "Open the ribbon for a moment (Ctrl+F1); it closes again after a command or when you go back to the drawing"));
    connect(show_ribbon_btn, &QToolButton::clicked, this, guard::wrap(QStringLiteral("Show ribbon"), [this](auto&&...) {
        // The view can be built without a host, so each use of main is tested first.
        if (main) main->show_ribbon();
    }, ctl, this));
    nav->addWidget(show_ribbon_btn);
    pin_btn_ = new QToolButton;
    pin_btn_->setText(QStringLiteral("\u2693 Keep ribbon open"));   // a glyph the common fonts have
    pin_btn_->setToolTip(QStringLiteral("Keep the ribbon open on this page (remembered)"));
    pin_btn_->setCheckable(true);
    // toggled also fires when the check state is set in code, so the host hears of both kinds of
    // change.
    connect(pin_btn_, &QToolButton::toggled, this, guard::wrap(QStringLiteral("Keep ribbon open"), [this](bool on) {
        if (main) main->set_ribbon_pinned(on);
    }, ctl, this));
    nav->addWidget(pin_btn_);
    // These buttons start without text or action. attach_commands later gives each the action
    // stored under its key, so a key that is missing there leaves its button blank.
    for (const auto& [key, primary] : COMMAND_BUTTONS) {
        auto* b = new QToolButton;
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // An object name is something a style sheet can select by; here it sets the main commands
        // apart.
        if (primary) b->setObjectName(QStringLiteral("primary"));
        nav->addWidget(b);
        command_buttons.emplace_back(key, b);
    }
}

// The nodes marked on the page shown.
void MarkupView::_build_legend(flow::FlowLayout* flow) {
    flow->addSpacing(12);
    flow->addWidget(new QLabel(QStringLiteral("On this page:")));
    legend = new QListWidget;
    // Laid out as a single row of fixed height. Entries that do not fit are reached by scrolling
    // sideways and do not wrap out of sight.
    legend->setFlow(QListView::LeftToRight);
    legend->setWrapping(false);
    legend->setFixedHeight(30);
    legend->setMinimumWidth(160);
    legend->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    legend->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    legend->setToolTip(QStringLiteral("Nodes marked on this page: click one to mark it"));
    connect(legend, &QListWidget::itemClicked, this,
            guard::wrap(QStringLiteral("Node"), [this](QListWidgetItem* it) { _legend_clicked(it); }, ctl, this));
    flow->addWidget(legend);
}

// The canvas and, beside it, the study's drawings list.
void MarkupView::_build_canvas(QVBoxLayout* lay) {
    canvas_ = new Canvas(this);
    pid_list = new QListWidget;
    // Rows can be dragged within this list only, and the move action makes a drag reorder them
    // instead of copying.
    pid_list->setDragDropMode(QAbstractItemView::InternalMove);
    pid_list->setDefaultDropAction(Qt::MoveAction);
    pid_list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    pid_list->setContextMenuPolicy(Qt::CustomContextMenu);
    pid_list->setToolTip(
        QStringLiteral("P&IDs of this study, in order: drag to reorder, double-click to rename, right-click for more"));
    connect(pid_list, &QListWidget::customContextMenuRequested, this,
            guard::wrap(QStringLiteral("P&IDs"), [this](const QPoint& pos) { _pid_menu(pos); }, ctl, this));
    // The row is -1 when the list has no current row, for instance after it is cleared.
    connect(pid_list, &QListWidget::currentRowChanged, this,
            guard::wrap(QStringLiteral("Show P&ID"), [this](int row) { _pid_row_changed(row); }, ctl, this));
    // itemChanged reports each change of an item's data, including those made in code, and not
    // just a finished edit by the user.
    connect(pid_list, &QListWidget::itemChanged, this,
            guard::wrap(QStringLiteral("Rename P&ID"), [this](QListWidgetItem* it) { _pid_renamed(it); }, ctl, this));
    // rowsMoved is emitted while the list is still handling the drop. The zero timer lets that
    // finish before _pid_moved works on the new order, and with the view as context it does not
    // fire after the view is gone.
    connect(pid_list->model(), &QAbstractItemModel::rowsMoved, this, [this](auto&&...) {
        QTimer::singleShot(0, this, guard::wrap(QStringLiteral("Reorder P&IDs"), [this] { _pid_moved(); }, ctl, this));
    });
    auto* left = new QWidget;
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->addWidget(new QLabel(QStringLiteral("P&IDs")));
    ll->addWidget(pid_list, 1);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(left);
    split->addWidget(canvas_);
    // Index 1 is the canvas: extra width goes to it when the window grows, while the drawings list
    // keeps its size.
    split->setStretchFactor(1, 1);
    split->setSizes({170, 900});
    lay->addWidget(split, 1);
}

// The node trail's bar, hidden until a trail starts.
void MarkupView::_build_trail_bar(QVBoxLayout* lay) {
    trail_bar = new QWidget;
    auto* tl = new QHBoxLayout(trail_bar);
    tl->setContentsMargins(0, 0, 0, 0);
    trail_label = new QLabel;
    // Needed for the bold node number from trail_text. It also means that texts set here must be
    // escaped, as the callers in the navigation do.
    trail_label->setTextFormat(Qt::RichText);
    tl->addWidget(trail_label, 1);
    back_btn = new QPushButton(QStringLiteral("Back to worksheet"));
    back_btn->setToolTip(QStringLiteral("Back to the worksheet row (Ctrl+Shift+M)"));
    connect(back_btn, &QPushButton::clicked, this, guard::wrap(QStringLiteral("Back to worksheet"), [this](auto&&...) {
        if (main) main->back_to_worksheet();
    }, ctl, this));
    tl->addWidget(back_btn);
    // show_node_trail shows the bar; clear_trail and reset_study_state hide it again.
    trail_bar->hide();
    lay->addWidget(trail_bar);
}

// The line under the canvas and the PDF password button.
void MarkupView::_build_info(QVBoxLayout* lay) {
    info = new QLabel;
    info->setWordWrap(true);
    info->setObjectName(QStringLiteral("muted"));
    // Read as markup, so plain text put here has to be escaped first.
    info->setTextFormat(Qt::RichText);
    lay->addWidget(info);
    pw_btn = new QPushButton(QStringLiteral("Enter PDF password…"));
    connect(pw_btn, &QPushButton::clicked, this,
            guard::wrap(QStringLiteral("PDF password"), [this](auto&&...) { enter_password(); }, ctl, this));
    pw_btn->hide();
    lay->addWidget(pw_btn, 0, Qt::AlignLeft);
}

MarkupView::~MarkupView() {
    // Workers still running drop their results: nobody listens any more.
    if (_sig) _sig->latest.store(-1);
}

void MarkupView::_install_shortcuts() {
    shortcuts.clear();
    // Both "+" and "=" zoom in, since on many keyboards the plus sign is Shift with the "=" key.
    const std::vector<std::pair<QString, std::function<void()>>> table = {
        {"Ctrl+F1", [this] { if (main) main->show_ribbon(); }},
        {"PgDown", [this] { next_drawing(); }},
        {"PgUp", [this] { prev_drawing(); }},
        {"V", [this] { _pick_tool(QStringLiteral("select")); }},
        {"L", [this] { _pick_tool(QStringLiteral("polyline")); }},
        {"+", [this] { canvas_->zoom_in(); }},
        {"=", [this] { canvas_->zoom_in(); }},
        {"-", [this] { canvas_->zoom_out(); }},
        {"0", [this] { canvas_->fit(); }},
        {"1", [this] { canvas_->actual_size(); }},
        {"F", [this] { focus_node(); }},
    };
    for (const auto& [key, fn] : table) {
        auto* sc = new QShortcut(QKeySequence(key), this);
        // The keys work while the focus is in this page or one of its children. A wider context
        // would let single letters such as V or F act while the user types elsewhere in the
        // window.
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        // The function is copied into the handler because the table is local to this method.
        connect(sc, &QShortcut::activated, this, guard::wrap(key, [fn = fn] { fn(); }, ctl, this));
        shortcuts.emplace_back(key, sc);
    }
}

// ======================================================================= context

Ptr<Study> MarkupView::study() const { return ctl->study(); }

// Goes from the picker's id to the study's own object at each call. The result is null with no
// entry chosen, no study open, or an id that the study no longer has, so callers must test it.
Ptr<Drawing> MarkupView::current_drawing() const {
    if (dwg_->count() == 0 || dwg_->currentIndex() < 0) return nullptr;
    const QString id = dwg_->currentData().toString();
    auto s = study();
    if (!s) return nullptr;
    for (const auto& d : s->drawings)
        if (d->id == id) return d;
    return nullptr;
}

Ptr<Node> MarkupView::current_node() const {
    if (node_cb_->count() == 0 || node_cb_->currentIndex() < 0) return nullptr;
    const QString id = node_cb_->currentData().toString();
    // Unassigned is an entry of the picker but not a node. Callers get null for it, just as for no
    // choice at all, and turn null back into UNASSIGNED where they need a markup.
    if (id == dw::UNASSIGNED) return nullptr;
    auto s = study();
    if (!s) return nullptr;
    for (const auto& n : s->nodes)
        if (n->id == id) return n;
    return nullptr;
}

// The spin box counts from 1 and the study's pages from 0, so "Page 1" is page 0.
int MarkupView::page() const { return pg->value() - 1; }

// Takes the ids as given. Those that are not on the page shown are sorted out later by
// _visible_selection, before marks are deleted or assigned.
void MarkupView::select_shapes(const QStringList& shape_ids) {
    selected = shape_ids;
    canvas_->marks_changed();
}

bool MarkupView::has_draft() const { return canvas_->has_draft(); }
void MarkupView::settle_drafts() { canvas_->settle(); }

// Drafts are settled first, then the selection is dropped, because both belong to the page or node
// being left. The canvas is told of the selection only if there was one.
void MarkupView::_context_changed() {
    canvas_->settle();
    if (!selected.isEmpty()) {
        selected = QStringList();
        canvas_->marks_changed();
    }
}

void MarkupView::_node_changed() {
    // While _busy is set, a change of the picker leaves drafts and selection alone; the marks are
    // refreshed in either case.
    if (!_busy) _context_changed();
    canvas_->marks_changed();
}

void MarkupView::hideEvent(QHideEvent* e) {
    // A page that is hidden keeps no open draft and no selection, so neither can surprise the user
    // on return.
    guard::run(QStringLiteral("Drawing"), [this] { _context_changed(); }, ctl, this);
    QWidget::hideEvent(e);
}

void MarkupView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Marks may have changed on other pages (node colours, deleted nodes).
    canvas_->marks_changed();
}

// The selected ids that have a mark on the page shown, in the order of selection. Ids from other
// pages or of deleted marks fall out. With ids a, b and c selected and only a and c on the page,
// the result is a, c.
QStringList MarkupView::_visible_selection() const {
    auto d = current_drawing();
    // Until the page is rendered nothing counts as visible, so deleting, creating and assigning
    // find no marks to act on.
    if (!d || _rendering) return {};
    std::set<QString> on_page;
    for (const auto& m : dw::page_markups(*study(), d->id, page(), true))
        for (const auto& sh : m->shapes) on_page.insert(sh->id);
    QStringList out;
    for (const QString& id : selected)
        if (on_page.count(id)) out << id;
    return out;
}

void MarkupView::_pick_tool(const QString& key) {
    // Checking the button unchecks the others, as the group is exclusive, but emits no
    // buttonClicked; the canvas is therefore told separately.
    for (QAbstractButton* b : tools->buttons())
        if (b->property("tool").toString() == key) b->setChecked(true);
    canvas_->set_tool(key);
}

void MarkupView::canvas_focused() {
    if (main) main->_collapse_if_temporary();
}

void MarkupView::attach_commands(const QHash<QString, QAction*>& acts) {
    // The button takes its text, tooltip and enabled state from the action and triggers it when
    // clicked. Keys without an action are skipped.
    for (const auto& [key, b] : command_buttons)
        if (QAction* a = acts.value(key, nullptr)) b->setDefaultAction(a);
}

// ======================================================================= password and folder

void MarkupView::enter_password(const std::optional<QString>& password) {
    auto d = current_drawing();
    // The path is empty when no drawing is shown or its file cannot be resolved, and there is then
    // nothing to ask a password for.
    const QString path = d ? dw::resolve(*study(), ctl->path(), *d) : QString();
    if (path.isEmpty()) return;
    QString pw;
    if (password) {
        pw = *password;
    } else {
        auto answer = prompt::get_password(this, QStringLiteral("PDF password"),
                                           QStringLiteral("Password for ") + QFileInfo(path).fileName() + ":");
        if (!answer) return;
        pw = *answer;
    }
    // Stored under the file's path before _drawing_changed runs, so that the password is there
    // when the drawing is shown anew.
    dr::PDF_PASSWORDS.store(path, pw);
    _drawing_changed();
}

// True if the study has a project folder already. Otherwise the host lets the user choose one and
// its answer is returned; without a host the result is false.
bool MarkupView::ensure_project_folder() {
    if (!dw::project_dir(*ctl->study(), ctl->path()).isEmpty()) return true;
    return main && main->choose_project_folder();
}

void MarkupView::reset_study_state() {
    // Cancelled and not settled as in _context_changed: a draft made for the study being left must
    // not become a mark.
    canvas_->cancel_draft();
    selected = QStringList();
    // The recorded pages, the trail and the pending focus all hold ids of that study, which mean
    // nothing in another one.
    dirty_pages = {};
    trail.clear();
    _trail_node.reset();
    trail_i = 0;
    _pending_focus.reset();
    trail_bar->hide();
}

void MarkupView::dragEnterEvent(QDragEnterEvent* e) {
    // Any dragged links are accepted at this point; whether they are local files is decided at the
    // drop.
    if (e->mimeData() && e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MarkupView::dropEvent(QDropEvent* e) {
    QStringList paths;
    // Web links are skipped. Paths are tidied and given the platform's separators, so on Windows
    // "C:/a/../b.pdf" becomes "C:\b.pdf".
    if (e->mimeData())
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) paths << QDir::toNativeSeparators(QDir::cleanPath(u.toLocalFile()));
    // With no local file among the links, the drop is left without acceptance.
    if (paths.isEmpty()) return;
    e->acceptProposedAction();
    // Deferred so that the drop event returns first and the program the files came from is not
    // held up during the import. The paths are copied, since the event is gone by then.
    QTimer::singleShot(0, this, guard::wrap(QStringLiteral("Import P&IDs"), [this, paths] { import_paths(paths); },
                                            ctl, this));
}

}  // namespace hzn::ui::markup
