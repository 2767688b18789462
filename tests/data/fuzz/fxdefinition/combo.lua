fxtypes = {
  { effect = "root", fx = { style = "STYLE_COMBO", properties = {
    { name = "Fx1", type = "VARTYPE_STRING", value = "beam" },
    { name = "Fx2", type = "VARTYPE_STRING", value = "light" },
    { name = "FX3", type = "VARTYPE_STRING", value = "trail" },
    { name = "FX4", type = "VARTYPE_STRING", value = "mesh" },
    { name = "FX5", type = "VARTYPE_STRING", value = "child" },
    { name = "FX8", type = "VARTYPE_STRING", value = "fuzz" },
  } } },
  { effect = "root>beam", fx = { style = "STYLE_BEAM", properties = { { name = "Loop", type = "VARTYPE_BOOL", value = 1 } } } },
  { effect = "root>light", fx = { style = "STYLE_LIGHT", properties = { { name = "Loop", type = "VARTYPE_BOOL", value = 1 } } } },
  { effect = "root>trail", fx = { style = "STYLE_TRAIL", properties = { { name = "Billboard", type = "VARTYPE_BOOL", value = 0 } } } },
  { effect = "root>mesh", fx = { style = "STYLE_RING", properties = { { name = "UseMesh", type = "VARTYPE_BOOL", value = 1 } } } },
}
