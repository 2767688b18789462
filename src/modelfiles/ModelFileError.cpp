#include "modelfiles/ModelFileError.h"

#include <cstring>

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

void CheckModelFileName(const char* what, const char* name, bool required)
{
    if (!name || !name[0])
    {
        if (required)
            ThrowModelFileError("%s without a name!", what);
        return;
    }
    if (std::strlen(name) > ModelFileMaxNameLength)
        ThrowModelFileError("%s '%.40s...' is longer than %u characters!", what, name,
                            ModelFileMaxNameLength);
}
