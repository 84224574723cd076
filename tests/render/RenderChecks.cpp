// Checks of the renderer's file handling that need its own code or the plug-in:
//   render_checks whole-file IN OUT BLOCK   OUT (the renderer's output with default settings) equals, sample for
//                                           sample, IN read whole and run through the plug-in in one pass over an
//                                           in-memory buffer, blocks of BLOCK, as the renderer did before it streamed
//   render_checks rf64                      the output writer past 4 GB of file writes an RF64 header that the
//                                           renderer's own input checks and JUCE's reader take at its full length
//                                           (the audio goes to a stream that keeps only the header)

#include "AudioInput.h"
#include "OutputWriter.h"
#include "PluginProcessor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ostrevane::tools::AudioInput;

// Reads all frames in a single call into one buffer. The frame count is narrowed to int, so this
// suits only files of fewer than 2^31 frames. The lambda holds its own copy of the File, so it can
// open the stream independently of the caller's reference.
juce::AudioBuffer<float> readWhole(const juce::File& file)
{
    AudioInput input([file] { return file.createInputStream(); }, file.getFileName());
    juce::AudioBuffer<float> audio(input.getNumChannels(), static_cast<int>(input.getLengthInFrames()));
    input.readNext(audio, audio.getNumSamples());
    return audio;
}

int wholeFile(const juce::File& in, const juce::File& out, int block)
{
    // Opened in addition to the readWhole calls because those return only samples, and the
    // processor needs the sample rate as well.
    AudioInput reading([in] { return in.createInputStream(); }, in.getFileName());
    const double rate = reading.getSampleRate();
    const auto input = readWhole(in);
    const auto rendered = readWhole(out);
    const int channels = input.getNumChannels(), total = input.getNumSamples();
    // Must come before the comparison below, which indexes rendered with the input's channel and
    // frame counts.
    if (rendered.getNumChannels() != channels || rendered.getNumSamples() != total)
        throw std::runtime_error("the output has " + std::to_string(rendered.getNumChannels()) + " channels of " +
                                 std::to_string(rendered.getNumSamples()) + " frames, the input " +
                                 std::to_string(channels) + " of " + std::to_string(total));

    // No parameter is changed after construction, so the plug-in runs on its defaults, to match a
    // render made with default settings.
    ostrevane::plugin::PluginProcessor processor;
    ostrevane::plugin::PluginProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (!processor.setBusesLayout(layout))
        throw std::runtime_error("layout refused");
    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);
    // A copy of the input that the plug-in overwrites block by block; after the loop it holds the
    // reference output.
    juce::AudioBuffer<float> expected(input);
    juce::MidiBuffer midi;
    // The last block is shortened to what is left: with 1000 frames and a block of 512, the passes
    // start at 0 and 512 and take 512 and 488 frames. The step is block, so it has to be positive.
    for (int start = 0; start < total; start += block)
    {
        // Refers to expected's own memory at offset start, without copying, so what processBlock
        // writes lands directly in expected.
        juce::AudioBuffer<float> view(expected.getArrayOfWritePointers(), channels, start,
                                      juce::jmin(block, total - start));
        processor.processBlock(view, midi);
    }

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < total; ++i)
        {
            const float a = expected.getSample(channel, i), b = rendered.getSample(channel, i);
            // Compares bit patterns rather than values: 0.0 and -0.0 count as different, while two
            // NaNs with the same bits count as equal.
            if (std::memcmp(&a, &b, sizeof(float)) != 0)
            {
                std::printf("differs at frame %d of channel %d: %.9g in one pass, %.9g rendered\n", i, channel,
                            static_cast<double>(a), static_cast<double>(b));
                return 1;
            }
        }
    std::printf("identical: %d channel(s) of %d frames\n", channels, total);
    return 0;
}

// Where the writer's bytes go: the first ones kept, the rest counted.
struct Captured
{
    std::vector<uint8_t> head = std::vector<uint8_t>(4096);
    int64_t length = 0;
};

// Keeps its results in a Captured owned by the caller, because the writer takes ownership of the
// stream and they are needed after both are gone. The Captured must outlive the stream.
class CapturingStream : public juce::OutputStream
{
public:
    explicit CapturingStream(Captured& target) : captured(target) {}
    void flush() override {}
    bool setPosition(juce::int64 newPosition) override
    {
        position = newPosition;
        return true;
    }
    juce::int64 getPosition() override { return position; }
    bool write(const void* data, size_t bytes) override
    {
        const auto size = static_cast<int64_t>(captured.head.size());
        // Only the part of a write that falls inside head is stored: 200 bytes at position 4000
        // keep 96 of them, yet position still moves on to 4200.
        if (position < size)
            std::memcpy(captured.head.data() + position, data,
                        static_cast<size_t>(std::min<int64_t>(size - position, static_cast<int64_t>(bytes))));
        position += static_cast<int64_t>(bytes);
        // Taking the maximum keeps the full length when the writer seeks back and rewrites bytes
        // near the start.
        captured.length = std::max(captured.length, position);
        return true;
    }

private:
    Captured& captured;
    int64_t position = 0;
};

// The captured file read back: its header, then zeros to its full length.
class CapturedFile : public juce::InputStream
{
public:
    explicit CapturedFile(const Captured& source) : captured(source) {}
    juce::int64 getTotalLength() override { return captured.length; }
    bool isExhausted() override { return position >= captured.length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64>(0, captured.length, newPosition);
        return true;
    }
    int read(void* destination, int maxBytes) override
    {
        // The minimum is taken in 64 bits, since more than 4 GB can remain; the result is at most
        // maxBytes and so fits an int. At the end it is 0.
        const int count = static_cast<int>(std::min<int64_t>(maxBytes, captured.length - position));
        auto* out = static_cast<uint8_t*>(destination);
        for (int i = 0; i < count; ++i)
        {
            const auto at = static_cast<size_t>(position + i);
            // Zeros past head agree with what was written, because rf64 feeds the writer nothing
            // but silence.
            out[i] = at < captured.head.size() ? captured.head[at] : 0;
        }
        position += count;
        return count;
    }

private:
    const Captured& captured;
    int64_t position = 0;
};

// The top byte is cast to unsigned before its shift, as a value of 128 or more shifted by 24 would
// not fit a signed int.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const uint8_t* p)
{
    return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

// Throws on the first failed condition; main prints the text and exits with 1.
void expect(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what);
}

void rf64(int64_t frames)
{
    constexpr int channels = 2, chunk = 65536;
    // Declared outside the inner scope so that it outlives the writer and its stream, which are
    // destroyed before the header is examined.
    Captured captured;
    {
        ostrevane::tools::OutputWriter writer(std::make_unique<CapturingStream>(captured), 96000.0, channels);
        expect(writer.isOpen(), "the writer did not open");
        juce::AudioBuffer<float> block(channels, chunk);
        block.clear();
        // The same silent block is written repeatedly, the last time in part: 2^29 + 3 * 65536 +
        // 1000 frames make 8195 full blocks and one of 1000 frames.
        for (int64_t written = 0; written < frames; written += chunk)
            expect(writer.write(block, static_cast<int>(std::min<int64_t>(chunk, frames - written))), "write failed");
        expect(writer.finish(), "finish failed");
    }

    const uint8_t* h = captured.head.data();
    // Four bytes per float sample, multiplied in 64 bits because the product can pass 2^32.
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * channels * 4;
    // In RF64 the 32-bit size field is filled with ones to show that the real size is in the ds64
    // chunk.
    expect(std::memcmp(h, "RF64", 4) == 0 && le32(h + 4) == 0xffffffffu && std::memcmp(h + 8, "WAVE", 4) == 0,
           "the file does not start as RF64");
    // 28 bytes hold three 64-bit values (RIFF size, data size, sample count) and a 32-bit table
    // length. The payload starts at byte 20, which puts the RIFF size at 20 and the data size at
    // 28.
    expect(std::memcmp(h + 12, "ds64", 4) == 0 && le32(h + 16) >= 28, "no ds64 chunk first");
    expect(le64(h + 28) == dataBytes,
           "ds64 data size " + std::to_string(le64(h + 28)) + ", expected " + std::to_string(dataBytes));
    // The RIFF size leaves out the first 8 bytes of the file, the identifier and the size field
    // itself.
    expect(le64(h + 20) + 8 == static_cast<uint64_t>(captured.length),
           "ds64 RIFF size " + std::to_string(le64(h + 20)) + " for a file of " + std::to_string(captured.length));

    // Each call of the lambda gives a new stream at position 0 over the same captured data.
    AudioInput input([&captured] { return std::make_unique<CapturedFile>(captured); }, "the RF64 output");
    expect(input.getNumChannels() == channels && input.getSampleRate() == 96000.0 &&
               input.getLengthInFrames() == frames,
           "read back as " + std::to_string(input.getNumChannels()) + " channels of " +
               std::to_string(input.getLengthInFrames()) + " frames");
    juce::AudioBuffer<float> first(channels, chunk);
    input.readNext(first, chunk);
    std::printf("RF64: %lld frames, %llu bytes of audio in a file of %lld bytes, read back whole\n",
                static_cast<long long>(frames), static_cast<unsigned long long>(dataBytes),
                static_cast<long long>(captured.length));
}

int rf64()
{
    // Stereo float: 8 bytes a frame, so 2^29 frames are 4 GiB of audio. A few blocks more pass the 32-bit sizes;
    // one frame less is audio that fits them while the file's RIFF size (audio and header) does not.
    rf64((int64_t{1} << 29) + 3 * 65536 + 1000);
    // 536870911 frames make 4294967288 bytes, 7 below the largest 32-bit value, so adding the
    // header is enough to overflow the RIFF size.
    rf64((int64_t{1} << 29) - 1);
    return 0;
}
} // namespace

// Exit codes: 0 when the check passes, 1 for a difference or an exception, 2 for wrong arguments.
int main(int argc, char** argv)
{
    // Lives until main returns, so JUCE stays initialised for as long as the processor and streams
    // created by either command exist.
    const juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "whole-file" && argc == 5)
            return wholeFile(juce::File(argv[2]), juce::File(argv[3]), std::atoi(argv[4]));
        if (command == "rf64" && argc == 2)
            return rf64();
        std::fputs("usage: render_checks whole-file IN OUT BLOCK | rf64\n", stderr);
        return 2;
    }
    catch (const ostrevane::tools::InputRefused& refused)
    {
        std::fprintf(stderr, "render_checks: %s\n", refused.message.toRawUTF8());
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "render_checks: %s\n", error.what());
    }
    return 1;
}
