#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace ostrevane::tools
{

// The renderer's output: a 32-bit float WAV written as it is made. JUCE's writer reserves room for an RF64 header
// from the start and writes one when the audio passes 4 GB; a shorter file is plain RIFF/WAVE, except just below
// 4 GB, where the RIFF size no longer fits its 32 bits and JUCE would write it truncated: there the header is
// rewritten as RF64 here.
class OutputWriter
{
public:
    OutputWriter(const juce::File& file, double sampleRate, int channels);
    // Any seekable stream (the header is written last, at the start).
    OutputWriter(std::unique_ptr<juce::OutputStream> stream, double sampleRate, int channels);
    ~OutputWriter();

    bool isOpen() const { return writer != nullptr; }
    // The first n frames of buffer's channels; false when the stream failed.
    bool write(const juce::AudioBuffer<float>& buffer, int n);
    // Writes the final header and closes the stream; false when anything failed (a full disk shows only here).
    bool finish();

private:
    bool rewriteHeaderAsRf64();

    std::unique_ptr<juce::OutputStream> output;
    std::unique_ptr<juce::AudioFormatWriter> writer; // writes through a stream that forwards to `output`
    double sampleRate = 0.0;
    int channels = 0;
    std::uint64_t framesWritten = 0;
};

} // namespace ostrevane::tools
