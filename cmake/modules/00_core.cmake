hzn_library(core
  SOURCES src/core/errors.h src/core/text.cpp src/core/numbers.cpp src/core/jsonio.cpp src/core/json_text.h src/core/json_text.cpp src/core/files.cpp src/core/waiting.h src/core/waiting.cpp src/core/user.h src/core/user.cpp
  DEPS Qt6::Core nlohmann_json::nlohmann_json)
hzn_test(core
  SOURCES tests/core/test_numbers.cpp tests/core/test_text.cpp tests/core/test_jsonio.cpp tests/core/test_json_text.cpp tests/core/test_files.cpp
  DEPS hzn_core)
