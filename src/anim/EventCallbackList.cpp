#include "anim/EventCallbackList.h"

#include "core/Debug.h"

void EventCallbackList::Add(Callback f)
{
    const bool empty = !f;
    dbAssert(!empty);
    if (!empty)
        m_Callbacks.push_back(std::move(f));
}

void EventCallbackList::CallAll(u32 code)
{
    size_t i = 0;
    while (i < m_Callbacks.size())
    {
        // Called through a copy: a callback may add to this list, which can move the original.
        const Callback f = m_Callbacks[i];
        if (f(code))
        {
            ++i;
            continue;
        }
        if (i + 1 != m_Callbacks.size())
            m_Callbacks[i] = std::move(m_Callbacks.back());
        m_Callbacks.pop_back();
    }
}
