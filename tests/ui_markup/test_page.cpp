// The markup page in the fake host: loading and background rendering,
// marks filed where they were begun, one structural change per action,
// the legend, selection edits, node focus and trail, the drawings list,
// the PDF password and the escaping of study text in rich text.
#include "markup_fixture.h"

#include <QAction>
#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolButton>

namespace markup_test {
namespace {

// ---------------------------------------------------------------- loading

TEST_F(PageTest, ReloadFillsThePickersAndShowsTheFirstPage) {
    // ASSERT stops the test here if the count is wrong, because the lines below read rows by index
    // and would dereference a null list item on an empty list.
    ASSERT_EQ(view->dwg()->count(), 2);
    EXPECT_EQ(view->dwg()->itemText(0), "100-PID-001  Feed section");
    EXPECT_EQ(view->dwg()->itemData(0).toString(), proj.pdf->id);
    EXPECT_EQ(view->pid_list->item(0)->text(), "100-PID-001");
    EXPECT_EQ(view->pid_list->item(0)->toolTip(), "100-PID-001  Feed section");
    // Row 0 of the node picker is the Unassigned entry, so the study's node i sits at row i + 1.
    // That is why the first node is expected at index 1 below.
    ASSERT_EQ(view->node_cb()->count(), 1 + int(study().nodes.size()));
    EXPECT_EQ(view->node_cb()->itemText(0), "Unassigned (node later)");
    EXPECT_EQ(view->node_cb()->currentIndex(), 1);   // the first node on a first reload
    EXPECT_EQ(view->current_drawing(), proj.pdf);
    // page() counts from 0 while the page box counts from 1: a drawing of two pages gives a
    // maximum of 2 and pages 0 and 1.
    EXPECT_EQ(view->page(), 0);
    EXPECT_EQ(view->pg->maximum(), 2);
    EXPECT_TRUE(view->pg->isEnabled());
    EXPECT_FALSE(view->_img.isNull());
    EXPECT_EQ(view->info->text(), "Project folder: " + QDir::toNativeSeparators(proj.folder));
    const QString n1 = hzn::study::node_number(study(), *node(0)) + "  " + node(0)->name;
    const QString n2 = hzn::study::node_number(study(), *node(1)) + "  " + node(1)->name;
    // Each legend row ends in the number of that node's marks on the page shown. Here that is 1 +
    // 2 + 2 = 5, the total later tests expect on the first page of the PDF.
    EXPECT_EQ(legend_texts(), (QStringList{"Unassigned  (1)", n1 + "  (2)", n2 + "  (2)"}));
    EXPECT_EQ(view->legend->item(0)->data(Qt::UserRole).toString(), dw::UNASSIGNED);
}

// The study has one node and no drawing, so the node picker still gets two rows, Unassigned and
// the node. With nothing to render, the page box is disabled but keeps a maximum of 1, and the
// info line turns into a hint.
TEST_F(PageTest, AStudyWithoutDrawings) {
    auto s = std::make_shared<Study>();
    s->nodes.push_back(std::make_shared<Node>());
    ctl->replace_study(s);
    view->reload();
    EXPECT_EQ(view->dwg()->count(), 0);
    EXPECT_EQ(view->pid_list->count(), 0);
    EXPECT_EQ(view->node_cb()->count(), 2);
    EXPECT_EQ(view->pg->maximum(), 1);
    EXPECT_FALSE(view->pg->isEnabled());
    EXPECT_FALSE(view->_rendering);
    EXPECT_TRUE(view->_img.isNull());
    EXPECT_EQ(view->info->text(), "No drawings yet: use Import P&IDs… or drag PDF / image files onto this page.");
    EXPECT_EQ(view->legend->count(), 0);
}

TEST_F(PageTest, AMissingFileIsExplainedWithItsPathEscaped) {
    // The number and the path both carry markup characters, because they end up in two kinds of
    // widget: the picker shows plain text, the info line shows rich text.
    auto d = std::make_shared<Drawing>();
    d->number = "P-<b>9</b>";
    d->path = proj.folder + "/Drawings/gone <i>&</i>.pdf";
    study().drawings.push_back(d);
    view->reload();
    // Picker entries are not rich text, so the number must appear there exactly as typed. Escaping
    // it here would show the user the entities.
    EXPECT_EQ(view->dwg()->itemText(2), "P-<b>9</b>  (no file)");
    show(d);
    EXPECT_FALSE(view->_rendering);
    EXPECT_TRUE(view->_img.isNull());
    const QString t = view->info->text();
    EXPECT_TRUE(t.startsWith("<b style='color:#b91c1c'>Cannot show this drawing:</b> the file is missing: ")) << t.toStdString();
    // The ampersand between the tags checks the order of escaping: it must come out as one &amp;,
    // and the entities made from the angle brackets must not be escaped a second time.
    EXPECT_TRUE(t.contains("gone &lt;i&gt;&amp;&lt;/i&gt;.pdf")) << t.toStdString();
    EXPECT_FALSE(t.contains("<i>"));
    EXPECT_EQ(view->info->textFormat(), Qt::RichText);
    EXPECT_TRUE(view->pw_btn->isHidden());
}

TEST_F(PageTest, ADrawingThatIsANamedPipeOrANeverOpeningPdfIsExplainedWithoutHoldingUpThePage) {
    hzn::testkit::HangGuard guard(120);
    // The time limits are set through free functions and so outlast this test. The old pair is
    // read first and put back at the end, so that later tests run with the usual limits.
    const std::pair<int, int> limits = dr::pdf_time_limits();
    // The first limit is in milliseconds: 1000 here is what the refusal text below reports as 1 s.
    dr::set_pdf_time_limits(1000, 5000);
    dr::_forget_refusals();
    auto pipe = std::make_shared<Drawing>();
    pipe->number = "P-PIPE";
    pipe->path = "Drawings/pipe.png";
    // Opening a named pipe for reading can block until something writes to it, so the drawing code
    // has to look at the kind of file before it reads.
    ASSERT_TRUE(hzn::testkit::make_fifo(proj.folder + "/Drawings/pipe.png"));
    auto loop = std::make_shared<Drawing>();
    loop->number = "P-LOOP";
    loop->path = "Drawings/loop.pdf";
    hzn::testkit::write_looping_pdf(proj.folder + "/Drawings/loop.pdf");
    study().drawings.push_back(pipe);
    study().drawings.push_back(loop);
    // The drawings were put straight into the study, so the page learns of them only through this
    // reload. Without it show_drawing would have no picker entry to go to.
    view->reload();
    const QString head = "<b style='color:#b91c1c'>Cannot show this drawing:</b> ";
    struct Case {
        Ptr<Drawing> d;
        QString reason;
    };
    for (const Case& c : {Case{pipe, "the path is not a regular file (a pipe, a device or a socket), so it is not read"},
                          Case{loop, "the PDF did not open within 1 s: the file may be damaged"}}) {
        view->show_drawing(c.d->id);
        // Both refusals must also end the request: wait_page returning true shows that the page
        // does not stay in its rendering state when no image comes.
        ASSERT_TRUE(wait_page(*view)) << c.d->number.toStdString();
        EXPECT_TRUE(view->_img.isNull());
        EXPECT_TRUE(view->info->text().startsWith(head + c.reason)) << view->info->text().toStdString();
        EXPECT_TRUE(view->pw_btn->isHidden());
    }
    // The page's save of marked-up drawings ends too, and names both.
    auto m = std::make_shared<NodeMarkup>();
    // Each bad drawing gets a mark, so the export below has a reason to open both files. The
    // second markup is a copy of the first with only the drawing id changed.
    m->node_id = node(0)->id;
    m->drawing_id = loop->id;
    m->shapes.push_back(shape("rect", {{0.1, 0.1}, {0.3, 0.3}}, "loop-1"));
    study().markups.push_back(m);
    auto n = std::make_shared<NodeMarkup>(*m);
    n->drawing_id = pipe->id;
    study().markups.push_back(n);
    mk::FailedPages failed;
    mk::ExportOptions o;
    // The options hold just a pointer to the list of failures, so the list must live until the
    // export has returned.
    o.failed = &failed;
    mk::export_markups(study(), proj.study_path, o);
    // One marked page in each of the two drawings gives two entries. A failure on the first must
    // not keep the export from going on to the second.
    EXPECT_EQ(failed.size(), 2u);
    dr::set_pdf_time_limits(limits.first, limits.second);
    dr::_forget_refusals();
}

TEST_F(PageTest, APageRendersInTheBackgroundAndIsCachedUnderItsRequestKey) {
    // The cache is emptied so that the page really has to be rendered. With an entry left from
    // earlier, show_drawing would finish at once and the checks of the rendering state would fail.
    dr::CACHE.clear();
    dr::COUNTS.clear();
    // The page argument counts from 0, so this asks for the second page of the PDF.
    view->show_drawing(proj.pdf->id, 1);
    EXPECT_TRUE(view->_rendering);
    // The page box stays disabled until the result is in, so the user cannot step through pages of
    // a drawing whose page count is still open.
    EXPECT_FALSE(view->pg->isEnabled());
    EXPECT_TRUE(view->info->text().startsWith("Opening 100-PID-001 Rev B.pdf, page ")) << view->info->text().toStdString();
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->page(), 1);
    EXPECT_FALSE(view->_img.isNull());
    const QString path = dw::resolve(study(), ctl->path(), *proj.pdf);
    EXPECT_TRUE(dr::CACHE.find(dr::_cache_key(path, 1, dr::RENDER_LONG_SIDE)));
    // Back to a page seen in this file version: at once, without a worker.
    view->show_drawing(proj.png->id);
    ASSERT_TRUE(wait_page(*view));
    view->show_drawing(proj.pdf->id, 1);
    // There is no wait_page before these checks on purpose: a cached page must be on screen as
    // soon as show_drawing returns.
    EXPECT_FALSE(view->_rendering);
    EXPECT_FALSE(view->_img.isNull());
}

TEST_F(PageTest, AFileReplacedDuringTheRenderIsNotCachedAsTheNewVersion) {
    dr::CACHE.clear();
    dr::COUNTS.clear();
    const QString path = dw::resolve(study(), ctl->path(), *proj.png);
    view->show_drawing(proj.png->id);
    ASSERT_TRUE(view->_rendering);
    // A sync client puts a new version in place before the result is taken in.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600), QFileDevice::FileModificationTime));
    f.close();
    // No event loop runs between the request and the change of the time stamp, and the result is
    // taken in only during this wait.
    ASSERT_TRUE(wait_page(*view));
    // The key is computed after the change and so stands for the new version. A hit here would
    // mean that a picture asked for from the old file is served as the new one.
    EXPECT_FALSE(dr::CACHE.find(dr::_cache_key(path, 0, dr::RENDER_LONG_SIDE)));
    // The cache was emptied at the start, so this single entry is the result just rendered, kept
    // under a key other than the new version's.
    EXPECT_EQ(dr::CACHE.size(), 1);
}

TEST_F(PageTest, StaleResultsAreDropped) {
    dr::CACHE.clear();
    dr::COUNTS.clear();
    view->show_drawing(proj.png->id);
    // Each request raises the token, and a result carries the token of its request. A result is
    // taken in only while its token is still the latest, which lets requests overlap without
    // cancelling the worker.
    const int first = view->_token;
    view->show_drawing(proj.pdf->id, 1);
    ASSERT_GT(view->_token, first);
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->current_drawing(), proj.pdf);
    // A late result of the first request changes nothing.
    const QImage shown = view->_img;
    const int max = view->pg->maximum();
    // The size of 10 by 10 and the page count of 7 differ from what is shown, so a result wrongly
    // taken in would show up in the image size or in the page maximum.
    QImage other(10, 10, QImage::Format_RGB32);
    view->_page_ready(first, other, 7, QString(), "x", 0);
    EXPECT_EQ(view->_img.size(), shown.size());
    EXPECT_EQ(view->pg->maximum(), max);
    EXPECT_FALSE(view->_rendering);
}

TEST_F(PageTest, ReloadKeepsTheChosenDrawingAndNodeByIdAndFallsBack) {
    show(proj.png);
    choose_node(node(2));
    view->reload();
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->current_drawing(), proj.png);
    EXPECT_EQ(view->current_node(), node(2));
    // A null node stands for the Unassigned entry. Reload has to tell this choice apart from no
    // choice yet, where it would pick the first node.
    choose_node(nullptr);
    view->reload();
    EXPECT_EQ(view->current_node(), nullptr);   // Unassigned stays chosen
    // The chosen drawing removed: the first drawing whose file is present.
    dw::remove_drawing(study(), proj.png->id);
    view->reload();
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->current_drawing(), proj.pdf);
}

// Shown again after an edit made elsewhere, the page keeps the drawing's
// page shown; another drawing still opens on its first page.
TEST_F(PageTest, ReloadKeepsThePageOfTheDrawingShown) {
    show(proj.pdf, 1);
    ASSERT_EQ(view->page(), 1);
    // The edit goes straight into the study, as if made on another page, so nothing but the reload
    // tells the markup page about it.
    node(0)->name = "Renamed elsewhere";
    view->reload();
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->current_drawing(), proj.pdf);
    EXPECT_EQ(view->page(), 1);
    EXPECT_EQ(view->pg->maximum(), 2);
    // Only the same drawing keeps its page. Carrying page 1 over to a drawing with a single page
    // would ask for a page that is not there.
    show(proj.png);
    EXPECT_EQ(view->page(), 0);
}

// ---------------------------------------------------------------- marks

TEST_F(PageTest, EachToolFilesItsMarkWhereItWasBegun) {
    const auto n1 = node(0);
    for (const QString tool : {"highlight", "rect", "polyline"}) {
        SCOPED_TRACE(tool.toStdString());
        show(proj.pdf, 0);
        choose_node(n1);
        view->_pick_tool(tool);
        view->canvas()->set_tool(tool);
        // Both pages are counted, because the mark must arrive on the page it was begun on and
        // must not turn up on the page shown when it is filed.
        const int before0 = count_marks(study(), proj.pdf->id, 0);
        const int before1 = count_marks(study(), proj.pdf->id, 1);
        // The dirty pages and the count of structural changes are reset in every round, so that
        // each tool is judged by its own mark alone.
        view->dirty_pages.clear();
        ctl->structurals = 0;
        // A polyline grows by one point with each click, while the other two tools draw along a
        // drag. No button release is sent for the drag, so in both branches the mark is still a
        // draft when the page changes.
        if (tool == "polyline") {
            QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.2, 0.6));
            QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.5, 0.7));
        } else {
            QTest::mousePress(vp(), Qt::LeftButton, Qt::NoModifier, at(0.2, 0.6));
            QTest::mouseMove(vp(), at(0.3, 0.65));
            QTest::mouseMove(vp(), at(0.5, 0.7));
        }
        ASSERT_TRUE(view->has_draft());
        // The page changes in the middle of the mark, and the node too.
        view->pg->setValue(2);
        EXPECT_FALSE(view->has_draft());
        ASSERT_TRUE(wait_page(*view));
        EXPECT_EQ(count_marks(study(), proj.pdf->id, 0), before0 + 1);
        EXPECT_EQ(count_marks(study(), proj.pdf->id, 1), before1);
        auto m = dw::markup(study(), n1->id, proj.pdf->id, 0);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->shapes.back()->kind, tool);
        EXPECT_EQ(ctl->structurals, 1);
        EXPECT_TRUE(view->dirty_pages.count({proj.pdf->id, 0}));
        // The mark is taken out of the study directly and not through an undo, so the next tool
        // starts from the same marks.
        m->shapes.pop_back();
    }
}

TEST_F(PageTest, OneUndoTakesAMarkBack) {
    const int before = count_marks(study(), proj.pdf->id, 0);
    // No tool is picked here, so this draws with the highlighter, the tool the page starts with.
    // Press, move and release must add up to a single structural change, or one undo would take
    // back only part of the mark.
    QTest::mousePress(vp(), Qt::LeftButton, Qt::NoModifier, at(0.2, 0.6));
    QTest::mouseMove(vp(), at(0.5, 0.7));
    QTest::mouseRelease(vp(), Qt::LeftButton, Qt::NoModifier, at(0.5, 0.7));
    EXPECT_EQ(count_marks(study(), proj.pdf->id, 0), before + 1);
    EXPECT_EQ(ctl->structurals, 1);
    ctl->undo();
    EXPECT_EQ(count_marks(*ctl->study(), proj.pdf->id, 0), before);
    view->reload();
}

TEST_F(PageTest, AMarkOfAReplacedStudyOrRemovedDrawingOrReadOnlyStudyIsNotAdded) {
    // The context records where a mark was begun: the study object, the drawing, the page counted
    // from 0 and the node.
    DraftContext ctx{proj.study, proj.pdf->id, 1, node(0)->id};
    // The copy has the same drawings and nodes under the same ids, so only the identity of the
    // study object can give the stale context away. A check by id would let this mark through.
    auto other = std::make_shared<Study>(study());
    DraftContext stale{other, proj.pdf->id, 1, node(0)->id};
    view->add_shape(shape("highlight", {{0.1, 0.1}}), stale);
    EXPECT_EQ(ctl->structurals, 0);
    ctl->set_read_only(true);
    view->add_shape(shape("highlight", {{0.1, 0.1}}), ctx);
    EXPECT_EQ(ctl->structurals, 0);
    ctl->set_read_only(false);
    // A missing drawing refuses the mark, while a missing node does not: a mark cannot be shown
    // without its drawing, but it can be shown without a node.
    DraftContext gone{proj.study, "no-such-drawing", 0, node(0)->id};
    view->add_shape(shape("highlight", {{0.1, 0.1}}), gone);
    EXPECT_EQ(ctl->structurals, 0);
    // A node deleted meanwhile: the mark goes to the unassigned marks.
    DraftContext lost{proj.study, proj.pdf->id, 1, "deleted-node"};
    // The unknown node id falls back to UNASSIGNED on the same drawing and page, so the user's
    // work is kept, and it still counts as one structural change.
    view->add_shape(shape("highlight", {{0.1, 0.1}}, "lost"), lost);
    EXPECT_EQ(ctl->structurals, 1);
    auto m = dw::markup(study(), dw::UNASSIGNED, proj.pdf->id, 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->shapes.back()->id, "lost");
}

TEST_F(PageTest, NodeTagAsksWithTheNodeNumberAndTrimsTheText) {
    choose_node(node(2));
    // The answer has to be queued before the call, because add_tag asks and reads the answer
    // before it returns.
    prompter.answer(Answer::with_text("  Node 3a  "));
    view->add_tag({0.4, 0.4});
    ASSERT_EQ(prompter.of_kind("text").size(), 1u);
    EXPECT_EQ(prompter.shown.back().title, "Node tag");
    EXPECT_EQ(prompter.shown.back().text, "Tag text:");
    EXPECT_EQ(prompter.shown.back().initial, "Node " + hzn::study::node_number(study(), *node(2)));
    auto m = dw::markup(study(), node(2)->id, proj.pdf->id, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->shapes.back()->text, "Node 3a");
    EXPECT_EQ(ctl->structurals, 1);
    // With Unassigned chosen there is no number to offer, so the suggested text is just "Node".
    // The blank answer and the cancel that follow add nothing, and the count stays at the one tag
    // filed above.
    choose_node(nullptr);
    prompter.answer(Answer::with_text("   "));
    view->add_tag({0.4, 0.4});
    EXPECT_EQ(prompter.shown.back().initial, "Node");
    prompter.answer(Answer::cancel());
    view->add_tag({0.4, 0.4});
    EXPECT_EQ(ctl->structurals, 1);
}

TEST_F(PageTest, EraserTakesTheTopmostMarkAndPrunesAnEmptiedMarkup) {
    // The unassigned polyline at y 0.8 of the PDF's first page; a node mark over it.
    choose_node(node(0));
    view->add_shape(shape("highlight", {{0.2, 0.8}, {0.6, 0.8}}, "over"));
    ctl->structurals = 0;
    // The tolerance shrinks as the zoom grows: 0.006 divided by the scale. The transform is reset
    // first because the page may be shown at some fitted zoom.
    view->canvas()->resetTransform();   // 100 %: tolerance 0.006
    EXPECT_DOUBLE_EQ(view->hit_tolerance(), 0.006);
    // The point lies on both marks, since each crosses x 0.3 at y 0.8. The node's mark was added
    // last and lies on top, so it goes first and the unassigned one survives this call.
    view->erase_at(0.3, 0.8);
    // find_shape returns a pair: the markup that holds the shape, then the shape itself. The
    // second is null when no mark has that id.
    EXPECT_FALSE(dw::find_shape(study(), "over").second);
    EXPECT_TRUE(dw::markup(study(), dw::UNASSIGNED, proj.pdf->id, 0));
    // The same point now hits the polyline, the only unassigned mark on this page. Its markup must
    // go with it, so that no empty markup stays in the study.
    view->erase_at(0.3, 0.8);
    EXPECT_FALSE(dw::markup(study(), dw::UNASSIGNED, proj.pdf->id, 0));   // emptied and pruned
    EXPECT_EQ(ctl->structurals, 2);
    view->erase_at(0.99, 0.01);   // nothing there
    EXPECT_EQ(ctl->structurals, 2);
    view->canvas()->scale(4, 4);
    // At four times the size the tolerance is 0.006 / 4 = 0.0015, so the reach of a click stays
    // the same on screen.
    EXPECT_DOUBLE_EQ(view->hit_tolerance(), 0.0015);
    // scale() multiplies onto the present transform. Without this reset the zoom would be 4 x 0.1
    // = 0.4 and the tolerance 0.015, short of the upper limit tested next.
    view->canvas()->resetTransform();
    view->canvas()->scale(0.1, 0.1);
    // At a tenth of the size the quotient would be 0.06, but the tolerance is capped at 0.03, so
    // that a click on a page zoomed far out does not catch distant marks.
    EXPECT_DOUBLE_EQ(view->hit_tolerance(), 0.03);
}

TEST_F(PageTest, RemoveLastMarkTakesOnlyTheChosenNodesLastMark) {
    choose_node(node(0));
    auto m = dw::markup(study(), node(0)->id, proj.pdf->id, 0);
    // The id is copied before the call, because the shape is gone from the markup afterwards.
    const QString last = m->shapes.back()->id;
    view->undo_last();
    EXPECT_FALSE(dw::find_shape(study(), last).second);
    // The page had five marks and loses one. The node had two of them, so it keeps its legend row
    // and the legend stays at three rows.
    EXPECT_EQ(count_marks(study(), proj.pdf->id, 0), 4);
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(legend_texts().size(), 3);
}

TEST_F(PageTest, SelectingByClickAndShiftClick) {
    view->canvas()->resetTransform();
    view->select_at(0.2, 0.2);   // node 1 polyline "s1"
    EXPECT_EQ(view->selected, QStringList{"s1"});
    // The third argument is the state of the Shift key. It toggles: a mark not yet selected is
    // added, and one already selected is taken out, as the next call shows.
    view->select_at(0.65, 0.45, true);   // node 2 box "s3"
    EXPECT_EQ(view->selected, (QStringList{"s1", "s3"}));
    view->select_at(0.2, 0.2, true);
    EXPECT_EQ(view->selected, QStringList{"s3"});
    // A Shift click that misses leaves the selection alone, so a slip while collecting marks does
    // not lose them. A plain click on an empty spot clears it.
    view->select_at(0.99, 0.01, true);
    EXPECT_EQ(view->selected, QStringList{"s3"});
    view->select_at(0.99, 0.01);
    EXPECT_TRUE(view->selected.isEmpty());
    // Selecting is a matter of the page and not of the study, so it must not create an undo step.
    EXPECT_EQ(ctl->structurals, 0);
}

TEST_F(PageTest, VisibleSelectionKeepsMarksOfThePageShownInOrder) {
    // The ids are deliberately not in study order: the result keeps the order of selection, s5
    // before s1, and drops the mark on the other page and the unknown id.
    view->selected = {"s5", "s6", "gone", "s1"};   // s6 lies on page 2
    EXPECT_EQ(view->_visible_selection(), (QStringList{"s5", "s1"}));
    // While a page is being rendered nothing counts as visible, so a command cannot act on marks
    // the user does not see yet. The flag is set by hand here and put back afterwards.
    view->_rendering = true;
    EXPECT_TRUE(view->_visible_selection().isEmpty());
    view->_rendering = false;
}

TEST_F(PageTest, DeleteSelectionDeletesOnlyTheVisibleMarksInOneStep) {
    view->selected = {"s1", "s6", "s3"};
    // The result counts the marks deleted, not those selected: s6 lies on the second page and
    // survives. Both deletions share one structural change, so one undo brings both back.
    EXPECT_EQ(view->delete_selection(), 2);
    EXPECT_TRUE(view->selected.isEmpty());
    EXPECT_TRUE(dw::find_shape(study(), "s6").second);
    EXPECT_FALSE(dw::find_shape(study(), "s1").second);
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_TRUE(view->dirty_pages.count({proj.pdf->id, 0}));
    // With nothing selected the call must return before it records a change, or the user would get
    // an empty undo step.
    EXPECT_EQ(view->delete_selection(), 0);
    EXPECT_EQ(ctl->structurals, 1);
}

TEST_F(PageTest, DeletePointKeepsAtLeastTwoPoints) {
    // The polyline has three points, so one may go. After that every index is refused: 0 because
    // two points are the least a line can have, and -1 and 2 because they lie outside the list as
    // well.
    EXPECT_TRUE(view->delete_point("s1", 1));
    EXPECT_EQ(dw::find_shape(study(), "s1").second->points.size(), 2u);
    for (int i : {0, -1, 2}) EXPECT_FALSE(view->delete_point("s1", i)) << i;
    EXPECT_FALSE(view->delete_point("s3", 0));   // not a polyline
    EXPECT_FALSE(view->delete_point("nope", 0));
    EXPECT_EQ(ctl->structurals, 1);
}

TEST_F(PageTest, CreateNodeFromMarkupNumbersPastAClash) {
    // Nodes numbered 1, 2, 3 and 5.
    for (int i = 0; i < 3; ++i) node(i)->number = QString::number(i + 1);
    auto n5 = std::make_shared<Node>();
    n5->number = "5";
    n5->name = "Five";
    study().nodes.push_back(n5);
    view->reload();
    ASSERT_TRUE(wait_page(*view));
    // The count is reset after the set-up, so that the single change expected below belongs to the
    // creation of the node.
    ctl->structurals = 0;
    view->selected = {"s5", "s3"};   // unassigned polyline and node 2's box
    // A blank name is not a cancel: the node is created under the name offered in the prompt. A
    // cancel creates nothing, as a later test shows.
    prompter.answer(Answer::with_text("  "));
    auto created = view->create_node_from_selection();
    ASSERT_TRUE(created);
    EXPECT_EQ(prompter.shown.back().title, "Create node from markup");
    // The number starts at the count of nodes plus one, 4 + 1 = 5. That is taken, so it moves on
    // to 6.
    EXPECT_EQ(prompter.shown.back().initial, "Node 6");
    EXPECT_EQ(created->number, "6");
    EXPECT_EQ(created->name, "Node 6");
    EXPECT_EQ(study().nodes.back(), created);
    // Both marks move to the new node, the one without a node as well as the one that belonged to
    // node 2. Creating the node and moving the marks is one structural change, so one undo takes
    // back both.
    EXPECT_EQ(dw::find_shape(study(), "s5").first->node_id, created->id);
    EXPECT_EQ(dw::find_shape(study(), "s3").first->node_id, created->id);
    EXPECT_TRUE(created->drawing_ids.contains(proj.pdf->id));
    EXPECT_EQ(view->current_node(), created);
    EXPECT_EQ(ctl->structurals, 1);
    // The new node must also appear in the host's navigation, which the page asks to refresh once.
    EXPECT_EQ(host->nav_refreshes, 1);
    EXPECT_TRUE(view->dirty_pages.count({proj.pdf->id, 0}));
    EXPECT_TRUE(view->selected.isEmpty());
}

TEST_F(PageTest, CreateNodeWithoutAClashKeepsTheCountPlusOne) {
    view->selected = {"s5"};
    // With the name passed in, no question is asked, so no answer is queued here.
    auto created = view->create_node_from_selection(QString("Flare"));
    ASSERT_TRUE(created);
    // The size is read after the creation, so it equals the earlier count plus one.
    EXPECT_EQ(created->number, QString::number(study().nodes.size()));
    EXPECT_EQ(created->name, "Flare");
}

TEST_F(PageTest, CreateAndAssignNeedASelectionOnThePage) {
    // The selection is not empty, but its only mark is on the other page. Both commands go by the
    // visible marks, so they refuse with a hint and without asking anything.
    view->selected = {"s6"};   // on the other page
    EXPECT_FALSE(view->create_node_from_selection());
    EXPECT_EQ(ctl->statuses.back(), "Select marks first (the Select tool), then create the node.");
    EXPECT_EQ(view->assign_selection(), 0);
    EXPECT_EQ(ctl->statuses.back(), "Select marks first (the Select tool), then assign them.");
    EXPECT_EQ(ctl->structurals, 0);
    view->selected = {"s5"};
    prompter.answer(Answer::cancel());
    EXPECT_FALSE(view->create_node_from_selection());
    EXPECT_EQ(ctl->structurals, 0);
}

TEST_F(PageTest, AssignSelectionMovesMarksToTheChosenNode) {
    view->selected = {"s5", "s1"};
    const QString label3 = hzn::study::node_number(study(), *node(2)) + "  " + node(2)->name;
    // The answer is matched by its text, so it must be the node's number, two spaces and its name,
    // exactly as the node is labelled.
    prompter.answer(Answer::with_text(label3));
    EXPECT_EQ(view->assign_selection(), 2);
    EXPECT_EQ(prompter.shown.back().title, "Assign to node");
    EXPECT_EQ(dw::find_shape(study(), "s5").first->node_id, node(2)->id);
    EXPECT_TRUE(node(2)->drawing_ids.contains(proj.pdf->id));
    EXPECT_EQ(ctl->structurals, 1);
    // All already the node's: nothing moves, yet one structural change.
    view->selected = {"s5"};
    // With a node id passed in there is no prompt. The result is the number of marks moved, here
    // none, since s5 is already with that node.
    EXPECT_EQ(view->assign_selection(node(2)->id), 0);
    EXPECT_EQ(ctl->structurals, 2);
    // The marks given to the node are its last ones there: Remove last mark takes them first.
    choose_node(node(2));
    // The marks were appended in the order of selection, s5 and then s1, so s1 goes first. This
    // also shows that assigning s5 a second time did not move it to the end.
    view->undo_last();
    EXPECT_FALSE(dw::find_shape(study(), "s1").second);
    view->undo_last();
    EXPECT_FALSE(dw::find_shape(study(), "s5").second);
}

// ---------------------------------------------------------------- legend

TEST_F(PageTest, LegendClickChoosesTheNode) {
    // The legend rows follow the order Unassigned, first node, second node, so row 2 stands for
    // node(1).
    view->_legend_clicked(view->legend->item(2));
    EXPECT_EQ(view->current_node(), node(1));
    view->_legend_clicked(view->legend->item(0));
    EXPECT_EQ(view->current_node(), nullptr);
    EXPECT_EQ(view->node_cb()->currentIndex(), 0);
}

TEST_F(PageTest, ContextChangesSettleAndEmptyTheSelection) {
    view->selected = {"s1"};
    view->canvas()->set_tool("polyline");
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.2, 0.3));
    // One click gives one point, which is too short for a polyline. Settling therefore drops the
    // draft without a structural change, while the two points drawn further down are filed.
    choose_node(node(1));   // by hand: a single point polyline is dropped
    EXPECT_FALSE(view->has_draft());
    EXPECT_TRUE(view->selected.isEmpty());
    EXPECT_EQ(ctl->structurals, 0);
    // Hiding the page settles too.
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.2, 0.3));
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.6, 0.3));
    view->hide();
    EXPECT_FALSE(view->has_draft());
    EXPECT_EQ(ctl->structurals, 1);
    // The page is shown again because the test hid it itself, not the host.
    view->show();
}

TEST_F(PageTest, ANodeChangeDuringARefillKeepsTheDraftAndSelection) {
    view->selected = {"s1"};
    view->canvas()->set_tool("polyline");
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.2, 0.3));
    // The flag marks a refill of the pickers. Node changes seen during it come from the program
    // and not from the user, so they must not settle the draft or clear the selection.
    view->_busy = true;
    choose_node(node(2));
    view->_busy = false;
    EXPECT_TRUE(view->has_draft());
    EXPECT_EQ(view->selected, QStringList{"s1"});
    // The draft is dropped by hand, so that the test does not end with a mark half drawn.
    view->canvas()->cancel_draft();
}

TEST_F(PageTest, ResetStudyStateDropsTheDraftAndForgetsTheTrail) {
    view->show_node_trail(node(1));
    ASSERT_TRUE(wait_page(*view));
    view->canvas()->set_tool("polyline");
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.2, 0.3));
    // Two points make a draft that would be filed if it were settled. That the count of structural
    // changes stays at 0 shows that the reset throws the draft away and does not write it into a
    // study that is being replaced.
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.6, 0.3));
    view->dirty_pages.insert({"x", 0});
    view->reset_study_state();
    EXPECT_FALSE(view->has_draft());
    EXPECT_EQ(ctl->structurals, 0);
    EXPECT_TRUE(view->selected.isEmpty());
    EXPECT_TRUE(view->dirty_pages.empty());
    EXPECT_TRUE(view->trail.empty());
    EXPECT_FALSE(view->_trail_node);
    EXPECT_TRUE(view->trail_bar->isHidden());
}

// ---------------------------------------------------------------- focus and trail

TEST_F(PageTest, TrailLabelsAndStepping) {
    const QString num2 = hzn::study::node_number(study(), *node(1));
    // A trail has one stop for each page that carries marks of the node, so two pages of one PDF
    // make two stops.
    view->show_node_trail(node(1));   // PDF pages 1 and 2
    ASSERT_TRUE(wait_page(*view));
    ASSERT_EQ(view->trail.size(), 2u);
    EXPECT_FALSE(view->trail_bar->isHidden());
    EXPECT_EQ(view->trail_label->text(), "<b>Node " + num2 +
                                             "</b> on 100-PID-001 — 1 of 2 (◀ ▶, Page Up / Down or swipe for the others)");
    EXPECT_EQ(view->current_node(), node(1));
    // The trail node's marks are selected on the page shown.
    EXPECT_EQ(view->selected, (QStringList{"s3", "s4"}));
    view->next_drawing();
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->page(), 1);
    // The label names the page only from the second one on. The first stop above shows the drawing
    // number alone.
    EXPECT_EQ(view->trail_label->text(), "<b>Node " + num2 +
                                             "</b> on 100-PID-001 page 2 — 2 of 2 (◀ ▶, Page Up / Down or swipe for the others)");
    view->next_drawing();   // wraps to the first stop
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->trail_i, 0);
    EXPECT_EQ(view->page(), 0);
    // Choosing a drawing by hand ends the trail and keeps the label's head.
    view->dwg()->setCurrentIndex(1);
    ASSERT_TRUE(wait_page(*view));
    EXPECT_TRUE(view->trail.empty());
    EXPECT_EQ(view->trail_label->text(), "<b>Node " + num2 + "</b> on 100-PID-001");
    EXPECT_FALSE(view->trail_bar->isHidden());
    view->clear_trail();
    EXPECT_TRUE(view->trail_bar->isHidden());
}

TEST_F(PageTest, TrailOfOneStopHasNoHintAndStepsThroughDrawings) {
    const QString num3 = hzn::study::node_number(study(), *node(2));
    view->show_node_trail(node(2));
    ASSERT_TRUE(wait_page(*view));
    // With a single stop there is nothing to step to, so the hint about the keys is left out.
    EXPECT_EQ(view->trail_label->text(), "<b>Node " + num3 + "</b> on 100-PID-002 — 1 of 1");
    EXPECT_EQ(view->current_drawing(), proj.png);
    // A trail of one stop does not hold the user there: the step goes through the drawings
    // instead. From the PNG, the last one, it wraps to the PDF and ends the trail.
    view->next_drawing();
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->current_drawing(), proj.pdf);
    EXPECT_TRUE(view->trail.empty());
}

TEST_F(PageTest, TrailOfAnUnmarkedNode) {
    auto n = add_unmarked_node("7<b>");
    view->show_node_trail(n);
    // The label is rich text, so the node number is escaped and even the ampersand of the fixed
    // wording is an entity. The status text below is plain and carries both as they are.
    EXPECT_EQ(view->trail_label->text(), "Node 7&lt;b&gt; is not marked on any P&amp;ID yet: mark it here.");
    EXPECT_EQ(view->current_node(), n);
    EXPECT_FALSE(view->focus_node(n));
    EXPECT_EQ(ctl->statuses.back(), "Node 7<b> is not marked on any P&ID yet.");
}

// The way in from a node (the node register, the worksheet's "Show on P&ID"):
// the node is chosen and its first drawing shown when the picker offers it.
TEST_F(PageTest, EnteringFromANodeChoosesItAndItsFirstDrawing) {
    auto unmarked = add_unmarked_node("9");
    ASSERT_EQ(view->current_drawing(), proj.pdf);
    // Single entries can be disabled only through the item model, which is why the cast has to
    // succeed before the cases run.
    auto* entries = qobject_cast<QStandardItemModel*>(view->dwg()->model());
    ASSERT_TRUE(entries);
    struct Case {
        const char* name;
        Ptr<Node> node;
        QStringList drawings;       // the node's drawing_ids
        bool trail;
        bool png_disabled;          // the PNG's picker entry disabled
        Ptr<Drawing> shown;         // the drawing shown after
        int stops;                  // the trail's stops after
        bool bar;                   // the trail bar shown after
    } cases[] = {
        {"its first drawing", node(2), {proj.png->id, proj.pdf->id}, false, false, proj.png, 0, false},
        {"no drawings: the drawing stays", node(0), {}, false, false, proj.pdf, 0, false},
        {"a drawing gone from the study: the drawing stays", node(0), {"gone"}, false, false, proj.pdf, 0, false},
        {"a disabled entry: the drawing stays", node(0), {proj.png->id}, false, true, proj.pdf, 0, false},
        {"a marked node's trail: its first marked page", node(1), {proj.png->id}, true, false, proj.pdf, 2, true},
        {"an unmarked node's trail: its first drawing", unmarked, {proj.png->id}, true, false, proj.png, 0, true},
    };
    // The last two cases show how marks and drawing_ids rank: a trail goes to the marked pages
    // even if drawing_ids names another drawing, and falls back to drawing_ids only for a node
    // without marks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Before: the PDF shown with node 2's trail, "Unassigned" chosen.
        view->show_node_trail(node(1));
        ASSERT_TRUE(wait_page(*view));
        choose_node(nullptr);
        ASSERT_EQ(view->current_drawing(), proj.pdf);
        // Row 1 of the picker is the PNG. An entry that is disabled must not be chosen by the
        // program either, so the drawing shown stays.
        entries->item(1)->setEnabled(!c.png_disabled);
        c.node->drawing_ids = c.drawings;
        view->enter_node(c.node, c.trail);
        ASSERT_TRUE(wait_page(*view));
        EXPECT_EQ(view->current_node(), c.node);
        EXPECT_EQ(view->current_drawing(), c.shown);
        EXPECT_EQ(view->trail.size(), size_t(c.stops));
        EXPECT_EQ(!view->trail_bar->isHidden(), c.bar);
        entries->item(1)->setEnabled(true);
    }
    // An unmarked node's trail says so.
    EXPECT_EQ(view->trail_label->text(), "Node 9 is not marked on any P&amp;ID yet: mark it here.");
    // A node of another study (or one deleted since) changes nothing.
    choose_node(node(0));
    // The stranger names a drawing that does exist in the study, so only the check of the node
    // itself can keep the page from jumping to it.
    auto stranger = std::make_shared<Node>();
    stranger->drawing_ids = {proj.pdf->id};
    view->enter_node(stranger, false);
    view->enter_node(nullptr, true);
    EXPECT_EQ(view->current_node(), node(0));
    // The PNG is still on screen from the last case of the table.
    EXPECT_EQ(view->current_drawing(), proj.png);
    EXPECT_EQ(ctl->structurals, 0);
}

TEST_F(PageTest, DrawingNumberWithMarkupIsEscapedInTheTrailLabel) {
    proj.png->number = "<i>P&1</i>";
    view->reload();
    ASSERT_TRUE(wait_page(*view));
    view->show_node_trail(node(2));
    ASSERT_TRUE(wait_page(*view));
    // The number is study text put into a rich text label, so its tags must arrive as entities and
    // be shown as typed.
    const QString t = view->trail_label->text();
    EXPECT_TRUE(t.contains("on &lt;i&gt;P&amp;1&lt;/i&gt; — 1 of 1")) << t.toStdString();
    EXPECT_EQ(view->trail_label->textFormat(), Qt::RichText);
}

TEST_F(PageTest, FocusNodeOnThePageShownZoomsWithoutSelecting) {
    EXPECT_TRUE(view->focus_node(node(0)));
    EXPECT_TRUE(view->selected.isEmpty());
    EXPECT_EQ(view->current_drawing(), proj.pdf);
    // Marked only on the PNG: that drawing is shown and framed.
    EXPECT_TRUE(view->focus_node(node(2)));
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->current_drawing(), proj.png);
    // The other drawing has to be rendered before it can be framed, so the request is kept in
    // _pending_focus and must be used up once the page is there. Left set, it would move the view
    // at a later render.
    EXPECT_FALSE(view->_pending_focus);
    EXPECT_TRUE(view->selected.isEmpty());
    choose_node(nullptr);
    // Without an argument the call goes by the chosen node, and Unassigned has nothing to focus
    // on.
    EXPECT_FALSE(view->focus_node());
}

TEST_F(PageTest, SteppingWrapsAroundTheDrawings) {
    // There is no trail here, so the step goes through the drawings: back from the first one leads
    // to the last.
    view->prev_drawing();
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->current_drawing(), proj.png);
    view->next_drawing();
    ASSERT_TRUE(wait_page(*view));
    EXPECT_EQ(view->current_drawing(), proj.pdf);
}

TEST_F(PageTest, ShowDrawingRaisesThePageRangeBeforeSettingThePage) {
    view->show_drawing(proj.png->id, 4);
    // A spin box cuts a value down to its maximum, and the real page count is known only after the
    // render. Page index 4 needs the value 5, so the range must grow first or the request would
    // end up on another page.
    EXPECT_GE(view->pg->maximum(), 5);
    ASSERT_TRUE(wait_page(*view));
}

// ---------------------------------------------------------------- drawings list

TEST_F(PageTest, RemoveAsksWithTheMarkCountAndUndoBringsItBack) {
    prompter.answer(Answer::no());
    EXPECT_FALSE(view->remove_drawing(proj.pdf->id));
    EXPECT_EQ(prompter.shown.back().title, "Remove P&ID");
    // The count covers the whole drawing and not just the page shown: 5 marks on the first page
    // and 1 on the second make 6.
    EXPECT_EQ(prompter.shown.back().text, "Remove 100-PID-001 from the study, with its 6 mark(s)? The file stays in "
                                          "the project folder. Undo brings it back.");
    EXPECT_EQ(ctl->structurals, 0);
    prompter.answer(Answer::yes());
    EXPECT_TRUE(view->remove_drawing(proj.pdf->id));
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(study().drawings.size(), 1u);
    EXPECT_EQ(count_marks(study(), proj.pdf->id, 0), 0);
    ctl->undo();
    EXPECT_EQ(ctl->study()->drawings.size(), 2u);
    // The marks must come back together with the drawing, which works because both were removed in
    // one structural change.
    EXPECT_EQ(count_marks(*ctl->study(), proj.pdf->id, 0), 5);
    ASSERT_TRUE(wait_page(*view));
}

TEST_F(PageTest, RemoveADrawingWithoutMarksAsksWithoutTheMarksClause) {
    auto d = std::make_shared<Drawing>();
    // The drawing has no number, so the question falls back to its title.
    d->title = "Utility";
    study().drawings.push_back(d);
    view->reload();
    ASSERT_TRUE(wait_page(*view));
    prompter.answer(Answer::yes());
    EXPECT_TRUE(view->remove_drawing(d->id));
    EXPECT_EQ(prompter.shown.back().text,
              "Remove Utility from the study? The file stays in the project folder. Undo brings it back.");
    // The second argument turns the question off. An id that is not in the study returns false and
    // records nothing.
    EXPECT_FALSE(view->remove_drawing("nope", false));
    EXPECT_EQ(ctl->structurals, 1);
}

TEST_F(PageTest, RenameMoveAndReorderTheDrawings) {
    // The text is trimmed before it is compared, so this equals the present number and records
    // nothing. A blank number is refused in the same way.
    view->rename_drawing(proj.png->id, "  100-PID-002  ");   // unchanged
    view->rename_drawing(proj.png->id, "   ");
    EXPECT_EQ(ctl->structurals, 0);
    view->rename_drawing(proj.png->id, "  P-200 ");
    EXPECT_EQ(proj.png->number, "P-200");
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(view->pid_list->item(1)->text(), "P-200");
    view->move_drawing(proj.pdf->id, -1);   // first stays first, still one step
    EXPECT_EQ(ctl->structurals, 2);
    EXPECT_EQ(study().drawings[0], proj.pdf);
    view->move_drawing(proj.pdf->id, 1);
    EXPECT_EQ(study().drawings[0], proj.png);
    EXPECT_EQ(ctl->structurals, 3);
    // A drag that leaves the order as it is records nothing.
    view->_pid_moved();
    EXPECT_EQ(ctl->structurals, 3);
    // This imitates a drag: takeItem hands the item over to the caller and insertItem gives it
    // back to the list. The handler is called by hand, since taking and inserting is not reported
    // as a move of rows.
    QListWidgetItem* it = view->pid_list->takeItem(1);
    view->pid_list->insertItem(0, it);
    view->_pid_moved();
    EXPECT_EQ(study().drawings[0], proj.pdf);
    EXPECT_EQ(ctl->structurals, 4);
    ASSERT_TRUE(wait_page(*view));
}

TEST_F(PageTest, DrawingListMenu) {
    const QPoint row0 = view->pid_list->visualItemRect(view->pid_list->item(0)).center();
    // The caller owns the menu that is returned, hence the unique_ptr. A point below the last row
    // gives no menu at all, as checked further down.
    std::unique_ptr<QMenu> menu(view->build_pid_menu(row0));
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts, (QStringList{"Rename…", "Move up", "Move down", "-", "Remove from the study…"}));
    // The action is reached by its position, which the check of the texts above has just pinned
    // down.
    menu->actions()[2]->trigger();   // Move down
    EXPECT_EQ(study().drawings[1], proj.pdf);
    EXPECT_EQ(view->build_pid_menu(QPoint(5, 5000)), nullptr);
    ASSERT_TRUE(wait_page(*view));
}

TEST_F(PageTest, CommandButtonsTakeTheHostsActions) {
    // In the text of an action a single ampersand marks the access key, so a literal one has to be
    // doubled.
    QAction import(QStringLiteral("Import P&&IDs…"));
    import.setIconText(QStringLiteral("Import P&IDs"));
    QAction save(QStringLiteral("Save marked-up P&&IDs"));
    save.setIconText(QStringLiteral("Save markups"));
    save.setEnabled(false);
    // Only two of the three commands are supplied. The button in the middle must then stay without
    // an action and without a text, and must not shift the third one.
    view->attach_commands({{"import_drawings", &import}, {"save_markups", &save}});
    ASSERT_EQ(view->command_buttons.size(), 3u);
    EXPECT_EQ(view->command_buttons[0].second->defaultAction(), &import);
    EXPECT_EQ(view->command_buttons[1].second->defaultAction(), nullptr);
    EXPECT_TRUE(view->command_buttons[1].second->text().isEmpty());
    EXPECT_EQ(view->command_buttons[2].second->objectName(), "primary");
    // The button takes its enabled state from the action, which was disabled before it was
    // attached.
    EXPECT_FALSE(view->command_buttons[2].second->isEnabled());
}

// ---------------------------------------------------------------- password and frame

TEST_F(PageTest, PasswordPromptNamesTheFileAndStoresTheAnswer) {
    // The test starts on the second page so that the two outcomes differ: a cancel leaves the page
    // where it is, while an accepted answer loads the drawing again from its first page.
    view->pg->setValue(2);
    ASSERT_TRUE(wait_page(*view));
    // Passwords are filed under the resolved path of the file, not under the drawing's id or its
    // stored path.
    const QString path = dw::resolve(study(), ctl->path(), *proj.pdf);
    prompter.answer(Answer::cancel());
    view->enter_password();
    EXPECT_EQ(prompter.shown.back().kind, "password");
    EXPECT_EQ(prompter.shown.back().title, "PDF password");
    EXPECT_EQ(prompter.shown.back().text, "Password for 100-PID-001 Rev B.pdf:");
    EXPECT_FALSE(dr::PDF_PASSWORDS.lookup(path + "-none"));
    EXPECT_EQ(view->page(), 1);
    prompter.answer(Answer::with_text(""));
    view->enter_password();
    EXPECT_EQ(dr::PDF_PASSWORDS.lookup(path), QString(""));
    EXPECT_EQ(view->page(), 0);   // shown again from its first page
    ASSERT_TRUE(wait_page(*view));
}

TEST_F(PageTest, KeysToolsAndConstants) {
    QStringList keys;
    for (const auto& [k, v] : MarkupView::KEYS) keys << k;
    EXPECT_EQ(keys, (QStringList{"+", "=", "-", "0", "1", "F", "V", "PgUp / PgDown, ← / →", "L"}));
    EXPECT_EQ(MarkupView::KEYS[1].second, "zoom in");
    QStringList widths;
    for (const auto& [k, v] : mk::WIDTHS) widths << k;
    EXPECT_EQ(widths, (QStringList{"Fine", "Medium", "Broad"}));
    ASSERT_EQ(view->tools->buttons().size(), 7);
    EXPECT_EQ(view->tools->checkedButton()->property("tool").toString(), "highlight");
    // Picking a tool has to change both the checked button and the canvas, or the toolbar would
    // show one tool while the mouse draws with another.
    view->_pick_tool("select");
    EXPECT_EQ(view->tools->checkedButton()->accessibleName(), "Select marks");
    EXPECT_EQ(view->canvas()->tool, "select");
    view->width_cb->setCurrentText("Broad");
    EXPECT_DOUBLE_EQ(view->canvas()->width_frac, 0.014);
    EXPECT_EQ(view->shortcuts.size(), 11u);
    QSignalSpy spy(view->_sig.get(), &mk::Signals::page_done);
    // The token -5 belongs to no request, so the page ignores this result. The spy just pins down
    // the six arguments and their order, with the page count at index 2 and the page at index 5.
    emit view->_sig->page_done(-5, QImage(), 3, "why", "p", 2);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0].size(), 6);
    EXPECT_EQ(spy[0][2].toInt(), 3);
    EXPECT_EQ(spy[0][5].toInt(), 2);
    try {
        // The refusal is caught as InvalidValue, so callers that handle only the general error
        // catch it too. If it were not derived from that type, it would escape and fail the test.
        throw hzn::ExportRefused(QStringLiteral("unsafe"));
    } catch (const hzn::InvalidValue& e) {
        SUCCEED();
    }
}

TEST_F(PageTest, HostReachesThePageThroughItsInterfaces) {
    QWidget* w = host->page("markup");
    // The host hands out a plain QWidget, and other code reaches the page by a cast to one of its
    // interfaces. The cast gives null if the page stops implementing one of them.
    auto* commands = dynamic_cast<hzn::ui::MarkupCommands*>(w);
    auto* markup = dynamic_cast<hzn::ui::host::MarkupPage*>(w);
    ASSERT_TRUE(commands);
    ASSERT_TRUE(markup);
    EXPECT_EQ(markup->dwg(), view->dwg());
    int changes = 0;
    markup->canvas()->on_draft_changed(view, [&] { ++changes; });
    view->canvas()->set_tool("polyline");
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.2, 0.3));
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, at(0.6, 0.3));
    EXPECT_TRUE(markup->has_draft());
    EXPECT_TRUE(markup->canvas()->draft_valid());
    commands->settle_drafts();
    EXPECT_FALSE(markup->has_draft());
    EXPECT_EQ(ctl->structurals, 1);
    // The draft changes three times: once for each of the two clicks and once when it is settled.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(commands->save_changed().size(), 9);   // the marked pages, their nodes and the PDF
}

}  // namespace
}  // namespace markup_test
