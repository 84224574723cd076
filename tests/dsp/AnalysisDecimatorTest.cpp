/*
 * Checks the decimator in front of the pitch analysis in three ways: the factor chosen for a rate,
 * its output against a slow convolution written out here, and its gain at single frequencies. The
 * last two feed it through one helper that prepares a new decimator for each signal, so no filter
 * state carries over from one case to the next.
 */
#include "dsp/AnalysisDecimator.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace ostrevane::plugin;

namespace
{
// Runs a signal through a freshly prepared decimator, in blocks of varying length as a host would send it.
std::vector<float> decimate(double rate, const std::vector<float>& input)
{
    AnalysisDecimator decimator;
    decimator.prepare(rate);
    std::vector<float> out;
    size_t position = 0;
    for (int block = 0; position < input.size(); ++block)
    {
        // Lengths run 1, 38, 75 and so on up to at most 300; the leading 1 makes sure each pass
        // moves forward, and the minimum cuts the last block to what is left.
        const size_t n = std::min<size_t>(static_cast<size_t>(1 + (block * 37) % 300), input.size() - position);
        for (size_t i = 0; i < n; ++i)
        {
            float y = 0.0f;
            if (decimator.push(input[position + i], y))
                out.push_back(y);
        }
        position += n;
    }
    return out;
}

// Root mean square over the second half of a signal, once the filter has filled.
double settledRms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (size_t i = x.size() / 2; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    // The divisor is the number of samples summed, which for an odd length is one more than half
    // rounded down.
    return std::sqrt(sum / static_cast<double>(x.size() - x.size() / 2));
}
} // namespace

TEST(AnalysisDecimator, FactorBringsTheRateNearestTo44To48Kilohertz)
{
    struct Case
    {
        double rate;
        int factor;
    };
    // For example 176400 / 4 = 44100 and 768000 / 16 = 48000. Rates below the range keep factor 1,
    // and so must zero and NaN, which prepare() has to accept as well.
    for (const auto& c :
         {Case{8000.0, 1}, Case{22050.0, 1}, Case{44100.0, 1}, Case{48000.0, 1}, Case{50000.0, 1}, Case{64000.0, 2},
          Case{88200.0, 2}, Case{96000.0, 2}, Case{128000.0, 2}, Case{176400.0, 4}, Case{192000.0, 4},
          Case{352800.0, 8}, Case{384000.0, 8}, Case{768000.0, 16}, Case{0.0, 1}, Case{std::nan(""), 1}})
    {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(AnalysisDecimator::factorFor(c.rate), c.factor);
        AnalysisDecimator decimator;
        decimator.prepare(c.rate);
        EXPECT_EQ(decimator.getFactor(), c.factor);
    }
}

// The cascade of half-band stages is the plain convolution with each stage's full 47-tap kernel, keeping every
// second sample, stage after stage.
TEST(AnalysisDecimator, EqualsPlainConvolutionAndKeepsOneSampleInFactor)
{
    const HalfBandDecimator stage;
    std::vector<double> kernel(HalfBandDecimator::length, 0.0);
    // Apart from the centre only taps at odd distances from it are filled in; the others stay
    // zero, as in any half-band filter.
    kernel[HalfBandDecimator::centre] = 0.5;
    for (int i = 0; i < HalfBandDecimator::pairs; ++i)
    {
        const auto c = static_cast<double>(stage.getPairCoefficients()[static_cast<size_t>(i)]);
        kernel[static_cast<size_t>(HalfBandDecimator::centre - (2 * i + 1))] = c;
        kernel[static_cast<size_t>(HalfBandDecimator::centre + (2 * i + 1))] = c;
    }
    double dc = 0.0;
    for (const double h : kernel)
        dc += h;
    // The taps must sum to one, or each stage would change the level of the signal.
    EXPECT_NEAR(dc, 1.0, 1e-6);

    const auto plainHalving = [&](const std::vector<double>& x)
    {
        std::vector<double> y;
        for (size_t n = 1; n < x.size(); n += 2) // an output after every second input
        {
            double sum = 0.0;
            // Stops at the first input sample: what came before it counts as silence, like the
            // empty history of a new decimator.
            for (size_t k = 0; k < kernel.size() && k <= n; ++k)
                sum += kernel[k] * x[n - k];
            y.push_back(sum);
        }
        return y;
    };

    std::vector<float> input(4003);
    uint32_t seed = 12345u;
    for (auto& v : input)
    {
        // A fixed seed gives the same noise on each run. The upper 24 bits, 0 to 16777215, fit a
        // float exactly and are scaled to -1 up to just below 1.
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    for (const double rate : {96000.0, 192000.0, 384000.0})
    {
        SCOPED_TRACE(rate);
        const auto decimated = decimate(rate, input);
        std::vector<double> expected(input.begin(), input.end());
        // One halving per factor of two: for factor 8 the 4003 samples become 2001, 1000 and 500,
        // the same as 4003 / 8 rounded down.
        for (int factor = AnalysisDecimator::factorFor(rate); factor > 1; factor /= 2)
            expected = plainHalving(expected);
        ASSERT_EQ(decimated.size(), input.size() / static_cast<size_t>(AnalysisDecimator::factorFor(rate)));
        ASSERT_EQ(decimated.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(decimated[i], expected[i], 2e-6) << i;
    }
}

// What the analysis hears: the guitar's band unchanged, anything that would fold into it 80 dB down.
TEST(AnalysisDecimator, PassesTheGuitarBandAndRejectsWhatWouldAlias)
{
    struct Case
    {
        double rate, frequency;
        double minDb, maxDb;
    };
    // The rejected tones would fold into the band at 48 kHz: 40000 Hz would land on 8000 Hz and
    // 47000 Hz on 1000 Hz, and from 192 kHz, 60000 Hz would land on 12000 Hz.
    const Case cases[] = {
        {96000.0, 82.4, -0.01, 0.01},       {96000.0, 1400.0, -0.01, 0.01},     {96000.0, 15000.0, -0.01, 0.01},
        {96000.0, 29500.0, -200.0, -75.0},  {96000.0, 40000.0, -200.0, -75.0},  {96000.0, 47000.0, -200.0, -75.0},
        {192000.0, 82.4, -0.01, 0.01},      {192000.0, 15000.0, -0.02, 0.02},   {192000.0, 29500.0, -200.0, -75.0},
        {192000.0, 60000.0, -200.0, -75.0}, {192000.0, 90000.0, -200.0, -75.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, a sine at " + std::to_string(c.frequency) + " Hz");
        const auto input = test::sine(c.frequency, c.rate, static_cast<int>(c.rate / 2), 0.5f);
        // The mean is per sample, so input and output compare directly although the output has
        // fewer samples.
        const double gainDb = 20.0 * std::log10(settledRms(decimate(c.rate, input)) / settledRms(input));
        EXPECT_GE(gainDb, c.minDb);
        EXPECT_LE(gainDb, c.maxDb);
    }
}
