# The assembled window: the real main window, controller, command centre and
# every page the program registers, driven as a user drives it.
file(GLOB _hzn_app_window_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/app_window/test_*.cpp)
if(HZN_TESTS AND _hzn_app_window_tests)
  add_library(hzn_windowdriver STATIC tests/app_window/driver.h tests/app_window/driver.cpp)
  target_include_directories(hzn_windowdriver PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(hzn_windowdriver PUBLIC hzn_ui_host hzn_ui_main_window Qt6::Widgets Qt6::Test GTest::gtest PkgConfig::LIBZIP)
  hzn_test(app_window
    SOURCES ${_hzn_app_window_tests} tests/app_window/walk_fixture.h app/exports_table.h app/exports_table.cpp app/pages_table.h app/pages_table.cpp
    DEPS hzn_windowdriver
         hzn_core hzn_model hzn_store hzn_study hzn_version hzn_exports
         hzn_ui_host hzn_ui_controller hzn_ui_main_window hzn_ui_theme hzn_ui_guard hzn_ui_prompt
         hzn_ui_matrix_editor hzn_ui_risk_charts hzn_ui_safeguard_panel hzn_ui_setup_panes hzn_ui_config_panes
         hzn_ui_worksheet hzn_ui_spell_panel hzn_ui_markup hzn_ui_action_board hzn_ui_nodes hzn_ui_review_panes
         hzn_ui_commands hzn_legal_texts hzn_notices
         hzn_diagnostics hzn_uitestkit hzn_drawingkit hzn_testkit
    GUI)
  if(TARGET test_app_window)
    target_include_directories(test_app_window PRIVATE ${CMAKE_SOURCE_DIR}/app)
    # The window shows the legal texts and notices the program is built with.
    add_dependencies(test_app_window legal_files)
  endif()
endif()
