#pragma once
// The markup page over the marked test project (a two-page PDF and a PNG,
// three nodes), inside the fake host, with dialogs answered by a script.
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/study.h"
#include "hzn/ui/markup.h"
#include "support/drawing_files.h"
#include "support/fake_host.h"
#include "support/markup_wait.h"
#include "support/scripted_prompt.h"

#include <QStandardPaths>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace markup_test {

using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using hzn::testkit::wait_page;
using hzn::ui::markup::Canvas;
using hzn::ui::markup::DraftContext;
using hzn::ui::markup::MarkupView;
using hzn::model::Drawing;
using hzn::model::MarkShape;
using hzn::model::Node;
using hzn::model::NodeMarkup;
using hzn::model::Point;
using hzn::model::Ptr;
using hzn::model::Study;
namespace dw = hzn::drawings;
namespace dr = hzn::drawing_render;
namespace mk = hzn::ui::markup;

inline Ptr<MarkShape> shape(const QString& kind, std::vector<Point> pts, const QString& id = QString()) {
    auto s = std::make_shared<MarkShape>();
    if (!id.isEmpty()) s->id = id;
    s->kind = kind;
    s->points = std::move(pts);
    return s;
}

inline int count_marks(const Study& s, const QString& drawing_id, int page) {
    int n = 0;
    for (const auto& m : s.markups)
        if (m->drawing_id == drawing_id && m->page == page) n += int(m->shapes.size());
    return n;
}

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);   // the page's saves log what they could not write
        dr::CACHE.clear();
        dr::COUNTS.clear();
        proj = hzn::testkit::marked_project();
        ctl = std::make_unique<FakeController>(proj.study);
        ctl->set_path(proj.study_path);
        host = std::make_unique<FakeHost>(ctl.get());
        view = new MarkupView(ctl.get(), host.get());
        host->add_page("markup", view);
        host->resize(1400, 900);
        host->show();
        host->go("markup");
        view->reload();
        ASSERT_TRUE(wait_page(*view));
        ctl->structurals = 0;
        ctl->calls.clear();
    }
    void TearDown() override {
        EXPECT_TRUE(wait_page(*view));
        host.reset();
        ctl.reset();
    }

    Study& study() { return *proj.study; }
    Ptr<Node> node(int i) { return study().nodes[size_t(i)]; }
    // Shows a drawing page and waits for its image.
    void show(const Ptr<Drawing>& d, int page = 0) {
        view->show_drawing(d->id, page);
        ASSERT_TRUE(wait_page(*view));
    }
    // A node of that number marked nowhere, added to the study and shown in the pickers.
    Ptr<Node> add_unmarked_node(const QString& number) {
        auto n = std::make_shared<Node>();
        n->number = number;
        study().nodes.push_back(n);
        view->reload();
        EXPECT_TRUE(wait_page(*view));
        return n;
    }
    void choose_node(const Ptr<Node>& n) {
        view->node_cb()->setCurrentIndex(view->node_cb()->findData(n ? n->id : dw::UNASSIGNED));
    }
    // The viewport point of a page point of the canvas.
    QPoint at(double x, double y) {
        Canvas* c = view->canvas();
        return c->mapFromScene(QPointF(x * c->_img_size.width(), y * c->_img_size.height()));
    }
    QWidget* vp() { return view->canvas()->viewport(); }
    QStringList legend_texts() {
        QStringList out;
        for (int i = 0; i < view->legend->count(); ++i) out << view->legend->item(i)->text();
        return out;
    }

    ScriptedPrompter prompter;
    hzn::testkit::MarkedProject proj;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    MarkupView* view = nullptr;
};

}  // namespace markup_test
