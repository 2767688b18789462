#include "anim/NameIndex.h"

#include "core/StringHash.h"

#include <algorithm>

namespace ra
{
u32 NameIndex::Home(u32 key) const
{
    return SpreadKey(key) & u32(m_slots.size() - 1);
}

const NameIndex::Slot* NameIndex::Lookup(u32 key) const
{
    return FindKeyEntry(m_slots.data(), u32(m_slots.size()), key);
}

void NameIndex::Insert(u32 key, u32 position)
{
    if (Slot* pSlot = Lookup(key))
    {
        pSlot->first = std::min(pSlot->first, position);
        return;
    }
    // At most half full, so that a probe stays short.
    if (2 * (m_used + 1) > m_slots.size())
        Grow();
    Place({key, position});
}

void NameIndex::Place(const Slot& slot)
{
    PlaceKeyEntry(m_slots.data(), u32(m_slots.size()), slot);
    ++m_used;
}

void NameIndex::Remove(Slot* pSlot)
{
    // Later slots of the probe run move back into the hole when their home allows, so that no
    // probe meets a free slot before its key.
    const u32 mask = u32(m_slots.size() - 1);
    u32 hole = u32(pSlot - m_slots.data());
    for (u32 i = (hole + 1) & mask; m_slots[i].key != 0; i = (i + 1) & mask)
    {
        const u32 home = Home(m_slots[i].key);
        const bool stays = hole <= i ? hole < home && home <= i : hole < home || home <= i;
        if (!stays)
        {
            m_slots[hole] = m_slots[i];
            hole = i;
        }
    }
    m_slots[hole].key = 0;
    --m_used;
}

void NameIndex::Grow()
{
    std::vector<Slot> old(std::max<size_t>(16, m_slots.size() * 2), Slot{0, 0});
    old.swap(m_slots);
    m_used = 0;
    for (const Slot& slot : old)
        if (slot.key != 0)
            Place(slot);
}

void NameIndex::Clear()
{
    std::fill(m_slots.begin(), m_slots.end(), Slot{0, 0});
    m_used = 0;
}
} // namespace ra
