# hzn.ui.commands: the command centre (command table, File menu, ribbon,
# handlers, enablement, full screen and the drawing-page ribbon).
hzn_library(ui_commands
  SOURCES src/hzn/ui/commands.h src/hzn/ui/commands.cpp
  DEPS hzn_core hzn_model hzn_store hzn_brand hzn_daily hzn_diagnostics hzn_spell hzn_ui_host hzn_ui_guard
       hzn_ui_prompt hzn_ui_icons hzn_ui_ribbon hzn_ui_drawer hzn_ui_format_strip hzn_ui_spell_panel Qt6::Widgets)

file(GLOB _hzn_ui_commands_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_commands/test_*.cpp)
if(_hzn_ui_commands_tests)
  hzn_test(ui_commands
    SOURCES ${_hzn_ui_commands_tests}
    DEPS hzn_ui_commands hzn_ui_drawer hzn_ui_ribbon hzn_spell hzn_uitestkit hzn_testkit hzn_study hzn_store
         hzn_ui_main_window
    GUI)
endif()

# One enablement pass on a study of 100 beside 10,000 rows (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_testkit)
  add_executable(bench_commands tests/ui_commands/bench_commands.cpp)
  target_include_directories(bench_commands PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_commands PRIVATE hzn_ui_commands hzn_testkit Qt6::Widgets)
endif()
