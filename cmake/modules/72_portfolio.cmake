# hzn.portfolio: site dashboard data (study summaries of a site, figures,
# action rows, the dashboard workbook).
hzn_library(portfolio
  SOURCES src/hzn/portfolio.h src/hzn/portfolio.cpp
  DEPS hzn_core hzn_model hzn_store hzn_actions hzn_exchange hzn_exports Qt6::Core)

file(GLOB _hzn_portfolio_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/portfolio/test_*.cpp)
if(_hzn_portfolio_tests)
  hzn_test(portfolio
    SOURCES ${_hzn_portfolio_tests}
    DEPS hzn_portfolio)
  if(TARGET hzn_testkit AND TARGET test_portfolio)
    target_link_libraries(test_portfolio PRIVATE hzn_testkit)
  endif()
endif()
