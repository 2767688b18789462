find_package(ZLIB REQUIRED)
target_link_libraries(${name} PRIVATE filesystem es_test_chunky ZLIB::ZLIB)
