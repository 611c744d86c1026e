# Every program and library of the build tree and of an installed tree
# names only absolute or $ORIGIN-based folders in its run paths (RUNPATH and
# RPATH): the loader reads an empty entry as the current folder and a
# relative one from it, so a library planted where the user starts Zirv
# would be loaded into it.
#   -DBUILD=<build tree> -DOUT=<scratch folder> -DREADELF=<readelf>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/dynamic_entries.cmake)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT}/installed
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the install failed (${rc})")
endif()

set(problems)
# check_tree(ROOT): the ELF files of ROOT/bin and ROOT/lib/zirv.
function(check_tree root)
  file(GLOB candidates LIST_DIRECTORIES false ${root}/bin/* ${root}/lib/zirv/*.so*)
  set(found)
  foreach(f IN LISTS candidates)
    if(IS_SYMLINK ${f})
      continue()
    endif()
    file(READ ${f} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    get_filename_component(name ${f} NAME)
    list(APPEND found ${name})
    dynamic_entries(${f} "RUNPATH|RPATH" paths)
    foreach(path IN LISTS paths)
      # An empty entry: at the start, at the end, or two separators together.
      if(path STREQUAL "" OR path MATCHES "^:|:$|::")
        list(APPEND problems "${f}: an empty entry (the current folder) in [${path}]")
      endif()
      string(REPLACE ":" ";" parts "${path}")
      foreach(part IN LISTS parts)
        if(NOT part STREQUAL "" AND NOT part MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
          list(APPEND problems "${f}: a relative entry \"${part}\" in [${path}]")
        endif()
      endforeach()
    endforeach()
  endforeach()
  # The check must have met the program and the libraries it looks at.
  foreach(needed zirv zirv-render-drawing libzirv_core.so libzirv_store.so libzirv_exports.so)
    if(NOT needed IN_LIST found)
      list(APPEND problems "${root}: ${needed} was not found among the checked files")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

check_tree(${BUILD})
check_tree(${OUT}/installed)
file(REMOVE_RECURSE ${OUT})
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "run paths that lead outside Zirv's own folders:\n${text}")
endif()
