#pragma once
// The key reduction done literally on the stream, for tests and benchmarks to hold the exporter's
// one-pass form against: take the key out, evaluate where it was, put it back when the evaluation
// is off by more than the tolerance.
#include "model/AnimStream.h"

#include <cmath>

namespace test
{
inline void ReduceKeysByRemoval(ra::AnimStreamFloat& stream, f32 tolerance)
{
    bool removed = true;
    while (removed)
    {
        removed = false;
        u32 k = 1;
        while (k < stream.GetKeyCount())
        {
            if (k > 1 && k == stream.GetKeyCount() - 1)
                break;
            const ra::AnimStreamFloat::Key key = stream.GetKey(k);
            stream.RemoveKey(k);
            ra::AnimStreamFloat::Hint hint = 0;
            if (std::fabs(stream.Evaluate(key.time, false, hint) - key.value) > tolerance)
            {
                stream.InsertKey(key.time, key.value);
                k += 2;
            }
            else
            {
                removed = true;
                k += 1;
            }
        }
    }
}
} // namespace test
