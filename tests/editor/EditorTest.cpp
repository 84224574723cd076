// Opens the plug-in's editor in its real web view (under Xvfb) and drives the page from outside: the values it
// shows, relay messages both ways, the page's requests, the telemetry stream, a knob dragged with the real
// pointer, a knob reached with Tab and moved with real keys, both panel modes on screen, advanced mode surviving a
// reopening, no white or near-black frame while the editor opens, and no web-view helper process left once the
// editor and then the processor are gone.
//
// usage: ostrevane-editor-test [SCREENSHOT_FOLDER]
//
// The checks run on their own thread and reach the editor through the message thread, which stays free to run
// the web view; every wait is bounded, and a watchdog ends a run that hangs anyway.

#include "DesktopProbe.h"
#include "PluginProcessor.h"
#include "WindowStrips.h"
#include "ui/PluginEditor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace
{
using ostrevane::plugin::PluginProcessor;
using ostrevane::ui::PluginEditor;
namespace desktop = ostrevane::desktop;

constexpr int pageLoadTimeoutMs = 120000;
constexpr int stepTimeoutMs = 15000;
constexpr int wholeRunTimeoutSeconds = 280;
constexpr const char* advancedModeKey = "ostrevane.advancedMode";

// The page's side of a request (see EditorTestApplication::page): run the body once, keep its answer, and send
// the answer as JSON escaped to ASCII.
constexpr const char* requestScript = R"js((() => {
  const done = (window.__edtAnswers = window.__edtAnswers || {});
  if (!(ID in done)) {
    try { done[ID] = { id: ID, value: (() => { BODY })() }; }
    catch (e) { done[ID] = { id: ID, error: String(e) }; }
  }
  return JSON.stringify(done[ID]).replace(/[\u007f-\uffff]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
})())js";

std::atomic<int> passed{0}, failed{0};

void check(bool condition, const juce::String& what)
{
    (condition ? passed : failed)++;
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what.toRawUTF8());
    std::fflush(stdout);
}

bool near(const juce::var& value, double expected, double tolerance)
{
    return (value.isDouble() || value.isInt() || value.isInt64()) &&
           std::abs(static_cast<double>(value) - expected) <= tolerance;
}

juce::String show(const juce::var& value)
{
    return juce::JSON::toString(value, true);
}

// Counts the host-side gestures that the page's drags and resets open and close, per parameter index.
struct GestureCounter final : juce::AudioProcessorListener
{
    std::array<std::atomic<int>, 32> begins{}, ends{};

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        if (index >= 0 && index < 32)
            ++begins[static_cast<size_t>(index)];
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        if (index >= 0 && index < 32)
            ++ends[static_cast<size_t>(index)];
    }
};

// How many pixels of an area have the amber of the page's keyboard focus mark.
int amberPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection(image.getBounds());
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixels.getPixelColour(x, y);
            if (c.getRed() > 170 && c.getRed() - c.getBlue() > 90 && c.getGreen() > 110 && c.getGreen() < 190)
                ++count;
        }
    return count;
}

// The mean absolute channel difference of two screenshots over an area: large where the panels differ.
double meanDifference(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    area = area.getIntersection(a.getBounds()).getIntersection(b.getBounds());
    if (area.isEmpty())
        return 0.0;
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly), pb(b, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto ca = pa.getPixelColour(x, y), cb = pb.getPixelColour(x, y);
            sum += std::abs(ca.getRed() - cb.getRed()) + std::abs(ca.getGreen() - cb.getGreen()) +
                   std::abs(ca.getBlue() - cb.getBlue());
        }
    return sum / (3.0 * area.getWidth() * area.getHeight());
}

class EditorTestApplication final : public juce::JUCEApplication, private juce::Thread
{
public:
    EditorTestApplication() : juce::Thread("editor checks") {}

    const juce::String getApplicationName() override { return "ostrevane-editor-test"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        screenshots = args.isEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile("editor-screenshots")
                                     : juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
        desktop::startWatchdog(wholeRunTimeoutSeconds);

        check(desktop::adoptOrphans(), "orphaned helpers would be handed to this test");
        check(desktop::liveDescendants().empty(),
              "no helper process runs before the editor opens: " + desktop::describe(desktop::liveDescendants()));

        processor = std::make_unique<PluginProcessor>();
        processor->addListener(&gestures);
        setPlain("mix", 0.73f);
        openEditor();

        // Nothing has run the message loop yet, so this is the editor's first telemetry tick.
        if (editor != nullptr)
        {
            check(editor->sendTelemetryIfChanged(), "the first telemetry tick sends, whatever the values");
            check(!editor->sendTelemetryIfChanged(), "an unchanged second tick sends nothing");
        }
        startThread();
    }

    void shutdown() override
    {
        stopThread(20000);
        closeEditor();
        if (processor != nullptr)
            processor->removeListener(&gestures);
        processor.reset();
    }

private:
    //==============================================================================
    // Message-thread side

    void openEditor()
    {
        editor = dynamic_cast<PluginEditor*>(processor->createEditorIfNeeded());
        check(editor != nullptr, "the processor creates a PluginEditor");
        if (editor == nullptr)
            return;
        check(editor->getWidth() == 900 && editor->getHeight() == 406,
              "the editor is 900 by 406, got " + editor->getBounds().toString());
        check(!editor->isResizable(), "the editor cannot be resized");
        // The window stands for a host's: its own colour (black here once showed for a frame before the editor
        // drew) is no frame of the editor's, so it is the display's grey.
        window = std::make_unique<juce::DocumentWindow>("Ostrevane", juce::Colours::grey, 0);
        window->setUsingNativeTitleBar(true);
        window->setContentNonOwned(editor, true);
        window->setTopLeftPosition(0, 0);
        // What the window shows from before it appears until the page is up (see openedWithoutFlash), over a
        // mid-grey display: where the window has not drawn yet, that grey shows, never taken for a dark frame.
        if (!openingWatched)
            openingWatched = desktop::runCommand("xsetroot -solid '#808080'") == 0 &&
                             openingStrips.start(0, 0, editor->getWidth(), editor->getHeight());
        window->setVisible(true);
    }

    void closeEditor()
    {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        delete editor;
        editor = nullptr;
    }

    void setPlain(const char* id, float value)
    {
        if (auto* parameter = processor->parameters.getParameter(id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    float plain(const char* id) const { return processor->parameters.getRawParameterValue(id)->load(); }

    int indexOf(const char* id) const { return processor->parameters.getParameter(id)->getParameterIndex(); }

    bool tick(float pitch, float confidence, int state)
    {
        processor->telemetry.pitchHz.store(pitch);
        processor->telemetry.confidence.store(confidence);
        processor->telemetry.state.store(state);
        return editor->sendTelemetryIfChanged();
    }

    //==============================================================================
    // Check-thread side

    // Runs fn on the message thread and waits for it. A message thread that does not answer is a hung editor:
    // the run ends there rather than hang the suite.
    template <typename Fn> void onMessageThread(Fn&& fn)
    {
        auto done = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync(
            [&fn, done]
            {
                fn();
                done->signal();
            });
        if (!done->wait(stepTimeoutMs))
            abandon("the message thread did not answer within " + juce::String(stepTimeoutMs) + " ms");
    }

    // Evaluates the body of a function in the page and returns what it returns, through JSON; void when the
    // script threw or the page did not answer in time.
    //
    // JUCE's Linux web view cuts short any message to or from its helper that holds text outside ASCII (it
    // counts characters where it sends bytes), and an answer cut short is dropped; as it hands each answer to
    // the oldest callback still waiting, every later answer then reaches the callback one place before its own,
    // which may be one of JUCE's that discards it. So answers are escaped to ASCII, each carries its request's
    // number and is routed by that whichever callback receives it, and a request is sent again until answered;
    // the page runs the body once per request and repeats the stored answer.
    juce::var page(const juce::String& body, int timeoutMs = stepTimeoutMs)
    {
        auto answer = std::make_shared<Answer>();
        int id = 0;
        {
            const std::scoped_lock lock(answersLock);
            id = ++lastAnswerId;
            answers[id] = answer;
        }
        const auto script = juce::String(requestScript).replace("ID", juce::String(id)).replace("BODY", body);
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        bool answered = false;
        while (!answered && juce::Time::getMillisecondCounter() < deadline)
        {
            onMessageThread([&] { evaluate(script); });
            answered = answer->done.wait(500);
        }
        {
            const std::scoped_lock lock(answersLock);
            answers.erase(id);
        }
        if (!answered)
        {
            std::printf("  (the page did not answer within %d ms)\n", timeoutMs);
            return {};
        }
        const auto reply = juce::JSON::parse(answer->json);
        if (reply.hasProperty("error"))
        {
            std::printf("  (script error: %s)\n", reply["error"].toString().toRawUTF8());
            return {};
        }
        return reply["value"];
    }

    struct Answer
    {
        juce::WaitableEvent done;
        juce::String json;
    };

    // Message thread.
    void evaluate(const juce::String& script)
    {
        if (editor != nullptr)
            editor->getWebView().evaluateJavascript(script, [this](juce::WebBrowserComponent::EvaluationResult r)
                                                    { deliver(r); });
    }

    void deliver(const juce::WebBrowserComponent::EvaluationResult& result)
    {
        const auto* value = result.getResult();
        if (value == nullptr)
            return;
        const auto json = value->toString();
        const int id = juce::JSON::parse(json)["id"];
        const std::scoped_lock lock(answersLock);
        if (const auto found = answers.find(id); found != answers.end())
        {
            found->second->json = json;
            found->second->done.signal();
        }
    }

    // From the window's first frame until the panel, the editor shows the panel's colour and then the panel: no
    // frame of a blank (white) page, nor of the page's dark backdrop before its panel and pictures are drawn. The
    // window is sampled every 20 ms (a row and a column) from before it appears until the page is up and has
    // settled; samples of the bare display before the window shows are left out.
    void openedWithoutFlash()
    {
        juce::Thread::sleep(1000);
        openingStrips.stop();
        const auto samples = openingStrips.samples();
        check(openingWatched && samples.size() > 20,
              "the opening was watched: " + juce::String(static_cast<int>(samples.size())) + " samples");
        if (samples.size() < 2)
            return;
        const auto& last = samples.back();
        check(desktop::classify(last) == desktop::StripLook::drawn,
              "the window ends on the drawn panel (mean luma " + juce::String(last.meanLuma, 1) + ")");
        std::map<desktop::StripLook, std::pair<int, double>> flashes; // count, first time
        bool shown = false;
        for (const auto& sample : samples)
        {
            shown = shown || desktop::difference(sample, samples.front()) > 2.0;
            const auto look = desktop::classify(sample);
            if (shown && (look == desktop::StripLook::white || look == desktop::StripLook::nearBlack))
                if (flashes[look].first++ == 0)
                    flashes[look].second = sample.ms;
        }
        juce::StringArray seen;
        for (const auto& [look, flash] : flashes)
            seen.add(juce::String(flash.first) + " " + desktop::describe(look) + " from " +
                     juce::String(flash.second, 0) + " ms");
        check(seen.isEmpty(), "no white or near-black frame while the editor opens" +
                                  (seen.isEmpty() ? juce::String() : ": " + seen.joinIntoString(", ")));
    }

    template <typename Predicate> bool waitFor(Predicate&& condition, int timeoutMs, int pollMs = 100)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        for (;;)
        {
            if (condition())
                return true;
            if (juce::Time::getMillisecondCounter() > deadline || threadShouldExit())
                return false;
            juce::Thread::sleep(pollMs);
        }
    }

    // The page is up once React has rendered the panel and the relays and the version request have been answered.
    bool waitForPage(const juce::String& what)
    {
        const auto started = juce::Time::getMillisecondCounter();
        juce::var state;
        const bool ready = waitFor(
            [&]
            {
                state = page("const select = document.querySelector('select[aria-label=\"Harmonic Mode\"]');"
                             "const about = document.querySelector('.about-button');"
                             "return { panel: !!document.querySelector('.brushed-panel'),"
                             "  choices: select ? select.options.length : 0,"
                             "  about: about ? about.textContent : '' };",
                             5000);
                return static_cast<bool>(state["panel"]) && static_cast<int>(state["choices"]) == 4 &&
                       state["about"].toString() == "v" OSTREVANE_VERSION;
            },
            pageLoadTimeoutMs, 250);
        check(ready,
              what + " within " + juce::String(pageLoadTimeoutMs / 1000) + " s (last state " + show(state) + ")");
        if (ready)
            std::printf("  (%s after %.1f s)\n", what.toRawUTF8(),
                        (juce::Time::getMillisecondCounter() - started) / 1000.0);
        return ready;
    }

    juce::var knob(const juce::String& label)
    {
        return page("const k = document.querySelector('.knob[aria-label=\"" + label +
                    "\"]'); return k ? { value: Number(k.getAttribute('aria-valuenow')),"
                    " text: k.getAttribute('aria-valuetext') } : null;");
    }

    juce::Rectangle<int> editorScreenArea()
    {
        juce::Rectangle<int> area;
        onMessageThread(
            [&]
            {
                if (editor != nullptr)
                    area = editor->getWebView().getScreenBounds();
            });
        return area;
    }

    // Grabs the editor's area until it shows the rendered panel (the page paints a moment after the DOM is
    // ready) and `also` holds, or the time is up; the last grab is kept as the screenshot.
    template <typename Predicate> juce::Image screenshot(const juce::String& name, Predicate&& also)
    {
        const auto file = screenshots.getChildFile(name);
        const auto area = editorScreenArea();
        juce::Image image;
        desktop::PanelLook look;
        waitFor(
            [&]
            {
                image = desktop::captureScreen(area, file);
                look = desktop::measurePanel(image, {0, 0, area.getWidth(), area.getHeight()});
                return desktop::panelDrawn(look) && also(image);
            },
            20000, 500);
        check(image.isValid(), "screenshot saved to " + file.getFullPathName());
        check(desktop::panelDrawn(look), name + " shows the brushed-metal panel (" + desktop::describe(look) + ")");
        return image;
    }

    // The helper, and the engine processes under it, must end within `timeoutMs`.
    void checkNoHelperLeft(const juce::String& when, int timeoutMs)
    {
        std::vector<desktop::ProcessEntry> left;
        waitFor(
            [&]
            {
                left = desktop::liveDescendants();
                return left.empty();
            },
            timeoutMs, 200);
        check(left.empty(), "no web-view process left " + when + (left.empty() ? "" : ": " + desktop::describe(left)));
        desktop::killAll(left);
    }

    // The one helper still running with no editor open: its pid, or 0 when there is none (a failed check).
    int keptHelper(const juce::String& when)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto running = desktop::liveDescendants();
        const bool one = desktop::countMatching(running, "--juce-gtkwebkitfork-child") == 1;
        check(one, "the helper is kept " + when + ": " + desktop::describe(running));
        if (one)
            for (const auto& process : running)
                if (process.commandLine.contains("--juce-gtkwebkitfork-child"))
                    return process.pid;
        return 0;
    }

    void run() override
    {
        if (editor != nullptr && waitForPage("the page loaded"))
        {
            openedWithoutFlash();
            const auto helpers = desktop::liveDescendants();
            check(desktop::countMatching(helpers, "--juce-gtkwebkitfork-child") == 1 &&
                      desktop::countMatching(helpers, "WebKitWebProcess") >= 1,
                  "the web view runs in one helper with its engine process: " + desktop::describe(helpers));
            pageBasics();
            hostToPage();
            pageToHost();
            requests();
            telemetry();
            pointerDrag();
            keyboard();
            linksLeaveThroughTheDesktop();
            advancedMode();
        }

        onMessageThread([this] { closeEditor(); });
        // The helper is kept for the next editor, and that one is a new view of it.
        const auto kept = keptHelper("after the editor closed");

        if (advancedModeWasSwitchedOn)
            reopenKeepsAdvancedMode();
        check(kept == 0 || keptHelper("after the editor closed again") == kept,
              "the editor opened again is a view of the kept helper, pid " + juce::String(kept));

        onMessageThread(
            [this]
            {
                processor->removeListener(&gestures);
                processor.reset();
            });
        // With no editor open, the kept helper ends by itself a minute after the last close: in a host that never
        // shuts the module's JUCE down, too.
        const auto closed = juce::Time::getMillisecondCounterHiRes();
        checkNoHelperLeft("a minute after the last editor closed", 75000);
        std::printf("  (the kept helper ended %.1f s after the last close)\n",
                    (juce::Time::getMillisecondCounterHiRes() - closed) / 1000.0);

        juce::MessageManager::callAsync(
            []
            {
                std::printf("%d passed, %d failed\n", passed.load(), failed.load());
                std::fflush(stdout);
                juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue(failed == 0 ? 0 : 1);
                quit();
            });
    }

    void pageBasics()
    {
        const auto basics =
            page("const arrow = document.querySelector('select[aria-label=\"Harmonic Mode\"] + span');"
                 "return { juce: typeof window.__JUCE__,"
                 "  emit: typeof (window.__JUCE__ && window.__JUCE__.backend && window.__JUCE__.backend.emitEvent),"
                 "  harmonic: document.querySelector('select[aria-label=\"Harmonic Mode\"]').value,"
                 "  status: document.querySelector('.status-text').textContent,"
                 "  arrow: arrow ? Array.from(arrow.textContent.trim()).map((c) => c.codePointAt(0)) : null,"
                 "  charset: document.characterSet,"
                 "  adv: localStorage.getItem('" +
                 juce::String(advancedModeKey) + "') };");
        check(basics["juce"].toString() == "object" && basics["emit"].toString() == "function",
              "the page has window.__JUCE__ with its backend: " + show(basics));
        check(basics["harmonic"].toString() == "Natural", "the selector shows the current mode: " + show(basics));
        check(basics["status"].toString() == "IDLE", "the status light reads IDLE: " + show(basics));
        // Text outside ASCII must survive the trip from the module to the web view: the arrow is U+25BE.
        check(basics["arrow"].size() == 1 && static_cast<int>(basics["arrow"][0]) == 0x25be,
              "the selector's arrow is one character, U+25BE: " + show(basics["arrow"]) + " in a page read as " +
                  basics["charset"].toString());

        // The stored mode belongs to the machine's web view storage; start from the normal panel.
        if (basics["adv"].toString() == "1")
        {
            page("document.querySelector('.adv-toggle').click(); return true;");
            waitFor([this] { return page("return document.querySelectorAll('.column').length;").toString() == "4"; },
                    stepTimeoutMs);
        }

        const auto mix = knob("Mix");
        check(near(mix["value"], 0.73, 1e-6) && mix["text"].toString() == "73%",
              "the Mix knob shows the value set before the editor opened: " + show(mix));
        const auto feedback = knob("Feedback");
        check(near(feedback["value"], 0.5, 1e-6) && feedback["text"].toString() == "50%",
              "the Feedback knob shows its default: " + show(feedback));
        const auto attack = knob("Attack");
        check(attack["text"].toString() == "0.40 s", "the Attack knob shows seconds: " + show(attack));

        screenshotNormal = screenshot("editor-normal.png", [](const juce::Image&) { return true; });
    }

    void hostToPage()
    {
        onMessageThread(
            [this]
            {
                setPlain("feedback_amount", 0.25f);
                setPlain("attack", 2.0f);
                setPlain("harmonic_mode", 2.0f);
            });
        juce::var feedback, attack, selected;
        const bool moved = waitFor(
            [&]
            {
                feedback = knob("Feedback");
                attack = knob("Attack");
                selected = page("return document.querySelector('select[aria-label=\"Harmonic Mode\"]').value;");
                return near(feedback["value"], 0.25, 1e-6) && attack["text"].toString() == "2.00 s" &&
                       selected.toString() == "Octave";
            },
            stepTimeoutMs);
        check(moved, "host changes reach the page: feedback " + show(feedback) + ", attack " + show(attack) +
                         ", harmonic " + show(selected));
    }

    void pageToHost()
    {
        const int output = indexOf("output_gain");
        const int beginsBefore = gestures.begins[static_cast<size_t>(output)];
        const int endsBefore = gestures.ends[static_cast<size_t>(output)];
        page("const b = window.__JUCE__.backend;"
             "b.emitEvent('__juce__slideroutput', { eventType: 'sliderDragStarted' });"
             "b.emitEvent('__juce__slideroutput', { eventType: 'valueChanged', value: -6.5 });"
             "b.emitEvent('__juce__slideroutput', { eventType: 'sliderDragEnded' });"
             "b.emitEvent('__juce__comboBoxharmonic', { eventType: 'valueChanged', value: 1.0 });"
             "return true;");
        float gain = 0.0f, mode = 0.0f;
        const bool arrived = waitFor(
            [&]
            {
                onMessageThread(
                    [&]
                    {
                        gain = plain("output_gain");
                        mode = plain("harmonic_mode");
                    });
                return std::abs(gain - -6.5f) < 1e-4f && mode == 3.0f;
            },
            stepTimeoutMs);
        check(arrived, "the page's \"output\" and \"harmonic\" messages set output_gain to -6.5 and harmonic_mode to "
                       "3, got " +
                           juce::String(gain) + " and " + juce::String(mode));
        check(gestures.begins[static_cast<size_t>(output)] == beginsBefore + 1 &&
                  gestures.ends[static_cast<size_t>(output)] == endsBefore + 1,
              "the page's drag start and end open and close one gesture on output_gain");
    }

    void requests()
    {
        page("const b = window.__JUCE__.backend;"
             "window.__edt = { debug: [], defaults: [], version: [] };"
             "b.addEventListener('debug', (p) => window.__edt.debug.push(p));"
             "b.addEventListener('defaults', (p) => window.__edt.defaults.push(p));"
             "b.addEventListener('version', (p) => window.__edt.version.push(p));"
             "b.emitEvent('requestDefaults', {});"
             "b.emitEvent('requestVersion', {});"
             "b.emitEvent('requestVersion', { ignored: true });"
             "return true;");
        juce::var received;
        const bool answered = waitFor(
            [&]
            {
                received = page("return window.__edt;");
                return received["defaults"].size() >= 1 && received["version"].size() >= 2;
            },
            stepTimeoutMs);
        check(answered, "the page's requests are answered: " + show(received));
        if (!answered)
            return;

        const auto defaults = received["defaults"][0];
        juce::StringArray keys;
        if (auto* object = defaults.getDynamicObject())
            for (const auto& property : object->getProperties())
                keys.add(property.name.toString());
        check(keys.joinIntoString(",") == "feedback,sensitivity,attack,release,stability,growl,wander,mix,output",
              "\"defaults\" carries the nine slider keys in relay order: " + keys.joinIntoString(","));
        const std::pair<const char*, const char*> keyToId[] = {{"feedback", "feedback_amount"},
                                                               {"sensitivity", "sensitivity"},
                                                               {"attack", "attack"},
                                                               {"release", "release"},
                                                               {"stability", "stability"},
                                                               {"growl", "growl"},
                                                               {"wander", "wander"},
                                                               {"mix", "mix"},
                                                               {"output", "output_gain"}};
        for (const auto& [key, id] : keyToId)
        {
            float expected = 0.0f;
            onMessageThread([&] { expected = processor->parameters.getParameter(id)->getDefaultValue(); });
            check(near(defaults[key], static_cast<double>(expected), 1e-6),
                  juce::String("default of ") + key + " is the normalised default " + juce::String(expected) +
                      ", got " + show(defaults[key]));
        }
        for (int i = 0; i < 2; ++i)
        {
            const auto version = received["version"][i];
            check(version["version"].toString() == OSTREVANE_BUILD_ID &&
                      version["productVersion"].toString() == OSTREVANE_VERSION,
                  "\"version\" answer " + juce::String(i + 1) + ": " + show(version));
        }
    }

    // One change-detection case: telemetry written, one tick (or two), what the tick reported and what arrived.
    struct TelemetryCase
    {
        const char* what;
        float pitch, confidence;
        int state;
        bool hidden;
        std::vector<bool> ticksSend;
        int eventsArriving;
    };

    void telemetry()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The editor's own timer ticks too, but it only ever sees values the row's own tick has already sent;
        // the NaN row, which the timer keeps re-sending, comes last.
        const TelemetryCase cases[] = {
            {"a new pitch, confidence and state", 440.0f, 0.9f, 4, false, {true, false}, 1},
            {"440.0 to 440.00003 is within tolerance", 440.00003f, 0.9f, 4, false, {false}, 0},
            {"a state change alone", 440.00003f, 0.9f, 5, false, {true}, 1},
            {"a change while the view is hidden", 220.0f, 0.5f, 1, true, {true}, 0},
            {"the same values once shown again", 220.0f, 0.5f, 1, false, {false}, 0},
            {"a NaN pitch", nan, 0.5f, 1, false, {true, true}, 2},
        };

        int seen = static_cast<int>(page("return window.__edt.debug.length;"));
        for (const auto& row : cases)
        {
            std::vector<bool> sent;
            onMessageThread(
                [&]
                {
                    editor->getWebView().setVisible(!row.hidden);
                    for (size_t i = 0; i < row.ticksSend.size(); ++i)
                        sent.push_back(tick(row.pitch, row.confidence, row.state));
                    editor->getWebView().setVisible(true);
                });
            check(sent == row.ticksSend, juce::String("telemetry, ") + row.what + ": ticks report the expected sends");

            // Events and this query travel the same ordered channel: what was sent has arrived when it answers.
            const auto debug = page("return window.__edt.debug;");
            const int arrived = debug.size() - seen;
            if (std::isnan(row.pitch))
                check(arrived >= row.eventsArriving, juce::String("telemetry, ") + row.what + ": " +
                                                         juce::String(arrived) + " events arrived, every tick sends");
            else
                check(arrived == row.eventsArriving,
                      juce::String("telemetry, ") + row.what + ": " + juce::String(arrived) + " events arrived");
            for (int i = seen; i < debug.size(); ++i)
            {
                const auto event = debug[i];
                const bool pitchOk = std::isnan(row.pitch) ? event["pitch"].isVoid()
                                                           : near(event["pitch"], static_cast<double>(row.pitch), 1e-9);
                check(pitchOk && near(event["confidence"], static_cast<double>(row.confidence), 1e-9) &&
                          event["state"].isInt() && static_cast<int>(event["state"]) == row.state,
                      juce::String("telemetry, ") + row.what + ": the whole record arrives: " + show(event));
            }
            seen = debug.size();
        }

        // React renders the new record a moment after the event.
        juce::var panel;
        const bool shown = waitFor(
            [&]
            {
                panel = page("const p = document.querySelector('.brushed-panel');"
                             "return { state: p.dataset.state, pitch: Number(p.dataset.pitch),"
                             " status: document.querySelector('.status-text').textContent };");
                return panel["state"].toString() == "1";
            },
            stepTimeoutMs);
        check(shown && near(panel["pitch"], static_cast<double>(440.00003f), 1e-9) &&
                  panel["status"].toString() == "LISTEN",
              "the page shows the last telemetry and keeps the last real pitch through NaN: " + show(panel));

        bool settled = false;
        onMessageThread([&] { settled = tick(0.0f, 0.0f, 0); });
        check(settled, "finite telemetry after NaN is sent once more");
    }

    void pointerDrag()
    {
        const auto rect =
            page("const r = document.querySelector('.knob[aria-label=\"Growl\"]').getBoundingClientRect();"
                 "return { x: r.left + r.width / 2, y: r.top + r.height / 2 };");
        const auto area = editorScreenArea();
        const int x = area.getX() + juce::roundToInt(static_cast<double>(rect["x"]));
        const int y = area.getY() + juce::roundToInt(static_cast<double>(rect["y"]));
        float before = 0.0f;
        onMessageThread([&] { before = plain("growl"); });
        const int growl = indexOf("growl");
        const int beginsBefore = gestures.begins[static_cast<size_t>(growl)];
        const int endsBefore = gestures.ends[static_cast<size_t>(growl)];

        // 36 pixels up is a fifth of the knob's 180-pixel travel.
        const auto command = juce::String::formatted("xdotool mousemove %d %d sleep 0.3 mousedown 1 sleep 0.2 "
                                                     "mousemove %d %d sleep 0.1 mousemove %d %d sleep 0.1 mousemove "
                                                     "%d %d sleep 0.2 mouseup 1 sleep 0.1 mousemove 1200 850",
                                                     x, y, x, y - 12, x, y - 24, x, y - 36);
        check(desktop::runCommand(command) == 0,
              "xdotool drags the Growl knob at " + juce::String(x) + "," + juce::String(y));
        float after = before;
        const bool moved = waitFor(
            [&]
            {
                onMessageThread([&] { after = plain("growl"); });
                return std::abs(after - (before + 0.2f)) <= 0.012f;
            },
            stepTimeoutMs);
        check(moved, "dragging the Growl knob up 36 pixels raises growl by 0.2: " + juce::String(before) + " to " +
                         juce::String(after));
        // The release reaches the host after the last move, later still on a busy machine.
        waitFor([&] { return gestures.ends[static_cast<size_t>(growl)] > endsBefore; }, stepTimeoutMs, 50);
        check(gestures.begins[static_cast<size_t>(growl)] == beginsBefore + 1 &&
                  gestures.ends[static_cast<size_t>(growl)] == endsBefore + 1,
              "the drag is one gesture on growl: " +
                  juce::String(gestures.begins[static_cast<size_t>(growl)] - beginsBefore) + " begin(s), " +
                  juce::String(gestures.ends[static_cast<size_t>(growl)] - endsBefore) + " end(s)");
        const auto shown = knob("Growl");
        check(near(shown["value"], static_cast<double>(after), 1e-4),
              "the knob shows the dragged value: " + show(shown));
    }

    // What has the page's focus: a knob by its label, the other controls by their role and name.
    juce::String focusedControl()
    {
        return page("const el = document.activeElement;"
                    "if (!el || el === document.body) return 'nothing';"
                    "if (el.getAttribute('role') === 'slider') return 'knob ' + el.getAttribute('aria-label');"
                    "if (el.classList.contains('adv-toggle')) return 'ADV';"
                    "if (el.classList.contains('about-button')) return 'About';"
                    "return el.getAttribute('aria-label') || el.tagName;")
            .toString();
    }

    // Real key presses, as the X server delivers them to the window that has the keyboard focus.
    bool pressKeys(const juce::String& keys) { return desktop::runCommand("xdotool key --delay 120 " + keys) == 0; }

    void keyboard()
    {
        const auto area = editorScreenArea();
        // A click on bare metal gives the web view the keyboard focus and leaves no control of the page focused.
        const int x = area.getX() + 450, y = area.getY() + 395;
        check(desktop::runCommand(juce::String::formatted("xdotool mousemove %d %d sleep 0.2 click 1 sleep 0.3 "
                                                          "mousemove 1200 850",
                                                          x, y)) == 0,
              "xdotool clicks the panel's bare metal");
        const bool nothingFocused = waitFor([&] { return focusedControl() == "nothing"; }, stepTimeoutMs);
        check(nothingFocused, "after the click no control of the page has the focus: " + focusedControl());
        if (!nothingFocused)
            return;

        // Tab from the ADV switch: the About button, the harmonic selector, then the first knob.
        page("document.querySelector('.adv-toggle').focus(); return true;");
        juce::StringArray order;
        for (int i = 0; i < 3; ++i)
        {
            pressKeys("Tab");
            order.add(focusedControl());
        }
        check(order.joinIntoString(", ") == "About, Harmonic Mode, knob Feedback",
              "Tab moves from the ADV switch through the header and selector to the Feedback knob: " +
                  order.joinIntoString(", "));
        if (order[2] != "knob Feedback")
            return;

        const auto ringArea = [this]
        {
            const auto r = page("const r = document.querySelector('.knob[aria-label=\"Feedback\"]')"
                                ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
            return juce::Rectangle<int>(static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]),
                                        static_cast<int>(r[3]))
                .expanded(8);
        }();
        const auto focusedShot = screenshot("editor-knob-focused.png", [&](const juce::Image& image)
                                            { return amberPixels(image, ringArea) > 100; });
        check(amberPixels(focusedShot, ringArea) > 100, "the knob focused by Tab wears the amber focus ring: " +
                                                            juce::String(amberPixels(focusedShot, ringArea)) +
                                                            " amber pixels");
        check(amberPixels(screenshotNormal, ringArea) == 0, "the screenshot taken without focus shows no ring");

        // Each press is one gesture and moves feedback_amount as the page's key table says: the wheel's step
        // (0.005 with Shift, here one legal step of 0.01), a page of 0.1, the ends, and Delete for the default.
        struct KeyRow
        {
            const char* keys;
            float expected;
        };
        const KeyRow rows[] = {{"Home", 0.0f},  {"Up", 0.02f},    {"shift+Up", 0.03f}, {"Prior", 0.13f},
                               {"Down", 0.11f}, {"Left", 0.09f},  {"Right", 0.11f},    {"Next", 0.01f},
                               {"End", 1.0f},   {"Delete", 0.5f}, {"End", 1.0f},       {"BackSpace", 0.5f}};
        const int feedback = indexOf("feedback_amount");
        for (const auto& row : rows)
        {
            const int beginsBefore = gestures.begins[static_cast<size_t>(feedback)];
            const int endsBefore = gestures.ends[static_cast<size_t>(feedback)];
            pressKeys(row.keys);
            float value = -1.0f;
            const bool reached = waitFor(
                [&]
                {
                    onMessageThread([&] { value = plain("feedback_amount"); });
                    return std::abs(value - row.expected) < 1e-4f &&
                           gestures.ends[static_cast<size_t>(feedback)] == endsBefore + 1;
                },
                stepTimeoutMs, 50);
            check(reached && gestures.begins[static_cast<size_t>(feedback)] == beginsBefore + 1,
                  juce::String("key ") + row.keys + " sets feedback_amount to " + juce::String(row.expected) +
                      " in one gesture: got " + juce::String(value) + ", " +
                      juce::String(gestures.begins[static_cast<size_t>(feedback)] - beginsBefore) + " begin(s), " +
                      juce::String(gestures.ends[static_cast<size_t>(feedback)] - endsBefore) + " end(s)");
        }
        const auto shown = knob("Feedback");
        check(near(shown["value"], 0.5, 1e-6) && shown["text"].toString() == "50%",
              "the knob shows the value the keys set: " + show(shown));

        // The later screenshots are taken without focus.
        page("document.activeElement.blur(); return true;");
    }

    // The website link in the About box goes to the user's browser through the desktop's opener (a stand-in here,
    // first on the PATH, that notes what it is asked to open); the page itself never leaves, whatever navigates.
    void linksLeaveThroughTheDesktop()
    {
        const auto bin = screenshots.getSiblingFile("opener-stand-in");
        const auto log = bin.getChildFile("opened.txt");
        bin.deleteRecursively();
        bin.createDirectory();
        const auto opener = bin.getChildFile("xdg-open");
        opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + log.getFullPathName().quoted('\'') + "\n",
                               false, false, "\n");
        opener.setExecutePermission(true);
        onMessageThread(
            [&]
            {
                const auto path = bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable("PATH", {});
                setenv("PATH", path.toRawUTF8(), 1);
            });

        const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
        const auto stillOurPage = [&](const juce::String& when)
        {
            const auto where =
                page("return { href: location.href, panel: !!document.querySelector('.brushed-panel') };");
            check(where["href"].toString().startsWith(root) && static_cast<bool>(where["panel"]),
                  "the editor still shows its page " + when + ": " + show(where));
        };

        page("document.querySelector('.about-button').click(); return true;");
        juce::var link;
        waitFor(
            [&]
            {
                link = page("const a = document.querySelector('.about-card a[target=\"_blank\"]');"
                            "if (!a) return null; const r = a.getBoundingClientRect();"
                            "return { x: r.left + r.width / 2, y: r.top + r.height / 2, href: a.href };");
                return link.isObject();
            },
            stepTimeoutMs);
        check(link.isObject(), "the About box shows the website link: " + show(link));
        if (!link.isObject())
            return;
        const auto area = editorScreenArea();
        const int x = area.getX() + juce::roundToInt(static_cast<double>(link["x"]));
        const int y = area.getY() + juce::roundToInt(static_cast<double>(link["y"]));
        check(desktop::runCommand(juce::String::formatted(
                  "xdotool mousemove %d %d sleep 0.3 click 1 sleep 0.2 mousemove 1200 850", x, y)) == 0,
              "xdotool clicks the website link");
        const auto href = link["href"].toString();
        const bool opened = waitFor([&] { return log.loadFileAsString().contains(href); }, stepTimeoutMs);
        check(opened, "clicking the website link asks the desktop to open " + href + ", it was asked for: '" +
                          log.loadFileAsString().trim() + "'");
        stillOurPage("after the link was clicked");

        // Anything else that tries to take the page elsewhere is refused, and nothing reaches the opener.
        page("location.href = 'https://elsewhere.example/'; return true;");
        page("window.open('file:///etc/passwd'); return true;");
        page("location.assign('data:text/html,<p>elsewhere</p>'); return true;");
        juce::Thread::sleep(1500);
        stillOurPage("after scripts navigated elsewhere");
        const auto asked = log.loadFileAsString();
        check(!asked.contains("elsewhere") && !asked.contains("file:"),
              "no other address reached the opener: '" + asked.trim() + "'");

        page("const close = document.querySelector('.about-card button[aria-label=\"Close\"]');"
             "if (close) close.click(); return true;");
    }

    void advancedMode()
    {
        // A hidden knob keeps following its parameter.
        onMessageThread([this] { setPlain("sensitivity", 0.42f); });
        page("document.querySelector('.adv-toggle').click();"
             "window.__edt.bgAdv = false;"
             "const img = new Image();"
             "img.onload = () => requestAnimationFrame(() => requestAnimationFrame(() => { window.__edt.bgAdv = true; "
             "}));"
             "img.src = 'bg-adv.png';"
             "return true;");
        juce::var state;
        const bool switched = waitFor(
            [&]
            {
                state = page("const k = (l) => { const e = document.querySelector('.knob[aria-label=\"' + l + '\"]');"
                             " return e ? e.getAttribute('aria-valuetext') : null; };"
                             "return { adv: document.querySelector('.brushed-panel').classList.contains('adv'),"
                             "  columns: document.querySelectorAll('.column').length,"
                             "  sens: k('Sens'), out: k('Out Gain'), pictureReady: window.__edt.bgAdv,"
                             "  stored: localStorage.getItem('" +
                             juce::String(advancedModeKey) + "') };");
                return static_cast<bool>(state["adv"]) && static_cast<bool>(state["pictureReady"]);
            },
            stepTimeoutMs);
        check(switched && static_cast<int>(state["columns"]) == 5 && state["stored"].toString() == "1",
              "the toggle switches to five columns on the advanced artwork and stores \"1\": " + show(state));
        check(state["sens"].toString() == "42%" && state["out"].toString() == "-6.5 dB",
              "the knobs that appear show their parameters' current values: " + show(state));
        advancedModeWasSwitchedOn = switched;

        // The Trigger column appears on the left.
        screenshot("editor-advanced.png",
                   [this](const juce::Image& image) {
                       return meanDifference(image, screenshotNormal, {10, 110, 160, 270}) > 4.0;
                   });
    }

    void reopenKeepsAdvancedMode()
    {
        const auto opened = juce::Time::getMillisecondCounterHiRes();
        onMessageThread([this] { openEditor(); });
        if (editor == nullptr || !waitForPage("the page loaded again"))
            return;
        std::printf("  (the page loaded again in %.0f ms)\n", juce::Time::getMillisecondCounterHiRes() - opened);
        const auto mode = [this]
        {
            return page("return { adv: document.querySelector('.brushed-panel').classList.contains('adv'),"
                        "  stored: localStorage.getItem('" +
                        juce::String(advancedModeKey) + "') };");
        };
        const auto state = mode();
        check(static_cast<bool>(state["adv"]) && state["stored"].toString() == "1",
              "advanced mode survives closing and reopening the editor: " + show(state));
        page("document.querySelector('.adv-toggle').click(); return true;");
        juce::var after;
        waitFor(
            [&]
            {
                after = mode();
                return !static_cast<bool>(after["adv"]);
            },
            stepTimeoutMs);
        check(!static_cast<bool>(after["adv"]) && after["stored"].toString() == "0",
              "switching it off stores \"0\": " + show(after));
        onMessageThread([this] { closeEditor(); });
    }

    [[noreturn]] static void abandon(const juce::String& why)
    {
        std::printf("FAILED: %s\n%d passed, %d failed\n", why.toRawUTF8(), passed.load(), failed.load() + 1);
        std::fflush(stdout);
        std::_Exit(1);
    }

    juce::File screenshots;
    std::unique_ptr<PluginProcessor> processor;
    desktop::StripSampler openingStrips;
    bool openingWatched = false;
    PluginEditor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;
    GestureCounter gestures;
    juce::Image screenshotNormal;
    bool advancedModeWasSwitchedOn = false;
    std::mutex answersLock;
    std::map<int, std::shared_ptr<Answer>> answers;
    int lastAnswerId = 0;
};
} // namespace

// Built against a plug-in's shared code, the macro only defines the factory; the entry point is written out here.
START_JUCE_APPLICATION(EditorTestApplication)
JUCE_MAIN_FUNCTION_DEFINITION
