# hzn.ui.review_panes: the LOPA worksheet page (details, verdict, IPL
# qualification, typical values), the QA and gap register page and the
# history and revisions page.
hzn_library(ui_review_panes
  SOURCES src/hzn/ui/review_panes.h src/hzn/ui/review_panes.cpp src/hzn/ui/page_ops.h
  DEPS hzn_core hzn_model hzn_store hzn_study hzn_columns hzn_tables hzn_lopa hzn_lopa_ledger hzn_qa hzn_compare
       hzn_library hzn_ui_lopa_table hzn_ui_cell_style hzn_ui_widgets hzn_ui_drawer hzn_ui_theme hzn_ui_host hzn_ui_guard
       hzn_ui_prompt Qt6::Widgets)

set(_hzn_ui_rp_test_deps hzn_ui_review_panes hzn_ui_lopa_table hzn_uitestkit hzn_lopa hzn_study hzn_store hzn_risk
    hzn_ui_controller hzn_ui_main_window)
if(TARGET hzn_testkit)
  list(APPEND _hzn_ui_rp_test_deps hzn_testkit)
endif()
file(GLOB _hzn_ui_rp_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_review_panes/test_*.cpp)
if(_hzn_ui_rp_tests)
  hzn_test(ui_review_panes
    SOURCES ${_hzn_ui_rp_tests}
    DEPS ${_hzn_ui_rp_test_deps}
    GUI)
endif()

# The QA page's reload and one IEF keystroke on large studies (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_testkit)
  add_executable(bench_review_panes tests/ui_review_panes/bench_review_panes.cpp)
  target_include_directories(bench_review_panes PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_review_panes PRIVATE hzn_ui_review_panes hzn_ui_lopa_table hzn_testkit Qt6::Widgets)
endif()
