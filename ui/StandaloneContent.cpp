/*
 * Keeps the editor and the muted-input banner stacked in one component whose size follows theirs.
 * createEditor must run before showEditor, and its layOut call sizes the component before the
 * editor becomes a child. Later, a resized editor arrives through childBoundsChanged and a changed
 * mute setting through valueChanged; both lead to layOut.
 */
#include "StandaloneContent.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace ostrevane::ui
{
MutedInputBanner::MutedInputBanner(std::function<void()> openSettings)
{
    setOpaque(true);
    message.setColour(juce::Label::textColourId, juce::Colours::black);
    settingsButton.onClick = std::move(openSettings);
    addAndMakeVisible(message);
    addAndMakeVisible(settingsButton);
}

void MutedInputBanner::paint(juce::Graphics& g)
{
    // removeFromTop shrinks area, so the two fills together cover the whole bounds, as
    // setOpaque(true) requires.
    auto area = getLocalBounds();
    g.setColour(juce::Colours::darkgoldenrod);
    g.fillRect(area.removeFromTop(1));
    g.setColour(juce::Colours::lightgoldenrodyellow);
    g.fillRect(area);
}

void MutedInputBanner::resized()
{
    auto area = getLocalBounds().reduced(5);
    settingsButton.setBounds(area.removeFromRight(70));
    message.setBounds(area);
}

StandaloneContent::StandaloneContent(juce::StandalonePluginHolder& pluginHolder)
    : holder(pluginHolder), banner([&pluginHolder] { pluginHolder.showAudioSettingsDialog(); })
{
    setOpaque(true);
    addChildComponent(banner);
    // Shares the holder's value, so changes made elsewhere reach valueChanged; adding a listener
    // does not report the current value, hence the updateBanner call.
    inputMuted.referTo(holder.getMuteInputValue());
    inputMuted.addListener(this);
    updateBanner();
}

StandaloneContent::~StandaloneContent()
{
    removeEditor();
}

void StandaloneContent::createEditor()
{
    auto& processor = *holder.processor;
    editor.reset(processor.hasEditor() ? processor.createEditorIfNeeded()
                                       : new juce::GenericAudioProcessorEditor(processor));
    layOut();
}

void StandaloneContent::showEditor()
{
    editor->setTopLeftPosition(0, 0);
    addAndMakeVisible(*editor);
}

void StandaloneContent::removeEditor()
{
    if (editor == nullptr)
        return;
    // The processor is told while the editor still exists, so it can forget its pointer before the
    // deletion.
    holder.processor->editorBeingDeleted(editor.get());
    editor = nullptr;
}

void StandaloneContent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void StandaloneContent::childBoundsChanged(juce::Component* child)
{
    // The banner.setBounds call in layOut also lands here and is ignored.
    if (child == editor.get())
        layOut();
}

void StandaloneContent::valueChanged(juce::Value&)
{
    updateBanner();
}

void StandaloneContent::updateBanner()
{
    banner.setVisible(holder.getProcessorHasPotentialFeedbackLoop() && static_cast<bool>(inputMuted.getValue()));
    layOut();
}

// The editor's size, plus the banner while shown.
void StandaloneContent::layOut()
{
    if (editor == nullptr)
        return;
    // With an editor 600 high the banner sits at y = 600, and the content is 630 high while it
    // shows, 600 otherwise.
    banner.setBounds(0, editor->getHeight(), editor->getWidth(), MutedInputBanner::height);
    setSize(editor->getWidth(), editor->getHeight() + (banner.isVisible() ? MutedInputBanner::height : 0));
}
} // namespace ostrevane::ui
