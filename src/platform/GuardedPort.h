#pragma once
// The one output port of a service that any thread may print through while another thread takes
// it away: taking it away waits until no thread is still inside a use of it, so no print ever
// reaches a port that is gone. Uses may nest on one thread (a print that prints).
#include <atomic>
#include <thread>

namespace Plat
{
template <class Port> class GuardedPort
{
public:
    // False when a port is installed already.
    bool Install(Port* port)
    {
        Port* none = nullptr;
        return m_port.compare_exchange_strong(none, port);
    }
    // Calls use(port) when a port is installed; the port stays alive until it returns.
    template <class Use> void With(Use&& use)
    {
        m_users.fetch_add(1);
        if (Port* port = m_port.load())
            use(*port);
        m_users.fetch_sub(1);
    }
    // Takes the port away (null when none) once no use of it is in progress; new uses find none.
    Port* Remove()
    {
        Port* port = m_port.exchange(nullptr);
        while (port && m_users.load() != 0)
            std::this_thread::yield();
        return port;
    }
    bool IsInstalled() const { return m_port.load() != nullptr; }

private:
    // Sequentially consistent on both sides: a user that counted itself before the port went is
    // waited for; one that counts itself after finds no port.
    std::atomic<Port*> m_port{nullptr};
    std::atomic<int> m_users{0};
};
} // namespace Plat
