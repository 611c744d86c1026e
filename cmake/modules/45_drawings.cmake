# hzn.drawings: the drawing register (files, import, node marks, colours and
# drawing order, export names and signatures, hit-testing).
hzn_library(drawings
  SOURCES src/hzn/drawings.h src/hzn/drawings.cpp
  DEPS hzn_study hzn_model hzn_core Qt6::Core)

# hzn.drawing_render: drawing pages as images, the page cache, painting marks.
# PDF files are opened and drawn by the reader process zirv-render-drawing,
# installed beside zirv and built with the library, so every program that
# draws pages has it at hand.  The library itself links no PDF library, so
# the program does not load Qt Pdf and what it brings (Qt Network and more).
hzn_library(drawing_render
  SOURCES src/hzn/drawing_render.h src/hzn/drawing_render.cpp src/hzn/drawing_render_pdf.h
  DEPS hzn_drawings hzn_study hzn_model hzn_core Qt6::Core Qt6::Gui)

# The PDF work of the reader: loading, drawing a page, the request loop.
add_library(hzn_drawing_pdf STATIC src/hzn/drawing_render_pdf.h src/hzn/drawing_render_pdf.cpp)
target_include_directories(hzn_drawing_pdf PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(hzn_drawing_pdf PUBLIC hzn_core Qt6::Core Qt6::Gui Qt6::Pdf)

add_executable(zirv_render_drawing src/hzn/drawing_render_helper.cpp)
target_link_libraries(zirv_render_drawing PRIVATE hzn_drawing_pdf)
set_target_properties(zirv_render_drawing PROPERTIES OUTPUT_NAME zirv-render-drawing)
add_dependencies(hzn_drawing_render zirv_render_drawing)
install(TARGETS zirv_render_drawing RUNTIME DESTINATION bin)

# Drawing files in a temporary project folder and a study marked on them,
# for the tests of the drawings, the markup export and the report (and the
# benchmarks of the markup export and the report).
if(HZN_TESTS OR HZN_BENCHMARKS)
  add_library(hzn_drawingkit STATIC tests/support/drawing_files.h tests/support/drawing_files.cpp)
  target_include_directories(hzn_drawingkit PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(hzn_drawingkit PUBLIC hzn_testkit hzn_drawings Qt6::Gui)
endif()

file(GLOB _hzn_drawings_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/drawings/test_*.cpp)
if(_hzn_drawings_tests)
  hzn_test(drawings
    SOURCES ${_hzn_drawings_tests}
    DEPS hzn_drawings)
endif()

file(GLOB _hzn_drawing_render_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/drawing_render/test_*.cpp)
if(_hzn_drawing_render_tests)
  hzn_test(drawing_render GUI
    SOURCES ${_hzn_drawing_render_tests}
    DEPS hzn_drawing_render hzn_drawingkit)
endif()

# The cost of the PDF reader process against opening PDFs in the program (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_drawingkit)
  add_executable(bench_render_reader tests/drawing_render/bench_reader.cpp)
  target_include_directories(bench_render_reader PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests
                             ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_render_reader PRIVATE hzn_drawing_render hzn_drawing_pdf hzn_drawingkit Qt6::Gui Qt6::Pdf)
endif()
