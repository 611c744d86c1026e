// The format strip in the fake host, with a fake sheet as the active sheet:
// its commands, controls, status lines, the format painter and sync.
#include "core/numbers.h"
#include "hzn/formatting.h"
#include "hzn/ui/format_strip.h"
#include "hzn/ui/icons.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"
#include "ui_format/fonts.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyleOptionComboBox>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QCompleter>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>
#include <gtest/gtest.h>

using namespace hzn::ui::format_strip;
using hzn::json;
using hzn::model::Item;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;

namespace {

// A sheet of a few items, one cell per item under the key "text"; `selected`
// names the cells format_cells reports, `current` the current cell.
class FakeSheet : public QWidget, public hzn::ui::FormatSheet {
public:
    // The items start without any format. The grid is a child of the sheet and serves only as the
    // widget whose font gives the default size.
    explicit FakeSheet(int n = 5) {
        for (int i = 0; i < n; ++i) items.push_back(std::make_shared<Item>());
        grid = new QTableWidget(1, 1, this);
    }
    // The cells share the items instead of copying them, so what the strip applies to a cell can
    // be read back through fmt().
    std::vector<hzn::ui::FormatCell> format_cells() const override {
        std::vector<hzn::ui::FormatCell> out;
        for (int i : selected) out.push_back({items[i], "text"});
        return out;
    }
    // A negative current index stands for no current cell and gives an empty format.
    json current_format() const override { return current < 0 ? json::object() : hzn::formatting::get(items[current], "text"); }
    // Only counts the calls, which lets the tests check that a change refreshes the sheet once and
    // not once per cell.
    void refresh_formats() override { ++refreshes; }
    QWidget* format_view() const override { return grid; }

    json fmt(int i) const { return hzn::formatting::get(items[i], "text"); }

    std::vector<std::shared_ptr<Item>> items;
    std::vector<int> selected{0};
    int current = 0;
    int refreshes = 0;
    QTableWidget* grid;
};

// A sheet that also rewrites whole cells, as the worksheet does.
class FakeTextSheet : public FakeSheet, public hzn::ui::TextTransformSheet {
public:
    // fn returns the new text and the number of characters it could not convert. Those are added
    // up even for a cell whose text stays the same, while changed counts only the cells that
    // really differ. "H2S" in subscript gives one changed cell and two missed characters, H and S.
    std::pair<int, int> transform_cells(const std::function<std::pair<QString, int>(const QString&)>& fn) override {
        int changed = 0, missed = 0;
        for (int i : selected) {
            auto [t, m] = fn(texts[i]);
            missed += m;
            if (t != texts[i]) {
                texts[i] = t;
                ++changed;
            }
        }
        return {changed, missed};
    }
    // Runs parallel to items: the same index names the text and the format of a cell, so the five
    // texts match the default of five items.
    QStringList texts{"H2S", "CO2", "plain", "q", "x"};
};

// A fixed list keeps the rows of the font box independent of the fonts installed on the machine.
// Arial, Times New Roman and Georgia also appear in the picker's block of common fonts.
const QStringList FAMILIES = {"DejaVu Sans", "Arial", "Zeta", "Georgia", "Times New Roman"};

struct StripFixture : ::testing::Test {
    // The controller comes before the host because the host is built with a pointer to it. Its
    // touches and statuses are how the tests see what a command did.
    FakeController ctl;
    FakeHost main{&ctl};
    FakeTextSheet* sheet = new FakeTextSheet;
    FakeSheet* lsheet = new FakeSheet(3);
    // Supplies the answers to dialogs and records which were shown, so that no real dialog waits
    // for a user.
    hzn::testing::ScriptedPrompter prompts;
    FormatStrip* strip = nullptr;

    void SetUp() override {
        // The pages are added before the strip is made, because the strip attaches its shortcut
        // actions to the sheet pages.
        main.add_page("worksheet", sheet);
        main.add_page("lopa", lsheet);
        main.add_page("overview", new QWidget);
        strip = new FormatStrip(&main, FAMILIES);
        main.format_strip = strip;
        show_sheet(sheet);
    }
    // Sets the active sheet first and then goes to its page. A null pointer, or any widget that is
    // neither sheet, leads to the overview.
    void show_sheet(QWidget* s) {
        main.active_sheet_ = s;
        main.go(s == sheet ? "worksheet" : s == lsheet ? "lopa" : "overview");
    }
    // A key that is not registered gives a null pointer, so trigger may be used only with keys
    // that the strip has added.
    QAction* a(const char* key) { return main.acts.value(key); }
    void trigger(const char* key) { a(key)->trigger(); }
};

TEST_F(StripFixture, SixteenCommandsWithLabelsIconsShortcutsAndTips) {
    struct Cmd { const char* key; const char* label; const char* icon; const char* shortcut; bool checkable; };
    const std::vector<Cmd> table = {
        {"fmt_bold", "Bold", "bold", "Ctrl+B", true}, {"fmt_sub", "Subscript", "subscript", "Ctrl+=", false},
        {"fmt_sup", "Superscript", "superscript", "Ctrl+.", false},
        {"fmt_formulas", "Formulas & units", "formula", "", false}, {"fmt_italic", "Italic", "italic", "Ctrl+I", true},
        {"fmt_underline", "Underline", "underline", "Ctrl+U", true}, {"fmt_left", "Align left", "align_left", "", true},
        {"fmt_center", "Centre", "align_center", "", true}, {"fmt_right", "Align right", "align_right", "", true},
        {"fmt_justify", "Justify", "align_justify", "", true}, {"fmt_top", "Top", "valign_top", "", true},
        {"fmt_middle", "Middle", "valign_middle", "", true}, {"fmt_bottom", "Bottom", "valign_bottom", "", true},
        {"fmt_wrap", "Wrap text", "wrap", "", true}, {"fmt_clear", "Clear formatting", "clear_format", "", false},
        {"fmt_painter", "Format painter", "painter", "", true}};
    int n = 0;
    // Adds 1 for each key with the prefix, so a command added to the strip without a row in the
    // table makes the count below fail.
    for (auto it = main.acts.begin(); it != main.acts.end(); ++it) n += it.key().startsWith("fmt_");
    EXPECT_EQ(n, 16);
    for (const auto& c : table) {
        SCOPED_TRACE(c.key);
        QAction* act = a(c.key);
        ASSERT_TRUE(act);
        EXPECT_EQ(act->text(), c.label);
        EXPECT_EQ(act->isCheckable(), c.checkable);
        EXPECT_EQ(act->parent(), &main);
        EXPECT_TRUE(hzn::ui::icons::known_names().contains(c.icon));
        EXPECT_EQ(act->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut)));
        // A shortcut limited to a widget works only where its action has been added, so each
        // action with a shortcut has to be on both sheet pages. The commands without one need no
        // place there.
        const bool on_pages = sheet->actions().contains(act) && lsheet->actions().contains(act);
        EXPECT_EQ(on_pages, *c.shortcut != 0);
        if (*c.shortcut) {
            // With this context the key works while the focus is in the page or in one of its
            // children, such as a cell editor, and leaves the other pages alone.
            EXPECT_EQ(act->shortcutContext(), Qt::WidgetWithChildrenShortcut);
            EXPECT_TRUE(act->toolTip().startsWith(QString(c.label) + "  (" + QKeySequence(c.shortcut).toString() + ")"));
        }
    }
    EXPECT_EQ(a("fmt_sub")->toolTip(), QString::fromUtf8("Subscript  (Ctrl+=)\nH₂S: the selected characters (or the "
                                                         "selected cells) in subscript"));
    EXPECT_EQ(a("fmt_formulas")->toolTip(),
              QString::fromUtf8("Formulas & units\nWrite chemical formulas, m²/m³ and powers of ten properly in the "
                                "selected cells: H2S → H₂S, m3/h → m³/h, 1E-4 → 1×10⁻⁴"));
    // A command with neither a shortcut nor an explanation shows its label alone as the tip. Wrap,
    // on the next line, has an explanation but no shortcut.
    EXPECT_EQ(a("fmt_center")->toolTip(), "Centre");
    EXPECT_EQ(a("fmt_wrap")->toolTip(), "Wrap text\nWrap the selected cells onto several lines");
}

TEST(StripReplacement, ACommandUnderAKeyGivesWay) {
    FakeController ctl;
    FakeHost main(&ctl);
    auto* ws = new QWidget;
    main.add_page("worksheet", ws);
    main.add_page("lopa", new QWidget);
    // Stands for a command that was registered under the same key, with the same shortcut, before
    // the strip is made.
    auto* old = new QAction("Old bold", &main);
    old->setShortcut(QKeySequence("Ctrl+B"));
    ws->addAction(old);
    main.acts.insert("fmt_bold", old);
    FormatStrip strip(&main, QStringList{});
    EXPECT_NE(main.acts.value("fmt_bold"), old);
    // Two actions with the same active shortcut in one page are ambiguous to Qt and neither is
    // triggered. The old one must therefore lose its key and leave the page.
    EXPECT_TRUE(old->shortcut().isEmpty());
    EXPECT_FALSE(ws->actions().contains(old));
}

TEST_F(StripFixture, CtrlBTogglesBoldInsideTheWorksheetPage) {
    main.show();
    auto* edit = new QLineEdit(sheet);
    edit->show();
    // Shortcuts limited to a widget depend on the focus, and the focus on an active window, so
    // both are set before the key is sent.
    QApplication::setActiveWindow(&main);
    edit->setFocus();
    QApplication::processEvents();
    sheet->selected = {0, 1};
    QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(sheet->fmt(0).value("bold", false), true);
    EXPECT_EQ(sheet->fmt(1).value("bold", false), true);
    // Two cells are changed by one key press, and that counts as one change to the study.
    EXPECT_EQ(ctl.touches, 1);
}

TEST_F(StripFixture, ApplyTogglesAndOneTouchPerChange) {
    sheet->selected = {0, 1, 2, 3, 4};
    sheet->current = 2;
    // Written to the item directly and not through the strip, so it adds no touch to the counts
    // below.
    hzn::formatting::apply(sheet->items[2], "text", {{"bold", true}});
    trigger("fmt_bold");   // the current cell is bold: all five become not bold
    // The fallback is true, so a cell passes only if "bold" is stored as false. A missing key
    // would fail.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sheet->fmt(i).value("bold", true), false) << i;
    EXPECT_EQ(ctl.touches, 1);
    EXPECT_EQ(sheet->refreshes, 1);
    EXPECT_FALSE(a("fmt_bold")->isChecked());
    // The current cell is no longer bold, so the same command now makes the whole selection bold.
    trigger("fmt_bold");
    EXPECT_TRUE(a("fmt_bold")->isChecked());   // sync after the change
    EXPECT_EQ(ctl.touches, 2);

    trigger("fmt_left");
    EXPECT_EQ(sheet->fmt(0).value("halign", ""), "left");
    trigger("fmt_bottom");
    EXPECT_EQ(sheet->fmt(0).value("valign", ""), "bottom");
    EXPECT_TRUE(a("fmt_bottom")->isChecked());
    // The vertical alignments exclude one another: choosing the bottom one must clear the mark on
    // the middle one.
    EXPECT_FALSE(a("fmt_middle")->isChecked());
    for (const char* k : {"fmt_italic", "fmt_underline", "fmt_wrap"}) trigger(k);
    EXPECT_TRUE(sheet->fmt(4).value("italic", false) && sheet->fmt(4).value("underline", false) &&
                sheet->fmt(4).value("wrap", false));
    // Two for bold, one for left, one for bottom and one each for italic, underline and wrap make
    // seven, whatever the number of selected cells.
    EXPECT_EQ(ctl.touches, 7);
    EXPECT_TRUE(ctl.statuses.isEmpty());
}

TEST_F(StripFixture, NoSelectionOrNoSheet) {
    sheet->selected = {};
    trigger("fmt_bold");
    // An empty selection gets a hint in the status line and leaves the study untouched.
    EXPECT_EQ(ctl.statuses, QStringList{"Select the cells to format."});
    EXPECT_EQ(ctl.touches, 0);
    // _clear with nothing selected still touches, refreshes and syncs.
    trigger("fmt_clear");
    EXPECT_EQ(ctl.touches, 1);
    EXPECT_EQ(sheet->refreshes, 1);

    // Without an active sheet the methods are called directly and must return with no touch and no
    // message.
    show_sheet(nullptr);
    ctl.statuses.clear();
    strip->_apply({{"bold", true}});
    strip->_toggle("bold");
    strip->_clear();
    EXPECT_EQ(ctl.touches, 1);
    EXPECT_TRUE(ctl.statuses.isEmpty());
    trigger("fmt_sub");
    // The text effects act on characters and do not need a sheet to give an answer, so here the
    // user is told what to select.
    EXPECT_EQ(ctl.statuses, QStringList{"Select the characters first (double-click the cell or use the formula bar)."});
    EXPECT_TRUE(prompts.shown.empty());
}

// Sizes from 4 to 96 are accepted with both ends included, and spaces around the number are
// ignored. Anything else, even "nan", is dropped without a touch or a message.
TEST_F(StripFixture, SizeBox) {
    struct Case { const char* text; json want; };
    const std::vector<Case> cases = {{"4", 4.0}, {"96", 96.0}, {"10.5", 10.5}, {" 12 ", 12.0}, {"3.5", nullptr},
                                     {"96.5", nullptr}, {"", nullptr}, {"abc", nullptr}, {"nan", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Clears the size left by the case before. Otherwise a rejected text would seem to have
        // stored the older value.
        hzn::formatting::clear(sheet->items[0], "text");
        const int before = ctl.touches;
        strip->size->setCurrentText(c.text);
        strip->_size();
        // A missing size reads as null, so the rejected cases check that nothing was stored at
        // all.
        EXPECT_EQ(sheet->fmt(0).value("size", json(nullptr)), c.want);
        EXPECT_EQ(ctl.touches - before, c.want.is_null() ? 0 : 1);
    }
    EXPECT_TRUE(ctl.statuses.isEmpty());

    // Choosing a row, or Enter in the field, applies once; typing alone does not.
    const int before = ctl.touches;
    strip->size->lineEdit()->setText("");
    QTest::keyClicks(strip->size, "22");
    // "22" is typed one key at a time, and 2 is a number on the way. Applying while typing would
    // touch the study before the user has finished.
    EXPECT_EQ(ctl.touches, before);
    QTest::keyClick(strip->size, Qt::Key_Return);   // keys reach the box, which passes them on
    EXPECT_EQ(ctl.touches, before + 1);
    EXPECT_EQ(sheet->fmt(0).value("size", 0.0), 22.0);
    EXPECT_EQ(strip->size->itemText(strip->size->count() - 1), "22");
    // Stands for picking a row in the list, which must apply the size once more and only once.
    emit strip->size->activated(4);
    EXPECT_EQ(ctl.touches, before + 2);
}

TEST_F(StripFixture, ColourButtonsMenusAndMoreColours) {
    QMenu* menu = strip->color_btn->menu();
    ASSERT_TRUE(menu);
    // Three entries: the swatches packed into one widget action, the colour dialog, and the entry
    // that removes the colour.
    const auto acts = menu->actions();
    ASSERT_EQ(acts.size(), 3);
    auto* wa = qobject_cast<QWidgetAction*>(acts[0]);
    ASSERT_TRUE(wa);
    const auto swatches = wa->defaultWidget()->findChildren<QToolButton*>();
    ASSERT_EQ(swatches.size(), 20);
    EXPECT_EQ(swatches[0]->size(), QSize(20, 20));
    EXPECT_EQ(acts[1]->text(), QString::fromUtf8("More colours…"));
    EXPECT_EQ(acts[2]->text(), "Automatic");
    EXPECT_EQ(strip->fill_btn->menu()->actions()[2]->text(), "No colour");
    EXPECT_EQ(strip->color_btn->objectName(), "ribbonSmall");
    EXPECT_EQ(strip->color_btn->toolTip(), "Text colour");
    EXPECT_EQ(strip->fill_btn->toolTip(), "Highlight / cell fill");

    // The button itself applies the remembered colour without opening the menu. Until the user
    // picks another, that is the strip's initial one.
    strip->color_btn->click();
    EXPECT_EQ(sheet->fmt(0).value("color", ""), "#b91c1c");
    strip->fill_btn->click();
    EXPECT_EQ(sheet->fmt(0).value("fill", ""), "#fff2cc");

    // The tip of a swatch is its colour value, so the button is found by that and not by its place
    // in the grid.
    QToolButton* green = nullptr;
    for (auto* b : swatches)
        if (b->toolTip() == "#15803d") green = b;
    ASSERT_TRUE(green);
    green->click();
    // A swatch does two things: it applies the colour to the cells and makes it the one that the
    // button applies next.
    EXPECT_EQ(strip->text_color, "#15803d");
    EXPECT_EQ(sheet->fmt(0).value("color", ""), "#15803d");
    acts[2]->trigger();   // Automatic: the colour comes off, the remembered one stays
    EXPECT_FALSE(sheet->fmt(0).contains("color"));
    EXPECT_EQ(strip->text_color, "#15803d");
    strip->color_btn->click();
    EXPECT_EQ(sheet->fmt(0).value("color", ""), "#15803d");

    // The answer has to be queued before the trigger, because the dialog is asked for while the
    // action runs. The colour is given in capitals and stored in lower case.
    prompts.answer(hzn::testing::Answer::with_colour(QColor("#ABCDEF")));
    strip->fill_btn->menu()->actions()[1]->trigger();
    ASSERT_EQ(prompts.of_kind("colour").size(), 1u);
    EXPECT_EQ(prompts.of_kind("colour")[0].title, "Fill colour");
    EXPECT_EQ(strip->fill_color, "#abcdef");
    EXPECT_EQ(sheet->fmt(0).value("fill", ""), "#abcdef");
    const int before = ctl.touches;
    prompts.answer(hzn::testing::Answer::cancel());
    acts[1]->trigger();
    // A cancelled dialog changes neither the cells nor the remembered colour.
    EXPECT_EQ(ctl.touches, before);
    EXPECT_EQ(strip->text_color, "#15803d");
    strip->fill_btn->menu()->actions()[2]->trigger();
    EXPECT_FALSE(sheet->fmt(0).contains("fill"));
}

TEST_F(StripFixture, TextEffectsOnTextBoxesAndCells) {
    main.show();
    QApplication::setActiveWindow(&main);
    auto* bar = new QLineEdit(sheet);
    bar->show();
    bar->setText("H2S");
    bar->setFocus();
    bar->selectAll();
    QApplication::processEvents();
    trigger("fmt_sub");
    EXPECT_EQ(bar->text(), QString::fromUtf8("H₂S"));
    // The new text stays selected, so another effect can be applied to the same characters
    // straight away.
    EXPECT_EQ(bar->selectedText(), QString::fromUtf8("H₂S"));
    // Only the 2 has a subscript form here. H and S are the two characters counted as left alone.
    EXPECT_EQ(ctl.statuses.last(), "Selection in subscript. 2 character(s) have no subscript form in Unicode and were left as they are.");
    bar->setText("ABC");
    bar->selectAll();
    trigger("fmt_sub");
    EXPECT_EQ(ctl.statuses.last(), "Selection in subscript. 3 character(s) have no subscript form in Unicode and were left as they are.");
    EXPECT_EQ(bar->selectedText(), "ABC");
    // Selections are UTF-16 positions: a character outside the BMP before it.
    bar->setText(QString::fromUtf8("😀 m2"));
    // The emoji takes two UTF-16 units, 0 and 1, and the space is at 2, so "m2" starts at 3.
    // Counting whole characters instead would move the selection by one.
    bar->setSelection(3, 2);
    trigger("fmt_sup");
    EXPECT_EQ(bar->text(), QString::fromUtf8("😀 ᵐ²"));
    EXPECT_EQ(bar->selectedText(), QString::fromUtf8("ᵐ²"));
    // Changes made in a text box belong to that box until it commits them, so the study has not
    // been touched so far.
    EXPECT_EQ(ctl.touches, 0);

    auto* editor = new QPlainTextEdit(sheet);
    editor->show();
    editor->setPlainText("a\nb");
    editor->setFocus();
    editor->selectAll();
    QApplication::processEvents();
    trigger("fmt_sup");
    EXPECT_EQ(editor->toPlainText(), QString::fromUtf8("ᵃ\nᵇ"));
    // The line break is kept, and QTextCursor reports it inside a selection as the paragraph
    // separator U+2029 and not as a newline.
    EXPECT_EQ(editor->textCursor().selectedText(), QString::fromUtf8("ᵃ\u2029ᵇ"));

    // A read-only box: the selected cells are rewritten instead.
    bar->setReadOnly(true);
    bar->setText("x");
    bar->selectAll();
    bar->setFocus();
    QApplication::processEvents();
    sheet->selected = {0, 1};
    trigger("fmt_sub");
    EXPECT_EQ(sheet->texts[0], QString::fromUtf8("H₂S"));
    // H and S from the first cell and C and O from the second make four. The counts of all the
    // selected cells are added together.
    EXPECT_EQ(ctl.statuses.last(), "2 cell(s) in subscript. 4 character(s) have no subscript form in Unicode and were left as they are.");
    sheet->selected = {2};
    trigger("fmt_formulas");
    // "plain" holds neither a formula nor a unit, so no cell changes and the message points to
    // selecting characters instead.
    EXPECT_EQ(ctl.statuses.last(), "Nothing to change in the selected cells. To formulas part of a cell, select those characters first.");
    sheet->selected = {1};
    // The subscript command above has already rewritten this cell, so the plain text is put back
    // to leave something to convert.
    sheet->texts[1] = "CO2";
    trigger("fmt_formulas");
    EXPECT_EQ(ctl.statuses.last(), "Formulas and units written in 1 cell(s).");

    // The LOPA page offers no cell rewriting.
    show_sheet(lsheet);
    // The bar is still read-only and this sheet does not implement TextTransformSheet. With
    // neither target available, only the hint remains.
    bar->setFocus();
    trigger("fmt_sub");
    EXPECT_EQ(ctl.statuses.last(), "Select the characters first (double-click the cell or use the formula bar).");
}

TEST_F(StripFixture, SpacingIsStoredUnlessSyncSetsIt) {
    // A change of the row by the user is stored, touches the study and refreshes the sheet. The
    // rows are compact, normal and relaxed, in that order.
    strip->spacing->setCurrentIndex(2);
    EXPECT_EQ(ctl.study()->config->sheet.value("spacing", ""), "relaxed");
    EXPECT_EQ(ctl.touches, 1);
    EXPECT_EQ(sheet->refreshes, 1);
    // Changed behind the strip's back, as when another study is loaded. sync must move the box to
    // match without storing the value again, so touches stays at 1.
    ctl.study()->config->sheet["spacing"] = "compact";
    strip->sync();
    EXPECT_EQ(strip->spacing->currentIndex(), 0);
    EXPECT_EQ(ctl.touches, 1);
    EXPECT_EQ(ctl.study()->config->sheet["spacing"], "compact");
    // A missing entry is shown as normal, and sync must not write that default into the study.
    ctl.study()->config->sheet.erase("spacing");
    strip->sync();
    EXPECT_EQ(strip->spacing->currentIndex(), 1);
    EXPECT_FALSE(ctl.study()->config->sheet.contains("spacing"));
    // An unknown value selects the first row, unlike a missing one, and is not counted as a change
    // either.
    ctl.study()->config->sheet["spacing"] = "cramped";
    strip->sync();
    EXPECT_EQ(strip->spacing->currentIndex(), 0);
    EXPECT_EQ(ctl.touches, 1);
    show_sheet(nullptr);
    strip->spacing->setCurrentIndex(1);   // still stored without a sheet
    EXPECT_EQ(ctl.study()->config->sheet["spacing"], "normal");
}

TEST_F(StripFixture, PainterStates) {
    sheet->current = 0;
    hzn::formatting::apply(sheet->items[0], "text", {{"bold", true}, {"halign", "center"}});
    // Arming keeps a copy of the current cell's format. The cells to paint are read later, when
    // the click comes.
    a("fmt_painter")->trigger();   // on: armed
    ASSERT_TRUE(strip->_painter_fmt);
    EXPECT_EQ(ctl.statuses.last(), "Format painter: click the cells to paint (Esc to cancel).");
    sheet->selected = {1, 2, 3};
    strip->cell_clicked();
    // The whole format is carried over, so bold and the alignment arrive together and the painted
    // cells equal the source.
    for (int i : {1, 2, 3}) EXPECT_EQ(sheet->fmt(i), sheet->fmt(0));
    EXPECT_EQ(ctl.touches, 1);
    // One click uses the painter up: the button is released and the stored format dropped, so the
    // next click does not paint.
    EXPECT_FALSE(a("fmt_painter")->isChecked());
    EXPECT_FALSE(strip->_painter_fmt);
    strip->cell_clicked();   // idle: only syncs
    EXPECT_EQ(ctl.touches, 1);

    // Triggering twice before a click pastes nothing.
    a("fmt_painter")->trigger();
    a("fmt_painter")->trigger();
    EXPECT_FALSE(strip->_painter_fmt);
    strip->cell_clicked();
    EXPECT_EQ(ctl.touches, 1);

    // An empty format is pasted like any other, across pages.
    sheet->current = 4;
    // Item 4 has no format, so an empty object is armed. That must still count as armed, which is
    // why the test looks for a stored format and not for its content.
    a("fmt_painter")->trigger();
    show_sheet(lsheet);
    hzn::formatting::apply(lsheet->items[0], "text", {{"italic", true}});
    lsheet->selected = {0};
    strip->cell_clicked();
    // Painting replaces the target's format and does not merge into it: the italic set above is
    // gone.
    EXPECT_EQ(lsheet->fmt(0), json::object());
    EXPECT_EQ(ctl.touches, 2);

    // Switched on without a sheet: nothing armed; clicks only sync.
    show_sheet(nullptr);
    // The action may be disabled while there is no sheet, and then a trigger would do nothing.
    // Enabling it by hand lets the test reach this state.
    a("fmt_painter")->setEnabled(true);
    a("fmt_painter")->trigger();
    EXPECT_TRUE(a("fmt_painter")->isChecked());
    EXPECT_FALSE(strip->_painter_fmt);
    EXPECT_NO_THROW(strip->cell_clicked());
    EXPECT_EQ(ctl.touches, 2);
}

TEST_F(StripFixture, EscCancelsAnArmedPainterOnTheSheetPages) {
    main.show();
    QApplication::setActiveWindow(&main);
    auto* cell = new QLineEdit(sheet);
    cell->show();
    cell->setFocus();
    QApplication::processEvents();
    QSignalSpy esc_seen(cell, &QLineEdit::textEdited);
    // Arming is what makes Esc a cancel key on the pages. The key is sent to a child of the page,
    // because that is where the focus is during editing.
    a("fmt_painter")->trigger();
    ASSERT_TRUE(strip->_painter_fmt);
    QTest::keyClick(cell, Qt::Key_Escape);
    EXPECT_FALSE(a("fmt_painter")->isChecked());
    EXPECT_FALSE(strip->_painter_fmt);
    // Not armed: Esc is left alone (no shortcut takes it).
    struct KeySeen : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) ++n;
            return false;
        }
    } seen;
    // Installed only after the cancelling Esc, so the count covers just the second one. A shortcut
    // that took the key would keep the key press from the cell and leave the count at 0.
    cell->installEventFilter(&seen);
    QTest::keyClick(cell, Qt::Key_Escape);
    EXPECT_EQ(seen.n, 1);
}

TEST_F(StripFixture, SyncMarksSizesAndEnabledState) {
    hzn::formatting::apply(sheet->items[0], "text",
                           {{"bold", true}, {"wrap", true}, {"halign", "right"}, {"valign", "top"}, {"size", 10.5},
                            {"font", "Georgia"}});
    // The format was written to the item directly, so the strip shows it only after an explicit
    // sync.
    strip->sync();
    EXPECT_TRUE(a("fmt_bold")->isChecked());
    EXPECT_FALSE(a("fmt_italic")->isChecked());
    EXPECT_TRUE(a("fmt_wrap")->isChecked());
    EXPECT_TRUE(a("fmt_right")->isChecked());
    EXPECT_FALSE(a("fmt_left")->isChecked());
    EXPECT_TRUE(a("fmt_top")->isChecked());
    EXPECT_EQ(strip->size->currentText(), "10.5");
    EXPECT_EQ(strip->font->currentText(), "Georgia");
    // Row 0 is the system font and row 1 a separator, so the third common font is at row 4.
    // Georgia also has a row in the full list below, and the first one is chosen.
    EXPECT_EQ(strip->font->currentIndex(), 4);   // its row in the common block (Arial, Times New Roman, Georgia)

    // A grid font resolves to whole pixels: the shown default is its resolved
    // size rounded to the half point.
    auto resolved = [](double pt) {
        return hzn::num::fmt_g(std::nearbyint(QFontInfo(hzn::testing::dejavu(pt)).pointSizeF() * 2) / 2, 6);
    };
    EXPECT_EQ(resolved(9), "9");
    struct SizeCase { json size; double grid_pt; QString shown; };
    // A size of null, zero, an empty text, 5000 or "abc" is not usable, so the grid's own size is
    // shown. A number held as text, such as "14", is accepted.
    const std::vector<SizeCase> sizes = {{12.0, 9, "12"}, {nullptr, 9, "9"}, {0, 10.25, resolved(10.25)},
                                         {"", 10.75, resolved(10.75)}, {5000, 9, "9"}, {"abc", 9, "9"},
                                         {"14", 9, "14"}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.shown.toStdString());
        hzn::formatting::clear(sheet->items[0], "text");
        // Stored in the item directly, so that sync meets raw values that the size box would never
        // have let through.
        if (!c.size.is_null()) sheet->items[0]->formats["text"] = {{"size", c.size}};
        QFont f = hzn::testing::dejavu(c.grid_pt);
        sheet->grid->setFont(f);
        strip->sync();
        EXPECT_EQ(strip->size->currentText(), c.shown);
    }
    QFont px = hzn::testing::dejavu(10);
    // A font set in pixels has no point size of its own and QFont reports -1 for it. The default
    // must therefore come from the resolved font, or it would be negative.
    px.setPixelSize(20);
    sheet->grid->setFont(px);
    EXPECT_GT(FormatStrip::_default_size(sheet), 0);
    EXPECT_EQ(FormatStrip::_default_size(sheet), std::nearbyint(QFontInfo(px).pointSizeF() * 2) / 2);

    // No active sheet: defaults shown and everything disabled.
    show_sheet(nullptr);
    strip->sync();
    for (auto it = main.acts.begin(); it != main.acts.end(); ++it)
        if (it.key().startsWith("fmt_")) {
            EXPECT_FALSE(it.value()->isEnabled()) << it.key().toStdString();
        }
    for (QWidget* w : {static_cast<QWidget*>(strip->font), static_cast<QWidget*>(strip->size),
                       static_cast<QWidget*>(strip->color_btn), static_cast<QWidget*>(strip->fill_btn),
                       static_cast<QWidget*>(strip->spacing)})
        EXPECT_FALSE(w->isEnabled());
    // Left and middle are the alignments of a cell without a format, so they are marked even
    // though nothing is active.
    EXPECT_TRUE(a("fmt_left")->isChecked());
    EXPECT_TRUE(a("fmt_middle")->isChecked());
    EXPECT_FALSE(a("fmt_bold")->isChecked());
    EXPECT_EQ(strip->font->currentIndex(), 0);
    EXPECT_EQ(strip->size->currentText(), hzn::num::fmt_g(FormatStrip::_default_size(nullptr), 6));
    // Going back to a sheet has to enable the controls again, and it works for the page without
    // cell rewriting too.
    show_sheet(lsheet);
    strip->sync();
    EXPECT_TRUE(a("fmt_bold")->isEnabled());
    EXPECT_TRUE(strip->spacing->isEnabled());
}

// ---------------------------------------------------------------- font picker

TEST(FontPicker, RowsSeparatorsAndFaces) {
    // None of the families is a common one, so there is no common block and no separator: the
    // system font and the two given make three rows, in the order given.
    FontPicker none(nullptr, QStringList{"Zeta", "Alpha"});
    ASSERT_EQ(none.count(), 3);
    EXPECT_EQ(none.itemText(0), "System font");
    EXPECT_EQ(none.itemData(0).toString(), "");
    // The system font carries an empty but valid text, while a separator carries no data at all.
    // That difference is how a choice of the one is told from a choice of the other.
    EXPECT_TRUE(none.itemData(0).isValid());
    EXPECT_EQ(none.itemText(1), "Zeta");

    FontPicker two(nullptr, QStringList{"Georgia", "Zeta", "Arial"});
    QStringList rows;
    for (int i = 0; i < two.count(); ++i) rows << two.itemText(i);
    // The common fonts come in the picker's own order and are repeated in the full list, which
    // keeps the order given. The separators are at rows 1 and 4.
    EXPECT_EQ(rows, QStringList({"System font", "", "Arial", "Georgia", "", "Georgia", "Zeta", "Arial"}));
    EXPECT_FALSE(two.itemData(1).isValid());
    EXPECT_FALSE(two.itemData(4).isValid());
    EXPECT_TRUE(two.itemData(2, Qt::FontRole).isValid());
    EXPECT_EQ(two.insertPolicy(), QComboBox::NoInsert);
    const QStringList completions =
        qobject_cast<QStringListModel*>(two.completer()->model()) ? qobject_cast<QStringListModel*>(two.completer()->model())->stringList() : QStringList();
    // The completions leave out the separators but keep the repeated names.
    EXPECT_EQ(completions, QStringList({"System font", "Arial", "Georgia", "Georgia", "Zeta", "Arial"}));

    QStringList many;
    for (int i = 0; i < 600; ++i) many << QString("Family %1").arg(i);
    FontPicker six(nullptr, many);
    // Up to 600 families each row carries a font of its own, and row 600 is the last family, since
    // row 0 is the system font. With 601 the faces are left out.
    EXPECT_TRUE(six.itemData(600, Qt::FontRole).isValid());
    many << "One more";
    FontPicker over(nullptr, many);
    EXPECT_FALSE(over.itemData(600, Qt::FontRole).isValid());

    QWidget holder;
    QFont pxf;
    pxf.setPixelSize(15);
    FontPicker px(nullptr, QStringList{"Zeta"});
    px.setFont(pxf);
    FontPicker px2(&holder, QStringList{"Zeta"});
    (void)px2;
}

// The picker is editable from the start but styled only where it shows (it
// is made apart from the ribbon and moved there): once shown in a layout, its
// field sits where the style puts a combo box's edit field, as with a box
// made editable on the spot.
TEST(FontPicker, IsStyledWhereItShowsWithItsFieldInPlace) {
    auto* p = new FontPicker(nullptr, QStringList{"Alpha", "Beta"});
    ASSERT_TRUE(p->isEditable());
    ASSERT_TRUE(p->lineEdit());
    // Made without a parent and not yet shown, so no style has been applied to the box.
    EXPECT_FALSE(p->testAttribute(Qt::WA_WState_Polished));
    EXPECT_TRUE(p->testAttribute(Qt::WA_Resized));

    QWidget window;
    auto* lay = new QHBoxLayout(&window);
    // An ordinary combo box made editable in its final window serves as the reference for the
    // picker.
    auto* made_here = new QComboBox(&window);
    made_here->setEditable(true);
    // The layout gives the picker its new parent, so the window deletes it and the styling happens
    // there.
    lay->addWidget(p);
    lay->addWidget(made_here);
    window.show();
    QApplication::processEvents();
    for (QComboBox* cb : {static_cast<QComboBox*>(p), made_here}) {
        EXPECT_TRUE(cb->testAttribute(Qt::WA_WState_Polished));
        QStyleOptionComboBox opt;
        // initFrom fills in only what all widgets share. The fields of a combo box must be set by
        // hand before the style can say where the edit field goes.
        opt.initFrom(cb);
        opt.editable = true;
        opt.frame = cb->hasFrame();
        opt.subControls = QStyle::SC_All;
        const QRect field = cb->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, cb);
        EXPECT_EQ(cb->lineEdit()->geometry(), field);
        EXPECT_TRUE(cb->lineEdit()->isVisible());
    }
}

// The list shows each face in its own size once it opens; before that the
// rows are not measured one by one (a window with the picker would load
// every installed font before it shows).
TEST(FontPicker, TheListMeasuresEachFaceWhenItOpens) {
    QWidget window;
    auto* p = new FontPicker(&window, QStringList{"Alpha", "Beta", "Gamma"});
    auto* list = qobject_cast<QListView*>(p->view());
    ASSERT_NE(list, nullptr);
    const int big = p->findText("Beta");
    ASSERT_EQ(big, 2);   // after "System font" and "Alpha"
    QFont large = p->itemData(big, Qt::FontRole).value<QFont>();
    // Four times the size makes the row clearly taller than its neighbour if it is measured by
    // itself.
    large.setPointSizeF(large.pointSizeF() * 4);
    p->setItemData(big, large, Qt::FontRole);
    window.show();
    QApplication::processEvents();
    // With uniform sizes on, the view measures one row and uses that height for all, so showing
    // the window does not load every face.
    EXPECT_TRUE(list->uniformItemSizes());

    p->showPopup();
    QApplication::processEvents();
    EXPECT_FALSE(list->uniformItemSizes());
    // The row before it has a font of normal size, so a difference in height proves that each row
    // is now measured.
    EXPECT_GT(list->visualRect(p->model()->index(big, 0)).height(),
              list->visualRect(p->model()->index(big - 1, 0)).height());
    EXPECT_GE(list->minimumWidth(), 300);
    p->hidePopup();
    // A second opening keeps the faces measured.
    p->showPopup();
    EXPECT_FALSE(list->uniformItemSizes());
    p->hidePopup();
}

TEST(FontPicker, ChoosingTypingAndSetFamily) {
    FontPicker p(nullptr, QStringList{"Times New Roman", "Zeta Sans"});
    QSignalSpy spy(&p, &FontPicker::family_chosen);
    auto last = [&] { return spy.isEmpty() ? QString("<none>") : spy.takeLast().at(0).toString(); };
    emit p.activated(0);
    EXPECT_EQ(last(), "");
    // The separator has no data, so activating it must not be mistaken for the empty name of the
    // system font.
    emit p.activated(1);   // separator
    EXPECT_EQ(last(), "<none>");
    emit p.activated(2);
    EXPECT_EQ(last(), "Times New Roman");

    struct Typed { const char* text; const char* emits; };
    // An empty field, or a text that starts with "system font" in any letter case, means the
    // system font. A full family name matches whatever its case and is signalled in its installed
    // spelling. Part of a name, or an unknown one, signals nothing.
    for (const Typed& t : std::vector<Typed>{{"", ""}, {"   ", ""}, {"System font (DejaVu)", ""},
                                             {"  system FONT", ""}, {"times new roman", "Times New Roman"},
                                             {"Times", "<none>"}, {"Nowhere", "<none>"}}) {
        SCOPED_TRACE(t.text);
        spy.clear();
        p.lineEdit()->setText(t.text);
        QTest::keyClick(&p, Qt::Key_Return);
        // The "<" marks the cases that expect no signal. An empty expected text still requires one
        // signal, carrying an empty name.
        EXPECT_EQ(spy.size(), *t.emits == '<' ? 0 : 1);
        EXPECT_EQ(last(), t.emits);
    }
    // A rejected name stays in the field, so the user can correct it.
    EXPECT_EQ(p.lineEdit()->text(), "Nowhere");
    const int rows = p.count();

    spy.clear();
    p.set_family("");
    EXPECT_EQ(p.currentIndex(), 0);
    EXPECT_EQ(p.toolTip(), "Font: the system font (" + system_font_name() + ")");
    p.set_family("Times New Roman");
    // The family has two rows, 2 in the common block and 4 in the full list, and the first is
    // chosen.
    EXPECT_EQ(p.currentIndex(), 2);
    EXPECT_EQ(p.toolTip(), "Font: Times New Roman");
    p.blockSignals(true);
    // Unlike typed text, a stored name has to match exactly. Without a match the row stays as it
    // was, the name is put in the field as text and no row is added.
    p.set_family("times new roman");   // letter case differs: not installed
    EXPECT_FALSE(p.signalsBlocked());
    EXPECT_EQ(p.currentIndex(), 2);
    EXPECT_EQ(p.currentText(), "times new roman");
    EXPECT_EQ(p.toolTip(), "Font: times new roman (not installed on this computer; shown in a substitute)");
    EXPECT_EQ(p.count(), rows);
    // With the cursor at the start, a long name shows its beginning and not its end.
    EXPECT_EQ(p.lineEdit()->cursorPosition(), 0);
    // set_family only displays a family. A signal from it would apply the font to the cells again
    // whenever the selection moves.
    EXPECT_TRUE(spy.isEmpty());
}

TEST(FontPicker, InstalledFamiliesHideSystemFaces) {
    hzn::testing::dejavu_family();
    const QStringList f = installed_families();
    EXPECT_TRUE(f.contains(hzn::testing::dejavu_family()));
    // Names with a leading dot are private system faces, and those with a leading "@" are variants
    // for vertical text. Neither belongs in a list for users.
    for (const QString& n : f) EXPECT_FALSE(n.startsWith('.') || n.startsWith('@'));
    EXPECT_FALSE(system_font_name().isEmpty());
}

TEST_F(StripFixture, SystemFontIsAppliedAsAbsent) {
    hzn::formatting::apply(sheet->items[0], "text", {{"font", "Arial"}, {"bold", true}});
    // Row 0 gives an empty family, which the strip turns into removing the "font" key and not into
    // storing an empty name. The other keys of the format stay.
    emit strip->font->activated(0);
    EXPECT_FALSE(sheet->fmt(0).contains("font"));
    EXPECT_TRUE(sheet->fmt(0).contains("bold"));
    emit strip->font->activated(strip->font->findData("Zeta"));
    EXPECT_EQ(sheet->fmt(0).value("font", ""), "Zeta");
    // One touch for each of the two choices. The format applied to the item at the start goes past
    // the strip and is not counted.
    EXPECT_EQ(ctl.touches, 2);
}

}  // namespace
