#pragma once
// The messages between the tools and the burner process. Each is one pipe message: a 32-bit type
// (least-significant byte first), then the body. Integers are 32-bit little-endian, a bool one byte,
// a string a 32-bit length and its characters, a message list a signed 32-bit count and that many
// entries of a 32-bit severity and a string. Fixed-size bodies hold 260-character path buffers.
//
// Readers check every count and length against the bytes left and every fixed body against its
// size; a bad message is refused with a text, never trusted.
#include "core/Types.h"

#include <functional>
#include <string>
#include <vector>

struct BurnMessage
{
    std::string text;
    u32 severity = 0; // 0 info, 1 warning, 2 error
};
using BurnMessageList = std::vector<BurnMessage>;
// Told of a burn's messages while it waits for its result: the whole list so far, each time the
// burner's messages added to it.
using BurnProgress = std::function<void(const BurnMessageList&)>;

namespace BurnerProtocol
{
constexpr u32 MSG_Setup = 0x42525355;         // "USRB"
constexpr u32 MSG_Ready = 0x42525442;         // "BTRB"
constexpr u32 MSG_BurnRequest = 0x42525743;   // "CWRB"
constexpr u32 MSG_FileList = 0x42464C4C;      // "LLFB"
constexpr u32 MSG_FileListAsync = 0x4255464C; // "LFUB"
constexpr u32 MSG_Progress = 0x42555044;      // "DPUB"
constexpr u32 MSG_Error = 0x42455252;         // "RREB"
constexpr u32 MSG_Result = 0x42524553;        // "SERB"

constexpr u32 PathSize = 260;
constexpr u32 SetupBodySize = PathSize + 4;
constexpr u32 ReadyBodySize = 4;
constexpr u32 BurnRequestBodySize = 4 + PathSize + PathSize + 4;
constexpr u32 SetupValue = 8;
constexpr u32 MaxSeverity = 2;

using Bytes = std::vector<u8>;

// Writers: the whole message, type first.
Bytes MakeSetup(const char* pipelineIniPath);
Bytes MakeReady();
Bytes MakeBurnRequest(u32 changelist, const char* folder, const char* pattern, const u8 flags[4]);
// type: MSG_FileList or MSG_FileListAsync.
Bytes MakeFileList(u32 type, u32 changelist, const std::vector<std::string>& files);
// A list of any length as file-list requests of at most maxMessage bytes each, as many names in
// each as fit, followed by an empty one that ends the list. False, with the reason, when a name
// alone does not fit one request.
bool MakeFileLists(u32 type, u32 changelist, const std::vector<std::string>& files, size_t maxMessage,
                   std::vector<Bytes>& requests, std::string& error);
// type: MSG_Progress or MSG_Error.
Bytes MakeMessageList(u32 type, const BurnMessageList& messages);
Bytes MakeResult(u32 result, bool success, const BurnMessageList& messages);

// Readers of bodies (the type already taken off). False with a reason in error.
bool ReadSetup(const u8* body, u32 size, std::string& iniPath, u32& value, std::string& error);
bool ReadReady(const u8* body, u32 size, std::string& error);
struct BurnRequest
{
    u32 changelist = 0;
    std::string folder;
    std::string pattern;
    u8 flags[4] = {};
};
bool ReadBurnRequest(const u8* body, u32 size, BurnRequest& request, std::string& error);
bool ReadFileList(const u8* body, u32 size, u32& changelist, std::vector<std::string>& files,
                  std::string& error);
// Progress and error bodies; messages are appended.
bool ReadMessageList(const u8* body, u32 size, BurnMessageList& messages, std::string& error);
bool ReadResult(const u8* body, u32 size, u32& result, bool& success, BurnMessageList& messages,
                std::string& error);

// What the tools read from the burner: one of ready, progress, error or result.
struct Reply
{
    u32 type = 0;
    u32 result = 0;
    bool success = false;
    BurnMessageList messages;
};
// False with a reason for an unknown type or a malformed body.
bool ReadReply(u32 type, const u8* body, u32 size, Reply& reply, std::string& error);
} // namespace BurnerProtocol
