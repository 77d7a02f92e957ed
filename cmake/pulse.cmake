# The private PulseAudio of the sound tests, as a CTest fixture: "pulse.setup" starts it,
# "pulse.cleanup" stops it by its PID. Sound tests get the fixture, one resource lock (one sound
# test at a time), the label "pulse" and LUMBRA_TEST_PULSE_DIR, the folder where the setup leaves
# the server's address.
#
# Every sound test runs a second time against a private PipeWire with its Pulse server (the one
# Debian's desktops play through), as the fixture "pipewire" (cmake/pipewire-server.sh), named
# with the prefix "pipewire." and labelled "pulse" too; it is left out when the three PipeWire
# programs are not installed.
set(LUMBRA_PULSE_SERVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/pulse-server.sh)
set(LUMBRA_PULSE_DIR ${CMAKE_BINARY_DIR}/pulse)
set(LUMBRA_PIPEWIRE_SERVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/pipewire-server.sh)
set(LUMBRA_PIPEWIRE_DIR ${CMAKE_BINARY_DIR}/pipewire)

add_test(NAME pulse.setup COMMAND ${LUMBRA_PULSE_SERVER_SCRIPT} setup ${LUMBRA_PULSE_DIR})
add_test(NAME pulse.cleanup COMMAND ${LUMBRA_PULSE_SERVER_SCRIPT} cleanup ${LUMBRA_PULSE_DIR})
set_tests_properties(pulse.setup PROPERTIES FIXTURES_SETUP pulse RESOURCE_LOCK pulse LABELS pulse)
set_tests_properties(pulse.cleanup PROPERTIES FIXTURES_CLEANUP pulse RESOURCE_LOCK pulse
                                              LABELS pulse)

find_program(LUMBRA_PIPEWIRE pipewire)
find_program(LUMBRA_WIREPLUMBER wireplumber)
find_program(LUMBRA_PIPEWIRE_PULSE pipewire-pulse)
if(LUMBRA_PIPEWIRE AND LUMBRA_WIREPLUMBER AND LUMBRA_PIPEWIRE_PULSE)
  set(LUMBRA_HAVE_PIPEWIRE ON)
  add_test(NAME pipewire.setup COMMAND ${LUMBRA_PIPEWIRE_SERVER_SCRIPT} setup ${LUMBRA_PIPEWIRE_DIR})
  add_test(NAME pipewire.cleanup
           COMMAND ${LUMBRA_PIPEWIRE_SERVER_SCRIPT} cleanup ${LUMBRA_PIPEWIRE_DIR})
  set_tests_properties(pipewire.setup PROPERTIES FIXTURES_SETUP pipewire RESOURCE_LOCK pulse
                                                 LABELS pulse)
  set_tests_properties(pipewire.cleanup PROPERTIES FIXTURES_CLEANUP pipewire RESOURCE_LOCK pulse
                                                   LABELS pulse)
else()
  set(LUMBRA_HAVE_PIPEWIRE OFF)
  message(STATUS "pipewire, wireplumber or pipewire-pulse not found: the sound tests run on "
                 "PulseAudio only")
endif()

# lumbra_pulse_tests(<test>...): gives existing CTest tests the private server.
function(lumbra_pulse_tests)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED pulse RESOURCE_LOCK pulse LABELS pulse
                                          ENVIRONMENT "LUMBRA_TEST_PULSE_DIR=${LUMBRA_PULSE_DIR}")
endfunction()

# lumbra_pipewire_tests(<test>...): the same for tests made to run on the private PipeWire.
function(lumbra_pipewire_tests)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED pipewire RESOURCE_LOCK pulse
                                          LABELS pulse
                                          ENVIRONMENT "LUMBRA_TEST_PULSE_DIR=${LUMBRA_PIPEWIRE_DIR}")
endfunction()

# lumbra_add_pulse_test(<name> SOURCES <files...> LIBS <targets...>): a GoogleTest binary whose
# every case gets the private server, and once more the private PipeWire.
function(lumbra_add_pulse_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumbra_common_testing GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES FIXTURES_REQUIRED pulse RESOURCE_LOCK pulse LABELS pulse
                                  ENVIRONMENT "LUMBRA_TEST_PULSE_DIR=${LUMBRA_PULSE_DIR}")
  if(LUMBRA_HAVE_PIPEWIRE)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX pipewire.
                         PROPERTIES FIXTURES_REQUIRED pipewire RESOURCE_LOCK pulse
                                    LABELS pulse
                                    ENVIRONMENT "LUMBRA_TEST_PULSE_DIR=${LUMBRA_PIPEWIRE_DIR}")
  endif()
endfunction()
