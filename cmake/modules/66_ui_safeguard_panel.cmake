# hzn.ui.safeguard_panel: the safeguard register page and its verification dialog.
hzn_library(ui_safeguard_panel
  SOURCES src/hzn/ui/safeguard_panel.h src/hzn/ui/safeguard_panel.cpp
  DEPS hzn_core hzn_model hzn_study hzn_safeguards hzn_ui_host hzn_ui_widgets hzn_ui_guard hzn_ui_prompt
       hzn_ui_verification_panel Qt6::Widgets)

set(_hzn_ui_sg_test_deps hzn_ui_safeguard_panel hzn_ui_verification_panel hzn_uitestkit hzn_safeguards hzn_study
    hzn_store hzn_ui_main_window)
if(TARGET hzn_testkit)
  list(APPEND _hzn_ui_sg_test_deps hzn_testkit)
endif()
file(GLOB _hzn_ui_sg_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_safeguards/test_*.cpp)
if(_hzn_ui_sg_tests)
  hzn_test(ui_safeguards
    SOURCES ${_hzn_ui_sg_tests}
    DEPS ${_hzn_ui_sg_test_deps}
    GUI)
endif()

# Reloading the register page of a large study (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_testkit)
  add_executable(bench_safeguards tests/ui_safeguards/bench_safeguards.cpp)
  target_include_directories(bench_safeguards PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_safeguards PRIVATE hzn_ui_safeguard_panel hzn_ui_controller hzn_safeguards hzn_store
                        hzn_testkit Qt6::Widgets)
endif()

# The study controller's register sync before saves and exports, with the
# register page on the real controller.
hzn_test(ui_controller
  SOURCES tests/ui_controller/test_controller_register_sync.cpp
  DEPS hzn_ui_controller hzn_ui_safeguard_panel hzn_uitestkit hzn_safeguards hzn_study hzn_store
  GUI)
