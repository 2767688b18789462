/*
 * Ends a guard's lock early; clearing m_held keeps its destructor from unlocking again.
 */
#include "platform/Mutex.h"

#include "core/Debug.h"

namespace Plat
{
void ScopedLock::Unlock()
{
    if (!m_held)
    {
        dbBreak();
        return;
    }
    m_held = false;
    m_mutex->Unlock();
}
} // namespace Plat
