# The memory library against glibc's allocator and mimalloc in one binary.
find_library(MIMALLOC_LIBRARY NAMES mimalloc REQUIRED)
find_path(MIMALLOC_INCLUDE_DIR NAMES mimalloc.h REQUIRED)
target_include_directories(${name} PRIVATE ${MIMALLOC_INCLUDE_DIR})
target_link_libraries(${name} PRIVATE core ${MIMALLOC_LIBRARY} Threads::Threads)
