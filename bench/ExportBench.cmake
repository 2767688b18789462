# The exporter's exact-equality weld, with meshoptimizer's vertex remap as its reference; the whole
# export of a scene file, with assimp's own import of that file as its reference, in process and
# as separate processes (the export tool against a program that only imports with assimp).
find_library(MESHOPTIMIZER_LIBRARY meshoptimizer REQUIRED)
target_link_libraries(${name} PRIVATE exporter max ${MESHOPTIMIZER_LIBRARY})
pkg_check_modules(ASSIMP_REFERENCE REQUIRED IMPORTED_TARGET assimp)
add_executable(ExportBenchReference ${CMAKE_CURRENT_SOURCE_DIR}/ExportBenchReference.cpp)
target_link_libraries(ExportBenchReference PRIVATE PkgConfig::ASSIMP_REFERENCE es_warnings)
set_target_properties(ExportBenchReference PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(${name} ExportBenchReference export)
target_compile_definitions(${name} PRIVATE ES_EXPORT_TOOL="$<TARGET_FILE:export>"
                                           ES_EXPORT_REFERENCE="$<TARGET_FILE:ExportBenchReference>")
