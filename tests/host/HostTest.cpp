// Loads the built Ostrevane.vst3 through JUCE's VST3 hosting - the real module entry points and VST3
// interfaces, as a host uses them - and checks what a host sees. A GUI application, because opening a
// plug-in's editor needs a real message loop and window system.
//
// usage: ostrevane-host-test <path/to/Ostrevane.vst3> [--editor SECONDS [--screenshot FILE.png]] [--orphan-check]
//                            [--advanced-mode SCREENSHOT_FOLDER] [--close-table HELPER_FAULTS.so]
//                            [--scale-check SCREENSHOT_FOLDER] [--keys] [--open-table HELPER_FAULTS.so]
//                            [--two-editor-table HELPER_FAULTS.so]
//
// --editor opens the plug-in's editor in a window for SECONDS; with --screenshot it closes it as soon as the page
// shows on screen (waiting at most SECONDS) and keeps the grab. Either way no web-view process of the editor may
// outlive its closing or the instance. --orphan-check runs this program again with an open editor, kills it, and
// checks that its web-view processes end with it. --advanced-mode switches advanced mode on through the page and
// checks that it shows in every editor opened after that, and that the web view's storage stays in one folder;
// it expects XDG_DATA_HOME and XDG_CACHE_HOME to name fresh folders of its own. --close-table closes the editor
// while its web-view helper misbehaves in each way a host can meet (see closeTable), with the helper-faults library
// preloaded into the helper. --scale-check opens the editor without and with a host content scale of 2, and with one
// changed while it is open, and checks that the web view's window is the editor's area and shows the whole panel,
// whatever the desktop's scale (run it under each). --keys checks that keys the page leaves alone reach this host's
// window and the ones it uses do not. --open-table opens the editor while the helper misbehaves at its start: the
// message thread never stalls. --two-editor-table does the same with two editors open at once (see twoEditorTable).

#include "DesktopProbe.h"
#include "HostSystemFaults.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace desktop = ostrevane::desktop;

// The thread sanitizer's build runs the opening table for the web view's threads (tests/host/CMakeLists.txt). There
// every memory access of this host and of the helper is checked, which makes everything several times slower: the
// table's time limits are stretched by timeScale (still short of the 3 s and the 10 s a message thread waiting for
// the slow or the stopped helper would take), the page gets pageScale times as long to show, and the slow helper's
// case leaves the cores alone.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREVANE_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(OSTREVANE_THREAD_SANITIZER)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif
constexpr double timeScale = underThreadSanitizer ? 10.0 : 1.0;
constexpr double pageScale = underThreadSanitizer ? 4.0 : 1.0;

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

juce::StringArray folderNames(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findDirectories))
        names.add(entry.getFile().getFileName());
    names.sort(false);
    return names;
}

// A plug-in instance and the window that shows its editor, as a host holds them.
struct HostedEditor
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::AudioProcessorEditor* editor = nullptr;
};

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
                        "[--orphan-check] [--advanced-mode SCREENSHOT_FOLDER]\n");
            finish(2);
            return;
        }
        bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
        const int editorIndex = args.indexOf("--editor");
        editorSeconds = editorIndex >= 0 ? args[editorIndex + 1].getDoubleValue() : 0.0;
        // The file or folder named after an option, relative to the working folder; none without the option.
        const auto pathAfter = [&args](const char* option)
        {
            const int index = args.indexOf(option);
            return index >= 0 ? juce::File::getCurrentWorkingDirectory().getChildFile(args[index + 1]) : juce::File();
        };
        screenshot = pathAfter("--screenshot");
        orphanCheck = args.contains("--orphan-check");
        helperFaults = pathAfter("--close-table");
        scaleShots = pathAfter("--scale-check");
        keysCheck = args.contains("--keys");
        openFaults = pathAfter("--open-table");
        twoEditorFaults = pathAfter("--two-editor-table");
        advancedModeShots = pathAfter("--advanced-mode");
        const bool runsCloseTable = helperFaults != juce::File() || twoEditorFaults != juce::File(),
                   runsAdvancedMode = advancedModeShots != juce::File();
        if (editorSeconds > 0.0 || orphanCheck || runsAdvancedMode || runsCloseTable || scaleShots != juce::File() ||
            keysCheck || openFaults != juce::File())
        {
            check(desktop::adoptOrphans(), "orphaned helpers would be handed to this test");
            desktop::startWatchdog(runsCloseTable     ? closeTableWatchdogSeconds
                                   : runsAdvancedMode ? advancedModeWatchdogSeconds
                                                      : static_cast<int>((editorSeconds + 150) * pageScale));
        }

        formats.addFormat(new juce::VST3PluginFormat());
        runChecks();
        if (failed == 0 && editorSeconds > 0.0 && screenshot != juce::File())
            showEditorUntilRendered();
        if (failed == 0 && orphanCheck)
            killHostWithOpenEditor();
        if (failed == 0 && advancedModeShots != juce::File())
            advancedModeSurvivesReopening();
        if (failed == 0 && helperFaults != juce::File())
            closeTable();
        if (failed == 0 && scaleShots != juce::File())
            scaleCheck();
        if (failed == 0 && keysCheck)
            keysReachTheHost();
        if (failed == 0 && openFaults != juce::File())
            openTable();
        if (failed == 0 && twoEditorFaults != juce::File())
            twoEditorTable();
        if (failed == 0 && editorSeconds > 0.0 && screenshot == juce::File())
            openEditor();
        else
            report();
    }

    void shutdown() override
    {
        for (auto* hosted : {&mainEditor, &otherEditor})
        {
            closeEditorWindow(*hosted);
            hosted->plugin.reset();
        }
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
        checkEqual(description.version, juce::String(OSTREVANE_VERSION), "version");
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

    // The editor as a host shows it: a window holding the editor of a new instance loaded from the bundle.
    juce::AudioProcessorEditor* openEditorWindow(HostedEditor& hosted, juce::Point<int> position = {})
    {
        juce::String error;
        hosted.plugin = formats.createPluginInstance(editorDescription, 48000.0, 512, error);
        check(hosted.plugin != nullptr, "instance for the editor");
        if (hosted.plugin == nullptr)
            return nullptr;
        hosted.editor = hosted.plugin->createEditorIfNeeded();
        check(hosted.editor != nullptr, "the plug-in opens an editor");
        if (hosted.editor == nullptr)
            return nullptr;
        checkEqual(hosted.editor->getWidth(), 900, "editor width");
        checkEqual(hosted.editor->getHeight(), 406, "editor height");
        hosted.window = std::make_unique<juce::DocumentWindow>("Ostrevane", juce::Colours::black, 0);
        hosted.window->setUsingNativeTitleBar(true);
        hosted.window->setContentNonOwned(hosted.editor, true);
        hosted.window->setTopLeftPosition(position);
        hosted.window->setVisible(true);
        return hosted.editor;
    }

    // Deletes the instance whose editor has closed, which ends a helper kept for it; returns how long that took, in s.
    static double deleteInstance(HostedEditor& hosted)
    {
        const auto deleting = juce::Time::getMillisecondCounterHiRes();
        hosted.plugin.reset();
        return (juce::Time::getMillisecondCounterHiRes() - deleting) / 1000.0;
    }

    void closeEditorWindow(HostedEditor& hosted)
    {
        if (hosted.window != nullptr)
        {
            hosted.window->clearContentComponent();
            delete hosted.editor;
            hosted.editor = nullptr;
            hosted.window.reset();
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

    // Opens the editor, grabs its area until the page shows (the page needs a few seconds to load and render),
    // saves the grab and closes the editor again.
    void showEditorUntilRendered()
    {
        check(desktop::liveDescendants().empty(), "no web-view process before the editor opens");
        auto* editor = openEditorWindow(mainEditor);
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
                return desktop::panelDrawn(look);
            },
            editorSeconds, 1000);
        check(image.isValid(), "screenshot saved to " + screenshot.getFullPathName());
        check(rendered, "the editor shows the page on its brushed-metal panel within " + juce::String(editorSeconds) +
                            " s (" + desktop::describe(look) + ")");
        if (rendered)
            std::printf("  (the page showed after %.1f s)\n",
                        (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);

        const auto running = desktop::liveDescendants();
        check(desktop::countMatching(running, webViewHelperArgument) == 1 &&
                  desktop::countMatching(running, "WebKitWebProcess") >= 1,
              "the web view runs in one helper program with its engine process: " + desktop::describe(running));
        checkTemporaryFolderUntouched("with the editor open");

        // The helper is kept for a while after the last editor closes, so that opening it again is quick; deleting
        // the last instance ends it, before the host may unload the module.
        closeEditorWindow(mainEditor);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1000);
        const auto kept = desktop::liveDescendants();
        check(desktop::countMatching(kept, webViewHelperArgument) == 1,
              "the helper is kept after the editor closed: " + desktop::describe(kept));
        const auto deleteSeconds = deleteInstance(mainEditor);
        check(deleteSeconds < 1.5,
              "deleting the instance ends the kept helper within 1.5 s, took " + juce::String(deleteSeconds, 3) + " s");
        checkNothingOfTheEditorLeft("no web-view process left "
                                    "after the instance was deleted");

        // Opening the editor loads the web engine into this process, and a thread of its JavaScript engine wakes
        // up every few seconds: a host must be able to run on once the last instance is gone.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(15000);
        check(true, "the host runs on for 15 s after the last instance was deleted");
    }

    /*  The helper program runs from the bundle, or from memory: nothing of the editor goes into the temporary folder,
        which may well be mounted noexec (tests/host/noexec_tmp.sh gives the test such a folder of its own). */
    void checkTemporaryFolderUntouched(const juce::String& when)
    {
        const auto noExec = juce::SystemStats::getEnvironmentVariable("OSTREVANE_TMP_NOEXEC", {});
        if (noExec.isEmpty())
            return;
        const juce::File folder(juce::SystemStats::getEnvironmentVariable("TMPDIR", {}));
        const auto written =
            folder.findChildFiles(juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
        juce::StringArray names;
        for (const auto& file : written)
            names.add(file.getRelativePathFrom(folder));
        check(folder.isDirectory() && names.isEmpty(), "nothing in the temporary folder" +
                                                           juce::String(noExec == "1" ? " (mounted noexec)" : "") +
                                                           " " + when + ": " + names.joinIntoString(", "));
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
                return desktop::countMatching(running, webViewHelperArgument) == 1 &&
                       desktop::countMatching(running, "WebKitWebProcess") >= 1;
            },
            60.0, 250);
        check(helperUp,
              "the second host's editor starts its web view: " + desktop::describe(desktop::liveDescendants()));
        check(host.kill(), "the second host is killed");
        host.waitForProcessToFinish(5000);
        checkNothingOfTheEditorLeft("no web-view process left "
                                    "after its host was killed");
        checkTemporaryFolderUntouched("after its host was killed");
    }

    // Grabs the editor's area until its panel shows `wanted`, or the time is up; the last grab stays in `png`.
    desktop::PanelLayout waitForLayout(HostedEditor& hosted, desktop::PanelLayout wanted, const juce::File& png)
    {
        desktop::PanelLayout seen = desktop::PanelLayout::unknown;
        dispatchUntil(
            [&]
            {
                const auto area = hosted.editor->getScreenBounds();
                const auto image = desktop::captureScreen(area, png);
                seen = desktop::panelDrawn(desktop::measurePanel(image, {0, 0, area.getWidth(), area.getHeight()}))
                           ? desktop::panelLayout(image)
                           : desktop::PanelLayout::unknown;
                return seen == wanted;
            },
            pageSeconds * pageScale, 500);
        return seen;
    }

    // Clicks the ADV switch in the page's header, as a user would.
    void clickAdvancedToggle(HostedEditor& hosted)
    {
        const auto at = hosted.editor->getScreenPosition() + advancedTogglePosition;
        check(desktop::runCommand(juce::String::formatted("xdotool mousemove %d %d sleep 0.2 click 1 sleep 0.2 "
                                                          "mousemove 1270 890",
                                                          at.x, at.y)) == 0,
              "xdotool clicks the ADV switch");
    }

    // Advanced mode lives in the web view's local storage, and so must reach every editor opened after it was
    // switched on: one that a second instance opens meanwhile, and a new one after both closed. Every helper
    // uses the same storage folder at once, and no opening leaves a folder of its own behind.
    void advancedModeSurvivesReopening()
    {
        using desktop::PanelLayout;
        const juce::File data(juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {}));
        const juce::File cache(juce::SystemStats::getEnvironmentVariable("XDG_CACHE_HOME", {}));
        check(data != juce::File() && cache != juce::File() && folderNames(data).isEmpty(),
              "XDG_DATA_HOME and XDG_CACHE_HOME name fresh folders of this test");
        if (failed > 0)
            return;
        data.createDirectory();
        cache.createDirectory();
        const auto shot = [this](const char* name) { return advancedModeShots.getChildFile(name); };
        const auto started = juce::Time::getMillisecondCounterHiRes();

        if (openEditorWindow(mainEditor) == nullptr)
            return;
        auto layout = waitForLayout(mainEditor, PanelLayout::fourColumns, shot("host-storage-1-normal.png"));
        check(layout == PanelLayout::fourColumns,
              "with nothing stored the editor opens with four columns: " + desktop::describe(layout));
        if (layout == PanelLayout::unknown)
            return;
        clickAdvancedToggle(mainEditor);
        layout = waitForLayout(mainEditor, PanelLayout::fiveColumns, shot("host-storage-2-switched.png"));
        check(layout == PanelLayout::fiveColumns,
              "the ADV switch turns on the five-column layout: " + desktop::describe(layout));
        if (layout != PanelLayout::fiveColumns)
            return;

        // A second instance opens its editor below the first while that one stays open.
        if (openEditorWindow(otherEditor, {0, 440}) == nullptr)
            return;
        layout = waitForLayout(otherEditor, PanelLayout::fiveColumns, shot("host-storage-3-second-instance.png"));
        check(layout == PanelLayout::fiveColumns,
              "a second instance's editor opened meanwhile shows advanced mode: " + desktop::describe(layout));
        const auto running = desktop::liveDescendants();
        // Both editors are views of one helper, in one web process and one network process.
        check(desktop::countMatching(running, webViewHelperArgument) == 1 &&
                  desktop::countMatching(running, "WebKitWebProcess") == 1 &&
                  desktop::countMatching(running, "WebKitNetworkProcess") == 1,
              "the two editors share one web-view helper, web process and network process: " +
                  desktop::describe(running));
        layout = waitForLayout(mainEditor, PanelLayout::fiveColumns, shot("host-storage-2-switched.png"));
        check(layout == PanelLayout::fiveColumns,
              "the first editor still shows its page beside the second: " + desktop::describe(layout));

        for (auto* hosted : {&mainEditor, &otherEditor})
        {
            closeEditorWindow(*hosted);
            hosted->plugin.reset();
        }
        checkNothingOfTheEditorLeft("no web-view process left "
                                    "after both instances were deleted");

        if (openEditorWindow(mainEditor) == nullptr)
            return;
        layout = waitForLayout(mainEditor, PanelLayout::fiveColumns, shot("host-storage-4-reopened.png"));
        check(layout == PanelLayout::fiveColumns,
              "a new editor after closing opens in advanced mode: " + desktop::describe(layout));
        closeEditorWindow(mainEditor);
        mainEditor.plugin.reset();
        checkNothingOfTheEditorLeft("no web-view process left "
                                    "after the last instance was deleted");

        // Two helpers ran, one storage folder: nothing named after a helper's temporary file.
        checkEqual(folderNames(data).joinIntoString(","), juce::String(webViewProgramName),
                   "the web view's data folders");
        juce::StringArray helperCaches;
        for (const auto& name : folderNames(cache))
            if (name.contains("subprocess") || name.contains("helper"))
                helperCaches.add(name);
        check(helperCaches.isEmpty() && cache.getChildFile(webViewProgramName).isDirectory(),
              "one cache folder for the web view, none per helper: " + folderNames(cache).joinIntoString(","));
        std::printf("  (advanced-mode check took %.1f s)\n",
                    (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    }

    //==============================================================================
    // Closing the editor whatever its web-view helper does.

    enum class HelperFault
    {
        none,             // quits when asked
        busyCores,        // quits slowly: both cores loaded for the whole sequence
        stopped,          // stopped (SIGSTOP) and continued a moment after the close began
        stoppedForGood,   // stopped and never continued
        hungIgnoringTerm, // its main thread hangs and it ignores SIGTERM
        crashed,          // died of SIGSEGV before the close
        killed,           // killed (SIGKILL) before the close
        hostReaps         // quits when asked, into a host whose SIGCHLD handler reaps every child it can
    };

    struct CloseCase
    {
        const char* name;
        HelperFault fault;
    };

    static double threadCpuSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    // What the web view's helper is started with, whichever program runs it.
    static constexpr const char* webViewHelperArgument = "--juce-gtkwebkitfork-child";

    int webViewHelperPid()
    {
        for (const auto& process : desktop::liveDescendants())
            if (process.parent == static_cast<int>(getpid()) && process.commandLine.contains(webViewHelperArgument))
                return process.pid;
        return 0;
    }

    // The pipes a process holds an end of, by the kernel's name ("pipe:[inode]": both ends of a pipe share it).
    static std::set<std::string> pipesHeldBy(int pid)
    {
        std::set<std::string> pipes;
        for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/" + juce::String(pid) + "/fd"), false,
                                                               "*", juce::File::findFiles))
            pipes.insert(fileOfDescriptor(entry.getFile()));
        return pipes;
    }

    static std::string fileOfDescriptor(const juce::File& link)
    {
        char target[256] = {};
        const auto length = readlink(link.getFullPathName().toRawUTF8(), target, sizeof(target) - 1);
        return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
    }

    // The helper's two pipes to the host: the descriptors its command line names after its flag.
    static std::set<std::string> helperPipes(const desktop::ProcessEntry& helper)
    {
        const auto arguments = juce::StringArray::fromTokens(helper.commandLine, " ", "");
        const int flag = arguments.indexOf("--juce-gtkwebkitfork-child");
        std::set<std::string> pipes;
        for (int i = flag + 1; flag >= 0 && i <= flag + 2 && i < arguments.size(); ++i)
            pipes.insert(fileOfDescriptor(juce::File("/proc/" + juce::String(helper.pid) + "/fd/" + arguments[i])));
        pipes.erase(std::string());
        return pipes;
    }

    // How many of the web view helper's pipes a program the host starts now holds an end of: none, unless the host
    // leaves its ends open across exec (the helper's end of file would then never reach the editors while that
    // program runs).
    int helperPipesInAProgramStartedNow()
    {
        const int helper = webViewHelperPid();
        if (helper == 0)
            return -1;
        const pid_t program = fork();
        if (program == 0)
        {
            execlp("sleep", "sleep", "10", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (program < 0)
            return -1;
        for (int i = 0; i < 100 && !desktop::readProcess(program).commandLine.startsWith("sleep"); ++i)
            juce::Thread::sleep(10);
        const auto toHelper = helperPipes(desktop::readProcess(helper));
        const auto programPipes = pipesHeldBy(program);
        ::kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        if (toHelper.size() != 2)
            return -1;
        int shared = 0;
        for (const auto& pipe : toHelper)
            shared += programPipes.count(pipe) > 0 ? 1 : 0;
        return shared;
    }

    // Orphans handed to this test (engine processes of a helper that died) are reaped here, as init would.
    static void reapAdoptedOrphans(int except)
    {
        for (const auto& process : desktop::listProcesses())
            if (process.parent == static_cast<int>(getpid()) && process.state == 'Z' && process.pid != except)
                waitpid(process.pid, nullptr, WNOHANG);
    }

    // The web view's helper (a temporary copy of JUCE's helper program that loads the module) and the engine
    // processes under it must end with the editors: none is left within 10 s (orphans handed to this test reaped on
    // the way, but for the helper `helper`, which the test looks at itself); any left are ended.
    void checkNothingOfTheEditorLeft(const juce::String& what, int helper = 0)
    {
        std::vector<desktop::ProcessEntry> left;
        dispatchUntil(
            [&]
            {
                reapAdoptedOrphans(helper);
                left = desktop::liveDescendants();
                return left.empty();
            },
            10.0);
        check(left.empty(), what + (left.empty() ? "" : ": " + desktop::describe(left)));
        desktop::killAll(left);
    }

    void closeTable()
    {
        setenv("LD_PRELOAD", helperFaults.getFullPathName().toRawUTF8(), 1);
        // The crashed helper leaves no core file behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const CloseCase cases[] = {
            {"helper quits at once", HelperFault::none},
            {"helper quits slowly, both cores busy", HelperFault::busyCores},
            {"helper stopped, continued during the close", HelperFault::stopped},
            {"helper stopped and never continued", HelperFault::stoppedForGood},
            {"helper hung, ignoring SIGTERM", HelperFault::hungIgnoringTerm},
            {"helper crashed before the close", HelperFault::crashed},
            {"helper killed before the close", HelperFault::killed},
            {"helper stopped for good, in a host that reaps its children", HelperFault::hostReaps},
        };
        for (const auto& closeCase : cases)
            closeWhileHelperMisbehaves(closeCase);
        unsetenv("LD_PRELOAD");
    }

    // A thread that moves every parameter of the instance every 2 ms while `automate` holds, as a host's automation
    // does; each change goes to the editor's page.
    static std::thread automateParameters(juce::AudioPluginInstance* plugin, const std::atomic<bool>& automate)
    {
        return std::thread(
            [&automate, plugin]
            {
                for (int step = 0; automate.load() && plugin != nullptr; ++step)
                {
                    for (auto* parameter : plugin->getParameters())
                        parameter->setValueNotifyingHost(
                            static_cast<float>((step * 7 + parameter->getParameterIndex()) % 100) / 100.0f);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    }

    void closeWhileHelperMisbehaves(const CloseCase& closeCase)
    {
        const juce::String name(closeCase.name);
        std::printf("- %s\n", closeCase.name);
        std::fflush(stdout);

        // Busy threads, one per core and one more, for the whole sequence of the slow case.
        std::atomic<bool> loadCores{closeCase.fault == HelperFault::busyCores};
        std::vector<std::thread> load;
        for (unsigned i = 0; loadCores && i < std::thread::hardware_concurrency() + 1; ++i)
            load.emplace_back(
                [&loadCores]
                {
                    volatile double sink = 1.0;
                    while (loadCores.load(std::memory_order_relaxed))
                        sink = sink * 1.0000001 + 1e-9;
                });
        const auto stopLoad = [&]
        {
            loadCores = false;
            for (auto& thread : load)
                thread.join();
            load.clear();
        };

        // Some hosts reap every child that ends in a SIGCHLD handler of their own: the helper's end is then theirs.
        struct sigaction reaping
        {
        }, previousChildHandler{};
        reaping.sa_handler = [](int)
        {
            const int saved = errno;
            while (waitpid(-1, nullptr, WNOHANG) > 0)
            {
            }
            errno = saved;
        };
        reaping.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        if (closeCase.fault == HelperFault::hostReaps)
            sigaction(SIGCHLD, &reaping, &previousChildHandler);

        auto* editor = openEditorWindow(mainEditor);
        if (editor == nullptr)
            return stopLoad();
        const bool pageUp = dispatchUntil(
            [&]
            {
                const auto area = editor->getScreenBounds();
                const auto image = desktop::captureScreen(area, screenshotFolder().getChildFile("close-table.png"));
                return desktop::panelDrawn(desktop::measurePanel(image, {0, 0, area.getWidth(), area.getHeight()}));
            },
            pageSeconds * 2, 500);
        check(pageUp, name + ": the page shows before the close");
        const int helper = webViewHelperPid();
        check(helper > 0, name + ": the web-view helper runs: " + desktop::describe(desktop::liveDescendants()));

        // What a host does when a project loads with the editor open: parameter changes from another thread and a
        // state restore on the message thread.
        auto& plugin = *mainEditor.plugin;
        std::atomic<bool> automate{true};
        auto automation = automateParameters(&plugin, automate);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        juce::MemoryBlock state;
        plugin.getStateInformation(state);
        plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));

        // A message thread that stops (in a write to the helper, or in the close) is what this table is about:
        // say which case hung, then give up.
        std::atomic<bool> closed{false};
        std::thread closeWatch(
            [&closed, name]
            {
                for (int waited = 0; waited < 30000 && !closed.load(); waited += 50)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!closed.load())
                {
                    std::printf("FAILED: %s: the message thread stalled for 30 s while the helper misbehaved\n",
                                name.toRawUTF8());
                    std::fflush(stdout);
                    std::_Exit(1);
                }
            });
        switch (closeCase.fault)
        {
        case HelperFault::none:
        case HelperFault::busyCores:
            break;
        case HelperFault::stopped:
        case HelperFault::stoppedForGood:
        case HelperFault::hostReaps:
            kill(helper, SIGSTOP);
            dispatchUntil([&] { return desktop::readProcess(helper).state == 'T'; }, 5.0, 20);
            break;
        case HelperFault::hungIgnoringTerm:
            syscall(SYS_tgkill, helper, helper, SIGRTMIN + 3); // hangs its main thread (see HelperFaults.cpp)
            break;
        case HelperFault::crashed:
        case HelperFault::killed:
            // (a real crash: see HelperFaults.cpp)
            kill(helper, closeCase.fault == HelperFault::crashed ? SIGRTMIN + 4 : SIGKILL);
            dispatchUntil([&] { return desktop::readProcess(helper).state == 'Z'; }, 5.0, 20);
            break;
        }
        // Messages for the page go out while the helper misbehaves (into a full, a stopped or a broken pipe).
        juce::MessageManager::getInstance()->runDispatchLoopUntil(400);

        std::thread resume;
        if (closeCase.fault == HelperFault::stopped)
            resume = std::thread(
                [helper]
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    kill(helper, SIGCONT);
                });

        const auto started = juce::Time::getMillisecondCounterHiRes();
        closeEditorWindow(mainEditor);
        const double closeSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        closed = true;
        closeWatch.join();
        if (resume.joinable())
            resume.join();
        automate = false;
        automation.join();
        stopLoad();

        std::printf("  (closed in %.3f s)\n", closeSeconds);
        check(closeSeconds <= 2.0,
              name + ": the editor closes within 2 s, took " + juce::String(closeSeconds, 3) + " s");

        // A helper that answered the close is kept for the next editor; one that did not (stopped, hung, gone) is
        // ended and reaped by then, without the message thread.
        const bool answers = closeCase.fault == HelperFault::none || closeCase.fault == HelperFault::busyCores ||
                             closeCase.fault == HelperFault::stopped;
        const auto isOurs = [helper]
        {
            const auto process = desktop::readProcess(helper);
            return process.pid != 0 && process.parent == static_cast<int>(getpid());
        };
        if (answers)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(4000);
            check(isOurs() && desktop::readProcess(helper).state != 'Z',
                  name + ": the helper is kept after the close, running");
        }
        else
        {
            const bool reaped = dispatchUntil([&] { return !isOurs(); }, 6.0, 50);
            check(reaped, name + ": the helper is ended and reaped within 6 s of the close, not kept (state " +
                              juce::String::charToString(desktop::readProcess(helper).state) + ")");
        }

        // The message thread is idle once the editor is gone: its CPU time stops growing.
        const auto cpuBefore = threadCpuSeconds();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1000);
        const auto cpuUsed = threadCpuSeconds() - cpuBefore;
        check(cpuUsed < 0.25, name + ": the message thread is idle after the close, used " + juce::String(cpuUsed, 3) +
                                  " s of CPU in 1 s");

        const auto deleteSeconds = deleteInstance(mainEditor);
        check(deleteSeconds <= 2.0, name + ": deleting the instance ends a kept helper within 2 s, took " +
                                        juce::String(deleteSeconds, 3) + " s");
        checkNothingOfTheEditorLeft(name + ": no web-view process left", helper);
        if (closeCase.fault == HelperFault::hostReaps)
            sigaction(SIGCHLD, &previousChildHandler, nullptr);
    }

    // ---- The editor on the desktop: scale, keys, opening ----

    // The web view's native window (the helper's plug), in screen pixels: the largest such window on the display.
    static juce::Rectangle<int> webViewWindow()
    {
        const auto windows = desktop::webViewWindowsOnScreen();
        if (windows.empty())
            return {};
        const auto& area = windows.front().area;
        return {area.x, area.y, area.width, area.height};
    }

    // The host's content scale at the opening (1 or 2), and changed while the editor is open (1, 2, then 1 again,
    // as when its window moves between a 100 % and a 200 % screen): each time, the web view's window is the editor's
    // area at once and shows the whole panel there.
    void scaleCheck()
    {
        struct ScaleCase
        {
            const char* name;
            std::vector<float> scales;
        };
        const ScaleCase cases[] = {{"1", {1.0f}}, {"2", {2.0f}}, {"changed", {1.0f, 2.0f, 1.0f}}};
        for (const auto& scaleCase : cases)
        {
            auto* editor = openEditorWindow(mainEditor);
            if (editor == nullptr)
                return;
            for (size_t step = 0; step < scaleCase.scales.size(); ++step)
            {
                const auto contentScale = scaleCase.scales[step];
                const auto name = juce::String("host content scale ") + scaleCase.name +
                                  (scaleCase.scales.size() > 1 ? ", step " + juce::String(step + 1) : juce::String()) +
                                  " (" + juce::String(contentScale, 0) + ")";
                if (contentScale != 1.0f || step > 0)
                    editor->setScaleFactor(contentScale);
                const auto shot = scaleShots.getChildFile(
                    juce::String("scale-content-") + scaleCase.name +
                    (scaleCase.scales.size() > 1 ? "-" + juce::String(step + 1) : juce::String()) + ".png");
                juce::Rectangle<int> area, window;
                juce::String problem = "not checked";
                // The first opening waits for the page; a change of scale must show at once.
                const auto seconds = (step == 0 ? pageSeconds : 10.0) * pageScale;
                const auto startMs = juce::Time::getMillisecondCounterHiRes();
                dispatchUntil(
                    [&]
                    {
                        area = editor->getScreenBounds(); // this host draws at 1: its pixels are the screen's
                        window = webViewWindow();
                        // The editor is at the host's scale, or at the desktop's when the host gives none.
                        problem = window == area
                                      ? juce::String(desktop::wholePanelProblem(
                                            desktop::toRgb(desktop::captureScreen(area, shot)),
                                            {0, 0, area.getWidth(), area.getHeight()}, area.getWidth() / 900.0))
                                      : juce::String("the web view's window is ") + window.toString() +
                                            ", the editor's area " + area.toString();
                        return problem.isEmpty();
                    },
                    seconds, 100);
                check(problem.isEmpty(), name + ": the web view fills the editor's area with the whole panel: " +
                                             problem + " (" + shot.getFullPathName() + ")");
                std::printf("  %s: editor area %s, web view window %s, whole after %.0f ms\n", name.toRawUTF8(),
                            area.toString().toRawUTF8(), window.toString().toRawUTF8(),
                            juce::Time::getMillisecondCounterHiRes() - startMs);
            }
            closeEditorWindow(mainEditor);
            mainEditor.plugin.reset();
            checkNothingOfTheEditorLeft(juce::String("no web-view process left after the host content scale ") +
                                        scaleCase.name + " editor closed");
        }
    }

    // Records the keys that reach the host's own window.
    struct KeyRecorder final : juce::KeyListener
    {
        bool keyPressed(const juce::KeyPress& key, juce::Component*) override
        {
            keys.add(key.getTextDescription());
            return true;
        }
        juce::StringArray keys;
    };

    void keysReachTheHost()
    {
        auto* editor = openEditorWindow(mainEditor);
        if (editor == nullptr)
            return;
        KeyRecorder recorder;
        mainEditor.window->addKeyListener(&recorder);
        const auto origin = editor->getScreenPosition();
        check(dispatchUntil(
                  [&]
                  {
                      const auto area = editor->getScreenBounds();
                      return desktop::panelDrawn(desktop::measurePanel(
                          desktop::captureScreen(area, screenshotFolder().getChildFile("keys.png")),
                          {0, 0, area.getWidth(), area.getHeight()}));
                  },
                  pageSeconds, 500),
              "keys: the page shows");
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1500); // the page binds its controls

        const auto xdotool = [&](const juce::String& arguments)
        {
            desktop::runCommand("xdotool " + arguments);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(700);
        };
        const auto clickAt = [&](int x, int y)
        { xdotool("mousemove " + juce::String(origin.x + x) + " " + juce::String(origin.y + y) + " click 1"); };

        // An empty spot of the panel (below the Mix knob), then Space: no control takes it.
        clickAt(840, 330);
        recorder.keys.clear();
        xdotool("key space");
        check(recorder.keys.contains("spacebar"), "keys: Space after a click on the panel reaches the host, got [" +
                                                      recorder.keys.joinIntoString(", ") + "]");

        // The Feedback knob takes Up (one step, the host sees nothing), but leaves Space to the host.
        auto* feedback = findParameter(*mainEditor.plugin, "Feedback Amount");
        check(feedback != nullptr, "keys: the Feedback Amount parameter");
        if (feedback == nullptr)
            return;
        clickAt(112, 218);
        const float before = feedback->getValue();
        recorder.keys.clear();
        xdotool("key Up");
        const float after = feedback->getValue();
        check(after > before && after - before < 0.05f, "keys: Up on the focused knob moves feedback one step (" +
                                                            juce::String(before, 4) + " to " + juce::String(after, 4) +
                                                            ")");
        check(recorder.keys.isEmpty(),
              "keys: Up taken by the knob does not reach the host, got [" + recorder.keys.joinIntoString(", ") + "]");
        xdotool("key space");
        check(recorder.keys.contains("spacebar"),
              "keys: Space with the knob focused reaches the host, got [" + recorder.keys.joinIntoString(", ") + "]");
        xdotool("key ctrl+s");
        check(recorder.keys.contains("ctrl + S"),
              "keys: the host's Ctrl+S reaches the host, got [" + recorder.keys.joinIntoString(", ") + "]");

        mainEditor.window->removeKeyListener(&recorder);
        closeEditorWindow(mainEditor);
        mainEditor.plugin.reset();
        checkNothingOfTheEditorLeft("no web-view process left "
                                    "after the keys editor closed");
    }

    // Opening the editor while the web view's helper misbehaves from its start (the preloaded library reads
    // OSTREVANE_HELPER_START): a 20 ms timer on the message thread never waits more than 250 ms, the editor's
    // window shows, closing returns at once and nothing of the editor is left.
    // The process's standard error goes into a file while this lives (the plug-in's log, and its helper's).
    struct StandardErrorCapture
    {
        explicit StandardErrorCapture(const juce::File& file)
        {
            std::fflush(stderr);
            const int fd = open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return;
            saved = dup(STDERR_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        ~StandardErrorCapture()
        {
            if (saved < 0)
                return;
            std::fflush(stderr);
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        int saved = -1;
    };

    struct GapTimer final : juce::Timer
    {
        GapTimer() { startTimer(20); }
        ~GapTimer() override { stopTimer(); }
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (last > 0.0)
                longestGapMs = juce::jmax(longestGapMs, now - last);
            last = now;
        }
        double last = 0.0, longestGapMs = 0.0;
    };

    void openTable()
    {
        setenv("LD_PRELOAD", openFaults.getFullPathName().toRawUTF8(), 1);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        enum class HostFault
        {
            none,
            noProcess,     // fork fails: the user's process limit reached
            noDescriptors, // pipe fails: the host's descriptor limit reached
            noBundled,     // the helper program beside the module cannot be run: the module's own copy runs
            noExec,        // no helper program can be run (every exec fails in the forked child)
        };
        struct OpenCase
        {
            const char* name;
            const char* start; // what the helper does at its start
            bool pageShows;
            bool busyCores;
            HostFault hostFault = HostFault::none;
            juce::String line = {}; // what the editor's line (also in the host's log) says, where no page shows
        };
        const auto bundledHelper = bundle.getChildFile("Contents/x86_64-linux/ostrevane-webview-helper");
        const OpenCase cases[] = {
            {"helper starts normally", "", true, false},
            {"helper starts slowly, both cores busy", "slow", true, true},
            {"helper stopped before it reports", "stop", false, false, HostFault::none,
             "its web view did not come up within 10 seconds"},
            {"helper crashes at start", "crash", false, false, HostFault::none, "the web view's helper process ended"},
            {"helper finds no web engine", "no-web-engine", false, false, HostFault::none,
             "the web engine (WebKitGTK 4.1) was not found"},
#if OSTREVANE_HOST_SYSTEM_FAULTS
            {"no process left for the helper", "", false, false, HostFault::noProcess,
             "the web view's helper could not start: Resource temporarily unavailable"},
            {"no descriptor left for the helper's pipes", "", false, false, HostFault::noDescriptors,
             "the web view's helper could not start: Too many open files"},
            {"the helper program in the bundle cannot be run", "", true, false, HostFault::noBundled},
            {"no helper program can be run", "", false, false, HostFault::noExec,
             "the web view's helper could not start: Permission denied (" + bundledHelper.getFullPathName() + ")"},
#endif
        };
#if OSTREVANE_HOST_SYSTEM_FAULTS
        const auto foreignExit = screenshotFolder().getChildFile("exit-handlers-ran-in-a-child");
        setenv("OSTREVANE_FOREIGN_EXIT_MARKER", foreignExit.getFullPathName().toRawUTF8(), 1);
#endif
        for (const auto& openCase : cases)
        {
            const juce::String name(openCase.name);
            std::printf("- %s\n", openCase.name);
            std::fflush(stdout);
            setenv("OSTREVANE_HELPER_START", openCase.start, 1);

            // Under the thread sanitizer the helper's start is already several times slower; with the cores busy
            // as well it would not report within the editor's 10 s.
            std::atomic<bool> loadCores{openCase.busyCores && !underThreadSanitizer};
            std::vector<std::thread> load;
            for (unsigned i = 0; loadCores && i < std::thread::hardware_concurrency(); ++i)
                load.emplace_back(
                    [&loadCores]
                    {
                        volatile double sink = 1.0;
                        while (loadCores.load(std::memory_order_relaxed))
                            sink = sink * 1.0000001 + 1e-9;
                    });

            // The instance first: loading the module is not the editor's opening.
            juce::String error;
            mainEditor.plugin = formats.createPluginInstance(editorDescription, 48000.0, 512, error);
            check(mainEditor.plugin != nullptr, name + ": instance for the editor");
            if (mainEditor.plugin == nullptr)
                break;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(200);

#if OSTREVANE_HOST_SYSTEM_FAULTS
            // A host has other children as well (a JACK server it started, a plug-in scanner): with one running, a
            // wait for "any child" does not come back at once, and a signal to "every process" would reach it.
            juce::ChildProcess otherChild;
            if (openCase.hostFault != HostFault::none)
                check(otherChild.start("sleep 60"), name + ": the host has another child running");
            foreignExit.deleteFile();
            hostfaults::signalsToEveryProcess = 0;
            hostfaults::failFork = openCase.hostFault == HostFault::noProcess;
            hostfaults::failPipe = openCase.hostFault == HostFault::noDescriptors;
            hostfaults::failExec =
                openCase.hostFault == HostFault::noExec || openCase.hostFault == HostFault::noBundled;
            hostfaults::failExecFromMemory = openCase.hostFault == HostFault::noExec;
#endif
            const auto log = screenshotFolder().getChildFile("open-case.log");
            auto logCapture = std::make_unique<StandardErrorCapture>(log);
            // Nothing of the test runs on the message thread while it is watched (a screen grab takes a while).
            auto gaps = std::make_unique<GapTimer>();
            const auto opening = juce::Time::getMillisecondCounterHiRes();
            auto* editor = mainEditor.editor = mainEditor.plugin->createEditorIfNeeded();
            check(editor != nullptr, name + ": the plug-in opens an editor");
            if (editor == nullptr)
                break;
            mainEditor.window = std::make_unique<juce::DocumentWindow>("Ostrevane", juce::Colours::black, 0);
            mainEditor.window->setUsingNativeTitleBar(true);
            mainEditor.window->setContentNonOwned(editor, true);
            mainEditor.window->setVisible(true);
            const double openMs = juce::Time::getMillisecondCounterHiRes() - opening;
            // Long enough for a slow start to finish and the page to load, or for the editor to give up on a
            // helper that never reports (10 s).
            const bool stopped = juce::String(openCase.start) == "stop";
            juce::MessageManager::getInstance()->runDispatchLoopUntil(openCase.pageShows ? 7000
                                                                      : stopped          ? 11500
                                                                                         : 3000);
            const double longestGap = gaps->longestGapMs;
            gaps.reset();
            logCapture.reset();
            loadCores = false;
            for (auto& thread : load)
                thread.join();

            const auto shot = screenshotFolder().getChildFile(
                "open-" + name.retainCharacters("abcdefghijklmnopqrstuvwxyz ").replaceCharacter(' ', '-') + ".png");
            juce::Image image;
            const bool pageShowed = dispatchUntil(
                [&]
                {
                    image = desktop::captureScreen(editor->getScreenBounds(), shot);
                    return desktop::panelLayout(image) == desktop::PanelLayout::fourColumns;
                },
                openCase.pageShows ? pageSeconds * pageScale : 0.5, 250);

            const double limitMs = 250.0 * timeScale;
            const auto limit = juce::String(limitMs, 0) + " ms";
            check(mainEditor.window->isShowing(), name + ": the editor's window is shown");
            check(openMs < limitMs,
                  name + ": opening returns within " + limit + ", took " + juce::String(openMs, 0) + " ms");
            check(longestGap < limitMs, name + ": the message thread never waits " + limit + ", waited " +
                                            juce::String(longestGap, 0) + " ms");
            check(pageShowed == openCase.pageShows, name +
                                                        (openCase.pageShows ? ": the page shows" : ": no page shows") +
                                                        " (" + shot.getFullPathName() + ")");
            if (openCase.pageShows && openCase.start[0] == '\0')
            {
                const int inherited = helperPipesInAProgramStartedNow();
                check(inherited == 0, name + ": a program the host starts now holds none of the helper's pipes (" +
                                          juce::String(inherited) + ")");
            }
            if (!openCase.pageShows)
            {
                // The placeholder: the panel's colour with the line that says what failed.
                const auto look = desktop::measurePanel(image);
                check(desktop::placeholderShown(look),
                      name + ": the editor shows the panel's colour and a line of text: " + desktop::describe(look));
                const auto said = log.loadFileAsString();
                check(said.contains("Ostrevane: the editor cannot show its panel: " + openCase.line + "\n"),
                      name + ": the line says \"" + openCase.line + "\"; the host's log has: " + said.trim());
            }

            const auto closing = juce::Time::getMillisecondCounterHiRes();
            closeEditorWindow(mainEditor);
            const double closeMs = juce::Time::getMillisecondCounterHiRes() - closing;
            std::printf("  (opened in %.0f ms, closed in %.0f ms, longest wait of the message thread %.0f ms)\n",
                        openMs, closeMs, longestGap);
#if OSTREVANE_HOST_SYSTEM_FAULTS
            hostfaults::failFork = hostfaults::failPipe = hostfaults::failExec = hostfaults::failExecFromMemory = false;
            check(hostfaults::signalsToEveryProcess == 0, name + ": no signal meant for every process of the user (" +
                                                              juce::String(hostfaults::signalsToEveryProcess.load()) +
                                                              " refused)");
            check(!foreignExit.exists(), name + ": no child of the host ran the host's exit handlers");
            check(openCase.hostFault == HostFault::none || otherChild.isRunning(),
                  name + ": the host's other child is left alone");
            otherChild.kill();
#endif
            check(closeMs < (openCase.pageShows ? 2000.0 : 250.0) * timeScale,
                  name + ": closing returns at once, took " + juce::String(closeMs, 0) + " ms");
            mainEditor.plugin.reset();
            checkNothingOfTheEditorLeft(name + ": nothing of the editor is left");
        }
        unsetenv("OSTREVANE_HELPER_START");
        unsetenv("LD_PRELOAD");
        unsetenv("OSTREVANE_FOREIGN_EXIT_MARKER");
    }

    //==============================================================================
    // Two editors open at once in one host are two views of one helper: whatever the helper does reaches both,
    // closing one leaves the other working, and an editor opened after the helper failed starts a new one.

    enum class LaterFault
    {
        none,
        crashed,       // crashes (SIGSEGV) once both pages show
        stoppedForGood // SIGSTOP once both pages show, never continued
    };

    struct TwoEditorCase
    {
        const char* name;
        const char* start; // what the helper does at its start (OSTREVANE_HELPER_START)
        LaterFault later;
        bool pagesShow; // before any later fault
    };

    void twoEditorTable()
    {
        setenv("LD_PRELOAD", twoEditorFaults.getFullPathName().toRawUTF8(), 1);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const TwoEditorCase cases[] = {
            {"helper normal", "", LaterFault::none, true},
            {"helper starts slowly", "slow", LaterFault::none, true},
            {"helper crashes with both pages up", "", LaterFault::crashed, true},
            {"helper stopped for good with both pages up", "", LaterFault::stoppedForGood, true},
            {"helper crashes at start", "crash", LaterFault::none, false},
            {"helper finds no web engine", "no-web-engine", LaterFault::none, false},
            {"helper stopped before it reports", "stop", LaterFault::none, false},
        };
        for (const auto& twoCase : cases)
            runTwoEditorCase(twoCase);
        unsetenv("LD_PRELOAD");
    }

    // The editor shows the panel's colour with the one line that says what failed, and no page.
    bool showsProblemLine(HostedEditor& hosted, const juce::File& png)
    {
        const auto image = desktop::captureScreen(hosted.editor->getScreenBounds(), png);
        const auto look = desktop::measurePanel(image);
        return desktop::panelLayout(image) == desktop::PanelLayout::unknown && desktop::placeholderShown(look);
    }

    void runTwoEditorCase(const TwoEditorCase& twoCase)
    {
        const juce::String name(twoCase.name);
        std::printf("- %s\n", twoCase.name);
        std::fflush(stdout);
        const auto shot = [this, &name](const char* which)
        { return screenshotFolder().getChildFile("two-" + name.replaceCharacter(' ', '-') + "-" + which + ".png"); };

        setenv("OSTREVANE_HELPER_START", twoCase.start, 1);
        if (openEditorWindow(mainEditor) == nullptr || openEditorWindow(otherEditor, {0, 440}) == nullptr)
            return;

        if (twoCase.pagesShow)
        {
            for (auto* hosted : {&mainEditor, &otherEditor})
                check(waitForLayout(*hosted, desktop::PanelLayout::fourColumns, shot("page")) ==
                          desktop::PanelLayout::fourColumns,
                      name + ": both pages show");
            const auto running = desktop::liveDescendants();
            check(desktop::countMatching(running, webViewHelperArgument) == 1 &&
                      desktop::countMatching(running, "WebKitWebProcess") == 1 &&
                      desktop::countMatching(running, "WebKitNetworkProcess") == 1,
                  name + ": one helper, web process and network process for both: " + desktop::describe(running));
        }
        const int helper = webViewHelperPid();
        check(helper > 0 || !twoCase.pagesShow, name + ": the helper runs");

        if (helper > 0 && twoCase.later == LaterFault::crashed)
            kill(helper, SIGRTMIN + 4); // a real crash (see HelperFaults.cpp)
        else if (helper > 0 && twoCase.later == LaterFault::stoppedForGood)
            kill(helper, SIGSTOP);

        // A helper that ends, never reports (the editors give up after 10 s), or stops taking messages while the host
        // has things to say (its writer gives up after 2 s without progress, once the pipe is full) reaches both
        // editors.
        const bool helperFails = twoCase.later != LaterFault::none || !twoCase.pagesShow;
        std::atomic<bool> automate{twoCase.later == LaterFault::stoppedForGood};
        auto automation = automateParameters(mainEditor.plugin.get(), automate);
        if (helperFails)
        {
            const double waitSeconds = juce::String(twoCase.start) == "stop" ? 12.0 : 6.0;
            for (auto* hosted : {&mainEditor, &otherEditor})
                check(dispatchUntil([&] { return showsProblemLine(*hosted, shot("problem")); }, waitSeconds * timeScale,
                                    250),
                      name + ": each editor shows the line that says what failed");
        }
        automate = false;
        automation.join();
        unsetenv("OSTREVANE_HELPER_START");

        const auto timedClose = [&](HostedEditor& hosted, const char* which)
        {
            const auto started = juce::Time::getMillisecondCounterHiRes();
            closeEditorWindow(hosted);
            const double closeSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
            check(closeSeconds <= 2.0, name + ": closing the " + which + " editor took " +
                                           juce::String(closeSeconds, 3) + " s, at most 2 s");
            hosted.plugin.reset();
        };
        timedClose(mainEditor, "first");

        if (!helperFails && twoCase.later == LaterFault::none)
        {
            // The other editor still works: its page answers a click on its ADV switch, and again.
            for (const auto layout : {desktop::PanelLayout::fiveColumns, desktop::PanelLayout::fourColumns})
            {
                clickAdvancedToggle(otherEditor);
                check(waitForLayout(otherEditor, layout, shot("other")) == layout,
                      name + ": the other editor still answers its ADV switch after the first closed");
            }
        }
        if (helperFails)
        {
            // An editor opened while the other still shows the failure starts a new helper, and works.
            if (openEditorWindow(mainEditor) == nullptr)
                return;
            check(waitForLayout(mainEditor, desktop::PanelLayout::fourColumns, shot("new")) ==
                      desktop::PanelLayout::fourColumns,
                  name + ": an editor opened after the helper failed shows its page");
            timedClose(mainEditor, "new");
        }
        timedClose(otherEditor, "other");

        checkNothingOfTheEditorLeft(name + ": nothing of the editors is left");
    }

    juce::File screenshotFolder() const
    {
        return screenshot != juce::File() ? screenshot.getParentDirectory()
                                          : juce::File::getSpecialLocation(juce::File::tempDirectory);
    }

    void openEditor()
    {
        if (openEditorWindow(mainEditor) == nullptr)
            return report();
        juce::Timer::callAfterDelay(static_cast<int>(editorSeconds * 1000.0), [this] { closeEditor(); });
    }

    void closeEditor()
    {
        closeEditorWindow(mainEditor);
        check(true, "editor closed");
        checkNothingOfTheEditorLeft("no web-view process left "
                                    "after the editor closed");
        mainEditor.plugin.reset();
        checkNothingOfTheEditorLeft("no web-view process left "
                                    "after the instance was deleted");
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
    juce::File advancedModeShots;
    juce::File helperFaults;
    juce::File scaleShots;
    bool keysCheck = false;
    juce::File openFaults;
    juce::File twoEditorFaults;
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription editorDescription;
    HostedEditor mainEditor, otherEditor;

    // The page's ADV switch in the 900 by 406 panel, the name the web view runs under (its storage folder) and
    // the time a page gets to show.
    static constexpr juce::Point<int> advancedTogglePosition{810, 35};
    static constexpr const char* webViewProgramName = desktop::webViewWindowName;
    static constexpr double pageSeconds = 25.0;
    static constexpr int advancedModeWatchdogSeconds = 85;
    static constexpr int closeTableWatchdogSeconds = 280;
};
} // namespace

START_JUCE_APPLICATION(HostTestApplication)
