# Flags that make the program start faster: the dynamic linker has fewer
# symbols to look up and fewer libraries to search.
#   -fvisibility-inlines-hidden  inline member functions are not exported
#   --as-needed                  a library is recorded only where it is used
#   -O1, --hash-style=gnu        smaller, faster symbol hash tables
# Our own shared libraries also bind calls to their own functions within
# themselves (-Bsymbolic-functions, see hzn_library); Qt's are left as they are.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
  add_link_options(LINKER:-O1 LINKER:--as-needed LINKER:--hash-style=gnu)
  set(HZN_LIBRARY_LINK_OPTIONS LINKER:-Bsymbolic-functions)
endif()

# hzn_system_libraries_first(TARGET)
#   The dynamic linker looks every symbol up in the program's libraries in
#   the order the program names them, its own first.  Qt and most system
#   libraries bind every symbol at load, their references to themselves
#   among them; named first, the run-time, Qt and the other libraries from
#   outside answer those look-ups before the search reaches the program's
#   own libraries, instead of after all of them.  Only the order changes:
#   no library is added that the program did not load already.
function(hzn_system_libraries_first target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  set(first $<TARGET_FILE:Qt6::Widgets> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Core>)
  target_link_options(${target} BEFORE PRIVATE
    LINKER:--push-state,--no-as-needed
    ${first} -lstdc++ -l:libm.so.6 -lgcc_s -l:libc.so.6
    LINKER:--pop-state)
endfunction()
