hzn_library(legal_texts
  SOURCES src/hzn/legal_texts.h src/hzn/legal_texts.cpp
  DEPS hzn_core Qt6::Core ${CMAKE_DL_LIBS})
hzn_library(notices
  SOURCES src/hzn/notices.h src/hzn/notices.cpp
  DEPS hzn_legal_texts hzn_brand Qt6::Core ${CMAKE_DL_LIBS})

# The legal documents lie in "legal" beside the legal-texts library.
set(HZN_LEGAL_DOCS TERMS_OF_USE.md PRIVACY_POLICY.md USER_DATA_POLICY.md SECURITY_POLICY.md)
set(legal_out)
foreach(doc IN LISTS HZN_LEGAL_DOCS)
  add_custom_command(OUTPUT ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/legal/${doc}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/legal/${doc} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/legal/${doc}
    DEPENDS ${CMAKE_SOURCE_DIR}/legal/${doc})
  list(APPEND legal_out ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/legal/${doc})
  install(FILES legal/${doc} DESTINATION lib/zirv/legal)
endforeach()

# The open-source notices, generated from the packages the build uses, beside the program.
set(HZN_NOTICE_PACKAGES libqt6core6 libqt6gui6 libqt6widgets6 libqt6pdf6 nlohmann-json3-dev scowl
    libxlsxwriter4 libzip4 zlib1g libstdc++6)
list(JOIN HZN_NOTICE_PACKAGES "," notice_packages)
set(notices_out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/THIRD_PARTY_NOTICES.txt)
add_custom_command(OUTPUT ${notices_out}
  COMMAND ${CMAKE_COMMAND} -DOUT=${notices_out} -DPACKAGES=${notice_packages}
          -P ${CMAKE_SOURCE_DIR}/packaging/third_party_notices.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/third_party_notices.cmake)
add_custom_target(legal_files ALL DEPENDS ${legal_out} ${notices_out})
install(FILES ${notices_out} DESTINATION bin)

hzn_test(legal
  SOURCES tests/legal/test_legal.cpp
  DEPS hzn_legal_texts hzn_notices)
if(TARGET test_legal)
  add_dependencies(test_legal legal_files)
endif()

# An installed copy keeps the same layout.
if(HZN_TESTS)
  add_test(NAME legal_install
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/tests/legal/check_install.cmake)
endif()
