#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

namespace ostrevane::tools
{

// JUCE's FLAC format, compiled for the renderer alone and decoding through the system's libFLAC: the plug-in's
// shared code leaves FLAC out, so that the plug-in itself links no FLAC library.
std::unique_ptr<juce::AudioFormat> makeFlacFormat();

// Decodes the whole file once and says what is wrong with it, or nothing. JUCE's reader fills whatever a cut-off or
// damaged stream lacks with silence, so the renderer asks this first.
std::optional<juce::String> findFlacDamage(const juce::File& file);

} // namespace ostrevane::tools
