#pragma once
// The error of a model file whose contents contradict themselves or the model they are read into.
#include "core/Types.h"

// Throws Chunky::Exception (Chunky::Code_Resource) with the formatted message.
[[noreturn]] void ThrowModelFileError(const char* format, ...) __attribute__((format(printf, 1, 2)));
