local list = { { effect = "root", fx = { style = "STYLE_COMBO", properties = { { name = "Fx1", type = "VARTYPE_STRING", value = "c1" } } } } }
for i = 1, 2100 do
  list[i + 1] = { effect = "root>c" .. i, fx = { style = "STYLE_COMBO", properties = {
    { name = "Fx1", type = "VARTYPE_STRING", value = "c" .. (i + 1) } } } }
end
fxtypes = list
