// The Standalone app: JUCE's plug-in holder plays the processor through the audio device; the window is our own.
//
// - Device: as long as no device was chosen (no audio setup saved yet), the app plays through JACK when a JACK
//   server runs as it starts, and keeps that choice (StandaloneJack.cpp); otherwise JUCE's choice (the setup saved
//   before, or the default ALSA device) stands.
// - Window: complete before it is shown, with the editor at the top and the muted-input strip below it
//   (StandaloneWindow.cpp, StandaloneContent.cpp), and on X11 drawn as it maps (StandaloneFirstFrame.cpp).

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "LinuxDesktopScale.h"
#include "StandaloneJack.h"
#include "StandaloneSettings.h"
#include "StandaloneWindow.h"

#include <memory>

namespace ostrevane::ui
{
namespace
{
class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // The same settings file as JUCE's own Standalone app: ~/.config/Ostrevane.settings
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override
    {
        return JucePlugin_Name;
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        // JUCE's device manager saves a setup only once one was chosen (in the settings dialog, or here).
        auto* settings = properties.getUserSettings();
        if (settings->getXmlValue(settingsKeys::audioSetup) == nullptr)
            if (auto jack = jackSetupIfServerRuns())
                settings->setValue(settingsKeys::audioSetup, jack.get());

#if JUCE_LINUX || JUCE_BSD
        followDesktopScale();
#endif
        auto holder = std::make_unique<juce::StandalonePluginHolder>(settings, false);
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            windowlessHolder = std::move(holder); // plays on without a window
            return;
        }
        window = std::make_unique<StandaloneWindow>(std::move(holder));
        window->showWithContentsDrawn();
    }

    // However the app quits (window closed, the system's request, Ctrl+C in a terminal), the knobs' settings stay.
    void shutdown() override
    {
        if (window != nullptr)
            window->getHolder().savePluginState();
        if (windowlessHolder != nullptr)
            windowlessHolder->savePluginState();
        windowlessHolder = nullptr;
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // Open dialogs close first; then quit (shutdown saves the settings).
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
        else
            quit();
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<StandaloneWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> windowlessHolder;
};

} // namespace
} // namespace ostrevane::ui

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new ostrevane::ui::StandaloneApp();
}
