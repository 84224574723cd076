// The Standalone app: JUCE's plug-in holder plays the processor through the audio device; the window is our own.
//
// - Device: as long as no device was chosen (no audio setup saved yet), the app plays through JACK when a JACK
//   server runs as it starts, and keeps that choice; otherwise JUCE's choice (the setup saved before, or the
//   default ALSA device) stands.
// - Window: laid out completely before it is shown, and the editor never moves inside it. JUCE's own Standalone
//   window is shown at 128 x 128 pixels in the screen's corner before it takes its size, and it moves the editor
//   after creating it (to make room for its "input muted" banner above it); but the web view is a native window
//   that JUCE positions when it is created and when the web view itself moves, not when a parent does, so for its
//   first seconds the page sat 30 pixels too high over a bare strip. Here the window joins the desktop complete,
//   the editor stays at the top of the window and the banner, when shown, sits below it. On X11 the window also
//   maps with its contents already drawn (see showWithContentsDrawn).

// On X11, JUCE's connection to the display, through which the window's first picture goes to the X server.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "LinuxDesktopScale.h"

#include <memory>
#include <vector>

namespace ostrevane::ui
{
namespace
{
// Keys of the settings file that JUCE's holder and window use; kept, so that earlier settings still apply.
constexpr const char* audioSetupKey = "audioSetup";
constexpr const char* pluginStateKey = "filterState";
constexpr const char* windowXKey = "windowX";
constexpr const char* windowYKey = "windowY";

// The device setup for JACK, as JUCE's device manager saves it, when a JACK server runs; nothing otherwise (no
// server, or no libjack on this machine). JACK calls each client a device: the hardware ports belong to "system"
// under jackd; other servers name them differently, and then JUCE's default (the first client) is taken.
std::unique_ptr<juce::XmlElement> jackSetupIfServerRuns()
{
    std::unique_ptr<juce::AudioIODeviceType> jack(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return {};
    jack->scanForDevices();
    const auto pick = [&jack](bool input)
    {
        const auto names = jack->getDeviceNames(input);
        return names.contains("system") ? juce::String("system") : names[jack->getDefaultDeviceIndex(input)];
    };
    const auto input = pick(true), output = pick(false);
    if (input.isEmpty() && output.isEmpty())
        return {};

    auto setup = std::make_unique<juce::XmlElement>("DEVICESETUP");
    setup->setAttribute("deviceType", jack->getTypeName());
    setup->setAttribute("audioInputDeviceName", input);
    setup->setAttribute("audioOutputDeviceName", output);
    return setup;
}

// The strip that says the audio input is muted, with the way to the settings that unmute it (JUCE's wording).
class MutedInputBanner final : public juce::Component
{
public:
    static constexpr int height = 30;

    explicit MutedInputBanner(std::function<void()> openSettings)
    {
        setOpaque(true);
        message.setColour(juce::Label::textColourId, juce::Colours::black);
        settingsButton.onClick = std::move(openSettings);
        addAndMakeVisible(message);
        addAndMakeVisible(settingsButton);
    }

    void paint(juce::Graphics& g) override
    {
        auto area = getLocalBounds();
        g.setColour(juce::Colours::darkgoldenrod);
        g.fillRect(area.removeFromTop(1));
        g.setColour(juce::Colours::lightgoldenrodyellow);
        g.fillRect(area);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced(5);
        settingsButton.setBounds(area.removeFromRight(70));
        message.setBounds(area);
    }

private:
    juce::Label message{"notification", "Audio input is muted to avoid feedback loop"};
    juce::TextButton settingsButton{"Settings..."};
};

// The editor at the top, the banner below it while the input is muted.
class StandaloneContent final : public juce::Component, private juce::Value::Listener
{
public:
    explicit StandaloneContent(juce::StandalonePluginHolder& pluginHolder)
        : holder(pluginHolder), banner([&pluginHolder] { pluginHolder.showAudioSettingsDialog(); })
    {
        setOpaque(true);
        addChildComponent(banner);
        inputMuted.referTo(holder.getMuteInputValue());
        inputMuted.addListener(this);
        updateBanner();
    }

    ~StandaloneContent() override { removeEditor(); }

    // The editor is made first, so that the window can take its size, and goes in once the window has its size and
    // place: its web view places its native window where the editor is when the window joins the desktop.
    void createEditor()
    {
        auto& processor = *holder.processor;
        editor.reset(processor.hasEditor() ? processor.createEditorIfNeeded()
                                           : new juce::GenericAudioProcessorEditor(processor));
        layOut();
    }

    void showEditor()
    {
        editor->setTopLeftPosition(0, 0);
        addAndMakeVisible(*editor);
    }

    void removeEditor()
    {
        if (editor == nullptr)
            return;
        holder.processor->editorBeingDeleted(editor.get());
        editor = nullptr;
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    }

    void childBoundsChanged(juce::Component* child) override
    {
        if (child == editor.get())
            layOut();
    }

    // The editor's size, plus the banner while shown.
    void layOut()
    {
        if (editor == nullptr)
            return;
        banner.setBounds(0, editor->getHeight(), editor->getWidth(), MutedInputBanner::height);
        setSize(editor->getWidth(), editor->getHeight() + (banner.isVisible() ? MutedInputBanner::height : 0));
    }

private:
    void valueChanged(juce::Value&) override { updateBanner(); }

    void updateBanner()
    {
        banner.setVisible(holder.getProcessorHasPotentialFeedbackLoop() && static_cast<bool>(inputMuted.getValue()));
        layOut();
    }

    juce::StandalonePluginHolder& holder;
    MutedInputBanner banner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value inputMuted;
};

class StandaloneWindow final : public juce::DocumentWindow
{
public:
    explicit StandaloneWindow(std::unique_ptr<juce::StandalonePluginHolder> pluginHolder)
        : juce::DocumentWindow(
              JucePlugin_Name,
              juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
              juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false),
          holder(std::move(pluginHolder)), content(*holder)
    {
        setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        Component::addAndMakeVisible(optionsButton);
        optionsButton.setTriggeredOnMouseDown(true);
        optionsButton.onClick = [this] { showOptionsMenu(); };

        // The window takes its final size and place first, the editor goes in last, and only then does the window
        // join the desktop: JUCE shows a window on the desktop as soon as it is made non-resizable, at its size of
        // the moment (128 x 128 pixels before the content is in).
        content.createEditor();
        setContentNonOwned(&content, true);
        setResizable(false, false);
        placeOnScreen();
        content.showEditor();
        addToDesktop();
    }

    ~StandaloneWindow() override
    {
        if (auto* settings = holder->settings.get())
        {
            settings->setValue(windowXKey, getX());
            settings->setValue(windowYKey, getY());
        }
        holder->stopPlaying();
        content.removeEditor();
        clearContentComponent();
    }

    juce::StandalonePluginHolder& getHolder() { return *holder; }

    // An X11 window shows nothing of its own as it maps (black, or whatever lay there) until the app paints it from
    // its message loop, which on a busy machine comes a visible moment later, after the web view's own window (drawn
    // by its own process) already shows. So the window's X background is first set to a picture of the window as
    // laid out: the X server draws it as part of mapping the window, and the first paint draws over it. Once the
    // window has been painted while mapped, the background goes back to none, so that later changes never show it.
    void showWithContentsDrawn()
    {
#if JUCE_LINUX || JUCE_BSD
        firstPictureIsBackground = setFirstPictureAsBackground();
#endif
        setVisible(true);
    }

    void paint(juce::Graphics& g) override
    {
        juce::DocumentWindow::paint(g);
#if JUCE_LINUX || JUCE_BSD
        if (firstPictureIsBackground && !dropQueued)
        {
            dropQueued = true;
            juce::MessageManager::callAsync(
                [window = juce::Component::SafePointer<StandaloneWindow>(this)]
                {
                    if (window != nullptr)
                        window->dropFirstPictureOnceMapped();
                });
        }
#endif
    }

    void closeButtonPressed() override
    {
        juce::JUCEApplicationBase::quit();
    }

    void resized() override
    {
        juce::DocumentWindow::resized();
        optionsButton.setBounds(8, 6, 60, getTitleBarHeight() - 8);
    }

private:
#if JUCE_LINUX || JUCE_BSD
    bool firstPictureIsBackground = false, dropQueued = false;

    ::Display* xDisplayAndWindow(::Window& window) const
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* peer = getPeer();
        if (windowSystem == nullptr || peer == nullptr)
            return nullptr;
        window = reinterpret_cast<::Window>(peer->getNativeHandle());
        return windowSystem->getDisplay();
    }

    bool setFirstPictureAsBackground()
    {
        ::Window window = 0;
        auto* display = xDisplayAndWindow(window);
        if (display == nullptr || window == 0 || getWidth() <= 0 || getHeight() <= 0)
            return false;

        XWindowAttributes attributes{};
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr ||
                attributes.visual->c_class != TrueColor || attributes.width <= 0 || attributes.height <= 0)
                return false;
        }

        // The picture at the X window's own size (the desktop's scale included).
        const auto scale = static_cast<float>(attributes.width) / static_cast<float>(getWidth());
        const auto picture = createComponentSnapshot(getLocalBounds(), true, scale);
        const auto width = juce::jmin(picture.getWidth(), attributes.width);
        const auto height = juce::jmin(picture.getHeight(), attributes.height);

        juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* image = XCreateImage(display, attributes.visual, static_cast<unsigned int>(attributes.depth), ZPixmap, 0,
                                   nullptr, static_cast<unsigned int>(width), static_cast<unsigned int>(height), 32, 0);
        if (image == nullptr)
            return false;
        std::vector<char> pixels(static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height));
        image->data = pixels.data();

        // Each 8-bit channel scaled into its field of the visual's pixel.
        struct Field
        {
            explicit Field(unsigned long mask)
            {
                while (mask != 0 && ((mask >> shift) & 1ul) == 0)
                    ++shift;
                top = mask >> shift;
            }
            unsigned long operator()(juce::uint8 value) const
            {
                return ((static_cast<unsigned long>(value) * top + 127ul) / 255ul) << shift;
            }
            int shift = 0;
            unsigned long top = 0;
        };
        const auto* visual = attributes.visual;
        const Field red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
        // A 32-bit visual keeps alpha in the bits no colour uses: opaque, or a compositor would show through it.
        const auto colourBits = visual->red_mask | visual->green_mask | visual->blue_mask;
        const auto opaqueBits = attributes.depth == 32 ? (0xfffffffful & ~colourBits) : 0ul;
        const juce::Image::BitmapData source(picture, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto colour = source.getPixelColour(x, y);
                XPutPixel(image, x, y,
                          red(colour.getRed()) | green(colour.getGreen()) | blue(colour.getBlue()) | opaqueBits);
            }

        const auto pixmap =
            XCreatePixmap(display, window, static_cast<unsigned int>(width), static_cast<unsigned int>(height),
                          static_cast<unsigned int>(attributes.depth));
        auto* context = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, context, image, 0, 0, 0, 0, static_cast<unsigned int>(width),
                  static_cast<unsigned int>(height));
        XFreeGC(display, context);
        image->data = nullptr; // the pixels are ours
        XDestroyImage(image);

        // The window keeps the pixmap while it is its background.
        XSetWindowBackgroundPixmap(display, window, pixmap);
        XFreePixmap(display, pixmap);
        return true;
    }

    // A window manager may map the window later than asked; until then the picture stays.
    void dropFirstPictureOnceMapped()
    {
        dropQueued = false;
        ::Window window = 0;
        auto* display = xDisplayAndWindow(window);
        if (!firstPictureIsBackground || display == nullptr || window == 0)
            return;
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state != IsViewable)
            return;
        XSetWindowBackgroundPixmap(display, window, None);
        XFlush(display);
        firstPictureIsBackground = false;
    }
#endif

    // Where it was when it last closed, if that is still on a screen; otherwise centred on the main screen.
    void placeOnScreen()
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        auto bounds = getBounds();
        const auto* primary = displays.getPrimaryDisplay();
        if (primary != nullptr)
            bounds.setCentre(primary->userArea.getCentre());
        if (auto* settings = holder->settings.get())
            if (settings->containsKey(windowXKey) && settings->containsKey(windowYKey))
            {
                const auto saved =
                    bounds.withPosition(settings->getIntValue(windowXKey), settings->getIntValue(windowYKey));
                if (const auto* display = displays.getDisplayForRect(saved))
                    bounds = saved.constrainedWithin(display->userArea);
            }
        setBounds(bounds);
    }

    void showOptionsMenu()
    {
        juce::PopupMenu menu;
        menu.addItem("Audio/MIDI Settings...", [this] { holder->showAudioSettingsDialog(); });
        menu.addSeparator();
        menu.addItem("Save current state...", [this] { holder->askUserToSaveState(); });
        menu.addItem("Load a saved state...", [this] { holder->askUserToLoadState(); });
        menu.addSeparator();
        menu.addItem("Reset to default state", [this] { resetToDefaultState(); });
        menu.showMenuAsync(juce::PopupMenu::Options{}.withTargetComponent(optionsButton));
    }

    // A new processor at its defaults, as JUCE's own window does it.
    void resetToDefaultState()
    {
        holder->stopPlaying();
        content.removeEditor();
        holder->deletePlugin();
        if (auto* settings = holder->settings.get())
            settings->removeValue(pluginStateKey);
        holder->createPlugin();
        content.createEditor();
        content.showEditor();
        holder->startPlaying();
    }

    std::unique_ptr<juce::StandalonePluginHolder> holder;
    StandaloneContent content;
    juce::TextButton optionsButton{"Options"};
};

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
        if (settings->getXmlValue(audioSetupKey) == nullptr)
            if (auto jack = jackSetupIfServerRuns())
                settings->setValue(audioSetupKey, jack.get());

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
