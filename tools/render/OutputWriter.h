#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace ostrevane::tools
{

// The renderer's output: a 32-bit float WAV written as it is made. JUCE's writer reserves room for an RF64 header
// from the start and writes one when the audio passes 4 GB; a shorter file is plain RIFF/WAVE.
class OutputWriter
{
public:
    OutputWriter(const juce::File& file, double sampleRate, int channels);
    // Any seekable stream (the writer goes back to the start for the header).
    OutputWriter(std::unique_ptr<juce::OutputStream> stream, double sampleRate, int channels);

    bool isOpen() const { return writer != nullptr; }
    // The first n frames of buffer's channels; false when the stream failed.
    bool write(const juce::AudioBuffer<float>& buffer, int n);
    // Writes the final header and closes the stream; false when anything failed (a full disk shows only here).
    bool finish();

private:
    juce::OutputStream* stream = nullptr; // owned by the writer
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

} // namespace ostrevane::tools
