/*
 * Copies one vertex component between packed caller memory and the strided storage of a set.
 * WriteArray and ReadArray differ only in a direction flag; CopyArray checks the request, locks
 * the component, picks a copy loop by element size and unlocks again.
 */
#include "renderer/VertexSet.h"

#include "core/Profile.h"

#include <cstring>

namespace sp
{
namespace
{
// Indexed by VertexComponent, in bytes, so a new component needs its entry at the same position.
constexpr u32 s_componentSize[VC_Count] = {12, 16, 12, 4, 4, 8, 8, 8, 8};

// One element per stride step, in word moves of a size known at compile time.
template <u32 Size> void CopyStrided(u8* strided, u32 stride, u8* packed, u32 count, bool write)
{
    if (write)
        for (u32 i = 0; i < count; ++i, strided += stride, packed += Size)
            std::memcpy(strided, packed, Size);
    else
        for (u32 i = 0; i < count; ++i, strided += stride, packed += Size)
            std::memcpy(packed, strided, Size);
}
} // namespace

u32 GetComponentSize(u32 vc)
{
    dbAssert(vc < VC_Count);
    // A size of 0 matches no type, so the typed LockArray returns an empty view for an unknown
    // component.
    return vc < VC_Count ? s_componentSize[vc] : 0;
}

bool VertexSet::WriteArray(u32 component, const void* source, u16 start, u16 count)
{
    PROFILE_SCOPE("sp::VertexSet::WriteArray");
    // Casting away const is sound because CopyArray only reads this memory when its last argument
    // is true.
    return CopyArray(component, const_cast<void*>(source), start, count, true);
}

bool VertexSet::ReadArray(u32 component, void* target, u16 start, u16 count)
{
    return CopyArray(component, target, start, count, false);
}

bool VertexSet::CopyArray(u32 component, void* memory, u16 start, u16 count, bool write)
{
    if (!HasComponent(component))
    {
        dbTrace("VertexSet does not have the requested vertex component.");
        return false;
    }
    // The whole-set count must be replaced by the real size before the range check, which would
    // otherwise refuse it for smaller sets.
    if (count >= MaxVertices)
    {
        if (start != 0)
        {
            dbTrace("Must set both 'start' and 'range' parameters for WriteArray().");
            return false;
        }
        count = GetSize();
    }
    // Start 10 with count 5 is refused for a set of 12 vertices, as 15 exceeds 12. An empty set
    // fails here too.
    if (count == 0 || u32(start) + count > GetSize())
        return false;
    if (!dbVerify(memory))
        return false;

    u32 stride = 0;
    u8* data = static_cast<u8*>(LockArray(component, stride, 0, u16(MaxVertices)));
    if (!data)
        return false;
    // The lock begins at vertex 0, so the step to the first requested vertex is made here.
    data += size_t(stride) * start;
    u8* packed = static_cast<u8*>(memory);
    switch (GetComponentSize(component))
    {
    case 4:
        CopyStrided<4>(data, stride, packed, count, write);
        break;
    case 8:
        CopyStrided<8>(data, stride, packed, count, write);
        break;
    case 12:
        CopyStrided<12>(data, stride, packed, count, write);
        break;
    case 16:
        CopyStrided<16>(data, stride, packed, count, write);
        break;
    default:
        dbTrace("Unsupported size for vertex set component.");
        break;
    }
    UnlockArray(component);
    return true;
}
} // namespace sp
