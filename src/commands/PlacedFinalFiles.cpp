/*
 * Records a stat of each name at construction and compares later polls against it, so the object
 * must exist before the burn starts.
 */
#include "commands/PlacedFinalFiles.h"

#include <sys/stat.h>

PlacedFinalFiles::PlacedFinalFiles(const std::vector<std::string>& finals)
{
    for (const std::string& name : finals)
    {
        struct stat before;
        const bool stood = ::stat(name.c_str(), &before) == 0;
        m_finals.push_back({name, stood, stood ? before.st_dev : 0, stood ? before.st_ino : 0});
    }
}

std::vector<std::string> PlacedFinalFiles::NewlyPlaced()
{
    std::vector<std::string> placed;
    for (Final& final : m_finals)
    {
        struct stat now;
        // A missing file stays watched for later calls; one rewritten in place keeps its inode and
        // is not reported.
        if (final.placed || ::stat(final.name.c_str(), &now) != 0 ||
            (final.stood && now.st_dev == final.device && now.st_ino == final.inode))
            continue;
        final.placed = true;
        placed.push_back(final.name);
    }
    return placed;
}
