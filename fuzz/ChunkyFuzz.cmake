# The chunky reader walking a whole file as chunkdump does.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/chunkdump/ChunkTree.cpp)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/chunkdump)
