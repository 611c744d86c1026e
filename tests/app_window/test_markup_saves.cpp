// The marked-up P&IDs follow the study at every save in the assembled
// window, whether or not the drawing markup page was ever opened: a study
// with a marked drawing, saved from the Overview, writes its "Node markups";
// a node renamed on the Nodes page and saved again renames its image.
#include "support/study_files.h"
#include "app_window/walk_fixture.h"
#include "hzn/drawings.h"
#include "hzn/store.h"
#include "support/builder.h"
#include "support/drawing_files.h"

#include <QDirIterator>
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

}  // namespace
}  // namespace hzn::walk
