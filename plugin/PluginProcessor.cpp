#include "PluginProcessor.h"

#include "SavedState.h"

#include <cmath>

namespace ostrevane::plugin
{
namespace
{
// A NaN or infinity from upstream would otherwise live on forever in the loop, the resonators and the
// steadiness sums; it is treated as silence before it reaches the analysis, the tone or the dry path. A finite value
// far beyond any signal (a broken upstream plug-in's 1e30) would overflow once squared in the resonators' energies
// and the analysis, and leave the same NaN behind; it is held at +-1000 (+60 dBFS), which leaves every real signal
// untouched (the output stage saturates long before).
constexpr float largestInputSample = 1000.0f;

void sanitiseInputSamples(float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        if (!std::isfinite(x))
            samples[i] = 0.0f;
        else if (x > largestInputSample)
            samples[i] = largestInputSample;
        else if (x < -largestInputSample)
            samples[i] = -largestInputSample;
    }
}

// A host can automate a parameter to NaN (JUCE stores whatever normalised value arrives); one NaN in the mix or
// the gain would silence the session with NaN output, so such a value counts as the parameter's default.
float readFinite(const juce::AudioParameterFloat& parameter) noexcept
{
    const float value = parameter.get();
    // getDefaultValue is private in AudioParameterFloat but public in the base class, hence the
    // cast. It returns a normalised value, which convertFrom0to1 turns into the parameter's units:
    // for the output gain, 0.75 becomes 0 dB.
    const auto& asParameter = static_cast<const juce::AudioProcessorParameter&>(parameter);
    return std::isfinite(value) ? value : parameter.convertFrom0to1(asParameter.getDefaultValue());
}
} // namespace

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::mono(), true)
                               .withOutput("Output", juce::AudioChannelSet::mono(), true)),
      parameters(*this, nullptr, stateType, createParameterLayout())
{
    for (const auto& spec : parameterTable)
    {
        auto* found = parameters.getParameter(spec.id);
        // parameter() later casts these pointers statically to the class the table implies, so a
        // mismatch must show up here rather than as undefined behaviour in the callback.
        jassert(spec.isChoice() ? dynamic_cast<juce::AudioParameterChoice*>(found) != nullptr
                                : dynamic_cast<juce::AudioParameterFloat*>(found) != nullptr);
        parameterPointers[parameterIndex(spec.parameter)] = found;
    }
}

PluginProcessor::~PluginProcessor() = default;

const juce::String PluginProcessor::getName() const
{
    return "OstrevaneFx";
}

void PluginProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    monoBuffer.assign(static_cast<size_t>(juce::jmax(0, maximumExpectedSamplesPerBlock)), 0.0f);

    // The decimator goes first: the follower, the meter, the detector and the hop size all need
    // the rate it reports.
    analysisDecimator.prepare(sampleRate);
    const double analysisRate = analysisDecimator.getAnalysisRate();
    envelopeFollower.prepare(analysisRate, 0.005f, 0.1f);
    steadinessMeter.prepare(analysisRate);
    pitchDetector.prepare(analysisRate);
    onsetDucker.prepare(sampleRate);
    stateMachine.prepare(sampleRate);
    voice.prepare(sampleRate);

    // Both ramps last 20 ms, or 960 samples at 48 kHz. Setting current and target together makes
    // playback start at the present settings instead of gliding to them.
    mixSmoother.reset(sampleRate, 0.02);
    gainSmoother.reset(sampleRate, 0.02);
    mixSmoother.setCurrentAndTargetValue(parameter<Parameter::mix>().get());
    gainSmoother.setCurrentAndTargetValue(decibelsToLinear(parameter<Parameter::outputGain>().get()));

    // The hop counts analysis samples; the lag budget depends only on how long the largest block lasts.
    hopSamples = computeHopSamples(analysisRate);
    // Starting with a full hop lets the first block begin an analysis at once if the detector is
    // waiting.
    hopCounter = hopSamples;
    lagsPerBlock = computeLagsPerBlock(sampleRate, maximumExpectedSamplesPerBlock);

    latestPitch.reset();
    latestConfidence = 0.0f;
}

void PluginProcessor::releaseResources()
{
    // The vector keeps its capacity when cleared, so a later resize within it does not allocate.
    monoBuffer.clear();
}

void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numIn = juce::jmin(getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOut = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());

    // Only a block longer than the announced maximum (or one after releaseResources) grows the buffer.
    if (monoBuffer.size() < static_cast<size_t>(n))
        monoBuffer.resize(static_cast<size_t>(n), 0.0f);

    for (int channel = 0; channel < numIn; ++channel)
        sanitiseInputSamples(buffer.getWritePointer(channel), n);

    float* mono = monoBuffer.data();
    if (n > 0)
    {
        if (numIn > 0)
        {
            juce::FloatVectorOperations::copy(mono, buffer.getReadPointer(0), n);
            if (numIn > 1)
            {
                for (int channel = 1; channel < numIn; ++channel)
                    juce::FloatVectorOperations::add(mono, buffer.getReadPointer(channel), n);
                juce::FloatVectorOperations::multiply(mono, 1.0f / static_cast<float>(numIn), n);
            }
        }
        else
        {
            juce::FloatVectorOperations::clear(mono, n);
        }
    }

    const float feedbackAmount = readFinite(parameter<Parameter::feedbackAmount>());
    const float sensitivity = readFinite(parameter<Parameter::sensitivity>());
    const float attackSeconds = readFinite(parameter<Parameter::attack>());
    const float releaseSeconds = readFinite(parameter<Parameter::release>());
    const float mixTarget = readFinite(parameter<Parameter::mix>());
    const float outputGainDb = readFinite(parameter<Parameter::outputGain>());
    const float gateThresholdDb = readFinite(parameter<Parameter::gateThreshold>());
    const float stability = readFinite(parameter<Parameter::stability>());
    const float growl = readFinite(parameter<Parameter::growl>());
    const float wander = readFinite(parameter<Parameter::wander>());
    const auto& harmonicMode = parameter<Parameter::harmonicMode>();
    const auto harmonicIndex =
        static_cast<uint8_t>(std::isfinite(static_cast<const juce::AudioProcessorParameter&>(harmonicMode).getValue())
                                 ? juce::jlimit(0, 3, harmonicMode.getIndex())
                                 : 0);
    const float outputGainLinear = decibelsToLinear(outputGainDb);
    const float gateLevel = decibelsToLinear(gateThresholdDb);

    const bool decimating = analysisDecimator.getFactor() > 1;
    float blockPeak = 0.0f;
    float steadiness = 0.0f;
    const auto analyse = [&](float x) noexcept
    {
        const float envelope = envelopeFollower.process(x);
        blockPeak = juce::jmax(envelope, blockPeak);
        steadiness = steadinessMeter.process(envelope);
        pitchDetector.push(x);
    };
    int analysisSamples = n;
    if (!decimating)
    {
        for (int i = 0; i < n; ++i)
            analyse(mono[i]);
    }
    else
    {
        analysisSamples = 0;
        for (int i = 0; i < n; ++i)
        {
            float decimated = 0.0f;
            if (analysisDecimator.push(mono[i], decimated))
            {
                analyse(decimated);
                ++analysisSamples;
            }
        }
        // A block too short to complete an analysis sample still lasts: it carries the level and steadiness on
        // rather than reading as silence to the ducker and the state machine.
        if (n > 0 && analysisSamples == 0)
        {
            blockPeak = envelopeFollower.getEnvelope();
            steadiness = steadinessMeter.getSteadiness();
        }
    }

    hopCounter += analysisSamples;
    if (pitchDetector.isWaiting() && hopCounter >= hopSamples)
    {
        pitchDetector.beginAnalysis();
        hopCounter = 0;
    }
    if (!pitchDetector.isWaiting() && pitchDetector.advance(lagsPerBlock))
    {
        latestPitch = pitchDetector.getResult();
        latestConfidence = pitchDetector.getConfidence();
    }

    onsetDucker.process(blockPeak, steadiness, gateLevel, n);

    StateInputs inputs;
    inputs.steadiness = steadiness;
    inputs.blockPeak = blockPeak;
    inputs.confidence = latestConfidence;
    inputs.pitch = latestPitch;
    inputs.quiet = onsetDucker.isQuiet();
    inputs.sensitivity = sensitivity;
    inputs.feedbackAmount = feedbackAmount;
    inputs.attackSeconds = attackSeconds;
    inputs.releaseSeconds = releaseSeconds;
    inputs.gateLevel = gateLevel;
    stateMachine.update(inputs, n);

    if (stateMachine.getState() == FeedbackState::Idle)
        pitchDetector.clearPitchHistory();

    voice.setControls(growl, wander);
    voice.updateBlock(stateMachine, harmonicIndex, stability, n);

    mixSmoother.setTargetValue(mixTarget);
    gainSmoother.setTargetValue(outputGainLinear);

    const float rampStart = onsetDucker.getRampStart();
    const float rampEnd = onsetDucker.getRampEnd();
    const float inverse = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;

    float* out0 = numOut > 0 ? buffer.getWritePointer(0) : nullptr;
    float* out1 = numOut > 1 ? buffer.getWritePointer(1) : nullptr;

    for (int i = 0; i < n; ++i)
    {
        const float duck = rampStart + (rampEnd - rampStart) * (static_cast<float>(i) * inverse);
        const float wet = voice.renderSample(mono[i], stateMachine) * duck;
        const float mix = mixSmoother.getNextValue();
        const float gain = gainSmoother.getNextValue();
        if (out0 != nullptr)
            out0[i] = outputStage.process(out0[i], wet, mix, gain);
        if (out1 != nullptr)
        {
            const float dry = numIn > 1 ? out1[i] : mono[i];
            out1[i] = outputStage.process(dry, wet, mix, gain);
        }
    }

    telemetry.pitchHz.store(latestPitch.value_or(0.0f), std::memory_order_relaxed);
    telemetry.confidence.store(latestConfidence, std::memory_order_relaxed);
    telemetry.state.store(static_cast<int32_t>(stateMachine.getState()), std::memory_order_relaxed);
}

double PluginProcessor::getTailLengthSeconds() const
{
    return 2.0;
}

bool PluginProcessor::acceptsMidi() const
{
    return false;
}

bool PluginProcessor::producesMidi() const
{
    return false;
}

bool PluginProcessor::hasEditor() const
{
    return true;
}

int PluginProcessor::getNumPrograms()
{
    return numFactoryPrograms;
}

int PluginProcessor::getCurrentProgram()
{
    return currentProgram;
}

void PluginProcessor::setCurrentProgram(int index)
{
    // The unsigned cast turns a negative index into a huge one, so one comparison rejects both -1
    // and 5.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(numFactoryPrograms))
        return;

    // Stored before the writes, so a host that asks for the program while being notified gets the
    // new index.
    currentProgram = index;
    const auto program = static_cast<size_t>(index);
    // Each write goes through the container's tree, which sets the parameter and tells the host. A choice takes its
    // index as an integer, so that the tree (and a state saved from it) holds the index as a whole number.
    for (const auto& spec : parameterTable)
    {
        auto value = parameters.getParameterAsValue(spec.id);
        if (spec.isChoice())
            value = static_cast<int>(spec.programs[program]);
        else
            value = static_cast<double>(spec.programs[program]);
    }
}

const juce::String PluginProcessor::getProgramName(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(numFactoryPrograms))
        return {};
    return factoryProgramNames[static_cast<size_t>(index)];
}

void PluginProcessor::changeProgramName(int, const juce::String&) {}

void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // copyState returns a separate copy of the tree, so writing it out does not work on the live
    // one.
    writeSavedState(parameters.copyState(), destData);
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Empty, foreign or damaged data is ignored: the instance keeps its settings.
    const auto reading = readSavedState(data, sizeInBytes, parameters.copyState());
    // The current state was passed in so that a parameter without a usable saved entry keeps its
    // present value when the whole tree is replaced.
    if (reading.applies())
        parameters.replaceState(reading.tree);
}

bool PluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [](const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    // Allows mono to mono, mono to stereo and stereo to stereo, but not stereo to mono.
    return monoOrStereo(in) && monoOrStereo(out) && out.size() >= in.size();
}

} // namespace ostrevane::plugin

// JUCE's plugin wrapper calls this for each new instance and takes ownership of the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ostrevane::plugin::PluginProcessor();
}
