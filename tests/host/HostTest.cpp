// Loads the built Ostrevane.vst3 through JUCE's VST3 hosting - the real module entry points and VST3
// interfaces, as a host uses them - and checks what a host sees. A GUI application, because opening a
// plug-in's editor needs a real message loop and window system.
//
// usage: ostrevane-host-test <path/to/Ostrevane.vst3> [--editor SECONDS [--screenshot FILE.png]]

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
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

template <typename A, typename B>
void checkEqual(const A& actual, const B& expected, const juce::String& what)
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
            std::printf("usage: ostrevane-host-test <Ostrevane.vst3> [--editor SECONDS [--screenshot FILE]]\n");
            finish(2);
            return;
        }
        bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
        const int editorIndex = args.indexOf("--editor");
        editorSeconds = editorIndex >= 0 ? args[editorIndex + 1].getDoubleValue() : 0.0;

        formats.addFormat(new juce::VST3PluginFormat());
        runChecks();
        if (editorSeconds > 0.0 && failed == 0)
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

        const juce::StringArray expectedNames{"Feedback Amount", "Sensitivity", "Attack",    "Release",
                                              "Harmonic Mode",   "Mix",         "Output Gain", "Gate Threshold",
                                              "Stability",       "Growl",       "Wander"};
        const auto& parameters = plugin->getParameters();
        check(parameters.size() == 13, "eleven parameters plus Bypass and Program, got " +
                                           juce::String(parameters.size()));
        for (int i = 0; i < juce::jmin(11, parameters.size()); ++i)
            checkEqual(parameters[i]->getName(100), expectedNames[i], "parameter " + juce::String(i));
        check(findParameter(*plugin, "Bypass") != nullptr, "the wrapper's Bypass parameter");
        check(findParameter(*plugin, "Program") != nullptr, "the wrapper's Program parameter");
        if (auto* mix = findParameter(*plugin, "Mix"))
            checkEqual(mix->getCurrentValueAsText(), juce::String("0.50"), "Mix default text");

        checkEqual(plugin->getNumPrograms(), 5, "program count");
        const juce::StringArray programs{"Natural Sustain", "Classic Rock Feedback", "Octave Squeal",
                                         "Harmonic Chaos", "Ambient Drone"};
        for (int i = 0; i < juce::jmin(5, plugin->getNumPrograms()); ++i)
            checkEqual(plugin->getProgramName(i), programs[i], "program " + juce::String(i));

        plugin->setCurrentProgram(2);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        checkEqual(plugin->getCurrentProgram(), 2, "current program");
        if (auto* mode = findParameter(*plugin, "Harmonic Mode"))
            checkEqual(mode->getCurrentValueAsText(), juce::String("Octave"), "program 2 harmonic mode");
        if (auto* gate = findParameter(*plugin, "Gate Threshold"))
            check(gate->getCurrentValueAsText().startsWith("-35"), "program 2 gate threshold: " +
                                                                       gate->getCurrentValueAsText());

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

    void openEditor()
    {
        juce::String error;
        editorPlugin = formats.createPluginInstance(editorDescription, 48000.0, 512, error);
        check(editorPlugin != nullptr, "instance for the editor");
        if (editorPlugin == nullptr)
            return report();
        auto* editor = editorPlugin->createEditorIfNeeded();
        check(editor != nullptr, "the plug-in opens an editor");
        if (editor == nullptr)
            return report();
        checkEqual(editor->getWidth(), 900, "editor width");
        checkEqual(editor->getHeight(), 406, "editor height");
        window = std::make_unique<juce::DocumentWindow>("Ostrevane", juce::Colours::black, 0);
        window->setUsingNativeTitleBar(true);
        window->setContentNonOwned(editor, true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        juce::Timer::callAfterDelay(static_cast<int>(editorSeconds * 1000.0), [this] { closeEditor(); });
    }

    void closeEditor()
    {
        if (window != nullptr)
        {
            auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(window->getContentComponent());
            window->clearContentComponent();
            delete editor;
            window.reset();
        }
        check(true, "editor closed");
        editorPlugin.reset();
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
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription editorDescription;
    std::unique_ptr<juce::AudioPluginInstance> editorPlugin;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION(HostTestApplication)
