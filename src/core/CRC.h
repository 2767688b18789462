#pragma once
// The standard CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320) as a running checksum.
// A new object yields the ordinary CRC-32 of everything fed to it, however the input is split.
#include "core/Types.h"

#include <cstdio>

class CRC
{
public:
    // Continues `crc` (a finished CRC-32, 0 to start) over `size` bytes; null data gives 0.
    static u32 Compute(u32 size, u32 crc, const void* data);

    u32 Update(const void* data, u32 size);
    // Feeds the whole file from its start, in blocks; returns the new crc.
    u32 UpdateFromFile(FILE* f);

    u32 GetCRC() const { return m_crc; }
    u32 GetTotal() const { return m_total; }

private:
    u32 m_crc = 0;
    u32 m_total = 0;
};
