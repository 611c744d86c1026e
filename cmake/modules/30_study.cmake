# hzn.study: worksheet rows, register references, recommendations, new study.
# The edit operations and the worksheet-LOPA links are part of the same library;
# they are compiled in once their sources are present.
set(_hzn_study_sources
  src/hzn/study.h src/hzn/study.cpp src/hzn/study_refs.cpp src/hzn/study_recs.cpp src/hzn/study_lines.cpp)
foreach(_f study_edit study_lopa)
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/hzn/${_f}.cpp)
    list(APPEND _hzn_study_sources src/hzn/${_f}.h src/hzn/${_f}.cpp)
  endif()
endforeach()
hzn_library(study
  SOURCES ${_hzn_study_sources}
  DEPS hzn_core hzn_model hzn_risk hzn_columns hzn_lists hzn_tables hzn_lopa Qt6::Core)

# The deterministic study builder, when present, is offered to every study test.
set(_hzn_study_test_deps hzn_study)
if(TARGET hzn_testkit)
  list(APPEND _hzn_study_test_deps hzn_testkit)
endif()

# One test program per group: the study core's own, the edit operations, the LOPA links.
foreach(_group study edit lopa_link)
  file(GLOB _hzn_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/study/test_${_group}*.cpp)
  list(FILTER _hzn_tests EXCLUDE REGEX "test_study_register_hook\\.cpp$")
  if(_hzn_tests)
    if(_group STREQUAL "study")
      set(_name study)
    else()
      set(_name study_${_group})
    endif()
    hzn_test(${_name}
      SOURCES ${_hzn_tests}
      DEPS ${_hzn_study_test_deps})
  endif()
endforeach()

# normalize reaching the safeguard register through the hook it installs when loaded.
hzn_test(study_register
  SOURCES tests/study/test_study_register_hook.cpp
  DEPS hzn_study hzn_safeguards)
