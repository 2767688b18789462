#include "commands/ScriptCommands.h"

#include "commands/Animerge.h"
#include "commands/MergeChangelist.h"
#include "commands/PlacedFinalFiles.h"
#include "commands/ToolEnvironments.h"
#include "core/NameShown.h"
#include "filesystem/MadeByCommand.h"
#include "filesystem/OSFile.h"
#include "max/MaxScript.h"
#include "modelfiles/PatternLoad.h"
#include "pipeline/Burner.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlAPI.h"
#include "pipeline/SourceFilename.h"

#include <exception>
#include <stdexcept>

namespace
{
bool s_exportModel = true;
bool s_exportTextures = true;

const char* const kFlagsUsage =
    "Ani-merge options : usage 'Ani-merge <export model flag> <export textures flag>'\n";

Value* Convert(const char* name, Value** args, int count, Pipeline::FolderKind kind)
{
    check_arg_count(name, 1, count);
    if (!is_string(args[0]))
        throw TypeError((std::string(name) + " source_filename").c_str(), args[0], "String");
    char out[MAXPATH] = "";
    std::string why;
    if (!ConvertSourceFilename(out, args[0]->to_string(), kind, &why))
    {
        // A broken pipeline.ini is named once, not at every name a script converts; any other
        // reason is the name's own.
        static std::string s_named;
        const std::string broken = PipelineLoadError();
        if (broken.empty())
            mprintf("Pipeline: %s\n", why.c_str());
        else if (broken != s_named)
            mputs(broken.c_str());
        s_named = broken;
        return &undefined;
    }
    return new String(out);
}

// The one file argument of a command that opens it in the export changelist: a call without any
// is refused before its set-up runs, one with more after it.
std::string SetUpForOneFile(Value** args, int count, const char* who, const char* usage,
                            void (*setUp)(const char*))
{
    if (count < 1)
        throw std::runtime_error(usage);
    std::string why;
    const std::string file = Pipeline::UsableName(args[0]->to_string(), why);
    if (!why.empty())
        throw std::runtime_error(std::string(who) + ": " + why + "!\n");
    setUp(file.c_str());
    if (count != 1)
        throw std::runtime_error(usage);
    return file;
}

s32 ExportChangelist(RevControlAPI* rc, const char* error)
{
    s32 changelist = 0;
    if (!rc->FindOrCreateChangelist(kMergeChangelist, changelist))
        throw std::runtime_error(error);
    return changelist;
}

// Runs a command body whose standard errors are printed and give false; whatever else escapes
// (script errors of the arguments) still finds the environment torn down.
template <class Body, class Teardown> Value* Guarded(Body body, Teardown teardown)
{
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        // The message keeps its own lines; whatever it holds that was not shown yet is shown.
        mputs(LinesWithEscapes(e.what()).c_str());
        teardown();
        return &false_value;
    }
    catch (...)
    {
        teardown();
        throw;
    }
}
} // namespace

bool AnimergeExportsModel()
{
    return s_exportModel;
}

bool AnimergeExportsTextures()
{
    return s_exportTextures;
}

Value* grax_animerge_cf(Value** args, int count)
{
    // Checked before the set-up, whose log must not replace an input either.
    AnimergeFiles files;
    if (!ReadAnimergeArguments(args, count, s_exportModel, files))
        return &false_value;
    return Guarded(
        [&]() -> Value*
        {
            if (!SetupToolEnvironment(files.model.c_str(), files.merge.c_str(),
                                      s_exportModel || s_exportTextures, s_exportModel) ||
                !RunAnimerge(args, count, s_exportModel, s_exportTextures))
            {
                ShutdownToolEnvironment(-1);
                return &false_value;
            }
            ShutdownToolEnvironment(0);
            return &true_value;
        },
        [] { ShutdownToolEnvironment(-1); });
}

Value* grax_animergeFlags_cf(Value** args, int count)
{
    if (count < 2)
    {
        mputs(kFlagsUsage);
        return &false_value;
    }
    const bool model = args[0]->to_bool();
    const bool textures = args[1]->to_bool();
    s_exportModel = model;
    s_exportTextures = textures;
    return &true_value;
}

Value* grax_burner_cf(Value** args, int count)
{
    return Guarded(
        [&]() -> Value*
        {
            const std::string given = SetUpForOneFile(
                args, count, "Burner", "Burner: usage 'burner <merged sgm file>'\n", SetupBurner);
            const s32 changelist =
                ExportChangelist(BurnerRevControl(), "Burner: Unable to create changelist\n");
            u32 result = 0;
            BurnMessageList messages;
            // Found as the merge finds it, without regard to letter case, and sent as spelt on disk:
            // the burner takes the names that match as spelt. A name that stands for several is not
            // taken as any one of them.
            if (const std::string why = Burner::WhichSpelling(given); !why.empty())
            {
                Burner::AddError(messages, "Burner", "%s", why.c_str());
                mprintf("%s\n", messages.back().text.c_str());
                throw std::runtime_error("Burner: Burn failed, see log messages.'\n");
            }
            bool found = false;
            const std::string file = OSFile::SpeltOnDisk(given.c_str(), found);
            // The burner keeps each final file it finished: a burn ended afterwards names them, as
            // the merge does, so that the artist knows what the game now loads.
            MadeByCommand burn("");
            std::vector<std::string> finals =
                Burner::FinalFilesOfBurn(file.c_str(), PatternLoad::GetExtension());
            for (std::string& final : finals)
                final = OSFile::ToNativePath(final.c_str());
            PlacedFinalFiles placed(finals);
            // Each line is shown as it arrives: a long burn shows its progress, not all at the end.
            size_t shown = 0;
            const auto show = [&](const BurnMessageList& list)
            {
                for (const std::string& final : placed.NewlyPlaced())
                    burn.SaysIfEnded("Burner: ended before it was done: its burner had put '" +
                                     NameWithEscapes(final) + "' in place, which holds what it burned.\n");
                for (; shown < list.size(); ++shown)
                    mprintf("%s\n", list[shown].text.c_str());
            };
            const bool burned = Burner::Instance()->BurnFile(u32(changelist), file.c_str(), false, false,
                                                             result, messages, show);
            show(messages);
            if (!burned || result == 0)
                throw std::runtime_error("Burner: Burn failed, see log messages.'\n");
            ShutdownBurner();
            burn.Done();
            return &true_value;
        },
        [] { ShutdownBurner(); });
}

Value* grax_burner_reset_cf(Value**, int)
{
    ShutdownBurner();
    return &true_value;
}

Value* grax_p4_openoradd_cf(Value** args, int count)
{
    return Guarded(
        [&]() -> Value*
        {
            const std::string file = SetUpForOneFile(
                args, count, "PerforceMS", "PerforceMS: usage 'grax_p4_openoradd <file>'\n", SetupPerforce);
            if (const std::string why = OSFile::WhyNotOneFile(file); !why.empty())
                throw std::runtime_error("PerforceMS: " + why + "!\n");
            const s32 changelist =
                ExportChangelist(PerforceRevControl(), "PerforceMS: Unable to create changelist\n");
            const int opened = PerforceRevControl()->OpenForEditOrAdd(file.c_str(), changelist);
            if (opened != RevControlAPI::Open_Opened && opened != RevControlAPI::Open_InThisChangelist)
            {
                // Where no server keeps the files, the file's own cause.
                const std::string why =
                    RevControlAPI::ServerKeepsFiles() ? std::string() : WhyNotWritable(file);
                throw std::runtime_error("PerforceMS: Could not open or add requested file!\n" +
                                         (why.empty()
                                              ? std::string()
                                              : "PerforceMS: Unable to open '" + NameWithEscapes(file) +
                                                    "': " + NameWithEscapes(why) + "\n"));
            }
            ShutdownPerforce();
            return &true_value;
        },
        [] { ShutdownPerforce(); });
}

Value* grax_p4_reset_cf(Value**, int)
{
    ShutdownPerforce();
    return &true_value;
}

Value* grax_pipeline_sourcetointermediate_cf(Value** args, int count)
{
    return Convert("grax_pipeline_sourcetointermediate", args, count, Pipeline::DataIntermediate);
}

Value* grax_pipeline_sourcetogeneric_cf(Value** args, int count)
{
    return Convert("grax_pipeline_sourcetogeneric", args, count, Pipeline::DataGeneric);
}

Value* grax_pipeline_sourcetofinal_cf(Value** args, int count)
{
    return Convert("grax_pipeline_sourcetofinal", args, count, Pipeline::DataFinal);
}

// Registered in this order when the library loads.
static Primitive s_animerge("grax_animerge", grax_animerge_cf);
static Primitive s_animergeFlags("grax_animergeFlags", grax_animergeFlags_cf);
static Primitive s_burner("grax_burner", grax_burner_cf);
static Primitive s_burnerReset("grax_burner_reset", grax_burner_reset_cf);
static Primitive s_openOrAdd("grax_p4_openoradd", grax_p4_openoradd_cf);
static Primitive s_p4Reset("grax_p4_reset", grax_p4_reset_cf);
static Primitive s_toIntermediate("grax_pipeline_sourcetointermediate",
                                  grax_pipeline_sourcetointermediate_cf);
static Primitive s_toGeneric("grax_pipeline_sourcetogeneric", grax_pipeline_sourcetogeneric_cf);
static Primitive s_toFinal("grax_pipeline_sourcetofinal", grax_pipeline_sourcetofinal_cf);
