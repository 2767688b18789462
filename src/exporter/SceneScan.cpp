// The walk over the scene that sorts its nodes into the export's lists, and the bone list's
// unique names and parent links.
#include "core/Debug.h"
#include "exporter/ConvertMatrix.h"
#include "exporter/DODOvozud.h"
#include "exporter/NodeTests.h"
#include "max/INode.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <unordered_set>

namespace
{
std::string Lower(const char* text)
{
    std::string s = text ? text : "";
    // The cast keeps characters above 127 from reaching tolower as negative numbers, for which its
    // behaviour is undefined.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

void DODOvozud::ScanNodes(const ExportOptions& options, INode* node)
{
    // Depth first, a node before its children, children in the host's order.
    std::vector<INode*> pending;
    pending.push_back(node);
    const TimeValue time = options.time;
    while (!pending.empty())
    {
        INode* n = pending.back();
        pending.pop_back();
        // Covers a null starting node as well as a null child.
        if (!n)
            continue;
        // One chain, so a node enters at most one of these three lists, and the bone test comes
        // first. The marker and mesh tests below stand apart and can add the same node again.
        if (IsBoneNode(n, time))
            CollectBoneNode(n, time);
        else if (IsCameraNode(n, time))
            CollectCameraNode(n, time);
        else if (IsLightNode(n, time))
            CollectLightNode(n, time);
        if (IsPointHelperNode(n, time))
            CollectMarkerNode(n, time);
        if (IsMeshNode(n, time))
            CollectMeshNode(n, time);
        // Pushed last to first because the stack hands back the newest entry: children A, B, C go
        // in as C, B, A and come out as A, B, C.
        for (int c = n->NumberOfChildren() - 1; c >= 0; --c)
            pending.push_back(n->GetChildNode(c));
    }
}

void DODOvozud::CollectMeshNode(INode* pNode, TimeValue time)
{
    dbAssert(pNode);
    if (!IsMeshNode(pNode, time))
        return;
    MeshNodeEntry& entry = m_MeshNodes.emplace_back();
    entry.pNode = pNode;
}

void DODOvozud::CollectBoneNode(INode* pNode, TimeValue time)
{
    dbAssert(pNode);
    // A "Remove" node is left out of the list, but ScanNodes still visits its children; their
    // parent becomes the nearest listed bone above.
    if (!IsBoneNode(pNode, time) || pNode->UserPropExists("Remove"))
        return;

    // Names compare without regard to case; the first duplicate gets "(2)", the next "(3)". A name
    // that already carries such a suffix is only compared, never parsed.
    std::unordered_set<std::string> taken;
    taken.reserve(m_BoneNodes.size());
    for (const BoneEntry& bone : m_BoneNodes)
        taken.insert(Lower(bone.name.c_str()));
    std::string name = pNode->GetName();
    // With "Arm" and "Arm(2)" taken, a node "arm" first tries "arm(2)", which is taken, then
    // settles on "arm(3)". Each try starts again from the node's own name, so suffixes never pile
    // up.
    for (int counter = 1; taken.count(Lower(name.c_str())) != 0;)
    {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "(%d)", ++counter);
        name = std::string(pNode->GetName()) + suffix;
    }

    BoneEntry entry;
    entry.node = pNode;
    entry.name = std::move(name);
    // Looked up before this bone is added. The scan visits ancestors first, so any listed one
    // already has its index, and that index is always lower than this bone's own.
    entry.parent = FindBoneIndex(pNode->GetParentNode());
    // Either property only marks the bone inactive; it keeps its place in the list and can still
    // be a parent.
    entry.active = !pNode->UserPropExists("Stale") && !pNode->UserPropExists("Inactive");
    ConvertMatrixNoScale(entry.worldTransform, pNode->GetNodeTM(time));
    m_BoneNodes.push_back(std::move(entry));
}

void DODOvozud::CollectMarkerNode(INode* pNode, TimeValue time)
{
    dbAssert(pNode);
    if (IsPointHelperNode(pNode, time))
        m_MarkerNodes.push_back(pNode);
}

void DODOvozud::CollectCameraNode(INode* pNode, TimeValue time)
{
    dbAssert(pNode);
    if (IsCameraNode(pNode, time))
        m_CameraNodes.push_back(pNode);
}

void DODOvozud::CollectLightNode(INode* pNode, TimeValue time)
{
    dbAssert(pNode);
    if (IsLightNode(pNode, time))
        m_LightNodes.push_back(pNode);
}

u32 DODOvozud::FindBoneIndex(INode* node) const
{
    // Climbs from the given node itself towards the root and returns the first one in the bone
    // list, so unlisted nodes in between are skipped.
    for (; node; node = node->GetParentNode())
        for (size_t i = 0; i < m_BoneNodes.size(); ++i)
            if (m_BoneNodes[i].node == node)
                return u32(i);
    return BoneEntry::NoParent;
}
