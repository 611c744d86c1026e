# The installed program (bin/zirv, its libraries in lib/zirv) starts, and
# loads its exports and a page library from there when first needed.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the install failed (${rc})")
endif()
set(zirv ${OUT}/bin/zirv)
execute_process(COMMAND ${zirv} --export xlsx ${DATA}/example.zirv ${OUT}/example.xlsx
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed zirv --export xlsx failed (${rc}): ${err}")
endif()
file(READ ${OUT}/example.xlsx head LIMIT 2 HEX)
if(NOT head STREQUAL "504b")
  message(FATAL_ERROR "the installed program's workbook is not a zip file")
endif()
# The combined PDF comes from the drawing page's library: its own refusal
# shows that library was loaded.
execute_process(COMMAND ${zirv} --export markups_pdf ${DATA}/example.zirv ${OUT}/example.pdf
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "Nothing is marked up yet")
  message(FATAL_ERROR "the installed program did not load its drawing page library (${rc}): ${err}")
endif()
file(REMOVE_RECURSE ${OUT})
