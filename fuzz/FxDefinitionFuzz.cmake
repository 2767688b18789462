# Effect types through the manager, with the small effect kind of the tests.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fx/FXTestKind.cpp)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fx)
target_link_libraries(${target} PRIVATE renderanim)
