/*
 * Classifies scene nodes by comparing class numbers, flags and user properties. The tests that
 * take a time get their object through EvaluatedObject, which answers null for a missing node or
 * the root, so those nodes fail every such test. IsXRefMesh and HasAnimatedTransform need no time:
 * they look at the node's object reference and at its controllers.
 */
#include "exporter/NodeTests.h"

#include "max/INode.h"

#include <initializer_list>

namespace
{
// The object of the node's world state at the time, hidden nodes included; null for no node, the
// root, or a node without an object.
Object* EvaluatedObject(INode* pNode, TimeValue time)
{
    if (!pNode || pNode->IsRootNode())
        return nullptr;
    return pNode->EvalWorldState(time, TRUE).obj;
}

bool IsOneOf(Object* object, std::initializer_list<u32> classes)
{
    if (!object)
        return false;
    const Class_ID id = object->ClassID();
    // The second half of the class ID must be zero as well, so a class sharing only the first
    // number does not match.
    for (u32 a : classes)
        if (id == Class_ID(a, 0))
            return true;
    return false;
}
} // namespace

bool IsBoneNode(INode* pNode, TimeValue time)
{
    if (!pNode || pNode->IsRootNode())
        return false;
    // The order decides: the node's bone flag wins over everything, then the object's class may
    // accept or refuse, and only then does the controller count.
    if (pNode->GetBoneNodeOnOff())
        return true;
    Object* object = EvaluatedObject(pNode, time);
    if (IsOneOf(object, {0x008A63C0, 0x10}))
        return true;
    // Refused before the controller is looked at, so such an object is no bone even under a Biped
    // controller.
    if (IsOneOf(object, {0x00876234}))
        return false;
    // Biped controllers drive their nodes as bones whatever the object.
    Control* controller = pNode->GetTMController();
    return controller &&
           (controller->ClassID() == Class_ID(0x9154, 0) || controller->ClassID() == Class_ID(0x9156, 0));
}

bool IsMeshNode(INode* pNode, TimeValue time)
{
    Object* object = EvaluatedObject(pNode, time);
    // A non-null object proves that pNode is not null, which makes the Renderable call possible;
    // keep the checks in this order.
    if (!object || !pNode->Renderable())
        return false;
    // Class 9 counts only together with super class 0x10, while the other two classes are accepted
    // by class alone.
    return (object->SuperClassID() == 0x10 && object->ClassID() == Class_ID(9, 0)) ||
           IsOneOf(object, {0xE44F10B3, 0x1030});
}

bool IsPointHelperNode(INode* pNode, TimeValue time)
{
    return IsOneOf(EvaluatedObject(pNode, time), {0x2013});
}

bool IsCameraNode(INode* pNode, TimeValue time)
{
    return IsOneOf(EvaluatedObject(pNode, time), {0x1001, 0x1002});
}

bool IsLightNode(INode* pNode, TimeValue time)
{
    return IsOneOf(EvaluatedObject(pNode, time), {0x1013, 0x1015, 0x1011, 0x1012, 0x1014});
}

bool IsNullObjectNode(INode* pNode, TimeValue time)
{
    Object* object = EvaluatedObject(pNode, time);
    return object && object->SuperClassID() == 0xFF;
}

bool IsXRefMesh(INode* pNode)
{
    if (!pNode || pNode->UserPropExists("ForceLocal"))
        return false;
    Object* object = pNode->GetObjectRef();
    return object && object->SuperClassID() == 0x60 && object->ClassID() == Class_ID(0x92AAB38C, 0);
}

bool HasAnimatedTransform(INode* pNode)
{
    if (!pNode)
        return false;
    // A single key holds one fixed pose, so at least two are needed to count as movement.
    if (Control* controller = pNode->GetTMController(); controller && controller->NumKeys() > 1)
        return true;
    // Recurses through the children and stops at the first animated one; a null child is answered
    // by the check at the top.
    for (int c = 0; c < pNode->NumberOfChildren(); ++c)
        if (HasAnimatedTransform(pNode->GetChildNode(c)))
            return true;
    return false;
}
