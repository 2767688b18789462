#pragma once
// The null device's vertex set: vertices in system memory, so that what is written can be read
// back and saved.
#include "renderer/MemoryVertexSet.h"

namespace sp
{
class NullVertexSet : public MemoryVertexSet
{
protected:
    ~NullVertexSet() override = default;
};
} // namespace sp
