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

# The file hash goes through libcrypto (libssl-dev), loaded by its run-time
# name when a hash is first taken: the store uses its headers, not its link.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
file(REAL_PATH "${OPENSSL_CRYPTO_LIBRARY}" _hzn_libcrypto)
get_filename_component(_hzn_libcrypto "${_hzn_libcrypto}" NAME)
hzn_library(store
  SOURCES src/hzn/store.h src/hzn/store.cpp
  DEPS hzn_core hzn_model hzn_version Qt6::Core)
target_include_directories(hzn_store PRIVATE ${OPENSSL_INCLUDE_DIR})
target_compile_definitions(hzn_store PRIVATE HZN_LIBCRYPTO_SONAME="${_hzn_libcrypto}")
target_link_libraries(hzn_store PRIVATE ${CMAKE_DL_LIBS})

# The deterministic study builder shared by tests and benchmarks.
add_library(hzn_testkit STATIC tests/support/builder.h tests/support/builder.cpp)
target_include_directories(hzn_testkit PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(hzn_testkit PUBLIC hzn_model hzn_risk)

hzn_test(platform_store
  SOURCES tests/platform_store/test_version_brand.cpp tests/platform_store/test_risk.cpp
          tests/platform_store/test_store.cpp tests/platform_store/test_builder.cpp
          tests/platform_store/test_study_text.cpp
  DEPS hzn_store hzn_risk hzn_version hzn_brand hzn_testkit)
