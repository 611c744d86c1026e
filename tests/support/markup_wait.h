#pragma once
// Waiting, in tests, for the drawing markup page's background render: the
// page asks for a page image off the user-interface thread and shows it when
// the worker's result arrives; a test that goes on to mark, read the legend
// or check the picture first lets that result in.
#include "hzn/ui/markup.h"

#include <QTest>
#include <QWidget>

namespace hzn::testkit {

// Runs the event loop until the page shows the page it asked for last (no
// render of its own is running), for at most `ms`; true when it does.
inline bool wait_page(const ui::markup::MarkupView& page, int ms = 20000) {
    return QTest::qWaitFor([&page] { return !page._rendering; }, ms);
}

// The same for a page found by its key (false for any other widget).
inline bool wait_page(QWidget* page, int ms = 20000) {
    const auto* view = dynamic_cast<const ui::markup::MarkupView*>(page);
    return view && wait_page(*view, ms);
}

}  // namespace hzn::testkit
