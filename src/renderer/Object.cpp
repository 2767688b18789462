/*
 * Manages a renderer object's heap-held name and its deletion.
 */
#include "renderer/Object.h"

#include "core/Debug.h"
#include "core/Memory.h"
#include "core/StringHash.h"

namespace sp
{
Object::~Object()
{
    MemFreeC(m_name);
    m_name = nullptr;
    m_nameHash = 0;
}

void Object::Release()
{
    delete this;
}

void Object::SetName(const char* name)
{
    if (!dbVerify(name))
        return;
    // Copied before the old name is freed, so GetName() may be passed back in.
    char* copy = MemStrdup(name);
    MemFreeC(m_name);
    m_name = copy;
    m_nameHash = HashString(copy);
}
} // namespace sp
