#pragma once
// The abstract receiver of animation events, with the text variables that event parameters name
// as %name%.
#include "model/Name.h"

#include <string>
#include <vector>

namespace ra
{
class Event;

class EventSink
{
public:
    // Variable names of this many characters or more are never looked up.
    static constexpr u32 MAX_VARIABLE_NAME = 1024;

    EventSink() = default;
    virtual ~EventSink() = default;
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;

    virtual void Precache(const Event& event, const char* context) = 0;
    // `user` is the caller's value handed through untouched; `forced` events were triggered by
    // name rather than reached by a playing motion.
    virtual void OnEvent(const Event& event, uintptr_t user, bool forced) = 0;
    virtual void Reset() = 0;

    // Stores a copy of the text under the name, replacing an earlier one.
    void SetVariable(const Name& name, const char* text);
    void SetVariableByText(const char* name, const char* text);
    // The stored text; null when the name is absent or its text is empty.
    const char* FindVariable(const Name& name) const;
    const char* FindVariableByText(const char* name) const;
    // The variable named by the first `count` characters of the text; null when count is
    // MAX_VARIABLE_NAME or more.
    const char* FindVariableByPart(const char* text, u32 count) const;

private:
    struct Variable
    {
        Name name;
        std::string text;
    };

    // Kept in key order: lookups bisect.
    std::vector<Variable> m_Variables;
};
} // namespace ra
