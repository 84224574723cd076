/*
 * Replaces the global operator new with a counting one and runs the whole analysis and synthesis
 * chain on a sine, to show that neither preparing nor processing touches the heap. The chain is
 * wired block by block: envelope and steadiness per sample, pitch analysis in slices, then the
 * ducker, the state machine and the voice, each fed with the results before it. The count is read
 * around that stretch only, so nothing else that allocates may be put inside it.
 */
#include "TestSignals.h"
#include "dsp/EnvelopeFollower.h"
#include "dsp/FeedbackStateMachine.h"
#include "dsp/FeedbackVoice.h"
#include "dsp/OnsetDucker.h"
#include "dsp/PitchDetector.h"
#include "dsp/SteadinessMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

// Every allocation of this test binary goes through here, so a test can count those made in a stretch of code.
namespace
{
std::atomic<long> allocationCount{0};
}

void* operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for a size of zero, while operator new must return a real pointer, so
    // one byte is asked for instead.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

// The sized form is replaced too, so that memory from malloc goes back through free whichever form
// the compiler picks.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

using namespace ostrevane::plugin;

namespace
{
struct Chain
{
    EnvelopeFollower envelopeFollower;
    SteadinessMeter steadinessMeter;
    PitchDetector pitchDetector;
    OnsetDucker onsetDucker;
    FeedbackStateMachine stateMachine;
    FeedbackVoice voice;
};
} // namespace

TEST(Allocation, PrepareAndProcessingAllocateNothing)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const auto input = test::sine(196.0, rate, blockSize * 400, 0.3f);
    const long start = allocationCount.load();
    auto chain = std::make_unique<Chain>(); // construction may allocate; nothing after it may
    // Without this check a replacement that is not in use would leave the count at zero and the
    // test would pass for nothing.
    ASSERT_GT(allocationCount.load(), start) << "the counting operator new must be in use";

    const long before = allocationCount.load();
    chain->envelopeFollower.prepare(rate, 0.005f, 0.1f);
    chain->steadinessMeter.prepare(rate);
    chain->pitchDetector.prepare(rate);
    chain->onsetDucker.prepare(rate);
    chain->stateMachine.prepare(rate);
    chain->voice.prepare(rate);
    const int hop = computeHopSamples(rate);
    const int lags = computeLagsPerBlock(rate, blockSize);
    // Starts at a full hop, so the first block can begin an analysis at once.
    int hopCounter = hop;
    std::optional<float> pitch;
    float confidence = 0.0f;
    int lockedBlocks = 0;

    for (int block = 0; block < 400; ++block)
    {
        float blockPeak = 0.0f;
        float steadiness = 0.0f;
        const float* x = input.data() + block * blockSize;
        for (int i = 0; i < blockSize; ++i)
        {
            const float e = chain->envelopeFollower.process(x[i]);
            blockPeak = std::max(e, blockPeak);
            steadiness = chain->steadinessMeter.process(e);
            chain->pitchDetector.push(x[i]);
        }
        hopCounter += blockSize;
        if (chain->pitchDetector.isWaiting() && hopCounter >= hop)
        {
            chain->pitchDetector.beginAnalysis();
            hopCounter = 0;
        }
        // Asked again after the start above, so an analysis begun in this block can take its first
        // slice here. Pitch and confidence keep their last values until the next result.
        if (!chain->pitchDetector.isWaiting() && chain->pitchDetector.advance(lags))
        {
            pitch = chain->pitchDetector.getResult();
            confidence = chain->pitchDetector.getConfidence();
        }
        chain->onsetDucker.process(blockPeak, steadiness, 0.01f, blockSize);

        StateInputs in;
        in.steadiness = steadiness;
        in.blockPeak = blockPeak;
        in.confidence = confidence;
        in.pitch = pitch;
        in.quiet = chain->onsetDucker.isQuiet();
        in.sensitivity = 0.6f;
        in.feedbackAmount = 0.6f;
        in.attackSeconds = 0.1f;
        in.releaseSeconds = 0.5f;
        in.gateLevel = 0.01f;
        chain->stateMachine.update(in, blockSize);
        if (chain->stateMachine.getState() == FeedbackState::Idle)
            chain->pitchDetector.clearPitchHistory();
        if (chain->stateMachine.getLockedPitch())
            ++lockedBlocks;

        chain->voice.setControls(0.5f, 0.5f);
        // Comes after the state update, so the voice renders the state decided for this very
        // block.
        chain->voice.updateBlock(chain->stateMachine, 0, 0.5f, blockSize);
        for (int i = 0; i < blockSize; ++i)
            chain->voice.renderSample(x[i], chain->stateMachine);
    }
    // Read before the checks below, which may allocate themselves.
    const long allocations = allocationCount.load() - before;

    EXPECT_EQ(allocations, 0);
    EXPECT_GT(lockedBlocks, 0) << "the run must reach the synthesis paths";
}
