/*
 * Runs the feedback voice against the real state machine in blocks of 512 samples at 48 kHz and
 * checks its frequency, loop gain, stored energy and output. In a block the machine is updated
 * first, the voice then takes that state over, and only after that are samples rendered. The tests
 * steer the machine with made-up analysis values, while the excitation sine is a separate input,
 * so a loud signal can meet a silent machine. Most cases first drive the machine to a wanted
 * state, then compare values before and after a single update.
 */
#include "dsp/FeedbackVoice.h"
#include "dsp/FeedbackStateMachine.h"
#include "dsp/ParkMiller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <xmmintrin.h>

using namespace ostrevane::plugin;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Describes a steady, confident note. The default peak of 0.1 is ten times the gate level of 0.01,
// so a test passes a peak such as 0.001 when it wants the note to stay below the gate.
StateInputs note(float pitch, float peak = 0.1f)
{
    StateInputs in;
    in.steadiness = 0.9f;
    in.blockPeak = peak;
    in.confidence = 0.9f;
    in.pitch = pitch;
    in.sensitivity = 0.6f;
    in.feedbackAmount = 0.45f;
    in.attackSeconds = 0.05f;
    in.releaseSeconds = 0.5f;
    in.gateLevel = 0.01f;
    return in;
}

StateInputs quietSilence()
{
    // The peak of 0.0001 is a hundredth of the gate level. The pitch is emptied rather than set to
    // 0, since "no pitch" is a state of its own in an optional.
    StateInputs in = note(220.0f, 0.0001f);
    in.pitch.reset();
    in.confidence = 0.0f;
    in.steadiness = 0.0f;
    in.quiet = true;
    return in;
}

// Signed distance, positive when a is the higher pitch: 440 against 220 gives 1200. Both
// frequencies must be above zero for the logarithm to be finite.
float centsBetween(float a, float b)
{
    return 1200.0f * std::log2(a / b);
}

// Flushes denormals for the scope, as the audio callback does.
struct ScopedFlushDenormals
{
    // Or-ing the two bits in leaves the rounding mode and exception masks as they were. The
    // setting belongs to the calling thread, so the object must live on the thread that renders.
    ScopedFlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved); }
    unsigned saved;
};

// Runs the real state machine and the voice block by block, as the audio callback does.
class VoiceRig
{
public:
    VoiceRig()
    {
        machine.prepare(rate);
        voice->prepare(rate);
        voice->setControls(growl, wander);
    }

    // One block; input is the voice's excitation, a sine at 220 Hz of the given amplitude.
    float block(const StateInputs& in, float inputAmplitude = 0.0f)
    {
        update(in);
        return render(inputAmplitude);
    }

    // Separate from the rendering so that a test can look at the voice after a state change but
    // before a sample alters its gain or energy. The machine has to go first, or the voice would
    // act on the previous block's state. Controls are passed on again here, so changes to the
    // public fields take effect with the next block.
    void update(const StateInputs& in)
    {
        machine.update(in, blockSize);
        voice->setControls(growl, wander);
        voice->updateBlock(machine, harmonicMode, stability, blockSize);
    }

    // Returns the largest absolute output of the block, so a result of 0 proves that all 512
    // samples were 0. The phase step is 2π · 220 / 48000, and the sample counter runs on between
    // calls to keep the sine free of jumps at block borders.
    float render(float inputAmplitude)
    {
        float peak = 0.0f;
        for (int i = 0; i < blockSize; ++i, ++sample)
        {
            const float x = inputAmplitude * std::sin(static_cast<float>(sample) * 0.0287979f);
            peak = std::max(peak, std::fabs(voice->renderSample(x, machine)));
        }
        return peak;
    }

    // Returns without running a block if the target state already holds; otherwise the block that
    // reached it has been rendered too. The default limit is about 5.3 seconds. A failed assertion
    // leaves only this helper, and the calling test goes on.
    void until(FeedbackState target, const StateInputs& in, float inputAmplitude = 0.0f, int maxBlocks = 500)
    {
        for (int b = 0; b < maxBlocks && machine.getState() != target; ++b)
            block(in, inputAmplitude);
        ASSERT_EQ(machine.getState(), target);
    }

    // Lead-in that brings the machine's average peak up, so that the first note block is no transient.
    void warmUp()
    {
        auto in = note(220.0f);
        in.steadiness = 0.05f;
        for (int b = 0; b < 100; ++b)
            block(in);
    }

    FeedbackStateMachine machine;
    std::unique_ptr<FeedbackVoice> voice = std::make_unique<FeedbackVoice>();
    float growl = 0.5f;
    // Zero holds the level wobble at exactly 1, which the wander test below confirms.
    float wander = 0.0f;
    float stability = 0.5f;
    uint8_t harmonicMode = 0;
    int sample = 0;
};
} // namespace

TEST(FeedbackVoice, SilentRightAfterPrepare)
{
    VoiceRig rig;
    EXPECT_EQ(rig.voice->getLoopGain(), 0.85f);
    EXPECT_EQ(rig.voice->getTail(), 0.0f);
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ(rig.block(note(220.0f, 0.001f), 0.8f), 0.0f); // below the gate: idle
}

TEST(FeedbackVoice, GlideCoversTheStabilityFractionPerBlock)
{
    struct Case
    {
        float stability;
        float fraction;
    };
    // The fractions fit 1 - exp(-T / t) for a block time T of 10.67 ms and time constants t of
    // about 30, 5 and 180 ms. At stability 0.5 the step from 220 to 230 Hz therefore reaches about
    // 222.99 Hz after one block.
    for (const Case c : {Case{0.5f, 0.299f}, Case{0.0f, 0.882f}, Case{1.0f, 0.058f}})
    {
        VoiceRig rig;
        rig.stability = c.stability;
        rig.warmUp();
        rig.until(FeedbackState::Rising, note(220.0f));
        ASSERT_EQ(rig.voice->getFrequency(), 220.0f); // the first lock snaps
        rig.block(note(230.0f));                      // the lock follows the note within the same lock
        // The step is about 77 cents, wider than the sixty that make a new lock snap. The
        // unchanged lock count shows that this is the same lock, for which a glide is expected.
        ASSERT_EQ(rig.machine.getLockCount(), 1);
        EXPECT_NEAR((rig.voice->getFrequency() - 220.0f) / 10.0f, c.fraction, 0.001f) << c.stability;
    }
}

TEST(FeedbackVoice, NewLockSnapsBeyondSixtyCentsAndGlidesWithin)
{
    struct Case
    {
        float cents;
        bool snaps;
    };
    constexpr float excitation = 0.001f;
    for (const Case c : {Case{70.0f, true}, Case{50.0f, false}, Case{-70.0f, true}})
    {
        VoiceRig rig;
        rig.warmUp();
        rig.until(FeedbackState::Sustain, note(220.0f), excitation);
        // A confident far pitch ends the tone and locks anew at 440 Hz with the level kept; a pick attack while
        // armed returns to tracking, and the next lock comes after the settle time.
        rig.until(FeedbackState::Armed, note(440.0f), excitation);
        ASSERT_EQ(rig.voice->getFrequency(), 440.0f);
        rig.block(note(440.0f, 0.5f), excitation);
        ASSERT_EQ(rig.machine.getState(), FeedbackState::Tracking);
        ASSERT_GT(rig.machine.getLevel(), 0.4f);

        const float target = 440.0f * std::exp2(c.cents / 1200.0f);
        for (int b = 0; b < 200 && rig.machine.getState() == FeedbackState::Tracking; ++b)
        {
            // Both values are read before the update, because the update is what performs the lock
            // and may reset them.
            const float gainBefore = rig.voice->getLoopGain();
            const float energyBefore = rig.voice->getBank().getEnergy(0);
            rig.update(note(target));
            if (rig.machine.getState() == FeedbackState::Armed)
            {
                ASSERT_EQ(rig.machine.getLockCount(), 3);
                ASSERT_GT(gainBefore, 0.85f) << "the cap must be visible";
                // Energy must be present beforehand, or the zero expected after a snap would prove
                // nothing.
                ASSERT_GT(energyBefore, 0.0f);
                if (c.snaps)
                {
                    EXPECT_EQ(rig.voice->getFrequency(), target) << c.cents;
                    EXPECT_EQ(rig.voice->getLoopGain(), 0.85f) << c.cents;
                    EXPECT_EQ(rig.voice->getBank().getEnergy(0), 0.0f) << c.cents;
                }
                else
                {
                    // The glide fraction applies to hertz, not cents. For 50 cents the gap is 12.9
                    // Hz, of which 0.299 is about 3.9 Hz or 15.1 cents, against 14.95 expected
                    // here; the tolerance covers the difference.
                    EXPECT_NEAR(centsBetween(rig.voice->getFrequency(), 440.0f), 0.299f * c.cents, 0.5f);
                    EXPECT_EQ(rig.voice->getLoopGain(), gainBefore);
                    EXPECT_EQ(rig.voice->getBank().getEnergy(0), energyBefore);
                }
            }
            rig.render(excitation);
        }
        // Without this check the test would pass silently if the lock never came and the inner
        // expectations were skipped.
        EXPECT_EQ(rig.machine.getState(), FeedbackState::Armed);
    }
}

TEST(FeedbackVoice, RelockAfterIdleWithinSixtyCentsJumpsWithoutSnapping)
{
    constexpr float excitation = 0.01f;
    VoiceRig rig;
    rig.warmUp();
    rig.until(FeedbackState::Sustain, note(220.0f), excitation);
    rig.until(FeedbackState::Idle, quietSilence());
    EXPECT_EQ(rig.voice->getFrequency(), 0.0f);
    EXPECT_EQ(rig.voice->getPreviousFrequency(), 220.0f);

    const float target = 220.0f * std::exp2(30.0f / 1200.0f);
    // The machine starts from idle here and passes through other states first, so the loop waits
    // for the armed state instead of for the end of tracking.
    for (int b = 0; b < 300 && rig.machine.getState() != FeedbackState::Armed; ++b)
    {
        const float gainBefore = rig.voice->getLoopGain();
        const float energyBefore = rig.voice->getBank().getEnergy(0);
        rig.update(note(target));
        if (rig.machine.getState() == FeedbackState::Armed)
        {
            ASSERT_EQ(rig.machine.getLockCount(), 2);
            ASSERT_GT(energyBefore, 0.0f);
            // A frequency of 0 offers no starting point for a glide, so the voice jumps the full
            // 30 cents to about 223.85 Hz. Gain and energy stay untouched because the previous
            // frequency is still within sixty cents.
            EXPECT_EQ(rig.voice->getFrequency(), target);
            EXPECT_EQ(rig.voice->getLoopGain(), gainBefore);
            EXPECT_EQ(rig.voice->getBank().getEnergy(0), energyBefore);
        }
        rig.render(0.0f);
    }
    EXPECT_EQ(rig.machine.getState(), FeedbackState::Armed);
}

TEST(FeedbackVoice, TailReachesExactlyZeroAfterTheMachineGoesIdle)
{
    ScopedFlushDenormals flush;
    VoiceRig rig;
    rig.warmUp();
    rig.until(FeedbackState::Sustain, note(220.0f), 0.3f);
    for (int b = 0; b < 50; ++b)
        rig.block(note(220.0f), 0.3f);
    rig.until(FeedbackState::Idle, quietSilence());

    // Sample by sample from the first idle block: the output is scaled by the 120 ms tail and is exactly 0 from
    // the first sample on which the tail falls below 0.0001, about 1.1 s later.
    int silentFrom = -1;
    int idleSamples = 0;
    // The tail needs ln(10000) · 0.12 · 48000, about 53,052 samples. The loop covers 153,600, so
    // the exact zero is also checked long after it is first reached.
    for (int b = 0; b < 300; ++b)
    {
        rig.machine.update(quietSilence(), blockSize);
        rig.voice->updateBlock(rig.machine, 0, 0.5f, blockSize);
        for (int i = 0; i < blockSize; ++i, ++idleSamples)
        {
            const float out = rig.voice->renderSample(0.0f, rig.machine);
            // The tail is read after rendering, so the very sample that takes it below the limit
            // must already be 0.
            if (silentFrom < 0 && rig.voice->getTail() < 0.0001f)
                silentFrom = idleSamples;
            if (silentFrom >= 0)
                ASSERT_EQ(out, 0.0f) << idleSamples;
            else
                ASSERT_LE(std::fabs(out), 2.25f * rig.voice->getTail());
        }
    }
    // The block that made the machine idle was already rendered idle.
    EXPECT_NEAR(silentFrom + blockSize, std::log(1.0e4) * 0.12 * rate, 20.0);
    EXPECT_EQ(rig.voice->getFrequency(), 0.0f);
}

TEST(FeedbackVoice, WanderZeroHasNoWobbleButTheGeneratorRuns)
{
    VoiceRig rig;
    ParkMiller reference(0x51ED270Bu);
    for (int b = 0; b < 5; ++b)
    {
        rig.block(note(220.0f, 0.001f));
        // The voice draws two numbers per block even with wander at 0. The reference has to start
        // from the same seed and draw equally often for the states to match.
        reference.next();
        reference.next();
        EXPECT_EQ(rig.voice->getRandomState(), reference.getState());
        EXPECT_EQ(rig.voice->getLevelWobble(), 1.0f);
    }
}

TEST(FeedbackVoice, SilentLoopDrivesTheGainToItsUpperBound)
{
    VoiceRig rig;
    rig.warmUp();
    auto in = note(220.0f);
    in.feedbackAmount = 1.0f;
    rig.until(FeedbackState::Sustain, in);
    // No input: the loop stays silent, below its level target, so the gain rises until it is clamped.
    for (int b = 0; b < 100; ++b)
        rig.block(in);
    EXPECT_EQ(rig.voice->getLoopGain(), 1.35f);
}

TEST(FeedbackVoice, LoopGainAndOutputStayBoundedUnderExtremeInput)
{
    ScopedFlushDenormals flush;
    VoiceRig rig;
    rig.growl = 1.0f;
    rig.wander = 1.0f;
    rig.stability = 0.0f;
    rig.warmUp();
    ParkMiller random(4242u);
    auto in = note(82.41f, 1.0f);
    in.feedbackAmount = 1.0f;
    in.attackSeconds = 0.01f;
    for (int b = 0; b < 2000; ++b)
    {
        if (b == 1200)
            in = quietSilence();
        if (b == 1500)
            in = note(82.41f, 1.0f);
        // The mode changes every 100 blocks and runs through 0 to 3, so mode changes fall into
        // both the loud and the silent stretches.
        rig.harmonicMode = static_cast<uint8_t>(b / 100 % 4);
        rig.machine.update(in, blockSize);
        rig.voice->setControls(rig.growl, rig.wander);
        rig.voice->updateBlock(rig.machine, rig.harmonicMode, rig.stability, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            // Noise and a square wave with a 64-sample period alternate every 300 blocks. Blocks
            // 1200 to 1499 get noise while the machine is told of silence, so the bounds are also
            // tested with loud input during the release.
            const float x = (b / 300) % 2 == 0 ? 1000.0f * random.nextBipolar() : (i % 64 < 32 ? 50.0f : -50.0f);
            const float out = rig.voice->renderSample(x, rig.machine);
            ASSERT_LE(std::fabs(out), 2.25f) << b;
            ASSERT_GE(rig.voice->getLoopGain(), 0.0f) << b;
            ASSERT_LE(rig.voice->getLoopGain(), 1.35f) << b;
        }
    }
}
