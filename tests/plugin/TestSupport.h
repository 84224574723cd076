/*
 * Gives the plug-in tests a processor already laid out and prepared, access to its parameters in
 * plain units, and a count of heap allocations over a scope.
 */
#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace ostrevane::test
{

// Counts heap allocations made on this thread while it exists (see AllocationCounter.cpp); other threads,
// such as JUCE's timer thread starting up, are not the audio callback's business.
struct AllocationCounter
{
    static thread_local bool counting;
    static std::atomic<long> count;

    // Zeroes the shared count before switching counting on, so a second counter created inside the
    // first's scope would wipe its total.
    AllocationCounter() { count = 0, counting = true; }
    ~AllocationCounter() { counting = false; }
    long allocations() const { return count.load(); }
};

bool allocationCountingAvailable();

inline std::unique_ptr<plugin::PluginProcessor> makeProcessor(int inChannels, int outChannels, double sampleRate,
                                                              int maxBlock)
{
    auto processor = std::make_unique<plugin::PluginProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(inChannels));
    layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(outChannels));
    EXPECT_TRUE(processor->setBusesLayout(layout));
    // Stores the rate and block size that the processor's getters report; calling prepareToPlay
    // directly does not set them.
    processor->setRateAndBufferSizeDetails(sampleRate, maxBlock);
    processor->prepareToPlay(sampleRate, maxBlock);
    return processor;
}

inline void setPlain(plugin::PluginProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter(id);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_NE(parameter, nullptr) << id;
    // The host-facing setter takes 0..1, so plain units are converted first; a choice is given by
    // its index.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

inline float plain(plugin::PluginProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue(id)->load();
}

} // namespace ostrevane::test
