// Daily working copies in the assembled window: a study file saved on an
// earlier day, opened with File > Open… and saved with Ctrl+S, goes on in a
// new file of today's date or in the same file as the File menu's "Daily
// working copies" says, asked in the mode "ask"; the earlier file stays as
// it was whenever today's copy is written.
#include "app_window/walk_fixture.h"
#include "support/clock.h"
#include "support/processes.h"

#include <QLabel>
#include <QMenu>
#include <QStatusBar>

namespace hzn::walk {
namespace {

using testkit::ClockAt;

QByteArray bytes_of(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString title_in(const QString& file) { return store::read_study_file(file).study->info->title; }

class DailyCopies : public Window {
protected:
    ClockAt clock{QDate(2026, 3, 9), QTime(16, 0)};
    QString earlier;           // Plant.zirv, saved on 2026-03-09
    QByteArray earlier_bytes;  // as saved then
    QString copy;              // today's copy of it on 2026-03-10

    void SetUp() override {
        Window::SetUp();
        earlier = path("Plant.zirv");
        copy = path("Plant 2026-03-10.zirv");
    }

    // File > Daily working copies > the entry of that text.
    void choose_mode(const QString& entry) {
        QMenu* daily = nullptr;
        for (QAction* a : w->file_menu->actions())
            if (a->menu() && a->text() == "Daily working copies") daily = a->menu();
        ASSERT_TRUE(daily);
        emit daily->aboutToShow();
        QAction* pick = nullptr;
        for (QAction* a : daily->actions())
            if (a->text() == entry) pick = a;
        ASSERT_TRUE(pick) << entry.toStdString();
        pick->trigger();
        settle();
    }

    // A study "Plant" in the mode chosen from the menu, saved to Plant.zirv
    // on 2026-03-09, then the clock on to the next morning.
    void saved_yesterday(const QString& entry) {
        ASSERT_NO_FATAL_FAILURE(new_study());
        ASSERT_NO_FATAL_FAILURE(basis("Plant"));
        if (!entry.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(choose_mode(entry));
        }
        ASSERT_NO_FATAL_FAILURE(save_to(earlier));
        earlier_bytes = bytes_of(earlier);
        ASSERT_FALSE(earlier_bytes.isEmpty());
        clock.set(QDate(2026, 3, 10), QTime(8, 30));
    }

    // File > Open… Plant.zirv, with the answers that follow the file's.
    void open_earlier(const std::vector<Answer>& then = {}) {
        prompts.clear();
        prompts.answer(Answer::file(earlier));
        for (const Answer& a : then) prompts.answer(a);
        ASSERT_TRUE(trigger(*w, "open"));
        ASSERT_EQ(ctl()->path(), earlier) << log().toStdString();
        ASSERT_TRUE(prompts.script.empty()) << "answers left: " << log().toStdString();
    }

    // The study title typed on, then Ctrl+S from the field.
    void edit_and_save(const QString& more) {
        ASSERT_TRUE(trigger(*w, "basis"));
        QWidget* f = field_of(page("basis"), "Study title");
        ASSERT_TRUE(f);
        click(f);
        ASSERT_EQ(focus(), f);
        key(Qt::Key_End);
        type(more);
        key(Qt::Key_S, Qt::ControlModifier);
    }

    QStringList files() const { return QDir(dir.path()).entryList({"*.zirv"}, QDir::Files, QDir::Name); }
    // The Overview's File line.
    QString overview_file() {
        if (!trigger(*w, "overview")) return QString();
        auto* l = qobject_cast<QLabel*>(field_of(page("overview"), "File:"));
        if (!l) l = qobject_cast<QLabel*>(field_of(page("overview"), "File"));
        return l ? l->text() : QString();
    }
    // The window's title and the Overview name the file Ctrl+S writes.
    void names_the_file(const QString& file) {
        const QString name = QFileInfo(file).fileName();
        EXPECT_TRUE(w->windowTitle().contains(" — " + name + "[*]")) << w->windowTitle().toStdString();
        EXPECT_EQ(overview_file(), QDir::toNativeSeparators(file));
    }
    QString status() const { return w->statusBar()->currentMessage(); }
    int asked() const { return int(prompts.of_kind("choice").size()); }
};

// Each mode, and "ask" answered each way: which file Ctrl+S writes, what the
// status line said on opening, and the earlier file left as it was whenever
// the copy is written.
TEST_F(DailyCopies, CtrlSTheNextDayWritesWhereTheModeAndTheAnswerSay) {
    const struct {
        const char* name;
        const char* entry;              // the menu entry chosen; "": none (the default)
        std::vector<Answer> answers;    // to the question on opening
        bool asked;
        bool copy;                      // Ctrl+S writes today's copy
        const char* status;             // part of the status line after opening
    } cases[] = {
        {"always", "Always start a new dated file each day", {}, false, true, "now saves to today's copy"},
        {"ask (the default), start", "", {Answer::pick(0)}, true, true, "now saves to today's copy"},
        {"ask, start", "Ask when a file from an earlier day is opened", {Answer::pick(0)}, true, true,
         "now saves to today's copy"},
        {"ask, keep working", "Ask when a file from an earlier day is opened", {Answer::pick(1)}, true, false,
         "The study saves to Plant.zirv, as before."},
        {"ask, closed", "Ask when a file from an earlier day is opened", {Answer::cancel()}, true, false,
         "The study saves to Plant.zirv, as before."},
        {"never", "Never: keep working in the same file", {}, false, false, "Opened "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(QDate(2026, 3, 9), QTime(16, 0));
        for (const QString& f : files()) QFile::remove(path(f));
        ASSERT_NO_FATAL_FAILURE(saved_yesterday(c.entry));
        ASSERT_NO_FATAL_FAILURE(open_earlier(c.answers));

        EXPECT_EQ(asked(), c.asked ? 1 : 0) << log().toStdString();
        if (c.asked) {
            const QString q = prompts.of_kind("choice").front().text;
            EXPECT_TRUE(q.contains("Plant.zirv was last saved on 2026-03-09")) << q.toStdString();
            EXPECT_TRUE(q.contains("Plant 2026-03-10.zirv")) << q.toStdString();
        }
        EXPECT_TRUE(status().contains(c.status)) << status().toStdString();
        if (c.copy) {
            EXPECT_TRUE(status().contains(QDir::toNativeSeparators(copy))) << status().toStdString();
        }
        if (!c.asked && !c.copy) {
            EXPECT_EQ(status(), "Opened " + QDir::toNativeSeparators(earlier));
        }
        EXPECT_EQ(files(), QStringList({"Plant.zirv"})) << "opening writes nothing";
        // Named at once, before the first save.
        names_the_file(c.copy ? copy : earlier);

        ASSERT_NO_FATAL_FAILURE(edit_and_save(" B"));
        EXPECT_FALSE(ctl()->modified()) << log().toStdString();
        if (c.copy) {
            EXPECT_EQ(files(), QStringList({"Plant 2026-03-10.zirv", "Plant.zirv"}));
            EXPECT_EQ(bytes_of(earlier), earlier_bytes) << "the earlier day's file is unchanged";
            EXPECT_EQ(title_in(copy), "Plant B");
            EXPECT_EQ(ctl()->path(), copy);
            EXPECT_TRUE(w->windowTitle().contains("Plant 2026-03-10.zirv")) << w->windowTitle().toStdString();
            // The next save of the day goes on in today's copy.
            ASSERT_NO_FATAL_FAILURE(edit_and_save("2"));
            EXPECT_EQ(title_in(copy), "Plant B2");
            EXPECT_EQ(bytes_of(earlier), earlier_bytes);
        } else {
            EXPECT_EQ(files(), QStringList({"Plant.zirv"}));
            EXPECT_EQ(title_in(earlier), "Plant B");
            EXPECT_EQ(ctl()->path(), earlier);
        }
        EXPECT_EQ(asked(), c.asked ? 1 : 0) << "saving asks nothing more: " << log().toStdString();
    }
}

// Saves killed part way left their temporary files beside the study: Ctrl+S
// removes those of the file it writes (today's copy, or the study file in
// the mode "never"), and nothing else.
TEST_F(DailyCopies, CtrlSRemovesWhatKilledSavesOfItsFileLeft) {
    const pid_t ended = hzn::testkit::ended_process();
    const QString of_study = QStringLiteral("Plant.zirv.%1-0123abcd.tmp").arg(ended);
    const QString of_copy = QStringLiteral("Plant 2026-03-10.zirv.%1-89abcdef.tmp").arg(ended);
    const QString users = QStringLiteral("Plant.zirv.notes.tmp");
    const auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    const auto temps = [&] { return sorted(QDir(dir.path()).entryList({"*.tmp"}, QDir::Files)); };
    const struct {
        const char* entry;
        QString written;
        QStringList left;
    } cases[] = {
        {"Always start a new dated file each day", copy, {users, of_study}},
        {"Never: keep working in the same file", earlier, {of_copy, users}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        clock.set(QDate(2026, 3, 9), QTime(16, 0));
        for (const QString& f : QDir(dir.path()).entryList(QDir::Files)) QFile::remove(path(f));
        ASSERT_NO_FATAL_FAILURE(saved_yesterday(c.entry));
        for (const QString& name : {of_study, of_copy, users}) {
            QFile f(path(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("{\n \"format\": \"zirv-st");
        }
        ASSERT_NO_FATAL_FAILURE(open_earlier());
        ASSERT_NO_FATAL_FAILURE(edit_and_save(" B"));
        ASSERT_EQ(title_in(c.written), "Plant B") << log().toStdString();
        EXPECT_EQ(temps(), sorted(c.left));
    }
}

// Opened again the same day, the file is not asked about and Ctrl+S writes it.
TEST_F(DailyCopies, AFileSavedTodayIsNotAskedAbout) {
    ASSERT_NO_FATAL_FAILURE(saved_yesterday("Always start a new dated file each day"));
    clock.set(QDate(2026, 3, 9), QTime(18, 0));
    ASSERT_NO_FATAL_FAILURE(open_earlier());
    EXPECT_EQ(asked(), 0);
    ASSERT_NO_FATAL_FAILURE(edit_and_save(" B"));
    EXPECT_EQ(files(), QStringList({"Plant.zirv"}));
    EXPECT_EQ(title_in(earlier), "Plant B");
}

// Today's copy made already (by Save today's copy), the older file opened
// again: Ctrl+S asks before it replaces today's file; No leaves it and offers
// Save as…, Yes writes it.
TEST_F(DailyCopies, ATodaysFileThatExistsIsReplacedOnlyWhenTheUserSaysSo) {
    ASSERT_NO_FATAL_FAILURE(saved_yesterday("Always start a new dated file each day"));
    ASSERT_NO_FATAL_FAILURE(open_earlier());
    ASSERT_TRUE(trigger(*w, "save_today"));
    ASSERT_EQ(ctl()->path(), copy) << log().toStdString();
    const QByteArray copy_bytes = bytes_of(copy);
    ASSERT_NO_FATAL_FAILURE(open_earlier());
    ASSERT_EQ(ctl()->save_path(), copy);

    names_the_file(copy);
    {
        // Today's copy was written at 08:40 (the file's time tells).
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2026, 3, 10), QTime(8, 40)), QFileDevice::FileModificationTime));
    }

    prompts.clear();
    prompts.answer(Answer::no());
    prompts.answer(Answer::cancel());   // the Save as… that follows
    ASSERT_NO_FATAL_FAILURE(edit_and_save(" B"));
    ASSERT_EQ(prompts.of_kind("question").size(), 1u) << log().toStdString();
    // Both files with their last saves: the user sees which is newer.
    EXPECT_EQ(prompts.of_kind("question").front().text,
              "Plant 2026-03-10.zirv exists already (last saved 2026-03-10 08:40).\n"
              "The study open here is from Plant.zirv (last saved 2026-03-09 16:00).\n\nReplace it?");
    EXPECT_EQ(prompts.of_kind("save").size(), 1u) << log().toStdString();
    EXPECT_EQ(bytes_of(copy), copy_bytes);
    EXPECT_EQ(bytes_of(earlier), earlier_bytes);
    EXPECT_TRUE(ctl()->modified());

    prompts.clear();
    prompts.answer(Answer::yes());
    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(title_in(copy), "Plant B") << log().toStdString();
    EXPECT_EQ(bytes_of(earlier), earlier_bytes);
    EXPECT_EQ(ctl()->path(), copy);
}

// The question comes before midnight and its answer after: the copy started
// is the one the question named, and the window names it at once.
TEST_F(DailyCopies, AnAnswerAfterMidnightStartsTheCopyTheQuestionNamed) {
    ASSERT_NO_FATAL_FAILURE(saved_yesterday("Ask when a file from an earlier day is opened"));
    clock.set(QDate(2026, 3, 10), QTime(23, 59));
    // The user reads the question past midnight.
    struct LateAnswer : testing::ScriptedPrompter {
        testkit::ClockAt* clock = nullptr;
        std::optional<int> choice(QWidget* p, const QString& title, const QString& text, const QStringList& labels,
                                  const std::vector<QMessageBox::ButtonRole>& roles) override {
            clock->set(QDate(2026, 3, 11), QTime(0, 1));
            return ScriptedPrompter::choice(p, title, text, labels, roles);
        }
    } late;
    late.clock = &clock;
    late.answer(Answer::file(earlier));
    late.answer(Answer::pick(0));
    ASSERT_TRUE(trigger(*w, "open"));
    ASSERT_EQ(late.of_kind("choice").size(), 1u) << late.log().toStdString();
    EXPECT_TRUE(late.of_kind("choice").front().text.contains("Start today's copy, Plant 2026-03-10.zirv,"))
        << late.log().toStdString();
    EXPECT_EQ(ctl()->save_path(), copy);
    names_the_file(copy);
    EXPECT_TRUE(status().contains(QDir::toNativeSeparators(copy))) << status().toStdString();

    ASSERT_NO_FATAL_FAILURE(edit_and_save(" B"));
    EXPECT_EQ(files(), QStringList({"Plant 2026-03-10.zirv", "Plant.zirv"}));
    EXPECT_EQ(title_in(copy), "Plant B");
    EXPECT_EQ(bytes_of(earlier), earlier_bytes);
}

// Leaving the study with unsaved changes names the file the save will write,
// and Save there writes today's copy.
TEST_F(DailyCopies, TheUnsavedChangesQuestionNamesTodaysCopy) {
    ASSERT_NO_FATAL_FAILURE(saved_yesterday("Always start a new dated file each day"));
    ASSERT_NO_FATAL_FAILURE(open_earlier());
    ASSERT_TRUE(trigger(*w, "basis"));
    QWidget* f = field_of(page("basis"), "Study title");
    ASSERT_TRUE(f);
    click(f);
    key(Qt::Key_End);
    type(" B");
    key(Qt::Key_Tab);
    ASSERT_TRUE(ctl()->modified());
    prompts.clear();
    prompts.answer(Answer::save());
    ASSERT_TRUE(trigger(*w, "new"));
    ASSERT_EQ(prompts.of_kind("question").size(), 1u) << log().toStdString();
    EXPECT_TRUE(prompts.of_kind("question").front().text.contains("Save the changes to Plant 2026-03-10.zirv first?"))
        << log().toStdString();
    EXPECT_EQ(title_in(copy), "Plant B");
    EXPECT_EQ(bytes_of(earlier), earlier_bytes);
}

// The demo study has no file of an earlier day: nothing is asked, and its
// first save asks for a name.
TEST_F(DailyCopies, TheDemoIsNotAskedAbout) {
    clock.set(QDate(2026, 3, 10), QTime(8, 30));
    prompts.clear();
    ASSERT_TRUE(trigger(*w, "demo"));
    EXPECT_EQ(asked(), 0) << log().toStdString();
    EXPECT_FALSE(ctl()->today_copy_started());
    prompts.answer(Answer::file(path("Mine.zirv")));
    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(prompts.of_kind("save").size(), 1u) << log().toStdString();
    EXPECT_EQ(files(), QStringList({"Mine.zirv"}));
}

}  // namespace
}  // namespace hzn::walk
