# The outside widget layers and the host: the prompter every dialog goes
# through, the action guard, theme, icons, flow layout, ribbon, shared page
# widgets, the host and controller interfaces, the study controller and the
# main window.
hzn_library(ui_prompt
  SOURCES src/hzn/ui/prompt.h src/hzn/ui/prompt.cpp
  DEPS hzn_core Qt6::Widgets)
hzn_library(ui_host
  SOURCES src/hzn/ui/host.h src/hzn/ui/host.cpp
  DEPS hzn_core hzn_model hzn_store hzn_ui_prompt Qt6::Widgets)
hzn_library(ui_guard
  SOURCES src/hzn/ui/guard.h src/hzn/ui/guard.cpp
  DEPS hzn_core hzn_diagnostics hzn_ui_host hzn_ui_prompt Qt6::Widgets)
hzn_library(ui_theme
  SOURCES src/hzn/ui/theme.h src/hzn/ui/theme.cpp
  DEPS Qt6::Widgets)
hzn_library(ui_icons
  SOURCES src/hzn/ui/icons.h src/hzn/ui/icons.cpp
  DEPS hzn_core Qt6::Widgets)
hzn_library(ui_flow
  SOURCES src/hzn/ui/flow.h src/hzn/ui/flow.cpp
  DEPS Qt6::Widgets)
hzn_library(ui_ribbon
  SOURCES src/hzn/ui/ribbon.h src/hzn/ui/ribbon.cpp
  DEPS hzn_ui_guard hzn_ui_icons hzn_ui_theme Qt6::Widgets)
hzn_library(ui_widgets
  SOURCES src/hzn/ui/widgets.h src/hzn/ui/widgets.cpp
  DEPS hzn_core hzn_model hzn_ui_host hzn_ui_flow hzn_ui_guard hzn_ui_prompt Qt6::Widgets)
hzn_library(ui_controller
  SOURCES src/hzn/ui/controller.h src/hzn/ui/controller.cpp
  DEPS hzn_core hzn_model hzn_store hzn_study hzn_safeguards hzn_exchange hzn_diagnostics hzn_daily hzn_drawings
       hzn_ui_host Qt6::Widgets)
hzn_library(ui_main_window
  SOURCES src/hzn/ui/main_window.h src/hzn/ui/main_window.cpp src/hzn/ui/main_window_parts.h
          src/hzn/ui/main_window_overview.cpp src/hzn/ui/main_window_undo_keys.cpp
  DEPS hzn_core hzn_model hzn_store hzn_study hzn_version hzn_daily hzn_ui_host hzn_ui_controller hzn_ui_guard
       hzn_ui_prompt hzn_ui_icons hzn_ui_ribbon hzn_ui_widgets hzn_ui_theme hzn_brand hzn_legal_texts hzn_notices
       Qt6::Widgets)
target_link_libraries(hzn_ui_main_window PUBLIC hzn_setup_template)
# The demo study (File > Open demo study) is compiled into the host library.
qt_add_resources(hzn_ui_main_window zirv_demo
  PREFIX /zirv
  BASE ${CMAKE_SOURCE_DIR}/tests/data
  FILES ${CMAKE_SOURCE_DIR}/tests/data/example.zirv)

# The fake host, fake controller and scripted prompter every page test uses.
if(HZN_TESTS)
  add_library(hzn_uitestkit STATIC
    tests/support/fake_host.h tests/support/fake_host.cpp
    tests/support/scripted_prompt.h tests/support/scripted_prompt.cpp)
  target_include_directories(hzn_uitestkit PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(hzn_uitestkit PUBLIC hzn_ui_host hzn_ui_prompt hzn_store Qt6::Widgets Qt6::Test GTest::gtest)
  target_link_libraries(hzn_uitestkit PUBLIC hzn_ui_guard)
endif()

file(GLOB _hzn_ui_base_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_base/test_*.cpp)
list(FILTER _hzn_ui_base_tests EXCLUDE REGEX "test_custom_fields|test_end_to_end")
if(_hzn_ui_base_tests)
  set(_hzn_ui_base_deps hzn_ui_prompt hzn_ui_host hzn_ui_guard hzn_ui_theme hzn_ui_icons hzn_ui_flow hzn_ui_ribbon
      hzn_ui_widgets hzn_ui_controller hzn_ui_main_window hzn_uitestkit hzn_study hzn_store)
  if(TARGET hzn_testkit)
    list(APPEND _hzn_ui_base_deps hzn_testkit)
  endif()
  hzn_test(ui_base
    SOURCES ${_hzn_ui_base_tests}
    DEPS ${_hzn_ui_base_deps}
    GUI)
endif()

# A program linked with the study controller alone: opening a study still
# syncs its safeguard register.  Only the controller's own file is on the
# link line (no other library of ours through its usage requirements), and
# linked "as needed" the program loads only what the controller really uses.
hzn_test(ui_controller_alone
  SOURCES tests/ui_controller/test_controller_register_link.cpp
  DEPS $<TARGET_FILE:hzn_ui_controller>
  GUI)
if(TARGET test_ui_controller_alone)
  add_dependencies(test_ui_controller_alone hzn_ui_controller)
  target_link_options(test_ui_controller_alone PRIVATE -Wl,--as-needed)
endif()
