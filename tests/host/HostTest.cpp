// Loads the built Ostrevane.vst3 through JUCE's VST3 hosting - the real module entry points and VST3
// interfaces, as a host uses them - and checks what a host sees. A GUI application, because opening a
// plug-in's editor needs a real message loop and window system.
//
// usage: ostrevane-host-test <path/to/Ostrevane.vst3> [--editor SECONDS [--screenshot FILE.png]] [--orphan-check]
//
// --editor opens the plug-in's editor in a window for SECONDS; with --screenshot it closes it as soon as the page
// shows on screen (waiting at most SECONDS) and keeps the grab. Either way no web-view process of the editor may
// outlive its closing or the instance. --orphan-check runs this program again with an open editor, kills it, and
// checks that its web-view processes end with it.

#include "DesktopProbe.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
namespace desktop = ostrevane::desktop;

int passed = 0, failed = 0;

void check(bool condition, const juce::String& what)
{
    if (condition)
        ++passed;
    else
    {
        ++failed;
        std::printf("FAILED: %s\n", what.toRawUTF8());
    }
}

template <typename A, typename B> void checkEqual(const A& actual, const B& expected, const juce::String& what)
{
    check(actual == expected, what + ": got '" + juce::String(actual) + "', expected '" + juce::String(expected) + "'");
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    return nullptr;
}

std::vector<float> parameterValues(juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (auto* parameter : plugin.getParameters())
        values.push_back(parameter->getValue());
    return values;
}

class HostTestApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "ostrevane-host-test"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        if (args.isEmpty())
        {
            std::printf("usage: ostrevane-host-test <Ostrevane.vst3> [--editor SECONDS [--screenshot FILE]] "
                        "[--orphan-check]\n");
            finish(2);
            return;
        }
        bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
        const int editorIndex = args.indexOf("--editor");
        editorSeconds = editorIndex >= 0 ? args[editorIndex + 1].getDoubleValue() : 0.0;
        const int screenshotIndex = args.indexOf("--screenshot");
        if (screenshotIndex >= 0)
            screenshot = juce::File::getCurrentWorkingDirectory().getChildFile(args[screenshotIndex + 1]);
        orphanCheck = args.contains("--orphan-check");
        if (editorSeconds > 0.0 || orphanCheck)
        {
            check(desktop::adoptOrphans(), "orphaned helpers would be handed to this test");
            desktop::startWatchdog(static_cast<int>(editorSeconds) + 150);
        }

        formats.addFormat(new juce::VST3PluginFormat());
        runChecks();
        if (failed == 0 && editorSeconds > 0.0 && screenshot != juce::File())
            showEditorUntilRendered();
        if (failed == 0 && orphanCheck)
            killHostWithOpenEditor();
        if (failed == 0 && editorSeconds > 0.0 && screenshot == juce::File())
            openEditor();
        else
            report();
    }

    void shutdown() override
    {
        window.reset();
        editorPlugin.reset();
    }

private:
    void runChecks()
    {
        check(bundle.getChildFile("Contents/x86_64-linux/Ostrevane.so").existsAsFile(), "bundle holds the module");
        const auto moduleInfo = bundle.getChildFile("Contents/Resources/moduleinfo.json").loadFileAsString();
        check(moduleInfo.contains("\"Fx\"") && moduleInfo.contains("\"Distortion\""),
              "moduleinfo.json lists the sub-categories Fx and Distortion");

        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat vst3;
        vst3.findAllTypesForFile(found, bundle.getFullPathName());
        check(found.size() == 1, "the module holds one plug-in class");
        if (found.isEmpty())
            return;
        const auto description = *found[0];
        checkEqual(description.name, juce::String("Ostrevane"), "name");
        checkEqual(description.manufacturerName, juce::String("MIRELSKA"), "vendor");
        checkEqual(description.version, juce::String("1.0.1"), "version");
        checkEqual(description.category, juce::String("Fx|Distortion"), "category");
        check(!description.isInstrument, "an effect, not an instrument");

        juce::String error;
        auto plugin = formats.createPluginInstance(description, 48000.0, 512, error);
        check(plugin != nullptr, "instance created: " + error);
        if (plugin == nullptr)
            return;

        const juce::StringArray expectedNames{"Feedback Amount", "Sensitivity", "Attack",      "Release",
                                              "Harmonic Mode",   "Mix",         "Output Gain", "Gate Threshold",
                                              "Stability",       "Growl",       "Wander"};
        const auto& parameters = plugin->getParameters();
        check(parameters.size() == 13,
              "eleven parameters plus Bypass and Program, got " + juce::String(parameters.size()));
        for (int i = 0; i < juce::jmin(11, parameters.size()); ++i)
            checkEqual(parameters[i]->getName(100), expectedNames[i], "parameter " + juce::String(i));
        check(findParameter(*plugin, "Bypass") != nullptr, "the wrapper's Bypass parameter");
        check(findParameter(*plugin, "Program") != nullptr, "the wrapper's Program parameter");
        if (auto* mix = findParameter(*plugin, "Mix"))
            checkEqual(mix->getCurrentValueAsText(), juce::String("0.50"), "Mix default text");

        checkEqual(plugin->getNumPrograms(), 5, "program count");
        const juce::StringArray programs{"Natural Sustain", "Classic Rock Feedback", "Octave Squeal", "Harmonic Chaos",
                                         "Ambient Drone"};
        for (int i = 0; i < juce::jmin(5, plugin->getNumPrograms()); ++i)
            checkEqual(plugin->getProgramName(i), programs[i], "program " + juce::String(i));

        plugin->setCurrentProgram(2);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        checkEqual(plugin->getCurrentProgram(), 2, "current program");
        if (auto* mode = findParameter(*plugin, "Harmonic Mode"))
            checkEqual(mode->getCurrentValueAsText(), juce::String("Octave"), "program 2 harmonic mode");
        if (auto* gate = findParameter(*plugin, "Gate Threshold"))
            check(gate->getCurrentValueAsText().startsWith("-35"),
                  "program 2 gate threshold: " + gate->getCurrentValueAsText());

        if (auto* mix = findParameter(*plugin, "Mix"))
            mix->setValueNotifyingHost(0.8f);
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        check(state.getSize() > 9 && std::memcmp(state.getData(), "VC2!", 4) == 0, "state starts with VC2!");

        auto second = formats.createPluginInstance(description, 48000.0, 512, error);
        check(second != nullptr, "second instance created");
        if (second != nullptr)
        {
            second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
            const auto a = parameterValues(*plugin), b = parameterValues(*second);
            for (size_t i = 0; i < 11 && i < a.size() && i < b.size(); ++i)
                check(std::abs(a[i] - b[i]) < 1e-6f, "restored parameter " + juce::String(static_cast<int>(i)));
        }

        plugin->setPlayConfigDetails(1, 1, 48000.0, 512);
        plugin->prepareToPlay(48000.0, 512);
        juce::AudioBuffer<float> buffer(1, 512);
        juce::MidiBuffer midi;
        float energy = 0.0f;
        bool finite = true;
        for (int block = 0; block < 20; ++block)
        {
            for (int i = 0; i < 512; ++i)
                buffer.setSample(0, i, 0.4f * std::sin(0.0144f * static_cast<float>(block * 512 + i)));
            plugin->processBlock(buffer, midi);
            for (int i = 0; i < 512; ++i)
            {
                finite = finite && std::isfinite(buffer.getSample(0, i));
                energy += buffer.getSample(0, i) * buffer.getSample(0, i);
            }
        }
        check(finite && energy > 1.0f, "processed blocks carry finite, non-silent audio");
        plugin->releaseResources();
        editorDescription = description;
    }

    // The editor as a host shows it: a window holding the editor of an instance loaded from the bundle.
    juce::AudioProcessorEditor* openEditorWindow()
    {
        juce::String error;
        editorPlugin = formats.createPluginInstance(editorDescription, 48000.0, 512, error);
        check(editorPlugin != nullptr, "instance for the editor");
        if (editorPlugin == nullptr)
            return nullptr;
        auto* editor = editorPlugin->createEditorIfNeeded();
        check(editor != nullptr, "the plug-in opens an editor");
        if (editor == nullptr)
            return nullptr;
        checkEqual(editor->getWidth(), 900, "editor width");
        checkEqual(editor->getHeight(), 406, "editor height");
        window = std::make_unique<juce::DocumentWindow>("Ostrevane", juce::Colours::black, 0);
        window->setUsingNativeTitleBar(true);
        window->setContentNonOwned(editor, true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        return editor;
    }

    void closeEditorWindow()
    {
        if (window != nullptr)
        {
            auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(window->getContentComponent());
            window->clearContentComponent();
            delete editor;
            window.reset();
        }
    }

    // Runs the message loop until condition holds or the time is up.
    template <typename Predicate> bool dispatchUntil(Predicate&& condition, double seconds, int pollMs = 200)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        while (!condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(pollMs);
        }
        return true;
    }

    // The web view's helper (a temporary copy of JUCE's helper program that loads the module) and the engine
    // processes under it must end with the editor; they get a few seconds to do so.
    void checkNoWebViewProcessLeft(const juce::String& when)
    {
        std::vector<desktop::ProcessEntry> left;
        dispatchUntil(
            [&]
            {
                left = desktop::liveDescendants();
                return left.empty();
            },
            10.0);
        check(left.empty(), "no web-view process left " + when + (left.empty() ? "" : ": " + desktop::describe(left)));
        desktop::killAll(left);
    }

    // Opens the editor, grabs its area until the page shows (the page needs a few seconds to load and render),
    // saves the grab and closes the editor again.
    void showEditorUntilRendered()
    {
        check(desktop::liveDescendants().empty(), "no web-view process before the editor opens");
        auto* editor = openEditorWindow();
        if (editor == nullptr)
            return;

        const auto started = juce::Time::getMillisecondCounterHiRes();
        juce::Image image;
        desktop::PanelLook look;
        const bool rendered = dispatchUntil(
            [&]
            {
                const auto area = editor->getScreenBounds();
                image = desktop::captureScreen(area, screenshot);
                look = desktop::measurePanel(image, {0, 0, area.getWidth(), area.getHeight()});
                return desktop::looksLikeBrushedMetal(look);
            },
            editorSeconds, 1000);
        check(image.isValid(), "screenshot saved to " + screenshot.getFullPathName());
        check(rendered, "the editor shows the page on its brushed-metal panel within " + juce::String(editorSeconds) +
                            " s (" + desktop::describe(look) + ")");
        if (rendered)
            std::printf("  (the page showed after %.1f s)\n",
                        (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);

        const auto running = desktop::liveDescendants();
        check(desktop::countMatching(running, "_juce_linux_subprocess") == 1 &&
                  desktop::countMatching(running, "WebKitWebProcess") >= 1,
              "the web view runs in one helper program with its engine process: " + desktop::describe(running));

        closeEditorWindow();
        checkNoWebViewProcessLeft("after the editor closed");
        editorPlugin.reset();
        checkNoWebViewProcessLeft("after the instance was deleted");

        // Opening the editor loads the web engine into this process, and a thread of its JavaScript engine wakes
        // up every few seconds: a host must be able to run on once the last instance is gone.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(15000);
        check(true, "the host runs on for 15 s after the last instance was deleted");
    }

    // A host that dies with the editor open: its web-view processes must not keep running without it.
    void killHostWithOpenEditor()
    {
        juce::ChildProcess host;
        const juce::StringArray command{
            juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
            bundle.getFullPathName(), "--editor", "120"};
        check(host.start(command, 0), "a second host starts");
        const bool helperUp = dispatchUntil(
            [&]
            {
                const auto running = desktop::liveDescendants();
                return desktop::countMatching(running, "_juce_linux_subprocess") == 1 &&
                       desktop::countMatching(running, "WebKitWebProcess") >= 1;
            },
            60.0, 250);
        check(helperUp,
              "the second host's editor starts its web view: " + desktop::describe(desktop::liveDescendants()));
        juce::File helperProgram;
        for (const auto& process : desktop::liveDescendants())
            if (process.commandLine.contains("_juce_linux_subprocess"))
                helperProgram = juce::File(process.commandLine.upToFirstOccurrenceOf(" ", false, false));
        check(host.kill(), "the second host is killed");
        host.waitForProcessToFinish(5000);
        checkNoWebViewProcessLeft("after its host was killed");
        // A killed host cannot remove the temporary copy of the helper program it wrote; this test does.
        if (helperProgram.getFileName().endsWith("_juce_linux_subprocess"))
            helperProgram.deleteFile();
    }

    void openEditor()
    {
        if (openEditorWindow() == nullptr)
            return report();
        juce::Timer::callAfterDelay(static_cast<int>(editorSeconds * 1000.0), [this] { closeEditor(); });
    }

    void closeEditor()
    {
        closeEditorWindow();
        check(true, "editor closed");
        checkNoWebViewProcessLeft("after the editor closed");
        editorPlugin.reset();
        checkNoWebViewProcessLeft("after the instance was deleted");
        report();
    }

    void report()
    {
        std::printf("%d passed, %d failed\n", passed, failed);
        std::fflush(stdout);
        finish(failed == 0 ? 0 : 1);
    }

    void finish(int code)
    {
        setApplicationReturnValue(code);
        quit();
    }

    juce::File bundle;
    double editorSeconds = 0.0;
    juce::File screenshot;
    bool orphanCheck = false;
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription editorDescription;
    std::unique_ptr<juce::AudioPluginInstance> editorPlugin;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION(HostTestApplication)
