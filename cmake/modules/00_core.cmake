# The SHA-256 digest goes through libcrypto (libssl-dev), loaded by its
# run-time name when a digest is first taken: core uses its headers, not
# its link (see hash.cpp).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
file(REAL_PATH "${OPENSSL_CRYPTO_LIBRARY}" HZN_LIBCRYPTO_SONAME)
get_filename_component(HZN_LIBCRYPTO_SONAME "${HZN_LIBCRYPTO_SONAME}" NAME)
hzn_library(core
  SOURCES src/core/errors.h src/core/text.cpp src/core/numbers.cpp src/core/jsonio.cpp src/core/json_text.h src/core/json_text.cpp src/core/files.cpp src/core/waiting.h src/core/waiting.cpp src/core/user.h src/core/user.cpp
          src/core/hash.h src/core/hash.cpp
  DEPS Qt6::Core nlohmann_json::nlohmann_json)
target_include_directories(hzn_core PRIVATE ${OPENSSL_INCLUDE_DIR})
target_compile_definitions(hzn_core PRIVATE HZN_LIBCRYPTO_SONAME="${HZN_LIBCRYPTO_SONAME}")
target_link_libraries(hzn_core PRIVATE ${CMAKE_DL_LIBS})
hzn_test(core
  SOURCES tests/core/test_numbers.cpp tests/core/test_text.cpp tests/core/test_jsonio.cpp tests/core/test_json_text.cpp tests/core/test_files.cpp tests/core/test_hash.cpp tests/core/test_waiting.cpp
  DEPS hzn_core)
