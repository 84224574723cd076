// How long the editor takes to open: from createEditor to the page showing the processor's current values, in the
// real web view under Xvfb. Opens and closes the editor several times and prints each opening and the median.
//
// usage: ostrevane-editor-open-time [OPENINGS]   (default 5)

#include "PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
using ostrevane::plugin::PluginProcessor;
using ostrevane::ui::PluginEditor;

// What the page shows once it is up with the current values: the Mix and Feedback knobs' values and the mode.
constexpr const char* probeScript = R"js((() => {
  const value = (label) => {
    const k = document.querySelector('.knob[aria-label="' + label + '"]');
    return k ? Number(k.getAttribute('aria-valuenow')).toFixed(3) : '-';
  };
  const mode = document.querySelector('select[aria-label="Harmonic Mode"]');
  return value('Mix') + '|' + value('Feedback') + '|' + (mode ? mode.value : '-');
})())js";
constexpr const char* expectedProbe = "0.730|0.310|Octave";

class OpenTimeApplication final : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "ostrevane-editor-open-time"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        openings = args.isEmpty() ? 5 : juce::jmax(1, args[0].getIntValue());
        processor = std::make_unique<PluginProcessor>();
        setPlain("mix", 0.73f);
        setPlain("feedback_amount", 0.31f);
        setPlain("harmonic_mode", 2.0f);
        juce::Timer::callAfterDelay(500, [this] { open(); });
    }

    void shutdown() override
    {
        stopTimer();
        close();
        processor.reset();
    }

private:
    void setPlain(const char* id, float value)
    {
        if (auto* parameter = processor->parameters.getParameter(id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    void open()
    {
        probeOutstanding = false;
        openedAt = juce::Time::getMillisecondCounterHiRes();
        editor = dynamic_cast<PluginEditor*>(processor->createEditorIfNeeded());
        window = std::make_unique<juce::DocumentWindow>("Ostrevane", juce::Colours::black, 0);
        window->setUsingNativeTitleBar(true);
        window->setContentNonOwned(editor, true);
        window->setVisible(true);
        startTimer(15);
    }

    void close()
    {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        delete editor;
        editor = nullptr;
    }

    void timerCallback() override
    {
        if (juce::Time::getMillisecondCounterHiRes() - openedAt > 60000.0)
        {
            std::printf("the page did not show its values within 60 s\n");
            setApplicationReturnValue(1);
            return quit();
        }
        if (probeOutstanding || editor == nullptr)
            return;
        probeOutstanding = true;
        editor->getWebView().evaluateJavascript(probeScript,
                                                [this](juce::WebBrowserComponent::EvaluationResult result)
                                                {
                                                    probeOutstanding = false;
                                                    const auto* value = result.getResult();
                                                    // Not from inside the web view's own callback: it closes it.
                                                    if (value != nullptr && value->toString() == expectedProbe)
                                                        shown(juce::Time::getMillisecondCounterHiRes());
                                                });
    }

    void shown(double at)
    {
        stopTimer();
        juce::MessageManager::callAsync([this, at] { closeAndReport((at - openedAt) / 1000.0); });
    }

    void closeAndReport(double seconds)
    {
        const auto closing = juce::Time::getMillisecondCounterHiRes();
        close();
        const double closeSeconds = (juce::Time::getMillisecondCounterHiRes() - closing) / 1000.0;
        times.push_back(seconds);
        std::printf("opening %d: page with current values after %.3f s (closed in %.3f s)\n",
                    static_cast<int>(times.size()), seconds, closeSeconds);
        std::fflush(stdout);
        if (static_cast<int>(times.size()) < openings)
            return juce::Timer::callAfterDelay(1000, [this] { open(); });

        auto sorted = times;
        std::sort(sorted.begin(), sorted.end());
        std::printf("median of %d openings: %.3f s\n", openings, sorted[sorted.size() / 2]);
        setApplicationReturnValue(0);
        quit();
    }

    std::unique_ptr<PluginProcessor> processor;
    PluginEditor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;
    int openings = 5;
    double openedAt = 0.0;
    bool probeOutstanding = false;
    std::vector<double> times;
};
} // namespace

// Built against a plug-in's shared code, the macro only defines the factory; the entry point is written out here.
START_JUCE_APPLICATION(OpenTimeApplication)
JUCE_MAIN_FUNCTION_DEFINITION
