// How long the editor takes to open, phase by phase, in the real web view under Xvfb: from createEditor to the page
// showing the processor's current values and the window settling on its final picture. Opens and closes the editor
// several times and prints each opening's phases and their medians.
//
// usage: ostrevane-editor-open-time [OPENINGS] [--after-close MS]   (default 5 openings, each 1000 ms after the close)
//        ostrevane-editor-open-time --together EDITORS
//
// Every opening after the first is a reopening in the same process, MS after the editor before it closed.
// With --together the editors (each of its own processor, as a host's instances) are opened one after another and
// left open, one below the other: for each, when its window settled, and the proportional set size (PSS) of this
// process and every process under it once it has, and how much that grew with it.
//
// The phases, in milliseconds from the call to createEditor:
//   editor made       createEditor has returned: the module's helper program written out and started
//   helper window     the helper's window is embedded: GTK and WebKit are up in the helper (a 15 ms timer sees it)
//   web process       WebKit's web process and network process have started (/proc, seen by the same timer)
//   page requested    the web view starts loading the page (the page's navigation start)
//   page received     index.html has arrived from the module's resource provider
//   scripts run       the page's ordinary scripts have run (DOMContentLoaded)
//   values shown      the panel shows the processor's values: React has rendered (the 15 ms timer asks the page)
//   load event        the page's load event has ended
//   settled           the window shows the picture it then keeps (a row and a column sampled every 20 ms)
// and how many of the window's frames before it settled were white or near-black.

#include "DesktopProbe.h"
#include "PluginProcessor.h"
#include "ProcessMemory.h"
#include "WindowStrips.h"
#include "ui/PluginEditor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

namespace
{
using ostrevane::plugin::PluginProcessor;
using ostrevane::ui::PluginEditor;
namespace desktop = ostrevane::desktop;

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

// The page's own timings, as milliseconds since the epoch (ASCII JSON); empty until its load event has ended.
constexpr const char* timingScript = R"js((() => {
  const nav = performance.getEntriesByType('navigation')[0];
  if (!nav || !(nav.loadEventEnd > 0)) return '';
  const at = (ms) => (ms > 0 ? performance.timeOrigin + ms : 0);
  return JSON.stringify({
    requested: performance.timeOrigin,
    received: at(nav.responseEnd),
    scriptsRun: at(nav.domContentLoadedEventEnd),
    loaded: at(nav.loadEventEnd),
  });
})())js";

double epochMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The proportional set size of this process and every process under it (the web view's helper and WebKit's), in
// MB.
double processTreePssMb()
{
    return desktop::pssMb(desktop::processTree(static_cast<int>(getpid())));
}

double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v > 0.0); }), values.end());
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

enum Phase
{
    editorMade,
    helperWindow,
    webProcess,
    pageRequested,
    pageReceived,
    scriptsRun,
    loadEvent,
    valuesShown,
    settled,
    phaseCount
};
const char* const phaseNames[phaseCount] = {"editor made",    "helper window", "web process",
                                            "page requested", "page received", "scripts run",
                                            "load event",     "values shown",  "settled"};

class OpenTimeApplication final : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "ostrevane-editor-open-time"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        together = args.contains("--together");
        const auto count = together ? args[args.indexOf("--together") + 1] : args[0];
        openings = count.isEmpty() || count.startsWith("--") ? 5 : juce::jmax(1, count.getIntValue());
        if (const int at = args.indexOf("--after-close"); at >= 0)
            reopenAfterMs = juce::jmax(0, args[at + 1].getIntValue());
        desktop::adoptOrphans();
        // A mid-grey display: where the window has not drawn yet, that grey shows, never taken for a dark frame.
        desktop::runCommand("xsetroot -solid '#808080'");
        processor = std::make_unique<PluginProcessor>();
        setPlain("mix", 0.73f);
        setPlain("feedback_amount", 0.31f);
        setPlain("harmonic_mode", 2.0f);
        juce::Timer::callAfterDelay(500,
                                    [this]
                                    {
                                        pssBefore = processTreePssMb();
                                        open();
                                    });
    }

    void shutdown() override
    {
        stopTimer();
        strips.stop();
        close();
        closeKept();
        processor.reset();
    }

private:
    using Phases = std::array<double, phaseCount>;

    void setPlain(const char* id, float value)
    {
        if (auto* parameter = processor->parameters.getParameter(id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    double sinceOpening() const { return juce::Time::getMillisecondCounterHiRes() - openedAt; }

    void open()
    {
        phases = {};
        probeOutstanding = false;
        shownAt = 0.0;
        if (together && !all.empty())
        {
            // A further instance, its values set as the first one's.
            kept.push_back({std::move(processor), std::move(window), editor});
            editor = nullptr;
            processor = std::make_unique<PluginProcessor>();
            setPlain("mix", 0.73f);
            setPlain("feedback_amount", 0.31f);
            setPlain("harmonic_mode", 2.0f);
        }
        const int top = together ? static_cast<int>(all.size()) * 440 : 0;
        window = std::make_unique<juce::DocumentWindow>("Ostrevane", juce::Colours::grey, 0);
        window->setUsingNativeTitleBar(true);
        window->setTopLeftPosition(0, top);
        openedEpoch = epochMs();
        openedAt = juce::Time::getMillisecondCounterHiRes();
        strips.start(0, top, 900, 406);
        editor = dynamic_cast<PluginEditor*>(processor->createEditorIfNeeded());
        phases[editorMade] = sinceOpening();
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
        if (sinceOpening() > 60000.0)
        {
            std::printf("the page did not show its values within 60 s\n");
            setApplicationReturnValue(1);
            return quit();
        }
        if (editor == nullptr)
            return;
        if (phases[helperWindow] == 0.0 && editor->getWebView().getNumChildComponents() > 0)
            phases[helperWindow] = sinceOpening();
        if (phases[webProcess] == 0.0)
        {
            const auto processes = desktop::liveDescendants();
            if (desktop::countMatching(processes, "WebKitWebProcess") > 0 &&
                desktop::countMatching(processes, "WebKitNetworkProcess") > 0)
                phases[webProcess] = sinceOpening();
        }
        if (probeOutstanding)
            return;
        probeOutstanding = true;
        const bool shown = shownAt > 0.0;
        editor->getWebView().evaluateJavascript(shown ? timingScript : probeScript,
                                                [this, shown](juce::WebBrowserComponent::EvaluationResult result)
                                                {
                                                    probeOutstanding = false;
                                                    const auto* value = result.getResult();
                                                    if (value == nullptr)
                                                        return;
                                                    if (!shown && value->toString() == expectedProbe)
                                                        shownAt = sinceOpening();
                                                    else if (shown && value->toString().isNotEmpty())
                                                        pageTimings(juce::JSON::parse(value->toString()));
                                                });
    }

    void pageTimings(const juce::var& timings)
    {
        stopTimer();
        const auto fromOpening = [this](const juce::var& epoch)
        { return static_cast<double>(epoch) > 0.0 ? static_cast<double>(epoch) - openedEpoch : 0.0; };
        phases[pageRequested] = fromOpening(timings["requested"]);
        phases[pageReceived] = fromOpening(timings["received"]);
        phases[scriptsRun] = fromOpening(timings["scriptsRun"]);
        phases[loadEvent] = fromOpening(timings["loaded"]);
        phases[valuesShown] = shownAt;
        // The window keeps sampling for a second after the load, so that its final picture is known.
        juce::Timer::callAfterDelay(1000, [this] { closeAndReport(); });
    }

    void closeKept()
    {
        for (auto& instance : kept)
        {
            if (instance.window != nullptr)
                instance.window->clearContentComponent();
            instance.window.reset();
            delete instance.editor;
            instance.processor.reset();
        }
        kept.clear();
    }

    void keepAndReport()
    {
        const double pss = processTreePssMb();
        all.push_back(phases);
        pssAfter.push_back(pss);
        std::printf("editor %d:", static_cast<int>(all.size()));
        for (int i = 0; i < phaseCount; ++i)
            std::printf(" %s %.0f;", phaseNames[i], phases[static_cast<size_t>(i)]);
        std::printf(" white frames %d (from %.0f), near-black frames %d (from %.0f); PSS of the process tree %.0f MB\n",
                    whiteFrames, firstWhite, darkFrames, firstDark, pss);
        std::fflush(stdout);
        if (static_cast<int>(all.size()) < openings)
            return juce::Timer::callAfterDelay(reopenAfterMs, [this] { open(); });

        std::printf(
            "\n| editor | settled (ms from createEditor) | PSS of the process tree (MB) | added by it (MB) |\n");
        std::printf("|---|---|---|---|\n");
        std::printf("| none open | | %.0f | |\n", pssBefore);
        for (std::size_t i = 0; i < all.size(); ++i)
            std::printf("| %d | %.0f | %.0f | %.0f |\n", static_cast<int>(i + 1), all[i][settled], pssAfter[i],
                        pssAfter[i] - (i == 0 ? pssBefore : pssAfter[i - 1]));
        std::printf("white frames seen: %d openings, near-black: %d, of %d\n", openingsWithWhite, openingsWithDark,
                    openings);
        std::fflush(stdout);
        setApplicationReturnValue(0);
        quit();
    }

    void closeAndReport()
    {
        strips.stop();
        const auto samples = strips.samples();
        lookAtWindow(samples);
        if (together)
            return keepAndReport();
        const auto closing = juce::Time::getMillisecondCounterHiRes();
        close();
        const double closeMs = juce::Time::getMillisecondCounterHiRes() - closing;
        all.push_back(phases);

        std::printf("opening %d:", static_cast<int>(all.size()));
        for (int i = 0; i < phaseCount; ++i)
            std::printf(" %s %.0f;", phaseNames[i], phases[static_cast<size_t>(i)]);
        std::printf(" white frames %d (from %.0f), near-black frames %d (from %.0f); closed in %.0f ms\n", whiteFrames,
                    firstWhite, darkFrames, firstDark, closeMs);
        std::fflush(stdout);
        if (static_cast<int>(all.size()) < openings)
            return juce::Timer::callAfterDelay(reopenAfterMs,
                                               [this]
                                               {
                                                   // What the closed editor leaves running: the kept helper.
                                                   std::printf("closed for %d ms: PSS of the process tree %.0f MB\n",
                                                               reopenAfterMs, processTreePssMb());
                                                   open();
                                               });

        std::printf("\nmedian of %d openings (ms from createEditor):\n", openings);
        for (int i = 0; i < phaseCount; ++i)
        {
            std::vector<double> column;
            for (const auto& run : all)
                column.push_back(run[static_cast<size_t>(i)]);
            std::printf("| %s | %.0f |\n", phaseNames[i], median(column));
        }
        std::printf("openings with a white frame: %d, with a near-black frame: %d, of %d\n", openingsWithWhite,
                    openingsWithDark, openings);
        setApplicationReturnValue(0);
        quit();
    }

    // When the window settled on its final picture, and how many frames before that were white or near-black.
    // Samples of the bare display before the window shows are left out.
    void lookAtWindow(const std::vector<desktop::StripSample>& samples)
    {
        whiteFrames = darkFrames = 0;
        firstWhite = firstDark = 0.0;
        if (samples.empty())
            return;
        const auto& last = samples.back();
        const auto& first = samples.front();
        std::size_t firstFinal = samples.size() - 1;
        while (firstFinal > 0 && desktop::difference(samples[firstFinal - 1], last) < 2.0)
            --firstFinal;
        phases[settled] = samples[firstFinal].ms;
        bool windowShown = false;
        for (std::size_t i = 0; i < firstFinal; ++i)
        {
            const auto& s = samples[i];
            windowShown = windowShown || desktop::difference(s, first) > 2.0;
            if (!windowShown)
                continue;
            const auto look = desktop::classify(s);
            if (look == desktop::StripLook::white && whiteFrames++ == 0)
                firstWhite = s.ms;
            if (look == desktop::StripLook::nearBlack && darkFrames++ == 0)
                firstDark = s.ms;
        }
        openingsWithWhite += whiteFrames > 0 ? 1 : 0;
        openingsWithDark += darkFrames > 0 ? 1 : 0;
    }

    struct KeptEditor
    {
        std::unique_ptr<PluginProcessor> processor;
        std::unique_ptr<juce::DocumentWindow> window;
        PluginEditor* editor = nullptr;
    };

    std::unique_ptr<PluginProcessor> processor;
    PluginEditor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;
    bool together = false;
    std::vector<KeptEditor> kept;
    double pssBefore = 0.0;
    std::vector<double> pssAfter;
    desktop::StripSampler strips;
    int openings = 5, reopenAfterMs = 1000;
    double openedAt = 0.0, openedEpoch = 0.0, shownAt = 0.0;
    bool probeOutstanding = false;
    Phases phases{};
    std::vector<Phases> all;
    int whiteFrames = 0, darkFrames = 0, openingsWithWhite = 0, openingsWithDark = 0;
    double firstWhite = 0.0, firstDark = 0.0;
};
} // namespace

// Built against a plug-in's shared code, the macro only defines the factory; the entry point is written out here.
START_JUCE_APPLICATION(OpenTimeApplication)
JUCE_MAIN_FUNCTION_DEFINITION
