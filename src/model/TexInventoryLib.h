#pragma once
// A debugging aid for texture memory: the live textures of the "logtex" registry written as a CSV
// file, callable from Lua as tex_dump in any configuration the library "raTexture" is bound into.
#include "luaconfig/LuaLibMan.h"

// Writes log:<run start>\texture_info_dump.csv, one line per live texture in creation order.
void texture_info_dump();

class TexInventoryLib : public LuaLibrary
{
public:
    static constexpr const char* Name = "raTexture";

    ~TexInventoryLib() override;
    TexInventoryLib(const TexInventoryLib&) = delete;
    TexInventoryLib& operator=(const TexInventoryLib&) = delete;
    bool Bind(LuaConfig* lc) override;
    bool Unbind(LuaConfig* lc) override;

    // The process-wide instance, registered under "raTexture" from start-up to exit.
    static TexInventoryLib& Instance();

private:
    TexInventoryLib();
};
