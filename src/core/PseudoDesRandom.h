#pragma once
// Counter-based random numbers: the n-th value is the pseudo-DES hash of (seed, n), so any
// position of a sequence can be reached directly and generators are cheap to embed.
#include "core/Types.h"

#include <type_traits>

class PseudoDesRandom
{
public:
    // The hash's constant tables hold this many rounds.
    static constexpr u32 MaxRounds = 20;

    explicit constexpr PseudoDesRandom(u32 rounds)
        : m_left(0), m_counter(0), m_rounds(rounds <= MaxRounds ? rounds : MaxRounds), m_lock(0)
    {
        if (!std::is_constant_evaluated() && rounds > MaxRounds)
            ReportTooManyRounds(rounds);
    }

    void Seed(u32 seed)
    {
        m_left = seed;
        m_counter = 0;
    }
    u32 Next() { return Hash(m_left, m_counter++, m_rounds); }
    void SetCounter(u32 n) { m_counter = n; }
    u32 GetCounter() const { return m_counter; }
    u32 GetSeed() const { return m_left; }

    // While locked (a count, so locks nest), drawing through Random is a programming error.
    void Lock() { ++m_lock; }
    void Unlock();
    bool IsLocked() const { return m_lock != 0; }
    // The check of every draw through Random.
    void AssertUnlocked() const;

    // The right word of the pseudo-DES hash of (left, right) after the given rounds.
    static u32 Hash(u32 left, u32 right, u32 rounds);

private:
    static void ReportTooManyRounds(u32 rounds);

    u32 m_left;
    u32 m_counter;
    u32 m_rounds;
    u32 m_lock;
};
