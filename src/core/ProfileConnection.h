#pragma once
// The profiler's side of the viewer connection: its sockets, the bytes received and the commands
// waiting. Private to the profiler.
#include "core/Memory.h"
#include "core/MemoryNodeAlloc.h"
#include "core/ProfilerCommandReader.h"

#include <list>

// The pool "profileNodeAllocator", created on first use.
MMPoolBase* ProfileNodeAllocatorPool();

struct ProfileViewerConnection
{
    ProfileViewerConnection();
    ~ProfileViewerConnection();

    int listenSocket = -1;
    int viewerSocket = -1;
    u16 listeningPort = 0;
    bool listenFailureReported = false;
    ProfilerCommandReader reader;
    std::vector<ProfilerCommand> parsed;
    std::list<ProfilerCommand, MemoryNodeAlloc<ProfilerCommand>> commands;
};
