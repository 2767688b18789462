#pragma once
// Threads that print while an output service shuts down, for tests that no print reaches it once
// it is gone. Whether a print is under way at the very moment the service goes is left to the
// machine's timing (most rounds find every printer done first): a test that must meet that moment
// holds a printer inside its print (LoggerTest.AShutdownWaitsForAPrintUnderWayAndClosesTheLogAfterIt).
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test
{
// The most lines PrintWhileShuttingDown prints, of kPrintedLineBytes each: what a service that logs
// them all takes stays within a bound (1 MB), however long a loaded machine takes to shut it down.
inline constexpr unsigned kMostPrintedLines = 500;
inline constexpr size_t kPrintedLineBytes = 2000;

// Four threads print long lines through `print`; once twenty are under way, `shutdown` runs while
// they go on; they stop after it returns, or once kMostPrintedLines are under way.
inline void PrintWhileShuttingDown(const std::function<void(const char*)>& print,
                                   const std::function<void()>& shutdown)
{
    const std::string line(kPrintedLineBytes, 'x');
    std::atomic<bool> stop{false};
    std::atomic<unsigned> printed{0};
    std::vector<std::thread> printers;
    for (int t = 0; t < 4; ++t)
        printers.emplace_back(
            [&]
            {
                while (!stop.load() && printed.fetch_add(1) < kMostPrintedLines)
                    print(line.c_str());
            });
    while (printed.load() < 20)
        std::this_thread::yield();
    shutdown();
    stop.store(true);
    for (std::thread& printer : printers)
        printer.join();
}
} // namespace test
