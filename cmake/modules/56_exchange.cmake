# hzn.exchange: the Power Automate exchange folder (outbox, inbox, summaries, schemas).
hzn_library(exchange
  SOURCES src/hzn/exchange.h src/hzn/exchange_private.h src/hzn/exchange_folder.cpp src/hzn/exchange_records.cpp
          src/hzn/exchange_read.cpp src/hzn/exchange_apply.cpp src/hzn/exchange_sync.cpp
  DEPS hzn_actions hzn_study hzn_core hzn_model Qt6::Core)

file(GLOB _hzn_exchange_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/exchange/test_*.cpp)
if(_hzn_exchange_tests)
  hzn_test(exchange
    SOURCES ${_hzn_exchange_tests}
    DEPS hzn_exchange)
  if(TARGET test_exchange AND TARGET hzn_testkit)
    target_link_libraries(test_exchange PRIVATE hzn_testkit)
  endif()
endif()

# Publishing cost against study size (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_testkit)
  add_executable(bench_publish tests/exchange/bench_publish.cpp)
  target_include_directories(bench_publish PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_publish PRIVATE hzn_exchange hzn_testkit)
endif()
