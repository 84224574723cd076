#include "dsp/AnalysisDecimator.h"

#include <cmath>

namespace ostrevane::plugin
{

namespace
{
// The zeroth-order modified Bessel function of the first kind, by its power series (Kaiser window).
double besselI0(double x) noexcept
{
    double sum = 1.0, term = 1.0;
    const double quarterSquare = 0.25 * x * x;
    for (int k = 1; k < 40; ++k)
    {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

constexpr double kaiserBeta = 8.0; // about 80 dB of side-lobe rejection
constexpr double pi = 3.141592653589793;
} // namespace

HalfBandDecimator::HalfBandDecimator()
{
    // Windowed ideal half-band: h[k] = sin(pi k / 2) / (pi k) for odd k, scaled so that the gain at 0 Hz is exactly 1
    // (the centre tap, 0.5, and the odd taps summing to 0.5).
    std::array<double, pairs> taps{};
    double oddSum = 0.0;
    for (int i = 0; i < pairs; ++i)
    {
        const int k = 2 * i + 1;
        const double ratio = static_cast<double>(k) / static_cast<double>(centre);
        const double window = besselI0(kaiserBeta * std::sqrt(1.0 - ratio * ratio)) / besselI0(kaiserBeta);
        taps[static_cast<std::size_t>(i)] = std::sin(pi * k / 2.0) / (pi * k) * window;
        oddSum += 2.0 * taps[static_cast<std::size_t>(i)];
    }
    for (int i = 0; i < pairs; ++i)
        pairCoefficients[static_cast<std::size_t>(i)] =
            static_cast<float>(taps[static_cast<std::size_t>(i)] * 0.5 / oddSum);
}

void HalfBandDecimator::reset() noexcept
{
    history.fill(0.0f);
    writeIndex = 0;
    outputDue = true;
}

int AnalysisDecimator::factorFor(double sampleRate) noexcept
{
    if (!(sampleRate > 50000.0))
        return 1;
    // Distance from the 44.1..48 kHz band as a ratio, so that a rate above it and one below weigh alike.
    const auto distance = [](double rate) { return rate > 48000.0 ? rate / 48000.0 : 44100.0 / rate; };
    int best = 2;
    for (int factor = 4; factor <= (1 << maxStages); factor *= 2)
        if (distance(sampleRate / factor) < distance(sampleRate / best))
            best = factor;
    return best;
}

void AnalysisDecimator::prepare(double sampleRate) noexcept
{
    const int factor = factorFor(sampleRate);
    stageCount = 0;
    while ((1 << stageCount) < factor)
        ++stageCount;
    for (auto& stage : stages)
        stage.reset();
    analysisRate = sampleRate / factor;
}

} // namespace ostrevane::plugin
