# Helpers that every component uses: one static library per component and one test
# executable per component, sources picked up from the component's folders.
find_package(PkgConfig REQUIRED)

# add_module_library(<target> NAMESPACE_DIR <dir> [LIBS ...])
function(add_module_library target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# add_module_test(<target> LIBS ...): every tests/*.cpp of the component in one executable.
function(add_module_test target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT KESTRAVA_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                               ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(KESTRAVA_PCH)
    # GoogleTest and the standard headers every test file pulls in, parsed once per program.
    target_precompile_headers(${target} PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <chrono> <cstdint> <expected> <filesystem>
      <functional> <map> <memory> <optional> <span> <string> <string_view> <vector>)
  endif()
  target_compile_definitions(${target} PRIVATE
    KESTRAVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KESTRAVA_VECTORS_DIR="${PROJECT_SOURCE_DIR}/vault-core/tests/data/vectors")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()
