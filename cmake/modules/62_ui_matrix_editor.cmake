# hzn.templates and hzn.ui.matrix_editor: the user's library of risk matrices
# and the risk matrix page.
hzn_library(templates
  SOURCES src/hzn/templates.h src/hzn/templates.cpp
  DEPS hzn_core hzn_model hzn_risk Qt6::Core)
hzn_library(ui_matrix_editor
  SOURCES src/hzn/ui/matrix_editor.h src/hzn/ui/matrix_editor.cpp src/hzn/ui/page_ops.h
  DEPS hzn_core hzn_model hzn_risk hzn_templates hzn_ui_host hzn_ui_guard hzn_ui_prompt hzn_ui_widgets Qt6::Widgets)

hzn_test(ui_matrix_editor
  SOURCES tests/ui_matrix_editor/test_matrix_editor.cpp tests/ui_matrix_editor/test_matrix_files.cpp
  DEPS hzn_ui_matrix_editor hzn_templates hzn_risk hzn_uitestkit hzn_testkit hzn_store
  GUI)
