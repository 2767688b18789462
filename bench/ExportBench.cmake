# The exporter's exact-equality weld, with meshoptimizer's vertex remap as its reference.
find_library(MESHOPTIMIZER_LIBRARY meshoptimizer REQUIRED)
target_link_libraries(${name} PRIVATE exporter ${MESHOPTIMIZER_LIBRARY})
