# hzn.spell: speller, vocabulary, personal dictionary, places of worksheet text.
hzn_library(spell
  SOURCES src/hzn/spell.h src/hzn/spell.cpp
  DEPS hzn_core hzn_model hzn_columns hzn_lists hzn_study Qt6::Core ${CMAKE_DL_LIBS})

# The English word list "spell/en.tsv" beside the spell library, built from SCOWL.
set(HZN_SCOWL_DIR /usr/share/dict/scowl CACHE PATH "Folder of the SCOWL word lists")
set(HZN_SPELL_DATA ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/spell/en.tsv)
if(EXISTS ${HZN_SCOWL_DIR}/english-words.10)
  add_executable(spell_wordlist tools/spell_wordlist.cpp)
  target_link_libraries(spell_wordlist PRIVATE Qt6::Core)
  file(GLOB _hzn_scowl_inputs ${HZN_SCOWL_DIR}/english-words.* ${HZN_SCOWL_DIR}/american-words.*
       ${HZN_SCOWL_DIR}/british-words.* ${HZN_SCOWL_DIR}/english-contractions.*)
  add_custom_command(OUTPUT ${HZN_SPELL_DATA}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/spell
    COMMAND spell_wordlist ${HZN_SCOWL_DIR} ${HZN_SPELL_DATA}
    DEPENDS spell_wordlist ${_hzn_scowl_inputs}
    COMMENT "Building the English word list")
  add_custom_target(spell_data ALL DEPENDS ${HZN_SPELL_DATA})
  add_dependencies(hzn_spell spell_data)
  install(FILES ${HZN_SPELL_DATA} DESTINATION lib/zirv/spell)
  set(HZN_HAVE_SPELL_DATA ON)
elseif(DEFINED ENV{CI})
  message(FATAL_ERROR "SCOWL word lists not found in ${HZN_SCOWL_DIR} (package scowl)")
else()
  message(WARNING "SCOWL word lists not found in ${HZN_SCOWL_DIR}: spelling is off (package scowl)")
  set(HZN_HAVE_SPELL_DATA OFF)
endif()

hzn_test(spell
  SOURCES tests/spell/test_spell.cpp tests/spell/test_places.cpp
  DEPS hzn_spell hzn_study hzn_columns hzn_lists hzn_testkit)
if(TARGET test_spell AND HZN_HAVE_SPELL_DATA)
  target_compile_definitions(test_spell PRIVATE HZN_HAVE_SPELL_DATA=1)
endif()
