# hzn.ui.action_board: the action register page, the action record dialog
# with its workflow steps and evidence, the issue dialog, the workflow and
# approval dialog, and the site dashboard.
hzn_library(ui_action_board
  SOURCES src/hzn/ui/action_board.h src/hzn/ui/action_board.cpp src/hzn/ui/action_board_workflow.cpp
          src/hzn/ui/action_board_dashboard.cpp
  DEPS hzn_core hzn_model hzn_study hzn_actions hzn_exchange hzn_portfolio hzn_ui_theme hzn_ui_host hzn_ui_widgets hzn_ui_guard
       hzn_ui_prompt hzn_ui_drawer hzn_ui_verification_panel Qt6::Widgets Qt6::Gui)

set(_hzn_ui_ab_test_deps hzn_ui_action_board hzn_ui_verification_panel hzn_uitestkit hzn_actions hzn_exchange hzn_portfolio
    hzn_study hzn_store PkgConfig::LIBZIP)
if(TARGET hzn_testkit)
  list(APPEND _hzn_ui_ab_test_deps hzn_testkit)
endif()
file(GLOB _hzn_ui_ab_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_action_board/test_*.cpp)
if(_hzn_ui_ab_tests)
  hzn_test(ui_action_board
    SOURCES ${_hzn_ui_ab_tests}
    DEPS ${_hzn_ui_ab_test_deps}
    GUI)
endif()

# Refilling the register of a large study (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_testkit)
  add_executable(bench_action_board tests/ui_action_board/bench_action_board.cpp)
  target_include_directories(bench_action_board PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_action_board PRIVATE hzn_ui_action_board hzn_testkit Qt6::Widgets)
endif()

# A site dashboard reload with an unchanged folder of study files (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_testkit)
  add_executable(bench_dashboard tests/ui_action_board/bench_dashboard.cpp)
  target_include_directories(bench_dashboard PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_dashboard PRIVATE hzn_ui_action_board hzn_exchange hzn_store hzn_testkit Qt6::Widgets)
endif()

# The study controller's save files the replies a sync applied (the real
# controller, with and without the register page).
hzn_test(ui_controller_exchange
  SOURCES tests/ui_controller/test_controller_exchange.cpp
  DEPS hzn_ui_controller hzn_ui_action_board hzn_exchange hzn_diagnostics hzn_uitestkit hzn_testkit hzn_study hzn_store
  GUI)

# Undo and Redo of the commands that tell the flows (the real controller
# under the record, issue and workflow dialogs).
hzn_test(ui_controller_sent
  SOURCES tests/ui_controller/test_controller_sent.cpp
  DEPS hzn_ui_controller hzn_ui_action_board hzn_actions hzn_exchange hzn_uitestkit hzn_testkit hzn_study hzn_store
  GUI)
