#include "PluginEditor.h"

#include "ResourceProvider.h"

#include <cmath>
#include <limits>

namespace ostrevane::ui
{
namespace
{
struct SliderBinding
{
    const char* parameterId;
    const char* defaultsKey;
};

// Relay order: feedback, sensitivity, attack, release, stability, growl, wander, mix, output.
constexpr SliderBinding sliderBindings[] = {
    {"feedback_amount", "feedback"}, {"sensitivity", "sensitivity"}, {"attack", "attack"},
    {"release", "release"},          {"stability", "stability"},     {"growl", "growl"},
    {"wander", "wander"},            {"mix", "mix"},                 {"output_gain", "output"},
};

constexpr const char* buildIdentifier = "1.260712";
constexpr const char* productVersion = "1.0.1";
} // namespace

bool telemetryValueUnchanged(float value, float last) noexcept
{
    return juce::approximatelyEqual(value, last);
}

PluginEditor::PluginEditor(plugin::PluginProcessor& owner)
    : juce::AudioProcessorEditor(owner), processor(owner), webView(makeWebViewOptions())
{
    std::array<juce::WebSliderRelay*, 9> sliders{&feedbackRelay, &sensitivityRelay, &attackRelay,
                                                 &releaseRelay,  &stabilityRelay,   &growlRelay,
                                                 &wanderRelay,   &mixRelay,         &outputRelay};
    std::array<std::unique_ptr<juce::WebSliderParameterAttachment>*, 9> attachments{
        &feedbackAttachment, &sensitivityAttachment, &attackAttachment, &releaseAttachment, &stabilityAttachment,
        &growlAttachment,    &wanderAttachment,      &mixAttachment,    &outputAttachment};

    for (size_t i = 0; i < sliders.size(); ++i)
        if (auto* parameter = processor.parameters.getParameter(sliderBindings[i].parameterId))
            *attachments[i] = std::make_unique<juce::WebSliderParameterAttachment>(
                *parameter, *sliders[i], processor.parameters.undoManager);

    if (auto* parameter = processor.parameters.getParameter("harmonic_mode"))
        harmonicAttachment = std::make_unique<juce::WebComboBoxParameterAttachment>(*parameter, harmonicRelay,
                                                                                     processor.parameters.undoManager);

    addAndMakeVisible(webView);
    webView.goToURL(juce::WebBrowserComponent::getResourceProviderRoot());
    setSize(900, 406);
    startTimerHz(20);
}

PluginEditor::~PluginEditor() = default;

juce::WebBrowserComponent::Options PluginEditor::makeWebViewOptions()
{
    using Options = juce::WebBrowserComponent::Options;
    return Options{}
        .withBackend(Options::Backend::webview2)
        .withWinWebView2Options(Options::WinWebView2{}.withUserDataFolder(
            juce::File::getSpecialLocation(juce::File::tempDirectory)))
        .withNativeIntegrationEnabled()
        .withOptionsFrom(feedbackRelay)
        .withOptionsFrom(sensitivityRelay)
        .withOptionsFrom(attackRelay)
        .withOptionsFrom(releaseRelay)
        .withOptionsFrom(stabilityRelay)
        .withOptionsFrom(growlRelay)
        .withOptionsFrom(wanderRelay)
        .withOptionsFrom(mixRelay)
        .withOptionsFrom(outputRelay)
        .withOptionsFrom(harmonicRelay)
        .withEventListener("requestVersion", [this](const juce::var&) { sendVersion(); })
        .withEventListener("requestDefaults", [this](const juce::var&) { sendDefaults(); })
        .withResourceProvider([](const juce::String& path) { return serveEmbeddedFile(path); });
}

void PluginEditor::resized()
{
    webView.setBounds(getLocalBounds());
}

void PluginEditor::timerCallback()
{
    sendTelemetryIfChanged();
}

bool PluginEditor::sendTelemetryIfChanged()
{
    const float pitch = processor.telemetry.pitchHz.load(std::memory_order_relaxed);
    const float confidence = processor.telemetry.confidence.load(std::memory_order_relaxed);
    const int32_t state = processor.telemetry.state.load(std::memory_order_relaxed);

    if (telemetryValueUnchanged(pitch, lastPitch) && telemetryValueUnchanged(confidence, lastConfidence) &&
        state == lastState)
        return false;

    lastPitch = pitch;
    lastConfidence = confidence;
    lastState = state;

    auto* payload = new juce::DynamicObject();
    payload->setProperty("pitch", static_cast<double>(pitch));
    payload->setProperty("confidence", static_cast<double>(confidence));
    payload->setProperty("state", static_cast<int>(state));
    webView.emitEventIfBrowserIsVisible("debug", juce::var(payload));
    return true;
}

void PluginEditor::sendVersion()
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty("version", buildIdentifier);
    payload->setProperty("productVersion", productVersion);
    webView.emitEventIfBrowserIsVisible("version", juce::var(payload));
}

void PluginEditor::sendDefaults()
{
    auto* payload = new juce::DynamicObject();
    for (const auto& binding : sliderBindings)
        if (auto* parameter = processor.parameters.getParameter(binding.parameterId))
            payload->setProperty(binding.defaultsKey, static_cast<double>(parameter->getDefaultValue()));
    webView.emitEventIfBrowserIsVisible("defaults", juce::var(payload));
}

} // namespace ostrevane::ui
