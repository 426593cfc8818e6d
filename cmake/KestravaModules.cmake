# Helpers that every component uses: one static library per component and one test
# executable per component, sources picked up from the component's folders.
find_package(PkgConfig REQUIRED)
set(KESTRAVA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Sources that a unity batch must leave out (see the top-level CMakeLists.txt), relative to the
# project's folder.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unity_alone.txt KESTRAVA_UNITY_ALONE REGEX "^[^#]")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/unity_alone.txt)

# keep_alone_in_unity(<sources>): marks those of the list above.
function(keep_alone_in_unity)
  foreach(src IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(rel IN_LIST KESTRAVA_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# kestrava_heavy_compiles(<targets>): their compile steps go into the heavy job pool (see the
# top-level CMakeLists.txt).
function(kestrava_heavy_compiles)
  if(KESTRAVA_HEAVY_POOL)
    set_property(TARGET ${ARGN} PROPERTY JOB_POOL_COMPILE ${KESTRAVA_HEAVY_POOL})
  endif()
endfunction()

# kestrava_runs_programs(<target> <programs>): the target's tests start those programs. With Ninja
# only the link of the test program waits for them, so that its compiles run beside theirs (a
# target-level dependency would hold every compile of the target back until the programs are
# linked); a library passes the wait on to whatever links it.
function(kestrava_runs_programs target)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    add_dependencies(${target} ${ARGN})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  set(property LINK_DEPENDS)
  if(type STREQUAL "STATIC_LIBRARY")
    set(property INTERFACE_LINK_DEPENDS)
  endif()
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY ${property} $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# add_module_library(<target> NAMESPACE_DIR <dir> [LIBS ...])
function(add_module_library target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${target} STATIC ${sources})
  keep_alone_in_unity(${sources})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# kestrava_test_code(<targets>): the targets hold only test code (the test programs, their shared
# precompiled header, the support only tests use). UBSan's null and alignment checks are most of
# its compile time, and in test code they add little: AddressSanitizer still stops at a null
# dereference. The option sits on each target, so its precompiled header is made with it and stays
# usable. Every product library and program keeps the full checks.
function(kestrava_test_code)
  if(KESTRAVA_SANITIZE)
    target_compile_options(${ARGN} PRIVATE -fno-sanitize=null,alignment)
  endif()
endfunction()

# The GoogleTest and standard headers every test file pulls in.
set(KESTRAVA_TEST_PCH_HEADERS
    <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <chrono> <cstdint> <expected> <filesystem>
    <functional> <map> <memory> <optional> <span> <string> <string_view> <vector>)

# The test programs whose flags match share one precompiled header, made by a target of its own
# that defines nothing beyond GoogleTest's macros: g++ takes the header for a compile with more
# macros as long as the headers do not name them, so each program's own definitions do not get
# in the way. Made once per build rather than once per program (about 6 s and 120 MB each).
function(kestrava_shared_test_pch out)
  if(NOT TARGET kestrava_test_pch)
    file(WRITE ${CMAKE_BINARY_DIR}/kestrava_test_pch.cpp "// The shared test header's own source.\n")
    add_library(kestrava_test_pch OBJECT ${CMAKE_BINARY_DIR}/kestrava_test_pch.cpp)
    target_link_libraries(kestrava_test_pch PRIVATE GTest::gtest GTest::gmock)
    set_target_properties(kestrava_test_pch PROPERTIES UNITY_BUILD OFF)
    kestrava_test_code(kestrava_test_pch)
    target_precompile_headers(kestrava_test_pch PRIVATE ${KESTRAVA_TEST_PCH_HEADERS})
  endif()
  set(${out} kestrava_test_pch PARENT_SCOPE)
endfunction()

# add_module_test(<target> [OWN_PCH] LIBS ...): every tests/*.cpp of the component in one
# executable. OWN_PCH: the program's flags differ from the shared header's (position-independent
# code, -pthread, Qt's definitions) or it adds headers of its own, so it makes its own.
function(add_module_test target)
  cmake_parse_arguments(ARG "OWN_PCH" "" "LIBS" ${ARGN})
  if(NOT KESTRAVA_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(${target} ${sources})
  kestrava_heavy_compiles(${target})
  kestrava_test_code(${target})
  keep_alone_in_unity(${sources})
  # tests/support: what every component's tests share (the waits and the test-wide time factor).
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                               ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                               ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(KESTRAVA_PCH AND ARG_OWN_PCH)
    target_precompile_headers(${target} PRIVATE ${KESTRAVA_TEST_PCH_HEADERS})
  elseif(KESTRAVA_PCH)
    kestrava_shared_test_pch(pch_target)
    target_precompile_headers(${target} REUSE_FROM ${pch_target})
  endif()
  target_compile_definitions(${target} PRIVATE
    KESTRAVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KESTRAVA_VECTORS_DIR="${PROJECT_SOURCE_DIR}/vault-core/tests/data/vectors")
  if(KESTRAVA_SANITIZE)
    # Under the sanitizers a test program's start-up (relocating and registering millions of
    # instrumented globals) outweighs most tests; a fixed-address program skips the relocations.
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  add_suite_tests(${target})
endfunction()

# add_suite_tests(<target>): CTest tests for the GoogleTest suites of the program, listed after
# each build. A process per suite or a few small suites rather than per test: the start-up above
# is paid once for all of their tests (cmake/list_suites.cmake). `ctest -R Suite` picks a suite
# (tests are named `program:Suite` or `program:Suite,Other,...`, the parts of a long suite
# `program:Suite#1/2` and so on); `--gtest_filter` picks a test.
function(add_suite_tests target)
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUT=${suites_file}
            -D WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D DISPLAY_SUITES=${KESTRAVA_CMAKE_DIR}/display_suites.txt
            -D SUITES_PER_TEST=${KESTRAVA_SUITES_PER_TEST}
            -P ${KESTRAVA_CMAKE_DIR}/list_suites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  # A change to the list of display or long suites lists the suites again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KESTRAVA_CMAKE_DIR}/display_suites.txt
                                                             ${KESTRAVA_CMAKE_DIR}/long_suites.txt)
  file(WRITE ${include_file}
       "if(EXISTS \"${suites_file}\")\n"
       "  include(\"${suites_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
