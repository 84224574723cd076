#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrevane::plugin
{

// One halving of the sample rate: a linear-phase half-band low-pass (47 taps, Kaiser window, about 80 dB of
// stop-band rejection from 0.305 of the input rate), evaluated only for every second input sample.
class HalfBandDecimator
{
public:
    static constexpr int length = 47;
    static constexpr int centre = length / 2; // 23, odd: the outermost taps are non-zero
    static constexpr int pairs = (centre + 1) / 2;

    HalfBandDecimator();

    void reset() noexcept;

    // Takes one input sample; returns true, with the filtered sample in out, on every second one.
    bool push(float x, float& out) noexcept
    {
        writeIndex = writeIndex == 0 ? length - 1 : writeIndex - 1;
        // Written twice so that the newest `length` samples always lie in one run from writeIndex on.
        history[static_cast<std::size_t>(writeIndex)] = x;
        history[static_cast<std::size_t>(writeIndex + length)] = x;
        outputDue = !outputDue;
        if (!outputDue)
            return false;
        out = filtered();
        return true;
    }

    // The odd-indexed taps h[centre ± (2i + 1)], i = 0..pairs - 1; the centre tap is 0.5 and the even ones are 0.
    const std::array<float, pairs>& getPairCoefficients() const noexcept { return pairCoefficients; }

private:
    float filtered() const noexcept
    {
        const float* newest = history.data() + writeIndex; // newest[j] is the sample j steps back
        float sum = 0.5f * newest[centre];
        for (int i = 0; i < pairs; ++i)
        {
            const int offset = 2 * i + 1;
            sum += pairCoefficients[static_cast<std::size_t>(i)] * (newest[centre - offset] + newest[centre + offset]);
        }
        return sum;
    }

    std::array<float, pairs> pairCoefficients{};
    std::array<float, 2 * length> history{};
    int32_t writeIndex = 0;
    bool outputDue = true; // toggled before each sample: the second, fourth, ... sample gives an output
};

// Brings the mono input of a high-rate session down to the rate the analysis is tuned for (44.1 to 48 kHz), so
// that its sample-counted windows, lag range and time constants mean at 96 or 192 kHz what they mean at 48 kHz.
// Up to 50 kHz it passes every sample through untouched; above, it halves the rate one to four times, whichever
// brings it nearest to 44.1..48 kHz.
class AnalysisDecimator
{
public:
    static constexpr int maxStages = 4;

    // The decimation factor for a host rate: 1 up to 50 kHz, otherwise 2, 4, 8 or 16.
    static int factorFor(double sampleRate) noexcept;

    void prepare(double sampleRate) noexcept;

    int getFactor() const noexcept { return 1 << stageCount; }
    double getAnalysisRate() const noexcept { return analysisRate; }

    // Takes one host-rate sample; returns true, with the analysis-rate sample in out, once per factor samples.
    bool push(float x, float& out) noexcept
    {
        float sample = x;
        for (int i = 0; i < stageCount; ++i)
            if (!stages[static_cast<std::size_t>(i)].push(sample, sample))
                return false;
        out = sample;
        return true;
    }

private:
    std::array<HalfBandDecimator, maxStages> stages;
    int stageCount = 0;
    double analysisRate = 44100.0;
};

} // namespace ostrevane::plugin
