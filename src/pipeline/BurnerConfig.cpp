/*
 * Keeps groups, their targets and the targets' parameters in nested vectors, searched linearly by
 * name or reached by position. Groups are added first, then targets into a group found by name,
 * then parameters through the TargetID that GetTargetID returns. A TargetID is a pair of indexes
 * that FindTarget checks at each use, so one past the end gives null, zero or false. Returned
 * pointers lead into the vectors and strings, so they must not be kept across a change to the
 * configuration.
 */
#include "pipeline/BurnerConfig.h"

#include "core/Debug.h"

#include <strings.h>

// Both indexes keep their default 0xFFFFFFFF, which the range checks in FindTarget refuse, so
// callers may pass it on without testing it first.
const BurnerConfig::TargetID BurnerConfig::TargetID::InvalidID{};

namespace
{
bool Same(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}
} // namespace

void BurnerConfig::Clear()
{
    m_groups.clear();
}

// Writes index only on a hit; for a null or unknown name the caller's value stays as it was.
const BurnerConfig::Group* BurnerConfig::FindGroup(const char* name, u32* index) const
{
    if (!name)
        return nullptr;
    for (u32 i = 0; i < m_groups.size(); ++i)
        if (Same(m_groups[i].name, name))
        {
            if (index)
                *index = i;
            return &m_groups[i];
        }
    return nullptr;
}

const BurnerConfig::Target* BurnerConfig::FindTarget(TargetID id) const
{
    if (id.group >= m_groups.size() || id.target >= m_groups[id.group].targets.size())
        return nullptr;
    return &m_groups[id.group].targets[id.target];
}

BurnerConfig::Target* BurnerConfig::FindTarget(TargetID id)
{
    // The cast back is allowed because this overload runs on a non-const object, and it keeps the
    // range check in one place.
    return const_cast<Target*>(static_cast<const BurnerConfig*>(this)->FindTarget(id));
}

bool BurnerConfig::AddTargetGroup(const char* name, const char* wildcard)
{
    if (!name || !wildcard || FindGroup(name))
        return false;
    m_groups.push_back(Group{name, wildcard, {}});
    return true;
}

bool BurnerConfig::AddTarget(const char* group, const char* target, const char* destination,
                             const char* plugin)
{
    // An empty target name is refused, while a null destination is accepted and stored as an empty
    // string.
    if (!group || !target || !plugin || !target[0])
        return false;
    u32 index = 0;
    // FindGroup gives a const pointer, so its index is used to reach the group for writing.
    if (!FindGroup(group, &index))
        return false;
    Group& g = m_groups[index];
    for (const Target& t : g.targets)
        if (Same(t.name, target))
            return false;
    g.targets.push_back(Target{target, destination ? destination : "", plugin, {}});
    return true;
}

const char* BurnerConfig::GetGroupName(u32 group) const
{
    return dbVerify(group < m_groups.size()) ? m_groups[group].name.c_str() : nullptr;
}

const char* BurnerConfig::GetGroupWildcard(u32 group) const
{
    return dbVerify(group < m_groups.size()) ? m_groups[group].wildcard.c_str() : nullptr;
}

u32 BurnerConfig::GetTargetCount(const char* group) const
{
    const Group* g = FindGroup(group);
    return g ? u32(g->targets.size()) : 0;
}

BurnerConfig::TargetID BurnerConfig::GetTargetID(u32 index, const char* group) const
{
    u32 g = 0;
    const Group* found = FindGroup(group, &g);
    if (!found || index >= found->targets.size())
        return TargetID::InvalidID;
    return TargetID{g, index};
}

BurnerConfig::TargetID BurnerConfig::GetTargetID(const char* group, const char* target) const
{
    u32 g = 0;
    const Group* found = FindGroup(group, &g);
    if (!found || !target)
        return TargetID::InvalidID;
    for (u32 t = 0; t < found->targets.size(); ++t)
        if (Same(found->targets[t].name, target))
            return TargetID{g, t};
    return TargetID::InvalidID;
}

const char* BurnerConfig::GetTargetName(TargetID id) const
{
    const Target* t = FindTarget(id);
    return t ? t->name.c_str() : nullptr;
}

const char* BurnerConfig::GetTargetDestination(TargetID id) const
{
    const Target* t = FindTarget(id);
    return t ? t->destination.c_str() : nullptr;
}

const char* BurnerConfig::GetTargetPlugin(TargetID id) const
{
    const Target* t = FindTarget(id);
    return t ? t->plugin.c_str() : nullptr;
}

const char* BurnerConfig::GetTargetGroupName(TargetID id) const
{
    // FindTarget checks both indexes, so a good group with a target index past its end also gives
    // null.
    return FindTarget(id) ? m_groups[id.group].name.c_str() : nullptr;
}

const char* BurnerConfig::GetTargetWildcard(TargetID id) const
{
    return FindTarget(id) ? m_groups[id.group].wildcard.c_str() : nullptr;
}

u32 BurnerConfig::GetParamCount(TargetID id) const
{
    const Target* t = FindTarget(id);
    return t ? u32(t->params.size()) : 0;
}

const BurnerConfig::ParamList* BurnerConfig::GetParamList(TargetID id) const
{
    const Target* t = FindTarget(id);
    return t ? &t->params : nullptr;
}

bool BurnerConfig::GetParam(u32 index, TargetID id, Param& out) const
{
    const Target* t = FindTarget(id);
    if (!t || index >= t->params.size())
        return false;
    out = t->params[index];
    return true;
}

bool BurnerConfig::FindParam(const char* name, TargetID id, Param& out) const
{
    const Target* t = FindTarget(id);
    if (!t || !name)
        return false;
    for (const Param& p : t->params)
        if (Same(p.name, name))
        {
            out = p;
            return true;
        }
    return false;
}

// Names stay unique within a target: a match is updated in place and only an unknown name is
// appended. With "Size" = "10" inherited, setting "size" to "20" stores "20" and clears the flag
// even if param says inherited; setting an equal value takes just param's flag.
bool BurnerConfig::SetParam(const Param& param, TargetID id)
{
    Target* t = FindTarget(id);
    if (!t)
        return false;
    for (Param& p : t->params)
        if (Same(p.name, param.name.c_str()))
        {
            if (!Same(p.value, param.value.c_str()))
            {
                p.value = param.value;
                p.inherited = false;
            }
            else
                p.inherited = param.inherited;
            return true;
        }
    t->params.push_back(param);
    return true;
}

bool BurnerConfig::RemoveParam(const char* name, TargetID id)
{
    Target* t = FindTarget(id);
    if (!t || !name)
        return false;
    for (auto it = t->params.begin(); it != t->params.end(); ++it)
        if (Same(it->name, name))
        {
            // Erasing invalidates the iterator, so the loop must end here. Later parameters move
            // down one index, which matters to callers of GetParam.
            t->params.erase(it);
            return true;
        }
    return false;
}

bool BurnerConfig::IsTargetInherited(TargetID id) const
{
    const Target* t = FindTarget(id);
    if (!t)
        return false;
    for (const Param& p : t->params)
        if (!p.inherited)
            return false;
    // A target without parameters gets here too and counts as inherited.
    return true;
}

bool BurnerConfig::IsGroupInherited(const char* group) const
{
    const u32 count = GetTargetCount(group);
    // An unknown, null or empty group is not inherited, unlike a target without parameters.
    if (count == 0)
        return false;
    for (u32 i = 0; i < count; ++i)
    {
        const TargetID id = GetTargetID(i, group);
        if (!dbVerify(id != TargetID::InvalidID) || !IsTargetInherited(id))
            return false;
    }
    return true;
}
