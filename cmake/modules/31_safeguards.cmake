# hzn.safeguards: the register of unique safeguards and verification records.
# It installs its sync into hzn.study's normalize when the library loads.
hzn_library(safeguards
  SOURCES src/hzn/safeguards.h src/hzn/safeguards.cpp
  DEPS hzn_study hzn_core hzn_model Qt6::Core)

set(_hzn_sg_test_deps hzn_safeguards)
if(TARGET hzn_testkit)
  list(APPEND _hzn_sg_test_deps hzn_testkit)
endif()
file(GLOB _hzn_sg_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/safeguards/test_*.cpp)
if(_hzn_sg_tests)
  hzn_test(safeguards
    SOURCES ${_hzn_sg_tests}
    DEPS ${_hzn_sg_test_deps})
endif()
