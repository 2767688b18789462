#pragma once
// Animation of the host: keyed tracks and the transform controllers of nodes.
#include "max/Animatable.h"
#include "max/Matrix3.h"

#include <algorithm>
#include <vector>

// How the values between two keys are found.
inline float KeyInterpolate(float a, float b, float u)
{
    return a + (b - a) * u;
}
inline Point3 KeyInterpolate(const Point3& a, const Point3& b, float u)
{
    return a + (b - a) * u;
}
inline Color KeyInterpolate(const Color& a, const Color& b, float u)
{
    return a + (b - a) * u;
}
inline Quat KeyInterpolate(const Quat& a, const Quat& b, float u)
{
    return Slerp(a, b, u);
}

// Keys at whole ticks in time order. Between keys the value is interpolated (linear, spherical
// for rotations); before the first and after the last key it holds; without keys it is the
// track's default value.
template <class T> class KeyTrack
{
public:
    struct Key
    {
        TimeValue time;
        T value;
    };

    KeyTrack() = default;
    explicit KeyTrack(const T& defaultValue) : m_default(defaultValue) {}

    const T& Default() const { return m_default; }
    void SetDefault(const T& value) { m_default = value; }
    // Adds a key, or replaces the value of the key at that time.
    void SetKey(TimeValue t, const T& value)
    {
        auto it = std::lower_bound(m_keys.begin(), m_keys.end(), t,
                                   [](const Key& k, TimeValue time) { return k.time < time; });
        if (it != m_keys.end() && it->time == t)
            it->value = value;
        else
            m_keys.insert(it, Key{t, value});
    }
    void Clear() { m_keys.clear(); }
    int NumKeys() const { return int(m_keys.size()); }
    const Key& GetKey(int i) const { return m_keys[size_t(i)]; }
    bool IsAnimated() const { return m_keys.size() > 1; }

    T Value(TimeValue t) const
    {
        if (m_keys.empty())
            return m_default;
        if (t <= m_keys.front().time)
            return m_keys.front().value;
        if (t >= m_keys.back().time)
            return m_keys.back().value;
        auto next = std::upper_bound(m_keys.begin(), m_keys.end(), t,
                                     [](TimeValue time, const Key& k) { return time < k.time; });
        auto prev = next - 1;
        if (prev->time == t)
            return prev->value;
        const float u = float(double(t - prev->time) / double(next->time - prev->time));
        return KeyInterpolate(prev->value, next->value, u);
    }

private:
    T m_default{};
    std::vector<Key> m_keys;
};

// A transform controller: gives a node's transform relative to its parent at any time.
class Control : public Animatable
{
public:
    SClass_ID SuperClassID() override { return SuperClass::MatrixControl; }
    // The node's transform relative to its parent's node transform at t.
    virtual Matrix3 GetLocalTM(TimeValue t) = 0;
    // Makes tm the transform the controller gives where it is not animated.
    virtual void SetLocalTM(const Matrix3& tm) = 0;
};

// Position, rotation and scale tracks, combined as scale, then rotation, then translation.
// A channel without keys takes its value from the static transform; with no keys at all the
// static transform is given as it was set, shear included.
class PRSControl : public Control
{
public:
    friend class SceneTransfer; // rebuilds a scene handed over from a reading child
    // id: the class the controller reports (biped controllers are told apart by it).
    explicit PRSControl(Class_ID id = ClassIDs::PRSControl) : m_classID(id) {}
    Class_ID ClassID() override { return m_classID; }
    void GetClassName(TSTR& s) override { s = "Position/Rotation/Scale"; }
    int NumKeys() override;

    Matrix3 GetLocalTM(TimeValue t) override;
    void SetLocalTM(const Matrix3& tm) override;

    KeyTrack<Point3>& Position() { return m_position; }
    KeyTrack<Quat>& Rotation() { return m_rotation; }
    KeyTrack<Point3>& ScaleTrack() { return m_scale; }

private:
    Class_ID m_classID;
    Matrix3 m_static;
    KeyTrack<Point3> m_position;
    KeyTrack<Quat> m_rotation;
    KeyTrack<Point3> m_scale{Point3(1, 1, 1)};
};
