/*
 * Turns small Lua parameter files into sound parameter records and writes them back, with values
 * passing down from each folder to what lies below it. A lookup goes from GetParams to Resolve,
 * which answers from the cache or climbs folder by folder to the root, then lays the path's own
 * file over a copy of its parent's record. The text runs in a restricted Lua state, and its
 * globals are read by a descriptor table that the copying, comparing and formatting code shares.
 * SaveParams changes the cached entry, writes or deletes the file and marks dependent entries
 * stale, so that the next lookup rebuilds them. Create has to succeed before Instance is used, and
 * it does so only when the root has a readable default file.
 */
#include "sound/SoundParamManager.h"

#include "core/Debug.h"
#include "core/LocaleNumbers.h"
#include "core/Memory.h"
#include "luaconfig/LuaConfig.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>

// lauxlib.h declares plain C functions without guards for C++, so without this block the linker
// would look for mangled names.
extern "C"
{
#include <lauxlib.h>
}

using se::SoundEffects;
using se::SoundEnvelopePoint;
using se::SoundParamEntry;
using se::SoundParamRecord;
using se::SoundParams;

namespace
{
using Desc = SoundParamManager::ParamDesc;
using SP = SoundParams;

// A parameter is known everywhere by its row here, and kFieldOffset must list the fields in the
// same order. The kind has to fit the field's type, because Field casts by it. The third column is
// the bit in a set mask: pitch sits in row 3 and owns 1 << 3 = 8. Masks are 32 bits wide, so no
// bit above 31 can be used.
const Desc kParamDescTable[SoundParamManager::kNumParams] = {
    {SoundParamManager::VK_Int, "priority", 0, SP::RNG_Priority, SP::SV_None},
    {SoundParamManager::VK_Float, "volume", 1, SP::RNG_Volume, SP::SV_None},
    {SoundParamManager::VK_Float, "volumeRand", 2, SP::RNG_Volume, SP::SV_NoVolumeRandom},
    {SoundParamManager::VK_Float, "pitch", 3, SP::RNG_Pitch, SP::SV_None},
    {SoundParamManager::VK_Float, "pitchRand", 4, SP::RNG_Pitch, SP::SV_NoPitchRandom},
    {SoundParamManager::VK_Enum, "source", 5, SP::RNG_Source, SP::SV_None},
    {SoundParamManager::VK_Enum, "patch", 6, SP::RNG_Patch, SP::SV_None},
    {SoundParamManager::VK_Int, "numChannels", 7, SP::RNG_NumChannels, SP::SV_None},
    {SoundParamManager::VK_Int, "maxPolyphony", 8, SP::RNG_MaxPolyphony, SP::SV_None},
    {SoundParamManager::VK_Int, "loopStart", 9, SP::RNG_LoopPoint, SP::SV_None},
    {SoundParamManager::VK_Int, "loopEnd", 10, SP::RNG_LoopPoint, SP::SV_LoopEndAtSrcEnd},
    {SoundParamManager::VK_Int, "startOffset", 11, SP::RNG_StartOffset, SP::SV_None},
    {SoundParamManager::VK_Int, "loopCount", 12, SP::RNG_LoopCount, SP::SV_LoopForever},
    {SoundParamManager::VK_Int, "loopCountRand", 13, SP::RNG_LoopCount, SP::SV_NoLoopCountRand},
    {SoundParamManager::VK_Enum, "type3D", 14, SP::RNG_Type3D, SP::SV_None},
    {SoundParamManager::VK_Float, "doppler", 15, SP::RNG_Doppler, SP::SV_None},
    {SoundParamManager::VK_Float, "coneMin", 16, SP::RNG_Cone, SP::SV_None},
    {SoundParamManager::VK_Float, "coneMax", 17, SP::RNG_Cone, SP::SV_None},
    {SoundParamManager::VK_Envelope, "envelope", 18, SP::RNG_None, SP::SV_None},
    {SoundParamManager::VK_Effects, "effects", 19, SP::RNG_None, SP::SV_None},
    {SoundParamManager::VK_Float, "cardiodScale", 20, SP::RNG_CardiodScale, SP::SV_None},
    {SoundParamManager::VK_Int, "cardiodLowFreq", 21, SP::RNG_CardiodFreq, SP::SV_None},
    {SoundParamManager::VK_Int, "cardiodHighFreq", 22, SP::RNG_CardiodFreq, SP::SV_None},
    {SoundParamManager::VK_Int, "containerType", 23, SP::RNG_ContainerType, SP::SV_None},
    {SoundParamManager::VK_Bool, "loopingContainer", 24, SP::RNG_None, SP::SV_None},
    {SoundParamManager::VK_Bool, "loadAllContainer", 25, SP::RNG_None, SP::SV_None},
    {SoundParamManager::VK_Float, "silenceBreak", 26, SP::RNG_Silence, SP::SV_None},
    {SoundParamManager::VK_Float, "silenceRandom", 27, SP::RNG_Silence, SP::SV_None},
    {SoundParamManager::VK_Int, "weight", 28, SP::RNG_Weight, SP::SV_None},
};

// Where each scalar parameter lives in the record (envelope and effects are handled whole).
const size_t kFieldOffset[SoundParamManager::kNumParams] = {
    offsetof(SoundParamRecord, priority),
    offsetof(SoundParamRecord, volume),
    offsetof(SoundParamRecord, volumeRand),
    offsetof(SoundParamRecord, pitch),
    offsetof(SoundParamRecord, pitchRand),
    offsetof(SoundParamRecord, source),
    offsetof(SoundParamRecord, patch),
    offsetof(SoundParamRecord, numChannels),
    offsetof(SoundParamRecord, maxPolyphony),
    offsetof(SoundParamRecord, loopStart),
    offsetof(SoundParamRecord, loopEnd),
    offsetof(SoundParamRecord, startOffset),
    offsetof(SoundParamRecord, loopCount),
    offsetof(SoundParamRecord, loopCountRand),
    offsetof(SoundParamRecord, type3D),
    offsetof(SoundParamRecord, doppler),
    offsetof(SoundParamRecord, coneMin),
    offsetof(SoundParamRecord, coneMax),
    offsetof(SoundParamRecord, envelope),
    offsetof(SoundParamRecord, effects),
    offsetof(SoundParamRecord, cardiodScale),
    offsetof(SoundParamRecord, cardiodLowFreq),
    offsetof(SoundParamRecord, cardiodHighFreq),
    offsetof(SoundParamRecord, containerType),
    offsetof(SoundParamRecord, loopingContainer),
    offsetof(SoundParamRecord, loadAllContainer),
    offsetof(SoundParamRecord, silenceBreak),
    offsetof(SoundParamRecord, silenceRandom),
    offsetof(SoundParamRecord, weight),
};

// Rows of kParamDescTable: source, loopStart, loopEnd, startOffset, loopCount, loopCountRand and
// weight. They are positions, so a row inserted further up would make these numbers point at other
// parameters.
const u32 kSampleParamIndices[] = {5, 9, 10, 11, 12, 13, 28};

const char* const kParamExt = ".vat";
const char* const kSampleExt = ".fda";
const char* const kContainerExt = ".con";
// Base name of a folder's own parameter file: the values of folder "snd/guns" are kept in
// "snd/guns/_default.vat".
const char* const kDefaultName = "_default";

// Parameter files are tiny; anything larger is not one.
const u32 kMaxFileBytes = 1u << 20;
// A configuration file that runs longer or grows larger than this is refused.
const int kInstructionLimit = 1000000;
const size_t kMemoryLimit = 16u << 20;

// Reaches the field of a table row as a T. The caller picks T by the row's kind: u8 for VK_Bool,
// s32 for VK_Int and VK_Enum, f32 for VK_Float. Another T would touch the wrong bytes, and the
// index is not checked here.
template <class T> T& Field(SoundParamRecord& r, u32 index)
{
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&r) + kFieldOffset[index]);
}
template <class T> const T& Field(const SoundParamRecord& r, u32 index)
{
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&r) + kFieldOffset[index]);
}

// ---------------------------------------------------------------------------------------------
// Paths: compared without case, '\' and '/' the same character.

char FoldChar(char c)
{
    // tolower is undefined for negative values other than EOF, so a char above 127 has to pass
    // through unsigned char first.
    return c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
}

// Key order of the path cache. "Snd\Gun" and "snd/gun" count as one key, so an entry is found
// whichever spelling stored it.
struct PathLess
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i)
        {
            char ca = FoldChar(a[i]), cb = FoldChar(b[i]);
            if (ca != cb)
                return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        }
        // All shared characters are equal here, so the shorter path goes first: "snd" sorts before
        // "snd/guns".
        return a.size() < b.size();
    }
};

// Equal means that neither path sorts before the other, which keeps this test in step with key
// equality in PathMap.
bool SamePath(const std::string& a, const std::string& b)
{
    return !PathLess()(a, b) && !PathLess()(b, a);
}

// Compares characters and does not ask for a separator after the prefix: "snd/gun" is a prefix of
// "snd/gun/a.fda" and of "snd/guns" alike. An equal path counts as well, so a caller that wants
// just the others must exclude it with SamePath.
bool HasPathPrefix(const std::string& path, const std::string& prefix)
{
    if (path.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (FoldChar(path[i]) != FoldChar(prefix[i]))
            return false;
    return true;
}

// A null name matches nothing. The length test comes before the pointer arithmetic, since for a
// name shorter than the extension name + n - e would point before the string.
bool EndsWithNoCase(const char* name, const char* ext)
{
    if (!name)
        return false;
    size_t n = std::strlen(name), e = std::strlen(ext);
    return n >= e && strcasecmp(name + n - e, ext) == 0;
}

// The pool is built on the first call, so it is ready whenever the first allocation comes,
// whatever the order of static initialisation.
MMPoolBase* ParamPool()
{
    static MemNamedPool s_pool("seInterface");
    return s_pool;
}

// Lets the nodes of PathMap come from ParamPool. It has no state and any two instances compare
// equal, so memory taken through one may be freed through another, and a map can be moved by
// handing over its nodes.
template <class T> struct PoolAllocator
{
    using value_type = T;
    PoolAllocator() = default;
    template <class U> PoolAllocator(const PoolAllocator<U>&) noexcept {}
    T* allocate(size_t n)
    {
        // The pool is given a 32-bit size. A larger request is treated as a failure, as the cast
        // would cut it to its low 32 bits and return too small a block.
        void* p = n * sizeof(T) <= 0xFFFFFFFFu ? MemPoolAlloc(ParamPool(), u32(n * sizeof(T))) : nullptr;
        // Standard containers do not check for null; an allocator has to report failure by
        // throwing.
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { MemPoolFree(ParamPool(), p); }
    template <class U> bool operator==(const PoolAllocator<U>&) const noexcept { return true; }
};

using PathMap = std::map<std::string, SoundParamEntry, PathLess,
                         PoolAllocator<std::pair<const std::string, SoundParamEntry>>>;

// ---------------------------------------------------------------------------------------------
// The configuration state a parameter file runs in: the base library without anything that reads
// files or loads code, bounded in instructions and memory.

struct Budget
{
    // The allocator the state came with. LimitedAlloc passes each permitted request on to it, and
    // ~ParamState puts it back.
    lua_Alloc inner;
    void* innerData;
    // Bytes the state holds, kept up to date by LimitedAlloc and compared with kMemoryLimit.
    size_t used;
};

// Follows Lua's allocator contract: nsize 0 frees the block and returns null, anything else
// allocates or resizes. Null for a non-zero size makes Lua raise a memory error.
void* LimitedAlloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    Budget* b = static_cast<Budget*>(ud);
    // Growth alone is tested, because Lua relies on shrinking a block to succeed. With 16777000
    // bytes in use, growing a block from 100 to 400 would give 16777300, above the limit of
    // 16777216, so it is refused.
    if (nsize > osize && b->used + (nsize - osize) > kMemoryLimit)
        return nullptr;
    void* p = b->inner(b->innerData, ptr, osize, nsize);
    // When a resize fails, the old block stays alive and the count must not change. A free returns
    // null too, so it is recognised by nsize being 0.
    if (p || nsize == 0)
        b->used = b->used - osize + nsize;
    return p;
}

// Lua calls this once the instruction count is reached. luaL_error does not return: it unwinds to
// the nearest enclosing protected call, which for plain file code is the lua_pcall in Run.
void InstructionHook(lua_State* L, lua_Debug*)
{
    luaL_error(L, "parameter file runs too long");
}

// Holds the Lua configuration for one ReadParamText call: the constructor limits and prepares it,
// Run executes the file, and the caller then reads the globals. Lua keeps a pointer to m_budget
// while the object lives, so the object must not be copied or moved.
class ParamState
{
public:
    ParamState() : m_config("SoundParams")
    {
        lua_State* L = m_config.GetState();
        // Has to come before lua_setallocf: it returns the present allocator and stores its user
        // data in innerData, and both are needed for forwarding and for the destructor.
        m_budget.inner = lua_getallocf(L, &m_budget.innerData);
        // Lua reports its memory in whole kilobytes, so 23 becomes 23552 bytes. Counting from zero
        // instead would make the unsigned counter wrap when blocks allocated before this point are
        // freed.
        m_budget.used = size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024u;
        lua_setallocf(L, LimitedAlloc, &m_budget);
        static const char* const kRemoved[] = {"dofile", "loadfile",       "load",    "loadstring", "require",
                                               "module", "import",         "io",      "os",         "package",
                                               "debug",  "collectgarbage", "getfenv", "setfenv",    "gcinfo"};
        // Setting a global to nil removes it. A name the state does not have does no harm, as nil
        // assigned to an absent global adds nothing.
        for (const char* name : kRemoved)
        {
            lua_pushnil(L);
            lua_setfield(L, LUA_GLOBALSINDEX, name);
        }
        // Names a file can write instead of numbers: `type3D = S3_Cone` is read as 1 and
        // `loopCount = SV_LoopForever` as 0. They are ordinary globals, so they must be set before
        // the file runs.
        static const struct
        {
            const char* name;
            double value;
        } kConstants[] = {{"ST_Single", 0},
                          {"ST_Stream", 1},
                          {"PT_Sfx", 0},
                          {"PT_Music", 1},
                          {"PT_Speech", 2},
                          {"S3_None", 0},
                          {"S3_Cone", 1},
                          {"S3_Cardiod", 2},
                          {"SV_NoVolumeRandom", -1.0},
                          {"SV_NoPitchRandom", 0.0},
                          {"SV_LoopEndAtSrcEnd", -1.0},
                          {"SV_LoopForever", 0.0},
                          {"SV_NoLoopCountRand", -1.0}};
        for (const auto& c : kConstants)
        {
            lua_pushnumber(L, c.value);
            lua_setfield(L, LUA_GLOBALSINDEX, c.name);
        }
    }
    // Members are destroyed in reverse order, so m_budget goes before m_config. The state must
    // have its first allocator back by then, or its later frees would go through a Budget that no
    // longer exists.
    ~ParamState()
    {
        lua_State* L = m_config.GetState();
        lua_sethook(L, nullptr, 0, 0);
        lua_setallocf(L, m_budget.inner, m_budget.innerData);
    }

    lua_State* L() const { return m_config.GetState(); }

    // Loads the text and runs it; what it yields are the globals it leaves behind. False when the
    // text does not load or ends in an error, which includes a refused allocation.
    bool Run(const char* text, size_t size, const char* chunkName)
    {
        lua_State* L = m_config.GetState();
        int top = lua_gettop(L);
        int status = LuaLoadText(L, text, size, chunkName);
        if (status == 0)
        {
            // The hook is set around the run alone, so the instruction limit applies to the file's
            // own code and not to loading it or to reading its globals afterwards.
            lua_sethook(L, InstructionHook, LUA_MASKCOUNT, kInstructionLimit);
            status = lua_pcall(L, 0, 0, 0);
            lua_sethook(L, nullptr, 0, 0);
        }
        // A failed load or call leaves an error message on the stack. Going back to the old top
        // drops it, and the stack is as the caller left it in either case.
        lua_settop(L, top);
        return status == 0;
    }

private:
    LuaConfig m_config;
    Budget m_budget{};
};

// Pushes the global `name` without running metamethods.
void PushGlobal(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
}

// Like PushGlobal, but for a table on the stack. The result is nil when the field is missing, and
// the caller pops it.
void PushField(lua_State* L, int table, const char* name)
{
    lua_pushstring(L, name);
    // Pushing the name moves the table one place further from the top, so a relative index must
    // follow: -1 becomes -2. Absolute indices stay valid.
    lua_rawget(L, table < 0 ? table - 1 : table);
}

// Converting a double outside the s32 range is undefined, so both ends are pinned before the cast.
// 3e9 gives INT_MAX, -7.9 gives -7 and NaN gives 0.
s32 TruncateToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return s32(v);
}

// Doubles past the float range become infinities rather than an undefined conversion.
f32 ToFloat(double v)
{
    // 1e39 turns into infinity, which IsFiniteNumber then refuses for table fields and ClipFloat
    // compares with the range for scalar parameters. A NaN fails both tests here and stays a NaN.
    if (v > 3.4028234663852886e38)
        return HUGE_VALF;
    if (v < -3.4028234663852886e38)
        return -HUGE_VALF;
    return f32(v);
}

// Tests the value after narrowing to f32, so 1e39 is refused although it is finite as a double.
// Asking for the exact type also keeps out strings such as "3", which lua_isnumber would accept.
bool IsFiniteNumber(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TNUMBER && std::isfinite(ToFloat(lua_tonumber(L, index)));
}

// Reads the equalizer table on top of the stack into `eq` (at most 8 numbers).
bool ReadEqualizer(lua_State* L, f32* eq)
{
    // The absolute index stays right while lua_next pushes keys and values above the table.
    int t = lua_gettop(L);
    u32 n = 0;
    bool ok = true;
    lua_pushnil(L);
    // Values are taken in traversal order and their keys are ignored. The list { 1, 0.5 } fills
    // eq[0] and eq[1] and leaves the other six entries as they were.
    while (lua_next(L, t) != 0)
    {
        // A ninth entry fails the table before anything is written past eq[7]. Both the key and
        // the value are still on the stack at this point, so two slots are popped.
        if (!IsFiniteNumber(L, -1) || n >= 8)
        {
            ok = false;
            lua_pop(L, 2);
            break;
        }
        eq[n++] = ToFloat(lua_tonumber(L, -1));
        // The value goes and the key stays, because lua_next needs the key to find the following
        // entry.
        lua_pop(L, 1);
    }
    lua_settop(L, t);
    return ok;
}

// False for a field that is missing, not a number or not finite as an f32; `out` is then left
// alone. The stack is as before in both cases, so callers may return at once.
bool ReadNumberField(lua_State* L, int table, const char* name, double& out)
{
    // A table value that is not finite would make distances and gains meaningless downstream.
    PushField(L, table, name);
    bool ok = IsFiniteNumber(L, -1);
    if (ok)
        out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return ok;
}

// Reads one envelope point table (top of the stack) into `point`.
bool ReadEnvelopePoint(lua_State* L, SoundEnvelopePoint& point)
{
    // Distance and volume are required, while reverb, duration and equalizer may be absent.
    int t = lua_gettop(L);
    double v;
    if (!ReadNumberField(L, t, "distance", v))
        return false;
    point.distance = ToFloat(v);
    if (!ReadNumberField(L, t, "volume", v))
        return false;
    point.volume = ToFloat(v);
    // An absent reverb or duration leaves the value the point was constructed with. It is not
    // inherited from the parent folder, since ReadEnvelope passes in a new point.
    if (ReadNumberField(L, t, "reverb", v))
        point.reverb = ToFloat(v);
    if (ReadNumberField(L, t, "duration", v))
        point.duration = TruncateToInt(v);
    // Three cases: a table is read, nil is accepted and keeps the point's own equalizer, and a
    // value of another type fails the whole point.
    PushField(L, t, "equalizer");
    bool ok = true;
    if (lua_istable(L, -1))
        ok = ReadEqualizer(L, point.equalizer);
    else if (!lua_isnil(L, -1))
        ok = false;
    lua_settop(L, t);
    return ok;
}

// Nested tables fill the points from index 0, and entries of other types are skipped. Points
// beyond those given keep what the record inherited: three tables replace points 0 to 2 and leave
// 3 and 4.
bool ReadEnvelope(lua_State* L, SoundEnvelopePoint* points)
{
    int t = lua_gettop(L);
    u32 n = 0;
    bool ok = true;
    lua_pushnil(L);
    while (lua_next(L, t) != 0)
    {
        if (lua_istable(L, -1))
        {
            // The record has room for five points. A sixth table makes the envelope fail rather
            // than being dropped.
            if (n >= 5)
            {
                ok = false;
                break;
            }
            // The point is built aside and stored once complete, so a table with a missing
            // distance does not overwrite half of points[n].
            SoundEnvelopePoint point;
            if (!ReadEnvelopePoint(L, point))
            {
                ok = false;
                break;
            }
            points[n++] = point;
        }
        lua_pop(L, 1);
    }
    // Leaving the loop by break keeps a key and a value on the stack; this removes them.
    lua_settop(L, t);
    return ok;
}

// Unlike an envelope point, an effects table has to be complete: each field listed here must be a
// finite number and the equalizer must be a table, or the result is false. A file can therefore
// not override a single effect.
bool ReadEffects(lua_State* L, SoundEffects& fx)
{
    int t = lua_gettop(L);
    struct IntField
    {
        const char* name;
        s32 SoundEffects::*field;
    };
    // Pairs the name in the file with the member it fills. FormatParams writes the same names, so
    // a field added here must be written there too.
    static const IntField kInts[] = {
        {"filterMinFreq", &SoundEffects::filterMinFreq}, {"filterMaxFreq", &SoundEffects::filterMaxFreq},
        {"toneMinFreq", &SoundEffects::toneMinFreq},     {"toneMaxFreq", &SoundEffects::toneMaxFreq},
        {"toneDuration", &SoundEffects::toneDuration},   {"toneMute", &SoundEffects::toneMute},
        {"toneCount", &SoundEffects::toneCount},         {"breakMaxRate", &SoundEffects::breakMaxRate},
        {"breakMaxDur", &SoundEffects::breakMaxDur},     {"noiseMaxRate", &SoundEffects::noiseMaxRate},
        {"noiseMaxDur", &SoundEffects::noiseMaxDur},
    };
    struct FloatField
    {
        const char* name;
        f32 SoundEffects::*field;
    };
    static const FloatField kFloats[] = {
        {"scaleLevel", &SoundEffects::scaleLevel}, {"noiseLevel", &SoundEffects::noiseLevel},
        {"toneLevel", &SoundEffects::toneLevel},   {"limiterLevel", &SoundEffects::limiterLevel},
        {"pitchShift", &SoundEffects::pitchShift}, {"distance", &SoundEffects::distance},
        {"volume", &SoundEffects::volume},         {"reverb", &SoundEffects::reverb},
    };
    double v;
    for (const IntField& f : kInts)
    {
        if (!ReadNumberField(L, t, f.name, v))
            return false;
        fx.*f.field = TruncateToInt(v);
    }
    for (const FloatField& f : kFloats)
    {
        if (!ReadNumberField(L, t, f.name, v))
            return false;
        fx.*f.field = ToFloat(v);
    }
    if (!ReadNumberField(L, t, "duration", v))
        return false;
    fx.duration = TruncateToInt(v);
    PushField(L, t, "equalizer");
    // The equalizer must be present but may hold fewer than eight numbers; the remaining entries
    // then keep their inherited values.
    bool ok = lua_istable(L, -1) && ReadEqualizer(L, fx.equalizer);
    lua_settop(L, t);
    return ok;
}

// A NaN compares with nothing; it is taken as below every range.
template <class T> bool Below(T v, T min)
{
    // Without the NaN test both range comparisons would be false and a NaN would pass through the
    // clipping unchanged. The branch is chosen at compile time, so isnan is applied to floating
    // types alone.
    if constexpr (std::is_floating_point_v<T>)
        return std::isnan(v) || v < min;
    else
        return v < min;
}

// Brings the value into the parameter's range and traces each change.
void ClipFloat(const Desc& d, f32& value)
{
    // A special value is exempt, so a marker lying outside the range survives. The test has to
    // come first, since clipping would turn the marker into an ordinary value.
    if (value == SP::GetSpecialValue(d.special))
        return;
    SP::RangeF r = SP::GetRange(d.range);
    if (Below(value, r.min))
    {
        dbTrace("Clipping parameter %s from %f to min %f", d.name, double(value), double(r.min));
        value = r.min;
    }
    if (value > r.max)
    {
        dbTrace("Clipping parameter %s from %f to max %f", d.name, double(value), double(r.max));
        value = r.max;
    }
}

// `read` is the number as the file stated it, printed in the traces of integer parameters.
void ClipInt(const Desc& d, s32& value, double read, bool fractional)
{
    // The same exemption as in ClipFloat, made on the truncated value: a file that says -1.5 is
    // compared as -1.
    if (value == SP::GetSpecialValueInt(d.special))
        return;
    SP::RangeI r = SP::GetRangeInt(d.range);
    if (value < r.min)
    {
        // Integer parameters show the number as stated, so the trace says 300.500000 and not 300.
        // Enumerations have been checked to be whole, so their value is printed directly.
        if (fractional)
            dbTrace("Clipping parameter %s from %f to min %d", d.name, read, r.min);
        else
            dbTrace("Clipping parameter %s from %d to min %d", d.name, value, r.min);
        value = r.min;
        // Keeps the printed number in step with the clipped value for the test against the maximum
        // that follows.
        read = r.min;
    }
    if (value > r.max)
    {
        if (fractional)
            dbTrace("Clipping parameter %s from %f to max %d", d.name, read, r.max);
        else
            dbTrace("Clipping parameter %s from %d to max %d", d.name, value, r.max);
        value = r.max;
    }
}

// Reads one parameter from the globals; true when the file stated it and it was taken.
bool ReadParam(lua_State* L, u32 index, SoundParamRecord& record)
{
    // The row's kind decides which Lua types are accepted and which field type is written. A
    // missing global or one of the wrong type returns false, and a scalar field then keeps the
    // value it came with, normally the parent folder's.
    const Desc& d = kParamDescTable[index];
    int top = lua_gettop(L);
    PushGlobal(L, d.name);
    int type = lua_type(L, -1);
    bool taken = false;
    switch (d.kind)
    {
    case SoundParamManager::VK_Bool:
        // FormatParams writes booleans as 0 or 1, so those numbers are read as well as true and
        // false. Any other number, such as 2, is ignored.
        if (type == LUA_TBOOLEAN)
        {
            Field<u8>(record, index) = lua_toboolean(L, -1) ? 1 : 0;
            taken = true;
        }
        else if (type == LUA_TNUMBER && (lua_tonumber(L, -1) == 0 || lua_tonumber(L, -1) == 1))
        {
            Field<u8>(record, index) = lua_tonumber(L, -1) == 1 ? 1 : 0;
            taken = true;
        }
        break;
    case SoundParamManager::VK_Enum:
        if (type == LUA_TNUMBER)
        {
            double v = lua_tonumber(L, -1);
            // An enumeration must be a whole number: 2.0 is taken, while 1.5 and infinity are
            // ignored rather than rounded.
            if (std::isfinite(v) && std::trunc(v) == v)
            {
                s32 value = TruncateToInt(v);
                ClipInt(d, value, v, false);
                Field<s32>(record, index) = value;
                taken = true;
            }
        }
        break;
    case SoundParamManager::VK_Int:
        if (type == LUA_TNUMBER)
        {
            double v = lua_tonumber(L, -1);
            // Integer parameters are truncated where enumerations would be refused: 2.9 is taken
            // as 2, and infinity becomes INT_MAX and goes on to the clipping.
            s32 value = TruncateToInt(v);
            // A NaN has no integer value; it goes to the bottom of the range.
            if (std::isnan(v))
                value = SP::GetRangeInt(d.range).min;
            ClipInt(d, value, v, true);
            Field<s32>(record, index) = value;
            taken = true;
        }
        break;
    case SoundParamManager::VK_Float:
        if (type == LUA_TNUMBER)
        {
            // Narrowed before clipping, so the comparison with the special value and the range is
            // made on the f32 that gets stored.
            f32 value = ToFloat(lua_tonumber(L, -1));
            ClipFloat(d, value);
            Field<f32>(record, index) = value;
            taken = true;
        }
        break;
    case SoundParamManager::VK_Envelope:
        // Tables are read straight into the record. The stack top must still be the global pushed
        // above, because the readers take their table from there.
        if (type == LUA_TTABLE)
            taken = ReadEnvelope(L, record.envelope);
        break;
    case SoundParamManager::VK_Effects:
        if (type == LUA_TTABLE)
            taken = ReadEffects(L, record.effects);
        break;
    default:
        dbFatal("Unknown value type for parameter (%d)", int(index));
    }
    lua_settop(L, top);
    return taken;
}

// Reads a legacy flag as an enumeration clipped to [0, 1]; -1 when missing.
int ReadLegacyFlag(lua_State* L, const char* name)
{
    // A value that is a boolean, fractional or infinite also counts as missing. The -1 lets
    // UpgradeVersion4 tell an absent flag from one stated as 0.
    PushGlobal(L, name);
    int result = -1;
    if (lua_type(L, -1) == LUA_TNUMBER)
    {
        double v = lua_tonumber(L, -1);
        if (std::isfinite(v) && std::trunc(v) == v)
        {
            s32 value = TruncateToInt(v);
            if (value < 0)
            {
                dbTrace("Clipping parameter %s from %d to min %d", name, value, 0);
                value = 0;
            }
            if (value > 1)
            {
                dbTrace("Clipping parameter %s from %d to max %d", name, value, 1);
                value = 1;
            }
            result = value;
        }
    }
    lua_pop(L, 1);
    return result;
}

// A version 1 file states reverb and equalizer as globals, where the record keeps them in each
// envelope point, so the value is spread over the points. A numeric reverb is handled first and
// returns at once. True tells Resolve that fields changed which the file did not name.
bool UpgradeVersion1(lua_State* L, SoundParamRecord& record)
{
    PushGlobal(L, "reverb");
    if (lua_type(L, -1) == LUA_TNUMBER)
    {
        double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        f32 reverb = ToFloat(v);
        SP::RangeF r = SP::GetRange(SP::RNG_Reverb);
        // Clipped like a scalar parameter but without a trace; a NaN becomes the minimum.
        if (Below(reverb, r.min))
            reverb = r.min;
        if (reverb > r.max)
            reverb = r.max;
        for (SoundEnvelopePoint& p : record.envelope)
            p.reverb = reverb;
        return true;
    }
    lua_pop(L, 1);
    PushGlobal(L, "equalizer");
    bool upgraded = false;
    if (lua_istable(L, -1))
    {
        // The numbers are gathered here first, so a table that turns out to be bad changes no
        // point.
        f32 eq[8];
        for (u32 i = 0; i < 8; ++i)
            eq[i] = record.envelope[0].equalizer[i];
        int t = lua_gettop(L);
        u32 n = 0;
        bool ok = true;
        lua_pushnil(L);
        while (lua_next(L, t) != 0)
        {
            if (!IsFiniteNumber(L, -1) || n >= 8)
            {
                ok = false;
                break;
            }
            eq[n++] = ToFloat(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        lua_settop(L, t);
        if (ok)
        {
            // Just the n numbers given are copied: with three of them, entries 3 to 7 of each
            // point keep their own values.
            for (SoundEnvelopePoint& p : record.envelope)
                for (u32 i = 0; i < n; ++i)
                    p.equalizer[i] = eq[i];
            upgraded = true;
        }
    }
    lua_pop(L, 1);
    return upgraded;
}

// Turns the separate container flags into one containerType. Later flags win: playlist gives 1,
// randContainer then gives 3, container gives 1 again and a true randSampContainer gives 3. A file
// with playlist = 1 and randContainer = 1 thus ends up as 3.
bool UpgradeVersion4(lua_State* L, SoundParamRecord& record)
{
    bool found = false;
    // Starts from no container, so the type copied from the parent folder does not carry over into
    // the result.
    record.containerType = 0;
    int v = ReadLegacyFlag(L, "playlist");
    // A flag stated as 0 counts as found too: the file has spoken, and Resolve then looks for
    // differences from the parent.
    found |= v >= 0;
    if (v == 1)
        record.containerType = 1;
    v = ReadLegacyFlag(L, "randContainer");
    found |= v >= 0;
    if (v == 1)
        record.containerType = 3;
    v = ReadLegacyFlag(L, "loopingPlaylist");
    found |= v >= 0;
    // Looping is changed when the flag is stated and otherwise stays inherited, unlike the type,
    // which was reset above.
    if (v >= 0)
        record.loopingContainer = v == 1 ? 1 : 0;
    v = ReadLegacyFlag(L, "container");
    found |= v >= 0;
    if (v == 1)
        record.containerType = 1;
    // This flag is a real boolean, so ReadLegacyFlag cannot read it. Any value but nil counts as
    // found, but just true selects the type.
    PushGlobal(L, "randSampContainer");
    if (!lua_isnil(L, -1))
        found = true;
    if (lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1))
        record.containerType = 3;
    lua_pop(L, 1);
    return found;
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct SoundParamManager::Impl
{
    // Stored without trailing separators, since it is compared with parent paths cut off before a
    // separator. It is also the key of the root's own entry.
    std::string root;
    // Resolved entries, first by the source a file comes from and then by path. Each holds the
    // full record, inherited values included, so a hit needs no climb to the parents.
    std::map<FilePath::SourceID, PathMap> cache;
    // When set, a second source is refused entry to the cache. SaveParams and WouldChange assert
    // it, as they work on the first source in the map.
    bool enforceSingleSource = false;
    // Backs the pointer that GetParamFileName returns; mutable because that method is const.
    mutable std::string fileName;
};

SoundParamManager* SoundParamManager::s_instance = nullptr;

// Null marks an index past the table, so a caller can walk the rows until it gets null.
const SoundParamManager::ParamDesc* SoundParamManager::GetParamDesc(u32 index)
{
    return index < kNumParams ? &kParamDescTable[index] : nullptr;
}

SoundParamManager::SoundParamManager() : m_pimpl(new Impl) {}

SoundParamManager::~SoundParamManager()
{
    delete m_pimpl;
}

// Fails when an instance exists already or the root cannot be loaded. In the second case the new
// instance is deleted again, so Exists stays false.
bool SoundParamManager::Create(const char* rootPath, bool enforceSingleSource)
{
    dbAssert(s_instance == NULL);
    if (s_instance)
        return false;
    s_instance = new SoundParamManager;
    // Set before SetRootPath, because loading the root's defaults reads the switch.
    s_instance->m_pimpl->enforceSingleSource = enforceSingleSource;
    if (!s_instance->SetRootPath(rootPath))
    {
        delete s_instance;
        s_instance = nullptr;
        return false;
    }
    return true;
}

// Also fine when nothing was created, as deleting null does nothing. References obtained from
// Instance are dead afterwards.
void SoundParamManager::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

SoundParamManager& SoundParamManager::Instance()
{
    dbAssert(s_instance);
    return *s_instance;
}

bool SoundParamManager::Exists()
{
    return s_instance != nullptr;
}

const char* SoundParamManager::GetRootPath() const
{
    return m_pimpl->root.c_str();
}

// Changes the root as a whole or not at all: the new root's default file must load, otherwise the
// old root and its cache are put back.
bool SoundParamManager::SetRootPath(const char* path)
{
    if (!path || FilePath::GetPathType(path) != 2)
    {
        dbWarningf("SOUND -- Sound root path (%s) does not exist", path ? path : "");
        return false;
    }
    std::string root = path;
    // "snd//" becomes "snd". The size test keeps a lone "/" from being emptied.
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
        root.pop_back();
    std::string oldRoot = m_pimpl->root;
    // The cache is moved aside for the rollback and must be empty before the defaults load: with a
    // single source enforced, entries of the old source would cause a new one to be refused.
    auto oldCache = std::move(m_pimpl->cache);
    // A moved-from map is valid, but its contents are unspecified, so it is emptied explicitly.
    m_pimpl->cache.clear();
    m_pimpl->root = root;
    FilePath::SourceID source = FilePath::FindSource(root.c_str(), ByteStream::Mode_Read);
    if (!LoadRootDefaults(source))
    {
        m_pimpl->root = oldRoot;
        m_pimpl->cache = std::move(oldCache);
        return false;
    }
    return true;
}

// Setting the same root again drops each cached entry, and files are read anew as they are asked
// for. If the root's default file can no longer be read, the result is false and the old cache
// stays in use.
bool SoundParamManager::Refresh()
{
    std::string root = m_pimpl->root;
    return SetRootPath(root.c_str());
}

u32 SoundParamManager::GetNumSourceMappings() const
{
    return u32(m_pimpl->cache.size());
}

const u32* SoundParamManager::GetSampleParamIndices()
{
    return kSampleParamIndices;
}

u32 SoundParamManager::GetNumSampleParams()
{
    return u32(sizeof kSampleParamIndices / sizeof kSampleParamIndices[0]);
}

// "snd/gun.wav" gives "snd/gun.vat" and folder "snd" gives "snd/_default.vat". The pointer leads
// into a shared buffer that the next call overwrites, so callers here copy it into a string at
// once.
const char* SoundParamManager::GetParamFileName(const char* path, bool isFolder) const
{
    std::string& out = m_pimpl->fileName;
    out = path ? path : "";
    if (isFolder)
        out += std::string("/") + kDefaultName + kParamExt;
    else
    {
        size_t slash = out.find_last_of("/\\");
        size_t dot = out.find_last_of('.');
        // A dot counts as an extension when it follows the last separator. "snd.v2/gun" therefore
        // becomes "snd.v2/gun.vat" and the folder name stays whole.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            out.erase(dot);
        out += kParamExt;
    }
    return out.c_str();
}

// Goes by the extension alone, without regard to case; the file is not opened and need not exist.
bool SoundParamManager::IsSourceFile(const char* name)
{
    return EndsWithNoCase(name, ".aiff") || EndsWithNoCase(name, ".aif") || EndsWithNoCase(name, ".wav") ||
           EndsWithNoCase(name, ".wave");
}

bool SoundParamManager::IsSampleFile(const char* name)
{
    return EndsWithNoCase(name, kSampleExt);
}

bool SoundParamManager::IsParamFile(const char* name)
{
    return EndsWithNoCase(name, kParamExt);
}

bool SoundParamManager::IsContainerFile(const char* name)
{
    return EndsWithNoCase(name, kContainerExt);
}

// Ends the inheritance chain. The root has no parent, so parameters its file does not state keep
// the values of a newly constructed entry. A root without a readable file is an error, whereas for
// other paths the file is optional.
bool SoundParamManager::LoadRootDefaults(FilePath::SourceID source)
{
    std::string file = GetParamFileName(m_pimpl->root.c_str(), true);
    if (FilePath::GetPathType(file.c_str()) != 1)
    {
        dbTrace("Root sound parameter file (%s) not found", file.c_str());
        return false;
    }
    SoundParamEntry entry;
    bool upgraded = false;
    if (!ReadParamFile(file.c_str(), source, entry, upgraded))
    {
        dbTrace("Unable to load default sound parameter (%s)", file.c_str());
        return false;
    }
    // With a single source enforced, an empty cache accepts any source and later calls accept the
    // one already there. The test precedes the cache[source] below, which would add the new
    // source.
    if (source == FilePath::SourceID::InvalidID ||
        (m_pimpl->enforceSingleSource && !m_pimpl->cache.empty() && !m_pimpl->cache.count(source)))
    {
        dbAssert(!"single source");
        dbTrace("Unable to set root sound parameter (%s)", file.c_str());
        return false;
    }
    m_pimpl->cache[source][m_pimpl->root] = entry;
    return true;
}

// The source is looked up once, for the path asked about, and then used for all its parent
// folders, so a sound and the values it inherits come from the same source.
bool SoundParamManager::GetParams(const char* path, bool isFolder, SoundParamEntry& out)
{
    if (!path)
        return false;
    FilePath::SourceID source = FilePath::FindSource(path, ByteStream::Mode_Read);
    if (source == FilePath::SourceID::InvalidID)
        return false;
    return Resolve(path, isFolder, out, source);
}

// For "snd/guns/a.fda" under root "snd" this calls itself for "snd/guns" and then "snd". On the
// way back each level copies its parent's record, applies its own file and is cached, so a
// neighbour such as "snd/guns/b.fda" finds its folder ready.
bool SoundParamManager::Resolve(const char* pathText, bool isFolder, SoundParamEntry& out,
                                FilePath::SourceID source)
{
    if (source == FilePath::SourceID::InvalidID)
    {
        dbBreak();
        return false;
    }
    std::string path = pathText;
    auto sourceIt = m_pimpl->cache.find(source);
    if (sourceIt != m_pimpl->cache.end())
    {
        auto it = sourceIt->second.find(path);
        // A stale entry is treated as absent. It stays in the map and is overwritten once the new
        // values have been worked out.
        if (it != sourceIt->second.end() && !it->second.stale)
        {
            out = it->second;
            return true;
        }
    }
    // The climb stops here. Reaching this point means the root's entry is missing for this source
    // or stale, so its file is loaded again.
    if (SamePath(path, m_pimpl->root))
    {
        if (!isFolder)
        {
            dbBreak();
            return false;
        }
        if (!LoadRootDefaults(source))
        {
            dbWarningf("SOUND -- missing root default files for file %s", pathText);
            return false;
        }
        auto it = m_pimpl->cache[source].find(m_pimpl->root);
        dbAssert(it != m_pimpl->cache[source].end() && "cached");
        if (it == m_pimpl->cache[source].end())
            return false;
        out = it->second;
        return true;
    }
    // A path without a separator that is not the root has no parent to climb to.
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
    {
        dbTrace("Sound file or folder (%s) is not in the sound directory tree", pathText);
        return false;
    }
    std::string parent = path.substr(0, slash);
    SoundParamEntry inherited;
    // A path that climbs past the root without meeting it is outside the tree.
    if (parent.size() < m_pimpl->root.size() || !Resolve(parent.c_str(), true, inherited, source))
    {
        if (parent.size() < m_pimpl->root.size())
            dbTrace("Sound file or folder (%s) is not in the sound directory tree", pathText);
        dbTrace("Sound parameters not found for folder (%s)", parent.c_str());
        return false;
    }
    SoundParamEntry entry;
    // Begins with the parent's values; the file then overwrites what it states, and the rest stays
    // inherited.
    entry.record = inherited.record;
    bool upgraded = false;
    std::string file = GetParamFileName(pathText, isFolder);
    // Failure to read is no error here, because most sounds can do without a file: the entry then
    // simply repeats its parent.
    entry.hasOwnFile = ReadParamFile(file.c_str(), source, entry, upgraded) ? 1 : 0;
    // The mask names what the path sets itself, so it is empty without a file. An upgrade changes
    // fields the file did not name, and their bits are found by comparing with the parent.
    if (!entry.hasOwnFile)
        entry.setMask = 0;
    else if (upgraded)
        AddDifferenceMask(entry.record, inherited.record, entry.setMask);
    entry.stale = 0;
    // Checked before the assignment below, because cache[source] would create the second source
    // just by being used.
    if (m_pimpl->enforceSingleSource && !m_pimpl->cache.empty() && !m_pimpl->cache.count(source))
    {
        dbBreak();
        return false;
    }
    m_pimpl->cache[source][path] = entry;
    out = entry;
    return true;
}

// Gives what the path would have without a file of its own, which is its parent folder's values.
// The root has no parent and answers with its own. A path without a separator fails.
bool SoundParamManager::GetInheritedParams(const char* path, SoundParamEntry& out)
{
    if (!path)
        return false;
    std::string p = path;
    if (SamePath(p, m_pimpl->root))
        return GetParams(path, true, out);
    size_t slash = p.find_last_of("/\\");
    if (slash == std::string::npos)
        return false;
    return GetParams(p.substr(0, slash).c_str(), true, out);
}

bool SoundParamManager::GetInheritedParams(const char* path, SoundParamRecord& out)
{
    SoundParamEntry entry;
    if (!GetInheritedParams(path, entry))
        return false;
    out = entry.record;
    return true;
}

// Reads the file whole and hands it to ReadParamText. A valid source ties the file to that source;
// otherwise OpenStream decides where it comes from.
bool SoundParamManager::ReadParamFile(const char* fileName, FilePath::SourceID source, SoundParamEntry& entry,
                                      bool& upgraded)
{
    upgraded = false;
    ByteStreamPtr stream = source != FilePath::SourceID::InvalidID
                               ? FilePath::OpenStreamFromSource(fileName, ByteStream::Mode_Read, source)
                               : FilePath::OpenStream(fileName, ByteStream::Mode_Read);
    if (!stream)
        return false;
    u32 size = stream->GetSize();
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxFileBytes)
    {
        dbTrace("Error: unable to parse Lua file (%s)", fileName);
        return false;
    }
    std::string text(size, '\0');
    // A short read counts as failure. An empty file is accepted and runs as an empty chunk that
    // states nothing.
    if (size && stream->Read(text.data(), size) != size)
    {
        dbTrace("Error: unable to parse Lua file (%s)", fileName);
        return false;
    }
    // A leading "=" makes Lua use the rest as the chunk name exactly as written in its error
    // messages.
    std::string chunk = std::string("=") + fileName;
    return ReadParamText(text.data(), text.size(), chunk.c_str(), entry, upgraded) ||
           (dbTrace("Error: unable to parse Lua file (%s)", fileName), false);
}

// The entry's record has to hold the inherited values on entry, as just the parameters found in
// the text are written over it. The mask is built from scratch. When the text fails to run, the
// record is left untouched.
bool SoundParamManager::ReadParamText(const char* text, size_t size, const char* chunkName,
                                      SoundParamEntry& entry, bool& upgraded)
{
    upgraded = false;
    ParamState state;
    if (!state.Run(text, size, chunkName))
        return false;
    lua_State* L = state.L();
    // A file that states no numeric version is treated as version 1 and goes through that upgrade.
    int version = 1;
    PushGlobal(L, "version");
    if (lua_type(L, -1) == LUA_TNUMBER)
        version = TruncateToInt(lua_tonumber(L, -1));
    lua_pop(L, 1);
    entry.setMask = 0;
    for (u32 i = 0; i < kNumParams; ++i)
        if (ReadParam(L, i, entry.record))
            entry.setMask |= 1u << kParamDescTable[i].bit;
    // The upgrades run after the parameters are read, because they write into the envelope points
    // and container fields just filled. Other versions need none.
    if (version == 1)
        upgraded = UpgradeVersion1(L, entry.record);
    else if (version == 4)
        upgraded = UpgradeVersion4(L, entry.record);
    return true;
}

bool SoundParamManager::RecordsEqual(const SoundParamRecord& a, const SoundParamRecord& b)
{
    return a == b;
}

// Copies one parameter by its row, with envelope and effects taken whole. An index past the table
// is ignored.
void SoundParamManager::CopyParam(SoundParamRecord& to, const SoundParamRecord& from, u32 index)
{
    if (index >= kNumParams)
        return;
    switch (kParamDescTable[index].kind)
    {
    case VK_Bool:
        Field<u8>(to, index) = Field<u8>(from, index);
        break;
    case VK_Enum:
    case VK_Int:
        Field<s32>(to, index) = Field<s32>(from, index);
        break;
    case VK_Float:
        Field<f32>(to, index) = Field<f32>(from, index);
        break;
    case VK_Envelope:
        for (u32 i = 0; i < 5; ++i)
            to.envelope[i] = from.envelope[i];
        break;
    case VK_Effects:
        to.effects = from.effects;
        break;
    }
}

// Adds the bits of parameters that differ and clears none, so a parameter the file states with the
// same value as its parent keeps its bit.
void SoundParamManager::AddDifferenceMask(const SoundParamRecord& a, const SoundParamRecord& b, u32& mask)
{
    for (u32 i = 0; i < kNumParams; ++i)
    {
        bool differs = false;
        switch (kParamDescTable[i].kind)
        {
        case VK_Bool:
            differs = Field<u8>(a, i) != Field<u8>(b, i);
            break;
        case VK_Enum:
        case VK_Int:
            differs = Field<s32>(a, i) != Field<s32>(b, i);
            break;
        case VK_Float:
            differs = Field<f32>(a, i) != Field<f32>(b, i);
            break;
        case VK_Envelope:
            // One differing point is enough to mark the envelope, since it has a single bit and is
            // saved as a unit.
            for (u32 p = 0; p < 5; ++p)
                differs |= !(a.envelope[p] == b.envelope[p]);
            break;
        case VK_Effects:
            differs = !(a.effects == b.effects);
            break;
        default:
            dbFatal("Unknown parameter type");
        }
        if (differs)
            mask |= 1u << kParamDescTable[i].bit;
    }
}

// Produces Lua text that ReadParamText can read back, with just the parameters whose bit is set;
// the others are left to inheritance. %f keeps six decimals, so 0.1234567 comes back as 0.123457.
std::string SoundParamManager::FormatParams(const SoundParamRecord& record, u32 mask)
{
    std::string out = "-- This file is generated automatically by the Vardo Audio Tool\n\n";
    char line[256];
    // Version 9 takes neither upgrade path when the file is read again.
    LocaleFormat(line, sizeof line, "version = %d\n\n", 9);
    out += line;
    for (u32 i = 0; i < kNumParams; ++i)
    {
        const Desc& d = kParamDescTable[i];
        if (!(mask & (1u << d.bit)))
            continue;
        switch (d.kind)
        {
        case VK_Bool:
            LocaleFormat(line, sizeof line, "%s = %d\n", d.name, int(Field<u8>(record, i)));
            out += line;
            break;
        case VK_Enum:
        case VK_Int:
            LocaleFormat(line, sizeof line, "%s = %d\n", d.name, Field<s32>(record, i));
            out += line;
            break;
        case VK_Float:
            LocaleFormat(line, sizeof line, "%s = %f\n", d.name, double(Field<f32>(record, i)));
            out += line;
            break;
        case VK_Envelope:
            LocaleFormat(line, sizeof line, "%s = {\n", d.name);
            out += line;
            // All points go out with all their fields, so an envelope read back from here takes
            // nothing from the parent folder.
            for (const SoundEnvelopePoint& p : record.envelope)
            {
                out += "  {\n";
                LocaleFormat(line, sizeof line, "    %s = %f,\n", "distance", double(p.distance));
                out += line;
                LocaleFormat(line, sizeof line, "    %s = %f,\n", "volume", double(p.volume));
                out += line;
                LocaleFormat(line, sizeof line, "    %s = %f,\n", "reverb", double(p.reverb));
                out += line;
                LocaleFormat(line, sizeof line, "    %s = %d,\n", "duration", p.duration);
                out += line;
                LocaleFormat(line, sizeof line, "    %s = {\n", "equalizer");
                out += line;
                for (f32 e : p.equalizer)
                {
                    LocaleFormat(line, sizeof line, "              %f,\n", double(e));
                    out += line;
                }
                out += "    }\n";
                out += "  },\n";
            }
            out += "}\n";
            break;
        case VK_Effects:
        {
            // ReadEffects refuses a table that lacks any of its fields, so each of them is
            // written, whatever its value.
            const SoundEffects& fx = record.effects;
            LocaleFormat(line, sizeof line, "%s = {\n", d.name);
            out += line;
            const std::pair<const char*, s32> ints[] = {
                {"filterMinFreq", fx.filterMinFreq}, {"filterMaxFreq", fx.filterMaxFreq},
                {"toneMinFreq", fx.toneMinFreq},     {"toneMaxFreq", fx.toneMaxFreq},
                {"toneDuration", fx.toneDuration},   {"toneMute", fx.toneMute},
                {"toneCount", fx.toneCount},         {"breakMaxRate", fx.breakMaxRate},
                {"breakMaxDur", fx.breakMaxDur},     {"noiseMaxRate", fx.noiseMaxRate},
                {"noiseMaxDur", fx.noiseMaxDur}};
            for (const auto& [name, value] : ints)
            {
                LocaleFormat(line, sizeof line, "  %s = %d,\n", name, value);
                out += line;
            }
            const std::pair<const char*, f32> floats[] = {
                {"scaleLevel", fx.scaleLevel}, {"noiseLevel", fx.noiseLevel},
                {"toneLevel", fx.toneLevel},   {"limiterLevel", fx.limiterLevel},
                {"pitchShift", fx.pitchShift}, {"distance", fx.distance},
                {"volume", fx.volume},         {"reverb", fx.reverb}};
            for (const auto& [name, value] : floats)
            {
                LocaleFormat(line, sizeof line, "  %s = %f,\n", name, double(value));
                out += line;
            }
            LocaleFormat(line, sizeof line, "  %s = %d,\n", "duration", fx.duration);
            out += line;
            LocaleFormat(line, sizeof line, "  %s = {\n", "equalizer");
            out += line;
            for (f32 e : fx.equalizer)
            {
                LocaleFormat(line, sizeof line, "            %f,\n", double(e));
                out += line;
            }
            out += "  }\n";
            out += "}\n";
            break;
        }
        default:
            dbFatal("Unknown value type (%d)", d.kind);
        }
    }
    return out;
}

// Tells whether saving would alter anything. A path that is not cached counts as changed as soon
// as the mask has a bit; otherwise both the record and the mask have to match.
bool SoundParamManager::WouldChange(const char* path, const SoundParamRecord& record, u32 mask)
{
    dbAssert(m_pimpl->enforceSingleSource);
    dbAssert(GetNumSourceMappings() == 1);
    if (m_pimpl->cache.empty() || !path)
        return mask != 0;
    PathMap& map = m_pimpl->cache.begin()->second;
    auto it = map.find(path);
    if (it == map.end())
        return mask != 0;
    return !(it->second.record == record) || it->second.setMask != mask;
}

// Looks through the folder's listing instead of probing the path, and compares without case, so
// "_DEFAULT.VAT" is found as well.
bool SoundParamManager::HasParamFile(const char* folder) const
{
    if (!folder || FilePath::GetPathType(folder) != 2)
        return false;
    FilePath::FileSet files = ListFiles((std::string(folder) + "/*.*").c_str());
    std::string wanted = GetParamFileName(folder, true);
    // A separator is certain to be found, since the folder form of the name puts "/" before
    // "_default.vat".
    size_t slash = wanted.find_last_of("/\\");
    std::string wantedName = wanted.substr(slash + 1);
    for (u32 i = 0; i < files.GetCount(); ++i)
    {
        std::string name = files.GetFileName(i);
        size_t s = name.find_last_of("/\\");
        // Cuts off any folder part, so the comparison works for bare names and for full paths.
        std::string bare = s == std::string::npos ? name : name.substr(s + 1);
        if (IsParamFile(bare.c_str()) && strcasecmp(bare.c_str(), wantedName.c_str()) == 0)
            return true;
    }
    return false;
}

FilePath::FileSet SoundParamManager::ListFiles(const char* searchPath)
{
    // The listing splits paths at backslashes only.
    std::string pattern = searchPath ? searchPath : "";
    std::replace(pattern.begin(), pattern.end(), '/', '\\');
    return FilePath::FindFiles(pattern.c_str(), false, FilePath::SEARCH_Files);
}

// Expects the full record, inherited values included, and a mask of the parameters that belong in
// the path's own file. It works on the one source in the cache, and fails when there is none or
// more than one.
bool SoundParamManager::SaveParams(const char* pathText, bool isFolder, const SoundParamRecord& record,
                                   u32 mask, bool createIfMissing)
{
    dbAssert(m_pimpl->enforceSingleSource);
    dbAssert(GetNumSourceMappings() == 1);
    if (!pathText || m_pimpl->cache.size() != 1)
        return false;
    std::string path = pathText;
    PathMap& map = m_pimpl->cache.begin()->second;
    auto it = map.find(path);
    // A path that has not been looked up has no entry yet; it is refused unless the caller asks
    // for one to be made.
    if (it == map.end())
    {
        if (!createIfMissing)
        {
            dbTrace("Parameter not found");
            return false;
        }
        it = map.emplace(path, SoundParamEntry()).first;
    }
    SoundParamEntry& entry = it->second;
    bool isRoot = SamePath(path, m_pimpl->root);
    // Must be worked out before the entry is overwritten below, or nothing would ever count as
    // changed.
    bool changed = !(entry.record == record) || entry.setMask != mask;
    if (!isRoot)
        entry.setMask = mask;
    entry.record = record;
    std::string file = GetParamFileName(pathText, isFolder || isRoot);
    // An empty mask means that the parent supplies everything, so the file is deleted and
    // inheritance does the rest. Two cases keep their file: the root, where lookups end, and a
    // folder that is a container, which gets a file with no more than the header and version.
    if (mask == 0 && !isRoot && !(isFolder && record.containerType != 0))
    {
        if (FilePath::GetPathType(file.c_str()) == 1 && !FilePath::DeleteFile(file.c_str()))
        {
            dbTrace("Unable to remove stale parameter file");
            return false;
        }
        entry.hasOwnFile = 0;
    }
    else if (changed)
    {
        // The root is written with all parameters, whatever mask was passed, because there is
        // nothing above it to supply the rest.
        std::string text = FormatParams(record, isRoot ? 0xFFFFFFFFu : mask);
        ByteStreamPtr stream = FilePath::OpenStream(file.c_str(), ByteStream::Mode_Write);
        if (!stream)
        {
            dbTrace("Unable to open parameter file (%s) for writing", file.c_str());
            dbTrace("Unable to save parameter");
            return false;
        }
        if (stream->Write(text.data(), u32(text.size())) != text.size())
        {
            dbTrace("Unable to save parameter");
            return false;
        }
        entry.hasOwnFile = 1;
    }
    // Entries below hold copies of this folder's values, so they are marked and rebuilt when next
    // asked for.
    if (isFolder || isRoot)
        for (auto& [key, other] : map)
            if (!SamePath(key, path) && HasPathPrefix(key, path))
                other.stale = 1;
    // The entry itself is rebuilt on its next lookup too, which takes parameters outside the mask
    // from the parent again. The root has no parent, so its record stands as stored.
    if (!isRoot)
        entry.stale = 1;
    return true;
}
