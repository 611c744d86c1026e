# hzn.ui.markup: the drawing markup page and its canvas.
hzn_library(ui_markup
  SOURCES src/hzn/ui/markup.h src/hzn/ui/markup.cpp src/hzn/ui/markup_page.cpp src/hzn/ui/markup_render.cpp
          src/hzn/ui/markup_marks.cpp src/hzn/ui/markup_navigation.cpp src/hzn/ui/markup_drawing_list.cpp
          src/hzn/ui/markup_canvas.cpp src/hzn/ui/markup_export.cpp
  DEPS hzn_core hzn_diagnostics hzn_model hzn_study hzn_drawings hzn_drawing_render hzn_ui_host hzn_ui_guard hzn_ui_prompt
       hzn_ui_widgets hzn_ui_flow hzn_ui_icons Qt6::Widgets)

file(GLOB _hzn_ui_markup_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_markup/test_*.cpp)
if(_hzn_ui_markup_tests)
  hzn_test(ui_markup
    SOURCES ${_hzn_ui_markup_tests}
    DEPS hzn_ui_markup hzn_diagnostics hzn_uitestkit hzn_drawingkit hzn_testkit hzn_study hzn_drawings hzn_drawing_render
         Qt6::Pdf
    GUI)
endif()
if(TARGET test_ui_markup)
  # The save that the kill tests stop at random moments, in a process of its own.
  add_executable(markup_export_child tests/ui_markup/export_child.cpp)
  target_include_directories(markup_export_child PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(markup_export_child PRIVATE hzn_ui_markup hzn_store hzn_drawings Qt6::Gui)
  add_dependencies(test_ui_markup markup_export_child)
  target_compile_definitions(test_ui_markup PRIVATE HZN_EXPORT_CHILD="$<TARGET_FILE:markup_export_child>")
endif()
