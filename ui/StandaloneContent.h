#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace juce
{
class StandalonePluginHolder;
}

namespace ostrevane::ui
{
// The strip that says the audio input is muted, with the way to the settings that unmute it (JUCE's wording).
class MutedInputBanner final : public juce::Component
{
public:
    static constexpr int height = 30;

    explicit MutedInputBanner(std::function<void()> openSettings);

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Label message{"notification", "Audio input is muted to avoid feedback loop"};
    juce::TextButton settingsButton{"Settings..."};
};

// The Standalone window's content: the editor at the top, the banner below it while the input is muted. JUCE's own
// window puts its banner above the editor and moves the editor down after creating it; the web view's native window
// does not follow such a move at once, so here the editor never moves.
class StandaloneContent final : public juce::Component, private juce::Value::Listener
{
public:
    explicit StandaloneContent(juce::StandalonePluginHolder& pluginHolder);
    ~StandaloneContent() override;

    // The editor is made first, so that the window can take its size, and goes in once the window has its size and
    // place: its web view places its native window where the editor is when the window joins the desktop.
    void createEditor();
    void showEditor();
    void removeEditor();

    void paint(juce::Graphics& g) override;
    void childBoundsChanged(juce::Component* child) override;

private:
    void valueChanged(juce::Value&) override;
    void updateBanner();
    void layOut();

    juce::StandalonePluginHolder& holder;
    MutedInputBanner banner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value inputMuted;
};
} // namespace ostrevane::ui
