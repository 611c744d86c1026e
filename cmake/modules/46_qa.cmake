# hzn.qa: the study quality checks (gaps, checks and notes).
hzn_library(qa
  SOURCES src/hzn/qa.h src/hzn/qa.cpp
  DEPS hzn_study hzn_safeguards hzn_lopa hzn_risk hzn_model hzn_core Qt6::Core)

set(_hzn_qa_test_deps hzn_qa hzn_store)
if(TARGET hzn_testkit)
  list(APPEND _hzn_qa_test_deps hzn_testkit)
endif()
file(GLOB _hzn_qa_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/qa/test_*.cpp)
if(_hzn_qa_tests)
  hzn_test(qa
    SOURCES ${_hzn_qa_tests}
    DEPS ${_hzn_qa_test_deps})
endif()
