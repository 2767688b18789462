/*
 * Stores the settings of effects as named properties and carries their values in a tagged variant.
 * A VarMulti holds one value at a time and owns the memory behind a string or a time array, so
 * each Set releases the old value and each copy duplicates the contents. The FXMakeProp functions
 * bind a name and a help text to a caller's field and choose the check that goes with it.
 * FXProperties owns the resulting properties, finds them by name and moves values in and out as
 * VarMulti. A value must have the property's own type before it is passed on to be set.
 */
#include "fx/FXProperty.h"

#include "core/Memory.h"

#include <cstring>
#include <strings.h>

namespace
{
MMPoolBase* PropertyPool()
{
    static MemNamedPool s_pool("FXProperties");
    return s_pool;
}
} // namespace

// Forgets the value without freeing it, so a string or array has to be released first. Clear does
// that and then calls this.
void VarMulti::Zero()
{
    m_type = VARTYPE_NONE;
    for (u32& w : m_payload.words)
        w = 0;
}

void VarMulti::Clear()
{
    switch (m_type)
    {
    case VARTYPE_STRING:
        delete[] m_payload.s;
        break;
    case VARTYPE_ARRAY_TIMEFLOAT:
        // The payload keeps arrays as untyped pointers, so each must be cast back to the exact
        // pair type it was allocated with before delete[].
        delete[] static_cast<std::pair<float, float>*>(m_payload.array.data);
        break;
    case VARTYPE_ARRAY_TIMEVECTOR3:
        delete[] static_cast<std::pair<float, Math::Vector3f>*>(m_payload.array.data);
        break;
    case VARTYPE_ARRAY_TIMECOLOUR:
        delete[] static_cast<std::pair<float, MathPrim::Colour>*>(m_payload.array.data);
        break;
    case VARTYPE_FLOAT:
    case VARTYPE_BOOL:
    case VARTYPE_INT:
    case VARTYPE_VECTOR3:
    case VARTYPE_COLOUR:
    case VARTYPE_NONE:
        break;
    default:
        dbBreak();
        break;
    }
    // The type is now VARTYPE_NONE, so a second Clear frees nothing twice.
    Zero();
}

VarMulti::VarMulti(const VarMulti& other)
{
    // The Set called by CopyFrom begins by releasing the old value, so the payload must be empty
    // before that.
    Zero();
    CopyFrom(other);
}

VarMulti& VarMulti::operator=(const VarMulti& other)
{
    if (&other != this)
        CopyFrom(other);
    return *this;
}

// Copies through the public Set overloads, so that strings and arrays get storage of their own.
// The argument's type picks the overload, which is why the bool is compared with zero and the int
// is cast.
void VarMulti::CopyFrom(const VarMulti& other)
{
    switch (other.m_type)
    {
    case VARTYPE_FLOAT:
        Set(other.m_payload.f);
        break;
    case VARTYPE_BOOL:
        Set(other.m_payload.b != 0);
        break;
    case VARTYPE_INT:
        Set(int(other.m_payload.i));
        break;
    case VARTYPE_VECTOR3:
        Set(Math::Vector3f(other.m_payload.v[0], other.m_payload.v[1], other.m_payload.v[2]));
        break;
    case VARTYPE_STRING:
        Set(static_cast<const char*>(other.m_payload.s));
        break;
    case VARTYPE_COLOUR:
        Set(MathPrim::Colour(other.m_payload.colour));
        break;
    case VARTYPE_ARRAY_TIMEFLOAT:
    {
        // The temporary array keeps the source's storage and the new storage apart; it costs one
        // extra copy.
        FXTimeArrayFloat a;
        other.Get(a);
        Set(a);
        break;
    }
    case VARTYPE_ARRAY_TIMEVECTOR3:
    {
        FXTimeArrayVector3 a;
        other.Get(a);
        Set(a);
        break;
    }
    case VARTYPE_ARRAY_TIMECOLOUR:
    {
        FXTimeArrayColour a;
        other.Get(a);
        Set(a);
        break;
    }
    default:
        break; // nothing to copy: the target stays as it was
    }
}

void VarMulti::Set(float v)
{
    Clear();
    m_type = VARTYPE_FLOAT;
    m_payload.f = v;
}

void VarMulti::Set(bool v)
{
    Clear();
    m_type = VARTYPE_BOOL;
    m_payload.b = v ? 1 : 0;
}

void VarMulti::Set(int v)
{
    Clear();
    m_type = VARTYPE_INT;
    m_payload.i = v;
}

void VarMulti::Set(const Math::Vector3f& v)
{
    Clear();
    m_type = VARTYPE_VECTOR3;
    m_payload.v[0] = v.x;
    m_payload.v[1] = v.y;
    m_payload.v[2] = v.z;
}

void VarMulti::Set(const char* v)
{
    // A null pointer is stored as an empty string.
    const size_t length = v ? strlen(v) : 0;
    char* copy = new char[length + 1];
    if (length)
        memcpy(copy, v, length);
    copy[length] = '\0';
    // The old value is released only after the copy is made, because v may point into the string
    // held here.
    Clear();
    m_type = VARTYPE_STRING;
    m_payload.s = copy;
}

void VarMulti::Set(const MathPrim::Colour& v)
{
    Clear();
    m_type = VARTYPE_COLOUR;
    m_payload.colour = v.value;
}

// Stores a copy of the array as a plain block plus a count. An empty array is kept as a null
// pointer with count 0.
template <class V> void VarMulti::SetArray(u32 type, const FXTimeArray<V>& v)
{
    using Pair = std::pair<float, V>;
    Pair* storage;
    if (m_type == type && type == VARTYPE_ARRAY_TIMECOLOUR && m_payload.array.count == v.size())
        storage = static_cast<Pair*>(m_payload.array.data); // same length: reused
    else
    {
        // Allocated before Clear, so that if new throws, the old value is still whole.
        storage = v.empty() ? nullptr : new Pair[v.size()];
        Clear();
    }
    for (size_t i = 0; i < v.size(); ++i)
        storage[i] = v[i];
    // Set after Clear, which resets the type to VARTYPE_NONE.
    m_type = type;
    m_payload.array.data = storage;
    m_payload.array.count = u32(v.size());
}

void VarMulti::Set(const FXTimeArrayFloat& v)
{
    SetArray(VARTYPE_ARRAY_TIMEFLOAT, v);
}

void VarMulti::Set(const FXTimeArrayVector3& v)
{
    SetArray(VARTYPE_ARRAY_TIMEVECTOR3, v);
}

void VarMulti::Set(const FXTimeArrayColour& v)
{
    SetArray(VARTYPE_ARRAY_TIMECOLOUR, v);
}

bool VarMulti::Get(float& out) const
{
    // The type must match exactly and nothing is converted: a held int is not read as a float. On
    // a mismatch out keeps its former value, and the other single-value overloads do the same.
    if (m_type != VARTYPE_FLOAT)
        return false;
    out = m_payload.f;
    return true;
}

bool VarMulti::Get(bool& out) const
{
    if (m_type != VARTYPE_BOOL)
        return false;
    out = m_payload.b != 0;
    return true;
}

bool VarMulti::Get(int& out) const
{
    if (m_type != VARTYPE_INT)
        return false;
    out = m_payload.i;
    return true;
}

bool VarMulti::Get(Math::Vector3f& out) const
{
    if (m_type != VARTYPE_VECTOR3)
        return false;
    out = Math::Vector3f(m_payload.v[0], m_payload.v[1], m_payload.v[2]);
    return true;
}

bool VarMulti::Get(std::string& out) const
{
    if (m_type != VARTYPE_STRING)
        return false;
    out = m_payload.s ? m_payload.s : "";
    return true;
}

bool VarMulti::Get(MathPrim::Colour& out) const
{
    if (m_type != VARTYPE_COLOUR)
        return false;
    out = MathPrim::Colour(m_payload.colour);
    return true;
}

template <class V> bool VarMulti::GetArray(u32 type, FXTimeArray<V>& out) const
{
    // Unlike the single-value overloads, this one empties out even when the type does not match.
    out.clear();
    if (m_type != type)
        return false;
    const auto* data = static_cast<const std::pair<float, V>*>(m_payload.array.data);
    out.assign(data, data + m_payload.array.count);
    return true;
}

bool VarMulti::Get(FXTimeArrayFloat& out) const
{
    return GetArray(VARTYPE_ARRAY_TIMEFLOAT, out);
}

bool VarMulti::Get(FXTimeArrayVector3& out) const
{
    return GetArray(VARTYPE_ARRAY_TIMEVECTOR3, out);
}

bool VarMulti::Get(FXTimeArrayColour& out) const
{
    return GetArray(VARTYPE_ARRAY_TIMECOLOUR, out);
}

namespace
{
template <class T> bool HeldFinite(const VarMulti& v)
{
    T value{};
    // A value that cannot be read as T counts as finite, so the caller has to choose T from the
    // held type, as FXFinite does.
    return !v.Get(value) || FXFinite(value);
}
} // namespace

bool FXFinite(const VarMulti& v)
{
    switch (v.GetType())
    {
    case VARTYPE_FLOAT:
        return HeldFinite<float>(v);
    case VARTYPE_VECTOR3:
        return HeldFinite<Math::Vector3f>(v);
    case VARTYPE_ARRAY_TIMEFLOAT:
        return HeldFinite<FXTimeArrayFloat>(v);
    case VARTYPE_ARRAY_TIMEVECTOR3:
        return HeldFinite<FXTimeArrayVector3>(v);
    case VARTYPE_ARRAY_TIMECOLOUR:
        return HeldFinite<FXTimeArrayColour>(v);
    default:
        // Bools, ints, strings and plain colours hold no floating-point value to test. Colour
        // arrays are tested above because their keys carry float times.
        return true;
    }
}

void* FXProp::operator new(size_t size)
{
    void* p = MemPoolAlloc(PropertyPool(), u32(size));
    if (!p)
        throw std::bad_alloc();
    return p;
}

void FXProp::operator delete(void* p)
{
    if (p)
        MemPoolFree(PropertyPool(), p);
}

bool FXTimeArrayShapeValid(size_t count, float firstTime, float lastTime)
{
    // Time arrays arrive from definition files: a bad one is reported and refused, not asserted.
    if (count < 2)
    {
        dbChannelf('ART', "FX -- a time array needs at least two keys; %u refused", u32(count));
        return false;
    }
    // The comparison is exact, as 0 and 1 are exact in a float, and a NaN is refused too. Keys
    // running from 0 to 0.9 are refused. Only the two ends are looked at here, not the order of
    // the keys between them.
    if (firstTime != 0.0f || lastTime != 1.0f)
    {
        dbChannelf('ART', "FX -- a time array must run from 0 to 1; one from %f to %f refused",
                   double(firstTime), double(lastTime));
        return false;
    }
    return true;
}

// Lets the compiler work out the field and check types, so that the overloads below need only name
// the check. The caller owns the result until it is handed to an FXProperties, which deletes it.
// The field is held by address and must outlive the property.
template <class T, class Pred> static FXProp* Make(const char* name, const char* help, T* field, Pred pred)
{
    return new FXPropT<T, Pred>(name, help, field, pred);
}

FXProp* FXMakeProp(const char* name, const char* help, float* field, float min, float max)
{
    return Make(name, help, field, FXPropPredLimit<float>(min, max));
}
FXProp* FXMakeProp(const char* name, const char* help, float* field)
{
    return Make(name, help, field, FXPropPredUnchecked());
}
FXProp* FXMakeProp(const char* name, const char* help, bool* field, float min, float max)
{
    return Make(name, help, field, FXPropPredLimit<float>(min, max));
}
FXProp* FXMakeProp(const char* name, const char* help, bool* field)
{
    return Make(name, help, field, FXPropPredUnchecked());
}
FXProp* FXMakeProp(const char* name, const char* help, int* field, int min, int max)
{
    return Make(name, help, field, FXPropPredLimit<int>(min, max));
}
FXProp* FXMakeProp(const char* name, const char* help, int* field)
{
    return Make(name, help, field, FXPropPredUnchecked());
}
FXProp* FXMakeProp(const char* name, const char* help, Math::Vector3f* field)
{
    return Make(name, help, field, FXPropPredUnchecked());
}
FXProp* FXMakeProp(const char* name, const char* help, std::string* field)
{
    return Make(name, help, field, FXPropPredUnchecked());
}
FXProp* FXMakeProp(const char* name, const char* help, MathPrim::Colour* field)
{
    return Make(name, help, field, FXPropPredUnchecked());
}
FXProp* FXMakeProp(const char* name, const char* help, FXTimeArrayFloat* field, float min, float max)
{
    // Two checks are nested: the outer one is for the time array, the inner one for the limits on
    // its values.
    return Make(name, help, field,
                FXPropPredTimeArray<float, FXPropPredLimit<float>>(FXPropPredLimit<float>(min, max)));
}
FXProp* FXMakeProp(const char* name, const char* help, FXTimeArrayFloat* field)
{
    // Leaving out the limits drops only the check on the values; the time-array check stays.
    return Make(name, help, field, FXPropPredTimeArray<float, FXPropPredUnchecked>());
}
FXProp* FXMakeProp(const char* name, const char* help, FXTimeArrayVector3* field)
{
    return Make(name, help, field, FXPropPredTimeArray<Math::Vector3f, FXPropPredUnchecked>());
}
// Has a name of its own because its parameters equal those of the FXMakeProp above, so overloading
// could not tell them apart.
FXProp* FXMakePropVolume(const char* name, const char* help, FXTimeArrayVector3* field)
{
    return Make(name, help, field, FXPropPredTimeArray<Math::Vector3f, FXPropPredVolume>());
}
FXProp* FXMakeProp(const char* name, const char* help, FXTimeArrayColour* field)
{
    return Make(name, help, field, FXPropPredTimeArray<MathPrim::Colour, FXPropPredUnchecked>());
}

FXProperties::~FXProperties()
{
    for (FXProp* p : m_props)
        delete p;
}

FXProp* FXProperties::Find(const char* name) const
{
    if (!name)
        return nullptr;
    // A linear search with an exact, case-sensitive match. If two properties share a name, the
    // first one added is found.
    for (FXProp* p : m_props)
        if (strcmp(p->GetName(), name) == 0)
            return p;
    return nullptr;
}

bool FXProperties::GetValue(const char* name, VarMulti& out) const
{
    FXProp* p = Find(name);
    if (!p)
        return false;
    p->Get(out);
    return true;
}

// Takes the value by copy because a string is rewritten below before it is stored.
bool FXProperties::SetValue(const char* name, VarMulti value)
{
    FXProp* p = Find(name);
    if (!p)
        return false;
    VarMulti current;
    // The current value is read only to learn the property's type. There is no conversion, so an
    // int offered to a float property is refused.
    if (p->Get(current).GetType() != value.GetType())
        return false;
    if (value.GetType() == VARTYPE_STRING)
    {
        std::string text;
        value.Get(text);
        // Strings are brought to one path form: a final .lua in any case is cut off and
        // backslashes become slashes. Data\Fx\Spark.LUA is stored as Data/Fx/Spark, while
        // spark.lua.txt keeps its ending because only the last dot is looked at.
        const size_t dot = text.rfind('.');
        if (dot != std::string::npos && strcasecmp(text.c_str() + dot, ".lua") == 0)
            text.erase(dot);
        for (char& c : text)
            if (c == '\\')
                c = '/';
        value.Set(text);
    }
    return p->Set(value);
}

bool FXProperties::GetRecord(u32 index, FXPropertyRecord& out) const
{
    // An index past the end leaves out untouched.
    if (index >= m_props.size())
    {
        dbBreak();
        return false;
    }
    const FXProp* p = m_props[index];
    out.name = p->GetName();
    out.help = p->GetHelp();
    p->Get(out.value);
    return true;
}

bool FXProperties::GetRecords(std::list<FXPropertyRecord>& out) const
{
    out.clear();
    for (u32 i = 0; i < m_props.size(); ++i)
    {
        // The record is added first and filled in place, which saves copying it into the list. The
        // loop keeps the index in range, so GetRecord's result needs no check.
        out.emplace_back();
        GetRecord(i, out.back());
    }
    return true;
}
