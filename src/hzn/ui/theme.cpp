/*
 * Gives the program its look through a proxy over the platform's style, with widgets picked out by
 * object name and class. Fonts and palettes are set once, when a widget is polished, while sizes,
 * positions and painting are worked out at each request. Sizing and painting take their measures
 * from the same box descriptions, so room reserved in one matches what the other draws. apply()
 * installs the style and a filter for drop-down lists, and style_when_shown() puts off the
 * polishing of a widget tree.
 */
#include "hzn/ui/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

namespace hzn::ui::theme {

namespace {

// ---------------------------------------------------------------- style

// What a widget is to the theme, read from its object name (and, where the
// look is meant for one kind of widget, its class).
enum class Kind {
    // The theme leaves these to the platform's style.
    plain,
    title,          // QLabel "title": 15 pt semi-bold, TEXT
    muted,          // QLabel "muted": MUTED
    primary,        // QPushButton / QToolButton "primary": the emphasised command
    ribbon,         // the ribbon's panel
    group_title,    // QLabel "ribbonGroupTitle": MUTED, 8 pt
    separator,      // QFrame "ribbonSeparator": a BORDER line
    ribbon_button,  // QToolButton "ribbonBig" / "ribbonSmall": hover and checked looks
    ribbon_quick,   // QToolButton "ribbonQuick": hover look only
    ribbon_file,    // QToolButton "ribbonFile": the accent File button
    project_tree,   // QTreeWidget "projectTree"
};

// Runs on nearly every style request, so the common cases leave early: no object, no name, or a
// name outside the theme's. A name on the wrong class gives plain. polish() reads the name once,
// so set it before the widget is polished; a later name changes the painting but not the font or
// colours.
Kind kind_of(const QObject* o) {
    if (!o) return Kind::plain;
    const QString& n = o->objectName();
    if (n.isEmpty()) return Kind::plain;
    const bool label = qobject_cast<const QLabel*>(o) != nullptr;
    const bool tool = qobject_cast<const QToolButton*>(o) != nullptr;
    if (n == QLatin1String("title")) return label ? Kind::title : Kind::plain;
    if (n == QLatin1String("muted")) return label ? Kind::muted : Kind::plain;
    if (n == QLatin1String("primary"))
        return tool || qobject_cast<const QPushButton*>(o) ? Kind::primary : Kind::plain;
    // Turns away other names with one test before the exact comparisons. A new name that does not
    // begin with "ribbon" has to be let through here too.
    if (!n.startsWith(QLatin1String("ribbon")) && n != QLatin1String("projectTree")) return Kind::plain;
    if (n == QLatin1String("ribbon")) return o->isWidgetType() ? Kind::ribbon : Kind::plain;
    if (n == QLatin1String("ribbonBig") || n == QLatin1String("ribbonSmall"))
        return tool ? Kind::ribbon_button : Kind::plain;
    if (n == QLatin1String("ribbonQuick")) return tool ? Kind::ribbon_quick : Kind::plain;
    if (n == QLatin1String("ribbonFile")) return tool ? Kind::ribbon_file : Kind::plain;
    if (n == QLatin1String("ribbonGroupTitle")) return label ? Kind::group_title : Kind::plain;
    if (n == QLatin1String("ribbonSeparator")) return qobject_cast<const QFrame*>(o) ? Kind::separator : Kind::plain;
    if (n == QLatin1String("projectTree")) return qobject_cast<const QTreeWidget*>(o) ? Kind::project_tree : Kind::plain;
    return Kind::plain;
}

// The kinds drawn as a box of their own. Each needs an entry in box_of() and draw_button_box(), or
// it gets no padding and no fill.
bool boxed(Kind k) {
    return k == Kind::primary || k == Kind::ribbon_button || k == Kind::ribbon_quick || k == Kind::ribbon_file;
}

// The box model of a button: border width, corner radius and the padding
// between the border and the contents (left, top, right, bottom).
struct Box {
    int border = 0;
    int radius = 0;
    QMargins padding;
    // All the room between the outer edge and the contents: for a primary button 12 + 1 = 13 at
    // the sides and 4 + 1 = 5 at top and bottom.
    QMargins edge() const { return padding + QMargins(border, border, border, border); }
};

// menu_button matters to the ribbon button alone. Its right padding grows from 2 to 14, which is
// the 12-pixel arrow strip of menu_part() plus the usual 2.
Box box_of(Kind k, bool menu_button) {
    switch (k) {
    case Kind::primary: return {1, 3, QMargins(12, 4, 12, 4)};
    case Kind::ribbon_button: return {1, 3, QMargins(2, 2, menu_button ? 14 : 2, 2)};
    case Kind::ribbon_quick: return {1, 3, QMargins(2, 2, 2, 2)};
    case Kind::ribbon_file: return {0, 0, QMargins(14, 4, 14, 4)};
    default: return {};
    }
}

// A null widget or one that is no tool button gives false.
bool menu_button_popup(const QWidget* w) {
    auto* b = qobject_cast<const QToolButton*>(w);
    return b && b->popupMode() == QToolButton::MenuButtonPopup;
}

// A filled box with a one-pixel border and rounded corners: the fill follows
// the rounded outline, the border is drawn as straight edges between the
// corners and a quarter arc at each corner, anti-aliased.
void draw_box(QPainter* p, const QRect& r, const QColor& fill, const QColor& line, int border, int radius) {
    // Pen, brush and antialiasing are changed below; save() and restore() keep that from the
    // caller's painter.
    p->save();
    // The corners must fit: radius 3 needs a box of at least 6 by 6 pixels, and a smaller one is
    // drawn square.
    const bool rounded = radius > 0 && 2 * radius <= r.width() && 2 * radius <= r.height();
    const int rad = rounded ? radius : 0;
    if (fill.alpha() > 0) {
        if (rounded) {
            // QRectF on purpose: its right() is x + width, while QRect's is one less, and the
            // arithmetic below counts on the former.
            const QRectF rect(r);
            const qreal b = border;
            QPainterPath path;
            // The outline runs along the middle of the border, half its width inside the box. With
            // border 1 and radius 3 the line lies 0.5 inside and the corner arcs are 5 across (2 *
            // 3 - 1), so the fill does not show outside the border.
            qreal y = rect.y() + b / 2.0;
            path.moveTo(rect.x() + rad, y);
            path.lineTo(rect.right() - rad, y);
            qreal x = rect.right() - b / 2.0;
            // Arc angles count anticlockwise from three o'clock, so a sweep of -90 turns
            // clockwise, the way this outline runs from the top left. This corner goes from 90 to
            // 0 degrees.
            path.arcTo(x - 2 * rad + b, y, rad * 2 - b, rad * 2 - b, 90, -90);
            path.lineTo(x, rect.bottom() - rad);
            y = rect.bottom() - b / 2.0;
            path.arcTo(x - 2 * rad + b, y - 2 * rad + b, rad * 2 - b, rad * 2 - b, 0, -90);
            path.lineTo(rect.x() + rad, y);
            x = rect.left() + b / 2.0;
            path.arcTo(x, rect.bottom() - 2 * rad + b / 2.0, rad * 2 - b, rad * 2 - b, 270, -90);
            path.lineTo(x, rect.top() + rad);
            path.arcTo(x, rect.top() + b / 2.0, rad * 2 - b, rad * 2 - b, 180, -90);
            path.closeSubpath();
            p->setRenderHint(QPainter::Antialiasing);
            p->fillPath(path, fill);
        } else {
            p->fillRect(r, fill);
        }
    }
    if (border > 0 && line.alpha() > 0) {
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF br(r);
        const qreal bw = border;
        const QSizeF rs(rad, rad);
        // A straight side is a filled rectangle and not a stroked line, so it covers exactly its
        // own pixels.
        auto edge = [&](qreal x1, qreal y1, qreal x2, qreal y2) {
            p->setPen(Qt::NoPen);
            p->setBrush(line);
            p->drawRect(QRectF(x1, y1, x2 - x1, y2 - y1));
        };
        // The stroke is centred on the arc, which is why the arc rectangles below are moved in by
        // half the border. The square cap reaches slightly past the ends, so neighbouring pieces
        // join without a gap.
        QPen pen(line, bw, Qt::SolidLine, Qt::SquareCap);
        auto arc = [&](const QRectF& a, int start, int span) {
            p->setBrush(Qt::NoBrush);
            p->setPen(pen);
            // drawArc() takes sixteenths of a degree: 45 degrees become 720.
            p->drawArc(a, start * 16, span * 16);
        };
        const qreal h = bw / 2;
        // bottom, right, left, top
        {
            // Each side draws the nearer half of its two corners, 45 degrees apiece. At the bottom
            // left, this side goes from 270 to 225 degrees and the left side from 180 to 225, so
            // together they make the quarter. Changing one side's angles means changing its
            // neighbours'.
            const qreal x1 = br.x() + rad, y1 = br.y() + br.height() - bw, x2 = br.x() + br.width() - rad,
                        y2 = br.y() + br.height();
            edge(x1, y1, x2, y2);
            if (rad) {
                arc(QRectF(x1 - rs.width() + h, y2 - 2 * rs.height() + h, 2 * rs.width() - bw, 2 * rs.height() - bw),
                    -90, -45);
                arc(QRectF(x2 - rs.width() + h, y2 - 2 * rs.height() + h, 2 * rs.width() - bw, 2 * rs.height() - bw),
                    -90, 45);
            }
        }
        {
            const qreal x1 = br.x() + br.width() - bw, y1 = br.y() + rad, x2 = br.x() + br.width(),
                        y2 = br.y() + br.height() - rad;
            edge(x1, y1, x2, y2);
            if (rad) {
                arc(QRectF(x2 - 2 * rs.width() + h, y1 - rs.height() + h, 2 * rs.width() - bw, 2 * rs.height() - bw),
                    45, -45);
                arc(QRectF(x2 - 2 * rs.width() + h, y2 - rs.height() + h, 2 * rs.width() - bw, 2 * rs.height() - bw),
                    315, 45);
            }
        }
        {
            const qreal x1 = br.x(), y1 = br.y() + rad, x2 = br.x() + bw, y2 = br.y() + br.height() - rad;
            edge(x1, y1, x2, y2);
            if (rad) {
                arc(QRectF(x1 + h, y1 - rs.height() + h, 2 * rs.width() - bw, 2 * rs.height() - bw), 135, 45);
                arc(QRectF(x1 + h, y2 - rs.height() + h, 2 * rs.width() - bw, 2 * rs.height() - bw), 180, 45);
            }
        }
        {
            const qreal x1 = br.x() + rad, y1 = br.y(), x2 = br.x() + br.width() - rad, y2 = br.y() + bw;
            edge(x1, y1, x2, y2);
            if (rad) {
                arc(QRectF(x1 - rs.width() + h, y1 + h, 2 * rs.width() - bw, 2 * rs.height() - bw), 135, -45);
                arc(QRectF(x2 - rs.width() + h, y1 + h, 2 * rs.width() - bw, 2 * rs.height() - bw), 45, 45);
            }
        }
    }
    p->restore();
}

// The program's look over the platform's style: the object names "title",
// "muted" and "primary", the ribbon, the project tree and the header
// sections of every table, drawn and sized here rather than by a style sheet
// on the whole application (which would put every widget under Qt's style
// sheet machinery and slow down every polish, layout and paint).
class Style : public QProxyStyle {
public:
    // With no base style given, QProxyStyle stands on the platform's native one.
    Style() = default;

    void polish(QWidget* w) override {
        // The platform's style goes first, so that what is set below has the last word.
        QProxyStyle::polish(w);
        const Kind k = kind_of(w);
        if (k == Kind::plain) return;
        // Starts from the widget's own font if one was set, and otherwise from an empty one, so
        // the properties not set here still follow the parent or the application. The palette
        // below is treated the same way.
        auto font = [w] { return w->testAttribute(Qt::WA_SetFont) ? w->font() : QFont(); };
        auto palette = [w] { return w->testAttribute(Qt::WA_SetPalette) ? w->palette() : QPalette(); };
        auto recolour = [&](std::initializer_list<QPalette::ColorRole> roles, const QColor& c) {
            QPalette pal = palette();
            // Without a colour group setColor() applies to all groups, so a disabled label keeps
            // this colour too.
            for (QPalette::ColorRole r : roles) pal.setColor(r, c);
            w->setPalette(pal);
        };
        switch (k) {
        case Kind::title: {
            QFont f = font();
            f.setPointSizeF(15);
            f.setWeight(QFont::DemiBold);
            w->setFont(f);
            recolour({QPalette::WindowText, QPalette::Text}, QColor(TEXT));
            break;
        }
        case Kind::muted: recolour({QPalette::WindowText, QPalette::Text}, QColor(MUTED)); break;
        case Kind::group_title: {
            QFont f = font();
            f.setPointSizeF(8);
            w->setFont(f);
            recolour({QPalette::WindowText, QPalette::Text}, QColor(MUTED));
            break;
        }
        case Kind::primary:
        case Kind::ribbon_file: {
            QFont f = font();
            f.setWeight(QFont::DemiBold);
            w->setFont(f);
            // White text on the button's own fill: what the button stands on
            // (its window colour) is that fill too, as when it is drawn alone.
            QPalette pal = palette();
            for (QPalette::ColorRole r : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
                pal.setColor(r, Qt::white);
            for (QPalette::ColorRole r : {QPalette::Button, QPalette::Window}) {
                pal.setColor(r, QColor(ACCENT));
                // Has to follow the general setColor(), which would overwrite it.
                // draw_button_box() fills a disabled primary button with the same BORDER; the File
                // button has no disabled look in either place.
                if (k == Kind::primary) pal.setColor(QPalette::Disabled, r, QColor(BORDER));
            }
            w->setPalette(pal);
            w->setAttribute(Qt::WA_Hover, true);
            break;
        }
        case Kind::separator: recolour({QPalette::WindowText}, QColor(BORDER)); break;
        case Kind::ribbon_button:
        case Kind::ribbon_quick:
            recolour({QPalette::Button, QPalette::Window}, QColor(Qt::transparent));   // the button has no fill
            // Makes Qt repaint the button as the mouse enters and leaves, which the hover look in
            // draw_button_box() depends on.
            w->setAttribute(Qt::WA_Hover, true);
            break;
        case Kind::project_tree: recolour({QPalette::Base}, QColor(PANEL)); break;
        // Makes Qt ask the style for the background of a plain widget through PE_Widget, which
        // drawPrimitive() answers for the ribbon.
        case Kind::ribbon: w->setAttribute(Qt::WA_StyledBackground, true); break;
        case Kind::plain: break;
        }
    }
    using QProxyStyle::polish;

    // The platform's margins and frame widths are taken out for boxed buttons, as
    // sizeFromContents() adds the whole edge itself; leaving them in would count the room twice.
    int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override {
        const Kind k = kind_of(w);
        if (boxed(k)) {
            switch (m) {
            case PM_MenuButtonIndicator:
                // A tool button adds it to its width; its box says the room.
                if (qobject_cast<const QToolButton*>(w)) return 0;
                break;
            // A shift of 0 also keeps the label still while the button is pressed.
            case PM_ButtonShiftHorizontal:
            case PM_ButtonShiftVertical:
            case PM_ButtonMargin:
            case PM_ButtonDefaultIndicator: return 0;
            case PM_DefaultFrameWidth: return box_of(k, false).border;
            default: break;
            }
        } else if (k == Kind::project_tree && m == PM_DefaultFrameWidth) {
            return 0;
        }
        return QProxyStyle::pixelMetric(m, opt, w);
    }

    // Adds the box around the contents: a primary button with contents of 60 by 16 becomes 86 by
    // 26. A quick button of 24 by 24 first becomes 27 by 27, then 33 by 33 with 3 on each side.
    QSize sizeFromContents(ContentsType ct, const QStyleOption* opt, const QSize& csz,
                           const QWidget* w) const override {
        const Kind k = kind_of(w);
        if (boxed(k) && (ct == CT_ToolButton || ct == CT_PushButton)) {
            // Must agree with the box chosen in drawComplexControl(), or the label is cut off or
            // sits off its place.
            const QMargins e = box_of(k, menu_button_popup(w)).edge();
            QSize s = csz;
            if (ct == CT_ToolButton) s += QSize(3, 3);   // room the tool button's label takes
            return s.grownBy(e);
        }
        if (ct == CT_HeaderSection && qobject_cast<const QHeaderView*>(w)) {
            if (auto* h = qstyleoption_cast<const QStyleOptionHeader*>(opt)) {
                QSize s = QProxyStyle::sizeFromContents(ct, opt, csz, w);
                const int icon = h->icon.isNull() ? 0 : pixelMetric(PM_SmallIconSize, h, w);
                const QSize text = h->fontMetrics.size(0, h->text);
                // The base size is a minimum here, as are icon and text together. A 50 by 14 text
                // without an icon thus gives at least 58 by 22, with 4 added on each side.
                s = s.expandedTo(QSize(icon + text.width(), std::max(icon, text.height())));
                return s.grownBy(section_box().edge());
            }
        }
        return QProxyStyle::sizeFromContents(ct, opt, csz, w);
    }

    // The button part is the whole rectangle and the menu strip lies over its edge. QToolButton
    // asks for the strip to decide whether a click opens the menu, so what is drawn and what can
    // be clicked come from the same menu_part().
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                         const QWidget* w) const override {
        if (cc == CC_ToolButton && boxed(kind_of(w))) {
            if (sc == SC_ToolButton) return opt->rect;
            if (sc == SC_ToolButtonMenu) return menu_part(opt, w);
        }
        return QProxyStyle::subControlRect(cc, opt, sc, w);
    }

    QRect subElementRect(SubElement se, const QStyleOption* opt, const QWidget* w) const override {
        const Kind k = kind_of(w);
        // visualRect() mirrors the result for right-to-left layouts.
        if ((se == SE_PushButtonContents || se == SE_PushButtonFocusRect) && boxed(k))
            return visualRect(opt->direction, opt->rect, opt->rect.marginsRemoved(box_of(k, false).edge()));
        // Leaves the last column of pixels free for the tree's dividing line; without this the
        // contents would cover it.
        if ((se == SE_FrameContents || se == SE_ShapedFrameContents) && k == Kind::project_tree)
            return visualRect(opt->direction, opt->rect, opt->rect.adjusted(0, 0, -1, 0));
        if (se == SE_HeaderLabel && qobject_cast<const QHeaderView*>(w))
            return opt->rect.marginsRemoved(section_box().edge());
        return QProxyStyle::subElementRect(se, opt, w);
    }

    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
        if (pe == PE_Widget && kind_of(w) == Kind::ribbon) {
            p->fillRect(opt->rect, QColor(PANEL));
            // QRect's bottom() is the last row inside the rectangle, so this line replaces the
            // panel's lowest pixel row.
            p->fillRect(QRect(opt->rect.left(), opt->rect.bottom(), opt->rect.width(), 1), QColor(BORDER));
            return;
        }
        QProxyStyle::drawPrimitive(pe, opt, p, w);
    }

    // Calls written with QProxyStyle:: go straight to the platform's style, for parts whose look
    // is kept. The plain calls come back to this class, and that is how a header gets its own
    // section.
    void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
        const Kind k = kind_of(w);
        switch (ce) {
        case CE_PushButton:
            if (k == Kind::primary)
                if (auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt)) {
                    // Painted from the back forwards: box, label, focus frame, menu arrow.
                    draw_button_box(k, b->state, b->rect, p, false);
                    QStyleOptionButton label(*b);
                    label.rect = subElementRect(SE_PushButtonContents, b, w);
                    QProxyStyle::drawControl(CE_PushButtonLabel, &label, p, w);
                    if (b->state & State_HasFocus) {
                        QStyleOptionFocusRect focus;
                        // Copies just the common part of the option (state, direction, palette),
                        // as the focus option is of another type.
                        focus.QStyleOption::operator=(*b);
                        focus.rect = subElementRect(SE_PushButtonFocusRect, b, w);
                        QProxyStyle::drawPrimitive(PE_FrameFocusRect, &focus, p, w);
                    }
                    if (b->features & QStyleOptionButton::HasMenu) {
                        QStyleOptionButton arrow(*b);
                        const int size = QProxyStyle::pixelMetric(PM_MenuButtonIndicator, nullptr, w);
                        // Lower right corner, one pixel inside the border; alignedRect() moves it
                        // to the left in right-to-left layouts.
                        arrow.rect = alignedRect(b->direction, Qt::AlignRight | Qt::AlignBottom, QSize(size, size),
                                                 b->rect.adjusted(1, 1, -1, -1));
                        QProxyStyle::drawPrimitive(PE_IndicatorArrowDown, &arrow, p, w);
                    }
                    return;
                }
            break;
        case CE_PushButtonBevel:
            // For callers that ask for the bevel alone; the CE_PushButton case above draws its box
            // directly.
            if (k == Kind::primary) {
                draw_button_box(k, opt->state, opt->rect, p, false);
                return;
            }
            break;
        case CE_ShapedFrame:
            if (k == Kind::project_tree) {
                p->fillRect(visualRect(opt->direction, opt->rect,
                                       QRect(opt->rect.right(), opt->rect.top(), 1, opt->rect.height())),
                            QColor(BORDER));
                return;
            }
            break;
        case CE_Header:
            if (auto* h = qstyleoption_cast<const QStyleOptionHeader*>(opt); h && qobject_cast<const QHeaderView*>(w)) {
                p->save();
                // Keeps a long label inside its own section. Intersecting leaves any clip the
                // header has already set in force.
                p->setClipRect(opt->rect, Qt::IntersectClip);
                drawControl(CE_HeaderSection, h, p, w);
                QStyleOptionHeader sub(*h);
                sub.rect = subElementRect(SE_HeaderLabel, h, w);
                // A section of 8 pixels or less has nothing left after 4 are taken from each side;
                // its label rectangle is then invalid and the label is left out.
                if (sub.rect.isValid()) QProxyStyle::drawControl(CE_HeaderLabel, &sub, p, w);
                if (h->sortIndicator != QStyleOptionHeader::None) {
                    sub.rect = subElementRect(SE_HeaderArrow, opt, w);
                    drawPrimitive(PE_IndicatorHeaderArrow, &sub, p, w);
                }
                p->restore();
                return;
            }
            break;
        case CE_HeaderSection:
            if (qobject_cast<const QHeaderView*>(w)) {
                const Box b = section_box();
                // With radius 0 draw_box() takes its square branch: a plain fill and four straight
                // sides.
                draw_box(p, opt->rect, QColor(HEADER), QColor(BORDER), b.border, b.radius);
                return;
            }
            break;
        default: break;
        }
        QProxyStyle::drawControl(ce, opt, p, w);
    }

    // Paints the boxed tool buttons: box, label, then an arrow if there is a menu. An option of
    // another type falls through to the platform's style.
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override {
        const Kind k = kind_of(w);
        if (cc == CC_ToolButton && boxed(k))
            if (auto* t = qstyleoption_cast<const QStyleOptionToolButton*>(opt)) {
                const bool popup = t->features & QStyleOptionToolButton::MenuButtonPopup;
                const Box b = box_of(k, popup && k == Kind::ribbon_button);
                draw_button_box(k, t->state, t->rect, p, true);
                QStyleOptionToolButton label(*t);
                // The label keeps to the room inside the edge. For a ribbon button with a menu
                // strip the wider right padding keeps it off the arrow.
                label.rect = t->rect.marginsRemoved(b.edge());
                QProxyStyle::drawControl(CE_ToolButtonLabel, &label, p, w);
                if (t->features & (QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup)) {
                    QStyleOptionToolButton arrow(*t);
                    if (popup) {
                        const QRect part = menu_part(t, w);
                        // Other kinds have a strip as wide as the platform's indicator and get the
                        // platform's drop-down panel behind the arrow. The ribbon button shows the
                        // arrow alone.
                        if (k != Kind::ribbon_button && (t->subControls & SC_ToolButtonMenu)) {
                            arrow.rect = part;
                            QProxyStyle::drawPrimitive(PE_IndicatorButtonDropDown, &arrow, p, w);
                        }
                        arrow.rect = part;

                    } else {
                        // A button that has a menu but no separate strip gets a 13-pixel arrow in
                        // its lower right corner, inside the border.
                        const QRect inside = t->rect.adjusted(b.border, b.border, -b.border, -b.border);
                        arrow.rect = alignedRect(t->direction, Qt::AlignRight | Qt::AlignBottom, QSize(13, 13), inside);
                    }
                    QProxyStyle::drawPrimitive(PE_IndicatorArrowDown, &arrow, p, w);
                }
                return;
            }
        QProxyStyle::drawComplexControl(cc, opt, p, w);
    }

private:
    // The one description of a header section, used for its size, its label and its painting. The
    // edge is 3 + 1 = 4 on each side.
    static Box section_box() { return {1, 0, QMargins(3, 3, 3, 3)}; }

    // The menu part of a button that pops up its menu from an arrow: a strip
    // along its right edge, the whole height.
    QRect menu_part(const QStyleOptionComplex* opt, const QWidget* w) const {
        // The 12 pixels must fit into the right padding of 14 that box_of() gives this kind; a
        // wider strip would run into the label.
        const int width = kind_of(w) == Kind::ribbon_button
                              ? 12
                              : QProxyStyle::pixelMetric(PM_MenuButtonIndicator, nullptr, w);
        return alignedRect(opt->direction, Qt::AlignRight | Qt::AlignTop, QSize(width, opt->rect.height()), opt->rect);
    }

    // Turns kind and state into colours. Fill and line start out transparent, and draw_box() skips
    // whatever stays so: a ribbon button at rest paints nothing.
    static void draw_button_box(Kind k, State state, const QRect& r, QPainter* p, bool tool) {
        (void)tool;
        const bool enabled = state & State_Enabled;
        // A disabled button shows no hover look, even under the mouse.
        const bool hover = enabled && (state & State_MouseOver);
        const bool on = state & State_On;
        QColor fill(Qt::transparent), line(Qt::transparent);
        switch (k) {
        case Kind::primary:
            fill = line = QColor(enabled ? ACCENT : BORDER);
            break;
        case Kind::ribbon_file: fill = QColor(ACCENT); break;
        case Kind::ribbon_button:
            // Checked comes before hover, so a checked button keeps its accent border under the
            // mouse. The quick button has no checked look.
            if (on) {
                fill = QColor(HEADER);
                line = QColor(ACCENT);
            } else if (hover) {
                fill = QColor(HEADER);
                line = QColor(BORDER);
            }
            break;
        case Kind::ribbon_quick:
            if (hover) {
                fill = QColor(HEADER);
                line = QColor(BORDER);
            }
            break;
        default: break;
        }
        // The menu flag changes only the padding, which is not used here, so false serves for all
        // kinds.
        const Box b = box_of(k, false);
        draw_box(p, r, fill, line, b.border, b.radius);
    }
};

// Every drop-down list of the program cuts a text too long for it at its
// end, never in the middle.
class ComboListsElideRight : public QObject {
public:
    using QObject::QObject;
    // Sits on the application and so sees the events of all its widgets. Polish reaches a combo
    // box before it is first shown, early enough for its list. Returning false lets the event go
    // on to the widget.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Polish)
            if (auto* cb = qobject_cast<QComboBox*>(o); cb && cb->view()) cb->view()->setTextElideMode(Qt::ElideRight);
        return false;
    }
};

}  // namespace

// Can be called again without effect: each step first looks whether it has been done.
void apply(QApplication& app) {
    // Goes first, because an application style sheet wraps the style in Qt's own, and the test
    // below would then not recognise Style.
    if (!app.styleSheet().isEmpty()) app.setStyleSheet(QString());
    if (!dynamic_cast<Style*>(QApplication::style())) app.setStyle(new Style);
    // The property on the application records that the filter is installed; a second filter would
    // repeat the work on each event. The application owns both the filter and the style.
    if (!app.property("hzn_combo_elide").toBool()) {
        app.setProperty("hzn_combo_elide", true);
        app.installEventFilter(new ComboListsElideRight(&app));
    }
}

// Drops the polish requests Qt posts when widgets are created. The widgets are then polished when
// they are first shown, so a page that stays hidden costs nothing at start. It covers the widgets
// that exist at the time of the call; ones added later keep their requests.
void style_when_shown(QWidget* root) {
    if (!root) return;
    QCoreApplication::removePostedEvents(root, QEvent::PolishRequest);
    for (QWidget* w : root->findChildren<QWidget*>()) QCoreApplication::removePostedEvents(w, QEvent::PolishRequest);
}

}  // namespace hzn::ui::theme
