fxtypes = {
  { effect = "root", fx = { style = "STYLE_SPRAY", properties = {
    { name = "Particle_Fx", type = "VARTYPE_STRING", value = "ring" },
    { name = "Particle_Dynamics", type = "VARTYPE_INT", value = 2 },
    { name = "Emitter_Rate", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 200, 0.5, 80, 1, 0 } },
    { name = "Emitter_Volume", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 4, 1, 4 }, entry_01 = { 1, 0, 0, 0 } } },
    { name = "Emitter_Offset", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 0, 2, 0 }, entry_01 = { 1, 1, 0, 0 } } },
    { name = "Emitter_RotRate", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 90, 1, -90 } },
    { name = "Emitter_Ellipsoidal", type = "VARTYPE_BOOL", value = 1 },
    { name = "Particle_Speed", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 900, 1, 30 } },
    { name = "Emitter_InheritVelocity", type = "VARTYPE_FLOAT", value = 1 },
  } } },
  { effect = "root>ring", fx = { style = "STYLE_RING", properties = {
    { name = "Texture", type = "VARTYPE_STRING", value = "spark.tga" },
    { name = "Radius", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 1, 1, 3000 } },
    { name = "SpinZ", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 30, 1, 30 } },
    { name = "Offset", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 0, 1, 0 }, entry_01 = { 1, 0, 1, 0 } } },
    { name = "BirthSpawn_Fx", type = "VARTYPE_STRING", value = "tail" },
    { name = "Spawn_Fx", type = "VARTYPE_STRING", value = "spark" },
    { name = "UseDepthSort", type = "VARTYPE_BOOL", value = 1 },
    { name = "Duration", type = "VARTYPE_FLOAT", value = 0.5 },
  } } },
  { effect = "root>tail", fx = { style = "STYLE_TRAIL", properties = {
    { name = "Texture", type = "VARTYPE_STRING", value = "" },
    { name = "OffsetInLocalSpace", type = "VARTYPE_BOOL", value = 1 },
    { name = "Length", type = "VARTYPE_FLOAT", value = 0.3 },
  } } },
}
