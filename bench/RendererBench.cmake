# Vertex-set filling against plain interleaved loops and memcpy, and shader trees in the node box
# against plain vectors of structs hashed with HashBytes, in one binary.
target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/RendererShaderTrees.cpp)
target_link_libraries(${name} PRIVATE renderer)
