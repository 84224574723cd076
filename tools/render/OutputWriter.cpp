#include "OutputWriter.h"

namespace ostrevane::tools
{

OutputWriter::OutputWriter(const juce::File& file, double sampleRate, int channels)
    : OutputWriter(file.createOutputStream(), sampleRate, channels)
{
}

OutputWriter::OutputWriter(std::unique_ptr<juce::OutputStream> output, double sampleRate, int channels)
{
    if (output == nullptr)
        return;
    juce::WavAudioFormat wav;
    // 32 bits: IEEE float, so the soft clipper's range above 0 dBFS survives the file.
    writer.reset(wav.createWriterFor(output.get(), sampleRate, static_cast<unsigned>(channels), 32, {}, 0));
    if (writer != nullptr)
        stream = output.release(); // the writer owns it now
}

bool OutputWriter::write(const juce::AudioBuffer<float>& buffer, int n)
{
    return writer != nullptr && writer->writeFromAudioSampleBuffer(buffer, 0, n);
}

bool OutputWriter::finish()
{
    if (writer == nullptr)
        return false;
    // The header goes out on flush; a full disk shows only in the file stream's status.
    const bool headerWritten = writer->flush();
    stream->flush();
    const auto* file = dynamic_cast<juce::FileOutputStream*>(stream);
    const bool failed = file != nullptr && file->getStatus().failed();
    writer.reset();
    stream = nullptr;
    return headerWritten && !failed;
}

} // namespace ostrevane::tools
