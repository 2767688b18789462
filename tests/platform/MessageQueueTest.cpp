/*
 * Exercises a queue that hands heap-allocated messages from one thread to another, first by itself
 * and then between several posting threads and a worker. A test makes each message with new and
 * posts it; whoever pops it deletes it, and messages still queued are freed with the queue. A
 * shared count of live messages shows leaks, so a test that reads it relies on the earlier ones
 * having brought it back to zero. In the threaded test numbers go through one queue to the worker
 * and their squares come back through a second, each reader sleeping on the wait handle of its own
 * queue.
 */
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using Plat::Handle;
using Plat::Thread::MessageQueue;
using Plat::Thread::ThreadObj;
using Plat::Thread::ThreadOwner;

namespace
{
// Constructions less destructions of NumberMsg. It is atomic because producers, the worker and the
// test's own thread make and delete messages at the same time.
std::atomic<int> s_liveMessages{0};

struct NumberMsg : MessageQueue::Message
{
    NumberMsg(u32 id, u32 producer, u32 value) : Message(id), producer(producer), value(value)
    {
        ++s_liveMessages;
    }
    // The base destructor is virtual, so deleting through a plain Message pointer still runs this
    // and keeps the count right.
    ~NumberMsg() override { --s_liveMessages; }
    u32 producer;
    u32 value;
};

enum : u32
{
    Msg_Square = 1,
    Msg_Result = 2,
};

// Answers every request with the square of its value, on its own thread.
class SquareWorker : public ThreadObj
{
public:
    SquareWorker(MessageQueue& requests, MessageQueue& answers)
        : ThreadObj("Squarer"), m_requests(requests), m_answers(answers)
    {
    }
    bool Init() override
    {
        // The queue gives out one wait handle at a time, so Init fails if someone else holds it.
        // Shutdown gives it back.
        m_wait = m_requests.GetWaitHandle();
        return m_wait != nullptr;
    }
    void Shutdown() override { m_requests.ReleaseWaitHandle(m_wait); }
    // Sleeps until a request or the stop event arrives. Requests still queued when the thread
    // stops are not answered.
    u32 Run(Handle stopEvent) override
    {
        // The queue's handle must stay first: Wait_Object0 then means a request, and every other
        // result, a failed wait included, ends the thread.
        Handle handles[] = {m_wait, stopEvent};
        for (;;)
        {
            const u32 result = Plat::WaitForMultiple(handles, 2, Plat::Infinite);
            if (result != Plat::Wait_Object0)
                return 0;
            MessageQueue::Message* message = m_requests.Pop();
            if (!message)
                continue;
            auto* request = static_cast<NumberMsg*>(message);
            // The producer's number travels with the answer so that the receiver can check the
            // order for each producer. The answer is a new message; the request still belongs to
            // this thread, which deletes it.
            m_answers.Post(new NumberMsg(Msg_Result, request->producer, request->value * request->value));
            delete message;
        }
    }

private:
    MessageQueue& m_requests;
    MessageQueue& m_answers;
    Handle m_wait = nullptr;
};

// Gives the ThreadOwner its worker. Only references are kept, so both queues must outlive the
// factory and the worker.
class SquareFactory : public ThreadOwner::ThreadObjFactory
{
public:
    SquareFactory(MessageQueue& requests, MessageQueue& answers) : m_requests(requests), m_answers(answers) {}
    ThreadObj* Create() override { return new SquareWorker(m_requests, m_answers); }

private:
    MessageQueue& m_requests;
    MessageQueue& m_answers;
};
} // namespace

TEST(MessageQueue, PopsInArrivalOrderAndNullWhenEmpty)
{
    MessageQueue queue;
    EXPECT_EQ(queue.Pop(), nullptr);
    for (u32 i = 0; i < 5; ++i)
        queue.Post(new NumberMsg(Msg_Square, 0, i));
    for (u32 i = 0; i < 5; ++i)
    {
        MessageQueue::Message* m = queue.Pop();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->id, u32(Msg_Square));
        EXPECT_EQ(static_cast<NumberMsg*>(m)->value, i);
        delete m;
    }
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(s_liveMessages, 0);
}

TEST(MessageQueue, WaitHandleCountsMessagesAlreadyQueued)
{
    MessageQueue queue;
    queue.Post(new NumberMsg(Msg_Square, 0, 1));
    queue.Post(new NumberMsg(Msg_Square, 0, 2));
    Handle wait = queue.GetWaitHandle();
    ASSERT_NE(wait, nullptr);
    // Both posts came before the handle existed, so it has to start with a count of two. Each
    // successful wait takes one off, which leaves the third to time out, though nothing was
    // popped.
    EXPECT_EQ(Plat::WaitForSingle(wait, 0), Plat::Wait_Object0);
    EXPECT_EQ(Plat::WaitForSingle(wait, 0), Plat::Wait_Object0);
    EXPECT_EQ(Plat::WaitForSingle(wait, 0), Plat::Wait_Timeout);
    // Later posts signal it too.
    queue.Post(new NumberMsg(Msg_Square, 0, 3));
    EXPECT_EQ(Plat::WaitForSingle(wait, 0), Plat::Wait_Object0);
    queue.ReleaseWaitHandle(wait);
}

TEST(MessageQueue, OneWaitHandleAtATime)
{
    test::AssertCapture capture;
    MessageQueue queue;
    Handle wait = queue.GetWaitHandle();
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(queue.GetWaitHandle(), nullptr);
    EXPECT_TRUE(capture.Saw("dbBreak"));
    capture.Clear();

    Handle stranger = Plat::CreateEvent(true, false);
    queue.ReleaseWaitHandle(stranger);
    EXPECT_TRUE(capture.Saw("dbBreak"));
    Plat::CloseHandle(stranger);
    capture.Clear();

    // The two misuses above left the first handle valid, so this release goes through without a
    // report; the one after it finds no handle out.
    queue.ReleaseWaitHandle(wait);
    EXPECT_EQ(capture.Count(), 0u);
    queue.ReleaseWaitHandle(wait);
    EXPECT_TRUE(capture.Saw("dbBreak"));
}

TEST(MessageQueue, DestructionFreesQueuedMessages)
{
    {
        MessageQueue queue;
        queue.Post(new NumberMsg(Msg_Square, 0, 1));
        queue.Post(new NumberMsg(Msg_Square, 0, 2));
        EXPECT_EQ(s_liveMessages, 2);
    }
    EXPECT_EQ(s_liveMessages, 0);
}

TEST(MessageQueue, DestructionWithTheWaitHandleOutIsAProgrammingError)
{
    test::AssertCapture capture;
    Handle wait;
    {
        MessageQueue queue;
        wait = queue.GetWaitHandle();
    }
    EXPECT_TRUE(capture.Saw("dbBreak"));
    // The handle was left to its holder, who may still be waiting on it.
    EXPECT_EQ(Plat::WaitForSingle(wait, 0), Plat::Wait_Timeout);
    Plat::CloseHandle(wait);
}

TEST(MessageQueue, WorkerThreadsExchangeMessages)
{
    MessageQueue requests;
    MessageQueue answers;
    Handle answered = answers.GetWaitHandle();
    SquareFactory factory(requests, answers);
    ThreadOwner worker;
    ASSERT_TRUE(worker.Start(&factory));

    // Several producers post at once; the one consumer answers each request.
    constexpr u32 Producers = 4;
    constexpr u32 PerProducer = 500;
    std::vector<std::thread> producers;
    for (u32 p = 0; p < Producers; ++p)
        producers.emplace_back(
            [&, p]
            {
                for (u32 i = 0; i < PerProducer; ++i)
                    requests.Post(new NumberMsg(Msg_Square, p, i));
            });

    // The value due next from each producer. With next[2] at 3, the next answer for producer 2
    // must be 9, whatever the other producers' answers in between.
    u32 next[Producers] = {};
    for (u32 received = 0; received < Producers * PerProducer; ++received)
    {
        // One successful wait stands for one message, so the Pop after it must not come back
        // empty.
        ASSERT_EQ(Plat::WaitForSingle(answered, test::kEventBoundMs), Plat::Wait_Object0);
        MessageQueue::Message* m = answers.Pop();
        ASSERT_NE(m, nullptr);
        auto* answer = static_cast<NumberMsg*>(m);
        EXPECT_EQ(answer->id, u32(Msg_Result));
        ASSERT_LT(answer->producer, Producers);
        // Each producer's requests are answered in the order it posted them.
        const u32 expected = next[answer->producer]++;
        EXPECT_EQ(answer->value, expected * expected);
        delete m;
    }
    for (auto& t : producers)
        t.join();
    // The worker uses both queues and holds the wait handle of requests, so it has to stop before
    // they are destroyed.
    worker.Stop();
    answers.ReleaseWaitHandle(answered);
    EXPECT_EQ(answers.Pop(), nullptr);
    EXPECT_EQ(requests.Pop(), nullptr);
    EXPECT_EQ(s_liveMessages, 0);
}

TEST(MessageQueue, PostingNullIsAProgrammingError)
{
    test::AssertCapture capture;
    MessageQueue queue;
    queue.Post(nullptr);
    EXPECT_TRUE(capture.Saw("message != nullptr"));
    EXPECT_EQ(queue.Pop(), nullptr);
}
