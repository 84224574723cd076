#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <iterator>

namespace ostrevane::plugin
{

// The parameters, in layout order: the order hosts list them in, and the order of the rows of parameterTable.
enum class Parameter
{
    feedbackAmount,
    sensitivity,
    attack,
    release,
    harmonicMode,
    mix,
    outputGain,
    gateThreshold,
    stability,
    growl,
    wander,
};

// How the editor's page reaches a parameter: through one of JUCE's relays, or not at all.
enum class RelayKind
{
    none,
    slider,
    comboBox,
};

struct PageRelay
{
    RelayKind kind;
    // The name the page's scripts address the control by; a slider's default goes to the page under it too.
    const char* name;
    // Where the relay stands in the page's order (the editor registers its relays and sends the defaults in that
    // order): 0, 1, 2 ... over the relays, -1 without one.
    int position;
};

inline constexpr PageRelay noRelay{RelayKind::none, nullptr, -1};

inline constexpr std::array<const char*, 5> factoryProgramNames{"Natural Sustain", "Classic Rock Feedback",
                                                                "Octave Squeal", "Harmonic Chaos", "Ambient Drone"};
inline constexpr int numFactoryPrograms = static_cast<int>(factoryProgramNames.size());

struct ParameterSpec
{
    Parameter parameter;
    // Hosts and saved states know a parameter by its ID: once released, an ID never changes.
    const char* id;
    const char* name;
    // Plain values, in the parameter's own units; a choice's range is its indices 0 to n - 1 in steps of 1.
    float start, end, interval, skew, defaultValue;
    // The unit hosts show beside the value, or "".
    const char* label;
    // A choice parameter's entries separated by '|'; null for a float parameter.
    const char* choices;
    PageRelay relay;
    // The value each factory program sets, in the order of factoryProgramNames (a choice's as its index).
    std::array<float, factoryProgramNames.size()> programs;

    constexpr bool isChoice() const noexcept { return choices != nullptr; }
};

// clang-format off
inline constexpr ParameterSpec parameterTable[] = {
    // parameter, ID, name,
    //     start, end, interval, skew, default, label, choices,
    //     page relay,
    //     programs: Natural Sustain, Classic Rock Feedback, Octave Squeal, Harmonic Chaos, Ambient Drone
    {Parameter::feedbackAmount, "feedback_amount", "Feedback Amount",
        0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", nullptr,
        {RelayKind::slider, "feedback", 0},
        {0.35f, 0.6f, 0.7f, 0.85f, 0.5f}},
    {Parameter::sensitivity, "sensitivity", "Sensitivity",
        0.0f, 1.0f, 0.01f, 1.0f, 0.6f, "", nullptr,
        {RelayKind::slider, "sensitivity", 1},
        {0.6f, 0.7f, 0.75f, 0.8f, 0.65f}},
    {Parameter::attack, "attack", "Attack",
        0.05f, 8.0f, 0.01f, 0.4f, 0.4f, "s", nullptr,
        {RelayKind::slider, "attack", 2},
        {0.8f, 0.3f, 0.15f, 0.1f, 2.5f}},
    {Parameter::release, "release", "Release",
        0.05f, 6.0f, 0.01f, 0.4f, 1.2f, "s", nullptr,
        {RelayKind::slider, "release", 3},
        {2.0f, 1.5f, 1.0f, 2.5f, 5.0f}},
    {Parameter::harmonicMode, "harmonic_mode", "Harmonic Mode",
        0.0f, 3.0f, 1.0f, 1.0f, 0.0f, "", "Natural|Fundamental|Octave|Upper Harmonic",
        {RelayKind::comboBox, "harmonic", 9},
        {0.0f, 0.0f, 2.0f, 3.0f, 1.0f}},
    {Parameter::mix, "mix", "Mix",
        0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", nullptr,
        {RelayKind::slider, "mix", 7},
        {0.25f, 0.4f, 0.45f, 0.5f, 0.35f}},
    {Parameter::outputGain, "output_gain", "Output Gain",
        -18.0f, 6.0f, 0.1f, 1.0f, 0.0f, "dB", nullptr,
        {RelayKind::slider, "output", 8},
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    // Only hosts reach the gate: the page neither shows nor changes it.
    {Parameter::gateThreshold, "gate_threshold", "Gate Threshold",
        -60.0f, -20.0f, 0.5f, 1.0f, -40.0f, "dB", nullptr,
        noRelay,
        {-40.0f, -40.0f, -35.0f, -45.0f, -40.0f}},
    {Parameter::stability, "stability", "Stability",
        0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", nullptr,
        {RelayKind::slider, "stability", 4},
        {0.5f, 0.45f, 0.4f, 0.3f, 0.6f}},
    {Parameter::growl, "growl", "Growl",
        0.0f, 1.0f, 0.01f, 1.0f, 0.35f, "", nullptr,
        {RelayKind::slider, "growl", 5},
        {0.15f, 0.35f, 0.45f, 0.7f, 0.2f}},
    {Parameter::wander, "wander", "Wander",
        0.0f, 1.0f, 0.01f, 1.0f, 0.35f, "", nullptr,
        {RelayKind::slider, "wander", 6},
        {0.25f, 0.35f, 0.3f, 0.7f, 0.45f}},
};
// clang-format on

inline constexpr int numParameters = static_cast<int>(std::size(parameterTable));

constexpr size_t parameterIndex(Parameter parameter) noexcept
{
    return static_cast<size_t>(parameter);
}

constexpr const ParameterSpec& parameterSpec(Parameter parameter) noexcept
{
    return parameterTable[parameterIndex(parameter)];
}

constexpr const char* parameterId(Parameter parameter) noexcept
{
    return parameterSpec(parameter).id;
}

inline constexpr auto parameterIdsInOrder = []
{
    std::array<const char*, numParameters> ids{};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterTable[i].id;
    return ids;
}();

constexpr int numRelays(RelayKind kind) noexcept
{
    int count = 0;
    for (const auto& spec : parameterTable)
        count += spec.relay.kind == kind ? 1 : 0;
    return count;
}

inline constexpr int numPageRelays = numParameters - numRelays(RelayKind::none);

namespace detail
{
constexpr int countChoices(const char* choices) noexcept
{
    int count = 1;
    for (; *choices != '\0'; ++choices)
        count += *choices == '|' ? 1 : 0;
    return count;
}

constexpr bool tableIsConsistent() noexcept
{
    for (size_t i = 0; i < std::size(parameterTable); ++i)
    {
        const auto& spec = parameterTable[i];
        if (parameterIndex(spec.parameter) != i || spec.id == nullptr || spec.name == nullptr || spec.label == nullptr)
            return false;
        if (!(spec.start < spec.end && spec.interval > 0.0f && spec.skew > 0.0f))
            return false;
        if (!(spec.start <= spec.defaultValue && spec.defaultValue <= spec.end))
            return false;
        for (const float value : spec.programs)
            if (!(spec.start <= value && value <= spec.end))
                return false;
        if (spec.isChoice() && !(spec.start == 0.0f && spec.interval == 1.0f && spec.skew == 1.0f &&
                                 spec.end == static_cast<float>(countChoices(spec.choices) - 1)))
            return false;
        if (spec.isChoice() != (spec.relay.kind == RelayKind::comboBox) && spec.relay.kind != RelayKind::none)
            return false;
        if ((spec.relay.kind == RelayKind::none) != (spec.relay.position < 0 || spec.relay.name == nullptr))
            return false;
    }
    for (int position = 0; position < numPageRelays; ++position)
    {
        int holders = 0;
        for (const auto& spec : parameterTable)
            holders += spec.relay.position == position ? 1 : 0;
        if (holders != 1)
            return false;
    }
    return true;
}
} // namespace detail

// Each row in its enum's place, with its ranges holding its default and programs, a choice's range matching its
// entries, a choice shown (if at all) by a combo box and a float by a slider, and each page position taken once.
static_assert(detail::tableIsConsistent(), "parameterTable: a row is out of place or inconsistent");

// The parameters the page shows, in the page's order.
inline constexpr auto pageParameters = []
{
    std::array<Parameter, numPageRelays> parameters{};
    for (const auto& spec : parameterTable)
        if (spec.relay.kind != RelayKind::none)
            parameters[static_cast<size_t>(spec.relay.position)] = spec.parameter;
    return parameters;
}();

// The parameters whose relays are of one kind, in the page's order: the editor keeps its relays of each kind in
// such an array.
template <RelayKind kind>
inline constexpr auto relayParameters = []
{
    std::array<Parameter, numRelays(kind)> parameters{};
    size_t next = 0;
    for (const auto parameter : pageParameters)
        if (parameterSpec(parameter).relay.kind == kind)
            parameters[next++] = parameter;
    return parameters;
}();

// The saved state's root tag.
inline constexpr const char* stateType = "OstrevaneFx";

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// 10^(dB * 0.05) in single precision, as the audio callback converts gains and the gate.
inline float decibelsToLinear(float decibels) noexcept
{
    return std::pow(10.0f, decibels * 0.05f);
}

} // namespace ostrevane::plugin
