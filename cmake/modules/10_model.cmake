hzn_library(model
  SOURCES src/hzn/model.h src/hzn/model_record.h src/hzn/model.cpp
  DEPS hzn_core Qt6::Core)
hzn_test(model
  SOURCES tests/model/test_model.cpp
  DEPS hzn_model)
