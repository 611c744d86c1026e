# hzn.library: typical LOPA screening values and the wording of deviations.
hzn_library(library
  SOURCES src/hzn/library.h src/hzn/library.cpp
  DEPS hzn_core hzn_model hzn_lists Qt6::Core)

file(GLOB _hzn_library_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/library/test_*.cpp)
if(_hzn_library_tests)
  hzn_test(library
    SOURCES ${_hzn_library_tests}
    DEPS hzn_library hzn_lopa hzn_lists)
endif()
