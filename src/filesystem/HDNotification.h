#pragma once
// Watches a disk folder and all its subfolders for files that were modified and are complete again
// (their writer has closed them), so that tools can reload what an artist saved. Beneath it lies
// inotify; new subfolders are watched as they appear. Everything runs on the thread that calls
// GetChanges: changes are read there, without a thread of their own.
#include "core/FixedString.h"
#include "core/Types.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class HDNotification
{
public:
    using Name = FixedString<MAXPATH>;

    // root: an operating-system folder ('\' separators, optional drive). Failures are logged and
    // leave the watcher idle: it then reports nothing.
    explicit HDNotification(const char* root);
    ~HDNotification();
    HDNotification(const HDNotification&) = delete;
    HDNotification& operator=(const HDNotification&) = delete;

    // Files complete since the last call, relative to the root ('\' separators, letter case as on
    // disk, each once). Pending files are examined at most every ScanIntervalMs.
    bool GetChanges(std::vector<Name>& out);

    bool IsWatching() const { return m_fd >= 0; }

    static constexpr u32 ScanIntervalMs = 500;
    // A file still open for writing this long after its change is given up for good.
    static constexpr u32 GiveUpMs = 60001;

private:
    struct Pending
    {
        u32 seenMs;
        // Seen closed after writing (or moved in) since its last modification.
        bool closed;
    };

    bool AddWatchTree(const std::string& relativeFolder, bool reportFiles);
    void RemoveWatchTree(const std::string& relativeFolder);
    void ReadEvents();
    void OnEvent(int wd, u32 mask, const char* name);
    void Scan();
    std::string Native(const std::string& relative) const;

    char m_root[MAXPATH + 1];
    std::string m_nativeRoot;
    int m_fd = -1;
    u32 m_lastScanMs;
    std::map<int, std::string> m_folders;     // watch descriptor -> relative folder ("" or "sub\")
    std::map<std::string, int> m_watchOf;     // relative folder -> watch descriptor
    std::set<std::string> m_ignored;          // folders, and files given up
    std::map<std::string, Pending> m_pending; // relative file -> when its change was seen
    std::vector<Name> m_changed;
};
