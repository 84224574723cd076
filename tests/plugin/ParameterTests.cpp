/*
 * Pins down the plugin's parameters as a host sees them: order, IDs, ranges, defaults, labels and
 * the step between plain values and the normalised 0 to 1. Each test builds its own processor, so
 * a value moved in one cannot leak into another. The float parameters share one table; the
 * harmonic mode is a choice and has its own test.
 */
#include "TestSupport.h"

using namespace ostrevane;

namespace
{
// One row of plain-unit expectations. A skew of 1 is linear; below 1 the low end gets more of the
// normalised travel. With attack's 0.4, the normalised middle lies 0.5^2.5 = 0.177 of the way up,
// at about 1.46 s.
struct ExpectedFloat
{
    const char* id;
    const char* name;
    float start, end, interval, skew, defaultValue;
    const char* label;
};

const ExpectedFloat expectedFloats[] = {
    {"feedback_amount", "Feedback Amount", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, ""},
    {"sensitivity", "Sensitivity", 0.0f, 1.0f, 0.01f, 1.0f, 0.6f, ""},
    {"attack", "Attack", 0.05f, 8.0f, 0.01f, 0.4f, 0.4f, "s"},
    {"release", "Release", 0.05f, 6.0f, 0.01f, 0.4f, 1.2f, "s"},
    {"mix", "Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, ""},
    {"output_gain", "Output Gain", -18.0f, 6.0f, 0.1f, 1.0f, 0.0f, "dB"},
    {"gate_threshold", "Gate Threshold", -60.0f, -20.0f, 0.5f, 1.0f, -40.0f, "dB"},
    {"stability", "Stability", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, ""},
    {"growl", "Growl", 0.0f, 1.0f, 0.01f, 1.0f, 0.35f, ""},
    {"wander", "Wander", 0.0f, 1.0f, 0.01f, 1.0f, 0.35f, ""},
};
} // namespace

TEST(Parameters, LayoutOrderAndIds)
{
    plugin::PluginProcessor processor;
    const auto& all = processor.getParameters();
    // Asserted, not expected, because the loop below indexes up to 10.
    ASSERT_EQ(all.size(), 11);
    const char* ids[] = {"feedback_amount", "sensitivity",    "attack",    "release", "harmonic_mode", "mix",
                         "output_gain",     "gate_threshold", "stability", "growl",   "wander"};
    for (int i = 0; i < 11; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(all[i]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->getParameterID(), ids[i]);
        EXPECT_EQ(withId->getVersionHint(), 1);
        EXPECT_TRUE(withId->isAutomatable());
        EXPECT_FALSE(withId->isMetaParameter());
        EXPECT_EQ(withId->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST(Parameters, FloatRangesDefaultsAndLabels)
{
    plugin::PluginProcessor processor;
    for (const auto& expected : expectedFloats)
    {
        SCOPED_TRACE(expected.id);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(processor.parameters.getParameter(expected.id));
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getName(100), expected.name);
        EXPECT_EQ(parameter->getLabel(), expected.label);
        const auto& range = parameter->range;
        EXPECT_EQ(range.start, expected.start);
        EXPECT_EQ(range.end, expected.end);
        EXPECT_EQ(range.interval, expected.interval);
        EXPECT_EQ(range.skew, expected.skew);
        EXPECT_FALSE(range.symmetricSkew);
        // Read before the moves below, while the processor still stands at its defaults.
        EXPECT_EQ(parameter->get(), expected.defaultValue);
        EXPECT_FALSE(parameter->isOrientationInverted());
        // Range ends are reachable and values snap to the step grid.
        parameter->setValueNotifyingHost(1.0f);
        EXPECT_EQ(parameter->get(), expected.end);
        parameter->setValueNotifyingHost(0.0f);
        EXPECT_EQ(parameter->get(), expected.start);
    }
}

TEST(Parameters, HarmonicModeChoice)
{
    plugin::PluginProcessor processor;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(processor.parameters.getParameter("harmonic_mode"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->getName(100), "Harmonic Mode");
    EXPECT_EQ(choice->choices, juce::StringArray({"Natural", "Fundamental", "Octave", "Upper Harmonic"}));
    EXPECT_EQ(choice->getIndex(), 0);
    EXPECT_EQ(choice->getLabel(), "");
}

TEST(Parameters, StepsAndDecibelConversions)
{
    plugin::PluginProcessor processor;
    auto* gate = processor.parameters.getParameter("gate_threshold");
    // Steps count from the start of the range: -40.3 lies 19.7 above -60, which is 39.4 steps of
    // 0.5, rounds to 39 and gives -40.5.
    gate->setValueNotifyingHost(gate->convertTo0to1(-40.3f));
    EXPECT_EQ(test::plain(processor, "gate_threshold"), -40.5f);
    auto* gain = processor.parameters.getParameter("output_gain");
    // 1.23 lies 192.3 steps of 0.1 above -18, so it snaps to 192 steps, or 1.2.
    gain->setValueNotifyingHost(gain->convertTo0to1(1.23f));
    EXPECT_NEAR(test::plain(processor, "output_gain"), 1.2f, 1e-5f);

    // The factor is 10^(dB / 20): -40 dB gives 10^-2 = 0.01 and 6 dB gives 10^0.3 = 1.9953.
    EXPECT_EQ(plugin::decibelsToLinear(0.0f), 1.0f);
    EXPECT_NEAR(plugin::decibelsToLinear(-40.0f), 0.01f, 1e-9f);
    EXPECT_NEAR(plugin::decibelsToLinear(6.0f), 1.9953f, 1e-4f);
    EXPECT_NEAR(plugin::decibelsToLinear(-18.0f), 0.1259f, 1e-4f);
    EXPECT_NEAR(plugin::decibelsToLinear(-60.0f), 0.001f, 1e-8f);
}
