/*
 * Stores a sink's text variables in a vector sorted by name key, so that setting and finding both
 * bisect. The lookups by text resolve the name first and end in FindVariable.
 */
#include "anim/EventSink.h"

#include <algorithm>
#include <cstring>

namespace ra
{
namespace
{
struct VariableKeyLess
{
    template <class V> bool operator()(const V& v, u32 key) const { return v.name.GetValue() < key; }
};
} // namespace

void EventSink::SetVariable(const Name& name, const char* text)
{
    dbAssert(name);
    if (!name)
        return;
    // Null is stored as an empty text, which FindVariable reports as absent; this is how a
    // variable is unset.
    const char* value = text ? text : "";
    auto it = std::lower_bound(m_Variables.begin(), m_Variables.end(), name.GetValue(), VariableKeyLess());
    if (it != m_Variables.end() && it->name == name)
        it->text = value;
    else
        m_Variables.insert(it, Variable{name, value});
}

void EventSink::SetVariableByText(const char* name, const char* text)
{
    dbAssert(name);
    if (name)
        SetVariable(MakeName(name), text);
}

const char* EventSink::FindVariable(const Name& name) const
{
    auto it = std::lower_bound(m_Variables.begin(), m_Variables.end(), name.GetValue(), VariableKeyLess());
    if (it == m_Variables.end() || it->name != name || it->text.empty())
        return nullptr;
    return it->text.c_str();
}

const char* EventSink::FindVariableByText(const char* name) const
{
    Name key;
    if (!name || !FindName(name, key))
        return nullptr;
    return FindVariable(key);
}

const char* EventSink::FindVariableByPart(const char* text, u32 count) const
{
    if (!text || count >= MAX_VARIABLE_NAME)
        return nullptr;
    // The text need not end after the name: "mat%" with count 3 looks up "mat". An earlier
    // terminator cuts the name short.
    const std::string name(text, strnlen(text, count));
    return FindVariableByText(name.c_str());
}
} // namespace ra
