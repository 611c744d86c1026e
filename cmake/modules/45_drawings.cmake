# hzn.drawings: node colours and the order of the drawing register.
hzn_library(drawings
  SOURCES src/hzn/drawings.h src/hzn/drawings.cpp
  DEPS hzn_study hzn_model hzn_core Qt6::Core)

file(GLOB _hzn_drawings_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/drawings/test_*.cpp)
if(_hzn_drawings_tests)
  hzn_test(drawings
    SOURCES ${_hzn_drawings_tests}
    DEPS hzn_drawings)
endif()
