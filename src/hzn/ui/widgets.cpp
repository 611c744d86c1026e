/*
 * Ties records whose fields are reached by name to Qt editors: Form shows one record as labelled
 * fields, ListTable a list of records as rows. Values become text in shown() or a column's getter
 * and come back through write_text(), a setter or a parser chosen by the column's kind. Both
 * classes raise loading_ while filling widgets, so the resulting change signals are not taken for
 * edits. With a controller, a typed edit runs before_touch(), the write, touch() and then
 * edited(). Adding, deleting and moving rows change the binding first, then rebuild the table and
 * call structural().
 */
#include "hzn/ui/widgets.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "hzn/store.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QAbstractItemView>
#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace hzn::ui::widgets {

// ---------------------------------------------------------------- AnyRecord

json AnyRecord::get(std::string_view field) const {
    // An empty handle throws on get() and set() but answers false from has_field(), so code that
    // may hold no record tests the handle or has_field() first.
    if (!ptr_) throw hzn::KeyError(QStringLiteral("no record is bound"));
    return get_(ptr_.get(), field);
}

// Const concerns the handle, not the record: the write goes to what ptr_ points at, which is why a
// const AnyRecord& is enough for write_text().
void AnyRecord::set(std::string_view field, const json& value) const {
    if (!ptr_) throw hzn::KeyError(QStringLiteral("no record is bound"));
    set_(ptr_.get(), field, value);
}

bool AnyRecord::has_field(std::string_view field) const { return ptr_ && has_(ptr_.get(), field); }

// ---------------------------------------------------------------- helpers

namespace {

// A value's text in a field or cell.
QString shown(const json& v) {
    if (v.is_null()) return QString();
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("Yes") : QStringLiteral("No");
    if (v.is_number_integer()) return num::fmt_int(v.get<long long>());
    if (v.is_number_float()) return num::fmt_g(v.get<double>(), 12);
    // Elements go through shown() again and are joined with a comma, a null leaving an empty
    // place: ["a", null, true] reads "a, , Yes".
    if (v.is_array()) {
        QStringList parts;
        for (const auto& e : v) parts << shown(e);
        return parts.join(QStringLiteral(", "));
    }
    // What is left, such as an object, shows as its JSON text.
    return QString::fromStdString(v.dump());
}

std::string key_of(const QString& key) { return key.toStdString(); }

// True while an editor is open on a cell: the view's editors are the widgets
// on its viewport, and one it has closed is hidden until it is deleted.
bool editor_open(const QAbstractItemView* view) {
    // isHidden() is true for a widget hidden itself, not for one whose window or page is out of
    // sight, so an editor left open in a table that is not on screen still counts.
    for (QObject* o : view->viewport()->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden()) return true;
    return false;
}

// The value a column's check is given for a typed text: none for an empty cell.
json checked_text(const QString& text) { return text.isEmpty() ? json(nullptr) : json(text.toStdString()); }

// Writes typed text into a field: as text when the field holds text, else as
// a number (blank: none).  Throws InvalidValue for a text that fits neither.
void write_text(const AnyRecord& r, const QString& key, const QString& text) {
    const std::string k = key_of(key);
    const json current = r.get(k);
    // The value held now decides the route. In an integer field "4" stores the integer 4, "4.5"
    // the float 4.5 and a blank null; in a float field "4" stores 4.0. The whole-number and size
    // tests come before the cast, so the conversion to long long is exact and in range.
    if (current.is_number()) {
        auto v = parse_float(text);
        if (current.is_number_integer() && v && std::floor(*v) == *v && std::fabs(*v) < 2147483647.0)
            r.set(k, json(static_cast<long long>(*v)));
        else
            r.set(k, v ? json(*v) : json(nullptr));
        return;
    }
    // A null says nothing about the field's type, so text is tried first and a number after the
    // field has refused text. If the text is no number either, parse_float() throws its own
    // InvalidValue to the caller.
    try {
        r.set(k, json(text.toStdString()));
    } catch (const hzn::InvalidValue&) {
        auto v = parse_float(text);   // an optional number field that is empty now
        r.set(k, v ? json(*v) : json(nullptr));
    }
}

// A combo box that asks for its entries again each time it opens.
class RefillCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Runs before the list is measured and shown: fit_popup() takes its width from the entries, so
    // they must be the fresh ones by then.
    std::function<void()> before_popup;
    void showPopup() override {
        if (before_popup) before_popup();
        fit_popup(this);
        QComboBox::showPopup();
    }
};

// Name of a dynamic property that marks a combo box as a closed list. The mark stays on the
// widget, so later refills by fill_choices() keep to it whoever calls them.
const char* const CLOSED_LIST = "hzn_closed_list";

// Replaces the entries while keeping the given text shown. Signals are blocked because clear() and
// the new selection would otherwise look like a pick by the user and be written to the record.
void fill_choices(QComboBox* cb, const QStringList& items, const QString& current) {
    QSignalBlocker block(cb);
    cb->clear();
    if (cb->property(CLOSED_LIST).toBool()) {
        // Only the list's values; a stored text outside them (an older file)
        // is still shown as it stands, and nothing is shown for none.
        cb->addItems(items);
        // With entries A and B, a stored "C" gives C, A, B with C selected. An empty text is not
        // found, so the index becomes -1 and the box shows nothing.
        if (!current.isEmpty() && !items.contains(current)) cb->insertItem(0, current);
        cb->setCurrentIndex(cb->findText(current));
        return;
    }
    // An open list starts with a blank entry, through which the user can clear the field. A text
    // that is not among the entries stays in an editable box as it is; a fixed box shows the blank
    // entry instead.
    cb->addItem(QString());
    cb->addItems(items);
    int i = cb->findText(current);
    if (i >= 0) cb->setCurrentIndex(i);
    else if (cb->isEditable()) cb->setEditText(current);
    else cb->setCurrentIndex(0);
    if (cb->isEditable()) {
        cb->setEditText(current);
        // A long text shows from its start in a narrow box.
        if (cb->lineEdit()) cb->lineEdit()->setCursorPosition(0);
    }
}

// The editor of a ListTable's combo column: one combo box, made while a cell
// is edited, in place of a combo box in every row.  The choices are asked for
// when the editor opens and again each time its list opens.  A fixed list
// commits at every pick, as its box in the row did; an editable one when the
// editing ends (Return, Tab, leaving the cell).
class ComboColumnDelegate : public QStyledItemDelegate {
public:
    // A closed list overrides editable: its box takes no typed text. The commit function receives
    // the row and the text, and the delegate itself holds no record.
    ComboColumnDelegate(QObject* parent, bool editable, bool closed, std::function<QStringList()> choices,
                        std::function<void(int, const QString&)> commit)
        : QStyledItemDelegate(parent), editable_(editable && !closed), closed_(closed), choices_(std::move(choices)),
          commit_(std::move(commit)) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* cb = new RefillCombo(parent);
        cb->setEditable(editable_);
        cb->setInsertPolicy(QComboBox::NoInsert);
        cb->setFrame(false);
        if (closed_) cb->setProperty(CLOSED_LIST, true);   // no blank entry (see close_list)
        // The text showing is passed back in, so opening the list refreshes the entries without
        // losing what was picked or typed.
        cb->before_popup = [this, cb] { fill_choices(cb, choices_(), cb->currentText()); };
        // commitData() makes the view call setModelData() while the editor stays open. Filling the
        // box on opening does not trigger this, since fill_choices() blocks its signals. The
        // const_cast is needed because createEditor() is const and the signal is not.
        if (!editable_) {
            auto* self = const_cast<ComboColumnDelegate*>(this);
            connect(cb, &QComboBox::currentTextChanged, self, [self, cb] { emit self->commitData(cb); });
        }
        return cb;
    }
    // Reads the cell's text, not the record, so the cell must be up to date first. fill_cell()
    // relies on this when it sets the text and then calls here to reset an open editor.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* cb = qobject_cast<QComboBox*>(editor)) fill_choices(cb, choices_(), index.data(Qt::DisplayRole).toString());
    }
    // The model is not written here. The text goes to combo_commit(), which changes the record and
    // then fills the cell from it, so a refused text does not stay in the cell.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        if (auto* cb = qobject_cast<QComboBox*>(editor)) commit_(index.row(), cb->currentText());
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        editor->setGeometry(option.rect);
    }

private:
    bool editable_;
    bool closed_;
    std::function<QStringList()> choices_;
    std::function<void(int, const QString&)> commit_;
};

}  // namespace

// Widens the drop-down list to its longest entry, up to 90 % of the screen's usable width; longer
// entries are cut with an ellipsis. With a longest text of 300 pixels, an average character of 7
// and a frame of 1, the width is 300 + 14 + 16 + 2 = 332, plus the scroll bar if there is one.
void fit_popup(QComboBox* cb) {
    if (!cb || !cb->view()) return;
    QAbstractItemView* view = cb->view();
    view->setTextElideMode(Qt::ElideRight);
    const QFontMetrics fm(view->font());
    int text = 0;
    for (int i = 0; i < cb->count(); ++i) text = std::max(text, fm.horizontalAdvance(cb->itemText(i)));
    // Item margins and frame, and the scroll bar of a list longer than it shows.
    int w = text + 2 * fm.averageCharWidth() + 16 + 2 * view->frameWidth();
    if (cb->count() > cb->maxVisibleItems()) w += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    QScreen* screen = cb->screen() ? cb->screen() : QGuiApplication::primaryScreen();
    if (screen) w = std::min(w, int(screen->availableGeometry().width() * 0.9));
    // Set anew at each call, so a list whose entries have become shorter gets a smaller minimum
    // again.
    view->setMinimumWidth(w);
}

// ---------------------------------------------------------------- page parts

void close_list(QComboBox* cb) {
    cb->setEditable(false);
    // The mark must be set before fill_choices() is called below, which chooses its branch by it.
    // The blank entry is filtered out of the items because a closed list offers none.
    cb->setProperty(CLOSED_LIST, true);
    QSignalBlocker block(cb);
    const QString current = cb->currentText();
    QStringList items;
    for (int i = 0; i < cb->count(); ++i)
        if (!cb->itemText(i).isEmpty()) items << cb->itemText(i);
    fill_choices(cb, items, current);
}

QWidget* heading(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName("heading");
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 6);
    v->setSpacing(2);
    auto* t = new QLabel(title, w);
    t->setObjectName("title");
    // Plain text keeps Qt from reading a title that contains tags as rich text; the subtitle is
    // treated the same way.
    t->setTextFormat(Qt::PlainText);
    v->addWidget(t);
    auto* s = new QLabel(subtitle, w);
    s->setObjectName("muted");
    s->setTextFormat(Qt::PlainText);
    s->setWordWrap(true);
    v->addWidget(s);
    if (subtitle.isEmpty()) s->hide();
    return w;
}

// The holder is made without a parent; adding it to the layout gives it one and with it an owner.
// The returned row belongs to the holder, so the caller adds widgets to it but does not delete it.
// Without a spacing both gaps are passed as -1.
flow::FlowLayout* flow_row(QVBoxLayout* layout, std::optional<int> spacing) {
    auto* holder = new QWidget;
    auto* row = new flow::FlowLayout(holder, 0, spacing.value_or(-1), spacing.value_or(-1));
    layout->addWidget(holder);
    return row;
}

// Blank means no value, not zero. A text that cannot be read, or reads as infinite or
// not-a-number, throws, so a returned number is finite. The message quotes the stripped text: " 1x
// " gives "'1x' is not a number."
std::optional<double> parse_float(const QString& text) {
    if (hzn::text::is_blank(text)) return std::nullopt;
    auto v = num::parse_double(text, false);
    if (!v || !std::isfinite(*v))
        throw hzn::InvalidValue(QStringLiteral("'") + hzn::text::strip(text) + QStringLiteral("' is not a number."));
    return v;
}

// ---------------------------------------------------------------- Form

struct Form::Field {
    QString key;
    // show_field() casts widget by this text without a check, so it must match the class of the
    // widget that was made.
    QString kind;   // line, text, combo, check, rank
    QWidget* widget = nullptr;
    Choices choices;
    RankOptions rank;
};

namespace {

// A field's handler, inside the guard: a failure is shown titled "Not
// accepted".  The form's controller is read when the handler runs (the form
// keeps it as a guarded pointer).
template <class F>
auto in_guard(QWidget* form, const QPointer<Controller>& ctl, F fn) {
    // ctl is captured by reference, so in_guard() must be given the form's own member; a local
    // pointer would be gone by the time the signal arrives.
    return [form, &ctl, fn = std::move(fn)](auto&&... args) {
        guard::run(Form::tr("Not accepted"), [&] { fn(std::forward<decltype(args)>(args)...); }, ctl.data(), form);
    };
}

}  // namespace

// Delegates with a touch function that holds the controller by a guarded pointer and does nothing
// once it is gone; a null controller gives an empty function. ctl_ is set in the body and serves
// the typed fields, while checks and ranks go through touch_.
Form::Form(Controller* ctl, QWidget* parent)
    : Form(std::function<void()>(ctl ? std::function<void()>([c = QPointer<Controller>(ctl)] {
                                           if (c) c->touch();
                                       })
                                     : std::function<void()>()),
           parent) {
    ctl_ = ctl;
}

Form::Form(std::function<void()> touch, QWidget* parent) : QWidget(parent), touch_(std::move(touch)) {
    layout_ = new QFormLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
}

// Called before the write, with typed() after it, both naming the same record address and field. A
// refused text returns between the two, so it is announced beforehand but not reported as a
// change.
void Form::typing(const QString& key) {
    if (ctl_) ctl_->before_touch(Controller::TouchSource{obj_.address(), key});
}

void Form::typed(const QString& key) {
    // A controller's touch learns the record and field, so that typing in one
    // field makes one undo step; a form over a copy calls its own touch.
    if (ctl_) ctl_->touch(Controller::TouchSource{obj_.address(), key});
    else if (touch_) touch_();
}

// Ends the controller's run of typing, so that later typing in the same field is not joined to it.
// Line edits come here from editingFinished, text and combo fields from the focus-out filter.
void Form::left_field() {
    if (ctl_) ctl_->end_typing();
}

// The event is observed and then passed on to the base class; swallowing it would keep the widget
// from handling its own loss of focus.
bool Form::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) left_field();
    return QWidget::eventFilter(watched, event);
}

Form::~Form() = default;

// For fields changed in one step rather than by typing. If set() throws, neither the touch nor
// edited() follows, and the exception reaches the guard around the field's handler, which titles
// it "Not accepted"; typed fields ignore such a refusal instead.
void Form::write(const QString& key, const json& value) {
    if (loading_ || !obj_) return;
    obj_.set(key_of(key), value);
    if (touch_) touch_();
    emit edited(key);
}

QLineEdit* Form::line(const QString& key, const QString& label) {
    auto* e = new QLineEdit(this);
    auto f = std::make_unique<Field>();
    f->key = key;
    f->kind = "line";
    f->widget = e;
    layout_->addRow(label, e);
    // textChanged, not textEdited: the field's own undo and redo (Ctrl+Z in
    // the field, its context menu) change the text without textEdited, and the
    // record must follow them too.  bind() fills the field while loading_.
    connect(e, &QLineEdit::textChanged, this, in_guard(this, ctl_, [this, key](const QString& t) {
        if (loading_ || !obj_) return;
        typing(key);
        // Half-typed text is normal here: on the way to "-5" a number field first receives "-",
        // which is no number. The refusal is passed over without a message, and the next keystroke
        // stores -5.
        try {
            write_text(obj_, key, t);
        } catch (const hzn::Error&) {
            return;   // the text does not fit the field; the record keeps its value
        }
        typed(key);
        emit edited(key);
    }));
    connect(e, &QLineEdit::editingFinished, this, &Form::left_field);
    fields_.push_back(std::move(f));
    // A field stays disabled until bind() supplies a record. Fields may be added before or after
    // binding, but one added later stays blank until the next bind().
    e->setEnabled(bool(obj_));
    return e;
}

QPlainTextEdit* Form::text(const QString& key, const QString& label, int height) {
    auto* e = new QPlainTextEdit(this);
    e->setFixedHeight(height);
    // Tab moves to the next field, as it does in the line fields, and does not enter a tab
    // character.
    e->setTabChangesFocus(true);
    auto f = std::make_unique<Field>();
    f->key = key;
    f->kind = "text";
    f->widget = e;
    layout_->addRow(label, e);
    // This signal carries no text, so the handler reads the whole text from the editor at each
    // change.
    connect(e, &QPlainTextEdit::textChanged, this, in_guard(this, ctl_, [this, key, e] {
        if (loading_ || !obj_) return;
        typing(key);
        try {
            write_text(obj_, key, e->toPlainText());
        } catch (const hzn::Error&) {
            return;
        }
        typed(key);
        emit edited(key);
    }));
    // QPlainTextEdit has no editingFinished signal; losing the focus takes its place as the end of
    // typing.
    e->installEventFilter(this);
    fields_.push_back(std::move(f));
    e->setEnabled(bool(obj_));
    return e;
}

QComboBox* Form::combo(const QString& key, const QString& label, Choices options, bool editable) {
    auto* cb = new RefillCombo(this);
    cb->setEditable(editable);
    cb->setInsertPolicy(QComboBox::NoInsert);
    auto f = std::make_unique<Field>();
    f->key = key;
    f->kind = "combo";
    f->widget = cb;
    f->choices = std::move(options);
    // The pointer stays good while fields_ grows: the vector moves its unique_ptrs, not the Field
    // objects they own.
    Field* raw = f.get();
    cb->before_popup = [this, raw, cb] {
        // The earlier value is put back, not plain false, so a refill that happens inside another
        // fill leaves the outer one protected.
        bool was = loading_;
        loading_ = true;
        fill_choices(cb, raw->choices.get(), cb->currentText());
        loading_ = was;
    };
    layout_->addRow(label, cb);
    connect(cb, &QComboBox::currentTextChanged, this, in_guard(this, ctl_, [this, key](const QString& t) {
        if (loading_ || !obj_) return;
        typing(key);
        try {
            write_text(obj_, key, t);
        } catch (const hzn::Error&) {
            return;
        }
        typed(key);
        emit edited(key);
    }));
    cb->installEventFilter(this);
    fields_.push_back(std::move(f));
    fill_choices(cb, raw->choices.get(), QString());
    cb->setEnabled(bool(obj_));
    return cb;
}

QCheckBox* Form::check(const QString& key, const QString& label) {
    auto* cb = new QCheckBox(this);
    auto f = std::make_unique<Field>();
    f->key = key;
    f->kind = "check";
    f->widget = cb;
    layout_->addRow(label, cb);
    // toggled also fires when show_field() sets the box; write() ignores that because loading_ is
    // raised during bind().
    connect(cb, &QCheckBox::toggled, this,
            in_guard(this, ctl_, [this, key](bool on) { write(key, json(on)); }));
    fields_.push_back(std::move(f));
    cb->setEnabled(bool(obj_));
    return cb;
}

QComboBox* Form::rank(const QString& key, const QString& label, RankOptions options) {
    auto* cb = new RefillCombo(this);
    cb->setEditable(false);
    auto f = std::make_unique<Field>();
    f->key = key;
    f->kind = "rank";
    f->widget = cb;
    f->rank = std::move(options);
    Field* raw = f.get();
    // The options are asked for at each opening, so ranks renamed or added since then appear. The
    // selection is taken from the record again, not from the entry showing.
    cb->before_popup = [this, raw] {
        bool was = loading_;
        loading_ = true;
        fill_rank(*raw);
        loading_ = was;
    };
    layout_->addRow(label, cb);
    connect(cb, &QComboBox::currentIndexChanged, this, in_guard(this, ctl_, [this, key, cb](int i) {
        if (loading_ || !obj_ || i < 0) return;
        QVariant d = cb->itemData(i);
        // A blank entry carries an invalid QVariant and stores null; an entry for rank 3 carries 3
        // and stores the integer 3.
        json v = d.isValid() && !d.isNull() ? json(d.toLongLong()) : json(nullptr);
        write(key, v);
    }));
    fields_.push_back(std::move(f));
    fill_rank(*raw);
    cb->setEnabled(bool(obj_));
    return cb;
}

// Rebuilds the list from the options and selects the entry equal to the record's value, the first
// one if several match. With ranks 1 and 2 listed, a stored 2 selects the second entry, a stored 5
// adds "5 (not in the list)" at the end, and a null selects a blank entry, put in front if the
// options have none.
void Form::fill_rank(Field& f) {
    auto* cb = static_cast<QComboBox*>(f.widget);
    QSignalBlocker block(cb);
    cb->clear();
    json value = obj_ && obj_.has_field(key_of(f.key)) ? obj_.get(key_of(f.key)) : json(nullptr);
    int pick = -1;
    bool has_empty = false;
    if (f.rank) {
        for (const auto& [v, label] : f.rank()) {
            if (v.is_null()) {
                cb->addItem(label, QVariant());
                has_empty = true;
            } else {
                cb->addItem(label, QVariant::fromValue(v.is_number() ? v.get<long long>() : 0LL));
            }
            // Compared as doubles, so a stored 2.0 matches the option 2.
            if (pick < 0 && v.is_number() && value.is_number() && v.get<double>() == value.get<double>())
                pick = cb->count() - 1;
            if (pick < 0 && v.is_null() && value.is_null()) pick = cb->count() - 1;
        }
    }
    if (pick < 0 && !value.is_null()) {
        // A rank no option carries: shown as itself, kept until the user picks.
        cb->addItem(shown(value) + QStringLiteral(" (not in the list)"), QVariant::fromValue(value.is_number() ? value.get<long long>() : 0LL));
        pick = cb->count() - 1;
    }
    // Reached with a null value and no blank option. A blank is added just for this case; once a
    // rank is stored, the next refill leaves it out and the user cannot return to blank.
    if (pick < 0 && !has_empty) {
        cb->insertItem(0, QString(), QVariant());
        pick = 0;
    }
    cb->setCurrentIndex(std::max(pick, 0));
}

// A field the record lacks is shown as null would be, that is, empty. For a check, a Boolean is
// taken as it is, while another value ticks the box if it has text to show: null and "" leave it
// clear, "x" ticks it.
void Form::show_field(Field& f) {
    const std::string k = key_of(f.key);
    json v = obj_ && obj_.has_field(k) ? obj_.get(k) : json(nullptr);
    if (f.kind == "line") static_cast<QLineEdit*>(f.widget)->setText(shown(v));
    else if (f.kind == "text") static_cast<QPlainTextEdit*>(f.widget)->setPlainText(shown(v));
    else if (f.kind == "combo") fill_choices(static_cast<QComboBox*>(f.widget), f.choices.get(), shown(v));
    else if (f.kind == "check") static_cast<QCheckBox*>(f.widget)->setChecked(v.is_boolean() ? v.get<bool>() : !v.is_null() && shown(v) != "");
    else if (f.kind == "rank") fill_rank(f);
}

// obj_ is replaced before the loop because show_field() reads it. loading_ covers the whole fill;
// without it, putting the new record's values into the widgets would count as edits of that
// record. An empty record clears and disables the fields.
void Form::bind(AnyRecord obj) {
    obj_ = std::move(obj);
    loading_ = true;
    for (auto& f : fields_) {
        show_field(*f);
        f->widget->setEnabled(bool(obj_));
    }
    loading_ = false;
}

// ---------------------------------------------------------------- Col

Col::Col(QString attr_, QString heading_, QString kind_, Choices options_, ColOptions more)
    : attr(std::move(attr_)), heading(std::move(heading_)), kind(std::move(kind_)), options(std::move(options_)),
      getter(std::move(more.getter)), setter(std::move(more.setter)), width(more.width),
      color(std::move(more.color)), check(std::move(more.check)), editable_combo(more.editable_combo),
      offer_blank(more.offer_blank) {}

// ---------------------------------------------------------------- ListTable

ListTable::ListTable(Controller* ctl, std::vector<Col> columns, Factory factory, ListTableOptions options,
                     QWidget* parent)
    : QWidget(parent), ctl_(ctl), columns_(std::move(columns)), factory_(std::move(factory)),
      options_(std::move(options)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    table = new QTableWidget(this);
    table->setColumnCount(int(columns_.size()));
    QStringList heads;
    for (const auto& c : columns_) heads << c.heading;
    table->setHorizontalHeaderLabels(heads);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionsMovable(false);
    table->setWordWrap(true);
    // The kind texts and field names are converted once here, because fill_cell() needs them for
    // every cell at each rebuild. info_ keeps the order of columns_, so one index serves both.
    info_.reserve(columns_.size());
    for (const auto& c : columns_) {
        ColInfo ci;
        if (c.kind == QLatin1String("int")) ci.kind = Kind::Int;
        else if (c.kind == QLatin1String("float")) ci.kind = Kind::Float;
        else if (c.kind == QLatin1String("bool")) ci.kind = Kind::Bool;
        else if (c.kind == QLatin1String("combo")) ci.kind = Kind::Combo;
        else if (c.kind == QLatin1String("computed")) ci.kind = Kind::Computed;
        ci.key = key_of(c.attr);
        info_.push_back(std::move(ci));
    }
    for (int i = 0; i < int(columns_.size()); ++i) {
        if (columns_[i].width) table->setColumnWidth(i, *columns_[i].width);
        if (columns_[i].kind != QLatin1String("combo")) continue;
        // setItemDelegateForColumn() takes no ownership, so the table is made the parent. The
        // lambdas capture the column's index and look it up in columns_ when they run, so the
        // choices are those of that moment.
        auto* d = new ComboColumnDelegate(
            table, columns_[i].editable_combo, !columns_[i].offer_blank,
            [this, i] { return columns_[size_t(i)].options.get(); },
            [this, i](int row, const QString& text) { combo_commit(row, i, text); });
        table->setItemDelegateForColumn(i, d);
    }
    // One column takes up the spare width: the one asked for if its index exists, else the last.
    if (options_.stretch_col && *options_.stretch_col >= 0 && *options_.stretch_col < int(columns_.size()))
        table->horizontalHeader()->setSectionResizeMode(*options_.stretch_col, QHeaderView::Stretch);
    else
        table->horizontalHeader()->setStretchLastSection(true);
    v->addWidget(table, 1);

    bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    // The label also serves, without its ellipsis, as the title of the guard around add().
    btn_add = new QPushButton(options_.add_label, this);
    btn_del = new QPushButton(tr("Delete"), this);
    bar->addWidget(btn_add);
    bar->addWidget(btn_del);
    // Without movable the two buttons are not made and the key filter is not installed;
    // sync_move() tests the pointers for this reason.
    if (options_.movable) {
        btn_up = new QPushButton(tr("Move up"), this);
        btn_down = new QPushButton(tr("Move down"), this);
        btn_up->setToolTip(tr("Move the selected row up (Alt+Up)"));
        btn_down->setToolTip(tr("Move the selected row down (Alt+Down)"));
        bar->addWidget(btn_up);
        bar->addWidget(btn_down);
        connect(btn_up, &QPushButton::clicked, this,
                guard::wrap_edit(tr("Move up"), [this](bool) { move_current(-1); }, ctl_, this));
        connect(btn_down, &QPushButton::clicked, this,
                guard::wrap_edit(tr("Move down"), [this](bool) { move_current(1); }, ctl_, this));
        table->installEventFilter(this);
    }
    bar->addStretch(1);
    v->addLayout(bar);

    // Adding and deleting change the study: a failure takes it back whole.
    connect(btn_add, &QPushButton::clicked, this,
            guard::wrap_edit(QString(options_.add_label).remove(QChar(0x2026)).trimmed(), [this](bool) { add(); },
                             ctl_, this));
    connect(btn_del, &QPushButton::clicked, this,
            guard::wrap_edit(tr("Delete"), [this](bool) { delete_current(); }, ctl_, this));
    connect(table, &QTableWidget::itemChanged, this, guard::wrap(tr("Not accepted"), [this](QTableWidgetItem* it) {
        if (!loading_ && it) cell_changed(it->row(), it->column());
    }, ctl_, this));
    // The buttons are brought up to date before the early return, so they follow during a fill as
    // well. Going to another column of the same row does not announce a selection.
    connect(table, &QTableWidget::currentCellChanged, this, [this](int row, int, int prev_row, int) {
        sync_move();
        if (loading_ || row == prev_row) return;
        emit selected(current());
    });
    sync_move();
}

ListTable::~ListTable() = default;

std::vector<AnyRecord> ListTable::items() const {
    std::vector<AnyRecord> out;
    if (!binding_) return out;
    for (size_t i = 0; i < binding_->size(); ++i) out.push_back(binding_->at(i));
    return out;
}

// Takes over the binding and drops the old one. The table still has its old current row when
// rebuild() reads it, so with row 2 current the new list's record at row 2 becomes current, if
// there is one.
void ListTable::bind_list(std::unique_ptr<ListBinding> binding) {
    binding_ = std::move(binding);
    rebuild();
}

// The row is checked against the binding, not the table, because the two differ in length between
// a change of the list and the rebuild that follows; a row past the end gives an empty record.
AnyRecord ListTable::current() const {
    if (!binding_) return {};
    int r = table->currentRow();
    if (r < 0 || size_t(r) >= binding_->size()) return {};
    return binding_->at(size_t(r));
}

bool ListTable::select(const AnyRecord& record) {
    if (!binding_) return false;
    for (size_t i = 0; i < binding_->size(); ++i)
        if (binding_->at(i) == record) {
            // Makes the cell current and then selects its row. From another row, or from none,
            // this also emits selected() unless loading_ is set.
            table->setCurrentCell(int(i), 0);
            table->selectRow(int(i));
            return true;
        }
    return false;
}

// A getter takes precedence over the attribute, and a field the record lacks gives a blank. The
// overload by index does the same with the key prepared in info_.
QString ListTable::cell_text(const AnyRecord& r, const Col& c) const {
    if (c.getter) return c.getter(r);
    if (!r.has_field(key_of(c.attr))) return QString();
    return shown(r.get(key_of(c.attr)));
}

QString ListTable::cell_text(const AnyRecord& r, size_t col) const {
    const Col& c = columns_[col];
    if (c.getter) return c.getter(r);
    const std::string& k = info_[col].key;
    if (!r.has_field(k)) return QString();
    return shown(r.get(k));
}

void ListTable::rebuild() {
    // Taken from the binding, which may have changed already, so this is the record now at the
    // current row. After B is deleted from A, B, C, row 1 holds C and C is selected; after the
    // last row is deleted nothing is.
    AnyRecord keep = current();
    loading_ = true;
    const int n = binding_ ? int(binding_->size()) : 0;
    // The cells the table has are filled again in place of new ones: each
    // is set as a new cell would be, and a value it holds already is not
    // set again.  The table is left as emptying it would leave it: no
    // current cell and nothing selected (the scroll position stays, as it
    // does through emptying until the view lays out its rows).  An open editor
    // belongs to the cell it was opened on: with one open, the table is
    // emptied first, which closes it.
    if (!reuse_cells_ || editor_open(table)) {
        table->setRowCount(0);
    } else {
        if (auto* sel = table->selectionModel()) sel->clear();
    }
    // Grows or shrinks the table at its end, so the cells of the rows that remain are still there
    // for fill_row() to reuse.
    table->setRowCount(n);
    for (int r = 0; r < n; ++r) fill_row(r);
    loading_ = false;
    // loading_ is down again by now, so restoring the row emits selected() even if the record is
    // the one that was selected before.
    if (keep) select(keep);
    sync_move();
}

// With an unchanged row count the cells are filled in place, and the current cell, selection and
// scroll position stay. A different count needs rebuild(), since rows must be added or dropped.
void ListTable::refresh() {
    if (!binding_ || table->rowCount() != int(binding_->size())) {
        rebuild();
        return;
    }
    loading_ = true;
    for (int r = 0; r < table->rowCount(); ++r) fill_row(r);
    loading_ = false;
}

void ListTable::fill_row(int row) {
    if (!binding_ || row < 0 || size_t(row) >= binding_->size()) return;
    const AnyRecord rec = binding_->at(size_t(row));
    for (int c = 0; c < int(columns_.size()); ++c) fill_cell(row, c, rec);
}

void ListTable::fill_cell(int row, int col) {
    if (!binding_ || row < 0 || size_t(row) >= binding_->size()) return;
    fill_cell(row, col, binding_->at(size_t(row)));
}

void ListTable::fill_cell(int row, int col, const AnyRecord& rec) {
    const Col& c = columns_[size_t(col)];
    const Kind kind = info_[size_t(col)].kind;
    // Kept and restored because fill_cell() also runs inside rebuild() and refresh(); setting
    // false here would let the remaining cells' changes through as edits.
    const bool was = loading_;
    loading_ = true;
    // A new cell is made whole before the table takes it: the table then
    // announces it once, not once for each of its flags, text and colour.
    // A cell the table has is told only what differs (a value set again as
    // it is announces nothing).
    auto* it = table->item(row, col);
    std::unique_ptr<QTableWidgetItem> fresh;
    if (!it) {
        fresh = std::make_unique<QTableWidgetItem>();
        it = fresh.get();
    }
    auto set_flags = [&](Qt::ItemFlags flags) {
        if (fresh || it->flags() != flags) it->setFlags(flags);
    };
    if (kind == Kind::Combo) {
        // The editable flag lets the view open the combo editor on the cell; the choice between
        // free text and a fixed list is made by the delegate.
        set_flags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        it->setText(cell_text(rec, size_t(col)));
        if (fresh) table->setItem(row, col, fresh.release());
        // An editor open on the cell shows the stored value again (after a
        // refusal, or a refill under it).
        const QModelIndex index = table->model()->index(row, col);
        // Must follow setText(), since setEditorData() reads the text from the cell.
        if (QWidget* ed = table->indexWidget(index)) {
            if (auto* d = table->itemDelegateForColumn(col)) d->setEditorData(ed, index);
        }
    } else {
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (kind == Kind::Bool) {
            const std::string& k = info_[size_t(col)].key;
            // A missing field counts as false, and a value that is not a Boolean leaves the box
            // unticked.
            json v = rec.has_field(k) ? rec.get(k) : json(false);
            it->setText(QString());
            set_flags(flags | Qt::ItemIsUserCheckable);
            it->setCheckState(v.is_boolean() && v.get<bool>() ? Qt::Checked : Qt::Unchecked);
        } else {
            // A computed column can be edited if it has a setter, which then turns the typed text
            // into changes of the record.
            if (kind != Kind::Computed || c.setter) flags |= Qt::ItemIsEditable;
            set_flags(flags);
            it->setText(cell_text(rec, size_t(col)));
        }
        QString fill = c.color ? c.color(rec) : QString();
        // A text that is no hex colour, the empty one included, sets an empty brush. In a reused
        // cell this removes the fill left from its previous content.
        if (text::is_hex_colour(fill)) it->setBackground(QColor(fill));
        else it->setBackground(QBrush());
        if (fresh) table->setItem(row, col, fresh.release());
    }
    loading_ = was;
}

// Puts the stored value back by filling the cell from the record, which still holds it because a
// refusal comes before the write or from a write that threw. fill_cell() raises loading_, so this
// does not count as another edit.
void ListTable::refuse(int row, int col, const QString& message) {
    if (ctl_) emit ctl_->status(message);
    prompt::warning(this, tr("Not accepted"), message);
    fill_cell(row, col);
}

void ListTable::cell_changed(int row, int col) {
    if (!binding_ || row < 0 || size_t(row) >= binding_->size()) return;
    const Col& c = columns_[size_t(col)];
    AnyRecord rec = binding_->at(size_t(row));
    auto* it = table->item(row, col);
    if (!it) return;
    const std::string k = key_of(c.attr);
    // Comes before the checks, so the controller hears of the edit while the record still has its
    // old value. A refused value returns without touch().
    if (ctl_) ctl_->before_touch(Controller::TouchSource{rec.address(), c.attr});
    try {
        if (c.kind == "bool") {
            json v = json(it->checkState() == Qt::Checked);
            // The check sees the converted value, as the record would store it, and its message
            // refuses the edit before the write.
            if (c.check) if (auto msg = c.check(v)) { refuse(row, col, *msg); return; }
            rec.set(k, v);
        } else if (c.kind == "computed") {
            if (!c.setter) return;
            c.setter(rec, it->text());
        } else if (c.kind == "float") {
            // A text that is no number throws here and is refused by the catch below, so the check
            // receives a finite number or null.
            auto v = parse_float(it->text());
            json jv = v ? json(*v) : json(nullptr);
            if (c.check) if (auto msg = c.check(jv)) { refuse(row, col, *msg); return; }
            rec.set(k, jv);
        } else if (c.kind == "int") {
            // Starts as null, so a blank cell stores no value. Any other text must parse as an
            // integer; "abc" is refused with "'abc' is not a whole number."
            json jv;
            if (!text::is_blank(it->text())) {
                auto v = num::parse_int(it->text());
                if (!v) throw hzn::InvalidValue(QStringLiteral("'") + text::strip(it->text()) +
                                                QStringLiteral("' is not a whole number."));
                jv = json(*v);
            }
            if (c.check) if (auto msg = c.check(jv)) { refuse(row, col, *msg); return; }
            rec.set(k, jv);
        } else {
            if (c.check) if (auto msg = c.check(checked_text(it->text()))) { refuse(row, col, *msg); return; }
            write_text(rec, c.attr, it->text());
        }
    } catch (const std::exception& e) {
        // Program errors carry their text as a QString; the what() of other exceptions is read as
        // UTF-8. Both are refused in the same way.
        auto* err = dynamic_cast<const hzn::Error*>(&e);
        refuse(row, col, err ? err->message() : QString::fromUtf8(e.what()));
        return;
    }
    if (ctl_) ctl_->touch(Controller::TouchSource{rec.address(), c.attr});
    loading_ = true;
    fill_row(row);   // computed neighbours and colours follow the edit
    loading_ = false;
    emit edited();
}

void ListTable::combo_commit(int row, int col, const QString& text) {
    // A commit that comes back while one runs (the focus leaving the editor
    // for a message box) is the same commit.
    if (loading_ || committing_ || !binding_ || row < 0 || size_t(row) >= binding_->size()) return;
    // Leaving the editor commits its text even if nothing was changed; stopping here keeps such a
    // visit from being reported as an edit.
    if (text == cell_text(binding_->at(size_t(row)), size_t(col))) return;   // nothing picked
    committing_ = true;
    // Clears the flag at every way out, an exception included; if it stayed set, later picks in
    // the table would be ignored.
    struct Reset { bool& f; ~Reset() { f = false; } } reset{committing_};
    combo_changed(row, col, text);
    // Tested again because a handler of edited() may have bound another list or removed rows
    // during combo_changed(). The cell is then filled from the record, which also brings an open
    // editor into line with it.
    if (binding_ && size_t(row) < binding_->size() && row < table->rowCount()) fill_cell(row, col);
}

void ListTable::combo_changed(int row, int col, const QString& text) {
    if (!binding_ || row < 0 || size_t(row) >= binding_->size()) return;
    const Col& c = columns_[size_t(col)];
    AnyRecord rec = binding_->at(size_t(row));
    if (ctl_) ctl_->before_touch(Controller::TouchSource{rec.address(), c.attr});
    try {
        // In a fixed list a text that is not among the present choices is dropped without a
        // message and the stored value shown again. An empty text passes, as it clears the field.
        if (!c.editable_combo && !text.isEmpty() && !c.options.get().contains(text)) {
            fill_cell(row, col);
            return;
        }
        if (c.check) if (auto msg = c.check(checked_text(text))) { refuse(row, col, *msg); return; }
        if (c.setter) c.setter(rec, text);
        else write_text(rec, c.attr, text);
    } catch (const std::exception& e) {
        auto* err = dynamic_cast<const hzn::Error*>(&e);
        refuse(row, col, err ? err->message() : QString::fromUtf8(e.what()));
        return;
    }
    if (ctl_) ctl_->touch(Controller::TouchSource{rec.address(), c.attr});
    emit edited();
}

void ListTable::add() {
    if (!binding_ || !factory_ || !isEnabled()) return;
    AnyRecord r = factory_();
    // The factory may return no record, and then nothing happens. It may also have put the record
    // into the list itself; the contains() test below keeps it from being appended twice.
    if (!r) return;
    if (!binding_->contains(r) && !binding_->append(r)) return;
    rebuild();
    select(r);
    // Reported once the table shows the new row as current, so a listener that asks for current()
    // gets the new record.
    if (ctl_) ctl_->structural();
    emit edited();
}

void ListTable::delete_current() {
    if (!binding_ || !isEnabled()) return;
    AnyRecord r = current();
    if (!r) return;
    if (options_.on_delete) {
        // The callback may ask first: when it was declined (the study and the
        // list are as they were), nothing is reported or rebuilt.
        const auto study = ctl_ ? ctl_->study() : nullptr;
        // Both sides of the callback are compared: the study object, its JSON text and the list.
        // One difference is enough, so a callback that changes the study elsewhere but leaves this
        // list alone is still reported.
        const std::string before = study ? store::study_json(*study) : std::string();
        const std::vector<AnyRecord> shown = items();
        options_.on_delete(r);
        if (binding_) binding_->prune();
        const auto after = ctl_ ? ctl_->study() : nullptr;
        const bool changed = after != study || (study && store::study_json(*study) != before) || items() != shown;
        if (!changed) return;
    } else {
        binding_->remove(r);
        binding_->prune();
    }
    rebuild();
    if (ctl_) ctl_->structural();
    emit edited();
}

void ListTable::sync_move() {
    if (!btn_up || !btn_down) return;
    const int r = table->currentRow();
    const int n = binding_ ? int(binding_->size()) : 0;
    // In a list of three, row 0 can go down, row 1 both ways and row 2 up; with no current row,
    // which is -1, both buttons are off.
    btn_up->setEnabled(r > 0 && r < n);
    btn_down->setEnabled(r >= 0 && r + 1 < n);
}

void ListTable::move_current(int d) {
    if (!options_.movable || !binding_ || !isEnabled() || (d != -1 && d != 1)) return;
    const int r = table->currentRow();
    if (r < 0 || size_t(r) >= binding_->size()) return;
    int to = r + d;
    QString why;
    if (options_.move_step) {
        // The function returns the target row, not a distance: from row 2 downwards it may answer
        // 4 to skip row 3. No answer becomes -1, which the range test below treats as no move, and
        // the reason it wrote into why goes to the status line.
        const std::optional<int> step = options_.move_step(r, d, why);
        to = step.value_or(-1);
    } else if (to < 0 || size_t(to) >= binding_->size()) {
        why = d < 0 ? tr("The row is the first one already.") : tr("The row is the last one already.");
    }
    if (to < 0 || size_t(to) >= binding_->size() || to == r) {
        // Nothing moves; the status line says why.
        if (ctl_ && !why.isEmpty()) emit ctl_->status(why);
        return;
    }
    const int column = std::max(table->currentColumn(), 0);
    const AnyRecord moved = binding_->at(size_t(r));
    binding_->move(size_t(r), size_t(to));
    // Makes the record now at the old row current first, as rebuild() goes by row number. If A at
    // the top of A, B, C moves down, B is selected briefly and the next call goes on to A in row
    // 1.
    rebuild();
    // The moved record's row stays current, in the same column.
    table->setCurrentCell(to, column);
    // A click on a button can take the focus from the table; giving it back lets Alt+Up and
    // Alt+Down work on the row straight away.
    table->setFocus(Qt::OtherFocusReason);
    if (ctl_) ctl_->structural();
    emit edited();
    // A handler of edited() may have filled the table again.
    if (current() != moved) select(moved);
}

bool ListTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* k = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out because arrow keys carry it on macOS. Alt together with
        // Shift or Ctrl does not match and goes on to the table.
        const bool alt_only = (k->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
        if (alt_only && (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)) {
            // The table takes the keys before a window command bound to them.
            event->accept();
            // One press can arrive twice, first as ShortcutOverride and then as KeyPress.
            // Accepting the first makes Qt deliver the second; moving at both would shift the row
            // two places.
            if (event->type() == QEvent::KeyPress) {
                const int d = k->key() == Qt::Key_Up ? -1 : 1;
                guard::run_edit(d < 0 ? tr("Move up") : tr("Move down"), [&] { move_current(d); }, ctl_, this);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace hzn::ui::widgets
