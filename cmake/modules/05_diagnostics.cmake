# hzn.diagnostics: the log Zirv keeps of hangs and errors.
hzn_library(diagnostics
  SOURCES src/hzn/diagnostics.h src/hzn/diagnostics.cpp
  DEPS Qt6::Core)

hzn_test(diagnostics
  SOURCES tests/diagnostics/test_diagnostics.cpp
  DEPS hzn_diagnostics)
