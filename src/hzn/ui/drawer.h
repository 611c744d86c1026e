#pragma once
// On-demand panels that let every page use the full width of the main
// window: the slide-in project-tree drawer (DrawerHost), the floating details
// pop-up (DetailsPopup) and the functions that size pop-up dialogs to the
// screen.
#include <QDialog>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace hzn::ui::drawer {

// The usable size (available geometry) of the screen `widget` is on, else of
// the primary screen; 1280 x 800 when no screen is known.
QSize screen_size(QWidget* widget = nullptr);

// The largest size a window may take on a screen of usable size `screen`:
// each side times `frac`, truncated toward zero.
QSize screen_caps(const QSize& screen, double frac);

// The size a window asking for (w, h) gets on a screen of usable size `screen`.
QSize fitted_size(const QSize& screen, int w, int h, double frac = 0.9);

// The usable area (available geometry) of the screen `widget` is on, else
// of the primary screen; 1280 x 800 at the origin when no screen is known.
QRect screen_area(QWidget* widget = nullptr);

// What the window manager adds around a window's client area (title bar and
// borders).  Until the window is shown it is not known: then the frame of
// the window it belongs to, else an allowance for a title bar and borders.
QMargins frame_margins(QWidget* window);

// Keeps the whole frame of `widget`'s window inside the usable area of its
// screen: moved up (and left) first, then made shorter (narrower) when it
// still does not fit, down to its minimum size; the content of a pop-up
// scrolls.  A window that fits is left where it is.
void keep_on_screen(QWidget* widget);

// Every dialog and pop-up of the application keeps its frame on the screen
// whenever it is shown (keep_on_screen at each show, and again once the
// window manager has framed it).  Installs itself once; later calls do nothing.
void keep_windows_on_screen();

// Resize a window to (w, h) but never beyond `frac` of the screen; a window
// already shown is then kept on the screen as keep_on_screen does.
void fit_to_screen(QWidget* widget, int w, int h, double frac = 0.9);

// A floating, non-modal panel for details that are needed now and then.
// Closing only hides it; the first show places it near the right-hand edge
// of its parent's window, later shows keep where the user left it (each
// show within the screen).
class DetailsPopup : public QDialog {
    Q_OBJECT
public:
    DetailsPopup(QWidget* parent, const QString& title, QWidget* widget, QSize size = QSize(560, 720));

    bool placed() const { return _placed; }

signals:
    void closed();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;

private:
    bool _placed = false;
};

// The translucent sheet over the page while the floating drawer is open; any
// press on it closes the drawer and never reaches the page.
class Scrim : public QWidget {
    Q_OBJECT
public:
    explicit Scrim(QWidget* parent);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

// Holds the page area and the slide-in drawer.  Floating (the default), the
// drawer lies over the left edge of the page with a scrim over the rest;
// pinned, it is a fixed-width column beside the page.  Every way of opening
// or closing goes through set_open, which emits visibility_changed on a
// change of state.
class DrawerHost : public QWidget {
    Q_OBJECT
public:
    DrawerHost(QWidget* content, QWidget* drawer_widget, const QString& title = QStringLiteral("Project"));
    ~DrawerHost() override;

    bool is_open() const { return _open; }
    bool is_pinned() const { return pinned; }
    // 40 % of the host's width, at least 220 and at most 340 pixels.
    int width_for() const;
    // The drawer width for a host `w` pixels wide.
    static int width_for(int w);

    void set_open(bool flag);
    void toggle();
    void set_pinned(bool flag);
    // A page was chosen from the tree: an unpinned drawer steps aside.
    void after_navigation();

    QWidget* content;
    QHBoxLayout* lay;
    Scrim* scrim;
    QFrame* panel;
    QToolButton* pin_btn;
    QToolButton* close_btn;

signals:
    void visibility_changed(bool open);

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void _place();
    // Makes the scrim and the drawer the host's own (the first time the
    // drawer opens or is pinned).
    void _attach();

    QString title_;
    QLabel* title_label_ = nullptr;
    bool pinned = false;
    bool _open = false;
    bool _attached = false;
};

}  // namespace hzn::ui::drawer
