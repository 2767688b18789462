# The pipeline library, over the file system.
target_link_libraries(${target} PRIVATE pipeline)
