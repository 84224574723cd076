#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ostrevane::plugin
{

enum class AnalysisStage : uint8_t
{
    Waiting,
    Computing,
    Evaluating
};

// Samples between two pitch analyses at this rate (11.6 ms).
int computeHopSamples(double sampleRate) noexcept;

// Lags of the difference function to compute per block so that one analysis fits into one hop at the largest
// block size; 16..1024.
int computeLagsPerBlock(double sampleRate, int maxBlock) noexcept;

// Fundamental-frequency tracker: a cumulative-mean-normalised squared-difference function over a frozen frame,
// whose expensive part is spread over several blocks, followed by a committed pitch that only moves on
// agreeing estimates and an octave check against the windowed frame.
class PitchDetector
{
public:
    static constexpr int ringSize = 2048;
    static constexpr int lagLimit = 1024; // lags 1..1023

    void prepare(double sampleRate) noexcept;

    void push(float sample) noexcept
    {
        ring[static_cast<size_t>(writeIndex)] = sample;
        writeIndex = (writeIndex + 1) % ringSize;
    }

    bool isWaiting() const noexcept { return stage == AnalysisStage::Waiting; }
    void beginAnalysis() noexcept;

    // Computes at most maxLags lags of the pending analysis (at least one); evaluates it once all lags are done.
    // Returns true exactly when an analysis has just finished.
    bool advance(int maxLags) noexcept;

    std::optional<float> getResult() const noexcept { return result; }
    float getConfidence() const noexcept { return confidence; }
    void clearPitchHistory() noexcept;

    AnalysisStage getStage() const noexcept { return stage; }
    int32_t getNextLag() const noexcept { return nextLag; }
    float getCurrentPitch() const noexcept { return currentPitch; }
    float getCandidatePitch() const noexcept { return candidatePitch; }
    int32_t getCandidateCount() const noexcept { return candidateCount; }
    const std::array<float, ringSize>& getFrame() const noexcept { return frame; }
    const std::array<float, ringSize>& getDifference() const noexcept { return difference; }
    const std::array<float, ringSize>& getNormalisedDifference() const noexcept { return normalisedDifference; }

private:
    void evaluate() noexcept;
    void commitEstimate(float estimate) noexcept;
    float harmonicCheck(float pitch) const noexcept;
    void clearCandidate() noexcept
    {
        candidatePitch = 0.0f;
        candidateCount = 0;
    }
    std::optional<float> heldPitch() const noexcept
    {
        return currentPitch > 0.0f ? std::optional<float>(currentPitch) : std::nullopt;
    }

    std::array<float, ringSize> ring{};
    int32_t writeIndex = 0;
    double sampleRate = 44100.0;
    AnalysisStage stage = AnalysisStage::Waiting;
    std::array<float, ringSize> frame{};
    std::array<float, ringSize> difference{};
    std::array<float, ringSize> normalisedDifference{};
    int32_t nextLag = 1;
    std::optional<float> result;
    float confidence = 0.0f;
    std::array<float, ringSize> window{};
    float currentPitch = 0.0f;
    float candidatePitch = 0.0f;
    int32_t candidateCount = 0;
};

} // namespace ostrevane::plugin
