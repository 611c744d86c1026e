# hzn.daily: the daily working-copy mode of a study.
hzn_library(daily
  SOURCES src/hzn/daily.h src/hzn/daily.cpp
  DEPS hzn_core hzn_model Qt6::Core)

hzn_test(daily
  SOURCES tests/daily/test_daily.cpp
  DEPS hzn_daily hzn_model)
