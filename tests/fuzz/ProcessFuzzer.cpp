// processBlock driven by a byte stream: the sample rate, the bus layout and the prepared block size, then a script
// of blocks (0 up to four times the prepared size), automation, program changes and re-prepares, with input that
// no guitar makes: NaN, infinities, denormals, huge values, full-scale square waves, raw bytes. Whatever comes in,
// every output sample is finite and within +-1.5 and the telemetry stays a valid state with finite values.

#include "FuzzSupport.h"
#include "PluginProcessor.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <juce_events/juce_events.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

using ostrevane::plugin::numParameters;
using ostrevane::plugin::parameterIdsInOrder;
using ostrevane::plugin::PluginProcessor;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// One channel's source: keeps its phase across blocks, so that a run of blocks can hold a steady note.
struct Generator
{
    enum Kind : uint8_t
    {
        silence,
        square,
        sine,
        rawBytes,
        denormals,
        sineWithSpecials,
        huge,
        noise,
        numKinds
    };

    Kind kind = silence;
    float amplitude = 1.0f;
    double period = 100.0;
    double phase = 0.0;
    int specialEvery = 7;
    std::array<uint8_t, 64> bytes{};
    uint32_t noiseState = 1;

    void configure(FuzzedDataProvider& in)
    {
        kind = static_cast<Kind>(in.ConsumeIntegralInRange<int>(0, numKinds - 1));
        amplitude = in.ConsumeBool() ? 1.0f : in.ConsumeFloatingPointInRange<float>(0.0f, 1.0f);
        period = in.ConsumeFloatingPointInRange<double>(2.0, 4000.0);
        specialEvery = in.ConsumeIntegralInRange<int>(1, 64);
        const auto raw = in.ConsumeBytes<uint8_t>(bytes.size());
        std::copy(raw.begin(), raw.end(), bytes.begin());
        noiseState = 1u + in.ConsumeIntegral<uint16_t>();
    }

    float next(int i)
    {
        phase += 1.0 / period;
        phase -= std::floor(phase);
        switch (kind)
        {
        case square:
            return phase < 0.5 ? amplitude : -amplitude;
        case sine:
            return amplitude * static_cast<float>(std::sin(6.283185307179586 * phase));
        case rawBytes:
        {
            float value;
            std::memcpy(&value, bytes.data() + static_cast<size_t>(i % 16) * 4, sizeof value);
            return value;
        }
        case denormals:
        {
            const float tiny = std::numeric_limits<float>::denorm_min() * static_cast<float>(1 + (i % 1000));
            return (i & 1) != 0 ? tiny : -tiny;
        }
        case sineWithSpecials:
        {
            static constexpr std::array<float, 6> specials{notANumber,
                                                           infinity,
                                                           -infinity,
                                                           std::numeric_limits<float>::max(),
                                                           std::numeric_limits<float>::denorm_min(),
                                                           -notANumber};
            if (i % specialEvery == 0)
                return specials[static_cast<size_t>(i / specialEvery) % specials.size()];
            return amplitude * static_cast<float>(std::sin(6.283185307179586 * phase));
        }
        case huge:
            return phase < 0.5 ? 1.0e30f : -std::numeric_limits<float>::max();
        case noise:
            noiseState = noiseState * 1664525u + 1013904223u;
            return amplitude * (static_cast<float>(noiseState >> 8) * (2.0f / 16777216.0f) - 1.0f);
        default:
            return 0.0f;
        }
    }
};

struct Layout
{
    int in, out;
};
constexpr std::array<Layout, 3> layouts{{{1, 1}, {1, 2}, {2, 2}}};

std::unique_ptr<PluginProcessor> makeProcessor(const Layout& layout, double sampleRate, int maxBlock)
{
    auto processor = std::make_unique<PluginProcessor>();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(layout.in));
    buses.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(layout.out));
    FUZZ_CHECK(processor->setBusesLayout(buses), "layout %d/%d refused", layout.in, layout.out);
    processor->setRateAndBufferSizeDetails(sampleRate, maxBlock);
    processor->prepareToPlay(sampleRate, maxBlock);
    return processor;
}

void checkTelemetry(const PluginProcessor& processor)
{
    const int state = processor.telemetry.state.load();
    const float pitch = processor.telemetry.pitchHz.load();
    const float confidence = processor.telemetry.confidence.load();
    FUZZ_CHECK(state >= 0 && state <= 5, "telemetry state %d", state);
    FUZZ_CHECK(std::isfinite(pitch) && pitch >= 0.0f, "telemetry pitch %g", static_cast<double>(pitch));
    FUZZ_CHECK(confidence >= 0.0f && confidence <= 1.0f, "telemetry confidence %g", static_cast<double>(confidence));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // JUCE's message machinery, as in any host; never shut down, since static destruction at exit has no order.
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Every rate the analysis decimates differently: none, by 2, 4 and 8, and rates between.
    static constexpr std::array<double, 9> commonRates{22050.0, 44100.0,  48000.0,  64000.0, 88200.0,
                                                       96000.0, 176400.0, 192000.0, 384000.0};
    const double sampleRate = in.ConsumeBool()
                                  ? commonRates[in.ConsumeIntegralInRange<size_t>(0, commonRates.size() - 1)]
                                  : in.ConsumeFloatingPointInRange<double>(22050.0, 384000.0);
    const auto& layout = layouts[in.ConsumeIntegralInRange<size_t>(0, 2)];
    int maxBlock = in.ConsumeIntegralInRange<int>(1, 2048);
    auto processor = makeProcessor(layout, sampleRate, maxBlock);

    const int numChannels = std::max(layout.in, layout.out);
    juce::AudioBuffer<float> storage(numChannels, 4 * 2048);
    juce::MidiBuffer midi;
    std::array<Generator, 2> generators;

    // Enough audio to hold a note into feedback, not so much that one input takes long.
    const auto budget = static_cast<int64_t>(2.0 * sampleRate);
    int64_t processed = 0;
    for (int step = 0; step < 400 && in.remaining_bytes() > 0 && processed < budget; ++step)
    {
        const int op = in.ConsumeIntegralInRange<int>(0, 15);
        if (op < 3) // automation, from the host or the editor: any normalised value, a little beyond 0..1 too
        {
            auto* parameter = processor->parameters.getParameter(
                parameterIdsInOrder[in.ConsumeIntegralInRange<size_t>(0, numParameters - 1)]);
            const int choice = in.ConsumeIntegralInRange<int>(0, 3);
            const float value = choice == 0   ? 0.0f
                                : choice == 1 ? 1.0f
                                : choice == 2 ? in.ConsumeProbability<float>()
                                              : in.ConsumeFloatingPointInRange<float>(-0.5f, 1.5f);
            parameter->setValueNotifyingHost(value);
        }
        else if (op == 3)
        {
            processor->setCurrentProgram(in.ConsumeIntegralInRange<int>(-2, 6));
        }
        else if (op == 4) // the host stops and restarts, perhaps with another block size; or just stops
        {
            processor->releaseResources();
            if (in.ConsumeBool())
            {
                maxBlock = in.ConsumeIntegralInRange<int>(1, 2048);
                processor->setRateAndBufferSizeDetails(sampleRate, maxBlock);
                processor->prepareToPlay(sampleRate, maxBlock);
            }
        }
        else if (op == 5)
        {
            generators[in.ConsumeIntegralInRange<size_t>(0, 1)].configure(in);
        }
        else // a run of blocks of one size
        {
            const int n = in.ConsumeIntegralInRange<int>(0, 4 * maxBlock);
            const int repeats = in.ConsumeIntegralInRange<int>(1, 64);
            const int secondChannel = in.ConsumeIntegralInRange<int>(0, 2); // own source, copy, or inverted copy
            for (int r = 0; r < repeats && processed < budget; ++r)
            {
                juce::AudioBuffer<float> buffer(storage.getArrayOfWritePointers(), numChannels, n);
                for (int i = 0; i < n; ++i)
                {
                    const float left = generators[0].next(i);
                    buffer.setSample(0, i, left);
                    if (numChannels > 1)
                    {
                        const float right = secondChannel == 0 ? generators[1].next(i) : left;
                        // With a mono input the second channel is output only: whatever the host left there.
                        buffer.setSample(1, i, layout.in == 1 ? notANumber : (secondChannel == 2 ? -right : right));
                    }
                }
                processor->processBlock(buffer, midi);
                processed += n;

                for (int channel = 0; channel < layout.out; ++channel)
                    for (int i = 0; i < n; ++i)
                    {
                        const float y = buffer.getSample(channel, i);
                        FUZZ_CHECK(std::isfinite(y) && std::abs(y) <= 1.5f,
                                   "output %g at sample %d of channel %d (block of %d, %.1f Hz, layout %d/%d)",
                                   static_cast<double>(y), i, channel, n, sampleRate, layout.in, layout.out);
                    }
                checkTelemetry(*processor);
            }
        }
    }
    return 0;
}
