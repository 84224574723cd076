// The whole effect: PluginProcessor::processBlock over the demo phrase at 44.1, 48, 96 and 192 kHz, in blocks of
// 32, 128 and 512 samples at 44.1 and 48 kHz and blocks of the same durations at 96 and 192 kHz, mono and stereo.
// Each configuration runs twice in a row, once with the vectorised difference function of the pitch analysis
// ("simd") and once with the plain loop ("plain"). The summary after the table gives the real-time factors and the
// speed-up of simd over plain measured in this run (CPU time), then the CPU time per sample at 96 and 192 kHz as a
// ratio to 48 kHz with blocks of the same duration.
//
// Instruction counts: with --render-seconds=S the program skips the benchmarks and only processes S seconds of the
// demo phrase (options --rate=, --block=, --channels=, --plain), so that callgrind can count the instructions spent
// in processBlock; tests/bench/callgrind.sh does that and divides by the number of samples.

#include "DemoPhrase.h"
#include "PluginProcessor.h"
#include "dsp/DifferenceFunction.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using ostrevane::plugin::PluginProcessor;
namespace difference = ostrevane::plugin::difference;

struct Setup
{
    double rate = 48000.0;
    int block = 128;
    int channels = 2;
    bool plain = false;
};

std::string nameOf(const Setup& setup)
{
    return std::string("Plugin/") + (setup.plain ? "plain" : "simd") + "/" +
           std::to_string(static_cast<int>(setup.rate)) + "/" + std::to_string(setup.block) + "/" +
           (setup.channels == 2 ? "stereo" : "mono");
}

// The demo phrase in one or two channels; the right one is a little quieter so the channels differ.
juce::AudioBuffer<float> makeInput(double rate, int channels)
{
    const auto phrase = ostrevane::tools::makeDemoPhrase(rate);
    juce::AudioBuffer<float> input(channels, static_cast<int>(phrase.size()));
    for (int channel = 0; channel < channels; ++channel)
        input.copyFrom(channel, 0, phrase.data(), static_cast<int>(phrase.size()), channel == 0 ? 1.0f : 0.8f);
    return input;
}

std::unique_ptr<PluginProcessor> makeProcessor(const Setup& setup)
{
    auto processor = std::make_unique<PluginProcessor>();
    const auto set = setup.channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    PluginProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    processor->setBusesLayout(layout);
    processor->setRateAndBufferSizeDetails(setup.rate, setup.block);
    processor->prepareToPlay(setup.rate, setup.block);
    return processor;
}

// The host's loop: the buffer is processed in place, one block after another.
void processAll(PluginProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        processor.processBlock(view, midi);
    }
}

void runPlugin(benchmark::State& state, Setup setup)
{
    const auto input = makeInput(setup.rate, setup.channels);
    auto processor = makeProcessor(setup);
    juce::AudioBuffer<float> audio;
    difference::overrideFastKernel(setup.plain ? difference::computePlain : nullptr);
    for (auto _ : state)
    {
        state.PauseTiming();
        audio.makeCopyOf(input);
        processor->prepareToPlay(setup.rate, setup.block);
        state.ResumeTiming();
        processAll(*processor, audio, setup.block);
        benchmark::DoNotOptimize(audio.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    difference::overrideFastKernel(nullptr);

    // Audio seconds per second of processing: the real-time factor.
    state.counters["realtime"] =
        benchmark::Counter(input.getNumSamples() / setup.rate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetItemsProcessed(state.iterations() * input.getNumSamples());
}

// Above 48 kHz a host's block of the same duration holds proportionally more samples.
int sameDurationBlock(int blockAt48k, double rate)
{
    return rate > 48000.0 ? static_cast<int>(blockAt48k * rate / 48000.0) : blockAt48k;
}

std::vector<Setup> allSetups()
{
    std::vector<Setup> setups;
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const int block : {32, 128, 512})
            for (const int channels : {1, 2})
                for (const bool plain : {false, true})
                    setups.push_back({rate, sameDurationBlock(block, rate), channels, plain});
    return setups;
}

// The usual table, then per configuration the real-time factors and the speed-up of simd over plain.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                if (const auto it = run.counters.find("realtime"); it != run.counters.end())
                    realtime[run.benchmark_name()] = it->second.value;
        ConsoleReporter::ReportRuns(runs);
    }

    void printSummary() const
    {
        std::printf("\n%-30s %12s %12s %10s\n", "configuration", "simd x RT", "plain x RT", "speed-up");
        for (const auto& setup : allSetups())
        {
            if (setup.plain)
                continue;
            auto plainSetup = setup;
            plainSetup.plain = true;
            const auto simd = realtime.find(nameOf(setup));
            const auto plain = realtime.find(nameOf(plainSetup));
            if (simd == realtime.end() || plain == realtime.end() || plain->second <= 0.0)
                continue;
            const auto label = nameOf(setup).substr(std::strlen("Plugin/simd/"));
            std::printf("%-30s %12.1f %12.1f %9.2fx\n", label.c_str(), simd->second, plain->second,
                        simd->second / plain->second);
        }

        // CPU time per sample is (1 / real-time factor) / rate; its ratio to 48 kHz at the same block duration.
        std::printf("\n%-30s %22s\n", "rate (simd)", "time per sample / 48k");
        for (const auto& setup : allSetups())
        {
            if (setup.plain || setup.rate <= 48000.0)
                continue;
            Setup base = setup;
            base.rate = 48000.0;
            base.block = static_cast<int>(setup.block * 48000.0 / setup.rate);
            const auto high = realtime.find(nameOf(setup));
            const auto low = realtime.find(nameOf(base));
            if (high == realtime.end() || low == realtime.end() || high->second <= 0.0)
                continue;
            const double ratio = (1.0 / (high->second * setup.rate)) / (1.0 / (low->second * base.rate));
            const auto label = nameOf(setup).substr(std::strlen("Plugin/simd/"));
            std::printf("%-30s %22.2f\n", label.c_str(), ratio);
        }
    }

private:
    std::map<std::string, double> realtime;
};

// --render-seconds mode: process that much of the demo phrase (repeated if need be) and say how many samples.
int renderOnly(int argc, char** argv)
{
    Setup setup;
    double seconds = 0.0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&](const char* prefix) { return arg.substr(std::strlen(prefix)); };
        if (arg.rfind("--render-seconds=", 0) == 0)
            seconds = std::stod(value("--render-seconds="));
        else if (arg.rfind("--rate=", 0) == 0)
            setup.rate = std::stod(value("--rate="));
        else if (arg.rfind("--block=", 0) == 0)
            setup.block = std::stoi(value("--block="));
        else if (arg.rfind("--channels=", 0) == 0)
            setup.channels = std::stoi(value("--channels="));
        else if (arg == "--plain")
            setup.plain = true;
        else
        {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (!(seconds > 0.0) || setup.block < 1 || setup.channels < 1 || setup.channels > 2)
    {
        std::fprintf(stderr, "--render-seconds needs a positive time, --block >= 1 and --channels 1 or 2\n");
        return 2;
    }

    const auto phrase = makeInput(setup.rate, setup.channels);
    const auto total = static_cast<int>(seconds * setup.rate);
    juce::AudioBuffer<float> audio(setup.channels, total);
    for (int start = 0; start < total; start += phrase.getNumSamples())
        for (int channel = 0; channel < setup.channels; ++channel)
            audio.copyFrom(channel, start, phrase, channel, 0, std::min(phrase.getNumSamples(), total - start));

    auto processor = makeProcessor(setup);
    difference::overrideFastKernel(setup.plain ? difference::computePlain : nullptr);
    processAll(*processor, audio, setup.block);
    std::printf("samples %d\n", total);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--render-seconds=", 17) == 0)
            return renderOnly(argc, argv);

    for (const auto& setup : allSetups())
        benchmark::RegisterBenchmark(nameOf(setup).c_str(), runPlugin, setup)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
