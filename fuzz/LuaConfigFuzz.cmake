# Saved Lua text and LCFG chunks, through the configuration layer.
target_link_libraries(${target} PRIVATE luaconfig)
