// The matrix library (hzn.templates) and the page's library and JSON file
// actions: save, load, import, export.
#include "core/errors.h"
#include "core/files.h"
#include "core/jsonio.h"
#include "hzn/risk.h"
#include "hzn/templates.h"
#include "hzn/ui/matrix_editor.h"
#include "hzn/ui/page_ops.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

using namespace hzn;
using hzn::model::Ptr;
using hzn::model::RiskMatrix;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::ScriptedPrompter;
using hzn::ui::matrix_editor::MatrixEditor;

namespace {

// Gives empty bytes when the file can't be opened, so a missing file and an empty one look alike
// to the caller. Tests that compare two reads have to check for content as well.
QByteArray read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}
// A fatal assertion in a helper returns from the helper alone: the calling test is marked failed
// but goes on. The file is closed when f leaves scope, so the bytes are on disk before the caller
// reads or imports them.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A library in a folder of its own for each test.
class Library : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The library sits in a subfolder, so files that tests put directly in dir, such as
        // in.json, stay out of its listing.
        templates::set_folder(dir.filePath("matrices"));
    }
    // The folder setting belongs to the templates namespace and outlives the fixture. It is
    // changed here while dir still exists; QTemporaryDir deletes its folder later, when the
    // fixture is destroyed.
    void TearDown() override { templates::set_folder(QString()); }
    QTemporaryDir dir;
};

TEST_F(Library, SavesListsAndLoadsByName) {
    EXPECT_TRUE(templates::list_matrices().empty());
    auto a = risk::example_matrix();
    a->source = "CS-12";
    auto b = risk::new_matrix(3, 3, "sum");
    EXPECT_EQ(templates::save_matrix(*a, "plant B"), "plant B");
    EXPECT_EQ(templates::save_matrix(*b, "Plant A"), "Plant A");
    templates::save_matrix(*b, "../../evil name");
    // "plant B" was saved first but is expected last, so the listing is ordered by name and not by
    // time of saving.
    const auto listed = templates::list_matrices();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].first, "../../evil name");
    EXPECT_EQ(listed[1].first, "Plant A");
    EXPECT_EQ(listed[2].first, "plant B");
    // Files are named by fresh ids inside the library folder, never after the name.
    const QStringList files = QDir(templates::folder()).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 3);
    for (const auto& f : files) EXPECT_TRUE(model::safe_id(QFileInfo(f).completeBaseName())) << f.toStdString();
    EXPECT_FALSE(QFileInfo(dir.filePath("evil name")).exists());

    // Each listed entry is a pair of display name and key, and loading goes by the key. The result
    // must equal the saved matrix yet be a separate object, so editing one can't change the other.
    auto back = templates::load_matrix(listed[2].second);
    EXPECT_TRUE(*back == *a);
    EXPECT_NE(back, a);
    // Lookup by name is exact, including case: "Plant A" gives its key, "plant a" gives an empty
    // optional.
    EXPECT_EQ(templates::find_matrix("Plant A"), listed[1].second);
    EXPECT_FALSE(templates::find_matrix("plant a").has_value());

    // Saving under a listed name replaces that entry.
    templates::save_matrix(*a, "Plant A");
    EXPECT_EQ(templates::list_matrices().size(), 3u);
    // The key was taken before the second save and still works, so replacing an entry rewrites it
    // under its old key instead of adding a new one.
    EXPECT_TRUE(*templates::load_matrix(listed[1].second) == *a);
}

TEST_F(Library, RefusesUnknownKeysAndSkipsDamagedEntries) {
    templates::save_matrix(*risk::example_matrix(), "Good");
    // The file name has the form of a key and the right extension, so it is the unreadable content
    // that must keep this entry out of the list. One bad file must not make the whole listing
    // fail.
    write(QDir(templates::folder()).filePath("0123abcd.json"), "{ damaged");
    write(QDir(templates::folder()).filePath("notes.txt"), "hello");
    const auto listed = templates::list_matrices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, "Good");
    for (const QString key : {"../matrices/x", "", "0123abcd-missing", "/etc/passwd"})
        EXPECT_THROW(templates::load_matrix(key), InvalidValue) << key.toStdString();
    // This file exists, unlike those of the keys above, but its content doesn't parse. It raises
    // the same exception type as an unknown key.
    EXPECT_THROW(templates::load_matrix("0123abcd"), InvalidValue);
    // An entry whose matrix breaks the file checks is refused as an import is.
    json doc = jsonio::loads(read(QDir(templates::folder()).filePath(listed[0].second + ".json")).toStdString());
    // The document stays well-formed JSON with one wrong value, so a parse error can't be what
    // refuses it; the check of the matrix itself has to.
    doc["matrix"]["levels"][0]["color"] = "red";
    write(QDir(templates::folder()).filePath(listed[0].second + ".json"), QByteArray::fromStdString(doc.dump()));
    EXPECT_THROW(templates::load_matrix(listed[0].second), InvalidValue);
}

TEST(MatrixFileText, DecodesStrictlyAndNormalisesLineEnds) {
    QTemporaryDir dir;
    const QString p = dir.filePath("m.json");
    // Holds a byte-order mark, a CR LF after the brace, a lone CR after the 1 and a plain LF at
    // the end. Each line end becomes one LF, while the mark survives as U+FEFF, so whoever parses
    // the text must still cope with it.
    write(p, "\xEF\xBB\xBF{\r\n\"a\": 1\r}\n");
    EXPECT_EQ(templates::read_matrix_file(p), QString(QChar(0xFEFF)) + "{\n\"a\": 1\n}\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, and the quote after it can't continue one.
    // Decoding must fail here and not put a replacement character into the name.
    write(p, "{\"name\": \"caf\xE9\"}");   // Latin-1, not UTF-8
    EXPECT_THROW(templates::read_matrix_file(p), InvalidValue);
    // A file that can't be opened raises a different type from one with bad content, so callers
    // have to handle both.
    EXPECT_THROW(templates::read_matrix_file(dir.filePath("missing.json")), FileError);
}

// ---------------------------------------------------------------- the page

class MatrixFiles : public Library {
protected:
    // The base fixture goes first so that the library folder is set before the page exists. The
    // page is given a bare pointer to the controller, which therefore has to be created earlier
    // and destroyed later.
    void SetUp() override {
        Library::SetUp();
        ctl = std::make_unique<FakeController>(testkit::build_study());
        page = std::make_unique<MatrixEditor>(ctl.get());
        page->reload();
    }
    // The page goes first, while its controller is still alive. The prompt check makes a test fail
    // if a dialog came up for which it had queued no answer; plain message boxes, which tests let
    // appear without one, don't count.
    void TearDown() override {
        page.reset();
        // No event loop runs between tests, so objects released with deleteLater would linger;
        // sending these events by hand deletes them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(prompts.unanswered, 0) << prompts.log().toStdString();
        Library::TearDown();
    }
    // Looks the matrix up afresh on each call because import and load put another object into the
    // study. Don't keep the reference across such an action.
    RiskMatrix& mat() { return *ctl->study()->risk_matrix; }
    // Also clears the prompt record, so indices into prompts.shown start again at 0. Call it
    // before queueing answers for the next action.
    void reset_counts() {
        ctl->touches = ctl->structurals = 0;
        ctl->calls.clear();
        ctl->statuses.clear();
        prompts.clear();
    }
    ScriptedPrompter prompts;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<MatrixEditor> page;
};

TEST_F(MatrixFiles, SaveToLibrary) {
    const QString name = mat().name;
    // A name of blanks alone is trimmed to nothing and must save no entry, just like the cancelled
    // dialog after it.
    prompts.answer(Answer::with_text("   "));
    page->_save_lib();
    prompts.answer(Answer::cancel());
    page->_save_lib();
    EXPECT_TRUE(templates::list_matrices().empty());
    EXPECT_EQ(prompts.shown[0].title, "Save to library");
    EXPECT_EQ(prompts.shown[0].text, "Name:");

    prompts.answer(Answer::with_text("  Site standard "));
    page->_save_lib();
    ASSERT_EQ(templates::list_matrices().size(), 1u);
    EXPECT_EQ(templates::list_matrices()[0].first, "Site standard");
    // Comparing the whole list also shows that the blank and the cancelled attempt reported
    // nothing.
    EXPECT_EQ(ctl->statuses, QStringList{"Saved to library: Site standard"});
    EXPECT_EQ(mat().name, name);
    // Saving to the library copies out of the study without changing it: no controller calls, no
    // modified flag, and the matrix keeps its own name instead of taking the library's.
    EXPECT_TRUE(ctl->calls.isEmpty());
    EXPECT_FALSE(ctl->modified());

    // The same name again asks; No saves nothing, Yes replaces the entry.
    mat().source = "changed";
    reset_counts();
    // Answers are used in the order queued: the first goes to the name dialog, the second to the
    // question about replacing.
    prompts.answer(Answer::with_text("Site standard"));
    prompts.answer(Answer::no());
    page->_save_lib();
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[1].text, "Replace the library's matrix 'Site standard'?");
    EXPECT_TRUE(ctl->statuses.isEmpty());
    // The entry must still hold the source of the first save, not "changed", which is so far only
    // in the study.
    EXPECT_EQ(templates::load_matrix(templates::list_matrices()[0].second)->source, "");
    prompts.answer(Answer::with_text("Site standard"));
    prompts.answer(Answer::yes());
    page->_save_lib();
    ASSERT_EQ(templates::list_matrices().size(), 1u);
    EXPECT_EQ(templates::load_matrix(templates::list_matrices()[0].second)->source, "changed");
}

TEST_F(MatrixFiles, LoadFromLibrary) {
    // With an empty library there is nothing to choose from, so a message box appears in place of
    // the picker and no answer is queued.
    page->_load_lib();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, "information");
    EXPECT_EQ(prompts.shown[0].title, "Library");
    EXPECT_EQ(prompts.shown[0].text, "No matrices saved in the library yet.");

    auto small = risk::new_matrix(3, 2, "product");
    // The matrix's own name differs from its library name "Small", so the equality check below
    // also shows that loading doesn't rename it.
    small->name = "Three by two";
    templates::save_matrix(*small, "Small");
    templates::save_matrix(*risk::example_matrix(), "Example");
    reset_counts();
    prompts.answer(Answer::cancel());
    page->_load_lib();
    EXPECT_EQ(mat().severities.size(), 5u);
    prompts.answer(Answer::with_text("Small"));
    page->_load_lib();
    EXPECT_TRUE(mat() == *small);
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    // The second argument of new_matrix is the number of likelihoods, here 2. The row count shows
    // that the page's table was rebuilt and not just the study changed.
    EXPECT_EQ(page->lik->table->rowCount(), 2);
}

TEST_F(MatrixFiles, ExportThenImportGivesAnEqualMatrix) {
    // Characters outside ASCII make the byte comparison below a real test of the encoding.
    mat().levels[0]->label = "Låg ∆";
    mat().source = "CS-12";
    const QString path = dir.filePath("risk_matrix.json");
    prompts.answer(Answer::file(path));
    page->_export();
    EXPECT_EQ(prompts.shown[0].kind, "save");
    EXPECT_EQ(prompts.shown[0].title, "Export risk matrix");
    EXPECT_EQ(read(path), risk::export_json(mat()).toUtf8());
    EXPECT_FALSE(read(path).startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(ctl->calls.isEmpty());

    // Holding the old pointer lets the test tell a new object from the old one and still compare
    // their contents.
    const Ptr<RiskMatrix> before = ctl->study()->risk_matrix;
    prompts.answer(Answer::file(path));
    page->_import();
    EXPECT_NE(ctl->study()->risk_matrix, before);
    EXPECT_TRUE(mat() == *before);
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_EQ(prompts.of_kind("critical").size(), 0u);

    // Cancelled dialogs do nothing.
    reset_counts();
    prompts.answer(Answer::cancel());
    page->_import();
    prompts.answer(Answer::cancel());
    page->_export();
    EXPECT_TRUE(ctl->calls.isEmpty());
}

TEST_F(MatrixFiles, ImportsTakeOrRefuse) {
    const QString good = risk::export_json(*risk::example_matrix());
    // Parses the good text anew for every case, so each edited file carries exactly one change.
    // Standard JSON has no literal for NaN or infinity, which some cases put in, so both
    // directions go through jsonio.
    auto edit = [&](const std::function<void(json&)>& f) {
        json j = jsonio::loads(good.toStdString());
        f(j);
        return QByteArray::fromStdString(jsonio::dumps(j));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* refusal;   // nullptr: imported
    };
    // Messages count from 1 while the edits index from 0: severities[2] is reported as severity 3,
    // likelihoods[4] as likelihood 5. The repeats clash with the first entry, which already has
    // rank 1 or code L. The UTF-8 case needs the word "Rare" in the example; without it the bytes
    // would stay valid and be imported.
    const std::vector<Case> cases = {
        {"plain", good.toUtf8(), nullptr},
        {"byte-order mark", "\xEF\xBB\xBF" + good.toUtf8(), nullptr},
        {"CR LF", good.toUtf8().replace("\n", "\r\n"), nullptr},
        {"lone CR", good.toUtf8().replace("\n", "\r"), nullptr},
        {"not UTF-8", good.toUtf8().replace("Rare", "R\xE4re"), "not UTF-8"},
        {"bad colour", edit([](json& j) { j["matrix"]["levels"][0]["color"] = "#fff"; }), "colour \"#fff\""},
        {"repeated rank", edit([](json& j) { j["matrix"]["likelihoods"][1]["rank"] = 1; }), "Likelihood rank 1 appears twice"},
        {"empty code", edit([](json& j) { j["matrix"]["levels"][1]["code"] = ""; }), "has no code"},
        {"repeated code", edit([](json& j) { j["matrix"]["levels"][1]["code"] = "L"; }), "code L appears twice"},
        {"bad cell key", edit([](json& j) { j["matrix"]["cells"]["03,1"] = "L"; }), "cell key \"03,1\""},
        {"TMEL not finite", edit([&](json& j) { j["matrix"]["severities"][0]["tmel_per_yr"] = inf; }), "LOPA target of severity 1"},
        {"score NaN", edit([&](json& j) { j["matrix"]["severities"][2]["score"] = nan; }), "score of severity 3"},
        {"likelihood score", edit([&](json& j) { j["matrix"]["likelihoods"][0]["score"] = -inf; }), "score of likelihood 1"},
        {"frequency", edit([&](json& j) { j["matrix"]["likelihoods"][4]["freq_max_per_yr"] = inf; }), "frequency band of likelihood 5"},
        {"band limit", edit([&](json& j) { j["matrix"]["levels"][3]["max_score"] = nan; }), "score band of risk level E"},
    };
    const QString path = dir.filePath("in.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from a matrix unlike the example, otherwise a successful import before
        // it could hide one that did nothing. It precedes reset_counts so that whatever the
        // replacement records is cleared.
        page->_replace(risk::new_matrix(2, 2, "lookup"));
        reset_counts();
        const Ptr<RiskMatrix> before = ctl->study()->risk_matrix;
        write(path, c.bytes);
        prompts.answer(Answer::file(path));
        page->_import();
        if (!c.refusal) {
            EXPECT_TRUE(mat() == *risk::example_matrix());
            EXPECT_EQ(ctl->calls, QStringList{"structural"});
            EXPECT_TRUE(prompts.of_kind("critical").empty()) << prompts.log().toStdString();
        } else {
            // Compares pointers, not contents: a refused import must leave the very same object in
            // the study.
            EXPECT_EQ(ctl->study()->risk_matrix, before);
            EXPECT_TRUE(ctl->calls.isEmpty());
            const auto boxes = prompts.of_kind("critical");
            // Guards the access to boxes[0]. A failure here ends the whole test, so later cases
            // don't run; the trace names the case reached.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Import failed");
            EXPECT_TRUE(boxes[0].text.contains(c.refusal)) << boxes[0].text.toStdString();
        }
    }
    // A file that cannot be read.
    reset_counts();
    prompts.answer(Answer::file(dir.filePath("missing.json")));
    page->_import();
    ASSERT_EQ(prompts.of_kind("critical").size(), 1u);
    EXPECT_TRUE(ctl->calls.isEmpty());
}

TEST_F(MatrixFiles, ExportNeverWritesThroughALink) {
    const QString target = dir.filePath("elsewhere.json");
    write(target, "keep me");
    const QString link = dir.filePath("link.json");
    // This overload throws if the link can't be made, so the test then fails instead of passing
    // without a link.
    std::filesystem::create_symlink(target.toStdString(), link.toStdString());
    prompts.answer(Answer::file(link));
    page->_export();
    auto boxes = prompts.of_kind("critical");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Export failed");
    EXPECT_TRUE(boxes[0].text.contains("not a regular file")) << boxes[0].text.toStdString();
    // The two checks rule out both wrong outcomes: writing through the link would change the
    // target, and replacing the link would leave a regular file in its place.
    EXPECT_EQ(read(target), "keep me");
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // A folder in place of the file is refused too; a former file is replaced whole.
    prompts.clear();
    QDir(dir.path()).mkdir("folder.json");
    prompts.answer(Answer::file(dir.filePath("folder.json")));
    page->_export();
    EXPECT_EQ(prompts.of_kind("critical").size(), 1u);
    write(target, "old content that is longer than nothing");
    prompts.clear();
    prompts.answer(Answer::file(target));
    page->_export();
    EXPECT_TRUE(prompts.of_kind("critical").empty());
    EXPECT_EQ(read(target), risk::export_json(mat()).toUtf8());
}

TEST_F(MatrixFiles, ButtonsAndCommandsDoTheSame) {
    auto button = [&](const QString& text) {
        for (auto* b : page->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        // The cast is needed because all returns of a lambda without a declared type must agree,
        // and a bare nullptr is not a QPushButton*.
        return static_cast<QPushButton*>(nullptr);
    };
    // Going through QWidget* first drops the static type, so the cast is resolved at run time, as
    // for a caller that holds just a widget and asks whether it offers these commands.
    auto* cmds = dynamic_cast<ui::MatrixCommands*>(static_cast<QWidget*>(page.get()));
    ASSERT_NE(cmds, nullptr);
    const QString a = dir.filePath("a.json"), b = dir.filePath("b.json");

    prompts.answer(Answer::with_text("By button"));
    button("Save to library…")->click();
    prompts.answer(Answer::with_text("By command"));
    cmds->_save_lib();
    EXPECT_EQ(ctl->statuses, (QStringList{"Saved to library: By button", "Saved to library: By command"}));
    ASSERT_EQ(templates::list_matrices().size(), 2u);

    prompts.answer(Answer::file(a));
    button("Export JSON…")->click();
    prompts.answer(Answer::file(b));
    cmds->_export();
    EXPECT_EQ(read(a), read(b));
    // Two failed exports would both read as empty and so compare equal; this excludes that.
    EXPECT_FALSE(read(a).isEmpty());

    // The study began with a matrix equal to the example, which a.json now holds. Swapping in a 2
    // by 2 matrix before every import or load makes the equality check prove that the action took
    // place.
    page->_replace(risk::new_matrix(2, 2, "sum"));
    prompts.answer(Answer::file(a));
    button("Import JSON…")->click();
    EXPECT_TRUE(mat() == *risk::example_matrix());

    page->_replace(risk::new_matrix(2, 2, "sum"));
    prompts.answer(Answer::with_text("By button"));
    button("Load from library…")->click();
    EXPECT_TRUE(mat() == *risk::example_matrix());
    page->_replace(risk::new_matrix(2, 2, "sum"));
    prompts.answer(Answer::with_text("By command"));
    cmds->_load_lib();
    EXPECT_TRUE(mat() == *risk::example_matrix());
    EXPECT_EQ(prompts.shown.back().title, "Load from library");
}

}  // namespace
