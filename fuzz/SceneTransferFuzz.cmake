# The host scene handed over by a reading child, from the host stand-in.
target_link_libraries(${target} PRIVATE max)
