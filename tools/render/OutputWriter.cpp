#include "OutputWriter.h"

#include <array>

namespace ostrevane::tools
{
namespace
{
// JUCE's writer owns and deletes the stream it is given; this one lends it ours, which outlives the writer so that
// the header can still be mended after the writer's last word.
class LentStream final : public juce::OutputStream
{
public:
    explicit LentStream(juce::OutputStream& target) : stream(target) {}
    void flush() override { stream.flush(); }
    bool setPosition(juce::int64 position) override { return stream.setPosition(position); }
    juce::int64 getPosition() override { return stream.getPosition(); }
    bool write(const void* data, size_t bytes) override { return stream.write(data, bytes); }

private:
    juce::OutputStream& stream;
};

constexpr std::uint64_t bytesPerSample = 4;
// The size of every header JUCE writes for our files (mono or stereo, no metadata): RIFF or RF64 alike.
constexpr std::uint64_t headerBytes = 104;
constexpr std::uint64_t riffLimit = std::uint64_t{1} << 32;
} // namespace

OutputWriter::OutputWriter(const juce::File& file, double rate, int channelCount)
    : OutputWriter(file.createOutputStream(), rate, channelCount)
{
}

OutputWriter::OutputWriter(std::unique_ptr<juce::OutputStream> stream, double rate, int channelCount)
    : output(std::move(stream)), sampleRate(rate), channels(channelCount)
{
    if (output == nullptr)
        return;
    auto lent = std::make_unique<LentStream>(*output);
    juce::WavAudioFormat wav;
    // 32 bits: IEEE float, so the soft clipper's range above 0 dBFS survives the file.
    writer.reset(wav.createWriterFor(lent.get(), sampleRate, static_cast<unsigned>(channels), 32, {}, 0));
    if (writer != nullptr)
        lent.release(); // the writer owns it now
}

OutputWriter::~OutputWriter()
{
    writer.reset(); // before the stream it writes to
}

bool OutputWriter::write(const juce::AudioBuffer<float>& buffer, int n)
{
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer(buffer, 0, n))
        return false;
    framesWritten += static_cast<std::uint64_t>(n);
    return true;
}

bool OutputWriter::finish()
{
    if (writer == nullptr)
        return false;
    // The header goes out on flush (and again as the writer goes); a full disk shows only in the file's status.
    bool ok = writer->flush();
    writer.reset();
    const std::uint64_t dataBytes = framesWritten * static_cast<std::uint64_t>(channels) * bytesPerSample;
    if (dataBytes < riffLimit && dataBytes + headerBytes - 8 >= riffLimit)
        ok = rewriteHeaderAsRf64() && ok;
    output->flush();
    if (const auto* file = dynamic_cast<juce::FileOutputStream*>(output.get());
        file != nullptr && file->getStatus().failed())
        ok = false;
    output.reset();
    return ok;
}

// The layout JUCE itself writes past 4 GB: RF64 with a 'ds64' chunk, WAVE_FORMAT_EXTENSIBLE float, no channel mask.
bool OutputWriter::rewriteHeaderAsRf64()
{
    std::array<std::uint8_t, headerBytes> header{};
    size_t at = 0;
    const auto tag = [&](const char* name)
    {
        for (int i = 0; i < 4; ++i)
            header[at++] = static_cast<std::uint8_t>(name[i]);
    };
    const auto little = [&](std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            header[at++] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const std::uint64_t blockAlign = static_cast<std::uint64_t>(channels) * bytesPerSample;
    const std::uint64_t dataBytes = framesWritten * blockAlign;
    const auto rate = static_cast<std::uint64_t>(sampleRate);

    tag("RF64"), little(0xffffffffu, 4), tag("WAVE");
    tag("ds64"), little(28, 4), little(headerBytes - 8 + dataBytes, 8), little(dataBytes, 8), little(0, 8),
        little(0, 4);
    tag("fmt "), little(40, 4), little(0xfffe, 2), little(static_cast<std::uint64_t>(channels), 2), little(rate, 4),
        little(rate * blockAlign, 4), little(blockAlign, 2), little(32, 2), little(22, 2), little(32, 2), little(0, 4);
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
    little(3, 4), little(0, 2), little(0x10, 2);
    for (const std::uint8_t byte : {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71})
        header[at++] = byte;
    tag("data"), little(0xffffffffu, 4);
    jassert(at == header.size());

    const auto end = output->getPosition();
    return output->setPosition(0) && output->write(header.data(), header.size()) && output->setPosition(end);
}

} // namespace ostrevane::tools
