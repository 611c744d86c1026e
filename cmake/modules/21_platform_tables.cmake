# Column layouts, pick-lists, table builders and cell formats.
hzn_library(lists
  SOURCES src/hzn/lists.h src/hzn/lists.cpp
  DEPS hzn_core hzn_model Qt6::Core)
hzn_library(columns
  SOURCES src/hzn/columns.h src/hzn/columns.cpp
  DEPS hzn_core hzn_model hzn_risk hzn_lopa Qt6::Core)
hzn_library(formatting
  SOURCES src/hzn/formatting.h src/hzn/formatting.cpp
  DEPS hzn_core hzn_model hzn_columns Qt6::Core)
hzn_library(tables
  SOURCES src/hzn/tables.h src/hzn/tables.cpp
  DEPS hzn_core hzn_model hzn_columns hzn_risk hzn_lopa Qt6::Core)

file(GLOB _hzn_tables_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform_tables/test_*.cpp)
if(_hzn_tables_tests)
  hzn_test(platform_tables
    SOURCES ${_hzn_tables_tests}
    DEPS hzn_columns hzn_lists hzn_formatting hzn_tables hzn_testkit)
endif()
