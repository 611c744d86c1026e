#pragma once
// Shared page widgets: the page heading, wrapping button rows, a form bound
// to one record and an editable table over a list of records.  Both edit the
// records in place through their fields by name and report every edit to the
// study controller.
#include "hzn/model.h"
#include "hzn/ui/flow.h"
#include "hzn/ui/host.h"

#include <QString>
#include <QStringList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

namespace hzn::ui::widgets {

// ---------------------------------------------------------------- records of any type

// A shared handle on a record of any model type, with access to its fields
// by name.  Two handles are equal when they hold the same record object.
class AnyRecord {
public:
    AnyRecord() = default;
    AnyRecord(std::nullptr_t) {}
    template <class T>
    AnyRecord(std::shared_ptr<T> p) {
        if (!p) return;
        ptr_ = std::move(p);
        type_ = &typeid(T);
        get_ = [](const void* o, std::string_view n) { return static_cast<const T*>(o)->get(n); };
        set_ = [](void* o, std::string_view n, const json& v) { static_cast<T*>(o)->set(n, v); };
        has_ = [](const void* o, std::string_view n) { return static_cast<const T*>(o)->has_field(n); };
    }

    explicit operator bool() const { return bool(ptr_); }
    bool operator==(const AnyRecord& other) const { return ptr_ == other.ptr_; }
    bool operator!=(const AnyRecord& other) const { return ptr_ != other.ptr_; }

    // The field's value in its map form; hzn::KeyError for an unknown field.
    json get(std::string_view field) const;
    // Writes a field from a loosely typed value; hzn::InvalidValue for a value
    // of the wrong type, hzn::KeyError for an unknown field.
    void set(std::string_view field, const json& value) const;
    bool has_field(std::string_view field) const;

    // The record as its own type, or nullptr when it is of another type.
    template <class T>
    std::shared_ptr<T> as() const {
        if (!ptr_ || *type_ != typeid(T)) return nullptr;
        return std::static_pointer_cast<T>(ptr_);
    }
    const void* address() const { return ptr_.get(); }
    const std::type_info* type() const { return type_; }

private:
    std::shared_ptr<void> ptr_;
    const std::type_info* type_ = nullptr;
    json (*get_)(const void*, std::string_view) = nullptr;
    void (*set_)(void*, std::string_view, const json&) = nullptr;
    bool (*has_)(const void*, std::string_view) = nullptr;
};

// ---------------------------------------------------------------- choices

// The entries of a drop-down: a fixed list or a function asked whenever the
// entries are needed (so edited pick-lists and a replaced study show).
class Choices {
public:
    Choices() = default;
    Choices(QStringList fixed) : fixed_(std::move(fixed)) {}
    Choices(std::initializer_list<QString> fixed) : fixed_(fixed) {}
    Choices(std::function<QStringList()> fn) : fn_(std::move(fn)) {}
    template <class F, class = std::enable_if_t<std::is_invocable_r_v<QStringList, F>>>
    Choices(F fn) : fn_(std::function<QStringList()>(std::move(fn))) {}
    QStringList get() const { return fn_ ? fn_() : fixed_; }
    bool empty() const { return !fn_ && fixed_.isEmpty(); }

private:
    QStringList fixed_;
    std::function<QStringList()> fn_;
};

// Lets the drop-down list of a box show its entries whole: as wide as the
// longest entry (at most most of the screen's width), and an entry still too
// long cut at its end, never in its middle.  Boxes of forms and record tables
// do it each time their list opens.
void fit_popup(QComboBox* cb);

// The (value, label) pairs of a rank choice; the value is a whole number or null.
using RankOptions = std::function<std::vector<std::pair<json, QString>>()>;

// ---------------------------------------------------------------- page parts

// A page's title block: the title over a one-line subtitle.
QWidget* heading(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

// Makes cb a closed pick-list: it offers only its values, with no blank
// entry and no free text; a stored text outside them is still shown as it
// stands.  For a Form's combo or a ListTable cell (ColOptions::offer_blank).
void close_list(QComboBox* cb);

// Appends a wrapping row at the end of a vertical layout and returns it; it
// takes addWidget(w) and addStretch(n) as a horizontal box layout does.
flow::FlowLayout* flow_row(QVBoxLayout* layout, std::optional<int> spacing = std::nullopt);

// None for a blank text, the number for a text that reads as one (blanks
// around it allowed); hzn::InvalidValue "'TEXT' is not a number." for any
// other text, NaN and infinities included.
std::optional<double> parse_float(const QString& text);

// ---------------------------------------------------------------- Form

// A form of labelled fields bound to one record.  On each user edit it writes
// the field named by the key on the bound record, in place, then calls the
// controller's touch(), then emits edited(key).  bind() writes nothing.
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(Controller* ctl, QWidget* parent = nullptr);
    // For a form over a copy: touch is called in place of a controller's.
    explicit Form(std::function<void()> touch, QWidget* parent = nullptr);
    ~Form() override;

    QLineEdit* line(const QString& key, const QString& label);
    QPlainTextEdit* text(const QString& key, const QString& label, int height = 60);
    QComboBox* combo(const QString& key, const QString& label, Choices options, bool editable = true);
    QCheckBox* check(const QString& key, const QString& label);
    QComboBox* rank(const QString& key, const QString& label, RankOptions options);

    // Binds every field to obj and shows its values; AnyRecord() empties them.
    void bind(AnyRecord obj);
    AnyRecord bound() const { return obj_; }

    // The label-and-field layout; takes addRow(label, widget).
    QFormLayout* layout_;

signals:
    void edited(const QString& key);

private:
    struct Field;
    void show_field(Field& f);
    void write(const QString& key, const json& value);
    void fill_rank(Field& f);

    // Announces an edit of the field to the controller, before it is written.
    void typing(const QString& key);
    // Reports an edit of the field: to the controller with the record and
    // field as its source, else through touch_.
    void typed(const QString& key);
    // Focus left a field: the controller's typing step closes.
    void left_field();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::function<void()> touch_;
    QPointer<Controller> ctl_;
    AnyRecord obj_;
    std::vector<std::unique_ptr<Field>> fields_;
    bool loading_ = false;
};

// ---------------------------------------------------------------- Col

using Getter = std::function<QString(const AnyRecord&)>;
using Setter = std::function<void(const AnyRecord&, const QString&)>;
using ColorFn = std::function<QString(const AnyRecord&)>;
// Given the parsed value (null for an empty cell): none accepts, a text refuses.
using CheckFn = std::function<std::optional<QString>(const json&)>;

struct ColOptions {
    Getter getter{};
    Setter setter{};
    std::optional<int> width{};
    ColorFn color{};
    CheckFn check{};
    bool editable_combo = true;
    // False for a closed pick-list: no blank entry (see close_list).
    bool offer_blank = true;
};

// One column of a ListTable.  Kinds: "" (text), "int", "float", "bool",
// "combo", "computed".
struct Col {
    Col(QString attr, QString heading, QString kind = QString(), Choices options = {}, ColOptions more = {});

    QString attr;
    QString heading;
    QString kind;
    Choices options;
    Getter getter;
    Setter setter;
    std::optional<int> width;
    ColorFn color;
    CheckFn check;
    bool editable_combo = true;
    bool offer_blank = true;
};

// ---------------------------------------------------------------- ListTable

// The bound list, seen without its element type.
class ListBinding {
public:
    virtual ~ListBinding() = default;
    virtual size_t size() const = 0;
    virtual AnyRecord at(size_t i) const = 0;
    virtual bool contains(const AnyRecord& r) const = 0;
    virtual bool append(const AnyRecord& r) = 0;    // false for a record of another type
    virtual void remove(const AnyRecord& r) = 0;
    virtual void move(size_t from, size_t to) = 0;
    // With a source list: drops from the bound list what the source no longer holds.
    virtual void prune() = 0;
};

template <class T>
class ListBindingOf : public ListBinding {
public:
    ListBindingOf(std::shared_ptr<model::List<T>> list, std::shared_ptr<model::List<T>> source)
        : list_(std::move(list)), source_(std::move(source)) {}
    size_t size() const override { return list_->size(); }
    AnyRecord at(size_t i) const override { return AnyRecord((*list_)[i]); }
    bool contains(const AnyRecord& r) const override {
        for (const auto& e : *list_) if (e.get() == r.address()) return true;
        return false;
    }
    bool append(const AnyRecord& r) override {
        auto t = r.as<T>();
        if (!t) return false;
        list_->push_back(t);
        return true;
    }
    void remove(const AnyRecord& r) override {
        for (auto it = list_->begin(); it != list_->end(); ++it)
            if (it->get() == r.address()) { list_->erase(it); return; }
    }
    void move(size_t from, size_t to) override {
        if (from >= list_->size() || to >= list_->size() || from == to) return;
        auto e = (*list_)[from];
        list_->erase(list_->begin() + long(from));
        list_->insert(list_->begin() + long(to), e);
    }
    void prune() override {
        if (!source_) return;
        std::erase_if(*list_, [&](const model::Ptr<T>& e) {
            for (const auto& s : *source_) if (s == e) return false;
            return true;
        });
    }

private:
    std::shared_ptr<model::List<T>> list_;
    std::shared_ptr<model::List<T>> source_;
};

// A shared pointer to a list inside a record that keeps the record alive.
template <class Owner, class T>
std::shared_ptr<model::List<T>> list_of(const std::shared_ptr<Owner>& owner, model::List<T>& list) {
    return std::shared_ptr<model::List<T>>(owner, &list);
}

// A factory making a new record of type T.
template <class T>
std::function<AnyRecord()> factory_of() {
    return [] { return AnyRecord(std::make_shared<T>()); };
}

struct ListTableOptions {
    QString add_label = QStringLiteral("Add");
    // Without it, delete removes the current record; with it, the record is
    // handed over and the callback alone decides (its result is not used).
    std::function<void(const AnyRecord&)> on_delete{};
    std::optional<int> stretch_col{};
    // For a list whose order means something: "Move up" and "Move down"
    // buttons after Delete, and Alt+Up / Alt+Down on the table, move the
    // current record one place (one structural change each).
    bool movable = false;
    // Where one move step takes the row at `from` (d is -1 or 1): the new
    // row, or none with the reason for the status line.  Without it a row
    // moves one place.
    std::function<std::optional<int>(int from, int d, QString& why)> move_step{};
};

// An editable table over a list of records: one row per record in list
// order, one column per Col.  Cell edits are reported with ctl->touch(), adds
// and deletes with ctl->structural(), both before edited().
class ListTable : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<AnyRecord()>;
    ListTable(Controller* ctl, std::vector<Col> columns, Factory factory, ListTableOptions options = {},
              QWidget* parent = nullptr);
    ~ListTable() override;

    // Binds the table to that very list (no copy).  With a source (the list
    // a filtered copy was taken from), a record the source no longer holds
    // after a delete is dropped from the bound list.
    template <class T>
    void set_items(std::shared_ptr<model::List<T>> list, std::shared_ptr<model::List<T>> source = nullptr) {
        bind_list(list ? std::make_unique<ListBindingOf<T>>(std::move(list), std::move(source)) : nullptr);
    }
    // The same for a list the caller keeps alive while it is bound.
    template <class T>
    void set_items(model::List<T>& list) {
        set_items(std::shared_ptr<model::List<T>>(std::shared_ptr<model::List<T>>(), &list));
    }
    void clear_items() { bind_list(nullptr); }
    // Lets go of the bound records and leaves the cells as they are: for a
    // hidden page whose study was replaced, which is filled again before it
    // is next shown (a refill into cells of the same shape is quick); the
    // main window does this for every page it does not show.
    // Until then the table has no current record and edits nothing.
    void release_records() { binding_.reset(); }

    std::vector<AnyRecord> items() const;
    const std::vector<Col>& columns() const { return columns_; }

    QTableWidget* table;
    QHBoxLayout* bar;
    QPushButton* btn_add;
    QPushButton* btn_del;
    // The move buttons of a movable table; null otherwise.
    QPushButton* btn_up = nullptr;
    QPushButton* btn_down = nullptr;

    AnyRecord current() const;
    // Re-reads every cell from the records without rebuilding the list of rows.
    void refresh();
    // What the add button does.
    void add();
    // What the delete button does.
    void delete_current();
    // Moves the current record d places (-1 up, 1 down) in the bound list; at
    // either end, or in a table that is not movable, nothing changes.  The
    // moved record's row stays current and takes the keyboard focus.
    void move_current(int d);
    // Selects the row of that record; false when the table does not show it.
    bool select(const AnyRecord& record);
    // A rebuild fills the cells the table has again (the default) or makes
    // every cell anew; the table shows the same either way.
    void set_cell_reuse(bool on) { reuse_cells_ = on; }

signals:
    void edited();
    void selected(hzn::ui::widgets::AnyRecord record);

protected:
    // Alt+Up and Alt+Down on the table move its current record.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bind_list(std::unique_ptr<ListBinding> binding);
    void rebuild();
    // The move buttons offer only a move there is room for.
    void sync_move();
    void fill_row(int row);
    void fill_cell(int row, int col);
    void fill_cell(int row, int col, const AnyRecord& rec);
    void cell_changed(int row, int col);
    // What the combo column's editor commits: an edit when the text differs
    // from the stored one.
    void combo_commit(int row, int col, const QString& text);
    void combo_changed(int row, int col, const QString& text);
    void refuse(int row, int col, const QString& message);
    QString cell_text(const AnyRecord& r, const Col& c) const;
    QString cell_text(const AnyRecord& r, size_t col) const;

    // A column's kind and field name, read once from its Col: cells ask
    // them for every row.
    enum class Kind { Text, Int, Float, Bool, Combo, Computed };
    struct ColInfo {
        Kind kind = Kind::Text;
        std::string key;
    };

    Controller* ctl_;
    std::vector<Col> columns_;
    std::vector<ColInfo> info_;
    Factory factory_;
    ListTableOptions options_;
    std::unique_ptr<ListBinding> binding_;
    bool loading_ = false;
    bool committing_ = false;
    bool reuse_cells_ = true;
};

}  // namespace hzn::ui::widgets

Q_DECLARE_METATYPE(hzn::ui::widgets::AnyRecord)
