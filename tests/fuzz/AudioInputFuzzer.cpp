// The renderer's input path on arbitrary bytes: format detection, the header checks, and the first blocks of audio
// of a WAV, AIFF or FLAC file. A file is refused with one line naming the problem, or accepted as mono or stereo at a
// supported rate with a length its bytes can hold, and then its first blocks read without running short. A reader
// that loops or reads for what a header claims shows as libFuzzer's timeout or memory limit.

#include "AudioInput.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <optional>

using ostrevane::tools::AudioInput;
using ostrevane::tools::InputRefused;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto open = [data, size] { return std::make_unique<juce::MemoryInputStream>(data, size, false); };
    std::optional<AudioInput> input;
    try
    {
        input.emplace(open, "input");
    }
    catch (const InputRefused& refused)
    {
        FUZZ_CHECK(refused.message.startsWith("input ") && refused.message.length() > 6 &&
                       !refused.message.containsAnyOf("\r\n"),
                   "refused without one clear line: '%s'", refused.message.toRawUTF8());
        return 0;
    }

    const int channels = input->getNumChannels();
    const auto frames = input->getLengthInFrames();
    FUZZ_CHECK(channels == 1 || channels == 2, "accepted with %d channels", channels);
    FUZZ_CHECK(input->getSampleRate() >= 1000.0 && input->getSampleRate() <= 768000.0, "accepted at %g Hz",
               input->getSampleRate());
    // Uncompressed audio takes at least a byte a frame; FLAC's frame count is what decoding the stream gave.
    FUZZ_CHECK(frames >= 0 && (input->getFormatName() == "FLAC" || frames <= static_cast<juce::int64>(size)),
               "%s of %zu bytes accepted with %lld frames", input->getFormatName().toRawUTF8(), size,
               static_cast<long long>(frames));

    juce::AudioBuffer<float> block(channels, 1024);
    juce::int64 read = 0;
    try
    {
        for (int i = 0; i < 4 && read < frames; ++i)
        {
            const int n = static_cast<int>(juce::jmin<juce::int64>(block.getNumSamples(), frames - read));
            input->readNext(block, n);
            read += n;
        }
    }
    catch (const InputRefused& refused)
    {
        FUZZ_CHECK(false, "an accepted file ran short: %s", refused.message.toRawUTF8());
    }
    return 0;
}
