# hzn.version, hzn.brand, hzn.risk and hzn.store: name and version, brand,
# risk matrix logic, the study file.
hzn_library(version
  SOURCES src/hzn/version.h src/hzn/version.cpp
  DEPS Qt6::Core)
target_compile_definitions(hzn_version PRIVATE HZN_VERSION_TEXT="${PROJECT_VERSION}")

hzn_library(brand
  SOURCES src/hzn/brand.h src/hzn/brand.cpp
  DEPS Qt6::Core)

hzn_library(risk
  SOURCES src/hzn/risk.h src/hzn/risk.cpp
  DEPS hzn_core hzn_model Qt6::Core)

hzn_library(store
  SOURCES src/hzn/store.h src/hzn/store_detail.h src/hzn/store_write.cpp src/hzn/store_read.cpp
          src/hzn/store_text.cpp src/hzn/store_record.cpp
  DEPS hzn_core hzn_model hzn_version Qt6::Core)

# The deterministic study builder shared by tests and benchmarks.
# Study files written as fixtures, through the program's own file text.
add_library(hzn_testkit STATIC tests/support/builder.h tests/support/builder.cpp
            tests/support/study_files.h tests/support/study_files.cpp)
target_include_directories(hzn_testkit PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(hzn_testkit PUBLIC hzn_model hzn_risk hzn_store hzn_core)
# Every test program can write its fixtures' study files.
if(TARGET hzn_testsupport)
  target_link_libraries(hzn_testsupport PUBLIC hzn_testkit)
endif()

hzn_test(platform_store
  SOURCES tests/platform_store/test_version_brand.cpp tests/platform_store/test_risk.cpp
          tests/platform_store/test_store.cpp tests/platform_store/test_builder.cpp
          tests/platform_store/test_study_text.cpp tests/platform_store/test_read_aside.cpp
  DEPS hzn_store hzn_risk hzn_version hzn_brand hzn_testkit)
