fx = { style = "STYLE_SPRAY", properties = {
  { name = "Emitter_Offset", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 0/0, 0, 0 }, entry_01 = { 1, 1/0, 0, 0 } } },
  { name = "Emitter_Volume", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 3e38, 3e38, 0 }, entry_01 = { 1, 3e38, 0, 3e38 } } },
  { name = "Particle_Fx", type = "VARTYPE_STRING", value = "child" },
} }
