# Vertex-set filling against plain interleaved loops and memcpy in one binary.
target_link_libraries(${name} PRIVATE renderer)
