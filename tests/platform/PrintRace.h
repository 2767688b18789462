#pragma once
// Threads that print while an output service shuts down, for tests that no print reaches it once
// it is gone.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test
{
// Four threads print long lines through `print`; once twenty are out, `shutdown` runs while they
// go on; they stop after it returns.
inline void PrintWhileShuttingDown(const std::function<void(const char*)>& print,
                                   const std::function<void()>& shutdown)
{
    const std::string line(2000, 'x');
    std::atomic<bool> stop{false};
    std::atomic<unsigned> printed{0};
    std::vector<std::thread> printers;
    for (int t = 0; t < 4; ++t)
        printers.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    print(line.c_str());
                    printed.fetch_add(1);
                }
            });
    while (printed.load() < 20)
        std::this_thread::yield();
    shutdown();
    stop.store(true);
    for (std::thread& printer : printers)
        printer.join();
}
} // namespace test
