// The study controller: undo and redo over snapshots, revert, flush,
// saving and opening study files.
#include "core/errors.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/controller.h"
#include "hzn/ui/widgets.h"
#include "support/builder.h"
#include "support/study_files.h"
#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using hzn::ui::controller::StudyController;
namespace store = hzn::store;

namespace {

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ctl.set_document(hzn::testkit::build_study(), QString(), {});
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    QString title() const { return ctl.study()->info->title; }
    void set_title(const QString& t) {
        ctl.study()->info->title = t;
        ctl.touch();
    }

    QTemporaryDir dir;
    StudyController ctl;
};

TEST_F(ControllerTest, EachTouchIsOneUndoStepAndRedoReplaysThem) {
    QSignalSpy changed(&ctl, &hzn::ui::Controller::changed);
    QSignalSpy reloaded(&ctl, &hzn::ui::Controller::reloaded);
    set_title("A");
    set_title("B");
    ctl.study()->nodes.pop_back();
    ctl.structural();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(ctl.undo_steps(), 3);
    EXPECT_TRUE(ctl.modified());

    ctl.undo();
    EXPECT_EQ(ctl.study()->nodes.size(), 2u);
    EXPECT_EQ(title(), "B");
    ctl.undo();
    EXPECT_EQ(title(), "A");
    EXPECT_EQ(reloaded.count(), 2);
    EXPECT_TRUE(ctl.can_redo());

    ctl.redo();
    EXPECT_EQ(title(), "B");
    ctl.redo();
    EXPECT_EQ(ctl.study()->nodes.size(), 1u);
    EXPECT_FALSE(ctl.can_redo());
}

TEST_F(ControllerTest, TouchWithoutAChangeTakesNoStep) {
    ctl.touch();
    ctl.structural();
    EXPECT_EQ(ctl.undo_steps(), 0);
    EXPECT_FALSE(ctl.can_undo());
    EXPECT_FALSE(ctl.modified());
}

TEST_F(ControllerTest, UndoBackToTheSavedStateIsUnmodified) {
    ctl.save_as(file("s.zirv"));
    set_title("changed");
    EXPECT_TRUE(ctl.modified());
    ctl.undo();
    EXPECT_FALSE(ctl.modified());
    ctl.redo();
    EXPECT_TRUE(ctl.modified());
}

// A study whose text spans many blocks of the saved-text check: an edit
// anywhere that makes the text the saved one again, by any path, leaves the
// study unmodified; one of the same length that differs does not.
TEST_F(ControllerTest, AnEditBackToTheSavedTextIsUnmodifiedWhereverItLies) {
    hzn::testkit::BuildSpec plan;
    plan.nodes = 6;
    plan.items = 4;
    plan.causes = 4;
    plan.consequences = 4;
    ctl.set_document(hzn::testkit::build_study(plan), QString(), {});
    ctl.save_as(file("blocks.zirv"));
    ASSERT_GT(store::study_json(*ctl.study()).size(), 8 * (size_t(1) << 16));
    auto& s = *ctl.study();
    struct Case {
        const char* name;
        QString* field;
    };
    const std::vector<Case> cases = {
        {"first block", &s.info->title},
        {"a middle block", &s.nodes[3]->items[1]->causes[2]->consequences[1]->text},
        {"the last block", &s.approval->state},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString was = *c.field;
        QString same_size = was.isEmpty() ? QString() : was;
        if (!same_size.isEmpty()) same_size[0] = same_size[0] == QChar('#') ? QChar('%') : QChar('#');
        if (same_size.isEmpty()) same_size = QStringLiteral("x");
        *c.field = same_size;
        ctl.touch();
        EXPECT_TRUE(ctl.modified());
        *c.field = was + QStringLiteral(" and longer");
        ctl.touch();
        EXPECT_TRUE(ctl.modified());
        *c.field = was;   // typed back, not undone
        ctl.touch();
        EXPECT_FALSE(ctl.modified());
        // Two edits in blocks far apart, each put back in turn.
        *c.field = same_size;
        ctl.touch();
        s.nodes[0]->name += QStringLiteral("?");
        ctl.touch();
        *c.field = was;
        ctl.touch();
        EXPECT_TRUE(ctl.modified());
        s.nodes[0]->name.chop(1);
        ctl.touch();
        EXPECT_FALSE(ctl.modified());
    }
    ctl.undo();
    EXPECT_TRUE(ctl.modified());
    ctl.redo();
    EXPECT_FALSE(ctl.modified());
}

// The text the controller keeps is the study's after every kind of step,
// so that every undo step leads to a state the study was in.
TEST_F(ControllerTest, TheKeptTextFollowsTheStudyThroughEveryKindOfStep) {
    ctl.save_as(file("kept.zirv"));
    auto row = [&] { return ctl.study()->nodes[0]->items[0]->causes[0]->consequences[0]; };
    struct Op {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Op> ops = {
        {"a field edit", [&] { row()->text = "edited"; ctl.touch(); }},
        {"a row added", [&] {
             ctl.study()->nodes[0]->items[0]->causes[0]->consequences.push_back(
                 std::make_shared<hzn::model::Consequence>());
             ctl.structural();
         }},
        {"a node removed", [&] { ctl.study()->nodes.pop_back(); ctl.structural(); }},
        {"an unreported edit caught by the snapshot", [&] { row()->comments = "unreported"; ctl.snapshot(); }},
        {"undo", [&] { ctl.undo(); }},
        {"an edit after undo", [&] { row()->fluid = "water"; ctl.touch(); }},
        {"undo twice", [&] { ctl.undo(); ctl.undo(); }},
        {"redo", [&] { ctl.redo(); }},
        {"a failed edit reverted", [&] {
             const std::string snap = ctl.snapshot();
             row()->text = "refused";
             ctl.touch();
             ctl.revert(snap);
         }},
        {"the register brought up to date", [&] {
             row()->safeguards.front()->text = "A new safeguard";
             ctl.sync_register();
         }},
        {"a save", [&] { row()->category = "Safety"; ctl.save(); }},
        {"a study replaced", [&] { ctl.set_document(ctl.study()->clone(), QString(), {}); }},
        {"an edit of the replaced study", [&] { row()->text = "after replacing"; ctl.touch(); }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        op.run();
        EXPECT_EQ(ctl.snapshot(), store::study_json(*ctl.study()));
    }
    while (ctl.can_undo()) {
        ctl.undo();
        EXPECT_EQ(ctl.snapshot(), store::study_json(*ctl.study()));
    }
    while (ctl.can_redo()) {
        ctl.redo();
        EXPECT_EQ(ctl.snapshot(), store::study_json(*ctl.study()));
    }
    EXPECT_EQ(row()->text, "after replacing");
}

TEST_F(ControllerTest, ANewEditAfterUndoDropsTheRedoSteps) {
    set_title("A");
    set_title("B");
    ctl.undo();
    set_title("C");
    EXPECT_FALSE(ctl.can_redo());
    ctl.undo();
    EXPECT_EQ(title(), "A");
}

TEST_F(ControllerTest, UndoKeepsAtLeastAHundredSteps) {
    const QString original = title();
    for (int i = 0; i < 150; ++i) set_title(QString("t%1").arg(i));
    EXPECT_GE(ctl.undo_steps(), StudyController::MIN_UNDO);
    int undone = 0;
    while (ctl.can_undo()) {
        ctl.undo();
        ++undone;
    }
    EXPECT_GE(undone, 100);
    if (undone == 150) EXPECT_EQ(title(), original);
    else EXPECT_EQ(title(), QString("t%1").arg(149 - undone));
    // Compressed steps stay far smaller than the texts they hold.
    EXPECT_LT(ctl.undo_bytes(), qsizetype(store::study_json(*ctl.study()).size()) * 150);
}

TEST(UndoDelta, TurnsOneTextIntoTheOtherBothWays) {
    std::string big(20000, 'x');
    std::string big2 = big;
    big2.replace(5000, 3, "a very different middle part");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"", "abc"}, {"abc", ""}, {"abc", "abc"}, {"abcdef", "abXYef"}, {"aaa", "aa"}, {"aa", "aaa"},
        {"{\"t\":\"A\"}", "{\"t\":\"AB\"}"}, {"prefix only", "prefix"}, {"only suffix", "suffix"},
        {big, big2}, {big, std::string(30000, 'y')}};
    for (const auto& [a, b] : cases) {
        auto d = StudyController::make_delta(a, b);
        EXPECT_EQ(StudyController::apply(d, a), b);
        auto back = StudyController::make_delta(b, a);
        EXPECT_EQ(StudyController::apply(back, b), a);
    }
    // A small edit of a large text keeps only a few bytes.
    EXPECT_LT(StudyController::make_delta(big2, big).middle.size(), 10);
}

TEST_F(ControllerTest, RecordsOfAReplacedStudyStayValid) {
    auto node = ctl.study()->nodes.front();
    const QString name = node->name;
    const size_t items = node->items.size();
    set_title("x");
    ctl.undo();
    // The page that still holds the old node holds a live, unchanged object.
    EXPECT_EQ(node->name, name);
    EXPECT_EQ(node->items.size(), items);
    EXPECT_NE(ctl.study()->nodes.front().get(), node.get());
    EXPECT_EQ(ctl.study()->nodes.front()->id, node->id);
}

TEST_F(ControllerTest, RevertRestoresTheSnapshotAndTakesBackTheFailedStep) {
    set_title("kept");
    const std::string snap = ctl.snapshot();
    const int steps = ctl.undo_steps();
    QSignalSpy reloaded(&ctl, &hzn::ui::Controller::reloaded);
    ctl.study()->info->title = "refused";
    ctl.touch();   // the failed edit reported itself before it was refused
    ctl.revert(snap);
    EXPECT_EQ(title(), "kept");
    EXPECT_EQ(ctl.undo_steps(), steps);
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_EQ(store::study_json(*ctl.study()), snap);
    ctl.undo();
    EXPECT_NE(title(), "kept");
}

TEST_F(ControllerTest, RevertKeepsUndoWorkingWhateverStepsTheFailedEditTook) {
    const QString original = title();
    struct Case {
        const char* name;
        bool unreported_before;   // the study changed without a touch before the snapshot
        bool own_snapshot;        // the page took the study's text itself, not through the controller
        int touches;              // steps the failed edit took before it was refused
        const char* first_undo;   // the title after one undo; nullptr: not checked
    };
    const std::vector<Case> cases = {
        {"two steps", false, false, 2, nullptr},
        {"five steps", false, false, 5, nullptr},
        {"unreported change, one step", true, false, 1, "kept"},
        {"unreported change, no step", true, false, 0, "kept"},
        {"unreported change, page's own snapshot", true, true, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctl.set_document(hzn::testkit::build_study(), QString(), {});
        set_title("kept");
        if (c.unreported_before) ctl.study()->info->title = "unreported";
        const std::string snap = c.own_snapshot ? store::study_json(*ctl.study()) : ctl.snapshot();
        for (int i = 0; i < c.touches; ++i) set_title(QString("refused %1").arg(i));
        if (c.touches == 0) ctl.study()->info->title = "refused";
        ctl.revert(snap);
        EXPECT_EQ(store::study_json(*ctl.study()), snap);
        // Every step still leads to a state the study was in.
        ctl.undo();
        if (c.first_undo) {
            EXPECT_EQ(title(), c.first_undo);
        } else if (!c.unreported_before) {
            EXPECT_EQ(title(), original);
        }
        while (ctl.can_undo()) ctl.undo();
        EXPECT_EQ(title(), original);
        while (ctl.can_redo()) ctl.redo();
        EXPECT_EQ(store::study_json(*ctl.study()), snap);
    }
}

TEST_F(ControllerTest, OpeningAnotherStudyForgetsASessionItDoesNotHold) {
    auto s = ctl.study();
    ASSERT_FALSE(s->sessions.empty());
    ctl.set_session_id(s->sessions.front()->id);
    ctl.set_document(s->clone(), QString(), {});
    EXPECT_EQ(ctl.session_id(), s->sessions.front()->id);
    ctl.new_document();
    EXPECT_EQ(ctl.session_id(), "");
}

TEST_F(ControllerTest, RevertToTheCurrentTextChangesNothing) {
    QSignalSpy reloaded(&ctl, &hzn::ui::Controller::reloaded);
    auto before = ctl.study();
    ctl.revert(ctl.snapshot());
    EXPECT_EQ(reloaded.count(), 0);
    EXPECT_EQ(ctl.study(), before);
}

TEST_F(ControllerTest, FlushRunsEveryHookOnceAndIsSafeToCallFromAHook) {
    QObject owner;
    int runs = 0;
    ctl.add_flush_hook(&owner, [&] {
        ++runs;
        ctl.flush();   // a commit that flushes again from inside
    });
    ctl.flush();
    EXPECT_EQ(runs, 1);
    {
        QObject gone;
        ctl.add_flush_hook(&gone, [&] { ++runs; });
    }
    ctl.flush();
    EXPECT_EQ(runs, 2);   // the hook of the destroyed owner is gone
}

TEST_F(ControllerTest, UndoCommitsAPendingEditFirst) {
    QObject owner;
    ctl.add_flush_hook(&owner, [&] {
        if (ctl.study()->info->title != "typed") {
            ctl.study()->info->title = "typed";
            ctl.touch();
        }
    });
    ctl.undo();   // the pending edit becomes a step and is undone
    EXPECT_NE(title(), "typed");
    ctl.redo();
    EXPECT_EQ(title(), "typed");
}

TEST_F(ControllerTest, SaveWritesTheFileAndAppendsASaveRecord) {
    EXPECT_THROW(ctl.save("no path"), hzn::InvalidValue);
    QSignalSpy saved(&ctl, &StudyController::saved);
    ctl.save_as(file("a.zirv"), "first");
    set_title("second title");
    ctl.save("second");
    EXPECT_EQ(saved.count(), 2);
    EXPECT_FALSE(ctl.modified());
    ASSERT_EQ(ctl.file()->history.size(), 2u);
    EXPECT_EQ(ctl.file()->history[1].note, "second");
    EXPECT_TRUE(ctl.file()->verify().isEmpty());

    auto back = store::read_study_file(file("a.zirv"));
    EXPECT_EQ(back.study->info->title, "second title");
    EXPECT_EQ(back.file.history.size(), 2u);
}

TEST_F(ControllerTest, AFailedSaveAsKeepsPathRecordAndModifiedState) {
    ctl.save_as(file("a.zirv"));
    set_title("unsaved");
    QDir(dir.path()).mkdir("sub");
    EXPECT_THROW(ctl.save_as(file("sub")), hzn::Error);   // a folder is not a regular file
    EXPECT_EQ(ctl.path(), file("a.zirv"));
    EXPECT_EQ(ctl.file()->history.size(), 1u);
    EXPECT_TRUE(ctl.modified());
}

TEST_F(ControllerTest, OpenRepairsNormalisesAndClearsUndo) {
    auto s = hzn::testkit::build_study();
    // A hand-edited file: two rows share an id and the layouts are missing.
    auto& cons = s->nodes[0]->items[0]->causes[0]->consequences;
    cons[1]->id = cons[0]->id;
    s->config->layouts.clear();
    store::FileRecord rec;
    hzn::testkit::write_study_file(file("edited.zirv"), *s, rec);

    set_title("before");
    QSignalSpy reloaded(&ctl, &hzn::ui::Controller::reloaded);
    QStringList messages = ctl.open(file("edited.zirv"));
    EXPECT_FALSE(messages.isEmpty());
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_EQ(ctl.path(), file("edited.zirv"));
    EXPECT_FALSE(ctl.can_undo());
    EXPECT_TRUE(ctl.modified());   // the repairs are not in the file yet
    EXPECT_TRUE(ctl.study()->config->layouts.count("hazop"));
    auto& now = ctl.study()->nodes[0]->items[0]->causes[0]->consequences;
    EXPECT_NE(now[0]->id, now[1]->id);
}

// Opening a study removes the half copies that killed drawing imports left
// in its Drawings folder, and nothing else there.
TEST_F(ControllerTest, OpeningRemovesWhatKilledImportsLeft) {
    auto s = hzn::study::new_study("with drawings");
    store::FileRecord rec;
    hzn::testkit::write_study_file(file("Plant.zirv"), *s, rec);
    const pid_t ended = hzn::testkit::ended_process();
    ASSERT_TRUE(QDir(dir.path()).mkpath("Drawings"));
    const QString left = QStringLiteral("Drawings/.zirv-%1-0123abcd.tmp").arg(ended);
    for (const QString& name : {left, QStringLiteral("Drawings/P-101 Rev A.pdf")}) {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
    }
    EXPECT_TRUE(ctl.open(file("Plant.zirv")).isEmpty());
    EXPECT_EQ(QDir(file("Drawings")).entryList(QDir::Files | QDir::Hidden), QStringList{"P-101 Rev A.pdf"});
}

TEST_F(ControllerTest, ACleanFileOpensUnmodified) {
    auto s = hzn::study::new_study("clean");
    store::FileRecord rec;
    hzn::testkit::write_study_file(file("clean.zirv"), *s, rec);
    EXPECT_TRUE(ctl.open(file("clean.zirv")).isEmpty());
    EXPECT_FALSE(ctl.modified());
    EXPECT_EQ(title(), "clean");
}

TEST_F(ControllerTest, AFileThatCannotBeReadIsRefusedAndLeftUntouched) {
    set_title("open study");
    const auto study_before = ctl.study();
    struct Case { const char* name; QByteArray bytes; };
    const std::vector<Case> cases = {
        {"empty.zirv", QByteArray()},
        {"text.zirv", QByteArray("not a study at all")},
        {"truncated.zirv", QByteArray("{\"format\": \"zirv-study\", \"version\": 1, \"study\": {\"id\": ")},
        {"wrong.zirv", QByteArray("{\"hello\": [1, 2, 3]}")},
        {"binary.zirv", QByteArray("\x00\xff\xfe\x01garbage", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(file(c.name), c.bytes);
        EXPECT_THROW(ctl.open(file(c.name)), hzn::Error);
        EXPECT_EQ(read_bytes(file(c.name)), c.bytes);
        EXPECT_EQ(ctl.study(), study_before);
        EXPECT_EQ(title(), "open study");
        EXPECT_TRUE(ctl.path().isEmpty());
    }
    EXPECT_THROW(ctl.open(file("missing.zirv")), hzn::Error);
}

// Typing in form fields over the study controller, on a clock the test moves.
class TypingTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        ctl.set_clock([this] { return now; });
        form.bind(hzn::ui::widgets::AnyRecord(ctl.study()->info));
    }
    // Types text at the end of the field, one key every `gap` ms.
    void type(QWidget* field, const QString& text, qint64 gap = 100) {
        field->setFocus();
        for (QChar c : text) {
            QTest::keyClicks(field, QString(c));
            now += gap;
        }
    }

    qint64 now = 1000;
    hzn::ui::widgets::Form form{&ctl};
    QLineEdit* title_field = form.line("title", "Title");
    QPlainTextEdit* scope_field = form.text("scope", "Scope");
};

TEST_F(TypingTest, AWordTypedIntoAFieldIsOneUndoStep) {
    const QString before = title();
    QSignalSpy changed(&ctl, &hzn::ui::Controller::changed);
    title_field->end(false);
    type(title_field, " unit");
    // The record follows every keystroke, and every keystroke is reported.
    EXPECT_EQ(title(), before + " unit");
    EXPECT_EQ(changed.count(), 5);
    EXPECT_TRUE(ctl.modified());
    EXPECT_TRUE(ctl.can_undo());
    EXPECT_EQ(ctl.undo_steps(), 1);

    ctl.undo();
    EXPECT_EQ(title(), before);
    EXPECT_FALSE(ctl.can_undo());
    EXPECT_FALSE(ctl.modified());
    ctl.redo();
    EXPECT_EQ(title(), before + " unit");
}

TEST_F(TypingTest, TypingInTwoFieldsIsTwoSteps) {
    const QString title_before = title();
    const QString scope_before = ctl.study()->info->scope;
    title_field->end(false);
    type(title_field, "AB");
    scope_field->moveCursor(QTextCursor::End);
    type(scope_field, "CD");
    EXPECT_EQ(ctl.undo_steps(), 2);
    ctl.undo();
    EXPECT_EQ(title(), title_before + "AB");
    EXPECT_EQ(ctl.study()->info->scope, scope_before);
    ctl.undo();
    EXPECT_EQ(title(), title_before);
    EXPECT_FALSE(ctl.can_undo());
}

TEST_F(TypingTest, APauseLeavingTheFieldOrAnotherEditClosesTheStep) {
    const QString before = title();
    title_field->end(false);
    type(title_field, "a", StudyController::TYPING_GAP_MS);
    type(title_field, "b");              // after a pause of 1.5 s: a step of its own
    emit title_field->editingFinished();   // leaving the field
    type(title_field, "c");
    // A structural change between keystrokes, made as handlers make it: the
    // snapshot first, then the change, then structural.
    ctl.snapshot();
    ctl.study()->nodes.pop_back();
    ctl.structural();
    type(title_field, "d");
    EXPECT_EQ(title(), before + "abcd");
    EXPECT_EQ(ctl.undo_steps(), 5);
    ctl.undo();
    EXPECT_EQ(title(), before + "abc");
    ctl.undo();
    EXPECT_EQ(title(), before + "abc");   // the structural step
    ctl.undo();
    EXPECT_EQ(title(), before + "ab");
    ctl.undo();
    EXPECT_EQ(title(), before + "a");
    ctl.undo();
    EXPECT_EQ(title(), before);
}

TEST_F(TypingTest, SavingClosesTheStepAndKeepsTheTypedText) {
    title_field->end(false);
    type(title_field, "xy");
    ctl.save_as(file("typed.zirv"));
    EXPECT_FALSE(ctl.modified());
    EXPECT_EQ(ctl.undo_steps(), 1);
    const auto read = store::read_study_file(file("typed.zirv"));
    EXPECT_EQ(read.study->info->title, title());
    type(title_field, "z");
    EXPECT_EQ(ctl.undo_steps(), 2);   // the step after a save is a new one
    ctl.undo();
    EXPECT_FALSE(ctl.modified());
}

}  // namespace

// ---------------------------------------------------------------- an edit of one row's records

namespace {

using Records = hzn::ui::Controller::Records;

Records row_records(const hzn::model::Study& s, size_t item = 0, size_t cause = 0, size_t q = 0) {
    const auto& n = s.nodes[0];
    const auto& i = n->items[item];
    const auto& c = i->causes[cause];
    return {n.get(), i.get(), c.get(), c->consequences[q].get()};
}

hzn::model::Consequence& first_row(const hzn::model::Study& s) {
    return *s.nodes[0]->items[0]->causes[0]->consequences[0];
}

}  // namespace

// The undo step of a row's records alone is the step touch() takes: the same
// text, the same undo and redo, the same "modified".
TEST_F(ControllerTest, AStepOfOneRowsRecordsIsTheStepOfAFullTouch) {
    struct Case {
        const char* name;
        std::function<void(hzn::model::Study&)> edit;
        bool structural;
    };
    const std::vector<Case> cases = {
        {"a value of the same length", [](hzn::model::Study& s) { first_row(s).text[0] = QChar('Q'); }, false},
        {"a longer value", [](hzn::model::Study& s) { first_row(s).text += QStringLiteral(", and a fire"); }, false},
        {"a value cleared", [](hzn::model::Study& s) { first_row(s).text.clear(); }, false},
        {"a cause made, the node in progress", [](hzn::model::Study& s) {
             auto c = std::make_shared<hzn::model::Cause>();
             c->id = QStringLiteral("new-cause");
             c->consequences.push_back(std::make_shared<hzn::model::Consequence>());
             c->consequences[0]->id = QStringLiteral("new-row");
             c->consequences[0]->text = QStringLiteral("New row");
             s.nodes[0]->items[0]->causes.push_back(c);
             s.nodes[0]->status = QStringLiteral("In progress");
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudyController full, fast;
        full.set_document(hzn::testkit::build_study(), QString(), {});
        fast.set_document(full.study()->clone(), QString(), {});
        c.edit(*full.study());
        if (c.structural) full.structural();
        else full.touch();
        const Records records = row_records(*fast.study());
        const auto snap = fast.snapshot_of(records);
        c.edit(*fast.study());
        if (c.structural) fast.structural_records(records);
        else fast.touch_records(records);
        EXPECT_EQ(store::study_json(*fast.study()), store::study_json(*full.study()));
        EXPECT_EQ(fast.snapshot(), full.snapshot());
        EXPECT_EQ(fast.undo_steps(), full.undo_steps());
        EXPECT_EQ(fast.modified(), full.modified());
        EXPECT_FALSE(fast.at(snap));
        fast.undo();
        full.undo();
        EXPECT_EQ(store::study_json(*fast.study()), store::study_json(*full.study()));
        EXPECT_TRUE(fast.at(snap));
        EXPECT_FALSE(fast.modified());
        fast.redo();
        full.redo();
        EXPECT_EQ(store::study_json(*fast.study()), store::study_json(*full.study()));
        EXPECT_FALSE(fast.at(snap));
    }
}

// A snapshot of a row's records is the state before the edit: not there
// after the edit, there again after its undo and after its revert, through
// undo and redo of other steps.
TEST_F(ControllerTest, ASnapshotOfOneRowsRecordsMarksTheStateAcrossUndoAndRedo) {
    set_title("first");
    const Records records = row_records(*ctl.study());
    const auto snap = ctl.snapshot_of(records);
    EXPECT_TRUE(ctl.at(snap));
    first_row(*ctl.study()).text = QStringLiteral("edited once");
    ctl.touch_records(records);
    EXPECT_FALSE(ctl.at(snap));
    first_row(*ctl.study()).text = QStringLiteral("edited twice");
    ctl.touch_records(records);
    ctl.undo();
    EXPECT_FALSE(ctl.at(snap));
    ctl.undo();
    EXPECT_TRUE(ctl.at(snap));
    ctl.undo();   // before the title
    EXPECT_FALSE(ctl.at(snap));
    ctl.redo();
    EXPECT_TRUE(ctl.at(snap));
    ctl.redo();
    EXPECT_FALSE(ctl.at(snap));
    // The same text reached by another edit is another state.  (Undo put
    // another study in place: its records are others.)
    ctl.undo();
    const Records now = row_records(*ctl.study());
    const auto again = ctl.snapshot_of(now);
    EXPECT_TRUE(ctl.at(again));
    first_row(*ctl.study()).text = QStringLiteral("edited once");
    ctl.touch_records(now);
    EXPECT_FALSE(ctl.at(snap));
    EXPECT_FALSE(ctl.at(again));
    EXPECT_TRUE(ctl.revert_edit(again, now));
    EXPECT_TRUE(ctl.at(again));
    EXPECT_TRUE(ctl.at(snap));
    // A snapshot of the controller without states of its own is its text.
    hzn::ui::Controller::Snapshot text{store::study_json(*ctl.study()), 0};
    EXPECT_TRUE(ctl.at(text));
    set_title("another");
    EXPECT_FALSE(ctl.at(text));
}

// A refused edit of a row's records goes back to the study as it was, byte
// for byte, with the undo steps as they were.
TEST_F(ControllerTest, ARefusedEditOfOneRowsRecordsGoesBackByteForByte) {
    struct Case {
        const char* name;
        int reported;        // steps the refused edit took (touch_records) before the refusal
        bool unreported;     // it changed the row and reported nothing at the end
        bool reverted;       // revert_edit puts the study back
    };
    const std::vector<Case> cases = {
        {"changed nothing", 0, false, false},
        {"changed the row, reported nothing", 0, true, true},
        {"one step", 1, false, true},
        {"three steps and a change after them", 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctl.set_document(hzn::testkit::build_study(), QString(), {});
        set_title("kept");
        set_title("undone");
        ctl.undo();   // a redo step the refusal of an edit without steps keeps
        const Records records = row_records(*ctl.study(), 1, 0, 1);
        const auto snap = ctl.snapshot_of(records);
        const std::string before = store::study_json(*ctl.study());
        const int steps = ctl.undo_steps();
        auto& q = *ctl.study()->nodes[0]->items[1]->causes[0]->consequences[1];
        for (int i = 0; i < c.reported; ++i) {
            q.text = QStringLiteral("refused %1").arg(i);
            ctl.touch_records(records);
        }
        if (c.unreported) {
            q.comments = QStringLiteral("half written");
            ctl.study()->nodes[0]->items[1]->causes[0]->consequences.push_back(
                std::make_shared<hzn::model::Consequence>());
        }
        QSignalSpy reloaded(&ctl, &hzn::ui::Controller::reloaded);
        EXPECT_EQ(ctl.revert_edit(snap, records), c.reverted);
        EXPECT_EQ(reloaded.count(), c.reverted ? 1 : 0);
        EXPECT_EQ(store::study_json(*ctl.study()), before);
        EXPECT_EQ(ctl.snapshot(), before);
        EXPECT_EQ(ctl.undo_steps(), steps);
        EXPECT_TRUE(ctl.at(snap));
        EXPECT_EQ(ctl.can_redo(), c.reported == 0);
        ctl.undo();
        EXPECT_EQ(title(), hzn::testkit::build_study()->info->title);
        ctl.redo();
        EXPECT_EQ(title(), "kept");
    }
}

// A change of another record that nobody reported is never lost: the
// snapshot of the row's records does not hold it, so a refused edit that
// finds it keeps it, and keeps its own change with it, as undo steps.
TEST_F(ControllerTest, ARefusedRowEditKeepsAnUnreportedChangeOfAnotherRecord) {
    const Records records = row_records(*ctl.study());
    ctl.study()->info->title = QStringLiteral("unreported");
    const auto snap = ctl.snapshot_of(records);
    first_row(*ctl.study()).text = QStringLiteral("refused");
    EXPECT_FALSE(ctl.revert_edit(snap, records));
    EXPECT_EQ(title(), "unreported");
    EXPECT_EQ(first_row(*ctl.study()).text, "refused");
    EXPECT_EQ(ctl.snapshot(), store::study_json(*ctl.study()));
    ctl.undo();
    EXPECT_EQ(first_row(*ctl.study()).text, "refused");
    EXPECT_NE(title(), "unreported");
    ctl.undo();
    EXPECT_NE(first_row(*ctl.study()).text, "refused");
    // An unreported change of the row itself is in the snapshot: the revert keeps it.
    ctl.set_document(hzn::testkit::build_study(), QString(), {});
    const Records again = row_records(*ctl.study());
    first_row(*ctl.study()).comments = QStringLiteral("unreported in the row");
    const auto snap2 = ctl.snapshot_of(again);
    const std::string before = store::study_json(*ctl.study());
    first_row(*ctl.study()).text = QStringLiteral("refused");
    EXPECT_TRUE(ctl.revert_edit(snap2, again));
    EXPECT_EQ(store::study_json(*ctl.study()), before);
    ctl.undo();
    EXPECT_EQ(first_row(*ctl.study()).comments, hzn::testkit::build_study()->nodes[0]->items[0]->causes[0]->consequences[0]->comments);
}
