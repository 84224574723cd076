// Counts every heap allocation made on the counting thread (operator new and the malloc family alike, since JUCE's
// buffers use malloc) by interposing glibc's allocator. Sanitizer builds bring their own allocator, so counting is off
// there.

#include "TestSupport.h"

#include <cstddef>
#include <cstdlib>

// GCC names the sanitizers with macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREVANE_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTREVANE_SANITIZED_BUILD 1
#endif
#endif

thread_local bool ostrevane::test::AllocationCounter::counting = false;
std::atomic<long> ostrevane::test::AllocationCounter::count{0};

#if !defined(OSTREVANE_SANITIZED_BUILD)
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);

    static inline void noteAllocation()
    {
        if (ostrevane::test::AllocationCounter::counting)
        {
            ostrevane::test::AllocationCounter::count.fetch_add(1, std::memory_order_relaxed);
            // Run under a debugger with this set to see where a stray allocation comes from.
            if (std::getenv("OSTREVANE_TRAP_ON_ALLOCATION") != nullptr)
                __builtin_trap();
        }
    }

    void* malloc(std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }
    void* realloc(void* pointer, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc(pointer, size);
    }
    void* memalign(std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        *result = __libc_memalign(alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }
}
#endif

bool ostrevane::test::allocationCountingAvailable()
{
#if !defined(OSTREVANE_SANITIZED_BUILD)
    return true;
#else
    return false;
#endif
}
