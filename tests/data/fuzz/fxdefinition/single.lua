fx = { style = "STYLE_BEAM", properties = { { name = "Sub", type = "VARTYPE_STRING", value = "fuzz.lua" }, { name = "Texture", type = "VARTYPE_STRING", value = "a\\b.LUA" } } }
