#pragma once
// The engine services a script command starts for the length of one call. Each set-up records
// what it started; its tear-down stops exactly that, so a failed set-up leaves nothing behind and
// a tear-down without a set-up changes nothing.
#include <string>

class RevControlAPI;

// Why the last pipeline load failed, as a listener line ("Pipeline: ...\n"); empty when it did not
// fail or found no pipeline.ini at all.
std::string PipelineLoadError();

// "TOOL" and "DATA" aliases, the pipeline with the model project's "GENERIC" folders, the log
// (beside the merge file, named after it), the null render device and the Inventory. False (with a
// listener message) when a step fails. With checkMergeFolder, a merge file in no project's generic
// folder raises the merge's runtime error; with savesModel, a merge file whose write would be
// refused, or not named as a generic model file, is refused (DODOvozud::WhyNoModelFile). The log
// starts only once the files are accepted: a refused merge writes nothing.
bool SetupToolEnvironment(const char* modelFile, const char* mergeFile, bool checkMergeFolder,
                          bool savesModel);
void ShutdownToolEnvironment(int exitCode);
// A file the merge writes whole beside its merge file (a shared shader, a team pattern): the merge's
// once written, the file it replaces kept until the merge is done, and put back should it be ended,
// as the merge file is. Nothing outside the tool environment.
void MergeWritesWhole(const std::string& file);
// What an ending of the merge says of the final file `final` that a burn of its `generic` file makes,
// which stays as the burner keeps a file it finished, so that the artist burns it again: while the
// burn runs, that the final file may hold what the merge made; once it is `placed`, that it does.
// The line `previous` (-1: none) is taken back once this one is entered. This line's number, for the
// next call or MergeBurnUnsays; -1 outside the tool environment.
int MergeBurnSays(const std::string& generic, const std::string& final, bool placed, int previous = -1);
// Takes back such a line: the burn ended without putting the final file in place.
void MergeBurnUnsays(int line);

// The same aliases and services without the log, a revision-control connection and the burner.
// Raises runtime errors carrying the failure's text.
void SetupBurner(const char* fileName);
void ShutdownBurner();
RevControlAPI* BurnerRevControl();

// The pipeline and a revision-control connection of its own. Raises runtime errors.
void SetupPerforce(const char* fileName);
void ShutdownPerforce();
RevControlAPI* PerforceRevControl();
