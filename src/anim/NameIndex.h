#pragma once
// The position of the first element of each name in a list of named elements, kept beside the list
// so that finding a name takes constant time and gives what a scan from the front gives: the first
// of several elements of one name, -1 for a name no element has.
//
// The list reports every change: an element appended, an element renamed (the elements hold a
// NameIndexLink back to their list), anything else (removal, reordering) by a rebuild.
#include "model/Name.h"

#include <initializer_list>
#include <utility>
#include <vector>

namespace ra
{
class NameIndex
{
public:
    static constexpr s32 None = -1;

    s32 Find(const Name& name) const
    {
        const Slot* pSlot = Lookup(name.GetValue());
        return pSlot ? s32(pSlot->first) : None;
    }

    // An element of that name was appended at `position`, the list's last.
    void Append(const Name& name, u32 position) { Insert(name.GetValue(), position); }

    // `element`, one of the `count` elements of the list, was renamed from `from`; at(i) gives the
    // element at position i (null for a position that holds none).
    template <class Element, class At>
    void Renamed(const Element& element, const Name& from, u32 count, const At& at)
    {
        Slot* pSlot = Lookup(from.GetValue());
        u32 position = pSlot ? pSlot->first : count;
        while (position < count && at(position) != &element)
            ++position;
        if (position == count)
        {
            // Not where the index has it: nothing is assumed, everything is read again.
            Rebuild(count, at);
            return;
        }
        if (element.GetName() == from)
            return;
        if (pSlot->first == position)
        {
            // The next element of the old name, if any, is first now.
            u32 next = position + 1;
            while (next < count && !(at(next) && at(next)->GetName() == from))
                ++next;
            if (next == count)
                Remove(pSlot);
            else
                pSlot->first = next;
        }
        Insert(element.GetName().GetValue(), position);
    }

    // Reads every name again: after a removal or a reordering.
    template <class At> void Rebuild(u32 count, const At& at)
    {
        Clear();
        for (u32 i = 0; i < count; ++i)
            if (const auto* pElement = at(i))
                Insert(pElement->GetName().GetValue(), i);
    }

    void Clear();
    void Swap(NameIndex& other)
    {
        m_slots.swap(other.m_slots);
        std::swap(m_used, other.m_used);
    }

private:
    // Open addressing with linear probing over a power-of-two table; key 0, which no name has,
    // marks a free slot.
    struct Slot
    {
        u32 key;
        u32 first; // the lowest position of the name
    };

    u32 Home(u32 key) const;
    const Slot* Lookup(u32 key) const;
    Slot* Lookup(u32 key) { return const_cast<Slot*>(static_cast<const NameIndex*>(this)->Lookup(key)); }
    void Insert(u32 key, u32 position);
    // Into the first free slot of the key's probe; the table has one.
    void Place(const Slot& slot);
    void Remove(Slot* pSlot);
    void Grow();

    std::vector<Slot> m_slots;
    u32 m_used = 0;
};

// What an element keeps of the list that indexes it, so that renaming it updates that index. A copy
// of an element is in no list.
template <class List> class NameIndexLink
{
public:
    NameIndexLink() = default;
    NameIndexLink(const NameIndexLink&) {}
    NameIndexLink& operator=(const NameIndexLink&) { return *this; }

    List* Get() const { return m_pList; }
    void Set(List* pList) { m_pList = pList; }

private:
    List* m_pList = nullptr;
};

// Exchanges the elements and the indexes of two lists whose elements link back to their list.
template <class List, class Element>
void SwapLinkedLists(List& a, List& b, std::vector<Element*> List::*elements, NameIndex List::*index,
                     NameIndexLink<List> Element::*link)
{
    (a.*elements).swap(b.*elements);
    (a.*index).Swap(b.*index);
    for (List* pList : {&a, &b})
        for (Element* pElement : pList->*elements)
            (pElement->*link).Set(pList);
}
} // namespace ra
