# The node register page and the node form (module hzn.ui.nodes).
hzn_library(ui_nodes
  SOURCES src/hzn/ui/nodes.h src/hzn/ui/nodes.cpp src/hzn/ui/page_ops.h
  DEPS hzn_core hzn_model hzn_study hzn_drawings hzn_ui_host hzn_ui_widgets hzn_ui_guard hzn_ui_prompt
       hzn_ui_drawer Qt6::Widgets)

file(GLOB _hzn_ui_nodes_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_nodes/test_*.cpp)
if(_hzn_ui_nodes_tests)
  hzn_test(ui_nodes
    SOURCES ${_hzn_ui_nodes_tests}
    DEPS hzn_ui_nodes hzn_uitestkit hzn_testkit hzn_study hzn_store hzn_drawings
    GUI)
endif()
