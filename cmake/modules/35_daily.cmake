# hzn.daily: the daily working-copy mode of a study, today's copy's name and
# what opening a file from an earlier day calls for.
hzn_library(daily
  SOURCES src/hzn/daily.h src/hzn/daily.cpp
  DEPS hzn_core hzn_model hzn_store Qt6::Core)

hzn_test(daily
  SOURCES tests/daily/test_daily.cpp
  DEPS hzn_daily hzn_model hzn_store)

# The study controller across a day boundary, on a clock the tests set.
hzn_test(daily_controller
  SOURCES tests/daily/test_daily_controller.cpp
  DEPS hzn_ui_controller hzn_daily hzn_store hzn_model
  GUI)
