# Run by the build (cmake -P) in place of GoogleTest's own discovery script: the same discovery, and
# then a test's verdict of skipped comes from its program's exit status alone (SKIP_RETURN_CODE,
# es_tests), never from its output. GoogleTest prints "[  SKIPPED ]" also for each test of a suite
# whose set-up failed, and ctest lets a matching skip expression win over a failing exit status: a
# run in which only set-ups failed would be green with those tests never run.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  message(FATAL_ERROR "TestDiscovery.cmake runs as a script of its own (cmake -P), after the build")
endif()
include("${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake")
file(READ "${CTEST_FILE}" discovered)
set(by_output [=[SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]]=])
string(FIND "${discovered}" "${by_output}" found)
string(FIND "${discovered}" "add_test" tests)
if(found EQUAL -1 AND NOT tests EQUAL -1)
  message(FATAL_ERROR "the discovered tests of '${TEST_EXECUTABLE}' have no skip expression to take out "
                      "(another CMake's discovery): their skips would not be judged by the exit status alone")
endif()
string(REPLACE "${by_output}" "" discovered "${discovered}")
file(WRITE "${CTEST_FILE}" "${discovered}")
