# hzn.actions: the action workflow rules (stages, steps, progress figures).
hzn_library(actions
  SOURCES src/hzn/actions.h src/hzn/actions.cpp
  DEPS hzn_core hzn_model hzn_study hzn_risk hzn_risk_tally hzn_safeguards Qt6::Core)

file(GLOB _hzn_actions_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/actions/test_*.cpp)
if(_hzn_actions_tests)
  hzn_test(actions
    SOURCES ${_hzn_actions_tests}
    DEPS hzn_actions)
  if(TARGET hzn_testkit AND TARGET test_actions)
    target_link_libraries(test_actions PRIVATE hzn_testkit)
  endif()
endif()
