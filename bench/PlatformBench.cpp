// Random numbers against std::mt19937, and message queues against a mutex-and-condition-variable
// queue of the standard library: posting and popping on one thread, and a ping-pong between two.
// Named pipes against a raw socketpair of the same socket type: round trips of 4-byte and 4 KiB
// messages echoed by a second thread.
#include "core/Random.h"
#include "platform/MessageQueue.h"
#include "platform/NamedPipe.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Plat::Thread::MessageQueue;

// The echo thread of the ping-pong reads value as its signal: 1 is an ordinary round, 0 is the
// last one.
struct Msg : MessageQueue::Message
{
    explicit Msg(u32 value) : Message(1), value(value) {}
    u32 value;
};

// The reference: what one would write with the standard library alone.
struct StdMsg
{
    // A default value of 0 makes a plain new StdMsg the stop message of the ping-pong.
    virtual ~StdMsg() = default;
    u32 value = 0;
};
// Holds raw pointers and frees none of them: whoever pops a message deletes it, so each benchmark
// drains its queue before the queue goes away.
class StdQueue
{
public:
    void Post(StdMsg* m)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(m);
        }
        // Notified after the lock is dropped, so the woken thread doesn't run straight into a
        // mutex still held here.
        m_ready.notify_one();
    }
    // Never waits for a message: null means the queue is empty, which is what ends the drain loop
    // in BM_StdQueuePostPop.
    StdMsg* Pop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_messages.empty())
            return nullptr;
        StdMsg* m = m_messages.front();
        m_messages.pop_front();
        return m;
    }
    StdMsg* WaitPop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers both a spurious wake-up and a message posted before the wait began,
        // whose notification nobody heard.
        m_ready.wait(lock, [this] { return !m_messages.empty(); });
        StdMsg* m = m_messages.front();
        m_messages.pop_front();
        return m;
    }

private:
    // Guards m_messages; the three methods take it before touching the deque.
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<StdMsg*> m_messages;
};

void BM_PseudoDesRandom(benchmark::State& state)
{
    PseudoDesRandom r(4);
    // Seeded once outside the loop, so the iterations step through one stream and the seeding
    // isn't timed.
    r.Seed(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.Next());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PseudoDesRandom);

void BM_Mt19937(benchmark::State& state)
{
    std::mt19937 r(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(r());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mt19937);

void BM_MessageQueuePostPop(benchmark::State& state)
{
    MessageQueue queue;
    for (auto _ : state)
    {
        // One iteration is 16 posts followed by a full drain, with the allocation and deletion of
        // each message included, hence the factor 16 in the item count.
        for (u32 i = 0; i < 16; ++i)
            queue.Post(new Msg(i));
        while (MessageQueue::Message* m = queue.Pop())
            delete m;
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_MessageQueuePostPop);

void BM_StdQueuePostPop(benchmark::State& state)
{
    StdQueue queue;
    for (auto _ : state)
    {
        for (u32 i = 0; i < 16; ++i)
        {
            StdMsg* m = new StdMsg;
            m->value = i;
            queue.Post(m);
        }
        while (StdMsg* m = queue.Pop())
            delete m;
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_StdQueuePostPop);

// One message bounced between two threads, each waiting on its queue's semaphore.
void BM_MessageQueuePingPong(benchmark::State& state)
{
    MessageQueue ping;
    MessageQueue pong;
    // Both handles are taken before the thread starts, since it waits on one of them at once.
    Plat::Handle pingWait = ping.GetWaitHandle();
    Plat::Handle pongWait = pong.GetWaitHandle();
    std::thread echo(
        [&]
        {
            for (;;)
            {
                Plat::WaitForSingle(pingWait, Plat::Infinite);
                auto* m = static_cast<Msg*>(ping.Pop());
                // Read before the message is posted back: from then on the other thread may
                // already have deleted it.
                const bool last = m->value == 0;
                pong.Post(m);
                if (last)
                    return;
            }
        });
    for (auto _ : state)
    {
        // The next message is posted only after the reply has come back, so at most one is in
        // flight.
        ping.Post(new Msg(1));
        Plat::WaitForSingle(pongWait, Plat::Infinite);
        delete pong.Pop();
    }
    // The stop message is echoed like the others, so it has to be waited for and deleted here too,
    // before the join.
    ping.Post(new Msg(0));
    Plat::WaitForSingle(pongWait, Plat::Infinite);
    delete pong.Pop();
    echo.join();
    // Released only after the join, as the echo thread waits on pingWait until it has seen the
    // stop message.
    ping.ReleaseWaitHandle(pingWait);
    pong.ReleaseWaitHandle(pongWait);
    state.SetItemsProcessed(state.iterations());
}
// Wall time, because much of a round trip passes in the other thread or asleep, which this
// thread's CPU time would miss.
BENCHMARK(BM_MessageQueuePingPong)->UseRealTime();

void BM_StdQueuePingPong(benchmark::State& state)
{
    StdQueue ping;
    StdQueue pong;
    std::thread echo(
        [&]
        {
            for (;;)
            {
                StdMsg* m = ping.WaitPop();
                const bool last = m->value == 0;
                pong.Post(m);
                if (last)
                    return;
            }
        });
    for (auto _ : state)
    {
        StdMsg* m = new StdMsg;
        m->value = 1;
        ping.Post(m);
        delete pong.WaitPop();
    }
    ping.Post(new StdMsg);
    delete pong.WaitPop();
    echo.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdQueuePingPong)->UseRealTime();
} // namespace

void BM_NamedPipeRoundTrip(benchmark::State& state)
{
    const u32 size = u32(state.range(0));
    // The process id keeps two benchmark processes running at once from meeting on the same pipe
    // name.
    const std::string name = "es_bench_" + std::to_string(getpid());
    NamedPipe server(name.c_str(), NamedPipe::Mode_Server);
    if (!server.Open())
    {
        state.SkipWithError("cannot open the pipe");
        return;
    }
    // The server accepts and echoes on its own thread, while this one opens the client end. Every
    // way out from here on has to join, as destroying a joinable std::thread ends the process.
    std::thread echo(
        [&]
        {
            if (!server.Connect())
                return;
            std::vector<u8> buffer(NamedPipe::MaxMessageSize);
            u32 bytes = 0;
            bool more = false;
            // Echoes exactly the bytes received, until a read or write fails; the client's Close
            // below is what brings that about.
            while (server.Read(buffer.data(), u32(buffer.size()), bytes, more) &&
                   server.Write(buffer.data(), bytes))
            {
            }
        });
    NamedPipe client(name.c_str(), NamedPipe::Mode_Client);
    if (!client.Open() || !client.Connect())
    {
        state.SkipWithError("cannot connect");
        // Closed before the join, because the echo thread may still be waiting in a call on the
        // server.
        server.Close();
        echo.join();
        return;
    }
    std::vector<u8> message(size, 0x5A), reply(size);
    for (auto _ : state)
    {
        u32 bytes = 0;
        bool more = false;
        if (!client.Write(message.data(), size) || !client.Read(reply.data(), size, bytes, more) ||
            bytes != size)
        {
            state.SkipWithError("round trip failed");
            // Leaves the loop rather than the function, so that the close and join below still
            // run.
            break;
        }
    }
    client.Close();
    echo.join();
    state.SetItemsProcessed(state.iterations());
    // Each byte travels both ways: a 4096-byte message counts as 8192 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * int64_t(size) * 2);
}
BENCHMARK(BM_NamedPipeRoundTrip)->Arg(4)->Arg(4096)->UseRealTime();

void BM_SocketpairRoundTrip(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv gives one whole message and neither
    // side has to loop over partial reads.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
    {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo(
        [fd = fds[1]]
        {
            std::vector<u8> buffer(NamedPipe::MaxMessageSize);
            ssize_t n;
            // recv gives 0 once the other end is shut down and -1 on error, and both end the
            // thread. MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a
            // SIGPIPE that would kill the process.
            while ((n = recv(fd, buffer.data(), buffer.size(), 0)) > 0 &&
                   send(fd, buffer.data(), size_t(n), MSG_NOSIGNAL) == n)
            {
            }
        });
    std::vector<u8> message(size, 0x5A), reply(size);
    for (auto _ : state)
    {
        if (send(fds[0], message.data(), size, MSG_NOSIGNAL) != ssize_t(size) ||
            recv(fds[0], reply.data(), size, 0) != ssize_t(size))
        {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    // The shutdown wakes the echo thread from its recv. The descriptors are closed only after the
    // join, so the thread never uses a number that has been closed or given out again.
    shutdown(fds[0], SHUT_RDWR);
    echo.join();
    close(fds[0]);
    close(fds[1]);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(size) * 2);
}
BENCHMARK(BM_SocketpairRoundTrip)->Arg(4)->Arg(4096)->UseRealTime();

BENCHMARK_MAIN();
