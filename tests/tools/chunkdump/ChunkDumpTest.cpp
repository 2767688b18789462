// Runs the built chunkdump on files written here and checks what it prints and returns.
#include "support/ChunkyBuilder.h"
#include "support/Fork.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/UnwritableOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Result
{
    int exitCode;
    std::string out;
    std::string err;
};

class ChunkDump : public testing::Test
{
protected:
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::string path = m_dir + "/" + name;
        test::WriteFile(path, bytes);
        return path;
    }

    static Result Dump(const std::vector<std::string>& args)
    {
        const test::ToolStreams run = test::RunToolApart(CHUNKDUMP_EXE, args);
        return {run.status, run.out, run.err};
    }

    const test::TempFolder m_folder;
    const std::string m_dir = m_folder.Path();
};

// A small tree: a named data chunk, a folder holding a data chunk and an empty folder.
std::string SampleFile(const char* leafName = "leaf")
{
    test::ChunkyWriter writer;
    Chunky& c = writer.chunky;
    c.PushDataChunk('HEAD', 2, "Header");
    c.Write32(7);
    c.PopChunk();
    c.PushFolderChunk('MODL', 3, "Tank");
    c.PushDataChunk('LEAF', 1, leafName);
    c.PopChunk();
    c.PushFolderChunk('NONE', 1);
    c.PopChunk();
    c.PopChunk();
    return writer.Result();
}

// The text that the JSON string literal beginning at `at` of `json` (at its quote) stands for, as
// RFC 8259 reads it, a lone surrogate U+DC80 to U+DCFF read as the byte it stands for; sets `valid`
// false where the literal is not a well-formed JSON string.
std::string ReadJsonString(const std::string& json, size_t at, bool& valid)
{
    valid = false;
    std::string text;
    const auto put = [&text](char32_t c)
    {
        if (c < 0x80)
            text += char(c);
        else if (c < 0x800)
            text += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            text += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            text += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)),
                     char(0x80 | (c & 0x3F))};
    };
    const auto hex = [&json](size_t from, char32_t& value)
    {
        if (from + 4 > json.size())
            return false;
        const std::string digits = json.substr(from, 4);
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        value = char32_t(std::stoul(digits, nullptr, 16));
        return true;
    };
    if (at >= json.size() || json[at++] != '"')
        return text;
    while (at < json.size() && json[at] != '"')
    {
        const unsigned char c = json[at++];
        if (c < 0x20)
            return text;
        if (c != '\\')
        {
            text += char(c);
            continue;
        }
        if (at >= json.size())
            return text;
        const char e = json[at++];
        const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        if (simple.find(e) != std::string::npos)
        {
            text += meant[simple.find(e)];
            continue;
        }
        char32_t code = 0, low = 0;
        if (e != 'u' || !hex(at, code))
            return text;
        at += 4;
        if (code >= 0xD800 && code < 0xDC00 && json.compare(at, 2, "\\u") == 0 && hex(at + 2, low) &&
            low >= 0xDC00 && low < 0xE000)
        {
            put(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
            at += 6;
        }
        else if (code >= 0xDC80 && code < 0xDD00)
            text += char(code - 0xDC00);
        else if (code >= 0xD800 && code < 0xE000)
            return text; // a surrogate that stands for nothing
        else
            put(code);
    }
    valid = at < json.size();
    return text;
}
} // namespace

TEST_F(ChunkDump, PrintsOneIndentedLinePerChunk)
{
    Result r = Dump({WriteFile("sample.sgm", SampleFile())});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // MODL holds LEAF (20 + 5) and NONE (20).
    EXPECT_EQ(r.out, "DATA HEAD version 2 size 4 \"Header\"\n"
                     "FOLD MODL version 3 size 45 \"Tank\"\n"
                     "  DATA LEAF version 1 size 0 \"leaf\"\n"
                     "  FOLD NONE version 1 size 0 \"\"\n");
}

TEST_F(ChunkDump, PrintsTheTreeAsJson)
{
    Result r = Dump({"--json", WriteFile("sample.sgm", SampleFile())});
    EXPECT_EQ(r.exitCode, 0);
    // Offsets: HEAD at 24 (20 + 7 + 4 bytes), MODL at 55 (20 + 5), LEAF at 80 (20 + 5), NONE at 105.
    EXPECT_EQ(
        r.out,
        "[{\"kind\":\"DATA\",\"id\":\"HEAD\",\"version\":2,\"size\":4,\"name\":\"Header\",\"offset\":24},"
        "{\"kind\":\"FOLD\",\"id\":\"MODL\",\"version\":3,\"size\":45,\"name\":\"Tank\",\"offset\":55,"
        "\"children\":["
        "{\"kind\":\"DATA\",\"id\":\"LEAF\",\"version\":1,\"size\":0,\"name\":\"leaf\",\"offset\":80},"
        "{\"kind\":\"FOLD\",\"id\":\"NONE\",\"version\":1,\"size\":0,\"name\":\"\",\"offset\":105,"
        "\"children\":[]}]}]\n");
}

TEST_F(ChunkDump, EscapesNamesAndIds)
{
    const std::string file = SampleFile("q\"b\\n\nx\xE9");
    Result json = Dump({"--json", WriteFile("names.sgm", file)});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_NE(json.out.find("\"name\":\"q\\\"b\\\\n\\nx\\udce9\""), std::string::npos) << json.out;
    Result text = Dump({WriteFile("names.sgm", file)});
    EXPECT_NE(text.out.find("\"q\\\"b\\\\n\\nx\\xe9\""), std::string::npos) << text.out;
}

// A name in the JSON is its characters as the pipeline writes them, in UTF-8; what would act on a
// terminal is a "\\u" escape, and a byte of no character the lone surrogate that names it: the
// JSON stays valid, shows safely, and reads back as the name's very bytes.
TEST_F(ChunkDump, JsonGivesANamesCharactersAndEveryOtherByteAsOneEscape)
{
    const struct
    {
        const char* what;
        std::string name;
        std::string json; // the literal in the JSON
    } cases[] = {
        {"accented letters and a blank", "\xc3\x96lfass Kiste", "\"\xc3\x96lfass Kiste\""},
        {"characters of three and four bytes", "\xe2\x82\xac\xf0\x9f\x98\x80",
         "\"\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"a Latin-1 byte", "caf\xe9", "\"caf\\udce9\""},
        {"the bytes that would encode that surrogate", "\xed\xb3\xa9", "\"\\udced\\udcb3\\udca9\""},
        {"a character cut short", "a\xe2\x82", "\"a\\udce2\\udc82\""},
        {"ESC, DEL and a tab", "\x1b[2J\x7f\t", "\"\\u001b[2J\\u007f\\t\""},
        {"a C1 control",
         "csi\xc2\x9b"
         "2j",
         "\"csi\\u009b2j\""},
        {"a right-to-left override and a byte-order mark",
         "a\xe2\x80\xae"
         "b\xef\xbb\xbf",
         "\"a\\u202eb\\ufeff\""},
    };
    for (const auto& c : cases)
    {
        const Result r = Dump({"--json", WriteFile("names.sgm", SampleFile(c.name.c_str()))});
        EXPECT_EQ(r.exitCode, 0) << c.what;
        EXPECT_TRUE(test::ShownSafely(r.out)) << c.what;
        const std::string before = "\"id\":\"LEAF\",\"version\":1,\"size\":0,\"name\":";
        const size_t at = r.out.find(before);
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.compare(at + before.size(), c.json.size() + 1, c.json + ","), 0)
            << c.what << "\n"
            << NameWithEscapes(r.out);
        bool valid = false;
        EXPECT_EQ(ReadJsonString(r.out, at + before.size(), valid), c.name) << c.what;
        EXPECT_TRUE(valid) << c.what;
    }
}

// A name a chunk holds and the name of the file given are shown escaped: what the tool prints can
// neither act on a terminal nor forge a line.
TEST_F(ChunkDump, HostileNamesOfChunksAndFilesAreShownEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        Result text = Dump({WriteFile("names.sgm", SampleFile(hostile.name.c_str()))});
        EXPECT_EQ(text.exitCode, 0) << hostile.what;
        EXPECT_TRUE(test::ShownSafely(text.out)) << hostile.what;
        EXPECT_NE(text.out.find("  DATA LEAF version 1 size 0 \"" + hostile.shown + "\"\n"),
                  std::string::npos)
            << hostile.what << "\n"
            << text.out;
        const std::string bad = WriteFile(hostile.name + ".sgm", "not a chunky file at all, no");
        Result refused = Dump({bad});
        EXPECT_EQ(refused.exitCode, 1) << hostile.what;
        EXPECT_EQ(refused.err, "error: '" + NameWithEscapes(bad) + "': Not a valid chunky file!\n")
            << hostile.what;
        // An option the tool does not take is echoed back as every word is.
        Result unknown = Dump({"--" + hostile.name, bad});
        EXPECT_EQ(unknown.exitCode, 2) << hostile.what;
        EXPECT_EQ(unknown.err.rfind("chunkdump: unknown option '--" + hostile.shown + "'\n", 0), 0u)
            << hostile.what << "\n"
            << NameWithEscapes(unknown.err);
    }
}

TEST_F(ChunkDump, EmptyFileHeaderGivesAnEmptyTree)
{
    Result json = Dump({"--json", WriteFile("empty.sgm", SampleFile().substr(0, 24))});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out, "[]\n");
}

TEST_F(ChunkDump, MalformedFileIsAnErrorNamingTheFileWithTheReadersMessage)
{
    const std::string good = SampleFile();
    std::string nested = good;
    nested[80 + 12] = 50; // LEAF claims 50 content bytes, past the end of MODL
    std::string trailing = good + std::string(10, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {nested, "Read past the Chunk end!\n"},
        {trailing, "Not a valid chunk header!\n"},
        {good.substr(0, 100), "Read past the Chunk end!\n"},
        {"not a chunky file at all, no", "Not a valid chunky file!\n"},
        {"", "Not a valid chunky file!\n"},
    };
    for (const auto& [bytes, message] : cases)
    {
        for (const bool json : {false, true})
        {
            const std::string file = WriteFile("bad.sgm", bytes);
            Result r = Dump(json ? std::vector<std::string>{"--json", file} : std::vector<std::string>{file});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "error: '" + NameWithEscapes(file) + "': " + message);
        }
    }
}

TEST_F(ChunkDump, MissingFileIsAnError)
{
    Result r = Dump({m_dir + "/missing.sgm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error: cannot open", 0), 0u) << r.err;
    Result folder = Dump({m_dir});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_EQ(folder.err.rfind("error: ", 0), 0u);
}

TEST_F(ChunkDump, BadArgumentsExitWithTwo)
{
    const std::string file = WriteFile("sample.sgm", SampleFile());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--xml", file}, {file, file}, {"--json"}})
    {
        Result r = Dump(args);
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: chunkdump"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    Result help = Dump({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: chunkdump", 0), 0u);
}

TEST_F(ChunkDump, PipeOrDeviceIsRefusedBeforeOpening)
{
    const std::string fifo = m_dir + "/pipe.sgm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")})
    {
        Result r = Dump({path}); // returns: nothing waits on the pipe
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "error: '" + NameWithEscapes(path) + "' is not a regular file\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ChunkDump, ReadsFilesOfHalfAGigabyteAndMore)
{
    // One data chunk of 512 MiB + 16 bytes whose contents are a hole in a sparse file: the tool
    // reads only the headers.
    const u32 size = (512u << 20) + 16;
    const std::string path =
        WriteFile("big.sgm", test::ChunkyFileHeader() + test::DataHeader("BIGC", 1, size));
    ASSERT_EQ(truncate(path.c_str(), off_t(24 + 20) + size), 0);
    Result r = Dump({path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "DATA BIGC version 1 size 536870928 \"\"\n");
}

TEST_F(ChunkDump, DeepNestingKeepsTheTextLinearInTheChunks)
{
    // 30 000 folders, each holding the next.
    const u32 depth = 30000;
    std::string file = test::ChunkyFileHeader();
    for (u32 i = 0; i < depth; ++i)
        file += test::ChunkHeader("FOLD", "DEEP", 1, (depth - 1 - i) * 20, 0);
    Result r = Dump({WriteFile("deep.sgm", file)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(r.out.size(), size_t(depth) * 120);
    EXPECT_EQ(r.out.rfind("FOLD DEEP version 1 size 599980 \"\"\n", 0), 0u);
    EXPECT_NE(r.out.find("\n" + std::string(64, ' ') + "[depth 33] FOLD DEEP version 1 size "),
              std::string::npos);
    EXPECT_NE(r.out.find("[depth 29999] FOLD DEEP version 1 size 0 \"\"\n"), std::string::npos);
    Result json = Dump({"--json", m_dir + "/deep.sgm"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
}

TEST_F(ChunkDump, NamesLongerThanTheLimitAreRefused)
{
    const std::string deep = m_dir + "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    const std::string path =
        WriteFile(std::string(200, 'd') + "/" + std::string(70, 'c') + ".bin", SampleFile());
    const Result r = Dump({path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: the name '" + NameWithEscapes(path) + "' is too long (" +
                         std::to_string(path.size()) + " bytes as a full name, at most 250)\n");
}

// The tree printed is the answer: where it could not be written, chunkdump fails.
TEST_F(ChunkDump, AnAnswerThatCouldNotBeWrittenFails)
{
    test::ChunkyWriter writer;
    for (int i = 0; i < 2000; ++i)
    {
        writer.chunky.PushDataChunk('EMPT', 1);
        writer.chunky.PopChunk();
    }
    const std::string path = WriteFile("many.bin", writer.Result());
    for (const std::vector<std::string>& args : {std::vector<std::string>{path}, {"--json", path}})
        test::ExpectAnAnswerNotWrittenFails(CHUNKDUMP_EXE, args, "chunkdump", true);
}

TEST_F(ChunkDump, MillionsOfChunksArePrintedWithoutHoldingThem)
{
    // Two million empty data chunks (40 MB): held as a tree, they would take hundreds of MB. The file
    // lies in memory and what is printed (60 MB) is counted as it comes, so that no disk needs room
    // for either.
    test::ChunkyWriter one;
    one.chunky.PushDataChunk('EMPT', 1);
    one.chunky.PopChunk();
    const std::string whole = one.Result();
    const std::string header = whole.substr(0, test::ChunkyFileHeader().size());
    const std::string chunk = whole.substr(header.size());
    constexpr size_t Count = 2000000;
    const int file = memfd_create("many.bin", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    const auto put = [file](const std::string& bytes)
    { return write(file, bytes.data(), bytes.size()) == ssize_t(bytes.size()); };
    ASSERT_TRUE(put(header));
    std::string block;
    for (int i = 0; i < 1000; ++i)
        block += chunk;
    for (size_t i = 0; i < Count / 1000; ++i)
        ASSERT_TRUE(put(block));
    const std::string name = "/proc/self/fd/" + std::to_string(file);
    int printed[2];
    ASSERT_EQ(pipe2(printed, O_CLOEXEC), 0);
    const pid_t child = test::Fork();
    if (child == 0)
    {
        // The file reaches the program by its descriptor's name, so that descriptor stays open.
        if (dup2(printed[1], STDOUT_FILENO) < 0 || fcntl(file, F_SETFD, 0) != 0)
            _exit(126);
        execl(CHUNKDUMP_EXE, CHUNKDUMP_EXE, name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(printed[1]);
    size_t lines = 0;
    std::string first;
    char last = '\n';
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(printed[0], buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < n; ++i)
        {
            if (lines == 0 && buffer[i] != '\n')
                first += buffer[i];
            lines += buffer[i] == '\n';
            last = buffer[i];
        }
    lines += last != '\n';
    close(printed[0]);
    close(file);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(usage.ru_maxrss, 160 * 1024) << "kilobytes at most";
    EXPECT_EQ(lines, Count);
    EXPECT_EQ(first, "DATA EMPT version 1 size 0 \"\"");
}
