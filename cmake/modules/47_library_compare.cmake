# hzn.compare: what changed between an issued revision and the study.
hzn_library(compare
  SOURCES src/hzn/compare.h src/hzn/compare.cpp
  DEPS hzn_lopa_ledger hzn_columns hzn_study hzn_risk hzn_model hzn_core Qt6::Core)

set(_hzn_compare_test_deps hzn_compare hzn_columns hzn_lopa_ledger hzn_actions hzn_library hzn_lopa hzn_study hzn_store)
if(TARGET hzn_testkit)
  list(APPEND _hzn_compare_test_deps hzn_testkit)
endif()
file(GLOB _hzn_libcmp_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/library_compare/test_*.cpp)
if(_hzn_libcmp_tests)
  hzn_test(library_compare
    SOURCES ${_hzn_libcmp_tests}
    DEPS ${_hzn_compare_test_deps})
endif()
