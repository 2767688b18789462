local m = { 0, 1, 2, 3 } m.__index = getmetatable fx = { style = 'STYLE_RING', properties = { { name = 'Path', type = 'VARTYPE_ARRAY_TIMEVECTOR3', value = setmetatable({}, m) } } }
