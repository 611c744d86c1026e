# hzn.lopa: LOPA arithmetic, credit rule and IPL qualification, factor
# columns and impact-event groups.  Must not depend on hzn_study.
hzn_library(lopa
  SOURCES src/hzn/lopa.h src/hzn/lopa.cpp
  DEPS hzn_core hzn_model hzn_risk Qt6::Core)

# hzn.lopa_ledger: the LOPA worksheet's columns, cell texts, colours and edits.
hzn_library(lopa_ledger
  SOURCES src/hzn/lopa_ledger.h src/hzn/lopa_ledger.cpp
  DEPS hzn_lopa hzn_columns hzn_study hzn_risk hzn_core hzn_model Qt6::Core)

file(GLOB _hzn_lopa_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/lopa/test_lopa_*.cpp)
file(GLOB _hzn_ledger_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/lopa/test_ledger_*.cpp)
hzn_test(lopa
  SOURCES ${_hzn_lopa_tests}
  DEPS hzn_lopa)
hzn_test(lopa_ledger
  SOURCES ${_hzn_ledger_tests}
  DEPS hzn_lopa_ledger hzn_study)
