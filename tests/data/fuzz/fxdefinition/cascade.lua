fxtypes = {
  { effect = "root", fx = { style = "STYLE_SPRAY", properties = {
    { name = "Particle_Fx", type = "VARTYPE_STRING", value = "burst" },
    { name = "Emitter_Loop", type = "VARTYPE_BOOL", value = 1 },
    { name = "Emitter_Duration", type = "VARTYPE_FLOAT", value = 1e-9 },
    { name = "Emitter_Rate", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 10000, 1, 10000 } },
    { name = "Particle_Dynamics", type = "VARTYPE_INT", value = 11 },
  } } },
  { effect = "root>burst", fx = { style = "STYLE_SPRAY", properties = {
    { name = "Particle_Fx", type = "VARTYPE_STRING", value = "root" },
    { name = "Particle_Dynamics", type = "VARTYPE_INT", value = 6 },
    { name = "Emitter_Rate", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 10000, 1, 10000 } },
  } } },
}
