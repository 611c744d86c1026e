# hzn.risk_tally: risk positions, tallies and heat colours of a study.
hzn_library(risk_tally
  SOURCES src/hzn/risk_tally.h src/hzn/risk_tally.cpp
  DEPS hzn_core hzn_model hzn_study hzn_risk hzn_columns Qt6::Core)

# hzn.figures: the report's risk matrix and risk profile figures, drawn off-screen.
# QApplication (not only QGuiApplication) is made so that the desktop
# application can still start in the same process afterwards.
hzn_library(figures
  SOURCES src/hzn/figures.h src/hzn/figures.cpp
  DEPS hzn_risk_tally hzn_risk Qt6::Gui Qt6::Widgets)

file(GLOB _hzn_risk_tally_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/risk_tally/test_*.cpp)
if(HZN_TESTS AND _hzn_risk_tally_tests)
  # qt_ready is tried in fresh processes, where no application exists yet.
  add_executable(qt_ready_probe tests/risk_tally/qt_ready_probe.cpp)
  target_link_libraries(qt_ready_probe PRIVATE hzn_figures)
  hzn_test(risk_tally
    SOURCES ${_hzn_risk_tally_tests} tests/risk_tally/fixture.h
    DEPS hzn_risk_tally hzn_figures
    GUI)
  add_dependencies(test_risk_tally qt_ready_probe)
  target_compile_definitions(test_risk_tally PRIVATE HZN_QT_READY_PROBE="$<TARGET_FILE:qt_ready_probe>")
  if(TARGET hzn_testkit)
    target_link_libraries(test_risk_tally PRIVATE hzn_testkit)
    target_compile_definitions(test_risk_tally PRIVATE HZN_HAVE_TESTKIT=1)
  endif()
endif()
