/*
 * Checks how ResonatorBank folds, clamps and drifts its partials, and how a single PartialFilter
 * passes and glides. The bank tests tune a prepared bank and work back from each filter's target
 * coefficient to a frequency, so no audio has to run and no glide blurs the result. The filter
 * tests push samples through a bare filter and read its output or its current coefficient. Each
 * test builds its own objects, so none depends on state left by another.
 */
#include "dsp/ResonatorBank.h"
#include "TestSignals.h"
#include "dsp/ParkMiller.h"
#include "dsp/PartialFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

using namespace ostrevane::plugin;

namespace
{
constexpr double rate48k = 48000.0;
// Mode numbers as tune() takes them. Before any octave lift the four partials sit at 1, 2, 3, 4
// times the fundamental in mode 0, at 1, 1, 1, 1 in mode 1, at 2, 2, 4, 4 in mode 2 and at 3, 4,
// 5, 6 in mode 3.
constexpr uint8_t natural = 0;
constexpr uint8_t fundamentalMode = 1;
constexpr uint8_t octave = 2;
constexpr uint8_t upperHarmonic = 3;

// The centre frequency a filter is tuned to, recovered from its coefficient target.
double centre(const PartialFilter& filter, double rate)
{
    // Inverts g = tan(pi * f / rate), so the rate must be the one the filter was tuned with.
    return std::atan(static_cast<double>(filter.getGTarget())) * rate / M_PI;
}

ResonatorBank preparedBank(double rate = rate48k)
{
    ResonatorBank bank;
    bank.prepare(rate);
    bank.setControls(0.0f, 0.0f); // no detune
    return bank;
}
} // namespace

TEST(ResonatorBank, PartialsFoldIntoTheirBandByHarmonicMode)
{
    struct Case
    {
        const char* what;
        float fundamental;
        uint8_t mode;
        std::array<double, 4> frequencies;
        // Octaves each partial is lifted: 82.41 Hz with shift 2 is 82.41 * 4 = 329.64 Hz.
        std::array<int, 4> shifts;
    };
    const Case cases[] = {
        {"Natural, low E", 82.41f, natural, {329.64, 329.64, 494.46, 329.64}, {2, 1, 1, 0}},
        {"Natural, A2", 110.0f, natural, {440.0, 440.0, 330.0, 440.0}, {2, 1, 0, 0}},
        {"Natural, A4 is never lowered", 440.0f, natural, {440.0, 880.0, 1320.0, 1760.0}, {0, 0, 0, 0}},
        {"Upper Harmonic", 110.0f, upperHarmonic, {330.0, 440.0, 550.0, 660.0}, {0, 0, 0, 0}},
        {"Octave", 196.0f, octave, {392.0, 392.0, 784.0, 784.0}, {0, 0, 0, 0}},
        {"Fundamental", 110.0f, fundamentalMode, {440.0, 440.0, 440.0, 440.0}, {2, 2, 2, 2}},
        {"unknown modes play Natural", 110.0f, 9, {440.0, 440.0, 330.0, 440.0}, {2, 1, 0, 0}},
    };
    for (const auto& c : cases)
    {
        // A fresh bank per case, because tune() depends on the shifts left by the previous call.
        auto bank = preparedBank();
        bank.tune(c.fundamental, c.mode);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(centre(bank.getFilter(i), rate48k), c.frequencies[static_cast<size_t>(i)], 0.02)
                << c.what << ", partial " << i;
            EXPECT_EQ(bank.getOctaveShift(i), c.shifts[static_cast<size_t>(i)]) << c.what << ", partial " << i;
        }
    }
}

TEST(ResonatorBank, FoldingIsHysteretic)
{
    auto bank = preparedBank();
    // The order matters: one bank carries its shift from step to step. At 300 Hz it still doubles
    // to 600, at 320 Hz it drops the lift, and at 100 Hz it lifts two octaves to 400.
    const std::pair<float, double> sweep[] = {{160.0f, 320.0}, {200.0f, 400.0}, {300.0f, 600.0}, {320.0f, 320.0},
                                              {200.0f, 400.0}, {150.0f, 300.0}, {100.0f, 400.0}};
    for (const auto& [fundamental, expected] : sweep)
    {
        bank.tune(fundamental, fundamentalMode);
        EXPECT_NEAR(centre(bank.getFilter(0), rate48k), expected, 0.02) << fundamental << " Hz";
    }
}

TEST(ResonatorBank, PartialFrequenciesAreClamped)
{
    struct Case
    {
        float fundamental;
        double expected;
    };
    // Four octaves lift 10 Hz to 160 Hz; 2 Hz only reaches 32 Hz and is held at 60 Hz; the top is 0.45 x rate.
    for (const Case c : {Case{10.0f, 160.0}, Case{2.0f, 60.0}, Case{30000.0f, 21600.0}})
    {
        auto bank = preparedBank();
        bank.tune(c.fundamental, fundamentalMode);
        EXPECT_NEAR(centre(bank.getFilter(0), rate48k), c.expected, 0.05) << c.fundamental << " Hz";
    }
}

TEST(ResonatorBank, DriftDrawsFourValuesPerBlockAcrossPrepares)
{
    auto bank = preparedBank();
    // Must equal the bank's own seed, or the states differ from the first block.
    ParkMiller reference(0x1E3779BAu);
    for (int block = 0; block < 3; ++block)
    {
        bank.advanceDrift(512);
        for (int draw = 0; draw < 4; ++draw)
            reference.next();
        EXPECT_EQ(bank.getRandomState(), reference.getState());
    }
    bank.prepare(44100.0); // no reseed
    EXPECT_EQ(bank.getRandomState(), reference.getState());
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(bank.getDrift(i), 0.0f);
        EXPECT_EQ(bank.getOctaveShift(i), 0);
    }
}

TEST(PartialFilter, UnityGainAtTheCentreOnly)
{
    struct Case
    {
        double frequency;
        float minGain;
        float maxGain;
    };
    // A second-order band-pass with Q 15 has gain 1 / sqrt(1 + (15 * (f/f0 - f0/f))^2): about 0.18
    // at 1200 Hz and 0.044 at 500 Hz.
    for (const Case c : {Case{1000.0, 0.99f, 1.01f}, Case{1200.0, 0.1f, 0.25f}, Case{500.0, 0.0f, 0.06f}})
    {
        PartialFilter filter;
        filter.setParameters(1000.0f, 15.0f, rate48k);
        const auto input = ostrevane::plugin::test::sine(c.frequency, rate48k, 48000, 1.0f);
        float peak = 0.0f;
        for (size_t i = 0; i < input.size(); ++i)
        {
            const float y = filter.processSample(input[i]);
            // Only the second half counts, after the onset transient has died away.
            if (i > input.size() / 2)
                peak = std::max(peak, std::fabs(y));
        }
        EXPECT_GE(peak, c.minGain) << c.frequency << " Hz";
        EXPECT_LE(peak, c.maxGain) << c.frequency << " Hz";
    }
}

TEST(PartialFilter, FirstTuningSnapsLaterOnesGlideAndResetSilences)
{
    PartialFilter filter;
    EXPECT_EQ(filter.getG(), 0.1f);
    filter.setParameters(1000.0f, 15.0f, rate48k);
    const float tuned = filter.getG();
    EXPECT_EQ(tuned, filter.getGTarget());
    EXPECT_FLOAT_EQ(filter.getK(), 1.0f / 15.0f);

    filter.setParameters(2000.0f, 15.0f, rate48k);
    // A later tuning moves only the target; processSample() then advances the coefficient.
    EXPECT_EQ(filter.getG(), tuned);
    for (int i = 0; i < 48; ++i)
        filter.processSample(1.0f);
    // One millisecond of an 8 ms glide.
    const float covered = (filter.getG() - tuned) / (filter.getGTarget() - tuned);
    // 48 samples are 1 ms, so the glide has covered 1 - exp(-1/8), about 0.118 of the way.
    EXPECT_NEAR(covered, 1.0f - std::exp(-0.125f), 1e-4f);

    filter.reset();
    // The ones fed in above would still ring here if reset() kept the filter's state.
    EXPECT_EQ(filter.processSample(0.0f), 0.0f);
    EXPECT_TRUE(filter.isInitialised());
}
