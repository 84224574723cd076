// Plain against vectorised difference function over one whole analysis (lags 1..1023). After the usual table
// it prints the speed-up of each variant over the plain loop, measured in the same run (CPU time, which a
// shared, busy machine disturbs less than wall-clock time).

#include "dsp/DifferenceFunction.h"
#include "dsp/ParkMiller.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace ostrevane::plugin;

namespace
{
using Kernel = void (*)(const float*, float*, int, int) noexcept;

std::array<float, 2048> makeFrame()
{
    std::array<float, 2048> frame{};
    ParkMiller random(2024u);
    for (auto& x : frame)
        x = 0.5f * random.nextBipolar();
    return frame;
}

void runKernel(benchmark::State& state, Kernel kernel)
{
    const auto frame = makeFrame();
    std::array<float, 2048> difference{};
    for (auto _ : state)
    {
        kernel(frame.data(), difference.data(), 1, difference::lagLimit);
        benchmark::DoNotOptimize(difference.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1023 * difference::windowLength);
}

void plain(benchmark::State& state)
{
    runKernel(state, difference::computePlain);
}

void sse2(benchmark::State& state)
{
    runKernel(state, difference::computeSse2);
}

void avx(benchmark::State& state)
{
    if (!difference::avxSupported())
    {
        state.SkipWithError("AVX not available on this CPU");
        return;
    }
    runKernel(state, difference::computeAvx);
}

// The variant the pitch detector uses.
void fast(benchmark::State& state)
{
    runKernel(state, difference::computeFast);
}

BENCHMARK(plain)->Name("DifferenceFunction/plain");
BENCHMARK(sse2)->Name("DifferenceFunction/sse2");
BENCHMARK(avx)->Name("DifferenceFunction/avx");
BENCHMARK(fast)->Name("DifferenceFunction/fast");

// Console output as usual, keeping each benchmark's time per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        const auto base = seconds.find("DifferenceFunction/plain");
        if (base == seconds.end())
            return;
        for (const char* name : {"DifferenceFunction/sse2", "DifferenceFunction/avx", "DifferenceFunction/fast"})
            if (const auto it = seconds.find(name); it != seconds.end() && it->second > 0.0)
                std::printf("speed-up of %s over plain: %.1fx\n", name, base->second / it->second);
    }

private:
    std::map<std::string, double> seconds;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
