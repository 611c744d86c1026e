// Spelling on the real worksheet page: the in-cell text editors underline
// and correct words, and the spelling dialog walks the worksheet's cells.
#include "edit_fixture.h"

#include "hzn/spell.h"
#include "hzn/ui/spell_panel.h"
#include "support/builder.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QTemporaryDir>

using namespace wsedit;
namespace sp = hzn::ui::spell_panel;

namespace {

std::unique_ptr<hzn::spell::Speller> small_speller() {
    QHash<QString, int> h;
    for (const char* w : {"alpha", "beta", "gamma", "pump", "trips", "the", "drum", "overfills", "c1", "q1", "a", "more", "flow", "what", "if"})
        h.insert(w, 50);
    return std::make_unique<hzn::spell::Speller>(std::make_unique<hzn::spell::WordList>(std::move(h)));
}

class Spell : public Edit {
protected:
    void SetUp() override {
        old_home = qgetenv("ZIRV_HOME");
        qputenv("ZIRV_HOME", home.path().toUtf8());
    }
    void TearDown() override { old_home.isNull() ? qunsetenv("ZIRV_HOME") : qputenv("ZIRV_HOME", old_home); }
    // The window's spelling service over the open page.
    sp::SpellService* service(std::unique_ptr<hzn::spell::Speller> speller) {
        auto* s = new sp::SpellService(host.get(), std::move(speller), host.get());
        host->spell = s;
        return s;
    }
    QTemporaryDir home;
    QByteArray old_home;
};

// An in-cell text editor is underlined and its suggestions menu corrects
// the word; the corrected text is what Return commits.
TEST_F(Spell, InCellEditorUnderlinesAndCorrects) {
    open(small_study());
    show();
    auto* svc = service(small_speller());
    auto q = item(0)->causes[0]->consequences[0];
    q->text = "the pmup trips";
    page->rebuild();
    auto* ed = qobject_cast<CellTextEdit*>(open_editor(row(q->id), "consequence"));
    ASSERT_NE(ed, nullptr);
    EXPECT_NE(svc->highlighter_of(ed), nullptr);
    EXPECT_EQ(ed->contextMenuPolicy(), Qt::CustomContextMenu);
    auto [cursor, word] = svc->word_at_position(ed, 6);
    EXPECT_EQ(word, "pmup");
    const QRect at_word = ed->cursorRect(*cursor);
    std::unique_ptr<QMenu> menu(svc->build_menu_at(ed, at_word.center(), 6));
    ASSERT_NE(menu, nullptr);
    QAction* fix = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "pump") fix = a;
    ASSERT_NE(fix, nullptr);
    fix->trigger();
    EXPECT_EQ(ed->toPlainText(), "the pump trips");
    press_return(ed);
    QApplication::processEvents();
    EXPECT_EQ(q->text, "the pump trips");

    // Number fields and drop-downs get no speller; without a service nothing is attached.
    QWidget* cb = open_editor(row(q->id), "guideword");
    EXPECT_EQ(svc->highlighter_of(cb), nullptr);
    emit page->delegate->closeEditor(cb, QAbstractItemDelegate::NoHint);
    host->spell = nullptr;
    ed = qobject_cast<CellTextEdit*>(open_editor(row(q->id), "comments"));
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(svc->highlighter_of(ed), nullptr);
}

// The spelling dialog walks the worksheet through the page: each text's cell
// is selected behind it, and a change shows in the grid.
TEST_F(Spell, DialogWalksTheWorksheetPage) {
    auto s = small_study();
    auto gamma = s->nodes[0]->items[2];
    gamma->causes[0]->text = "Drum overfils";
    auto other = add_node(*s, "B");
    auto wi = add_item(*other, "whatif", "Beta", {1});
    wi->causes[0]->consequences[0]->text = "Pmup trips";
    open(s);
    show();
    host->go("worksheet");
    auto* svc = service(small_speller());
    EXPECT_EQ(page->current_method(), "hazop");
    sp::SpellDialog dlg(host.get(), svc);
    ASSERT_TRUE(dlg.start());
    ASSERT_TRUE(dlg.current);
    EXPECT_EQ(dlg.current->word, "overfils");
    EXPECT_EQ(current_id(), gamma->causes[0]->id);
    EXPECT_EQ(current_key(), "cause");
    dlg.sugg->setCurrentRow(0);
    ASSERT_EQ(dlg.sugg->currentItem()->text(), "overfills");
    dlg.change();
    EXPECT_EQ(gamma->causes[0]->text, "Drum overfills");

    // The next one is on another node and method: the page follows.
    ASSERT_TRUE(dlg.current);
    EXPECT_EQ(dlg.current->word.toLower(), "pmup");
    EXPECT_EQ(page->node, other);
    EXPECT_EQ(page->method, "whatif");
    EXPECT_EQ(current_id(), wi->causes[0]->consequences[0]->id);
    EXPECT_EQ(current_key(), "consequence");
    dlg.ignore_once();
    EXPECT_FALSE(dlg.current);
    ASSERT_TRUE(page->focus_cell(gamma->causes[0]->id, "cause"));
    EXPECT_EQ(page->cell_text(gamma->causes[0]->id, QString("cause")), "Drum overfills");
}

// F7 over a built study: the dialog opens on the worksheet, finds the one
// misspelt word among the study's text, and its correction lands in the grid.
TEST_F(Spell, F7OverABuiltStudy) {
    auto s = hzn::testkit::build_study();
    auto cause = s->nodes[1]->items[0]->causes[1];
    cause->text = "Transfer pmup trips";
    open(s);
    show();
    host->add_page("other", new QWidget);
    host->go("other");
    sp::install(*host);
    auto* svc = qobject_cast<sp::SpellService*>(host->spell.data());
    ASSERT_NE(svc, nullptr);
    if (!svc->available()) GTEST_SKIP() << "the English word list is not built";
    ASSERT_TRUE(host->acts.contains("spell"));
    host->acts.value("spell")->trigger();
    EXPECT_EQ(host->current_key(), "worksheet");
    auto* dlg = qobject_cast<sp::SpellDialog*>(host->_spell_dialog.data());
    ASSERT_NE(dlg, nullptr);
    // Words of the built study the English list lacks are ignored for good
    // until the planted one comes up.
    QStringList ignored;
    while (dlg->current && dlg->current->word != "pmup" && ignored.size() < 50) {
        ignored << dlg->current->word;
        dlg->ignore_all();
    }
    ASSERT_TRUE(dlg->current) << ignored.join(", ").toStdString();
    EXPECT_EQ(dlg->current->word, "pmup") << ignored.join(", ").toStdString();
    EXPECT_LE(ignored.size(), 10) << ignored.join(", ").toStdString();
    EXPECT_EQ(current_id(), cause->id);
    EXPECT_EQ(current_key(), "cause");
    ASSERT_GT(dlg->sugg->count(), 0);
    EXPECT_EQ(dlg->sugg->item(0)->text(), "pump");
    dlg->sugg->setCurrentRow(0);
    dlg->change();
    EXPECT_EQ(cause->text, "Transfer pump trips");
    EXPECT_EQ(page->cell_text(cause->id, QString("cause")), "Transfer pump trips");
    EXPECT_GE(ctl->touches, 1);
    dlg->close();
}

}  // namespace
