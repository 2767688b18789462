#pragma once
// Saves the data of a configuration as script text that rebuilds it when run, and runs such text
// back: from a byte stream, a file reached through path aliases, or an 'LCFG' chunk.
#include "filesystem/ByteStream.h"
#include "luaconfig/LuaConfig.h"

class Chunky;

class LuaConfigSave
{
public:
    static constexpr u32 ChunkId = 'LCFG';
    static constexpr u32 ChunkVersion = 1;

    // Hands out a stream's bytes in pieces of up to 4096.
    class Importer : public LuaConfig::Importer
    {
    public:
        explicit Importer(ByteStreamPtr& file);
        void Read(const char*& data, u32& size) override;

    private:
        ByteStreamPtr m_file;
        char m_buffer[4096];
    };

    static bool SaveToStream(LuaConfig* lc, bool indent, bool sort, ByteStream& stream);
    static bool SaveFieldToStream(LuaConfig* lc, const char* name, bool indent, bool sort,
                                  ByteStream& stream);
    static bool WriteTableEntries(LuaConfig* lc, const char* name, bool indent, bool sort,
                                  ByteStream& stream);
    static bool SaveToFile(LuaConfig* lc, bool indent, bool sort, const char* path);
    static bool SaveToChunky(LuaConfig* lc, Chunky& chunky);

    static bool LoadFromStream(LuaConfig* lc, ByteStream& stream);
    static bool LoadFromFile(LuaConfig* lc, const char* path);
    // Throws Chunky::Exception for a missing or newer chunk; a chunk larger than what is left of
    // the stream fails before anything is allocated.
    static bool LoadFromChunky(LuaConfig* lc, Chunky& chunky);

    static void SetFileImporter(LuaConfig* lc);
    static LuaConfig::Importer* OpenImporter(const char* name);

    // Tables nested deeper than this are left out of saved text: the loader could not read them.
    static constexpr int MaxDepth = 60;
};
