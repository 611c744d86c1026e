# Installs the build into a scratch prefix and checks that the legal documents
# lie beside the legal-texts library and the notices beside the program.
set(prefix ${BUILD}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(f lib/zirv/libzirv_legal_texts.so lib/zirv/legal/TERMS_OF_USE.md lib/zirv/legal/PRIVACY_POLICY.md
          lib/zirv/legal/USER_DATA_POLICY.md lib/zirv/legal/SECURITY_POLICY.md bin/THIRD_PARTY_NOTICES.txt)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "missing from the installed copy: ${f}")
  endif()
endforeach()
file(REMOVE_RECURSE ${prefix})
message(STATUS "installed copy complete")
