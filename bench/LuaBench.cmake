# The configuration layer, with the raw Lua C API as its reference.
target_link_libraries(${name} PRIVATE luaconfig)
