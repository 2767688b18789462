find_package(ZLIB REQUIRED)
target_link_libraries(${name} PRIVATE core ZLIB::ZLIB)
