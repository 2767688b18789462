#pragma once
// Working arrays that a thread keeps from one call to the next. Welding and mesh building reuse
// theirs for each mesh of a scene, instead of mapping and clearing fresh memory for every mesh;
// what one big mesh grew is freed after it, so little stays held.
#include <cstddef>
#include <vector>

// Arrays holding more than this are freed when trimmed; smaller ones keep their storage.
constexpr size_t kScratchKeptBytes = size_t(4) << 20;

// The calling thread's own Scratch, made on first use. Each Scratch type is used by one piece of
// code that does not call itself, so no two users share one.
template <typename Scratch> Scratch& ThreadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}

// Frees the vector's storage when it holds more than kScratchKeptBytes.
template <typename T> void TrimScratch(std::vector<T>& v)
{
    if (v.capacity() * sizeof(T) > kScratchKeptBytes)
        std::vector<T>().swap(v);
}
