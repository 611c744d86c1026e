# hzn.ui.risk_charts: the risk profile page (matrix plots, profile bars,
# legend and item table).
hzn_library(ui_risk_charts
  SOURCES src/hzn/ui/risk_charts.h src/hzn/ui/risk_charts.cpp
  DEPS hzn_core hzn_model hzn_risk hzn_columns hzn_risk_tally hzn_ui_host hzn_ui_guard hzn_ui_widgets
       Qt6::Widgets)

file(GLOB _hzn_ui_risk_charts_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_risk_charts/test_*.cpp)
if(_hzn_ui_risk_charts_tests)
  hzn_test(ui_risk_charts
    SOURCES ${_hzn_ui_risk_charts_tests}
    DEPS hzn_ui_risk_charts hzn_uitestkit hzn_testkit hzn_study hzn_columns hzn_risk hzn_risk_tally
    GUI)
endif()
