// The spelling dialog walking the worksheet text.
#include "spell_fixture.h"

#include "core/errors.h"
#include "hzn/lists.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAction>
#include <gtest/gtest.h>

using namespace spelltest;
using hzn::ui::spell_panel::SpellDialog;

namespace {

// The dialog is held here rather than in Window, so it is destroyed before the host and service it
// was given.
struct SpellRun : Window {
    std::unique_ptr<SpellDialog> dlg;
    explicit SpellRun(std::unique_ptr<hzn::spell::Speller> sp = speller()) : Window(std::move(sp)) {}
    // Creates a fresh dialog on each call without starting it; the test calls start() itself and
    // checks whether there was anything to show.
    SpellDialog& open() {
        dlg = std::make_unique<SpellDialog>(&host, service);
        return *dlg;
    }
    // Empty once the walk has run out of words. It needs open() first, since dlg is null until
    // then.
    QString shown_word() const { return dlg->current ? dlg->current->word : QString(); }
};

}  // namespace

TEST(SpellDialog, WithoutWordListSaysSoAndNeverShows) {
    QTemporaryDir empty;
    // No words are passed in and the dictionary folder is empty, so the speller has no word list
    // to work with.
    SpellRun r(std::make_unique<hzn::spell::Speller>(QStringList(), QStringList(), "en", empty.path()));
    r.s.csq->text = "pmup";
    EXPECT_FALSE(r.open().start());
    ASSERT_EQ(r.prompts.of_kind("information").size(), 1u);
    EXPECT_EQ(r.prompts.shown[0].title, "Spelling");
    EXPECT_EQ(r.prompts.shown[0].text, "The spelling dictionary is not installed with this copy (package scowl).");
    EXPECT_TRUE(r.ctl.statuses.isEmpty());
    EXPECT_FALSE(r.dlg->isVisible());
}

TEST(SpellDialog, NothingToCorrect) {
    SpellRun r;
    EXPECT_FALSE(r.open().start());
    EXPECT_EQ(r.ctl.statuses, QStringList({"Spelling check complete: nothing to correct."}));
    auto bare = std::make_shared<hzn::model::Study>();
    // A study without a single node must also end the walk at the start rather than fail.
    r.ctl.replace_study(bare);
    EXPECT_FALSE(r.open().start());
}

TEST(SpellDialog, MethodOfTheWorksheetFirstAndCellFocused) {
    SpellRun r;
    r.s.csq->text = "tank pmup";
    r.s.question->text = "what if the pmup stops";
    // Set before start(), which puts the places of the sheet's method first: the question now
    // precedes the consequence, although the deviation is the node's first item.
    r.sheet->method = "whatif";
    ASSERT_TRUE(r.open().start());
    EXPECT_EQ(r.dlg->places.front().record_id, r.s.question->id);
    EXPECT_EQ(r.dlg->text->toPlainText(), "what if the pmup stops");
    EXPECT_EQ(r.dlg->text->textCursor().selectedText(), "pmup");
    EXPECT_EQ(r.dlg->sugg->currentItem()->text(), "pump");
    EXPECT_EQ(r.sheet->focused, QStringList{r.s.question->id + "/item"});
    EXPECT_FALSE(r.dlg->where->text().isEmpty());
    // Another page current: the walk goes on, nothing moves behind.
    r.host.go("other");
    r.dlg->ignore_once();
    EXPECT_EQ(r.shown_word(), "pmup");
    EXPECT_EQ(r.dlg->places[size_t(r.dlg->i)].record_id, r.s.csq->id);
    // Still the one cell focused at the start: moving on to the consequence asked nothing of the
    // sheet while another page was current.
    EXPECT_EQ(r.sheet->focused.size(), 1);
}

TEST(SpellDialog, IgnoreOnceAndIgnoreAll) {
    SpellRun r;
    r.s.cause->text = "pmup and pmup";
    r.s.csq->text = "pmup leek";
    ASSERT_TRUE(r.open().start());
    EXPECT_EQ(r.dlg->current->start, 0);
    r.dlg->ignore_once();
    // In "pmup and pmup" the second word starts at 9 (4 letters, a space, 3 letters, a space), so
    // ignoring once skips a single occurrence and not the word.
    EXPECT_EQ(r.dlg->current->start, 9);
    r.dlg->buttons["ignore_all"]->click();
    EXPECT_EQ(r.shown_word(), "leek");   // no pmup again, in any place
    r.dlg->ignore_all();
    EXPECT_FALSE(r.dlg->current);
    // Ignoring is not counted as a change, yet a run that found words still reports its count,
    // unlike one that found none.
    EXPECT_EQ(r.ctl.statuses.last(), "Spelling check complete: 0 change(s).");
    EXPECT_EQ(r.dlg->result(), QDialog::Accepted);
}

TEST(SpellDialog, ChangeWithSuggestionEditedBoxAndEmptyList) {
    SpellRun r;
    r.s.cause->text = "the pmup leek here";
    r.s.csq->text = "xqzvw tank";
    ASSERT_TRUE(r.open().start());
    r.dlg->buttons["change"]->click();   // pmup -> pump
    EXPECT_EQ(r.s.cause->text, "the pump leek here");
    EXPECT_EQ(r.ctl.touches, 1);
    // One accepted change marks the study once and redraws the sheet once.
    EXPECT_EQ(r.sheet->rebuilds, 1);
    EXPECT_EQ(r.shown_word(), "leek");
    // An edited box wins over the selected suggestion and is searched again from its start.
    r.dlg->text->setPlainText("pmupp the leak here");
    EXPECT_TRUE(r.dlg->pending_changes());
    r.dlg->change();
    EXPECT_EQ(r.s.cause->text, "pmupp the leak here");
    EXPECT_EQ(r.shown_word(), "pmupp");
    // The whole box replaced the text, so the old offset of "leek" no longer fits; the search
    // restarts at 0 and finds the newly typed "pmupp".
    EXPECT_EQ(r.dlg->current->start, 0);
    r.dlg->ignore_once();
    // No suggestions and an unedited box: nothing happens.
    EXPECT_EQ(r.shown_word(), "xqzvw");
    EXPECT_EQ(r.dlg->sugg->count(), 0);
    r.dlg->change();
    EXPECT_EQ(r.shown_word(), "xqzvw");
    // Two changes so far: the suggestion for "pmup" and the edited box. The change() without a
    // suggestion neither counted nor moved the walk.
    EXPECT_EQ(r.dlg->changed, 2);
    r.dlg->ignore_once();
    EXPECT_EQ(r.ctl.statuses.last(), "Spelling check complete: 2 change(s).");
    EXPECT_FALSE(r.dlg->pending_changes());
}

TEST(SpellDialog, DoubleClickChangesAtOnce) {
    SpellRun r;
    r.s.cause->text = "the pmup";
    ASSERT_TRUE(r.open().start());
    // Emitting the signal stands in for the mouse, and the text is already changed when the emit
    // returns.
    emit r.dlg->sugg->itemDoubleClicked(r.dlg->sugg->item(0));
    EXPECT_EQ(r.s.cause->text, "the pump");
}

TEST(SpellDialog, RefusedTextWarnsAndShowsTheWordAgain) {
    SpellRun r;
    ASSERT_FALSE(r.open().start());
    QString stored = "the pmup";
    // The walk has ended, so its places are swapped for one whose getter reads a local string and
    // whose setter throws. This exercises the refusal without needing a study field that rejects
    // text.
    r.dlg->places = {{"Somewhere", "rid", "col", [&] { return stored; },
                      [](const QString&) { throw hzn::InvalidValue("Not a valid value."); }}};
    // Drops the message of the empty run, so that shown[0] below is the warning.
    r.prompts.clear();
    // The finished walk left its position behind; place and offset go back to 0 so that
    // next_error() searches the new place from its beginning.
    r.dlg->i = 0;
    r.dlg->offset = 0;
    ASSERT_TRUE(r.dlg->next_error());
    r.dlg->change();
    ASSERT_EQ(r.prompts.of_kind("warning").size(), 1u);
    EXPECT_EQ(r.prompts.shown[0].title, "Not accepted");
    EXPECT_EQ(r.prompts.shown[0].text, "Not a valid value.");
    EXPECT_EQ(r.dlg->changed, 0);
    // After a refusal the walk stays on the word and the box shows the stored text again, so the
    // user can choose otherwise.
    EXPECT_EQ(r.shown_word(), "pmup");
    EXPECT_EQ(r.dlg->text->toPlainText(), "the pmup");
}

TEST(SpellDialog, ChangeAllFromHereOnOneUndoStep) {
    SpellRun r;
    r.s.dev->text = "pmup first";
    r.s.cause->text = "the pmup";
    r.s.csq->text = "pmup pmup pmup's pmup";
    r.s.question->text = "what if the pmup stops";
    ASSERT_TRUE(r.open().start());
    r.dlg->ignore_once();   // the deviation keeps its word
    EXPECT_EQ(r.dlg->places[size_t(r.dlg->i)].get(), "the pmup");
    r.dlg->change_all();
    // Already passed by the walk, so the change from here on leaves it alone.
    EXPECT_EQ(r.s.dev->text, "pmup first");
    EXPECT_EQ(r.s.cause->text, "the pump");
    // Whole words are compared: the three plain "pmup" change, while "pmup's" is a different word
    // and stays.
    EXPECT_EQ(r.s.csq->text, "pump pump pmup's pump");
    EXPECT_EQ(r.s.question->text, "what if the pump stops");
    // Counts texts, not occurrences: five words were replaced in the cause, the consequence and
    // the question, which makes 3.
    EXPECT_EQ(r.dlg->changed, 3);
    // A single touch for the three texts is what makes them one undo step.
    EXPECT_EQ(r.ctl.touches, 1);
    EXPECT_EQ(r.shown_word(), "pmup's");
}

TEST(SpellDialog, ChangeAllToAnUnknownWordShowsItNext) {
    SpellRun r;
    r.s.cause->text = "the pmup";
    ASSERT_TRUE(r.open().start());
    r.dlg->sugg->clear();
    // Replaces the real suggestions with a word the speller does not know, to see that the
    // replacement itself is checked.
    r.dlg->sugg->addItem("pmupz");
    r.dlg->sugg->setCurrentRow(0);
    r.dlg->change_all();
    EXPECT_EQ(r.shown_word(), "pmupz");
    // The search resumes at the start of the replaced word, after "the ", and not behind it;
    // otherwise "pmupz" would be passed over.
    EXPECT_EQ(r.dlg->current->start, 4);
}

TEST(SpellDialog, AddToDictionaries) {
    SpellRun r;
    r.s.cause->text = "zorbex glorp";
    r.s.csq->text = "zorbex glorp";
    ASSERT_TRUE(r.open().start());
    r.dlg->add_study();
    EXPECT_EQ(hzn::lists::get_list(*r.s.st, "spelling"), QStringList({"zorbex"}));
    EXPECT_EQ(r.shown_word(), "glorp");
    r.dlg->add_personal();
    // The consequence repeats both words and is not shown, because each addition counts at once
    // for the rest of the walk.
    EXPECT_FALSE(r.dlg->current);   // both words known now, everywhere
    EXPECT_EQ(hzn::spell::load_personal(), QStringList({"glorp"}));
}

// The buttons that write the study, refused after they changed it: the
// warning and the status line say why, the study is as it was before the
// click, byte for byte, and the run stops (the study was put back).
TEST(SpellDialog, ARefusedChangeTakesTheStudyBackWhole) {
    for (const char* key : {"change", "change_all", "add_study"}) {
        SCOPED_TRACE(key);
        SpellRun r;
        r.s.cause->text = "the pmup";
        r.s.csq->text = "pmup tank";
        ASSERT_TRUE(r.open().start());
        // Made visible here so that the isVisible() check at the end proves that the refusal
        // closed it.
        r.dlg->show();
        // Taken after start(), since reading the study's words can fill its default lists, and
        // that would show up as a difference.
        const std::string before = hzn::store::study_json(*r.ctl.study());
        const QString why = QStringLiteral("The study is open read-only.");
        r.ctl.fail_edit = why;
        r.dlg->buttons[key]->click();
        r.ctl.fail_edit.clear();
        const auto warnings = r.prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << r.prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, "Spelling");
        EXPECT_EQ(warnings[0].text, why);
        EXPECT_TRUE(r.ctl.statuses.contains(why));
        // Asks the controller for the study again, because the one put back need not be the object
        // the test began with.
        EXPECT_EQ(hzn::store::study_json(*r.ctl.study()), before);
        EXPECT_EQ(r.ctl.reverts, 1);
        EXPECT_FALSE(r.dlg->isVisible());
    }
}

TEST(SpellDialog, StudyReplacedStopsTheRun) {
    SpellRun r;
    r.s.cause->text = "the pmup";
    ASSERT_TRUE(r.open().start());
    r.dlg->show();
    r.ctl.replace_study(std::make_shared<hzn::model::Study>());
    EXPECT_EQ(r.ctl.statuses.last(),
              "Spelling check stopped: the study was replaced (undo or another file). Press F7 to start again.");
    EXPECT_FALSE(r.dlg->isVisible());
    const int n = int(r.ctl.statuses.size());
    // The run is already over, so a second replacement must not report the stop again.
    r.ctl.replace_study(std::make_shared<hzn::model::Study>());
    EXPECT_EQ(r.ctl.statuses.size(), n);
}

TEST(SpellDialog, PendingEditAppliedOnRequest) {
    SpellRun r;
    r.s.cause->text = "the pmup";
    ASSERT_TRUE(r.open().start());
    EXPECT_FALSE(r.dlg->pending_changes());
    r.dlg->text->setPlainText("the pump, fixed");
    // As the window asks before it closes: through the dialog's interface.
    auto* as_pending = dynamic_cast<hzn::ui::SpellPending*>(static_cast<QObject*>(r.dlg.get()));
    ASSERT_NE(as_pending, nullptr);
    const bool pending = as_pending->pending_changes();
    EXPECT_TRUE(pending);
    // Writes the whole box as the cause's text, just as change() does with an edited box.
    as_pending->apply_pending();
    EXPECT_EQ(r.s.cause->text, "the pump, fixed");
}

TEST(SpellDialog, CommandFlushesShowsWorksheetAndKeepsTheDialog) {
    SpellRun r;
    r.s.cause->text = "the pmup";
    r.host.go("other");
    hzn::ui::spell_panel::run_spell(r.host);
    EXPECT_EQ(r.ctl.flushes, 1);
    EXPECT_EQ(r.host.went.last(), "worksheet");
    // run_spell() makes its own dialog and leaves it with the host; r.dlg stays null here, so
    // shown_word() cannot be used.
    auto* d = qobject_cast<SpellDialog*>(r.host._spell_dialog.data());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->isModal());
    d->change();
    EXPECT_EQ(r.s.cause->text, "the pump");
    // That was the last unknown word, so the walk ends and the dialog hides, though the object can
    // still be read.
    EXPECT_FALSE(d->isVisible());
}

TEST(SpellDialog, InstallCreatesOneServiceAndTheF7Action) {
    QTemporaryDir home;
    qputenv("ZIRV_HOME", home.path().toUtf8());
    Study1 s;
    // Built without Window, which would already have put a service into host.spell; here install()
    // has to create it.
    hzn::testing::FakeController ctl{s.st};
    hzn::testing::FakeHost host{&ctl};
    hzn::ui::spell_panel::install(host);
    QObject* first = host.spell.data();
    ASSERT_NE(qobject_cast<hzn::ui::spell_panel::SpellService*>(first), nullptr);
    // A repeated install must keep the existing service, compared by address below.
    hzn::ui::spell_panel::install(host);
    EXPECT_EQ(host.spell.data(), first);
    ASSERT_TRUE(host.acts.contains("spell"));
    EXPECT_EQ(host.acts["spell"]->shortcut(), QKeySequence(Qt::Key_F7));
    EXPECT_EQ(host.acts["spell"]->text(), "Spelling…");
    qunsetenv("ZIRV_HOME");
}
