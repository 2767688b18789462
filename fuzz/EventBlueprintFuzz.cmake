target_link_libraries(${target} PRIVATE renderanim)
# The model the tests read event-blueprint files into.
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
