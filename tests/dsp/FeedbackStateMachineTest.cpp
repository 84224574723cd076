/*
 * Plays scripted block measurements into the feedback state machine and compares its state, level,
 * lock and timers after each block; no audio is involved. Small builders make one kind of input
 * each, steps repeat an input for a number of blocks, and scenarios chain steps, mostly behind a
 * shared lead-in. The expected block counts follow from the 10 ms block and the attack and release
 * times in note(), so changing either, or a lead-in, shifts the expectations of the scenarios that
 * depend on it.
 */
#include "dsp/FeedbackStateMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace ostrevane::plugin;

namespace
{
// 48 kHz in 10 ms blocks: arm delay 6 blocks, lost limit 30, drift limit 25, settle time (sensitivity 0.6)
// 14399 samples, so 30 blocks after a transient.
constexpr double rate = 48000.0;
constexpr int block = 480;
// Marks a level or pitch the step does not check. It is negative because zero is a real
// expectation for both: no level, or no lock.
constexpr float unchecked = -1.0f;

// The good case the other builders start from: steady, confident and ten times above the gate, so
// each of them changes only what its case needs.
StateInputs note(float pitch = 220.0f, float confidence = 0.9f, float peak = 0.1f)
{
    StateInputs in;
    in.steadiness = 0.9f;
    in.blockPeak = peak;
    in.confidence = confidence;
    in.pitch = pitch;
    in.quiet = false;
    in.sensitivity = 0.6f;
    in.feedbackAmount = 0.45f;
    in.attackSeconds = 0.1f;
    in.releaseSeconds = 0.5f;
    in.gateLevel = 0.01f;
    return in;
}

// Below the -66 dBFS floor of sensitivity 0.6 and unsteady.
StateInputs lost()
{
    // 0.0001 is -80 dBFS. The low steadiness is needed too, since a faint but steady signal does
    // not count as lost.
    StateInputs in = note();
    in.blockPeak = 0.0001f;
    in.steadiness = 0.05f;
    in.pitch.reset();
    in.confidence = 0.0f;
    return in;
}

// The flag ends a rising or sustained tone in the same block, where lost() alone has to last 30
// blocks.
StateInputs quiet()
{
    StateInputs in = lost();
    in.quiet = true;
    return in;
}

// Pitch and confidence stay good, so steadiness alone keeps the machine from leaving Idle, however
// high the peak.
StateInputs unsteady(float peak)
{
    StateInputs in = note();
    in.blockPeak = peak;
    in.steadiness = 0.05f;
    return in;
}

StateInputs amount(StateInputs in, float feedbackAmount)
{
    in.feedbackAmount = feedbackAmount;
    return in;
}

// The measurements of a block without samples. It goes with a step whose numSamples is 0, or time
// would still pass.
StateInputs empty(bool isQuiet = false)
{
    StateInputs in = note();
    in.blockPeak = 0.0f;
    in.steadiness = 0.0f;
    in.quiet = isQuiet;
    return in;
}

// The optional expectations default to unchecked; like the state, those given must hold after each
// of the step's blocks, not just the last.
struct Step
{
    const char* what;
    StateInputs in;
    int blocks;
    FeedbackState expected; // after every one of the blocks
    float level = unchecked;
    int lockCount = -1;
    float lockedPitch = unchecked; // 0: none
    int numSamples = block;
};

// Takes the left list by value, so joining leaves the shared lead-ins unchanged. The lists are
// built in the order they are defined, so each must stand below those it uses.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using S = FeedbackState;

// A long unsteady lead-in brings the average peak up to the note's level, so the note itself is no transient.
const std::vector<Step> warmUp = {{"unsteady signal stays idle", unsteady(0.1f), 100, S::Idle, 0.0f}};
// Idle to Tracking and Tracking to Armed take one update each. The lock is made on entering Armed,
// and the sixth block after it ends the arm delay of 60 ms.
const std::vector<Step> toRising = warmUp + std::vector<Step>{
                                                {"steady note above the gate", note(), 1, S::Tracking},
                                                {"settled, confident: lock", note(), 1, S::Armed, 0.0f, 1, 220.0f},
                                                {"arm delay", note(), 5, S::Armed, 0.0f},
                                                {"60 ms after the lock", note(), 1, S::Rising},
                                            };
// With an attack of 0.1 s a 10 ms block adds 0.1. The block that enters Rising adds nothing, so
// four blocks reach 0.4 and the fifth, capped at the amount of 0.45, sustains.
const std::vector<Step> toSustain = toRising + std::vector<Step>{
                                                   {"rising 0.1 per block", note(), 4, S::Rising},
                                                   {"reaches the amount", note(), 1, S::Sustain, 0.45f},
                                               };

struct Scenario
{
    const char* name;
    std::vector<Step> steps;
};

// Many steps sit just on either side of a limit: peaks of 0.0051 and 0.0049 around half the gate,
// or a confidence of 0.49 before 0.5. Entering Decay keeps the level for that block. With the
// quick release each further block multiplies it by exp(-0.0833), about 0.92: from 0.45, 53 blocks
// leave 0.0054 and the 54th gives 0.004999, at which the machine goes idle. Coming back from Decay
// keeps the level for one block as well, and the climb starts with the next.
const std::vector<Scenario> scenarios = {
    {"idle needs a peak above the gate and steadiness above 0.1",
     {{"peak at the gate", note(220.0f, 0.9f, 0.01f), 3, S::Idle},
      {"steadiness 0.1", unsteady(0.5f), 3, S::Idle},
      {"both above", note(220.0f, 0.9f, 0.0101f), 1, S::Tracking, 0.0f, 0, 0.0f}}},
    {"tracking waits between half the gate and the gate, goes idle below half",
     warmUp + std::vector<Step>{{"unsure pitch", note(220.0f, 0.4f), 1, S::Tracking},
                                {"peak below the gate cannot arm", note(220.0f, 0.9f, 0.0051f), 10, S::Tracking},
                                {"below half the gate", note(220.0f, 0.9f, 0.0049f), 1, S::Idle}}},
    {"arming waits for the settle time after a transient",
     warmUp + std::vector<Step>{{"pick attack", note(220.0f, 0.9f, 0.3f), 1, S::Tracking},
                                {"settling", note(), 29, S::Tracking},
                                {"settled", note(), 1, S::Armed, unchecked, 1}}},
    {"arming needs confidence 0.5 and steadiness 0.75 x minSteadiness",
     warmUp + std::vector<Step>{{"", note(220.0f, 0.49f), 3, S::Tracking},
                                {"",
                                 []
                                 {
                                     // Still above the 0.1 that Idle asks for, and the confidence
                                     // stays at 0.9, so only the steadiness needed for arming is
                                     // missing.
                                     auto in = note();
                                     in.steadiness = 0.24f;
                                     return in;
                                 }(),
                                 3, S::Tracking},
                                {"", note(220.0f, 0.5f), 1, S::Armed}}},
    {"armed: lost signal decays at once",
     warmUp + std::vector<Step>{{"", note(), 1, S::Tracking}, {"", note(), 1, S::Armed}, {"", lost(), 1, S::Decay}}},
    {"armed: a pick attack returns to tracking with the lock kept",
     warmUp + std::vector<Step>{{"", note(), 1, S::Tracking},
                                {"", note(), 2, S::Armed, unchecked, 1},
                                {"attack", note(220.0f, 0.9f, 0.5f), 1, S::Tracking, unchecked, 1, 220.0f},
                                {"settling", note(), 29, S::Tracking},
                                {"locks again", note(), 1, S::Armed, unchecked, 2}}},
    {"rising quiet decays", toRising + std::vector<Step>{{"", quiet(), 1, S::Decay}}},
    {"sustain follows the amount", toSustain + std::vector<Step>{{"", amount(note(), 0.7f), 1, S::Sustain, 0.7f}}},
    {"feedback amount 0 sustains at once",
     toRising + std::vector<Step>{{"", amount(note(), 0.0f), 1, S::Sustain, 0.0f}}},
    {"0.3 s of lost signal ends the tone, a good block resets the timer",
     toSustain + std::vector<Step>{{"faint but steady is not lost",
                                    []
                                    {
                                        // Held for 40 blocks, longer than the limit of 30, to show
                                        // that the lost timer does not run. Later 20 and 29 lost
                                        // blocks with a good one between them do not add up; the
                                        // 30th in a row ends the tone. The release of 0.5 s then
                                        // gives exp(-0.02) per block, from 0.45 to about 0.441.
                                        auto in = lost();
                                        in.steadiness = 0.1f;
                                        return in;
                                    }(),
                                    40, S::Sustain},
                                   {"", lost(), 20, S::Sustain},
                                   {"", note(), 1, S::Sustain},
                                   {"", lost(), 29, S::Sustain},
                                   {"", lost(), 1, S::Decay, 0.45f},
                                   {"release coefficient", lost(), 1, S::Decay,
                                    0.45f * std::exp(-static_cast<float>(block) / (48000.0f * 0.5f))}}},
    {"0.25 s of confident drift ends the tone; uncertain analyses pause the timer",
     toSustain + std::vector<Step>{{"octave up", note(440.0f), 10, S::Sustain, 0.45f, 1, 220.0f},
                                   {"uncertain", note(440.0f, 0.59f), 20, S::Sustain},
                                   {"no pitch",
                                    []
                                    {
                                        // Confidence stays high, so the missing pitch alone pauses
                                        // the drift timer. Of the blocks here 10 and 14 count, the
                                        // 20 uncertain and 5 without pitch do not, and the next
                                        // one makes 25, which is 0.25 s.
                                        auto in = note();
                                        in.pitch.reset();
                                        return in;
                                    }(),
                                    5, S::Sustain},
                                   {"octave up", note(440.0f), 14, S::Sustain},
                                   {"", note(440.0f), 1, S::Decay}}},
    {"a confident pitch near the lock resets the drift and moves the lock",
     toSustain + std::vector<Step>{{"", note(440.0f), 20, S::Sustain},
                                   {"near", note(230.0f), 1, S::Sustain, unchecked, 1, 230.0f},
                                   {"", note(440.0f), 24, S::Sustain},
                                   {"", note(440.0f), 1, S::Decay}}},
    {"decay resumes when the locked note sounds again",
     toSustain +
         std::vector<Step>{{"note stops", quiet(), 1, S::Decay, 0.45f},
                           {"quick release", quiet(), 1, S::Decay, 0.45f * std::exp(-8.333334f * 480.0f / 48000.0f)},
                           {"note again", note(), 1, S::Rising, 0.45f * std::exp(-8.333334f * 480.0f / 48000.0f)},
                           {"climbs from there", note(), 1, S::Sustain, 0.45f}}},
    {"decay resumes with an uncertain other pitch",
     toSustain + std::vector<Step>{{"", quiet(), 1, S::Decay}, {"", note(440.0f, 0.5f), 1, S::Rising}}},
    {"decay relocks at a new pitch with the level kept",
     toSustain + std::vector<Step>{{"", note(440.0f), 24, S::Sustain},
                                   {"", note(440.0f), 1, S::Decay, 0.45f},
                                   {"new note", note(440.0f), 1, S::Armed, 0.45f, 2, 440.0f},
                                   {"", note(440.0f), 5, S::Armed, 0.45f},
                                   {"", note(440.0f), 1, S::Rising, 0.45f}}},
    {"decay goes idle once the level is at most 0.005",
     toSustain + std::vector<Step>{{"", quiet(), 1, S::Decay},
                                   {"", quiet(), 53, S::Decay},
                                   {"", quiet(), 1, S::Idle, 0.0f, 1, 0.0f}}},
    {"empty block: tracking goes idle",
     warmUp + std::vector<Step>{{"", note(220.0f, 0.4f), 1, S::Tracking}, {"", empty(), 1, S::Idle, 0.0f, 0, 0.0f, 0}}},
    {"empty block: armed decays", warmUp + std::vector<Step>{{"", note(), 1, S::Tracking},
                                                             {"", note(), 1, S::Armed},
                                                             {"", empty(), 1, S::Decay, 0.0f, 1, 220.0f, 0}}},
    {"empty block: rising holds its level, decays when quiet",
     toRising + std::vector<Step>{{"", note(), 1, S::Rising},
                                  {"", empty(), 3, S::Rising, unchecked, 1, unchecked, 0},
                                  {"", empty(true), 1, S::Decay, unchecked, 1, unchecked, 0}}},
};
} // namespace

TEST(FeedbackStateMachine, PrepareSetsTheTimerLimits)
{
    FeedbackStateMachine machine;
    machine.prepare(44100.0);
    EXPECT_EQ(machine.getState(), FeedbackState::Idle);
    // Ten seconds at 44100 Hz: a prepared machine starts as if the last transient were long past,
    // so the first note has no settle time to wait for.
    EXPECT_EQ(machine.getSamplesSinceTransient(), 441000);
    machine.update(note(), 512);
    // The settle time depends on the sensitivity passed to update(), so each reading follows an
    // update. It goes from 0.45 s at 0 to 0.2 s at 1; for 0.6 the exact 0.3 s would be 13230
    // samples, and the value one below pins the rounding too.
    EXPECT_EQ(machine.getSettleSamples(), 13229);
    auto in = note();
    in.sensitivity = 0.0f;
    machine.update(in, 512);
    EXPECT_EQ(machine.getSettleSamples(), 19845);
    in.sensitivity = 1.0f;
    machine.update(in, 512);
    EXPECT_EQ(machine.getSettleSamples(), 8820);
}

TEST(FeedbackStateMachine, TransitionTable)
{
    for (const auto& scenario : scenarios)
    {
        // A new machine for each scenario, as locks, timers and the average peak would otherwise
        // carry over.
        FeedbackStateMachine machine;
        machine.prepare(rate);
        int blockIndex = 0;
        for (const auto& step : scenario.steps)
            for (int b = 0; b < step.blocks; ++b, ++blockIndex)
            {
                // Kept from before the update for the check of empty blocks at the end of the
                // loop.
                const float levelBefore = machine.getLevel();
                const int lostBefore = machine.getLostTimer();
                machine.update(step.in, step.numSamples);
                const auto where = ::testing::Message() << scenario.name << " / " << step.what << " / block "
                                                        << blockIndex << " (" << b + 1 << " of " << step.blocks << ")";
                // An ASSERT leaves the test at the first mismatch, since the blocks after it build
                // on a state that is already off.
                ASSERT_EQ(static_cast<int>(machine.getState()), static_cast<int>(step.expected)) << where;
                if (step.level != unchecked)
                {
                    ASSERT_NEAR(machine.getLevel(), step.level, 1e-6f) << where;
                }
                if (step.lockCount >= 0)
                {
                    ASSERT_EQ(machine.getLockCount(), step.lockCount) << where;
                }
                // Zero asks for no lock at all, while the unchecked value passes both branches by.
                if (step.lockedPitch == 0.0f)
                {
                    ASSERT_FALSE(machine.getLockedPitch().has_value()) << where;
                }
                else if (step.lockedPitch != unchecked)
                {
                    // Compared exactly: the lock must take over the measured pitch itself, as when
                    // it moves from 220 to 230, not a value smoothed towards it.
                    ASSERT_EQ(machine.getLockedPitch(), std::optional<float>(step.lockedPitch)) << where;
                }
                // Holds for any step, whether it names a level or not: an idle machine is fully
                // silent.
                if (machine.getState() == FeedbackState::Idle)
                {
                    ASSERT_EQ(machine.getLevel(), 0.0f) << where;
                }
                // Without samples no time passes, so a rising tone may neither climb nor come
                // closer to being lost, although empty() reports no signal.
                if (step.numSamples == 0 && machine.getState() == FeedbackState::Rising)
                {
                    ASSERT_EQ(machine.getLevel(), levelBefore) << where;
                    ASSERT_EQ(machine.getLostTimer(), lostBefore) << where;
                }
            }
    }
}
