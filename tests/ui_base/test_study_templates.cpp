// The window's template and demo commands: Save set-up as template…, New
// from template…, Open demo study.
#include "hzn/columns.h"
#include "hzn/setup_template.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/host.h"
#include "hzn/ui/main_window.h"
#include "support/scripted_prompt.h"
#include "support/study_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using hzn::testing::Answer;
using hzn::testing::ScriptedPrompter;
using hzn::ui::main_window::MainWindow;
namespace tpl = hzn::setup_template;

namespace {

// Stands in for the markup page: counts the reloads and the resets of its
// per-study state.
struct MarkupProbe : QWidget, hzn::ui::Page {
    void reload() override { ++reloads; }
    void reset_study_state() override { ++resets; }
    int reloads = 0, resets = 0;
};

// Gives a test a private folder for its files and per-user data, a scripted prompter and a probe
// in place of the markup page. The tests create MainWindow as a local, so the window is gone
// before TearDown and before these members are destroyed.
class StudyTemplatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The old value is read before it is overwritten, so that TearDown can put it back. The
        // variable must be set before a window asks for its template folder, which the first test
        // expects to lie under dir.
        old_data_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());   // the per-user folder of this test
        // The factory stores the probe it makes in markup, which is how a test reaches the page
        // the window created. It captures this, so it must not outlive the fixture; TearDown
        // replaces it with a null one under the same key.
        hzn::ui::host::register_page("markup", "P&ID markup", [this](hzn::ui::Controller*, hzn::ui::Host*) {
            markup = new MarkupProbe;
            return markup;
        });
    }
    void TearDown() override {
        hzn::ui::host::register_page("markup", "P&ID markup", nullptr);
        qputenv("XDG_DATA_HOME", old_data_);
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    // Creates a file for a test and returns its full path. The local QFile closes when the
    // function returns, so the bytes are written out before the caller uses the path.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return file(name);
    }
    // A study whose set-up differs from a new study's: a custom column, a
    // hidden built-in one and a changed matrix; with content besides.
    static hzn::model::Ptr<hzn::model::Study> set_up_study() {
        auto s = hzn::study::new_study("Unit 7");
        hzn::columns::add_column(*s, "hazop", "Operator action", "text", "consequence");
        hzn::columns::find(*s, "hazop", "comments")->visible = false;
        s->risk_matrix->name = "Site matrix";
        s->risk_matrix->cells["1,1"] = s->risk_matrix->levels.back()->code;
        // The node is content, not set-up: a study made from the template is expected to have no
        // nodes.
        auto node = std::make_shared<hzn::model::Node>();
        node->name = "Feed drum";
        s->nodes.push_back(node);
        return s;
    }
    void edit_title(MainWindow& w, const QString& title) {
        w.ctl()->study()->info->title = title;
        w.ctl()->touch();
    }

    QTemporaryDir dir;
    ScriptedPrompter prompts;
    // Null until the factory from SetUp runs, so the tests go to the page and check the pointer
    // before they read the counters.
    MarkupProbe* markup = nullptr;

private:
    QByteArray old_data_;
};

TEST_F(StudyTemplatesTest, ASavedTemplateStartsANewStudyWithTheSameSetUp) {
    MainWindow w;
    auto source = set_up_study();
    w.controller()->set_document(source, QString(), {});

    // Answers are queued before the command, because the command asks while it runs. This name has
    // no suffix and the file is expected as site.zirvt, so the save has to add the suffix itself.
    prompts.answer(Answer::file(file("site")));
    w.save_template();
    auto saves = prompts.of_kind("save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].title, "Save set-up as template");
    // The prompt proposes a name in the templates folder, which now exists.
    EXPECT_EQ(QFileInfo(saves[0].text).absolutePath(), MainWindow::template_folder());
    EXPECT_EQ(QFileInfo(saves[0].text).fileName(), "Unit 7.zirvt");
    EXPECT_TRUE(QFileInfo(MainWindow::template_folder()).isDir());
    EXPECT_TRUE(MainWindow::template_folder().startsWith(file("data")));
    ASSERT_TRUE(QFile::exists(file("site.zirvt")));
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(QDir::toNativeSeparators(file("site.zirvt"))));
    EXPECT_EQ(w.ctl()->study(), source);   // the open study is not touched
    EXPECT_FALSE(w.ctl()->modified());

    w.go("markup");   // shown, the page follows the study replacement at once
    ASSERT_NE(markup, nullptr);
    // Taken after the page is shown, since showing it may already have reloaded it. The checks
    // below are relative to these counts: a document number of 3, say, must become 4.
    const int resets = markup->resets, reloads = markup->reloads, document = w.controller()->document();
    prompts.answer(Answer::file(file("site.zirvt")));
    w.new_from_template();
    auto opens = prompts.of_kind("open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].title, "New from template");
    EXPECT_EQ(opens[0].text, MainWindow::template_folder());
    EXPECT_TRUE(prompts.of_kind("question").empty());   // nothing unsaved to ask about

    auto made = w.ctl()->study();
    EXPECT_NE(made, source);
    EXPECT_NE(made->id, source->id);
    EXPECT_TRUE(made->nodes.empty());
    EXPECT_TRUE(made->info->title.isEmpty());
    EXPECT_EQ(made->risk_matrix->model_dump(), source->risk_matrix->model_dump());
    EXPECT_EQ(made->config->model_dump()["layouts"], source->config->model_dump()["layouts"]);
    EXPECT_TRUE(w.ctl()->path().isEmpty());
    EXPECT_FALSE(w.ctl()->modified());
    EXPECT_EQ(w.controller()->document(), document + 1);
    EXPECT_EQ(markup->resets, resets + 1);
    EXPECT_GT(markup->reloads, reloads);
    EXPECT_EQ(prompts.unanswered, 0);
}

TEST_F(StudyTemplatesTest, AFileThatIsNotATemplateIsRefusedAndTheStudyStays) {
    QString study_file;
    {
        hzn::store::FileRecord rec;
        study_file = file("a study.zirv");
        hzn::testkit::write_study_file(study_file, *hzn::study::new_study("other"), rec);
    }
    // The initialisers run before the loop, so write() has created its files by then, while
    // none.zirvt is only named. The deep file is 700 opening and 700 closing brackets: balanced,
    // so it is refused for its depth and not for a syntax error.
    struct Case {
        const char* name;
        QString path;
        const char* message;
    } cases[] = {
        {"malformed", write("broken.zirvt", "{\"format\": \"zirv-study-template\", "), "not valid JSON"},
        {"a study file", study_file, "not a Zirv study template"},
        {"nested too deep", write("deep.zirvt", QByteArray(700, '[') + QByteArray(700, ']')), "levels deep"},
        {"missing", file("none.zirvt"), ""},
    };
    MainWindow w;
    // An edited study is open throughout, so the empty question list below also shows that a bad
    // file is refused before unsaved changes are asked about.
    edit_title(w, "mine");
    const auto before = w.ctl()->study();
    const int document = w.controller()->document();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the log of the previous case, so that exactly one warning can be expected for
        // each.
        prompts.clear();
        prompts.answer(Answer::file(c.path));
        w.new_from_template();
        auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, "New from template");
        EXPECT_TRUE(warnings[0].text.startsWith(QFileInfo(c.path).fileName() + " cannot be used: "))
            << warnings[0].text.toStdString();
        EXPECT_TRUE(warnings[0].text.contains(QString::fromUtf8(c.message))) << warnings[0].text.toStdString();
        EXPECT_TRUE(prompts.of_kind("question").empty());
        EXPECT_EQ(w.ctl()->study(), before);
        EXPECT_EQ(w.ctl()->study()->info->title, "mine");
        EXPECT_TRUE(w.ctl()->modified());
        EXPECT_EQ(w.controller()->document(), document);
    }
    EXPECT_EQ(prompts.unanswered, 0);
}

TEST_F(StudyTemplatesTest, TheDemoOpensUntitledAndSaveAsksForAName) {
    MainWindow w;
    w.go("markup");   // shown, the page follows the study replacement at once
    ASSERT_NE(markup, nullptr);
    const int resets = markup->resets;
    w.open_demo();
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();   // nothing unsaved, nothing refused
    auto s = w.ctl()->study();
    EXPECT_EQ(s->info->title, "Example study: feed section");
    EXPECT_EQ(s->nodes.size(), 2u);
    EXPECT_EQ(hzn::study::rows(*s).to_vector().size(), 4u);
    EXPECT_FALSE(s->recommendations.empty());
    EXPECT_TRUE(w.ctl()->path().isEmpty());
    EXPECT_TRUE(w.controller()->file()->history.empty());   // a new study: no save history, no issues
    EXPECT_TRUE(w.controller()->file()->issues.empty());
    EXPECT_FALSE(w.ctl()->modified());
    EXPECT_EQ(markup->resets, resets + 1);

    // A second demo is a study of its own.
    const QString first_id = s->id;
    // No answer is queued: the first demo is still unmodified, so another one replaces it without
    // a question.
    w.open_demo();
    EXPECT_NE(w.ctl()->study()->id, first_id);

    prompts.answer(Answer::cancel());   // Save: asks for a name; Cancel writes nothing
    w.save_file();
    ASSERT_EQ(prompts.of_kind("save").size(), 1u);
    EXPECT_EQ(prompts.of_kind("save")[0].title, "Save study as");
    EXPECT_TRUE(w.ctl()->path().isEmpty());

    prompts.answer(Answer::file(file("my demo.zirv")));
    w.save_file();
    EXPECT_EQ(w.ctl()->path(), file("my demo.zirv"));
    // Read back from disk and not from the window, which shows that the file itself holds both
    // nodes. The first save also starts the history: empty on opening, one entry now.
    auto back = hzn::store::read_study_file(file("my demo.zirv"));
    EXPECT_EQ(back.study->nodes.size(), 2u);
    EXPECT_EQ(back.file.history.size(), 1u);
    EXPECT_EQ(prompts.unanswered, 0);
}

TEST_F(StudyTemplatesTest, UnsavedChangesAreAskedAboutFirst) {
    const QString tmpl = file("site.zirvt");
    tpl::write_template_file(tmpl, *set_up_study());
    MainWindow w;
    edit_title(w, "work");
    const auto before = w.ctl()->study();

    // Cancel at the question leaves everything as it was.
    prompts.answer(Answer::cancel());
    // The demo has no file to pick and uses one answer, the Cancel. New from template uses two, in
    // this order: the file, then the question. That makes the two questions counted below.
    w.open_demo();
    prompts.answer(Answer::file(tmpl));
    prompts.answer(Answer::cancel());
    w.new_from_template();
    ASSERT_EQ(prompts.of_kind("question").size(), 2u);
    EXPECT_EQ(prompts.of_kind("question")[0].title, "Unsaved changes");
    EXPECT_EQ(w.ctl()->study(), before);
    EXPECT_EQ(w.ctl()->study()->info->title, "work");
    EXPECT_TRUE(w.ctl()->modified());

    // Save keeps the work in a file of its own before the template comes.
    prompts.answer(Answer::file(tmpl));
    // Three answers are used in turn: the template, Save at the question, and a name for the work,
    // which has no path yet.
    prompts.answer(Answer::save());
    prompts.answer(Answer::file(file("work.zirv")));
    w.new_from_template();
    EXPECT_EQ(hzn::store::read_study_file(file("work.zirv")).study->info->title, "work");
    EXPECT_NE(w.ctl()->study(), before);
    EXPECT_EQ(w.ctl()->study()->risk_matrix->name, "Site matrix");

    // Discard lets the changes go for the demo.
    edit_title(w, "scratch");
    // The edit above makes the newly made study modified again; an unmodified one would be
    // replaced without a question and this answer would go unused.
    prompts.answer(Answer::discard());
    w.open_demo();
    EXPECT_EQ(w.ctl()->study()->info->title, "Example study: feed section");
    EXPECT_EQ(prompts.unanswered, 0);
}

}  // namespace
