/*
 * Renders a host's scene as plain text for reading or comparing. Print writes the settings lines,
 * then hands the root to PrintTree, which visits the nodes and lets PrintNode append one line for
 * each to a shared output string. PrintNode draws on NodeKind, TriangleCount and SkinBoneCount,
 * which can also be called alone. Objects are evaluated at time 0, so animated geometry is listed
 * as it stands there.
 */
#include "max/SceneListing.h"
#include "core/NameShown.h"
#include "max/Skin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace
{
class ListingView : public View
{
public:
    Point2 ViewToScreen(Point3 p) override { return Point2(p.x, p.y); }
};

// Walks down through nested derived objects and keeps overwriting the result, so with a Skin in
// both an outer and an inner stack the inner one is returned. Null gives null.
ISkin* FindSkin(Object* obj)
{
    ISkin* found = nullptr;
    while (obj && obj->SuperClassID() == SuperClass::DerivedObject)
    {
        auto* derived = static_cast<IDerivedObject*>(obj);
        for (int i = 0; i < derived->NumModifiers(); ++i)
        {
            Modifier* mod = derived->GetModifier(i);
            if (mod && mod->ClassID() == ClassIDs::Skin)
            {
                if (auto* skin = static_cast<ISkin*>(mod->GetInterface(I_SKIN)))
                    found = skin;
                break;
            }
        }
        obj = derived->GetObjRef();
    }
    return found;
}

// Indentation stops deepening here, so that a deep hierarchy's listing stays linear in its size.
constexpr int MaxIndentDepth = 32;

void PrintNode(INode* node, int depth, std::string& out)
{
    // Two spaces a level: depth 3 gives 6 spaces, depth 40 is held at 64.
    std::string line(size_t(std::min(depth, MaxIndentDepth)) * 2, ' ');
    line += node->GetName();
    line += "  " + SceneListing::NodeKind(node);
    if (!node->IsRootNode())
    {
        const ObjectState& os = node->EvalWorldState(0);
        if (os.obj && os.obj->SuperClassID() == SuperClass::GeomObject)
            line += "  " + std::to_string(SceneListing::TriangleCount(node)) + " triangles";
        if (Mtl* m = node->GetMtl())
        {
            line += std::string("  material \"") + m->GetName() + "\"";
            if (m->NumSubMtls() > 0)
                line += " (" + std::to_string(m->NumSubMtls()) + " sub-materials)";
        }
        if (const int bones = SceneListing::SkinBoneCount(node))
            line += "  skin " + std::to_string(bones) + " bones";
        if (INode* target = node->GetTarget())
            line += std::string("  target \"") + target->GetName() + "\"";
        const int keys = node->GetTMController() ? node->GetTMController()->NumKeys() : 0;
        line += "  keys " + std::to_string(keys);
    }
    // One line of names from the scene (node, material, target): shown escaped.
    out += NameWithEscapes(line) + "\n";
}

// Depth first with children in order, on a stack of its own: a deep hierarchy cannot overflow
// the thread's stack.
void PrintTree(INode* top, std::string& out)
{
    std::vector<std::pair<INode*, int>> pending{{top, 0}};
    while (!pending.empty())
    {
        // Copied out, because pop_back destroys the entry and the pushes below may move the
        // vector's storage.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        PrintNode(node, depth, out);
        // Pushed last to first, so that the first child is on top and is printed next, before its
        // siblings.
        for (int i = node->NumberOfChildren(); i-- > 0;)
            pending.emplace_back(node->GetChildNode(i), depth + 1);
    }
}
} // namespace

std::string SceneListing::NodeKind(INode* node)
{
    if (node->IsRootNode())
        return "root";
    std::string kind;
    // The evaluated object of an external reference is an ordinary mesh; its origin shows only in
    // the node's own, unevaluated reference, so both are examined.
    Object* ref = node->GetObjectRef();
    const ObjectState& os = node->EvalWorldState(0);
    Object* obj = os.obj;
    if (!obj)
        kind = "empty";
    else if (obj->SuperClassID() == SuperClass::GeomObject && obj->ClassID() == ClassIDs::EditableMesh)
        kind = ref && ref->SuperClassID() == SuperClass::System && ref->ClassID() == ClassIDs::XRefObject
                   ? "xref mesh"
                   : "mesh";
    else if (obj->SuperClassID() == SuperClass::Camera)
        kind = obj->ClassID() == ClassIDs::TargetCamera ? "target camera" : "camera";
    else if (obj->SuperClassID() == SuperClass::Light)
        kind = "light";
    else if (obj->ClassID() == ClassIDs::Bone)
        kind = "bone";
    else if (obj->ClassID() == ClassIDs::PointHelper)
        kind = "point";
    else if (obj->ClassID() == ClassIDs::Dummy)
        kind = "dummy";
    else if (obj->ClassID() == ClassIDs::Target)
        kind = "target";
    else
    {
        obj->GetClassName(kind);
        // The cast to u8 matters: tolower is undefined for negative values, which a plain char
        // above 127 can be.
        for (char& c : kind)
            c = char(std::tolower(u8(c)));
    }
    if (node->GetBoneNodeOnOff() && kind != "bone")
        kind += " (bone)";
    return kind;
}

int SceneListing::SkinBoneCount(INode* node)
{
    ISkin* skin = FindSkin(node->GetObjectRef());
    return skin ? skin->GetNumBones() : 0;
}

int SceneListing::TriangleCount(INode* node)
{
    const ObjectState& os = node->EvalWorldState(0);
    if (!os.obj || os.obj->SuperClassID() != SuperClass::GeomObject)
        return 0;
    // GetRenderMesh asks for a view; only the face count is used here, so a projection that drops
    // z will do.
    ListingView view;
    BOOL needDelete = FALSE;
    Mesh* mesh = static_cast<GeomObject*>(os.obj)->GetRenderMesh(0, node, view, needDelete);
    const int count = mesh ? mesh->numFaces : 0;
    // When needDelete is set the mesh belongs to the caller, so the count is taken before it is
    // deleted.
    if (mesh && needDelete)
        mesh->DeleteThis();
    return count;
}

std::string SceneListing::Print(Interface& host)
{
    std::string out;
    if (*host.GetCurFilePath())
        out += "scene \"" + NameWithEscapes(host.GetCurFilePath()) + "\"\n";
    const Interval range = host.GetAnimRange();
    const int tpf = host.GetTicksPerFrame();
    char text[200];
    // Ticks become frames by integer division: with 160 ticks per frame, a range of 0 to 16000
    // prints as 0 to 100. The ticks per frame must not be 0.
    std::snprintf(text, sizeof text,
                  "animation: frames %d to %d at %d frames per second (%d ticks per frame)\n",
                  range.Start() / tpf, range.End() / tpf, host.GetFrameRate(), tpf);
    out += text;
    out += "file properties: " + std::to_string(host.GetNumProperties(PROPSET_USERDEFINED)) + "\n";
    PrintTree(host.GetRootNode(), out);
    return out;
}
