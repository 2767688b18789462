local t = {} for i = 1, 10 do t[i] = i * 2 end data = {t = t, s = tostring(1.5), n = tonumber("ff", 16)} print(data.s)
