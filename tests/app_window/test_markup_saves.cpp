// The marked-up P&IDs follow the study at every save in the assembled
// window, whether or not the drawing markup page was ever opened: a study
// with a marked drawing, saved from the Overview, writes its "Node markups";
// a node renamed on the Nodes page and saved again renames its image.
#include "support/study_files.h"
#include "app_window/walk_fixture.h"
#include "hzn/diagnostics.h"
#include "hzn/drawings.h"
#include "hzn/store.h"
#include "support/builder.h"
#include "support/drawing_files.h"

#include <QDirIterator>
#include <functional>
#include <QStatusBar>
#include <QTableWidget>

namespace hzn::walk {
namespace {

class MarkupSaves : public Window {
protected:
    // Two nodes and the drawing P-1 (a PNG in the study's "Drawings" folder)
    // with a box of node 1 on it, saved to marked.zirv and opened.
    void open_marked_study() {
        auto s = testkit::build_study({.nodes = 2, .items = 1, .causes = 1, .consequences = 1, .recs = 0, .lopa = 0});
        ASSERT_TRUE(QDir(dir.path()).mkpath(drawings::DRAWINGS_DIR));
        const QString file = drawings::DRAWINGS_DIR + "/P-1.png";
        testkit::write_png(path(file), 800, 500);
        auto d = std::make_shared<model::Drawing>();
        d->number = "P-1";
        d->kind = "P&ID";
        d->path = file;
        s->drawings.push_back(d);
        s->nodes[0]->drawing_ids = {d->id};
        auto box = std::make_shared<model::MarkShape>();
        box->kind = "rect";
        box->points = {{0.2, 0.2}, {0.4, 0.4}};
        drawings::markup(*s, s->nodes[0]->id, d->id, 0, true)->shapes.push_back(box);
        const QString study_file = path("marked.zirv");
        store::FileRecord rec;
        hzn::testkit::write_study_file(study_file, *s, rec);
        ASSERT_NO_FATAL_FAILURE(open_file(study_file));
    }

    // The node images of the export folder, by file name.
    QStringList node_images() const {
        QStringList out;
        QDirIterator it(path(drawings::MARKUPS_DIR), {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = QFileInfo(it.next()).fileName();
            if (name.startsWith("Node ")) out << name;
        }
        out.sort();
        return out;
    }

    // Ctrl+S from the field that has the focus (the Overview's title when
    // none has); the study file is written.
    void ctrl_s() {
        if (!focus()) {
            QWidget* title = field_of(page("overview"), "Title:");
            ASSERT_TRUE(title) << shown().join(" | ").toStdString();
            click(title);
        }
        ASSERT_TRUE(focus());
        const size_t saves = ctl()->file()->history.size();
        key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_EQ(ctl()->file()->history.size(), saves + 1) << log().toStdString();
        ASSERT_FALSE(ctl()->modified()) << log().toStdString();
    }
};

// The fault it catches: the save wrote the marked-up outputs only once the
// drawing page had been built, so a session that never opened it left the
// images showing the node's old name.
TEST_F(MarkupSaves, CtrlSWritesTheMarkupsWithTheNodesNamesWithoutTheDrawingPage) {
    ASSERT_NO_FATAL_FAILURE(open_marked_study());
    const QString old_name = study()->nodes[0]->name;
    ASSERT_FALSE(old_name.isEmpty());
    ASSERT_EQ(w->current_key(), "overview");

    ASSERT_NO_FATAL_FAILURE(ctrl_s());
    QStringList images = node_images();
    ASSERT_EQ(images.size(), 1) << images.join(", ").toStdString() << " " << log().toStdString() << " status: "
                                << w->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(images[0].contains(old_name)) << images[0].toStdString();

    // Nodes: the node's name typed in its row, then Ctrl+S.
    ASSERT_TRUE(trigger(*w, "nodes"));
    QTableWidget* t = nullptr;
    for (auto* table : page("nodes")->findChildren<QTableWidget*>())
        if (table->isVisible() && table->rowCount() == int(study()->nodes.size())) t = table;
    ASSERT_TRUE(t) << shown().join(" | ").toStdString();
    ASSERT_NO_FATAL_FAILURE(type_in(t, 0, "Node", "Feed drum"));
    ASSERT_EQ(study()->nodes[0]->name, "Feed drum") << log().toStdString();
    ASSERT_NO_FATAL_FAILURE(ctrl_s());

    images = node_images();
    ASSERT_EQ(images.size(), 1) << images.join(", ").toStdString() << " " << log().toStdString();
    EXPECT_TRUE(images[0].contains("Feed drum")) << images[0].toStdString();
    EXPECT_FALSE(images[0].contains(old_name)) << images[0].toStdString();
    EXPECT_EQ(w->built_page("markup"), nullptr) << "the drawing page was never needed";

    // Nothing changed since: the next save leaves the images as they are.
    QString file;
    for (QDirIterator it(path(drawings::MARKUPS_DIR), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        if (const QString f = it.next(); QFileInfo(f).fileName() == images[0]) file = f;
    ASSERT_FALSE(file.isEmpty());
    const QDateTime written = QFileInfo(file).lastModified();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(written.addSecs(-60), QFileDevice::FileModificationTime));
    }
    ASSERT_NO_FATAL_FAILURE(ctrl_s());
    EXPECT_EQ(QFileInfo(file).lastModified(), written.addSecs(-60)) << "an unchanged page is not drawn again";
}

// What a save could not write of the marked-up P&IDs stays on the status
// line after "Saved …" and is warned of once the save's progress has closed.
// The fault it catches: the markups' line showed for an instant, then the
// save's own "Saved …" replaced it, and nothing else told the user.
TEST_F(MarkupSaves, CtrlSLeavesWhatWasNotWrittenOnTheStatusLineAndWarnsOnceTheSaveEnds) {
    ASSERT_NO_FATAL_FAILURE(open_marked_study());
    const QString drawing = path(drawings::DRAWINGS_DIR + "/P-1.png");
    const QString aside = path("P-1 aside.png");
    const QString saved = "Saved " + QDir::toNativeSeparators(path("marked.zirv")) + "; ";
    const struct {
        const char* name;
        std::function<void()> spoil, mend;
        QString told;   // what stays after the save's own line
    } cases[] = {
        {"the drawing's file is missing", [&] { ASSERT_TRUE(QFile::rename(drawing, aside)); },
         [&] { ASSERT_TRUE(QFile::rename(aside, drawing)); },
         "These pages could not be drawn, so their marked-up files were left as they were: P-1 page 1 (the file is "
         "missing: " + drawing + "). Check that the drawing files are in the project folder (Drawings & documents), "
         "then save again."},
        {"a plain file is named Node markups",
         [&] {
             ASSERT_TRUE(QDir(path(drawings::MARKUPS_DIR)).removeRecursively());
             QFile f(path(drawings::MARKUPS_DIR));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         [&] { ASSERT_TRUE(QFile::remove(path(drawings::MARKUPS_DIR))); },
         "Node markups not written: " + path(drawings::MARKUPS_DIR) + ": "},   // the folder named
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.spoil());
        WarningsWatched warned(w.get());
        ASSERT_NO_FATAL_FAILURE(ctrl_s());
        const QString left = status_left();
        EXPECT_TRUE(left.startsWith(saved + c.told)) << left.toStdString();
        const auto warnings = warned.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << warned.log().toStdString();
        EXPECT_EQ(warnings[0].title, "Save marked-up P&IDs");
        EXPECT_EQ(saved + warnings[0].text, left);
        EXPECT_FALSE(warned.under_progress[0]) << "warned while the save's progress was still open";
        // And logged.
        QFile log(diagnostics::log_path());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains("Save marked-up P&IDs: " + warnings[0].text));
        ASSERT_NO_FATAL_FAILURE(c.mend());
    }
    // Mended, the next save writes them; the one after, with nothing to write, says nothing of them.
    WarningsWatched warned(w.get());
    ASSERT_NO_FATAL_FAILURE(ctrl_s());
    EXPECT_TRUE(status_left().startsWith(saved + "Saved ")) << status_left().toStdString();
    EXPECT_EQ(node_images().size(), 1);
    ASSERT_NO_FATAL_FAILURE(ctrl_s());
    EXPECT_EQ(status_left(), saved.chopped(2));
    EXPECT_TRUE(warned.of_kind("warning").empty()) << warned.log().toStdString();
}

// A revision issued saves the study, and its marked-up P&IDs with it; when
// none of them had to be written again, nothing is said of them.
// The fault it catches: "Saved 0 marked-up file(s) to …" after every issue.
TEST_F(MarkupSaves, IssuingARevisionSaysNothingOfMarkupsItDidNotWrite) {
    ASSERT_NO_FATAL_FAILURE(open_marked_study());
    ASSERT_NO_FATAL_FAILURE(ctrl_s());
    ASSERT_EQ(node_images().size(), 1);
    w->statusBar()->clearMessage();
    ASSERT_TRUE(trigger(*w, "history"));
    prompts.answer(Answer::with_text("A"));
    prompts.answer(Answer::with_text("For review"));
    const size_t saves = ctl()->file()->history.size();
    ASSERT_TRUE(click_text(page("history"), "Issue revision…"));
    ASSERT_EQ(ctl()->file()->history.size(), saves + 1) << log().toStdString();
    EXPECT_FALSE(status_left().contains("marked-up file(s)")) << status_left().toStdString();
}

}  // namespace
}  // namespace hzn::walk
