# hzn.ui.lopa_table: the LOPA worksheet grid (grouped rows, cell editors,
# zoom, parking, header menu and cell formats).
hzn_library(ui_lopa_table
  SOURCES src/hzn/ui/lopa_table.h src/hzn/ui/lopa_table.cpp src/hzn/ui/page_ops.h
  DEPS hzn_core hzn_model hzn_columns hzn_formatting hzn_lopa hzn_lopa_ledger hzn_study hzn_ui_cell_style
       hzn_ui_tier_header hzn_ui_host hzn_ui_guard hzn_ui_prompt Qt6::Widgets)

set(_hzn_ui_lopa_test_deps hzn_ui_lopa_table hzn_uitestkit hzn_lopa_ledger hzn_study hzn_formatting)
if(TARGET hzn_testkit)
  list(APPEND _hzn_ui_lopa_test_deps hzn_testkit)
endif()
file(GLOB _hzn_ui_lopa_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_lopa_table/test_*.cpp)
if(_hzn_ui_lopa_tests)
  hzn_test(ui_lopa_table
    SOURCES ${_hzn_ui_lopa_tests}
    DEPS ${_hzn_ui_lopa_test_deps}
    GUI)
endif()

# rebuild and update_texts of 1,000 and 2,000 scenarios (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_testkit)
  add_executable(bench_lopa_table tests/ui_lopa_table/bench_lopa_table.cpp)
  target_include_directories(bench_lopa_table PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_lopa_table PRIVATE hzn_ui_lopa_table hzn_testkit Qt6::Widgets)
endif()
