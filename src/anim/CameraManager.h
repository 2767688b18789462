#pragma once
// The one camera a game renders with, blended each frame from a prioritised list of inputs. An
// exclusive input supplies a whole camera; additive inputs adjust it, before the camera is taken
// (pre-blend, acting on the exclusive input) or after (post-blend, acting on the taken camera). How
// much each additive input acts is set by the exclusive input in charge: its table of additive
// names and amounts. A process-wide singleton that owns its inputs.
#include "math/Camera.h"
#include "model/Name.h"

#include <vector>

namespace ra
{
class CameraManager
{
public:
    class CameraInput
    {
    public:
        enum : s32
        {
            Type_Exclusive = 0,
            Type_PreBlend = 1,
            Type_PostBlend = 2,
        };

        struct Additive
        {
            ra::Name additiveName;
            f32 amount;
        };

        CameraInput(const char* name, s32 type, bool active);
        CameraInput(const ra::Name& name, s32 type, bool active);
        virtual ~CameraInput() = default;

        // Exclusive inputs only; an amount in [0, 1] replaces the entry of that name or is added.
        virtual void AddAdditive(const ra::Name& additiveName, f32 amount);
        // Exclusive inputs only; 0 when the name is not in the table.
        virtual f32 GetAdditiveAmount(const ra::Name& additiveName) const;
        // Called every frame, active or not.
        virtual void Update(f32 elapsedSeconds) = 0;
        // Nothing calls these two; they fail.
        virtual void ReservedSlot4();
        virtual void ReservedSlot5();
        // Pre-blend and post-blend inputs must override their own.
        virtual void ApplyPreBlend(CameraInput& exclusive, f32 amount);
        virtual void ApplyPostBlend(Camera& camera, f32 amount);

        const ra::Name& GetName() const { return m_name; }
        s32 GetType() const { return m_type; }
        void SetActive(bool active) { m_active = active; }
        bool IsActive() const { return m_active; }
        Camera& GetCamera() { return m_camera; }
        const Camera& GetCamera() const { return m_camera; }
        void SetFov(f32 fov) { m_camera.SetFov(fov); }
        const std::vector<Additive>& GetAdditives() const { return m_additives; }

    protected:
        ra::Name m_name;
        s32 m_type;
        Camera m_camera;
        std::vector<Additive> m_additives;
        bool m_active;
    };

    struct InputEntry
    {
        CameraInput* input;
        s32 priority;
    };

    static void Create();
    static CameraManager* Instance();
    static void Destroy();
    static bool Exists() { return s_pSingleton != nullptr; }

    // The manager owns the input from here on. The list stays sorted by priority, highest first.
    void AddCamera(CameraInput* pCamInput, s32 priority);
    // Deletes the input; false when it is not in the list.
    bool RemoveCamera(CameraInput* pCamInput);
    CameraInput* FindCamera(const ra::Name& name) const;
    CameraInput* FindActiveExclusive() const;
    void Update(f32 elapsedSeconds);
    const Camera& GetCamera() const { return m_camera; }
    const std::vector<InputEntry>& GetInputs() const { return m_cameras; }

    virtual ~CameraManager();

private:
    CameraManager() = default;
    CameraManager(const CameraManager&) = delete;
    CameraManager& operator=(const CameraManager&) = delete;

    std::vector<InputEntry> m_cameras;
    Camera m_camera;

    static CameraManager* s_pSingleton;
};
} // namespace ra
