/*
 * Turns stored JSON cell formats into fonts, colours, alignment and a wrap flag on table and tree
 * items, and draws and sizes the cells that carry them. Both `render` overloads wrap their item in
 * a small `Target` adapter, so `render_on` treats the two kinds alike. The wrap flag travels as
 * WRAP_ROLE data, which `GridDelegate` reads back when it paints or measures. Size hints are
 * remembered under a `SizeKey` taken from the initialised style option; row spacing is added after
 * that lookup. The typing helpers stand apart and reduce an input event to the text it enters.
 */
#include "hzn/ui/cell_style.h"

#include "core/numbers.h"
#include "core/text.h"
#include "hzn/formatting.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPolygon>
#include <QTableView>
#include <QTableWidgetItem>
#include <QTreeView>
#include <QTreeWidgetItem>
#include <cmath>
#include <exception>

namespace hzn::ui::cell_style {

namespace {

// Stored alignment text -> Qt alignment.
Qt::Alignment h_align(const json& fmt) {
    auto it = fmt.find("halign");
    // A missing key, a value that is not text and an unknown word all end as left, so a damaged
    // format still gives a usable alignment. `v_align` does the same with vertical centre.
    if (it == fmt.end() || !it->is_string()) return Qt::AlignLeft;
    const std::string v = it->get<std::string>();
    if (v == "center") return Qt::AlignHCenter;
    if (v == "right") return Qt::AlignRight;
    if (v == "justify") return Qt::AlignJustify;
    return Qt::AlignLeft;
}

Qt::Alignment v_align(const json& fmt) {
    auto it = fmt.find("valign");
    if (it == fmt.end() || !it->is_string()) return Qt::AlignVCenter;
    const std::string v = it->get<std::string>();
    if (v == "top") return Qt::AlignTop;
    if (v == "bottom") return Qt::AlignBottom;
    return Qt::AlignVCenter;
}

// An absent key counts as off. "bold" is therefore not read through here: in `render_on` its
// absence means the caller's default.
bool flag(const json& fmt, const char* key) {
    auto it = fmt.find(key);
    return it != fmt.end() && formatting::is_set(*it);
}

// The five setters render writes through: a table item, or one column of a
// tree item.
class Target {
public:
    virtual ~Target() = default;
    virtual void setFont(const QFont& f) = 0;
    virtual void setForeground(const QBrush& b) = 0;
    virtual void setBackground(const QBrush& b) = 0;
    virtual void setTextAlignment(Qt::Alignment a) = 0;
    virtual void setData(int role, const QVariant& v) = 0;
};

// Borrows the item, which stays owned elsewhere; the adapter lives on the stack for one `render`
// call.
class TableCell final : public Target {
public:
    explicit TableCell(QTableWidgetItem* ti) : ti_(ti) {}
    void setFont(const QFont& f) override { ti_->setFont(f); }
    void setForeground(const QBrush& b) override { ti_->setForeground(b); }
    void setBackground(const QBrush& b) override { ti_->setBackground(b); }
    void setTextAlignment(Qt::Alignment a) override { ti_->setTextAlignment(a); }
    void setData(int role, const QVariant& v) override { ti_->setData(role, v); }

private:
    QTableWidgetItem* ti_;
};

// Carries a column beside the item because a tree item keeps its font, brushes and data per
// column.
class TreeCell final : public Target {
public:
    TreeCell(QTreeWidgetItem* ti, int i) : ti_(ti), i_(i) {}
    void setFont(const QFont& f) override { ti_->setFont(i_, f); }
    void setForeground(const QBrush& b) override { ti_->setForeground(i_, b); }
    void setBackground(const QBrush& b) override { ti_->setBackground(i_, b); }
    void setTextAlignment(Qt::Alignment a) override { ti_->setTextAlignment(i_, a); }
    void setData(int role, const QVariant& v) override { ti_->setData(i_, role, v); }

private:
    QTreeWidgetItem* ti_;
    int i_;
};

void render_on(Target& t, const json& fmt_in, const QFont& base_font, bool default_bold, const QString& base_fill) {
    // Stands in for a format that is not an object, so the lookups below need no check of their
    // own. It is static because `fmt` is a reference and must not outlive what it refers to.
    static const json empty = json::object();
    const json& fmt = fmt_in.is_object() ? fmt_in : empty;

    // Starting from a copy of the base font means a missing family or size leaves the base value
    // in place.
    QFont f(base_font);
    if (auto it = fmt.find("font"); it != fmt.end() && it->is_string() && !it->get<std::string>().empty())
        f.setFamily(QString::fromStdString(it->get<std::string>()));
    if (auto size = format_size(fmt)) f.setPointSizeF(*size);
    // Three cases: the key is absent and `default_bold` decides, or it is present and its own
    // value decides. A cell that is bold by default can thus be made plain by a stored "bold" that
    // is off.
    if (auto it = fmt.find("bold"); it != fmt.end())
        f.setBold(formatting::is_set(*it));
    else
        f.setBold(default_bold);
    f.setItalic(flag(fmt, "italic"));
    f.setUnderline(flag(fmt, "underline"));
    t.setFont(f);

    const QString color = format_colour(fmt, "color");
    // An empty brush takes away an earlier colour, so the view's palette applies again.
    t.setForeground(color.isEmpty() ? QBrush() : QBrush(QColor(color)));

    QString fill = format_colour(fmt, "fill");
    // A stored fill wins over `base_fill`, which must pass the same colour test before it reaches
    // QColor.
    if (fill.isEmpty() && text::is_hex_colour(base_fill)) fill = base_fill;
    t.setBackground(fill.isEmpty() ? QBrush() : QBrush(QColor(fill)));

    t.setTextAlignment(h_align(fmt) | v_align(fmt));
    // Written even when false, or an item once wrapped would stay so for `GridDelegate::wraps`.
    t.setData(WRAP_ROLE, flag(fmt, "wrap"));
}

}  // namespace

int spacing_extra(const QString& key) {
    // The comparison is exact: "relaxed" gives 14, while "Relaxed" matches nothing and gives the
    // fallback of 6.
    for (const auto& [k, px] : SPACING)
        if (key == QLatin1String(k)) return px;
    return 6;
}

std::optional<double> format_size(const json& fmt) {
    if (!fmt.is_object()) return std::nullopt;
    auto it = fmt.find("size");
    if (it == fmt.end()) return std::nullopt;
    std::optional<double> v;
    if (it->is_number())
        v = it->get<double>();
    else if (it->is_string())
        v = num::parse_double(QString::fromStdString(it->get<std::string>()));
    // The finiteness test cannot be dropped: NaN compares false with both bounds and would pass
    // them. Size 409 is accepted; 0 and 410 are not.
    if (!v || !std::isfinite(*v) || *v <= 0 || *v > MAX_POINT_SIZE) return std::nullopt;
    return v;
}

QString format_colour(const json& fmt, const char* key) {
    if (!fmt.is_object()) return QString();
    auto it = fmt.find(key);
    if (it == fmt.end() || !it->is_string()) return QString();
    const QString s = QString::fromStdString(it->get<std::string>());
    // QColor also understands names such as "red"; this test keeps them out, so a stored name
    // counts as no colour.
    return text::is_hex_colour(s) ? s : QString();
}

void render(QTableWidgetItem* ti, const json& fmt, const QFont& base_font, bool default_bold,
            const QString& base_fill) {
    if (!ti) return;
    TableCell t(ti);
    render_on(t, fmt, base_font, default_bold, base_fill);
}

void render(QTreeWidgetItem* ti, int i, const json& fmt, const QFont& base_font, bool default_bold,
            const QString& base_fill) {
    // A null item or a negative column names no cell, so nothing is written.
    if (!ti || i < 0) return;
    TreeCell t(ti, i);
    render_on(t, fmt, base_font, default_bold, base_fill);
}

// ---------------------------------------------------------------- delegate

bool printable(const QString& text) {
    // Shift or an arrow key pressed alone brings a key press with empty text, which must not count
    // as typing.
    if (text.isEmpty()) return false;
    // Tested by code point, since a character outside the basic plane is two QChars and neither
    // half is printable by itself.
    for (char32_t c : text.toUcs4()) {
        if (!QChar::isPrint(c)) return false;
        const auto cat = QChar::category(c);
        // `isPrint` accepts space separators, so a no-break space has to be turned away here.
        if ((cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph) &&
            c != U' ')
            return false;
    }
    return true;
}

Typing typing_of(const QEvent* e) {
    Typing out;
    if (!e) return out;
    if (e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<const QKeyEvent*>(e);
        // Shift is left out of the mask: a capital letter is still typing.
        if (printable(k->text()) && !(k->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)))
            out.text = k->text();
    } else if (e->type() == QEvent::InputMethod) {
        const auto* im = static_cast<const QInputMethodEvent*>(e);
        out.text = im->commitString();
        // Filled apart from `text`, because one input-method event can commit text and start a new
        // composition.
        out.composing = !im->preeditString().isEmpty();
    }
    return out;
}

// Hashes part of what `operator==` compares, which is allowed: equal keys still hash alike, and
// keys differing only in font or state collide and are told apart by equality. A field added to
// `SizeKey` must enter `operator==`; adding it here only spreads the keys better.
size_t qHash(const SizeKey& k, size_t seed) {
    return qHashMulti(seed, k.text, k.width, k.features, k.alignment, k.column_width, k.raw_text);
}

bool MemoSizeDelegate::size_key(const QStyleOptionViewItem& option, const QModelIndex& index, SizeKey& key) const {
    // Qt's delegate returns a size hint from the model as it is, so there is no layout to save.
    if (index.data(Qt::SizeHintRole).isValid()) return false;
    QStyleOptionViewItem opt = option;
    // The call is virtual: for a `GridDelegate` it also brings the wrap feature and elide mode,
    // which then become part of the key.
    initStyleOption(&opt, index);
    // The size of an icon or check box is not in the key, so such cells could not be told apart by
    // it.
    if (opt.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator)) return false;
    key.style = opt.widget ? opt.widget->style() : QApplication::style();
    key.text = opt.text;
    key.font = opt.font;
    key.width = opt.rect.width();
    key.sized = opt.rect.isValid();
    key.features = int(opt.features);
    key.alignment = int(opt.displayAlignment);
    key.elide = int(opt.textElideMode);
    key.decoration = int(opt.decorationPosition);
    key.state = int(opt.state);
    key.position = int(opt.viewItemPosition);
    key.direction = int(opt.direction);
    return true;
}

MemoSizeDelegate::MemoSizeDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // Without a widget as parent `view_` stays null, and sizes are dropped only by `forget` or
    // when the table is full.
    if (auto* w = qobject_cast<QWidget*>(parent)) {
        view_ = w;
        w->installEventFilter(this);
    }
}

bool MemoSizeDelegate::eventFilter(QObject* obj, QEvent* event) {
    if (obj == view_) {
        // A style sheet set on the view, or its style or font changed, sizes
        // the same texts otherwise.
        switch (event->type()) {
            case QEvent::StyleChange:
            case QEvent::FontChange:
            case QEvent::LayoutDirectionChange:
            case QEvent::Polish:
                forget();
                break;
            default:
                break;
        }
        return false;   // the view is no editor: its events are its own
    }
    // Editors opened by the delegate come through here too; Qt's filter handles their Enter, Tab,
    // Escape and loss of focus.
    return QStyledItemDelegate::eventFilter(obj, event);
}

QSize MemoSizeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    SizeKey key;
    if (!size_key(option, index, key)) return QStyledItemDelegate::sizeHint(option, index);
    return remembered(std::move(key), [&] { return QStyledItemDelegate::sizeHint(option, index); });
}

// An empty function is replaced by a default, "normal" spacing or gridlines on, so both members
// can be called unchecked. Calling an empty std::function throws, which `paint` would take as no
// gridlines.
GridDelegate::GridDelegate(QAbstractItemView* tree, SpacingFn spacing_fn, GridFn grid_fn)
    : MemoSizeDelegate(tree),
      _tree(tree),
      _spacing(spacing_fn ? std::move(spacing_fn) : SpacingFn([] { return QStringLiteral("normal"); })),
      _grid(grid_fn ? std::move(grid_fn) : GridFn([] { return true; })) {}

bool GridDelegate::wraps(const QModelIndex& index) const {
    // The cell's flag can turn wrapping on but not off: when it is false, the view's own setting
    // still decides.
    if (index.data(WRAP_ROLE).toBool()) return true;
    if (auto* tv = qobject_cast<QTableView*>(_tree)) return tv->wordWrap();
    if (auto* tr = qobject_cast<QTreeView*>(_tree)) return tr->wordWrap();
    return false;
}

int GridDelegate::column_width(int column) const {
    if (auto* tv = qobject_cast<QTableView*>(_tree)) return tv->columnWidth(column);
    if (auto* tr = qobject_cast<QTreeView*>(_tree)) return tr->columnWidth(column);
    return 0;
}

void GridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (wraps(index)) {
        option->features |= QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideNone;
    }
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    bool grid = false;
    try {
        grid = _grid();
    } catch (const std::exception&) {
        grid = false;   // a sheet setting that cannot be read draws no lines
    }
    // Pen and brush are put back at the end, so they do not leak into whatever is painted next.
    painter->save();
    const QRect r = option.rect;
    if (grid) {
        painter->setPen(QColor(GRID_COLOR));
        // A cell draws its right and bottom edges; its neighbours supply the others, and column 0
        // closes the left side.
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        if (index.column() == 0) painter->drawLine(r.topLeft(), r.bottomLeft());
    }
    if (!index.data(PARK_ROLE).toString().isEmpty()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(PARK_COLOR));
        // With a right edge at 100 and a top at 0 the corners are (92, 0), (100, 0) and (100, 8).
        painter->drawPolygon(QPolygon({QPoint(r.right() - 8, r.top()), QPoint(r.right(), r.top()),
                                       QPoint(r.right(), r.top() + 8)}));
    }
    if (index.data(LIST_ROLE).toBool() && (option.state & QStyle::State_HasFocus)) {
        painter->setPen(QColor(LIST_MARK_COLOR));
        painter->drawText(QRect(r.right() - 16, r.top(), 14, r.height()), Qt::AlignCenter,
                          QString::fromUtf8(LIST_MARK));
    }
    painter->restore();
}

QSize GridDelegate::text_size(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool wrapped = wraps(index);
    QString text;
    QFont font;
    int width = 0;
    if (wrapped) {
        text = index.data(Qt::DisplayRole).toString();
        const QVariant fv = index.data(Qt::FontRole);
        font = fv.canConvert<QFont>() && fv.isValid() ? fv.value<QFont>() : option.font;
        // A column of 120 pixels wraps at 110; one of 25, or the 0 of an unknown view, wraps at
        // 20, so the width stays positive.
        width = std::max(20, column_width(index.column()) - 10);
    }
    const auto size = [&] {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        if (wrapped) {
            const QRect br = QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
            // Qt's own hint is the lower bound: text measured at 48 pixels against a hint of 30
            // gives 52, against a hint of 60 it gives 60.
            s.setHeight(std::max(br.height() + 4, s.height()));
        }
        return s;
    };
    SizeKey key;
    if (!size_key(option, index, key)) return size();
    // The wrapped height depends on the column's width, which the option's rect need not carry.
    // Without these fields a resized column would get its old height back. Unwrapped cells keep -1
    // here.
    if (wrapped) {
        key.column_width = width;
        key.raw_text = text;
        key.raw_font = font;
    }
    return remembered(std::move(key), size);
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = text_size(option, index);
    int extra = 6;
    try {
        // Asked for outside the remembered size, so new spacing shows without `forget`. A text
        // height of 20 with "relaxed" gives 34.
        extra = spacing_extra(_spacing());
    } catch (const std::exception&) {
        extra = 6;
    }
    s.setHeight(s.height() + extra);
    return s;
}

}  // namespace hzn::ui::cell_style
