#pragma once
// A key stream: keys {time, value} in ascending time, times being fractions of the clip (0 to 1).
// Vectors and floats interpolate linearly, rotations spherically; bone matrices are only stored.
//
// Evaluation keeps a caller-held hint, the key index where the last search ended, so that playing
// forward costs constant time per call. A stream holds at most MaxKeys keys, so the index of its
// last key always fits a hint.
#include "core/Debug.h"
#include "math/Matrix43f.h"
#include "math/Quatf.h"
#include "math/Vector3f.h"
#include "model/AnimPools.h"

#include <algorithm>
#include <cmath>

namespace ra
{
namespace detail
{
inline Math::Vector3f Interpolate(const Math::Vector3f& a, const Math::Vector3f& b, f32 u)
{
    Math::Vector3f out;
    Math::Lerp(out, a, b, u);
    return out;
}
inline Math::Quatf Interpolate(const Math::Quatf& a, const Math::Quatf& b, f32 u)
{
    Math::Quatf out;
    return Math::Quatf::Slerp(out, a, b, u);
}
inline f32 Interpolate(f32 a, f32 b, f32 u)
{
    return a + (b - a) * u;
}
} // namespace detail

template <class T> struct AnimKey
{
    f32 time;
    T value;
};

// Bone and control streams keep their keys in a pool vector; camera streams keep a few inline.
template <class T, class Keys> class AnimStreamBase
{
public:
    using Hint = u16;
    using Key = AnimKey<T>;
    static constexpr u32 MaxKeys = 65535;

    RA_POOL_OPERATORS(AnimStaticPool)

    u32 GetKeyCount() const { return u32(m_keys.size()); }
    bool IsEmpty() const { return m_keys.empty(); }
    const Key& GetKey(u32 index) const
    {
        dbAssert(index < m_keys.size());
        return m_keys[index < m_keys.size() ? index : 0];
    }
    void Reserve(u32 count) { m_keys.reserve(count); }
    // The keys as one block, for the file writers.
    const Key* GetKeyData() const { return m_keys.data(); }
    // Replaces the keys by count keys that read(Key*) fills in one block, for the file readers.
    template <class Read> void ReadKeys(u32 count, Read&& read)
    {
        dbAssert(count <= MaxKeys);
        m_keys.resize(count);
        read(m_keys.data());
    }

    // Appends a key. Refused (false) past MaxKeys, for a time that is not a number or one below
    // the last key's: the search relies on ascending times.
    bool AddKey(f32 time, const T& value)
    {
        if (m_keys.size() >= MaxKeys || std::isnan(time) || (!m_keys.empty() && time < m_keys.back().time))
            return false;
        m_keys.push_back(Key{time, value});
        return true;
    }

    // The exporter's editing: a stream sized to its frames first, then each key set in place.
    // New keys are at time 0 with a default value.
    void Resize(u32 count)
    {
        dbAssert(count <= MaxKeys);
        m_keys.resize(std::min(count, MaxKeys), Key{0.0f, T()});
    }
    // Clamped to 0 to 1; a time that is not a number becomes 0.
    void SetKeyTime(u32 index, f32 time)
    {
        dbAssert(index < m_keys.size());
        if (index < m_keys.size())
            m_keys[index].time = std::isnan(time) ? 0.0f : std::clamp(time, 0.0f, 1.0f);
    }
    void SetKeyValue(u32 index, const T& value)
    {
        dbAssert(index < m_keys.size());
        if (index < m_keys.size())
            m_keys[index].value = value;
    }
    const T& GetKeyValue(u32 index) const { return GetKey(index).value; }
    void RemoveKey(u32 index)
    {
        dbAssert(index < m_keys.size());
        if (index < m_keys.size())
            m_keys.erase(m_keys.begin() + index);
    }
    // Puts the key before the first key whose time is not below it, replacing the value of a key
    // at the same time. Refused (false, with a message) once the stream is full.
    bool InsertKey(f32 time, const T& value)
    {
        time = std::isnan(time) ? 0.0f : std::clamp(time, 0.0f, 1.0f);
        auto it = std::lower_bound(m_keys.begin(), m_keys.end(), time,
                                   [](const Key& k, f32 t) { return k.time < t; });
        if (it != m_keys.end() && it->time == time)
        {
            it->value = value;
            return true;
        }
        if (m_keys.size() >= MaxKeys)
        {
            dbChannelf('ANIM', "Animation has exceeded %d key frames. Failing addition.", int(MaxKeys));
            return false;
        }
        m_keys.insert(it, Key{time, value});
        return true;
    }

    // The value at key time t. Looping streams wrap t into 0 to 1 and restart the search when time
    // went backwards; others clamp to the first and last keys and never move the hint back.
    T Evaluate(f32 t, bool looping, Hint& hint) const
    {
        const u32 numKeys = u32(m_keys.size());
        dbAssert(!IsEmpty());
        if (numKeys == 0)
            return T();
        if (numKeys == 1)
        {
            hint = 0;
            return m_keys[0].value;
        }
        if (t < 0.0f)
            t = 0.0f;
        dbAssert(hint < numKeys);
        if (hint >= numKeys)
            hint = 0;
        if (looping)
        {
            // The whole part is taken as floor(t + 0.00001): a time a hair below a whole number
            // wraps to a tiny negative time rather than to almost 1.
            if (t > 1.0f)
                t = t - (std::nearbyint(t + 0.50001f) - 1.0f);
            if (m_keys[hint].time > t)
                hint = 0;
        }
        u32 key = hint;
        while (key < numKeys - 1)
        {
            if (m_keys[key].time <= t && t <= m_keys[key + 1].time)
                break;
            ++key;
        }
        if (key >= numKeys - 1)
        {
            hint = Hint(numKeys - 1);
            return m_keys[numKeys - 1].value;
        }
        hint = Hint(key);
        return InterpolateKeys(m_keys[key], m_keys[key + 1], t);
    }

    // The value at t on the segment between two neighbouring keys.
    static T InterpolateKeys(const Key& from, const Key& to, f32 t)
    {
        const f32 span = to.time - from.time;
        // Two keys at one time: the later one holds from that time on.
        if (span <= 0.0f)
            return to.value;
        const f32 u = (t - from.time) / span;
        if (u <= 0.0f)
            return from.value;
        if (u >= 1.0f)
            return to.value;
        return detail::Interpolate(from.value, to.value, u);
    }

private:
    Keys m_keys;
};

template <class T> using AnimStream = AnimStreamBase<T, AnimStaticVector<AnimKey<T>>>;
// Camera tracks have few keys: the first ones live inside the stream.
template <class T> using AnimCameraStream = AnimStreamBase<T, AnimStaticSmallVector<AnimKey<T>, 4>>;

using AnimStreamVector3f = AnimStream<Math::Vector3f>;
using AnimStreamQuatf = AnimStream<Math::Quatf>;
using AnimStreamFloat = AnimStream<f32>;
using AnimStreamMatrix43f = AnimStream<Math::Matrix43f>;
using AnimCameraStreamVector3f = AnimCameraStream<Math::Vector3f>;
using AnimCameraStreamQuatf = AnimCameraStream<Math::Quatf>;
} // namespace ra
