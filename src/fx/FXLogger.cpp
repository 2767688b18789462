/*
 * Tallies effect usage by type path and writes the totals as CSV. OnCreate and Record both turn an
 * object into a dictionary key through Key, which interns the path PathName builds, so objects
 * whose types share a path share one entry. OnCreate must come first for a path, since Record only
 * adds to an existing entry. Rows formats the entries and Dump writes them under a header.
 */
#include "fx/FXLogger.h"

#include "core/Debug.h"
#include "core/Types.h"
#include "filesystem/LogFile.h"

#include <cstdio>
#include <vector>

FXLogger::~FXLogger()
{
    // Runs before any member is destroyed, so the stored keys go while m_dictionary still exists.
    m_dumpObjects.clear();
}

std::string FXLogger::PathName(const FXManager::Type* type)
{
    // Joined once from the top down: prepending name by name costs the square of a deep chain.
    std::vector<const char*> names;
    for (const FXManager::Type* t = type; t; t = t->GetParent())
        names.push_back(t->GetName());
    std::string path;
    // Names were gathered leaf first, so walking backwards puts the root in front: spark under
    // fire gives "fire>spark".
    for (auto it = names.rbegin(); it != names.rend(); ++it)
    {
        if (!path.empty())
            path += '>';
        path += *it;
    }
    return path;
}

DictionaryKey FXLogger::Key(const FXManager::Object* object)
{
    if (!m_dictionary)
        m_dictionary = std::make_unique<Dictionary>(false);
    DictionaryKey key;
    // A null object is counted under the empty path.
    m_dictionary->Add(key, PathName(object ? object->GetType() : nullptr).c_str());
    return key;
}

void FXLogger::OnCreate(const FXManager::Object* object)
{
    const DictionaryKey key = Key(object);
    auto found = m_dumpObjects.find(key.GetValue());
    if (found != m_dumpObjects.end())
        ++found->second.second.NumCreated;
    else
        m_dumpObjects.emplace(key.GetValue(), std::make_pair(key, Usage{1, 0.0f, 0}));
}

void FXLogger::Record(const FXManager::Object* object, float elapsedTime)
{
    dbAssert(elapsedTime >= 0.0f);
    const DictionaryKey key = Key(object);
    auto found = m_dumpObjects.find(key.GetValue());
    dbAssert(found != m_dumpObjects.end());
    // Past the assert, time for a path never created is dropped.
    if (found == m_dumpObjects.end())
        return;
    found->second.second.TotalUpdateTime += elapsedTime;
    ++found->second.second.NumUpdates;
}

std::vector<std::string> FXLogger::Rows() const
{
    std::vector<std::string> rows;
    for (const auto& entry : m_dumpObjects)
    {
        const Usage& u = entry.second.second;
        char line[1024];
        // The average is per object created, not per update: 3.0 over 2 created and 6 updates
        // prints 1.500. Column order must match the header in Dump.
        snprintf(line, sizeof line, "%s,%d,%0.3f,%0.3f,%d", entry.second.first.GetString(), int(u.NumCreated),
                 double(u.TotalUpdateTime),
                 u.NumCreated ? double(u.TotalUpdateTime / float(u.NumCreated)) : 0.0, int(u.NumUpdates));
        rows.push_back(line);
    }
    return rows;
}

void FXLogger::Dump()
{
    char path[MAXPATH + 1];
    LogFile::MakeTimestampedPath(path, "fxdump", "csv");
    LogFile file;
    if (!path[0] || !file.Open(path))
        return;
    file.Write("Name,NumCreated,TotalUpdateTime,AvgUpdateTime,NumUpdates");
    for (const std::string& row : Rows())
        file.Write(row.c_str());
}
