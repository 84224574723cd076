/*
 * Checks the three stages that judge the input signal. The envelope follower turns samples into a
 * level, the steadiness meter turns that level into a value that nears 1 for a held note, and the
 * onset ducker moves a gain ramp block by block. Follower and meter run per sample, one feeding
 * the other, while the ducker is handed peak, steadiness, gate and sample count directly, so its
 * tests do not depend on the meter. Each object is prepared before its first sample, because
 * coefficients and counts come from the rate.
 */
#include "TestSignals.h"
#include "dsp/EnvelopeFollower.h"
#include "dsp/OnsetDucker.h"
#include "dsp/ParkMiller.h"
#include "dsp/SteadinessMeter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrevane::plugin;

namespace
{
constexpr double rate48k = 48000.0;
constexpr int blockSize = 512;
} // namespace

// Each coefficient is exp(-1 / (seconds * rate)): 0.005 s at 44100 Hz is 220.5 samples, 0.1 s is
// 4410.
TEST(EnvelopeFollower, CoefficientsFollowTheTimeConstants)
{
    EnvelopeFollower follower;
    follower.prepare(44100.0, 0.005f, 0.1f);
    EXPECT_FLOAT_EQ(follower.getAttackCoeff(), std::exp(-1.0f / 220.5f));
    EXPECT_FLOAT_EQ(follower.getReleaseCoeff(), std::exp(-1.0f / 4410.0f));
    EXPECT_EQ(follower.getEnvelope(), 0.0f);
}

TEST(EnvelopeFollower, RisesWithAttackFallsWithReleaseAndHoldsOnEqualInput)
{
    EnvelopeFollower follower;
    follower.prepare(44100.0, 0.005f, 0.1f);
    const float attack = follower.getAttackCoeff();
    const float release = follower.getReleaseCoeff();

    const float risen = follower.process(-1.0f); // rectified
    EXPECT_FLOAT_EQ(risen, 1.0f - attack);
    // Exact comparison on purpose: input equal to the envelope leaves a difference of zero, so
    // neither coefficient may move the value, whatever the input's sign.
    EXPECT_EQ(follower.process(risen), risen);
    EXPECT_EQ(follower.process(-risen), risen);
    EXPECT_FLOAT_EQ(follower.process(0.0f), risen + (0.0f - risen) * (1.0f - release));
}

TEST(SteadinessMeter, SteadySineClimbsTowardOneAndSilenceDecaysIt)
{
    constexpr double rate = 44100.0;
    EnvelopeFollower follower;
    SteadinessMeter meter;
    follower.prepare(rate, 0.005f, 0.1f);
    meter.prepare(rate);
    // 12.5 is 1 / 0.08 s, so the smoothing constant is 80 ms, or 3528 samples at this rate.
    EXPECT_FLOAT_EQ(meter.getSmoothingCoeff(), std::exp(-12.5f / 44100.0f));

    const auto note = test::sine(220.0, rate, static_cast<int>(rate * 2.0));
    std::vector<float> steadiness;
    for (const float x : note)
        steadiness.push_back(meter.process(follower.process(x)));

    const float settled = steadiness.back();
    EXPECT_GT(settled, 0.97f);
    EXPECT_LE(settled, 1.0f);

    // Silence: once the mean of the window falls below 0.001 the steadiness decays by the coefficient per sample.
    int samples = 0;
    while (meter.getRunningSum() / 4096.0f >= 0.001f)
    {
        meter.process(follower.process(0.0f));
        // Bounds the wait to 20 windows, so a running sum that never drains fails the test instead
        // of hanging it.
        ASSERT_LT(++samples, 20 * 4096);
    }
    for (int i = 0; i < 1000; ++i)
    {
        // Read in a statement of its own: process() changes the steadiness, and the order in which
        // macro arguments are evaluated must not matter.
        const float before = meter.getSteadiness();
        EXPECT_EQ(meter.process(follower.process(0.0f)), before * meter.getSmoothingCoeff());
    }
    EXPECT_LT(meter.getSteadiness(), settled);
}

TEST(SteadinessMeter, ConstantEnvelopeApproachesOneWithTheEightyMillisecondConstant)
{
    constexpr double rate = 44100.0;
    SteadinessMeter meter;
    meter.prepare(rate);
    // Once the window holds only the constant value the target is exactly 1.
    for (int i = 0; i < SteadinessMeter::windowSize; ++i)
        meter.process(0.5f);
    const float start = meter.getSteadiness();
    // Keeps the divisor below well away from zero; a meter already at 1 would make the ratio
    // meaningless.
    ASSERT_LT(start, 0.99f);
    for (int i = 0; i < static_cast<int>(0.08 * rate); ++i)
        meter.process(0.5f);
    // With a fixed target of 1 the remaining distance shrinks by the same factor per sample, so
    // 3528 samples leave exp(-1), about 0.368 of it.
    EXPECT_NEAR((1.0f - meter.getSteadiness()) / (1.0f - start), std::exp(-1.0f), 1e-3f);
}

TEST(SteadinessMeter, FluctuatingEnvelopeHasTargetZero)
{
    SteadinessMeter meter;
    meter.prepare(rate48k);
    float value = 0.0f;
    // Alternating 0 and 1: standard deviation equals the mean.
    for (int i = 0; i < 20000; ++i)
        value = meter.process((i / 64) % 2 == 0 ? 0.0f : 1.0f);
    // The 128-sample period divides the 4096-sample window, so a full window holds 2048 ones
    // wherever it starts: mean 0.5, deviation 0.5, and the target stays at 0 as it slides.
    EXPECT_LT(value, 0.01f);
}

// A burst far louder than any guitar (an upstream fault) leaves rounding residue in the running sums as large as a
// note's whole variance; once the burst has left the window the meter reads a steady note as a fresh meter does.
TEST(SteadinessMeter, SteadyNoteAfterALoudBurstReadsAsSteadyAgain)
{
    constexpr double rate = 48000.0;
    SteadinessMeter fresh, burst;
    fresh.prepare(rate);
    burst.prepare(rate);
    EnvelopeFollower freshFollower, burstFollower;
    freshFollower.prepare(rate, 0.005f, 0.1f);
    burstFollower.prepare(rate, 0.005f, 0.1f);
    for (int i = 0; i < 512; ++i)
        burst.process(burstFollower.process((i / 8) % 2 == 0 ? 1000.0f : -1000.0f));

    // The length matters: the burst lifts the envelope to about 880, and at the 0.1 s release it
    // takes some 0.75 s to sink to the note's level. The rest of the 1.5 s lets the window refill
    // and the steadiness settle.
    const auto note = test::sine(196.0, rate, static_cast<int>(rate * 1.5));
    for (const float x : note)
    {
        fresh.process(freshFollower.process(x));
        burst.process(burstFollower.process(x));
    }
    EXPECT_GT(fresh.getSteadiness(), 0.97f);
    EXPECT_NEAR(burst.getSteadiness(), fresh.getSteadiness(), 0.01f);
}

TEST(OnsetDucker, PrepareDerivesCountsFromTheRate)
{
    struct Case
    {
        double rate;
        int calmRequired;
        int retriggerWindow;
    };
    // The counts are truncated, not rounded: 0.22 * 44100 is 9702, but 0.22f lies just below 0.22,
    // which gives 9701. Rounding in prepare() would break these values.
    for (const Case c : {Case{44100.0, 9701, 19844}, Case{48000.0, 10559, 21599}})
    {
        OnsetDucker ducker;
        ducker.prepare(c.rate);
        EXPECT_EQ(ducker.getCalmRequired(), c.calmRequired);
        EXPECT_EQ(ducker.getRetriggerWindow(), c.retriggerWindow);
        // A fresh ducker starts with ten seconds of calm, far beyond the required count, so it
        // begins at full gain.
        EXPECT_EQ(ducker.getCalmSamples(), static_cast<int>(c.rate * 10.0));
        EXPECT_EQ(ducker.getRampEnd(), 1.0f);
        EXPECT_FALSE(ducker.isQuiet());
    }
}

TEST(OnsetDucker, NoteDucksWithFortyFiveMillisecondsAndRecoversAfterCalm)
{
    OnsetDucker ducker;
    ducker.prepare(rate48k);
    // Per-block factors: ducking multiplies the gain by exp(-512 / 2160), about 0.79; recovery
    // multiplies its distance from 1 by exp(-512 / 24000), about 0.98.
    const float duck = std::exp(-static_cast<float>(blockSize) / (0.045f * 48000.0f));
    const float recover = std::exp(-static_cast<float>(blockSize) / (0.5f * 48000.0f));

    // First loud block: the baseline is 0, so it is an onset and the gain starts to fall from 1.
    ducker.process(0.5f, 0.9f, 0.01f, blockSize);
    EXPECT_EQ(ducker.getSamplesSinceOnset(), 0);
    EXPECT_EQ(ducker.getRampStart(), 1.0f);
    EXPECT_FLOAT_EQ(ducker.getRampEnd(), duck);

    // The held note re-triggers until the baseline has caught up; after the last onset the gain keeps ducking
    // for 0.22 s of calm (21 blocks of 512 at 48 kHz), then recovers with 500 ms.
    int lastOnset = 0;
    int firstRecovery = -1;
    for (int block = 1; block < 200; ++block)
    {
        ducker.process(0.5f, 0.9f, 0.01f, blockSize);
        if (ducker.getSamplesSinceOnset() == 0)
            lastOnset = block;
        if (ducker.getRampEnd() > ducker.getRampStart())
        {
            if (firstRecovery < 0)
                firstRecovery = block;
            EXPECT_NEAR(1.0f - ducker.getRampEnd(), (1.0f - ducker.getRampStart()) * recover, 1e-6f) << block;
        }
        else
            EXPECT_FLOAT_EQ(ducker.getRampEnd(), ducker.getRampStart() * duck) << block;
        EXPECT_FALSE(ducker.isQuiet());
    }
    EXPECT_GT(lastOnset, 5);
    // 20 blocks are 10240 samples, short of the 10559 required; the 21st makes 10752 and starts
    // the recovery.
    EXPECT_EQ(firstRecovery, lastOnset + 21);
    EXPECT_GT(ducker.getRampEnd(), 0.9f);
}

TEST(OnsetDucker, UnsteadyBlocksKeepTheToneDucked)
{
    OnsetDucker ducker;
    ducker.prepare(rate48k);
    for (int block = 0; block < 100; ++block)
        ducker.process(0.5f, 0.1f, 0.01f, blockSize);
    // 51200 samples pass, nearly five times the required calm, yet low steadiness keeps the count
    // at 0.
    EXPECT_EQ(ducker.getCalmSamples(), 0);
    EXPECT_LT(ducker.getRampEnd(), 1e-6f);
}

TEST(OnsetDucker, QuietNeedsAPeakBelowTheFloorAndAQuarterOfTheDecayingPeak)
{
    struct Case
    {
        const char* what;
        bool afterNote;
        float peak;
        float gate;
        bool quiet;
    };
    // The limit is the larger of 0.002 and half the gate: gate 0.01 gives 0.005, gate 0.0001
    // leaves 0.002. After the 0.5 note a quarter of the decaying peak is far above these peaks, so
    // the limit decides; without a note, no earlier peak is four times louder.
    const Case cases[] = {
        {"right after prepare nothing is quiet", false, 0.0005f, 0.01f, false},
        {"below half the gate after a note", true, 0.001f, 0.01f, true},
        {"below the 0.002 floor with a tiny gate", true, 0.0015f, 0.0001f, true},
        {"above the 0.002 floor with a tiny gate", true, 0.003f, 0.0001f, false},
        {"above half the gate", true, 0.006f, 0.01f, false},
        {"empty block after a note", true, 0.0f, 0.01f, true},
    };
    for (const auto& c : cases)
    {
        OnsetDucker ducker;
        ducker.prepare(rate48k);
        if (c.afterNote)
            ducker.process(0.5f, 0.9f, c.gate, blockSize);
        // A zero peak stands for an empty block here, so it is passed with a length of 0.
        ducker.process(c.peak, 0.9f, c.gate, c.peak == 0.0f ? 0 : blockSize);
        EXPECT_EQ(ducker.isQuiet(), c.quiet) << c.what;
    }
}

TEST(OnsetDucker, EmptyBlockMovesNoTimerAndKeepsTheRamp)
{
    OnsetDucker ducker;
    ducker.prepare(rate48k);
    for (int block = 0; block < 10; ++block)
        ducker.process(0.5f, 0.9f, 0.01f, blockSize);
    ducker.process(0.3f, 0.9f, 0.01f, blockSize); // below 80 % of the peak: rearms
    ducker.process(0.5f, 0.9f, 0.01f, blockSize);
    const float decayingPeak = ducker.getDecayingPeak();
    const float rampEnd = ducker.getRampEnd();
    const int calm = ducker.getCalmSamples();
    const int sinceOnset = ducker.getSamplesSinceOnset();

    ducker.process(0.0f, 0.0f, 0.01f, 0);
    EXPECT_TRUE(ducker.isQuiet());
    // The baseline falls to the block's peak at once, even though no time passes.
    EXPECT_EQ(ducker.getBaseline(), 0.0f);
    EXPECT_EQ(ducker.getDecayingPeak(), decayingPeak);
    // The ramp is flat at the previous end, so the gain does not jump.
    EXPECT_EQ(ducker.getRampStart(), rampEnd);
    EXPECT_EQ(ducker.getRampEnd(), rampEnd);
    EXPECT_EQ(ducker.getCalmSamples(), calm);
    EXPECT_EQ(ducker.getSamplesSinceOnset(), sinceOnset);
    EXPECT_TRUE(ducker.isRearmed());
}

TEST(OnsetDucker, RampEndStaysWithinZeroAndOne)
{
    OnsetDucker ducker;
    ducker.prepare(44100.0);
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    ParkMiller random(12345u);
    for (int block = 0; block < 20000; ++block)
    {
        const float r = random.nextBipolar() * 0.5f + 0.5f;
        // Cubing favours small peaks while still reaching 2: r = 0.5 gives 0.25.
        const float peak = r * r * r * 2.0f;
        // Lengths run from 0 to 2048, so empty blocks are mixed in.
        const int n = static_cast<int>(random.next() % 2049u);
        ducker.process(peak, random.nextBipolar() * 0.5f + 0.5f, 0.01f, n);
        ASSERT_GE(ducker.getRampEnd(), 0.0f);
        ASSERT_LE(ducker.getRampEnd(), 1.0f);
    }
}
