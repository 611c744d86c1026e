// The drawing markup page: construction, page context, loading and
// background rendering, the legend, mark edits, node focus and trail, the
// drawings list and the PDF password.
#include "hzn/ui/markup.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/study.h"
#include "hzn/ui/flow.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/icons.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/widgets.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace hzn::ui::markup {

namespace dw = hzn::drawings;
namespace dr = hzn::drawing_render;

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

QString tool_name(const QString& key) {
    for (const auto& [k, v] : TOOL_NAMES)
        if (k == key) return v;
    return {};
}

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

namespace {

const QString NO_DRAWINGS =
    QStringLiteral("No drawings yet: use Import P&IDs… or drag PDF / image files onto this page.");
const QString EM_SEP = QStringLiteral(" — ");

// The render workers of every markup page: one or two at a time.
QThreadPool& render_pool() {
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(std::max(1, std::min(2, QThread::idealThreadCount())));
        return true;
    }();
    (void)once;
    return pool;
}

}  // namespace

bool wait_for_workers(int ms) {
    // A page being opened by the PDF reader is given up: nothing waits for it to time out.
    dr::interrupt_pdf_requests();
    return render_pool().waitForDone(ms);
}

// The program waits for the workers through this, and only when it loaded
// this library (which it does when the drawing page or its PDF is first needed).
extern "C" bool hzn_ui_markup_wait_for_workers(int ms) { return wait_for_workers(ms); }

std::shared_ptr<Signals> make_signals() {
    // The last holder may be a worker: the carrier is then deleted on the
    // thread it lives on, once that thread's events run.
    return std::shared_ptr<Signals>(new Signals(), [](Signals* s) {
        if (QCoreApplication::instance() && QThread::currentThread() != s->thread()) s->deleteLater();
        else delete s;
    });
}

QIcon _swatch(const QString& color) {
    QPixmap pm(14, 14);
    pm.fill(QColor(color));
    return QIcon(pm);
}

void _accessible(QWidget* w, const QString& name, const QString& description) {
    w->setAccessibleName(name);
    w->setAccessibleDescription(description);
}

QString trail_text(const QString& node_number, const QString& drawing_number, int page, int index, int count) {
    QString t = QStringLiteral("<b>Node ") + text::html_escape(node_number) + QStringLiteral("</b> on ") +
                text::html_escape(drawing_number);
    if (page != 0) t += QStringLiteral(" page ") + num::fmt_int(page + 1);
    t += EM_SEP + num::fmt_int(index + 1) + QStringLiteral(" of ") + num::fmt_int(count);
    if (count >= 2) t += QStringLiteral(" (◀ ▶, Page Up / Down or swipe for the others)");
    return t;
}

void register_pages() {
    host::register_page(QStringLiteral("markup"), QStringLiteral("P&ID markup"),
                        [](Controller* ctl, Host* main) -> QWidget* { return new MarkupView(ctl, main); });
}

// The program loads this library when one of its pages is first needed and
// registers them through this (running it again changes nothing).
extern "C" void hzn_ui_markup_register_pages() { register_pages(); }

// ======================================================================= construction

MarkupView::MarkupView(Controller* c, Host* m) : ctl(c), main(m), _sig(make_signals()) {
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(widgets::heading(HEADING_TITLE, HEADING_TEXT));

    // Navigation row.
    auto* nav = widgets::flow_row(lay);
    nav->addWidget(new QLabel(QStringLiteral("Drawing")));
    auto* prev = new QToolButton;
    prev->setText(QStringLiteral("◀"));
    prev->setToolTip(QStringLiteral("Previous P&ID (Page Up, ←, or swipe right)"));
    _accessible(prev, QStringLiteral("Previous P&ID"), prev->toolTip());
    connect(prev, &QToolButton::clicked, this,
            guard::wrap(QStringLiteral("Previous P&ID"), [this](auto&&...) { prev_drawing(); }, ctl, this));
    nav->addWidget(prev);
    dwg_ = new QComboBox;
    dwg_->setMinimumWidth(180);
    connect(dwg_, &QComboBox::currentIndexChanged, this,
            guard::wrap(QStringLiteral("Show P&ID"), [this](auto&&...) { _drawing_changed(); }, ctl, this));
    nav->addWidget(dwg_);
    auto* next = new QToolButton;
    next->setText(QStringLiteral("▶"));
    next->setToolTip(QStringLiteral("Next P&ID (Page Down, →, or swipe left)"));
    _accessible(next, QStringLiteral("Next P&ID"), next->toolTip());
    connect(next, &QToolButton::clicked, this,
            guard::wrap(QStringLiteral("Next P&ID"), [this](auto&&...) { next_drawing(); }, ctl, this));
    nav->addWidget(next);
    pg = new QSpinBox;
    pg->setPrefix(QStringLiteral("Page "));
    pg->setMinimum(1);
    connect(pg, &QSpinBox::valueChanged, this,
            guard::wrap(QStringLiteral("Show page"), [this](auto&&...) { _page_changed(); }, ctl, this));
    nav->addWidget(pg);
    nav->addWidget(new QLabel(QStringLiteral("Node")));
    node_cb_ = new QComboBox;
    node_cb_->setMinimumWidth(160);
    node_cb_->setToolTip(QStringLiteral(
        "The node the marks are for — or Unassigned: draw first, and create or choose the node afterwards"));
    connect(node_cb_, &QComboBox::currentIndexChanged, this,
            guard::wrap(QStringLiteral("Node"), [this](auto&&...) { _node_changed(); }, ctl, this));
    nav->addWidget(node_cb_);

    // Tools strip.
    auto* strip = new QWidget;
    auto* flow = new flow::FlowLayout(strip);
    tools = new QButtonGroup(this);
    tools->setExclusive(true);
    for (const Tool& t : TOOLS) {
        auto* b = new QToolButton;
        b->setIcon(icons::icon(t.icon));
        b->setIconSize(QSize(20, 20));
        b->setCheckable(true);
        b->setToolTip(t.tooltip);
        _accessible(b, t.label, t.tooltip);
        b->setProperty("tool", t.key);
        if (t.key == "highlight") b->setChecked(true);
        tools->addButton(b);
        flow->addWidget(b);
    }
    connect(tools, &QButtonGroup::buttonClicked, this, guard::wrap(QStringLiteral("Tool"), [this](QAbstractButton* b) {
        canvas_->set_tool(b->property("tool").toString());
    }, ctl, this));
    width_cb = new QComboBox;
    for (const auto& [name, w] : WIDTHS) width_cb->addItem(name);
    width_cb->setCurrentText(QStringLiteral("Medium"));
    width_cb->setToolTip(QStringLiteral("Highlighter width"));
    connect(width_cb, &QComboBox::currentTextChanged, this, guard::wrap(QStringLiteral("Width"), [this](const QString& t) {
        canvas_->width_frac = width_of(t);
    }, ctl, this));
    flow->addWidget(width_cb);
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
        if (!vb.icon.isEmpty()) {
            b->setIcon(icons::icon(vb.icon));
            b->setIconSize(QSize(18, 18));
        } else {
            b->setText(vb.text);
        }
        b->setToolTip(vb.tip);
        _accessible(b, vb.text, vb.tip);
        auto fn = vb.fn;
        connect(b, &QToolButton::clicked, this, guard::wrap(vb.text, [fn](auto&&...) { fn(); }, ctl, this));
        flow->addWidget(b);
    }
    create_btn = new QToolButton;
    create_btn->setText(QStringLiteral("Create node from markup"));
    create_btn->setToolTip(QStringLiteral("Make a new node from the selected marks"));
    connect(create_btn, &QToolButton::clicked, this, guard::wrap(QStringLiteral("Create node from markup"),
                                                                 [this](auto&&...) { create_node_from_selection(); },
                                                                 ctl, this));
    flow->addWidget(create_btn);
    assign_btn = new QToolButton;
    assign_btn->setText(QStringLiteral("Assign to node…"));
    assign_btn->setToolTip(QStringLiteral("Give the selected marks to a node"));
    connect(assign_btn, &QToolButton::clicked, this,
            guard::wrap(QStringLiteral("Assign to node"), [this](auto&&...) { assign_selection(); }, ctl, this));
    flow->addWidget(assign_btn);

    // Ribbon buttons and command buttons in the navigation row.
    show_ribbon_btn = new QToolButton;
    show_ribbon_btn->setText(QStringLiteral("Show ribbon"));
    show_ribbon_btn->setToolTip(QStringLiteral(
        "Open the ribbon for a moment (Ctrl+F1); it closes again after a command or when you go back to the drawing"));
    connect(show_ribbon_btn, &QToolButton::clicked, this, guard::wrap(QStringLiteral("Show ribbon"), [this](auto&&...) {
        if (main) main->show_ribbon();
    }, ctl, this));
    nav->addWidget(show_ribbon_btn);
    pin_btn_ = new QToolButton;
    pin_btn_->setText(QStringLiteral("\u2693 Keep ribbon open"));   // a glyph the common fonts have
    pin_btn_->setToolTip(QStringLiteral("Keep the ribbon open on this page (remembered)"));
    pin_btn_->setCheckable(true);
    connect(pin_btn_, &QToolButton::toggled, this, guard::wrap(QStringLiteral("Keep ribbon open"), [this](bool on) {
        if (main) main->set_ribbon_pinned(on);
    }, ctl, this));
    nav->addWidget(pin_btn_);
    for (const auto& [key, primary] : COMMAND_BUTTONS) {
        auto* b = new QToolButton;
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        if (primary) b->setObjectName(QStringLiteral("primary"));
        nav->addWidget(b);
        command_buttons.emplace_back(key, b);
    }

    // Legend.
    flow->addSpacing(12);
    flow->addWidget(new QLabel(QStringLiteral("On this page:")));
    legend = new QListWidget;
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
    lay->addWidget(strip);

    // Canvas and drawings list.
    canvas_ = new Canvas(this);
    pid_list = new QListWidget;
    pid_list->setDragDropMode(QAbstractItemView::InternalMove);
    pid_list->setDefaultDropAction(Qt::MoveAction);
    pid_list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    pid_list->setContextMenuPolicy(Qt::CustomContextMenu);
    pid_list->setToolTip(
        QStringLiteral("P&IDs of this study, in order: drag to reorder, double-click to rename, right-click for more"));
    connect(pid_list, &QListWidget::customContextMenuRequested, this,
            guard::wrap(QStringLiteral("P&IDs"), [this](const QPoint& pos) { _pid_menu(pos); }, ctl, this));
    connect(pid_list, &QListWidget::currentRowChanged, this,
            guard::wrap(QStringLiteral("Show P&ID"), [this](int row) { _pid_row_changed(row); }, ctl, this));
    connect(pid_list, &QListWidget::itemChanged, this,
            guard::wrap(QStringLiteral("Rename P&ID"), [this](QListWidgetItem* it) { _pid_renamed(it); }, ctl, this));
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
    split->setStretchFactor(1, 1);
    split->setSizes({170, 900});
    lay->addWidget(split, 1);

    // Trail bar, info line, password button.
    trail_bar = new QWidget;
    auto* tl = new QHBoxLayout(trail_bar);
    tl->setContentsMargins(0, 0, 0, 0);
    trail_label = new QLabel;
    trail_label->setTextFormat(Qt::RichText);
    tl->addWidget(trail_label, 1);
    back_btn = new QPushButton(QStringLiteral("Back to worksheet"));
    back_btn->setToolTip(QStringLiteral("Back to the worksheet row (Ctrl+Shift+M)"));
    connect(back_btn, &QPushButton::clicked, this, guard::wrap(QStringLiteral("Back to worksheet"), [this](auto&&...) {
        if (main) main->back_to_worksheet();
    }, ctl, this));
    tl->addWidget(back_btn);
    trail_bar->hide();
    lay->addWidget(trail_bar);
    info = new QLabel;
    info->setWordWrap(true);
    info->setObjectName(QStringLiteral("muted"));
    info->setTextFormat(Qt::RichText);
    lay->addWidget(info);
    pw_btn = new QPushButton(QStringLiteral("Enter PDF password…"));
    connect(pw_btn, &QPushButton::clicked, this,
            guard::wrap(QStringLiteral("PDF password"), [this](auto&&...) { enter_password(); }, ctl, this));
    pw_btn->hide();
    lay->addWidget(pw_btn, 0, Qt::AlignLeft);

    setAcceptDrops(true);
    connect(_sig.get(), &Signals::page_done, this, &MarkupView::_page_ready);
    _install_shortcuts();
}

MarkupView::~MarkupView() {
    // Workers still running drop their results: nobody listens any more.
    if (_sig) _sig->latest.store(-1);
}

void MarkupView::_install_shortcuts() {
    shortcuts.clear();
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
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, guard::wrap(key, [fn = fn] { fn(); }, ctl, this));
        shortcuts.emplace_back(key, sc);
    }
}

// ======================================================================= context

Ptr<Study> MarkupView::study() const { return ctl->study(); }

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
    if (id == dw::UNASSIGNED) return nullptr;
    auto s = study();
    if (!s) return nullptr;
    for (const auto& n : s->nodes)
        if (n->id == id) return n;
    return nullptr;
}

int MarkupView::page() const { return pg->value() - 1; }

void MarkupView::select_shapes(const QStringList& shape_ids) {
    selected = shape_ids;
    canvas_->marks_changed();
}

bool MarkupView::has_draft() const { return canvas_->has_draft(); }
void MarkupView::settle_drafts() { canvas_->settle(); }

void MarkupView::_context_changed() {
    canvas_->settle();
    if (!selected.isEmpty()) {
        selected = QStringList();
        canvas_->marks_changed();
    }
}

void MarkupView::_node_changed() {
    if (!_busy) _context_changed();
    canvas_->marks_changed();
}

void MarkupView::hideEvent(QHideEvent* e) {
    guard::run(QStringLiteral("Drawing"), [this] { _context_changed(); }, ctl, this);
    QWidget::hideEvent(e);
}

void MarkupView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Marks may have changed on other pages (node colours, deleted nodes).
    canvas_->marks_changed();
}

QStringList MarkupView::_visible_selection() const {
    auto d = current_drawing();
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
    for (QAbstractButton* b : tools->buttons())
        if (b->property("tool").toString() == key) b->setChecked(true);
    canvas_->set_tool(key);
}

void MarkupView::canvas_focused() {
    if (main) main->_collapse_if_temporary();
}

// ======================================================================= loading

QString MarkupView::title_of(const Drawing& d) const {
    if (!d.number.isEmpty()) return d.number;
    if (!d.title.isEmpty()) return d.title;
    return QStringLiteral("Drawing");
}

QString MarkupView::label_of(const Drawing& d, bool present) const {
    QString label = (d.number + QStringLiteral("  ") + d.title).trimmed();
    if (!present) label += QStringLiteral("  (no file)");
    return label;
}

void MarkupView::reload() {
    _context_changed();
    auto s = study();
    _busy = true;
    std::optional<QString> was_drawing, was_node;
    if (dwg_->count() > 0 && dwg_->currentIndex() >= 0) was_drawing = dwg_->currentData().toString();
    if (node_cb_->count() > 0 && node_cb_->currentIndex() >= 0) was_node = node_cb_->currentData().toString();
    dwg_->clear();
    int first_present = -1;
    {
        QSignalBlocker block(pid_list);
        pid_list->clear();
        for (size_t i = 0; i < s->drawings.size(); ++i) {
            const Drawing& d = *s->drawings[i];
            const QString path = dw::resolve(*s, ctl->path(), d);
            const bool present = !path.isEmpty() && QFileInfo::exists(path);
            const QString label = label_of(d, present);
            dwg_->addItem(label, d.id);
            auto* it = new QListWidgetItem(title_of(d));
            it->setData(Qt::UserRole, d.id);
            it->setToolTip(label);
            it->setFlags(it->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
            pid_list->addItem(it);
            if (present && first_present < 0) first_present = int(i);
        }
    }
    node_cb_->clear();
    node_cb_->addItem(_swatch(dw::UNASSIGNED_COLOR), QStringLiteral("Unassigned (node later)"), dw::UNASSIGNED);
    for (const auto& n : s->nodes)
        node_cb_->addItem(_swatch(dw::node_color(*s, *n)),
                          study::node_number(*s, *n) + QStringLiteral("  ") + n->name, n->id);
    if (!was_node && !s->nodes.empty()) node_cb_->setCurrentIndex(1);
    _busy = false;
    int di = -1;
    if (was_drawing) {
        di = dwg_->findData(*was_drawing);
        if (di >= 0) dwg_->setCurrentIndex(di);
    }
    if (was_node) {
        const int ni = node_cb_->findData(*was_node);
        if (ni >= 0) node_cb_->setCurrentIndex(ni);
        else node_cb_->setCurrentIndex(0);   // the chosen node is gone
    }
    if (di < 0 && first_present >= 0) dwg_->setCurrentIndex(first_present);
    if (di >= 0 && dwg_->currentIndex() == di) {
        // The drawing shown stays: so do its page, its view and the node's trail.
        QSignalBlocker block(pid_list);
        pid_list->setCurrentRow(di);
        show_page();
        return;
    }
    _drawing_changed();
}

void MarkupView::_drawing_changed() {
    if (_busy) return;
    _context_changed();
    if (!trail.empty() && !_trail_step) {
        trail.clear();
        const QString t = trail_label->text();
        const int cut = t.indexOf(EM_SEP);
        if (cut >= 0) trail_label->setText(t.left(cut));
    }
    {
        QSignalBlocker block(pid_list);
        pid_list->setCurrentRow(dwg_->currentIndex());
    }
    {
        QSignalBlocker block(pg);
        pg->setValue(1);
    }
    _new_drawing = true;
    show_page();
}

void MarkupView::_page_changed() {
    _context_changed();
    show_page();
}

void MarkupView::show_page() {
    auto d = current_drawing();
    auto s = study();
    const QString path = d ? dw::resolve(*s, ctl->path(), *d) : QString();
    const int tok = ++_token;
    _sig->latest.store(tok);
    const int pg_index = page();
    req_key_.reset();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        _page_ready(tok, QImage(), 0, s->drawings.empty() ? QString() : dr::problem(path), path, pg_index);
        return;
    }
    dr::CacheKey key;
    try {
        key = dr::_cache_key(path, pg_index, dr::RENDER_LONG_SIDE);
    } catch (const std::exception& e) {
        _page_ready(tok, QImage(), 0, guard::message_of(e), path, pg_index);
        return;
    }
    auto cit = dr::COUNTS.find(dr::count_key(key));
    const QImage* cached = dr::CACHE.find(key);
    if (cached && cit != dr::COUNTS.end() && cit->second != 0) {
        req_key_ = key;
        const QImage img = *cached;
        _page_ready(tok, img, cit->second, QString(), path, pg_index);
        return;
    }
    _rendering = true;
    _img = QImage();
    canvas_->set_image(_img);
    pg->setEnabled(false);
    info->setTextFormat(Qt::PlainText);
    info->setText(QStringLiteral("Opening ") + QFileInfo(path).fileName() + QStringLiteral(", page ") +
                  num::fmt_int(pg_index + 1) + QStringLiteral("…"));
    // The key of this version of the file travels with the request: the image
    // is cached under it, never under a newer version replaced meanwhile.
    req_key_ = key;
    std::shared_ptr<Signals> carrier = _sig;
    render_pool().start([carrier, path, pg_index, tok] {
        QThread::currentThread()->setObjectName(QStringLiteral("render-page"));
        if (carrier->latest.load() != tok) return;   // a newer request came first
        dr::RenderResult r = dr::render_job(path, pg_index);
        if (carrier->latest.load() != tok) return;
        emit carrier->page_done(tok, r.image, r.pages, r.reason, path, pg_index);
    });
}

void MarkupView::_page_ready(int tok, const QImage& img, int n, const QString& why, const QString& path, int) {
    if (tok != _token) return;
    _rendering = false;
    auto s = study();
    if (!path.isEmpty() && !img.isNull() && req_key_ && req_key_->path == path) {
        if (!dr::CACHE.find(*req_key_)) dr::CACHE.insert(*req_key_, img);
        dr::COUNTS[dr::count_key(*req_key_)] = n;
    }
    req_key_.reset();
    {
        QSignalBlocker block(pg);
        if (_new_drawing || n != 0) {
            pg->setMaximum(std::max(n, 1));
            _new_drawing = false;
        }
        pg->setEnabled(pg->maximum() > 1);
    }
    _img = img;
    canvas_->set_image(img);
    pw_btn->hide();
    if (_pending_focus && !img.isNull()) _apply_focus();
    if (s->drawings.empty()) {
        info->setTextFormat(Qt::PlainText);
        info->setText(NO_DRAWINGS);
    } else if (img.isNull()) {
        QString reason = why;
        if (reason.isEmpty()) reason = dr::problem(path);
        if (reason.isEmpty()) reason = QStringLiteral("the page could not be drawn");
        info->setTextFormat(Qt::RichText);
        info->setText(QStringLiteral("<b style='color:#b91c1c'>Cannot show this drawing:</b> ") +
                      text::html_escape(reason) +
                      QStringLiteral(". Link or import the file again under Drawings &amp; documents."));
        pw_btn->setVisible(reason.contains(QStringLiteral("password")));
    } else {
        const QString dir = dw::project_dir(*s, ctl->path());
        info->setTextFormat(Qt::PlainText);
        info->setText(QStringLiteral("Project folder: ") +
                      (dir.isEmpty() ? QStringLiteral("(not chosen: save the study or choose one)")
                                     : QDir::toNativeSeparators(dir)));
    }
    _legend();
}

void MarkupView::_apply_focus() {
    auto s = study();
    Ptr<Node> node;
    for (const auto& n : s->nodes)
        if (_pending_focus && n->id == *_pending_focus) {
            node = n;
            break;
        }
    _pending_focus.reset();
    auto d = current_drawing();
    if (!node || !d) return;
    auto m = dw::markup(*s, node->id, d->id, page());
    if (!m || m->shapes.empty()) return;
    canvas_->focus_box(dw::shapes_box(m->shapes));
    if (_trail_node && *_trail_node == node->id) {
        QStringList ids;
        for (const auto& sh : m->shapes) ids << sh->id;
        select_shapes(ids);
    }
}

// ======================================================================= legend

void MarkupView::_legend() {
    auto s = study();
    auto d = current_drawing();
    legend->clear();
    if (!d) return;
    for (const auto& m : dw::page_markups(*s, d->id, page(), true)) {
        Ptr<Node> node;
        for (const auto& n : s->nodes)
            if (n->id == m->node_id) {
                node = n;
                break;
            }
        const QString count = num::fmt_int(qsizetype(m->shapes.size()));
        QListWidgetItem* it;
        if (!node) {
            it = new QListWidgetItem(_swatch(dw::UNASSIGNED_COLOR), QStringLiteral("Unassigned  (") + count + ")");
            it->setData(Qt::UserRole, dw::UNASSIGNED);
        } else {
            it = new QListWidgetItem(_swatch(dw::node_color(*s, *node)),
                                     study::node_number(*s, *node) + QStringLiteral("  ") + node->name +
                                         QStringLiteral("  (") + count + ")");
            it->setData(Qt::UserRole, node->id);
        }
        legend->addItem(it);
    }
}

void MarkupView::_legend_clicked(QListWidgetItem* it) {
    if (!it) return;
    const int i = node_cb_->findData(it->data(Qt::UserRole).toString());
    if (i >= 0) node_cb_->setCurrentIndex(i);
}

// ======================================================================= marks

void MarkupView::_changed(const Drawing& d, int pg_index) {
    dirty_pages.insert({d.id, pg_index});
    ctl->structural();
    canvas_->marks_changed();
    _legend();
}

void MarkupView::add_shape(const Ptr<MarkShape>& sh, const std::optional<DraftContext>& ctx) {
    auto s = study();
    QString drawing_id, node_id;
    int pg_index = 0;
    if (!ctx) {
        auto d = current_drawing();
        if (!d || _rendering || _img.isNull()) return;
        auto n = current_node();
        drawing_id = d->id;
        pg_index = page();
        node_id = n ? n->id : dw::UNASSIGNED;
    } else {
        if (ctx->study.lock() != s || ctl->read_only()) return;
        drawing_id = ctx->drawing;
        pg_index = ctx->page;
        node_id = ctx->node;
        const bool has_drawing = std::any_of(s->drawings.begin(), s->drawings.end(),
                                             [&](const auto& d) { return d->id == drawing_id; });
        if (!has_drawing) return;
        if (node_id != dw::UNASSIGNED &&
            std::none_of(s->nodes.begin(), s->nodes.end(), [&](const auto& n) { return n->id == node_id; }))
            node_id = dw::UNASSIGNED;
    }
    dw::markup(*s, node_id, drawing_id, pg_index, true)->shapes.push_back(sh);
    dirty_pages.insert({drawing_id, pg_index});
    ctl->structural();
    canvas_->marks_changed();
    _legend();
}

void MarkupView::add_tag(Point pt, const std::optional<QString>& text) {
    if (_rendering || _img.isNull()) return;
    QString t;
    if (text) {
        t = *text;
    } else {
        auto n = current_node();
        const QString initial = n ? QStringLiteral("Node ") + study::node_number(*study(), *n) : QStringLiteral("Node");
        auto answer = prompt::get_text(this, QStringLiteral("Node tag"), QStringLiteral("Tag text:"), initial);
        if (!answer) return;
        t = *answer;
    }
    t = t.trimmed();
    if (t.isEmpty()) return;
    auto sh = std::make_shared<MarkShape>();
    sh->kind = QStringLiteral("tag");
    sh->points = {pt};
    sh->text = t;
    add_shape(sh);
}

double MarkupView::hit_tolerance() const { return 0.006 / std::max(canvas_->zoom_level(), 0.2); }

void MarkupView::erase_at(double x, double y) {
    auto d = current_drawing();
    if (!d) return;
    auto s = study();
    auto [m, sh] = dw::shape_at(dw::page_markups(*s, d->id, page(), true), x, y, hit_tolerance());
    if (!sh) return;
    m->shapes.erase(std::find(m->shapes.begin(), m->shapes.end(), sh));
    dw::prune(*s);
    _changed(*d, page());
}

void MarkupView::undo_last() {
    auto d = current_drawing();
    if (!d) return;
    auto s = study();
    auto n = current_node();
    auto m = dw::markup(*s, n ? n->id : dw::UNASSIGNED, d->id, page());
    if (!m || m->shapes.empty()) return;
    m->shapes.pop_back();
    dw::prune(*s);
    _changed(*d, page());
}

void MarkupView::select_at(double x, double y, bool add) {
    auto d = current_drawing();
    if (!d) return;
    auto [m, sh] = dw::shape_at(dw::page_markups(*study(), d->id, page(), true), x, y, hit_tolerance());
    if (!sh) {
        if (!add) selected = QStringList();
    } else if (add) {
        if (selected.contains(sh->id)) selected.removeAll(sh->id);
        else selected << sh->id;
    } else {
        selected = QStringList{sh->id};
    }
    canvas_->marks_changed();
}

int MarkupView::delete_selection() {
    auto s = study();
    std::set<PageRef> pages;
    int count = 0;
    for (const QString& id : _visible_selection()) {
        auto [m, sh] = dw::find_shape(*s, id);
        if (!sh) continue;
        m->shapes.erase(std::find(m->shapes.begin(), m->shapes.end(), sh));
        pages.insert({m->drawing_id, m->page});
        ++count;
    }
    selected = QStringList();
    if (count > 0) {
        dw::prune(*s);
        dirty_pages.insert(pages.begin(), pages.end());
        ctl->structural();
        canvas_->marks_changed();
        _legend();
    } else {
        canvas_->marks_changed();
    }
    return count;
}

bool MarkupView::delete_point(const QString& shape_id, int index) {
    auto [m, sh] = dw::find_shape(*study(), shape_id);
    if (!sh || sh->kind != "polyline" || sh->points.size() < 3 || index < 0 || index >= int(sh->points.size()))
        return false;
    sh->points.erase(sh->points.begin() + index);
    dirty_pages.insert({m->drawing_id, m->page});
    ctl->structural();
    canvas_->marks_changed();
    return true;
}

void MarkupView::points_moved(const NodeMarkup& m) {
    dirty_pages.insert({m.drawing_id, m.page});
    ctl->structural();
    canvas_->marks_changed();
}

Ptr<Node> MarkupView::create_node_from_selection(const std::optional<QString>& name) {
    selected = _visible_selection();
    if (selected.isEmpty()) {
        emit ctl->status(QStringLiteral("Select marks first (the Select tool), then create the node."));
        return nullptr;
    }
    auto s = study();
    // The count of nodes plus one, raised while a node already has that number.
    long long number = (long long)s->nodes.size() + 1;
    auto taken = [&](const QString& t) {
        return std::any_of(s->nodes.begin(), s->nodes.end(), [&](const auto& n) { return n->number == t; });
    };
    while (taken(num::fmt_int(number))) ++number;
    const QString num_text = num::fmt_int(number);
    QString given;
    if (name) {
        given = *name;
    } else {
        auto answer = prompt::get_text(this, QStringLiteral("Create node from markup"), QStringLiteral("Node name:"),
                                       QStringLiteral("Node ") + num_text);
        if (!answer) return nullptr;
        given = *answer;
    }
    given = given.trimmed();
    if (given.isEmpty()) given = QStringLiteral("Node ") + num_text;
    auto node = std::make_shared<Node>();
    node->number = num_text;
    node->name = given;
    node->color = dw::next_color(*s);
    s->nodes.push_back(node);
    dw::assign_shapes(*s, selected, node->id);
    selected = QStringList();
    ctl->structural();
    reload();
    node_cb_->setCurrentIndex(node_cb_->findData(node->id));
    if (main) main->refresh_nav();
    for (const auto& m : s->markups)
        if (m->node_id == node->id) dirty_pages.insert({m->drawing_id, m->page});
    return node;
}

int MarkupView::assign_selection(const std::optional<QString>& node_id) {
    selected = _visible_selection();
    if (selected.isEmpty()) {
        emit ctl->status(QStringLiteral("Select marks first (the Select tool), then assign them."));
        return 0;
    }
    auto s = study();
    QString target;
    if (node_id) {
        target = *node_id;
    } else {
        QStringList labels;
        for (const auto& n : s->nodes) labels << study::node_number(*s, *n) + QStringLiteral("  ") + n->name;
        if (s->nodes.empty()) return 0;
        auto answer = prompt::get_item(this, QStringLiteral("Assign to node"), QStringLiteral("Node:"), labels, 0, false);
        if (!answer) return 0;
        const int i = int(labels.indexOf(*answer));
        if (i < 0) return 0;
        target = s->nodes[size_t(i)]->id;
    }
    std::set<PageRef> pages;
    for (const QString& id : selected) {
        auto [m, sh] = dw::find_shape(*s, id);
        if (m) pages.insert({m->drawing_id, m->page});
    }
    const int n = dw::assign_shapes(*s, selected, target);
    for (const auto& node : s->nodes)
        if (node->id == target) {
            for (const auto& [did, pgi] : pages)
                if (!node->drawing_ids.contains(did)) node->drawing_ids << did;
            break;
        }
    selected = QStringList();
    dirty_pages.insert(pages.begin(), pages.end());
    ctl->structural();
    canvas_->marks_changed();
    _legend();
    return n;
}

// ======================================================================= focus and trail

bool MarkupView::focus_node(const Ptr<Node>& given) {
    Ptr<Node> node = given ? given : current_node();
    auto d = current_drawing();
    if (!node) return false;
    auto s = study();
    if (d && !_rendering) {
        auto m = dw::markup(*s, node->id, d->id, page());
        if (m && !m->shapes.empty()) return canvas_->focus_box(dw::shapes_box(m->shapes));
    }
    auto pages = dw::node_pages(*s, node->id);
    if (pages.empty()) {
        emit ctl->status(QStringLiteral("Node ") + study::node_number(*s, *node) +
                         QStringLiteral(" is not marked on any P&ID yet."));
        return false;
    }
    _pending_focus = node->id;
    show_drawing(pages.front().first->id, pages.front().second);
    return true;
}

void MarkupView::show_drawing(const QString& drawing_id, int pg_index) {
    const int i = dwg_->findData(drawing_id);
    if (i < 0) return;
    if (i != dwg_->currentIndex()) dwg_->setCurrentIndex(i);
    if (pg_index != page()) {
        pg->setMaximum(std::max(pg_index + 1, pg->maximum()));
        pg->setValue(pg_index + 1);
    }
}

void MarkupView::_step_drawing(int k) {
    if (trail.size() >= 2) {
        const int n = int(trail.size());
        trail_i = ((trail_i + k) % n + n) % n;
        _go_trail();
        return;
    }
    const int n = dwg_->count();
    if (n == 0) return;
    dwg_->setCurrentIndex(((dwg_->currentIndex() + k) % n + n) % n);
}

void MarkupView::show_node_trail(const Ptr<Node>& node) {
    if (!node) return;
    const int i = node_cb_->findData(node->id);
    if (i >= 0) node_cb_->setCurrentIndex(i);
    _trail_node = node->id;
    trail.clear();
    auto s = study();
    for (const auto& [d, p] : dw::node_pages(*s, node->id)) trail.emplace_back(d->id, p);
    trail_i = 0;
    trail_bar->show();
    if (trail.empty()) {
        trail_label->setText(QStringLiteral("Node ") + text::html_escape(study::node_number(*s, *node)) +
                             QStringLiteral(" is not marked on any P&amp;ID yet: mark it here."));
        return;
    }
    _go_trail();
}

void MarkupView::_go_trail() {
    if (trail.empty()) return;
    const auto [did, pgi] = trail[size_t(trail_i)];
    auto s = study();
    Ptr<Node> node;
    for (const auto& n : s->nodes)
        if (_trail_node && n->id == *_trail_node) node = n;
    QString dnum;
    for (const auto& d : s->drawings)
        if (d->id == did) {
            dnum = d->number;
            break;
        }
    trail_label->setText(
        trail_text(node ? study::node_number(*s, *node) : QString(), dnum, pgi, trail_i, int(trail.size())));
    _pending_focus = _trail_node;
    _trail_step = true;
    try {
        show_drawing(did, pgi);
    } catch (...) {
        _trail_step = false;
        throw;
    }
    _trail_step = false;
    if (!_rendering && _pending_focus) _apply_focus();
}

void MarkupView::enter_node(const Ptr<Node>& given, bool follow_trail) {
    if (!given) return;
    auto s = study();
    Ptr<Node> node;
    for (const auto& n : s->nodes)
        if (n->id == given->id) node = n;
    if (!node) return;
    const int ni = node_cb_->findData(node->id);
    if (ni >= 0) node_cb_->setCurrentIndex(ni);
    // Marked somewhere, the trail's first stop is the drawing shown.
    const bool to_stops = follow_trail && !dw::node_pages(*s, node->id).empty();
    if (!to_stops && !node->drawing_ids.isEmpty()) {
        const int di = dwg_->findData(node->drawing_ids.first());
        const auto* items = dwg_->model();
        if (di >= 0 && (items->flags(items->index(di, dwg_->modelColumn())) & Qt::ItemIsEnabled))
            dwg_->setCurrentIndex(di);
    }
    if (follow_trail) show_node_trail(node);
    else clear_trail();   // the trail of a worksheet row does not lead this node
}

void MarkupView::clear_trail() {
    trail.clear();
    _trail_node.reset();
    trail_bar->hide();
}

// ======================================================================= drawings list

void MarkupView::_pid_row_changed(int row) {
    if (row >= 0 && row < dwg_->count() && row != dwg_->currentIndex()) dwg_->setCurrentIndex(row);
}

void MarkupView::_pid_moved() {
    _context_changed();
    auto s = study();
    QStringList ids;
    for (int i = 0; i < pid_list->count(); ++i) ids << pid_list->item(i)->data(Qt::UserRole).toString();
    QStringList now;
    for (const auto& d : s->drawings) now << d->id;
    if (ids == now) return;
    model::List<Drawing> order;
    std::set<const Drawing*> used;
    for (const QString& id : ids)
        for (const auto& d : s->drawings)
            if (d->id == id && !used.count(d.get())) {
                order.push_back(d);
                used.insert(d.get());
                break;
            }
    for (const auto& d : s->drawings)
        if (!used.count(d.get())) order.push_back(d);
    s->drawings.assign(order.begin(), order.end());
    ctl->structural();
    reload();
}

void MarkupView::_pid_renamed(QListWidgetItem* item) {
    if (!item) return;
    rename_drawing(item->data(Qt::UserRole).toString(), item->text());
}

void MarkupView::move_drawing(const QString& drawing_id, int to) {
    _context_changed();
    if (dw::move_drawing(*study(), drawing_id, to)) {
        ctl->structural();
        reload();
    }
}

void MarkupView::rename_drawing(const QString& drawing_id, const QString& number) {
    _context_changed();
    auto s = study();
    Ptr<Drawing> d;
    for (const auto& x : s->drawings)
        if (x->id == drawing_id) {
            d = x;
            break;
        }
    const QString t = number.trimmed();
    if (!d || t.isEmpty() || t == d->number) return;
    d->number = t;
    ctl->structural();
    reload();
}

bool MarkupView::remove_drawing(const QString& drawing_id, bool confirm) {
    _context_changed();
    auto s = study();
    Ptr<Drawing> d;
    for (const auto& x : s->drawings)
        if (x->id == drawing_id) {
            d = x;
            break;
        }
    if (!d) return false;
    long long n = 0;
    for (const auto& m : s->markups)
        if (m->drawing_id == drawing_id) n += (long long)m->shapes.size();
    if (confirm) {
        QString text = QStringLiteral("Remove ") + (d->number.isEmpty() ? d->title : d->number) +
                       QStringLiteral(" from the study");
        if (n > 0) text += QStringLiteral(", with its ") + num::fmt_int(n) + QStringLiteral(" mark(s)");
        text += QStringLiteral("? The file stays in the project folder. Undo brings it back.");
        if (prompt::question(this, QStringLiteral("Remove P&ID"), text) != QMessageBox::Yes) return false;
    }
    dw::remove_drawing(*s, drawing_id);
    ctl->structural();
    reload();
    return true;
}

QMenu* MarkupView::build_pid_menu(QPoint pos) {
    QListWidgetItem* it = pid_list->itemAt(pos);
    if (!it) return nullptr;
    const QString id = it->data(Qt::UserRole).toString();
    auto* menu = new QMenu(this);
    auto row_of = [this, id] {
        for (int i = 0; i < pid_list->count(); ++i)
            if (pid_list->item(i)->data(Qt::UserRole).toString() == id) return i;
        return -1;
    };
    connect(menu->addAction(QStringLiteral("Rename…")), &QAction::triggered, this,
            guard::wrap(QStringLiteral("Rename P&ID"), [this, row_of](auto&&...) {
                const int r = row_of();
                if (r >= 0) pid_list->editItem(pid_list->item(r));
            }, ctl, this));
    connect(menu->addAction(QStringLiteral("Move up")), &QAction::triggered, this,
            guard::wrap(QStringLiteral("Move up"), [this, id, row_of](auto&&...) { move_drawing(id, row_of() - 1); },
                        ctl, this));
    connect(menu->addAction(QStringLiteral("Move down")), &QAction::triggered, this,
            guard::wrap(QStringLiteral("Move down"), [this, id, row_of](auto&&...) { move_drawing(id, row_of() + 1); },
                        ctl, this));
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Remove from the study…")), &QAction::triggered, this,
            guard::wrap(QStringLiteral("Remove P&ID"), [this, id](auto&&...) { remove_drawing(id); }, ctl, this));
    return menu;
}

void MarkupView::_pid_menu(QPoint pos) {
    QMenu* menu = build_pid_menu(pos);
    if (!menu) return;
    menu->exec(pid_list->viewport()->mapToGlobal(pos));
    menu->deleteLater();
}

void MarkupView::attach_commands(const QHash<QString, QAction*>& acts) {
    for (const auto& [key, b] : command_buttons)
        if (QAction* a = acts.value(key, nullptr)) b->setDefaultAction(a);
}

// ======================================================================= password and folder

void MarkupView::enter_password(const std::optional<QString>& password) {
    auto d = current_drawing();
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
    dr::PDF_PASSWORDS.store(path, pw);
    _drawing_changed();
}

bool MarkupView::ensure_project_folder() {
    if (!dw::project_dir(*ctl->study(), ctl->path()).isEmpty()) return true;
    return main && main->choose_project_folder();
}

void MarkupView::reset_study_state() {
    canvas_->cancel_draft();
    selected = QStringList();
    dirty_pages = {};
    trail.clear();
    _trail_node.reset();
    trail_i = 0;
    _pending_focus.reset();
    trail_bar->hide();
}

void MarkupView::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData() && e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MarkupView::dropEvent(QDropEvent* e) {
    QStringList paths;
    if (e->mimeData())
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) paths << QDir::toNativeSeparators(QDir::cleanPath(u.toLocalFile()));
    if (paths.isEmpty()) return;
    e->acceptProposedAction();
    QTimer::singleShot(0, this, guard::wrap(QStringLiteral("Import P&IDs"), [this, paths] { import_paths(paths); },
                                            ctl, this));
}

}  // namespace hzn::ui::markup
