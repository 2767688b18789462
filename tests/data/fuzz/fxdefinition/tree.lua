fxtypes = {
  { effect = "root", fx = { style = "STYLE_SPRAY", properties = {
    property_00 = { name = "Sub", type = "VARTYPE_STRING", value = "sparks" },
    property_01 = { name = "Duration", type = "VARTYPE_FLOAT", value = 2.5 },
    property_02 = { name = "Curve", type = "VARTYPE_ARRAY_TIMEFLOAT", value = { 0, 1, 0.5, 3, 1, 0 } },
    property_03 = { name = "Tint", type = "VARTYPE_COLOUR", value = { 255, 128, 0, 64 } },
  } } },
  { effect = "root>sparks", fx = { style = "STYLE_RING", properties = {
    property_00 = { name = "Sub", type = "VARTYPE_STRING", value = "child" },
    property_01 = { name = "Volume", type = "VARTYPE_ARRAY_TIMEVECTOR3", value = { entry_00 = { 0, 1, 2, 3 }, entry_01 = { 1, 0, 0, 0 } } },
    property_02 = { name = "Colours", type = "VARTYPE_ARRAY_TIMECOLOUR", value = { entry_00 = { 0, 1, 2, 3, 4 }, entry_01 = { 1, 5, 6, 7, 8 } } },
    property_03 = { name = "Size", type = "VARTYPE_VECTOR3", value = { 1, 2, 3 } },
    property_04 = { name = "Count", type = "VARTYPE_INT", value = -2.7 },
    property_05 = { name = "Loop", type = "VARTYPE_BOOL", value = 0.5 },
    property_06 = { name = "Detail_From", type = "VARTYPE_FLOAT", value = 0.25 },
  } } },
}
