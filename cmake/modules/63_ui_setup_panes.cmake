# hzn.ui.setup_panes: the study set-up pages (study basis, team and sessions,
# drawings and documents, assumptions and parking lot).
hzn_library(ui_setup_panes
  SOURCES src/hzn/ui/setup_panes.h src/hzn/ui/setup_panes.cpp src/hzn/ui/page_ops.h
  DEPS hzn_core hzn_model hzn_study hzn_lists hzn_risk hzn_drawings hzn_ui_host hzn_ui_guard hzn_ui_prompt
       hzn_ui_widgets hzn_ui_matrix_editor Qt6::Widgets)

hzn_test(ui_setup_panes
  SOURCES tests/ui_setup_panes/test_setup_panes.cpp tests/ui_setup_panes/test_in_window.cpp
  DEPS hzn_ui_setup_panes hzn_ui_config_panes hzn_ui_main_window hzn_ui_controller hzn_study hzn_lists hzn_risk
       hzn_uitestkit hzn_testkit hzn_store
  GUI)
