// The spelling service: underlines, the suggestions menu and the dictionaries.
#include "spell_fixture.h"

#include "core/errors.h"
#include "hzn/lists.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace spelltest;
using hzn::ui::spell_panel::SpellService;

namespace {

// The underlined (start, length) ranges of the editor's first block, in UTF-16 units.
QList<QPair<int, int>> underlined(QTextDocument* doc) {
    QList<QPair<int, int>> out;
    for (const auto& r : doc->firstBlock().layout()->formats())
        if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline) out << qMakePair(r.start, r.length);
    return out;
}

QStringList texts(QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

}  // namespace

TEST(SpellService, AttachOnceAndOnlyTextEditors) {
    Window w;
    QPlainTextEdit plain;
    QObject* h = w.service->attach(&plain);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(w.service->attach(&plain), h);
    EXPECT_EQ(plain.document()->findChildren<QSyntaxHighlighter*>().size(), 1);
    EXPECT_EQ(plain.contextMenuPolicy(), Qt::CustomContextMenu);
    QWidget other;
    EXPECT_EQ(w.service->attach(&other), nullptr);

    // attach_all leaves read-only editors out; attach takes them directly.
    QWidget panel;
    auto* lay = new QVBoxLayout(&panel);
    auto* ro = new QPlainTextEdit;
    ro->setReadOnly(true);
    auto* ed = new QPlainTextEdit;
    auto* rich = new QTextEdit;
    lay->addWidget(ro);
    lay->addWidget(ed);
    lay->addWidget(rich);
    w.service->attach_all(&panel);
    EXPECT_EQ(w.service->highlighter_of(ro), nullptr);
    EXPECT_NE(w.service->highlighter_of(ed), nullptr);
    EXPECT_NE(w.service->highlighter_of(rich), nullptr);
    EXPECT_NE(w.service->attach(ro), nullptr);
}

TEST(SpellService, NoWordListDecoratesNothing) {
    QTemporaryDir empty;
    Window w(std::make_unique<hzn::spell::Speller>(QStringList(), QStringList(), "en", empty.path()));
    EXPECT_FALSE(w.service->available());
    QPlainTextEdit plain("pmup");
    EXPECT_EQ(w.service->attach(&plain), nullptr);
    EXPECT_EQ(plain.contextMenuPolicy(), Qt::DefaultContextMenu);
}

TEST(SpellService, UnderlinesCountCodePoints) {
    Window w;
    QPlainTextEdit plain;
    w.service->attach(&plain);
    plain.setPlainText(QString::fromUtf8("\U0001F525 the pmup leek"));
    // The emoji is two UTF-16 units: "pmup" starts at unit 7.
    EXPECT_EQ(underlined(plain.document()), (QList<QPair<int, int>>{{7, 4}, {12, 4}}));
    // Ignoring re-underlines at once; the text itself carries no format.
    w.service->ignore("leek");
    EXPECT_EQ(underlined(plain.document()), (QList<QPair<int, int>>{{7, 4}}));
    EXPECT_EQ(plain.toPlainText(), QString::fromUtf8("\U0001F525 the pmup leek"));
}

TEST(SpellService, WordAtBoundsAndAdjacentWords) {
    Window w;
    QPlainTextEdit plain("pmup leek and the pump");
    w.service->attach(&plain);
    auto [c1, w1] = w.service->word_at_position(&plain, 4);   // just after "pmup"
    ASSERT_TRUE(c1);
    EXPECT_EQ(w1, "pmup");
    EXPECT_EQ(c1->selectedText(), "pmup");
    auto [c2, w2] = w.service->word_at_position(&plain, 5);   // just before "leek"
    EXPECT_EQ(w2, "leek");
    auto [c3, w3] = w.service->word_at_position(&plain, 20);  // inside a known word
    EXPECT_FALSE(c3);
    EXPECT_TRUE(w3.isEmpty());
    // Through a widget position too.
    plain.resize(400, 100);
    QTextCursor at(plain.document());
    at.setPosition(2);
    auto [c4, w4] = w.service->word_at(&plain, plain.cursorRect(at).center());
    EXPECT_EQ(w4, "pmup");
}

TEST(SpellService, MenuEntriesAndSuggestionChoice) {
    Window w;
    QPlainTextEdit plain("the pmup is here");
    w.service->attach(&plain);
    std::unique_ptr<QMenu> std_menu(plain.createStandardContextMenu());
    const QStringList standard = texts(std_menu.get());

    std::unique_ptr<QMenu> m(w.service->build_menu_at(&plain, QPoint(), 6));
    const QStringList t = texts(m.get());
    ASSERT_GE(t.size(), 5);
    EXPECT_EQ(t[0], "pump");
    EXPECT_TRUE(m->actions()[0]->font().bold());
    const int sep = int(t.indexOf("---"));
    ASSERT_GT(sep, 3);
    EXPECT_EQ(t.mid(sep - 3, 3), QStringList({"Add \u201cpmup\u201d to my dictionary", "Add to the study dictionary", "Ignore"}));
    EXPECT_EQ(t.mid(sep + 1), standard);
    m->actions()[0]->trigger();
    EXPECT_EQ(plain.toPlainText(), "the pump is here");

    // A known word gives the standard menu unchanged.
    std::unique_ptr<QMenu> known(w.service->build_menu_at(&plain, QPoint(), 1));
    EXPECT_EQ(texts(known.get()), standard);

    // No suggestions: the disabled entry, then the dictionary entries.
    plain.setPlainText("xqzvw");
    std::unique_ptr<QMenu> none(w.service->build_menu_at(&plain, QPoint(), 2));
    EXPECT_EQ(none->actions()[0]->text(), "(no suggestions)");
    EXPECT_FALSE(none->actions()[0]->isEnabled());
    EXPECT_EQ(none->actions()[4]->isSeparator(), true);
}

TEST(SpellService, SuggestionNeverWritesAStaleOrClosedEditor) {
    Window w;
    auto* plain = new QPlainTextEdit("the pmup is here");
    w.service->attach(plain);
    QPointer<QMenu> m(w.service->build_menu_at(plain, QPoint(), 6));
    plain->setPlainText("the pmup is here, changed");
    m->actions()[0]->trigger();
    EXPECT_EQ(plain->toPlainText(), "the pmup is here, changed");

    // The menu belongs to its editor: closing the editor takes the menu and
    // its choices with it, and the service forgets the highlighter.
    QPointer<QMenu> m2(w.service->build_menu_at(plain, QPoint(), 6));
    QPointer<QAction> choice(m2->actions()[0]);
    QPointer<QSyntaxHighlighter> highlighter(plain->document()->findChild<QSyntaxHighlighter*>());
    ASSERT_FALSE(highlighter.isNull());
    delete plain;
    EXPECT_TRUE(m2.isNull());
    EXPECT_TRUE(choice.isNull());
    EXPECT_TRUE(highlighter.isNull());
    w.service->rehighlight();   // the service kept no highlighter of the closed editor
}

TEST(SpellService, StudyDictionary) {
    Window w;
    QPlainTextEdit plain("zorbex here");
    w.service->attach(&plain);
    QCoreApplication::processEvents();   // the first highlight runs from the event loop
    EXPECT_EQ(underlined(plain.document()).size(), 1);
    w.service->add_study("Zorbex");
    EXPECT_EQ(hzn::lists::get_list(*w.s.st, "spelling"), QStringList({"Zorbex"}));
    EXPECT_EQ(w.ctl.touches, 1);
    EXPECT_TRUE(underlined(plain.document()).isEmpty());
    // Held in another case: nothing added, nothing marked.
    w.service->add_study("ZORBEX");
    EXPECT_EQ(hzn::lists::get_list(*w.s.st, "spelling").size(), 1);
    EXPECT_EQ(w.ctl.touches, 1);
}

TEST(SpellService, PersonalDictionarySavedOrReported) {
    Window w;
    QPlainTextEdit plain("flurb here");
    w.service->attach(&plain);
    w.service->add_personal("Flurb");
    EXPECT_EQ(hzn::spell::load_personal(), QStringList({"flurb"}));
    EXPECT_TRUE(underlined(plain.document()).isEmpty());

    // A per-user folder that cannot be made: the status line says so, the word stays accepted.
    QFile block(w.home.path() + "/file");
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    qputenv("ZIRV_HOME", (w.home.path() + "/file/sub").toUtf8());
    plain.setPlainText("glorp here");
    EXPECT_EQ(underlined(plain.document()).size(), 1);
    w.service->add_personal("glorp");
    ASSERT_FALSE(w.ctl.statuses.isEmpty());
    EXPECT_TRUE(w.ctl.statuses.last().startsWith("Could not save the personal dictionary: ")) << w.ctl.statuses.last().toStdString();
    EXPECT_TRUE(underlined(plain.document()).isEmpty());
}

TEST(SpellService, StudyWordsFollowChangesAndReloads) {
    Window w;
    auto& sp = w.service->ready();
    EXPECT_FALSE(sp.errors("quuxton").empty());
    w.s.st->info->facility = "Quuxton";
    // Not yet invalidated: the old words stay.
    EXPECT_FALSE(w.service->ready().errors("quuxton").empty());
    w.service->invalidate();
    EXPECT_TRUE(w.service->ready().errors("quuxton").empty());
    auto other = std::make_shared<hzn::model::Study>();
    other->info->facility = "Blorbton";
    w.ctl.replace_study(other);   // reloaded invalidates
    EXPECT_TRUE(w.service->ready().errors("blorbton").empty());
    EXPECT_FALSE(w.service->ready().errors("quuxton").empty());
}

// A block's marks are kept per text, and worked out again once the words the
// speller accepts change in any way.
TEST(SpellService, BlockMarksFollowEveryChangeOfTheWords) {
    Window w;
    const QString text = QString::fromUtf8("\U0001F525 pmup leek zorbex");
    const QVector<QPair<int, int>> all{{3, 4}, {8, 4}, {13, 6}};
    EXPECT_EQ(w.service->block_marks(text), all);
    EXPECT_EQ(w.service->block_marks(text), all);   // kept
    w.service->ignore("leek");
    EXPECT_EQ(w.service->block_marks(text), (QVector<QPair<int, int>>{{3, 4}, {13, 6}}));
    w.service->add_study("Zorbex");
    EXPECT_EQ(w.service->block_marks(text), (QVector<QPair<int, int>>{{3, 4}}));
    w.service->add_personal("pmup");
    EXPECT_TRUE(w.service->block_marks(text).isEmpty());
    // Another study: its words replace the last one's, so "zorbex" is unknown again.
    w.ctl.replace_study(std::make_shared<hzn::model::Study>());
    EXPECT_EQ(w.service->block_marks(text), (QVector<QPair<int, int>>{{13, 6}}));
}

// The menu's dictionary entries run inside the guard, each on its own: a
// failure is shown in a warning titled "Spelling" and on the status line,
// and the study is as it was before the pick, byte for byte.
TEST(SpellService, MenuEntriesFailInsideTheGuard) {
    enum class Fault { Flush, Edit };
    struct Case {
        const char* entry;
        Fault fault;
        bool reverted;   // the entry had changed the study when the fault came
    };
    const Case cases[] = {
        {"Add \u201cpmup\u201d to my dictionary", Fault::Flush, false},
        {"Add to the study dictionary", Fault::Flush, false},
        {"Ignore", Fault::Flush, false},
        {"Add to the study dictionary", Fault::Edit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + (c.fault == Fault::Flush ? " / failing flush" : " / refused edit"));
        Window w;
        QPlainTextEdit plain("the pmup is here");
        w.service->attach(&plain);
        w.service->ready();   // reading the study's words fills its default lists first
        const std::string before = hzn::store::study_json(*w.ctl.study());
        const QString why = QStringLiteral("The disk is full.");
        QObject hook_owner;
        if (c.fault == Fault::Flush)
            w.ctl.add_flush_hook(&hook_owner, [why] { throw hzn::Error(why); });
        else
            w.ctl.fail_edit = why;
        std::unique_ptr<QMenu> m(w.service->build_menu_at(&plain, QPoint(), 6));
        QAction* pick = nullptr;
        for (QAction* a : m->actions())
            if (a->text() == QString::fromUtf8(c.entry)) pick = a;
        ASSERT_TRUE(pick);
        pick->trigger();   // no exception leaves the handler
        const auto warnings = w.prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << w.prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, "Spelling");
        EXPECT_EQ(warnings[0].text, why);
        EXPECT_TRUE(w.ctl.statuses.contains(why)) << w.ctl.statuses.join(" | ").toStdString();
        EXPECT_EQ(hzn::store::study_json(*w.ctl.study()), before);
        EXPECT_EQ(w.ctl.reverts, c.reverted ? 1 : 0);
        EXPECT_TRUE(hzn::lists::get_list(*w.ctl.study(), "spelling").isEmpty());
        // The word is still marked: nothing of the failed pick stayed.
        w.ctl.fail_edit.clear();
        QCoreApplication::processEvents();
        EXPECT_FALSE(w.service->ready().known("pmup"));
    }
}
