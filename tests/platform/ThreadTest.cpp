/*
 * Checks that a ThreadOwner creates, runs and destroys its worker object on the new thread, and
 * that naming a thread by id works. Start is given a factory instead of a finished worker, so the
 * object can be constructed on the thread it will run on. The worker then goes through Init, Run
 * and Shutdown, and is deleted before Stop returns. It notes each stage in a Record owned by the
 * test, so the record and the factory are declared before the owner: the owner is destroyed first
 * and ends the worker while both still exist.
 */
#include "platform/Thread.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using Plat::Handle;
using Plat::Thread::ThreadObj;
using Plat::Thread::ThreadOwner;

namespace
{
// What the worker saw, read by the test after the worker is gone.
struct Record
{
    // Atomic because the worker writes these fields while the test's own thread may read them.
    std::atomic<u32> constructedOn{0};
    std::atomic<u32> destroyedOn{0};
    std::atomic<int> inits{0};
    std::atomic<int> runs{0};
    std::atomic<int> shutdowns{0};
    std::atomic<int> deletes{0};
    // Can be a plain string: it is written in Init, and the test reads it after Start has
    // returned, which waits for the result of Init.
    std::string nameSeen;
};

class Worker : public ThreadObj
{
public:
    Worker(Record& record, bool initResult, const std::function<void()>& afterStop)
        : ThreadObj("TestWorker"), m_record(record), m_initResult(initResult), m_afterStop(afterStop)
    {
        // The factory creates the worker, so this is the id of whichever thread called Create.
        m_record.constructedOn = Plat::GetCurrentThreadId();
    }
    ~Worker() override
    {
        m_record.destroyedOn = Plat::GetCurrentThreadId();
        ++m_record.deletes;
    }
    bool Init() override
    {
        ++m_record.inits;
        // On Linux this file holds the name of the thread that reads it, so it has to be read on
        // the worker itself.
        std::ifstream comm("/proc/thread-self/comm");
        std::getline(comm, m_record.nameSeen);
        return m_initResult;
    }
    void Shutdown() override { ++m_record.shutdowns; }
    u32 Run(Handle stopEvent) override
    {
        ++m_record.runs;
        // Keeps the worker alive until Stop sets the event, so a test can look at a running thread
        // without racing its end.
        Plat::WaitForSingle(stopEvent, Plat::Infinite);
        // Runs before the return, so a slow callback delays the end of the thread past the request
        // to stop.
        if (m_afterStop)
            m_afterStop();
        return 0;
    }

private:
    Record& m_record;
    bool m_initResult;
    std::function<void()> m_afterStop;
};

class Factory : public ThreadOwner::ThreadObjFactory
{
public:
    // `afterStop`, when given, runs on the worker once it was told to stop: a worker that ignores
    // the stop for a while.
    Factory(Record& record, bool initResult, std::function<void()> afterStop = {})
        : m_record(record), m_initResult(initResult), m_afterStop(std::move(afterStop))
    {
    }
    // The factory keeps no pointer to the worker. The owner's side deletes it, which the tests
    // check by counting destructor calls.
    ThreadObj* Create() override { return new Worker(m_record, m_initResult, m_afterStop); }

private:
    Record& m_record;
    bool m_initResult;
    std::function<void()> m_afterStop;
};
} // namespace

TEST(ThreadOwner, WorkerLivesEntirelyOnItsOwnThread)
{
    Record record;
    Factory factory(record, true);
    ThreadOwner owner;
    ASSERT_TRUE(owner.Start(&factory));
    EXPECT_TRUE(owner.IsRunning());
    EXPECT_NE(owner.GetHandle(), nullptr);
    const u32 workerId = owner.GetThreadId();
    EXPECT_NE(workerId, Plat::GetCurrentThreadId());
    EXPECT_EQ(record.constructedOn, workerId);
    EXPECT_EQ(record.nameSeen, "TestWorker");

    owner.Stop();
    EXPECT_FALSE(owner.IsRunning());
    EXPECT_EQ(owner.GetHandle(), nullptr);
    EXPECT_EQ(record.runs, 1);
    EXPECT_EQ(record.shutdowns, 1);
    EXPECT_EQ(record.deletes, 1);
    // The destructor ran on the worker's thread too, not on the one that called Stop.
    EXPECT_EQ(record.destroyedOn, workerId);
}

TEST(ThreadOwner, FailedInitSkipsRunAndShutdown)
{
    Record record;
    Factory factory(record, false);
    ThreadOwner owner;
    EXPECT_FALSE(owner.Start(&factory));
    EXPECT_FALSE(owner.IsRunning());
    EXPECT_EQ(record.inits, 1);
    EXPECT_EQ(record.runs, 0);
    EXPECT_EQ(record.shutdowns, 0);
    // The object was constructed before Init failed, so it must still be deleted, although Run and
    // Shutdown are skipped.
    EXPECT_EQ(record.deletes, 1);
}

TEST(ThreadOwner, StartsAgainAfterStop)
{
    Record record;
    Factory factory(record, true);
    ThreadOwner owner;
    ASSERT_TRUE(owner.Start(&factory));
    owner.Stop();
    // Stop leaves the owner ready for a new thread, and the same factory makes a second worker.
    ASSERT_TRUE(owner.Start(&factory));
    EXPECT_TRUE(owner.IsRunning());
    // The destructor stops the worker.
}

TEST(ThreadOwner, DestructorStopsTheWorker)
{
    Record record;
    Factory factory(record, true);
    {
        ThreadOwner owner;
        ASSERT_TRUE(owner.Start(&factory));
    }
    EXPECT_EQ(record.shutdowns, 1);
    EXPECT_EQ(record.deletes, 1);
}

TEST(ThreadOwner, DoubleStartAndNullFactoryAreProgrammingErrors)
{
    // Catches the asserts, so the test can look for them.
    test::AssertCapture capture;
    Record record;
    Factory factory(record, true);
    ThreadOwner owner;
    EXPECT_FALSE(owner.Start(nullptr));
    EXPECT_TRUE(capture.Saw("dbBreak"));
    capture.Clear();
    ASSERT_TRUE(owner.Start(&factory));
    // A normal start asserts nothing, so the next assert belongs to the second start.
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_FALSE(owner.Start(&factory));
    EXPECT_TRUE(capture.Saw("dbBreak"));
    // The refused start never reached Init, and the first worker goes on untouched.
    EXPECT_EQ(record.inits, 1);
    owner.Stop();
}

TEST(ThreadOwner, WorkerIgnoringStopIsReportedAndStillAwaited)
{
    test::AssertCapture capture;
    Record record;
    // The worker runs on until the owner has reported it, however late a loaded machine gets there.
    Factory factory(record, true, [&] { test::WaitFor([&] { return capture.Count() > 0; }); });
    ThreadOwner owner;
    ASSERT_TRUE(owner.Start(&factory));
    // Returns only after the worker has really ended, so the counts below are final.
    owner.Stop();
    // Reported after five seconds, but the stop event stayed valid until the worker ended.
    EXPECT_TRUE(capture.Saw("dbBreak"));
    EXPECT_EQ(record.shutdowns, 1);
    EXPECT_EQ(record.deletes, 1);
    EXPECT_FALSE(owner.IsRunning());
}

TEST(SetThreadName, NamesAnotherThreadById)
{
    // Both events are manual reset: once set they stay set, so it doesn't matter whether the
    // thread is already waiting.
    Handle named = Plat::CreateEvent(true, false);
    Handle release = Plat::CreateEvent(true, false);
    struct Args
    {
        Handle named;
        Handle release;
        std::string seen;
    } args{named, release, {}};
    u32 id = 0;
    Handle thread = Plat::CreateThread(
        [](void* p)
        {
            auto* a = static_cast<Args*>(p);
            // The name may be read only after it has been set, or the thread could see its old
            // one.
            Plat::WaitForSingle(a->named, Plat::Infinite);
            std::ifstream comm("/proc/thread-self/comm");
            std::getline(comm, a->seen);
            Plat::WaitForSingle(a->release, Plat::Infinite);
        },
        &args, &id);
    ASSERT_NE(thread, nullptr);
    // Longer than the system keeps: cut to 15 characters.
    Plat::SetThreadName(id, "FDStreamerWorkerThread");
    // Set after the renaming, which lets the thread go on and read its name.
    Plat::SetEvent(named);
    Plat::SetEvent(release);
    // The thread writes to args on this stack, so it must have ended before the string is read and
    // the test returns.
    EXPECT_EQ(Plat::WaitForSingle(thread, test::kEventBoundMs), Plat::Wait_Object0);
    EXPECT_EQ(args.seen, "FDStreamerWorke");
    Plat::CloseHandle(thread);
    Plat::CloseHandle(named);
    Plat::CloseHandle(release);
}
