#pragma once
// Base of every renderer object: an optional name with its hash. Renderer objects are destroyed only
// through Release, so that each device frees what it allocated.
#include "core/Types.h"

namespace sp
{
class Object
{
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Deletes the object; a null object is ignored.
    virtual void Release();

    // Stores a private copy of the name and its HashString; the name must be given.
    void SetName(const char* name);
    // The name, or null when none was set.
    const char* GetName() const { return m_name; }
    u32 GetNameHash() const { return m_nameHash; }

protected:
    virtual ~Object();

private:
    char* m_name = nullptr;
    u32 m_nameHash = 0;
};

// The common base of the device and the objects it creates.
class Core : public Object
{
protected:
    ~Core() override = default;
};

// Releases an object that may be absent.
inline void Release(Object* object)
{
    if (object)
        object->Release();
}
} // namespace sp
