# hzn.ui.spell_panel: the window's spelling service (underlines and the
# suggestions menu) and the spelling dialog.
hzn_library(ui_spell_panel
  SOURCES src/hzn/ui/spell_panel.h src/hzn/ui/spell_panel.cpp
  DEPS hzn_core hzn_model hzn_lists hzn_spell hzn_ui_host hzn_ui_guard hzn_ui_prompt Qt6::Widgets)

hzn_test(ui_spell
  SOURCES tests/ui_spell/test_spell_service.cpp tests/ui_spell/test_spell_dialog.cpp
  DEPS hzn_ui_spell_panel hzn_spell hzn_uitestkit hzn_testkit
  GUI)
