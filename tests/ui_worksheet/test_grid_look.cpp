// The worksheet as the user sees it, rendered offscreen; with HZN_SHOT_DIR
// set the pictures are kept as PNG files there.
#include "grid_fixture.h"

#include "hzn/ui/drawer.h"
#include "support/builder.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <cstdlib>

using namespace wsgrid;

namespace {

// Renders the widget and fails on a null image. The picture is written only if the environment
// variable is set, so a normal run leaves no files.
void keep(QWidget* w, const QString& name) {
    QImage img = w->grab().toImage();
    EXPECT_FALSE(img.isNull());
    if (const char* dir = std::getenv("HZN_SHOT_DIR")) img.save(QDir(dir).filePath(name));
}

TEST_F(Grid, LooksOfEveryMethodZoomAndWrap) {
    hzn::testkit::BuildSpec plan;
    plan.nodes = 2;
    plan.items = 4;
    auto s = hzn::testkit::build_study(plan);
    auto n = s->nodes[0];
    // One node gets items of all three methods, so that changing the tab is enough to give a
    // filled grid for each picture.
    n->items[1]->method = "whatif";
    n->items[2]->method = "hazid";
    n->items[2]->guideword = "Toxic";
    n->items[0]->causes[0]->text = "Control valve FV-101 fails open during start-up after maintenance";
    hzn::study::park_cell(*s, n->items[0]->causes[0]->id, "cause", "Which valve position on trip?");
    open(s);
    command_table();
    host->resize(1500, 800);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    sheet()->setCurrentCell(0, col("cause"));
    keep(host.get(), "ws_hazop.png");
    page->tabs->setCurrentIndex(1);
    keep(host.get(), "ws_whatif.png");
    page->tabs->setCurrentIndex(2);
    keep(host.get(), "ws_hazid.png");
    page->tabs->setCurrentIndex(0);
    // These two percentages are the ends of the zoom range, where clipped or crowded cells would
    // show first.
    page->set_zoom_percent(69);
    keep(host.get(), "ws_zoom69.png");
    page->set_zoom_percent(200);
    keep(host.get(), "ws_zoom200.png");
    // Back to the normal size, so that the wrapped picture differs from the first one by wrapping
    // and not by zoom.
    page->zoom(0);
    host->acts.value("wrap")->setChecked(true);
    keep(host.get(), "ws_wrap.png");
    host->acts.value("panel")->setChecked(true);
    keep(page->details_popup, "ws_details.png");
    host->acts.value("panel")->setChecked(false);
}

}  // namespace
