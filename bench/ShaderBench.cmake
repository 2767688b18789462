# Shader trees in the node box against plain vectors of structs hashed with HashBytes.
target_link_libraries(${name} PRIVATE renderer)
