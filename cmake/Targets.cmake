# es_library(NAME [DEPS lib...] [SOURCES_FROM dir...])
# One static library from every .cpp in the calling folder (and any extra folders). The calling
# folder and SOURCES_FROM rank from the bottom up: each includes none listed after it.
function(es_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES_FROM;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(extra ${ARG_SOURCES_FROM})
    file(GLOB_RECURSE more CONFIGURE_DEPENDS ${extra}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  add_library(${name} STATIC ${srcs})
  # Only the library's own root (src/ or shim/); the roots of what it stands on come with its
  # dependencies, so that a folder can include only what it declares (tools/check_layers.sh).
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" root "${rel}")
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE es_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# The sanitizer run leaves the scene reader library's own leaks out (tests/lsan.supp). LSAN_OPTIONS
# ends a bare value at a blank, ':' or ',', so the path goes in double quotes (which no folder CMake
# configures in holds).
set(ES_LSAN_OPTIONS "suppressions=\"${CMAKE_SOURCE_DIR}/tests/lsan.supp\"")

# The exit status with which a test program run by ctest says that every test it ran skipped by
# choice (GTEST_SKIP) and nothing failed (support/TestMain.cpp); ctest counts only that as skipped.
set(ES_SKIPPED_STATUS 77)

# es_tests(NAME LIBS...): one GoogleTest program from every *Test.cpp in the calling folder.
# The time limit of a test only ends one that hangs: a loaded machine takes many times the usual.
# The discovery is GoogleTest's, less its skip by output (cmake/TestDiscovery.cmake).
function(es_tests name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  es_test_program(${name} SOURCES ${srcs} LIBS ${ARGN})
endfunction()

# es_test_program(NAME SOURCES file... [LIBS lib...]): a GoogleTest program of the given sources, its
# tests registered with ctest as es_tests does.
function(es_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} es_test_support GTest::gtest GTest::gmock es_warnings)
  target_compile_definitions(${name} PRIVATE ES_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
  set(_GOOGLETEST_DISCOVER_TESTS_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/TestDiscovery.cmake)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 600 EXTRA_ARGS --es_skipped_status=${ES_SKIPPED_STATUS}
                       PROPERTIES TIMEOUT 1200 SKIP_RETURN_CODE ${ES_SKIPPED_STATUS}
                       ENVIRONMENT "LSAN_OPTIONS=${ES_LSAN_OPTIONS}")
endfunction()

# es_tool(NAME LIBS...): one program from every .cpp in the calling folder.
function(es_tool name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} es_warnings)
  set_property(GLOBAL APPEND PROPERTY ES_TOOLS ${name})
endfunction()

# es_unhurried_tool(TEST TOOL): a copy of the program TOOL in the test program TEST's build folder
# (unhurried/TOOL/TOOL, laid out as the build's tools are), with a runoptions.cfg beside it that lifts the burner's waits (connect, each reply,
# the session) to a time no burn meets however busy the machine is. Tests start it in place of the
# program itself; a test of a limit gives its own on the command line, which wins over the file.
# The shipped program and its folder are left as they are. The copy's path is ES_<TOOL>_TOOL in TEST.
function(es_unhurried_tool test tool)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unhurried/${tool})
  set(copy ${dir}/${tool})
  file(WRITE ${dir}/runoptions.cfg "-burnerconnect 3600\n-burnerreply 3600\n-burnertime 3600\n")
  # VERBATIM: the names reach the copy as they are, whatever a checkout's folder is named.
  add_custom_command(OUTPUT ${copy} DEPENDS ${tool}
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${tool}> ${copy} VERBATIM)
  add_custom_target(${test}_unhurried_${tool} DEPENDS ${copy})
  add_dependencies(${test} ${test}_unhurried_${tool})
  string(TOUPPER ${tool} upper)
  target_compile_definitions(${test} PRIVATE ES_${upper}_TOOL="${copy}")
endfunction()
