#pragma once
// Follow-up callbacks that event handlers leave with a playing motion. Each takes a motion code and
// returns whether it wants to stay registered.
#include "core/Types.h"

#include <functional>
#include <vector>

class EventCallbackList
{
public:
    // Motion codes handed to the callbacks.
    enum Code : u32
    {
        CODE_SHOW = 0,
        CODE_HIDE = 1,
        CODE_STOP = 2, // the motion ended or its callbacks are cleared
        CODE_POLL = 3, // liveness poll
    };

    using Callback = std::function<bool(u32 code)>;

    // Assertion "!f.empty()" for an empty callable, which is not added.
    void Add(Callback f);
    // Calls each with the code; one that returns false is dropped by moving the last callback
    // into its slot, which is then called in the same walk.
    void CallAll(u32 code);

    u32 GetCount() const { return u32(m_Callbacks.size()); }
    void Clear() { m_Callbacks.clear(); }

private:
    std::vector<Callback> m_Callbacks;
};
