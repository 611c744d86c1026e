# Cell text formats and the shared view widgets: text effects (sub- and
# superscripts, formulas and units), cell formats on grid items and the grid
# delegate, the tier header, the drawer host and details pop-up, and the
# ribbon's format strip.
hzn_library(text_effects
  SOURCES src/hzn/text_effects.h src/hzn/text_effects.cpp
  DEPS Qt6::Core)
hzn_library(ui_cell_style
  SOURCES src/hzn/ui/cell_style.h src/hzn/ui/cell_style.cpp
  DEPS hzn_core hzn_formatting Qt6::Widgets)
hzn_library(ui_tier_header
  SOURCES src/hzn/ui/tier_header.h src/hzn/ui/tier_header.cpp
  DEPS hzn_ui_theme Qt6::Widgets)
hzn_library(ui_drawer
  SOURCES src/hzn/ui/drawer.h src/hzn/ui/drawer.cpp
  DEPS hzn_ui_guard hzn_ui_theme Qt6::Widgets)
hzn_library(ui_format_strip
  SOURCES src/hzn/ui/format_strip.h src/hzn/ui/format_strip.cpp src/hzn/ui/page_ops.h
  DEPS hzn_core hzn_model hzn_formatting hzn_text_effects hzn_ui_cell_style hzn_ui_host hzn_ui_icons hzn_ui_prompt
       hzn_ui_guard hzn_ui_theme Qt6::Widgets)

hzn_test(ui_cell_format
  SOURCES tests/ui_format/test_text_effects.cpp tests/ui_format/test_cell_style.cpp
          tests/ui_format/test_tier_header.cpp tests/ui_format/test_drawer.cpp
          tests/ui_format/test_format_strip.cpp tests/ui_format/test_main_window_strip.cpp tests/ui_format/test_look.cpp
          tests/ui_format/fonts.h tests/ui_format/fonts.cpp
  DEPS hzn_text_effects hzn_ui_cell_style hzn_ui_tier_header hzn_ui_drawer hzn_ui_format_strip hzn_uitestkit
       hzn_ui_theme hzn_formatting hzn_model hzn_ui_main_window hzn_ui_controller hzn_ui_ribbon
  GUI)

# The main window carries the page area in a drawer host and, until the
# command centre lands, builds the format strip on its fallback ribbon.
target_link_libraries(hzn_ui_main_window PUBLIC hzn_ui_drawer hzn_ui_format_strip)
