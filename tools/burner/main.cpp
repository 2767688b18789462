// burner: the burner process at the other end of the tools' burn pipe. Started with "-pipe NAME",
// it connects to that pipe, answers the setup message (the path of pipeline.ini) with ready, and
// burns what one request names: generic files of a folder whose names match a pattern, or a list
// of files. Each generic file is read with the tools' readers and written in its final form under
// the project's final folder; a progress message follows every file, then the result.
//
// For tests of the other side it can fail on purpose: "-fail MODE" or ES_BURNER_FAIL=MODE, MODE one
// of noconnect, error, malformed, wrongready, die, errorburn, malformed-progress, failresult.
#include "anim/RenderModel.h"
#include "core/Warehouse.h"
#include "filesystem/FilePath.h"
#include "model/Shader.h"
#include "model/TeamColourPattern.h"
#include "model/Texture.h"
#include "modelfiles/PatternLoad.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/ShaderLoadFinal.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/TextureLoadFinal.h"
#include "modelfiles/TextureLoadGeneric.h"
#include "pipeline/Burner.h"
#include "pipeline/BurnerProtocol.h"
#include "pipeline/Pipeline.h"
#include "platform/NamedPipe.h"
#include "renderer/Interface.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
const char* const Source = "Burner";
namespace fs = std::filesystem;

std::string s_failMode;

bool Send(NamedPipe& pipe, const BurnerProtocol::Bytes& bytes)
{
    return NamedPipeMsg::Send(pipe, bytes.data(), u32(bytes.size()));
}

bool FailMode(const char* mode)
{
    return s_failMode == mode;
}

// The little-endian bytes of a message type, for hand-made bad messages.
BurnerProtocol::Bytes TypeOnly(u32 type)
{
    return {u8(type), u8(type >> 8), u8(type >> 16), u8(type >> 24)};
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string Slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

class Burn
{
public:
    explicit Burn(const char* project) : m_project(project)
    {
        const Pipeline& pipeline = Pipeline::Instance();
        m_generic =
            fs::path(Slashes(pipeline.GetProjectFolder(project, Pipeline::DataGeneric))).lexically_normal();
        m_final =
            fs::path(Slashes(pipeline.GetProjectFolder(project, Pipeline::DataFinal))).lexically_normal();
    }

    // Burns one file; false when it failed (its messages say why). Files of other kinds are passed.
    bool File(const fs::path& file, BurnMessageList& messages)
    {
        const fs::path relative = file.lexically_normal().lexically_relative(m_generic);
        if (relative.empty() || *relative.begin() == "..")
        {
            Burner::AddError(messages, Source, "'%s' is not in the generic folder of project '%s'",
                             file.string().c_str(), m_project.c_str());
            return false;
        }
        const std::string extension = Lower(file.extension().string());
        std::error_code ignored;
        fs::create_directories((m_final / relative).parent_path(), ignored);
        const std::string name = relative.generic_string();
        if (extension == ".vtx")
            return BurnTexture(name, messages);
        if (extension == ".vsh")
            return BurnShader(name, messages);
        if (extension == ".sgm")
            return BurnModel(name, messages);
        if (extension == PatternLoad::GetExtension())
            return BurnPattern(name, messages);
        Burner::AddInfo(messages, Source,
                        "Skipped '%s': not a generic texture, shader, model or team pattern", name.c_str());
        m_skipped = true;
        return true;
    }

    bool Skipped()
    {
        bool skipped = m_skipped;
        m_skipped = false;
        return skipped;
    }

private:
    bool BurnTexture(const std::string& name, BurnMessageList& messages)
    {
        std::unique_ptr<Texture> texture(TextureLoadGeneric::Load(("GENERIC:" + name).c_str(), false));
        if (!texture)
        {
            Burner::AddError(messages, Source, "Unable to read the generic texture '%s'", name.c_str());
            return false;
        }
        if (!TextureLoadFinal::Save(("DATA:" + name).c_str(), *texture))
        {
            Burner::AddError(messages, Source, "Unable to write the final texture '%s'", name.c_str());
            return false;
        }
        Burner::AddInfo(messages, Source, "Burned texture '%s'", name.c_str());
        return true;
    }

    bool BurnShader(const std::string& name, BurnMessageList& messages)
    {
        const std::string stem = name.substr(0, name.size() - 4);
        std::unique_ptr<Shader> shader(ShaderLoadGeneric::Load(("GENERIC:" + stem).c_str(), false));
        if (!shader)
        {
            Burner::AddError(messages, Source, "Unable to read the generic shader '%s'", name.c_str());
            return false;
        }
        const bool saved = ShaderLoadFinal::Save(("DATA:" + stem).c_str(), *shader);
        Inv::Warehouse::Instance()->PurgeUnreferenced();
        if (!saved)
        {
            Burner::AddError(messages, Source, "Unable to write the final shader '%s'", name.c_str());
            return false;
        }
        Burner::AddInfo(messages, Source, "Burned shader '%s'", name.c_str());
        return true;
    }

    // Team patterns keep one form; the final one is the generic one read back and written again.
    bool BurnPattern(const std::string& name, BurnMessageList& messages)
    {
        const std::string stem = name.substr(0, name.size() - 4);
        std::unique_ptr<TeamColour::Pattern> pattern(PatternLoad::Load(("GENERIC:" + stem).c_str()));
        if (!pattern)
        {
            Burner::AddError(messages, Source, "Unable to read the generic team pattern '%s'", name.c_str());
            return false;
        }
        if (!PatternLoad::Save(("DATA:" + stem).c_str(), *pattern))
        {
            Burner::AddError(messages, Source, "Unable to write the final team pattern '%s'", name.c_str());
            return false;
        }
        Burner::AddInfo(messages, Source, "Burned team pattern '%s'", name.c_str());
        return true;
    }

    // The final model file beside the generic one's place under the final folder, with the burn
    // record first.
    bool WriteFinalModelFile(const RenderModel& model, const std::string& name, BurnMessageList& messages)
    {
        const std::string path = "DATA:" + name.substr(0, name.size() - 4) + ".svm";
        const FileBurnInfo burnInfo;
        if (!RenderModelLoadFinal::Save(path.c_str(), model, &burnInfo))
        {
            Burner::AddError(messages, Source, "Unable to write the final model '%s'", name.c_str());
            return false;
        }
        Burner::AddInfo(messages, Source, "Burned model '%s'", name.c_str());
        return true;
    }

    bool BurnModel(const std::string& name, BurnMessageList& messages)
    {
        std::unique_ptr<RenderModel> model;
        try
        {
            ByteStreamPtr stream = FilePath::OpenStream(("GENERIC:" + name).c_str(), ByteStream::Mode_Read);
            if (stream)
            {
                ByteStreamAdapter adapter(stream.get());
                Chunky chunky(adapter);
                model.reset(RenderModelLoadGeneric::ReadModel(chunky));
            }
        }
        catch (const std::exception& e)
        {
            Burner::AddError(messages, Source, "'%s': %s", name.c_str(), e.what());
        }
        if (!model)
        {
            Burner::AddError(messages, Source, "Unable to read the generic model '%s'", name.c_str());
            return false;
        }
        const bool written = WriteFinalModelFile(*model, name, messages);
        model.reset();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
        return written;
    }

    std::string m_project;
    fs::path m_generic;
    fs::path m_final;
    bool m_skipped = false;
};

bool SendProgress(NamedPipe& pipe, const BurnMessageList& messages)
{
    if (FailMode("malformed-progress"))
    {
        BurnerProtocol::Bytes bad = TypeOnly(BurnerProtocol::MSG_Progress);
        const u8 body[] = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'x'};
        bad.insert(bad.end(), std::begin(body), std::end(body));
        return Send(pipe, bad);
    }
    return Send(pipe, BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Progress, messages));
}

int RunSession(NamedPipe& pipe)
{
    NamedPipeMsg message;
    std::string error, iniPath;
    u32 value = 0;
    if (!NamedPipeMsg::Receive(pipe, message) || message.GetType() != BurnerProtocol::MSG_Setup ||
        !BurnerProtocol::ReadSetup(message.GetData(), message.GetMessageSize(), iniPath, value, error))
    {
        std::fprintf(stderr, "burner: no setup message (%s)\n", error.c_str());
        return 1;
    }
    if (FailMode("error"))
    {
        BurnMessageList list;
        Burner::AddError(list, Source, "Refusing to burn, as asked");
        Send(pipe, BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Error, list));
        return 1;
    }
    if (FailMode("malformed"))
    {
        // An error list that claims a thousand entries and holds none.
        BurnerProtocol::Bytes bad = TypeOnly(BurnerProtocol::MSG_Error);
        const u8 body[] = {0xE8, 0x03, 0, 0};
        bad.insert(bad.end(), std::begin(body), std::end(body));
        Send(pipe, bad);
        return 1;
    }
    if (FailMode("wrongready"))
    {
        BurnerProtocol::Bytes bad = TypeOnly(BurnerProtocol::MSG_Ready);
        bad.push_back(0);
        Send(pipe, bad);
        return 1;
    }
    const fs::path ini = fs::path(Slashes(iniPath));
    const int loaded =
        iniPath.empty() ? 1 : Pipeline::Initialise((ini.parent_path() / "burner").string().c_str());
    if (loaded != 0)
    {
        BurnMessageList list;
        Burner::AddError(list, Source, "Unable to read the pipeline '%s' (%d)", iniPath.c_str(), loaded);
        Send(pipe, BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Error, list));
        return 1;
    }
    if (!Send(pipe, BurnerProtocol::MakeReady()) || !NamedPipeMsg::Receive(pipe, message))
        return 1;

    std::vector<fs::path> files;
    BurnMessageList problems;
    if (message.GetType() == BurnerProtocol::MSG_BurnRequest)
    {
        BurnerProtocol::BurnRequest request;
        if (!BurnerProtocol::ReadBurnRequest(message.GetData(), message.GetMessageSize(), request, error))
            Burner::AddError(problems, Source, "Bad burn request: %s", error.c_str());
        else
        {
            try
            {
                const boost::regex pattern(request.pattern, boost::regex::perl | boost::regex::icase);
                std::error_code ec;
                for (const fs::directory_entry& entry : fs::directory_iterator(Slashes(request.folder), ec))
                    if (entry.is_regular_file() &&
                        boost::regex_search(entry.path().filename().string(), pattern))
                        files.push_back(entry.path());
                if (ec)
                    Burner::AddError(problems, Source, "Unable to list '%s': %s", request.folder.c_str(),
                                     ec.message().c_str());
            }
            catch (const std::exception& e)
            {
                Burner::AddError(problems, Source, "Bad pattern '%s': %s", request.pattern.c_str(), e.what());
            }
        }
    }
    else if (message.GetType() == BurnerProtocol::MSG_FileList ||
             message.GetType() == BurnerProtocol::MSG_FileListAsync)
    {
        u32 changelist = 0;
        std::vector<std::string> names;
        if (!BurnerProtocol::ReadFileList(message.GetData(), message.GetMessageSize(), changelist, names,
                                          error))
            Burner::AddError(problems, Source, "Bad file list: %s", error.c_str());
        for (const std::string& name : names)
            files.push_back(fs::path(Slashes(name)));
    }
    else
        Burner::AddError(problems, Source, "Unknown request");
    if (FailMode("errorburn") || !problems.empty())
    {
        if (problems.empty())
            Burner::AddError(problems, Source, "Refusing the request, as asked");
        Send(pipe, BurnerProtocol::MakeMessageList(BurnerProtocol::MSG_Error, problems));
        return 1;
    }
    std::sort(files.begin(), files.end());

    const Pipeline& pipeline = Pipeline::Instance();
    u32 burned = 0, failed = 0;
    for (const fs::path& file : files)
    {
        BurnMessageList messages;
        const char* project = pipeline.FindProject(file.string().c_str(), Pipeline::DataGeneric);
        bool ok = false;
        if (!project)
            Burner::AddError(messages, Source, "'%s' is in no project's generic folder",
                             file.string().c_str());
        else
        {
            Pipeline::Mapper generic = pipeline.CreateMapper(project, Pipeline::DataGeneric, false);
            Pipeline::Mapper final = pipeline.CreateMapper(project, Pipeline::DataFinal, true);
            generic.Map();
            final.Map();
            Burn burn(project);
            ok = burn.File(file, messages);
            if (ok && !burn.Skipped())
                ++burned;
            final.Unmap();
            generic.Unmap();
        }
        failed += !ok;
        if (!SendProgress(pipe, messages))
            return 1;
        if (FailMode("die"))
            _exit(3);
    }
    BurnMessageList summary;
    Burner::AddInfo(summary, Source, "%u file(s) burned, %u failed", burned, failed);
    if (FailMode("failresult"))
        return Send(pipe, BurnerProtocol::MakeResult(7, false, summary)) ? 0 : 1;
    return Send(pipe, BurnerProtocol::MakeResult(burned, failed == 0, summary)) ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::string pipeName;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "-pipe") && i + 1 < argc)
            pipeName = argv[++i];
        else if (!strcmp(argv[i], "-fail") && i + 1 < argc)
            s_failMode = argv[++i];
        else if (strcmp(argv[i], "-notrap") && strcmp(argv[i], "-debug"))
        {
            std::fprintf(stderr, "usage: burner -pipe NAME [-fail MODE] [-notrap] [-debug]\n");
            return 2;
        }
    }
    if (pipeName.empty())
    {
        std::fprintf(stderr, "usage: burner -pipe NAME [-fail MODE] [-notrap] [-debug]\n");
        return 2;
    }
    if (s_failMode.empty())
        if (const char* mode = getenv("ES_BURNER_FAIL"))
            s_failMode = mode;
    if (FailMode("noconnect"))
    {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 1;
    }
    NamedPipe pipe(pipeName.c_str(), NamedPipe::Mode_Client);
    if (!pipe.Open() || !pipe.Connect())
    {
        std::fprintf(stderr, "burner: cannot open the pipe '%s'\n", pipeName.c_str());
        return 1;
    }
    sp::DeviceInfo device;
    device.m_name = "Null";
    if (!sp::Interface::CreateDevice(device))
    {
        std::fprintf(stderr, "burner: cannot start the null renderer\n");
        return 1;
    }
    Inv::Warehouse::Initialize();
    RenderModelLoadGeneric::SetActive(true);
    const int status = RunSession(pipe);
    RenderModelLoadGeneric::SetActive(false);
    Inv::Warehouse::Shutdown();
    sp::Interface::DestroyDevice();
    if (Pipeline::InstanceOrNull())
        Pipeline::Shutdown();
    pipe.Close();
    return status;
}
