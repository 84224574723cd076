#pragma once

#include "EditorWebView.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <memory>

namespace ostrevane::ui
{

// JUCE's approximatelyEqual with its default tolerance: exact for non-finite values, otherwise within the
// smallest normal float or one float epsilon relative to the larger magnitude.
bool telemetryValueUnchanged(float value, float last) noexcept;

// The editor: one web view showing the embedded page, a relay bound to each parameter the page shows, answers to the
// page's requests, and the processor's telemetry sent to the page at up to 20 Hz when it changes.
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit PluginEditor(plugin::PluginProcessor&);
    ~PluginEditor() override;

    void resized() override;
    void parentHierarchyChanged() override;

    // Until the page shows: the panel's colour, and one line when the web view failed to come up.
    void paint(juce::Graphics&) override;

    // A host's content scale (VST3) or UI scale factor (LV2): the editor grows, and its page with it.
    void setScaleFactor(float newScale) override;

    // Why the page is not showing, or empty while it is coming up or showing.
    const juce::String& getWebViewProblem() const noexcept { return webViewProblem; }

    // One telemetry tick (the timer calls it every 50 ms): returns whether the values changed and a
    // "debug" event was emitted (dropped by the web view while it is hidden).
    bool sendTelemetryIfChanged();

    EditorWebView& getWebView() noexcept { return webView; }

private:
    void timerCallback() override;
    void pageMadeContact();
    void showWebViewProblem(const juce::String& problem);
    void fitHostArea();
    void hintHostUnits();
    void sendVersion();
    void sendDefaults();
    juce::WebBrowserComponent::Options makeWebViewOptions();

    plugin::PluginProcessor& processor;

    // The page's relays, built before the web view that takes its options from them and destroyed after it; each
    // kind in the page's order (plugin::relayParameters).
    std::array<juce::WebSliderRelay, plugin::numRelays(plugin::RelayKind::slider)> sliderRelays;
    std::array<juce::WebComboBoxRelay, plugin::numRelays(plugin::RelayKind::comboBox)> comboBoxRelays;

    EditorWebView webView;

    // Each relay's attachment to its parameter, built after the web view and destroyed before it.
    std::array<std::unique_ptr<juce::WebSliderParameterAttachment>, plugin::numRelays(plugin::RelayKind::slider)>
        sliderAttachments;
    std::array<std::unique_ptr<juce::WebComboBoxParameterAttachment>, plugin::numRelays(plugin::RelayKind::comboBox)>
        comboBoxAttachments;

    // If the web view's window has not come in after this long, the editor says so.
    static constexpr double webViewTimeoutMs = 10000.0;
    const double openedAtMs = juce::Time::getMillisecondCounterHiRes();
    bool pageUp = false, webViewUp = false;
    bool followsDesktopScale = false;
    juce::String webViewProblem;

    float lastPitch = -1.0f;
    float lastConfidence = -1.0f;
    int32_t lastState = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};

} // namespace ostrevane::ui
