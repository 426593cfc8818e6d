# Run after a test program is built: writes the add_test lines of the GoogleTest suites it holds.
# -D PROGRAM=<test program> -D OUT=<file to write> -D WORKING_DIR=<folder the tests run in>
# -D DISPLAY_SUITES=<cmake/display_suites.txt> -D SUITES_PER_TEST=<suites in one process>
# The long suites of long_suites.txt beside this script run in parts of their own (see there).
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
set(suites "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Typed/0.  # TypeParam = ..."); test
  # lines are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(tests_of_${suite} 0)
  elseif(line MATCHES "^  [A-Za-z0-9_/]")
    math(EXPR tests_of_${suite} "${tests_of_${suite}} + 1")
  endif()
endforeach()
list(LENGTH suites count)
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no tests")
endif()

# A sanitizer build's program takes about a second to start, more than most suites take to run:
# small suites share a process, up to SUITES_PER_TEST of them (and 40 tests) in listing order,
# as one test named `program:SuiteA,SuiteB,...` (so that `ctest -R Suite` still picks a suite).
# Display suites and those that start a browser run alone.
if(NOT SUITES_PER_TEST)
  set(SUITES_PER_TEST 1)
endif()
set(text "")
set(batch "")
set(batch_tests 0)
# emit_test(<members> <display> [<part> <parts> <cost>]): one test of the suites, or part <part>
# of <parts> of one long suite (GoogleTest's sharding gives each part its share of the suite's
# tests, every test to one part), which starts before the tests of a lower cost.
function(emit_test members)
  list(JOIN members "," joined)
  list(JOIN members ".*:" filter)
  set(name "${program_name}:${joined}")
  if(ARGC GREATER 2 AND ARGV3 GREATER 1)
    string(APPEND name "#${ARGV2}/${ARGV3}")
  endif()
  set(out "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}.*]==])\n")
  string(APPEND out
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] TIMEOUT 1200)\n")
  if(ARGC GREATER 2)
    string(APPEND out "set_tests_properties([==[${name}]==] PROPERTIES COST ${ARGV4})\n")
  endif()
  if(ARGC GREATER 2 AND ARGV3 GREATER 1)
    math(EXPR shard "${ARGV2} - 1")
    string(APPEND out "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT "
                      "[==[GTEST_TOTAL_SHARDS=${ARGV3};GTEST_SHARD_INDEX=${shard}]==])\n")
  endif()
  list(GET members 0 first)
  set(labels "")
  # Suites that start a real browser can be picked or left out together: ctest -L chromium.
  if(first MATCHES "Chromium")
    list(APPEND labels chromium)
  endif()
  # Suites that start a real X display hold one of the display slots while they run (CTest's
  # resource groups; the slots are in build/<preset>/display-slots.json). They cannot share a slot,
  # so they start first (a higher COST) and the other tests fill the other jobs around them: left
  # to the end, a few display suites in a row would run on one slot while the other jobs idle.
  if(ARGV1)
    list(APPEND labels display)
    string(APPEND out
      "set_tests_properties([==[${name}]==] PROPERTIES RESOURCE_GROUPS displays:1 COST 1000)\n")
  endif()
  if(labels)
    string(APPEND out "set_tests_properties([==[${name}]==] PROPERTIES LABELS \"${labels}\")\n")
  endif()
  set(text "${text}${out}" PARENT_SCOPE)
endfunction()
set(display_patterns "")
if(DISPLAY_SUITES)
  file(STRINGS ${DISPLAY_SUITES} display_patterns REGEX "^[^#]")
endif()
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/long_suites.txt long_lines REGEX "^[^#]")
foreach(suite IN LISTS suites)
  set(parts 0)
  foreach(line IN LISTS long_lines)
    if(line MATCHES "^([^ ]+) +([0-9]+) +([0-9]+)$")
      set(pattern ${CMAKE_MATCH_1})
      set(line_parts ${CMAKE_MATCH_2})
      set(line_cost ${CMAKE_MATCH_3})
      if(suite MATCHES "${pattern}")
        set(parts ${line_parts})
        set(cost ${line_cost})
      endif()
    endif()
  endforeach()
  if(parts GREATER 0)
    foreach(part RANGE 1 ${parts})
      emit_test("${suite}" FALSE ${part} ${parts} ${cost})
    endforeach()
    continue()
  endif()
  set(display FALSE)
  foreach(pattern IN LISTS display_patterns)
    if(suite MATCHES "${pattern}")
      set(display TRUE)
    endif()
  endforeach()
  if(display OR suite MATCHES "Chromium")
    emit_test("${suite}" ${display})
    continue()
  endif()
  list(LENGTH batch in_batch)
  math(EXPR after "${batch_tests} + ${tests_of_${suite}}")
  if(in_batch GREATER_EQUAL SUITES_PER_TEST OR (in_batch GREATER 0 AND after GREATER 40))
    emit_test("${batch}" FALSE)
    set(batch "")
    set(batch_tests 0)
  endif()
  list(APPEND batch ${suite})
  math(EXPR batch_tests "${batch_tests} + ${tests_of_${suite}}")
endforeach()
if(batch)
  emit_test("${batch}" FALSE)
endif()
file(WRITE ${OUT} "${text}")
