// modelinfo: loads an intermediate, generic or final model file with its reader and prints what
// came back:
// meshes with their vertex and triangle counts, shaders with their textures and bone weights,
// bones, markers, cameras and animations with their tracks. An intermediate file of animations
// alone (the exporter's animation files) is shown as it stores its tracks.
#include "AnimationOnlyFile.h"

#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/NameShown.h"
#include "core/PathLimit.h"
#include "core/StlExString.h"
#include "core/ToolOptions.h"
#include "core/Warehouse.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/NameEnding.h"
#include "model/Anim.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "model/Texture.h"
#include "model/VertexWeight.h"
#include "modelfiles/EngineStartup.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
// Every line that names a file, or what one holds, shows its names escaped.
using StlExString::PrintShown;

const char* Text(const ra::Name& name)
{
    const char* text = ra::GetNameString(name);
    return text ? text : "-";
}

const char* const kChannelNames[Shader::CN_Count] = {
    "diffuse", "specular", "reflection", "self-illumination", "opacity", "specular 2", "light modulation"};

// The animated fields of a shader channel.
const char* const kFieldNames[5] = {"value", "u offset", "v offset", "u scale", "v scale"};

// Each shader with the textures its channels carry.
void PrintShaders(const ra::Mesh& mesh)
{
    for (u32 s = 0; s < mesh.GetShaderCount(); ++s)
    {
        const Shader* shader = mesh.GetShader(s).IsValid() ? mesh.GetShader(s).Get() : nullptr;
        if (!shader)
        {
            std::printf("    shader %u: none\n", s);
            continue;
        }
        std::string maps;
        for (u32 c = 0; c < Shader::CN_Count; ++c)
            if (const Inventory::Ref<Texture>& ref = shader->GetChannelTexture(c); ref.IsValid())
                if (const Texture* texture = ref.Get())
                {
                    maps += std::string(", ") + kChannelNames[c] + " texture \"" +
                            (texture->GetName() ? texture->GetName() : "") + "\"";
                    if (texture->GetWidth() > 0)
                        maps += " " + std::to_string(texture->GetWidth()) + "x" +
                                std::to_string(texture->GetHeight());
                }
        PrintShown(stdout, "    shader %u \"%s\"%s\n", s, Text(shader->GetName()),
                   maps.empty() ? ", no textures" : maps.c_str());
    }
}

// A skinned mesh's bone palette and its vertices by how many bones weight them, with how far the
// weights of any vertex are from summing to 1.
void PrintWeights(const ra::Mesh& mesh)
{
    sp::VertexSet* set = mesh.GetVertexSet(ra::Mesh::Poly_High);
    if (!set || !set->HasComponent(sp::VC_Weights))
        return;
    std::string palette;
    for (u32 i = 0; i < mesh.GetSkinnedTransformCount(); ++i)
        palette += std::string(i ? ", " : "") + Text(mesh.GetSkinnedTransformName(i));
    PrintShown(stdout, "    skinned bones: %s\n", palette.c_str());
    std::vector<VertexWeight::Packed> weights(set->GetSize());
    if (!weights.empty() && !set->ReadArray(sp::VC_Weights, weights.data(), 0, u16(weights.size())))
    {
        std::printf("    weights: unreadable\n");
        return;
    }
    u32 byBones[5] = {};
    double worst = 0.0;
    for (const VertexWeight::Packed& w : weights)
    {
        // The fourth weight is what the first three leave of 1.
        const float all[4] = {w.weight[0], w.weight[1], w.weight[2],
                              1.0f - w.weight[0] - w.weight[1] - w.weight[2]};
        double sum = 0.0;
        u32 bones = 0;
        for (int k = 0; k < 4; ++k)
            if (w.bone[k] != VertexWeight::EmptyBone)
            {
                sum += all[k];
                bones += all[k] > 0.0f ? 1 : 0;
            }
        ++byBones[bones];
        worst = std::max(worst, std::fabs(sum - 1.0));
    }
    std::printf("    weights: %zu vertices by bones weighting them: 1: %u, 2: %u, 3: %u, 4: %u, none: %u; "
                "largest distance of a sum from 1: %.1e\n",
                weights.size(), byBones[1], byBones[2], byBones[3], byBones[4], byBones[0], worst);
}

template <class Stream> std::string Keys(const Stream* stream)
{
    if (!stream || stream->GetKeyCount() == 0)
        return "no keys";
    return std::to_string(stream->GetKeyCount()) + " keys";
}

// What a control track drives: a mesh's visibility, or a field of a shader channel.
std::string ControlTarget(u32 type, u32 channel, u32 field)
{
    if (type == Anim::Control_Mesh)
        return "mesh visibility";
    return std::string("shader ") + (channel < Shader::CN_Count ? kChannelNames[channel] : "channel ?") +
           " " + (field < 5 ? kFieldNames[field] : "field ?");
}

// Every track of the animation with its key counts.
void PrintTracks(const Anim& anim)
{
    for (u32 b = 0; b < anim.GetBoneCount(); ++b)
        PrintShown(stdout, "    bone track \"%s\": position %s, rotation %s\n", Text(anim.GetBoneName(b)),
                   Keys(anim.GetBonePositionStream(b)).c_str(), Keys(anim.GetBoneRotationStream(b)).c_str());
    for (u32 c = 0; c < anim.GetCameraCount(); ++c)
        PrintShown(stdout, "    camera track \"%s\": position %s, rotation %s\n", Text(anim.GetCameraName(c)),
                   Keys(anim.GetCameraPositionStream(c)).c_str(),
                   Keys(anim.GetCameraRotationStream(c)).c_str());
    for (u32 i = 0; i < anim.GetControlStreamCount(); ++i)
    {
        const Anim::ControlTarget& target = anim.GetControlInfo(i);
        PrintShown(stdout, "    control track \"%s\": %s, %s\n", Text(anim.GetControlName(i)),
                   ControlTarget(target.type, target.channel, target.field).c_str(),
                   Keys(anim.GetControlStream(i)).c_str());
    }
}

std::string KeyCount(u32 keys)
{
    return keys == 0 ? "no keys" : std::to_string(keys) + " keys";
}

// An animation-only file as it stores its tracks: bone tracks hold one matrix per key.
void PrintAnimationOnlyFile(const AnimationOnlyFile& file)
{
    PrintShown(stdout, "model \"%s\" (animations only)\nmeshes: none\nbones: none\nmarkers: 0\ncameras: 0\n",
               file.name.c_str());
    std::printf("animations: %zu\n", file.animations.size());
    for (const AnimationOnlyFile::Animation& anim : file.animations)
    {
        PrintShown(stdout, "  animation \"%s\": %u frames, %zu bone, %zu camera and %zu control tracks\n",
                   anim.name.c_str(), anim.frames, anim.bones.size(), anim.cameras.size(),
                   anim.controls.size());
        for (const AnimationOnlyFile::Track& bone : anim.bones)
            PrintShown(stdout, "    bone track \"%s\": %s\n", bone.name.c_str(), KeyCount(bone.keys).c_str());
        for (const AnimationOnlyFile::Track& camera : anim.cameras)
            PrintShown(stdout, "    camera track \"%s\": position %s, rotation %s\n", camera.name.c_str(),
                       KeyCount(camera.keys).c_str(), KeyCount(camera.secondKeys).c_str());
        for (const AnimationOnlyFile::Track& control : anim.controls)
            PrintShown(stdout, "    control track \"%s\": %s, %s\n", control.name.c_str(),
                       ControlTarget(control.type, control.channel, control.field).c_str(),
                       KeyCount(control.keys).c_str());
    }
}

// The animation-only file the stream holds: 1 when it is one and was read, 0 when it is another kind
// of file, -1 (with the message printed) when it is bad.
int ReadAnimationOnly(const std::string& name, const char* given, AnimationOnlyFile& file)
{
    ByteStreamPtr stream = FilePath::OpenStream(name.c_str(), ByteStream::Mode_Read);
    if (!stream)
        return 0;
    ByteStreamAdapter adapter(stream.get());
    std::unique_ptr<Chunky> chunky;
    try
    {
        chunky = std::make_unique<Chunky>(adapter);
    }
    catch (const std::exception&)
    {
        return 0; // no chunky file: the model reader says so
    }
    try
    {
        return ReadAnimationOnlyFile(*chunky, file) ? 1 : 0;
    }
    catch (const std::exception& e)
    {
        PrintShown(stderr, "modelinfo: '%s': %s\n", given, e.what());
        return -1;
    }
}

// An intermediate file that holds only animations is shown as it stores them (no model reader takes
// it alone); 1 when it is one and was shown, 0 when it is another kind of file, -1 when it is bad.
int ShowAnimationOnlyFile(const std::string& name, const char* given)
{
    AnimationOnlyFile file;
    const int read = ReadAnimationOnly(name, given, file);
    if (read > 0)
        PrintAnimationOnlyFile(file);
    return read;
}

void PrintModel(const RenderModel& model)
{
    PrintShown(stdout, "model \"%s\"\n", model.GetName() ? model.GetName() : "");
    if (const ra::MeshGroup* group = model.GetMeshGroup())
    {
        std::printf("meshes: %u\n", group->GetMeshCount());
        for (u32 m = 0; m < group->GetMeshCount(); ++m)
        {
            const ra::Mesh* mesh = group->GetMesh(m).Get();
            u32 vertices = 0, triangles = 0;
            if (mesh)
            {
                if (sp::VertexSet* set = mesh->GetVertexSet(ra::Mesh::Poly_High))
                    vertices = set->GetSize();
                for (u32 s = 0; s < mesh->GetShaderCount(); ++s)
                    if (sp::PrimSet* prims = mesh->GetPrimSet(s, ra::Mesh::Poly_High))
                        triangles += prims->GetIndexCount() / 3;
            }
            PrintShown(
                stdout,
                "  mesh %u \"%s\": %u vertices, %u triangles, %u shaders, %u skinned bones, bone %d%s%s\n", m,
                Text(group->GetMeshName(m)), vertices, triangles, mesh ? mesh->GetShaderCount() : 0,
                mesh ? mesh->GetSkinnedTransformCount() : 0, group->GetMeshBoneIndex(m),
                group->GetMeshBoneName(m) ? ", xref " : "",
                group->GetMeshBoneName(m) ? Text(group->GetMeshBoneName(m)) : "");
            if (mesh)
            {
                PrintShaders(*mesh);
                PrintWeights(*mesh);
            }
        }
    }
    else
        std::printf("meshes: none\n");
    if (const Skeleton* skeleton = model.GetSkeleton())
    {
        std::printf("bones: %u\n", skeleton->GetBoneCount());
        for (u32 b = 0; b < skeleton->GetBoneCount(); ++b)
        {
            const Bone& bone = skeleton->GetBone(b);
            PrintShown(stdout, "  bone %u \"%s\" parent %s\n", b, Text(bone.GetName()),
                       bone.GetParent() ? Text(bone.GetParent()->GetName()) : "-");
        }
    }
    else
        std::printf("bones: none\n");
    std::printf("markers: %u\n", model.GetOwnMarkerCount());
    for (u32 i = 0; i < model.GetOwnMarkerCount(); ++i)
    {
        const RenderModel::Marker& marker = model.GetMarker(i);
        const Math::Vector3f& t = marker.transform.row[3];
        PrintShown(stdout, "  marker \"%s\" parent %s at (%g, %g, %g)\n", Text(marker.name),
                   Text(marker.parentName), double(t.x), double(t.y), double(t.z));
    }
    std::printf("cameras: %u\n", model.GetCameraCount());
    for (u32 i = 0; i < model.GetCameraCount(); ++i)
    {
        const RenderModel::Camera& camera = model.GetCamera(i);
        PrintShown(stdout, "  camera \"%s\" at (%g, %g, %g) fov %g near %g far %g\n", Text(camera.name),
                   double(camera.position.x), double(camera.position.y), double(camera.position.z),
                   double(camera.fov), double(camera.nearPlane), double(camera.farPlane));
    }
    const AnimList* anims = model.GetAnimList();
    std::printf("animations: %u\n", anims ? anims->GetAnimCount() : 0);
    for (u32 i = 0; anims && i < anims->GetAnimCount(); ++i)
        if (const Anim* anim = anims->GetAnim(s32(i)).Get())
        {
            PrintShown(stdout, "  animation \"%s\": %d frames, %u bone, %u camera and %u control tracks\n",
                       Text(anim->GetName()), anim->GetFrameCount(), anim->GetBoneCount(),
                       anim->GetCameraCount(), anim->GetControlStreamCount());
            PrintTracks(*anim);
        }
}

enum class Mode
{
    Intermediate,
    Generic,
    Final
};

bool HasExtension(const std::filesystem::path& path, const char* extension)
{
    return strcasecmp(std::string(NameExtension(path.string())).c_str(), extension) == 0;
}

// Whether the reader of the mode reads the file itself: the generic reader reads the .sgm and the
// final reader the .svm of the name it is given, whatever its extension.
bool ReadsThisFile(Mode mode, const std::filesystem::path& path)
{
    return mode == Mode::Intermediate || HasExtension(path, mode == Mode::Generic ? ".sgm" : ".svm");
}

RenderModel* Load(Mode mode, const std::string& name)
{
    switch (mode)
    {
    case Mode::Generic:
        return RenderModelLoadGeneric::Load(name.c_str(), false);
    case Mode::Final:
        return RenderModelLoadFinal::Load(name.c_str());
    case Mode::Intermediate:
        break;
    }
    return RenderModelLoadInterm::Load(name.c_str());
}

// What the readers say while the tool finds out which kind of file it has: warnings are kept, to be
// shown when no reader takes the file, and the rest of the debug output goes nowhere.
class ReaderOutput
{
public:
    ReaderOutput()
    {
        s_warnings.clear();
        dbAddWarningHook(&Keep);
        dbAddSpewHook(&Drop);
    }
    ~ReaderOutput()
    {
        dbRemoveSpewHook(&Drop);
        dbRemoveWarningHook(&Keep);
    }
    ReaderOutput(const ReaderOutput&) = delete;
    ReaderOutput& operator=(const ReaderOutput&) = delete;
    static std::vector<std::string> Take() { return std::move(s_warnings); }

private:
    static void Keep(const char* const* lines, u32 count, u32)
    {
        for (u32 i = 0; i < count; ++i)
            s_warnings.emplace_back(lines[i] ? lines[i] : "");
    }
    static void Drop(const char* const*, u32, u32) {}
    static inline std::vector<std::string> s_warnings;
};

// Which of the other modes' readers take a file that the reader of the given mode refused; the
// readers' output is not shown. Generic and intermediate files of a model without animations are
// alike, and both readers take either.
struct OtherReaders
{
    bool generic = false, intermediate = false, final = false;
};

OtherReaders ReadersThatTake(Mode refused, const std::filesystem::path& path, const std::string& name)
{
    OtherReaders readers;
    // Only the final reader reads .svm files: the name says what the file is.
    readers.final = refused != Mode::Final && HasExtension(path, ".svm");
    if (readers.final)
        return readers;
    const ReaderOutput quiet;
    for (const Mode mode : {Mode::Generic, Mode::Intermediate})
    {
        if (mode == refused || !ReadsThisFile(mode, path))
            continue;
        // Generic models find their textures and shaders in their generic forms.
        const bool generic = RenderModelLoadGeneric::IsActive();
        RenderModelLoadGeneric::SetActive(generic || mode == Mode::Generic);
        const std::unique_ptr<RenderModel> model(Load(mode, name));
        RenderModelLoadGeneric::SetActive(generic);
        (mode == Mode::Generic ? readers.generic : readers.intermediate) = model != nullptr;
    }
    return readers;
}

// Says which mode a file needs that the chosen mode cannot read; false when no other reader takes it.
bool SayWhichMode(const char* given, const OtherReaders& readers)
{
    if (readers.final)
        PrintShown(stderr, "modelinfo: '%s' is a final model file: read it with --final\n", given);
    else if (readers.generic && readers.intermediate)
        PrintShown(stderr,
                   "modelinfo: '%s' is a generic or intermediate model file, not a final one: read it with "
                   "--generic, or without --final\n",
                   given);
    else if (readers.generic)
        PrintShown(stderr, "modelinfo: '%s' is a generic model file: read it with --generic\n", given);
    else if (readers.intermediate)
        PrintShown(stderr,
                   "modelinfo: '%s' is an intermediate model file: read it without --generic or --final\n",
                   given);
    return readers.final || readers.generic || readers.intermediate;
}

// Whether the intermediate reader finds a skeleton in the file: an intermediate reference model, whose
// skeleton the generic reader passes over (it reads the rest alike). The reader's output is not shown.
bool IntermediateReadsASkeleton(const std::string& name)
{
    const ReaderOutput quiet;
    const std::unique_ptr<RenderModel> model(Load(Mode::Intermediate, name));
    return model && model->GetSkeleton();
}

// Reads and shows the file in the mode; 0 when shown, 1 when not (with the reason printed).
int Show(Mode mode, const std::filesystem::path& path, const char* given)
{
    const std::string name = "MODEL:" + path.string();
    if (mode == Mode::Intermediate)
    {
        const int animationOnly = ShowAnimationOnlyFile(name, given);
        if (animationOnly != 0)
            return animationOnly > 0 ? 0 : 1;
    }
    else
    {
        AnimationOnlyFile file;
        if (ReadAnimationOnly(name, given, file) > 0)
        {
            PrintShown(stderr,
                       "modelinfo: '%s' is an intermediate file of animations alone: read it without "
                       "--generic or --final\n",
                       given);
            return 1;
        }
    }
    std::vector<std::string> warnings;
    if (ReadsThisFile(mode, path))
    {
        std::unique_ptr<RenderModel> model;
        {
            const ReaderOutput kept;
            model.reset(Load(mode, name));
        }
        warnings = ReaderOutput::Take();
        // Read as a generic model, an intermediate reference model would show without its skeleton.
        if (model && mode == Mode::Generic && !model->GetSkeleton() && IntermediateReadsASkeleton(name))
        {
            SayWhichMode(given, OtherReaders{.intermediate = true});
            return 1;
        }
        if (model)
        {
            for (const std::string& warning : warnings)
                dbWarningf("%s", warning.c_str());
            PrintModel(*model);
            return 0;
        }
    }
    if (SayWhichMode(given, ReadersThatTake(mode, path, name)))
        return 1;
    for (const std::string& warning : warnings)
        dbWarningf("%s", warning.c_str());
    if (!ReadsThisFile(mode, path))
        PrintShown(stderr, "modelinfo: '%s' is not a %s model file (their names end in %s)\n", given,
                   mode == Mode::Generic ? "generic" : "final", mode == Mode::Generic ? ".sgm" : ".svm");
    else
        PrintShown(stderr, "modelinfo: '%s' is not a model file the reader accepts\n", given);
    return 1;
}
} // namespace

const char* const kUsage = "usage: modelinfo [--generic | --final] MODEL... [-RUNOPTION [VALUE]]...\n";

bool IsModeSwitch(const char* word)
{
    return std::strcmp(word, "--generic") == 0 || std::strcmp(word, "--final") == 0;
}

namespace
{
// Reads and shows one model file given on the command line, starting the reader first; 0 when shown,
// 1 when not, -1 when the reader could not start (said on stderr).
// The models it names are found beside it, and a final model's shared files in the folders above.
int ShowFile(Mode mode, const char* given, const std::function<bool()>& startReader)
{
    // The name measured is the name read.
    std::string why;
    const std::filesystem::path path = UsableFullName(given, why);
    if (!why.empty())
    {
        PrintShown(stderr, "modelinfo: %s\n", why.c_str());
        return 1;
    }
    std::error_code ec;
    if (!path.is_absolute() || !std::filesystem::is_regular_file(path, ec))
    {
        PrintShown(stderr, "modelinfo: cannot open '%s': not a readable file\n", given);
        return 1;
    }
    if (!startReader())
        return -1;
    // Models that this one refers to by name are found beside it.
    std::string folder = path.parent_path().string();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    FilePathHD* beside = FilePathHD::Create(folder.c_str(), ByteStream::Mode_Read);
    const bool besideAdded = beside && FilePath::AddAlias("DATA", "MODEL", 99, beside);
    if (beside && !besideAdded)
        delete beside;
    // A final model names the shared files of its project (shaders, textures) from the project's
    // final folder, which is the model's folder or one above it.
    std::vector<std::string> above;
    if (mode == Mode::Final)
        for (std::filesystem::path up = path.parent_path().parent_path();
             up != up.parent_path() && above.size() < 32; up = up.parent_path())
        {
            std::string upFolder = up.string();
            std::replace(upFolder.begin(), upFolder.end(), '/', '\\');
            FilePathHD* source = FilePathHD::Create(upFolder.c_str(), ByteStream::Mode_Read);
            const std::string id = "UP" + std::to_string(above.size() + 1);
            if (source && FilePath::AddAlias("DATA", id.c_str(), 98 - s32(above.size()), source))
                above.push_back(id);
            else
                delete source;
        }
    // Each file loads its assets anew: one of the same name in another file's folder is another asset.
    Inv::Warehouse::Initialize();
    const int status = Show(mode, path, given);
    Inv::Warehouse::Shutdown();
    for (const std::string& id : above)
        FilePath::RemoveAlias("DATA", id.c_str());
    if (besideAdded)
        FilePath::RemoveAlias("DATA", "MODEL");
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    StartTool();
    // --generic: the tools' form that the animation merge writes; --final: the game's form that the
    // burner writes. What follows the model files are run options ("-noimages", "-invleaks", ...).
    const bool generic = argc >= 3 && std::string(argv[1]) == "--generic";
    const bool final = argc >= 3 && std::string(argv[1]) == "--final";
    if (generic || final)
    {
        ++argv;
        --argc;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        std::fputs(kUsage, stdout);
        std::fputs(
            "Prints what the model reader loads back from each MODEL: meshes with their vertex and\n"
            "triangle counts, shaders with their textures and bone weights, bones, markers, cameras and\n"
            "animations with their tracks.\n"
            "  (none)     intermediate model files (.sgm), or ones of animations alone\n"
            "  --generic  generic model files (.sgm), as the animation merge writes them\n"
            "  --final    final model files (.svm), as the burner writes them\n"
            "Every MODEL given is read, in turn; of several, each is shown under a line 'file NAME'.\n"
            "One that is missing or cannot be read is said on stderr and the others are still shown;\n"
            "then the exit status is 1. The run options follow the last MODEL: the first word with\n"
            "one '-' starts them (after '--', the word that follows is a MODEL whatever it starts with).\n",
            stdout);
        return AnswerStatus("modelinfo", 0);
    }
    // "--" ends the options: the model file after it is taken as it is ("-bend.sgm").
    const bool endOfOptions = argc >= 2 && IsEndOfOptions(argv[1]);
    if (endOfOptions)
    {
        ++argv;
        --argc;
    }
    if (argc < 2 || (!endOfOptions && argv[1][0] == '-'))
    {
        if (argc >= 2 && (generic || final) && IsModeSwitch(argv[1]))
            return UsageError("modelinfo", "one of --generic and --final at a time", kUsage);
        if (argc >= 2 && IsToolOption(argv[1]) && !IsModeSwitch(argv[1]))
            return UnknownOption("modelinfo", argv[1], kUsage);
        if (argc >= 2 && argv[1][1] != '-')
            return OneDashWord("modelinfo", argv[1], {"--generic", "--final"}, "MODEL", kUsage);
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The model files run up to the first word with a dash; the run options follow.
    int models = 2;
    while (models < argc && argv[models][0] != '-')
        ++models;
    if (const int option = FindToolOption(argc, argv, models); option < argc)
    {
        if (IsModeSwitch(argv[option]))
            return UsageError("modelinfo",
                              std::string(argv[option]) + " goes before the model file: modelinfo " +
                                  argv[option] + " " + argv[1],
                              kUsage);
        return UnknownOption("modelinfo", argv[option], kUsage);
    }
    const EngineStartup startup(!final);
    // The reader starts with the first file that can be read: a name refused starts nothing.
    bool started = false;
    const auto startReader = [&started]
    {
        if (started)
            return true;
        // The reader opens files through the file system: an alias whose source is the disk itself.
        auto* source = new FilePathHDRaw(false);
        if (!FilePath::AddAlias("MODEL", "HD", 99, source))
        {
            delete source;
            std::fputs("modelinfo: cannot register the file alias\n", stderr);
            return false;
        }
        sp::DeviceInfo device;
        device.m_name = "Null";
        if (!sp::Interface::CreateDevice(device))
        {
            std::fputs("modelinfo: cannot start the null renderer\n", stderr);
            FilePath::RemoveAlias("MODEL", "HD");
            return false;
        }
        started = true;
        return true;
    };
    const Mode mode = generic ? Mode::Generic : final ? Mode::Final : Mode::Intermediate;
    int status = 0;
    for (int m = 1; m < models && status >= 0; ++m)
    {
        if (models > 2)
        {
            std::printf("%sfile %s\n", m > 1 ? "\n" : "", NameWithEscapes(argv[m]).c_str());
            // What is said of a file on stderr comes after its name on a terminal that shows both.
            std::fflush(stdout);
        }
        const int shown = ShowFile(mode, argv[m], startReader);
        status = shown < 0 ? shown : std::max(status, shown);
        std::fflush(stdout);
    }
    if (started)
    {
        sp::Interface::DestroyDevice();
        FilePath::RemoveAlias("MODEL", "HD");
    }
    return AnswerStatus("modelinfo", status == 0 ? 0 : 1);
}
