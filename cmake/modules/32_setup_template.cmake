# hzn.setup_template: study templates, the set-up of a study without its content.
hzn_library(setup_template
  SOURCES src/hzn/setup_template.h src/hzn/setup_template.cpp
  DEPS hzn_core hzn_model hzn_risk hzn_store hzn_study Qt6::Core)

file(GLOB _hzn_setup_template_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/setup_template/test_*.cpp)
if(_hzn_setup_template_tests)
  set(_hzn_setup_template_test_deps hzn_setup_template hzn_columns hzn_lists)
  if(TARGET hzn_testkit)
    list(APPEND _hzn_setup_template_test_deps hzn_testkit)
  endif()
  hzn_test(setup_template
    SOURCES ${_hzn_setup_template_tests}
    DEPS ${_hzn_setup_template_test_deps})
endif()
