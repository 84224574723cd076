#pragma once

#include <cstdio>
#include <cstdlib>

// A failed property: say which, and abort so that libFuzzer keeps the input that did it.
#define FUZZ_CHECK(condition, ...)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n  ", #condition, __FILE__, __LINE__);                 \
            std::fprintf(stderr, __VA_ARGS__);                                                                         \
            std::fprintf(stderr, "\n");                                                                                \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
