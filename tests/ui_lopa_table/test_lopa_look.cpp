// The grid of a built study, painted: group rows, sub-columns under the
// banded header, fills and parked marks, at 69 % and 200 %.  With
// HZN_LOOK_DIR set the pictures are written there to be looked at.
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "support/builder.h"
#include "ui_lopa_table/grid_fixture.h"

#include <QDir>
#include <QPixmap>
#include <QScrollBar>

using namespace lopa_grid_test;

namespace {

TEST(LopaLook, BuiltStudyPaintsAtEveryZoom) {
    ScriptedPrompter prompts;
    hzn::testkit::BuildSpec plan;
    plan.lopa = 6;
    auto study = hzn::testkit::build_study(plan);
    study->lopa[1]->group = study->lopa[0]->group.isEmpty() ? hzn::lopa::group_key(*study->lopa[0])
                                                            : study->lopa[0]->group;
    study->lopa[2]->ief_per_yr.reset();
    auto gap = std::make_shared<Probability>();
    gap->text = "Occupancy (unknown)";
    study->lopa[3]->enabling.push_back(gap);
    hzn::study::park_cell(*study, study->lopa[0]->id, "ief", "Is 0.1 /yr right for this pump?");
    FakeController ctl(study);
    FakeHost host(&ctl);
    auto* grid = new LopaTable(&ctl);
    grid->main = &host;
    host.setCentralWidget(grid);
    host.resize(1600, 700);
    host.show();
    grid->rebuild(study->lopa[0]->id);
    const QString dir = qEnvironmentVariable("HZN_LOOK_DIR");
    for (int pct : {100, 69, 200}) {
        grid->set_zoom_percent(pct);
        QApplication::processEvents();
        QPixmap shot = host.grab();
        EXPECT_FALSE(shot.isNull());
        if (!dir.isEmpty()) shot.save(QDir(dir).filePath(QString("lopa_%1.png").arg(pct)));
    }
    grid->set_zoom_percent(100);
    grid->tree->horizontalScrollBar()->setValue(grid->tree->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    if (!dir.isEmpty()) host.grab().save(QDir(dir).filePath("lopa_right.png"));
}

}  // namespace
