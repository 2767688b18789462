#pragma once
// A node of the host's scene: name, place in the tree, transform controller, object, material,
// flags and user properties. Nodes belong to the Interface that created them.
#include "max/Control.h"
#include "max/Material.h"
#include "max/Object.h"

#include <memory>
#include <string>
#include <vector>

class Interface;

class INode
{
public:
    friend class SceneTransfer; // rebuilds a scene handed over from a reading child
    INode(const INode&) = delete;
    INode& operator=(const INode&) = delete;
    ~INode();

    const char* GetName() const { return m_name.c_str(); }
    void SetName(const char* name) { m_name = name ? name : ""; }

    BOOL IsRootNode() const { return m_isRoot ? TRUE : FALSE; }
    INode* GetParentNode() { return m_parent; }
    int NumberOfChildren() const { return int(m_children.size()); }
    // Child i in the host's order, or null when i is out of range.
    INode* GetChildNode(int i);
    // Makes node the last child of this one; keepTM keeps its world transform at time 0.
    // A node cannot become a child of itself or of one of its descendants; false then.
    bool AttachChild(INode* node, int keepTM = 1);

    // The node's world transform at t.
    Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
    // Changes the transform controller's static value so that the node's world transform at t is tm.
    void SetNodeTM(TimeValue t, const Matrix3& tm);
    // The object's world transform: the object offset, then the node transform.
    Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
    // No space warps exist in this host: both are the object transform.
    Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr) { return GetObjectTM(t, valid); }
    Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) { return GetObjectTM(t, valid); }
    Control* GetTMController() { return m_controller; }
    void SetTMController(Control* c) { m_controller = c; }
    Point3 GetObjOffsetPos() const { return m_offsetPos; }
    void SetObjOffsetPos(const Point3& p) { m_offsetPos = p; }
    Quat GetObjOffsetRot() const { return m_offsetRot; }
    void SetObjOffsetRot(const Quat& q) { m_offsetRot = q; }
    Point3 GetObjOffsetScale() const { return m_offsetScale; }
    void SetObjOffsetScale(const Point3& s) { m_offsetScale = s; }

    // A node with a target turns its -z axis toward the target, keeping z up where it can.
    INode* GetTarget() { return m_target; }
    void SetTarget(INode* target) { m_target = target == this ? nullptr : target; }
    // The target's node transform at t; false without a target.
    BOOL GetTargetTM(TimeValue t, Matrix3& tm);

    // 1 unless keyed otherwise.
    float GetVisibility(TimeValue t, Interval* valid = nullptr);
    // Puts a visibility key at t.
    void SetVisibility(TimeValue t, float visibility) { m_visibility.SetKey(t, visibility); }
    int Renderable() const { return m_renderable ? 1 : 0; }
    void SetRenderable(BOOL on) { m_renderable = on != 0; }
    BOOL GetBoneNodeOnOff() const { return m_bone ? TRUE : FALSE; }
    void SetBoneNodeOnOff(BOOL on, TimeValue t = 0)
    {
        (void)t;
        m_bone = on != 0;
    }
    // 0x00BBGGRR.
    u32 GetWireColor() const { return m_wireColour; }
    void SetWireColor(u32 colour) { m_wireColour = colour; }

    // User properties: lines of "key = value" (a line holding only a key defines it without a
    // value). Keys compare without regard to letter case; the first line of a key counts.
    void GetUserPropBuffer(TSTR& buffer) const { buffer = m_userProps; }
    void SetUserPropBuffer(const char* buffer) { m_userProps = buffer ? buffer : ""; }
    BOOL UserPropExists(const char* key) const;
    BOOL GetUserPropString(const char* key, TSTR& value) const;
    // Whole decimal integers only (blanks around allowed).
    BOOL GetUserPropInt(const char* key, int& value) const;
    BOOL GetUserPropFloat(const char* key, float& value) const;
    // "true"/"false" in any case, or an integer (non-zero is true).
    BOOL GetUserPropBool(const char* key, BOOL& value) const;
    void SetUserPropString(const char* key, const char* value);
    void SetUserPropInt(const char* key, int value);
    void SetUserPropFloat(const char* key, float value);
    void SetUserPropBool(const char* key, BOOL value);

    Mtl* GetMtl() { return m_material; }
    void SetMtl(Mtl* m) { m_material = m; }

    // The object the node references: a modifier stack, an XRef or the base object.
    Object* GetObjectRef() { return m_object; }
    void SetObjectRef(Object* o) { m_object = o; }
    // The object at t with its modifier stack applied. A modified object is the node's own copy,
    // which lives as long as the node and is refilled by the next evaluation.
    const ObjectState& EvalWorldState(TimeValue t, BOOL evalHidden = TRUE);

    // For modifiers: makes os hold the node's own copy of its editable mesh and returns it
    // (null when os holds no editable mesh).
    TriObject* WorldStateCopy(ObjectState& os);

private:
    friend class Interface;
    INode(Control* controller, bool isRoot);

    ObjectState Evaluate(Object* obj, TimeValue t);
    bool FindUserProp(const char* key, std::string* value, size_t* lineStart, size_t* lineEnd) const;

    std::string m_name;
    bool m_isRoot;
    INode* m_parent = nullptr;
    std::vector<INode*> m_children;
    Control* m_controller;
    Point3 m_offsetPos;
    Quat m_offsetRot;
    Point3 m_offsetScale{1.0f, 1.0f, 1.0f};
    INode* m_target = nullptr;
    bool m_inLookAt = false;
    KeyTrack<float> m_visibility{1.0f};
    bool m_renderable = true;
    bool m_bone = false;
    u32 m_wireColour = 0x00808080;
    std::string m_userProps;
    Mtl* m_material = nullptr;
    Object* m_object = nullptr;
    ObjectState m_worldState;
    std::unique_ptr<TriObject> m_evalCopy;
};
