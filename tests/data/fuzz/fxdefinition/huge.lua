fx = { style = "STYLE_SPRAY", properties = {
  { name = "Emitter_Offset", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 3e38, -3e38, 0 }, entry_01 = { 1, -3e38, 0, 3e38 } } },
  { name = "Emitter_Volume", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 3e38, 3e38, 0 }, entry_01 = { 1, 3e38, 0, 3e38 } } },
  { name = "Particle_Scale", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 10000, 1, 10000 } },
  { name = "Emitter_Surface", type = "VARTYPE_BOOL", value = 1 },
  { name = "Particle_Dynamics", type = "VARTYPE_INT", value = 10 },
  { name = "Gravwell_Strength", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, -10000, 1, 10000 } },
  { name = "Particle_Fx", type = "VARTYPE_STRING", value = "spark" },
} }
