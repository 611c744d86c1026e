# hzn.exports: the XLSX workbook (in-memory book written with libxlsxwriter),
# the shared export helpers, and the QRA hand-off files once present.
set(_hzn_exports_sources
  src/hzn/exports.h src/hzn/exports_xlsx.h src/hzn/xlsx_book.h src/hzn/xlsx_book.cpp
  src/hzn/exports_xlsx.cpp src/hzn/exports_xlsx_matrix.cpp src/hzn/exports_xlsx_profile.cpp
  src/hzn/exports_xlsx_lopa.cpp)
if(EXISTS ${CMAKE_SOURCE_DIR}/src/hzn/exports_qra.cpp)
  list(APPEND _hzn_exports_sources src/hzn/exports_qra.h src/hzn/exports_qra.cpp)
endif()
set(_hzn_exports_deps
  hzn_core hzn_model hzn_version hzn_brand hzn_store hzn_risk hzn_columns hzn_tables hzn_formatting
  hzn_study hzn_safeguards hzn_lopa hzn_lopa_ledger hzn_risk_tally hzn_drawings hzn_qa
  PkgConfig::XLSXWRITER PkgConfig::LIBZIP Qt6::Core)
# The cell format checks both exports share, and the Word report (its DOCX
# writer zips in memory with libzip; figures and drawing pages are drawn off-screen).
list(APPEND _hzn_exports_sources src/hzn/exports_format.h src/hzn/exports_format.cpp)
if(EXISTS ${CMAKE_SOURCE_DIR}/src/hzn/exports_docx.cpp)
  list(APPEND _hzn_exports_sources src/hzn/docx_doc.h src/hzn/docx_doc.cpp src/hzn/exports_docx.h
    src/hzn/exports_docx.cpp src/hzn/exports_docx_tables.cpp src/hzn/exports_docx_figures.cpp
    src/hzn/exports_docx_nodes.cpp src/hzn/exports_docx_markups.cpp)
  list(APPEND _hzn_exports_deps hzn_figures hzn_drawing_render PkgConfig::LIBZIP Qt6::Gui)
endif()
hzn_library(exports
  SOURCES ${_hzn_exports_sources}
  DEPS ${_hzn_exports_deps})

set(_hzn_exports_test_deps hzn_exports)
if(TARGET hzn_testkit)
  list(APPEND _hzn_exports_test_deps hzn_testkit)
endif()
file(GLOB _hzn_xlsx_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/exports/test_xlsx*.cpp)
if(_hzn_xlsx_tests)
  hzn_test(exports_xlsx
    SOURCES ${_hzn_xlsx_tests} tests/exports/xlsx_fixture.h
    DEPS ${_hzn_exports_test_deps})
  if(TARGET test_exports_xlsx)
    # The program itself (app/, added after the fragments) runs the export without a window.
    target_compile_definitions(test_exports_xlsx PRIVATE
      HZN_XLSX_CHECK_SCRIPT="${CMAKE_SOURCE_DIR}/tests/exports/check_workbook.py"
      HZN_ZIRV_EXE="$<TARGET_FILE:zirv>")
    add_dependencies(test_exports_xlsx zirv)
  endif()
endif()
file(GLOB _hzn_qra_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/exports/test_qra*.cpp)
if(_hzn_qra_tests AND EXISTS ${CMAKE_SOURCE_DIR}/src/hzn/exports_qra.cpp)
  hzn_test(exports_qra
    SOURCES ${_hzn_qra_tests}
    DEPS ${_hzn_exports_test_deps})
  if(TARGET test_exports_qra)
    # The hand-off through the program itself, without a window.
    target_compile_definitions(test_exports_qra PRIVATE HZN_ZIRV_EXE="$<TARGET_FILE:zirv>")
    add_dependencies(test_exports_qra zirv)
  endif()
endif()

file(GLOB _hzn_docx_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/exports/test_docx*.cpp)
if(_hzn_docx_tests AND EXISTS ${CMAKE_SOURCE_DIR}/src/hzn/exports_docx.cpp)
  set(_hzn_docx_test_deps ${_hzn_exports_test_deps})
  if(TARGET hzn_drawingkit)
    list(APPEND _hzn_docx_test_deps hzn_drawingkit)
  endif()
  hzn_test(exports_docx GUI
    SOURCES ${_hzn_docx_tests} tests/exports/docx_fixture.h
    DEPS ${_hzn_docx_test_deps})
  if(TARGET test_exports_docx)
    target_compile_definitions(test_exports_docx PRIVATE
      HZN_DOCX_CHECK_SCRIPT="${CMAKE_SOURCE_DIR}/tests/exports/check_report.py"
      HZN_ZIRV_EXE="$<TARGET_FILE:zirv>")
    add_dependencies(test_exports_docx zirv)
  endif()
endif()

# The Word report of large studies and long drawing appendices (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_drawingkit AND EXISTS ${CMAKE_SOURCE_DIR}/tests/exports/bench_docx.cpp)
  add_executable(bench_docx tests/exports/bench_docx.cpp)
  target_include_directories(bench_docx PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_docx PRIVATE hzn_exports hzn_testkit hzn_drawingkit)
endif()

# The export beside libxlsxwriter writing the same cells directly (not in CI).
if(HZN_BENCHMARKS AND TARGET hzn_testkit)
  add_executable(bench_xlsx tests/exports/bench_xlsx.cpp)
  target_include_directories(bench_xlsx PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_xlsx PRIVATE hzn_exports hzn_testkit PkgConfig::XLSXWRITER)
endif()
