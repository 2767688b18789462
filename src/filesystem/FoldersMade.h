#pragma once
// The folders of a path that are not there yet, the deepest first: what a write into it makes.
// Those still empty when the write's command ends go again unless kept, so that a command that
// failed leaves none; so do they where an ending signal ends the command.
#include <string>
#include <vector>

class FoldersMade
{
public:
    // `folder` in the tools' spelling or the system's; looked at now, before anything is made.
    // `alone`, the command's log in the deepest of them, goes with them where it is all that
    // folder holds.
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
