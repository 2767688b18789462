#pragma once
// The error of a model file whose contents contradict themselves or the model they are read into.
#include "core/Types.h"

// Throws Chunky::Exception (Chunky::Code_Resource) with the formatted message (shown escaped, as
// every coded exception's message is).
[[noreturn]] void ThrowModelFileError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Names in the model files (of meshes, markers, cameras and the like) fit the 260-character name
// buffers of every reader with their terminator, in every reader and writer alike.
constexpr u32 ModelFileMaxNameLength = 259;
// Throws the model file error "<what> '<name start>...' is longer than 259 characters!" for a
// longer name, and "<what> without a name!" for a null or empty one when it must have one.
void CheckModelFileName(const char* what, const char* name, bool required);

// The index of the first of count floats that is infinite or not a number; count when all are
// finite. Files hold neither: readers and writers alike refuse them, naming chunk and value.
u32 FindNonFinite(const f32* values, u32 count);
// The same over floats held as their 32-bit patterns.
u32 FindNonFiniteBits(const u32* bits, u32 count);
