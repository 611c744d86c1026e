# hzn.ui.worksheet: the worksheet page, its editors and the custom fields box.
hzn_library(ui_worksheet
  SOURCES src/hzn/ui/worksheet_custom.h src/hzn/ui/worksheet_custom.cpp
          src/hzn/ui/worksheet_editors.h src/hzn/ui/record_editors.h src/hzn/ui/record_editors.cpp
          src/hzn/ui/consequence_editor.cpp src/hzn/ui/row_dialogs.h src/hzn/ui/row_dialogs.cpp
          src/hzn/ui/worksheet.h src/hzn/ui/worksheet.cpp src/hzn/ui/worksheet_edit.cpp src/hzn/ui/worksheet_rows.cpp
          src/hzn/ui/page_ops.h
  DEPS hzn_core hzn_model hzn_columns hzn_formatting hzn_lists hzn_store hzn_study hzn_ui_host hzn_ui_widgets
       hzn_ui_guard hzn_ui_prompt hzn_ui_theme hzn_ui_cell_style hzn_ui_tier_header hzn_ui_drawer Qt6::Widgets)
# The record editors of the "Row details" pop-up.
target_link_libraries(hzn_ui_worksheet PUBLIC hzn_tables hzn_risk hzn_library)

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

# The worksheet grid: page, row layout, columns, cell filling, selection, zoom and filter.
file(GLOB _hzn_ui_ws_grid_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_worksheet/test_*.cpp)
if(_hzn_ui_ws_grid_tests)
  hzn_test(ui_worksheet
    SOURCES ${_hzn_ui_ws_grid_tests}
    DEPS hzn_ui_worksheet hzn_ui_controller hzn_uitestkit hzn_testkit hzn_study hzn_store hzn_columns hzn_formatting hzn_ui_cell_style
         hzn_ui_tier_header hzn_ui_drawer hzn_lists hzn_text_effects hzn_ui_prompt hzn_spell hzn_ui_spell_panel
         hzn_ui_format_strip
    GUI)
endif()
