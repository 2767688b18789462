# The reader is modelinfo's own, built into the target from the tool's folder.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tools/modelinfo/AnimationOnlyFile.cpp)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tools/modelinfo)
target_link_libraries(${target} PRIVATE renderanim)
