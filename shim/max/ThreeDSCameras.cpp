/*
 * Collects the cameras of a 3DS file by walking its nested chunks: main, editor, object, camera.
 * One chunk walker serves every level below the main chunk and hands each chunk to a callback,
 * whose false stops the walk and travels up through the levels. A malformed chunk on that path
 * therefore fails the whole read and empties the result, while chunks of other kinds are stepped
 * over unread.
 */
#include "max/ThreeDSCameras.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr u16 MainChunk = 0x4D4D;
constexpr u16 EditorChunk = 0x3D3D;
constexpr u16 ObjectChunk = 0x4000;
constexpr u16 CameraChunk = 0x4700;
constexpr size_t HeaderSize = 6;
// Object names are at most 10 characters in the format; longer ones are tolerated up to this.
constexpr size_t MaxNameLength = 255;

// One chunk: its kind and the bytes of its body.
struct Chunk
{
    u16 id;
    const u8* body;
    size_t size;
};

// Splits [data, data + size) into chunks; false when a header or body runs past the end.
template <class Visit> bool ForEachChunk(const u8* data, size_t size, Visit&& visit)
{
    size_t offset = 0;
    while (offset < size)
    {
        // One to five leftover bytes cannot hold a header and count as damage.
        if (size - offset < HeaderSize)
            return false;
        u16 id;
        u32 length;
        std::memcpy(&id, data + offset, 2);
        std::memcpy(&length, data + offset + 2, 4);
        // The length includes the header, so a 32-byte body has length 38. The lower bound keeps
        // the subtraction below from wrapping and makes each step move forward.
        if (length < HeaderSize || length > size - offset)
            return false;
        if (!visit(Chunk{id, data + offset + HeaderSize, length - HeaderSize}))
            return false;
        offset += length;
    }
    return true;
}

float ReadFloat(const u8* p)
{
    float f;
    // Copied bytewise because a chunk body may start at an address not aligned for a float.
    std::memcpy(&f, p, 4);
    return f;
}

bool ReadObject(const Chunk& object, std::vector<ThreeDSCamera>& out)
{
    // The extra byte is for the terminator, so a name of 255 characters still passes. An empty
    // body or a name without a terminator in this range fails.
    const size_t limit = std::min(object.size, MaxNameLength + 1);
    const void* end = std::memchr(object.body, 0, limit);
    if (!end)
        return false;
    const size_t nameLength = size_t(static_cast<const u8*>(end) - object.body);
    const std::string name(reinterpret_cast<const char*>(object.body), nameLength);
    // The object's chunks begin right after the name's terminator. Each camera chunk among them
    // yields an entry under the same name.
    return ForEachChunk(object.body + nameLength + 1, object.size - nameLength - 1,
                        [&](const Chunk& c)
                        {
                            if (c.id != CameraChunk)
                                return true;
                            // Eye and target, then bank angle and lens.
                            if (c.size < 32)
                                return false;
                            ThreeDSCamera camera{name, {}, {}};
                            bool finite = true;
                            for (int i = 0; i < 3; ++i)
                            {
                                camera.position[i] = ReadFloat(c.body + 4 * i);
                                camera.target[i] = ReadFloat(c.body + 12 + 4 * i);
                                finite = finite && std::isfinite(camera.position[i]) &&
                                         std::isfinite(camera.target[i]);
                            }
                            // A camera with an infinite or NaN coordinate is left out without
                            // failing the file, unlike one whose chunk is too short.
                            if (finite)
                                out.push_back(std::move(camera));
                            return true;
                        });
}
} // namespace

bool ReadThreeDSCameras(const u8* data, size_t size, std::vector<ThreeDSCamera>& out)
{
    out.clear();
    if (!data || size < HeaderSize)
        return false;
    u16 id;
    u32 length;
    std::memcpy(&id, data, 2);
    std::memcpy(&length, data + 2, 4);
    // Bytes after the main chunk are tolerated, but a main chunk longer than the data is not.
    if (id != MainChunk || length < HeaderSize || length > size)
        return false;
    const bool whole = ForEachChunk(
        data + HeaderSize, length - HeaderSize,
        [&](const Chunk& c)
        {
            if (c.id != EditorChunk)
                return true;
            return ForEachChunk(c.body, c.size,
                                [&](const Chunk& o) { return o.id != ObjectChunk || ReadObject(o, out); });
        });
    // Cameras found before the damage are dropped as well. A true result with an empty list means
    // a well-formed file without usable cameras.
    if (!whole)
        out.clear();
    return whole;
}
