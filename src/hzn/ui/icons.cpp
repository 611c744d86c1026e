/*
 * Draws square icons with QPainter. A name is looked up in a table giving a shape, some letters
 * and a colour, one drawing function turns that and a pixel size into a pixmap, and the pixmap
 * ends up in a QIcon. The eager functions draw each listed size at once, while the usual ones give
 * QIcon an engine that draws a size when it is first asked for and keeps it. Copies of such an
 * icon share one store, so a size drawn through one copy serves the others. Colour buttons take
 * the same path with their own drawing function.
 */
#include "hzn/ui/icons.h"

#include "core/text.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <iterator>
#include <memory>
#include <vector>

namespace hzn::ui::icons {

namespace {

// Each value has its own case in draw(). The switch there has no default, so a value added here
// without a case gives a blank, fully transparent icon.
enum class Shape {
    Letters, Page, Folder, Disk, ArrowLeft, ArrowRight, ArrowUp, ArrowDown, Plus, Minus, Cross, Magnifier,
    Lines, Grid, Square, Circle, Triangle, Check, Pen, Eraser, Hand, Fit, Bars, Star
};

// How `letters` is read depends on the shape. Letters, Page or Circle write it as text, Lines and
// Bars compare it with one-letter codes such as "c" that pick a variant, and shapes like the
// arrows or Cross ignore it.
struct Glyph {
    Shape shape;
    QString letters;
    QString colour;
};

// Colours by family: file, edit, worksheet, analysis, registers, drawing, help.
const char* const FILE_C = "#2f6f9f";
const char* const EDIT_C = "#4b5563";
const char* const SHEET_C = "#1f6f5c";
const char* const RISK_C = "#b45309";
const char* const REG_C = "#6d28d9";
const char* const DRAW_C = "#be185d";
const char* const HELP_C = "#0e7490";

// The hash is built on the first call and then shared by reference. A name added here also appears
// in known_names(), and names must stay distinct, since a hash keeps one entry per key.
const QHash<QString, Glyph>& table() {
    static const QHash<QString, Glyph> t = {
        // format strip
        {"bold", {Shape::Letters, "B", EDIT_C}},
        {"italic", {Shape::Letters, "I", EDIT_C}},
        {"underline", {Shape::Letters, "U", EDIT_C}},
        {"subscript", {Shape::Letters, "x\u2082", EDIT_C}},
        {"superscript", {Shape::Letters, "x\u00b2", EDIT_C}},
        {"formula", {Shape::Letters, "H\u2082O", EDIT_C}},
        {"align_left", {Shape::Lines, "l", EDIT_C}},
        {"align_center", {Shape::Lines, "c", EDIT_C}},
        {"align_right", {Shape::Lines, "r", EDIT_C}},
        {"align_justify", {Shape::Lines, "j", EDIT_C}},
        {"valign_top", {Shape::Bars, "t", EDIT_C}},
        {"valign_middle", {Shape::Bars, "m", EDIT_C}},
        {"valign_bottom", {Shape::Bars, "b", EDIT_C}},
        {"wrap", {Shape::ArrowLeft, "", EDIT_C}},
        {"clear_format", {Shape::Eraser, "", EDIT_C}},
        {"painter", {Shape::Pen, "", EDIT_C}},
        // file
        {"new", {Shape::Page, "", FILE_C}},
        {"template", {Shape::Page, "T", FILE_C}},
        {"open", {Shape::Folder, "", FILE_C}},
        {"demo", {Shape::Star, "", FILE_C}},
        {"save", {Shape::Disk, "", FILE_C}},
        {"save_as", {Shape::Disk, "+", FILE_C}},
        {"calendar", {Shape::Grid, "", FILE_C}},
        {"quit", {Shape::Cross, "", FILE_C}},
        // edit
        {"undo", {Shape::ArrowLeft, "", EDIT_C}},
        {"redo", {Shape::ArrowRight, "", EDIT_C}},
        {"cut", {Shape::Letters, "\u2702", EDIT_C}},
        {"copy", {Shape::Square, "2", EDIT_C}},
        {"paste", {Shape::Square, "P", EDIT_C}},
        {"duplicate", {Shape::Square, "+", EDIT_C}},
        {"delete", {Shape::Cross, "", "#b42318"}},
        {"insert_rows", {Shape::Plus, "", EDIT_C}},
        {"up", {Shape::ArrowUp, "", EDIT_C}},
        {"down", {Shape::ArrowDown, "", EDIT_C}},
        {"find", {Shape::Magnifier, "", EDIT_C}},
        {"filter", {Shape::Magnifier, "", EDIT_C}},
        {"clear", {Shape::Cross, "", EDIT_C}},
        {"spell", {Shape::Letters, "abc", EDIT_C}},
        // worksheet
        {"deviation", {Shape::Letters, "D", SHEET_C}},
        {"whatif", {Shape::Letters, "?", SHEET_C}},
        {"hazard", {Shape::Triangle, "", SHEET_C}},
        {"cause", {Shape::Letters, "C", SHEET_C}},
        {"consequence", {Shape::Letters, "Q", SHEET_C}},
        {"safeguard", {Shape::Letters, "S", SHEET_C}},
        {"ipl", {Shape::Letters, "IPL", SHEET_C}},
        {"recommendation", {Shape::Letters, "R", SHEET_C}},
        {"rec_register", {Shape::Lines, "R", REG_C}},
        {"no_cause", {Shape::Letters, "\u2205", SHEET_C}},
        {"loc", {Shape::Letters, "LOC", SHEET_C}},
        {"lopa", {Shape::Letters, "LP", RISK_C}},
        {"send", {Shape::ArrowRight, "", RISK_C}},
        {"parking", {Shape::Letters, "P", REG_C}},
        {"matrix", {Shape::Grid, "", RISK_C}},
        {"sidebar", {Shape::Bars, "s", EDIT_C}},
        {"fullscreen", {Shape::Fit, "", EDIT_C}},
        {"node", {Shape::Circle, "", SHEET_C}},
        {"team", {Shape::Letters, "\u263a", REG_C}},
        {"session", {Shape::Grid, "S", REG_C}},
        {"drawing", {Shape::Page, "D", DRAW_C}},
        {"assumption", {Shape::Letters, "A", REG_C}},
        {"panel", {Shape::Bars, "p", EDIT_C}},
        {"zoom_in", {Shape::Magnifier, "+", EDIT_C}},
        {"zoom_out", {Shape::Magnifier, "-", EDIT_C}},
        {"columns", {Shape::Bars, "c", SHEET_C}},
        {"add_column", {Shape::Plus, "", SHEET_C}},
        {"ranking", {Shape::Grid, "R", RISK_C}},
        {"show", {Shape::Circle, "", EDIT_C}},
        {"hide", {Shape::Minus, "", EDIT_C}},
        {"new_matrix", {Shape::Grid, "+", RISK_C}},
        {"library", {Shape::Bars, "L", RISK_C}},
        {"json", {Shape::Letters, "{ }", FILE_C}},
        {"qra", {Shape::Letters, "QRA", RISK_C}},
        {"excel", {Shape::Letters, "X", "#1d6f42"}},
        {"word", {Shape::Letters, "W", "#2b579a"}},
        {"qa", {Shape::Check, "", REG_C}},
        {"overview", {Shape::Grid, "", HELP_C}},
        {"history", {Shape::Circle, "H", REG_C}},
        {"issue", {Shape::Page, "\u2713", REG_C}},
        {"verify", {Shape::Check, "", REG_C}},
        {"basis", {Shape::Page, "B", REG_C}},
        {"markup", {Shape::Pen, "", DRAW_C}},
        {"upload", {Shape::ArrowUp, "", DRAW_C}},
        {"folder", {Shape::Folder, "", DRAW_C}},
        {"lists", {Shape::Lines, "", SHEET_C}},
        {"keyboard", {Shape::Grid, "K", HELP_C}},
        {"help", {Shape::Letters, "?", HELP_C}},
        // markup page
        {"edit", {Shape::Pen, "", DRAW_C}},
        {"highlight", {Shape::Bars, "h", "#ca8a04"}},
        {"polyline", {Shape::Lines, "z", DRAW_C}},
        {"rect", {Shape::Square, "", DRAW_C}},
        {"tag", {Shape::Letters, "T", DRAW_C}},
        {"eraser", {Shape::Eraser, "", DRAW_C}},
        {"pan", {Shape::Hand, "", DRAW_C}},
        {"fit", {Shape::Fit, "", DRAW_C}},
    };
    return t;
}

// Bold letters `px` pixels high, centred in `r`.  They are drawn from one
// font size scaled to `px`: each size of its own would be one more font to
// look up and set up (a few milliseconds each as the window first shows).
void draw_letters(QPainter& p, const QString& txt, const QRectF& r, int px) {
    constexpr int DRAWN = 32;
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(DRAWN);
    // For a `px` of 16 the factor is 0.5, so a letter set at 32 pixels comes out 16 pixels high.
    const double k = double(px) / DRAWN;
    // The font and the scale must not leak to the caller, which goes on drawing shapes with the
    // same painter; restore() undoes both.
    p.save();
    p.setFont(f);
    p.scale(k, k);
    // The painter now multiplies coordinates by `k`, so the rectangle is divided by it first to
    // land on `r` again: at 0.5 a width of 12 is passed as 24 and appears as 12.
    p.drawText(QRectF(r.x() / k, r.y() / k, r.width() / k, r.height() / k), Qt::AlignCenter, txt);
    p.restore();
}

// Draws an arrow that points right around the centre of `r` and lets the painter turn it. The y
// axis points down, so positive angles turn clockwise: 90 points down, -90 up and 180 left.
void draw_arrow(QPainter& p, const QRectF& r, double angle_deg) {
    p.save();
    p.translate(r.center());
    p.rotate(angle_deg);
    // Lengths across and along the arrow are both shares of the width, so `r` is expected to be
    // square.
    const double w = r.width();
    QPolygonF head;
    head << QPointF(w * 0.32, 0) << QPointF(w * 0.02, -w * 0.26) << QPointF(w * 0.02, w * 0.26);
    // The shaft ends at 0.05 of the width, slightly past the back of the head at 0.02, so no gap
    // shows between the two.
    p.drawLine(QPointF(-w * 0.30, 0), QPointF(w * 0.05, 0));
    p.setBrush(p.pen().color());
    p.drawPolygon(head);
    p.restore();
}

// Paints one glyph on a new transparent pixmap. Coordinates are fractions of the size, so the same
// code serves 16 and 48 pixels. The pen and the empty brush set before the switch apply to a case
// until it sets its own.
QPixmap draw(const Glyph& g, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c(g.colour);
    const double s = size;
    QRectF box(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
    // A twelfth of the size, but at least 1.5 pixels so that small icons keep visible strokes:
    // size 16 would give 1.33 and gets 1.5, size 24 gets 2 and size 48 gets 4.
    QPen pen(c, std::max(1.5, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Writes text centred in a rectangle, smaller the longer it is so that it fits the width. At
    // size 32 the box is 24.32 high, and with scale 0.72 one letter is 17 pixels high, two are 14
    // and three are 10. The result never drops below 6, and empty text draws nothing.
    auto letters = [&](const QString& txt, const QRectF& r, double scale) {
        if (txt.isEmpty()) return;
        const int n = int(txt.size());
        draw_letters(p, txt, r, std::max(6, int(r.height() * scale / (n > 2 ? 1.6 : n > 1 ? 1.25 : 1.0))));
    };
    switch (g.shape) {
    case Shape::Letters: {
        // The tint is the glyph's own colour at alpha 28 of 255. The brush fills the frame only;
        // the text that follows is drawn with the pen in the full colour.
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 28));
        p.drawRoundedRect(box, s * 0.12, s * 0.12);
        letters(g.letters, box, 0.72);
        break;
    }
    case Shape::Page: {
        QPainterPath path;
        path.moveTo(s * 0.22, s * 0.1);
        path.lineTo(s * 0.60, s * 0.1);
        path.lineTo(s * 0.80, s * 0.30);
        path.lineTo(s * 0.80, s * 0.9);
        path.lineTo(s * 0.22, s * 0.9);
        path.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(path);
        // The outline cuts the upper right corner off at a slant; these two lines add the inner
        // edges, which makes the cut look like a folded corner.
        p.drawLine(QPointF(s * 0.60, s * 0.1), QPointF(s * 0.60, s * 0.30));
        p.drawLine(QPointF(s * 0.60, s * 0.30), QPointF(s * 0.80, s * 0.30));
        letters(g.letters, QRectF(s * 0.22, s * 0.35, s * 0.58, s * 0.5), 0.8);
        break;
    }
    case Shape::Folder: {
        QPainterPath path;
        path.moveTo(s * 0.1, s * 0.25);
        path.lineTo(s * 0.38, s * 0.25);
        path.lineTo(s * 0.46, s * 0.34);
        path.lineTo(s * 0.9, s * 0.34);
        path.lineTo(s * 0.9, s * 0.82);
        path.lineTo(s * 0.1, s * 0.82);
        path.closeSubpath();
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 60));
        p.drawPath(path);
        break;
    }
    case Shape::Disk: {
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 40));
        p.drawRoundedRect(box, s * 0.06, s * 0.06);
        // Both inner rectangles are filled with the same translucent brush as the body, so they
        // come out darker than it where the colour is laid on twice.
        p.drawRect(QRectF(s * 0.3, s * 0.12, s * 0.4, s * 0.24));
        p.drawRect(QRectF(s * 0.26, s * 0.54, s * 0.48, s * 0.34));
        // At size 16 this rectangle is 5.44 pixels high and the text would be 4 pixels, so the
        // floor of 6 in `letters` applies.
        if (!g.letters.isEmpty()) letters(g.letters, QRectF(s * 0.26, s * 0.54, s * 0.48, s * 0.34), 0.9);
        break;
    }
    case Shape::ArrowLeft: draw_arrow(p, box, 180); break;
    case Shape::ArrowRight: draw_arrow(p, box, 0); break;
    case Shape::ArrowUp: draw_arrow(p, box, -90); break;
    case Shape::ArrowDown: draw_arrow(p, box, 90); break;
    case Shape::Plus:
        p.drawLine(QPointF(s * 0.5, s * 0.2), QPointF(s * 0.5, s * 0.8));
        p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5));
        break;
    case Shape::Minus: p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5)); break;
    case Shape::Cross:
        p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
        p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
        break;
    case Shape::Magnifier:
        p.drawEllipse(QRectF(s * 0.14, s * 0.14, s * 0.5, s * 0.5));
        // The ring has its centre at 0.39 and a radius of 0.25, so its lower right rim lies near
        // 0.567 on both axes. Starting at 0.56 makes the handle touch it.
        p.drawLine(QPointF(s * 0.56, s * 0.56), QPointF(s * 0.86, s * 0.86));
        letters(g.letters, QRectF(s * 0.14, s * 0.14, s * 0.5, s * 0.5), 0.8);
        break;
    // Four text lines, long and short in turn. The letter is a code for the alignment and is not
    // written: "c", "r" and "j" are tested, and anything else, empty included, gives lines
    // starting at the left margin of 0.15.
    case Shape::Lines: {
        const QString& a = g.letters;
        for (int i = 0; i < 4; ++i) {
            double y = s * (0.22 + 0.18 * i);
            double w = (i % 2) ? 0.5 : 0.7;
            double x0 = 0.15;
            // With "r" the short line runs from 0.35 to 0.85 and the long one from 0.15 to 0.85,
            // so their right ends meet; "c" centres both on 0.5, and "j" makes all four long.
            if (a == "c") x0 = 0.5 - w / 2;
            else if (a == "r") x0 = 0.85 - w;
            else if (a == "j") { x0 = 0.15; w = 0.7; }
            p.drawLine(QPointF(s * x0, y), QPointF(s * (x0 + w), y));
        }
        break;
    }
    // The lower-case codes tested here add a line, two lines or a band to the frame. The
    // comparison is case-sensitive, so "L" matches none of them and is written as text by the last
    // branch.
    case Shape::Bars: {
        p.drawRect(box);
        const QString& a = g.letters;
        if (a == "t") p.drawLine(QPointF(s * 0.25, s * 0.28), QPointF(s * 0.75, s * 0.28));
        else if (a == "m") p.drawLine(QPointF(s * 0.25, s * 0.5), QPointF(s * 0.75, s * 0.5));
        else if (a == "b") p.drawLine(QPointF(s * 0.25, s * 0.72), QPointF(s * 0.75, s * 0.72));
        else if (a == "s") p.drawLine(QPointF(s * 0.38, s * 0.12), QPointF(s * 0.38, s * 0.88));
        else if (a == "p") p.drawLine(QPointF(s * 0.62, s * 0.12), QPointF(s * 0.62, s * 0.88));
        else if (a == "c") {
            p.drawLine(QPointF(s * 0.37, s * 0.12), QPointF(s * 0.37, s * 0.88));
            p.drawLine(QPointF(s * 0.63, s * 0.12), QPointF(s * 0.63, s * 0.88));
        } else if (a == "h") {
            p.fillRect(QRectF(s * 0.2, s * 0.4, s * 0.6, s * 0.2), QColor(c.red(), c.green(), c.blue(), 120));
        } else letters(a, box, 0.7);
        break;
    }
    case Shape::Grid: {
        p.drawRect(box);
        for (int i = 1; i < 3; ++i) {
            // The box is square and starts at 0.12 on both axes, so one offset places the vertical
            // and the horizontal line. At size 32 the offsets are about 11.9 and 20.1.
            double o = s * 0.12 + box.width() * i / 3.0;
            p.drawLine(QPointF(o, box.top()), QPointF(o, box.bottom()));
            p.drawLine(QPointF(box.left(), o), QPointF(box.right(), o));
        }
        if (!g.letters.isEmpty()) {
            // The white patch covers the grid lines in the middle, which would otherwise run
            // through the letter.
            p.setBrush(Qt::white);
            QRectF inner(s * 0.3, s * 0.3, s * 0.4, s * 0.4);
            p.drawRect(inner);
            letters(g.letters, inner, 0.9);
        }
        break;
    }
    case Shape::Square:
        p.drawRect(QRectF(s * 0.3, s * 0.12, s * 0.56, s * 0.56));
        // The second square is filled white and drawn after the first, so it hides the overlap and
        // looks like the one in front. Swapping the two would reverse that.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.14, s * 0.32, s * 0.56, s * 0.56));
        letters(g.letters, QRectF(s * 0.14, s * 0.32, s * 0.56, s * 0.56), 0.8);
        break;
    case Shape::Circle:
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 40));
        p.drawEllipse(box);
        letters(g.letters, box, 0.7);
        break;
    case Shape::Triangle: {
        QPolygonF tri;
        tri << QPointF(s * 0.5, s * 0.12) << QPointF(s * 0.9, s * 0.86) << QPointF(s * 0.1, s * 0.86);
        // The fill is a fixed yellow; the outline and the exclamation mark still use the glyph's
        // colour, and the glyph's own letters are not read.
        p.setBrush(QColor(253, 224, 71));
        p.drawPolygon(tri);
        letters("!", QRectF(s * 0.3, s * 0.36, s * 0.4, s * 0.48), 0.9);
        break;
    }
    case Shape::Check:
        p.drawPolyline(QPolygonF() << QPointF(s * 0.18, s * 0.52) << QPointF(s * 0.42, s * 0.76)
                                   << QPointF(s * 0.84, s * 0.26));
        break;
    case Shape::Pen:
        p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.78, s * 0.22));
        p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.3, s * 0.7));
        p.drawLine(QPointF(s * 0.14, s * 0.9), QPointF(s * 0.5, s * 0.9));
        break;
    case Shape::Eraser:
        // The origin is moved to the centre before turning, so the rectangle, given around zero,
        // rotates in place. The state is restored because the move and the turn would otherwise
        // stay on the painter.
        p.save();
        p.translate(s * 0.5, s * 0.5);
        p.rotate(-35);
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 50));
        p.drawRect(QRectF(-s * 0.36, -s * 0.16, s * 0.72, s * 0.32));
        p.drawLine(QPointF(-s * 0.06, -s * 0.16), QPointF(-s * 0.06, s * 0.16));
        p.restore();
        break;
    case Shape::Hand:
        p.drawRoundedRect(QRectF(s * 0.28, s * 0.36, s * 0.44, s * 0.5), s * 0.12, s * 0.12);
        for (int i = 0; i < 3; ++i) {
            double x = s * (0.34 + 0.16 * i);
            p.drawLine(QPointF(x, s * 0.36), QPointF(x, s * 0.14));
        }
        break;
    case Shape::Fit:
        p.drawPolyline(QPolygonF() << QPointF(s * 0.12, s * 0.36) << QPointF(s * 0.12, s * 0.12) << QPointF(s * 0.36, s * 0.12));
        p.drawPolyline(QPolygonF() << QPointF(s * 0.64, s * 0.12) << QPointF(s * 0.88, s * 0.12) << QPointF(s * 0.88, s * 0.36));
        p.drawPolyline(QPolygonF() << QPointF(s * 0.88, s * 0.64) << QPointF(s * 0.88, s * 0.88) << QPointF(s * 0.64, s * 0.88));
        p.drawPolyline(QPolygonF() << QPointF(s * 0.36, s * 0.88) << QPointF(s * 0.12, s * 0.88) << QPointF(s * 0.12, s * 0.64));
        break;
    case Shape::Star: {
        QPolygonF star;
        // Ten points, 36 degrees apart, alternate between the outer radius 0.4 and the inner 0.18,
        // which makes five tips. The first angle is -90 degrees, straight up because y grows
        // downwards.
        for (int i = 0; i < 10; ++i) {
            double r = (i % 2) ? s * 0.18 : s * 0.4;
            double a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(s * 0.5 + r * std::cos(a), s * 0.52 + r * std::sin(a));
        }
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 60));
        p.drawPolygon(star);
        break;
    }
    }
    return pm;
}

// The sizes an icon is drawn at; a button or menu showing it at another size
// shows the smallest of them at least as large, made smaller (the largest,
// for a size beyond them all).
constexpr int SIZES[] = {16, 24, 32, 48};

QIcon make_icon(const Glyph& g) {
    QIcon ic;
    for (int size : SIZES) ic.addPixmap(draw(g, size));
    return ic;
}

// An icon whose pixmaps are drawn when first needed: most commands are never
// shown in a session (other ribbon tabs, menus not opened), and a shown one
// is shown at one or two sizes of those it has.  Each question is answered
// by an icon of the one pixmap the full icon would choose for it (the
// smallest by area at least as large as the size asked for, else the
// largest), so what shows is what the icon of all its pixmaps shows.
class DrawnOnUse : public QIconEngine {
public:
    using Draw = std::function<QPixmap(int size)>;
    // `sizes` ascending, as the full icon's pixmaps were added.
    DrawnOnUse(Draw draw, std::vector<int> sizes) : shared_(std::make_shared<Shared>()) {
        // The sizes must be ascending and hold at least one entry: icon_for() takes the first that
        // is large enough and falls back on the last.
        shared_->draw = std::move(draw);
        shared_->sizes = std::move(sizes);
        shared_->by_size.resize(shared_->sizes.size());
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The pixmap painted is the one for the rectangle in device pixels.
        QPaintDevice* device = painter->device();
        // With a ratio of 2 a rectangle of 16 by 16 asks for 32 by 32, so the 32 pixmap is used
        // instead of enlarging the 16 one. Without a paint device the application's ratio is
        // taken.
        const qreal dpr = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        // QIcon::paint has already fitted `rect` to the icon; it fits again to itself.
        icon_for(rect.size() * dpr).paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    // A QIcon made of pixmaps does not enlarge them, so with sizes up to 48 a question for 64 by
    // 64 is answered 48 by 48. Asking also draws the chosen pixmap if it is not there yet.
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // An icon of one pixmap answers with the size of its pixmap for the size.
        return icon_for(size).pixmap(size, 1.0, mode, state).size();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // The ratio of 1.0 makes the inner icon take `size` as it stands, without multiplying it
        // by the application's pixel ratio.
        return icon_for(size).pixmap(size, 1.0, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        // The pixmaps are of the normal mode and the off state.
        QList<QSize> out;
        // Answered from the list without drawing anything. Other modes report no sizes, though
        // pixmap() still serves them, as QIcon derives for example the disabled look from the
        // normal pixmap.
        if (mode == QIcon::Normal && state == QIcon::Off)
            for (int size : shared_->sizes) out << QSize(size, size);
        return out;
    }
    // Not null even before anything is drawn, or QIcon would pass for an empty icon.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("hzn.icons.drawn"); }
    // A clone shares the store instead of copying it, so it finds the sizes that are already
    // drawn.
    QIconEngine* clone() const override { return new DrawnOnUse(*this); }

private:
    // `by_size` runs parallel to `sizes`: entry i is a null icon until the pixmap of sizes[i] is
    // drawn, and then holds just that one.
    struct Shared {
        Draw draw;
        std::vector<int> sizes;
        std::vector<QIcon> by_size;
    };
    DrawnOnUse(const DrawnOnUse& other) : QIconEngine(other), shared_(other.shared_) {}

    const QIcon& icon_for(const QSize& size) {
        const auto& sizes = shared_->sizes;
        // Areas are compared, not sides: 20 by 20 is 400, more than 256, and picks 24, and so does
        // 30 by 10 with its 300. An empty size has area 0 and picks the smallest. The 64-bit
        // product cannot overflow for large sizes.
        const qint64 want = qint64(size.width()) * size.height();
        std::size_t pick = sizes.size() - 1;   // none large enough: the largest
        for (std::size_t i = 0; i < sizes.size(); ++i)
            if (qint64(sizes[i]) * sizes[i] >= want) {
                pick = i;
                break;
            }
        QIcon& ic = shared_->by_size[pick];
        // Each size is drawn at most once. The returned reference stays valid as long as the store
        // does, since the vector is not resized after construction.
        if (ic.isNull()) ic.addPixmap(shared_->draw(sizes[pick]));
        return ic;
    }
    std::shared_ptr<Shared> shared_;
};

// An icon made when first needed, then answering as that icon.
class MadeWhenShown : public QIconEngine {
public:
    explicit MadeWhenShown(std::function<QIcon()> make) : shared_(std::make_shared<Shared>()) {
        shared_->make = std::move(make);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // QIcon::paint has already fitted `rect` to the icon; it fits again to itself.
        made().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return made().pixmap(size, 1.0, mode, state).size();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return made().pixmap(size, 1.0, mode, state);
    }
    // Unlike DrawnOnUse, this has no list of its own, so asking for the sizes already makes the
    // icon.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return made().availableSizes(mode, state);
    }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("hzn.icons.made"); }
    QIconEngine* clone() const override { return new MadeWhenShown(*this); }

private:
    // `make` being empty is the mark that the icon was made. An icon that came out null is
    // therefore not made again.
    struct Shared {
        std::function<QIcon()> make;
        QIcon icon;
    };
    MadeWhenShown(const MadeWhenShown& other) : QIconEngine(other), shared_(other.shared_) {}
    const QIcon& made() {
        if (shared_->make) {
            // The function is taken out and the member cleared before the call, so a question that
            // reaches this engine while make() runs gets the still empty icon instead of calling
            // make() again. What the function captured is freed at the end of this block.
            auto make = std::move(shared_->make);
            shared_->make = nullptr;
            shared_->icon = make();
        }
        return shared_->icon;
    }
    std::shared_ptr<Shared> shared_;
};

// An unknown name gets its first letter as a grey capital: "zebra" shows Z. Names are
// case-sensitive, so "Bold" is unknown and shows a grey B, and an empty name shows the tinted
// frame alone.
Glyph glyph_of(const QString& name) {
    const auto& t = table();
    auto g = t.find(name);
    return g != t.end() ? *g : Glyph{Shape::Letters, name.left(1).toUpper(), "#6b7280"};
}

}  // namespace

QIcon drawn_icon(const QString& name) { return make_icon(glyph_of(name)); }

QIcon made_when_shown(std::function<QIcon()> make) { return QIcon(new MadeWhenShown(std::move(make))); }

// Icons stay cached for the life of the program, those of unknown names too. The cache has no
// lock, so this belongs on the GUI thread, where pixmaps are used anyway.
QIcon icon(const QString& name) {
    static QHash<QString, QIcon> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return *it;
    const Glyph g = glyph_of(name);
    // The glyph is captured by value because drawing may happen long after this function has
    // returned. The QIcon owns the engine.
    QIcon ic(new DrawnOnUse([g](int size) { return draw(g, size); }, std::vector<int>(std::begin(SIZES), std::end(SIZES))));
    cache.insert(name, ic);
    return ic;
}

namespace {

// The sizes a colour button's icon is drawn at.
constexpr int COLOR_SIZES[] = {16, 24, 32};

// "fill" is the one kind tested for; any other value draws the letter A.
QPixmap color_pixmap(const QString& kind, const QString& colour, int size) {
    const bool valid = text::is_hex_colour(colour);
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(QPen(QColor("#374151"), std::max(1.0, s / 16.0)));
    if (kind == "fill") {
        QPolygonF bucket;
        bucket << QPointF(s * 0.2, s * 0.35) << QPointF(s * 0.5, s * 0.08) << QPointF(s * 0.8, s * 0.35)
               << QPointF(s * 0.5, s * 0.62);
        p.drawPolygon(bucket);
    } else {
        // The letter keeps to the upper 72 percent, leaving the rest for the bar that starts at
        // 0.74. At size 24 it is 14 pixels high.
        draw_letters(p, QStringLiteral("A"), QRectF(0, 0, s, s * 0.72), int(s * 0.62));
    }
    QRectF bar(s * 0.1, s * 0.74, s * 0.8, s * 0.2);
    if (valid) p.fillRect(bar, QColor(colour));
    else {
        p.setBrush(Qt::NoBrush);
        p.drawRect(bar);
    }
    p.end();
    return pm;
}

}  // namespace

QIcon drawn_color_icon(const QString& kind, const QString& colour) {
    QIcon ic;
    for (int size : COLOR_SIZES) ic.addPixmap(color_pixmap(kind, colour, size));
    return ic;
}

// Nothing is cached here: each call returns an icon with a store of its own, holding copies of the
// kind and the colour.
QIcon color_icon(const QString& kind, const QString& colour) {
    // Drawn at the size shown only, when first shown: the letter's font at
    // each of the other sizes would otherwise be looked up as the window opens.
    return QIcon(new DrawnOnUse([kind, colour](int size) { return color_pixmap(kind, colour, size); },
                                std::vector<int>(std::begin(COLOR_SIZES), std::end(COLOR_SIZES))));
}

const QStringList& known_names() {
    static const QStringList names = [] {
        // A hash gives its keys in no fixed order, so they are sorted, once, for a stable list.
        QStringList n = table().keys();
        n.sort();
        return n;
    }();
    return names;
}

}  // namespace hzn::ui::icons
