#pragma once
// Typed, checked descriptors of an effect type's tunable fields, and VarMulti, the tagged value
// they are read and written through. The definition loader reads and writes types only through
// these descriptors.
#include "core/Debug.h"
#include "core/Types.h"
#include "math/Vector3f.h"

#include <cmath>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace MathPrim
{
// A packed colour: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
struct Colour
{
    u32 value = 0;

    Colour() = default;
    explicit constexpr Colour(u32 packed) : value(packed) {}
    static constexpr Colour FromBytes(u8 r, u8 g, u8 b, u8 a)
    {
        return Colour((u32(a) << 24) | (u32(r) << 16) | (u32(g) << 8) | u32(b));
    }
    u8 R() const { return u8(value >> 16); }
    u8 G() const { return u8(value >> 8); }
    u8 B() const { return u8(value); }
    u8 A() const { return u8(value >> 24); }
    bool operator==(const Colour& other) const { return value == other.value; }
    bool operator!=(const Colour& other) const { return value != other.value; }
};
} // namespace MathPrim

template <class V> using FXTimeArray = std::vector<std::pair<float, V>>;
using FXTimeArrayFloat = FXTimeArray<float>;
using FXTimeArrayVector3 = FXTimeArray<Math::Vector3f>;
using FXTimeArrayColour = FXTimeArray<MathPrim::Colour>;

enum VarType : u32
{
    VARTYPE_FLOAT = 0,
    VARTYPE_BOOL = 1,
    VARTYPE_INT = 2,
    VARTYPE_VECTOR3 = 3,
    VARTYPE_STRING = 4,
    VARTYPE_COLOUR = 5,
    VARTYPE_ARRAY_TIMEFLOAT = 6,
    VARTYPE_ARRAY_TIMEVECTOR3 = 7,
    VARTYPE_ARRAY_TIMECOLOUR = 8,
    VARTYPE_NONE = 9,
};

// A kind and eight words of payload; strings and arrays live on the heap and are owned.
class VarMulti
{
public:
    VarMulti() { Zero(); }
    VarMulti(const VarMulti& other);
    VarMulti& operator=(const VarMulti& other);
    ~VarMulti() { Clear(); }

    u32 GetType() const { return m_type; }
    void Clear();

    void Set(float v);
    void Set(bool v);
    void Set(int v);
    void Set(const Math::Vector3f& v);
    void Set(const char* v);
    void Set(const std::string& v) { Set(v.c_str()); }
    void Set(const MathPrim::Colour& v);
    void Set(const FXTimeArrayFloat& v);
    void Set(const FXTimeArrayVector3& v);
    void Set(const FXTimeArrayColour& v);

    bool Get(float& out) const;
    bool Get(bool& out) const;
    bool Get(int& out) const;
    bool Get(Math::Vector3f& out) const;
    bool Get(std::string& out) const;
    bool Get(MathPrim::Colour& out) const;
    bool Get(FXTimeArrayFloat& out) const;
    bool Get(FXTimeArrayVector3& out) const;
    bool Get(FXTimeArrayColour& out) const;

private:
    template <class V> void SetArray(u32 type, const FXTimeArray<V>& v);
    template <class V> bool GetArray(u32 type, FXTimeArray<V>& out) const;
    void Zero();
    void CopyFrom(const VarMulti& other);

    u32 m_type;
    union
    {
        u32 words[8];
        float f;
        u8 b;
        s32 i;
        float v[3];
        char* s;
        u32 colour;
        struct
        {
            void* data;
            u32 count;
        } array;
    } m_payload;
};

// Whether every number a value holds (times of time arrays included) is finite. A number that is
// not finite is refused by every descriptor, checked or not: nothing downstream can place, size or
// time an effect with it.
inline bool FXFinite(float v)
{
    return std::isfinite(v);
}
inline bool FXFinite(const Math::Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
template <class T> bool FXFinite(const T&)
{
    return true; // integers, flags, strings and colours are finite by kind
}
template <class V> bool FXFinite(const FXTimeArray<V>& a)
{
    for (const auto& key : a)
        if (!FXFinite(key.first) || !FXFinite(key.second))
            return false;
    return true;
}
bool FXFinite(const VarMulti& v);

// A descriptor of one field of a type; allocated from the pool "FXProperties".
class FXProp
{
public:
    FXProp(const char* name, const char* help) : m_name(name), m_help(help) {}
    virtual ~FXProp() = default;
    FXProp(const FXProp&) = delete;
    FXProp& operator=(const FXProp&) = delete;

    virtual VarMulti& Get(VarMulti& out) const = 0;
    virtual bool Set(const VarMulti& v) = 0;

    const char* GetName() const { return m_name; }
    const char* GetHelp() const { return m_help; }

    static void* operator new(size_t size);
    static void operator delete(void* p);

private:
    const char* m_name;
    const char* m_help;
};

struct FXPropPredUnchecked
{
    template <class T> bool operator()(const T&) const { return true; }
};

template <class T> struct FXPropPredLimit
{
    FXPropPredLimit(T min, T max) : m_min(min), m_max(max) { dbAssert(m_min < m_max); }
    bool operator()(const T& value) const { return m_min <= value && value <= m_max; }
    bool operator()(const bool& value) const
    {
        const T v = value ? T(1) : T(0);
        return m_min <= v && v <= m_max;
    }
    T m_min;
    T m_max;
};

struct FXPropPredVolume
{
    bool operator()(const Math::Vector3f& v) const { return !(v.x < 0.0f) && !(v.y < 0.0f) && !(v.z < 0.0f); }
};

// Reports why a time array is refused; false when it breaks the shape every time array has.
bool FXTimeArrayShapeValid(size_t count, float firstTime, float lastTime);

// At least two keys, from exactly 0 to exactly 1, strictly rising times, every value valid.
template <class V, class Inner> struct FXPropPredTimeArray
{
    FXPropPredTimeArray() = default;
    explicit FXPropPredTimeArray(Inner inner) : m_inner(inner) {}
    bool operator()(const FXTimeArray<V>& a) const
    {
        if (!FXTimeArrayShapeValid(a.size(), a.empty() ? 0.0f : a.front().first,
                                   a.empty() ? 0.0f : a.back().first))
            return false;
        for (size_t i = 0; i < a.size(); ++i)
        {
            if (i > 0 && !(a[i].first > a[i - 1].first))
                return false;
            if (!m_inner(a[i].second))
                return false;
        }
        return true;
    }
    Inner m_inner;
};

template <class T, class Pred> class FXPropT : public FXProp
{
public:
    FXPropT(const char* name, const char* help, T* field, Pred pred)
        : FXProp(name, help), m_val(field), m_pred(pred)
    {
        dbAssert(m_pred(*m_val));
    }
    VarMulti& Get(VarMulti& out) const override
    {
        out.Set(*m_val);
        return out;
    }
    bool Set(const VarMulti& v) override
    {
        T value{};
        if (!v.Get(value))
            return false;
        if (!FXFinite(value) || !m_pred(value))
            return false;
        *m_val = value;
        return true;
    }

private:
    T* m_val;
    Pred m_pred;
};

// Descriptor makers, one per field kind. Every time-array field obeys the time-array rule,
// whatever check its values get.
FXProp* FXMakeProp(const char* name, const char* help, float* field, float min, float max);
FXProp* FXMakeProp(const char* name, const char* help, float* field);
FXProp* FXMakeProp(const char* name, const char* help, bool* field, float min, float max);
FXProp* FXMakeProp(const char* name, const char* help, bool* field);
FXProp* FXMakeProp(const char* name, const char* help, int* field, int min, int max);
FXProp* FXMakeProp(const char* name, const char* help, int* field);
FXProp* FXMakeProp(const char* name, const char* help, Math::Vector3f* field);
FXProp* FXMakeProp(const char* name, const char* help, std::string* field);
FXProp* FXMakeProp(const char* name, const char* help, MathPrim::Colour* field);
FXProp* FXMakeProp(const char* name, const char* help, FXTimeArrayFloat* field, float min, float max);
FXProp* FXMakeProp(const char* name, const char* help, FXTimeArrayFloat* field);
FXProp* FXMakeProp(const char* name, const char* help, FXTimeArrayVector3* field);
FXProp* FXMakePropVolume(const char* name, const char* help, FXTimeArrayVector3* field);
FXProp* FXMakeProp(const char* name, const char* help, FXTimeArrayColour* field);

struct FXPropertyRecord
{
    std::string name;
    std::string help;
    VarMulti value;
};

class FXProperties
{
public:
    FXProperties() = default;
    ~FXProperties();
    FXProperties(const FXProperties&) = delete;
    FXProperties& operator=(const FXProperties&) = delete;

    void Add(FXProp* prop) { m_props.push_back(prop); }
    u32 GetCount() const { return u32(m_props.size()); }
    FXProp* Find(const char* name) const;
    bool GetValue(const char* name, VarMulti& out) const;
    bool SetValue(const char* name, VarMulti value);
    bool GetRecord(u32 index, FXPropertyRecord& out) const;
    bool GetRecords(std::list<FXPropertyRecord>& out) const;

private:
    std::vector<FXProp*> m_props;
};
