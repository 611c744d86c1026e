#include "hzn/ui/drawer.h"
#include "hzn/ui/guard.h"

#include "hzn/ui/theme.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace hzn::ui::drawer {

namespace {
QScreen* screen_of(QWidget* widget) {
    QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}
}  // namespace

QRect screen_area(QWidget* widget) {
    QScreen* screen = screen_of(widget);
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

QSize screen_size(QWidget* widget) { return screen_area(widget).size(); }

QSize screen_caps(const QSize& screen, double frac) {
    return QSize(int(screen.width() * frac), int(screen.height() * frac));
}

QSize fitted_size(const QSize& screen, int w, int h, double frac) {
    const QSize cap = screen_caps(screen, frac);
    return QSize(std::min(w, cap.width()), std::min(h, cap.height()));
}

namespace {
// The frame the window system reports for a window it has made; none (null) before.
QMargins margins_of(const QWidget* w) {
    if (!w->testAttribute(Qt::WA_WState_Created)) return {};
    const QRect f = w->frameGeometry(), g = w->geometry();
    const QMargins m(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return {};
    return m;
}
}  // namespace

QMargins frame_margins(QWidget* window) {
    if (!window) return {};
    window = window->window();
    if (window->windowFlags() & Qt::FramelessWindowHint) return {};
    const QMargins own = margins_of(window);
    if (!own.isNull()) return own;
    // Not framed yet: the window manager frames it as the window it belongs to.
    if (QWidget* p = window->parentWidget()) {
        QWidget* top = p->window();
        if (top != window && top->isVisible() && !(top->windowFlags() & Qt::FramelessWindowHint)) {
            const QMargins theirs = margins_of(top);
            if (!theirs.isNull()) return theirs;
        }
    }
    // A title bar and thin borders, as most window managers draw them.
    const int border = 4;
    const int title = std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 24) + border;
    return QMargins(border, title, border, border);
}

void keep_on_screen(QWidget* widget) {
    if (!widget) return;
    QWidget* win = widget->window();
    const QRect area = screen_area(win);
    const QMargins m = frame_margins(win);
    // The client area that fits inside the screen with its frame.
    const int room_w = area.width() - m.left() - m.right();
    const int room_h = area.height() - m.top() - m.bottom();
    const QSize size = win->size();
    const QSize fitted(std::min(size.width(), std::max(room_w, win->minimumWidth())),
                       std::min(size.height(), std::max(room_h, win->minimumHeight())));
    const int frame_w = fitted.width() + m.left() + m.right();
    const int frame_h = fitted.height() + m.top() + m.bottom();
    // pos() is the frame's top-left corner.
    const QPoint at = win->pos();
    const int x = std::max(area.left(), std::min(at.x(), area.right() + 1 - frame_w));
    const int y = std::max(area.top(), std::min(at.y(), area.bottom() + 1 - frame_h));
    if (fitted != size) win->resize(fitted);
    if (QPoint(x, y) != at) win->move(x, y);
}

namespace {
// Keeps each dialog on the screen when it is shown, and again once the
// window manager has framed it (the frame is known only after mapping).
class ScreenKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow() || !qobject_cast<QDialog*>(w)) return false;
        keep_on_screen(w);
        for (int ms : {0, 250})
            QTimer::singleShot(ms, w, [w] {
                if (w->isVisible()) keep_on_screen(w);
            });
        return false;
    }
};
}  // namespace

void keep_windows_on_screen() {
    static QPointer<QObject> keeper;
    if (keeper || !qApp) return;
    keeper = new ScreenKeeper(qApp);
    qApp->installEventFilter(keeper);
}

void fit_to_screen(QWidget* widget, int w, int h, double frac) {
    if (!widget) return;
    widget->resize(fitted_size(screen_size(widget), w, h, frac));
    if (widget->isVisible()) keep_on_screen(widget);
}

// ---------------------------------------------------------------- details pop-up

DetailsPopup::DetailsPopup(QWidget* parent, const QString& title, QWidget* widget, QSize size) : QDialog(parent) {
    setWindowTitle(title);
    setWindowFlag(Qt::Tool, true);
    setModal(false);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    if (widget) lay->addWidget(widget);
    fit_to_screen(this, size.width(), size.height(), 0.85);
    _placed = false;
}

void DetailsPopup::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (!_placed && parent()) {
        QWidget* top = parentWidget() ? parentWidget()->window() : nullptr;
        if (!top) return;
        const QRect g = top->frameGeometry();
        move(std::max(g.right() - width() - 24, g.left()), g.top() + 170);
        _placed = true;
    }
    // Wherever it stands, the whole pop-up is on the screen: higher (and
    // then shorter, its details scrolling) on a low screen.
    keep_on_screen(this);
}

void DetailsPopup::closeEvent(QCloseEvent* e) {
    QDialog::closeEvent(e);
    emit closed();
}

bool DetailsPopup::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QDialog::event(e);
}

// ---------------------------------------------------------------- drawer host

Scrim::Scrim(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: rgba(15, 23, 42, 70);"));
}

void Scrim::mousePressEvent(QMouseEvent* e) {
    e->accept();
    emit clicked();
}

DrawerHost::DrawerHost(QWidget* content_, QWidget* drawer_widget, const QString& title)
    : QWidget(nullptr), title_(title) {
    content = content_;
    lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(content, 1);

    // The scrim and the drawer join the host when the drawer first opens or
    // is pinned: until then they are neither styled, laid out nor measured
    // with the window (the window opens with the drawer closed).  A widget
    // made without a parent would be styled from the event loop: not these.
    // Joining last, they come last in the window's Tab order, which is a
    // ring: Tab goes from the drawer to the page and on as before.
    scrim = new Scrim(nullptr);
    connect(scrim, &Scrim::clicked, this, [this] { guard::run(QStringLiteral("Project tree"), [this] { set_open(false); }); });
    scrim->hide();

    panel = new QFrame(nullptr);
    panel->setObjectName(QStringLiteral("drawer"));
    panel->setStyleSheet(QStringLiteral("QFrame#drawer { background: ") + QLatin1String(theme::PANEL) +
                         QStringLiteral("; border-right: 1px solid ") + QLatin1String(theme::BORDER) +
                         QStringLiteral("; }"));
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(6, 6, 6, 6);
    auto* head = new QHBoxLayout;
    title_label_ = new QLabel(panel);   // its text is laid out when the drawer first shows
    head->addWidget(title_label_);
    head->addStretch(1);
    pin_btn = new QToolButton(panel);
    pin_btn->setText(QStringLiteral("Pin"));
    pin_btn->setCheckable(true);
    pin_btn->setToolTip(QStringLiteral("Keep the project tree open beside the page"));
    connect(pin_btn, &QToolButton::toggled, this,
            guard::wrap(QStringLiteral("Project tree"), [this](bool on) { set_pinned(on); }));
    head->addWidget(pin_btn);
    close_btn = new QToolButton(panel);
    close_btn->setText(QString::fromUtf8("\u2715"));
    close_btn->setToolTip(QStringLiteral("Close (Esc)"));
    connect(close_btn, &QToolButton::clicked, this, [this] { guard::run(QStringLiteral("Project tree"), [this] { set_open(false); }); });
    head->addWidget(close_btn);
    pl->addLayout(head);
    if (drawer_widget) pl->addWidget(drawer_widget, 1);
    panel->hide();
    theme::style_when_shown(scrim);
    theme::style_when_shown(panel);

    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, this, [this] { guard::run(QStringLiteral("Project tree"), [this] { set_open(false); }); });

    pinned = false;
    _open = false;
}

DrawerHost::~DrawerHost() {
    // Never opened: the drawer and the scrim are not the host's children yet.
    if (!_attached) {
        delete panel;
        delete scrim;
    }
}

void DrawerHost::_attach() {
    if (_attached) return;
    _attached = true;
    // Above the page: the scrim, then the drawer above it.
    scrim->setParent(this);
    scrim->hide();
    panel->setParent(this);
    panel->hide();
    title_label_->setText(QStringLiteral("<b>") + title_ + QStringLiteral("</b>"));
}

int DrawerHost::width_for(int w) { return std::max(220, std::min(340, int(w * 0.4))); }

int DrawerHost::width_for() const { return width_for(width()); }

void DrawerHost::set_open(bool flag) {
    const bool changed = flag != _open;
    _open = flag;
    _place();
    if (flag && !pinned) panel->setFocus();
    if (changed) emit visibility_changed(flag);
}

void DrawerHost::toggle() { set_open(!_open); }

void DrawerHost::set_pinned(bool flag) {
    pinned = flag;
    if (pin_btn->isChecked() != pinned) {
        const bool was = pin_btn->blockSignals(true);
        pin_btn->setChecked(pinned);
        pin_btn->blockSignals(was);
    }
    _place();
}

void DrawerHost::after_navigation() {
    if (_open && !pinned) set_open(false);
}

void DrawerHost::_place() {
    if (!_open && !pinned && !_attached) return;   // nothing shows until it is opened or pinned
    _attach();
    const int w = width_for();
    if (pinned) {
        scrim->hide();
        if (lay->indexOf(panel) < 0) lay->insertWidget(0, panel);
        panel->setFixedWidth(w);
        panel->setVisible(_open);
        return;
    }
    if (lay->indexOf(panel) >= 0) {
        lay->removeWidget(panel);
        panel->setParent(this);
    }
    panel->setFixedWidth(w);
    panel->setGeometry(0, 0, w, height());
    scrim->setGeometry(rect());
    scrim->setVisible(_open);
    panel->setVisible(_open);
    if (_open) {
        scrim->raise();
        panel->raise();
    }
}

bool DrawerHost::event(QEvent* e) {
    // What the window put in the drawer since it was made is styled with it.
    if (e->type() == QEvent::Polish && !_attached) {
        theme::style_when_shown(scrim);
        theme::style_when_shown(panel);
    }
    return QWidget::event(e);
}

void DrawerHost::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    _place();
}

}  // namespace hzn::ui::drawer
