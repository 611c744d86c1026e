if(HZN_TESTS)
  add_library(hzn_testsupport STATIC tests/support/main.cpp)
  target_link_libraries(hzn_testsupport PUBLIC Qt6::Widgets GTest::gtest)
endif()
