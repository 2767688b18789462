#pragma once
// The animation merge: an intermediate model and the animations of other intermediate files of the
// same skeleton become one generic model file named after the merge file, and its shared shaders
// are exported beside it.
#include <string>
#include <vector>

class RenderModel;
class Value;

inline constexpr const char* kAnimergeUsage =
    "Ani-merge : usage 'Ani-merge <merge file> <model file> <anim file> [<anim file>...]' (or one array of "
    "anim files: #() for a model without animations, written '#()' in a shell)\n";

// The files a merge names, each in the projects' form (Pipeline::FullName).
struct AnimergeFiles
{
    std::string merge;
    std::string model;
    std::vector<std::string> anims;
};

// Reads the arguments before anything is set up or written: false after the usage text when there
// are fewer than three, or, when the model is exported, after the refusal when the merge file is
// one of the inputs (the same file on disk).
bool ReadAnimergeArguments(Value** args, int count, bool exportModel, AnimergeFiles& files);

// args: merge file, model file, then animation files or one script array of them. Every argument is
// checked before anything is written; the merge file is written only when everything succeeded,
// and never when it is one of the inputs. Prints every failure to the listener and returns false;
// runtime errors of the shared-shader export pass through.
bool RunAnimerge(Value** args, int count, bool exportModel, bool exportTextures);

// "Merge: Unable to save the model '<merge>': <why>!" and its line end, for a merge file refused
// before the merge or not written after it; where a server keeps the files and the system refused
// the write (error) or gave no reason, it is asked to be checked out by no one else.
std::string UnsavedMerge(const std::string& merge, int error, const std::string& why);

// Marks every shader of the model's mesh group shared exactly when its name is a shared texture's.
void MarkSharedShaders(RenderModel& model);
