#pragma once
// Number conversions that read and write the decimal point whatever the user's regional settings,
// so that data files written with "1.5" read the same on every machine. They parse in the C locale
// of their own, leaving the process's locale alone, so they are also safe on any thread.
#include "core/Types.h"

// strtod: the end pointer as strtod sets it.
f64 LocaleStrToDouble(const char* text, char** end);
// strtod narrowed to float.
f32 LocaleStrToFloat(const char* text, char** end);
// strtol with 32-bit results: values past the range give 2147483647 or -2147483648.
s32 LocaleStrToLong(const char* text, char** end, int base);
// strtoul with 32-bit results: values past the range give 0xFFFFFFFF.
u32 LocaleStrToULong(const char* text, char** end, int base);
// The value when the whole text is one finite number; otherwise 0.
f64 LocaleParseFloat(const char* text);
// LocaleParseFloat as a float when its magnitude lies within [smallest normal float, largest
// float]; otherwise 0.
f32 LocaleParseFloatF(const char* text);
// The value when the whole text is one base-10 number other than the overflow results
// 2147483647 and -2147483648; otherwise 0.
s32 LocaleParseLong(const char* text);
// vsnprintf in the C locale; the count it returns.
int LocaleFormat(char* buffer, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
