#pragma once
// The folders of a path that are not there yet, the deepest first: what a write into it makes.
// Those still empty when the write's command ends go again unless kept, so that a command that
// failed leaves none.
#include <string>
#include <vector>

class FoldersMade
{
public:
    // `folder` in the tools' spelling or the system's; looked at now, before anything is made.
    explicit FoldersMade(const std::string& folder);
    ~FoldersMade();
    FoldersMade(const FoldersMade&) = delete;
    FoldersMade& operator=(const FoldersMade&) = delete;

    // The command succeeded: the folders stay.
    void Keep() { m_missing.clear(); }
    // Removes the folders made, deepest first, as long as they are empty; the file `alone` first
    // where it is all the deepest one holds (the log of a failed command, which would otherwise be
    // all that keeps the folders it made).
    void Remove(const std::string& alone = std::string());

private:
    std::vector<std::string> m_missing;
};
