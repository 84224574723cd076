#include "Lv2Plugin.h"

#include "Lv2Features.h"

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrevane::lv2
{
namespace
{
std::unique_ptr<plugin::PluginProcessor> createProcessor()
{
    auto created = juce::createPluginFilterOfType(juce::AudioProcessor::wrapperType_LV2);
    auto* processor = dynamic_cast<plugin::PluginProcessor*>(created.get());
    if (processor == nullptr)
        return {};
    created.release();
    return std::unique_ptr<plugin::PluginProcessor>(processor);
}

juce::RangedAudioParameter& parameterOf(plugin::PluginProcessor& processor, const plugin::ParameterSpec& spec)
{
    auto* parameter = processor.parameters.getParameter(spec.id);
    jassert(parameter != nullptr);
    return *parameter;
}
} // namespace

Lv2Instance::Lv2Instance(double rate, int maxBlock, const LV2_URID_Map* map)
    : processor(createProcessor()), sampleRate(rate), maxBlockLength(maxBlock)
{
    if (map != nullptr)
    {
        stringType = map->map(map->handle, LV2_ATOM__String);
        intType = map->map(map->handle, LV2_ATOM__Int);
        sequenceType = map->map(map->handle, LV2_ATOM__Sequence);
        stateKeyUrid = map->map(map->handle, stateKey);
        programKeyUrid = map->map(map->handle, programKey);
    }
    for (const auto& spec : plugin::parameterTable)
    {
        const auto index = plugin::parameterIndex(spec.parameter);
        parameters[index] = &parameterOf(*processor, spec);
        portValuesTaken[index].store(spec.defaultValue, std::memory_order_relaxed);
    }
    processor->setPlayConfigDetails(1, 1, sampleRate, maxBlockLength);
    processor->prepareToPlay(sampleRate, maxBlockLength);
}

Lv2Instance::~Lv2Instance()
{
    processor->releaseResources();
}

void Lv2Instance::connect(uint32_t port, void* data) noexcept
{
    switch (port)
    {
    case audioInputPort:
        audioInput = static_cast<const float*>(data);
        break;
    case audioOutputPort:
        audioOutput = static_cast<float*>(data);
        break;
    case eventOutputPort:
        eventOutput = static_cast<LV2_Atom_Sequence*>(data);
        break;
    case latencyPort:
        latency = static_cast<float*>(data);
        break;
    case freeWheelingPort:
        freeWheeling = static_cast<const float*>(data);
        break;
    case enabledPort:
        enabled = static_cast<const float*>(data);
        break;
    default:
        if (isParameterPort(port))
            parameterPorts[port - firstParameterPort] = static_cast<const float*>(data);
        break; // the event input carries nothing the plug-in reads
    }
}

void Lv2Instance::activate()
{
    processor->prepareToPlay(sampleRate, maxBlockLength);
}

void Lv2Instance::takeParameterPorts() noexcept
{
    for (size_t i = 0; i < parameterPorts.size(); ++i)
    {
        if (parameterPorts[i] == nullptr)
            continue;
        const float value = *parameterPorts[i];
        // A port that has not changed since the plug-in last took it leaves the parameter as it is: a state restored
        // from a session of the first releases, which knew no such ports, keeps its settings.
        if (!std::isfinite(value) || value == portValuesTaken[i].load(std::memory_order_relaxed))
            continue;
        const auto& spec = plugin::parameterTable[i];
        float plain = std::clamp(value, spec.start, spec.end);
        if (spec.isChoice())
            plain = std::round(plain);
        // The value alone, which the processor reads: telling the parameter's listeners (the state's tree, the
        // editor) takes locks, so that is left to publishPortChanges, off the audio thread.
        parameters[i]->setValue(parameters[i]->convertTo0to1(plain));
        portValuesTaken[i].store(value, std::memory_order_release);
        changedByPort[i].store(true, std::memory_order_release);
    }
}

void Lv2Instance::process(const float* input, float* output, int numSamples) noexcept
{
    // The processor works in place, on the output port's memory (which may be the input's).
    if (output != input)
        std::memmove(output, input, sizeof(float) * static_cast<size_t>(numSamples));
    float* channels[] = {output};
    juce::AudioBuffer<float> block(channels, 1, numSamples);
    processor->processBlock(block, noMidi);
}

void Lv2Instance::run(uint32_t numSamples) noexcept
{
    // An output sequence must hold a valid sequence after each run, an empty one here: the host gave the port its
    // capacity as its size, and would otherwise read that much of whatever the buffer holds as events.
    if (eventOutput != nullptr && sequenceType != 0)
    {
        eventOutput->atom.type = sequenceType;
        eventOutput->atom.size = sizeof(LV2_Atom_Sequence_Body);
        eventOutput->body.unit = 0;
        eventOutput->body.pad = 0;
    }
    if (latency != nullptr)
        *latency = static_cast<float>(processor->getLatencySamples());
    if (audioInput == nullptr || audioOutput == nullptr)
        return;

    takeParameterPorts();
    processor->setNonRealtime(freeWheeling != nullptr && *freeWheeling > 0.5f);

    if (enabled != nullptr && !(*enabled >= 0.5f))
    {
        // Switched off by the host: the input passes unchanged.
        if (audioOutput != audioInput)
            std::memmove(audioOutput, audioInput, sizeof(float) * numSamples);
        return;
    }

    // A host that announced no maximum may give any length: it is played in blocks the processor was prepared for.
    for (uint32_t done = 0; done < numSamples;)
    {
        const auto length = std::min(numSamples - done, static_cast<uint32_t>(maxBlockLength));
        process(audioInput + done, audioOutput + done, static_cast<int>(length));
        done += length;
    }
}

namespace
{
thread_local bool publishingPortChanges = false;
}

bool Lv2Instance::isPublishingPortChanges() noexcept
{
    return publishingPortChanges;
}

void Lv2Instance::publishPortChanges(const std::array<bool, plugin::numParameters>& held)
{
    const juce::ScopedValueSetter<bool> publishing(publishingPortChanges, true);
    for (size_t i = 0; i < changedByPort.size(); ++i)
        if (!held[i] && changedByPort[i].exchange(false, std::memory_order_acq_rel))
            parameters[i]->sendValueChangedMessageToListeners(parameters[i]->getValue());
}

LV2_State_Status Lv2Instance::save(LV2_State_Store_Function store, LV2_State_Handle handle)
{
    if (stateKeyUrid == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    publishPortChanges({});
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    const auto text = state.toBase64Encoding();
    return store(handle, stateKeyUrid, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, stringType,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Lv2Instance::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (stateKeyUrid == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;

    // A factory preset names its program.
    if (const void* program = retrieve(handle, programKeyUrid, &size, &type, &flags);
        program != nullptr && type == intType && size == sizeof(int32_t))
    {
        int32_t index = 0;
        std::memcpy(&index, program, sizeof(index));
        if (index < 0 || index >= plugin::numFactoryPrograms)
            return LV2_STATE_ERR_UNKNOWN;
        processor->setCurrentProgram(index);
        return LV2_STATE_SUCCESS;
    }

    const void* data = retrieve(handle, stateKeyUrid, &size, &type, &flags);
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != stringType)
        return LV2_STATE_ERR_BAD_TYPE;
    // The text may or may not end with its terminator; a damaged one leaves the settings as they are.
    const auto* text = static_cast<const char*>(data);
    juce::MemoryBlock state;
    if (!state.fromBase64Encoding(juce::String::fromUTF8(text, static_cast<int>(strnlen(text, size)))))
        return LV2_STATE_ERR_UNKNOWN;
    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    return LV2_STATE_SUCCESS;
}

namespace
{
// The host's largest block, from its options: an Int or a Long, as hosts differ; none, or a nonsense value, gives
// the default, and a very large one is capped (longer blocks are split).
int maxBlockLengthFrom(const LV2_Options_Option* options, const LV2_URID_Map* map) noexcept
{
    if (options == nullptr || map == nullptr)
        return defaultMaxBlockLength;
    const auto maxKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto intType = map->map(map->handle, LV2_ATOM__Int), longType = map->map(map->handle, LV2_ATOM__Long);
    for (auto* option = options; option->key != 0 || option->value != nullptr; ++option)
    {
        if (option->key != maxKey || option->value == nullptr)
            continue;
        int64_t value = 0;
        // Audacity 3.2 gives an atom:Int the size of a size_t: an integer of eight bytes is read as one.
        if (option->type == intType && option->size == sizeof(int32_t))
            value = *static_cast<const int32_t*>(option->value);
        else if ((option->type == longType || option->type == intType) && option->size == sizeof(int64_t))
            std::memcpy(&value, option->value, sizeof(value));
        if (value > 0)
            return static_cast<int>(std::min<int64_t>(value, 65536));
    }
    return defaultMaxBlockLength;
}

Lv2Instance* instanceOf(LV2_Handle handle) noexcept
{
    return static_cast<Lv2Instance*>(handle);
}

const LV2_State_Interface stateInterface{
    [](LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
       const LV2_Feature* const*) { return instanceOf(instance)->save(store, handle); },
    [](LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
       const LV2_Feature* const*) { return instanceOf(instance)->restore(retrieve, handle); }};

const LV2_Descriptor descriptor{
    pluginUri,
    [](const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle
    {
        if (!(rate > 0.0))
            return nullptr;
        const auto* uridMap = featureData<const LV2_URID_Map>(features, LV2_URID__map);
        const int maxBlock =
            maxBlockLengthFrom(featureData<const LV2_Options_Option>(features, LV2_OPTIONS__options), uridMap);
        try
        {
            return new Lv2Instance(rate, maxBlock, uridMap);
        }
        catch (...)
        {
            return nullptr;
        }
    },
    [](LV2_Handle instance, uint32_t port, void* data) { instanceOf(instance)->connect(port, data); },
    [](LV2_Handle instance) { instanceOf(instance)->activate(); },
    [](LV2_Handle instance, uint32_t numSamples) { instanceOf(instance)->run(numSamples); },
    [](LV2_Handle) {},
    [](LV2_Handle instance) { delete instanceOf(instance); },
    [](const char* uri) -> const void*
    { return std::strcmp(uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr; }};
} // namespace

} // namespace ostrevane::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &ostrevane::lv2::descriptor : nullptr;
}
