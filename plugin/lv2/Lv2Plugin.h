#pragma once

// The effect as an LV2 plug-in: the processor run by the host through LV2's ports, its settings saved through the
// state extension. The host owns the settings: each parameter is a control input port, and the plug-in takes a
// port's value whenever the host changes it (a knob in the host, its automation, a preset, the editor writing
// through the host), from the block in which the change arrives.

#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <memory>

namespace ostrevane::lv2
{

class Lv2Instance
{
public:
    // Without the host's URID map (lv2apply gives none) the plug-in plays, but has no state to save or restore.
    Lv2Instance(double sampleRate, int maxBlockLength, const LV2_URID_Map* map);
    ~Lv2Instance();

    void connect(uint32_t port, void* data) noexcept;
    void activate();
    void run(uint32_t numSamples) noexcept;

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    plugin::PluginProcessor& getProcessor() noexcept { return *processor; }

    // The value of a parameter's port that the plug-in last took (or, for a value that came with a saved state the
    // ports did not carry, chose to leave): the UI uses it to tell a port the host has just changed from one the
    // plug-in has already dealt with.
    float getPortValueTaken(plugin::Parameter parameter) const noexcept
    {
        return portValuesTaken[plugin::parameterIndex(parameter)].load(std::memory_order_acquire);
    }

    // A parameter, looked up once when the instance was made.
    juce::RangedAudioParameter& parameter(plugin::Parameter which) const noexcept
    {
        return *parameters[plugin::parameterIndex(which)];
    }

    // Tells the listeners of each parameter that run() changed from its port (the state's tree, the editor's knob),
    // but for those `held` (a knob the user is dragging): called off the audio thread, by the UI while it is open and
    // before the state is saved.
    void publishPortChanges(const std::array<bool, plugin::numParameters>& held);
    // Whether this thread is inside publishPortChanges: the UI does not write such a change back to the host.
    static bool isPublishingPortChanges() noexcept;

private:
    void takeParameterPorts() noexcept;
    void process(const float* input, float* output, int numSamples) noexcept;

    // JUCE's message thread for a plug-in without a UI, as every JUCE plug-in on Linux has; a UI takes it over
    // while it is open.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<juce::detail::MessageThread> messageThread;

    std::unique_ptr<plugin::PluginProcessor> processor;
    const double sampleRate;
    const int maxBlockLength;
    LV2_URID stringType = 0, intType = 0, sequenceType = 0, stateKeyUrid = 0, programKeyUrid = 0;

    const float* audioInput = nullptr;
    float* audioOutput = nullptr;
    LV2_Atom_Sequence* eventOutput = nullptr;
    float* latency = nullptr;
    const float* freeWheeling = nullptr;
    const float* enabled = nullptr;
    std::array<juce::RangedAudioParameter*, plugin::numParameters> parameters{};
    std::array<const float*, plugin::numParameters> parameterPorts{};
    std::array<std::atomic<float>, plugin::numParameters> portValuesTaken;
    std::array<std::atomic<bool>, plugin::numParameters> changedByPort{};

    juce::MidiBuffer noMidi;
};

} // namespace ostrevane::lv2
