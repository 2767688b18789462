#pragma once
// The run-time-loaded JPEG library as the image codecs call it: a module opened by its name, four
// functions looked up in it by name, one properties record and the I/O codes. The module stands on
// the system's JPEG runtime, opened with dlopen when the module is loaded, so that a machine
// without it has no JPEG library, as the codecs expect to find out at run time.
#include "core/Types.h"

namespace Ijl
{
// I/O codes.
enum IOCode : int
{
    JBUFF_READPARAMS = 1,      // read the parameters of a JPEG in memory
    JBUFF_READWHOLEIMAGE = 3,  // decode a JPEG in memory into the image memory
    JFILE_WRITEWHOLEIMAGE = 8, // encode the image memory into a JPEG file
};

// Colour codes.
enum ColourCode : int
{
    IJL_RGB = 1,
    IJL_YCBCR = 3,
    IJL_RGBA_FPX = 5, // four bytes a pixel, red first, alpha 255
};

// Chroma subsampling codes.
enum SubsamplingCode : int
{
    IJL_NONE = 0,
    IJL_411 = 1, // chroma at half width and half height
};

// 0 is success; every failure is negative.
enum Result : int
{
    IJL_OK = 0,
    IJL_INVALID_ARGUMENT = -1,
    IJL_READ_ERROR = -2,
    IJL_WRITE_ERROR = -3,
    IJL_UNSUPPORTED = -4,
};

struct JPEG_CORE_PROPERTIES
{
    // The image in memory: width, height (negative: rows top-down), bytes added to each row,
    // channels and colour code.
    u8* DIBBytes = nullptr;
    int DIBWidth = 0;
    int DIBHeight = 0;
    int DIBPadBytes = 0;
    int DIBChannels = 3;
    int DIBColor = IJL_RGB;

    // The JPEG: a file name or bytes in memory, and its parameters.
    const char* JPGFile = nullptr;
    const u8* JPGBytes = nullptr;
    u32 JPGSizeBytes = 0;
    int JPGWidth = 0;
    int JPGHeight = 0;
    int JPGChannels = 3;
    int JPGColor = IJL_YCBCR;
    int JPGSubsampling = IJL_411;
    int jquality = 75;

    void* internal = nullptr; // owned by the library between ijlInit and ijlFree
};

using InitFunction = int (*)(JPEG_CORE_PROPERTIES* properties);
using FreeFunction = int (*)(JPEG_CORE_PROPERTIES* properties);
using ReadFunction = int (*)(JPEG_CORE_PROPERTIES* properties, int ioCode);
using WriteFunction = int (*)(JPEG_CORE_PROPERTIES* properties, int ioCode);

// The module of that name ("ijl15.dll"), or null when the name is unknown or the JPEG runtime
// cannot be opened.
void* LoadModule(const char* name);
// "ijlInit", "ijlFree", "ijlRead" or "ijlWrite" of a loaded module; null for other names.
void* GetFunction(void* module, const char* name);
void FreeModule(void* module);

// Test seam: the shared object that stands for the module (null restores "libjpeg.so.62").
void SetRuntimeName(const char* soname);
} // namespace Ijl
