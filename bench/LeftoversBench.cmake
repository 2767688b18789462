# The whole write through the file system library, which judges the leftovers of its folder first.
target_link_libraries(${name} PRIVATE filesystem)
