settings =  
{
	name = "abc",
	size = 10,
	list =  
	{
		5,
		6,
	},
	holes =  
	{
		[1] = 5,
		[3] = 0.50000,
	},
	quote = [[say "hi"]],
	lf = "a\nb",
	flag = true,
	["my key"] = -3.25000,
},
count = 3

