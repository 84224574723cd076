#include "PluginEditor.h"
#include "LinuxDesktopScale.h"

#include "ResourceProvider.h"
#include "WebViewHelperProcess.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#if JUCE_LINUX
#include <csignal>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace ostrevane::ui
{
namespace
{
#if JUCE_LINUX
// WebKit keeps the page's local storage (the advanced-mode flag) and its caches in folders named after the
// program. In a host the helper runs from a temporary copy with a new random name each time, so every opening
// would start with empty storage and leave two more folders behind. The helper gets a fixed name before the
// engine starts; glib comes in with the engine anyway, so it is looked up here rather than linked.
void giveWebViewHelperAFixedName()
{
    if (void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NODELETE))
    {
        using SetProgramName = void (*)(const char*);
        if (auto* setProgramName = reinterpret_cast<SetProgramName>(dlsym(glib, "g_set_prgname")))
            setProgramName("ostrevane-webview");
        dlclose(glib);
    }
}

// The web view's helper ends when the editor closes it, but it does not notice its owner dying: left behind by a
// crashed or killed host, it spins on its broken pipe. Loaded into the helper, the module asks the kernel to end the
// helper together with the thread that started it.
[[maybe_unused]] const bool webViewHelperPrepared = []
{
    if (!isWebViewHelperProcess())
        return false;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) // the owner was gone before the request above
        _exit(1);
    giveWebViewHelperAFixedName();
    return true;
}();

#endif

// A relay of one kind for each parameter the page shows through such a relay, in the page's order.
template <typename Relay, plugin::RelayKind kind, size_t... slot>
std::array<Relay, sizeof...(slot)> makeRelays(std::index_sequence<slot...>)
{
    return {Relay{plugin::parameterSpec(plugin::relayParameters<kind>[slot]).relay.name}...};
}

template <typename Relay, plugin::RelayKind kind> std::array<Relay, plugin::numRelays(kind)> makeRelays()
{
    return makeRelays<Relay, kind>(std::make_index_sequence<plugin::numRelays(kind)>{});
}

constexpr plugin::RelayKind relayKind(plugin::Parameter parameter) noexcept
{
    return plugin::parameterSpec(parameter).relay.kind;
}

// Where a parameter's relay stands among the editor's relays of its kind.
constexpr size_t relaySlot(plugin::Parameter parameter) noexcept
{
    size_t slot = 0;
    for (const auto shown : plugin::pageParameters)
    {
        if (shown == parameter)
            break;
        slot += relayKind(shown) == relayKind(parameter) ? 1 : 0;
    }
    return slot;
}

// The editor's size in logical pixels; it is not resizable.
constexpr int editorWidth = 900, editorHeight = 406;

// The panel's mean colour, shown until the page has drawn it.
const juce::Colour panelColour{0xffb7b6b4};

// Both come from the build (CMakeLists.txt); the product version is the one the module reports to hosts.
constexpr const char* buildIdentifier = OSTREVANE_BUILD_ID;
constexpr const char* productVersion = JucePlugin_VersionString;
} // namespace

bool telemetryValueUnchanged(float value, float last) noexcept
{
    return juce::approximatelyEqual(value, last);
}

PluginEditor::PluginEditor(plugin::PluginProcessor& owner)
    : juce::AudioProcessorEditor(owner), processor(owner),
      sliderRelays(makeRelays<juce::WebSliderRelay, plugin::RelayKind::slider>()),
      comboBoxRelays(makeRelays<juce::WebComboBoxRelay, plugin::RelayKind::comboBox>()), webView(makeWebViewOptions())
{
    webView.onHelperEnded = [this](const juce::String& problem) { showWebViewProblem(problem); };

    for (const auto shown : plugin::pageParameters)
    {
        auto* parameter = processor.parameters.getParameter(plugin::parameterId(shown));
        if (parameter == nullptr)
            continue;
        const auto slot = relaySlot(shown);
        if (relayKind(shown) == plugin::RelayKind::slider)
            sliderAttachments[slot] = std::make_unique<juce::WebSliderParameterAttachment>(
                *parameter, sliderRelays[slot], processor.parameters.undoManager);
        else
            comboBoxAttachments[slot] = std::make_unique<juce::WebComboBoxParameterAttachment>(
                *parameter, comboBoxRelays[slot], processor.parameters.undoManager);
    }

    // An LV2 host that passes no scale of its own (jalv) still lays its window out at some scale: GTK hosts in the
    // desktop's units, Qt hosts in theirs (QT_SCALE_FACTOR) or in plain pixels. The editor asks for the desktop's
    // scale, then fits whatever area the host really gives it (fitHostArea), until the host passes a scale of its
    // own (setScaleFactor). A VST3 editor takes the host's content scale, or none.
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_LV2)
    {
        followDesktopScale();
        followsDesktopScale = true;
    }

    addAndMakeVisible(webView);
    webView.goToURL(juce::WebBrowserComponent::getResourceProviderRoot());
    setSize(editorWidth, editorHeight);
    startTimerHz(20);
}

PluginEditor::~PluginEditor() = default;

juce::WebBrowserComponent::Options PluginEditor::makeWebViewOptions()
{
    using Options = juce::WebBrowserComponent::Options;
    auto options =
        Options{}
            .withBackend(Options::Backend::webview2)
            // The colour the web view shows until the page draws (on Linux too, through our JUCE
            // patch): the panel's, never a white blank page.
            .withWinWebView2Options(Options::WinWebView2{}
                                        .withUserDataFolder(juce::File::getSpecialLocation(juce::File::tempDirectory))
                                        .withBackgroundColour(panelColour))
            .withNativeIntegrationEnabled();
    for (const auto shown : plugin::pageParameters)
        options = relayKind(shown) == plugin::RelayKind::slider
                      ? options.withOptionsFrom(sliderRelays[relaySlot(shown)])
                      : options.withOptionsFrom(comboBoxRelays[relaySlot(shown)]);
    return options
        .withEventListener("requestVersion",
                           [this](const juce::var&)
                           {
                               pageMadeContact();
                               sendVersion();
                           })
        .withEventListener("requestDefaults",
                           [this](const juce::var&)
                           {
                               pageMadeContact();
                               sendDefaults();
                           })
        .withResourceProvider([](const juce::String& path) { return serveEmbeddedFile(path); });
}

void PluginEditor::resized()
{
    webView.setBounds(getLocalBounds());
    // A host resizes the editor's window as it lays out its own: a GTK host to its units taken as pixels (half its
    // area at a scale of 2), a Qt host to the area it gives. The editor then fits that area, once the host is done.
    // A GTK host may size its own window only after resizing the editor's, and nothing tells the editor when just
    // that parent grows: it fits once the host is done, and checks again a moment later.
    if (followsDesktopScale)
        for (const int delayMs : {0, 300, 1500})
            juce::Timer::callAfterDelay(delayMs,
                                        [editor = juce::Component::SafePointer<PluginEditor>(this)]
                                        {
                                            if (auto* self = editor.getComponent())
                                                self->fitHostArea();
                                        });
}

void PluginEditor::parentHierarchyChanged()
{
    // In a host's window the editor's first frames could show the host's background (GTK's, near white) where
    // JUCE had not drawn yet: the editor's window is filled with the panel's colour there instead.
    if (auto* peer = getTopLevelComponent()->getPeer())
        fillUndrawnWith(peer->getNativeHandle(), panelColour);
    fitHostArea();
}

void PluginEditor::fitHostArea()
{
    if (!followsDesktopScale)
        return;
    auto* window = getTopLevelComponent();
    auto* peer = window->getPeer();
    if (peer == nullptr)
        return;
    // The whole panel in the area the host's window really has, in pixels: the editor's windows are drawn at that
    // scale, and the page zooms to the window it gets.
    const auto area = hostAreaInPixels(peer->getNativeHandle());
    if (area.x > 0 && area.y > 0)
    {
        const auto fit = juce::jlimit(0.5f, 4.0f,
                                      juce::jmin(static_cast<float>(area.x) / static_cast<float>(editorWidth),
                                                 static_cast<float>(area.y) / static_cast<float>(editorHeight)));
        auto& desktop = juce::Desktop::getInstance();
        if (std::abs(desktop.getGlobalScaleFactor() - fit) > 0.01f)
            desktop.setGlobalScaleFactor(fit);
    }
    if (window != this && (window->getWidth() != editorWidth || window->getHeight() != editorHeight))
        window->setSize(editorWidth, editorHeight);
    hintHostUnits();
}

void PluginEditor::hintHostUnits()
{
    if (!followsDesktopScale)
        return;
    if (auto* peer = getTopLevelComponent()->getPeer())
        hintSizeInHostUnits(peer->getNativeHandle(), juce::Desktop::getInstance().getGlobalScaleFactor());
}

void PluginEditor::paint(juce::Graphics& g)
{
    g.fillAll(panelColour);
    if (webViewProblem.isEmpty())
        return;
    g.setColour(juce::Colour(0xff2e2d2b));
    g.setFont(juce::FontOptions(15.0f));
    g.drawFittedText("The editor cannot show its panel: " + webViewProblem +
                         ". The effect keeps running; close and reopen the editor to try again.",
                     getLocalBounds().reduced(24), juce::Justification::centred, 3);
}

void PluginEditor::setScaleFactor(float newScale)
{
    if (followsDesktopScale && newScale != 1.0f)
    {
        followsDesktopScale = false; // the host's scale replaces the desktop's
        juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
    }
    juce::AudioProcessorEditor::setScaleFactor(newScale);
    // The web view's native window follows the new scale only when told.
    webView.resized();
}

void PluginEditor::pageMadeContact()
{
    pageUp = true;
}

void PluginEditor::showWebViewProblem(const juce::String& problem)
{
    if (webViewProblem.isNotEmpty())
        return;
    webViewProblem = problem;
    // Said in the host's log as well (its terminal, for most Linux hosts): the line on the panel may be cut short.
    juce::Logger::writeToLog("Ostrevane: the editor cannot show its panel: " + problem);
    // Taking the web view out of the editor removes its native window, which would cover the message.
    removeChildComponent(&webView);
    repaint();
}

void PluginEditor::timerCallback()
{
    // The web view is up once its native window is in (the page itself may take longer on a first start, while
    // the engine builds its caches).
    webViewUp = webViewUp || pageUp || webView.getNumChildComponents() > 0;
    if (!webViewUp && webViewProblem.isEmpty() &&
        juce::Time::getMillisecondCounterHiRes() - openedAtMs > webViewTimeoutMs)
        showWebViewProblem("its web view did not come up within 10 seconds");
    sendTelemetryIfChanged();
}

bool PluginEditor::sendTelemetryIfChanged()
{
    const float pitch = processor.telemetry.pitchHz.load(std::memory_order_relaxed);
    const float confidence = processor.telemetry.confidence.load(std::memory_order_relaxed);
    const int32_t state = processor.telemetry.state.load(std::memory_order_relaxed);

    if (telemetryValueUnchanged(pitch, lastPitch) && telemetryValueUnchanged(confidence, lastConfidence) &&
        state == lastState)
        return false;

    lastPitch = pitch;
    lastConfidence = confidence;
    lastState = state;

    auto* payload = new juce::DynamicObject();
    payload->setProperty("pitch", static_cast<double>(pitch));
    payload->setProperty("confidence", static_cast<double>(confidence));
    payload->setProperty("state", static_cast<int>(state));
    webView.emitEventIfBrowserIsVisible("debug", juce::var(payload));
    return true;
}

void PluginEditor::sendVersion()
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty("version", buildIdentifier);
    payload->setProperty("productVersion", productVersion);
    webView.emitEventIfBrowserIsVisible("version", juce::var(payload));
}

void PluginEditor::sendDefaults()
{
    auto* payload = new juce::DynamicObject();
    for (const auto shown : plugin::relayParameters<plugin::RelayKind::slider>)
        if (auto* parameter = processor.parameters.getParameter(plugin::parameterId(shown)))
            payload->setProperty(plugin::parameterSpec(shown).relay.name,
                                 static_cast<double>(parameter->getDefaultValue()));
    webView.emitEventIfBrowserIsVisible("defaults", juce::var(payload));
}

} // namespace ostrevane::ui

// Defined beside the editor, so that the processor's own sources need nothing of the editor or its web view.
juce::AudioProcessorEditor* ostrevane::plugin::PluginProcessor::createEditor()
{
    return new ostrevane::ui::PluginEditor(*this);
}
