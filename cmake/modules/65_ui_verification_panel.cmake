# hzn.ui.verification_panel: the panel that shows and records one verification
# (safeguard register, action record).
hzn_library(ui_verification_panel
  SOURCES src/hzn/ui/verification_panel.h src/hzn/ui/verification_panel.cpp
  DEPS hzn_core hzn_model hzn_ui_widgets hzn_ui_guard hzn_ui_prompt Qt6::Widgets)
