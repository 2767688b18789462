#pragma once
// Scene objects of the host: geometry, helpers, cameras, lights, modifier stacks and XRefs.
#include "max/Animatable.h"
#include "max/Matrix3.h"
#include "max/Mesh.h"

#include <string>
#include <vector>

class INode;
class Object;

// The result of evaluating a node's object at a time.
class ObjectState
{
public:
    ObjectState() = default;
    explicit ObjectState(Object* o) : obj(o) {}
    Object* obj = nullptr;
};

// The base of objects that can be asked for interfaces; a query without match gives null.
class InterfaceServer
{
public:
    virtual ~InterfaceServer() = default;
    virtual void* GetInterface(u32 id)
    {
        (void)id;
        return nullptr;
    }
};

// What a render-mesh request is made for: the view's transform and screen size.
class View : public InterfaceServer
{
public:
    Matrix3 worldToView;
    Matrix3 affineTM;
    float screenW = 0.0f;
    float screenH = 0.0f;
    int projType = 0;
    float fov = 0.0f;
    float pixelSize = 1.0f;

    virtual Point2 ViewToScreen(Point3 p) = 0;
    virtual BOOL CheckForRenderAbort() { return FALSE; }
    virtual int Execute(int cmd, uintptr_t arg1 = 0, uintptr_t arg2 = 0, uintptr_t arg3 = 0)
    {
        (void)cmd;
        (void)arg1;
        (void)arg2;
        (void)arg3;
        return 0;
    }
};

class BaseObject : public Animatable
{
};

class Object : public BaseObject
{
};

class GeomObject : public Object
{
public:
    SClass_ID SuperClassID() override { return SuperClass::GeomObject; }
    // The mesh to render at time t; needDelete tells the caller to free it with DeleteThis.
    virtual Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) = 0;
};

// An editable mesh.
class TriObject : public GeomObject
{
public:
    Mesh mesh;

    Class_ID ClassID() override { return ClassIDs::EditableMesh; }
    void GetClassName(TSTR& s) override { s = "Editable Mesh"; }
    Mesh& GetMesh() { return mesh; }
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
};

// Helpers without geometry: bones, points, dummies and camera targets, told apart by class.
class HelperObject : public Object
{
public:
    HelperObject(Class_ID id, const char* className) : m_classID(id), m_className(className) {}
    SClass_ID SuperClassID() override { return SuperClass::Helper; }
    Class_ID ClassID() override { return m_classID; }
    void GetClassName(TSTR& s) override { s = m_className; }

private:
    Class_ID m_classID;
    std::string m_className;
};

// Which clip distance of a camera.
constexpr int CAM_HITHER_CLIP = 1;
constexpr int CAM_YON_CLIP = 2;

// A camera; it looks along its local -z axis with y up. A target camera aims at its node's target.
class CameraObject : public Object
{
public:
    friend class SceneTransfer; // rebuilds a scene handed over from a reading child
    explicit CameraObject(Class_ID id = ClassIDs::FreeCamera) : m_classID(id) {}
    SClass_ID SuperClassID() override { return SuperClass::Camera; }
    Class_ID ClassID() override { return m_classID; }
    void GetClassName(TSTR& s) override;

    // A target camera takes the distance from the node to its target at t.
    void UpdateTargDistance(TimeValue t, INode* inode);
    float GetTDist(TimeValue t);
    void SetTDist(TimeValue t, float distance);
    // The horizontal field of view in radians.
    float GetFOV(TimeValue t);
    void SetFOV(TimeValue t, float fov);
    int GetManualClip() { return m_manualClip ? 1 : 0; }
    void SetManualClip(int on) { m_manualClip = on != 0; }
    float GetClipDist(TimeValue t, int which);
    void SetClipDist(TimeValue t, int which, float distance);

private:
    Class_ID m_classID;
    float m_targetDistance = 160.0f;
    float m_fov = 0.7853982f;
    bool m_manualClip = false;
    float m_nearClip = 1.0f;
    float m_farClip = 1000.0f;
};

// A light; the scene keeps it, the exporter only lists it.
class LightObject : public Object
{
public:
    explicit LightObject(Class_ID id = ClassIDs::OmniLight) : m_classID(id) {}
    SClass_ID SuperClassID() override { return SuperClass::Light; }
    Class_ID ClassID() override { return m_classID; }
    void GetClassName(TSTR& s) override;
    Color GetRGBColor(TimeValue t)
    {
        (void)t;
        return m_colour;
    }
    void SetRGBColor(TimeValue t, const Color& c)
    {
        (void)t;
        m_colour = c;
    }

private:
    Class_ID m_classID;
    Color m_colour{1.0f, 1.0f, 1.0f};
};

// A modifier of an object's stack. This generic one leaves the object as it is; the classes the
// host knows (the Skin modifier) derive from it.
class Modifier : public BaseObject
{
public:
    Modifier(Class_ID id, const char* className) : m_classID(id), m_className(className) {}
    SClass_ID SuperClassID() override { return SuperClass::Modifier; }
    Class_ID ClassID() override { return m_classID; }
    void GetClassName(TSTR& s) override { s = m_className; }
    // Applies the modifier to the state evaluated below it, for node at t.
    virtual void ModifyObject(TimeValue t, ObjectState& os, INode* node)
    {
        (void)t;
        (void)os;
        (void)node;
    }

private:
    Class_ID m_classID;
    std::string m_className;
};

// An object with a stack of modifiers over it; modifier 0 is the top of the stack.
class IDerivedObject : public Object
{
public:
    SClass_ID SuperClassID() override { return SuperClass::DerivedObject; }
    virtual int NumModifiers() = 0;
    virtual Modifier* GetModifier(int index) = 0;
    // The object below the stack.
    virtual Object* GetObjRef() = 0;
};

class DerivedObject : public IDerivedObject
{
public:
    explicit DerivedObject(Object* base) : m_base(base) {}
    Class_ID ClassID() override { return ClassIDs::DerivedObject; }
    void GetClassName(TSTR& s) override { s = "Derived Object"; }
    int NumModifiers() override { return int(m_modifiers.size()); }
    Modifier* GetModifier(int index) override;
    Object* GetObjRef() override { return m_base; }
    void SetObjRef(Object* base) { m_base = base; }
    // Puts the modifier on top of the stack.
    void AddModifier(Modifier* mod);

private:
    Object* m_base;
    std::vector<Modifier*> m_modifiers;
};

// An object referenced from another scene file; it evaluates to the object it brings in.
class XRefObject : public Object
{
public:
    XRefObject(const char* fileName, Object* source) : m_fileName(fileName ? fileName : ""), m_source(source)
    {
    }
    SClass_ID SuperClassID() override { return SuperClass::System; }
    Class_ID ClassID() override { return ClassIDs::XRefObject; }
    void GetClassName(TSTR& s) override { s = "XRef Object"; }
    // The scene file the object comes from.
    const char* GetFileName() const { return m_fileName.c_str(); }
    Object* GetSourceObject() { return m_source; }

private:
    std::string m_fileName;
    Object* m_source;
};
