#include "commands/MergeChangelist.h"

#include "commands/PlacedFinalFiles.h"
#include "commands/ToolEnvironments.h"
#include "core/NameShown.h"
#include "filesystem/OSFile.h"
#include "max/MaxScript.h"
#include "modelfiles/PatternLoad.h"
#include "pipeline/Burner.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RevControlAPI.h"

#include <cerrno>
#include <memory>
#include <string>

namespace
{
// The caller's failure text says what was not opened; revision control's own text says why.
bool Refused(const std::string& why)
{
    if (!why.empty())
        mprintf("Merge: Revision control: %s\n", why.c_str());
    return false;
}
} // namespace

bool MergeOpenForEdit(s32& changelist, const char* fileName)
{
    changelist = 0;
    Pipeline* pipeline = Pipeline::InstanceOrNull();
    std::string port;
    if (!pipeline || !pipeline->GetServerPort(port))
    {
        mputs("Merge: 'RevControlPort' not listed under [p4] in pipeline.ini\n");
        return false;
    }
    std::unique_ptr<RevControlAPI> rc(RevControlAPI::Create(port.c_str(), RevisionControl_P4OrLocal));
    if (!rc)
    {
        mputs("Merge: Unable to connect to revision control.\n");
        return false;
    }
    if (!rc->FindOrCreateChangelist(kMergeChangelist, changelist))
        return Refused(rc->GetLastError());
    (void)rc->SyncFile(fileName, 0);
    switch (rc->OpenForEditOrAdd(fileName, changelist))
    {
    case RevControlAPI::Open_InOtherChangelist:
        rc->DeleteEmptyChangelist(changelist);
        return true;
    case RevControlAPI::Open_Failed:
    {
        // Taken before the clean-up, whose own failure would replace it.
        const std::string why = rc->GetLastError();
        rc->DeleteEmptyChangelist(changelist);
        return Refused(why);
    }
    default:
        return true;
    }
}

bool MergeBurn(const char* fileName, s32 changelist)
{
    Pipeline* pipeline = Pipeline::InstanceOrNull();
    char folder[260] = "";
    if (!pipeline || !pipeline->GetPath("burner", "burnerPath", folder, sizeof(folder)))
    {
        mputs("Merge: 'burnerPath' not listed under [burner] in pipeline.ini\n");
        return false;
    }
    if (!Burner::Create(folder))
        return false;
    // The final file the burn puts in place stays should the merge be ended, said then: as possible
    // while the burn runs, as done from the moment the burner says a file is burned and the file
    // that stands there is another.
    std::string final = Burner::FinalFileOf(fileName, PatternLoad::GetExtension());
    if (!final.empty())
        final = OSFile::ToNativePath(final.c_str());
    PlacedFinalFiles finals(final.empty() ? std::vector<std::string>() : std::vector<std::string>{final});
    int said = final.empty() ? -1 : MergeBurnSays(fileName, final, false);
    bool placed = false;
    const auto note = [&](const BurnMessageList&)
    {
        if (placed || finals.NewlyPlaced().empty())
            return;
        said = MergeBurnSays(fileName, final, true, said);
        placed = true;
    };
    u32 result = 0;
    BurnMessageList messages;
    const bool burned =
        Burner::Instance()->BurnFile(u32(changelist), fileName, false, false, result, messages, note);
    Burner::Destroy();
    // The burner has ended: a final file it did not put in place by now it never will.
    note(messages);
    if (!placed)
        MergeBurnUnsays(said);
    // The caller's failure text says what was not burned; the burner's own messages say why.
    if (!burned)
        for (const BurnMessage& message : messages)
            mprintf("%s\n", message.text.c_str());
    return burned;
}

std::string WhyNotWritable(const std::string& file)
{
    int error = 0;
    const std::string why = OSFile::WhyNoWholeWrite(file.c_str(), &error);
    return error == EISDIR ? "it is a folder" : why;
}

std::string OpenFailure(const char* what, const std::string& file)
{
    if (RevControlAPI::ServerKeepsFiles())
        return std::string("Merge: Unable to open ") + what + " '" + NameWithEscapes(file) +
               "' in P4!  Please make sure no one else has it checked-out in P4 (Data Generic / Data "
               "Final)!\n";
    const std::string why = WhyNotWritable(file);
    return std::string("Merge: Unable to open ") + what + " '" + NameWithEscapes(file) + "'" +
           (why.empty() ? "" : ": " + NameWithEscapes(why)) + "!\n";
}

const char* BurnFailureEnd()
{
    return RevControlAPI::ServerKeepsFiles() ? " pattern in P4!  Please make sure no one else has it "
                                               "checked-out in P4 (Data Generic / Data Final)!"
                                             : "!";
}
