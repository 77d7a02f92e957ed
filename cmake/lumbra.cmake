# lumbra_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest binary; its cases are listed to CTest when the tests run, not at build time.
function(lumbra_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumbra_common_testing GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  # GoogleTest's headers dominate the compile time of a test file; parse them once per binary.
  # Sources a test binary borrows from outside a tests folder compile as they do in their library:
  # alone and without those headers (with them GCC 12 sees out-of-bounds copies that are not).
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <filesystem> <string>
                            <vector>)
  foreach(source ${ARG_SOURCES})
    if(NOT source MATCHES "/tests/|^tests/")
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                                       SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "LUMBRA_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# lumbra_module_sources(<var> <dir>): every .cpp below <dir>, so that new files need no CMake edit.
function(lumbra_module_sources var dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${var} ${found} PARENT_SCOPE)
endfunction()
