#include "dsp/DifferenceFunction.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define OSTREVANE_X86_SIMD 1
#include <immintrin.h>
#else
#define OSTREVANE_X86_SIMD 0
#endif

namespace ostrevane::plugin::difference
{

namespace
{
inline float lagSum(const float* frame, int lag) noexcept
{
    float sum = 0.0f;
    for (int j = 0; j < windowLength; ++j)
    {
        const float d = frame[j] - frame[j + lag];
        sum += d * d;
    }
    return sum;
}

#if OSTREVANE_X86_SIMD
// Four accumulators of four lags each: independent dependency chains hide the adder's latency.
void sse2Lags16(const float* frame, float* difference, int lag) noexcept
{
    __m128 acc0 = _mm_setzero_ps();
    __m128 acc1 = _mm_setzero_ps();
    __m128 acc2 = _mm_setzero_ps();
    __m128 acc3 = _mm_setzero_ps();
    const float* shifted = frame + lag;
    for (int j = 0; j < windowLength; ++j)
    {
        const __m128 x = _mm_set1_ps(frame[j]);
        const __m128 d0 = _mm_sub_ps(x, _mm_loadu_ps(shifted + j));
        const __m128 d1 = _mm_sub_ps(x, _mm_loadu_ps(shifted + j + 4));
        const __m128 d2 = _mm_sub_ps(x, _mm_loadu_ps(shifted + j + 8));
        const __m128 d3 = _mm_sub_ps(x, _mm_loadu_ps(shifted + j + 12));
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(d0, d0));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(d1, d1));
        acc2 = _mm_add_ps(acc2, _mm_mul_ps(d2, d2));
        acc3 = _mm_add_ps(acc3, _mm_mul_ps(d3, d3));
    }
    _mm_storeu_ps(difference + lag, acc0);
    _mm_storeu_ps(difference + lag + 4, acc1);
    _mm_storeu_ps(difference + lag + 8, acc2);
    _mm_storeu_ps(difference + lag + 12, acc3);
}

void sse2Lags4(const float* frame, float* difference, int lag) noexcept
{
    __m128 acc = _mm_setzero_ps();
    const float* shifted = frame + lag;
    for (int j = 0; j < windowLength; ++j)
    {
        const __m128 d = _mm_sub_ps(_mm_set1_ps(frame[j]), _mm_loadu_ps(shifted + j));
        acc = _mm_add_ps(acc, _mm_mul_ps(d, d));
    }
    _mm_storeu_ps(difference + lag, acc);
}

__attribute__((target("avx"))) void avxLags32(const float* frame, float* difference, int lag) noexcept
{
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    __m256 acc2 = _mm256_setzero_ps();
    __m256 acc3 = _mm256_setzero_ps();
    const float* shifted = frame + lag;
    for (int j = 0; j < windowLength; ++j)
    {
        const __m256 x = _mm256_broadcast_ss(frame + j);
        const __m256 d0 = _mm256_sub_ps(x, _mm256_loadu_ps(shifted + j));
        const __m256 d1 = _mm256_sub_ps(x, _mm256_loadu_ps(shifted + j + 8));
        const __m256 d2 = _mm256_sub_ps(x, _mm256_loadu_ps(shifted + j + 16));
        const __m256 d3 = _mm256_sub_ps(x, _mm256_loadu_ps(shifted + j + 24));
        acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(d0, d0));
        acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(d1, d1));
        acc2 = _mm256_add_ps(acc2, _mm256_mul_ps(d2, d2));
        acc3 = _mm256_add_ps(acc3, _mm256_mul_ps(d3, d3));
    }
    _mm256_storeu_ps(difference + lag, acc0);
    _mm256_storeu_ps(difference + lag + 8, acc1);
    _mm256_storeu_ps(difference + lag + 16, acc2);
    _mm256_storeu_ps(difference + lag + 24, acc3);
}

__attribute__((target("avx"))) void avxLags8(const float* frame, float* difference, int lag) noexcept
{
    __m256 acc = _mm256_setzero_ps();
    const float* shifted = frame + lag;
    for (int j = 0; j < windowLength; ++j)
    {
        const __m256 d = _mm256_sub_ps(_mm256_broadcast_ss(frame + j), _mm256_loadu_ps(shifted + j));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(d, d));
    }
    _mm256_storeu_ps(difference + lag, acc);
}

// Lags that do not fill a whole vector fall back to narrower code, so no load reaches past the frame.
void sse2Range(const float* frame, float* difference, int lag, int endLag) noexcept
{
    for (; lag + 16 <= endLag; lag += 16)
        sse2Lags16(frame, difference, lag);
    for (; lag + 4 <= endLag; lag += 4)
        sse2Lags4(frame, difference, lag);
    for (; lag < endLag; ++lag)
        difference[lag] = lagSum(frame, lag);
}

__attribute__((target("avx"))) void avxRange(const float* frame, float* difference, int lag, int endLag) noexcept
{
    for (; lag + 32 <= endLag; lag += 32)
        avxLags32(frame, difference, lag);
    for (; lag + 8 <= endLag; lag += 8)
        avxLags8(frame, difference, lag);
    sse2Range(frame, difference, lag, endLag);
}
#endif
} // namespace

void computePlain(const float* frame, float* difference, int firstLag, int endLag) noexcept
{
    for (int lag = firstLag; lag < endLag; ++lag)
        difference[lag] = lagSum(frame, lag);
}

void computeSse2(const float* frame, float* difference, int firstLag, int endLag) noexcept
{
#if OSTREVANE_X86_SIMD
    sse2Range(frame, difference, firstLag, endLag);
#else
    computePlain(frame, difference, firstLag, endLag);
#endif
}

void computeAvx(const float* frame, float* difference, int firstLag, int endLag) noexcept
{
#if OSTREVANE_X86_SIMD
    avxRange(frame, difference, firstLag, endLag);
#else
    computePlain(frame, difference, firstLag, endLag);
#endif
}

bool sse2Supported() noexcept
{
#if OSTREVANE_X86_SIMD
    return true;
#else
    return false;
#endif
}

bool avxSupported() noexcept
{
#if OSTREVANE_X86_SIMD
    // The OS must also save the upper register halves; the builtin checks OSXSAVE and XCR0 for "avx".
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

void computeFast(const float* frame, float* difference, int firstLag, int endLag) noexcept
{
#if OSTREVANE_X86_SIMD
    if (avxSupported())
        avxRange(frame, difference, firstLag, endLag);
    else
        sse2Range(frame, difference, firstLag, endLag);
#else
    computePlain(frame, difference, firstLag, endLag);
#endif
}

} // namespace ostrevane::plugin::difference
