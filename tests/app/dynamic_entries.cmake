# dynamic_entries(FILE KINDS OUT): the values of the dynamic section's
# entries of the given kinds (e.g. "NEEDED", "RUNPATH|RPATH") of the ELF
# file FILE, as readelf -d (READELF) prints them.
function(dynamic_entries file kinds out)
  execute_process(COMMAND ${READELF} -d ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE dyn ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed: ${err}")
  endif()
  string(REGEX MATCHALL "\\((${kinds})\\)[^\n]*\\[[^]\n]*\\]" entries "${dyn}")
  set(values)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^.*\\[([^]]*)\\]$" "\\1" value "${entry}")
    # A run path may hold ";" no more than the list can: kept as one item.
    string(REPLACE ";" "\\;" value "${value}")
    list(APPEND values "${value}")
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()
