/*
 * Writes the logged textures to a CSV file and offers that dump to Lua. texture_info_dump walks
 * Texture::GetLog and prints one row per entry, using the small helpers for format, size, usage
 * and quoting. The log is filled only while the "logtex" run option is on; without it the file
 * holds just the header. The library object registers itself with LuaLibMan when constructed and
 * unregisters when destroyed.
 */
#include "model/TexInventoryLib.h"

#include "core/Types.h"
#include "filesystem/LogFile.h"
#include "model/Texture.h"

#include <string>

namespace
{
// Twelve columns, in the same order as the arguments of both Printf calls in texture_info_dump; a
// change here has to be made in those two as well.
const char* const kHeader =
    "Name,Bytes Used,Width,Height,Power of Two,Texture Type,Storage Mode,Render Target,"
    "Stack 0,Stack 1,Stack 2,Stack 3";

const char* FormatName(u32 format)
{
    // Indexed by the format number, so the names must stay in the order of the Texture formats.
    static const char* const s_names[] = {"RGB",  "RGBA", "RGBAmask", "Luminance", "Palette",
                                          "DXT1", "DXT3", "DXT5",     "INVALID"};
    return format < 9 ? s_names[format] : "INVALID";
}

u32 BitsPerPixel(const sp::Texture& texture)
{
    switch (texture.GetFormat())
    {
    case Texture::RGB:
    case Texture::RGBA:
    case Texture::RGBAmask:
    {
        sp::TextureFormatInfo info;
        return texture.GetFormatInfo(info) ? info.bitsPerPixel : 0;
    }
    case Texture::Luminance:
    case Texture::Palette:
    // Block formats store 4 x 4 pixels together: 16 bytes a block for DXT3 and DXT5 make 8 bits
    // per pixel, 8 bytes for DXT1 make 4.
    case Texture::DXT3:
    case Texture::DXT5:
        return 8;
    case Texture::DXT1:
        return 4;
    default:
        return 0;
    }
}

const char* StorageMode(u32 usage)
{
    static const char* const s_modes[] = {"Static", "Dynamic", "Temporary", "INVALID"};
    return usage < 4 ? s_modes[usage] : "INVALID";
}

bool IsPowerOfTwo(u32 side)
{
    // Subtracting one flips the lowest set bit and those below it, so only a single-bit number
    // gives zero: 64 & 63 is 0, while 96 & 95 is 64. A side of 0 passes too.
    return (side & (side - 1)) == 0;
}

// A field as CSV carries it: texts holding a comma or a quote go between quotes, so that names and
// call-stack lines (which often hold commas) keep the columns in place.
std::string Field(const char* text)
{
    std::string value = text ? text : "";
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (char c : value)
    {
        // CSV writes a quote inside a quoted field as two quotes.
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Initialising this reference calls Instance at start-up; otherwise the library would not be
// registered until something else asked for it.
const TexInventoryLib& s_registered = TexInventoryLib::Instance();
} // namespace

void texture_info_dump()
{
    char path[MAXPATH + 1];
    LogFile::MakeTimestampedPath(path, "texture_info_dump", ".csv");
    LogFile log;
    if (!log.Open(path))
        return;
    log.Write(kHeader);
    for (const Texture::LogEntry& entry : Texture::GetLog())
    {
        const sp::Texture* renderer = entry.texture->GetTexture();
        std::string stack[4];
        // Stacks of fewer than four lines are padded with empty fields, so each row keeps its
        // columns.
        for (u32 i = 0; i < 4; ++i)
            stack[i] = Field(i < entry.stack.GetCount() ? entry.stack.GetLine(i) : "");
        std::string name = Field(entry.texture->GetName());
        if (renderer)
        {
            const u32 width = renderer->GetWidth(), height = renderer->GetHeight();
            // Widened to 64 bits before multiplying so that large sides do not overflow. Only the
            // top level is counted: 256 x 256 in DXT1 is 4 x 65536 / 8 = 32768 bytes.
            const u64 bytes = u64(BitsPerPixel(*renderer)) * width * height / 8;
            log.Printf("%s,%d,%d,%d,%s,%s,%s,%s,%s,%s,%s,%s", name.c_str(), int(bytes), int(width),
                       int(height), IsPowerOfTwo(width) && IsPowerOfTwo(height) ? "" : "NOT POW2",
                       FormatName(renderer->GetFormat()), StorageMode(renderer->GetUsage()),
                       renderer->GetFlag() ? "yes" : "no", stack[0].c_str(), stack[1].c_str(),
                       stack[2].c_str(), stack[3].c_str());
        }
        else
        {
            log.Printf("%s,%d,%d,%d,%s,%s,%s,%s,%s,%s,%s,%s", name.c_str(), 0, 0, 0, "N/A", "No Texture",
                       "N/A", "N/A", stack[0].c_str(), stack[1].c_str(), stack[2].c_str(), stack[3].c_str());
        }
    }
    log.Close();
}

// Registered from inside the constructor, so that the library list, made on first use, outlives it.
TexInventoryLib::TexInventoryLib()
{
    LuaLibMan::RegisterLibrary(Name, this);
}

TexInventoryLib::~TexInventoryLib()
{
    LuaLibMan::UnregisterLibrary(Name, this);
}

bool TexInventoryLib::Bind(LuaConfig* lc)
{
    AddBinding(lc, LuaBinding::Make(lc, "tex_dump", []() { texture_info_dump(); }));
    return true;
}

bool TexInventoryLib::Unbind(LuaConfig* lc)
{
    RemoveBinding(lc);
    return true;
}

TexInventoryLib& TexInventoryLib::Instance()
{
    static TexInventoryLib s_instance;
    return s_instance;
}
