/*
 * Evaluates a node's local transform from three key tracks, or from a static matrix when none has
 * keys, and counts the tracks' distinct key times.
 */
#include "max/Control.h"

#include <set>

int PRSControl::NumKeys()
{
    std::set<TimeValue> times;
    for (int i = 0; i < m_position.NumKeys(); ++i)
        times.insert(m_position.GetKey(i).time);
    for (int i = 0; i < m_rotation.NumKeys(); ++i)
        times.insert(m_rotation.GetKey(i).time);
    // A time keyed in several tracks counts once: position keys at 0 and 160 and a rotation key at
    // 160 give 2.
    for (int i = 0; i < m_scale.NumKeys(); ++i)
        times.insert(m_scale.GetKey(i).time);
    return int(times.size());
}

Matrix3 PRSControl::GetLocalTM(TimeValue t)
{
    if (m_position.NumKeys() == 0 && m_rotation.NumKeys() == 0 && m_scale.NumKeys() == 0)
        return m_static;
    Matrix3 tm = ScaleMatrix(m_scale.Value(t));
    tm *= QuatToMatrix(m_rotation.Value(t));
    tm.Translate(m_position.Value(t));
    return tm;
}

void PRSControl::SetLocalTM(const Matrix3& tm)
{
    m_static = tm;
    Point3 position, scale;
    Quat rotation;
    DecomposeMatrix(tm, position, rotation, scale);
    m_position.SetDefault(position);
    m_rotation.SetDefault(rotation);
    m_scale.SetDefault(scale);
}
