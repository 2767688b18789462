#pragma once
// Who removes the files of a test's folders: a watch of the folders (fanotify) that keeps each name
// removed from them or renamed away, and the folder's own removal, with the process that did it. A
// test that finds a file gone adds Removals() to its failure, so that a rare failure keeps its cause.
// The watch runs no thread of its own (a test that forks and then allocates in the child, as one
// that starts a program does, must have no other thread that may hold the allocator's lock): the
// events wait in the system until Removals() reads them, and each process is told as it is then, by
// name where it still runs or is not yet reaped. The watch needs the right to watch the file system
// (CAP_SYS_ADMIN): where the system refuses it, the test runs unwatched and Removals() says only
// that, nothing of who removed what.
#include "support/Descriptor.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/fanotify.h>
#include <unistd.h>
#include <vector>

#include "support/ToolRun.h"

namespace test
{
class RemovalWatch
{
public:
    // Watches each of `folders` (absolute names), from now until the object ends.
    explicit RemovalWatch(const std::vector<std::string>& folders)
    {
        m_watch = Descriptor(::fanotify_init(
            FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC));
        if (!m_watch)
        {
            m_refused = std::string("fanotify: ") + std::strerror(errno);
            return;
        }
        for (const std::string& folder : folders)
            if (::fanotify_mark(m_watch.Get(), FAN_MARK_ADD,
                                FAN_DELETE | FAN_MOVED_FROM | FAN_DELETE_SELF | FAN_ONDIR, AT_FDCWD,
                                folder.c_str()) != 0)
            {
                m_refused = "fanotify '" + folder + "': " + std::strerror(errno);
                m_watch.Close();
                return;
            }
    }
    RemovalWatch(const RemovalWatch&) = delete;
    RemovalWatch& operator=(const RemovalWatch&) = delete;

    // What was removed from the folders so far and by whom, one removal a line after a first line
    // that says so; or why nothing could be watched.
    std::string Removals()
    {
        if (!m_watch)
            return "\n(who removed files here is not known: the system refused the watch, " + m_refused + ")";
        Drain();
        return m_seen.empty() ? "\n(nothing was removed from the folders watched)"
                              : "\nremoved from the folders watched:" + m_seen;
    }

private:
    // Reads the events waiting, telling each process as it is now. The records follow each other at
    // any byte: each is copied out before it is read.
    void Drain()
    {
        char buffer[8192];
        for (ssize_t got; (got = ::read(m_watch.Get(), buffer, sizeof buffer)) > 0;)
            for (size_t at = 0; at + sizeof(fanotify_event_metadata) <= size_t(got);)
            {
                fanotify_event_metadata event;
                std::memcpy(&event, buffer + at, sizeof event);
                if (event.event_len < sizeof event || at + event.event_len > size_t(got))
                    break;
                // The name follows the folder's handle in the record of the folder and name.
                std::string name;
                fanotify_event_info_fid info;
                file_handle handle;
                const size_t infoAt = at + event.metadata_len, handleAt = infoAt + sizeof info;
                if (handleAt + sizeof handle <= at + event.event_len)
                {
                    std::memcpy(&info, buffer + infoAt, sizeof info);
                    std::memcpy(&handle, buffer + handleAt, sizeof handle);
                    const size_t nameAt = handleAt + sizeof handle + handle.handle_bytes;
                    if (info.hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME && nameAt < at + event.event_len)
                        name.assign(buffer + nameAt,
                                    ::strnlen(buffer + nameAt, at + event.event_len - nameAt));
                }
                const char* what = (event.mask & FAN_DELETE_SELF)  ? "a folder watched was removed"
                                   : (event.mask & FAN_MOVED_FROM) ? "renamed away"
                                                                   : "removed";
                m_seen += "\n  '" + name + "' " + what + " by " + Who(event.pid);
                at += event.event_len;
            }
    }

    // The process `pid` as it is now: this test program, one of its children, or another, with its name.
    static std::string Who(pid_t pid)
    {
        if (pid == ::getpid())
            return "this test program (" + std::to_string(pid) + ")";
        std::string comm = ReadProcessFile("/proc/" + std::to_string(pid) + "/comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm.empty())
            return "the process " + std::to_string(pid) + ", ended before it could be named";
        const std::string stat = ReadProcessFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        const pid_t parent = close == std::string::npos ? 0 : pid_t(std::atol(stat.c_str() + close + 4));
        return "the process " + std::to_string(pid) + " (" + comm + ")" +
               (parent == ::getpid() ? ", a child of this test program"
                                     : ", whose parent is " + std::to_string(parent));
    }

    Descriptor m_watch;
    std::string m_refused;
    std::string m_seen;
};
} // namespace test
