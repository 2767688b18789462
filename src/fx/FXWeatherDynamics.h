#pragma once
// The motion of weather particles (rain, snow, ash): no gravity; the emission speed pushed by the
// emitter's wind curve and the process-wide weather wind, slowed by drag, and with buoyancy a
// sideways swirl that wanders about the line of sight. Reads the emitting weather effect (the
// particle's parent) every step.
#include "fx/FXManager.h"
#include "math/Vector3f.h"

class FXWeatherDynamics : public FXManager::Dynamics
{
public:
    FXWeatherDynamics() = default;
    Dynamics* Clone() const override { return new FXWeatherDynamics(*this); }
    void SetPosition(const Math::Vector3f& p) override { m_position = p; }
    void SetVelocity(const Math::Vector3f& v) override;
    void SetDrag(float drag) override { m_drag = drag; }
    bool Step(FXManager::Object& particle, float seconds, bool& kill) override;

    // 0 to 1; above 1e-6 it also aims the swirl along the velocity (straight down without one).
    void SetBuoyancy(float b);
    float GetBuoyancy() const { return m_buoyancy; }
    void SetWindFactor(float f);
    float GetWindFactor() const { return m_windFactor; }
    void SetDragChecked(float drag);
    float GetDrag() const { return m_drag; }
    void SetDragBounce(float d);
    float GetDragBounce() const { return m_dragBounce; }
    const Math::Vector3f& GetPosition() const { return m_position; }
    const Math::Vector3f& GetVelocity() const { return m_velocity; }
    const Math::Vector3f& GetSwirl() const { return m_swirl; }

    static const Math::Vector3f& GetWind();
    static void SetWind(const Math::Vector3f& w);

    // The prototype the manager keeps for weather particles: wind factor 1, drag 1, no buoyancy.
    static FXWeatherDynamics* MakePrototype();

protected:
    FXWeatherDynamics(const FXWeatherDynamics&) = default;

    float m_buoyancy = 0.0f;
    float m_windFactor = 1.0f;
    float m_drag = 0.0f;
    float m_dragBounce = 0.2f; // kept for the definition's sake; the step does not read it
    Math::Vector3f m_position{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_velocity{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_swirl{0.0f, 0.0f, 0.0f};
};
