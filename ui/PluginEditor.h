#pragma once

#include "EditorWebView.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace ostrevane::ui
{

// JUCE's approximatelyEqual with its default tolerance: exact for non-finite values, otherwise within the
// smallest normal float or one float epsilon relative to the larger magnitude.
bool telemetryValueUnchanged(float value, float last) noexcept;

// The editor: one web view showing the embedded page, ten relays bound to the parameters, answers to the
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

    juce::WebSliderRelay feedbackRelay{"feedback"};
    juce::WebSliderRelay sensitivityRelay{"sensitivity"};
    juce::WebSliderRelay attackRelay{"attack"};
    juce::WebSliderRelay releaseRelay{"release"};
    juce::WebSliderRelay stabilityRelay{"stability"};
    juce::WebSliderRelay growlRelay{"growl"};
    juce::WebSliderRelay wanderRelay{"wander"};
    juce::WebSliderRelay mixRelay{"mix"};
    juce::WebSliderRelay outputRelay{"output"};
    juce::WebComboBoxRelay harmonicRelay{"harmonic"};

    EditorWebView webView;

    std::unique_ptr<juce::WebSliderParameterAttachment> feedbackAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> sensitivityAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> attackAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> releaseAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> stabilityAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> growlAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> wanderAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> mixAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> outputAttachment;
    std::unique_ptr<juce::WebComboBoxParameterAttachment> harmonicAttachment;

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
