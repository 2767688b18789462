// The burner messages on the wire, byte for byte, and the checks of every message read back.
#include "pipeline/BurnerProtocol.h"
#include "platform/NamedPipe.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using Bytes = BurnerProtocol::Bytes;

void Add32(Bytes& out, u32 value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(u8(value >> (8 * i)));
}

void AddText(Bytes& out, const char* text)
{
    out.insert(out.end(), text, text + strlen(text));
}

Bytes Path(const char* text)
{
    Bytes out(260, 0);
    memcpy(out.data(), text, strlen(text));
    return out;
}

TEST(BurnerProtocol, SetupIsTypeUSRBAndAPathBufferAndEight)
{
    Bytes expected;
    AddText(expected, "USRB");
    const Bytes path = Path("/art/pipeline.ini");
    expected.insert(expected.end(), path.begin(), path.end());
    Add32(expected, 8);
    const Bytes wire = BurnerProtocol::MakeSetup("/art/pipeline.ini");
    EXPECT_EQ(wire, expected);
    u32 type = 0;
    memcpy(&type, wire.data(), 4);
    EXPECT_EQ(type, 0x42525355u);
    EXPECT_EQ(wire.size(), 4u + 264u);
}

TEST(BurnerProtocol, ReadyIsTypeBTRBAndFourBytes)
{
    Bytes expected;
    AddText(expected, "BTRB");
    Add32(expected, 0);
    EXPECT_EQ(BurnerProtocol::MakeReady(), expected);
}

TEST(BurnerProtocol, BurnRequestTruncatesPathsTo259Characters)
{
    const std::string longFolder(300, 'f');
    const u8 flags[4] = {1, 0, 0, 1};
    Bytes expected;
    AddText(expected, "CWRB");
    Add32(expected, 42);
    Bytes folder(260, 0);
    memset(folder.data(), 'f', 259);
    expected.insert(expected.end(), folder.begin(), folder.end());
    const Bytes pattern = Path("tank\\.sgm$");
    expected.insert(expected.end(), pattern.begin(), pattern.end());
    expected.insert(expected.end(), flags, flags + 4);
    const Bytes wire = BurnerProtocol::MakeBurnRequest(42, longFolder.c_str(), "tank\\.sgm$", flags);
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(wire.size(), 4u + 528u);

    BurnerProtocol::BurnRequest request;
    std::string error;
    ASSERT_TRUE(BurnerProtocol::ReadBurnRequest(wire.data() + 4, u32(wire.size() - 4), request, error));
    EXPECT_EQ(request.changelist, 42u);
    EXPECT_EQ(request.folder, std::string(259, 'f'));
    EXPECT_EQ(request.pattern, "tank\\.sgm$");
    EXPECT_EQ(request.flags[3], 1);
}

TEST(BurnerProtocol, FileListsCarryCountAndLengthPrefixedNames)
{
    for (const auto& [type, code] : {std::pair<u32, const char*>{BurnerProtocol::MSG_FileList, "LLFB"},
                                     {BurnerProtocol::MSG_FileListAsync, "LFUB"}})
    {
        Bytes expected;
        AddText(expected, code);
        Add32(expected, 7);
        Add32(expected, 2);
        Add32(expected, 5);
        AddText(expected, "a.sgm");
        Add32(expected, 0);
        const Bytes wire = BurnerProtocol::MakeFileList(type, 7, {"a.sgm", ""});
        EXPECT_EQ(wire, expected) << code;
        u32 changelist = 0;
        std::vector<std::string> files;
        std::string error;
        ASSERT_TRUE(
            BurnerProtocol::ReadFileList(wire.data() + 4, u32(wire.size() - 4), changelist, files, error));
        EXPECT_EQ(files, (std::vector<std::string>{"a.sgm", ""}));
    }
}

// A list longer than one message goes in as many requests as it needs, each a file-list request of
// its own, and an empty one ends it.
TEST(BurnerProtocol, ALongFileListGoesInRequestsOfOneMessageEachAndAnEmptyOneEndsIt)
{
    std::vector<std::string> names;
    for (int i = 0; i < 1500; ++i)
        names.push_back("/home/me/tree/generic/units/unit_" + std::to_string(i) + "/model.sgm");
    struct Case
    {
        std::vector<std::string> files;
        size_t requests;
    } cases[] = {{names, 3}, {{"a.sgm", ""}, 2}, {{}, 1}};
    for (const Case& c : cases)
    {
        std::vector<Bytes> requests;
        std::string error;
        ASSERT_TRUE(BurnerProtocol::MakeFileLists(BurnerProtocol::MSG_FileListAsync, 9, c.files,
                                                  NamedPipe::MaxMessageSize, requests, error));
        EXPECT_EQ(requests.size(), c.requests) << c.files.size();
        std::vector<std::string> received;
        for (size_t i = 0; i < requests.size(); ++i)
        {
            const Bytes& wire = requests[i];
            ASSERT_LE(wire.size(), NamedPipe::MaxMessageSize);
            EXPECT_EQ(std::string(wire.begin(), wire.begin() + 4), "LFUB");
            u32 changelist = 0;
            std::vector<std::string> files;
            ASSERT_TRUE(
                BurnerProtocol::ReadFileList(wire.data() + 4, u32(wire.size() - 4), changelist, files, error))
                << error;
            EXPECT_EQ(changelist, 9u);
            EXPECT_EQ(files.empty(), i + 1 == requests.size()) << i;
            received.insert(received.end(), files.begin(), files.end());
        }
        EXPECT_EQ(received, c.files);
    }
    std::vector<Bytes> requests;
    std::string error;
    EXPECT_FALSE(BurnerProtocol::MakeFileLists(BurnerProtocol::MSG_FileList, 9,
                                               {"a.sgm", std::string(NamedPipe::MaxMessageSize, 'x')},
                                               NamedPipe::MaxMessageSize, requests, error));
    EXPECT_TRUE(requests.empty());
    EXPECT_NE(error.find("(65536 characters) is too long to send"), std::string::npos) << error;
}

TEST(BurnerProtocol, ProgressErrorAndResultCarryMessageLists)
{
    const BurnMessageList list = {{"Burner -- one", 0}, {"Error: Burner -- two", 2}};
    Bytes body;
    Add32(body, 2);
    Add32(body, 0);
    Add32(body, 13);
    AddText(body, "Burner -- one");
    Add32(body, 2);
    Add32(body, 20);
    AddText(body, "Error: Burner -- two");
    for (const auto& [type, code] : {std::pair<u32, const char*>{BurnerProtocol::MSG_Progress, "DPUB"},
                                     {BurnerProtocol::MSG_Error, "RREB"}})
    {
        Bytes expected;
        AddText(expected, code);
        expected.insert(expected.end(), body.begin(), body.end());
        EXPECT_EQ(BurnerProtocol::MakeMessageList(type, list), expected) << code;
    }
    Bytes result;
    AddText(result, "SERB");
    Add32(result, 3);
    result.push_back(1);
    result.insert(result.end(), body.begin(), body.end());
    const Bytes wire = BurnerProtocol::MakeResult(3, true, list);
    EXPECT_EQ(wire, result);

    BurnerProtocol::Reply reply;
    std::string error;
    ASSERT_TRUE(BurnerProtocol::ReadReply(BurnerProtocol::MSG_Result, wire.data() + 4, u32(wire.size() - 4),
                                          reply, error));
    EXPECT_EQ(reply.result, 3u);
    EXPECT_TRUE(reply.success);
    ASSERT_EQ(reply.messages.size(), 2u);
    EXPECT_EQ(reply.messages[1].text, "Error: Burner -- two");
    EXPECT_EQ(reply.messages[1].severity, 2u);
}

TEST(BurnerProtocol, EveryCutOfAReplyIsRefused)
{
    const BurnMessageList list = {{"a", 0}, {"bb", 1}};
    for (const Bytes& wire :
         {BurnerProtocol::MakeResult(1, false, list),
          BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Progress, list), BurnerProtocol::MakeReady()})
    {
        u32 type = 0;
        memcpy(&type, wire.data(), 4);
        BurnerProtocol::Reply reply;
        std::string error;
        ASSERT_TRUE(BurnerProtocol::ReadReply(type, wire.data() + 4, u32(wire.size() - 4), reply, error));
        for (size_t n = 4; n < wire.size(); ++n)
            EXPECT_FALSE(BurnerProtocol::ReadReply(type, wire.data() + 4, u32(n - 4), reply, error))
                << std::hex << type << " cut at " << n;
        // One byte too many is refused as well.
        Bytes longer = wire;
        longer.push_back(0);
        EXPECT_FALSE(
            BurnerProtocol::ReadReply(type, longer.data() + 4, u32(longer.size() - 4), reply, error));
    }
}

TEST(BurnerProtocol, MalformedRepliesAreRefusedWithAReason)
{
    struct Case
    {
        const char* what;
        u32 type;
        Bytes body;
        const char* reason;
    };
    Bytes hugeCount;
    Add32(hugeCount, 1000);
    Bytes negative;
    Add32(negative, 0xFFFFFFFF);
    Bytes longString;
    Add32(longString, 1);
    Add32(longString, 0);
    Add32(longString, 0xFFFF);
    AddText(longString, "x");
    Bytes badSeverity;
    Add32(badSeverity, 1);
    Add32(badSeverity, 3);
    Add32(badSeverity, 0);
    Bytes badBool;
    Add32(badBool, 0);
    badBool.push_back(2);
    Add32(badBool, 0);
    const Case cases[] = {
        {"count beyond the body", BurnerProtocol::MSG_Error, hugeCount, "does not fit"},
        {"negative count", BurnerProtocol::MSG_Progress, negative, "does not fit"},
        {"string beyond the body", BurnerProtocol::MSG_Progress, longString, "runs past the end"},
        {"unknown severity", BurnerProtocol::MSG_Progress, badSeverity, "unknown severity"},
        {"flag neither 0 nor 1", BurnerProtocol::MSG_Result, badBool, "without its result"},
        {"ready of 3 bytes", BurnerProtocol::MSG_Ready, Bytes(3, 0), "ready message of 3 bytes"},
        {"unknown type", 0x12345678, Bytes(4, 0), "unknown message type 0x12345678"},
    };
    for (const Case& c : cases)
    {
        BurnerProtocol::Reply reply;
        std::string error;
        EXPECT_FALSE(BurnerProtocol::ReadReply(c.type, c.body.data(), u32(c.body.size()), reply, error))
            << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(reply.messages.empty()) << c.what;
    }
}

TEST(BurnerProtocol, SetupAndRequestBodiesMustHoldTheirTerminators)
{
    Bytes setup = BurnerProtocol::MakeSetup("x");
    memset(setup.data() + 4, 'a', 260);
    std::string path, error;
    u32 value = 0;
    EXPECT_FALSE(BurnerProtocol::ReadSetup(setup.data() + 4, 264, path, value, error));
    const Bytes good = BurnerProtocol::MakeSetup("x");
    EXPECT_TRUE(BurnerProtocol::ReadSetup(good.data() + 4, 264, path, value, error));
    EXPECT_EQ(path, "x");
    EXPECT_EQ(value, 8u);
    EXPECT_FALSE(BurnerProtocol::ReadSetup(good.data() + 4, 263, path, value, error));
}
} // namespace
