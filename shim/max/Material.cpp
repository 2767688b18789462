/*
 * Implements the slot handling of standard and multi/sub-object materials and the coordinate
 * transform of bitmaps. Requirement bits are gathered downward: a multi material asks its
 * sub-materials, a standard material its enabled maps, and a bitmap its coordinate generator.
 * Slots hold plain pointers and own nothing.
 */
#include "max/Material.h"

StdMat2::StdMat2()
{
    for (KeyTrack<float>& amount : m_amounts)
        amount.SetDefault(1.0f);
}

Texmap* StdMat2::GetSubTexmap(int i)
{
    return ValidSlot(i) ? m_maps[i] : nullptr;
}

void StdMat2::SetSubTexmap(int i, Texmap* m)
{
    if (!ValidSlot(i))
        return;
    // Clearing a slot leaves its enabled flag alone, so MapEnabled can be true for an empty slot.
    m_maps[i] = m;
    if (m)
        m_enabled[i] = TRUE;
}

int StdMat2::MapSlotType(int i)
{
    return i == StdMapID::Reflection || i == StdMapID::Refraction ? MAPSLOT_ENVIRON : MAPSLOT_TEXTURE;
}

u32 StdMat2::Requirements(int subMtlNum)
{
    u32 bits = 0;
    if (m_twoSided)
        bits |= MTLREQ_2SIDE;
    if (m_faceMap)
        bits |= MTLREQ_FACEMAP;
    // A map that is switched off adds no requirements, though it stays in its slot.
    for (int i = 0; i < StdMapID::Count; ++i)
        if (m_maps[i] && m_enabled[i])
            bits |= m_maps[i]->Requirements(subMtlNum);
    return bits;
}

BOOL StdMat2::GetSelfIllumColorOn(int mtlNum, BOOL backFace)
{
    (void)mtlNum;
    (void)backFace;
    return m_selfIllumColourOn;
}

BOOL StdMat2::MapEnabled(int id)
{
    return ValidSlot(id) ? m_enabled[id] : FALSE;
}

float StdMat2::GetTexmapAmt(int id, TimeValue t)
{
    return ValidSlot(id) ? m_amounts[id].Value(t) : 0.0f;
}

void StdMat2::EnableMap(int id, BOOL on)
{
    if (ValidSlot(id))
        m_enabled[id] = on ? TRUE : FALSE;
}

void StdMat2::SetTexmapAmt(int id, float amount, TimeValue t)
{
    if (ValidSlot(id))
        m_amounts[id].SetKey(t, amount);
}

Mtl* MultiMtl::GetSubMtl(int i)
{
    return i >= 0 && i < int(m_slots.size()) ? m_slots[size_t(i)] : nullptr;
}

u32 MultiMtl::Requirements(int subMtlNum)
{
    if (subMtlNum >= 0)
    {
        Mtl* m = GetSubMtl(subMtlNum);
        // The index is used up in choosing the slot, so the sub-material is asked for all of its
        // bits.
        return m ? m->Requirements(-1) : 0;
    }
    u32 bits = 0;
    for (Mtl* m : m_slots)
        if (m)
            bits |= m->Requirements(-1);
    return bits;
}

void MultiMtl::SetNumSubMtls(int n)
{
    // Shrinking drops the pointers without deleting the materials; new slots start out null.
    m_slots.resize(n > 0 ? size_t(n) : 0, nullptr);
}

void MultiMtl::SetSubMtl(int i, Mtl* m)
{
    if (i >= 0 && i < int(m_slots.size()))
        m_slots[size_t(i)] = m;
}

u32 StdUVGen::Requirements(int subMtlNum)
{
    (void)subMtlNum;
    return m_mapping == UVMAP_EXPLICIT ? MTLREQ_UV : MTLREQ_VIEW_DEP;
}

void StdUVGen::GetUVTransform(Matrix3& tm)
{
    tm = TransMatrix(Point3(-0.5f, -0.5f, 0.0f));
    tm *= ScaleMatrix(Point3(m_uTiling.Value(m_time), m_vTiling.Value(m_time), 1.0f));
    tm *= RotateZMatrix(m_wAngle.Value(m_time));
    // Moving back and shifting are one step. With U tiling 2, no angle and U offset 0.25, u = 0.75
    // goes to 0.25, 0.5 and then 0.75.
    tm.Translate(Point3(0.5f - m_uOffset.Value(m_time), 0.5f - m_vOffset.Value(m_time), 0.0f));
}
