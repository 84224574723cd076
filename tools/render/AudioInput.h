#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace ostrevane::tools
{

// Why an input file cannot be rendered: one line, naming the file and the problem.
struct InputRefused
{
    juce::String message;
};

// Opens a fresh stream on the input, positioned at its start; the checks and the reader each take their own.
using StreamOpener = std::function<std::unique_ptr<juce::InputStream>()>;

// A mono or stereo WAV (RIFF or RF64), AIFF (or AIFF-C) or FLAC file, read block by block.
//
// The header is checked against itself and against the stream's real length before any audio is read, so that a
// file that lies about its sample size or length is refused at once instead of making the reader loop, allocate
// what it announces or read silence past its end. Everything the checks accept, JUCE's reader must read the same
// way, or the file is refused as well.
class AudioInput
{
public:
    // Throws InputRefused. `name` is how messages call the file ("input file 'take.wav'").
    AudioInput(const StreamOpener& open, const juce::String& name);
    ~AudioInput();

    int getNumChannels() const { return channels; }
    double getSampleRate() const { return sampleRate; }
    juce::int64 getLengthInFrames() const { return frames; }
    const juce::String& getFormatName() const { return formatName; }

    // The next n frames into the first channels of buffer (which has room for them). Throws InputRefused if the file
    // runs out before its announced end, which the checks make impossible unless the file changes while it is read.
    void readNext(juce::AudioBuffer<float>& buffer, int n);

private:
    class WatchedStream;

    juce::String name, formatName;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0, position = 0;
    bool checkShortReads = true;
    WatchedStream* watched = nullptr; // owned by the reader
    std::unique_ptr<juce::AudioFormatReader> reader;
};

} // namespace ostrevane::tools
