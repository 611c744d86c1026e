# zirv --export from a folder holding planted libraries: one under the name
# of every library the program and its own libraries need (bogus files that
# would stop the program if the loader took them) and, under the name of
# the library the file hash loads when first needed, one whose constructor
# writes a marker file.  The exports succeed and the marker is never written.
#   -DZIRV=<program> -DLIBS=<folder of Zirv's libraries> -DDECOY=<the library with the constructor>
#   -DHASH_LIBRARY=<its run-time name> -DDATA=<test data> -DOUT=<scratch folder> -DREADELF=<readelf>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/dynamic_entries.cmake)
file(REMOVE_RECURSE ${OUT})
set(planted ${OUT}/planted)
file(MAKE_DIRECTORY ${planted})

# The run-time names every program and library of ours asks for.
file(GLOB elves ${ZIRV} ${LIBS}/*.so)
set(names)
foreach(f IN LISTS elves)
  dynamic_entries(${f} NEEDED needed)
  list(APPEND names ${needed})
endforeach()
list(REMOVE_DUPLICATES names)
foreach(needed libQt6Core.so.6 libstdc++.so.6)
  if(NOT needed IN_LIST names)
    message(FATAL_ERROR "${needed} is not among the libraries the program needs: ${names}")
  endif()
endforeach()
# The hash library is loaded when first needed, not at start.
if(HASH_LIBRARY IN_LIST names)
  message(FATAL_ERROR "the program or one of its libraries links ${HASH_LIBRARY} at start")
endif()
foreach(n IN LISTS names)
  if(NOT n MATCHES "^ld-linux" AND NOT n STREQUAL HASH_LIBRARY)
    file(WRITE ${planted}/${n} "not a library\n")
  endif()
endforeach()
file(COPY_FILE ${DECOY} ${planted}/${HASH_LIBRARY})

set(marker ${planted}/planted-library-ran)
foreach(kind xlsx docx)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ZIRV_PLANTED_MARKER=${marker}
                          ${ZIRV} --export ${kind} ${DATA}/example.zirv ${OUT}/example.${kind}
                  WORKING_DIRECTORY ${planted} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zirv --export ${kind} from a folder of planted libraries failed (${rc}): ${err}")
  endif()
  file(READ ${OUT}/example.${kind} head LIMIT 2 HEX)
  if(NOT head STREQUAL "504b")
    message(FATAL_ERROR "zirv --export ${kind}: the file written is not a zip file")
  endif()
  if(EXISTS ${marker})
    message(FATAL_ERROR "zirv --export ${kind} loaded ${HASH_LIBRARY} from the folder it was started in")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT})
