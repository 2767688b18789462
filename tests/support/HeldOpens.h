#pragma once
// Opens of a file, or of a folder itself, held until the test answers (a permission check the
// system asks of it): what the process that opens it does next waits for the test. Closed however
// the test leaves, or every open watched would wait for an answer.
#include "support/Descriptor.h"
#include "support/WaitFor.h"

#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/types.h>
#include <unistd.h>

namespace test
{
class HeldOpens
{
public:
    // False where the system refuses the watch (it needs the right to watch the file system).
    bool Watch(const std::string& path, uint64_t events)
    {
        m_watch = Descriptor(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
        return m_watch && fanotify_mark(m_watch.Get(), FAN_MARK_ADD, events, AT_FDCWD, path.c_str()) == 0;
    }
    // Waits for the next open, held: the process that opens, with what it opens in `opened`; -1 where
    // none comes (the bound only keeps a broken run finite).
    pid_t Next(Descriptor& opened)
    {
        pollfd wait = {m_watch.Get(), POLLIN, 0};
        alignas(fanotify_event_metadata) char buffer[4096];
        if (poll(&wait, 1, int(kEventBoundMs)) != 1)
            return -1;
        const ssize_t got = read(m_watch.Get(), buffer, sizeof buffer);
        if (got < ssize_t(sizeof(fanotify_event_metadata)))
            return -1;
        const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
        opened = Descriptor(event->fd);
        return event->pid;
    }
    // Lets the held open go on.
    bool Allow(const Descriptor& opened)
    {
        const fanotify_response allow = {opened.Get(), FAN_ALLOW};
        return write(m_watch.Get(), &allow, sizeof allow) == ssize_t(sizeof allow);
    }

private:
    Descriptor m_watch;
};
} // namespace test
