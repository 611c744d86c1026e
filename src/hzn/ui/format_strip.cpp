/*
 * Applies character and cell formatting to the active sheet and shows that sheet's current format
 * in the same controls. Most commands end in _apply, which writes the change to each selected
 * cell, touches ctl, refreshes the sheet and calls sync to refill the controls. While sync does
 * so, _busy is set, so that the controls' own signals are not taken for edits. Subscript,
 * superscript and formulas go another way, through _text_fx, because they rewrite the text itself.
 * The format painter spans two calls: _painter stores a format and the next cell_clicked pastes
 * it.
 */
#include "hzn/ui/format_strip.h"

#include "core/numbers.h"
#include "hzn/formatting.h"
#include "hzn/text_effects.h"
#include "hzn/ui/cell_style.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/icons.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/theme.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QWidgetAction>
#include <cmath>
#include <utility>
#include <vector>

namespace hzn::ui::format_strip {

// ---------------------------------------------------------------- fonts

QString system_font_name() {
    const QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The name asked for comes first, then the one the font resolves to. Names with a leading dot
    // are the platform's internal ones and mean nothing to a reader, so when both are of that kind
    // a fixed wording is used.
    for (const QString& c : {f.family(), QFontInfo(f).family()})
        if (!c.isEmpty() && !c.startsWith(QLatin1Char('.'))) return c;
#ifdef Q_OS_MACOS
    return QStringLiteral("San Francisco");
#else
    return QStringLiteral("system font");
#endif
}

QStringList installed_families() {
    QStringList out;
    for (const QString& f : QFontDatabase::families()) {
        // A leading dot marks a hidden system face; a leading @ marks the Windows variant of a
        // font for vertical writing. Neither is a useful choice for a cell.
        if (f.startsWith(QLatin1Char('.')) || f.startsWith(QLatin1Char('@'))) continue;
        if (QFontDatabase::isPrivateFamily(f)) continue;
        out << f;
    }
    return out;
}

namespace {

// Makes the box editable as setEditable does, sized to its size hint, but
// without the styling setEditable's adjustSize() does on the spot: the box
// and its hidden list are styled where they are shown (the ribbon's boxes
// are made apart and styled there again; the ribbon's layout sizes them).
void make_editable(QComboBox* cb) {
    // Must come before setEditable, because the flag is what tells the box that it already has a
    // size.
    cb->setAttribute(Qt::WA_Resized);   // what adjustSize() leaves set
    cb->setEditable(true);
    cb->resize(cb->sizeHint());
}

}  // namespace

FontPicker::FontPicker(QWidget* parent, std::optional<QStringList> fams) : QComboBox(parent) {
    make_editable(this);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(24);
    setMinimumContentsLength(15);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setToolTip(QStringLiteral("Font: the fonts installed on this computer"));

    auto* model = new QStandardItemModel(this);
    families = fams ? *fams : installed_families();

    auto* sys = new QStandardItem(QStringLiteral("System font"));
    sys->setData(QString(""), Qt::UserRole);
    sys->setToolTip(QStringLiteral("The operating system's own font (") + system_font_name() +
                    QStringLiteral("): what a cell shows when it has no font of its own"));
    model->appendRow(sys);

    QStringList common;
    for (const char* c : COMMON_FONTS)
        if (families.contains(QString::fromLatin1(c))) common << QString::fromLatin1(c);
    // A font set in pixels reports a point size of -1, which setPointSizeF would refuse; 12 stands
    // in for it.
    const double pt = font().pointSizeF() > 0 ? font().pointSizeF() : 12.0;
    const bool faces = families.size() <= MAX_FACES;
    // A common font gets two rows, one in the short list at the top and one in the full list.
    // findData in set_family returns the first, so the short list's row is the one selected.
    for (const QStringList* list : {&common, &families})
        for (const QString& name : *list) {
            auto* it = new QStandardItem(name);
            it->setData(name, Qt::UserRole);
            if (faces) {
                QFont f(name);
                f.setPointSizeF(pt);
                it->setData(f, Qt::FontRole);
            }
            model->appendRow(it);
        }
    setModel(model);
    // The second position counts the first separator. With 3 common fonts, rows 1 to 3 hold them;
    // the separator at 1 moves them to 2 to 4, and the next one goes in at 3 + 2 = 5, just before
    // the full list. With no common fonts there is nothing to set apart.
    if (!common.isEmpty()) {
        insertSeparator(1);
        insertSeparator(int(common.size()) + 2);
    }

    QStringList completions;
    for (int i = 0; i < count(); ++i)
        if (!itemText(i).isEmpty()) completions << itemText(i);
    auto* comp = new QCompleter(completions, this);
    comp->setCaseSensitivity(Qt::CaseInsensitive);
    comp->setFilterMode(Qt::MatchContains);
    setCompleter(comp);
    view()->setMinimumWidth(300);
    // Until the list first opens its rows are measured as one: measured each
    // in its own face, they would load every installed font before the
    // window shows (showPopup measures them as they are).
    if (auto* list = qobject_cast<QListView*>(view())) list->setUniformItemSizes(true);

    connect(this, &QComboBox::activated, this, guard::wrap(QStringLiteral("Font"), [this](int i) { _chosen(i); }));
    connect(lineEdit(), &QLineEdit::returnPressed, this, guard::wrap(QStringLiteral("Font"), [this] { _typed(); }));
}

void FontPicker::showPopup() {
    // From here on each row is measured in its own face, which is put off until the user really
    // asks for the list.
    if (auto* list = qobject_cast<QListView*>(view())) list->setUniformItemSizes(false);
    QComboBox::showPopup();
}

void FontPicker::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter can make the base class emit both the line edit's returnPressed and the box's
        // activated for the same text. The flag makes _chosen ignore the second, so that _typed
        // alone reports the name and the format is applied once.
        in_return_ = true;
        QComboBox::keyPressEvent(e);
        in_return_ = false;
        return;
    }
    QComboBox::keyPressEvent(e);
}

void FontPicker::_chosen(int i) {
    if (in_return_) return;
    const QVariant v = itemData(i, Qt::UserRole);
    if (!v.isValid()) return;   // a separator
    emit family_chosen(v.toString());
}

void FontPicker::_typed() {
    const QString t = lineEdit()->text().trimmed();
    // Clearing the field, or leaving the label of the first row in it, means the cell gives up its
    // own font.
    if (t.isEmpty() || t.toLower().startsWith(QStringLiteral("system font"))) {
        emit family_chosen(QString());
        return;
    }
    const QString lt = t.toLower();
    // The match ignores case but the installed spelling is what is emitted: typing "arial" sends
    // "Arial" if that is the family's name. A name that matches nothing emits nothing, so a
    // half-typed font never reaches the cells.
    for (const QString& f : families)
        if (f.toLower() == lt) {
            emit family_chosen(f);
            return;
        }
}

void FontPicker::set_family(const QString& fam) {
    // This shows a format rather than choosing one, so the box must stay silent while its index
    // and text change.
    blockSignals(true);
    if (fam.isEmpty()) {
        setCurrentIndex(0);
        setToolTip(QStringLiteral("Font: the system font (") + system_font_name() + QStringLiteral(")"));
    } else {
        const int row = findData(fam, Qt::UserRole);
        if (row >= 0) {
            setCurrentIndex(row);
            setToolTip(QStringLiteral("Font: ") + fam);
        } else {
            // The cell keeps a font this computer lacks: its name is shown as plain text without a
            // row, instead of falling back to another family that would misstate the cell.
            setEditText(fam);
            setToolTip(QStringLiteral("Font: ") + fam +
                       QStringLiteral(" (not installed on this computer; shown in a substitute)"));
        }
    }
    // Puts the start of a long name in view; otherwise the field could show only its end.
    if (lineEdit()) lineEdit()->setCursorPosition(0);
    blockSignals(false);
}

// ---------------------------------------------------------------- the strip

namespace {

// Any kind other than sub and sup counts as formulas. _fx_report compares against this exact word
// to choose its sentence, so the two must change together.
QString kind_label(const QString& kind) {
    if (kind == QLatin1String("sub")) return QStringLiteral("subscript");
    if (kind == QLatin1String("sup")) return QStringLiteral("superscript");
    return QStringLiteral("formulas");
}

// Python's str.capitalize.
QString capitalize(const QString& s) {
    // The rest is lowered too, so "the H2S cell" would become "The h2s cell". Text passed through
    // here should hold no names or formulas; "3 cell(s)" comes out unchanged.
    if (s.isEmpty()) return s;
    return s.left(1).toUpper() + s.mid(1).toLower();
}

bool truthy(const json& f, const char* key) {
    auto it = f.find(key);
    return it != f.end() && formatting::is_set(*it);
}

// A value of another type counts as missing, since get<std::string>() would throw on it.
QString text_of(const json& f, const char* key, const char* fallback) {
    auto it = f.find(key);
    if (it != f.end() && it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromLatin1(fallback);
}

}  // namespace

// The host may be null: the strip then has no parent, no pages and nowhere to register its
// commands, which is why main and ctl are tested wherever they are used. The boxes and buttons are
// made without a parent so that the ribbon can take them later.
FormatStrip::FormatStrip(Host* main_, std::optional<QStringList> families)
    : QObject(main_ ? main_->window_widget() : nullptr), main(main_), ctl(main_ ? main_->ctl() : nullptr) {
    _painter_fmt.reset();
    _busy = false;

    font = new FontPicker(nullptr, std::move(families));
    connect(font, &FontPicker::family_chosen, this, [this](const QString& fam) {
        guard::run(QStringLiteral("Font"), [&] { _apply({{"font", fam.isEmpty() ? json(nullptr) : json(fam)}}); },
                   ctl, dialog_parent());
    });

    size = new QComboBox;
    make_editable(size);
    for (const char* s : SIZES) size->addItem(QString::fromLatin1(s));
    size->setMinimumContentsLength(4);
    size->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    size->setToolTip(QStringLiteral("Font size (points)"));
    // Enter in the field makes the box activate the typed entry (adding it at
    // the bottom when new), so `activated` alone covers both paths once.
    connect(size, &QComboBox::activated, this, guard::wrap(QStringLiteral("Font size"), [this](int) { _size(); }, ctl));

    // Set before the buttons are made, because _color_button paints its icon from these.
    text_color = QStringLiteral("#b91c1c");
    fill_color = QStringLiteral("#fff2cc");
    color_btn = _color_button(QStringLiteral("text"));
    fill_btn = _color_button(QStringLiteral("fill"));

    spacing = new QComboBox;
    for (const auto& [key, label] : cell_style::SPACING_LABEL)
        spacing->addItem(QString::fromLatin1(label), QString::fromLatin1(key));
    spacing->setToolTip(QStringLiteral("Row spacing of the worksheet"));
    // Connected after the items are added, as the first addItem already changes the index. This
    // signal also fires when the index is set from code, unlike activated, so _spacing has to
    // check _busy.
    connect(spacing, &QComboBox::currentIndexChanged, this,
            guard::wrap(QStringLiteral("Row spacing"), [this](int i) { _spacing(i); }, ctl));

    // The destructor deletes those of these that still have no parent by then.
    owned_ = {font, size, color_btn, fill_btn, spacing};

    act("fmt_bold", "Bold", "bold", [this] { _toggle("bold"); }, "Ctrl+B", true);
    act("fmt_sub", "Subscript", "subscript", [this] { _text_fx("sub"); }, "Ctrl+=", false,
        QString::fromUtf8("H₂S: the selected characters (or the selected cells) in subscript"));
    act("fmt_sup", "Superscript", "superscript", [this] { _text_fx("sup"); }, "Ctrl+.", false,
        QString::fromUtf8("m³, 10⁻⁴: the selected characters (or cells) in superscript"));
    act("fmt_formulas", "Formulas & units", "formula", [this] { _text_fx("formulas"); }, QString(), false,
        QString::fromUtf8("Write chemical formulas, m²/m³ and powers of ten properly in the selected cells: "
                          "H2S → H₂S, m3/h → m³/h, 1E-4 → 1×10⁻⁴"));
    act("fmt_italic", "Italic", "italic", [this] { _toggle("italic"); }, "Ctrl+I", true);
    act("fmt_underline", "Underline", "underline", [this] { _toggle("underline"); }, "Ctrl+U", true);
    struct Align { const char* value; const char* icon; const char* label; const char* key; };
    for (const Align& a : {Align{"left", "align_left", "Align left", "halign"},
                           Align{"center", "align_center", "Centre", "halign"},
                           Align{"right", "align_right", "Align right", "halign"},
                           Align{"justify", "align_justify", "Justify", "halign"},
                           Align{"top", "valign_top", "Top", "valign"},
                           Align{"middle", "valign_middle", "Middle", "valign"},
                           Align{"bottom", "valign_bottom", "Bottom", "valign"}}) {
        // Copied into strings that the handler keeps by value. The alignment commands are not in
        // an exclusive group: a click flips just its own check mark, and the sync at the end of
        // _apply sets all of them again from the cell's format.
        const std::string key = a.key, value = a.value;
        act(QStringLiteral("fmt_") + a.value, a.label, a.icon, [this, key, value] { _apply({{key, value}}); },
            QString(), true);
    }
    act("fmt_wrap", "Wrap text", "wrap", [this] { _toggle("wrap"); }, QString(), true,
        "Wrap the selected cells onto several lines");
    act("fmt_clear", "Clear formatting", "clear_format", [this] { _clear(); });
    act("fmt_painter", "Format painter", "painter", [this] { _painter(); }, QString(), true,
        "Copy the current cell's format, then click the cells to paint");

    // Runs last, because attach_page looks the commands up in main->acts and they must all be
    // there. Pages built later have to be attached by their own call.
    for (const char* key : {"worksheet", "lopa"})
        if (QWidget* page = main ? main->built_page(QString::fromLatin1(key)) : nullptr) attach_page(page);
}

void FormatStrip::attach_page(QWidget* page) {
    // Call once for each page: a second call would add a second Esc shortcut, and with two enabled
    // on the same key Qt reports an ambiguity instead of activating either.
    if (!page || !main) return;
    // The commands with a key of their own work while the focus is in the page.
    for (const char* key : {"fmt_bold", "fmt_italic", "fmt_underline", "fmt_sub", "fmt_sup", "fmt_formulas",
                            "fmt_wrap", "fmt_clear", "fmt_painter", "fmt_left", "fmt_center", "fmt_right",
                            "fmt_justify", "fmt_top", "fmt_middle", "fmt_bottom"})
        if (QAction* a = main->acts.value(QString::fromLatin1(key)); a && !a->shortcut().isEmpty())
            page->addAction(a);
    // Esc cancels an armed painter, as its status line promises: while the
    // command is on, Esc on the worksheet and LOPA pages triggers it; at other
    // times Esc is left to editors and pop-ups.
    if (QAction* painter = main->acts.value("fmt_painter")) {
        auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), page);
        esc->setContext(Qt::WidgetWithChildrenShortcut);
        // The painter may already be armed when a page is attached, so the first state is read
        // here; toggled keeps it up to date afterwards.
        esc->setEnabled(painter->isChecked());
        connect(painter, &QAction::toggled, esc, &QShortcut::setEnabled);
        // Uses trigger rather than setChecked(false): only trigger emits triggered, which runs
        // _painter and drops the stored format.
        connect(esc, &QShortcut::activated, painter, [painter] {
            if (painter->isChecked()) painter->trigger();
        });
    }
}

FormatStrip::~FormatStrip() {
    // Widgets the ribbon never took are still ours.
    for (auto& w : owned_)
        if (w && !w->parentWidget()) delete w.data();
}

QWidget* FormatStrip::dialog_parent() const { return main ? main->window_widget() : nullptr; }

void FormatStrip::status(const QString& text) {
    if (ctl) emit ctl->status(text);
}

// Makes a command, registers it under key in main->acts and returns it. The shortcut works only
// while the focus is in a widget the action was added to, which is attach_page's job. The handler
// gets no checked state: _toggle reads the sheet and _painter reads the action.
QAction* FormatStrip::act(const QString& key, const QString& text, const QString& ico, std::function<void()> fn,
                          const QString& shortcut, bool checkable, const QString& tip) {
    auto* a = new QAction(icons::icon(ico), text, dialog_parent());
    a->setCheckable(checkable);
    // The pages built so far; a page built later takes them in attach_page().
    QWidget* pages[2] = {main ? main->built_page(QStringLiteral("worksheet")) : nullptr,
                         main ? main->built_page(QStringLiteral("lopa")) : nullptr};
    QString tt = text;
    if (!shortcut.isEmpty()) {
        const QKeySequence seq(shortcut);
        a->setShortcut(seq);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        tt += QStringLiteral("  (") + seq.toString() + QStringLiteral(")");
    }
    if (!tip.isEmpty()) tt += QStringLiteral("\n") + tip;
    a->setToolTip(tt);
    QString title = text;
    connect(a, &QAction::triggered, this, guard::wrap(title, [fn](bool) { fn(); }, ctl, dialog_parent()));
    if (main) {
        // A command already under this key gives way: off the pages and
        // without its shortcut, so the key never becomes ambiguous.
        if (QAction* old = main->acts.value(key); old && old != a) {
            for (QWidget* p : pages)
                if (p) p->removeAction(old);
            old->setShortcut(QKeySequence());
        }
        main->acts.insert(key, a);
    }
    return a;
}

QToolButton* FormatStrip::_color_button(const QString& kind) {
    const bool text = kind == QLatin1String("text");
    auto* b = new QToolButton;
    b->setObjectName(QStringLiteral("ribbonSmall"));
    b->setPopupMode(QToolButton::MenuButtonPopup);
    b->setIconSize(QSize(18, 18));
    b->setToolTip(text ? QStringLiteral("Text colour") : QStringLiteral("Highlight / cell fill"));
    b->setIcon(icons::color_icon(kind, text ? text_color : fill_color));
    connect(b, &QToolButton::clicked, this,
            guard::wrap(b->toolTip(), [this, kind](bool) { _use_color(kind); }, ctl, dialog_parent()));
    // The menu is a window of its own (as every pop-up menu shows), not a
    // child of the button: moved into the ribbon, the button does not take
    // the menu and its swatches along to be styled again; it goes with the
    // button.
    auto* menu = new QMenu;
    // With the menu as context, the connection goes if the menu is destroyed first, so it cannot
    // be deleted twice.
    connect(b, &QObject::destroyed, menu, [menu] { delete menu; });
    auto* panel = new QWidget;
    auto* grid = new QGridLayout(panel);
    grid->setSpacing(2);
    grid->setContentsMargins(6, 6, 6, 6);
    std::vector<std::pair<QToolButton*, QString>> swatches;
    for (int i = 0; i < int(SWATCHES.size()); ++i) {
        const QString c = QString::fromLatin1(SWATCHES[i]);
        auto* sw = new QToolButton(panel);
        sw->setFixedSize(20, 20);
        sw->setToolTip(c);
        swatches.emplace_back(sw, c);
        connect(sw, &QToolButton::clicked, this, guard::wrap(b->toolTip(), [this, menu, kind, c](bool) {
                    // A click on a widget inside a menu does not close the menu by itself.
                    menu->close();
                    _pick(kind, c);
                }, ctl, dialog_parent()));
        // Ten to a row: swatch 23 lands in row 2, column 3, both counted from 0.
        grid->addWidget(sw, i / 10, i % 10);
    }
    // The action takes ownership of the panel and belongs to the menu, so the swatches live as
    // long as the menu that styles them.
    auto* wa = new QWidgetAction(menu);
    wa->setDefaultWidget(panel);
    menu->addAction(wa);
    QAction* more = menu->addAction(QString::fromUtf8("More colours…"));
    connect(more, &QAction::triggered, this,
            guard::wrap(b->toolTip(), [this, kind](bool) { _more(kind); }, ctl, dialog_parent()));
    QAction* none = menu->addAction(kind == QLatin1String("fill") ? QStringLiteral("No colour") : QStringLiteral("Automatic"));
    connect(none, &QAction::triggered, this,
            guard::wrap(b->toolTip(), [this, kind](bool) { _pick(kind, std::nullopt); }, ctl, dialog_parent()));
    // Each swatch is painted in its colour by a style sheet of its own, set
    // as the menu first opens: a widget with a style sheet of its own has its
    // style worked out again each time it or a parent of it moves, which the
    // forty swatches would otherwise have done as the window is built.
    connect(menu, &QMenu::aboutToShow, menu, [swatches] {
        for (const auto& [sw, colour] : swatches)
            sw->setStyleSheet(QStringLiteral("background:") + colour + QStringLiteral("; border:1px solid #9aa1ab;"));
    }, Qt::SingleShotConnection);
    b->setMenu(menu);
    theme::style_when_shown(menu);   // styled as it first pops up
    return b;
}

// A real colour is remembered and painted on the button, so the next plain click applies it again
// through _use_color. No colour writes null to the cells and leaves the button as it was: after
// red and then "Automatic", the button still offers red.
void FormatStrip::_pick(const QString& kind, const std::optional<QString>& colour) {
    const bool text = kind == QLatin1String("text");
    if (colour && !colour->isEmpty()) {
        (text ? text_color : fill_color) = *colour;
        (text ? color_btn : fill_btn)->setIcon(icons::color_icon(kind, *colour));
    }
    const json value = colour && !colour->isEmpty() ? json(*colour) : json(nullptr);
    _apply({{text ? "color" : "fill", value}});
}

void FormatStrip::_more(const QString& kind) {
    const bool text = kind == QLatin1String("text");
    const auto c = prompt::current().get_colour(dialog_parent(), QColor(text ? text_color : fill_color),
                                                text ? QStringLiteral("Text colour") : QStringLiteral("Fill colour"));
    // A cancelled dialog changes nothing. name() gives the #rrggbb form, so transparency is not
    // carried over.
    if (c && c->isValid()) _pick(kind, c->name());
}

void FormatStrip::_use_color(const QString& kind) {
    _pick(kind, kind == QLatin1String("text") ? text_color : fill_color);
}

// Null when the active sheet does not support cell formats, or when there is no host; callers take
// that as nothing to format.
FormatSheet* FormatStrip::sheet() const {
    return main ? dynamic_cast<FormatSheet*>(main->active_sheet()) : nullptr;
}

// ---------------------------------------------------------------- formatting the active sheet

void FormatStrip::_apply(const json& changes) {
    // The records are written first, as refresh_formats and sync both work from what is stored.
    // The final sync also puts right a control whose state moved with the click but does not match
    // the cell.
    if (_busy) return;
    FormatSheet* sh = sheet();
    if (!sh) return;
    const auto cells = sh->format_cells();
    if (cells.empty()) {
        status(QStringLiteral("Select the cells to format."));
        return;
    }
    for (const auto& [record, key] : cells) formatting::apply(record, key, changes);
    if (ctl) ctl->touch();
    sh->refresh_formats();
    sync();
}

void FormatStrip::_toggle(const QString& attr) {
    FormatSheet* sh = sheet();
    if (!sh) return;
    // The new value is the opposite of the one current format, not of each cell's own. In a mixed
    // selection with a bold current cell, every selected cell ends up not bold, rather than each
    // one being flipped.
    const json f = sh->current_format();
    const std::string k = attr.toStdString();
    _apply({{k, !truthy(f, k.c_str())}});
}

void FormatStrip::_text_fx(const QString& kind) {
    // Tries the narrowest target first: characters selected in a focused one-line field, then in a
    // focused text box, then whole selected cells. A read-only editor or one without a selection
    // is passed over. This relies on the editor still having the focus when the command runs.
    QWidget* w = QApplication::focusWidget();
    const QString label = kind_label(kind);
    if (auto* le = qobject_cast<QLineEdit*>(w); le && !le->isReadOnly() && le->hasSelectedText()) {
        // Taken before insert, which replaces the selection and moves the cursor. The new text can
        // differ in length: 1E-4 has 4 characters and 1×10⁻⁴ has 6, so with start 3 the selection
        // becomes 3 to 9.
        const int start = le->selectionStart();
        const auto [text, missed] = text_effects::apply(kind, le->selectedText());
        le->insert(text);
        le->setSelection(start, int(text.size()));
        _fx_report(label, missed);
        return;
    }
    QTextCursor cur;
    QWidget* box = nullptr;
    if (auto* pe = qobject_cast<QPlainTextEdit*>(w); pe && !pe->isReadOnly() && pe->textCursor().hasSelection()) {
        cur = pe->textCursor();
        box = pe;
    } else if (auto* te = qobject_cast<QTextEdit*>(w); te && !te->isReadOnly() && te->textCursor().hasSelection()) {
        cur = te->textCursor();
        box = te;
    }
    if (box) {
        const int start = cur.selectionStart();
        QString sel = cur.selectedText();
        // QTextCursor gives paragraph breaks as U+2029. The effects get ordinary newlines instead,
        // and insertText turns those back into paragraphs; each break counts as one position
        // either way, so the selection below still fits.
        sel.replace(QChar(0x2029), QLatin1Char('\n'));
        const auto [text, missed] = text_effects::apply(kind, sel);
        cur.insertText(text);
        cur.setPosition(start);
        cur.setPosition(start + int(text.size()), QTextCursor::KeepAnchor);
        // textCursor() returned a copy, so the new selection shows only once it is set on the
        // editor. The two classes have no common base that offers setTextCursor.
        if (auto* pe = qobject_cast<QPlainTextEdit*>(box))
            pe->setTextCursor(cur);
        else
            static_cast<QTextEdit*>(box)->setTextCursor(cur);
        _fx_report(label, missed);
        return;
    }
    auto* tr = main ? dynamic_cast<TextTransformSheet*>(main->active_sheet()) : nullptr;
    if (!tr) {
        status(QStringLiteral("Select the characters first (double-click the cell or use the formula bar)."));
        return;
    }
    // The sheet runs the effect over its selected cells and returns how many changed and how many
    // characters had no such form.
    const auto [changed, missed] =
        tr->transform_cells([kind](const QString& t) { return text_effects::apply(kind, t); });
    if (changed == 0) {
        status(QStringLiteral("Nothing to change in the selected cells. To ") + label +
               QStringLiteral(" part of a cell, select those characters first."));
        return;
    }
    _fx_report(label, missed, QString::number(changed) + QStringLiteral(" cell(s)"));
}

void FormatStrip::_fx_report(const QString& label, int missed, const QString& what) {
    QString msg;
    if (label == QLatin1String("formulas"))
        msg = QStringLiteral("Formulas and units written in ") + what + QStringLiteral(".");
    else
        msg = capitalize(what) + QStringLiteral(" in ") + label + QStringLiteral(".");
    // For 3 cells and 2 missed characters in subscript the line reads "3 cell(s) in subscript. 2
    // character(s) have no subscript form in Unicode and were left as they are."
    if (missed != 0)
        msg += QStringLiteral(" ") + QString::number(missed) + QStringLiteral(" character(s) have no ") + label +
               QStringLiteral(" form in Unicode and were left as they are.");
    status(msg);
}

void FormatStrip::_size() {
    // Reads the text, not the index, so typed sizes count as well. Text that is no number, or a
    // size outside 4 to 96 (both ends allowed), leaves the cells alone.
    const auto v = num::parse_double(size->currentText());
    if (!v || *v < 4 || *v > 96) return;
    _apply({{"size", *v}});
}

void FormatStrip::_clear() {
    FormatSheet* sh = sheet();
    if (!sh) return;
    for (const auto& [record, key] : sh->format_cells()) formatting::clear(record, key);
    if (ctl) ctl->touch();
    sh->refresh_formats();
    sync();
}

void FormatStrip::_spacing(int) {
    // sync sets this box too; without the check, merely showing a study's spacing would mark it as
    // an edit.
    if (_busy) return;
    if (ctl && ctl->study()) {
        json& sheet_cfg = ctl->study()->config->sheet;
        // Indexing by name throws on a JSON value such as an array or a string, so anything but an
        // object is replaced first.
        if (!sheet_cfg.is_object()) sheet_cfg = json::object();
        sheet_cfg["spacing"] = spacing->currentData().toString();
    }
    if (ctl) ctl->touch();
    // Spacing belongs to the study, not to cells, so it is saved even when no sheet that takes
    // formats is active.
    if (FormatSheet* sh = sheet()) sh->refresh_formats();
}

// ---------------------------------------------------------------- painter and state

void FormatStrip::_painter() {
    QAction* a = main ? main->acts.value("fmt_painter") : nullptr;
    FormatSheet* sh = sheet();
    // The check mark has already flipped when triggered arrives, so checked means just armed.
    // Switching off, by a second click or by Esc, comes here too and drops the format.
    if (a && a->isChecked() && sh) {
        _painter_fmt = sh->current_format();
        status(QStringLiteral("Format painter: click the cells to paint (Esc to cancel)."));
    } else {
        _painter_fmt.reset();
    }
}

void FormatStrip::cell_clicked() {
    // With no painter armed, a click just brings the controls in line with the cell. Otherwise the
    // selection is painted once and the painter disarms. Call this after the selection has moved,
    // because format_cells is read here.
    if (!_painter_fmt) {
        sync();
        return;
    }
    const json fmt = *_painter_fmt;
    FormatSheet* sh = sheet();
    if (sh)
        for (const auto& [record, key] : sh->format_cells()) formatting::paste(record, key, fmt);
    _painter_fmt.reset();
    // setChecked does not emit triggered, so _painter does not run and the format is dropped by
    // hand above. It does emit toggled, which turns the Esc shortcuts off.
    if (QAction* a = main ? main->acts.value("fmt_painter") : nullptr) a->setChecked(false);
    if (ctl) ctl->touch();
    if (sh) sh->refresh_formats();
    sync();
}

double FormatStrip::_default_size(FormatSheet* sh) {
    QWidget* view = sh ? sh->format_view() : nullptr;
    const QFont f = view ? view->font() : QApplication::font();
    // QFontInfo gives a point size even for a font set in pixels. It is rounded to the nearest
    // half point: 11.3 doubles to 22.6, rounds to 23 and becomes 11.5.
    const double pt = QFontInfo(f).pointSizeF();
    if (pt > 0) return std::nearbyint(pt * 2) / 2;
    return 10.0;
}

void FormatStrip::sync() {
    FormatSheet* sh = sheet();
    // Without a sheet the empty format makes every control show its default, and all of them are
    // disabled further down.
    const json f = sh ? sh->current_format() : json::object();
    // Clears the flag however the function is left; if an exception left it set, _apply and
    // _spacing would ignore the user from then on.
    struct Busy {
        bool& b;
        explicit Busy(bool& x) : b(x) { b = true; }
        ~Busy() { b = false; }
    } busy(_busy);

    // setChecked emits toggled but not triggered, so showing a state does not run its command. The
    // painter is not among the commands checked here: its mark says it is armed, not how the cell
    // looks.
    auto check = [this](const char* key, bool on) {
        if (QAction* a = main ? main->acts.value(QString::fromLatin1(key)) : nullptr) a->setChecked(on);
    };
    check("fmt_bold", truthy(f, "bold"));
    check("fmt_italic", truthy(f, "italic"));
    check("fmt_underline", truthy(f, "underline"));
    check("fmt_wrap", truthy(f, "wrap"));
    const QString h = text_of(f, "halign", "left"), v = text_of(f, "valign", "middle");
    for (const char* a : {"left", "center", "right", "justify"}) check((std::string("fmt_") + a).c_str(), h == a);
    for (const char* a : {"top", "middle", "bottom"}) check((std::string("fmt_") + a).c_str(), v == a);

    auto fit = f.find("font");
    font->set_family(fit != f.end() && fit->is_string() ? QString::fromStdString(fit->get<std::string>()) : QString());

    const auto stored = cell_style::format_size(f);
    // A cell without a size of its own shows the size it is drawn in by default. Setting the text
    // does not emit activated, so _size is not called.
    size->setCurrentText(num::fmt_g(stored ? *stored : _default_size(sh), 6));

    QString key = QStringLiteral("normal");
    if (ctl && ctl->study()) {
        const json& sheet_cfg = ctl->study()->config->sheet;
        if (auto it = sheet_cfg.find("spacing"); it != sheet_cfg.end() && it->is_string())
            key = QString::fromStdString(it->get<std::string>());
    }
    const int row = spacing->findData(key);
    // An unknown spacing gives -1, which would leave the box blank; the first entry is shown
    // instead.
    spacing->setCurrentIndex(row > 0 ? row : 0);

    const bool on = sh != nullptr;
    for (QWidget* w : {static_cast<QWidget*>(font), static_cast<QWidget*>(size), static_cast<QWidget*>(color_btn),
                       static_cast<QWidget*>(fill_btn), static_cast<QWidget*>(spacing)})
        w->setEnabled(on);
    // The host's map can hold other commands as well, so only those with this prefix are switched.
    if (main)
        for (auto it = main->acts.begin(); it != main->acts.end(); ++it)
            if (it.key().startsWith(QStringLiteral("fmt_")) && it.value()) it.value()->setEnabled(on);
}

}  // namespace hzn::ui::format_strip
