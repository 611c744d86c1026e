// The grid of a built study, painted: group rows, sub-columns under the
// banded header, fills and parked marks, at 69 % and 200 %.  With
// HZN_LOOK_DIR set the pictures are written there to be looked at.
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "support/builder.h"
#include "ui_lopa_table/grid_fixture.h"

#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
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

// ---------------------------------------------------------------- the header on screen

namespace {

class HeaderLook : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        scenario(*study, "LOPA-001", "Overflow", 0.1, 1e-4);
        host->resize(640, 400);
        host->show();
        grid->rebuild();
        settle();
    }
    // The header as the screen shows it, and as a fresh paint of it.
    QImage on_screen() const {
        QScreen* screen = host->screen();
        const QPoint at = grid->header->mapTo(host.get(), QPoint(0, 0));
        QPixmap all = screen->grabWindow(host->winId());
        const qreal dpr = all.devicePixelRatio();
        return all.copy(QRect(at * dpr, grid->header->size() * dpr)).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QImage painted() const { return grid->header->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

}  // namespace

// Scrolled sideways step by step, the header on screen is what a paint of
// it gives: a band heading is never painted twice.
TEST_F(HeaderLook, BandHeadingsStayWholeWhileTheGridScrollsSideways) {
    ASSERT_FALSE(std::get<0>(grid->header->tier_heights()) == 0) << "the layout has bands";
    QScrollBar* hbar = grid->tree->horizontalScrollBar();
    ASSERT_GT(hbar->maximum(), 60);
    int differing = 0;
    for (int v = 0; v <= hbar->maximum(); v += 37) {
        hbar->setValue(v);
        QTest::qWait(40);   // the event loop runs, the window paints what is due
        const QImage shown = on_screen(), fresh = painted();
        if (shown == fresh) continue;
        ++differing;
        const QString dir = qEnvironmentVariable("HZN_LOOK_DIR");
        if (!dir.isEmpty()) {
            shown.save(QDir(dir).filePath(QString("header_scrolled_%1_shown.png").arg(v)));
            fresh.save(QDir(dir).filePath(QString("header_scrolled_%1_painted.png").arg(v)));
        }
    }
    EXPECT_EQ(differing, 0);
}

// A label too long for its cell is cut at its end, inside the cell.
TEST(TierHeaderLines, LabelsFitTheirCell) {
    QFont f;
    f.setBold(true);
    f.setPixelSize(13);
    const QFontMetrics fm(f);
    using hzn::ui::tier_header::TierHeader;
    struct Case {
        QString label;
        int width;
        int lines;
        QStringList expected;   // empty: only checked to fit
    };
    const int wide = fm.horizontalAdvance("Likelihood") + 4;
    const std::vector<Case> cases = {
        {"Likelihood", wide, 1, {"Likelihood"}},
        {"Likelihood", 58, 1, {}},
        {"Likelihood", 58, 3, {}},
        {"Mitigated risk", fm.horizontalAdvance("Mitigated") + 2, 3, {"Mitigated", "risk"}},
        {"Other safeguards (not credited)", 60, 2, {}},
        {"", 40, 1, {""}},
    };
    for (const auto& c : cases) {
        const QStringList lines = TierHeader::fit_lines(fm, c.label, c.width, c.lines);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_LE(int(lines.size()), c.lines) << c.label.toStdString();
        for (const QString& line : lines)
            EXPECT_LE(fm.horizontalAdvance(line), c.width) << c.label.toStdString() << " / " << line.toStdString();
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(lines, c.expected) << c.label.toStdString();
        }
        if (!c.label.isEmpty()) {
            EXPECT_TRUE(lines.front().startsWith(c.label.left(2))) << "cut at its end, not its start";
        }
    }
    // Cut words end in an ellipsis.
    EXPECT_TRUE(TierHeader::fit_lines(fm, "Likelihood", 58, 1).front().endsWith(QChar(0x2026)));
}

// A heading cut to fit a narrow column shows whole in its tooltip; one that
// fits shows none of its own.
TEST_F(HeaderLook, ACutHeadingShowsWholeInItsTooltip) {
    col("category")->width = 40;
    grid->rebuild();
    settle();
    auto ask_tip = [&](int column) {
        const int x = grid->header->sectionViewportPosition(column) + grid->header->sectionSize(column) / 2;
        const int y = std::get<0>(grid->header->tier_heights()) + 4;
        QHelpEvent ev(QEvent::ToolTip, QPoint(x, y), grid->header->viewport()->mapToGlobal(QPoint(x, y)));
        QApplication::sendEvent(grid->header->viewport(), &ev);
    };
    ask_tip(gcol("group"));
    EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();
    ask_tip(gcol("category"));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Risk category");
    QToolTip::hideText();
}
