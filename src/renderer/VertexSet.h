#pragma once
// Per-vertex components for up to 65535 vertices, filled and read per component.
#include "core/Debug.h"
#include "renderer/Object.h"

#include <bitset>

namespace sp
{
enum VertexComponent : u32
{
    VC_Position = 0, // Math::Vector3f
    VC_Weights = 1,  // four floats
    VC_Normal = 2,   // Math::Vector3f
    VC_Diffuse = 3,  // packed 32-bit colour
    VC_Specular = 4, // packed 32-bit colour
    VC_UV0 = 5,      // Math::Vector2f
    VC_UV1 = 6,
    VC_UV2 = 7,
    VC_UV3 = 8,
    VC_Count = 9,
};

using VertexComponents = std::bitset<VC_Count>;

// Byte size of one element of a component.
u32 GetComponentSize(u32 vc);

// The most vertices a set holds; as a count of WriteArray, ReadArray or LockArray: the whole set.
constexpr u32 MaxVertices = 65535;

class VertexSet : public Core
{
public:
    virtual bool Create(const VertexComponents& components, u32 size, u32 flags) = 0;
    virtual bool CreateCopy(const VertexSet& source, u32 flags) = 0;
    virtual void Free() = 0;
    // The address of vertex `start`'s element of the component, with the stride between vertices;
    // null (stride 0) when the set lacks the component or the range exceeds the set. One lock per
    // component at a time.
    virtual void* LockArray(u32 component, u32& stride, u16 start, u16 count) = 0;
    virtual void UnlockArray(u32 component) = 0;
    // Frees the data and creates the set again with the new size: the vertices are lost.
    virtual void Resize(u32 size) = 0;
    virtual u16 GetSize() const = 0;
    // std::out_of_range for a component of VC_Count or more.
    virtual bool HasComponent(u32 component) const = 0;
    virtual VertexComponents GetComponents() const = 0;
    virtual u32 GetFlags() const = 0;
    // Vertex ranges drawn by primitive sets; range 0 is the whole set after Create.
    virtual u32 AddRange(u16 start, u16 count) = 0;
    virtual void ClearRange(u32 id) = 0;
    virtual void SetRange(u32 id, u16 start, u16 count) = 0;
    virtual void GetRange(u32 id, u16& start, u16& count) const = 0;

    // Copies `count` tightly packed elements in or out from vertex `start`; a count above 65534
    // with start 0 means the whole set.
    bool WriteArray(u32 component, const void* source, u16 start, u16 count);
    bool ReadArray(u32 component, void* target, u16 start, u16 count);

    // A typed view of a whole component; unlock it with UnlockArray.
    template <typename T> struct ArrayView
    {
        T* data = nullptr;
        u32 stride = 0; // bytes between elements
        u32 count = 0;

        explicit operator bool() const { return data != nullptr; }
        T& operator[](u32 i) const
        {
            return *reinterpret_cast<T*>(reinterpret_cast<u8*>(data) + size_t(i) * stride);
        }
    };
    template <typename T> ArrayView<T> LockArray(u32 type);

protected:
    ~VertexSet() override = default;

private:
    bool CopyArray(u32 component, void* memory, u16 start, u16 count, bool write);
};

template <typename T> VertexSet::ArrayView<T> VertexSet::LockArray(u32 type)
{
    ArrayView<T> view;
    // clang-format off
    dbAssert(sizeof(T) == GetComponentSize( type ));
    // clang-format on
    if (sizeof(T) != GetComponentSize(type))
        return view;
    view.data = static_cast<T*>(LockArray(type, view.stride, 0, u16(MaxVertices)));
    view.count = view.data ? GetSize() : 0;
    return view;
}
} // namespace sp
