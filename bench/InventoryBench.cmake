target_link_libraries(${name} PRIVATE core filesystem)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
