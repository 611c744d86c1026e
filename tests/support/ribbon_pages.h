#pragma once
// Makes every page of a ribbon as the user does, by showing each tab in turn,
// then shows again the tab that was current: for tests that look through all
// the ribbon's buttons at once.
#include "hzn/ui/ribbon.h"

#include <QTabBar>

namespace hzn::testing {

inline void show_every_ribbon_page(ui::ribbon::Ribbon& ribbon) {
    QTabBar* tabs = ribbon.tabs();
    const int current = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) tabs->setCurrentIndex(i);
    tabs->setCurrentIndex(current);
}

}  // namespace hzn::testing
