# Run after a test program is built: writes one add_test per GoogleTest suite it holds.
# -D PROGRAM=<test program> -D OUT=<file to write> -D WORKING_DIR=<folder the tests run in>
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
                WORKING_DIRECTORY ${WORKING_DIR}
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result
                TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${errors}")
endif()

# Suites of one name may live in two programs: the test's name carries the program's.
get_filename_component(program_name ${PROGRAM} NAME)
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
set(count 0)
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Typed/0.  # TypeParam = ..."); test
  # lines are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite ${CMAKE_MATCH_1})
    set(name "${program_name}:${suite}")
    string(APPEND text
      "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] TIMEOUT 1200)\n")
    # Suites that start a real browser can be picked or left out together: ctest -L chromium.
    if(suite MATCHES "Chromium")
      string(APPEND text "set_tests_properties([==[${name}]==] PROPERTIES LABELS chromium)\n")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no tests")
endif()
file(WRITE ${OUT} "${text}")
