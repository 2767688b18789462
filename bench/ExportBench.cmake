# The exporter's exact-equality weld, with meshoptimizer's vertex remap as its reference; the whole
# export of a scene file, with assimp's own import of that file as its reference.
find_library(MESHOPTIMIZER_LIBRARY meshoptimizer REQUIRED)
target_link_libraries(${name} PRIVATE exporter max ${MESHOPTIMIZER_LIBRARY})
