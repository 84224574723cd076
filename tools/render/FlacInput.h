#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrevane::tools
{

// JUCE's FLAC format, compiled for the renderer alone and decoding through the system's libFLAC: the plug-in's
// shared code leaves FLAC out, so that the plug-in itself links no FLAC library.
std::unique_ptr<juce::AudioFormat> makeFlacFormat();

// What a FLAC stream's header (its STREAMINFO block) says, and how many frames decoding it gave.
struct FlacInfo
{
    bool hasStreamInfo = false;
    unsigned channels = 0, bits = 0, sampleRate = 0, maxBlockSize = 0;
    juce::uint64 announced = 0; // 0 when the encoder did not know
    juce::uint64 decoded = 0;
};

// Reads the header, hands it to checkHeader (which may throw), then decodes the whole stream once, in constant
// memory, and says what is wrong with it, or nothing. JUCE's reader fills whatever a cut-off or damaged stream lacks
// with silence, so the renderer asks this first.
std::optional<juce::String> scanFlac(juce::InputStream& stream, FlacInfo& info,
                                     const std::function<void(const FlacInfo&)>& checkHeader);

} // namespace ostrevane::tools
