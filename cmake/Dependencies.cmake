find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
if(NOT ES_FUZZ)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
# The expression library from its archive: the shared one loads the Unicode libraries it was built
# with at every start of every program, though no expression here uses them. The C++ runtime comes
# right after it, so that the string code it needs is the runtime's: taken from the first archive of
# ours that has a copy, it would bring that archive's neighbours (the scene reader, in the burner).
find_library(BOOST_REGEX_ARCHIVE NAMES libboost_regex.a boost_regex REQUIRED)
add_library(es_boost_regex INTERFACE)
target_link_libraries(es_boost_regex INTERFACE ${BOOST_REGEX_ARCHIVE} stdc++)
