// Counts the heap allocations that a plug-in makes while the host has called into it for processing or
// event delivery. The host process's allocator is intercepted: operator new in every form, and the C
// allocation functions where the platform lets us reach them (glibc, or a sanitizer's allocator hooks).
// Allocations made by the host itself in between (its callbacks) are not counted: a callback pauses
// the watch for its duration.
//
// One thread only: the validator drives every object from the thread that armed the watch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sealloc {

class AllocationWatch {
public:
    // True when this build can see allocations at all; where it cannot, the allocation check is skipped.
    static bool Available();

    // Counting on for the lifetime of the object (nestable).
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
    // Counting off for the lifetime of the object, inside a Scope (a host callback).
    class Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
    };

    // Allocations counted so far, their bytes in all, and the size of the first one counted.
    static uint64_t Count();
    static uint64_t Bytes();
    static size_t FirstSize();
    static void Reset();
};

}  // namespace sealloc
