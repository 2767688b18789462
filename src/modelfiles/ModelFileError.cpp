#include "modelfiles/ModelFileError.h"

#include "filesystem/Chunky.h"

#include <cstdarg>
#include <cstdio>

void ThrowModelFileError(const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    throw Chunky::Exception(message, Chunky::Code_Resource);
}
