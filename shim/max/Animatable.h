#pragma once
// The root of every scene entity of the host: class identity and interface queries.
#include "max/MaxTypes.h"

class Animatable
{
public:
    Animatable() = default;
    Animatable(const Animatable&) = delete;
    Animatable& operator=(const Animatable&) = delete;
    virtual ~Animatable() = default;

    virtual Class_ID ClassID() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual void GetClassName(TSTR& s) { s = "Animatable"; }
    // An interface of this object by id, or null; give it back with ReleaseInterface.
    virtual void* GetInterface(u32 id)
    {
        (void)id;
        return nullptr;
    }
    virtual void ReleaseInterface(u32 id, void* i)
    {
        (void)id;
        (void)i;
    }
    // The number of distinct key times of the object's animation.
    virtual int NumKeys() { return 0; }
};
