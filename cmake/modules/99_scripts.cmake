# The README's two commands, run one after the other in one fresh copy.
if(HZN_TESTS)
  add_test(NAME scripts_test_after_run
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/check_test_after_run.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(scripts_test_after_run PROPERTIES TIMEOUT 300)
endif()
