#include "hzn/ui/ribbon.h"

#include "hzn/ui/guard.h"
#include "hzn/ui/icons.h"
#include "hzn/ui/theme.h"

#include <algorithm>

#include <QAction>
#include <QEvent>
#include <QActionEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleOption>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace hzn::ui::ribbon {

QString shown_text(const QString& label) {
    QString out = label;
    out.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return out;
}

namespace {

// What Qt makes of a text when no icon text was set: "..." and mnemonic
// ampersands dropped.
QString qt_stripped(QString s) {
    s.remove(QStringLiteral("..."));
    for (int i = 0; i < s.size(); ++i)
        if (s.at(i) == QLatin1Char('&')) s.remove(i, 1);
    return s.trimmed();
}

// The button keeps the action's label in its display form (QToolButton
// would read a lone "&" as a mnemonic and drop it).
class ActionButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    void relabel() {
        if (QAction* a = defaultAction()) {
            QString t = shown_label(a);
            t.replace(QLatin1Char('&'), QStringLiteral("&&"));
            if (text() != t) setText(t);
        }
    }

    int least_width = 0;
    QSize sizeHint() const override {
        QSize s = QToolButton::sizeHint();
        return QSize(std::max(s.width(), least_width), s.height());
    }

protected:
    void actionEvent(QActionEvent* e) override {
        QToolButton::actionEvent(e);
        if (e->type() == QEvent::ActionChanged && e->action() == defaultAction()) relabel();
    }
};

}  // namespace

QString shown_label(const QAction* action) {
    if (!action) return QString();
    const QString icon_text = action->iconText();
    // An icon text of its own (a short label) shows; else the label itself.
    if (icon_text == qt_stripped(action->text())) return shown_text(action->text());
    return shown_text(icon_text);
}

QToolButton* action_button(QAction* action, bool large, QWidget* parent) {
    auto* b = new ActionButton(parent);
    b->setObjectName(large ? "ribbonBig" : "ribbonSmall");
    b->setDefaultAction(action);   // follows text, icon, tip, enabled and check state
    b->relabel();
    b->setAutoRaise(true);
    if (large) {
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(28, 28));
        b->least_width = 52;   // a short label keeps a button of some width; a long one is never cut
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);   // never elided
    } else {
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIconSize(QSize(16, 16));
    }
    if (action && action->menu()) b->setPopupMode(QToolButton::MenuButtonPopup);
    return b;
}

// ---------------------------------------------------------------- group

RibbonGroup::RibbonGroup(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setObjectName("ribbonGroup");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 0);
    outer->setSpacing(0);
    auto* body = new QWidget(this);
    body_widget_ = body;
    body_ = new QHBoxLayout(body);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(1);
    outer->addWidget(body, 1);
    auto* caption = new QLabel(title, this);
    caption->setObjectName("ribbonGroupTitle");
    caption->setAlignment(Qt::AlignHCenter);
    caption->setTextFormat(Qt::PlainText);
    caption->setText(shown_text(title));
    outer->addWidget(caption);
}

// Every widget of a group is made on the widget its layout belongs to: a
// widget moved to another parent has its font, palette and style worked out
// again for itself and everything in it (under a style sheet of its own, its
// rules matched again too).

QToolButton* RibbonGroup::big(QAction* action) {
    column_ = nullptr;
    auto* b = action_button(action, true, body_widget_);
    body_->addWidget(b);
    return b;
}

QWidget* RibbonGroup::column_with_room() {
    if (!column_ || column_fill_ >= 3) {
        auto* holder = new QWidget(body_widget_);
        column_ = new QVBoxLayout(holder);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(1);
        column_->addStretch(1);
        body_->addWidget(holder);
        column_fill_ = 0;
    }
    return column_->parentWidget();
}

QWidget* RibbonGroup::add_to_column(QWidget* w) {
    column_->insertWidget(column_->count() - 1, w);
    ++column_fill_;
    return w;
}

QToolButton* RibbonGroup::small(QAction* action) {
    auto* b = action_button(action, false, column_with_room());
    add_to_column(b);
    return b;
}

QWidget* RibbonGroup::row(const QList<Item>& items) {
    auto* line = new QWidget(column_with_room());
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(1);
    for (const auto& item : items) {
        if (auto* a = std::get_if<QAction*>(&item)) {
            auto* b = action_button(*a, false, line);
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
            h->addWidget(b);
        } else if (auto* w = std::get_if<QWidget*>(&item)) {
            if (*w) h->addWidget(*w);
        }
    }
    h->addStretch(1);
    add_to_column(line);
    return line;
}

QWidget* RibbonGroup::widget(QWidget* w, const QString& caption) {
    column_ = nullptr;
    auto* holder = new QWidget(body_widget_);
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    v->addStretch(1);
    if (w) v->addWidget(w);
    if (!caption.isEmpty()) {
        auto* l = new QLabel(caption, holder);
        l->setObjectName("muted");
        l->setTextFormat(Qt::PlainText);
        v->addWidget(l);
    }
    v->addStretch(1);
    body_->addWidget(holder);
    return holder;
}

// ---------------------------------------------------------------- page

RibbonPage::RibbonPage(const QString& title, QWidget* parent, Fill fill)
    : QWidget(parent), title_(title), fill_(std::move(fill)) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(2, 2, 2, 2);
    layout_->setSpacing(0);
    layout_->addStretch(1);
}

QList<RibbonGroup*> RibbonPage::groups() const {
    const_cast<RibbonPage*>(this)->build();
    return groups_;
}

void RibbonPage::build() {
    if (!fill_) return;
    const Fill fill = std::move(fill_);
    fill_ = nullptr;   // built from here on, also while fill runs
    emit building();   // the ribbon puts the page in its place first
    fill(this);
    emit built_now();
}

RibbonGroup* RibbonPage::group(const QString& title) {
    auto* g = new RibbonGroup(title, this);
    int at = layout_->count() - 1;   // before the trailing stretch
    if (!groups_.isEmpty()) {
        auto* sep = new QFrame(this);
        sep->setObjectName("ribbonSeparator");
        sep->setFrameShape(QFrame::VLine);
        sep->setFrameShadow(QFrame::Plain);
        layout_->insertWidget(at++, sep);
    }
    layout_->insertWidget(at, g);
    groups_.append(g);
    return g;
}

// ---------------------------------------------------------------- ribbon

Ribbon::Ribbon(QMenu* file_menu, const QList<QAction*>& quick, const QList<QAction*>& lead, QWidget* parent)
    : QWidget(parent), file_menu_(file_menu) {
    setObjectName("ribbon");
    setAttribute(Qt::WA_StyledBackground, true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 4, 0);
    top->setSpacing(2);
    file_btn_ = new QToolButton(this);
    file_btn_->setObjectName("ribbonFile");
    file_btn_->setText(tr("File"));
    file_btn_->setPopupMode(QToolButton::InstantPopup);
    if (file_menu_) file_btn_->setMenu(file_menu_);
    top->addWidget(file_btn_);
    for (QAction* a : lead) {
        auto* b = action_button(a, false, this);
        b->setObjectName("ribbonQuick");
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        top->addWidget(b);
    }
    tabs_ = new QTabBar(this);
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    top->addWidget(tabs_);
    top->addStretch(1);
    for (QAction* a : quick) {
        auto* b = action_button(a, false, this);
        b->setObjectName("ribbonQuick");
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        top->addWidget(b);
    }
    collapse_btn_ = new QToolButton(this);
    collapse_btn_->setObjectName("ribbonQuick");
    collapse_btn_->setAutoRaise(true);
    collapse_btn_->setToolTip(tr("Collapse or expand the ribbon"));
    collapse_btn_->setArrowType(Qt::UpArrow);
    top->addWidget(collapse_btn_);
    v->addLayout(top);

    stack_ = new QStackedWidget(this);
    stack_->setFixedHeight(96);
    v->addWidget(stack_);

    const QString title = tr("Ribbon");
    connect(tabs_, &QTabBar::currentChanged, this, guard::wrap(title, [this](int i) {
        if (i < 0 || i >= stack_->count()) return;
        if (i < pages_.size()) pages_[i]->build();   // made before it shows
        stack_->setCurrentIndex(i);
    }, nullptr, this));
    connect(tabs_, &QTabBar::tabBarDoubleClicked, this,
            guard::wrap(title, [this](int) { set_collapsed(!collapsed_); }, nullptr, this));
    connect(tabs_, &QTabBar::tabBarClicked, this, guard::wrap(title, [this](int) {
        if (collapsed_) set_collapsed(false);
    }, nullptr, this));
    connect(collapse_btn_, &QToolButton::clicked, this,
            guard::wrap(title, [this](bool) { set_collapsed(!collapsed_); }, nullptr, this));
}

// A window narrower than the page scrolls it sideways rather than squeezing
// its buttons until their labels are cut.
static QScrollArea* page_area(QWidget* parent, RibbonPage* p) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(p);
    p->setAutoFillBackground(false);
    return area;
}

RibbonPage* Ribbon::page(const QString& title, RibbonPage::Fill fill) {
    const bool later = bool(fill) && !pages_.isEmpty();
    auto* p = new RibbonPage(title, nullptr, std::move(fill));
    if (later) {
        // A page made later stays out of the window until then, with an
        // empty stand-in in its place in the stack: the window's first
        // showing styles neither it nor a scroll area for it.  What is put
        // on it before then (a picker the window keeps) goes with it.
        theme::style_when_shown(p);
        auto* stand_in = new QWidget(stack_);
        stack_->addWidget(stand_in);
        unplaced_.append(p);
        connect(p, &RibbonPage::building, this, [this, p, stand_in] {
            unplaced_.removeAll(p);
            const int at = stack_->indexOf(stand_in);
            stack_->insertWidget(at, page_area(stack_, p));
            stack_->removeWidget(stand_in);
            delete stand_in;
        });
    } else {
        stack_->addWidget(page_area(stack_, p));
    }
    // The tab shows the title's display form; a lone "&" is no mnemonic.
    QString shown = shown_text(title);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    pages_.append(p);
    connect(p, &RibbonPage::built_now, this, [this, p] { emit page_built(p); });
    tabs_->addTab(shown);   // the first tab becomes current: its page is made now
    return p;
}

bool Ribbon::event(QEvent* e) {
    // What was put on the pages to be made later (as the window's session
    // picker) is styled with them, when they first show.
    if (e->type() == QEvent::Polish)
        for (const auto& p : unplaced_) theme::style_when_shown(p.data());
    return QWidget::event(e);
}

Ribbon::~Ribbon() {
    // The pages never made are not in the window: they go with the ribbon.
    const QList<QPointer<RibbonPage>> left = unplaced_;
    unplaced_.clear();
    for (const auto& p : left) delete p.data();
}

void Ribbon::set_collapsed(bool flag) {
    if (flag == collapsed_) return;
    collapsed_ = flag;
    stack_->setVisible(!flag);
    collapse_btn_->setArrowType(flag ? Qt::DownArrow : Qt::UpArrow);
    emit collapsed_changed(flag);
}

// The box asks its style for the clear button's icon as it enables the
// button: for that moment its style answers with an icon that asks the box's
// own style when first shown, and is then that icon.
namespace {

class ClearIconWhenShown : public QProxyStyle {
public:
    explicit ClearIconWhenShown(QLineEdit* box) : box_(box) {}
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
        if (which != SP_LineEditClearButton) return QProxyStyle::standardIcon(which, option, widget);
        QPointer<QLineEdit> box = box_;
        return icons::made_when_shown([box] {
            if (!box) return QIcon();
            QStyleOptionFrame o;
            o.initFrom(box);
            return box->style()->standardIcon(QStyle::SP_LineEditClearButton, &o, box);
        });
    }

private:
    QPointer<QLineEdit> box_;
};

}  // namespace

void enable_clear_button(QLineEdit* box) {
    auto* style = new ClearIconWhenShown(box);
    style->setParent(box);   // outlives every use the box makes of it
    box->setStyle(style);
    box->setClearButtonEnabled(true);
    box->setStyle(nullptr);
}

}  // namespace hzn::ui::ribbon
