// A long randomized session, as a host and a player would give it: one sample rate, blocks of any size (some
// beyond the announced maximum), automation and program changes every few blocks, the project saved and reloaded,
// transport stops, and a guitar played with silence and bursts. Every block is checked: bounded, finite output,
// sane telemetry, and no heap allocation unless the block is longer than any the processor was ready for.
//
//   ostrevane_soak [--seconds=N] [--seed=N]     simulated seconds of audio (default 60) and the random seed

#include "GuitarInput.h"
#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace ostrevane;

namespace
{
double simulatedSeconds = 60.0;
uint32_t seed = 1;

struct Layout
{
    int in, out;
    const char* name;
};
constexpr std::array<Layout, 3> layouts{{{1, 1, "mono/mono"}, {1, 2, "mono/stereo"}, {2, 2, "stereo/stereo"}}};

std::array<float, plugin::numParameters> plainValues(plugin::PluginProcessor& processor)
{
    std::array<float, plugin::numParameters> values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = test::plain(processor, plugin::parameterIdsInOrder[i]);
    return values;
}

// Every parameter lies in its range; a restored state brings back exactly what was saved, within the text's
// precision.
void expectRestored(plugin::PluginProcessor& processor, const std::array<float, plugin::numParameters>& saved)
{
    const auto now = plainValues(processor);
    for (size_t i = 0; i < now.size(); ++i)
    {
        const auto& range = processor.parameters.getParameterRange(plugin::parameterIdsInOrder[i]);
        EXPECT_NEAR(now[i], saved[i], 1e-5f * (range.end - range.start)) << plugin::parameterIdsInOrder[i];
    }
}
} // namespace

TEST(Soak, RandomizedSession)
{
    std::mt19937 random(seed);
    const auto uniformInt = [&random](int low, int high)
    { return std::uniform_int_distribution<int>(low, high)(random); };
    const auto chance = [&random](double p) { return std::bernoulli_distribution(p)(random); };

    const double sampleRate = static_cast<double>(uniformInt(22050, 192000));
    const auto& layout = layouts[static_cast<size_t>(uniformInt(0, 2))];
    const int maxBlock = 1 << uniformInt(5, 11); // 32 .. 2048
    const auto totalSamples = static_cast<int64_t>(simulatedSeconds * sampleRate);
    std::printf("[soak] seed %u: %.0f Hz, %s, prepared for %d samples, %.0f simulated seconds\n", seed, sampleRate,
                layout.name, maxBlock, simulatedSeconds);

    auto processor = test::makeProcessor(layout.in, layout.out, sampleRate, maxBlock);
    test::GuitarInput guitar(sampleRate, seed * 7919u + 1u);
    juce::AudioBuffer<float> storage(2, 4096);
    juce::MidiBuffer midi;

    int grownTo = maxBlock; // the longest block the processor has been made ready for since its last prepare
    juce::MemoryBlock savedState;
    std::array<float, plugin::numParameters> savedValues{};
    int64_t restoreAt = -1;

    struct Counts
    {
        int64_t blocks = 0, emptyBlocks = 0, oversizedBlocks = 0, automation = 0, programChanges = 0;
        int64_t restores = 0, reprepares = 0, allocatingBlocks = 0;
        std::array<int64_t, 6> blocksInState{};
        float peak = 0.0f, highestPitch = 0.0f;
    } counts;

    const auto start = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < totalSamples;)
    {
        // The host's side between blocks: automation, programs, saving and reloading, stopping the transport.
        if (chance(0.25))
        {
            const int which = uniformInt(0, plugin::numParameters - 1);
            auto* parameter =
                processor->parameters.getParameter(plugin::parameterIdsInOrder[static_cast<size_t>(which)]);
            const float value = chance(0.1) ? static_cast<float>(uniformInt(0, 1))
                                            : std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
            parameter->setValueNotifyingHost(value);
            ++counts.automation;
        }
        if (chance(0.02))
        {
            processor->setCurrentProgram(uniformInt(-1, 5)); // now and then an index that selects nothing
            ++counts.programChanges;
        }
        if (restoreAt < 0 && chance(0.0005))
        {
            processor->getStateInformation(savedState);
            savedValues = plainValues(*processor);
            restoreAt = done + static_cast<int64_t>(sampleRate * uniformInt(1, 20));
        }
        else if (restoreAt >= 0 && done >= restoreAt)
        {
            processor->setStateInformation(savedState.getData(), static_cast<int>(savedState.getSize()));
            expectRestored(*processor, savedValues);
            restoreAt = -1;
            ++counts.restores;
        }
        if (chance(0.0002))
        {
            processor->releaseResources();
            processor->prepareToPlay(sampleRate, maxBlock);
            grownTo = maxBlock;
            ++counts.reprepares;
        }

        // Mostly ordinary blocks, some empty, some longer than announced.
        int n = uniformInt(0, 9) < 8 ? uniformInt(1, maxBlock) : uniformInt(0, 4096);
        if (chance(0.01))
            n = 0;
        n = static_cast<int>(std::min<int64_t>(n, totalSamples - done));
        guitar.prepareAhead(n);
        juce::AudioBuffer<float> buffer(storage.getArrayOfWritePointers(), std::max(layout.in, layout.out), n);
        guitar.fill(buffer.getWritePointer(0), layout.in > 1 ? buffer.getWritePointer(1) : nullptr, n);
        if (layout.in == 1 && layout.out == 2)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(1), 0.25f, n); // hosts leave anything here

        long allocations = 0;
        {
            test::AllocationCounter counter;
            processor->processBlock(buffer, midi);
            allocations = counter.allocations();
        }
        if (allocations > 0)
            ++counts.allocatingBlocks;
        if (n > grownTo)
        {
            ++counts.oversizedBlocks;
            grownTo = n;
        }
        else
        {
            ASSERT_EQ(allocations, 0) << "block " << counts.blocks << " of " << n << " samples (ready for " << grownTo
                                      << ") allocated; seed " << seed;
        }

        for (int channel = 0; channel < layout.out; ++channel)
        {
            const float* out = buffer.getReadPointer(channel);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_TRUE(std::isfinite(out[i]) && std::abs(out[i]) <= 1.5f)
                    << out[i] << " at sample " << done + i << ", channel " << channel << "; seed " << seed;
                counts.peak = std::max(counts.peak, std::abs(out[i]));
            }
        }

        const int state = processor->telemetry.state.load();
        const float pitch = processor->telemetry.pitchHz.load();
        const float confidence = processor->telemetry.confidence.load();
        ASSERT_TRUE(state >= 0 && state <= 5) << state << "; seed " << seed;
        ASSERT_TRUE(std::isfinite(pitch) && pitch >= 0.0f) << pitch << "; seed " << seed;
        ASSERT_TRUE(std::isfinite(confidence) && confidence >= 0.0f && confidence <= 1.0f)
            << confidence << "; seed " << seed;
        ++counts.blocksInState[static_cast<size_t>(state)];
        counts.highestPitch = std::max(counts.highestPitch, pitch);

        ++counts.blocks;
        counts.emptyBlocks += n == 0 ? 1 : 0;
        done += n;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("[soak] %lld blocks (%lld empty, %lld beyond the prepared size, %lld of them allocating), "
                "%lld automation writes, %lld program changes, %lld restores, %lld re-prepares\n",
                static_cast<long long>(counts.blocks), static_cast<long long>(counts.emptyBlocks),
                static_cast<long long>(counts.oversizedBlocks), static_cast<long long>(counts.allocatingBlocks),
                static_cast<long long>(counts.automation), static_cast<long long>(counts.programChanges),
                static_cast<long long>(counts.restores), static_cast<long long>(counts.reprepares));
    std::printf("[soak] blocks per state (Idle .. Decay): %lld %lld %lld %lld %lld %lld; output peak %.4f; "
                "highest pitch %.1f Hz; %.1f s of wall time (%.0fx real time)\n",
                static_cast<long long>(counts.blocksInState[0]), static_cast<long long>(counts.blocksInState[1]),
                static_cast<long long>(counts.blocksInState[2]), static_cast<long long>(counts.blocksInState[3]),
                static_cast<long long>(counts.blocksInState[4]), static_cast<long long>(counts.blocksInState[5]),
                static_cast<double>(counts.peak), static_cast<double>(counts.highestPitch), wall,
                simulatedSeconds / wall);

    // A session that never reaches the tone exercised only half the effect.
    if (simulatedSeconds >= 60.0)
    {
        EXPECT_GT(counts.blocksInState[4], 0) << "never reached Sustain; seed " << seed;
    }
}

// Parameter containers expect JUCE's message machinery to exist, as in any host.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument.rfind("--seconds=", 0) == 0)
            simulatedSeconds = std::atof(argument.c_str() + 10);
        else if (argument.rfind("--seed=", 0) == 0)
            seed = static_cast<uint32_t>(std::strtoul(argument.c_str() + 7, nullptr, 10));
        else
        {
            std::fprintf(stderr, "usage: %s [--seconds=N] [--seed=N] [GoogleTest flags]\n", argv[0]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
