#pragma once
// A file descriptor a test holds, closed however the test leaves its scope: an assertion that fails
// returns at once, past the line that would have closed it.
#include <unistd.h>
#include <utility>

namespace test
{
class Descriptor
{
public:
    Descriptor() = default;
    // Takes `fd` (-1 holds nothing, as a failed open returns).
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other)
        {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes it now; true when nothing was held or the close succeeded.
    bool Close() { return m_fd < 0 || ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd = -1;
};

// Both ends of a pipe, each closed with its scope; a failed pipe holds neither.
struct Pipe
{
    Descriptor read, write;
    // pipe2 with `flags`; false when the system refused.
    bool Open(int flags = 0)
    {
        int ends[2];
        if (::pipe2(ends, flags) != 0)
            return false;
        read = Descriptor(ends[0]);
        write = Descriptor(ends[1]);
        return true;
    }
};
} // namespace test
