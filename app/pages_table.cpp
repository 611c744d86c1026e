#include "pages_table.h"

#include "hzn/ui/action_board.h"
#include "hzn/ui/config_panes.h"
#include "hzn/ui/markup.h"
#include "hzn/ui/matrix_editor.h"
#include "hzn/ui/nodes.h"
#include "hzn/ui/review_panes.h"
#include "hzn/ui/risk_charts.h"
#include "hzn/ui/safeguard_panel.h"
#include "hzn/ui/setup_panes.h"
#include "hzn/ui/worksheet.h"

namespace zirv {

void register_pages() {
    hzn::ui::matrix_editor::register_pages();
    hzn::ui::risk_charts::register_pages();
    hzn::ui::safeguard_panel::register_pages();
    hzn::ui::setup_panes::register_pages();
    hzn::ui::config_panes::register_pages();
    hzn::ui::worksheet::register_pages();
    hzn::ui::markup::register_pages();
    hzn::ui::action_board::register_pages();
    hzn::ui::nodes::register_pages();
    hzn::ui::review_panes::register_pages();
}

}  // namespace zirv
