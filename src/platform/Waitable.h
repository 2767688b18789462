#pragma once
// Kernel objects a thread can wait on: events, semaphores, waitable timers and threads, each
// reached through a handle, with waits on one handle or on the first of several to be signalled.
#include "core/Types.h"

namespace Plat
{
class Waitable;
using Handle = Waitable*;

constexpr u32 Infinite = 0xFFFFFFFFu;
enum WaitResult : u32
{
    Wait_Object0 = 0, // Wait_Object0 + i: handle i was signalled (and taken, when it resets)
    Wait_Timeout = 258,
    Wait_Failed = 0xFFFFFFFFu,
};
// Most handles one wait may name.
constexpr u32 MaxWaitHandles = 64;

// A manual-reset event stays signalled until reset; an auto-reset one releases one waiter and
// resets itself. Null when the system refuses.
Handle CreateEvent(bool manualReset, bool initiallySignalled);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// A counting semaphore: signalled while its count is above zero; each wait takes one.
Handle CreateSemaphore(u32 initialCount, u32 maximumCount);
// Adds count; false (and no change) when that would pass the maximum.
bool ReleaseSemaphore(Handle semaphore, u32 count, u32* previousCount = nullptr);

// A timer signalled when due and then every period (0: once). An auto-reset timer releases one
// waiter per expiry, expiries missed while nobody waited counting as one.
Handle CreateWaitableTimer(bool manualReset);
bool SetWaitableTimer(Handle timer, u32 dueMs, u32 periodMs);
bool CancelWaitableTimer(Handle timer);

// Starts proc(argument) on a new thread; the handle is signalled when it has returned. The new
// thread's id is stored in threadId when given. Null when the thread cannot be created.
Handle CreateThread(void (*proc)(void*), void* argument, u32* threadId = nullptr);
// The calling thread's system id.
u32 GetCurrentThreadId();

// Closes any handle. Closing a thread's handle waits for nothing: a thread still running carries on.
bool CloseHandle(Handle handle);

// Wait_Object0, Wait_Timeout or Wait_Failed (a null handle or a failing system call).
u32 WaitForSingle(Handle handle, u32 timeoutMs);
// Wait_Object0 + the lowest index among the signalled handles, Wait_Timeout or Wait_Failed
// (no handles, more than MaxWaitHandles, a null handle or a failing system call).
u32 WaitForMultiple(const Handle* handles, u32 count, u32 timeoutMs);
// As WaitForMultiple, and also wakes for a message in the calling thread's window queue:
// Wait_Object0 + count then.
u32 MsgWaitForMultiple(const Handle* handles, u32 count, u32 timeoutMs);
} // namespace Plat
