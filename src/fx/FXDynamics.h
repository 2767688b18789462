/*
 * Declares the motion models as variants of one interface, split by what each adds to it. The
 * Newton model carries scales, drag and a collision mode, and its length variant replaces just the
 * Collide step. Gravwell and Local share the fields of FXDynamicsSourced and differ in Step, while
 * the planar model stands alone with its own plane. A model is set up through its setters, and
 * Clone then copies the whole configured state. The copy constructors are protected, so outside
 * code copies a model through Clone.
 */
#pragma once
// Particle motion models: small cloneable objects that hold one particle's position and velocity,
// integrate them each update, test them against limits and surfaces and move the particle. The
// manager keeps one prototype per motion mode and clones it for every particle.
#include "fx/FXManager.h"
#include "fx/FXUtil.h"

// The share of a velocity kept over one step: drag 1 keeps it, drag 0 removes it within 0.1 s.
float FXDragFactor(float drag, float seconds);

// Range-checked setters of the motion models: outside [min, max] it breaks and keeps the field.
bool FXSetInRange(float& field, float value, float min, float max);

// Fills the manager's table with the prototypes of modes 0 to 8, 10, 11 and 13 (weather).
void FXInstallDefaultDynamics(FXManager& manager);

// Gravity and wind are static and belong to no single object, while the two scales, drag, position
// and velocity are held per object. A new scale on a prototype therefore reaches only the clones
// made afterwards.
class FXDynamicsNewton : public FXManager::Dynamics
{
public:
    enum Collision : u32
    {
        COLLIDE_NONE = 0,
        COLLIDE_BOUNCE = 1,
        COLLIDE_STICK = 2,
        COLLIDE_DIE = 3,
    };

    FXDynamicsNewton();
    // The caller receives a new heap object and has to see to its release. Position and velocity
    // are copied too, so a clone starts with whatever its prototype holds until its own are set.
    Dynamics* Clone() const override { return new FXDynamicsNewton(*this); }
    void SetPosition(const Math::Vector3f& p) override { m_position = p; }
    void SetVelocity(const Math::Vector3f& v) override;
    void SetDrag(float drag) override { m_drag = drag; }
    bool Step(FXManager::Object& particle, float seconds, bool& kill) override;
    // Virtual so that a variant can answer the move from posold to posnew differently while it
    // keeps the inherited Step. The results come back through outpos, outvel and kill.
    virtual bool Collide(Math::Vector3f& outpos, Math::Vector3f& outvel, const Math::Vector3f& posold,
                         const Math::Vector3f& posnew, const Math::Vector3f& velold, float seconds,
                         float radius, bool& kill);

    void SetGravityScale(float s);
    float GetGravityScale() const { return m_gravityScale; }
    void SetWindScale(float s);
    float GetWindScale() const { return m_windScale; }
    void SetDragChecked(float drag);
    float GetDrag() const { return m_drag; }
    void SetDragBounce(float d);
    float GetDragBounce() const { return m_dragBounce; }
    void SetCollision(u32 mode);
    u32 GetCollision() const { return m_collision; }
    // Stores the address without taking ownership, and this class frees nothing, so the surface
    // has to outlive the model and its clones.
    void SetCollisionSurface(FXCollisionSurf* surface) { m_surface = surface; }
    const Math::Vector3f& GetPosition() const { return m_position; }
    const Math::Vector3f& GetVelocity() const { return m_velocity; }

    static const Math::Vector3f& GetGravity();
    static void SetGravity(const Math::Vector3f& g);
    static const Math::Vector3f& GetWind();
    static void SetWind(const Math::Vector3f& w);

protected:
    FXDynamicsNewton(const FXDynamicsNewton&) = default;
    void TraceLimit(const FXManager::Object& particle, const char* what, float seconds) const;

    float m_gravityScale = 1.0f;
    float m_windScale = 1.0f;
    float m_drag = 0.0f;
    float m_dragBounce = 0.2f;
    Math::Vector3f m_position{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_velocity{0.0f, 0.0f, 0.0f};
    u32 m_collision = COLLIDE_NONE;
    // The default copy duplicates the pointer and not the surface, so clones of one prototype
    // share it.
    FXCollisionSurf* m_surface;
};

// Step and the Newton state are inherited unchanged; only Collide is replaced.
class FXDynamicsNewtonLength : public FXDynamicsNewton
{
public:
    FXDynamicsNewtonLength() = default;
    Dynamics* Clone() const override { return new FXDynamicsNewtonLength(*this); }
    void SetOrigin(const Math::Vector3f& anchor) override { m_anchor = anchor; }
    void SetLength(float length) override { m_maxLength = length; }
    bool Collide(Math::Vector3f& outpos, Math::Vector3f& outvel, const Math::Vector3f& posold,
                 const Math::Vector3f& posnew, const Math::Vector3f& velold, float seconds, float radius,
                 bool& kill) override;

protected:
    FXDynamicsNewtonLength(const FXDynamicsNewtonLength&) = default;
    Math::Vector3f m_anchor{0.0f, 0.0f, 0.0f};
    float m_maxLength = 1.0f;
};

// Shared layout of the motion models that follow their source (the parent effect).
class FXDynamicsSourced : public FXManager::Dynamics
{
public:
    void SetPosition(const Math::Vector3f& p) override { m_position = p; }
    void SetVelocity(const Math::Vector3f& v) override { m_velocity = v; }
    void SetDrag(float drag) override { m_drag = drag; }
    const Math::Vector3f& GetPosition() const { return m_position; }
    const Math::Vector3f& GetVelocity() const { return m_velocity; }

protected:
    FXDynamicsSourced() = default;
    FXDynamicsSourced(const FXDynamicsSourced&) = default;
    // A handle and not a pointer, so a source that ends before its particle leaves a stale handle
    // instead of a dangling address. Default-built, it is the invalid handle with block 0.
    FXHandle m_source;
    Math::Vector3f m_position{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_velocity{0.0f, 0.0f, 0.0f};
    float m_drag = 0.0f;
};

class FXDynamicsGravwell : public FXDynamicsSourced
{
public:
    FXDynamicsGravwell() = default;
    Dynamics* Clone() const override { return new FXDynamicsGravwell(*this); }
    bool Step(FXManager::Object& particle, float seconds, bool& kill) override;

protected:
    FXDynamicsGravwell(const FXDynamicsGravwell&) = default;
};

class FXDynamicsLocal : public FXDynamicsSourced
{
public:
    FXDynamicsLocal() = default;
    Dynamics* Clone() const override { return new FXDynamicsLocal(*this); }
    bool Step(FXManager::Object& particle, float seconds, bool& kill) override;

protected:
    FXDynamicsLocal(const FXDynamicsLocal&) = default;
};

class FXDynamicsPlanar : public FXManager::Dynamics
{
public:
    FXDynamicsPlanar() = default;
    Dynamics* Clone() const override { return new FXDynamicsPlanar(*this); }
    void SetPosition(const Math::Vector3f& p) override;
    void SetVelocity(const Math::Vector3f& v) override;
    // The value is discarded: the empty override satisfies the interface, and this model has no
    // drag field.
    void SetDrag(float) override {}
    bool Step(FXManager::Object& particle, float seconds, bool& kill) override;
    virtual void SetKeepVelocity(bool keep) { m_keepVelocity = keep; }
    // Both parts are set together because d has a meaning only with its normal. The normal is
    // stored as given, without normalising. The defaults, (0, 1, 0) and 0, describe the plane y =
    // 0.
    void SetPlane(const Math::Vector3f& normal, float d)
    {
        m_normal = normal;
        m_d = d;
    }
    const Math::Vector3f& GetPosition() const { return m_position; }
    const Math::Vector3f& GetVelocity() const { return m_velocity; }

protected:
    FXDynamicsPlanar(const FXDynamicsPlanar&) = default;
    bool m_keepVelocity = false;
    Math::Vector3f m_position{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_velocity{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_normal{0.0f, 1.0f, 0.0f};
    float m_d = 0.0f;
};
