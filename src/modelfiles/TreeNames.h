#pragma once
// Names as the action-tree chunks store them: a u32 character count and the characters, read into
// buffers of 260 characters; and the texts their messages quote.
#include "anim/RenderModel.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "model/Name.h"

#include <cstring>
#include <string>

namespace TreeNames
{
constexpr u32 MaxName = 260;

// A longer stored name throws "String buffer overrun!". Names are used as C texts: one that holds
// a zero byte ends there.
inline std::string Read(ChunkReader& reader)
{
    std::string text;
    reader.ReadString(text, MaxName + 1);
    text.resize(std::strlen(text.c_str()));
    return text;
}

inline void Write(Chunky& chunky, const ra::Name& name)
{
    const char* text = ra::GetNameString(name);
    chunky.WriteString(text ? text : "");
}

// "" for an unset name.
inline const char* Text(const ra::Name& name)
{
    const char* text = ra::GetNameString(name);
    return text ? text : "";
}

inline const char* ModelName(const RenderModel& model)
{
    return model.GetName() ? model.GetName() : "";
}
} // namespace TreeNames
