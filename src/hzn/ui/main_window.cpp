#include "hzn/ui/main_window.h"
#include "hzn/ui/main_window_parts.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/files.h"
#include "core/text.h"
#include "core/waiting.h"
#include "hzn/brand.h"
#include "hzn/daily.h"
#include "hzn/legal_texts.h"
#include "hzn/notices.h"
#include "hzn/setup_template.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/format_strip.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/icons.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/ribbon.h"
#include "hzn/ui/widgets.h"
#include "hzn/version.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace hzn::ui::main_window {

namespace {

constexpr int KEY_ROLE = Qt::UserRole;        // page key of a tree entry
constexpr int NODE_ROLE = Qt::UserRole + 1;   // node id of a tree entry

QString file_filter() { return QStringLiteral("Zirv studies (*.zirv);;All files (*)"); }

// A page of this key is not part of this build.
// The page stack sizes itself by the page shown.  A plain stacked widget
// asks every page it holds for its size hints, and for its height at the
// window's width, at every layout pass of the window; with the pages
// built, that measures every word-wrapped label of eighteen pages again at
// each switch.  Here only the page shown counts, and the stack takes the
// height the window gives it: a page lays out its own labels within that
// height (its layout still measures them for their width), so nothing
// inside a page moves.  The window's least size follows the page shown.
class PageStack : public QStackedWidget {
public:
    PageStack() {
        connect(this, &QStackedWidget::currentChanged, this, [this](int) { updateGeometry(); });
    }
    QSize sizeHint() const override {
        QWidget* w = currentWidget();
        return w ? w->sizeHint().expandedTo(w->minimumSize()) : QStackedWidget::sizeHint();
    }
    QSize minimumSizeHint() const override {
        QWidget* w = currentWidget();
        return w ? w->minimumSizeHint().expandedTo(w->minimumSize()) : QStackedWidget::minimumSizeHint();
    }
    // The window's layout would otherwise ask the stack's own layout, which
    // measures every page, for a height for its width.
    bool hasHeightForWidth() const override { return false; }
};

class PlaceholderPage : public QWidget, public Page {
public:
    PlaceholderPage(const QString& title, QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName("placeholder");
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(16, 12, 16, 12);
        v->addWidget(widgets::heading(title, QStringLiteral("This page is not available in this build yet."), this));
        v->addStretch(1);
    }
    void reload() override {}
};

// The tree's sections: title and the page keys under it.
struct Section {
    const char* title;
    std::vector<const char*> keys;
};
const std::vector<Section>& sections() {
    static const std::vector<Section> s = {
        {"Study", {"overview", "basis", "team", "docs"}},
        {"Nodes", {"nodes"}},
        {"Worksheets", {"worksheet", "markup"}},
        {"Analysis", {"lopa", "profile", "matrix", "qa"}},
        {"Registers", {"recs", "safeguards", "registers"}},
        {"Records", {"history", "dashboard"}},
        {"Configuration", {"columns", "lists"}},
    };
    return s;
}

Page* as_page(QWidget* w) { return dynamic_cast<Page*>(w); }

// The widget that takes the focus when w is given it (its focus proxy's, all the way down).
QWidget* focus_target(QWidget* w) {
    while (w && w->focusProxy()) w = w->focusProxy();
    return w;
}

}  // namespace

// ---------------------------------------------------------------- building

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    ctl_ = new controller::StudyController(this);
    detail::install_undo_keys(this);
    drawer::keep_windows_on_screen();
    // The size it is designed for, within the screen it opens on.
    drawer::fit_to_screen(this, 1400, 880, 0.9);

    nav_ = new QWidget;
    auto* nv = new QVBoxLayout(nav_);
    nv->setContentsMargins(0, 0, 0, 0);
    tree_ = new QTreeWidget(nav_);
    tree_->setObjectName("projectTree");
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setUniformRowHeights(true);
    nv->addWidget(tree_);
    stack_ = new PageStack;
    // Every page gets the full width: the project tree is a drawer over it.
    drawer_ = new drawer::DrawerHost(stack_, nav_);
    setCentralWidget(drawer_);
    statusBar();

    build_pages();
    // The first page shown is the only one built before the window is painted.
    ensure_page(QStringLiteral("overview"));
    refresh_nav();

    connect(tree_, &QTreeWidget::itemClicked, this,
            guard::wrap(QStringLiteral("Navigation"), [this](QTreeWidgetItem* item, int) { tree_clicked(item); }, ctl_, this));
    connect(tree_, &QTreeWidget::itemActivated, this,
            guard::wrap(QStringLiteral("Navigation"), [this](QTreeWidgetItem* item, int) { tree_clicked(item); }, ctl_, this));
    connect(ctl_, &Controller::status, this, [this](const QString& t) { show_status(t); });
    connect(ctl_, &Controller::changed, this, [this] { on_changed(); });
    connect(ctl_, &Controller::reloaded, this, [this] { on_reloaded(); });
    connect(ctl_, &controller::StudyController::saved, this, [this] { after_save(); });
    // Whatever makes another page current, the page shows the study as it is.
    connect(stack_, &QStackedWidget::currentChanged, this, [this](int) {
        if (!ctl_->in_revert()) refresh_page(current_key());
    });

    build_commands();
    go(QStringLiteral("overview"));
    update_title();
}

MainWindow::~MainWindow() {
    // The pages and the command centre go before the controller they use.
    disconnect(stack_, nullptr, this, nullptr);
    commands.reset();
    delete takeCentralWidget();
    if (QWidget* m = menuWidget()) delete m;
    pages_.clear();
    slots_.clear();
}

void MainWindow::build_pages() {
    // Only the table of pages: each page is built when it is first needed.
    for (const auto& [key, title] : host::page_keys()) {
        PageSlot slot;
        slot.title = host::page_title(key);
        slot.known = true;
        for (const auto& info : host::registered_pages())
            if (info.key == key && info.make) {
                slot.make = info.make;
                break;
            }
        slots_[key] = std::move(slot);
    }
    // Pages registered under keys of their own.
    for (const auto& info : host::registered_pages()) {
        if (slots_.count(info.key) || !info.make) continue;
        PageSlot slot;
        slot.title = info.title;
        slot.make = info.make;
        slots_[info.key] = std::move(slot);
    }
}

QWidget* MainWindow::ensure_page(const QString& key) const {
    auto it = slots_.find(key);
    if (it == slots_.end()) return nullptr;
    PageSlot& slot = it->second;
    if (slot.widget || slot.building) return slot.widget;
    auto* self = const_cast<MainWindow*>(this);
    slot.building = true;
    QWidget* w = nullptr;
    if (slot.make)
        guard::run(QStringLiteral("Start-up"), [&] { w = slot.make(ctl_, self); }, nullptr, self);
    if (!w && slot.known && key == "overview") w = detail::make_overview_page(ctl_, stack_);
    if (!w && slot.known) w = new PlaceholderPage(slot.title, stack_);
    slot.building = false;
    if (!w) return nullptr;
    // A page joins the stack hidden: it becomes current only through go().
    const bool first = stack_->count() == 0;
    stack_->addWidget(w);
    if (!first) w->hide();
    slot.widget = w;
    slot.stale = slot.replaced = false;
    slot.document = ctl_->document();
    pages_[key] = {slot.title, w};
    // A page built from the current study shows it.
    if (auto* p = as_page(w)) guard::run(QStringLiteral("Start-up"), [&] { p->reload(); }, nullptr, self);
    if (key == "worksheet" || key == "lopa")
        if (auto* strip = qobject_cast<format_strip::FormatStrip*>(self->format_strip.data())) strip->attach_page(w);
    if (self->commands) {
        host::CommandCentre* centre = self->commands.get();
        guard::run(QStringLiteral("Start-up"), [&] { centre->page_built(key, w); }, nullptr, self);
    }
    return w;
}

const host::PageMap& MainWindow::pages() const {
    for (const auto& entry : slots_) ensure_page(entry.first);
    return pages_;
}

QWidget* MainWindow::page(const QString& key) const {
    QWidget* w = ensure_page(key);
    // A page never hands out a study that was replaced since it showed it.
    auto it = slots_.find(key);
    if (w && it != slots_.end() && it->second.replaced && !ctl_->in_revert())
        const_cast<MainWindow*>(this)->refresh_page(key);
    return w;
}

QWidget* MainWindow::built_page(const QString& key) const {
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : it->second.widget;
}

QStringList MainWindow::page_keys() const {
    QStringList out;
    for (const auto& entry : slots_) out << entry.first;
    return out;
}

bool MainWindow::is_built(const QString& key) const { return built_page(key) != nullptr; }

bool MainWindow::is_stale(const QString& key) const {
    auto it = slots_.find(key);
    return it != slots_.end() && it->second.widget && it->second.stale;
}

void MainWindow::refresh_page(const QString& key) {
    auto it = slots_.find(key);
    if (it == slots_.end() || !it->second.widget || !it->second.stale) return;
    PageSlot& slot = it->second;
    slot.stale = slot.replaced = false;
    // Undo, redo and a revert replace the study object with a state of the
    // same study: the markup page keeps its node trail and changed pages then.
    const bool other_study = slot.document != ctl_->document();
    slot.document = ctl_->document();
    if (auto* p = as_page(slot.widget)) {
        const bool reset = other_study && key == "markup";
        guard::run(QStringLiteral("Reload"), [p, reset] {
            p->reload();
            if (reset) p->reset_study_state();
        }, nullptr, this);
    }
}

QWidget* MainWindow::drawer() const { return drawer_; }

void MainWindow::build_commands() {
    if (commands_built_) return;
    commands_built_ = true;
    if (const auto& factory = host::commands_factory()) commands = factory(*this);
    else build_fallback_commands();
    keep_focus_off_ribbon();
}

void MainWindow::keep_focus_off_ribbon() {
    QWidget* rb = menuWidget();
    if (!rb) return;
    keep_focus_off(rb);
    // A ribbon page made when first shown gets the same rules then, with the
    // scroll area the ribbon made for it at the same time.
    if (auto* r = qobject_cast<ribbon::Ribbon*>(rb))
        connect(r, &ribbon::Ribbon::page_built, this, [this, r](ribbon::RibbonPage*) { keep_focus_off(r); });
}

void MainWindow::keep_focus_off(QWidget* root) {
    // A click on the ribbon leaves the keyboard focus where the user was
    // typing, and Tab never walks the ribbon's buttons.
    for (auto* b : root->findChildren<QAbstractButton*>()) b->setFocusPolicy(Qt::NoFocus);
    for (auto* t : root->findChildren<QTabBar*>()) t->setFocusPolicy(Qt::NoFocus);
    for (auto* a : root->findChildren<QAbstractScrollArea*>()) {
        a->setFocusPolicy(Qt::NoFocus);
        if (QWidget* v = a->viewport()) v->setFocusPolicy(Qt::NoFocus);
    }
    for (auto* w : root->findChildren<QScrollArea*>())
        if (QWidget* inner = w->widget()) inner->setFocusPolicy(Qt::NoFocus);
    // A picker (font, size, spacing, session) gives the focus back to the
    // page once a value is chosen; one that is not typed in never takes it.
    static const char* const kept = "hzn_focus_kept";   // each picker once, when seen again in a page made later
    for (auto* c : root->findChildren<QComboBox*>()) {
        if (c->property(kept).toBool()) continue;
        c->setProperty(kept, true);
        if (!c->isEditable()) c->setFocusPolicy(Qt::NoFocus);
        connect(c, qOverload<int>(&QComboBox::activated), this, [this] {
            QTimer::singleShot(0, this, guard::wrap(QStringLiteral("Ribbon"), [this] { focus_page(); }, nullptr, this));
        });
    }
}

bool MainWindow::focusNextPrevChild(bool next) {
    // Tab and Shift+Tab go round the page shown, never into the ribbon, the
    // project tree's drawer or another page; from outside the page (the
    // drawer, a ribbon field) they go into it.
    QWidget* from = QApplication::focusWidget();
    QWidget* scope = stack_ ? stack_->currentWidget() : nullptr;
    if (!scope) return QMainWindow::focusNextPrevChild(next);
    const bool inside = from && scope->isAncestorOf(from);
    auto takes = [scope](QWidget* w) {
        QWidget* t = focus_target(w);
        return scope->isAncestorOf(w) && scope->isAncestorOf(t) && w->isVisible() && t->isVisible() &&
               w->isEnabled() && t->isEnabled() && (t->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
    };
    QWidget* start = inside ? from : scope;
    QWidget* found = nullptr;
    for (QWidget* w = next ? start->nextInFocusChain() : start->previousInFocusChain(); w && w != start;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (takes(w) && focus_target(w) != from) {
            found = w;
            break;
        }
    }
    if (found) {
        found->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    } else if (inside) {
        // The page's one field keeps the focus; what was typed there is committed.
        detail::mark_committed(from);
    }
    return true;
}

void MainWindow::focus_page() {
    QWidget* page = stack_->currentWidget();
    if (!page) return;
    auto takes = [](QWidget* w) {
        return w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
    };
    // The widget of the page that had the focus last, else its first one.
    QWidget* target = page->focusWidget();
    if (!target || !page->isAncestorOf(target) || !target->isVisible() || !target->isEnabled()) {
        target = nullptr;
        for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
            if (page->isAncestorOf(w) && takes(w)) {
                target = w;
                break;
            }
    }
    (target ? target : page)->setFocus(Qt::OtherFocusReason);
}

void MainWindow::build_fallback_commands() {
    auto make = [this](const QString& key, const QString& label, const QString& icon_name, QKeySequence shortcut,
                       std::function<void()> fn) {
        auto* a = new QAction(icons::icon(icon_name), label, this);
        if (!shortcut.isEmpty()) a->setShortcut(shortcut);
        QString title = label;
        title.remove(QStringLiteral("…"));
        connect(a, &QAction::triggered, this, guard::wrap(title, [fn](bool) { fn(); }, ctl_, this));
        acts.insert(key, a);
        addAction(a);
        return a;
    };
    a_new = make("new", tr("New"), "new", QKeySequence::New, [this] { new_file(); });
    a_open = make("open", tr("Open…"), "open", QKeySequence::Open, [this] { open_file(); });
    a_save = make("save", tr("Save"), "save", QKeySequence::Save, [this] { save_file(); });
    a_saveas = make("save_as", tr("Save as…"), "save_as", QKeySequence::SaveAs, [this] { save_as(); });
    auto* quit = make("quit", tr("Quit"), "quit", QKeySequence::Quit, [this] { close(); });
    a_undo = make("undo", tr("Undo"), "undo", QKeySequence::Undo, [this] { host::undo_redo(*ctl_, this, false); });
    a_redo = make("redo", tr("Redo"), "redo", QKeySequence::Redo, [this] { host::undo_redo(*ctl_, this, true); });
    auto* about = make("about", tr("About Zirv"), "help", {}, [this] { _about(); });
    auto* legal = make("legal", tr("Terms of Use and policies…"), "help", {}, [this] { show_legal(); });
    auto* licences = make("licences", tr("Open-source licences…"), "help", {}, [this] { show_open_source(); });
    QList<QAction*> export_actions;
    for (const QString& kind : host::export_kinds()) {
        const host::Exporter* ex = host::find_export(kind);
        const QString icon_name = kind == "xlsx" ? "excel" : kind == "docx" ? "word" : kind.startsWith("qra") ? "qra" : "export";
        export_actions << make(QStringLiteral("export_") + kind, ex->label + QStringLiteral("…"), icon_name, {},
                               [this, kind] { export_(kind); });
    }

    auto* menu = new QMenu(tr("File"), this);
    menu->addAction(a_new);
    menu->addAction(a_open);
    menu->addAction(a_save);
    menu->addAction(a_saveas);
    if (!export_actions.isEmpty()) {
        menu->addSeparator();
        for (QAction* a : export_actions) menu->addAction(a);
    }
    menu->addSeparator();
    menu->addAction(about);
    menu->addAction(legal);
    menu->addAction(licences);
    menu->addSeparator();
    menu->addAction(quit);
    file_menu = menu;

    // The project tree's drawer, asked for with its lead button or Ctrl+Shift+N.
    auto* nav = new QAction(icons::icon("sidebar"), tr("Project tree"), this);
    nav->setCheckable(true);
    nav->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    nav->setToolTip(tr("Project tree  (%1)").arg(nav->shortcut().toString()));
    addAction(nav);
    acts.insert("nav_tree", nav);
    connect(nav, &QAction::toggled, this,
            guard::wrap(tr("Project tree"), [this](bool on) { if (drawer_) drawer_->set_open(on); }, ctl_, this));
    connect(drawer_, &drawer::DrawerHost::visibility_changed, nav, guard::wrap(tr("Project tree"), [nav](bool open) {
        const QSignalBlocker block(nav);
        nav->setChecked(open);
    }, nullptr, this));

    auto* rb = new ribbon::Ribbon(menu, {a_save, a_undo, a_redo}, {nav}, this);
    auto* home = rb->page(tr("Home"));
    auto* g_file = home->group(tr("File"));
    g_file->big(a_new);
    g_file->big(a_open);
    g_file->small(a_save);
    g_file->small(a_saveas);
    auto* g_edit = home->group(tr("Edit"));
    g_edit->big(a_undo);
    g_edit->big(a_redo);
    if (!export_actions.isEmpty()) {
        auto* g_export = home->group(tr("Export"));
        for (QAction* a : export_actions) g_export->small(a);
    }
    auto* g_go = home->group(tr("Go to"));
    for (const char* key : {"worksheet", "nodes", "lopa", "recs"}) {
        const QString k = QString::fromLatin1(key);
        static const QHash<QString, QString> icon_of = {
            {"worksheet", "deviation"}, {"nodes", "node"}, {"lopa", "lopa"}, {"recs", "rec_register"}};
        auto* a = make(QStringLiteral("go_") + k, host::page_title(k), icon_of.value(k), {}, [this, k] { go(k); });
        g_go->small(a);
    }
    build_fallback_format_strip(home);
    setMenuWidget(rb);
    ribbon = rb;

    auto update = [this] {
        if (a_undo) a_undo->setEnabled(ctl_->can_undo());
        if (a_redo) a_redo->setEnabled(ctl_->can_redo());
    };
    connect(ctl_, &Controller::changed, this, update);
    connect(ctl_, &Controller::reloaded, this, update);
    connect(ctl_, &Controller::changed, this, [this] { sync_format_strip(); });
    connect(ctl_, &Controller::reloaded, this, [this] { sync_format_strip(); });
    update();
    sync_format_strip();
}

void MainWindow::build_fallback_format_strip(ribbon::RibbonPage* home) {
    auto* strip = new format_strip::FormatStrip(this);
    format_strip = strip;
    using Item = ribbon::RibbonGroup::Item;
    auto w = [](QWidget* x) { return Item(x); };
    auto c = [this](const char* key) { return Item(acts.value(QString::fromLatin1(key))); };
    auto* g_font = home->group(tr("Font"));
    g_font->row({w(strip->font), w(strip->size)});
    g_font->row({c("fmt_bold"), c("fmt_italic"), c("fmt_underline"), c("fmt_sub"), c("fmt_sup"), w(strip->color_btn),
                 w(strip->fill_btn)});
    g_font->row({c("fmt_formulas"), c("fmt_clear"), c("fmt_painter")});
    auto* g_align = home->group(tr("Alignment"));
    g_align->row({c("fmt_top"), c("fmt_middle"), c("fmt_bottom"), c("fmt_wrap")});
    g_align->row({c("fmt_left"), c("fmt_center"), c("fmt_right"), c("fmt_justify")});
    g_align->widget(strip->spacing, tr("Row spacing"));
}

void MainWindow::sync_format_strip() {
    if (auto* strip = dynamic_cast<FormatStripOps*>(format_strip.data()))
        guard::run(tr("Format"), [strip] { strip->sync(); }, nullptr, this);
}

// ---------------------------------------------------------------- study replaced

void MainWindow::on_changed() {
    update_title();
    // The page shown follows its own edits; every other page shows the edit
    // when it is next shown.
    QWidget* cur = stack_->currentWidget();
    for (auto& entry : slots_)
        if (entry.second.widget && entry.second.widget != cur) entry.second.stale = true;
}

void MainWindow::on_reloaded() {
    // Every page shows the new study object when it is next shown; the page
    // shown is reloaded now.
    for (auto& entry : slots_)
        if (entry.second.widget) entry.second.stale = entry.second.replaced = true;
    release_hidden_pages();
    if (ctl_->in_revert()) {
        // The page that reverts is inside its own edit: reload once it returned.
        update_title();
        if (reload_queued_) return;
        reload_queued_ = true;
        QTimer::singleShot(0, this, [this] {
            if (reload_queued_) after_replacement();
        });
        return;
    }
    after_replacement();
}

void MainWindow::release_hidden_pages() {
    // The record tables of a hidden page let go of the replaced study's
    // records now: the page is reloaded before it is next shown, and the
    // replaced study is freed with its replacement instead of at whichever
    // page happens to be reloaded last.  A table in a window of its own that
    // is open (a dialog) keeps its records.  Each page then lets go of what
    // else it keeps of the study.
    QWidget* shown = stack_->currentWidget();
    for (auto& entry : slots_) {
        QWidget* w = entry.second.widget;
        if (!w || w == shown) continue;
        for (auto* t : w->findChildren<widgets::ListTable*>())
            if (t->window() == this || !t->window()->isVisible()) t->release_records();
        if (auto* p = as_page(w)) guard::run(QStringLiteral("Reload"), [p] { p->release_replaced(); }, nullptr, this);
    }
}

void MainWindow::refresh_shown_later() {
    const QString key = current_key();
    auto it = slots_.find(key);
    if (it == slots_.end() || !it->second.widget) return;
    it->second.stale = true;
    QTimer::singleShot(0, this, [this, key] {
        if (current_key() == key) refresh_page(key);
    });
}

void MainWindow::after_replacement() {
    reload_queued_ = false;
    refresh_page(current_key());
    refresh_nav();
    refresh_sessions();
    update_title();
}

void MainWindow::update_title() {
    auto s = ctl_->study();
    // The file the study saves to: today's copy once it is started.
    const QString path = ctl_->save_path();
    QString name = path.isEmpty() ? QString() : QFileInfo(path).fileName();
    QString title = s && !s->info->title.isEmpty() ? s->info->title : QStringLiteral("Untitled study");
    QString head = name.isEmpty() ? title : title + QStringLiteral(" — ") + name;
    setWindowTitle(head + QStringLiteral("[*] — ") + QString::fromUtf8(hzn::version::APP_NAME));
    setWindowModified(ctl_->modified());
}

// ---------------------------------------------------------------- navigation

void MainWindow::go(const QString& key) {
    QWidget* w = page(key);
    if (!w) return;
    if (reload_queued_) after_replacement();
    refresh_page(key);   // on return the page shows the current study
    stack_->setCurrentWidget(w);
    sync_format_strip();
    // What the commands offer depends on the page shown.
    update_actions();
    // Mark the page in the project tree without running its handler.
    QSignalBlocker block(tree_);
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, KEY_ROLE).toString() == key && (*it)->data(0, NODE_ROLE).toString().isEmpty()) {
            tree_->setCurrentItem(*it);
            break;
        }
}

QString MainWindow::current_key() const {
    QWidget* cur = stack_->currentWidget();
    for (const auto& [key, entry] : pages_)
        if (entry.second == cur) return key;
    return QString();
}

void MainWindow::goto_(const QString& obj_id) {
    if (obj_id.isEmpty()) return;
    auto s = ctl_->study();
    QString key;
    for (const auto& r : s->recommendations)
        if (r->id == obj_id) key = "recs";
    for (const auto& l : s->lopa)
        if (l->id == obj_id) key = "lopa";
    for (const auto& n : s->nodes) {
        if (n->id == obj_id) key = "nodes";
        for (const auto& it : n->items) {
            if (it->id == obj_id) key = "worksheet";
            for (const auto& c : it->causes) {
                if (c->id == obj_id) key = "worksheet";
                for (const auto& q : c->consequences)
                    if (q->id == obj_id) key = "worksheet";
            }
        }
    }
    if (!key.isEmpty()) {
        go(key);
        if (auto* p = as_page(page(key))) p->select_id(obj_id);
        return;
    }
    // Any other record: the first page that holds it (as the study is now).
    for (const QString& k : page_keys()) {
        auto* p = as_page(page(k));
        if (!p) continue;
        refresh_page(k);
        if (p->select_id(obj_id)) {
            go(k);
            p->select_id(obj_id);
            return;
        }
    }
    show_status(QStringLiteral("That record is no longer in the study."));
}

void MainWindow::goto_cell(const QString& record_id, const QString& column) {
    go(QStringLiteral("worksheet"));
    if (auto* p = as_page(page(QStringLiteral("worksheet")))) p->goto_cell(record_id, column);
}

void MainWindow::goto_area(const QString& area) {
    const QString a = text::fold(area.trimmed());
    if (slots_.count(area)) { go(area); return; }
    static const std::vector<std::pair<QString, QString>> words = {
        {"worksheet", "worksheet"}, {"node", "nodes"}, {"markup", "markup"}, {"drawing", "docs"},
        {"document", "docs"}, {"recommend", "recs"}, {"action", "recs"}, {"lopa", "lopa"}, {"safeguard", "safeguards"},
        {"assumption", "registers"}, {"parking", "registers"}, {"register", "registers"}, {"team", "team"},
        {"session", "team"}, {"attendance", "team"}, {"basis", "basis"}, {"study", "basis"}, {"matrix", "matrix"},
        {"risk", "profile"}, {"column", "columns"}, {"list", "lists"}, {"history", "history"}, {"revision", "history"},
        {"qa", "qa"},
    };
    for (const auto& [w, key] : words)
        if (a.contains(w)) { go(key); return; }
    go(QStringLiteral("overview"));
}

void MainWindow::open_worksheet(const model::Ptr<model::Node>& node) {
    go(QStringLiteral("worksheet"));
    if (auto* p = as_page(page(QStringLiteral("worksheet")))) p->open_node(node);
}

void MainWindow::back_to_worksheet() { go(QStringLiteral("worksheet")); }

void MainWindow::refresh_nav() {
    const QString current = current_key();
    QSignalBlocker block(tree_);
    tree_->clear();
    auto s = ctl_->study();
    for (const auto& sec : sections()) {
        auto* top = new QTreeWidgetItem(tree_, QStringList(QString::fromUtf8(sec.title)));
        QFont f = top->font(0);
        f.setBold(true);
        top->setFont(0, f);
        top->setFlags(Qt::ItemIsEnabled);
        for (const char* k : sec.keys) {
            const QString key = QString::fromLatin1(k);
            if (!slots_.count(key)) continue;
            auto* it = new QTreeWidgetItem(top, QStringList(slots_.at(key).title));
            it->setData(0, KEY_ROLE, key);
            if (key == "nodes" && s) {
                for (size_t i = 0; i < s->nodes.size(); ++i) {
                    const auto& n = s->nodes[i];
                    QString number = n->number.trimmed().isEmpty() ? num::fmt_int(qsizetype(i + 1)) : n->number;
                    QString label = n->name.trimmed().isEmpty() ? QStringLiteral("Node ") + number
                                                                : number + QStringLiteral(". ") + n->name;
                    auto* ni = new QTreeWidgetItem(it, QStringList(label));
                    ni->setData(0, KEY_ROLE, QStringLiteral("worksheet"));
                    ni->setData(0, NODE_ROLE, n->id);
                    ni->setIcon(0, icons::icon(QStringLiteral("node")));
                }
            }
        }
    }
    // Every entry with entries under it open, as expandAll() leaves them, but
    // without laying the rows out now: the tree lays them out when it shows
    // (the window opens with its drawer closed).
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->childCount() > 0) (*it)->setExpanded(true);
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, KEY_ROLE).toString() == current && (*it)->data(0, NODE_ROLE).toString().isEmpty()) {
            tree_->setCurrentItem(*it);
            break;
        }
}

void MainWindow::tree_clicked(QTreeWidgetItem* item) {
    if (!item) return;
    const QString key = item->data(0, KEY_ROLE).toString();
    const QString node_id = item->data(0, NODE_ROLE).toString();
    if (!node_id.isEmpty()) {
        for (const auto& n : ctl_->study()->nodes)
            if (n->id == node_id) { open_worksheet(n); break; }
    } else if (!key.isEmpty()) {
        go(key);
    }
    // An unpinned drawer steps aside after a choice.
    if (drawer_) drawer_->after_navigation();
}

void MainWindow::refresh_sessions() {
    if (!session_cb) return;
    QSignalBlocker block(session_cb.data());
    session_cb->clear();
    session_cb->addItem(QStringLiteral("No session"), QString());
    int pick = 0;
    for (const auto& s : ctl_->study()->sessions) {
        QString label = QStringLiteral("Session ") + num::fmt_int(s->number);
        if (!s->date.isEmpty()) label += QStringLiteral(" (") + s->date + QStringLiteral(")");
        session_cb->addItem(label, s->id);
        if (s->id == ctl_->session_id()) pick = session_cb->count() - 1;
    }
    session_cb->setCurrentIndex(pick);
    if (pick == 0) ctl_->set_session_id(QString());
}

void MainWindow::worksheet_layout_changed() {
    // A grid not built yet is built with the new layout.
    for (const char* k : {"worksheet", "lopa"})
        if (auto* p = as_page(built_page(QString::fromLatin1(k)))) p->reload();
}

QWidget* MainWindow::active_sheet() const {
    QWidget* cur = stack_->currentWidget();
    for (const char* k : {"worksheet", "lopa"})
        if (QWidget* w = built_page(QString::fromLatin1(k)); w && w == cur && w->objectName() != "placeholder")
            return w;
    return nullptr;
}

bool MainWindow::choose_project_folder() {
    auto s = ctl_->study();
    QString start = s->project_folder;
    if (start.isEmpty() && !ctl_->path().isEmpty()) start = QFileInfo(ctl_->path()).absolutePath();
    QString dir = prompt::existing_directory(this, tr("Choose the project folder"), start);
    if (dir.isEmpty()) return false;
    s->project_folder = dir;
    ctl_->touch();
    refresh_shown_later();   // the page shown did not make this edit
    show_status(QStringLiteral("Project folder: ") + QDir::toNativeSeparators(dir));
    return true;
}

void MainWindow::open_project_folder() {
    auto s = ctl_->study();
    QString dir = s->project_folder;
    if (dir.isEmpty() && !ctl_->path().isEmpty()) dir = QFileInfo(ctl_->path()).absolutePath();
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        prompt::information(this, tr("Project folder"),
                            tr("The study has no project folder yet: save the study or choose a project folder first."));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
}

void MainWindow::show_status(const QString& text, int ms) {
    if (save_lines_ && !text.isEmpty()) save_lines_->append(text);
    statusBar()->showMessage(text, ms);
}

MarkupCommands* MainWindow::markup_page() const {
    // A drawing page never built holds no drafts and no changed pages.
    return dynamic_cast<MarkupCommands*>(built_page(QStringLiteral("markup")));
}

void MainWindow::settle_markup() {
    if (auto* m = markup_page()) m->settle_drafts();
}

// ---------------------------------------------------------------- files

bool MainWindow::maybe_save() {
    ctl_->flush();   // an edit still open in a cell counts as a change
    if (!ctl_->modified()) return true;
    QString name = ctl_->path().isEmpty() ? QStringLiteral("the new study") : QFileInfo(ctl_->save_path()).fileName();
    auto answer = prompt::question(this, tr("Unsaved changes"),
                                   QStringLiteral("Save the changes to ") + name + QStringLiteral(" first?"),
                                   prompt::Buttons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel),
                                   QMessageBox::Save);
    if (answer == QMessageBox::Save) return save_study();
    return answer == QMessageBox::Discard;
}

void MainWindow::new_file() {
    if (!maybe_save()) return;
    ctl_->new_document();
    go(QStringLiteral("overview"));
    show_status(QStringLiteral("New study"));
}

void MainWindow::open_file() {
    QString start = ctl_->path().isEmpty() ? QString() : QFileInfo(ctl_->path()).absolutePath();
    QString path = prompt::open_file_name(this, tr("Open study"), start, file_filter());
    if (path.isEmpty()) return;
    open_path(path, true);
}

bool MainWindow::open_path(const QString& path, bool ask) {
    if (ask && !maybe_save()) return false;
    // The overview shown on the file opened counts a register the open has
    // just brought in step: no second sync of the whole study.
    struct InStep {
        QWidget* page;
        void end() {
            if (page) detail::set_register_in_step(page, false);
            page = nullptr;
        }
        ~InStep() { end(); }
    } in_step{built_page(QStringLiteral("overview"))};
    if (in_step.page) detail::set_register_in_step(in_step.page, true);
    QStringList messages;
    std::optional<QString> why;   // why the file cannot be opened
    {
        // Reading, checking and taking in a large study runs long: the busy
        // cursor and then the dialog, with nothing to skip.  It ends before
        // the overview is shown, so the keyboard focus goes where the page
        // change puts it.
        prompt::Busy busy(this, tr("Open"));
        busy.step(QStringLiteral("Opening ") + QFileInfo(path).fileName() + QStringLiteral("…"));
        try {
            messages = ctl_->open(path);
        } catch (const std::exception& e) {
            why = guard::message_of(e);
        }
    }
    if (why) {
        in_step.end();
        prompt::warning(this, tr("Open"),
                        QFileInfo(path).fileName() + QStringLiteral(" cannot be opened: ") + *why);
        show_status(QFileInfo(path).fileName() + QStringLiteral(" cannot be opened."));
        return false;
    }
    go(QStringLiteral("overview"));
    in_step.end();
    QString status = QStringLiteral("Opened ") + QDir::toNativeSeparators(path);
    show_status(status);
    if (!messages.isEmpty()) {
        prompt::information(this, tr("Study repaired"),
                            QStringLiteral("The study file needed these repairs (save the study to keep them):\n\n") +
                                messages.join(QStringLiteral("\n")));
        status = num::fmt_int(messages.size()) + QStringLiteral(" repairs were made on opening.");
        show_status(status);
    }
    if (const QString where = continue_daily(); !where.isEmpty())
        show_status(status + (status.endsWith('.') ? QStringLiteral(" ") : QStringLiteral(". ")) + where);
    return true;
}

QString MainWindow::continue_daily() {
    const daily::Step step = ctl_->opened_step();
    if (step == daily::Step::keep) return QString();
    const QString file = QFileInfo(ctl_->path()).fileName();
    if (step == daily::Step::ask) {
        // The copy is named once, before asking: an answer after midnight
        // starts the copy the question named.
        const QDate copy_day = daily::today();
        const QString copy = QFileInfo(daily::today_copy_path(ctl_->path(), copy_day)).fileName();
        const auto day = daily::last_saved_day(*ctl_->file(), ctl_->path());
        const QString when = day ? QStringLiteral(" on ") + day->toString(Qt::ISODate) : QString();
        const auto pick = prompt::choice(
            this, tr("Daily working copies"),
            file + QStringLiteral(" was last saved") + when + QStringLiteral(".\n\nStart today's copy, ") + copy +
                QStringLiteral(", and leave ") + file + QStringLiteral(" as it is, or keep working in this file?"),
            {QStringLiteral("Start today's copy"), QStringLiteral("Keep working in this file")},
            {QMessageBox::AcceptRole, QMessageBox::RejectRole});
        if (pick && *pick == 0) ctl_->start_today_copy(copy_day);
    }
    if (ctl_->today_copy_started()) {
        show_save_path();
        return QStringLiteral("The study now saves to today's copy ") + QDir::toNativeSeparators(ctl_->save_path()) +
               QStringLiteral("; ") + file + QStringLiteral(" stays as it is.");
    }
    return QStringLiteral("The study saves to ") + file + QStringLiteral(", as before.");
}

bool MainWindow::save_study() {
    // Once today's copy is started, Save writes it (asking before it replaces
    // a file of that name; Save as… when not).
    if (ctl_->today_copy_started()) {
        const QString target = ctl_->save_path();
        return may_write_today_copy(target) ? write_today_copy(target) : save_study_as();
    }
    if (ctl_->path().isEmpty() || ctl_->read_only()) return save_study_as();
    settle_markup();
    // Skip is offered only while the marked-up P&IDs are brought up to date.
    prompt::Busy busy(this, tr("Save"), QStringLiteral("Skip"));
    busy.step(QStringLiteral("Saving ") + QFileInfo(ctl_->path()).fileName() + QStringLiteral("…"));
    return guard::run(tr("Save"), [this] { save_telling(ctl_->path(), [this] { ctl_->save(); }); }, ctl_, this);
}

bool MainWindow::save_study_as() {
    QString start = ctl_->save_path();
    if (start.isEmpty()) {
        QString title = ctl_->study()->info->title.trimmed();
        start = (title.isEmpty() ? QStringLiteral("study") : title) + QStringLiteral(".zirv");
    }
    QString path = prompt::save_file_name(this, tr("Save study as"), start, file_filter());
    if (path.isEmpty()) return false;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".zirv");
    settle_markup();
    prompt::Busy busy(this, tr("Save as"), QStringLiteral("Skip"));
    busy.step(QStringLiteral("Saving ") + QFileInfo(path).fileName() + QStringLiteral("…"));
    return guard::run(tr("Save as"), [this, path] { save_telling(path, [this, path] { ctl_->save_as(path); }); },
                      ctl_, this);
}

void MainWindow::after_save() {
    save_markups_after_save();
    show_save_path();
}

// The marked-up P&IDs follow every save, whether or not the drawing page was
// ever built: without it, its library writes what changed (nothing is loaded
// for a study without drawings or marks).
void MainWindow::save_markups_after_save() {
    if (auto* m = markup_page()) {
        guard::run(tr("Save marked-up P&IDs"), [m] { m->save_changed(); }, ctl_, this);
        return;
    }
    const auto s = ctl_->study();
    if (!s || (s->markups.empty() && s->drawings.empty())) return;
    guard::run(tr("Save marked-up P&IDs"), [this] {
        using Entry = QStringList (*(*)())(Controller&, QWidget*);
        host::library_function<Entry>(QStringLiteral("ui_markup"), "hzn_ui_markup_save_changed")()(*ctl_, this);
    }, ctl_, this);
}

void MainWindow::show_save_path() {
    update_title();
    // The overview names the file.
    if (QWidget* w = built_page(QStringLiteral("overview"))) {
        if (w == stack_->currentWidget()) {
            if (auto* p = as_page(w)) p->reload();
        } else {
            slots_[QStringLiteral("overview")].stale = true;
        }
    }
}

void MainWindow::save_file() { save_study(); }
void MainWindow::save_as() { save_study_as(); }

void MainWindow::save_today_copy() {
    if (ctl_->path().isEmpty()) {
        save_study_as();
        return;
    }
    const QString target = daily::today_copy_path(ctl_->path(), daily::today());
    if (may_write_today_copy(target)) write_today_copy(target);
}

bool MainWindow::may_write_today_copy(const QString& target) {
    if (!QFileInfo::exists(target) || hzn::files::same_file(target, ctl_->path())) return true;
    // Both files with their last saves, so that the user sees which is newer.
    auto saved = [](const std::optional<QDateTime>& at) {
        return at ? QStringLiteral("last saved ") + daily::saved_at_text(*at) : QStringLiteral("last save unknown");
    };
    const QString copy = QFileInfo(target).fileName();
    const QString open_file = ctl_->path().isEmpty() ? QString() : QFileInfo(ctl_->path()).fileName();
    QString text = copy + QStringLiteral(" exists already (") + saved(daily::last_saved({}, target)) +
                   QStringLiteral(").");
    if (!open_file.isEmpty())
        text += QStringLiteral("\nThe study open here is from ") + open_file + QStringLiteral(" (") +
                saved(daily::last_saved(*ctl_->file(), ctl_->path())) + QStringLiteral(").");
    return prompt::confirm(this, tr("Save today's copy"), text + QStringLiteral("\n\nReplace it?"));
}

bool MainWindow::write_today_copy(const QString& target) {
    settle_markup();
    prompt::Busy busy(this, tr("Save today's copy"), QStringLiteral("Skip"));
    busy.step(QStringLiteral("Saving ") + QFileInfo(target).fileName() + QStringLiteral("…"));
    return guard::run(tr("Save today's copy"), [this, target] {
        save_telling(target, [this, target] { ctl_->save_as(target, QStringLiteral("Daily working copy")); });
    }, ctl_, this);
}

void MainWindow::save_telling(const QString& path, const std::function<void()>& save) {
    struct Held {
        std::optional<QStringList>& lines;
        ~Held() { lines.reset(); }
    } held{save_lines_};
    save_lines_.emplace();
    save();
    const QStringList told = *save_lines_;
    save_lines_.reset();
    const QString line = QStringLiteral("Saved ") + QDir::toNativeSeparators(path);
    if (told.isEmpty()) show_status(line);
    else show_status(line + QStringLiteral("; ") + told.join(QStringLiteral("; ")), 0);   // stays until the next line
}

QString MainWindow::template_folder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QStringLiteral("templates"));
}

void MainWindow::new_from_template() {
    const QString path =
        prompt::open_file_name(this, tr("New from template"), template_folder(), setup_template::FILE_FILTER);
    if (path.isEmpty()) return;
    // As Open does: the template is read before anything is asked or changed,
    // so a refused file leaves the open study as it was.
    model::Ptr<model::Study> study;
    try {
        study = setup_template::read_template_file(path);
    } catch (const std::exception& e) {
        prompt::warning(this, tr("New from template"),
                        QFileInfo(path).fileName() + QStringLiteral(" cannot be used: ") + guard::message_of(e));
        show_status(QFileInfo(path).fileName() + QStringLiteral(" cannot be used as a template."));
        return;
    }
    if (!maybe_save()) return;
    ctl_->set_document(std::move(study), QString(), {});
    go(QStringLiteral("overview"));
    show_status(QStringLiteral("New study from the template ") + QDir::toNativeSeparators(path));
}

void MainWindow::open_demo() {
    if (!maybe_save()) return;
    guard::run(tr("Open demo study"), [this] {
        QFile f(QStringLiteral(":/zirv/example.zirv"));
        if (!f.open(QIODevice::ReadOnly))
            throw hzn::FileError(QStringLiteral("The demo study is missing from this installation."));
        const QByteArray bytes = f.readAll();
        store::StudyFile demo = store::parse_study_file(std::string(bytes.constData(), size_t(bytes.size())),
                                                        QStringLiteral("the demo study"));
        if (!demo.study) throw hzn::InvalidValue(QStringLiteral("The demo study holds no study."));
        // A new, untitled study: its own id, no file and no save history, so
        // Save asks for a name and nothing is written over the shipped copy.
        demo.study->id = model::new_id();
        study::repair(*demo.study);
        study::normalize(*demo.study);
        ctl_->set_document(demo.study, QString(), {});
        go(QStringLiteral("overview"));
        show_status(QStringLiteral("Demo study opened: save it under a name of your own to keep your changes."));
    }, ctl_, this);
}

void MainWindow::save_template() {
    ctl_->flush();
    QString title = ctl_->study()->info->title.trimmed();
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|]"));
    title = title.replace(unsafe, QStringLiteral(" ")).simplified();
    QDir().mkpath(template_folder());   // so that the prompt opens in it
    const QString start = QDir(template_folder()).filePath(
        (title.isEmpty() ? QStringLiteral("set-up") : title) + setup_template::EXTENSION);
    QString path = prompt::save_file_name(this, tr("Save set-up as template"), start, setup_template::FILE_FILTER);
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += setup_template::EXTENSION;
    guard::run(tr("Save set-up as template"), [this, path] {
        setup_template::write_template_file(path, *ctl_->study());
        show_status(QStringLiteral("Template saved to ") + QDir::toNativeSeparators(path));
    }, ctl_, this);
}

void MainWindow::show_on_pid() {
    // The node of the worksheet (none while the worksheet was never built).
    model::Ptr<model::Node> node;
    if (auto* sheet = dynamic_cast<WorksheetCommands*>(built_page(QStringLiteral("worksheet"))))
        node = sheet->shown_node();
    go(QStringLiteral("markup"));
    if (!node) return;
    if (auto* markup = dynamic_cast<MarkupCommands*>(page(QStringLiteral("markup")))) markup->enter_node(node, true);
}

void MainWindow::_shortcuts() {
    QStringList lines;
    for (auto it = acts.cbegin(); it != acts.cend(); ++it)
        if (!it.value()->shortcut().isEmpty())
            lines << it.value()->text().remove('&') + QStringLiteral(": ") +
                         it.value()->shortcut().toString(QKeySequence::NativeText);
    lines.sort();
    prompt::information(this, tr("Keyboard shortcuts"), lines.isEmpty() ? tr("No shortcuts.") : lines.join("\n"));
}
void MainWindow::_about() {
    prompt::information(this, tr("About Zirv"),
                        QString::fromUtf8(hzn::version::APP_NAME) + QStringLiteral(" ") +
                            QString::fromUtf8(hzn::version::VERSION) +
                            QStringLiteral("\nProcess hazard analysis studies: HAZOP, What-If, HAZID and LOPA."));
}
namespace {

// A read-only text in a dialog of its own, shown through the prompt interface.
void show_text(QWidget* parent, const QString& title, const QString& text) {
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(&dialog);
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(760, 620);
    prompt::exec(&dialog);
}

}  // namespace

void MainWindow::show_legal() {
    guard::run(tr("Terms of Use and policies"), [&] {
        QString text = legal_texts::combined_text();
        const QStringList open = legal_texts::placeholders();
        if (!open.isEmpty())
            text = tr("Template fields still to be completed before distribution:") + "\n  " + open.join("\n  ") +
                   "\n\n" + QString(72, '=') + "\n\n" + text;
        show_text(this, tr("Terms of Use and policies"), text);
    }, nullptr, this);
}
void MainWindow::show_open_source() {
    guard::run(tr("Open-source licences"), [&] { show_text(this, tr("Open-source licences"), notices::text()); },
               nullptr, this);
}
void MainWindow::_contact_support() {
    const QString address = QString(hzn::brand::SUPPORT_EMAIL);
    if (!QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + address)))
        prompt::information(this, tr("Contact support"), tr("Write to ") + address + tr(" for help with Zirv."));
}

bool MainWindow::close() { return QMainWindow::close(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    settle_markup();
    // Changes the running spelling check holds back go into the study first.
    if (auto* d = dynamic_cast<SpellPending*>(_spell_dialog.data()); d && d->pending_changes()) d->apply_pending();
    if (maybe_save()) event->accept();
    else event->ignore();
}

void MainWindow::export_(const QString& kind) {
    const host::Exporter* ex = host::find_export(kind);
    if (!ex || !ex->run) {
        prompt::information(this, tr("Export"), QStringLiteral("This export is not available in this build yet."));
        return;
    }
    QString start;
    QString title = ctl_->study()->info->title.trimmed();
    QString base = ctl_->path().isEmpty() ? (title.isEmpty() ? QStringLiteral("study") : title)
                                          : QFileInfo(ctl_->path()).completeBaseName();
    QString dir = ctl_->path().isEmpty() ? QString() : QFileInfo(ctl_->path()).absolutePath();
    start = dir.isEmpty() ? base + "." + ex->suffix : QDir(dir).filePath(base + "." + ex->suffix);
    QString out = prompt::save_file_name(this, ex->label, start, ex->filter);
    if (out.isEmpty()) return;
    // An export that changes the study (QRA references) is one undoable change,
    // and is taken back whole when the file cannot be written.
    std::string before;
    auto run = [&] {
        if (!ctl_->path().isEmpty() && hzn::files::same_file(out, ctl_->path()))
            throw InvalidValue(QFileInfo(out).fileName() +
                               QStringLiteral(" is the study's own file: choose another file for the export."));
        QByteArray bytes = ex->run(*ctl_->study(), ctl_->path());
        // A large file takes a while to reach the disk: the dialog keeps
        // painting.  What killed exports to the file left goes first.
        hzn::files::AtomicOptions options;
        options.remove_leftovers = true;
        waiting::run([&] { hzn::files::write_atomic(QFile::encodeName(out).toStdString(), bytes, options); });
        if (ex->touches_study && ctl_->snapshot() != before) {
            ctl_->touch();
            refresh_shown_later();   // the references handed out show on the page
        }
        show_status(QStringLiteral("Exported ") + QDir::toNativeSeparators(out));
    };
    // Its progress shows at once and keeps painting while the file is made.
    // Skip, which leaves out the marked-up drawings whose files the PDF
    // reader has not answered for, is offered only once an export waits for
    // the reader: a workbook or a QRA hand-off never shows it.
    prompt::Busy busy(this, ex->label, QStringLiteral("Skip"), 0);
    busy.step(QStringLiteral("Writing ") + QFileInfo(out).fileName() + QStringLiteral("…"));
    // The register is brought up to date first (as part of the last edit),
    // so that the export lists what saving and reopening the study gives.
    if (ex->touches_study) {
        guard::run_edit(ex->label, [&] {
            ctl_->sync_register();
            before = ctl_->snapshot();
            run();
        }, ctl_, this);
    } else {
        guard::run(ex->label, [&] {
            ctl_->sync_register();
            run();
        }, ctl_, this);
    }
}

void MainWindow::set_daily_mode(const QString& mode) {
    auto s = ctl_->study();
    s->config->sheet["daily_mode"] = mode.toStdString();
    ctl_->touch();
}

void MainWindow::_session_changed(int index) {
    if (!session_cb || index < 0) return;
    ctl_->set_session_id(session_cb->itemData(index).toString());
}

void MainWindow::_settle_canvas() { settle_markup(); }

}  // namespace hzn::ui::main_window
