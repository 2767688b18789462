/*
 * Serves the ijl entry points from a libjpeg opened at run time. LoadModule fills s_runtime and
 * counts the load, GetFunction hands out the entry points, and ijlRead and ijlWrite check the
 * record and pass it to the worker for the I/O code. The module has to be loaded and the record
 * passed through ijlInit before a read or write. A libjpeg error jumps back into the worker that
 * made the call, which frees its state and returns a negative code.
 */
#include "jpeg/IjlLibrary.h"

#include "filesystem/OSFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <setjmp.h>
#include <strings.h>

#include <jerror.h>
#include <jpeglib.h>

namespace Ijl
{
namespace
{
const char* const kModuleName = "ijl15.dll";
// Keeps the caller's pointer, not a copy of the text, so the string has to live until the load
// that uses it.
const char* s_runtimeName = nullptr;

// The JPEG runtime's entry points, looked up when the module loads.
struct Runtime
{
    // Non-null means that the entry points below were all found; it is tested as the loaded flag.
    void* handle = nullptr;
    decltype(&jpeg_std_error) std_error;
    decltype(&jpeg_CreateDecompress) create_decompress;
    decltype(&jpeg_destroy_decompress) destroy_decompress;
    decltype(&jpeg_mem_src) mem_src;
    decltype(&jpeg_read_header) read_header;
    decltype(&jpeg_start_decompress) start_decompress;
    decltype(&jpeg_read_scanlines) read_scanlines;
    decltype(&jpeg_finish_decompress) finish_decompress;
    decltype(&jpeg_CreateCompress) create_compress;
    decltype(&jpeg_destroy_compress) destroy_compress;
    decltype(&jpeg_stdio_dest) stdio_dest;
    decltype(&jpeg_set_defaults) set_defaults;
    decltype(&jpeg_set_quality) set_quality;
    decltype(&jpeg_start_compress) start_compress;
    decltype(&jpeg_write_scanlines) write_scanlines;
    decltype(&jpeg_finish_compress) finish_compress;
};

Runtime s_runtime;
int s_loads = 0;

template <class F> bool Find(void* handle, F& out, const char* name)
{
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

// Gathers the entry points in a local Runtime and copies it over at the end, so a library that
// lacks one of them is closed again and s_runtime stays empty.
bool OpenRuntime()
{
    if (s_runtime.handle)
        return true;
    // RTLD_NOW makes unresolved symbols fail here instead of during a later decode.
    void* h = dlopen(s_runtimeName ? s_runtimeName : "libjpeg.so.62", RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return false;
    Runtime r;
    r.handle = h;
    const bool ok =
        Find(h, r.std_error, "jpeg_std_error") && Find(h, r.create_decompress, "jpeg_CreateDecompress") &&
        Find(h, r.destroy_decompress, "jpeg_destroy_decompress") && Find(h, r.mem_src, "jpeg_mem_src") &&
        Find(h, r.read_header, "jpeg_read_header") && Find(h, r.start_decompress, "jpeg_start_decompress") &&
        Find(h, r.read_scanlines, "jpeg_read_scanlines") &&
        Find(h, r.finish_decompress, "jpeg_finish_decompress") &&
        Find(h, r.create_compress, "jpeg_CreateCompress") &&
        Find(h, r.destroy_compress, "jpeg_destroy_compress") && Find(h, r.stdio_dest, "jpeg_stdio_dest") &&
        Find(h, r.set_defaults, "jpeg_set_defaults") && Find(h, r.set_quality, "jpeg_set_quality") &&
        Find(h, r.start_compress, "jpeg_start_compress") &&
        Find(h, r.write_scanlines, "jpeg_write_scanlines") &&
        Find(h, r.finish_compress, "jpeg_finish_compress");
    if (!ok)
    {
        dlclose(h);
        return false;
    }
    s_runtime = r;
    return true;
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back here.
struct ErrorManager
{
    // Has to stay the first member: libjpeg holds a pointer to this part, and the callbacks cast
    // it back to the whole ErrorManager.
    jpeg_error_mgr base;
    jmp_buf jump;
    bool truncated;
};

// Makes the worker's setjmp return 1. longjmp runs no destructors, so the workers keep only plain
// data alive across libjpeg calls.
void ErrorExit(j_common_ptr info)
{
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void SilentMessage(j_common_ptr) {}

// A file that ends early is a failed read, not a picture padded with grey.
void EmitMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<ErrorManager*>(info->err)->truncated = true;
}

// Reads the header without decoding pixels. The record is written after read_header has succeeded,
// so a failed read leaves it as it was.
int ReadParams(JPEG_CORE_PROPERTIES* p)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    // std_error fills in the default callbacks, so the replacements have to be set after it.
    info.err = s_runtime.std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = SilentMessage;
    if (setjmp(errors.jump))
    {
        s_runtime.destroy_decompress(&info);
        return IJL_READ_ERROR;
    }
    s_runtime.create_decompress(&info, JPEG_LIB_VERSION, sizeof info);
    s_runtime.mem_src(&info, p->JPGBytes, p->JPGSizeBytes);
    s_runtime.read_header(&info, TRUE);
    p->JPGWidth = int(info.image_width);
    p->JPGHeight = int(info.image_height);
    p->JPGChannels = info.num_components;
    p->JPGColor = info.jpeg_color_space == JCS_GRAYSCALE ? 0 : IJL_YCBCR;
    s_runtime.destroy_decompress(&info);
    return IJL_OK;
}

// Decodes into memory whose size the caller has fixed: the record's width and height have to equal
// the JPEG's, or the call is refused before a row is written.
int ReadWhole(JPEG_CORE_PROPERTIES* p)
{
    const int height = p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight;
    if (!p->DIBBytes || p->DIBWidth <= 0 || height <= 0 || p->DIBPadBytes < 0 ||
        (p->DIBColor == IJL_RGBA_FPX ? p->DIBChannels != 4 : p->DIBChannels != 3))
        return IJL_INVALID_ARGUMENT;
    // The distance between rows in bytes: 5 pixels of 3 channels with 1 pad byte make 16.
    const size_t rowBytes = size_t(p->DIBWidth) * p->DIBChannels + p->DIBPadBytes;
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = s_runtime.std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = SilentMessage;
    errors.base.emit_message = EmitMessage;
    errors.truncated = false;
    if (setjmp(errors.jump))
    {
        s_runtime.destroy_decompress(&info);
        return IJL_READ_ERROR;
    }
    s_runtime.create_decompress(&info, JPEG_LIB_VERSION, sizeof info);
    s_runtime.mem_src(&info, p->JPGBytes, p->JPGSizeBytes);
    s_runtime.read_header(&info, TRUE);
    // Goes between read_header, which sets a default output colour space, and start_decompress,
    // which acts on it.
    info.out_color_space = p->DIBChannels == 4 ? JCS_EXT_RGBA : JCS_RGB;
    s_runtime.start_decompress(&info);
    if (int(info.output_width) != p->DIBWidth || int(info.output_height) != height)
    {
        s_runtime.destroy_decompress(&info);
        return IJL_INVALID_ARGUMENT;
    }
    while (info.output_scanline < info.output_height)
    {
        // Bottom-up memory when the height is positive.
        const size_t row =
            p->DIBHeight < 0 ? info.output_scanline : size_t(height) - 1 - info.output_scanline;
        // With 4 rows, scanline 0 goes to row 3 for a positive height and to row 0 for a negative
        // one.
        JSAMPROW target = p->DIBBytes + row * rowBytes;
        s_runtime.read_scanlines(&info, &target, 1);
    }
    s_runtime.finish_decompress(&info);
    s_runtime.destroy_decompress(&info);
    // Data cut short can decode to the end without reaching ErrorExit, so the flag reveals it; the
    // image memory has been written by then.
    return errors.truncated ? IJL_READ_ERROR : IJL_OK;
}

int WriteWhole(JPEG_CORE_PROPERTIES* p)
{
    const int height = p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight;
    // The checks come before fopen, as "wb" would empty an existing file even for a call that is
    // then refused.
    if (!p->DIBBytes || !p->JPGFile || p->DIBWidth <= 0 || height <= 0 || p->DIBChannels != 3 ||
        p->DIBColor != IJL_RGB || p->DIBPadBytes < 0 || p->JPGWidth != p->DIBWidth || p->JPGHeight != height)
        return IJL_INVALID_ARGUMENT;
    // The library takes the system's file names; this side of it they are the machine's own.
    FILE* file = fopen(OSFile::ToNativePath(p->JPGFile).c_str(), "wb");
    if (!file)
        return IJL_WRITE_ERROR;
    const size_t rowBytes = size_t(p->DIBWidth) * 3 + p->DIBPadBytes;
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = s_runtime.std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = SilentMessage;
    // Set once the file is open, so that the error path can close it; file does not change
    // afterwards, which keeps its value defined after the jump.
    if (setjmp(errors.jump))
    {
        s_runtime.destroy_compress(&info);
        fclose(file);
        return IJL_WRITE_ERROR;
    }
    s_runtime.create_compress(&info, JPEG_LIB_VERSION, sizeof info);
    s_runtime.stdio_dest(&info, file);
    info.image_width = JDIMENSION(p->DIBWidth);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Reads in_color_space and resets quality and sampling, so it goes after the input fields and
    // before the settings below.
    s_runtime.set_defaults(&info);
    s_runtime.set_quality(&info, p->jquality, TRUE);
    // Component 0 is luma; the chroma components keep the factor 1 from set_defaults. A factor of
    // 2 pairs a 16x16 luma area with 8x8 samples of each chroma component.
    const int chroma = p->JPGSubsampling == IJL_411 ? 2 : 1;
    info.comp_info[0].h_samp_factor = chroma;
    info.comp_info[0].v_samp_factor = chroma;
    s_runtime.start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        const size_t row = p->DIBHeight < 0 ? info.next_scanline : size_t(height) - 1 - info.next_scanline;
        JSAMPROW source = p->DIBBytes + row * rowBytes;
        s_runtime.write_scanlines(&info, &source, 1);
    }
    s_runtime.finish_compress(&info);
    s_runtime.destroy_compress(&info);
    const bool closed = fclose(file) == 0;
    return closed ? IJL_OK : IJL_WRITE_ERROR;
}

int ijlInit(JPEG_CORE_PROPERTIES* p)
{
    if (!p)
        return IJL_INVALID_ARGUMENT;
    *p = JPEG_CORE_PROPERTIES();
    // The record's own address marks it as initialised. A copy of the record carries the address
    // of the first one and is refused.
    p->internal = p;
    return IJL_OK;
}

int ijlFree(JPEG_CORE_PROPERTIES* p)
{
    if (!p || p->internal != p)
        return IJL_INVALID_ARGUMENT;
    p->internal = nullptr;
    return IJL_OK;
}

// The handle is tested as well, because a function pointer from GetFunction can outlive the last
// FreeModule.
int ijlRead(JPEG_CORE_PROPERTIES* p, int ioCode)
{
    if (!p || p->internal != p || !s_runtime.handle || !p->JPGBytes || p->JPGSizeBytes == 0)
        return IJL_INVALID_ARGUMENT;
    switch (ioCode)
    {
    case JBUFF_READPARAMS:
        return ReadParams(p);
    case JBUFF_READWHOLEIMAGE:
        return ReadWhole(p);
    default:
        return IJL_UNSUPPORTED;
    }
}

int ijlWrite(JPEG_CORE_PROPERTIES* p, int ioCode)
{
    if (!p || p->internal != p || !s_runtime.handle)
        return IJL_INVALID_ARGUMENT;
    return ioCode == JFILE_WRITEWHOLEIMAGE ? WriteWhole(p) : IJL_UNSUPPORTED;
}
} // namespace

// Compares the whole name without regard to case. The address of s_runtime serves as the module
// handle, and each successful load needs its own FreeModule.
void* LoadModule(const char* name)
{
    if (!name || strcasecmp(name, kModuleName) != 0 || !OpenRuntime())
        return nullptr;
    ++s_loads;
    return &s_runtime;
}

void* GetFunction(void* module, const char* name)
{
    if (module != &s_runtime || !name)
        return nullptr;
    if (strcmp(name, "ijlInit") == 0)
        return reinterpret_cast<void*>(&ijlInit);
    if (strcmp(name, "ijlFree") == 0)
        return reinterpret_cast<void*>(&ijlFree);
    if (strcmp(name, "ijlRead") == 0)
        return reinterpret_cast<void*>(&ijlRead);
    if (strcmp(name, "ijlWrite") == 0)
        return reinterpret_cast<void*>(&ijlWrite);
    return nullptr;
}

// Closes the runtime at the last release: after two loads the first call leaves it open and the
// second closes it. Further calls do nothing.
void FreeModule(void* module)
{
    if (module != &s_runtime || s_loads == 0)
        return;
    if (--s_loads == 0)
    {
        dlclose(s_runtime.handle);
        // The cleared handle makes the next LoadModule open the runtime afresh, under the name set
        // by then.
        s_runtime = Runtime();
    }
}

void SetRuntimeName(const char* soname)
{
    s_runtimeName = soname;
}
} // namespace Ijl
