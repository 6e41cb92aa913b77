/*
 * Counts heap allocations made while at least one Scope is alive and no Pause is. Every
 * intercepted allocation path calls Note, which updates three shared counters that Count, Bytes
 * and FirstSize read and Reset clears. Under AddressSanitizer the counts come from the sanitizer's
 * malloc hook; otherwise every replaceable operator new is replaced and, on glibc, so are malloc,
 * calloc and realloc, each forwarding to the underlying allocator. Scope and Pause only move depth
 * counters, so both nest.
 */
#include "sealloc/allocation_watch.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// SEALLOC_ASAN is 1 when either GCC's macro or Clang's feature test reports AddressSanitizer, and
// 0 otherwise; it chooses the interception path below.
#  define SEALLOC_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define SEALLOC_ASAN 1
#  endif
#endif
#ifndef SEALLOC_ASAN
#  define SEALLOC_ASAN 0
#endif

namespace sealloc {
namespace {

// Plain words, not thread-local: reading them must never allocate, and one thread drives everything.
int g_scope_depth = 0;
int g_pause_depth = 0;
uint64_t g_count = 0;
uint64_t g_bytes = 0;
size_t g_first_size = 0;

// Frees are never counted. g_first_size is set only while the count is zero, so after Reset the
// next counted allocation supplies it.
inline void Note(size_t size) {
    if (g_scope_depth > 0 && g_pause_depth == 0) {
        if (g_count == 0) {
            g_first_size = size;
        }
        ++g_count;
        g_bytes += size;
    }
}

}  // namespace

AllocationWatch::Scope::Scope() { ++g_scope_depth; }
AllocationWatch::Scope::~Scope() { --g_scope_depth; }
AllocationWatch::Pause::Pause() { ++g_pause_depth; }
AllocationWatch::Pause::~Pause() { --g_pause_depth; }
uint64_t AllocationWatch::Count() { return g_count; }
uint64_t AllocationWatch::Bytes() { return g_bytes; }
size_t AllocationWatch::FirstSize() { return g_first_size; }
// The scope and pause depths are left as they are, so Reset inside a live Scope keeps counting
// from zero.
void AllocationWatch::Reset() {
    g_count = 0;
    g_bytes = 0;
    g_first_size = 0;
}

}  // namespace sealloc

#if SEALLOC_ASAN

// AddressSanitizer owns the allocator; it reports every allocation, malloc and new alike, to this hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void OnSanitizerMalloc(const volatile void*, size_t size) { sealloc::Note(size); }
void OnSanitizerFree(const volatile void*) {}
// Installed during static initialisation; Available reports whether the install call returned
// nonzero.
const bool g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(OnSanitizerMalloc, OnSanitizerFree) != 0;
}  // namespace

bool sealloc::AllocationWatch::Available() { return g_hooks_installed; }

#else

#  if defined(__GLIBC__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
}
// On glibc, new goes straight to __libc_malloc, so it does not pass through the replaced malloc
// below and get counted a second time.
#    define SEALLOC_RAW_MALLOC __libc_malloc
#  else
#    define SEALLOC_RAW_MALLOC std::malloc
#  endif

// operator new in every replaceable form; the deletes of the C++ runtime free what malloc gave.
void* operator new(std::size_t size) {
    sealloc::Note(size);
    // A zero-size request asks for one byte, so a successful new still returns a non-null pointer.
    if (void* p = SEALLOC_RAW_MALLOC(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    sealloc::Note(size);
    return SEALLOC_RAW_MALLOC(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    sealloc::Note(size);
    const std::size_t align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment: size 10 with alignment 16
    // gives (10 + 15) / 16 * 16 = 16. A size of 0 rounds to 0, and the alignment itself is asked
    // for instead.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded ? rounded : align)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }

#  if defined(__GLIBC__)
// The C allocation functions, forwarded to glibc's own; the exported names reach plug-ins loaded later.
extern "C" {
void* malloc(size_t size) {
    sealloc::Note(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    sealloc::Note(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    sealloc::Note(size);
    return __libc_realloc(p, size);
}
}
#  endif

bool sealloc::AllocationWatch::Available() { return true; }

#endif
