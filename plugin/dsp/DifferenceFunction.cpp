#include "dsp/DifferenceFunction.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define OSTREVANE_X86_SIMD 1
#include <immintrin.h>
#else
#define OSTREVANE_X86_SIMD 0
#endif

#include <atomic>

namespace ostrevane::plugin::difference
{

namespace
{
std::atomic<Kernel> fastKernelOverride{nullptr};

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

// Lanes lags from lag on, written to out; Lanes / 8 accumulators of eight lags each: the broadcast of frame[j] and the
// loop's own instructions are shared by many lags, and the independent chains hide the adder's latency. Each lane still
// adds its squares one j after the other, exactly as the plain loop does.
template <int Lanes>
__attribute__((target("avx"))) inline void avxLags(const float* frame, int lag, float* out) noexcept
{
    constexpr int vectors = Lanes / 8;
    __m256 acc[vectors];
    for (int v = 0; v < vectors; ++v)
        acc[v] = _mm256_setzero_ps();
    const float* shifted = frame + lag;
#pragma GCC unroll 2
    for (int j = 0; j < windowLength; ++j)
    {
        const __m256 x = _mm256_broadcast_ss(frame + j);
        for (int v = 0; v < vectors; ++v)
        {
            const __m256 d = _mm256_sub_ps(x, _mm256_loadu_ps(shifted + j + 8 * v));
            acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(d, d));
        }
    }
    for (int v = 0; v < vectors; ++v)
        _mm256_storeu_ps(out + 8 * v, acc[v]);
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
    for (; lag + 64 <= endLag; lag += 64)
        avxLags<64>(frame, lag, difference + lag);
    for (; lag + 32 <= endLag; lag += 32)
        avxLags<32>(frame, lag, difference + lag);
    for (; lag + 8 <= endLag; lag += 8)
        avxLags<8>(frame, lag, difference + lag);
    if (lag < endLag && endLag - 8 >= 1)
    {
        // The last few lags: one vector of the eight lags ending at endLag, of which only the new ones are kept.
        // The lanes are independent, so they are the same numbers as narrower code would give.
        alignas(32) float last[8];
        avxLags<8>(frame, endLag - 8, last);
        for (; lag < endLag; ++lag)
            difference[lag] = last[lag - (endLag - 8)];
        return;
    }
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

void overrideFastKernel(Kernel kernel) noexcept
{
    fastKernelOverride.store(kernel, std::memory_order_relaxed);
}

void computeFast(const float* frame, float* difference, int firstLag, int endLag) noexcept
{
    if (const auto kernel = fastKernelOverride.load(std::memory_order_relaxed))
    {
        kernel(frame, difference, firstLag, endLag);
        return;
    }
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
