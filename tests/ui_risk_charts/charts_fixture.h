#pragma once
// A risk profile page over a small hand-made study (3 x 3 matrix, levels
// L, M, H) inside the fake host, and pixel helpers for rendered widgets.
#include "hzn/ui/risk_charts.h"
#include "risk_tally/fixture.h"
#include "support/fake_host.h"

#include <QColor>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QLayout>
#include <cmath>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace charts_test {

using namespace tally_test;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::ui::risk_charts::RiskTallyView;
namespace RC = hzn::ui::risk_charts;
namespace R = hzn::risk_tally;

// The widget painted into an image of that size.  It is taken out of the
// page's layout first, so that the layout does not size it otherwise; it
// stays a child of the page, which deletes it.
inline QImage render(QWidget* w, QSize size) {
    QWidget* parent = w->parentWidget();
    if (parent && parent->layout() && parent->layout()->indexOf(w) >= 0) parent->layout()->removeWidget(w);
    w->resize(size);
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w->render(&img);
    return img;
}

// A mouse move without buttons sent straight to the widget.
inline void hover(QWidget* w, QPoint at) {
    QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A pixel wholly inside the gap that starts at x.
inline int gap_pixel(double x) { return int(std::ceil(x)); }

inline QString pixel(const QImage& img, QPointF at) {
    return QColor(img.pixel(at.toPoint())).name();
}

class PageTest : public ::testing::Test {
protected:
    void make(Ptr<Study> s) {
        study = std::move(s);
        ctl = std::make_unique<FakeController>(study);
        host = std::make_unique<FakeHost>(ctl.get());
        page = new RiskTallyView(ctl.get(), host.get());
        host->add_page("profile", page);
    }
    void TearDown() override {
        host.reset();
        ctl.reset();
    }

    Ptr<Study> study;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    RiskTallyView* page = nullptr;
};

}  // namespace charts_test
