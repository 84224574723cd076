// The editor as an LV2 UI: an X11 window embedded in the host's, showing the editor of the running plug-in (the
// host gives the UI the instance). The host owns the settings, so the UI never changes the processor behind the
// host's back: what the editor sets (a knob, a program) it writes to the parameter's port through the host, and
// what the host writes to a port (its own controls, automation, a preset) moves the editor's knob.

#include "Lv2Features.h"
#include "Lv2Plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <optional>

namespace ostrevane::lv2
{
namespace
{
std::optional<float> scaleFactorOption(const LV2_Options_Option* options, const LV2_URID_Map* map) noexcept
{
    if (options == nullptr || map == nullptr)
        return std::nullopt;
    const auto key = map->map(map->handle, LV2_UI__scaleFactor);
    const auto floatType = map->map(map->handle, LV2_ATOM__Float);
    for (auto* option = options; option->key != 0 || option->value != nullptr; ++option)
        if (option->key == key && option->type == floatType && option->size == sizeof(float) &&
            option->value != nullptr)
        {
            const float scale = *static_cast<const float*>(option->value);
            if (scale > 0.0f && scale < 16.0f)
                return scale;
        }
    return std::nullopt;
}

class Lv2Ui final : private juce::Component,
                    private juce::ComponentListener,
                    private juce::AudioProcessorListener,
                    private juce::AsyncUpdater
{
public:
    Lv2Ui(Lv2Instance& pluginIn, LV2UI_Widget parent, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn,
          const LV2_URID_Map* mapIn, const LV2UI_Resize* resizeIn, const LV2UI_Touch* touchIn,
          std::optional<float> scaleIn, LV2UI_Widget* widget)
        : plugin(pluginIn), processor(pluginIn.getProcessor()), write(writeIn), controller(controllerIn), map(mapIn),
          resizeFeature(resizeIn), touchFeature(touchIn), scale(scaleIn)
    {
        // The processor lists its parameters in the table's order; a listener call names one by that position.
        const auto& listed = processor.getParameters();
        for (int i = 0; i < listed.size(); ++i)
            if (auto* withId = dynamic_cast<juce::RangedAudioParameter*>(listed[i]))
                for (const auto& spec : plugin::parameterTable)
                    if (withId->paramID == spec.id)
                        parameterAt[static_cast<size_t>(i)] = spec.parameter;

        editor.reset(processor.createEditorIfNeeded());
        jassert(editor != nullptr);
        const auto bounds = sizeToHoldEditor();
        setSize(bounds.getWidth(), bounds.getHeight());
        addAndMakeVisible(*editor);
        setOpaque(true);
        setVisible(false);
        removeFromDesktop();
        // Drawn by JUCE's own renderer, as a plug-in window on Linux always is (JUCE's wrappers ask the same).
        addToDesktop(
            editor->wantsLayerBackedView() ? 0 : juce::ComponentPeer::windowRequiresSynchronousCoreGraphicsRendering,
            parent);
        editor->addComponentListener(this);
        *widget = getWindowHandle();
        setVisible(true);
        editor->setScaleFactor(scale.value_or(1.0f));
        requestResize();
        processor.addListener(this);
    }

    ~Lv2Ui() override
    {
        processor.removeListener(this);
        cancelPendingUpdate();
        if (editor != nullptr)
        {
            editor->removeComponentListener(this);
            processor.editorBeingDeleted(editor.get());
        }
    }

    // The host tells the UI a port's value: when it first shows the UI, and after each change it makes.
    void portEvent(uint32_t port, uint32_t size, uint32_t format, const void* data)
    {
        if (!isParameterPort(port) || format != 0 || size != sizeof(float) || data == nullptr)
            return;
        const float value = *static_cast<const float*>(data);
        const auto& spec = parameterAtPort(port);
        const auto index = plugin::parameterIndex(spec.parameter);
        if (!std::isfinite(value) || inGesture[index])
            return; // while the user drags a knob, the host's echo of an earlier value must not pull it back

        // A value the plug-in has already taken reaches the knob from the plug-in (publishPortChanges); one it has not
        // (it runs after this, or not at all while the host is stopped) is set here, and the plug-in then takes the
        // same. The first event of a port standing at a value taken long ago is not applied either: a state restored
        // from a session that had no such port keeps its settings.
        if (value == plugin.getPortValueTaken(spec.parameter))
            return;
        auto& parameter = plugin.parameter(spec.parameter);
        const float plain = std::clamp(spec.isChoice() ? std::round(value) : value, spec.start, spec.end);
        const juce::ScopedValueSetter<int> applying(portBeingApplied, static_cast<int>(index));
        parameter.setValueNotifyingHost(parameter.convertTo0to1(plain));
    }

    int resizeFromHost(int width, int height)
    {
        const juce::ScopedValueSetter<bool> scope(hostRequestedResize, true);
        setSize(width, height);
        return 0;
    }

    void idle()
    {
        eventLoop->processPendingEvents();
        plugin.publishPortChanges(inGesture);
    }

    uint32_t getOptions(LV2_Options_Option* options)
    {
        if (map == nullptr)
            return LV2_OPTIONS_ERR_UNKNOWN;
        const auto key = map->map(map->handle, LV2_UI__scaleFactor);
        const auto floatType = map->map(map->handle, LV2_ATOM__Float);
        for (auto* option = options; option->key != 0; ++option)
            if (option->context == LV2_OPTIONS_INSTANCE && option->subject == 0 && option->key == key && scale)
            {
                option->type = floatType;
                option->size = sizeof(float);
                option->value = &*scale;
            }
        return LV2_OPTIONS_SUCCESS;
    }

    uint32_t setOptions(const LV2_Options_Option* options)
    {
        if (map == nullptr)
            return LV2_OPTIONS_ERR_UNKNOWN;
        const auto key = map->map(map->handle, LV2_UI__scaleFactor);
        for (auto* option = options; option->key != 0; ++option)
        {
            if (option->context != LV2_OPTIONS_INSTANCE || option->subject != 0 || option->key != key)
                continue;
            const LV2_Options_Option one[] = {*option, {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
            if (const auto newScale = scaleFactorOption(one, map))
            {
                scale = newScale;
                editor->setScaleFactor(*scale);
                requestResize();
            }
        }
        return LV2_OPTIONS_SUCCESS;
    }

private:
    // The editor changed a parameter (a knob, a program, an undo): the host is told through the parameter's port.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        const auto at = static_cast<size_t>(index);
        if (at >= parameterAt.size() || !parameterAt[at])
            return;
        const auto parameterIndex = plugin::parameterIndex(*parameterAt[at]);
        if (portBeingApplied == static_cast<int>(parameterIndex) || Lv2Instance::isPublishingPortChanges())
            return; // the host's own value, coming back
        pendingWrites[parameterIndex].store(true, std::memory_order_release);
        // The host takes port writes on its UI thread only; a change made on another thread waits for it.
        if (juce::MessageManager::existsAndIsCurrentThread())
            handleAsyncUpdate();
        else
            triggerAsyncUpdate();
    }

    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { gesture(index, true); }

    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { gesture(index, false); }

    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    void gesture(int index, bool grabbed)
    {
        const auto at = static_cast<size_t>(index);
        if (at >= parameterAt.size() || !parameterAt[at] || !juce::MessageManager::existsAndIsCurrentThread())
            return;
        inGesture[plugin::parameterIndex(*parameterAt[at])] = grabbed;
        if (touchFeature != nullptr && touchFeature->touch != nullptr)
            touchFeature->touch(touchFeature->handle, parameterPort(*parameterAt[at]), grabbed);
    }

    void handleAsyncUpdate() override
    {
        for (const auto& spec : plugin::parameterTable)
        {
            const auto index = plugin::parameterIndex(spec.parameter);
            if (!pendingWrites[index].exchange(false, std::memory_order_acq_rel))
                continue;
            const auto& parameter = plugin.parameter(spec.parameter);
            const float value = parameter.convertFrom0to1(parameter.getValue());
            write(controller, parameterPort(spec.parameter), sizeof(float), 0, &value);
        }
    }

    juce::Rectangle<int> sizeToHoldEditor() const
    {
        return editor != nullptr ? getLocalArea(editor.get(), editor->getLocalBounds()) : juce::Rectangle<int>{};
    }

    void resized() override
    {
        const juce::ScopedValueSetter<bool> scope(hostRequestedResize, true);
        if (editor != nullptr)
        {
            const auto area = editor->getLocalArea(this, getLocalBounds());
            editor->setBoundsConstrained({area.getWidth(), area.getHeight()});
        }
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

    void componentMovedOrResized(juce::Component&, bool, bool wasResized) override
    {
        if (!hostRequestedResize && wasResized)
            requestResize();
    }

    void requestResize()
    {
        if (editor == nullptr)
            return;
        const auto bounds = sizeToHoldEditor();
        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
            resizeFeature->ui_resize(resizeFeature->handle, bounds.getWidth(), bounds.getHeight());
        setSize(bounds.getWidth(), bounds.getHeight());
        repaint();
    }

    // The host's UI thread runs JUCE's messages while a UI is open (through the idle interface).
    juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
    Lv2Instance& plugin;
    plugin::PluginProcessor& processor;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2_URID_Map* map;
    const LV2UI_Resize* resizeFeature;
    const LV2UI_Touch* touchFeature;
    std::optional<float> scale;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool hostRequestedResize = false;
    int portBeingApplied = -1;
    std::array<std::optional<plugin::Parameter>, plugin::numParameters> parameterAt{};
    std::array<bool, plugin::numParameters> inGesture{};
    std::array<std::atomic<bool>, plugin::numParameters> pendingWrites{};
};

Lv2Ui* uiOf(LV2UI_Handle handle) noexcept
{
    return static_cast<Lv2Ui*>(handle);
}

const LV2UI_Resize resizeInterface{nullptr, [](LV2UI_Feature_Handle handle, int width, int height)
                                   { return uiOf(handle)->resizeFromHost(width, height); }};
const LV2UI_Idle_Interface idleInterface{[](LV2UI_Handle handle)
                                         {
                                             uiOf(handle)->idle();
                                             return 0;
                                         }};
const LV2_Options_Interface optionsInterface{
    [](LV2_Handle handle, LV2_Options_Option* options) { return uiOf(handle)->getOptions(options); },
    [](LV2_Handle handle, const LV2_Options_Option* options) { return uiOf(handle)->setOptions(options); }};

const LV2UI_Descriptor descriptor{
    uiUri,
    [](const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
       LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
    {
        const juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
        auto* plugin = featureData<Lv2Instance>(features, LV2_INSTANCE_ACCESS_URI);
        auto* parent = featureData<void>(features, LV2_UI__parent);
        if (plugin == nullptr || parent == nullptr || write == nullptr || widget == nullptr)
            return nullptr;
        const auto* map = featureData<const LV2_URID_Map>(features, LV2_URID__map);
        const auto scale =
            scaleFactorOption(featureData<const LV2_Options_Option>(features, LV2_OPTIONS__options), map);
        return new Lv2Ui(*plugin, parent, write, controller, map,
                         featureData<const LV2UI_Resize>(features, LV2_UI__resize),
                         featureData<const LV2UI_Touch>(features, LV2_UI__touch), scale, widget);
    },
    [](LV2UI_Handle handle)
    {
        const juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
        delete uiOf(handle);
    },
    [](LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* data)
    { uiOf(handle)->portEvent(port, size, format, data); },
    [](const char* uri) -> const void*
    {
        if (std::strcmp(uri, LV2_UI__resize) == 0)
            return &resizeInterface;
        if (std::strcmp(uri, LV2_UI__idleInterface) == 0)
            return &idleInterface;
        if (std::strcmp(uri, LV2_OPTIONS__interface) == 0)
            return &optionsInterface;
        return nullptr;
    }};
} // namespace
} // namespace ostrevane::lv2

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &ostrevane::lv2::descriptor : nullptr;
}
