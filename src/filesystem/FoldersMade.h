#pragma once
// The folders of a path that are not there yet, the deepest first: what a write into it makes.
// Those still empty when the write's command ends go again unless kept, so that a command that
// failed leaves none. A command that makes its log in them (an export, a merge) is one whose every
// file there is its own: an ending signal before the command is done removes them with what is in
// them, the model it may have put in place already included, so that a run that ends failed leaves
// nothing it made.
#include <string>
#include <vector>

class FoldersMade
{
public:
    // `folder` in the tools' spelling or the system's; looked at now, before anything is made.
    // `alone`, the command's log in the deepest of them, goes with them where it is all that
    // folder holds; given, the folders are the command's alone (see above).
    explicit FoldersMade(const std::string& folder, const std::string& alone = std::string());
    ~FoldersMade();
    FoldersMade(const FoldersMade&) = delete;
    FoldersMade& operator=(const FoldersMade&) = delete;

    // The command succeeded: the folders stay.
    void Keep();
    // Removes the folders made, deepest first, as long as they are empty; the file `alone` first
    // where it is all the deepest one holds (the log of a failed command, which would otherwise be
    // all that keeps the folders it made).
    void Remove();

private:
    void ForgetAtEnd();

    std::vector<std::string> m_missing;
    std::string m_alone;
    // Their entries among what an ending signal removes.
    std::vector<int> m_atEnd;
};
