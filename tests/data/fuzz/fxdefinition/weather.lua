fxtypes = {
  { effect = "root", fx = { style = "STYLE_WEATHER", properties = {
    { name = "Particle_Fx", type = "VARTYPE_STRING", value = "drop" },
    { name = "Emitter_Loop", type = "VARTYPE_BOOL", value = 1 },
    { name = "Emitter_Duration", type = "VARTYPE_FLOAT", value = 0.3 },
    { name = "Emitter_Rate", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 400, 1, 400 } },
    { name = "Particle_Ghosts", type = "VARTYPE_INT", value = 3 },
    { name = "Particle_Buoyancy", type = "VARTYPE_FLOAT", value = 0.5 },
    { name = "Wind", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 3e38, 0, 0 }, entry_01 = { 1, 0, -50, 0 } } },
    { name = "Emitter_Drag", type = "VARTYPE_FLOAT", value = 0 },
    { name = "Emitter_Direction", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 3e38, 0, 0 }, entry_01 = { 1, 0, -1, 0 } } },
  } } },
  { effect = "root>drop", fx = { style = "STYLE_BEAM", properties = {
    { name = "Duration", type = "VARTYPE_FLOAT", value = 2 },
  } } },
}
