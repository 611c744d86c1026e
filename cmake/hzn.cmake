# Run paths.  The loader reads an empty entry of a run path as the current
# folder and a relative one from it: a library planted in the folder a user
# starts Zirv from would be loaded into the program.  Every entry is
# therefore $ORIGIN-based.  CMake's own build-tree run path ends in empty
# entries (the room it keeps to write the installed path over it), so the
# build tree gets the installed run paths and the installed layout instead
# (see CMAKE_LIBRARY_OUTPUT_DIRECTORY) and nothing is rewritten at install.
#   programs, in bin:         $ORIGIN/../lib/zirv
#   libraries, in lib/zirv:   $ORIGIN (see hzn_library)
# Libraries outside the tree are found where the system's loader looks.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib/zirv")
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH OFF)

# hzn_library(NAME SOURCES files... DEPS targets... [QT])
#   One shared library per module, named hzn_NAME, with src/ on its include path.
# While several people add libraries at once, a source named by a fragment may
# not exist yet: outside CI such sources are left out with a warning; in CI
# (environment variable CI set) a missing source stops the configuration.
function(hzn_existing out)
  set(kept)
  foreach(f IN LISTS ARGN)
    if(IS_ABSOLUTE "${f}")
      set(full "${f}")
    else()
      set(full "${CMAKE_SOURCE_DIR}/${f}")
    endif()
    if(EXISTS "${full}" OR DEFINED ENV{CI})
      list(APPEND kept "${f}")
    else()
      message(WARNING "left out, not written yet: ${f}")
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

function(hzn_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  hzn_existing(A_SOURCES ${A_SOURCES})
  add_library(hzn_${name} SHARED ${A_SOURCES})
  target_include_directories(hzn_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(hzn_${name} PUBLIC ${A_DEPS})
  if(HZN_LIBRARY_LINK_OPTIONS)
    target_link_options(hzn_${name} PRIVATE ${HZN_LIBRARY_LINK_OPTIONS})
  endif()
  # The libraries are together in lib/zirv: each finds the others beside
  # itself (the program's own path, $ORIGIN/../lib/zirv, would lead a
  # library to lib/lib/zirv).
  set_target_properties(hzn_${name} PROPERTIES OUTPUT_NAME zirv_${name} INSTALL_RPATH "$ORIGIN")
  install(TARGETS hzn_${name} LIBRARY DESTINATION lib/zirv)
endfunction()

# hzn_test(NAME SOURCES files... DEPS targets... [GUI])
#   One GoogleTest program per group of tests, run by CTest.
#   GUI tests run on the offscreen platform unless a display is forced.
function(hzn_test name)
  if(NOT HZN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "GUI" "" "SOURCES;DEPS;LABELS" ${ARGN})
  hzn_existing(A_SOURCES ${A_SOURCES})
  if(NOT A_SOURCES)
    return()
  endif()
  add_executable(test_${name} ${A_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} hzn_testsupport GTest::gtest)
  add_test(NAME ${name} COMMAND test_${name})
  set(env "HZN_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data" "HZN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(A_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" LABELS "${A_LABELS}" TIMEOUT 600)
endfunction()
