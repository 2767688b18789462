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
    EXPECT_NE(json.out.find("\"name\":\"q\\\"b\\\\n\\nx\\u00e9\""), std::string::npos) << json.out;
    Result text = Dump({WriteFile("names.sgm", file)});
    EXPECT_NE(text.out.find("\"q\\\"b\\\\n\\nx\\xe9\""), std::string::npos) << text.out;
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
