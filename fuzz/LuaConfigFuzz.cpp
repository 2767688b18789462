// Any bytes loaded as saved Lua text, as a whole chunky file, and as the content of an LCFG chunk
// end in a loaded configuration or a reported failure: no crash, no hang, no assertion. Whatever
// loads saves to text that loads again.
#include "LuaFuzzCommon.h"
#include "core/Debug.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"
#include "luaconfig/LuaConfigSave.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Scripts in the input may loop or grow without end; the harness bounds both.
void Budget(lua_State* L, lua_Debug*)
{
    luaL_error(L, "instruction budget spent");
}

struct Limited
{
    Limited() : lc("fuzz")
    {
        lua_sethook(lc.GetState(), Budget, LUA_MASKCOUNT, 2000000);
        lc.SetPrintCallback([](const char*) {});
        lc.SetAlertCallback([](const char*) {});
    }
    LuaConfig lc;
};

void Setup()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    {
        LuaConfig first("setup");
    } // installs the configuration layer's own hooks first
    fuzzlua::Install();
}

std::string SaveText(LuaConfig& lc)
{
    RamStream out;
    out.Allocate(4096, ByteStream::Mode_Write);
    if (!LuaConfigSave::SaveToStream(&lc, true, true, out))
        return std::string();
    return std::string(static_cast<const char*>(out.GetBuffer()), out.GetSize());
}

// What a loaded configuration saves must load again into a fresh one.
void CheckResave(LuaConfig& lc)
{
    std::string text = SaveText(lc);
    if (text.empty())
        return;
    Limited again;
    RamStream in;
    in.Attach(text.data(), u32(text.size()), false, ByteStream::Mode_Read);
    if (!LuaConfigSave::LoadFromStream(&again.lc, in))
    {
        fprintf(stderr, "saved text failed to load:\n%s\n", text.c_str());
        abort();
    }
}

void LoadAsText(const uint8_t* data, size_t size)
{
    static u8 s_empty;
    Limited target;
    RamStream in;
    in.Attach(size ? const_cast<uint8_t*>(data) : &s_empty, u32(size), false, ByteStream::Mode_Read);
    if (LuaConfigSave::LoadFromStream(&target.lc, in))
        CheckResave(target.lc);
}

void LoadAsChunkyFile(const uint8_t* data, size_t size)
{
    static u8 s_empty;
    Limited target;
    RamStream in;
    in.Attach(size ? const_cast<uint8_t*>(data) : &s_empty, u32(size), false, ByteStream::Mode_Read);
    ByteStreamAdapter adapter(&in);
    try
    {
        Chunky chunky(adapter);
        LuaConfigSave::LoadFromChunky(&target.lc, chunky);
    }
    catch (const Chunky::Exception&)
    {
    }
    catch (const ByteStream::Exception&)
    {
    }
}

void LoadAsChunkContent(const uint8_t* data, size_t size)
{
    RamStream file;
    file.Allocate(256, ByteStream::Mode_Write);
    ByteStreamAdapter writer(&file);
    {
        Chunky chunky(writer);
        chunky.PushDataChunk(LuaConfigSave::ChunkId, LuaConfigSave::ChunkVersion, "LuaConfig Chunky");
        chunky.Write(reinterpret_cast<const char*>(data), u32(size));
        chunky.PopChunk();
    }
    RamStream in;
    in.Attach(file.GetBuffer(), file.GetSize(), false, ByteStream::Mode_Read);
    ByteStreamAdapter reader(&in);
    Limited target;
    Chunky chunky(reader);
    if (LuaConfigSave::LoadFromChunky(&target.lc, chunky))
        CheckResave(target.lc);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size > (1u << 20))
        return 0;
    LoadAsText(data, size);
    LoadAsChunkyFile(data, size);
    LoadAsChunkContent(data, size);
    return 0;
}
