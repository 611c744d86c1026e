# hzn.ui.config_panes: the column layouts of the worksheets and of the LOPA
# worksheet, and the study's pick-lists.
hzn_library(ui_config_panes
  SOURCES src/hzn/ui/config_panes.h src/hzn/ui/config_panes.cpp src/hzn/ui/page_ops.h
  DEPS hzn_core hzn_model hzn_columns hzn_lists hzn_lopa hzn_lopa_ledger hzn_ui_host hzn_ui_guard hzn_ui_prompt
       hzn_ui_widgets Qt6::Widgets)

hzn_test(ui_config_panes
  SOURCES tests/ui_config_panes/test_config_panes.cpp
  DEPS hzn_ui_config_panes hzn_columns hzn_lists hzn_lopa_ledger hzn_uitestkit hzn_testkit hzn_store
  GUI)
