#pragma once

#include "Parameters.h"
#include "dsp/AnalysisDecimator.h"
#include "dsp/EnvelopeFollower.h"
#include "dsp/FeedbackStateMachine.h"
#include "dsp/FeedbackVoice.h"
#include "dsp/OnsetDucker.h"
#include "dsp/OutputStage.h"
#include "dsp/PitchDetector.h"
#include "dsp/SteadinessMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>
#include <type_traits>
#include <vector>

namespace ostrevane::plugin
{

// Written by the audio callback at the end of each block, read by the editor's timer.
struct Telemetry
{
    std::atomic<float> pitchHz{0.0f};
    std::atomic<float> confidence{0.0f};
    std::atomic<int32_t> state{0};
};

class PluginProcessor : public juce::AudioProcessor
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    Telemetry telemetry;
    juce::AudioProcessorValueTreeState parameters;

    // Read-only views for the renderer's trace and for tests; audio thread only while processing.
    const FeedbackStateMachine& getStateMachine() const noexcept { return stateMachine; }
    const OnsetDucker& getOnsetDucker() const noexcept { return onsetDucker; }
    std::optional<float> getLatestPitch() const noexcept { return latestPitch; }
    float getLatestConfidence() const noexcept { return latestConfidence; }
    int getHopSamples() const noexcept { return hopSamples; }
    int getLagsPerBlock() const noexcept { return lagsPerBlock; }
    int getHopCounter() const noexcept { return hopCounter; }
    double getAnalysisRate() const noexcept { return analysisDecimator.getAnalysisRate(); }

private:
    // Above 50 kHz the level, steadiness and pitch analysis run on the mono input brought down to 44.1..48 kHz;
    // the ducker, the state machine, the voice and the output stay at the host's rate.
    AnalysisDecimator analysisDecimator;
    EnvelopeFollower envelopeFollower;
    SteadinessMeter steadinessMeter;
    PitchDetector pitchDetector;
    OnsetDucker onsetDucker;
    FeedbackStateMachine stateMachine;
    FeedbackVoice voice;
    OutputStage outputStage;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoother;
    std::vector<float> monoBuffer;
    int32_t currentProgram = 0;
    int32_t hopSamples = 512;
    int32_t lagsPerBlock = 128;
    int32_t hopCounter = 0;
    std::optional<float> latestPitch;
    float latestConfidence = 0.0f;

    // The parameters, looked up once when the processor is built and read through these pointers ever after.
    std::array<juce::RangedAudioParameter*, numParameters> parameterPointers{};

    // A parameter as its own class, as the table declares it: AudioParameterChoice or AudioParameterFloat.
    template <Parameter which> auto& parameter() const noexcept
    {
        using Type =
            std::conditional_t<parameterSpec(which).isChoice(), juce::AudioParameterChoice, juce::AudioParameterFloat>;
        return static_cast<Type&>(*parameterPointers[parameterIndex(which)]);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};

} // namespace ostrevane::plugin
