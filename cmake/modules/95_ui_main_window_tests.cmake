# The main window with every page library of the program registered (as
# app/main.cpp does): pages follow edits made elsewhere, are built and
# reloaded when seen, and the focus stays on the page after ribbon commands.
file(GLOB _hzn_ui_main_window_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_main_window/test_*.cpp)
if(_hzn_ui_main_window_tests AND TARGET hzn_testkit)
  hzn_test(ui_main_window
    SOURCES ${_hzn_ui_main_window_tests} app/pages_table.h app/pages_table.cpp
    DEPS hzn_ui_main_window hzn_ui_controller hzn_ui_commands hzn_ui_matrix_editor hzn_ui_risk_charts
         hzn_ui_safeguard_panel hzn_ui_setup_panes hzn_ui_config_panes hzn_ui_worksheet hzn_ui_spell_panel
         hzn_ui_markup hzn_ui_action_board hzn_ui_nodes hzn_ui_review_panes hzn_ui_ribbon
         hzn_uitestkit hzn_testkit hzn_study hzn_store Qt6::Test
    GUI)
  if(TARGET test_ui_main_window)
    target_include_directories(test_ui_main_window PRIVATE ${CMAKE_SOURCE_DIR}/app)
  endif()
endif()
