// The in-cell editors: which editor a cell gets, with what entries, what it
// starts from, where it sits, and how Return behaves in the text editor.
#include "edit_fixture.h"

#include "hzn/columns.h"
#include "hzn/lists.h"
#include "hzn/ui/theme.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextCursor>

using namespace wsedit;
namespace C = hzn::columns;

namespace {

QStringList entries(QComboBox* cb) {
    QStringList out;
    for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
    return out;
}

TEST(CellTextEditKeys, ReturnCommitsAndModifiedReturnBreaksTheLine) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int commits;
        const char* text;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, 1, "ab"},
        {Qt::Key_Enter, Qt::KeypadModifier, 1, "ab"},
        {Qt::Key_Return, Qt::ShiftModifier, 0, "a\nb"},
        {Qt::Key_Return, Qt::AltModifier, 0, "a\nb"},
        {Qt::Key_Return, Qt::ControlModifier, 0, "a\nb"},
        {Qt::Key_Return, Qt::MetaModifier, 0, "a\nb"},
        {Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier, 0, "a\nb"},
        {Qt::Key_X, Qt::NoModifier, 0, "axb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mods));
        CellTextEdit ed;
        ed.setPlainText("ab");
        QTextCursor cur = ed.textCursor();
        cur.setPosition(1);
        ed.setTextCursor(cur);
        QSignalSpy spy(&ed, &CellTextEdit::commit);
        QTest::keyClick(&ed, c.key, c.mods);
        EXPECT_EQ(spy.count(), c.commits);
        EXPECT_EQ(ed.toPlainText(), c.text);
    }
}

// The editor each kind of cell gets, and its entries.
TEST_F(Edit, EditorChosenPerColumn) {
    auto s = small_study();
    // Severity levels stored out of rank order.
    std::reverse(s->risk_matrix->severities.begin(), s->risk_matrix->severities.end());
    auto none = C::add_column(*s, "hazop", "Free choice", "choice", "consequence");
    none->options = std::nullopt;
    none->visible = true;
    auto empty = C::add_column(*s, "hazop", "Empty choice", "choice", "consequence", QStringList{});
    empty->visible = true;
    auto num = C::add_column(*s, "hazop", "Frequency", "number", "consequence");
    num->visible = true;
    C::find(*s, "hazop", "loss_of_containment")->visible = true;
    C::find(*s, "hazop", "cause_type")->visible = true;
    open(s);
    show();
    const int r = 0;   // Alpha's scenario row

    QStringList sev{""};
    {
        std::vector<std::pair<int, QString>> levels;
        for (const auto& l : s->risk_matrix->severities) levels.emplace_back(l->rank, l->label);
        std::sort(levels.begin(), levels.end());
        for (auto& [rank, label] : levels) sev << QString::number(rank) + ": " + label;
    }
    QStringList gw{""};
    gw << hzn::lists::guidewords(*s);
    QStringList types{""};
    types << hzn::lists::get_list(*s, "cause_types");

    struct Case {
        std::string key;
        const char* kind;    // "combo", "list" (editable combo), "line", "text"
        QStringList items;   // for the combos
    };
    const Case cases[] = {
        {"severity", "combo", sev},
        {"loss_of_containment", "combo", {"", "Yes", "No"}},
        {"guideword", "list", gw},
        {"cause_type", "list", types},
        {empty->key.toStdString(), "list", {""}},
        {none->key.toStdString(), "text", {}},
        {num->key.toStdString(), "line", {}},
        {"consequence", "text", {}},
        {"safeguards", "text", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QWidget* ed = open_editor(r, c.key.c_str());
        ASSERT_NE(ed, nullptr);
        const QString kind = c.kind;
        if (kind == "combo" || kind == "list") {
            auto* cb = qobject_cast<QComboBox*>(ed);
            ASSERT_NE(cb, nullptr);
            EXPECT_EQ(cb->isEditable(), kind == "list");
            EXPECT_EQ(entries(cb), c.items);
            if (kind == "list") EXPECT_EQ(cb->maxVisibleItems(), 20);
        } else if (kind == "line") {
            EXPECT_NE(qobject_cast<QLineEdit*>(ed), nullptr);
        } else {
            auto* te = qobject_cast<CellTextEdit*>(ed);
            ASSERT_NE(te, nullptr);
            EXPECT_TRUE(te->tabChangesFocus());
            EXPECT_TRUE(te->styleSheet().contains(QString("2px solid ") + hzn::ui::theme::ACCENT));
        }
        emit page->delegate->closeEditor(ed, QAbstractItemDelegate::NoHint);
    }

    // On a HAZID row the guide-word cell holds the hazard category.
    auto hz = add_item(*node0(), "hazid", "Hot surface", {1});
    page->show_node(node0(), "hazid");
    {
        auto* cb = qobject_cast<QComboBox*>(open_editor(row(hz->id), "guideword"));
        ASSERT_NE(cb, nullptr);
        QStringList cats{""};
        cats << hzn::lists::hazard_categories(*ctl->study());
        EXPECT_EQ(entries(cb), cats);
        emit page->delegate->closeEditor(cb, QAbstractItemDelegate::NoHint);
    }
    page->show_node(node0(), "hazop");

    // Cells that take no typing open nothing.
    for (const char* key : {"ref", "risk", "lopa"}) {
        SCOPED_TRACE(key);
        if (col(key) < 0) continue;
        EXPECT_EQ(open_editor(r, key), nullptr);
    }
}

// The item cell offers the deviations of the row's guide word first; HAZID
// rows their category's hazards first; What-If rows the prompts.
TEST_F(Edit, ItemCellOptions) {
    open(small_study());
    auto& study = *ctl->study();
    auto& devs = hzn::lists::deviations(study);
    auto& delegate = *page->delegate;
    QStringList more, all;
    for (const auto& d : devs) {
        all << d->name;
        if (d->guideword == "More") more << d->name;
    }
    ASSERT_FALSE(more.isEmpty());
    QStringList expected = more;
    for (const QString& n : all)
        if (!more.contains(n)) expected << n;
    C::Ctx alpha(node0(), item(0), nullptr, nullptr);
    EXPECT_EQ(delegate._item_options(study, alpha), expected);
    C::Ctx beta(node0(), item(1), nullptr, nullptr);   // no guide word
    EXPECT_EQ(delegate._item_options(study, beta), all);

    page->_set_method("hazid");
    auto& hz = hzn::lists::hazards(study);
    ASSERT_FALSE(hz.empty());
    const QString cat = hz.back()->category;
    item(0)->guideword = cat;
    QStringList first, rest;
    for (const auto& h : hz) (h->category == cat ? first : rest) << h->hazard;
    EXPECT_EQ(delegate._item_options(study, alpha), first + rest);

    page->_set_method("whatif");
    EXPECT_EQ(delegate._item_options(study, alpha), hzn::lists::get_list(study, "whatif_prompts"));
}

// Typing opens the text editor with the old text selected (the key replaces
// it); F2 or a double-click with the cursor after it.  Numbers show in the
// general format.
TEST_F(Edit, WhatTheEditorStartsFrom) {
    auto s = small_study();
    auto num = C::add_column(*s, "hazop", "Frequency", "number", "consequence");
    num->visible = true;
    auto q = s->nodes[0]->items[0]->causes[0]->consequences[0];
    open(s);
    show();
    const int r = row(q->id);

    page->_typing = true;
    auto* ed = qobject_cast<CellTextEdit*>(open_editor(r, "consequence"));
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->textCursor().selectedText(), q->text);
    EXPECT_FALSE(page->_typing);
    ed->setPlainText(q->text);
    press_return(ed);

    ed = qobject_cast<CellTextEdit*>(open_editor(r, "consequence"));
    ASSERT_NE(ed, nullptr);
    EXPECT_FALSE(ed->textCursor().hasSelection());
    EXPECT_EQ(ed->textCursor().position(), int(q->text.size()));
    press_return(ed);

    for (auto [v, shown] : {std::pair{0.00015, "0.00015"}, std::pair{1e-07, "1e-07"}, std::pair{2.0, "2"}}) {
        q->custom[num->key.toStdString()] = v;
        page->rebuild();
        auto* le = qobject_cast<QLineEdit*>(open_editor(r, num->key.toUtf8().constData()));
        ASSERT_NE(le, nullptr);
        EXPECT_EQ(le->text(), shown);
        press_return(le);
        QApplication::processEvents();
    }

    // A ranking value the combo lacks shows the empty entry.
    q->severity = 99;
    page->rebuild();
    auto* cb = qobject_cast<QComboBox*>(open_editor(r, "severity"));
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->currentIndex(), 0);
}

// A double-click on a pick-list cell opens its drop-down unfolded; F2 folded.
TEST_F(Edit, DoubleClickUnfoldsThePickList) {
    open(small_study());
    show();
    page->_dbl_pending = true;
    auto* cb = qobject_cast<QComboBox*>(open_editor(0, "guideword"));
    ASSERT_NE(cb, nullptr);
    EXPECT_FALSE(page->_dbl_pending);
    QApplication::processEvents();
    EXPECT_TRUE(cb->view()->isVisible());
    cb->hidePopup();
    QTest::keyClick(cb, Qt::Key_Escape);
    QApplication::processEvents();

    cb = qobject_cast<QComboBox*>(open_editor(0, "parameter"));
    ASSERT_NE(cb, nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(cb->view()->isVisible());
}

// The multi-line editor grows below the cell, safeguard cells also to the
// right, and stays inside the viewport.
TEST_F(Edit, EditorStaysInsideTheViewport) {
    open(small_study());
    show();
    const int r = row(item(0)->causes[0]->consequences[0]->id);
    const QRect vp = sheet()->viewport()->rect();
    auto* delegate = page->delegate;
    auto place = [&](const char* key, QRect cell) {
        CellTextEdit ed(sheet()->viewport());
        QStyleOptionViewItem opt;
        opt.rect = cell;
        delegate->updateEditorGeometry(&ed, opt, at(r, key));
        return std::pair{ed.geometry(), QFontMetrics(ed.font()).lineSpacing()};
    };
    // A safeguards cell at the right edge: 260 wide, shifted to end at the edge.
    auto [g, ls] = place("safeguards", QRect(vp.right() - 50, 10, 100, 20));
    EXPECT_EQ(g.width(), 260);
    EXPECT_EQ(g.height(), std::max(ls * 5 + 10, 20));
    EXPECT_EQ(g.left(), vp.right() - 260);
    // A text cell: the cell's width, three lines.
    auto [g2, ls2] = place("consequence", QRect(40, 10, 120, 20));
    EXPECT_EQ(g2, QRect(40, 10, 120, std::max(ls2 * 3 + 10, 20)));
    // Near the bottom: moved up.
    auto [g3, ls3] = place("consequence", QRect(40, vp.bottom() - 5, 120, 20));
    EXPECT_EQ(g3.top(), vp.bottom() - (ls3 * 3 + 10));
    // Wider than the viewport: from its left edge.
    auto [g4, ls4] = place("safeguards", QRect(30, 10, vp.width() + 100, 20));
    EXPECT_EQ(g4.left(), 0);
}

}  // namespace
