#!/usr/bin/env python3
# Prints the table of src/core/CaseFold.cpp (kRuns): the code points past ASCII whose letter case
# folds, each to the upper case of its lower case by the C library's simple case mappings in a UTF-8
# locale, as runs of equal moves. Run again where the C library knows a newer Unicode, paste, and
# format with clang-format.
import ctypes
import ctypes.util

libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.setlocale.restype = ctypes.c_char_p
if not libc.setlocale(0, b"C.UTF-8"):  # LC_CTYPE
    raise SystemExit("no C.UTF-8 locale")
for name in ("towupper", "towlower"):
    getattr(libc, name).restype = ctypes.c_uint32
    getattr(libc, name).argtypes = [ctypes.c_uint32]

runs = []  # [first, count, stride, delta]
for c in range(0x80, 0x110000):
    if 0xD800 <= c <= 0xDFFF:
        continue
    delta = libc.towupper(libc.towlower(c)) - c
    if delta == 0:
        continue
    if runs:
        first, count, stride, last_delta = runs[-1]
        last = first + (count - 1) * stride
        if last_delta == delta and ((count == 1 and c - last in (1, 2)) or (count > 1 and c - last == stride)):
            runs[-1][1] += 1
            runs[-1][2] = c - last
            continue
    runs.append([c, 1, 1, delta])
for first, count, stride, delta in runs:
    print("    {0x%04X, %d, %d, %d}," % (first, count, stride, delta))
