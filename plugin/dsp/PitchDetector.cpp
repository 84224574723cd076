/*
 * Estimates pitch from a ring of recent samples in steps small enough to share among audio blocks.
 * beginAnalysis freezes the ring into a frame, repeated advance calls fill the difference function
 * lag by lag, and the call that completes the last lag also evaluates it. Evaluation turns the
 * best dip into a frequency, commitEstimate decides whether the committed pitch may follow, and
 * harmonicCheck picks the octave to report. The frame must stay unchanged until then, because the
 * octave check reads it again.
 */
#include "dsp/PitchDetector.h"

#include "dsp/DifferenceFunction.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#define OSTREVANE_SSE 1
#include <emmintrin.h>
#else
#define OSTREVANE_SSE 0
#endif

namespace ostrevane::plugin
{

namespace
{
// The single-precision 11.6 ms, widened: the hop and the lag budget both derive from it.
constexpr double hopMilliseconds = static_cast<double>(11.6f);

// Goertzel state after the windowed frame (s1 the last value, s2 the one before) for four coefficients k = 2 cos (w):
// s = frame[n] * window[n] + k * s1 - s2 for every n.
void goertzel(const std::array<float, PitchDetector::ringSize>& frame,
              const std::array<float, PitchDetector::ringSize>& window, const std::array<float, 4>& k,
              std::array<float, 4>& s1, std::array<float, 4>& s2) noexcept
{
#if OSTREVANE_SSE
    // All four frequencies at once, one per lane; each lane does the scalar recursion's operations in its order.
    const __m128 kv = _mm_loadu_ps(k.data());
    __m128 v1 = _mm_setzero_ps();
    __m128 v2 = _mm_setzero_ps();
    for (size_t n = 0; n < frame.size(); ++n)
    {
        const __m128 x = _mm_set1_ps(frame[n] * window[n]);
        // The subtraction comes last, as in the scalar branch, because another order could round
        // differently.
        const __m128 v = _mm_sub_ps(_mm_add_ps(x, _mm_mul_ps(kv, v1)), v2);
        v2 = v1;
        v1 = v;
    }
    _mm_storeu_ps(s1.data(), v1);
    _mm_storeu_ps(s2.data(), v2);
#else
    for (size_t c = 0; c < k.size(); ++c)
    {
        float a = 0.0f;
        float b = 0.0f;
        for (size_t n = 0; n < frame.size(); ++n)
        {
            const float v = frame[n] * window[n] + k[c] * a - b;
            b = a;
            a = v;
        }
        s1[c] = a;
        s2[c] = b;
    }
#endif
}
} // namespace

int computeHopSamples(double sampleRate) noexcept
{
    // The cast drops the fraction: 48 kHz gives 556 samples, 44.1 kHz gives 511.
    return static_cast<int>(sampleRate * (hopMilliseconds / 1000.0));
}

int computeLagsPerBlock(double sampleRate, int maxBlock) noexcept
{
    const double blockMs = static_cast<double>(maxBlock) * 1000.0 / sampleRate;
    if (!(blockMs > 0.0))
        return 16; // no block size announced: the smallest budget
    const double hopsPerBlock = hopMilliseconds / blockMs;
    // A block longer than a hop must do the whole analysis at once, hence the floor of one hop.
    // With 128 samples at 48 kHz there are 4.35 blocks per hop, which gives 236 lags per block.
    const double lags = std::ceil(1024.0 / std::max(hopsPerBlock, 1.0));
    return static_cast<int>(std::clamp(lags, 16.0, 1024.0));
}

void PitchDetector::prepare(double rate) noexcept
{
    sampleRate = rate;
    ring.fill(0.0f);
    frame.fill(0.0f);
    difference.fill(0.0f);
    normalisedDifference.fill(0.0f);
    writeIndex = 0;
    confidence = 0.0f;
    stage = AnalysisStage::Waiting;
    nextLag = 1;
    result.reset();
    currentPitch = 0.0f;
    clearCandidate();
    // Symmetric Hann window, zero at both ends.
    for (int n = 0; n < ringSize; ++n)
        window[static_cast<size_t>(n)] = 0.5f - 0.5f * std::cos(static_cast<float>(n) * 6.2831855f / 2047.0f);
}

void PitchDetector::beginAnalysis() noexcept
{
    // writeIndex points at the oldest sample, so copying from there and then wrapping puts the
    // frame in time order. With writeIndex 500, ring entries 500..2047 land at 0..1547 and entries
    // 0..499 at 1548..2047. push can go on filling the ring meanwhile.
    const auto split = static_cast<size_t>(writeIndex);
    std::copy(ring.begin() + static_cast<std::ptrdiff_t>(split), ring.end(), frame.begin());
    std::copy(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(split),
              frame.begin() + static_cast<std::ptrdiff_t>(ringSize - split));
    nextLag = 1;
    stage = AnalysisStage::Computing;
}

bool PitchDetector::advance(int maxLags) noexcept
{
    if (stage == AnalysisStage::Waiting)
        return false;
    if (stage == AnalysisStage::Computing)
    {
        // Clamping the budget first keeps the sum from overflowing for huge requests.
        const int budget = std::clamp(maxLags, 1, lagLimit);
        // The end is exclusive and becomes the next start. A budget of 236 moves nextLag through
        // 237, 473, 709 and 945 to 1024, so the fifth call finishes.
        const int end = std::min(nextLag + budget, lagLimit);
        difference::computeFast(frame.data(), difference.data(), nextLag, end);
        nextLag = end;
        if (end < lagLimit)
            return false;
        stage = AnalysisStage::Evaluating;
    }
    evaluate();
    stage = AnalysisStage::Waiting;
    return true;
}

// Makes the next usable estimate commit at once instead of having to agree with the old pitch. The
// last result and confidence remain until another analysis ends.
void PitchDetector::clearPitchHistory() noexcept
{
    currentPitch = 0.0f;
    clearCandidate();
}

void PitchDetector::evaluate() noexcept
{
    // Cumulative-mean normalisation; lags before the first non-zero difference give 0/0, which no test below
    // accepts as a dip.
    normalisedDifference[0] = 1.0f;
    float sum = 0.0f;
    for (int lag = 1; lag < lagLimit; ++lag)
    {
        const auto i = static_cast<size_t>(lag);
        sum += difference[i];
        normalisedDifference[i] = static_cast<float>(lag) * difference[i] / sum;
    }

    // At very low rates the shortest period would be lag 0; the dip test needs a left neighbour.
    const int minLag = std::max(static_cast<int>(sampleRate * (1.0 / 1400.0)), 1);
    // The cap keeps nd[i + 1] within the computed lags. At 48 kHz the search covers lags 34..799;
    // at 96 kHz the cap applies, and the lowest pitch found is about 94 Hz.
    const int maxLag = std::min(static_cast<int>(sampleRate * (1.0 / 60.0)), lagLimit - 1);
    const auto& nd = normalisedDifference;

    int dip = -1;
    // Takes the first deep dip rather than the deepest, because multiples of the period dip as
    // well and would read as lower octaves.
    for (int lag = minLag; lag < maxLag; ++lag)
    {
        const auto i = static_cast<size_t>(lag);
        if (nd[i] < 0.15f && nd[i] <= nd[i - 1] && nd[i] <= nd[i + 1])
        {
            dip = lag;
            break;
        }
    }
    if (dip < 0)
    {
        // Without a clear dip the smallest value below 1 serves. It need not be a local minimum,
        // which is one reason the offset below is clamped.
        float smallest = 1.0f;
        for (int lag = minLag; lag < maxLag; ++lag)
        {
            const auto i = static_cast<size_t>(lag);
            if (nd[i] < smallest)
            {
                smallest = nd[i];
                dip = lag;
            }
        }
    }

    if (dip < 0)
    {
        confidence = 0.0f;
        result = heldPitch();
        return;
    }

    const auto i = static_cast<size_t>(dip);
    const float s0 = nd[i];
    const float sMinus = nd[i - 1];
    const float sPlus = nd[i + 1];
    // Vertex of the parabola through the three points, as an offset from the dip. Values 0.2, 0.1
    // and 0.14 give -0.06 / -0.28 = 0.21, towards the lower neighbour. The tiny term avoids 0/0 on
    // a flat stretch.
    float delta = (sPlus - sMinus) / (2.0f * (2.0f * s0 - sPlus - sMinus) + 0.000000001f);
    if (!(delta >= -1.0f))
        delta = -1.0f; // also a non-number
    else if (delta > 1.0f)
        delta = 1.0f;
    float conf = 1.0f - s0;
    if (!(conf >= 0.0f))
        conf = 0.0f; // also a non-number
    else if (conf > 1.0f)
        conf = 1.0f;
    confidence = conf;

    // A weak dip leaves the committed pitch and any pending candidate untouched.
    if (confidence < 0.35f)
    {
        result = heldPitch();
        return;
    }

    const float period = static_cast<float>(dip) + delta;
    const auto estimate = static_cast<float>(sampleRate / static_cast<double>(period));
    if (!(std::isfinite(estimate) && estimate > 0.0f))
    {
        // Only possible for a period below one sample; a present pitch must stay above 0.
        result = heldPitch();
        return;
    }
    commitEstimate(estimate);
    // Only the reported value is moved by octaves; currentPitch keeps the committed one, so later
    // estimates are still compared with that.
    result = harmonicCheck(currentPitch);
}

void PitchDetector::commitEstimate(float estimate) noexcept
{
    float f = estimate;
    if (currentPitch <= 0.0f)
    {
        currentPitch = f;
        clearCandidate();
        return;
    }

    // Octave errors are folded towards the committed pitch first: with 110 Hz committed, an
    // estimate of 220 Hz becomes 110 and counts as agreement.
    const float m = currentPitch;
    while (f > 1.5f * m)
        f *= 0.5f;
    while (f < 0.67f * m)
        f *= 2.0f;

    if (std::fabs(f - m) <= 0.06f * m)
    {
        // Going half the way smooths jitter: 110 Hz and an estimate of 112 Hz give 111 Hz.
        currentPitch = m + 0.5f * (f - m);
        clearCandidate();
    }
    else if (candidatePitch > 0.0f && std::fabs(f - candidatePitch) <= 0.06f * candidatePitch)
    {
        // A real note change needs a second estimate within 6% of the first. Agreement with the
        // committed pitch in between discards the candidate, so a single outlier never moves the
        // pitch.
        ++candidateCount;
        if (candidateCount >= 2)
        {
            currentPitch = f;
            clearCandidate();
        }
    }
    else
    {
        candidatePitch = f;
        candidateCount = 1;
    }
}

// Corrects a pitch committed too low by measuring the frame's power at 1, 2, 4 and 8 times the
// pitch, up to 1400 Hz. If 55 Hz was committed but the energy starts at 110 Hz, it returns 110.
float PitchDetector::harmonicCheck(float pitch) const noexcept
{
    std::array<float, 4> candidates{};
    std::array<float, 4> powers{};
    int count = 0;
    const float multiples[] = {1.0f, 2.0f, 4.0f, 8.0f};
    for (const float multiple : multiples)
    {
        const float a = multiple * pitch;
        if (a > 1400.0f)
            break;
        candidates[static_cast<size_t>(count++)] = a;
    }
    if (count == 0)
        return pitch;

    const float radiansPerHz = 6.2831855f / static_cast<float>(sampleRate);
    std::array<float, 4> k{};
    for (int c = 0; c < count; ++c)
        k[static_cast<size_t>(c)] = 2.0f * std::cos(radiansPerHz * candidates[static_cast<size_t>(c)]);
    std::array<float, 4> s1{};
    std::array<float, 4> s2{};
    // Unused slots have a coefficient of 0 and are computed too, but only the first count results
    // are read.
    goertzel(frame, window, k, s1, s2);

    float maxPower = 0.0f;
    for (int c = 0; c < count; ++c)
    {
        const auto i = static_cast<size_t>(c);
        // Squared magnitude at the candidate frequency; the phase is not needed, so no complex
        // arithmetic is either.
        const float power = s1[i] * s1[i] + s2[i] * s2[i] - k[i] * s1[i] * s2[i];
        powers[i] = power;
        if (power > maxPower)
            maxPower = power;
    }
    if (maxPower <= 0.0f)
        return pitch;
    // The lowest candidate with at least 5% of the strongest power wins, so a loud overtone does
    // not displace a weaker fundamental.
    for (int c = 0; c < count; ++c)
        if (powers[static_cast<size_t>(c)] >= 0.05f * maxPower)
            return candidates[static_cast<size_t>(c)];
    return pitch;
}

} // namespace ostrevane::plugin
