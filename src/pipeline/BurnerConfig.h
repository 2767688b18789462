#pragma once
// One resolved burn configuration: groups of targets (each group with a wildcard over file names)
// and per target an ordered list of parameters. A parameter is inherited when its value is what
// the parent scripts give; inherited parameters are not saved. Names are found and values
// compared without regard to letter case.
#include "core/Types.h"

#include <string>
#include <vector>

class BurnerConfig
{
public:
    struct Param
    {
        std::string name;
        std::string value;
        bool inherited = false;
    };
    using ParamList = std::vector<Param>;

    // Positions in the order of adding, valid across every configuration made on the same base.
    struct TargetID
    {
        u32 group = 0xFFFFFFFF;
        u32 target = 0xFFFFFFFF;
        static const TargetID InvalidID;
        bool operator==(const TargetID& other) const
        {
            return group == other.group && target == other.target;
        }
        bool operator!=(const TargetID& other) const { return !(*this == other); }
    };

    void SetVersion(u32 version) { m_version = version; }
    u32 GetVersion() const { return m_version; }
    void Clear();
    bool AddTargetGroup(const char* name, const char* wildcard);
    bool AddTarget(const char* group, const char* target, const char* destination, const char* plugin);

    u32 GetGroupCount() const { return u32(m_groups.size()); }
    const char* GetGroupName(u32 group) const;
    const char* GetGroupWildcard(u32 group) const;
    u32 GetTargetCount(const char* group) const;
    TargetID GetTargetID(u32 index, const char* group) const;
    TargetID GetTargetID(const char* group, const char* target) const;
    const char* GetTargetName(TargetID id) const;
    const char* GetTargetDestination(TargetID id) const;
    const char* GetTargetPlugin(TargetID id) const;
    const char* GetTargetGroupName(TargetID id) const;
    const char* GetTargetWildcard(TargetID id) const;

    u32 GetParamCount(TargetID id) const;
    const ParamList* GetParamList(TargetID id) const;
    bool GetParam(u32 index, TargetID id, Param& out) const;
    bool FindParam(const char* name, TargetID id, Param& out) const;
    bool SetParam(const Param& param, TargetID id);
    bool RemoveParam(const char* name, TargetID id);
    bool IsTargetInherited(TargetID id) const;
    bool IsGroupInherited(const char* group) const;

private:
    struct Target
    {
        std::string name;
        std::string destination;
        std::string plugin;
        ParamList params;
    };
    struct Group
    {
        std::string name;
        std::string wildcard;
        std::vector<Target> targets;
    };
    const Group* FindGroup(const char* name, u32* index = nullptr) const;
    const Target* FindTarget(TargetID id) const;
    Target* FindTarget(TargetID id);

    u32 m_version = 0;
    std::vector<Group> m_groups;
};
