# hzn.ui.worksheet: the worksheet page, its editors and the custom fields box.
hzn_library(ui_worksheet
  SOURCES src/hzn/ui/worksheet_custom.h src/hzn/ui/worksheet_custom.cpp
  DEPS hzn_core hzn_model hzn_columns hzn_ui_host hzn_ui_widgets Qt6::Widgets)

set(_hzn_ui_ws_tests)
foreach(_f test_custom_fields test_end_to_end)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/ui_base/${_f}.cpp)
    list(APPEND _hzn_ui_ws_tests tests/ui_base/${_f}.cpp)
  endif()
endforeach()
if(_hzn_ui_ws_tests)
  hzn_test(ui_worksheet_custom
    SOURCES ${_hzn_ui_ws_tests}
    DEPS hzn_ui_worksheet hzn_ui_main_window hzn_ui_controller hzn_uitestkit hzn_study hzn_store hzn_columns
    GUI)
endif()
