# The private PulseAudio of the sound tests, as a CTest fixture: "pulse.setup" starts it,
# "pulse.cleanup" stops it by its PID. Sound tests get the fixture, one resource lock (one sound
# test at a time), the label "pulse" and LUMBRA_TEST_PULSE_DIR, the folder where the setup leaves
# the server's address.
set(LUMBRA_PULSE_SERVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/pulse-server.sh)
set(LUMBRA_PULSE_DIR ${CMAKE_BINARY_DIR}/pulse)

add_test(NAME pulse.setup COMMAND ${LUMBRA_PULSE_SERVER_SCRIPT} setup ${LUMBRA_PULSE_DIR})
add_test(NAME pulse.cleanup COMMAND ${LUMBRA_PULSE_SERVER_SCRIPT} cleanup ${LUMBRA_PULSE_DIR})
set_tests_properties(pulse.setup PROPERTIES FIXTURES_SETUP pulse RESOURCE_LOCK pulse LABELS pulse)
set_tests_properties(pulse.cleanup PROPERTIES FIXTURES_CLEANUP pulse RESOURCE_LOCK pulse
                                              LABELS pulse)

# lumbra_pulse_tests(<test>...): gives existing CTest tests the private server.
function(lumbra_pulse_tests)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED pulse RESOURCE_LOCK pulse LABELS pulse
                                          ENVIRONMENT "LUMBRA_TEST_PULSE_DIR=${LUMBRA_PULSE_DIR}")
endfunction()

# lumbra_add_pulse_test(<name> SOURCES <files...> LIBS <targets...>): a GoogleTest binary whose
# every case gets the private server.
function(lumbra_add_pulse_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumbra_common_testing GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES FIXTURES_REQUIRED pulse RESOURCE_LOCK pulse LABELS pulse
                                  ENVIRONMENT "LUMBRA_TEST_PULSE_DIR=${LUMBRA_PULSE_DIR}")
endfunction()
