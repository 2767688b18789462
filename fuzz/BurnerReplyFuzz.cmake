# The burner messages, from the pipeline library.
target_link_libraries(${target} PRIVATE pipeline)
